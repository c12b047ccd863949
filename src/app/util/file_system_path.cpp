/*
 * Converts a QString to a std::filesystem::path in the platform's own file-name form.
 */
#include "util/file_system_path.h"

#include <QFile>

std::filesystem::path toFileSystemPath(const QString& path) {
#ifdef _WIN32
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}
