// Loaded with LD_PRELOAD into a program under test: records, in the file named by
// SONVARO_SHIM_LOG, each fsync (with the path and the size of the file it flushed) and each rename,
// in the order they happen; with SONVARO_SHIM_FAIL_FSYNC set, every fsync of a regular file fails
// with EIO, as on a disk that has gone bad; with SONVARO_SHIM_HOLD_FSYNC set, the first fsync of a
// regular file waits for a signal (a test's signal then always arrives before the rename); with
// SONVARO_SHIM_HOLD_RENAME set, the first rename, once done, records "renamed THREAD" (the thread
// that renamed) and waits for a signal to that thread (a test's signal then always arrives just
// after the rename, in a program of several threads too).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void record(const char* line) {
    const char* log = std::getenv("SONVARO_SHIM_LOG");
    if (log == nullptr) return;
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const auto written = ::write(fd, line, std::strlen(line));
    ::close(fd);
}

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    char link[64];
    char path[4096] = "?";
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length >= 0) path[length] = '\0';
    struct stat st {};
    ::fstat(fd, &st);
    char line[4200];
    std::snprintf(line, sizeof line, "fsync %s %s %lld\n", S_ISDIR(st.st_mode) ? "folder" : "file", path,
                  static_cast<long long>(st.st_size));
    record(line);
    if (S_ISREG(st.st_mode) && std::getenv("SONVARO_SHIM_HOLD_FSYNC") != nullptr) ::pause();
    if (S_ISREG(st.st_mode) && std::getenv("SONVARO_SHIM_FAIL_FSYNC") != nullptr) {
        errno = EIO;
        return -1;
    }
    return real<int (*)(int)>("fsync")(fd);
}

extern "C" int rename(const char* from, const char* to) {
    char line[8300];
    std::snprintf(line, sizeof line, "rename %s %s\n", from, to);
    record(line);
    const int result = real<int (*)(const char*, const char*)>("rename")(from, to);
    static std::atomic<bool> held{false};
    if (result == 0 && std::getenv("SONVARO_SHIM_HOLD_RENAME") != nullptr && !held.exchange(true)) {
        std::snprintf(line, sizeof line, "renamed %ld\n", static_cast<long>(::gettid()));
        record(line);
        ::pause();
    }
    return result;
}
