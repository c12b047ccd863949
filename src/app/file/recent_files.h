#pragma once

#include <QString>
#include <QStringList>

// The short list of scores opened or saved last, newest first, kept with QSettings under
// "recentFiles" so that it outlives the window.
class RecentFiles {
public:
    static constexpr int kMaxEntries = 8;

    static QStringList list();
    // Puts `path` first (once), dropping the oldest beyond kMaxEntries.
    static void add(const QString& path);
    static void remove(const QString& path);
    static void clear();
};
