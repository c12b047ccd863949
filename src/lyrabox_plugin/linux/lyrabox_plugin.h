// The Linux player plug-in: serves the channel "lyrabox_plugin" with FluidSynth behind it.
//
// Threading: the host calls the export, every method call and the window-event hook on its UI
// thread; nothing there is locked (FluidSynth's audio thread is the player's own business).
// Ownership: the host's registrar owns the LyraboxPlugin object and the hook; the messenger owns
// the installed handler, which holds a plain pointer to the plug-in object.
//
// The protocol is the shared one (player_method_handler.h), with both of its additions: rendering
// to WAV faster than real time, and "playstate", so that hosts without a window, such as
// sonvaro-cli, can return when the melody has ended.
#pragma once

#include <memory>

#include "channel/method_call.h"
#include "channel/method_result.h"
#include "channel/plugin_registrar.h"
#include "channel/plugin_registrar_c.h"
#include "lyrabox_plugin/linux/linux_player.h"

namespace lyrabox_plugin {

class LyraboxPlugin : public sonvaro::channel::Plugin {
public:
    // Opens the channel, hands the plug-in to the registrar, hooks the host window's events (for
    // "print") and starts loading the synthesizer in the background.
    static void RegisterWithRegistrar(sonvaro::channel::PluginRegistrar* registrar);

    LyraboxPlugin();
    ~LyraboxPlugin() override;

    void HandleMethodCall(const sonvaro::channel::MethodCall& call,
                          std::unique_ptr<sonvaro::channel::MethodResult> result);

    LinuxPlayerPlatform& platform() { return platform_; }

private:
    LinuxPlayerPlatform platform_;
};

}  // namespace lyrabox_plugin

extern "C" SONVARO_PLUGIN_EXPORT void
LyraboxPluginRegisterWithRegistrar(SonvaroPluginRegistrarRef registrar) noexcept;
