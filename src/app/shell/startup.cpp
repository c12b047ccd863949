#include "shell/startup.h"

#include "platform/app_context.h"
#include "util/console.h"

void detectPlatform(AppContext& context) {
    BaseConfig& config = context.config;
    try {
        const std::optional<QString> name = context.services.operatingSystemName();
        config.platform = name ? *name : QStringLiteral("web");
        Console::line(QStringLiteral("当前平台 ") + config.platform);
    } catch (...) {
        // Whatever went wrong, the application still starts, as if it ran in a browser.
        Console::line(std::string_view("平台检测失败 web"));
        config.platform = QStringLiteral("web");
    }
}
