#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "io/output_file.h"

namespace sonvaro::cli {

// Writes bytes to an OutputFile on a thread of its own, so that making the next bytes and writing
// the last ones go on at the same time (a big SVG spends as long in the kernel's copy as in its
// layout). At most kPending chunks wait; a chunk is copied when it is pushed. A failure of the
// write is thrown again from the next push() or from finish(); nothing is written after it.
// One thread pushes; OutputFile::commit() is the caller's, after finish().
class BackgroundWriter {
public:
    static constexpr std::size_t kPending = 4;

    explicit BackgroundWriter(OutputFile& out);
    // Without finish(): stops at once, whatever still waits is not written.
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    void push(std::string_view bytes);
    // Returns when every chunk is written.
    void finish();

private:
    void run();
    void rethrow();

    OutputFile& out_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> pending_;
    std::vector<std::string> spare_;  // written chunks, their memory used again
    std::exception_ptr failure_;
    bool closing_ = false;
    bool writing_ = false;
    std::thread thread_;
};

}  // namespace sonvaro::cli
