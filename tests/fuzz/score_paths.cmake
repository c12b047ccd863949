# The converter's two ways to a file (through the model, straight from the score) agree on any score.
sonvaro_add_fuzzer(score_paths_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/score_paths_fuzzer.cpp LIBS sonvaro::tool)
