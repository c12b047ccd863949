#pragma once

#include <string>

namespace sonvaro::cli {

// Reads a score file ("-" is standard input) as UTF-8 into UTF-16, as the editor holds it; a
// leading byte-order mark is dropped. On failure returns false with a message for standard error
// ("cannot read NAME: REASON" or "NAME is not valid UTF-8 text (...)").
bool readScore(const std::string& path, std::u16string& score, std::string& message);

// The name of the score in messages: its path, or "<stdin>".
inline std::string scoreName(const std::string& path) { return path == "-" ? "<stdin>" : path; }

}  // namespace sonvaro::cli
