// A replaced file survives a crash or a power loss whole: the new bytes are flushed to the disk
// before the rename makes them the target, and the folder after it. Seen from outside, through an
// LD_PRELOAD shim that records every fsync (with the size of what it flushed) and every rename of
// a real program writing through OutputFile; and a disk whose flush fails leaves the old file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace sonvaro {
namespace {

namespace fs = std::filesystem;

struct ShimRun {
    int status;
    std::vector<std::string> log;
};

ShimRun writeUnderShim(const fs::path& dir, const fs::path& target, const std::string& text, bool failFsync) {
    const fs::path log = dir / "shim.log";
    std::string command = "SONVARO_SHIM_LOG=" + test::shellQuote(log.string()) +
                          " LD_PRELOAD=" + test::shellQuote(SONVARO_FSYNC_SHIM) +
                          // A sanitizer's run time wants to be loaded first; the shim only wraps two calls.
                          " ASAN_OPTIONS=verify_asan_link_order=0";
    if (failFsync) command += " SONVARO_SHIM_FAIL_FSYNC=1";
    command += " " + test::shellQuote(SONVARO_WRITE_FILE) + " " + test::shellQuote(target.string()) + " " +
               test::shellQuote(text) + " 2>" + test::shellQuote((dir / "err").string());
    ShimRun run{test::runCommand(command), {}};
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) run.log.push_back(line);
    fs::remove(log);
    return run;
}

std::string content(const fs::path& file) {
    const auto bytes = test::readBytes(file);
    return {bytes.begin(), bytes.end()};
}

TEST(DurableWrite, FlushesTheBytesBeforeTheRenameAndTheFolderAfterIt) {
    test::TempDir dir;
    const fs::path folder = fs::canonical(dir.path());
    const fs::path target = folder / "song.mid";
    test::writeBytes(target, "the old file");
    const ShimRun run = writeUnderShim(folder, target, "the new bytes", false);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(content(target), "the new bytes");

    // fsync file <temporary> 13, then rename <temporary> <target>, then fsync folder <folder>.
    ASSERT_EQ(run.log.size(), 3u) << ::testing::PrintToString(run.log);
    std::istringstream flush(run.log[0]);
    std::string word, kind, temporary;
    long long size = -1;
    flush >> word >> kind >> temporary >> size;
    EXPECT_EQ(word + " " + kind, "fsync file");
    EXPECT_EQ(fs::path(temporary).parent_path(), folder);
    EXPECT_NE(fs::path(temporary), target);
    EXPECT_EQ(size, 13) << "every byte written before the flush";
    EXPECT_EQ(run.log[1], "rename " + temporary + " " + target.string());
    EXPECT_EQ(run.log[2].rfind("fsync folder " + folder.string() + " ", 0), 0u) << run.log[2];
}

TEST(DurableWrite, AFlushThatFailsLeavesTheOldFileAndNoTemporary) {
    test::TempDir dir;
    const fs::path folder = fs::canonical(dir.path());
    const fs::path target = folder / "song.mid";
    test::writeBytes(target, "the old file");
    const ShimRun run = writeUnderShim(folder, target, "the new bytes", true);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(content(folder / "err"), "Input/output error\n");
    EXPECT_EQ(content(target), "the old file");
    ASSERT_EQ(run.log.size(), 1u) << "no rename after a failed flush: " << ::testing::PrintToString(run.log);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"err", "song.mid"}));
}

}  // namespace
}  // namespace sonvaro
