# The protocol's values and their encoding, shared by the handler (native side) and the client
# (host side); position-independent so that the plug-in libraries can link it.
add_library(sonvaro_lyrabox_protocol STATIC ${CMAKE_CURRENT_LIST_DIR}/player_protocol.cpp)
add_library(sonvaro::lyrabox_protocol ALIAS sonvaro_lyrabox_protocol)
target_compile_features(sonvaro_lyrabox_protocol PUBLIC cxx_std_20)
target_include_directories(sonvaro_lyrabox_protocol PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>)
target_link_libraries(sonvaro_lyrabox_protocol PUBLIC sonvaro::channel)
set_target_properties(sonvaro_lyrabox_protocol PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
)
