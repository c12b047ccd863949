#pragma once

#include <string>

#include "cli/commands.h"
#include "cli/file_identity.h"

namespace sonvaro::cli {

// Reads a score file ("-" is standard input) as UTF-8 into UTF-16, as the editor holds it; a
// leading byte-order mark is dropped. At most kMaxScoreBytes are taken: reading stops at one
// byte more, so an endless input is refused, never exhausted. On failure returns false with a
// message for standard error ("cannot read NAME: REASON", "NAME is larger than ...", "NAME is
// not valid UTF-8 text (...)"). `identity` tells which file was read.
bool readScore(const std::string& path, std::u16string& score, std::string& message,
               FileIdentity* identity = nullptr);

// The name of the score in messages: its path with control characters escaped (one line,
// nothing for the terminal to obey), or "<stdin>".
std::string scoreName(const std::string& path);

}  // namespace sonvaro::cli
