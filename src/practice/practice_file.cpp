#include "practice/practice_file.h"

#include <algorithm>

namespace sonvaro::practice {

namespace {

SmfEvent noteEvent(std::int64_t tick, bool on, int note, int velocity) {
    return SmfEvent{tick,
                    {static_cast<std::uint8_t>((on ? 0x90 : 0x80) | kClickChannel),
                     static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(on ? velocity : 0)}};
}

void addClick(std::vector<SmfEvent>& track, std::int64_t tick, bool accent, std::int64_t length) {
    track.push_back(noteEvent(tick, true, accent ? kAccentClick : kBeatClick, accent ? 127 : 100));
    track.push_back(noteEvent(tick + length, false, accent ? kAccentClick : kBeatClick, 0));
}

// Moves the file's events past the count-in bar. At the bar's own tick only the notes that
// start there move: whatever ends there (a note-off) or sets the scene (tempo, program) stays
// before the bar, so the count-in runs at the tempo of the music it leads into.
void insertBar(Smf& smf, const CountIn& countIn) {
    for (auto& track : smf.tracks) {
        for (SmfEvent& event : track) {
            if (event.tick > countIn.at || (event.tick == countIn.at && event.isNoteOn())) {
                event.tick += countIn.ticks;
            }
        }
    }
}

}  // namespace

Metre Metre::fromSignature(int beats, int beatType) {
    const bool compound = beats > 3 && beats % 3 == 0 && beatType >= 8;
    return Metre{beats, beatType, (compound ? 3 : 1) * 96 / std::max(1, beatType)};
}

Metre Metre::of(const Smf& smf) {
    for (const auto& track : smf.tracks) {
        for (const SmfEvent& event : track) {
            // FF 58 04 nn dd cc bb
            const auto& b = event.bytes;
            if (b.size() >= 7 && b[0] == 0xFF && b[1] == 0x58 && b[2] == 4 && b[3] > 0 && b[4] < 8) {
                return Metre{b[3], 1 << b[4], b[5] > 0 ? b[5] : 24};
            }
        }
    }
    return Metre{};
}

std::int64_t Metre::barTicks(int division) const {
    return std::max<std::int64_t>(1, std::int64_t{beats} * 4 * division / std::max(1, beatType));
}

std::int64_t Metre::beatTicks(int division) const {
    const std::int64_t bar = barTicks(division);
    const std::int64_t click = std::int64_t{clocksPerClick} * division / 24;
    if (click > 0 && click <= bar && bar % click == 0) return click;
    return std::max<std::int64_t>(1, std::int64_t{4} * division / std::max(1, beatType));
}

PracticeFile makePracticeFile(std::span<const std::uint8_t> midi, const PracticeOptions& options) {
    Smf smf = readSmf(midi);
    PracticeFile result;
    result.division = smf.division;
    result.metre = options.metre.value_or(Metre::of(smf));
    const std::int64_t bar = result.metre.barTicks(smf.division);
    const std::int64_t beat = result.metre.beatTicks(smf.division);
    // A click is short: a 32nd note, and never more than half a beat.
    const std::int64_t click = std::max<std::int64_t>(1, std::min<std::int64_t>(smf.division / 8, beat / 2));
    const std::int64_t musicEnd = smf.endTick();

    std::vector<SmfEvent> clicks;
    if (options.countIn) {
        result.countIn = CountIn{std::clamp<std::int64_t>(options.startTick, 0, musicEnd), bar};
        insertBar(smf, result.countIn);
        for (std::int64_t t = 0; t < bar; t += beat) addClick(clicks, result.countIn.at + t, t == 0, click);
    }
    if (options.metronome) {
        for (std::int64_t t = 0; t < musicEnd; t += beat) {
            addClick(clicks, result.countIn.toPlayback(t), t % bar == 0, click);
        }
    }
    if (!clicks.empty()) {
        // A format 0 file holds one track only; with the clicks' track it is a format 1 file.
        if (smf.format == 0) smf.format = 1;
        smf.tracks.push_back(std::move(clicks));
    }
    result.bytes = writeSmf(smf);
    return result;
}

}  // namespace sonvaro::practice
