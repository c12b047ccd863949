#include "io/output_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#endif

namespace sonvaro {

namespace fs = std::filesystem;

namespace {

// Hops of symbolic links followed before giving up, as the kernel does.
constexpr int kMaxLinkHops = 40;
// Added to the file's name by the temporary name: "." before, "." + 8 hex digits + ".tmp" after.
constexpr std::size_t kTemporaryExtra = 1 + 1 + 8 + 4;

#ifdef _WIN32
int openExclusive(const fs::path& path, bool) {
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int openExisting(const fs::path& path) { return ::_wopen(path.c_str(), _O_WRONLY | _O_BINARY); }
long long writeSome(int fd, const std::uint8_t* data, std::size_t size) {
    const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    return ::_write(fd, data, chunk);
}
long long writeSomeAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    const long long end = ::_lseeki64(fd, 0, SEEK_END);
    if (end < 0 || ::_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
    const long long written = writeSome(fd, data, size);
    const int error = errno;
    ::_lseeki64(fd, end, SEEK_SET);
    errno = error;
    return written;
}
int closeFile(int fd) { return ::_close(fd); }
std::size_t nameLimit(const fs::path&) { return 255; }  // UTF-16 units on NTFS
// The C run time's _commit is FlushFileBuffers on the file's handle.
int flushToDisk(int fd) { return ::_commit(fd); }
// Write-through: MoveFileEx returns once the rename is on the disk.
std::error_code renameDurably(const fs::path& from, const fs::path& to) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}
#else
int openExclusive(const fs::path& path, bool replacing) {
    // A new file gets the permissions of any newly created file (0666 before the umask). A
    // replacement starts private and gets the old file's mode on commit: its content is never
    // readable by more people than the old file's was.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, replacing ? 0600 : 0666);
}
int openExisting(const fs::path& path) { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY); }
long long writeSome(int fd, const std::uint8_t* data, std::size_t size) { return ::write(fd, data, size); }
long long writeSomeAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}
int closeFile(int fd) { return ::close(fd); }
int flushToDisk(int fd) {
    // A file system that cannot flush (EINVAL: it keeps nothing to flush) is no reason to fail.
    if (::fsync(fd) == 0 || errno == EINVAL) return 0;
    return -1;
}
// The rename is flushed with its folder: until then a crash may bring back the old name.
std::error_code renameDurably(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::generic_category());
    const fs::path folder = to.parent_path().empty() ? fs::path(".") : to.parent_path();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // The file is in place by now, whole, and stays so: a folder that cannot be flushed
        // (a file system without it) changes nothing the caller can act on.
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}
std::size_t nameLimit(const fs::path& folder) {
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}
#endif

[[noreturn]] void fail(const char* what, const fs::path& target, int error) {
    throw fs::filesystem_error(what, target, std::error_code(error, std::generic_category()));
}

std::uint32_t randomPart() {
    static std::atomic<std::uint32_t> counter{0};
    static const std::uint32_t seed = [] {
        std::random_device device;
        return device();
    }();
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint32_t x =
        seed ^ static_cast<std::uint32_t>(now ^ (now >> 32)) ^ (counter.fetch_add(1) * 0x9E3779B9u);
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    return x;
}

// "." + name + "." + 8 hex digits + ".tmp", with `name` cut (at a character boundary) so that the
// whole is at most `limit` units long.
fs::path temporaryName(const fs::path& name, std::size_t limit) {
    using String = fs::path::string_type;
    String base = name.native();
    const std::size_t room = limit > kTemporaryExtra ? limit - kTemporaryExtra : 0;
    if (base.size() > room) {
        std::size_t keep = room;
#ifdef _WIN32
        if (keep > 0 && base[keep - 1] >= 0xD800 && base[keep - 1] <= 0xDBFF) {
            --keep;  // never half a surrogate pair
        }
#else
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) {
            --keep;  // never half a UTF-8 sequence
        }
#endif
        base.resize(keep);
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(randomPart()));
    String result;
    result += '.';
    result += base;
    result += '.';
    for (const char* c = hex; *c != '\0'; ++c) {
        result += static_cast<typename String::value_type>(*c);
    }
    for (const char c : {'.', 't', 'm', 'p'}) {
        result += static_cast<typename String::value_type>(c);
    }
    return fs::path(result);
}

// Follows the chain of links at `target` itself (not the folders above it) to the path that
// holds the file.
fs::path resolveLinks(const fs::path& target) {
    fs::path path = target;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        std::error_code error;
        if (fs::symlink_status(path, error).type() != fs::file_type::symlink) {
            return path;
        }
        const fs::path next = fs::read_symlink(path, error);
        if (error) {
            throw fs::filesystem_error("cannot read the link", target, error);
        }
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    fail("too many levels of links", target, ELOOP);
}

