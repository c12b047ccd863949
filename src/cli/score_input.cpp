#include "cli/score_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "tool/Utf8.h"

namespace sonvaro::cli {

namespace {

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

bool readScore(const std::string& path, std::u16string& score, std::string& message)
{
    std::string bytes;
    if (!readAll(path, bytes)) {
        message = "cannot read " + scoreName(path) + ": " + std::strerror(errno);
        return false;
    }
    // A byte-order mark some editors put first is not part of the score; kept, it would become a
    // rest and shift every column of the first line.
    std::string_view text = bytes;
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    try {
        score = decodeUtf8(text);
    } catch (const Utf8Error& e) {
        message = scoreName(path) + " is not valid UTF-8 text (" + e.what() + ")";
        return false;
    }
    return true;
}

}  // namespace sonvaro::cli
