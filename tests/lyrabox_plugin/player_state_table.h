// The sequences of practice calls that both native players must answer alike: each step's reply
// (success or the refusal's reason), the state after it, and on Windows the MCI commands it sent.
// The Windows test runs them against the MCI player under Wine, the Linux test against FluidSynth.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channel/value.h"
#include "lyrabox_plugin/player_state.h"

namespace sonvaro::lyrabox_plugin::state_table {

// The melody the sequences play: `quarters` quarter notes at 400 ticks per quarter and 500000 µs
// per quarter, so tick t is t × 1.25 ms to MCI; 64 of them last 32 s, longer than any sequence.
inline std::string MelodyBytes(int quarters) {
    std::string track = std::string("\x00\xff\x51\x03\x07\xa1\x20", 7);
    for (int i = 0; i < quarters; ++i) {
        track += std::string("\x00\x90\x3c\x40", 4);
        track += std::string("\x83\x10\x80\x3c\x40", 5);  // 400 ticks later
    }
    track += std::string("\x00\xff\x2f\x00", 4);
    const auto size = static_cast<std::uint32_t>(track.size());
    std::string bytes = std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\x90", 14) + "MTrk";
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((size >> shift) & 0xFF);
    return bytes + track;
}

// What a step asks for. A play names one of the files the test made.
enum class File { Melody, Short, NotMidi, WithNul, WithQuote };
struct Call {
    std::string method;  // a protocol method, or "wait-end": poll until the playback has ended
    File file = File::Melody;
    std::int64_t tick = 0;  // seek's tick, a play's startTick
    std::optional<std::int64_t> fromTick;
    std::optional<std::int64_t> toTick;
    std::optional<int> speed;
    std::optional<bool> loop;
};

struct Step {
    Call call;
    std::string answer;  // "success", or the reason of the error reply
    PlayState after;
    // On Windows, the MCI commands the step sent but the status queries, "A" standing for the
    // alias and "open" for the whole open command; std::nullopt: not checked.
    std::optional<std::vector<std::wstring>> mci;
    std::optional<std::int64_t> tickAfter;  // the position's tick, when it is exact
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

inline Call Play(std::optional<std::int64_t> from = 4800, std::optional<std::int64_t> to = 9600,
                 std::int64_t start = 0) {
    Call call{"playmusic"};
    call.fromTick = from;
    call.toTick = to;
    call.tick = start;
    return call;
}
inline Call Do(const char* method, std::int64_t tick = 0) {
    Call call{method};
    call.tick = tick;
    return call;
}

using W = std::vector<std::wstring>;
// What a play of the melody sends before its "play": the previous device closed, the copy opened.
inline W Opened(W then) {
    W commands{L"stop A", L"close A", L"open", L"set A time format milliseconds"};
    commands.insert(commands.end(), then.begin(), then.end());
    return commands;
}

inline std::vector<Sequence> Sequences() {
    using S = PlayState;
    const auto refusedPlay = [](File file, const char* reason) {
        Call call{"playmusic"};
        call.file = file;
        call.speed = 300;
        call.loop = true;
        return Step{call, reason, S::Stopped, W{L"stop A", L"close A"}, std::nullopt};
    };
    return {
        {"ResumeWithNothingPaused",
         {{Play(), "success", S::Playing, Opened({L"play A from 6000 to 12000 notify"}), std::nullopt},
          {Do("resume"), "not-paused", S::Playing, W{}, std::nullopt},
          {Do("pause"), "success", S::Paused, W{L"pause A"}, std::nullopt},
          {Do("pause"), "success", S::Paused, W{}, std::nullopt},
          {Do("resume"), "success", S::Playing, W{L"resume A"}, std::nullopt},
          {Do("resume"), "not-paused", S::Playing, W{}, std::nullopt}}},
        {"SeeksKeptToThePassage",
         {{Play(), "success", S::Playing, std::nullopt, std::nullopt},
          {Do("seek", 0), "success", S::Playing, W{L"play A from 6000 to 12000 notify"}, std::nullopt},
          {Do("seek", 8000), "success", S::Playing, W{L"play A from 10000 to 12000 notify"}, std::nullopt},
          {Do("seek", 20000), "success", S::Ended, W{L"seek A to 12000"}, 9600},
          {Do("pause"), "not-playing", S::Ended, W{}, std::nullopt},
          {Do("seek", 4800), "not-playing", S::Ended, W{}, std::nullopt}}},
        {"APausedSeekPastThePassageEndsAtItsEnd",
         {{Play(), "success", S::Playing, std::nullopt, std::nullopt},
          {Do("pause"), "success", S::Paused, W{L"pause A"}, std::nullopt},
          {Do("seek", 6001), "success", S::Paused, W{L"seek A to 7501"}, 6001},
          {Do("seek", 20000), "success", S::Paused, W{L"seek A to 12000"}, 9600},
          {Do("resume"), "success", S::Ended, W{L"seek A to 12000"}, 9600},
          {Do("resume"), "not-paused", S::Ended, W{}, std::nullopt}}},
        {"StartsOutsideThePassage",
         {{Play(4800, 9600, 20000), "success", S::Ended, Opened({L"seek A to 12000"}), 9600},
          // A start before the passage leads into it (practice's count-in bar).
          {Play(4800, 9600, 100), "success", S::Playing, Opened({L"play A from 125 to 12000 notify"}),
           std::nullopt},
          {Play(std::nullopt, std::nullopt, 100), "success", S::Playing, Opened({L"play A from 125 notify"}),
           std::nullopt}}},
        {"AnEndedMelodyStaysEnded",
         {{Play(0, 400), "success", S::Playing, Opened({L"play A to 500 notify"}), std::nullopt},
          {Do("wait-end"), "success", S::Ended, std::nullopt, 400},
          {Do("pause"), "not-playing", S::Ended, W{}, 400},
          {Do("resume"), "not-paused", S::Ended, W{}, std::nullopt},
          {Do("seek", 100), "not-playing", S::Ended, W{}, std::nullopt},
          {[] {
               Call call = Do("setloop");
               call.loop = true;
               return call;
           }(),
           "success", S::Ended, W{}, std::nullopt},
          {Do("position"), "success", S::Ended, W{}, 400}}},
        {"RefusedPlaysStopWhatPlayedAndKeepNoSetting",
         {{Play(), "success", S::Playing, std::nullopt, std::nullopt},
          refusedPlay(File::NotMidi, "not-midi"),
          {Play(), "success", S::Playing, Opened({L"play A from 6000 to 12000 notify"}), std::nullopt},
          refusedPlay(File::WithNul, "missing-file"),
          {Play(), "success", S::Playing, std::nullopt, std::nullopt},
          refusedPlay(File::WithQuote, "missing-file")}},
        {"PositionsExactToTheTick",
         {{Play(std::nullopt, std::nullopt), "success", S::Playing, std::nullopt, std::nullopt},
          {Do("pause"), "success", S::Paused, W{L"pause A"}, std::nullopt},
          {Do("seek", 1000), "success", S::Paused, W{L"seek A to 1250"}, 1000},
          {Do("seek", 999), "success", S::Paused, W{L"seek A to 1248"}, 999},
          {Do("stop"), "success", S::Stopped, W{L"stop A", L"close A"}, 0}}},
    };
}

// The arguments of a step's call, the files named by their paths.
struct Files {
    std::string melody, shortMelody, notMidi, withNul, withQuote;
};
inline sonvaro::channel::Value ArgumentsOf(const Call& call, const Files& files) {
    using sonvaro::channel::Value;
    using sonvaro::channel::ValueMap;
    ValueMap map;
    if (call.method == "playmusic") {
        const std::string* path = &files.melody;
        switch (call.file) {
        case File::Melody: break;
        case File::Short: path = &files.shortMelody; break;
        case File::NotMidi: path = &files.notMidi; break;
        case File::WithNul: path = &files.withNul; break;
        case File::WithQuote: path = &files.withQuote; break;
        }
        map[Value("path")] = Value(*path);
        if (call.tick > 0) map[Value("startTick")] = Value(call.tick);
        if (call.fromTick) map[Value("fromTick")] = Value(*call.fromTick);
        if (call.toTick) map[Value("toTick")] = Value(*call.toTick);
        if (call.speed) map[Value("speed")] = Value(*call.speed);
        if (call.loop) map[Value("loop")] = Value(*call.loop);
    } else if (call.method == "seek") {
        map[Value("tick")] = Value(call.tick);
    } else if (call.method == "setloop") {
        map[Value("loop")] = Value(call.loop.value_or(false));
    }
    return Value(std::move(map));
}

}  // namespace sonvaro::lyrabox_plugin::state_table
