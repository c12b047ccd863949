#pragma once

#include <QDir>
#include <QString>

#include <optional>

// Process-wide settings. Read and written directly; everything runs on the UI thread.
class BaseConfig {
public:
    BaseConfig() = delete;

    // Lower-case operating-system name ("windows", "linux", ...), or "web" when unknown.
    static inline QString platform;
    // Unset until the editor's directory preparation has run.
    static inline std::optional<QDir> cacheDir;
    static inline std::optional<QDir> docDir;
};
