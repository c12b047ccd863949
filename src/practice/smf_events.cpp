/*
 * Turns the bytes of a MIDI file into per-track lists of self-contained events at absolute ticks,
 * and such lists back into bytes. Both readers check the header first, then walk the track chunks
 * through one shared loop; readSmf stores the events, while readTiming keeps a few numbers and
 * drops the rest. Reader faults become MidiFormatError on the way. The writer needs no order in
 * the lists, since it sorts a copy, recomputes the delta times and closes each track itself.
 */
#include "practice/smf_events.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "midi/byte_writer.h"
#include "midi/midi_file_reader.h"

namespace sonvaro::practice {

namespace {

using midi::MidiFileFault;

// The practice file's own words for a fault, as it has always told them.
[[noreturn]] void fail(const MidiFileFault& fault) {
    using Kind = MidiFileFault::Kind;
    std::string what;
    switch (fault.kind) {
    case Kind::NoHeader: what = "does not start with a MThd chunk"; break;
    case Kind::ShortHeader: what = "has a header shorter than six bytes"; break;
    case Kind::HeaderCutShort: what = "has a header longer than the file"; break;
    case Kind::ZeroDivision: what = "has no ticks per quarter note"; break;
    case Kind::ChunkPastEnd: what = "has a chunk that runs past its end"; break;
    case Kind::EventCutShort:
        what = fault.part == MidiFileFault::Part::MetaData || fault.part == MidiFileFault::Part::SysExData
                   ? "has an event that runs past its end"
                   : "ends in the middle of an event";
        break;
    case Kind::LongNumber: what = "has a time or length longer than four bytes"; break;
    case Kind::NoStatus: what = "has a data byte where an event should start"; break;
    case Kind::SystemStatus: what = "has a system message that a file cannot hold"; break;
    case Kind::DataAbove127: what = "has a status byte where data should be"; break;
    }
    const std::string where = fault.track > 0 ? "track " + std::to_string(fault.track) + " at file byte " +
                                                    std::to_string(fault.trackStart)
                                              : std::string("the MIDI file");
    throw MidiFormatError(where + " " + what + " (byte " + std::to_string(fault.at) + ")");
}

// The header of a file timed in beats; throws for a file that is none.
midi::MidiFileHeader readHeader(std::span<const std::uint8_t> bytes) {
    // The smallest header takes 14 bytes: a four-byte id, a four-byte length and six bytes of
    // data. Anything shorter is reported as having no header, whatever it starts with.
    if (bytes.size() < 14) fail(MidiFileFault{.kind = MidiFileFault::Kind::NoHeader, .at = 0});
    const midi::MidiRead<midi::MidiFileHeader> header = midi::readMidiHeader(bytes);
    if (!header) {
        MidiFileFault fault = header.fault;
        // A wrong id is reported at byte 4, just past the id, wherever the reader itself placed
        // it.
        if (fault.kind == MidiFileFault::Kind::NoHeader) fault.at = 4;
        fail(fault);
    }
    if (header.value->timedInFrames()) {
        throw MidiFormatError("the MIDI file is timed in SMPTE frames, not in beats (byte 14)");
    }
    if (header.value->division == 0) fail(MidiFileFault{.kind = MidiFileFault::Kind::ZeroDivision, .at = 14});
    return *header.value;
}

// Calls `track(reader)` for each MTrk chunk, its events read as the practice file always has: a
// meta event keeps the running status.
template <typename Track>
void forEachTrack(std::span<const std::uint8_t> bytes, std::size_t start, Track track) {
    midi::MidiChunkReader chunks(bytes, start);
    midi::MidiChunk chunk;
    // Counts MTrk chunks only, from 1, so a skipped chunk does not shift the track numbers in
    // messages.
    int number = 0;
    while (chunks.next(chunk)) {
        if (!chunk.isTrack()) continue;
        midi::MidiTrackReader reader(chunk.data, ++number, chunk.offset,
                                     midi::RunningStatus::EndedBySysExOnly);
        track(reader);
        // The callback has to read until next() fails; only then does this test cover the whole
        // track. A throw here also discards whatever the callback gathered from earlier tracks.
        if (reader.fault()) fail(*reader.fault());
    }
    if (chunks.fault()) fail(*chunks.fault());
}

// A time that fits a MIDI file's variable-length quantity.
std::int64_t checkedTime(std::int64_t value) {
    // Negative values arise when an event lies before tick 0, since the first delta is counted
    // from there.
    if (value < 0 || value > kMaxVarInt) {
        throw MidiFormatError("the time " + std::to_string(value) + " does not fit a MIDI file");
    }
    return value;
}

void writeChunk(ByteWriter& out, std::string_view id, const ByteWriter& data) {
    out.writeString(id);
    out.writeUInt32(static_cast<std::int64_t>(data.buffer.size()));
    out.writeBytes(data.buffer);
}

}  // namespace

SmfTiming readTiming(std::span<const std::uint8_t> bytes) {
    SmfTiming timing;
    const midi::MidiFileHeader header = readHeader(bytes);
    timing.division = header.division;
    bool tempo = false, signature = false;
    // "First" means first in track order, not earliest in time: a tempo at tick 960 of track 1
    // wins over one at tick 0 of track 2. Reading goes on after both are found, because the end
    // tick needs every track.
    forEachTrack(bytes, header.chunksStart, [&](midi::MidiTrackReader& track) {
        midi::MidiEventView event;
        while (track.next(event)) {
            if (!event.isMeta()) continue;
            const std::span<const std::uint8_t> data = event.data;
            if (event.metaType == 0x51 && data.size() == 3 && !tempo) {
                // Three bytes, highest first: 07 A1 20 gives 458752 + 41216 + 32 = 500000.
                timing.microsPerQuarter = (data[0] << 16) | (data[1] << 8) | data[2];
                tempo = true;
            } else if (event.metaType == 0x58 && data.size() >= 4 && !signature && data[0] > 0 &&
                       data[1] < 8) {
                timing.beats = data[0];
                // The lower number is stored as a power of two: data 06 03 24 08 (hex) gives 6/8
                // with 36 clocks per click. A signature that fails the test above leaves the flag
                // unset, so a later one can still count.
                timing.beatType = 1 << data[1];
                timing.clocksPerClick = data[2] > 0 ? data[2] : 24;
                signature = true;
            }
        }
        timing.endTick = std::max(timing.endTick, track.tick());
    });
    return timing;
}

std::int64_t Smf::endTick() const {
    std::int64_t end = 0;
    for (const auto& track : tracks) {
        // Looks at the last event only, so it relies on tick order within the track, as readSmf
        // leaves it. Ask before moving or appending events, as makePracticeFile does.
        if (!track.empty()) end = std::max(end, track.back().tick);
    }
    return end;
}

Smf readSmf(std::span<const std::uint8_t> bytes) {
    Smf smf;
    const midi::MidiFileHeader header = readHeader(bytes);
    smf.format = header.format;
    smf.division = header.division;
    forEachTrack(bytes, header.chunksStart, [&](midi::MidiTrackReader& track) {
        std::vector<SmfEvent>& events = smf.tracks.emplace_back();
        midi::MidiEventView view;
        while (track.next(view)) {
            ByteWriter event;
            // The status is written out for every event, so events can later be moved or reordered
            // without depending on a neighbour's running status.
            event.writeUInt8(view.status);
            if (view.isMeta()) event.writeUInt8(view.metaType);
            // Channel events carry no length, their status implies it; a text event "Hi" becomes
            // FF 01 02 48 69.
            if (!view.isChannelEvent()) event.writeVarInt(static_cast<std::int64_t>(view.data.size()));
            event.writeBytes(view.data);
            events.push_back(SmfEvent{view.tick, std::move(event.buffer)});
        }
    });
    return smf;
}

std::vector<std::uint8_t> writeSmf(const Smf& smf) {
    ByteWriter out;
    ByteWriter header;
    header.writeUInt16(smf.format);
    header.writeUInt16(static_cast<std::int64_t>(smf.tracks.size()));
    header.writeUInt16(smf.division);
    writeChunk(out, "MThd", header);
    for (const auto& events : smf.tracks) {
        std::vector<SmfEvent> sorted;
        std::int64_t endTick = 0;
        for (const SmfEvent& event : events) {
            // End-of-track events are dropped but their ticks still count, so silence after the
            // last note survives and exactly one end mark is written.
            endTick = std::max(endTick, event.tick);
            if (!event.isEndOfTrack()) sorted.push_back(event);
        }
        // Moving only the note-ons at the count-in tick can leave a later tick ahead of an earlier
        // one, and count-in clicks precede metronome clicks in their list. Stability matters
        // within a tick: a note-off listed before a note-on of the same pitch must stay before it.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const SmfEvent& a, const SmfEvent& b) { return a.tick < b.tick; });
        ByteWriter track;
        std::int64_t previous = 0;
        for (const SmfEvent& event : sorted) {
            // Ticks 0, 400, 400 are written as deltas 0, 400, 0.
            track.writeVarInt(checkedTime(event.tick - previous));
            track.writeBytes(event.bytes);
            previous = event.tick;
        }
        // With the last event at 960 and the old end mark at 1920, the closing delta is 960; a
        // track without an end mark closes with 0.
        track.writeVarInt(checkedTime(endTick - previous));
        track.writeBytes(std::array<std::uint8_t, 3>{0xFF, 0x2F, 0x00});
        writeChunk(out, "MTrk", track);
    }
    return std::move(out.buffer);
}

}  // namespace sonvaro::practice
