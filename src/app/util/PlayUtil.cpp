/*
 * Plays a sound file through the phone's player or the Lyrabox plugin, chosen by
 * BaseConfig::platform, and gives failures from both to onFailure in one shape.
 */
#include "util/PlayUtil.h"

#include "BaseConfig.h"
#include "lyrabox_plugin/lyrabox_plugin.h"
#include "platform/platform_services.h"

void PlayUtil::playSoundWithPath(const QString& path, OnFailure onFailure) {
    if (BaseConfig::platform == QLatin1String("android") || BaseConfig::platform == QLatin1String("ios")) {
        try {
            platform::services().playLocalFileOnPhone(
                path, [onFailure](const QString& reason, const QString& message) {
                    if (onFailure) onFailure({QStringLiteral("phone-player"), message, reason});
                });
        } catch (const std::exception& error) {
            // A player that throws instead of calling back is reported too, with an empty reason.
            if (onFailure)
                onFailure({QStringLiteral("phone-player"), QString::fromStdString(error.what()), {}});
        }
        return;
    }
    LyraboxPlugin::playMusic(path.toStdString(), [onFailure](std::optional<LyraboxPlugin::Error> error) {
        // An empty optional means no error, and then onFailure is not called.
        if (error && onFailure) {
            onFailure({QString::fromStdString(error->code), QString::fromStdString(error->message),
                       QString::fromStdString(error->reason)});
        }
    });
}
