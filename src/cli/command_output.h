#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "cli/file_identity.h"

namespace sonvaro::cli {

// The OUT of a command that writes one file (convert, export, typeset): a path, or "-" for
// standard output ("./-" names a file called "-"). It says every refusal and failure the same way
// for every command, on standard error after "sonvaro-cli COMMAND: ":
//   - "OUT is the same file as SCORE; the score would be overwritten, nothing was written";
//   - "cannot write OUT: REASON" (the system's reason; "Broken pipe" when the reader of standard
//     output went away, as `head` does: see runCommand for why that is no signal).
// OUT is an OutputFile (io/output_file.h): a file is replaced whole and durably, never left half
// written. It is opened only when the first byte is ready, so a refusal made while the bytes are
// made (a score error) leaves OUT as it was and writes nothing to standard output.
class CommandOutput {
public:
    using Sink = std::function<void(std::string_view)>;

    CommandOutput(std::string_view command, std::string out);

    bool toStandardOutput() const { return out_ == "-"; }
    // OUT in messages: "<stdout>", or the path with control characters escaped.
    const std::string& name() const { return name_; }

    // When OUT is the file `input` was read from: prints the refusal and returns true.
    bool refusesInput(const FileIdentity& input, const std::string& inputName, std::string_view what) const;

    // Writes the bytes `produce` hands to its sink, in pieces, on a thread of its own while the
    // next ones are made, and puts them in place. Returns the exit status: 0, or 1 after "cannot
    // write". What `produce` throws goes to the caller (OUT then keeps its content).
    int write(const std::function<void(const Sink&)>& produce) const;
    // The same for bytes made already.
    int write(std::span<const std::uint8_t> bytes) const;

private:
    std::string command_;
    std::string out_;
    std::string name_;
};

// Runs one command's body, the same guard for every command: standard output flushed before any
// message, "out of memory" for std::bad_alloc and the exception's text for any other, exit 1. A
// reader of standard output that goes away makes writes fail with "Broken pipe" instead of
// ending the process by SIGPIPE without a word.
int runCommand(std::string_view command, int (*body)(std::span<char* const>), std::span<char* const> args);

}  // namespace sonvaro::cli
