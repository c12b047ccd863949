// The host's side of the player protocol: one client of the channel "lyrabox_plugin" over a
// messenger, used by the application, sonvaro-cli play and the tests alike.
//
// Threading: the thread that runs the messenger's deliveries (the host's UI thread). Every call
// returns at once; its completion runs later, through the messenger, exactly once, also when the
// call fails (without a messenger it runs at once with the error "no-messenger"). The client is a
// plain handle: copies share the messenger, which must outlive the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lyrabox_plugin/player_protocol.h"

namespace sonvaro::channel {
class BinaryMessenger;
}

namespace sonvaro::lyrabox_plugin {

// The client's own failure codes, beside the channel's and the player's.
inline constexpr const char* kNoMessengerCode = "no-messenger";        // the host has no channel yet
inline constexpr const char* kNotImplementedCode = "not-implemented";  // the player lacks the method

class PlayerClient {
public:
    using Error = PlayerFailure;
    using Position = PlayerPosition;
    // nullopt on success.
    using Completion = std::function<void(std::optional<Error> error)>;
    using PositionCompletion =
        std::function<void(std::optional<Position> position, std::optional<Error> error)>;

    explicit PlayerClient(sonvaro::channel::BinaryMessenger* messenger) : messenger_(messenger) {}

    sonvaro::channel::BinaryMessenger* messenger() const { return messenger_; }

    // "playmusic" with {"path": path} and the options that differ from the player's defaults;
    // `path` is UTF-8 and goes out unchanged. Completes once the sound has started.
    void playMusic(const std::string& path, const PlayOptions& options = {}, Completion done = nullptr) const;
    // "playmusic" with "wav": completes when the WAV file is written, with an error when it failed
    // or was cancelled by stop() (code "cancelled"). The passage and a loop apply too (a looped
    // render plays its loop three times: a render must end).
    void renderWav(const std::string& path, const std::string& wavPath, const PlayOptions& options,
                   Completion done) const;
    // Silences the playback and cancels a render.
    void stop(Completion done = nullptr) const;
    void position(PositionCompletion done) const;
    void setSpeed(int percent, Completion done = nullptr) const;
    void setLoop(bool loop, Completion done = nullptr) const;
    // "pause", "resume" and "seek" {"tick": tick}: hold the playback, go on from where it is held,
    // move it (playing or paused) to `tick` of its file.
    void pause(Completion done = nullptr) const;
    void resume(Completion done = nullptr) const;
    void seek(std::int64_t tick, Completion done = nullptr) const;

private:
    sonvaro::channel::BinaryMessenger* messenger_;
};

}  // namespace sonvaro::lyrabox_plugin
