// OutputFile on POSIX systems: a writer that opens the file by name, and signals that end a
// process while its temporary file exists. (What the target may be is shown through the
// command line in tests/cli.)
#include "io/output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace sonvaro {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string slurp(const fs::path& file) {
    const auto bytes = test::readBytes(file);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// An audio renderer opens its output by name: it writes to path(), the caller commits.
TEST(OutputFileTest, WriterThatOpensByName) {
    TempDir dir;
    const fs::path target = dir / "song.wav";
    test::writeBytes(target, "previous");
    fs::permissions(target, fs::perms(0640));
    {
        OutputFile out(target);
        ASSERT_TRUE(out.replacesTarget());
        EXPECT_EQ(out.path().parent_path(), dir.path());
        EXPECT_NE(out.path(), target);
        std::FILE* file = std::fopen(out.path().c_str(), "wb");  // truncates the empty temporary file
        ASSERT_NE(file, nullptr);
        std::fputs("rendered", file);
        std::fclose(file);
        EXPECT_EQ(slurp(target), "previous");
        out.commit();
    }
    EXPECT_EQ(slurp(target), "rendered");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"song.wav"});

    // Not committed (the render failed): the target stays, the temporary file goes.
    {
        OutputFile out(target);
        test::writeBytes(out.path(), "half");
    }
    EXPECT_EQ(slurp(target), "rendered");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"song.wav"});
}

TEST(OutputFileTest, DeviceIsWrittenThroughByName) {
    OutputFile out("/dev/null");
    EXPECT_FALSE(out.replacesTarget());
    EXPECT_EQ(out.path(), fs::path("/dev/null"));
    const std::uint8_t bytes[] = {1, 2, 3};
    out.write(bytes);
    out.commit();
    EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
}

// A real signal to a real process that holds a temporary file: the file is removed and the
// process still ends by that signal.
class OutputFileSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(OutputFileSignalTest, TemporaryFileRemovedProcessEndsBySignal) {
    const int signal = GetParam();
    TempDir dir;
    const fs::path target = dir / "out.mid";
    test::writeBytes(target, "previous");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        OutputFile out(target);
        const std::vector<std::uint8_t> bytes(1 << 20, 0x42);
        out.write(bytes);
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) {
            ::_exit(2);
        }
        while (true) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(names(dir.path()).size(), 2u);  // the target and the temporary file
    ASSERT_EQ(::kill(child, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"out.mid"});
    EXPECT_EQ(slurp(target), "previous");
}

INSTANTIATE_TEST_SUITE_P(Signals, OutputFileSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

volatile sig_atomic_t gCaught = 0;
extern "C" void noteCaught(int) { gCaught = 1; }

// A file left to the program on a signal (a recording the program completes when interrupted):
// with a handler of the program's own, the temporary file stays for the program, which commits
// it; without one, it is removed and the process ends by the signal, as for any other file.
TEST(OutputFileTest, LeftToTheProgramOnASignalItHandles) {
    for (const bool programHandles : {true, false}) {
        SCOPED_TRACE(programHandles);
        TempDir dir;
        const fs::path target = dir / "live.wav";
        test::writeBytes(target, "previous");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            if (programHandles) {
                ::signal(SIGTERM, noteCaught);
            }
            OutputFile out(target, OutputFile::OnSignal::leaveToProgram);
            const std::vector<std::uint8_t> bytes{'n', 'e', 'w'};
            out.write(bytes);
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) {
                ::_exit(2);
            }
            while (gCaught == 0) {
                ::usleep(1000);  // pause() would miss a signal that came just before it
            }
            out.commit();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(::kill(child, SIGTERM), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(names(dir.path()), std::vector<std::string>{"live.wav"});
        if (programHandles) {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(slurp(target), "new");
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), SIGTERM);
            EXPECT_EQ(slurp(target), "previous");
        }
    }
}

}  // namespace
}  // namespace sonvaro
