// A small Windows host for the plug-in tests: a real top-level window whose own procedure records
// every message, a messenger whose task runner stands in for the host's event loop, and the real
// plug-in DLL loaded from beside the test program by the loader.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channel/messenger.h"
#include "channel/method_channel.h"
#include "channel/plugin_loader.h"
#include "channel/plugin_registrar.h"
#include "recorded_reply.h"

namespace host_test {

struct SeenMessage {
    HWND window;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

// Everything the host window's own procedure saw, and the order of events across the test.
inline std::vector<SeenMessage> seenMessages;
inline std::vector<std::string> eventLog;

// The host window's own procedure: its result for application messages is recognisable, so the
// test can see that MyWndProc returns it unchanged.
inline LRESULT CALLBACK HostWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    seenMessages.push_back({window, message, wparam, lparam});
    if (message >= WM_APP) {
        eventLog.push_back("host proc " + std::to_string(message));
        return static_cast<LRESULT>(0x50000 + message + wparam);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

inline HWND CreateHostWindow(const wchar_t* title) {
    static const ATOM windowClass = [] {
        WNDCLASSW description{};
        description.lpfnWndProc = HostWndProc;
        description.hInstance = GetModuleHandleW(nullptr);
        description.lpszClassName = L"SonvaroTestHost";
        return RegisterClassW(&description);
    }();
    if (windowClass == 0) return nullptr;
    HWND window = CreateWindowExW(0, L"SonvaroTestHost", title, WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return nullptr;
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    SetActiveWindow(window);
    return window;
}

// This thread's window messages until `done` (the player's answers arrive that way, from its own
// thread), waiting between rounds; false when a generous deadline passed first.
template <typename Done>
bool PumpMessagesUntil(Done done, DWORD limitMs = 60000) {
    const ULONGLONG deadline = GetTickCount64() + limitMs;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done()) return true;
        if (GetTickCount64() >= deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// The host's event loop, in the hands of the test: channel work waits until RunTasks or Pump,
// unless `immediate` makes it run inside the call that posted it.
struct HostLoop {
    std::deque<std::function<void()>> tasks;
    bool immediate = false;

    sonvaro::channel::TaskRunner runner() {
        return [this](std::function<void()> task) {
            if (immediate) {
                task();
            } else {
                tasks.push_back(std::move(task));
            }
        };
    }
    void RunTasks() {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
    // Channel work and window messages until `done`, waiting for more between rounds: the
    // player's answers come from its own thread. False when a generous deadline passed first.
    template <typename Done>
    bool PumpUntil(Done done, DWORD limitMs = 60000) {
        const ULONGLONG deadline = GetTickCount64() + limitMs;
        for (;;) {
            Pump();
            if (done()) return true;
            if (GetTickCount64() >= deadline) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    // Channel work and window messages until neither is left.
    void Pump() {
        for (;;) {
            RunTasks();
            MSG message;
            if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) break;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
};

inline std::filesystem::path PluginPath() {
    return sonvaro::channel::PluginLoader::ExecutableDirectory() /
           sonvaro::channel::PluginLoader::PlatformLibraryFileName("lyrabox_plugin_plugin");
}

inline std::string Utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    return out;
}

inline std::string Utf8(const std::filesystem::path& path) { return Utf8(path.wstring()); }

inline int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

}  // namespace host_test
