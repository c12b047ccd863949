#pragma once

#include <optional>
#include <string>
#include <string_view>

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
FileIdentity identityOfDescriptor(int fd);
FileIdentity identityOfStandardOutput();

// The one check of every command that reads a file and writes another: when OUT is the file that
// was read, the message that refuses it ("OUT is the same file as INPUT; the WHAT would be
// overwritten, nothing was written", names as given, escaped by the caller); else std::nullopt.
std::optional<std::string> refuseOverwritingInput(const FileIdentity& input, const FileIdentity& out,
                                                  const std::string& outName, const std::string& inputName,
                                                  std::string_view what);

}  // namespace sonvaro::cli
