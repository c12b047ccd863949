#pragma once

#include <filesystem>

namespace sonvaro::cli {

// A folder of this process's own in the system's temporary folder (for a converted score or the
// playback copy with the clicks), readable by its owner only; it goes, with what it holds, when
// the object does.
class PrivateFolder {
public:
    PrivateFolder();  // throws std::runtime_error when no folder can be made
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace sonvaro::cli
