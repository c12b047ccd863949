/*
 * Writes a file under a temporary name in the target's folder and renames it once its bytes are
 * written and the handle is closed. Small wrappers hide the difference between the Windows and
 * POSIX calls, so the main function has one write loop and one way to report errors. Until the
 * rename the target is not touched.
 */
#include "midi/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <string>
#include <system_error>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace sonvaro {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
int openExclusive(const fs::path& path)
{
    // Binary mode stops the runtime from writing each 0x0A byte as 0x0D 0x0A, which would corrupt
    // MIDI data.
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long long writeSome(int fd, const std::uint8_t* data, std::size_t size)
{
    // _write returns an int, so a piece is capped at 1 GiB to keep its count positive; the
    // caller's loop writes the rest.
    const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    return ::_write(fd, data, chunk);
}
int closeFile(int fd) { return ::_close(fd); }
#else
int openExclusive(const fs::path& path)
{
    // 0666 before the umask: the result gets the same permissions as any newly created file.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
long long writeSome(int fd, const std::uint8_t* data, std::size_t size) { return ::write(fd, data, size); }
int closeFile(int fd) { return ::close(fd); }
#endif

// The suffix makes a clash unlikely but not impossible; the exclusive open is what settles whether
// a name is free.
std::string uniqueSuffix()
{
    static std::atomic<unsigned> counter{0};
    std::random_device device;
    const auto now = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    return std::to_string(device()) + "-" + std::to_string((now ^ counter.fetch_add(1)) & 0xFFFFFF);
}

[[noreturn]] void fail(const char* what, const fs::path& target, int error)
{
    throw fs::filesystem_error(what, target, std::error_code(error, std::generic_category()));
}

}  // namespace

void writeFileAtomically(const fs::path& target, std::span<const std::uint8_t> bytes)
{
    const fs::path folder = target.parent_path();
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        std::string name = ".";
        name += target.filename().string();
        name += '.';
        name += uniqueSuffix();
        name += ".tmp";
        temp = folder / name;
        fd = openExclusive(temp);
        // Only a taken name is worth another try; a missing folder or denied access would fail the
        // same way each time.
        if (fd < 0 && errno != EEXIST) {
            fail("cannot create a temporary file beside the MIDI file", target, errno);
        }
    }
    if (fd < 0) {
        fail("cannot create a temporary file beside the MIDI file", target, EEXIST);
    }

    std::size_t done = 0;
    while (done < bytes.size()) {
        const long long n = writeSome(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Closing and removing can change errno, so the cause is saved first.
            const int error = errno;
            closeFile(fd);
            std::error_code ignored;
            fs::remove(temp, ignored);
            fail("cannot write the MIDI file", target, error);
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on closing, so this result counts as much as
    // that of the writes.
    if (closeFile(fd) != 0) {
        const int error = errno;
        std::error_code ignored;
        fs::remove(temp, ignored);
        fail("cannot write the MIDI file", target, error);
    }

    std::error_code renamed;
    fs::rename(temp, target, renamed);
    if (renamed) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw fs::filesystem_error("cannot replace the MIDI file", target, renamed);
    }
}

}  // namespace sonvaro