#ifndef _WIN32
// ---- Removing temporary files when a signal ends the process ----------------------------------
//
// A fixed table, so that the handler only reads memory and calls unlinkat(), both safe in a signal
// handler. A slot is 0 (free), 1 (being filled), 2 (holds a temporary file: its folder, open,
// and its name in it) or 3 (the same, left to the program when a handler of its own runs). The name is at most the folder's name length limit, however long the path
// to the folder: a path of any length is cleaned up. A temporary file that finds no free slot (or
// whose folder cannot be opened) is simply not cleaned up on a signal.
constexpr int kSlots = 64;
constexpr std::size_t kSlotBytes = 1024;  // a name; NAME_MAX is 255 bytes on Linux file systems
char gTemporaryNames[kSlots][kSlotBytes];
int gTemporaryFolders[kSlots];
std::atomic<int> gSlotState[kSlots];
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kCleanedSignals / sizeof kCleanedSignals[0];
struct sigaction gPrevious[kSignalCount];

extern "C" void removeTemporariesOnSignal(int signal, siginfo_t* info, void* context) {
    int index = 0;
    while (index < kSignalCount && kCleanedSignals[index] != signal) {
        ++index;
    }
    if (index == kSignalCount) {
        return;
    }
    const int savedErrno = errno;
    const struct sigaction& previous = gPrevious[index];
    const bool programHandles = ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) ||
                                ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
                                 previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr);
    for (int slot = 0; slot < kSlots; ++slot) {
        const int state = gSlotState[slot].load();
        if (state == 2 || (state == 3 && !programHandles)) {
            ::unlinkat(gTemporaryFolders[slot], gTemporaryNames[slot], 0);
        }
    }
    // A handler installed before this one (the program's own, or another copy of this unit in a
    // plug-in) runs next and decides what happens; an OutputFile that goes on finds its
    // temporary file gone and fails on commit, leaving the target as it was, unless it was left
    // to the program, which then commits or discards it on its way out.
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        errno = savedErrno;
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
        errno = savedErrno;
        previous.sa_handler(signal);
        return;
    }
    // End the process as the signal would have: default action, signal unblocked, sent again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    errno = savedErrno;
}

void installSignalCleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < kSignalCount; ++i) {
            struct sigaction current {};
            ::sigaction(kCleanedSignals[i], nullptr, &current);
            if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) {
                continue;  // ignored by the parent (nohup, a background job): it stays ignored
            }
            gPrevious[i] = current;
            struct sigaction handler {};
            handler.sa_sigaction = &removeTemporariesOnSignal;
            handler.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&handler.sa_mask);
            for (const int other : kCleanedSignals) {
                sigaddset(&handler.sa_mask, other);
            }
            ::sigaction(kCleanedSignals[i], &handler, nullptr);
        }
    });
}

int registerTemporary(const fs::path& path, int state) {
    const std::string name = path.filename().native();
    if (name.size() >= kSlotBytes) {
        return -1;
    }
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    for (int slot = 0; slot < kSlots; ++slot) {
        int expected = 0;
        if (gSlotState[slot].compare_exchange_strong(expected, 1)) {
            // A folder path longer than PATH_MAX cannot be opened in one call: the opened folder
            // is where the temporary file was just created, so the name alone is enough there.
#ifdef O_PATH
            const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
            const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
            if (dir < 0) {
                gSlotState[slot].store(0);
                return -1;
            }
            gTemporaryFolders[slot] = dir;
            std::memcpy(gTemporaryNames[slot], name.c_str(), name.size() + 1);
            gSlotState[slot].store(state);
            return slot;
        }
    }
    return -1;
}

void unregisterTemporary(int slot) {
    if (slot >= 0) {
        // Freed before the folder is closed: a signal in between never uses a closed descriptor.
        gSlotState[slot].store(0);
        ::close(gTemporaryFolders[slot]);
    }
}

// Holds the cleaned signals back in this thread between creating a temporary file and entering
// it in the table, so that no signal falls between the two.
class SignalHold {
public:
    SignalHold() {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : kCleanedSignals) {
            sigaddset(&set, signal);
        }
        ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalHold() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

private:
    sigset_t previous_;
};
#else
void installSignalCleanup() {}
int registerTemporary(const fs::path&, int) { return -1; }
void unregisterTemporary(int) {}
struct SignalHold {};
#endif

}  // namespace

