// The timing of a Standard MIDI File, read from its events: its length in ticks, its tempo map, and
// the conversions between ticks and seconds that the players need (how long a render will be, where
// a position reported in milliseconds lies in the file's ticks). Reading every event also finds a
// file whose events run past the end of their track, which a player would otherwise play as silence.
// Pure functions, no platform: both native players use them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sonvaro::lyrabox_plugin {

class MidiTiming {
public:
    // Reads every event of every track. On failure returns std::nullopt and sets `error` to the reason
    // (e.g. "in track 1 a meta event runs past the end of the track"). The chunk structure must hold
    // (CheckStandardMidiFile); chunks that are no MTrk are skipped.
    static std::optional<MidiTiming> Read(std::span<const std::uint8_t> bytes, std::string& error);

    // The tick of the last event of the longest track.
    std::int64_t endTick() const { return endTick_; }
    // The tick of the last channel or system exclusive event: the last one a synthesizer acts on
    // (a meta event after it may not even be kept by a player).
    std::int64_t lastSoundTick() const { return lastSoundTick_; }
    // The MTrk chunks read: those the header counts.
    int trackCount() const { return trackCount_; }
    // Ticks per quarter note; 0 for a file timed in SMPTE frames.
    int ticksPerQuarter() const { return ticksPerQuarter_; }
    // The microseconds per quarter note in force at the start (500000 when the file sets none).
    std::int64_t firstTempo() const { return tempos_.front().microsPerQuarter; }
    // The microseconds per quarter note in force at `tick`.
    std::int64_t TempoAt(std::int64_t tick) const;
    // How many times the tempo is set (at least once, the tempo in force at the start).
    std::size_t tempoCount() const { return tempos_.size(); }

    // Seconds from the start to `tick` at the file's own tempo.
    double SecondsAt(std::int64_t tick) const;
    // The tick reached after `seconds` at the file's own tempo (beyond the end: past endTick).
    std::int64_t TickAt(double seconds) const;

private:
    struct Tempo {
        std::int64_t tick;
        std::int64_t microsPerQuarter;
    };
    double SecondsPerTick(const Tempo& tempo) const;

    std::int64_t endTick_ = 0;
    std::int64_t lastSoundTick_ = 0;
    int trackCount_ = 0;
    int ticksPerQuarter_ = 0;
    double smpteSecondsPerTick_ = 0;
    std::vector<Tempo> tempos_;  // sorted by tick, the first at tick 0
};

}  // namespace sonvaro::lyrabox_plugin
