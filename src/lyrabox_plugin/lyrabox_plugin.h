// The application-side client of the native player plug-in: the calls of the channel
// "lyrabox_plugin" ("playmusic", "stop", "position", "setspeed", "setloop").
//
// Threading: the host's UI thread only. The host hands its messenger over once at start-up
// (setMessenger) and takes it back (nullptr) before the messenger goes away. Every call returns at
// once; its completion runs later, on the UI thread, exactly once (also when the call fails).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sonvaro::channel {
class BinaryMessenger;
}

class LyraboxPlugin {
public:
    static constexpr const char* kChannelName = "lyrabox_plugin";

    // What a failed call reports: the channel's error code and message, e.g.
    // "channel-unavailable" when no native side answers the channel on this platform, or
    // "cancelled" for a render that "stop" ended; and the player's reason from the error details
    // {"reason": word} ("missing-file", "unreadable-file", "not-midi", "no-soundfont",
    // "no-audio-output"), empty when it gave none.
    struct Error {
        std::string code;
        std::string message;
        std::string reason;
    };
    // Runs once, on the UI thread, when the reply has arrived: nullopt on success.
    using Completion = std::function<void(std::optional<Error> error)>;

    struct PlayOptions {
        std::int64_t startTick = 0;       // seek before the first sound
        std::optional<int> speedPercent;  // 25..400; unset: the player's current speed
        std::optional<bool> loop;         // unset: the player's current setting
    };

    // The "position" reply.
    struct Position {
        enum class State { Stopped, Playing, Rendering };
        State state = State::Stopped;
        std::int64_t tick = 0;
        std::int64_t endTick = 0;
        int speedPercent = 100;
        bool loop = false;
    };
    using PositionCompletion =
        std::function<void(std::optional<Position> position, std::optional<Error> error)>;

    static void setMessenger(sonvaro::channel::BinaryMessenger* messenger);
    static sonvaro::channel::BinaryMessenger* messenger();

    // Sends "playmusic" with the map {"path": path} (and "startTick", "speed", "loop" when they
    // differ from the defaults); `path` is UTF-8 and goes out unchanged.
    static void playMusic(const std::string& path, Completion done = nullptr);
    static void playMusic(const std::string& path, const PlayOptions& options, Completion done);
    // "playmusic" with {"path": path, "wav": wavPath, "speed": speedPercent}: completes when the
    // WAV file is written, with an error when it failed or was cancelled by stop().
    static void renderWav(const std::string& path, const std::string& wavPath, int speedPercent,
                          Completion done);
    // Silences the playback and cancels a render.
    static void stop(Completion done = nullptr);
    static void position(PositionCompletion done);
    static void setSpeed(int percent, Completion done = nullptr);
    static void setLoop(bool loop, Completion done = nullptr);
};