OutputFile::OutputFile(const fs::path& target, OnSignal onSignal) : target_(target) {
    std::error_code error;
    const fs::file_status status = fs::status(target, error);  // through every link
    const fs::file_type type = status.type();
    if (error && type != fs::file_type::not_found) {
        throw fs::filesystem_error("cannot open the output file", target, error);
    }
    if (type == fs::file_type::directory) {
        fail("cannot write the output file", target, EISDIR);
    }
    if (type != fs::file_type::not_found && type != fs::file_type::regular) {
        // A device, a FIFO, a socket: there is nothing to replace, and replacing it would destroy
        // it. Opened by the name as given, so that /dev/stdout and the like mean what they say.
        fd_ = openExisting(target);
        if (fd_ < 0) {
            fail("cannot open the output file", target, errno);
        }
        path_ = target;
        return;
    }

    final_ = resolveLinks(target);
#ifndef _WIN32
    if (type == fs::file_type::regular) {
        struct stat old {};
        if (::stat(final_.c_str(), &old) == 0) {
            hadOld_ = true;
            oldMode_ = old.st_mode & 07777;
            oldOwner_ = old.st_uid;
            oldGroup_ = old.st_gid;
        }
    }
#endif
    const fs::path folder = final_.parent_path();
    const std::size_t limit = nameLimit(folder);
    installSignalCleanup();
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        path_ = folder / temporaryName(final_.filename(), limit);
        [[maybe_unused]] SignalHold hold;
        fd_ = openExclusive(path_, type == fs::file_type::regular);
        if (fd_ >= 0) {
            slot_ = registerTemporary(path_, onSignal == OnSignal::leaveToProgram ? 3 : 2);
        } else if (errno != EEXIST) {
            fail("cannot create a temporary file beside the output file", target, errno);
        }
    }
    if (fd_ < 0) {
        fail("cannot create a temporary file beside the output file", target, EEXIST);
    }
    temporary_ = true;
}

OutputFile::OutputFile(StandardOutputTag)
    : target_("-"), path_("/dev/stdout"), fd_(1), ownsDescriptor_(false) {
#ifdef _WIN32
    ::_setmode(1, _O_BINARY);  // a MIDI file, not text: no CR before each LF
#endif
}

OutputFile::~OutputFile() {
    if (!done_) {
        discard();
    }
}

void OutputFile::discard() noexcept {
    done_ = true;
    if (fd_ >= 0 && ownsDescriptor_) {
        closeFile(fd_);
    }
    fd_ = -1;
    if (temporary_) {
        std::error_code ignored;
        fs::remove(path_, ignored);
        unregisterTemporary(slot_);
        slot_ = -1;
    }
}

void OutputFile::write(std::span<const std::uint8_t> bytes) { writeAll(bytes, std::nullopt); }

void OutputFile::overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (!done_ && !temporary_) {
        fail("cannot write the output file", target_, ESPIPE);
    }
    writeAll(bytes, offset);
}

void OutputFile::writeAll(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> offset) {
    if (done_) {
        fail("cannot write the output file", target_, EBADF);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::uint8_t* data = bytes.data() + done;
        const std::size_t size = bytes.size() - done;
        const long long n =
            offset ? writeSomeAt(fd_, data, size, *offset + done) : writeSome(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            discard();
            fail("cannot write the output file", target_, error);
        }
        done += static_cast<std::size_t>(n);
    }
}

void OutputFile::commit() {
    if (done_) {
        fail("cannot write the output file", target_, EBADF);
    }
#ifndef _WIN32
    if (temporary_ && hadOld_) {
        unsigned mode = oldMode_;
        if (oldOwner_ != ::geteuid() || oldGroup_ != ::getegid()) {
            if (::fchown(fd_, oldOwner_, oldGroup_) != 0) {
                // Keep at least the group where this user belongs to it; a set-ID bit only ever
                // stays with the owner it was set for.
                if (::fchown(fd_, static_cast<uid_t>(-1), oldGroup_) != 0) {
                    mode &= ~static_cast<unsigned>(S_ISGID);
                }
                if (oldOwner_ != ::geteuid()) {
                    mode &= ~static_cast<unsigned>(S_ISUID);
                }
            }
        }
        // A file system without modes keeps the private 0600 of the temporary file.
        ::fchmod(fd_, mode);
    }
#endif
    // The bytes reach the disk before the rename makes them the target: after a crash or a power
    // loss the target is the old file or the new one, never an empty or partial one.
    if (temporary_ && flushToDisk(fd_) != 0) {
        const int error = errno;
        discard();
        fail("cannot write the output file", target_, error);
    }
    const int fd = fd_;
    fd_ = -1;
    if (ownsDescriptor_ && closeFile(fd) != 0) {
        const int error = errno;
        discard();
        fail("cannot write the output file", target_, error);
    }
    if (!temporary_) {
        done_ = true;
        return;
    }
    if (const std::error_code renamed = renameDurably(path_, final_)) {
        discard();
        throw fs::filesystem_error("cannot replace the output file", target_, renamed);
    }
    unregisterTemporary(slot_);
    slot_ = -1;
    done_ = true;
}

void writeFileAtomically(const fs::path& target, std::span<const std::uint8_t> bytes) {
    OutputFile out(target);
    out.write(bytes);
    out.commit();
}

}  // namespace sonvaro
