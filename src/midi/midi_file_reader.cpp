/*
 * Turns the bytes of a Standard MIDI File into a header and one event list per track, giving up at
 * the first fault. readMidiFile reads the header, walks the chunks with MidiChunkReader, runs a
 * MidiTrackReader over the track chunks and re-encodes what that yields. Both readers keep a
 * cursor and a fault, so a false from next() may mean the end or a failure, and the caller must
 * ask fault() afterwards. Their views point into the caller's bytes, which must outlive them; a
 * MidiFileEvent owns its bytes and decodes them on request.
 */
#include "midi/midi_file_reader.h"

#include <cstring>
#include <utility>

#include "midi/byte_writer.h"

namespace sonvaro::midi {

namespace {

const char* partName(MidiFileFault::Part part) {
    using Part = MidiFileFault::Part;
    switch (part) {
    case Part::Time: return "an event's time";
    case Part::Status: return "an event";
    case Part::MetaType:
    case Part::MetaLength:
    case Part::MetaData: return "a meta event";
    case Part::SysExLength:
    case Part::SysExData: return "a system-exclusive event";
    case Part::ChannelData: return "a channel event";
    case Part::None: break;
    }
    return "an event";
}

// Data bytes after a channel event's status: one for program change and channel pressure.
std::size_t channelDataBytes(std::uint8_t status) {
    // The low four bits are the channel, so only the high four decide: 0xC5 takes one data byte,
    // 0x95 takes two.
    const std::uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

}  // namespace

std::string MidiFileFault::describe() const {
    std::string where = track > 0 ? "track " + std::to_string(track) : std::string("the file");
    std::string what;
    switch (kind) {
    case Kind::NoHeader: what = "does not begin with an MThd header"; break;
    case Kind::ShortHeader: what = "has an MThd header shorter than 6 bytes"; break;
    case Kind::HeaderCutShort: what = "has an MThd header longer than the file"; break;
    case Kind::ZeroDivision: what = "has a time division of zero"; break;
    case Kind::ChunkPastEnd: what = "has a chunk that runs past its end"; break;
    case Kind::EventCutShort: what = std::string("ends inside ") + partName(part); break;
    case Kind::LongNumber: what = "has a number longer than four bytes"; break;
    case Kind::NoStatus: what = "has an event without a status"; break;
    case Kind::SystemStatus:
        what = "has the status byte " + std::to_string(byte) + ", which no file may hold";
        break;
    case Kind::DataAbove127:
        what = "has a channel event with the data byte " + std::to_string(byte) + ", above 127";
        break;
    }
    // Inside a track `at` counts from the track's data, so trackStart 22 and at 5 are reported as
    // byte 27.
    return where + " " + what + " (byte " + std::to_string(track > 0 ? trackStart + at : at) + ")";
}

std::uint32_t bigEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    // Each step moves the earlier bytes up by eight bits: 01 E0 gives 1, then 256 + 224 = 480.
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes[at + i];
    return value;
}

std::optional<std::uint32_t> readVarInt(std::span<const std::uint8_t> bytes, std::size_t& at, bool& tooLong) {
    tooLong = false;
    std::uint32_t value = 0;
    // Four bytes carry 28 bits, so the value cannot overflow. For 81 48 it is 1 after the first
    // byte, then 128 + 72 = 200.
    for (int i = 0; i < 4; ++i) {
        if (at >= bytes.size()) {
            at = bytes.size();
            return std::nullopt;
        }
        const std::uint8_t byte = bytes[at++];
        value = (value << 7) | (byte & 0x7F);
        if ((byte & 0x80) == 0) return value;
    }
    tooLong = true;
    return std::nullopt;
}

MidiRead<MidiFileHeader> readMidiHeader(std::span<const std::uint8_t> bytes) {
    MidiRead<MidiFileHeader> read;
    // The size test comes first, so that the tag and the length field can be read without leaving
    // the buffer.
    if (bytes.size() < 8 || std::memcmp(bytes.data(), "MThd", 4) != 0) {
        read.fault.kind = MidiFileFault::Kind::NoHeader;
        return read;
    }
    const std::uint32_t length = bigEndian(bytes, 4, 4);
    read.fault.at = 8;
    if (length < 6) {
        read.fault.kind = MidiFileFault::Kind::ShortHeader;
        return read;
    }
    // Subtracting from the size, already known to be at least 8, avoids the wrap that adding 8 to
    // a huge length could cause.
    if (length > bytes.size() - 8) {
        read.fault.kind = MidiFileFault::Kind::HeaderCutShort;
        return read;
    }
    MidiFileHeader header;
    header.format = static_cast<int>(bigEndian(bytes, 8, 2));
    header.trackCount = static_cast<int>(bigEndian(bytes, 10, 2));
    header.division = static_cast<std::uint16_t>(bigEndian(bytes, 12, 2));
    // Follows the announced length, so extra header bytes are skipped: length 6 gives 14, length
    // 10 gives 18.
    header.chunksStart = 8 + static_cast<std::size_t>(length);
    read.value = header;
    return read;
}

bool MidiChunkReader::next(MidiChunk& chunk) {
    // The cursor is compared with the size before the unsigned subtraction, which would otherwise
    // wrap. One to seven leftover bytes end the walk without a fault.
    if (fault_ || at_ > bytes_.size() || bytes_.size() - at_ < 8) return false;
    const std::size_t length = bigEndian(bytes_, at_ + 4, 4);
    if (length > bytes_.size() - at_ - 8) {
        fault_ = MidiFileFault{.kind = MidiFileFault::Kind::ChunkPastEnd, .at = at_ + 8};
        return false;
    }
    chunk.tag = std::string_view(reinterpret_cast<const char*>(bytes_.data() + at_), 4);
    chunk.data = bytes_.subspan(at_ + 8, length);
    chunk.offset = at_ + 8;
    at_ += 8 + length;
    return true;
}

bool MidiTrackReader::fail(MidiFileFault::Kind kind, MidiFileFault::Part part, std::uint8_t byte) {
    // Records the cursor as it stands, which may already be past the offending byte. Returning
    // false lets callers fail and return in one statement.
    fault_ = MidiFileFault{
        .kind = kind, .part = part, .track = number_, .trackStart = trackStart_, .at = at_, .byte = byte};
    return false;
}

bool MidiTrackReader::number(MidiFileFault::Part part, std::uint32_t& value) {
    bool tooLong = false;
    const std::optional<std::uint32_t> read = readVarInt(track_, at_, tooLong);
    if (!read)
        return fail(tooLong ? MidiFileFault::Kind::LongNumber : MidiFileFault::Kind::EventCutShort, part);
    value = *read;
    return true;
}

bool MidiTrackReader::take(std::size_t count, MidiFileFault::Part part, std::span<const std::uint8_t>& into) {
    // at_ never passes the end, so the subtraction cannot wrap; an oversized length is refused
    // before any view is made.
    if (count > track_.size() - at_) return fail(MidiFileFault::Kind::EventCutShort, part);
    into = track_.subspan(at_, count);
    at_ += count;
    return true;
}

bool MidiTrackReader::next(MidiEventView& event) {
    using Part = MidiFileFault::Part;
    using Kind = MidiFileFault::Kind;
    // A track that runs out between events simply ends: a missing end-of-track event is no fault.
    if (ended_ || fault_ || at_ >= track_.size()) return false;
    std::uint32_t delta = 0;
    if (!number(Part::Time, delta)) return false;
    tick_ += delta;
    if (at_ >= track_.size()) return fail(Kind::EventCutShort, Part::Status);
    std::uint8_t status = track_[at_];
    // A byte below 0x80 is left unread, because it is already the first data byte of an event
    // using the running status. After 90 3C 40, the bytes 00 3C 00 are time 0 and then another
    // 0x90 event with data 3C 00.
    if (status >= 0x80) {
        ++at_;
    } else if (running_ == 0) {
        return fail(Kind::NoStatus, Part::Status, status);
    } else {
        status = running_;
    }
    event.tick = tick_;
    event.status = status;
    // The caller may reuse one view, so the previous event's meta type must not linger.
    event.metaType = 0;
    std::uint32_t length = 0;
    if (status == 0xFF) {
        if (runningStatus_ == RunningStatus::EndedByMetaAndSysEx) running_ = 0;
        if (at_ >= track_.size()) return fail(Kind::EventCutShort, Part::MetaType);
        event.metaType = track_[at_++];
        if (!number(Part::MetaLength, length) || !take(length, Part::MetaData, event.data)) return false;
        // Set only once the data is read; this event is still delivered, and the next call returns
        // false.
        ended_ = event.metaType == 0x2F;
    } else if (status == 0xF0 || status == 0xF7) {
        running_ = 0;
        if (!number(Part::SysExLength, length) || !take(length, Part::SysExData, event.data)) return false;
    } else if (status >= 0xF0) {
        return fail(Kind::SystemStatus, Part::Status, status);
    } else {
        // A status here is at least 0x80, which leaves 0 free to mean that no running status is in
        // force.
        running_ = status;
        const std::size_t start = at_;
        for (std::size_t i = 0; i < channelDataBytes(status); ++i) {
            if (at_ >= track_.size()) return fail(Kind::EventCutShort, Part::ChannelData);
            const std::uint8_t byte = track_[at_++];
            // A data byte is 7 bits: one with its top bit set is a broken file, not a quiet note.
            if (byte >= 0x80) return fail(Kind::DataAbove127, Part::ChannelData, byte);
        }
        event.data = track_.subspan(start, at_ - start);
    }
    return true;
}

std::span<const std::uint8_t> MidiFileEvent::metaData() const {
    if (bytes.size() < 2 || bytes[0] != 0xFF) return {};
    std::size_t at = 2;
    bool tooLong = false;
    const std::optional<std::uint32_t> length = readVarInt(bytes, at, tooLong);
    // readVarInt leaves `at` no further than the end, so this subtraction cannot wrap.
    if (!length || *length > bytes.size() - at) return {};
    return std::span(bytes).subspan(at, *length);
}

std::string MidiFileEvent::metaText() const {
    const std::span<const std::uint8_t> data = metaData();
    return std::string(data.begin(), data.end());
}

std::optional<std::int64_t> MidiFileEvent::tempo() const {
    const std::span<const std::uint8_t> data = metaData();
    if (!isMeta(0x51) || data.size() != 3) return std::nullopt;
    // The bytes 07 A1 20 give 458752 + 41216 + 32 = 500000.
    return (std::int64_t{data[0]} << 16) | (data[1] << 8) | data[2];
}

std::optional<MidiFileEvent::TimeSignature> MidiFileEvent::timeSignature() const {
    const std::span<const std::uint8_t> data = metaData();
    // The second byte is an exponent: 06 03 reads as 6/8. Exponents from 8 up are refused, so the
    // largest beat type is 128. A click count of zero becomes 24.
    if (!isMeta(0x58) || data.size() < 4 || data[0] == 0 || data[1] >= 8) return std::nullopt;
    return TimeSignature{data[0], 1 << data[1], data[2] > 0 ? data[2] : 24};
}

std::optional<MidiFileEvent::KeySignature> MidiFileEvent::keySignature() const {
    const std::span<const std::uint8_t> data = metaData();
    if (!isMeta(0x59) || data.size() != 2) return std::nullopt;
    // The byte is signed: 0xFD becomes -3, three flats.
    const int sharps = static_cast<std::int8_t>(data[0]);
    if (sharps < -7 || sharps > 7 || data[1] > 1) return std::nullopt;
    return KeySignature{sharps, data[1] == 1};
}

MidiRead<MidiFileContents> readMidiFile(std::span<const std::uint8_t> bytes, MidiFileReadOptions options) {
    MidiRead<MidiFileContents> read;
    MidiRead<MidiFileHeader> header = readMidiHeader(bytes);
    if (!header) {
        read.fault = header.fault;
        return read;
    }
    if (header.value->division == 0) {
        read.fault = MidiFileFault{.kind = MidiFileFault::Kind::ZeroDivision, .at = 12};
        return read;
    }
    MidiFileContents contents;
    contents.header = *header.value;
    MidiChunkReader chunks(bytes, contents.header.chunksStart);
    MidiChunk chunk;
    int number = 0;
    while (chunks.next(chunk)) {
        if (!chunk.isTrack()) continue;
        // Stops before looking at the surplus track, so faults in it or in later chunks go
        // unreported.
        if (options.onlyAnnouncedTracks && number == contents.header.trackCount) break;
        MidiTrackReader track(chunk.data, ++number, chunk.offset, options.runningStatus);
        std::vector<MidiFileEvent>& events = contents.tracks.emplace_back();
        MidiEventView view;
        while (track.next(view)) {
            ByteWriter event;
            event.writeUInt8(view.status);
            if (view.isMeta()) event.writeUInt8(view.metaType);
            // Only meta and system-exclusive events carry a length. A tempo becomes FF 51 03 07 A1
            // 20, while a note-on stays 90 3C 40.
            if (view.isMeta() || !view.isChannelEvent()) {
                event.writeVarInt(static_cast<std::int64_t>(view.data.size()));
            }
            event.writeBytes(view.data);
            events.push_back(MidiFileEvent{view.tick, std::move(event.buffer)});
        }
        // Returning without setting the value discards the tracks read so far: callers get the
        // whole file or only the fault.
        if (track.fault()) {
            read.fault = *track.fault();
            return read;
        }
    }
    if (chunks.fault()) {
        read.fault = *chunks.fault();
        return read;
    }
    read.value = std::move(contents);
    return read;
}

}  // namespace sonvaro::midi
