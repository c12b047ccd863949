#pragma once

#include <stdexcept>
#include <string>

namespace sonvaro::import {

// A file that is not what its name says or cannot be read as music: the reason in one line
// (English, for the command line; the application words it in its own language).
class ImportError : public std::runtime_error {
public:
    explicit ImportError(const std::string& reason) : std::runtime_error(reason) {}
};

}  // namespace sonvaro::import
