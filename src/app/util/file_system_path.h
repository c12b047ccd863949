#pragma once

#include <QString>

#include <filesystem>

// The path for std::filesystem and the converter's writers: wide on Windows, in the file-name
// encoding elsewhere, so that a Chinese folder name reaches the file system unchanged.
std::filesystem::path toFileSystemPath(const QString& path);
