// sonvaro-cli convert SCORE OUT [--log]
//
// Exit status: 0 converted; 2 score error ("SCORE:LINE:COLUMN: error: MESSAGE" on standard
// error); 1 anything else (usage, unreadable or invalid input, unwritable output). OUT is only
// ever replaced whole, so on every error it keeps its previous content.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/score_input.h"
#include "tool/MidiCreate.h"

namespace sonvaro::cli {

namespace {

constexpr std::string_view kUsage = "usage: sonvaro-cli convert SCORE OUT [--log]   (SCORE may be - for standard input)";

}  // namespace

int runConvert(std::span<char* const> args)
{
    bool log = false;
    std::vector<std::string> positional;
    for (char* arg : args) {
        const std::string_view a = arg;
        if (a == "--log") {
            log = true;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            std::cerr << "sonvaro-cli convert: unknown option " << a << '\n' << kUsage << '\n';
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
    if (std::string message; !readScore(scorePath, score, message)) {
        std::cerr << "sonvaro-cli convert: " << message << '\n';
        return 1;
    }

    // Without --log the lines are not even formatted: a stream without a buffer is in a failed
    // state, which the converter takes as "no log".
    std::ostream silent(nullptr);
    if (log) {
        std::ios::sync_with_stdio(false);
    }
    std::ostream& logStream = log ? std::cout : silent;

    try {
        MidiCreate().makeTextToMidi(score, outPath, logStream);
    } catch (const ScoreError& e) {
        std::cout.flush();
        std::cerr << scoreName(scorePath) << ':' << e.line() << ':' << e.column() << ": error: " << e.message() << '\n';
        return 2;
    } catch (const std::filesystem::filesystem_error& e) {
        std::cout.flush();
        std::cerr << "sonvaro-cli convert: cannot write " << outPath.string() << ": " << e.code().message() << '\n';
        return 1;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "sonvaro-cli convert: " << e.what() << '\n';
        return 1;
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "sonvaro-cli convert: cannot write the log to standard output\n";
        return 1;
    }
    return 0;
}

}  // namespace sonvaro::cli
