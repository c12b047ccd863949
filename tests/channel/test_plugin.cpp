// A minimal plug-in library for the loader tests: one export that serves the channel
// "channel_test" by echoing each call's name and argument.
#include <memory>

#include "channel/method_channel.h"
#include "channel/plugin_registrar.h"
#include "channel/plugin_registrar_c.h"

namespace {

using namespace sonvaro::channel;

class EchoPlugin : public Plugin {};

}  // namespace

extern "C" SONVARO_PLUGIN_EXPORT void
ChannelTestPluginRegisterWithRegistrar(SonvaroPluginRegistrarRef handle) noexcept {
    try {
        PluginRegistrar* registrar = PluginRegistrar::FromHandle(handle);
        MethodChannel channel(registrar->messenger(), "channel_test", &StandardMethodCodec::GetInstance());
        channel.SetMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            result->Success(Value(ValueList{Value(call.method_name()), call.arguments()}));
        });
        registrar->AddPlugin(std::make_unique<EchoPlugin>());
    } catch (...) {
    }
}

extern "C" SONVARO_PLUGIN_EXPORT unsigned int ChannelTestPluginAbiVersion() noexcept {
    return SONVARO_PLUGIN_ABI_VERSION;
}

// A library built before the interface had a version: the host must not call it.
extern "C" SONVARO_PLUGIN_EXPORT void
ChannelTestOlderPluginRegisterWithRegistrar(SonvaroPluginRegistrarRef handle) noexcept {
    ChannelTestPluginRegisterWithRegistrar(handle);
}

// A library built for a later interface than the host's.
extern "C" SONVARO_PLUGIN_EXPORT void
ChannelTestLaterPluginRegisterWithRegistrar(SonvaroPluginRegistrarRef handle) noexcept {
    ChannelTestPluginRegisterWithRegistrar(handle);
}
extern "C" SONVARO_PLUGIN_EXPORT unsigned int ChannelTestLaterPluginAbiVersion() noexcept {
    return SONVARO_PLUGIN_ABI_VERSION + 1;
}
