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
