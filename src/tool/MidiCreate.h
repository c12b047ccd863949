#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <span>
#include <string_view>

#include "midi/midi_file.h"
#include "tool/score_error.h"
#include "tool/score_timeline.h"

namespace sonvaro {

// A converted file's bytes, in the buffer they were made in.
struct MidiBytes {
    std::unique_ptr<std::uint8_t[]> storage;
    std::span<const std::uint8_t> bytes;
};

// Turns a score in numbered notation into a two-track Standard MIDI File.
//
// The score is read as UTF-16 code units, as the editor holds it. Progress lines go to `log`;
// a stream in a failed state (for example std::ostream(nullptr)) turns them off without any
// formatting cost. Conversion stops with a ScoreError (nothing written) when a character would
// leave a note number outside 0-127, a length above the longest MIDI time, or a program value
// that is not an integer 0-127.
class MidiCreate {
public:
    // Converts and writes outputPath atomically (temporary file in the same folder + rename).
    // Throws ScoreError for a score fault and std::filesystem::filesystem_error (naming the path)
    // when the file cannot be written; in both cases the previous file stays as it was.
    // With `timeline`, also tells which character made each note of the file and when it sounds
    // (filled only when the conversion succeeds).
    void makeTextToMidi(std::u16string_view score, const std::filesystem::path& outputPath, std::ostream& log,
                        ScoreTimeline* timeline = nullptr);

    // The conversion without the file: the same console lines and the same model that
    // makeTextToMidi writes. The notes track is compact (see MidiTrack): a few bytes per note
    // pair, its events made when they are read.
    MidiFile makeTextToMidiFile(std::u16string_view score, std::ostream& log,
                                ScoreTimeline* timeline = nullptr);

    // The bytes makeTextToMidi writes without a timeline, with the same console lines and
    // errors, made while the score is read: no model of the notes track is built at all.
    MidiBytes makeTextToMidiBytes(std::u16string_view score, std::ostream& log);

    // A fresh template: tempo/instrument track and a notes track with the working note pair.
    static MidiFile makeSimpleMidi();

    // Dumps the file to `log`, every event of every track; changes nothing.
    static void printMifiFile(const MidiFile& file, std::ostream& log);

    // The step every conversion takes after dumping the template: each note-on of the file
    // raised by 7, so that the working note-on starts at 87 (its note-off stays at 80).
    static void raiseTemplateNoteOns(MidiFile& file);
};

}  // namespace sonvaro
