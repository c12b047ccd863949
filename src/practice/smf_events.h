// A Standard MIDI File as plain events, for the files that playback derives from a converted
// one: every event of every track at its absolute tick, each kept as its own bytes, so that
// whatever the file holds (names, lyrics, tempo, programs) goes through unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace sonvaro::practice {

// A file that cannot be read, or an event list that cannot be written as one; the message
// says where (track and byte offset) or what.
class MidiFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SmfEvent {
    std::int64_t tick = 0;
    // Status byte first, running status written out; a meta event as FF, its type, the length
    // and the data; a system-exclusive event as F0 or F7, the length and the data.
    std::vector<std::uint8_t> bytes;

    bool isEndOfTrack() const { return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0x2F; }
    bool isNoteOn() const { return bytes.size() == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0; }

    friend bool operator==(const SmfEvent&, const SmfEvent&) = default;
};

struct Smf {
    int format = 1;
    int division = 400;  // ticks per quarter note (a file timed in SMPTE frames is refused)
    std::vector<std::vector<SmfEvent>> tracks;

    // The tick of the last event of any track (its end of track, for a well-formed file).
    std::int64_t endTick() const;
};

// Reads every track chunk ("MTrk"; other chunks are skipped). Throws MidiFormatError.
Smf readSmf(std::span<const std::uint8_t> bytes);

// What a view of the playback needs of a file, read without keeping its events (a score of
// millions of notes costs no memory): its division, its first tempo and time signature, its
// length. Throws MidiFormatError.
struct SmfTiming {
    int division = 400;
    std::int64_t microsPerQuarter = 500000;  // the file's first tempo (MIDI's default without one)
    int beats = 4;                           // its first time signature (4/4 without one)
    int beatType = 4;
    int clocksPerClick = 24;
    std::int64_t endTick = 0;
};
SmfTiming readTiming(std::span<const std::uint8_t> bytes);

// Writes the file: each track's events sorted by tick (keeping their order within a tick), its
// end of track last, at its last event's tick or later. Throws MidiFormatError when a time
// does not fit a MIDI file.
std::vector<std::uint8_t> writeSmf(const Smf& smf);

}  // namespace sonvaro::practice
