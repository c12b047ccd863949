#pragma once

#include <string>

#include "cli/commands.h"

namespace sonvaro::cli {

// Which file an open descriptor or a path is, told apart by device and inode, so that another
// spelling, a link or standard input still count as the same file. Known only for a regular
// file (a device such as /dev/null may well be both input and output) and only on POSIX
// systems (the Windows C runtime has no inode numbers).
struct FileIdentity {
    bool known = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity identityOfPath(const std::string& path);  // through links
FileIdentity identityOfStandardOutput();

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
