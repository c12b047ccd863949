#include "lyrabox_plugin/windows/lyrabox_plugin.h"

#include <cstdio>

#include "channel/method_channel.h"
#include "channel/standard_method_codec.h"
#include "lyrabox_plugin/player_method_handler.h"
#include "lyrabox_plugin/windows/windows_player.h"

namespace lyrabox_plugin {
namespace {

// The procedure of the hooked window before MyWndProc took its place. One slot, so one hooked
// window per process.
WNDPROC previousWndProc = nullptr;

}  // namespace

LyraboxPlugin::LyraboxPlugin() = default;

// Restores nothing: the window keeps MyWndProc, which goes on forwarding to previousWndProc. A
// held "print" call is dropped while the host's messenger still exists.
LyraboxPlugin::~LyraboxPlugin() { DropPendingPrint(); }

void LyraboxPlugin::RegisterWithRegistrar(sonvaro::channel::PluginRegistrar* registrar) {
    const auto& codec = sonvaro::channel::StandardMethodCodec::GetInstance();
    auto* messenger = registrar->messenger();
    {
        sonvaro::channel::MethodChannel channel(messenger, "lyrabox_plugin", &codec);
        auto plugin = std::make_unique<LyraboxPlugin>();
        LyraboxPlugin* target = plugin.get();
        channel.SetMethodCallHandler([target](const sonvaro::channel::MethodCall& call,
                                              std::unique_ptr<sonvaro::channel::MethodResult> result) {
            target->HandleMethodCall(call, std::move(result));
        });
        registrar->AddPlugin(std::move(plugin));

        // Hook only a window that is not hooked yet, and only while the slot is free: taking over a
        // window whose procedure is already MyWndProc would make it forward to itself for ever, and
        // hooking a second window would cut the first one off from its own procedure.
        HWND window = GetActiveWindow();
        if (window != nullptr && previousWndProc == nullptr) {
            const auto current = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
            if (current != nullptr && current != &MyWndProc) {
                previousWndProc = current;
                SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MyWndProc));
            }
        }
    }  // the channel object goes; its handler stays with the messenger
}

void LyraboxPlugin::HandleMethodCall(const sonvaro::channel::MethodCall& call,
                                     std::unique_ptr<sonvaro::channel::MethodResult> result) {
    lyrabox_plugin::HandleMethodCall(platform_, call, std::move(result));
}

LRESULT CALLBACK MyWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    std::printf("MyWndProc ..........%x\n", message);
    std::fflush(stdout);
    try {
        AnswerPendingPrint();
    } catch (...) {
        // A failed reply must not stop the window from getting its message.
    }
    if (previousWndProc == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return CallWindowProcW(previousWndProc, window, message, wparam, lparam);
}

}  // namespace lyrabox_plugin

extern "C" SONVARO_PLUGIN_EXPORT void
LyraboxPluginRegisterWithRegistrar(SonvaroPluginRegistrarRef registrar) noexcept {
    // No exception may reach the host through a C function.
    try {
        auto* object = sonvaro::channel::PluginRegistrar::FromHandle(registrar);
        if (object != nullptr) lyrabox_plugin::LyraboxPlugin::RegisterWithRegistrar(object);
    } catch (...) {
    }
}
