// sonvaro-cli: the converter and the players without the window.
#include <cstring>
#include <iostream>
#include <span>

#include "cli/commands.h"
#include "version/version.h"

namespace {

using sonvaro::cli::Command;

// One row per subcommand; each lives in its own <name>_command.cpp.
constexpr Command kCommands[] = {
    {"convert", &sonvaro::cli::convertSynopsis, &sonvaro::cli::runConvert},
    {"play", &sonvaro::cli::playSynopsis, &sonvaro::cli::runPlay},
    {"typeset", &sonvaro::cli::typesetSynopsis, &sonvaro::cli::runTypeset},
    {"export", &sonvaro::cli::exportSynopsis, &sonvaro::cli::runExport},
#ifdef SONVARO_HAS_IMPORT
    {"import", &sonvaro::cli::importSynopsis, &sonvaro::cli::runImport},
#endif
};

// The list is built from the command table, so a build without SONVARO_HAS_IMPORT doesn't offer
// import. The result is always 1, so an error path can return it directly as the exit status.
int usage(std::ostream& out) {
    out << "usage:\n";
    for (const Command& command : kCommands) {
        out << "  sonvaro-cli " << command.name << ' ' << command.synopsis() << '\n';
    }
    out << "  sonvaro-cli --version\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage(std::cerr);
    }
    const std::string_view name = argv[1];
    if (name == "--help" || name == "-h") {
        // Help that was asked for is a success: it goes to standard output and the 1 is dropped.
        usage(std::cout);
        return 0;
    }
    if (name == "--version") {
        std::cout << "sonvaro-cli " << sonvaro::kVersion << '\n';
        return 0;
    }
    for (const Command& command : kCommands) {
        if (command.name == name) {
            // The command gets only the words after its name: "sonvaro-cli play a.mid --loop" has
            // argc 4 and passes 2. As argc is at least 2 here, the count can't go below zero.
            return command.run(std::span<char* const>(argv + 2, static_cast<std::size_t>(argc - 2)));
        }
    }
    // Names must match whole and in case, so "Play" ends here too.
    std::cerr << "sonvaro-cli: unknown command \"" << name << "\"\n";
    return usage(std::cerr);
}
