#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "midi/midi_events.h"

namespace sonvaro {

// One entry of a compact notes track in eight bytes: a note pair (a note-on, then the note-off
// `length` ticks later that releases the same key) or a program change.
struct CompactEntry {
    std::uint32_t length = 0;  // ticks from note-on to note-off; 0 for a program change
    std::uint8_t value = 0;    // the note number, or the program number
    bool programChange = false;

    friend bool operator==(const CompactEntry&, const CompactEntry&) = default;
};

// A notes track as the converter makes it: note pairs and program changes on one channel, then
// the end of the track. A long score's track holds a pair per character; as two events of 64
// bytes each that was 128 bytes per character, here it is 8. What every event of the track
// shares (channel, velocities) is kept once.
//
// The events stay the model: MidiTrack makes them from this form on demand, with every field of
// its kind and every default. A pair stands for
//   NoteOnEvent  {type noteOn,  deltaTime 0,      noteNumber value + noteOnRaise, velocity onVelocity,  channel}
//   NoteOffEvent {type noteOff, deltaTime length, noteNumber value,               velocity offVelocity, channel}
// a program change for ProgramChangeMidiEvent {type programChange, deltaTime 0, channel, programNumber value},
// and the track ends with EndOfTrackEvent {type endOfTrack}. Every other field keeps its default.
class CompactNotes {
public:
    CompactNotes() = default;
    CompactNotes(std::int64_t channel, std::int64_t onVelocity, std::int64_t offVelocity)
        : channel_(channel), onVelocity_(onVelocity), offVelocity_(offVelocity) {}

    // Room for that many entries at once (asked for huge pages when long: see memory_advice.h).
    void reserve(std::size_t entries);
    void appendPair(std::uint8_t note, std::uint32_t length) { entries_.push_back({length, note, false}); }
    void appendProgram(std::uint8_t program) {
        programs_.push_back(entries_.size());
        entries_.push_back({0, program, true});
    }
    // A pair in front of everything else (shifts the track once).
    void prependPair(std::uint8_t note, std::uint32_t length);
    // Changes the pair made last; throws std::logic_error when the last entry is no pair.
    void replaceLastPair(std::uint8_t note, std::uint32_t length);

    const std::vector<CompactEntry>& entries() const { return entries_; }
    std::int64_t channel() const { return channel_; }
    std::int64_t onVelocity() const { return onVelocity_; }
    std::int64_t offVelocity() const { return offVelocity_; }

    // Raising every note-on at once (what the console dump does after printing) costs nothing here.
    void raiseNoteOns(std::int64_t by) { noteOnRaise_ += by; }

    // Events, end of track included.
    std::size_t eventCount() const { return 2 * entries_.size() - programs_.size() + 1; }

    // Where event `index` comes from: its entry (entries().size() for the end of the track) and
    // whether it is the second event (note-off) of a pair. Logarithmic in the number of program
    // changes; walking the track in order needs none of it (see MidiTrack's iterator).
    struct Position {
        std::size_t entry = 0;
        bool second = false;
    };
    Position locate(std::size_t index) const;
    TrackEvent eventAt(Position position) const;

    // The size of the encoded track data (delta times and messages, no chunk head).
    std::size_t encodedSize() const;
    // Encodes the track data (encodedSize() bytes) at `out` and returns its end. Refuses what
    // the event writer refuses, with the same messages (std::invalid_argument /
    // std::out_of_range), and then may have written part of it.
    std::uint8_t* encode(std::uint8_t* out) const;

private:
    std::vector<CompactEntry> entries_;
    std::vector<std::size_t> programs_;  // indices of the program changes in entries_, ascending
    std::int64_t channel_ = 0;
    std::int64_t onVelocity_ = 0;
    std::int64_t offVelocity_ = 0;
    std::int64_t noteOnRaise_ = 0;
};

// The bytes of the converter's events, written straight into a buffer with no range checks: the
// caller guarantees notes 0-127, lengths up to kMaxVarInt and a checked channel and velocities.
// Shared by CompactNotes::encode and the converter's direct path, so both write the same bytes
// as NoteOnEvent / NoteOffEvent / ProgramChangeMidiEvent / EndOfTrackEvent through ByteWriter.
class PairEncoder {
public:
    // The channel must be 0-15 and the velocities 0-127 (see accepts()).
    PairEncoder(std::int64_t channel, std::int64_t onVelocity, std::int64_t offVelocity)
        : onStatus_(static_cast<std::uint8_t>(0x90 | channel)),
          offStatus_(static_cast<std::uint8_t>(0x80 | channel)),
          programStatus_(static_cast<std::uint8_t>(0xC0 | channel)),
          onVelocity_(static_cast<std::uint8_t>(onVelocity)),
          offVelocity_(static_cast<std::uint8_t>(offVelocity)) {
        short_ = std::uint64_t{onStatus_} << 8 | std::uint64_t{onVelocity_} << 24 |
                 std::uint64_t{offStatus_} << 40 | std::uint64_t{offVelocity_} << 56;
        medium_ = std::uint64_t{onStatus_} << 8 | std::uint64_t{onVelocity_} << 24 |
                  std::uint64_t{offStatus_} << 48;
    }
    static bool accepts(std::int64_t channel, std::int64_t onVelocity, std::int64_t offVelocity) {
        return channel >= 0 && channel <= 15 && onVelocity >= 0 && onVelocity <= 127 && offVelocity >= 0 &&
               offVelocity <= 127;
    }

