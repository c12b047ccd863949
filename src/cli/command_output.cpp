/*
 * Opens, fills and commits a command's output and turns failures into one message line and an exit
 * status. The streaming write() opens OUT at the first chunk, passes the chunks to a
 * BackgroundWriter and commits only after finish() has returned; the other write() does it all on
 * the calling thread. Only filesystem errors are handled there, and other exceptions reach
 * runCommand() unless the command catches them first.
 */
#include "cli/command_output.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <utility>

#include "cli/background_writer.h"
#include "io/output_file.h"
#include "tool/score_error.h"

namespace sonvaro::cli {

namespace {

OutputFile& open(std::optional<OutputFile>& file, const std::string& out) {
    if (out == "-") {
        file.emplace(OutputFile::StandardOutputTag{});
    } else {
        file.emplace(std::filesystem::path(out));
    }
    return *file;
}

}  // namespace

// out_ is declared before name_, so name_ is built from the moved-in value, not from the emptied
// parameter.
CommandOutput::CommandOutput(std::string_view command, std::string out)
    : command_(command), out_(std::move(out)), name_(out_ == "-" ? "<stdout>" : escapeForOneLine(out_)) {}

bool CommandOutput::refusesInput(const FileIdentity& input, const std::string& inputName,
                                 std::string_view what) const {
    const FileIdentity out = toStandardOutput() ? identityOfStandardOutput() : identityOfPath(out_);
    const std::optional<std::string> refusal = refuseOverwritingInput(input, out, name_, inputName, what);
    if (!refusal) return false;
    std::cerr << "sonvaro-cli " << command_ << ": " << *refusal << '\n';
    return true;
}

int CommandOutput::write(const std::function<void(const Sink&)>& produce) const {
    try {
        std::optional<OutputFile> file;
        // Declared after file, so on an exception the writer is destroyed first and its thread
        // joined while the OutputFile it refers to still exists.
        std::optional<BackgroundWriter> writer;
        const auto start = [&] {
            if (!writer) writer.emplace(open(file, out_));
        };
        produce([&](std::string_view chunk) {
            start();
            writer->push(chunk);
        });
        start();  // nothing made is still a file
        // finish() throws if a write failed, so commit() is not reached with chunks missing.
        writer->finish();
        writer.reset();
        file->commit();
    } catch (const std::filesystem::filesystem_error& e) {
        std::cerr << "sonvaro-cli " << command_ << ": cannot write " << name_ << ": " << e.code().message()
                  << '\n';
        return 1;
    }
    return 0;
}

int CommandOutput::write(std::span<const std::uint8_t> bytes) const {
    try {
        std::optional<OutputFile> file;
        open(file, out_).write(bytes);
        file->commit();
    } catch (const std::filesystem::filesystem_error& e) {
        std::cerr << "sonvaro-cli " << command_ << ": cannot write " << name_ << ": " << e.code().message()
                  << '\n';
        return 1;
    }
    return 0;
}

int runCommand(std::string_view command, int (*body)(std::span<char* const>), std::span<char* const> args) {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    try {
        // The body's own status is returned as it is; only an exception leads to the 1 below.
        return body(args);
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        std::cerr << "sonvaro-cli " << command << ": out of memory\n";
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "sonvaro-cli " << command << ": " << e.what() << '\n';
    }
    return 1;
}

}  // namespace sonvaro::cli
