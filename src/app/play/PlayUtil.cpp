/*
 * Routes a play request by the configured platform name: "android" and "ios" go to the phone
 * service, any other name to the plug-in. Both routes report errors as the same three-part
 * failure.
 */
#include "play/PlayUtil.h"

#include "platform/app_context.h"
#include "lyrabox_plugin/lyrabox_plugin.h"

void PlayUtil::playSoundWithPath(const QString& path, AppContext& context, OnFailure onFailure) {
    const QString& platform = context.config.platform;
    if (platform == QLatin1String("android") || platform == QLatin1String("ios")) {
        try {
            context.services.playLocalFileOnPhone(
                path, [onFailure](const QString& reason, const QString& message) {
                    if (onFailure) onFailure({QStringLiteral("phone-player"), message, reason});
                });
        } catch (const std::exception& error) {
            // A service that throws instead of calling back is reported the same way, with an
            // empty reason.
            if (onFailure)
                onFailure({QStringLiteral("phone-player"), QString::fromStdString(error.what()), {}});
        }
        return;
    }
    // The callback is captured by copy, since the answer may come after this function has
    // returned.
    LyraboxPlugin::playMusic(path.toStdString(), [onFailure](std::optional<LyraboxPlugin::Error> error) {
        if (error && onFailure) {
            onFailure({QString::fromStdString(error->code), QString::fromStdString(error->message),
                       QString::fromStdString(error->reason)});
        }
    });
}
