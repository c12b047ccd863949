#include "lyrabox_plugin/midi_timing.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace lyrabox_plugin {

namespace {

constexpr std::int64_t kDefaultTempo = 500000;  // 120 quarters per minute, when a file sets none

std::uint32_t BigEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes[at + i];
    return value;
}

// Reads one track's events; false with `error` set when one runs past the track's end.
class TrackReader {
public:
    TrackReader(std::span<const std::uint8_t> track, int number) : track_(track), number_(number) {}

    bool ReadVariable(std::uint32_t& value, const char* what, std::string& error) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_ >= track_.size()) return Fail(what, error);
            const std::uint8_t byte = track_[at_++];
            value = (value << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0) return true;
        }
        error = "in track " + std::to_string(number_) + " a number is longer than four bytes";
        return false;
    }
    bool Skip(std::uint32_t count, const char* what, std::string& error) {
        std::span<const std::uint8_t> ignored;
        return Take(count, what, error, ignored);
    }
    bool Take(std::uint32_t count, const char* what, std::string& error,
              std::span<const std::uint8_t>& bytes) {
        if (count > track_.size() - at_) return Fail(what, error);
        bytes = track_.subspan(at_, count);
        at_ += count;
        return true;
    }
    bool Fail(const char* what, std::string& error) const {
        error = "in track " + std::to_string(number_) + " " + what + " runs past the end of the track";
        return false;
    }
    bool AtEnd() const { return at_ >= track_.size(); }
    std::uint8_t Next() { return track_[at_++]; }
    std::uint8_t Peek() const { return track_[at_]; }

private:
    std::span<const std::uint8_t> track_;
    std::size_t at_ = 0;
    int number_;
};

}  // namespace

std::optional<MidiTiming> MidiTiming::Read(std::span<const std::uint8_t> bytes, std::string& error) {
    if (bytes.size() < 14 || std::memcmp(bytes.data(), "MThd", 4) != 0) {
        error = "it does not begin with an MThd header";
        return std::nullopt;
    }
    MidiTiming timing;
    const std::uint32_t headerLength = BigEndian(bytes, 4, 4);
    const std::uint32_t division = BigEndian(bytes, 12, 2);
    if (headerLength < 6 || headerLength > bytes.size() - 8 || division == 0) {
        error = "its MThd header is broken";
        return std::nullopt;
    }
    if ((division & 0x8000) != 0) {
        const int framesPerSecond = 256 - static_cast<int>(division >> 8);
        const int ticksPerFrame = static_cast<int>(division & 0xFF);
        if (framesPerSecond <= 0 || ticksPerFrame == 0) {
            error = "its SMPTE time division is broken";
            return std::nullopt;
        }
        timing.smpteSecondsPerTick_ = 1.0 / (framesPerSecond * ticksPerFrame);
    } else {
        timing.ticksPerQuarter_ = static_cast<int>(division);
    }

    // The synthesizer plays as many track chunks as the header counts; any after them are not
    // played, so they do not count towards the length either.
    const std::uint32_t trackCount = BigEndian(bytes, 10, 2);
    std::size_t at = 8 + headerLength;
    int trackNumber = 0;
    while (bytes.size() - at >= 8) {
        const std::uint32_t length = BigEndian(bytes, at + 4, 4);
        if (length > bytes.size() - at - 8) break;  // the chunk check reports a cut-off file
        const bool isTrack = std::memcmp(bytes.data() + at, "MTrk", 4) == 0;
        const auto chunk = bytes.subspan(at + 8, length);
        at += 8 + length;
        if (!isTrack) continue;
        if (static_cast<std::uint32_t>(trackNumber) == trackCount) break;
        ++trackNumber;

        TrackReader track(chunk, trackNumber);
        std::int64_t tick = 0;
        std::uint8_t running = 0;
        while (!track.AtEnd()) {
            std::uint32_t delta = 0;
            if (!track.ReadVariable(delta, "an event's time", error)) return std::nullopt;
            tick += delta;
            if (track.AtEnd()) {
                track.Fail("an event", error);
                return std::nullopt;
            }
            std::uint8_t status = track.Peek();
            if (status >= 0x80) {
                track.Next();
            } else if (running == 0) {
                error = "in track " + std::to_string(trackNumber) + " an event has no status";
                return std::nullopt;
            } else {
                status = running;
            }
            if (status == 0xFF) {
                running = 0;
                if (track.AtEnd()) {
                    track.Fail("a meta event", error);
                    return std::nullopt;
                }
                const std::uint8_t type = track.Next();
                std::uint32_t size = 0;
                if (!track.ReadVariable(size, "a meta event", error)) return std::nullopt;
                std::span<const std::uint8_t> data;
                if (!track.Take(size, "a meta event", error, data)) return std::nullopt;
                timing.endTick_ = std::max(timing.endTick_, tick);
                if (type == 0x51 && size == 3) {
                    const std::int64_t tempo = (std::int64_t{data[0]} << 16) | (data[1] << 8) | data[2];
                    if (tempo > 0) timing.tempos_.push_back({tick, tempo});
                }
                if (type == 0x2F) break;  // end of track: what follows is not played
            } else if (status == 0xF0 || status == 0xF7) {
                running = 0;
                std::uint32_t size = 0;
                if (!track.ReadVariable(size, "a system exclusive event", error)) return std::nullopt;
                if (!track.Skip(size, "a system exclusive event", error)) return std::nullopt;
                timing.endTick_ = std::max(timing.endTick_, tick);
                timing.lastSoundTick_ = std::max(timing.lastSoundTick_, tick);
            } else if (status >= 0xF1) {
                error = "in track " + std::to_string(trackNumber) + " an event has the status byte " +
                        std::to_string(status) + ", which no file may hold";
                return std::nullopt;
            } else {
                running = status;
                const std::uint32_t dataBytes = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
                std::span<const std::uint8_t> data;
                if (!track.Take(dataBytes, "a channel event", error, data)) return std::nullopt;
                // A data byte is 7 bits: one with its top bit set (a note-on's key or velocity of
                // 0x80 and above) plays nothing, so the file is broken, not silent.
                for (const std::uint8_t byte : data) {
                    if (byte >= 0x80) {
                        error = "in track " + std::to_string(trackNumber) +
                                " a channel event has the data byte " + std::to_string(byte) + ", above 127";
                        return std::nullopt;
                    }
                }
                timing.endTick_ = std::max(timing.endTick_, tick);
                timing.lastSoundTick_ = std::max(timing.lastSoundTick_, tick);
            }
        }
    }
    timing.trackCount_ = trackNumber;
    std::stable_sort(timing.tempos_.begin(), timing.tempos_.end(),
                     [](const Tempo& a, const Tempo& b) { return a.tick < b.tick; });
    if (timing.tempos_.empty() || timing.tempos_.front().tick != 0) {
        timing.tempos_.insert(timing.tempos_.begin(), Tempo{0, kDefaultTempo});
    }
    return timing;
}

