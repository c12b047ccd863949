// sonvaro-cli typeset SCORE OUT.svg [--width POINTS] [--no-fields]
//
// A .sonvaro file's front matter is read (a faulty block is an error at its line) and the score
// after it is laid out.
//
// Writes the numbered notation of what the score plays as SVG, in rows of A4's text width unless
// --width says otherwise (0: one row). Exit status as `convert`: 0 written; 2 score error
// ("SCORE:LINE:COLUMN: error: MESSAGE" on standard error, OUT untouched); 1 anything else. OUT is
// only ever replaced whole. The SVG is written as its rows are laid out: a score of any length
// takes little more memory than what it plays.
#include <iostream>
#include <memory>
#include <string>
#include <optional>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/score_input.h"
#include "cli/song_input.h"
#include "score/songbook_reader.h"
#include "song/song_midi.h"
#include "typeset/layout.h"
#include "tool/score_error.h"
#include "typeset/song_page.h"
#include "typeset/svg.h"
#include "typeset/written_from_score.h"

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
// A4 (595 points) less the page export's margins of half an inch.
constexpr int kDefaultWidth = 523;
constexpr int kNarrowest = 100;
constexpr std::string_view kWidthNeeds = "0 (one row) or a number of points from 100 to 100000";

constexpr Option<TypesetArguments> kOptions[] = {
    {"--width", "POINTS", kWidthNeeds,
     "rows at most this wide, 523 (A4's text width) unless given; 0: one row",
     NumberTarget<TypesetArguments>{&TypesetArguments::width, 0, 100000}},
    {"--no-fields", "", "", "lay out the score alone, without a .sonvaro file's song fields",
     &TypesetArguments::noFields},
};
constexpr Syntax<TypesetArguments> kSyntax{
    "typeset", kPositionals, kOptions,
    "SCORE may be - for standard input; rows break at bar lines, at most POINTS wide (523 by default, 0: one "
    "row)"};

}  // namespace

std::string typesetSynopsis() { return synopsis(kSyntax); }

namespace {

int typesetCommand(std::span<char* const> arguments) {
    TypesetArguments args;
    if (const auto status = parseArguments(kSyntax, arguments, args)) return *status;
    if (args.width && *args.width > 0 && *args.width < kNarrowest) {
        return usageError(kSyntax, "--width needs " + std::string(kWidthNeeds) + ", not \"" +
                                       std::to_string(*args.width) + '"');
    }
    typeset::Options options;
    options.maxWidth = args.width.value_or(kDefaultWidth);
    const std::string& scorePath = args.score;
    const CommandOutput out("typeset", args.out);

    std::u16string score;
    FileIdentity scoreIdentity;
    if (std::string message; !readScore(scorePath, score, message, &scoreIdentity)) {
        std::cerr << "sonvaro-cli typeset: " << message << '\n';
        return 1;
    }
    if (out.refusesInput(scoreIdentity, scoreName(scorePath), "score")) return 1;
    const std::optional<SongInput> song = readSongInput(scorePath, score, args.noFields);
    if (!song) return 2;
    typeset::applySong(song->fields, options);
    const std::u16string_view body = std::u16string_view(score).substr(song->bodyStart);
    try {
        ScoreTimeline timeline;
        std::shared_ptr<const typeset::WrittenSong> written;
        if (options.songbook) {
            // Drawn as written, from the model the notation reads.
            written = typeset::writtenSong(score::readSongbook(body, *options.songbook));
        } else if (const std::optional<ScoreError> error = typeset::timelineToDraw(body, timeline)) {
            return reportScoreError(scorePath, score, *song, *error);
        }
        // The page refuses what the MIDI file and the MusicXML export refuse (a note the key
        // moves out of range); a songbook song's reader has refused it already.
        if (!written) song::checkNoteRange(body, timeline, song->fields);
        return out.write([&](const CommandOutput::Sink& sink) {
            typeset::writeSvg(body, timeline, options, sink, written.get());
        });
    } catch (const ScoreError& e) {
        return reportScoreError(scorePath, score, *song, e);
    }
}

}  // namespace

int runTypeset(std::span<char* const> arguments) { return runCommand("typeset", &typesetCommand, arguments); }

}  // namespace sonvaro::cli
