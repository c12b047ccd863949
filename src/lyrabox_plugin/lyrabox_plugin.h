// The application-side unit of the native player plug-in: the page's static way to the player.
// Every call goes through the one PlayerClient over the messenger the host hands over.
//
// Threading: the host's UI thread only. The host hands its messenger over once at start-up
// (setMessenger) and takes it back (nullptr) before the messenger goes away.
#pragma once

#include <string>

#include "lyrabox_plugin/player_client.h"

namespace sonvaro::channel {
class BinaryMessenger;
}

class LyraboxPlugin {
public:
    using Error = sonvaro::lyrabox_plugin::PlayerClient::Error;
    using Completion = sonvaro::lyrabox_plugin::PlayerClient::Completion;

    static void setMessenger(sonvaro::channel::BinaryMessenger* messenger);
    static sonvaro::channel::BinaryMessenger* messenger();
    // A client over the host's messenger (without one, every call fails with "no-messenger").
    static sonvaro::lyrabox_plugin::PlayerClient client();

    // Sends "playmusic" with the map {"path": path}; `path` is UTF-8 and goes out unchanged.
    // Completes when the reply has arrived: nullopt on success, else the channel's error.
    static void playMusic(const std::string& path, Completion done = nullptr);
};
