#include "lyrabox_plugin/lyrabox_plugin.h"

#include <memory>
#include <utility>

#include "channel/method_channel.h"
#include "channel/method_result.h"
#include "channel/standard_method_codec.h"
#include "channel/value.h"

namespace {

using sonvaro::channel::Value;
using sonvaro::channel::ValueMap;

sonvaro::channel::BinaryMessenger* hostMessenger = nullptr;

// The player's word for a failure, from the error details {"reason": word}.
std::string reasonIn(const sonvaro::channel::Value* details) {
    const auto* map = details != nullptr ? details->GetIfMap() : nullptr;
    if (map == nullptr) return std::string();
    const auto entry = map->find(Value("reason"));
    if (entry == map->end() || entry->second.GetIfString() == nullptr) return std::string();
    return *entry->second.GetIfString();
}

using ValueCompletion = std::function<void(const Value* value, std::optional<LyraboxPlugin::Error> error)>;

// Sends one call; `done` runs exactly once: with the success value, or with the error.
void invoke(const std::string& method, Value arguments, ValueCompletion done) {
    using namespace sonvaro::channel;
    auto finish = std::make_shared<ValueCompletion>(std::move(done));
    auto report = [finish](const Value* value, std::optional<LyraboxPlugin::Error> error) {
        if (*finish) std::exchange(*finish, nullptr)(value, std::move(error));
    };
    if (hostMessenger == nullptr) {
        report(nullptr, LyraboxPlugin::Error{"no-messenger",
                                             "the host has not set up the channel \"lyrabox_plugin\""});
        return;
    }
    auto result = std::make_unique<MethodResultFunctions>(
        [report](const Value& value) { report(&value, std::nullopt); },
        [report](const std::string& code, const std::string& message, const Value* details) {
            report(nullptr, LyraboxPlugin::Error{code, message, reasonIn(details)});
        },
        [report, method] {
            report(nullptr,
                   LyraboxPlugin::Error{"not-implemented", "the player does not know \"" + method + "\""});
        });
    MethodChannel channel(hostMessenger, LyraboxPlugin::kChannelName, &StandardMethodCodec::GetInstance());
    channel.InvokeMethod(method, std::move(arguments), std::move(result));
}

// The success value ("success") carries nothing the caller needs.
void invokePlain(const std::string& method, Value arguments, LyraboxPlugin::Completion done) {
    invoke(method, std::move(arguments),
           [done = std::move(done)](const Value*, std::optional<LyraboxPlugin::Error> error) {
               if (done) done(std::move(error));
           });
}

const Value* entry(const ValueMap& map, const char* key) {
    const auto found = map.find(Value(key));
    return found == map.end() ? nullptr : &found->second;
}

std::optional<std::int64_t> wholeNumber(const Value* value) {
    if (value == nullptr) return std::nullopt;
    if (const auto* n = value->GetIfInt32()) return *n;
    if (const auto* n = value->GetIfInt64()) return *n;
    return std::nullopt;
}

}  // namespace

void LyraboxPlugin::setMessenger(sonvaro::channel::BinaryMessenger* messenger) { hostMessenger = messenger; }

sonvaro::channel::BinaryMessenger* LyraboxPlugin::messenger() { return hostMessenger; }

void LyraboxPlugin::playMusic(const std::string& path, Completion done) {
    playMusic(path, PlayOptions{}, std::move(done));
}

void LyraboxPlugin::playMusic(const std::string& path, const PlayOptions& options, Completion done) {
    ValueMap arguments;
    arguments.emplace(Value("path"), Value(path));
    if (options.startTick != 0) arguments.emplace(Value("startTick"), Value(options.startTick));
    if (options.speedPercent) arguments.emplace(Value("speed"), Value(std::int32_t{*options.speedPercent}));
    if (options.loop) arguments.emplace(Value("loop"), Value(*options.loop));
    invokePlain("playmusic", Value(std::move(arguments)), std::move(done));
}

void LyraboxPlugin::renderWav(const std::string& path, const std::string& wavPath, int speedPercent,
                              Completion done) {
    ValueMap arguments;
    arguments.emplace(Value("path"), Value(path));
    arguments.emplace(Value("wav"), Value(wavPath));
    arguments.emplace(Value("speed"), Value(std::int32_t{speedPercent}));
    invokePlain("playmusic", Value(std::move(arguments)), std::move(done));
}

void LyraboxPlugin::stop(Completion done) { invokePlain("stop", Value(), std::move(done)); }

void LyraboxPlugin::setSpeed(int percent, Completion done) {
    invokePlain("setspeed", Value(ValueMap{{Value("speed"), Value(std::int32_t{percent})}}), std::move(done));
}

void LyraboxPlugin::setLoop(bool loop, Completion done) {
    invokePlain("setloop", Value(ValueMap{{Value("loop"), Value(loop)}}), std::move(done));
}

void LyraboxPlugin::position(PositionCompletion done) {
    invoke("position", Value(), [done = std::move(done)](const Value* value, std::optional<Error> error) {
        if (!done) return;
        if (error) {
            done(std::nullopt, std::move(error));
            return;
        }
        const ValueMap* map = value != nullptr ? value->GetIfMap() : nullptr;
        if (map == nullptr) {
            done(std::nullopt, Error{"bad-reply", "the player's \"position\" reply is not a map"});
            return;
        }
        Position position;
        if (const Value* state = entry(*map, "state"); state != nullptr && state->GetIfString() != nullptr) {
            const std::string& name = *state->GetIfString();
            position.state = name == "playing"     ? Position::State::Playing
                             : name == "rendering" ? Position::State::Rendering
                                                   : Position::State::Stopped;
        }
        position.tick = wholeNumber(entry(*map, "tick")).value_or(0);
        position.endTick = wholeNumber(entry(*map, "endTick")).value_or(0);
        position.speedPercent = static_cast<int>(wholeNumber(entry(*map, "speed")).value_or(100));
        if (const Value* loop = entry(*map, "loop"); loop != nullptr && loop->GetIfBool() != nullptr) {
            position.loop = *loop->GetIfBool();
        }
        done(position, std::nullopt);
    });
}
