#include "lyrabox_plugin/windows/window_hook.h"

#include <cstdio>
#include <memory>

#include "lyrabox_plugin/player_method_handler.h"
#include "lyrabox_plugin/windows/windows_player.h"

namespace sonvaro::lyrabox_plugin {
namespace {

// The procedure of the hooked window before MyWndProc took its place. One slot, so one hooked
// window per process. Never restored: a window may outlive the plug-in object, and MyWndProc goes
// on forwarding to it.
WNDPROC previousWndProc = nullptr;

// The player stopped when the hooked window goes. A plain pointer: nothing to set up at load.
WindowsPlayerPlatform* playerOfWindow = nullptr;

}  // namespace

void StopWithHookedWindow(WindowsPlayerPlatform* player) { playerOfWindow = player; }

void ForgetPlayer(const WindowsPlayerPlatform* player) {
    if (playerOfWindow == player) playerOfWindow = nullptr;
}

void HookActiveWindow() {
    // Hook only a window that is not hooked yet, and only while the slot is free: taking over a
    // window whose procedure is already MyWndProc would make it forward to itself for ever, and
    // hooking a second window would cut the first one off from its own procedure.
    HWND window = GetActiveWindow();
    if (window == nullptr || previousWndProc != nullptr) return;
    const auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
    if (current != nullptr && current != &MyWndProc) {
        previousWndProc = current;
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MyWndProc));
    }
}

LRESULT CALLBACK MyWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    std::printf("MyWndProc ..........%x\n", message);
    std::fflush(stdout);
    try {
        AnswerPendingPrint();
        // The host is closing (a process that simply ends may no longer call MCI): stop while the
        // private copy can still be removed.
        if ((message == WM_DESTROY || (message == WM_ENDSESSION && wparam != FALSE)) &&
            playerOfWindow != nullptr) {
            playerOfWindow->StopAndWait();
        }
    } catch (...) {
        // A failed reply must not stop the window from getting its message.
    }
    if (previousWndProc == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return CallWindowProcW(previousWndProc, window, message, wparam, lparam);
}

void WindowsPlayerPlatform::AttachToHost(sonvaro::channel::PluginRegistrar&) {
    HookActiveWindow();
    if (previousWndProc != nullptr) StopWithHookedWindow(this);
}

std::unique_ptr<PlayerPlatform> MakePlayerPlatform() { return std::make_unique<WindowsPlayerPlatform>(); }

}  // namespace sonvaro::lyrabox_plugin
