// The two ways the converter makes a file agree on any score: through the model (the compact
// notes track, then the writer) and straight from the score with no model (what sonvaro-cli
// convert and makeTextToMidi without a timeline use). Same bytes, same console lines, same
// score error; and the events read from the compact track in order and by index agree.
//
// Input: as score_fuzzer (each byte one UTF-16 unit; 0xFF and the two bytes after it one unit).
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "midi/midi_writer.h"
#include "tool/MidiCreate.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "score_paths_fuzzer: %s\n", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string score;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            score.push_back(static_cast<char16_t>((data[i + 1] << 8) | data[i + 2]));
            i += 2;
        } else {
            score.push_back(data[i]);
        }
    }

    std::ostringstream modelLog;
    std::ostringstream directLog;
    std::string modelError;
    std::string directError;
    std::vector<std::uint8_t> modelBytes;
    sonvaro::MidiBytes direct;
    sonvaro::MidiFile file;
    try {
        file = sonvaro::MidiCreate().makeTextToMidiFile(score, modelLog);
        modelBytes = sonvaro::MidiWriter().writeMidiToBuffer(file);
    } catch (const sonvaro::ScoreError& e) {
        modelError = std::to_string(e.index()) + " " + e.what();
    }
    try {
        direct = sonvaro::MidiCreate().makeTextToMidiBytes(score, directLog);
    } catch (const sonvaro::ScoreError& e) {
        directError = std::to_string(e.index()) + " " + e.what();
    }
    if (modelError != directError) {
        fail("score errors differ: \"" + modelError + "\" and \"" + directError + "\"");
    }
    if (modelLog.str() != directLog.str()) {
        fail("console lines differ");
    }
    if (!modelError.empty()) {
        return 0;
    }
    if (std::vector<std::uint8_t>(direct.bytes.begin(), direct.bytes.end()) != modelBytes) {
        fail("the file made without the model differs from the model's");
    }
    const sonvaro::MidiTrack& notes = file.tracks.at(1);
    std::size_t k = 0;
    for (const sonvaro::TrackEvent& event : notes) {
        if (!(event == notes[k])) {
            fail("event " + std::to_string(k) + " differs between reading in order and by index");
        }
        ++k;
    }
    if (k != notes.size()) {
        fail("the track's size is not the number of events read");
    }
    return 0;
}
