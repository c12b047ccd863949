#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace sonvaro {

// What a converted score sounds like and which character of the score made each sound: one entry
// per note pair of the notes track, in the order of the track, with its start tick and length,
// and one entry per program change. The file itself carries none of this; the converter records
// it beside the file so that playback can follow the score and views can draw what is heard.
//
// Character positions are indices into the score as the converter reads it: UTF-16 code units,
// the same as a QString's indices in the editor.
//
// A note stands for the character that began it and the marks that edited it: [charIndex,
// charEnd). "1_." is one note with charIndex 0 and charEnd 3; a setting's pair is its "]".
struct TimedNote {
    std::uint32_t charIndex =
        0;                      // kNoCharacter for the template pair kept when the text ends inside a setting
    std::uint32_t charEnd = 0;  // one past the last character that edited it
    std::uint32_t lengthTicks = 0;  // at most the longest MIDI time, 268,435,455
    std::int64_t startTick = 0;
    std::uint8_t noteNumber = 0;  // 12 is a rest

    friend bool operator==(const TimedNote&, const TimedNote&) = default;
};

struct TimedProgram {
    std::uint32_t charIndex = 0;  // the "," or "]" that ended the value
    std::int64_t tick = 0;
    std::uint8_t program = 0;

    friend bool operator==(const TimedProgram&, const TimedProgram&) = default;
};

struct ScoreTimeline {
    static constexpr std::uint32_t kNoCharacter = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

    // The template's fixed values: every converted file has them.
    static constexpr int kTicksPerBeat = 400;
    static constexpr std::int64_t kMicrosecondsPerBeat = 487804;
    static constexpr int kBeatsPerBar = 4;
    static constexpr int kInitialProgram = 1;
    static constexpr int kRestNote = 12;

    std::vector<TimedNote> notes;
    std::vector<TimedProgram> programs;

    // The tick at which the last note ends.
    std::int64_t endTick() const;

    // The note sounding at `tick` (the last whose start is at or before it and which has not
    // ended), or npos.
    std::size_t noteAt(std::int64_t tick) const;

    // The first note made by the character at `charIndex` or after it, or npos: where playing
    // "from the cursor" starts.
    std::size_t firstNoteFrom(std::uint32_t charIndex) const;

    // Moves every character position back past the carriage returns that `text` (the score this
    // timeline was made from) holds before it. An editor shows a CR LF file with plain line feeds
    // but converts it as the file reads, so its positions must drop the CRs to match the field.
    void dropCarriageReturns(std::u16string_view text);
};

}  // namespace sonvaro
