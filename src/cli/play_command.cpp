// sonvaro-cli play FILE [--wav OUT.wav]
//
// Plays FILE through the native player plug-in beside this program, over the channel
// "lyrabox_plugin" as the application does, and returns when the melody has ended. With --wav the
// player renders into OUT.wav instead of the sound card, faster than real time.
// Exit status: 0 played or rendered; 1 anything else, with the player's message on standard error.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "channel/messenger.h"
#include "channel/method_channel.h"
#include "channel/method_result.h"
#include "channel/plugin_loader.h"
#include "channel/plugin_registrar.h"
#include "channel/standard_method_codec.h"
#include "channel/value.h"
#include "cli/commands.h"

namespace sonvaro::cli {

namespace {

using channel::MethodChannel;
using channel::Value;
using channel::ValueMap;

constexpr std::string_view kUsage = "usage: sonvaro-cli play FILE [--wav OUT.wav]";
constexpr const char* kPluginBaseName = "lyrabox_plugin_plugin";
constexpr const char* kPluginExport = "LyraboxPluginRegisterWithRegistrar";
// How long one "playstate" call may wait for the end; the loop asks again after that.
constexpr std::int32_t kWaitSliceMs = 60 * 1000;

struct Reply {
    enum class Kind { None, Success, Error, NotImplemented };
    Kind kind = Kind::None;
    Value value;
    std::string message;
};

// The messenger has no task runner, so the plug-in has answered by the time InvokeMethod returns.
Reply call(const MethodChannel& channel, const std::string& method, Value arguments)
{
    auto reply = std::make_shared<Reply>();
    channel.InvokeMethod(
        method, std::move(arguments),
        std::make_unique<channel::MethodResultFunctions>(
            [reply](const Value& value) {
                reply->kind = Reply::Kind::Success;
                reply->value = value;
            },
            [reply](const std::string& code, const std::string& message, const Value*) {
                reply->kind = Reply::Kind::Error;
                reply->message = message.empty() ? code : message;
            },
            [reply] { reply->kind = Reply::Kind::NotImplemented; }));
    return *reply;
}

int fail(const std::string& message)
{
    std::cout.flush();
    std::cerr << "sonvaro-cli play: " << message << '\n';
    return 1;
}

int failedReply(const Reply& reply, const std::string& method)
{
    switch (reply.kind) {
    case Reply::Kind::Error:
        return fail(reply.message);
    case Reply::Kind::NotImplemented:
        return fail("the player does not implement \"" + method + "\"");
    default:
        return fail("the player did not answer \"" + method + "\"");
    }
}

}  // namespace

int runPlay(std::span<char* const> args)
{
    std::vector<std::string> positional;
    std::string wav;
    bool toWav = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--wav") {
            if (i + 1 >= args.size()) {
                std::cerr << "sonvaro-cli play: --wav needs a file name\n" << kUsage << '\n';
                return 1;
            }
            toWav = true;
            wav = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            std::cerr << "sonvaro-cli play: unknown option " << a << '\n' << kUsage << '\n';
            return 1;
        } else {
            positional.emplace_back(a);
        }
    }
    if (positional.size() != 1) {
        std::cerr << kUsage << '\n';
        return 1;
    }

    // The registrar goes first (it owns the plug-in, which stops any sound), then the messenger.
    channel::Messenger messenger;
    channel::PluginRegistrar registrar(&messenger);
    try {
        channel::PluginLoader::Load(channel::PluginLoader::ExecutableDirectory() /
                                        channel::PluginLoader::PlatformLibraryFileName(kPluginBaseName),
                                    kPluginExport, registrar);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    const MethodChannel player(&messenger, "lyrabox_plugin", &channel::StandardMethodCodec::GetInstance());

    ValueMap request{{Value("path"), Value(positional[0])}};
    if (toWav) {
        request.emplace(Value("wav"), Value(wav));
    }
    const Reply played = call(player, "playmusic", Value(std::move(request)));
    if (played.kind != Reply::Kind::Success) {
        return failedReply(played, "playmusic");
    }
    if (toWav) {
        return 0;  // the reply came once the file was complete
    }

    while (true) {
        const Reply state = call(player, "playstate", Value(ValueMap{{Value("wait"), Value(kWaitSliceMs)}}));
        if (state.kind == Reply::Kind::NotImplemented) {
            // A player that cannot tell leaves nothing to wait for.
            std::cerr << "sonvaro-cli play: the player does not report the end of the melody\n";
            return 0;
        }
        if (state.kind != Reply::Kind::Success) {
            return failedReply(state, "playstate");
        }
        if (state.value != Value("playing")) {
            return 0;
        }
    }
}

}  // namespace sonvaro::cli
