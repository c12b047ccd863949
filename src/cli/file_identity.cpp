/*
 * Reads device and inode numbers to tell whether input and output are one file, and builds the
 * refusal message from that.
 */
#include "cli/file_identity.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace sonvaro::cli {

#ifdef _WIN32
FileIdentity identityOfPath(const std::string&) { return {}; }
FileIdentity identityOfDescriptor(int) { return {}; }
#else
namespace {
FileIdentity fromStat(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return {};
    return {true, static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}
}  // namespace

FileIdentity identityOfPath(const std::string& path) {
    struct stat st {};
    // A path that cannot be examined, such as an OUT that does not exist yet, is unknown and so
    // equals no known input.
    return ::stat(path.c_str(), &st) == 0 ? fromStat(st) : FileIdentity{};
}

FileIdentity identityOfDescriptor(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? fromStat(st) : FileIdentity{};
}
#endif

FileIdentity identityOfStandardOutput() { return identityOfDescriptor(1); }

std::optional<std::string> refuseOverwritingInput(const FileIdentity& input, const FileIdentity& out,
                                                  const std::string& outName, const std::string& inputName,
                                                  std::string_view what) {
    // Two unknown identities compare equal, so without the test of known an input from a pipe
    // would be refused with /dev/null as OUT.
    if (!input.known || input != out) return std::nullopt;
    return outName + " is the same file as " + inputName + "; the " + std::string(what) +
           " would be overwritten, nothing was written";
}

}  // namespace sonvaro::cli
