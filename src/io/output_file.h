#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace sonvaro {

// One output file of the program, written so that the user never loses what was there.
//
// What happens depends on what the target is when the OutputFile is made:
//   - missing, or a regular file: the bytes go to a fresh temporary file in the same folder, and
//     commit() flushes it to the disk (fsync; FlushFileBuffers on Windows), renames it over the
//     target and flushes the folder (MOVEFILE_WRITE_THROUGH on Windows), so a reader, a later
//     failure, a crash or a power loss never sees a partial file: the old one or the new one. The new file gets the old one's permission bits, and its owner and group where the
//     process may set them. Other hard links to the old file keep the old content.
//   - a symbolic link: resolved once; the file it points to is replaced, the link stays.
//   - a character or block device or a FIFO (/dev/null, a named pipe, a terminal): the bytes are
//     written straight to it. Only a regular file is ever replaced.
//   - a socket: refused (ENXIO: the system does not open a socket as a file).
//   - a directory: refused (EISDIR).
// The temporary name is "." + the file's name + a random part + ".tmp", the file's name cut so
// that the whole stays within the folder's name length limit. On POSIX systems, while a
// temporary file exists, SIGINT, SIGTERM and SIGHUP remove it; then a handler the program had
// installed before runs, or else the process ends as the signal says. (A program that installs
// its own handler later replaces this one and is left to unwind, which removes the file through
// the destructor.) SIGKILL cannot be helped: the target keeps its old content, and the temporary
// file stays. A file made with OnSignal::leaveToProgram is kept when the program's own handler
// runs after this one: the program ends its own way, and commits the file (a recording stopped
// by the user is whole up to the stop) or lets the destructor remove it.
//
// Every failure throws std::filesystem::filesystem_error naming the target as given; the
// target then keeps its previous content and no temporary file stays behind (the destructor
// of an uncommitted OutputFile removes it).
//
//     OutputFile out(path);
//     out.write(bytes);   // as often as needed
//     out.commit();
//
// A library that opens its output by name itself (an audio renderer) writes to path() instead
// of calling write(), then the caller calls commit(). One OutputFile belongs to one thread.
// The unit is its own position-independent library, sonvaro::io, for plug-ins too.
class OutputFile {
public:
    enum class OnSignal { remove, leaveToProgram };
    explicit OutputFile(const std::filesystem::path& target, OnSignal onSignal = OnSignal::remove);

    // The process's standard output (the "-" of the command line), written straight through
    // and never closed.
    struct StandardOutputTag {};
    explicit OutputFile(StandardOutputTag);

    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::span<const std::uint8_t> bytes);

    // Writes `bytes` again at `offset`, over what was written there (a header whose sizes are known
    // only at the end); later writes still go to the end. Only for a target that is replaced
    // (replacesTarget()): what went straight to a device or a pipe cannot be gone back over.
    void overwrite(std::uint64_t offset, std::span<const std::uint8_t> bytes);

    // Puts the written bytes in place: for a temporary file, gives it the old file's mode, flushes
    // it to the disk, closes it, renames it over the target and flushes the folder; a target
    // written through is closed. Call once, after the last write.
    void commit();

    // Where the bytes go: the temporary file, or the target itself when it is written through
    // ("/dev/stdout" for standard output).
    const std::filesystem::path& path() const { return path_; }
    // The target as given.
    const std::filesystem::path& target() const { return target_; }
    // True when the target is replaced by a rename on commit().
    bool replacesTarget() const { return temporary_; }

private:
    // Every byte of `bytes`, at the file's position or at `offset`; on failure the file is discarded.
    void writeAll(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> offset);
    void discard() noexcept;

    std::filesystem::path target_;  // as given, for messages
    std::filesystem::path final_;   // the file the rename replaces (links resolved)
    std::filesystem::path path_;
    int fd_ = -1;
    int slot_ = -1;  // the signal cleanup's entry for the temporary file
    bool temporary_ = false;
    bool ownsDescriptor_ = true;
    bool done_ = false;
    bool hadOld_ = false;
    unsigned oldMode_ = 0;
    unsigned oldOwner_ = 0;
    unsigned oldGroup_ = 0;
};

// OutputFile(target), write(bytes), commit(): replaces or writes `target` by the rules above.
void writeFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace sonvaro