    static constexpr std::size_t kMaxPairBytes = 11;  // two one-byte times, a four-byte time, two messages
    static constexpr std::size_t kProgramBytes = 3;
    static constexpr std::size_t kEndBytes = 4;

    static std::size_t varIntSize(std::uint32_t v) {
        return v < 0x80 ? 1 : v < 0x4000 ? 2 : v < 0x200000 ? 3 : 4;
    }
    static std::uint8_t* varInt(std::uint8_t* p, std::uint32_t v) {
        if (v < 0x80) {
            *p++ = static_cast<std::uint8_t>(v);
            return p;
        }
        if (v < 0x4000) {
            *p++ = static_cast<std::uint8_t>(0x80 | (v >> 7));
            *p++ = static_cast<std::uint8_t>(v & 0x7F);
            return p;
        }
        int shift = v < 0x200000 ? 14 : 21;
        for (; shift > 0; shift -= 7) {
            *p++ = static_cast<std::uint8_t>(0x80 | ((v >> shift) & 0x7F));
        }
        *p++ = static_cast<std::uint8_t>(v & 0x7F);
        return p;
    }

    std::uint8_t* pair(std::uint8_t* p, std::uint8_t onNote, std::uint8_t offNote,
                       std::uint32_t length) const {
        if constexpr (std::endian::native == std::endian::little) {
            // The usual lengths (below 16384 ticks) as one eight-byte store (and one byte): byte
            // stores may alias anything, so each would make the compiler reload its state.
            if (length < 0x80) {
                store(p, short_ | std::uint64_t{onNote} << 16 | std::uint64_t{length} << 32 |
                             std::uint64_t{offNote} << 48);
                return p + 8;
            }
            if (length < 0x4000) {
                store(p, medium_ | std::uint64_t{onNote} << 16 | std::uint64_t{0x80 | (length >> 7)} << 32 |
                             std::uint64_t{length & 0x7F} << 40 | std::uint64_t{offNote} << 56);
                p[8] = offVelocity_;
                return p + 9;
            }
        }
        p[0] = 0x00;
        p[1] = onStatus_;
        p[2] = onNote;
        p[3] = onVelocity_;
        p = varInt(p + 4, length);
        p[0] = offStatus_;
        p[1] = offNote;
        p[2] = offVelocity_;
        return p + 3;
    }
    std::uint8_t* program(std::uint8_t* p, std::uint8_t program) const {
        p[0] = 0x00;
        p[1] = programStatus_;
        p[2] = program;
        return p + 3;
    }
    static std::uint8_t* end(std::uint8_t* p) {
        p[0] = 0x00;
        p[1] = 0xFF;
        p[2] = 0x2F;
        p[3] = 0x00;
        return p + 4;
    }

private:
    static void store(std::uint8_t* p, std::uint64_t bytes) { std::memcpy(p, &bytes, sizeof bytes); }

    // The fixed bytes of a pair with a one-byte and a two-byte length, in memory order.
    std::uint64_t short_;
    std::uint64_t medium_;
    std::uint8_t onStatus_;
    std::uint8_t offStatus_;
    std::uint8_t programStatus_;
    std::uint8_t onVelocity_;
    std::uint8_t offVelocity_;
};

}  // namespace sonvaro
