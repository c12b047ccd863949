# The channel's decoders: any bytes decode to a value that re-encodes faithfully, or to an error.
sonvaro_add_fuzzer(channel_codec_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/codec_fuzzer.cpp LIBS sonvaro::channel)
