#include "practice/smf_events.h"

#include <algorithm>
#include <string>

#include "midi/byte_writer.h"

namespace sonvaro::practice {

namespace {

class Reader {
public:
    Reader(std::span<const std::uint8_t> bytes, std::size_t offset, std::string where)
        : bytes_(bytes), at_(offset), where_(std::move(where)) {}

    bool atEnd() const { return at_ >= bytes_.size(); }
    std::size_t offset() const { return at_; }

    std::uint8_t byte() {
        if (atEnd()) fail("ends in the middle of an event");
        return bytes_[at_++];
    }
    std::uint8_t peek() {
        if (atEnd()) fail("ends in the middle of an event");
        return bytes_[at_];
    }
    std::uint32_t fixed(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 8) | byte();
        return value;
    }
    // A variable-length quantity: at most four bytes of seven bits.
    std::uint32_t varInt() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t b = byte();
            value = (value << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) return value;
        }
        fail("has a time or length longer than four bytes");
    }
    void copy(std::size_t count, std::vector<std::uint8_t>& into) {
        if (count > bytes_.size() - at_) fail("has an event that runs past its end");
        into.insert(into.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                    bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + count));
        at_ += count;
    }
    [[noreturn]] void fail(const std::string& what) const {
        throw MidiFormatError(where_ + " " + what + " (byte " + std::to_string(at_) + ")");
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_;
    std::string where_;
};

void appendVarInt(std::vector<std::uint8_t>& into, std::uint32_t value) {
    ByteWriter writer;
    writer.writeVarInt(value);
    into.insert(into.end(), writer.buffer.begin(), writer.buffer.end());
}

std::vector<SmfEvent> readTrack(std::span<const std::uint8_t> track, std::size_t fileOffset, int number) {
    Reader in(track, 0, "track " + std::to_string(number) + " at file byte " + std::to_string(fileOffset));
    std::vector<SmfEvent> events;
    std::int64_t tick = 0;
    std::uint8_t running = 0;
    while (!in.atEnd()) {
        tick += in.varInt();
        SmfEvent event;
        event.tick = tick;
        std::uint8_t status = in.peek();
        if (status < 0x80) {
            if (running == 0) in.fail("has a data byte where an event should start");
            status = running;
        } else {
            in.byte();
        }
        event.bytes.push_back(status);
        if (status == 0xFF) {
            event.bytes.push_back(in.byte());
            const std::uint32_t length = in.varInt();
            appendVarInt(event.bytes, length);
            in.copy(length, event.bytes);
        } else if (status == 0xF0 || status == 0xF7) {
            const std::uint32_t length = in.varInt();
            appendVarInt(event.bytes, length);
            in.copy(length, event.bytes);
            running = 0;
        } else if (status >= 0xF0) {
            in.fail("has a system message that a file cannot hold");
        } else {
            running = status;
            const int data = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            for (int i = 0; i < data; ++i) {
                const std::uint8_t b = in.byte();
                if (b >= 0x80) in.fail("has a status byte where data should be");
                event.bytes.push_back(b);
            }
        }
        const bool end = event.isEndOfTrack();
        events.push_back(std::move(event));
        if (end) break;
    }
    return events;
}

}  // namespace

std::int64_t Smf::endTick() const {
    std::int64_t end = 0;
    for (const auto& track : tracks) {
        if (!track.empty()) end = std::max(end, track.back().tick);
    }
    return end;
}

Smf readSmf(std::span<const std::uint8_t> bytes) {
    Reader header(bytes, 0, "the MIDI file");
    if (bytes.size() < 14 || header.fixed(4) != 0x4D546864) header.fail("does not start with a MThd chunk");
    const std::uint32_t headerLength = header.fixed(4);
    if (headerLength < 6) header.fail("has a header shorter than six bytes");
    Smf smf;
    smf.format = static_cast<int>(header.fixed(2));
    header.fixed(2);  // the track count: the chunks that follow are what counts
    const std::uint32_t division = header.fixed(2);
    if (division & 0x8000) header.fail("is timed in SMPTE frames, not in beats");
    if (division == 0) header.fail("has no ticks per quarter note");
    smf.division = static_cast<int>(division);
    std::size_t at = 8 + static_cast<std::size_t>(headerLength);
    while (at + 8 <= bytes.size()) {
        Reader chunk(bytes, at, "the MIDI file");
        const std::uint32_t id = chunk.fixed(4);
        const std::size_t length = chunk.fixed(4);
        if (length > bytes.size() - at - 8) chunk.fail("has a chunk that runs past its end");
        if (id == 0x4D54726B) {
            smf.tracks.push_back(
                readTrack(bytes.subspan(at + 8, length), at + 8, static_cast<int>(smf.tracks.size()) + 1));
        }
        at += 8 + length;
    }
    return smf;
}

std::vector<std::uint8_t> writeSmf(const Smf& smf) {
    ByteWriter out;
    out.writeString("MThd");
    out.writeUInt32(6);
    out.writeUInt16(smf.format);
    out.writeUInt16(static_cast<std::int64_t>(smf.tracks.size()));
    out.writeUInt16(smf.division);
    try {
        for (const auto& events : smf.tracks) {
            std::vector<SmfEvent> sorted;
            std::int64_t endTick = 0;
            for (const SmfEvent& event : events) {
                endTick = std::max(endTick, event.tick);
                if (!event.isEndOfTrack()) sorted.push_back(event);
            }
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const SmfEvent& a, const SmfEvent& b) { return a.tick < b.tick; });
            ByteWriter track;
            std::int64_t previous = 0;
            for (const SmfEvent& event : sorted) {
                track.writeVarInt(event.tick - previous);
                track.writeBytes(event.bytes);
                previous = event.tick;
            }
            track.writeVarInt(endTick - previous);
            track.writeBytes(std::vector<std::uint8_t>{0xFF, 0x2F, 0x00});
            out.writeChunk({"MTrk", std::move(track.buffer)});
        }
    } catch (const std::exception& e) {
        throw MidiFormatError(std::string("the playback file cannot be written: ") + e.what());
    }
    return std::move(out.buffer);
}

}  // namespace sonvaro::practice
