#include "cli/score_input.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "midi/memory_advice.h"
#include "tool/score_error.h"
#include "tool/utf8.h"

namespace sonvaro::cli {

namespace {

#ifdef _WIN32
int openForReading(const std::string& path) { return ::_open(path.c_str(), _O_RDONLY | _O_BINARY); }
long long readSome(int fd, char* into, std::size_t size) {
    return ::_read(fd, into, static_cast<unsigned>(size > 0x40000000u ? 0x40000000u : size));
}
void closeInput(int fd) { ::_close(fd); }
#else
int openForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
long long readSome(int fd, char* into, std::size_t size) { return ::read(fd, into, size); }
void closeInput(int fd) { ::close(fd); }
#endif

enum class ReadResult { Ok, Failed, TooLarge };

// Reads all of `path` ("-": standard input), never more than kMaxScoreBytes + 1 bytes. Plain
// read() calls, no stdio buffer: what is left unread stays for whoever shares standard input.
// On failure errno is set.
ReadResult readBytes(const std::string& path, std::string& bytes, FileIdentity& identity) {
    const bool standardInput = path == "-";
#ifdef _WIN32
    if (standardInput) {
        ::_setmode(0, _O_BINARY);
    }
#endif
    const int fd = standardInput ? 0 : openForReading(path);
    if (fd < 0) {
        return ReadResult::Failed;
    }
    identity = identityOfDescriptor(fd);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG && st.st_size > 0 &&
        static_cast<unsigned long long>(st.st_size) <= kMaxScoreBytes) {
        // One more byte for the read that finds the end: a file of known size is read into one
        // allocation, never grown (growing copies it and briefly holds it twice).
        bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
        adviseSequentialFill(bytes.data(), bytes.capacity());
        populateForWrite(bytes.data(), static_cast<std::size_t>(st.st_size));
    }
    constexpr std::size_t kChunk = 1 << 20;
    ReadResult result = ReadResult::Ok;
    while (true) {
        const std::size_t room = kMaxScoreBytes + 1 - bytes.size();
        if (room == 0) {
            result = ReadResult::TooLarge;
            break;
        }
        const std::size_t have = bytes.size();
        const std::size_t spare = bytes.capacity() - have;
        const std::size_t chunk = spare > 0 ? spare : kChunk;
        const std::size_t want = room < chunk ? room : chunk;
        bytes.resize(have + want);
        const long long n = readSome(fd, bytes.data() + have, want);
        bytes.resize(have + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            result = ReadResult::Failed;
            break;
        }
    }
    const int error = errno;
    if (!standardInput) {
        closeInput(fd);
    }
    errno = error;
    return result;
}

}  // namespace

std::string scoreName(const std::string& path) { return path == "-" ? "<stdin>" : escapeForOneLine(path); }

bool readScore(const std::string& path, std::u16string& score, std::string& message, FileIdentity* identity) {
    std::string bytes;
    FileIdentity read;
    switch (readBytes(path, bytes, read)) {
    case ReadResult::Ok: break;
    case ReadResult::Failed:
        message = "cannot read " + scoreName(path) + ": " + std::strerror(errno);
        return false;
    case ReadResult::TooLarge:
        message = scoreName(path) + " is larger than " + std::to_string(kMaxScoreBytes) +
                  " bytes, the largest score sonvaro-cli reads";
        return false;
    }
    if (identity != nullptr) {
        *identity = read;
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