double MidiTiming::SecondsPerTick(const Tempo& tempo) const {
    if (ticksPerQuarter_ == 0) return smpteSecondsPerTick_;
    return static_cast<double>(tempo.microsPerQuarter) / 1e6 / ticksPerQuarter_;
}

std::int64_t MidiTiming::TempoAt(std::int64_t tick) const {
    const auto after = std::upper_bound(tempos_.begin(), tempos_.end(), tick,
                                        [](std::int64_t at, const Tempo& tempo) { return at < tempo.tick; });
    return std::prev(after)->microsPerQuarter;
}

double MidiTiming::SecondsAt(std::int64_t tick) const {
    double seconds = 0;
    for (std::size_t i = 0; i < tempos_.size(); ++i) {
        const std::int64_t from = tempos_[i].tick;
        if (tick <= from) break;
        const std::int64_t to = i + 1 < tempos_.size() ? std::min(tick, tempos_[i + 1].tick) : tick;
        seconds += static_cast<double>(to - from) * SecondsPerTick(tempos_[i]);
    }
    return seconds;
}

std::int64_t MidiTiming::TickAt(double seconds) const {
    if (seconds <= 0) return 0;
    double elapsed = 0;
    for (std::size_t i = 0; i < tempos_.size(); ++i) {
        const double perTick = SecondsPerTick(tempos_[i]);
        if (i + 1 < tempos_.size()) {
            const double span = static_cast<double>(tempos_[i + 1].tick - tempos_[i].tick) * perTick;
            if (elapsed + span <= seconds) {
                elapsed += span;
                continue;
            }
        }
        return tempos_[i].tick + static_cast<std::int64_t>((seconds - elapsed) / perTick);
    }
    return 0;
}

}  // namespace lyrabox_plugin
