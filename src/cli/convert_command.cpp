// sonvaro-cli convert SCORE OUT [--log] [--no-fields] [--accompaniment]
//
// A .sonvaro file's front matter (title, key, metre, tempo, lyrics) is applied to the MIDI file;
// --no-fields converts the score after it alone. A fault in the block is reported like a score
// error, at its line.
//
// Exit status: 0 converted; 2 score error ("SCORE:LINE:COLUMN: error: MESSAGE", one line on
// standard error); 1 anything else (usage, unreadable, too large or invalid input, OUT the same
// file as SCORE, a log that cannot be written, unwritable output, out of memory). On every
// error OUT keeps its previous content: everything that can fail is decided before OUT is
// touched, and OUT is only ever replaced whole (see io/output_file.h for what OUT may be).
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/score_input.h"
#include "cli/song_input.h"
#include "score/songbook_midi.h"

namespace sonvaro::cli {

namespace {

struct ConvertArguments {
    std::string score;
    std::string out;
    bool log = false;
    bool noFields = false;
    bool accompaniment = false;
};

constexpr Positional<ConvertArguments> kPositionals[] = {
    {"SCORE", &ConvertArguments::score},
    {"OUT", &ConvertArguments::out},
};
constexpr Option<ConvertArguments> kOptions[] = {
    {"--log", "", "", "also print the converter's console lines on standard output", &ConvertArguments::log},
    {"--no-fields", "", "", "convert the score alone, without a .sonvaro file's song fields",
     &ConvertArguments::noFields},
    {"--accompaniment", "", "", "a songbook score: also play its chord names as an accompaniment",
     &ConvertArguments::accompaniment},
};
constexpr Syntax<ConvertArguments> kSyntax{"convert", kPositionals, kOptions,
                                           "SCORE may be - for standard input, OUT - for standard output"};

int convert(std::span<char* const> arguments) {
    ConvertArguments args;
    if (const auto status = parseArguments(kSyntax, arguments, args)) return *status;
    const bool log = args.log;
    const std::string& scorePath = args.score;
    const std::string& outArg = args.out;
    const CommandOutput out("convert", outArg);
    if (log && out.toStandardOutput()) {
        std::cerr << "sonvaro-cli convert: --log and OUT - would both write to standard output\n";
        return 1;
    }

    std::u16string score;
    FileIdentity scoreIdentity;
    if (std::string message; !readScore(scorePath, score, message, &scoreIdentity)) {
        std::cerr << "sonvaro-cli convert: " << message << '\n';
        return 1;
    }
    if (out.refusesInput(scoreIdentity, scoreName(scorePath), "score")) return 1;

    // Without --log the lines are not even formatted: a stream without a buffer is in a failed
    // state, which the converter takes as "no log".
    std::ostream silent(nullptr);
    if (log) {
        std::ios::sync_with_stdio(false);
    }
    std::ostream& logStream = log ? std::cout : silent;

    const std::optional<SongInput> song = readSongInput(scorePath, score, args.noFields);
    if (!song) return 2;
    MidiBytes file;
    try {
        // With no field set, exactly the converter's own bytes.
        file =
            score::makeNotatedSongMidiBytes(std::u16string_view(score).substr(song->bodyStart), song->fields,
                                            logStream, nullptr, {.accompaniment = args.accompaniment});
    } catch (const ScoreError& e) {
        return reportScoreError(scorePath, score, *song, e);
    }
    std::u16string().swap(score);
    // The log is out (or has failed) before OUT is touched: exit 1 always leaves OUT as it was.
    if (log && !std::cout.flush()) {
        std::cerr << "sonvaro-cli convert: cannot write the log to standard output; " << out.name()
                  << " was left as it was\n";
        return 1;
    }

    return out.write(file.bytes);
}

}  // namespace

std::string convertSynopsis() { return synopsis(kSyntax); }

int runConvert(std::span<char* const> args) { return runCommand("convert", &convert, args); }

}  // namespace sonvaro::cli
