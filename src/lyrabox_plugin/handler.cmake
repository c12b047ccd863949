# The channel protocol shared by the native players; linked into each plug-in library.
add_library(sonvaro_lyrabox_handler STATIC ${CMAKE_CURRENT_LIST_DIR}/player_method_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/midi_timing.cpp ${CMAKE_CURRENT_LIST_DIR}/midi_file_check.cpp)
add_library(sonvaro::lyrabox_handler ALIAS sonvaro_lyrabox_handler)
target_compile_features(sonvaro_lyrabox_handler PUBLIC cxx_std_20)
target_include_directories(sonvaro_lyrabox_handler PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>)
target_link_libraries(sonvaro_lyrabox_handler PUBLIC sonvaro::channel sonvaro::lyrabox_protocol sonvaro::midi_file)
set_target_properties(sonvaro_lyrabox_handler PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
)

# The plug-in library of a native player: the one plug-in class and its one C export
# (native_plugin.cpp) over `player`, a static library that defines MakePlayerPlatform().
# Called from the native player's folder, which adds its own link rules.
function(lyrabox_add_plugin_library player)
  add_library(lyrabox_plugin_plugin SHARED ${PROJECT_SOURCE_DIR}/src/lyrabox_plugin/native_plugin.cpp)
  target_link_libraries(lyrabox_plugin_plugin PRIVATE ${player} sonvaro::lyrabox_handler sonvaro::channel)
  set_target_properties(lyrabox_plugin_plugin PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
  )
endfunction()
