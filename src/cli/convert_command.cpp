// sonvaro-cli convert SCORE OUT [--log]
//
// Exit status: 0 converted; 2 score error ("SCORE:LINE:COLUMN: error: MESSAGE" on standard
// error); 1 anything else (usage, unreadable or invalid input, unwritable output). OUT is only
// ever replaced whole, so on every error it keeps its previous content.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "tool/MidiCreate.h"
#include "tool/Utf8.h"

namespace sonvaro::cli {

namespace {

constexpr std::string_view kUsage = "usage: sonvaro-cli convert SCORE OUT [--log]   (SCORE may be - for standard input)";

// Reads the whole input as bytes; "-" is standard input. Returns false with errno set.
bool readAll(const std::string& path, std::string& bytes)
{
    std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    char chunk[1 << 16];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.append(chunk, n);
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    if (file != stdin) {
        std::fclose(file);
    }
    errno = error;
    return !failed;
}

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
    const std::string scoreName = scorePath == "-" ? "<stdin>" : scorePath;

    std::u16string score;
    {
        std::string bytes;
        if (!readAll(scorePath, bytes)) {
            std::cerr << "sonvaro-cli convert: cannot read " << scoreName << ": " << std::strerror(errno) << '\n';
            return 1;
        }
        // A byte-order mark some editors put first is not part of the score; kept, it would
        // become a rest and shift every column of the first line.
        std::string_view text = bytes;
        if (text.starts_with("\xEF\xBB\xBF")) {
            text.remove_prefix(3);
        }
        try {
            score = decodeUtf8(text);
        } catch (const Utf8Error& e) {
            std::cerr << "sonvaro-cli convert: " << scoreName << " is not valid UTF-8 text (" << e.what() << ")\n";
            return 1;
        }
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
        std::cerr << scoreName << ':' << e.line() << ':' << e.column() << ": error: " << e.message() << '\n';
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
