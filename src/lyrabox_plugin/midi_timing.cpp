/*
 * Reads a MIDI file's events once and turns them into a tempo map that converts between ticks and
 * seconds. Read collects the tempo changes of the counted tracks, sorts them by tick and makes
 * sure one stands at tick 0. TempoAt, SecondsAt and TickAt rely on that order and that first
 * entry. Files timed in SMPTE frames use one fixed tick length instead, and their ticks per
 * quarter stay 0 as the sign of it.
 */
#include "lyrabox_plugin/midi_timing.h"

#include <algorithm>
#include <iterator>

#include "midi/midi_file_reader.h"

namespace sonvaro::lyrabox_plugin {

namespace {

constexpr std::int64_t kDefaultTempo = 500000;  // 120 quarters per minute, when a file sets none

// The player's words for a fault inside a track.
std::string TrackFault(const sonvaro::midi::MidiFileFault& fault) {
    using Kind = sonvaro::midi::MidiFileFault::Kind;
    using Part = sonvaro::midi::MidiFileFault::Part;
    const std::string track = "in track " + std::to_string(fault.track) + " ";
    switch (fault.kind) {
    case Kind::LongNumber: return track + "a number is longer than four bytes";
    case Kind::NoStatus: return track + "an event has no status";
    case Kind::SystemStatus:
        return track + "an event has the status byte " + std::to_string(fault.byte) +
               ", which no file may hold";
    case Kind::DataAbove127:
        return track + "a channel event has the data byte " + std::to_string(fault.byte) + ", above 127";
    default: break;
    }
    // The remaining faults are data that ended too early, told by the part being read at the time.
    const char* what = "an event";
    switch (fault.part) {
    case Part::Time: what = "an event's time"; break;
    case Part::MetaType:
    case Part::MetaLength:
    case Part::MetaData: what = "a meta event"; break;
    case Part::SysExLength:
    case Part::SysExData: what = "a system exclusive event"; break;
    case Part::ChannelData: what = "a channel event"; break;
    default: break;
    }
    return track + what + " runs past the end of the track";
}

}  // namespace

std::optional<MidiTiming> MidiTiming::Read(std::span<const std::uint8_t> bytes, std::string& error) {
    const auto header = sonvaro::midi::readMidiHeader(bytes);
    if (bytes.size() < 14 || (!header && header.fault.kind == sonvaro::midi::MidiFileFault::Kind::NoHeader)) {
        error = "it does not begin with an MThd header";
        return std::nullopt;
    }
    if (!header || header.value->division == 0) {
        error = "its MThd header is broken";
        return std::nullopt;
    }
    MidiTiming timing;
    const std::uint16_t division = header.value->division;
    if (header.value->timedInFrames()) {
        // The high byte holds the frame rate as a negative number in two's complement. A division
        // of 0xE728 gives 256 - 231 = 25 frames of 40 ticks, so a tick lasts 1/1000 second.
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
    // played, so they do not count towards the length either. A chunk cut off by the file's end
    // ends the reading: the chunk check reports it.
    sonvaro::midi::MidiChunkReader chunks(bytes, header.value->chunksStart);
    sonvaro::midi::MidiChunk chunk;
    int trackNumber = 0;
    while (chunks.next(chunk)) {
        if (!chunk.isTrack()) continue;
        if (trackNumber == header.value->trackCount) break;
        // The number is raised before use, so messages count tracks from 1; chunks of other kinds
        // are not numbered.
        sonvaro::midi::MidiTrackReader track(chunk.data, ++trackNumber, chunk.offset);
        sonvaro::midi::MidiEventView event;
        while (track.next(event)) {
            // Meta events count here too, so the end can lie after the last sounding event.
            timing.endTick_ = std::max(timing.endTick_, event.tick);
            if (event.isMeta()) {
                if (event.metaType == 0x51 && event.data.size() == 3) {
                    const std::span<const std::uint8_t> data = event.data;
                    // Three bytes, highest first: 07 A1 20 is 500000 microseconds a quarter.
                    const std::int64_t tempo = (std::int64_t{data[0]} << 16) | (data[1] << 8) | data[2];
                    // A tempo of zero is dropped, as it would make ticks last no time and lead to
                    // divisions by zero in TickAt and in callers that compute a tick rate.
                    if (tempo > 0) timing.tempos_.push_back({event.tick, tempo});
                }
            } else {
                // Channel and system-exclusive events: what a synthesizer acts on.
                timing.lastSoundTick_ = std::max(timing.lastSoundTick_, event.tick);
            }
        }
        if (track.fault()) {
            error = TrackFault(*track.fault());
            return std::nullopt;
        }
    }
    timing.trackCount_ = trackNumber;
    // Tempo changes may come from several tracks, so they are not yet in tick order. The sort is
    // stable: of two changes at one tick, the one read last stays last and is the one in force.
    std::stable_sort(timing.tempos_.begin(), timing.tempos_.end(),
                     [](const Tempo& a, const Tempo& b) { return a.tick < b.tick; });
    // Time before the first change runs at the default tempo. This entry also ensures that every
    // tick from 0 on has a predecessor in the list.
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
    // Finds the first change after the tick, so the one before it is in force; a change exactly at
    // the tick already applies. With changes at 0 and 960, tick 959 gets the first and 960 the
    // second. A negative tick would have no entry before it.
    const auto after = std::upper_bound(tempos_.begin(), tempos_.end(), tick,
                                        [](std::int64_t at, const Tempo& tempo) { return at < tempo.tick; });
    return std::prev(after)->microsPerQuarter;
}

// Adds up the stretches between tempo changes, cutting the last one at the tick. With 480 ticks a
// quarter, 500000 microseconds from tick 0 and 250000 from 960, tick 1440 lies at 1.0 + 0.25 =
// 1.25 seconds.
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
            // A moment exactly at the end of a stretch belongs to the next tempo. Two changes at
            // the same tick make a stretch of no length, which is skipped here.
            if (elapsed + span <= seconds) {
                elapsed += span;
                continue;
            }
        }
        // The last tempo has no end, so any later time is resolved with it. The cast drops the
        // fraction, giving the last tick already reached.
        return tempos_[i].tick + static_cast<std::int64_t>((seconds - elapsed) / perTick);
    }
    // Reached only with an empty tempo list, since the last entry returns above.
    return 0;
}

}  // namespace sonvaro::lyrabox_plugin
