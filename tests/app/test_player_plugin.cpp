// A player plug-in for the host's tests: the real channel protocol with a platform that plays
// nothing and answers every play request with an error naming the path, so a test sees the
// request arrive through the real loader, registrar and messenger. Window events answer a held
// "print", as the Linux player does.
#include <memory>
#include <optional>
#include <string>

#include "channel/method_channel.h"
#include "channel/plugin_registrar.h"
#include "channel/plugin_registrar_c.h"
#include "channel/standard_method_codec.h"
#include "lyrabox_plugin/player_method_handler.h"

namespace {

class TestPlatform : public sonvaro::lyrabox_plugin::PlayerPlatform {
public:
    std::string PlatformVersion() override { return "test"; }
    std::optional<sonvaro::lyrabox_plugin::PlayFailure>
    Play(const std::string& utf8Path, const sonvaro::lyrabox_plugin::PlayOptions&) override {
        return "test player got " + utf8Path;
    }
    void Stop() override {}
    sonvaro::lyrabox_plugin::PlayerPosition Position() override { return {}; }
    std::optional<std::string> SetSpeed(int) override { return std::nullopt; }
    void SetLoop(bool) override {}
    std::optional<std::string> CurrentPath() override { return std::nullopt; }
    std::string CommandLine() override { return {}; }
    std::optional<std::string> CreateGuidText() override { return std::nullopt; }
};

class TestPlugin : public sonvaro::channel::Plugin {
public:
    TestPlatform platform;
};

}  // namespace

extern "C" SONVARO_PLUGIN_EXPORT void LyraboxPluginRegisterWithRegistrar(SonvaroPluginRegistrarRef handle) {
    try {
        using namespace sonvaro::channel;
        PluginRegistrar* registrar = PluginRegistrar::FromHandle(handle);
        auto plugin = std::make_unique<TestPlugin>();
        TestPlatform* platform = &plugin->platform;
        MethodChannel channel(registrar->messenger(), "lyrabox_plugin", &StandardMethodCodec::GetInstance());
        channel.SetMethodCallHandler(
            [platform](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                sonvaro::lyrabox_plugin::HandleMethodCall(*platform, call, std::move(result));
            });
        registrar->AddWindowEventHook([](std::uint32_t) { sonvaro::lyrabox_plugin::AnswerPendingPrint(); });
        registrar->AddPlugin(std::move(plugin));
    } catch (...) {
    }
}

extern "C" SONVARO_PLUGIN_EXPORT unsigned int LyraboxPluginAbiVersion() { return SONVARO_PLUGIN_ABI_VERSION; }
