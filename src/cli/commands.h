#pragma once

#include <span>
#include <string_view>

namespace sonvaro::cli {

// One subcommand of sonvaro-cli. `run` gets the arguments after the subcommand's name and
// returns the process's exit status.
struct Command {
    std::string_view name;
    std::string_view usage;  // the arguments, as shown after "sonvaro-cli NAME"
    int (*run)(std::span<char* const> args);
};

int runConvert(std::span<char* const> args);
int runPlay(std::span<char* const> args);
int runTypeset(std::span<char* const> args);

}  // namespace sonvaro::cli
