# The host's side of the player protocol (PlayerClient) and the page's static front to it
# (LyraboxPlugin). No Qt here: the app, sonvaro-cli and the tests link it.
add_library(sonvaro_lyrabox_client STATIC ${CMAKE_CURRENT_LIST_DIR}/player_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lyrabox_plugin.cpp)
add_library(sonvaro::lyrabox_client ALIAS sonvaro_lyrabox_client)
target_compile_features(sonvaro_lyrabox_client PUBLIC cxx_std_20)
target_include_directories(sonvaro_lyrabox_client PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>)
target_link_libraries(sonvaro_lyrabox_client PUBLIC sonvaro::channel sonvaro::lyrabox_protocol)
# Position-independent: sonvaro-cli's play module links it.
set_target_properties(sonvaro_lyrabox_client PROPERTIES POSITION_INDEPENDENT_CODE ON)
