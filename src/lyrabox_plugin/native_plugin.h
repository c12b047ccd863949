// The player plug-in: one class and one C export for every native player. The host loads the
// library and calls LyraboxPluginRegisterWithRegistrar; the plug-in then serves the channel
// "lyrabox_plugin" with the shared protocol (player_method_handler.h) over the player that the
// library's native folder makes (MakePlayerPlatform), and lets that player join the host
// (PlayerPlatform::AttachToHost: the Windows window hook, the Linux window-event hook).
//
// Threading: the host calls the export, every method call and the window hooks on its UI thread;
// nothing here is locked. Ownership: the host's registrar owns the LyraboxPlugin object, which owns
// its player; the messenger owns the installed handler, which holds a plain pointer to the plug-in.
// No exception crosses the export.
#pragma once

#include <memory>

#include "channel/method_call.h"
#include "channel/method_result.h"
#include "channel/plugin_registrar.h"
#include "channel/plugin_registrar_c.h"
#include "lyrabox_plugin/player_method_handler.h"

namespace sonvaro::lyrabox_plugin {

// Defined once in each native player's folder: the player this library plays with.
std::unique_ptr<PlayerPlatform> MakePlayerPlatform();

class LyraboxPlugin : public sonvaro::channel::Plugin {
public:
    // Opens the channel, hands the plug-in to the registrar, then lets the player join the host.
    static void RegisterWithRegistrar(sonvaro::channel::PluginRegistrar* registrar);

    explicit LyraboxPlugin(std::unique_ptr<PlayerPlatform> platform);
    ~LyraboxPlugin() override;

    void HandleMethodCall(const sonvaro::channel::MethodCall& call,
                          std::unique_ptr<sonvaro::channel::MethodResult> result);

    PlayerPlatform& platform() { return *platform_; }

private:
    // Kept for the plug-in's life: the speed, the loop setting and the playback outlive a call.
    std::unique_ptr<PlayerPlatform> platform_;
};

}  // namespace sonvaro::lyrabox_plugin

extern "C" SONVARO_PLUGIN_EXPORT void
LyraboxPluginRegisterWithRegistrar(SonvaroPluginRegistrarRef registrar) noexcept;

// SONVARO_PLUGIN_ABI_VERSION as this library was built: the host checks it before registering.
extern "C" SONVARO_PLUGIN_EXPORT unsigned int LyraboxPluginAbiVersion() noexcept;
