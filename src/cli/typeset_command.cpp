// sonvaro-cli typeset SCORE OUT.svg [--width POINTS]
//
// Writes the numbered notation of what the score plays as SVG. Exit status as `convert`: 0
// written; 2 score error ("SCORE:LINE:COLUMN: error: MESSAGE" on standard error, OUT untouched);
// 1 anything else. OUT is only ever replaced whole.
#include <charconv>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/score_input.h"
#include "midi/atomic_file.h"
#include "typeset/layout.h"
#include "tool/score_error.h"
#include "typeset/svg.h"

namespace sonvaro::cli {

namespace {

constexpr std::string_view kUsage =
    "usage: sonvaro-cli typeset SCORE OUT.svg [--width POINTS]   (SCORE may be - for standard input; "
    "--width wraps each line of the score into rows no wider than POINTS)";

}  // namespace

int runTypeset(std::span<char* const> args) {
    std::vector<std::string> positional;
    typeset::Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--width") {
            int width = 0;
            const std::string_view value =
                i + 1 < args.size() ? std::string_view(args[i + 1]) : std::string_view();
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), width);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size() || width < 100 ||
                width > 100000) {
                std::cerr << "sonvaro-cli typeset: --width takes a number of points from 100 to 100000\n"
                          << kUsage << '\n';
                return 1;
            }
            options.maxWidth = static_cast<float>(width);
            ++i;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            std::cerr << "sonvaro-cli typeset: unknown option " << a << '\n' << kUsage << '\n';
            return 1;
        } else {
            positional.emplace_back(a);
        }
    }
    if (positional.size() != 2) {
        std::cerr << kUsage << '\n';
        return 1;
    }
    const std::string& scorePath = positional[0];
    const std::filesystem::path outPath = positional[1];

    std::u16string score;
    FileIdentity scoreIdentity;
    if (std::string message; !readScore(scorePath, score, message, &scoreIdentity)) {
        std::cerr << "sonvaro-cli typeset: " << message << '\n';
        return 1;
    }
    if (scoreIdentity.known && scoreIdentity == identityOfPath(positional[1])) {
        std::cerr << "sonvaro-cli typeset: " << escapeForOneLine(positional[1]) << " is the same file as "
                  << scoreName(scorePath) << "; the score would be overwritten, nothing was written\n";
        return 1;
    }
    try {
        const typeset::ScoreLayout layout = typeset::typesetScore(score, options);
        if (layout.error) {
            std::cerr << scoreName(scorePath) << ':' << layout.error->line() << ':' << layout.error->column()
                      << ": error: " << layout.error->message() << '\n';
            return 2;
        }
        const std::string svg = typeset::toSvg(layout);
        writeFileAtomically(outPath,
                            std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()));
    } catch (const std::filesystem::filesystem_error& e) {
        std::cerr << "sonvaro-cli typeset: cannot write " << outPath.string() << ": " << e.code().message()
                  << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "sonvaro-cli typeset: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace sonvaro::cli
