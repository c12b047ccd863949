// Runs the real sonvaro-cli through /bin/sh in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace sonvaro::test {

struct Result {
    int status;
    std::string out;
    std::string err;
};

inline std::string slurp(const std::filesystem::path& file) {
    const auto bytes = readBytes(file);
    return {bytes.begin(), bytes.end()};
}

// The program under test; SONVARO_CLI_UNDER_TEST names another build of it (an older one, to
// see a test fail before a change).
inline std::string cliProgram() {
    const char* other = std::getenv("SONVARO_CLI_UNDER_TEST");
    return other != nullptr && *other != '\0' ? other : SONVARO_CLI;
}

class CliTest : public ::testing::Test {
protected:
    // Runs "sonvaro-cli ARGS" with `input` on standard input.
    Result run(const std::string& args, const std::string& input = "") {
        writeBytes(dir_ / "stdin", input);
        return shell("{cli} " + args + " <" + quoted("stdin"));
    }

    // Runs a shell command line with standard output and error caught in files, after replacing
    // {cli} with the program and {dir} with the quoted temporary folder followed by "/".
    Result shell(std::string line) {
        for (std::size_t at; (at = line.find("{cli}")) != std::string::npos;) {
            line.replace(at, 5, shellQuote(cliProgram()));
        }
        for (std::size_t at; (at = line.find("{dir}")) != std::string::npos;) {
            line.replace(at, 5, shellQuote(dir_.path().string()) + "/");
        }
        const std::string command = "( " + line + " ) >" + quoted("stdout") + " 2>" + quoted("stderr");
        const int status = runCommand(command);
        return {status, slurp(dir_ / "stdout"), slurp(dir_ / "stderr")};
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string quoted(const std::string& name) const { return shellQuote(path(name)); }

    TempDir dir_;
};

}  // namespace sonvaro::test
