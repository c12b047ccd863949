/*
 * Translates between the player's plain structs and the channel's dynamically typed values, in
 * both directions. Writing is strict: unset options and empty reasons leave no entry behind.
 * Reading is lenient, going through Entry and WholeNumber so that an absent key or an unexpected
 * kind becomes nullptr or std::nullopt instead of an exception. The functions keep no state, so
 * they can be called in any order.
 */
#include "lyrabox_plugin/player_protocol.h"

namespace sonvaro::lyrabox_plugin {

using sonvaro::channel::Value;
using sonvaro::channel::ValueMap;

// The pointer refers into `map`, so it must not outlive the map or the entry's removal.
const Value* Entry(const ValueMap& map, const char* key) {
    const auto found = map.find(Value(key));
    return found == map.end() ? nullptr : &found->second;
}

// Both widths are accepted because the sender picks one: here "speed" is written as int32 and the
// ticks as int64.
std::optional<std::int64_t> WholeNumber(const Value& value) {
    if (const std::int32_t* n = value.GetIfInt32()) return *n;
    if (const std::int64_t* n = value.GetIfInt64()) return *n;
    return std::nullopt;
}

Value PlayArguments(const std::string& path, const PlayOptions& options,
                    const std::optional<std::string>& wavPath) {
    ValueMap arguments;
    arguments.emplace(Value("path"), Value(path));
    if (wavPath) arguments.emplace(Value("wav"), Value(*wavPath));
    // A start of 0 is left out, so the receiver cannot tell it from no start at all.
    if (options.startTick != 0) arguments.emplace(Value("startTick"), Value(options.startTick));
    if (options.speedPercent) arguments.emplace(Value("speed"), Value(std::int32_t{*options.speedPercent}));
    // Tests whether the option is set, not its value: an explicit false is sent and switches the
    // loop off, while an unset one leaves the player's setting alone.
    if (options.loop) arguments.emplace(Value("loop"), Value(*options.loop));
    if (options.fromTick) arguments.emplace(Value("fromTick"), Value(*options.fromTick));
    if (options.toTick) arguments.emplace(Value("toTick"), Value(*options.toTick));
    return Value(std::move(arguments));
}

std::optional<Value> ReasonDetails(const std::string& reason) {
    if (reason.empty()) return std::nullopt;
    return Value(ValueMap{{Value("reason"), Value(reason)}});
}

// Each step passes nullptr on, so null details, details that are not a map, a missing "reason" and
// one that is not a text all end as the empty word.
std::string ReasonIn(const Value* details) {
    const ValueMap* map = details != nullptr ? details->GetIfMap() : nullptr;
    const Value* word = map != nullptr ? Entry(*map, "reason") : nullptr;
    const std::string* text = word != nullptr ? word->GetIfString() : nullptr;
    return text != nullptr ? *text : std::string();
}

namespace {

// PositionFromValue compares against these same names, so a renamed state still survives the round
// trip; a new state needs a branch there too, or it reads back as Stopped.
const char* StateName(PlayerPosition::State state) {
    switch (state) {
    case PlayerPosition::State::Playing: return "playing";
    case PlayerPosition::State::Rendering: return "rendering";
    case PlayerPosition::State::Paused: return "paused";
    case PlayerPosition::State::Stopped: break;
    }
    return "stopped";
}

}  // namespace

Value PositionToValue(const PlayerPosition& position) {
    return Value(ValueMap{
        {Value("state"), Value(StateName(position.state))},
        {Value("tick"), Value(std::int64_t{position.tick})},
        {Value("endTick"), Value(std::int64_t{position.endTick})},
        {Value("speed"), Value(std::int32_t{position.speedPercent})},
        {Value("loop"), Value(position.loop)},
    });
}

std::optional<PlayerPosition> PositionFromValue(const Value& value) {
    const ValueMap* map = value.GetIfMap();
    if (map == nullptr) return std::nullopt;
    PlayerPosition position;
    if (const Value* state = Entry(*map, "state"); state != nullptr && state->GetIfString() != nullptr) {
        const std::string& name = *state->GetIfString();
        // A name that matches none of the three, "stopped" included, becomes Stopped.
        position.state = name == StateName(PlayerPosition::State::Playing) ? PlayerPosition::State::Playing
                         : name == StateName(PlayerPosition::State::Rendering)
                             ? PlayerPosition::State::Rendering
                         : name == StateName(PlayerPosition::State::Paused) ? PlayerPosition::State::Paused
                                                                            : PlayerPosition::State::Stopped;
    }
    const auto number = [map](const char* key) -> std::optional<std::int64_t> {
        const Value* entry = Entry(*map, key);
        return entry != nullptr ? WholeNumber(*entry) : std::nullopt;
    };
    position.tick = number("tick").value_or(0);
    position.endTick = number("endTick").value_or(0);
    // The fallback repeats the default of PlayerPosition::speedPercent, and the two must stay
    // equal. The number is not checked against the speed limits here.
    position.speedPercent = static_cast<int>(number("speed").value_or(100));
    // Only a real bool counts: an int32 1 leaves the loop false.
    if (const Value* loop = Entry(*map, "loop"); loop != nullptr && loop->GetIfBool() != nullptr) {
        position.loop = *loop->GetIfBool();
    }
    return position;
}

}  // namespace sonvaro::lyrabox_plugin
