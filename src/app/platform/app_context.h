#pragma once

#include <QString>

#include "platform/BaseConfig.h"
#include "platform/platform_services.h"

// What one running application shares between its pages: the settings, the operating-system
// services (replaceable in tests) and the score named on the command line. main() makes one and
// passes it to the root; a test makes its own, so nothing needs resetting between tests.
struct AppContext {
    BaseConfig config;
    platform::Services services = platform::defaultServices();
    // The score the application was started with (`sonvaro FILE`): the first editor page opens
    // it instead of its default score, and takes it (it is empty afterwards).
    QString startFile;
};
