#pragma once

#include <QString>

#include <functional>

struct AppContext;

// Plays a MIDI file by path: the phone audio player on "android" and "ios", the native player
// plug-in over the channel "lyrabox_plugin" everywhere else (the platform's name and the phone
// player come from the application's context). Returns at once.
class PlayUtil {
public:
    PlayUtil() = delete;

    struct Failure {
        QString code;     // the channel's error code, or "phone-player"
        QString message;  // technical, for the console
        QString reason;   // the player's word ("missing-file", "not-midi", ...), empty when none
    };
    // Runs later, on the UI thread, only when the request failed.
    using OnFailure = std::function<void(const Failure& failure)>;

    static void playSoundWithPath(const QString& path, AppContext& context, OnFailure onFailure = nullptr);
};
