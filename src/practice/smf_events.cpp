#include "practice/smf_events.h"

#include <algorithm>
#include <string>
#include <utility>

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

// The longest time a file can hold: a variable-length quantity of four bytes.
constexpr std::int64_t kMaxVarInt = 0x0FFFFFFF;

// A MIDI variable-length quantity: seven bits a byte, most significant first, all but the last
// byte with bit 7 set.
void appendVarInt(std::vector<std::uint8_t>& into, std::int64_t value) {
    if (value < 0 || value > kMaxVarInt) {
        throw MidiFormatError("the time " + std::to_string(value) + " does not fit a MIDI file");
    }
    std::uint8_t groups[4];
    int count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) into.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
    into.push_back(groups[0]);
}

void appendBigEndian(std::vector<std::uint8_t>& into, std::uint32_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        into.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendChunk(std::vector<std::uint8_t>& into, const char* id, const std::vector<std::uint8_t>& data) {
    into.insert(into.end(), id, id + 4);
    appendBigEndian(into, static_cast<std::uint32_t>(data.size()), 4);
    into.insert(into.end(), data.begin(), data.end());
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

// Walks one track's events without keeping them: `visit(tick, status, data)` for each, with a
// meta event's type first in `data`.
template <typename Visit>
std::int64_t walkTrack(std::span<const std::uint8_t> track, std::size_t fileOffset, int number, Visit visit) {
    Reader in(track, 0, "track " + std::to_string(number) + " at file byte " + std::to_string(fileOffset));
    std::int64_t tick = 0;
    std::uint8_t running = 0;
    std::vector<std::uint8_t> data;
    while (!in.atEnd()) {
        tick += in.varInt();
        std::uint8_t status = in.peek();
        if (status < 0x80) {
            if (running == 0) in.fail("has a data byte where an event should start");
            status = running;
        } else {
            in.byte();
        }
        data.clear();
        if (status == 0xFF) {
            data.push_back(in.byte());
            in.copy(in.varInt(), data);
            visit(tick, status, data);
            if (data[0] == 0x2F) break;
        } else if (status == 0xF0 || status == 0xF7) {
            in.copy(in.varInt(), data);
            running = 0;
        } else if (status >= 0xF0) {
            in.fail("has a system message that a file cannot hold");
        } else {
            running = status;
            const int count = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            for (int i = 0; i < count; ++i) in.byte();
        }
    }
    return tick;
}

// The header's division and where the chunks start; throws for a file that is none.
std::pair<int, std::size_t> readHeader(std::span<const std::uint8_t> bytes, int* format) {
    Reader header(bytes, 0, "the MIDI file");
    if (bytes.size() < 14 || header.fixed(4) != 0x4D546864) header.fail("does not start with a MThd chunk");
    const std::uint32_t headerLength = header.fixed(4);
    if (headerLength < 6) header.fail("has a header shorter than six bytes");
    const auto fileFormat = static_cast<int>(header.fixed(2));
    if (format != nullptr) *format = fileFormat;
    header.fixed(2);  // the track count: the chunks that follow are what counts
    const std::uint32_t division = header.fixed(2);
    if (division & 0x8000) header.fail("is timed in SMPTE frames, not in beats");
    if (division == 0) header.fail("has no ticks per quarter note");
    return {static_cast<int>(division), 8 + static_cast<std::size_t>(headerLength)};
}

// Calls `track(chunk bytes, file offset, number)` for each MTrk chunk.
template <typename Track>
void forEachTrack(std::span<const std::uint8_t> bytes, std::size_t at, Track track) {
    int number = 0;
    while (at + 8 <= bytes.size()) {
        Reader chunk(bytes, at, "the MIDI file");
        const std::uint32_t id = chunk.fixed(4);
        const std::size_t length = chunk.fixed(4);
        if (length > bytes.size() - at - 8) chunk.fail("has a chunk that runs past its end");
        if (id == 0x4D54726B) track(bytes.subspan(at + 8, length), at + 8, ++number);
        at += 8 + length;
    }
}

}  // namespace

SmfTiming readTiming(std::span<const std::uint8_t> bytes) {
    SmfTiming timing;
    const auto [division, start] = readHeader(bytes, nullptr);
    timing.division = division;
    bool tempo = false, signature = false;
    forEachTrack(bytes, start, [&](std::span<const std::uint8_t> track, std::size_t offset, int number) {
        const std::int64_t end = walkTrack(
            track, offset, number, [&](std::int64_t, std::uint8_t, const std::vector<std::uint8_t>& data) {
                if (data[0] == 0x51 && data.size() == 4 && !tempo) {
                    timing.microsPerQuarter = (data[1] << 16) | (data[2] << 8) | data[3];
                    tempo = true;
                } else if (data[0] == 0x58 && data.size() >= 5 && !signature && data[1] > 0 && data[2] < 8) {
                    timing.beats = data[1];
                    timing.beatType = 1 << data[2];
                    timing.clocksPerClick = data[3] > 0 ? data[3] : 24;
                    signature = true;
                }
            });
        timing.endTick = std::max(timing.endTick, end);
    });
    return timing;
}

std::int64_t Smf::endTick() const {
    std::int64_t end = 0;
    for (const auto& track : tracks) {
        if (!track.empty()) end = std::max(end, track.back().tick);
    }
    return end;
}

Smf readSmf(std::span<const std::uint8_t> bytes) {
    Smf smf;
    const auto [division, start] = readHeader(bytes, &smf.format);
    smf.division = division;
    forEachTrack(bytes, start, [&](std::span<const std::uint8_t> track, std::size_t offset, int number) {
        smf.tracks.push_back(readTrack(track, offset, number));
    });
    return smf;
}

std::vector<std::uint8_t> writeSmf(const Smf& smf) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> header;
    appendBigEndian(header, static_cast<std::uint32_t>(smf.format), 2);
    appendBigEndian(header, static_cast<std::uint32_t>(smf.tracks.size()), 2);
    appendBigEndian(header, static_cast<std::uint32_t>(smf.division), 2);
    appendChunk(out, "MThd", header);
    for (const auto& events : smf.tracks) {
        std::vector<SmfEvent> sorted;
        std::int64_t endTick = 0;
        for (const SmfEvent& event : events) {
            endTick = std::max(endTick, event.tick);
            if (!event.isEndOfTrack()) sorted.push_back(event);
        }
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const SmfEvent& a, const SmfEvent& b) { return a.tick < b.tick; });
        std::vector<std::uint8_t> track;
        std::int64_t previous = 0;
        for (const SmfEvent& event : sorted) {
            appendVarInt(track, event.tick - previous);
            track.insert(track.end(), event.bytes.begin(), event.bytes.end());
            previous = event.tick;
        }
        appendVarInt(track, endTick - previous);
        track.insert(track.end(), {0xFF, 0x2F, 0x00});
        appendChunk(out, "MTrk", track);
    }
    return out;
}

}  // namespace sonvaro::practice
