# The channel protocol shared by the native players; linked into each plug-in library.
add_library(sonvaro_lyrabox_handler STATIC ${CMAKE_CURRENT_LIST_DIR}/player_method_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/midi_timing.cpp)
add_library(sonvaro::lyrabox_handler ALIAS sonvaro_lyrabox_handler)
target_compile_features(sonvaro_lyrabox_handler PUBLIC cxx_std_20)
target_include_directories(sonvaro_lyrabox_handler PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>)
target_link_libraries(sonvaro_lyrabox_handler PUBLIC sonvaro::channel)
set_target_properties(sonvaro_lyrabox_handler PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
)
