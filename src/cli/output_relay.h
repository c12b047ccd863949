// `play --wav -`: the player plug-in writes its WAV file to a path it opens, and standard output
// is no path this program can hand over (while the player runs, file descriptor 1 carries the
// plug-in's trace lines to standard error). A pipe stands between them: the player writes to the
// pipe (a FIFO to it: written straight through), and a thread of this program copies what arrives
// to the standard output the program was started with, whatever that is: a pipe, a terminal, a
// device, a file (appended to when it was opened so). POSIX only.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace sonvaro::cli {

class OutputRelay {
public:
    // Copies to `output` (a descriptor this relay then owns and closes). Throws std::system_error
    // when no pipe or thread can be made.
    explicit OutputRelay(int output);
    ~OutputRelay();
    OutputRelay(const OutputRelay&) = delete;
    OutputRelay& operator=(const OutputRelay&) = delete;

    // What the player is to write to: "/dev/fd/N" of the pipe's writing end.
    const std::string& path() const { return path_; }
    // Once the player is done with path(): closes this program's writing end, waits until what is
    // in the pipe has been copied, and returns why the copy failed ("No space left on device",
    // "Broken pipe"), if it did. A failed copy stops reading the pipe, so a player still writing
    // fails too instead of waiting for ever.
    std::optional<std::string> finish();
    // Stops the copy at once (after a signal); a player blocked on the full pipe then fails.
    void abandon();

private:
    void copy();

    int output_;
    int read_ = -1;
    int write_ = -1;
    int wake_[2] = {-1, -1};  // a byte here ends the copy
    std::string path_;
    std::atomic<int> error_{0};
    std::thread copier_;
};

}  // namespace sonvaro::cli
