/*
 * Runs a list of import jobs, one per line, and sums their results up in one exit status.
 * importBatch() reads and checks each line, fields() splits it at tabs, and runJob() imports the
 * first field once and writes the song to every further field, as MIDI or as song text by the
 * name's extension. A job that returns 1 or 2 does not stop the lines after it.
 */
#include "cli/import_batch.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <string_view>
#include <vector>

#include "cli/command_output.h"
#include "cli/file_identity.h"
#include "import/import_error.h"
#include "import/import_file.h"
#include "score/songbook_midi.h"
#include "song/front_matter.h"
#include "tool/score_error.h"
#include "tool/utf8.h"

namespace sonvaro::cli {

namespace {

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', from);
        // For the last field tab is npos, and the oversized count makes substr() take the rest.
        // Empty fields are kept, so a trailing tab gives an empty last one, which importBatch()
        // rejects.
        out.push_back(line.substr(from, tab - from));
        if (tab == std::string::npos) return out;
        from = tab + 1;
    }
}

bool isMidiPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".mid" || ext == ".midi";
}

// One job; its exit status as for a single import.
int runJob(const std::vector<std::string>& job) {
    const std::string& in = job.front();
    const std::string inName = escapeForOneLine(in);
    // Every OUT is checked before the import, so a refusal for the last one leaves the earlier
    // ones unwritten too.
    for (std::size_t i = 1; i < job.size(); ++i) {
        if (CommandOutput("import", job[i]).refusesInput(identityOfPath(in), inName, "input")) return 1;
    }
    import::ImportedFile song;
    try {
        song = import::importFile(std::filesystem::path(in));
    } catch (const import::ImportError& e) {
        std::cerr << "sonvaro-cli import: " << inName << ": " << escapeForOneLine(e.what()) << '\n';
        return 2;
    }
    for (const std::string& note : song.notes)
        std::cerr << "sonvaro-cli import: " << inName << ": note: " << note << '\n';
    if (const std::string line = import::notCarriedLine(song); !line.empty())
        std::cerr << "sonvaro-cli import: " << inName << ": " << line << '\n';
    const std::u16string text = song.songFile();
    int status = 0;
    for (std::size_t i = 1; i < job.size(); ++i) {
        const CommandOutput out("import", job[i]);
        if (isMidiPath(job[i])) {
            // Read back as `convert` reads the saved song file, so the bytes are the same.
            const song::SongSource source = song::readSongSource(text);
            // A stream without a buffer is in a failed state, so log lines sent to it go nowhere.
            std::ostream silent(nullptr);
            const MidiBytes midi = score::makeNotatedSongMidiBytes(
                std::u16string_view(text).substr(source.bodyStart), source.fields, silent);
            // max() keeps a failure while the remaining OUTs are still written: 1 then 0 stays 1.
            status = std::max(status, out.write(midi.bytes));
        } else {
            const std::string bytes = encodeUtf8(text);
            status = std::max(status, out.write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                          bytes.size())));
        }
    }
    return status;
}

}  // namespace

int importBatch(const std::string& listPath) {
    std::ifstream file;
    if (listPath != "-") {
        file.open(listPath, std::ios::binary);
        if (!file) {
            std::cerr << "sonvaro-cli import: cannot read " << escapeForOneLine(listPath) << '\n';
            return 1;
        }
    }
    std::istream& list = listPath == "-" ? std::cin : file;
    bool failed = false;
    bool refused = false;
    std::string line;
    for (std::size_t number = 1; std::getline(list, line); ++number) {
        // A list with CRLF line ends would otherwise leave the carriage return in the last OUT's
        // name. It goes before the next test, so a blank CRLF line is skipped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        const std::vector<std::string> job = fields(line);
        if (job.size() < 2 ||
            std::any_of(job.begin(), job.end(), [](const std::string& f) { return f.empty(); })) {
            std::cerr << "sonvaro-cli import: " << escapeForOneLine(listPath) << ":" << number
                      << ": a job is IN<TAB>OUT[<TAB>OUT...]\n";
            failed = true;
            continue;
        }
        const int status = runJob(job);
        failed = failed || status == 1;
        refused = refused || status == 2;
    }
    // The end of the list sets eofbit and failbit but not badbit, so only a read error gets here,
    // and it outranks the job results.
    if (list.bad()) {
        std::cerr << "sonvaro-cli import: cannot read " << escapeForOneLine(listPath) << '\n';
        return 1;
    }
    // 1 outranks 2: jobs ending 0, 2, 1 give 1.
    return failed ? 1 : refused ? 2 : 0;
}

}  // namespace sonvaro::cli
