# The songbook notation: any text is refused with a placed score error or plays as a file the
# one MIDI reader reads whole, every note-on released.
sonvaro_add_fuzzer(songbook_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/songbook_fuzzer.cpp
                   LIBS sonvaro::score sonvaro::midi_file)
