#include "lyrabox_plugin/linux/lyrabox_plugin.h"

#include <memory>

#include "channel/method_channel.h"
#include "channel/standard_method_codec.h"
#include "lyrabox_plugin/player_method_handler.h"

namespace lyrabox_plugin {

using sonvaro::channel::MethodCall;
using sonvaro::channel::MethodResult;

namespace {

constexpr const char* kChannelName = "lyrabox_plugin";

}  // namespace

LyraboxPlugin::LyraboxPlugin() = default;

// A held "print" call is dropped while the host's messenger still exists.
LyraboxPlugin::~LyraboxPlugin() { DropPendingPrint(); }

void LyraboxPlugin::RegisterWithRegistrar(sonvaro::channel::PluginRegistrar* registrar) {
    const auto& codec = sonvaro::channel::StandardMethodCodec::GetInstance();
    {
        sonvaro::channel::MethodChannel channel(registrar->messenger(), kChannelName, &codec);
        auto plugin = std::make_unique<LyraboxPlugin>();
        LyraboxPlugin* target = plugin.get();
        channel.SetMethodCallHandler([target](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            target->HandleMethodCall(call, std::move(result));
        });
        // Loading the SoundFont takes a noticeable moment; by the user's first "play" it is done.
        target->platform().StartLoading();
        registrar->AddPlugin(std::move(plugin));
    }  // the channel object goes; its handler stays with the messenger

    // No window procedure to take over here: the host tells us of its window's events instead,
    // and the next one answers a held "print".
    registrar->AddWindowEventHook([](std::uint32_t) {
        try {
            AnswerPendingPrint();
        } catch (...) {
            // A failed reply must not disturb the host's event handling.
        }
    });
}

void LyraboxPlugin::HandleMethodCall(const MethodCall& call, std::unique_ptr<MethodResult> result) {
    lyrabox_plugin::HandleMethodCall(platform_, call, std::move(result));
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
