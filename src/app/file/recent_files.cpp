/*
 * Each change reads the stored list, edits it and writes it back whole, so no copy in memory can
 * fall out of step with the settings.
 */
#include "file/recent_files.h"

#include <QFileInfo>

#include "util/app_settings.h"

namespace {
const QString kKey = QStringLiteral("recentFiles");

void store(const QStringList& paths) { AppSettings().setValue(kKey, paths); }
}  // namespace

QStringList RecentFiles::list() {
    QStringList paths = AppSettings().value(kKey).toStringList();
    paths.removeAll(QString());
    if (paths.size() > kMaxEntries) paths.resize(kMaxEntries);
    return paths;
}

void RecentFiles::add(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList paths = list();
    paths.removeAll(absolute);
    paths.prepend(absolute);
    if (paths.size() > kMaxEntries) paths.resize(kMaxEntries);
    store(paths);
}

// Unlike add, this compares the path as given, so it must be the absolute form that list returns.
void RecentFiles::remove(const QString& path) {
    QStringList paths = list();
    paths.removeAll(path);
    store(paths);
}

void RecentFiles::clear() { store({}); }
