// The Windows player's threads: a Mailbox runs the tasks posted to it, from any thread, on the
// thread that made it, one after another in the order they came (a message-only window of that
// thread, woken by one posted message however many tasks wait); a PlayerThread is a thread of the
// library's own that owns such a mailbox, and so a window that MCI can notify.
//
// The player does its slow work (reading, checking and copying a file, MCI's open) on its
// PlayerThread, and carries each answer back to the host's UI thread through a Mailbox made there:
// no call holds the host's window.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace sonvaro::lyrabox_plugin {

class Mailbox {
public:
    // Made on the thread whose messages it rides, which must pump them (GetMessage/PeekMessage with
    // DispatchMessage, as every window's thread does); nullptr when no window can be made.
    static Mailbox* Create();
    // Runs `task` on the mailbox's thread, after those posted before it. From any thread.
    void Post(std::function<void()> task);
    // Runs `task` in place of the tasks still waiting, which are dropped.
    void PostAlone(std::function<void()> task);
    // Ends the mailbox: its tasks not yet run are dropped, and nothing may be posted afterwards.
    // On its own thread at once; from another, once its thread next pumps its messages. The
    // mailbox deletes itself.
    void Close();
    // Runs every task posted so far, on its own thread (for a thread that waits without pumping).
    void RunPending();

    HWND window() const { return window_; }
    DWORD thread() const { return thread_; }
    // Told of every other message the window gets (MCI's notifications), on the mailbox's thread.
    std::function<void(UINT message, WPARAM wparam, LPARAM lparam)> onMessage;

private:
    Mailbox() = default;
    ~Mailbox() = default;
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    HWND window_ = nullptr;
    DWORD thread_ = 0;
    bool running_ = false;  // its tasks are running (on its thread)
    bool closing_ = false;  // closed by one of them: destroyed once they return
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

class PlayerThread {
public:
    // Starts the thread and waits until its mailbox is there. When none can be started, running()
    // is false and Post() runs each task at once on the caller's thread.
    PlayerThread();
    // Ends the thread as End() does, without a last task.
    ~PlayerThread();
    PlayerThread(const PlayerThread&) = delete;
    PlayerThread& operator=(const PlayerThread&) = delete;

    bool running() const { return mailbox_ != nullptr; }
    // The thread's window (MCI's notifications go there), or nullptr when it is not running.
    HWND window() const { return mailbox_ != nullptr ? mailbox_->window() : nullptr; }
    bool OnThisThread() const { return GetCurrentThreadId() == id_; }
    // Told of the window's other messages, on the thread; set before the first Post.
    void OnMessage(std::function<void(UINT message, WPARAM wparam, LPARAM lparam)> handler);

    // Runs `task` on the thread after the tasks before it.
    void Post(std::function<void()> task);
    // Runs `task` on the thread and waits for it (at once when called on the thread itself).
    void Run(const std::function<void()>& task);
    // Runs `last` on the thread once the task in progress is done, drops the tasks waiting, and
    // ends and joins the thread. From any thread but the player thread itself; once only.
    void End(std::function<void()> last);

private:
    std::thread thread_;
    Mailbox* mailbox_ = nullptr;
    DWORD id_ = 0;
};

}  // namespace sonvaro::lyrabox_plugin
