# The score converter and the writer: any score is refused with a score error or becomes a valid file.
sonvaro_add_fuzzer(score_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/score_fuzzer.cpp LIBS sonvaro::tool)
target_include_directories(score_fuzzer PRIVATE ${CMAKE_CURRENT_LIST_DIR})
