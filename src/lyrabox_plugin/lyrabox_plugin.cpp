#include "lyrabox_plugin/lyrabox_plugin.h"

#include <memory>
#include <utility>

#include "channel/method_channel.h"
#include "channel/method_result.h"
#include "channel/standard_method_codec.h"
#include "channel/value.h"

namespace {
sonvaro::channel::BinaryMessenger* hostMessenger = nullptr;
}

void LyraboxPlugin::setMessenger(sonvaro::channel::BinaryMessenger* messenger) {
    hostMessenger = messenger;
}

sonvaro::channel::BinaryMessenger* LyraboxPlugin::messenger() { return hostMessenger; }

void LyraboxPlugin::playMusic(const std::string& path, Completion done) {
    using namespace sonvaro::channel;
    auto finish = std::make_shared<Completion>(std::move(done));
    auto report = [finish](std::optional<Error> error) {
        if (*finish) std::exchange(*finish, nullptr)(std::move(error));
    };
    if (hostMessenger == nullptr) {
        report(Error{"no-messenger", "the host has not set up the channel \"lyrabox_plugin\""});
        return;
    }

    ValueMap arguments;
    arguments.emplace(Value("path"), Value(path));
    auto result = std::make_unique<MethodResultFunctions>(
        // The success value ("success") carries nothing the caller needs.
        [report](const Value&) { report(std::nullopt); },
        [report](const std::string& code, const std::string& message, const Value*) {
            report(Error{code, message});
        },
        [report] { report(Error{"not-implemented", "the player does not know \"playmusic\""}); });
    MethodChannel channel(hostMessenger, kChannelName, &StandardMethodCodec::GetInstance());
    channel.InvokeMethod("playmusic", Value(std::move(arguments)), std::move(result));
}
