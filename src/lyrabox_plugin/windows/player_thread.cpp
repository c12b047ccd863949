#include "lyrabox_plugin/windows/player_thread.h"

#include <condition_variable>
#include <exception>
#include <utility>

namespace sonvaro::lyrabox_plugin {
namespace {

// The mailbox's own messages; a message-only window gets no other application message.
constexpr UINT kRunTasks = WM_USER + 1;
constexpr UINT kClose = WM_USER + 2;

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

}  // namespace

Mailbox* Mailbox::Create() {
    // A window of a class the system always has, its procedure replaced: a class of our own would
    // outlive the library when the host unloads it, pointing at code that is gone.
    HWND window = CreateWindowExW(0, L"STATIC", L"lyrabox_plugin", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ThisModule(), nullptr);
    if (window == nullptr) return nullptr;
    auto* mailbox = new Mailbox();
    mailbox->window_ = window;
    mailbox->thread_ = GetCurrentThreadId();
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(mailbox));
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Mailbox::Procedure));
    return mailbox;
}

void Mailbox::Post(std::function<void()> task) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake = tasks_.empty();
        tasks_.push_back(std::move(task));
    }
    // One message drains the queue: a queue of messages that is full cannot lose a task.
    if (wake) PostMessageW(window_, kRunTasks, 0, 0);
}

void Mailbox::PostAlone(std::function<void()> task) {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(tasks_);
        tasks_.push_back(std::move(task));
    }
    PostMessageW(window_, kRunTasks, 0, 0);
}

void Mailbox::RunPending() {
    while (!closing_) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A task answers its own failures; nothing may leave a window procedure.
        }
    }
}

void Mailbox::Close() {
    if (GetCurrentThreadId() == thread_) {
        if (running_) {
            closing_ = true;  // a task closes it: once the task has returned
            return;
        }
        DestroyWindow(window_);  // deletes this at WM_NCDESTROY
    } else {
        PostMessageW(window_, kClose, 0, 0);
    }
}

LRESULT CALLBACK Mailbox::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* mailbox = reinterpret_cast<Mailbox*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (mailbox == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
    case kRunTasks:
        if (mailbox->running_) return 0;  // a task pumps messages: its own loop goes on afterwards
        mailbox->running_ = true;
        mailbox->RunPending();
        mailbox->running_ = false;
        if (mailbox->closing_) DestroyWindow(window);
        return 0;
    case kClose: DestroyWindow(window); return 0;
    case WM_NCDESTROY:
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        delete mailbox;
        return DefWindowProcW(window, message, wparam, lparam);
    default: break;
    }
    if (mailbox->onMessage) {
        try {
            mailbox->onMessage(message, wparam, lparam);
        } catch (...) {
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

PlayerThread::PlayerThread() {
    std::mutex mutex;
    std::condition_variable ready;
    bool started = false;
    try {
        thread_ = std::thread([this, &mutex, &ready, &started] {
            Mailbox* mailbox = Mailbox::Create();
            {
                // Told under the lock: the constructor's `ready` is gone once it has returned.
                std::lock_guard<std::mutex> lock(mutex);
                mailbox_ = mailbox;
                id_ = GetCurrentThreadId();
                started = true;
                ready.notify_one();
            }
            if (mailbox == nullptr) return;
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            mailbox->Close();
        });
    } catch (const std::system_error&) {
        return;  // no thread to spare: the caller's thread does the work
    }
    std::unique_lock<std::mutex> lock(mutex);
    ready.wait(lock, [&started] { return started; });
    if (mailbox_ == nullptr) thread_.join();
}

PlayerThread::~PlayerThread() {
    if (thread_.joinable()) End(nullptr);
}

void PlayerThread::OnMessage(std::function<void(UINT, WPARAM, LPARAM)> handler) {
    if (mailbox_ != nullptr) mailbox_->onMessage = std::move(handler);
}

void PlayerThread::Post(std::function<void()> task) {
    if (mailbox_ == nullptr) {
        task();
        return;
    }
    mailbox_->Post(std::move(task));
}

void PlayerThread::Run(const std::function<void()>& task) {
    if (mailbox_ == nullptr || OnThisThread()) {
        task();
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr failure;
    mailbox_->Post([&] {
        try {
            task();
        } catch (...) {
            failure = std::current_exception();
        }
        // Told under the lock: the waiting caller's `done` is gone once it has returned.
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        done.notify_one();
    });
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&finished] { return finished; });
    lock.unlock();
    if (failure) std::rethrow_exception(failure);
}

void PlayerThread::End(std::function<void()> last) {
    if (mailbox_ == nullptr) {
        if (last) last();
        return;
    }
    // In place of the waiting tasks, which are dropped.
    mailbox_->PostAlone([last = std::move(last)] {
        if (last) last();
        PostQuitMessage(0);
    });
    thread_.join();
    mailbox_ = nullptr;
}

}  // namespace sonvaro::lyrabox_plugin
