#pragma once

#include <QDir>
#include <QString>

#include <optional>

// The application's settings: the operating system's name and the two working folders. One
// record per running application (AppContext holds it), handed to the units that read or write
// it; a test makes its own instead of resetting a shared one. Everything runs on the UI thread.
class BaseConfig {
public:
    // Lower-case operating-system name ("windows", "linux", ...), or "web" when unknown.
    QString platform;
    // Unset until the editor's directory preparation has run.
    std::optional<QDir> cacheDir;
    std::optional<QDir> docDir;
};
