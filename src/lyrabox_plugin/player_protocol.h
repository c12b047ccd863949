// The "lyrabox_plugin" player protocol as both of its ends see it: the plain values a call carries
// and a reply gives back, and how they are written to and read from the channel's values. The
// method handler (the native side) and PlayerClient (the host's side) both go through here, so a
// key or a default is spelled once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "channel/value.h"

namespace sonvaro::lyrabox_plugin {

inline constexpr const char* kChannelName = "lyrabox_plugin";

// Why a play request failed, as a fixed word that the caller can tell its user in the user's own
// language; the message stays the technical text (for a console, a log, the command line).
namespace reason {
inline constexpr const char* kMissingFile = "missing-file";        // nothing at that path
inline constexpr const char* kUnreadableFile = "unreadable-file";  // there, but it cannot be read
inline constexpr const char* kNotMidi = "not-midi";                // read, but not a playable MIDI file
inline constexpr const char* kNoSoundFont = "no-soundfont";        // no instrument sounds to play with
inline constexpr const char* kNoAudioOutput = "no-audio-output";   // no sound card or sound server
inline constexpr const char* kWrongThread = "wrong-thread";        // called off the player's thread
// Why a practice control did not act: pause and seek need a playback that plays or is paused,
// resume one that is paused (an ended playback is neither).
inline constexpr const char* kNotPlaying = "not-playing";
inline constexpr const char* kNotPaused = "not-paused";
}  // namespace reason

// The player's tempo multiplier, in percent of the file's own tempo.
inline constexpr int kMinSpeedPercent = 25;
inline constexpr int kMaxSpeedPercent = 400;

struct PlayOptions {
    std::int64_t startTick = 0;       // seek before the first sound
    std::optional<int> speedPercent;  // std::nullopt: the player's current speed
    std::optional<bool> loop;         // std::nullopt: the player's current setting
    // A passage [fromTick, toTick): the playback ends at toTick, or with the loop on goes back
    // to fromTick there, without a gap. Unset ends: the file's start and end.
    std::optional<std::int64_t> fromTick;
    std::optional<std::int64_t> toTick;
};

// A failed call as its caller learns of it: the reply's error code ("playmusic", "cancelled" for a
// render that "stop" ended, "channel-unavailable" when no native side answers), its message and,
// when the player has a word for it, the reason (one of reason::k..., from the details
// {"reason": word}).
struct PlayerFailure {
    std::string code;
    std::string message;
    std::string reason;
};

// The "position" reply.
struct PlayerPosition {
    enum class State { Stopped, Playing, Rendering, Paused };
    State state = State::Stopped;
    std::int64_t tick = 0;  // the file's ticks: where the playback is (or holds), or how far the render got
    std::int64_t endTick = 0;  // the file's length in ticks, 0 when unknown
    int speedPercent = 100;
    bool loop = false;
};

// The entry of `map` under the text `key`, or nullptr.
const sonvaro::channel::Value* Entry(const sonvaro::channel::ValueMap& map, const char* key);
// An int32 or int64 value as a whole number; std::nullopt for any other kind.
std::optional<std::int64_t> WholeNumber(const sonvaro::channel::Value& value);

// "playmusic"'s argument map: {"path": path}, and "startTick", "speed", "loop" when the options
// differ from the player's defaults, and "wav" for a render.
sonvaro::channel::Value PlayArguments(const std::string& path, const PlayOptions& options,
                                      const std::optional<std::string>& wavPath = std::nullopt);

// The error details that carry the player's word for a failure, or none for an empty word.
std::optional<sonvaro::channel::Value> ReasonDetails(const std::string& reason);
// The word in such details; empty when they carry none.
std::string ReasonIn(const sonvaro::channel::Value* details);

// The "position" reply as it travels, and back: std::nullopt when the value is not a map; a
// missing or malformed entry keeps its default.
sonvaro::channel::Value PositionToValue(const PlayerPosition& position);
std::optional<PlayerPosition> PositionFromValue(const sonvaro::channel::Value& value);

}  // namespace sonvaro::lyrabox_plugin
