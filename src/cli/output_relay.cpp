#include "cli/output_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <vector>

namespace sonvaro::cli {

namespace {

void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Waits until `fd` is ready for `events` or the wake pipe holds a byte; false for the latter.
bool waitFor(int fd, short events, int wake) {
    while (true) {
        pollfd waiting[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return true;  // the read or write that follows tells what is wrong
        }
        if (waiting[1].revents != 0) return false;
        if (waiting[0].revents != 0) return true;
    }
}

}  // namespace

OutputRelay::OutputRelay(int output) : output_(output) {
    int data[2];
    if (::pipe2(data, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(output_);
        throw std::system_error(error, std::generic_category(), "cannot make a pipe for standard output");
    }
    read_ = data[0];
    write_ = data[1];
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        const int error = errno;
        closeIfOpen(read_);
        closeIfOpen(write_);
        ::close(output_);
        throw std::system_error(error, std::generic_category(), "cannot make a pipe for standard output");
    }
    path_ = "/dev/fd/" + std::to_string(write_);
    try {
        copier_ = std::thread([this] { copy(); });
    } catch (...) {
        closeIfOpen(read_);
        closeIfOpen(write_);
        closeIfOpen(wake_[0]);
        closeIfOpen(wake_[1]);
        ::close(output_);
        throw;
    }
}

OutputRelay::~OutputRelay() {
    abandon();
    closeIfOpen(write_);
    closeIfOpen(wake_[0]);
    closeIfOpen(wake_[1]);
    ::close(output_);
}

void OutputRelay::copy() {
    struct stat st {};
    // A write to a pipe or a terminal may wait for its reader: in pieces the wake pipe can end,
    // as a pipe that polls writable takes PIPE_BUF bytes without waiting.
    const bool mayWait = ::fstat(output_, &st) != 0 || !S_ISREG(st.st_mode);
    std::vector<char> buffer(1 << 16);
    while (waitFor(read_, POLLIN, wake_[0])) {
        const ssize_t got = ::read(read_, buffer.data(), buffer.size());
        if (got == 0) break;  // every writer has closed its end: all is copied
        if (got < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            break;
        }
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(got) && error_ == 0) {
            if (mayWait && !waitFor(output_, POLLOUT, wake_[0])) {
                error_ = EINTR;
                break;
            }
            const std::size_t piece =
                mayWait ? std::min<std::size_t>(PIPE_BUF, static_cast<std::size_t>(got) - done)
                        : static_cast<std::size_t>(got) - done;
            const ssize_t put = ::write(output_, buffer.data() + done, piece);
            if (put < 0) {
                if (errno != EINTR) error_ = errno;
                continue;
            }
            done += static_cast<std::size_t>(put);
        }
        if (error_ != 0) break;
    }
    // Whoever still writes to the pipe learns at once that nobody reads it.
    closeIfOpen(read_);
}

std::optional<std::string> OutputRelay::finish() {
    closeIfOpen(write_);
    if (copier_.joinable()) copier_.join();
    const int error = error_;
    if (error == 0) return std::nullopt;
    return std::string(std::strerror(error));
}

void OutputRelay::abandon() {
    if (!copier_.joinable()) return;
    const char wake = 0;
    while (::write(wake_[1], &wake, 1) < 0 && errno == EINTR) {
    }
    copier_.join();
}

}  // namespace sonvaro::cli
