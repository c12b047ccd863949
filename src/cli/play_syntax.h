// The command line of `sonvaro-cli play`: its file and options. Shared by sonvaro-cli, which shows
// them in its usage without loading anything, and the play module, which parses them.
#pragma once

#include <limits>
#include <optional>
#include <string>

#include "cli/options.h"

namespace sonvaro::cli {

// The speed range is the player's (lyrabox_plugin::kMinSpeedPercent..kMaxSpeedPercent): the
// module checks that the two agree.
struct PlayArguments {
    std::string file;
    std::optional<std::string> wav;
    std::optional<int> speed;
    bool loop = false;
    std::optional<int> fromTick;
    std::optional<int> toTick;
    bool countIn = false;
    bool metronome = false;
    bool accompaniment = false;  // FILE is a score, converted with its chord names (play_launcher.cpp)
};

inline constexpr Positional<PlayArguments> kPlayPositionals[] = {{"FILE", &PlayArguments::file}};
inline constexpr Option<PlayArguments> kPlayOptions[] = {
    {"--wav", "OUT.wav", "a file name", "render into a WAV file instead of the sound card",
     &PlayArguments::wav},
    {"--speed", "PERCENT", "a percent from 25 to 400", "play at this percent of the file's tempo",
     NumberTarget<PlayArguments>{&PlayArguments::speed, 25, 400}},
    {"--loop", "", "", "start again at the end until interrupted (a render plays it three times)",
     &PlayArguments::loop},
    {"--from-tick", "N", "a whole number of ticks", "play from this tick of FILE (the passage's start)",
     NumberTarget<PlayArguments>{&PlayArguments::fromTick, 0, std::numeric_limits<int>::max()}},
    {"--to-tick", "M", "a whole number of ticks", "end at this tick of FILE (the passage's end)",
     NumberTarget<PlayArguments>{&PlayArguments::toTick, 0, std::numeric_limits<int>::max()}},
    {"--count-in", "", "", "one bar of clicks before the first note", &PlayArguments::countIn},
    {"--metronome", "", "", "a click on every beat", &PlayArguments::metronome},
    {"--accompaniment", "", "",
     "FILE is a score, as convert reads it: play it with its chord names as an accompaniment",
     &PlayArguments::accompaniment},
};
inline constexpr Syntax<PlayArguments> kPlaySyntax{"play", kPlayPositionals, kPlayOptions, ""};

}  // namespace sonvaro::cli
