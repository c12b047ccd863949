// The application-side client of the native player plug-in: sends "playmusic" on the channel
// "lyrabox_plugin".
//
// Threading: the host's UI thread only. The host hands its messenger over once at start-up
// (setMessenger) and takes it back (nullptr) before the messenger goes away.
#pragma once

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
    // "channel-unavailable" when no native side answers the channel on this platform.
    struct Error {
        std::string code;
        std::string message;
    };
    // Runs once, on the UI thread, when the reply has arrived: nullopt on success.
    using Completion = std::function<void(std::optional<Error> error)>;

    static void setMessenger(sonvaro::channel::BinaryMessenger* messenger);
    static sonvaro::channel::BinaryMessenger* messenger();

    // Sends "playmusic" with the map {"path": path}; `path` is UTF-8 and goes out unchanged.
    // Returns at once; `done` (optional) learns how the call ended.
    static void playMusic(const std::string& path, Completion done = nullptr);
};
