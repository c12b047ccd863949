/*
 * Keeps a notes track as one entry per note pair or program change and produces the events only
 * when asked. `programs_` lists the entries that are program changes, in rising order, which lets
 * locate turn an event index into an entry by binary search. encode writes the whole track through
 * a fast path and falls back to single events when a value does not fit.
 */
#include "midi/compact_notes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "midi/byte_writer.h"
#include "midi/memory_advice.h"

namespace sonvaro {

void CompactNotes::reserve(std::size_t entries) {
    entries_.reserve(entries);
    // Comes after the reservation, because that may move the storage the advice is about.
    adviseSequentialFill(entries_.data(), entries_.capacity() * sizeof(CompactEntry));
}

void CompactNotes::prependPair(std::uint8_t note, std::uint32_t length) {
    entries_.insert(entries_.begin(), CompactEntry{length, note, false});
    // Every entry has moved up by one, so the stored indices must follow or locate would count
    // wrongly.
    for (std::size_t& at : programs_) {
        ++at;
    }
}

void CompactNotes::replaceLastPair(std::uint8_t note, std::uint32_t length) {
    if (entries_.empty() || entries_.back().programChange) {
        throw std::logic_error("the notes track has no pair to replace");
    }
    entries_.back() = CompactEntry{length, note, false};
}

CompactNotes::Position CompactNotes::locate(std::size_t index) const {
    // The last event is the end of the track, which has no entry; larger indices are treated the
    // same.
    if (index + 1 >= eventCount()) {
        return {entries_.size(), false};
    }
    // Events before entry e: 2e - (program changes before e), which grows with e. The entry of
    // `index` is the last one that starts at or before it.
    auto before = [this](std::size_t e) {
        const auto programs = std::lower_bound(programs_.begin(), programs_.end(), e) - programs_.begin();
        return 2 * e - static_cast<std::size_t>(programs);
    };
    // With a pair, a program change and a pair, the entries start at events 0, 2 and 3. Index 4
    // leads to entry 2, and as 4 is not 3 it is that pair's second event, the note-off.
    std::size_t low = 0;
    std::size_t high = entries_.size();  // before(high) > index
    while (high - low > 1) {
        const std::size_t mid = low + (high - low) / 2;
        if (before(mid) <= index) {
            low = mid;
        } else {
            high = mid;
        }
    }
    return {low, index != before(low)};
}

TrackEvent CompactNotes::eventAt(Position position) const {
    if (position.entry >= entries_.size()) {
        EndOfTrackEvent end;
        return end;
    }
    const CompactEntry& entry = entries_[position.entry];
    if (entry.programChange) {
        ProgramChangeMidiEvent program;
        program.channel = channel_;
        program.programNumber = entry.value;
        return program;
    }
    if (!position.second) {
        NoteOnEvent on;
        // The raise applies to the note-on alone; the note-off keeps the stored number.
        on.noteNumber = entry.value + noteOnRaise_;
        on.velocity = onVelocity_;
        on.channel = channel_;
        return on;
    }
    NoteOffEvent off;
    off.deltaTime = entry.length;
    off.noteNumber = entry.value;
    off.velocity = offVelocity_;
    off.channel = channel_;
    return off;
}

std::size_t CompactNotes::encodedSize() const {
    std::size_t size = PairEncoder::kEndBytes;
    // The 7 is one byte of delta time and three of message for the note-on, plus three for the
    // note-off. A length of 200 needs two more bytes, 9 in all.
    for (const CompactEntry& entry : entries_) {
        // A refused length is never written; any size will do for it.
        size += entry.programChange ? PairEncoder::kProgramBytes : 7 + PairEncoder::varIntSize(entry.length);
    }
    return size;
}

std::uint8_t* CompactNotes::encode(std::uint8_t* out) const {
    // Writing the events one by one refuses a value outside the format with the events' own
    // message; the fast loop below only checks, and leaves the refusing to that.
    auto throughEvents = [this, out] {
        ByteWriter writer;
        Position position;
        for (std::size_t k = 0; k < eventCount(); ++k) {
            const TrackEvent event = eventAt(position);
            writer.writeVarInt(common(event).deltaTime);
            writeEvent(event, writer);
            // A program change is a single event, so it moves straight to the next entry as a
            // note-off does.
            const bool last = position.entry >= entries_.size() || position.second ||
                              entries_[position.entry].programChange;
            position = last ? Position{position.entry + 1, false} : Position{position.entry, true};
        }
        std::memcpy(out, writer.buffer.data(), writer.buffer.size());
        return out + writer.buffer.size();
    };

    // Bounding the raise first makes the cast to int below exact.
    if (!PairEncoder::accepts(channel_, onVelocity_, offVelocity_) || noteOnRaise_ < -127 ||
        noteOnRaise_ > 127) {
        return throughEvents();
    }
    const PairEncoder encoder(channel_, onVelocity_, offVelocity_);
    const auto raise = static_cast<int>(noteOnRaise_);
    std::uint8_t* p = out;
    for (const CompactEntry& entry : entries_) {
        if (entry.programChange) {
            if (entry.value > 127) {
                return throughEvents();
            }
            p = encoder.program(p, entry.value);
            continue;
        }
        const int on = entry.value + raise;
        if (on < 0 || on > 127 || entry.value > 127 ||
            entry.length > static_cast<std::uint32_t>(kMaxVarInt)) {
            // Starts again at `out`, overwriting the pairs already written there.
            return throughEvents();
        }
        p = encoder.pair(p, static_cast<std::uint8_t>(on), entry.value, entry.length);
    }
    return PairEncoder::end(p);
}

}  // namespace sonvaro
