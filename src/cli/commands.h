#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace sonvaro::cli {

// One subcommand of sonvaro-cli. `run` gets the arguments after the subcommand's name and
// returns the process's exit status.
struct Command {
    std::string_view name;
    std::string (*synopsis)();  // the arguments, as shown after "sonvaro-cli NAME" (from its table)
    int (*run)(std::span<char* const> args);
};

// The largest score `convert` reads, in bytes (so at most this many characters): far above any
// score written by hand, and within what the converter's model holds on a machine of 24 GB.
// Reading stops at this many bytes plus one, so an endless input is refused, not exhausted.
constexpr std::size_t kMaxScoreBytes = 100'000'000;

std::string convertSynopsis();
std::string playSynopsis();
std::string typesetSynopsis();
std::string exportSynopsis();
std::string importSynopsis();
int runConvert(std::span<char* const> args);
int runPlay(std::span<char* const> args);
int runTypeset(std::span<char* const> args);
int runExport(std::span<char* const> args);
int runImport(std::span<char* const> args);

}  // namespace sonvaro::cli
