/*
 * Turns the first positional argument into an absolute path without checking that the file exists;
 * a relative name is resolved against the process's current folder.
 */
#include "file/start_file.h"

#include <QFileInfo>
#include <QUrl>

#include "util/console.h"

QString startFileFrom(const QStringList& positionalArguments) {
    if (positionalArguments.isEmpty()) return {};
    if (positionalArguments.size() > 1)
        Console::line(QStringLiteral("只打开第一个文件 ") + positionalArguments.first());
    QString path = positionalArguments.first();
    // Some file managers hand over URLs even for local files.
    if (path.startsWith(QLatin1String("file:"))) path = QUrl(path).toLocalFile();
    return QFileInfo(path).absoluteFilePath();
}
