// sonvaro-cli typeset SCORE OUT.svg [--width POINTS] [--no-fields]
//
// A .sonvaro file's front matter is read (a faulty block is an error at its line) and the score
// after it is laid out.
//
// Writes the numbered notation of what the score plays as SVG. Exit status as `convert`: 0
// written; 2 score error ("SCORE:LINE:COLUMN: error: MESSAGE" on standard error, OUT untouched);
// 1 anything else. OUT is only ever replaced whole.
#include <filesystem>
#include <iostream>
#include <string>
#include <new>
#include <optional>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/score_input.h"
#include "cli/song_input.h"
#include "io/output_file.h"
#include "typeset/layout.h"
#include "tool/score_error.h"
#include "typeset/svg.h"

namespace sonvaro::cli {

namespace {

struct TypesetArguments {
    std::string score;
    std::string out;
    std::optional<int> width;
    bool noFields = false;
};

constexpr Positional<TypesetArguments> kPositionals[] = {
    {"SCORE", &TypesetArguments::score},
    {"OUT.svg", &TypesetArguments::out},
};
constexpr Option<TypesetArguments> kOptions[] = {
    {"--width", "POINTS", "a number of points from 100 to 100000",
     "wrap each line of the score into rows at most this wide",
     NumberTarget<TypesetArguments>{&TypesetArguments::width, 100, 100000}},
    {"--no-fields", "", "", "lay out the score alone, without a .sonvaro file's song fields",
     &TypesetArguments::noFields},
};
constexpr Syntax<TypesetArguments> kSyntax{
    "typeset", kPositionals, kOptions,
    "SCORE may be - for standard input; --width wraps each line of the score into rows no wider than POINTS"};

}  // namespace

std::string typesetSynopsis() { return synopsis(kSyntax); }

namespace {

int typesetCommand(std::span<char* const> arguments) {
    TypesetArguments args;
    if (const auto status = parseArguments(kSyntax, arguments, args)) return *status;
    typeset::Options options;
    if (args.width) options.maxWidth = static_cast<float>(*args.width);
    const std::string& scorePath = args.score;
    const std::filesystem::path outPath = args.out;

    std::u16string score;
    FileIdentity scoreIdentity;
    if (std::string message; !readScore(scorePath, score, message, &scoreIdentity)) {
        std::cerr << "sonvaro-cli typeset: " << message << '\n';
        return 1;
    }
    // OUT "-" is standard output, as for convert ("./-" names a file called "-").
    const bool toStandardOutput = args.out == "-";
    const std::string outName = toStandardOutput ? "<stdout>" : escapeForOneLine(args.out);
    const FileIdentity outIdentity = toStandardOutput ? identityOfStandardOutput() : identityOfPath(args.out);
    if (const auto refusal =
            refuseOverwritingInput(scoreIdentity, outIdentity, outName, scoreName(scorePath), "score")) {
        std::cerr << "sonvaro-cli typeset: " << *refusal << '\n';
        return 1;
    }
    const std::optional<SongInput> song = readSongInput(scorePath, score, args.noFields);
    if (!song) return 2;
    try {
        const typeset::ScoreLayout layout =
            typeset::typesetScore(std::u16string_view(score).substr(song->bodyStart), options);
        if (layout.error) return reportScoreError(scorePath, score, *song, *layout.error);
        const std::string svg = typeset::toSvg(layout);
        std::optional<OutputFile> out;
        if (toStandardOutput) {
            out.emplace(OutputFile::StandardOutputTag{});
        } else {
            out.emplace(outPath);
        }
        out->write(std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()));
        out->commit();
    } catch (const std::filesystem::filesystem_error& e) {
        std::cerr << "sonvaro-cli typeset: cannot write " << outName << ": " << e.code().message() << '\n';
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "sonvaro-cli typeset: out of memory\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "sonvaro-cli typeset: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace

int runTypeset(std::span<char* const> arguments) {
    try {
        return typesetCommand(arguments);
    } catch (const std::bad_alloc&) {
        std::cerr << "sonvaro-cli typeset: out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "sonvaro-cli typeset: " << e.what() << '\n';
    }
    return 1;
}

}  // namespace sonvaro::cli
