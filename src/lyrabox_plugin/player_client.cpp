/*
 * Turns each player command into one method call on the channel and brings the reply back through
 * a completion. Commands whose success value says nothing go through invokePlain, while position
 * calls invoke directly because it must decode the value. Both routes end in invoke, which folds
 * success, error and not-implemented replies into one callback. Speeds and ticks go out unchecked:
 * the player's handler refuses bad ones, and the refusal comes back as an error.
 */
#include "lyrabox_plugin/player_client.h"

#include <memory>
#include <utility>

#include "channel/method_channel.h"
#include "channel/method_result.h"
#include "channel/standard_method_codec.h"
#include "channel/value.h"

namespace sonvaro::lyrabox_plugin {

namespace {

using sonvaro::channel::Value;
using sonvaro::channel::ValueMap;
using ValueCompletion = std::function<void(const Value* value, std::optional<PlayerFailure> error)>;

// Sends one call; `done` runs exactly once: with the success value, or with the error.
void invoke(sonvaro::channel::BinaryMessenger* messenger, const std::string& method, Value arguments,
            ValueCompletion done) {
    using namespace sonvaro::channel;
    // The three reply callbacks below each copy `report`, so the completion sits in shared
    // storage: once one of them has used it, the others find it empty.
    auto finish = std::make_shared<ValueCompletion>(std::move(done));
    auto report = [finish](const Value* value, std::optional<PlayerFailure> error) {
        // Emptied before it runs, so a second report, even one made from inside the completion,
        // does nothing.
        if (*finish) std::exchange(*finish, nullptr)(value, std::move(error));
    };
    // Here the completion runs before the call returns, so the caller's state must be ready for it
    // beforehand.
    if (messenger == nullptr) {
        report(nullptr, PlayerFailure{
                            kNoMessengerCode,
                            std::string("the host has not set up the channel \"") + kChannelName + "\"", ""});
        return;
    }
    auto result = std::make_unique<MethodResultFunctions>(
        [report](const Value& value) { report(&value, std::nullopt); },
        [report](const std::string& code, const std::string& message, const Value* details) {
            report(nullptr, PlayerFailure{code, message, ReasonIn(details)});
        },
        [report, method] {
            // `method` is captured by value because the reply may come after the caller's string
            // is gone.
            report(nullptr, PlayerFailure{kNotImplementedCode,
                                          "the player does not implement \"" + method + "\"", ""});
        });
    MethodChannel channel(messenger, kChannelName, &StandardMethodCodec::GetInstance());
    channel.InvokeMethod(method, std::move(arguments), std::move(result));
}

// The success value ("success") carries nothing the caller needs.
void invokePlain(sonvaro::channel::BinaryMessenger* messenger, const std::string& method, Value arguments,
                 PlayerClient::Completion done) {
    // The wrapper accepts an empty `done`, which is the default for most commands.
    invoke(messenger, method, std::move(arguments),
           [done = std::move(done)](const Value*, std::optional<PlayerFailure> error) {
               if (done) done(std::move(error));
           });
}

}  // namespace

void PlayerClient::playMusic(const std::string& path, const PlayOptions& options, Completion done) const {
    invokePlain(messenger_, "playmusic", PlayArguments(path, options), std::move(done));
}

void PlayerClient::renderWav(const std::string& path, const std::string& wavPath, const PlayOptions& options,
                             Completion done) const {
    PlayOptions render = options;
    // An explicit false becomes unset, which the player's handler reads as false for a render;
    // only true is passed on.
    render.loop = options.loop.value_or(false) ? std::optional<bool>(true) : std::nullopt;
    invokePlain(messenger_, "playmusic", PlayArguments(path, render, wavPath), std::move(done));
}

void PlayerClient::stop(Completion done) const { invokePlain(messenger_, "stop", Value(), std::move(done)); }

void PlayerClient::setSpeed(int percent, Completion done) const {
    // A percent outside the player's limits fails there with the code "setspeed".
    invokePlain(messenger_, "setspeed", Value(ValueMap{{Value("speed"), Value(std::int32_t{percent})}}),
                std::move(done));
}

void PlayerClient::setLoop(bool loop, Completion done) const {
    invokePlain(messenger_, "setloop", Value(ValueMap{{Value("loop"), Value(loop)}}), std::move(done));
}

void PlayerClient::pause(Completion done) const {
    invokePlain(messenger_, "pause", Value(), std::move(done));
}

void PlayerClient::resume(Completion done) const {
    invokePlain(messenger_, "resume", Value(), std::move(done));
}

void PlayerClient::seek(std::int64_t tick, Completion done) const {
    // A negative tick is refused by the player with the code "seek".
    invokePlain(messenger_, "seek", Value(ValueMap{{Value("tick"), Value(tick)}}), std::move(done));
}

void PlayerClient::position(PositionCompletion done) const {
    invoke(messenger_, "position", Value(),
           [done = std::move(done)](const Value* value, std::optional<PlayerFailure> error) {
               if (!done) return;
               if (error) {
                   done(std::nullopt, std::move(error));
                   return;
               }
               // `value` is valid only during this callback, so the position is decoded here and
               // not kept as a pointer.
               auto position = value != nullptr ? PositionFromValue(*value) : std::nullopt;
               if (!position) {
                   done(std::nullopt,
                        PlayerFailure{"bad-reply", "the player's \"position\" reply is not a map", ""});
                   return;
               }
               done(position, std::nullopt);
           });
}

}  // namespace sonvaro::lyrabox_plugin
