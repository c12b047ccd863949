/*
 * Hands chunks from the pushing thread to one writing thread through a bounded queue. mutex_
 * guards the queue, the spare buffers and the flags, and changed_ wakes both sides; the write
 * itself runs unlocked. Call finish() before destruction, or chunks still queued are dropped.
 */
#include "cli/background_writer.h"

#include <cstdint>
#include <span>
#include <utility>

namespace sonvaro::cli {

// thread_ is declared last, so the members run() uses exist before it starts.
BackgroundWriter::BackgroundWriter(OutputFile& out) : out_(out), thread_([this] { run(); }) {}

BackgroundWriter::~BackgroundWriter() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        pending_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

void BackgroundWriter::rethrow() {
    if (failure_) std::rethrow_exception(failure_);
}

void BackgroundWriter::push(std::string_view bytes) {
    std::unique_lock lock(mutex_);
    // The chunk being written has left the queue, so up to five can be held at once.
    changed_.wait(lock, [this] { return pending_.size() < kPending || failure_; });
    rethrow();
    std::string chunk;
    if (!spare_.empty()) {
        chunk = std::move(spare_.back());
        spare_.pop_back();
    }
    chunk.assign(bytes);
    pending_.push_back(std::move(chunk));
    changed_.notify_all();
}

void BackgroundWriter::finish() {
    std::unique_lock lock(mutex_);
    // writing_ covers the chunk that has left the queue but is not yet written.
    changed_.wait(lock, [this] { return (pending_.empty() && !writing_) || failure_; });
    rethrow();
}

void BackgroundWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || !pending_.empty(); });
        if (pending_.empty()) return;  // closing
        std::string chunk = std::move(pending_.front());
        pending_.pop_front();
        writing_ = true;
        lock.unlock();
        // An exception leaving the thread function would end the process, so it is kept for
        // rethrow().
        std::exception_ptr failure;
        try {
            out_.write(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()));
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        writing_ = false;
        spare_.push_back(std::move(chunk));
        if (failure) {
            failure_ = failure;
            pending_.clear();
        }
        changed_.notify_all();
        if (failure_) {
            // Nothing more is written; wait to be closed.
            changed_.wait(lock, [this] { return closing_; });
            return;
        }
    }
}

}  // namespace sonvaro::cli
