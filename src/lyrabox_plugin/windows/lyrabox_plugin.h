// The Windows player plug-in: serves the channel "lyrabox_plugin" and traces the host window.
//
// Threading: the host calls the export, every method call and the window procedure on its UI
// thread; nothing is locked. Ownership: the host's registrar owns the LyraboxPlugin object; the
// messenger owns the installed handler, which holds a plain pointer to that object.
#pragma once

#include <windows.h>

#include <memory>

#include "channel/method_call.h"
#include "channel/method_result.h"
#include "channel/plugin_registrar.h"
#include "channel/plugin_registrar_c.h"
#include "lyrabox_plugin/windows/windows_player.h"

namespace lyrabox_plugin {

class LyraboxPlugin : public sonvaro::channel::Plugin {
public:
    static void RegisterWithRegistrar(sonvaro::channel::PluginRegistrar* registrar);

    LyraboxPlugin();
    ~LyraboxPlugin() override;

    void HandleMethodCall(const sonvaro::channel::MethodCall& call,
                          std::unique_ptr<sonvaro::channel::MethodResult> result);

    WindowsPlayerPlatform& platform() { return platform_; }

private:
    // Kept for the plug-in's life: the speed, the loop setting and the private copy outlive a call.
    WindowsPlayerPlatform platform_;
};

// Traces every message, answers a held "print" call, then hands the message on unchanged.
LRESULT CALLBACK MyWndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace lyrabox_plugin

extern "C" SONVARO_PLUGIN_EXPORT void
LyraboxPluginRegisterWithRegistrar(SonvaroPluginRegistrarRef registrar) noexcept;
