#include "startup.h"

#include "BaseConfig.h"
#include "platform/platform_services.h"
#include "util/console.h"

void detectPlatform() {
    try {
        const std::optional<QString> name = platform::services().operatingSystemName();
        BaseConfig::platform = name ? *name : QStringLiteral("web");
        Console::line(QStringLiteral("当前平台 ") + BaseConfig::platform);
    } catch (...) {
        // Whatever went wrong, the application still starts, as if it ran in a browser.
        Console::line(std::string_view("平台检测失败 web"));
        BaseConfig::platform = QStringLiteral("web");
    }
}
