// sonvaro-cli import IN OUT.sonvaro [--part N] [--track N]
// sonvaro-cli import --batch LIST          (many files in one run: see import_batch.h)
//
// Brings a MusicXML score (.musicxml, .xml, or compressed .mxl) or a MIDI file (.mid, .midi) in
// as a song file in the songbook notation. What the source holds that the song cannot carry is
// listed on one line on standard error ("sonvaro-cli import: not carried: ..."), and what was
// done that the user should know on lines of its own ("sonvaro-cli import: note: ...").
//
// Exit status: 0 written; 2 IN is not what its name says or cannot be read as music (one line,
// nothing written); 1 anything else (usage, OUT the same file as IN, unwritable output).
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "cli/file_identity.h"
#include "cli/import_batch.h"
#include "cli/options.h"
#include "import/import_error.h"
#include "import/import_file.h"
#include "tool/utf8.h"

namespace sonvaro::cli {

namespace {

struct ImportArguments {
    std::string in;
    std::string out;
    std::optional<int> part;
    std::optional<int> track;
};

constexpr Positional<ImportArguments> kPositionals[] = {
    {"IN", &ImportArguments::in},
    {"OUT.sonvaro", &ImportArguments::out},
};
constexpr Option<ImportArguments> kOptions[] = {
    {"--part", "N", "a part number from 1 to 999", "MusicXML: the part to read (the first when not given)",
     NumberTarget<ImportArguments>{&ImportArguments::part, 1, 999}},
    {"--track", "N", "a track number from 1 to 65535",
     "MIDI: the melody's track (else the one that sounds most like a melody)",
     NumberTarget<ImportArguments>{&ImportArguments::track, 1, 65535}},
};
constexpr Syntax<ImportArguments> kSyntax{
    "import", kPositionals, kOptions,
    "IN: .mxl, .musicxml, .xml, .mid or .midi; OUT may be - for standard output; "
    "or --batch LIST: a line IN<TAB>OUT[<TAB>OUT...] a file, OUT .sonvaro or .mid"};

int importSong(std::span<char* const> arguments) {
    if (!arguments.empty() && std::string_view(arguments.front()) == "--batch") {
        if (arguments.size() == 2) return importBatch(arguments[1]);
        std::cerr << "sonvaro-cli import: usage: sonvaro-cli import --batch LIST\n";
        return 1;
    }
    ImportArguments args;
    if (const auto status = parseArguments(kSyntax, arguments, args)) return *status;
    const CommandOutput out("import", args.out);
    const std::string inName = escapeForOneLine(args.in);
    if (out.refusesInput(identityOfPath(args.in), inName, "input")) return 1;
    import::ImportedFile song;
    try {
        song =
            import::importFile(std::filesystem::path(args.in), import::ImportOptions{args.part, args.track});
    } catch (const import::ImportError& e) {
        std::cerr << "sonvaro-cli import: " << inName << ": " << escapeForOneLine(e.what()) << '\n';
        return 2;
    }
    for (const std::string& note : song.notes) std::cerr << "sonvaro-cli import: note: " << note << '\n';
    if (const std::string line = import::notCarriedLine(song); !line.empty())
        std::cerr << "sonvaro-cli import: " << line << '\n';
    const std::string bytes = encodeUtf8(song.songFile());
    return out.write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

std::string importSynopsis() { return synopsis(kSyntax); }

int runImport(std::span<char* const> args) { return runCommand("import", &importSong, args); }

}  // namespace sonvaro::cli
