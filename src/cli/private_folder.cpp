/*
 * Creates a randomly named temporary folder for the object's lifetime and deletes it with its
 * contents.
 */
#include "private_folder.h"

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace sonvaro::cli {

PrivateFolder::PrivateFolder() {
    const auto base = std::filesystem::temp_directory_path();
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("sonvaro-play-" + std::to_string(random()));
        std::error_code error;
        // False for a name already taken, so an existing folder is never adopted; the next attempt
        // draws another number.
        if (std::filesystem::create_directory(candidate, error)) {
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, error);
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot make a folder in " + base.string());
}

PrivateFolder::~PrivateFolder() {
    // Takes the failure, which thrown from a destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace sonvaro::cli
