// sonvaro-baseline SCORE OUT: the same bytes as sonvaro-cli convert, made the cheapest way this
// machine allows: one read of the whole score into a buffer of its size, one table-driven pass
// into a buffer allocated once (never cleared, so only the pages written are touched, and backed
// by huge pages where the system gives them, as the converter's is), one write. The floor the CLI
// is measured against.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "baseline_encoder.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sonvaro-baseline SCORE OUT\n");
        return 1;
    }
    const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (in < 0 || ::fstat(in, &info) != 0) {
        return 1;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    auto* score = static_cast<char*>(std::malloc(size + 1));
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(in, score + got, size - got);
        if (n <= 0) {
            return 1;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(in);

    // Whole huge pages, aligned to them: the same advice the converter gives its output buffer.
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const std::size_t bound = (sonvaro::bench::baselineBound(size) + kHugePage - 1) & ~(kHugePage - 1);
    void* buffer = nullptr;
    if (::posix_memalign(&buffer, kHugePage, bound) != 0) {
        return 1;
    }
    ::madvise(buffer, bound, MADV_HUGEPAGE);
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    const std::size_t length = sonvaro::bench::baselineEncode({score, size}, bytes);

    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        return 1;
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(out, bytes + done, length - done);
        if (n <= 0) {
            return 1;
        }
        done += static_cast<std::size_t>(n);
    }
    // With SONVARO_BASELINE_FSYNC=1 the floor keeps the converter's durable-write promise too: the
    // bytes reach the disk (fsync) and so does the new name (the folder's fsync). The converter
    // writes a temporary file and renames it; a floor needs neither to be durable.
    if (const char* durable = std::getenv("SONVARO_BASELINE_FSYNC");
        durable != nullptr && durable[0] == '1') {
        if (::fsync(out) != 0) {
            return 1;
        }
        std::string folder = argv[2];
        const std::size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? "." : folder.substr(0, slash + 1);
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return ::close(out) == 0 ? 0 : 1;
}
