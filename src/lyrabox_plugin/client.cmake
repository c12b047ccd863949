# The application-side client of the player plug-in. No Qt here: the app links it, and so could
# any other host of the channel.
add_library(sonvaro_lyrabox_client STATIC ${CMAKE_CURRENT_LIST_DIR}/lyrabox_plugin.cpp)
add_library(sonvaro::lyrabox_client ALIAS sonvaro_lyrabox_client)
target_compile_features(sonvaro_lyrabox_client PUBLIC cxx_std_20)
target_include_directories(sonvaro_lyrabox_client PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>)
target_link_libraries(sonvaro_lyrabox_client PUBLIC sonvaro::channel)
