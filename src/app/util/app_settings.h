#pragma once

#include <QSettings>

// The program's own settings (recent files, the last folder of a file dialog). Named by an
// organization of its own: without one, Qt keeps nothing at all in the Windows registry and files
// the settings under "Unknown Organization" elsewhere. Organization-wide, so they are one file,
// ~/.config/Sonvaro.conf, or one registry key, HKEY_CURRENT_USER\Software\Sonvaro.
class AppSettings : public QSettings {
public:
    AppSettings() : QSettings(QStringLiteral("Sonvaro")) {}
};
