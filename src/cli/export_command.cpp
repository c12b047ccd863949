// sonvaro-cli export SCORE OUT.musicxml [--no-fields]
//
// Writes the score and its song fields (a .sonvaro file's front matter) as MusicXML 3.1, for
// notation programs. Exit status as `convert`: 0 written; 2 a score error or a fault in the
// front matter ("SCORE:LINE:COLUMN: error: MESSAGE" on standard error); 1 anything else. OUT is
// only ever replaced whole, and never when SCORE is the same file.
#include <iostream>
#include <optional>
#include <string>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "cli/file_identity.h"
#include "cli/options.h"
#include "cli/score_input.h"
#include "cli/song_input.h"
#include "musicxml/musicxml_writer.h"
#include "musicxml/songbook_musicxml.h"

namespace sonvaro::cli {

namespace {

struct ExportArguments {
    std::string score;
    std::string out;
    bool noFields = false;
};

constexpr Positional<ExportArguments> kPositionals[] = {
    {"SCORE", &ExportArguments::score},
    {"OUT.musicxml", &ExportArguments::out},
};
constexpr Option<ExportArguments> kOptions[] = {
    {"--no-fields", "", "", "export the score alone, without a .sonvaro file's song fields",
     &ExportArguments::noFields},
};
constexpr Syntax<ExportArguments> kSyntax{"export", kPositionals, kOptions,
                                          "SCORE may be - for standard input, OUT - for standard output"};

int exportScore(std::span<char* const> arguments) {
    ExportArguments args;
    if (const auto status = parseArguments(kSyntax, arguments, args)) return *status;
    const std::string& scorePath = args.score;
    const CommandOutput out("export", args.out);

    std::u16string score;
    FileIdentity scoreIdentity;
    if (std::string message; !readScore(scorePath, score, message, &scoreIdentity)) {
        std::cerr << "sonvaro-cli export: " << message << '\n';
        return 1;
    }
    if (out.refusesInput(scoreIdentity, scoreName(scorePath), "score")) return 1;
    const std::optional<SongInput> song = readSongInput(scorePath, score, args.noFields);
    if (!song) return 2;
    try {
        // Written as it is made: memory stays that of the score's timeline. Every refusal comes
        // before the first byte, so OUT is untouched by a score error.
        const std::u16string_view body = std::u16string_view(score).substr(song->bodyStart);
        return out.write([&](const CommandOutput::Sink& sink) {
            if (song->fields.notation == song::Notation::Songbook) {
                musicxml::exportSongbookMusicXml(body, song->fields, sink);
            } else {
                musicxml::exportMusicXml(body, song->fields, sink);
            }
        });
    } catch (const ScoreError& e) {
        return reportScoreError(scorePath, score, *song, e);
    }
}

}  // namespace

std::string exportSynopsis() { return synopsis(kSyntax); }

int runExport(std::span<char* const> args) { return runCommand("export", &exportScore, args); }

}  // namespace sonvaro::cli
