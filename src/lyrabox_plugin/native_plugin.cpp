#include "lyrabox_plugin/native_plugin.h"

#include <utility>

#include "channel/method_channel.h"
#include "channel/standard_method_codec.h"

namespace sonvaro::lyrabox_plugin {

LyraboxPlugin::LyraboxPlugin(std::unique_ptr<PlayerPlatform> platform) : platform_(std::move(platform)) {}

// Restores nothing the player changed in the host (the Windows window keeps MyWndProc, which goes
// on forwarding). A held "print" call is dropped while the host's messenger still exists.
LyraboxPlugin::~LyraboxPlugin() { DropPendingPrint(); }

void LyraboxPlugin::RegisterWithRegistrar(sonvaro::channel::PluginRegistrar* registrar) {
    const auto& codec = sonvaro::channel::StandardMethodCodec::GetInstance();
    sonvaro::channel::MethodChannel channel(registrar->messenger(), kChannelName, &codec);
    auto plugin = std::make_unique<LyraboxPlugin>(MakePlayerPlatform());
    LyraboxPlugin* target = plugin.get();
    channel.SetMethodCallHandler([target](const sonvaro::channel::MethodCall& call,
                                          std::unique_ptr<sonvaro::channel::MethodResult> result) {
        target->HandleMethodCall(call, std::move(result));
    });
    registrar->AddPlugin(std::move(plugin));
    // The channel is served before the player joins the host: calls are answered whether or not
    // there was a window to hook.
    target->platform().AttachToHost(*registrar);
}  // the channel object goes; its handler stays with the messenger

void LyraboxPlugin::HandleMethodCall(const sonvaro::channel::MethodCall& call,
                                     std::unique_ptr<sonvaro::channel::MethodResult> result) {
    lyrabox_plugin::HandleMethodCall(*platform_, call, std::move(result));
}

}  // namespace sonvaro::lyrabox_plugin

extern "C" SONVARO_PLUGIN_EXPORT void
LyraboxPluginRegisterWithRegistrar(SonvaroPluginRegistrarRef registrar) noexcept {
    // No exception may reach the host through a C function.
    try {
        auto* object = sonvaro::channel::PluginRegistrar::FromHandle(registrar);
        if (object != nullptr) sonvaro::lyrabox_plugin::LyraboxPlugin::RegisterWithRegistrar(object);
    } catch (...) {
    }
}

extern "C" SONVARO_PLUGIN_EXPORT unsigned int LyraboxPluginAbiVersion() noexcept {
    return SONVARO_PLUGIN_ABI_VERSION;
}
