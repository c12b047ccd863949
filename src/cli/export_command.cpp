// sonvaro-cli export SCORE OUT.musicxml [--no-fields]
//
// Writes the score and its song fields (a .sonvaro file's front matter) as MusicXML 3.1, for
// notation programs. Exit status as `convert`: 0 written; 2 a score error or a fault in the
// front matter ("SCORE:LINE:COLUMN: error: MESSAGE" on standard error); 1 anything else. OUT is
// only ever replaced whole, and never when SCORE is the same file.
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/file_identity.h"
#include "cli/options.h"
#include "cli/score_input.h"
#include "cli/song_input.h"
#include "io/output_file.h"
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
    const bool toStandardOutput = args.out == "-";
    const std::string outName = toStandardOutput ? "<stdout>" : escapeForOneLine(args.out);

    std::u16string score;
    FileIdentity scoreIdentity;
    if (std::string message; !readScore(scorePath, score, message, &scoreIdentity)) {
        std::cerr << "sonvaro-cli export: " << message << '\n';
        return 1;
    }
    const FileIdentity outIdentity = toStandardOutput ? identityOfStandardOutput() : identityOfPath(args.out);
    if (const auto refusal =
            refuseOverwritingInput(scoreIdentity, outIdentity, outName, scoreName(scorePath), "score")) {
        std::cerr << "sonvaro-cli export: " << *refusal << '\n';
        return 1;
    }
    const std::optional<SongInput> song = readSongInput(scorePath, score, args.noFields);
    if (!song) return 2;
    std::string xml;
    try {
        const std::u16string_view body = std::u16string_view(score).substr(song->bodyStart);
        xml = song->fields.notation == song::Notation::songbook
                  ? musicxml::exportSongbookMusicXml(body, song->fields)
                  : musicxml::exportMusicXml(body, song->fields);
    } catch (const ScoreError& e) {
        return reportScoreError(scorePath, score, *song, e);
    }
    try {
        std::optional<OutputFile> out;
        if (toStandardOutput) {
            out.emplace(OutputFile::StandardOutputTag{});
        } else {
            out.emplace(std::filesystem::path(args.out));
        }
        out->write(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
        out->commit();
    } catch (const std::filesystem::filesystem_error& e) {
        std::cerr << "sonvaro-cli export: cannot write " << outName << ": " << e.code().message() << '\n';
        return 1;
    }
    return 0;
}

}  // namespace

std::string exportSynopsis() { return synopsis(kSyntax); }

int runExport(std::span<char* const> args) {
    try {
        return exportScore(args);
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        std::cerr << "sonvaro-cli export: out of memory\n";
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "sonvaro-cli export: " << e.what() << '\n';
    }
    return 1;
}

}  // namespace sonvaro::cli
