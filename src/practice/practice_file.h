// The playback-only file behind the practice controls: the converted file with a count-in bar
// before the first note heard and a click on every beat, as General MIDI percussion on channel
// 10, so that every player (FluidSynth, the Windows MCI sequencer) plays the clicks like any
// other note. It is written beside output.mid for playing only; output.mid and every export
// stay the converter's own bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "practice/smf_events.h"

namespace sonvaro::practice {

// General MIDI percussion: channel 10 (9 counted from zero), high wood block for a bar's first
// beat, side stick for the others.
inline constexpr int kClickChannel = 9;
inline constexpr int kAccentClick = 76;
inline constexpr int kBeatClick = 37;

// The metre the clicks follow, as a MIDI time signature gives it: `beats` over `beatType`, and
// how many MIDI clocks (24 to a quarter note) one felt beat lasts (36 for the dotted quarter of
// 6/8, 24 for the quarter of 4/4).
struct Metre {
    int beats = 4;
    int beatType = 4;
    int clocksPerClick = 24;

    // The first time signature of the file; 4/4 when it has none.
    static Metre of(const Smf& smf);
    static Metre of(const SmfTiming& timing) {
        return Metre{timing.beats, timing.beatType, timing.clocksPerClick};
    }
    // A metre from its two numbers: a compound metre (6/8, 9/8, 12/8 ...) is felt in dotted beats.
    static Metre fromSignature(int beats, int beatType);

    std::int64_t barTicks(int division) const;
    // One felt beat; the note of the lower number when the clocks do not divide a bar.
    std::int64_t beatTicks(int division) const;

    friend bool operator==(const Metre&, const Metre&) = default;
};

// Where the count-in bar lies in the playback file: inserted at the score's tick `at` (where
// playing starts), so every note from there on comes `ticks` later. Without a count-in `ticks`
// is 0 and both sides count alike.
struct CountIn {
    std::int64_t at = 0;
    std::int64_t ticks = 0;

    // The playback file's tick of a score tick (a note starting at `at` starts after the bar).
    std::int64_t toPlayback(std::int64_t scoreTick) const {
        return scoreTick < at ? scoreTick : scoreTick + ticks;
    }
    // The score's tick at a playback tick; during the count-in, where the music will start.
    std::int64_t toScore(std::int64_t playbackTick) const {
        if (playbackTick < at) return playbackTick;
        return playbackTick < at + ticks ? at : playbackTick - ticks;
    }
    bool holds(std::int64_t playbackTick) const { return playbackTick >= at && playbackTick < at + ticks; }

    friend bool operator==(const CountIn&, const CountIn&) = default;
};

struct PracticeOptions {
    std::int64_t startTick = 0;  // the score's tick where playing starts
    bool countIn = false;        // one bar of clicks before it
    bool metronome = false;      // a click on every beat of the music
    std::optional<Metre> metre;  // std::nullopt: the file's own
};

struct PracticeFile {
    std::vector<std::uint8_t> bytes;
    CountIn countIn;
    Metre metre;
    int division = 400;
};

// The playback file for `midi` (a Standard MIDI File's bytes). The file's own events are kept,
// moved past the count-in bar where they come after its start; the clicks go on a track of
// their own. Throws MidiFormatError for a file that cannot be read or written.
PracticeFile makePracticeFile(std::span<const std::uint8_t> midi, const PracticeOptions& options);

}  // namespace sonvaro::practice
