// Any text in the songbook notation either stops with a score error at a place inside it or
// plays as a file that the MIDI reader takes whole, with every note-on released on its channel
// and nothing sounding past the end of its track. The accompaniment is asked for, so chord names
// reach the player too.
//
// Input: each byte is one UTF-16 code unit, except that 0xFF and the two bytes after it form one
// unit (big-endian), so the corpus stays readable and every unit, surrogates included, is
// reachable.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "midi/midi_file_reader.h"
#include "score/songbook_midi.h"
#include "tool/score_error.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "songbook_fuzzer: %s\n", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            text.push_back(static_cast<char16_t>((data[i + 1] << 8) | data[i + 2]));
            i += 2;
        } else {
            text.push_back(data[i]);
        }
    }

    sonvaro::MidiBytes file;
    try {
        file = sonvaro::score::convertSongbook(text, {}, {.accompaniment = true});
    } catch (const sonvaro::ScoreError& e) {
        if (e.index() > text.size() || e.line() < 1 || e.column() < 1 || e.message().empty()) {
            fail(std::string("score error without a proper position: ") + e.what());
        }
        return 0;
    }

    const auto read = sonvaro::midi::readMidiFile(file.bytes);
    if (!read.value) fail("the file does not read back");
    for (const auto& track : read.value->tracks) {
        std::map<std::pair<int, int>, int> sounding;  // (channel, key) -> notes on
        for (const auto& event : track) {
            if (event.isNoteOn()) {
                ++sounding[{event.channel(), event.key()}];
            } else if (event.isNoteOff()) {
                auto at = sounding.find({event.channel(), event.key()});
                if (at == sounding.end() || at->second == 0) fail("a note-off without its note-on");
                --at->second;
            }
        }
        for (const auto& [note, count] : sounding) {
            if (count != 0) fail("a note left sounding at the end of its track");
        }
    }
    return 0;
}
