// The pure helpers of the Linux player: identifier text, command line, reading a file to play, and
// the SoundFont choice.
#include "lyrabox_plugin/linux/linux_system.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "linux_test_support.h"

namespace sonvaro::lyrabox_plugin {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(FormatGuidTest, GroupsAndLetterCases) {
    EXPECT_EQ(FormatGuid({}), "00000000-0000-0000-0000-000000000000");
    // The bytes AB CD fill both the second and the third group, so the expected text pins the
    // lower case to the third group alone. Bytes come out in the order given, with no swapping
    // inside a group.
    EXPECT_EQ(FormatGuid({0xAB, 0xCD, 0xEF, 0x01, 0xAB, 0xCD, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0x01, 0x23,
                          0x45, 0xFA}),
              "ABCDEF01-ABCD-abcd-EFAB-CDEF012345FA");
}

struct CommandLineRow {
    std::vector<std::string> args;
    std::string line;
};

class JoinCommandLineTest : public ::testing::TestWithParam<CommandLineRow> {};

TEST_P(JoinCommandLineTest, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(JoinCommandLine(GetParam().args), GetParam().line);
}

// An empty argument becomes a pair of quotes, since it would otherwise vanish from the line.
// Inside double quotes a shell still interprets the quote, dollar and backslash, so each gains a
// backslash: $HOME\x is written \$HOME\\x. Non-ASCII bytes alone call for no quotes.
INSTANTIATE_TEST_SUITE_P(
    Rows, JoinCommandLineTest,
    ::testing::Values(CommandLineRow{{"/usr/bin/sonvaro", "--flag=1"}, "/usr/bin/sonvaro --flag=1"},
                      CommandLineRow{{"prog", "with space"}, "prog \"with space\""},
                      CommandLineRow{{"prog", ""}, "prog \"\""},
                      CommandLineRow{{"prog", "say \"hi\" $HOME\\x"}, "prog \"say \\\"hi\\\" \\$HOME\\\\x\""},
                      CommandLineRow{{"prog", "音乐/旋律.mid"}, "prog 音乐/旋律.mid"},
                      CommandLineRow{{}, ""}));

TEST(ReadMidiFileTest, RefusesWhatIsNotAPlayableFile) {
    TempDir dir;
    // A regular, readable file, so only the check for the MThd header can refuse it.
    WriteFile(dir / "score.txt", "1155665");
    std::filesystem::create_directory(dir / "folder.mid");
    // Each row needs its own reason. /dev/zero opens and never reaches an end, so it has to be
    // refused by its file type: reading it whole would not finish.
    struct {
        std::filesystem::path path;
        // A fragment searched for anywhere in the error, which must also name the path.
        const char* message;
    } rows[] = {
        {dir / "missing.mid", "cannot read"},
        {dir / "folder.mid", "not a regular file"},
        {dir / "score.txt", "is not a MIDI file (it does not begin with an MThd header)"},
        {"/dev/zero", "not a regular file"},
    };
    for (const auto& row : rows) {
        std::string error;
        EXPECT_FALSE(ReadMidiFile(row.path.string(), error).has_value()) << row.path;
        EXPECT_NE(error.find(row.message), std::string::npos) << error;
        EXPECT_NE(error.find(row.path.string()), std::string::npos) << error;
    }
}

TEST(ReadMidiFileTest, ReadsAWholeMelody) {
    TempDir dir;
    const auto path = testing::MakeMelody(dir, "one.mid", u"1");
    std::string error;
    const auto bytes = ReadMidiFile(path.string(), error);
    ASSERT_TRUE(bytes.has_value()) << error;
    // Comparing with the size on disk catches a read that stops early, which has_value() alone
    // would let pass.
    EXPECT_EQ(bytes->size(), std::filesystem::file_size(path));
}

TEST(ReadMidiFileTest, RefusesAnUnreadableFile) {
    // Root bypasses permission bits, so the read would succeed and the expectations below would
    // fail.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    const auto path = testing::MakeMelody(dir, "locked.mid", u"1");
    std::filesystem::permissions(path, std::filesystem::perms::none);
    std::string error;
    EXPECT_FALSE(ReadMidiFile(path.string(), error).has_value());
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

class ChooseSoundFontTest : public ::testing::Test {
protected:
    // One byte of text is enough because the choice rests on a file's existence, not its content.
    // GoogleTest builds a new fixture for each test, so links or files added by one are not seen
    // by another.
    ChooseSoundFontTest() {
        WriteFile(dir / "first.sf2", "x");
        WriteFile(dir / "second.sf2", "x");
    }
    TempDir dir;
};

TEST_F(ChooseSoundFontTest, TakesTheFirstCandidateThatExists) {
    // second.sf2 is listed ahead of first.sf2, so the result shows that list order decides, not
    // name order, and that an absent entry is skipped.
    const auto choice = ChooseSoundFont(nullptr, {dir / "absent.sf2", dir / "second.sf2", dir / "first.sf2"});
    EXPECT_EQ(choice.path, dir / "second.sf2");
    EXPECT_FALSE(choice.fromEnvironment);
    EXPECT_EQ(ChooseSoundFont("", {dir / "first.sf2"}).path, dir / "first.sf2")
        << "an empty variable is unset";
}

TEST_F(ChooseSoundFontTest, FollowsASymlinkAsDebianAlternativesDo) {
    std::filesystem::create_symlink(dir / "second.sf2", dir / "default-GM.sf2");
    // The result is the link's own path, not the file it points to.
    EXPECT_EQ(ChooseSoundFont(nullptr, {dir / "default-GM.sf2"}).path, dir / "default-GM.sf2");
}

TEST_F(ChooseSoundFontTest, TheEnvironmentWinsAndIsNeverReplaced) {
    const std::string named = (dir / "first.sf2").string();
    auto choice = ChooseSoundFont(named.c_str(), {dir / "second.sf2"});
    EXPECT_EQ(choice.path, dir / "first.sf2");
    EXPECT_TRUE(choice.fromEnvironment);

    const std::string missing = (dir / "gone.sf2").string();
    // second.sf2 exists, yet the path stays empty: a named file that is missing gives an error
    // instead of falling back to the candidates.
    choice = ChooseSoundFont(missing.c_str(), {dir / "second.sf2"});
    EXPECT_TRUE(choice.path.empty());
    EXPECT_NE(choice.error.find("SONVARO_SOUNDFONT"), std::string::npos) << choice.error;
    EXPECT_NE(choice.error.find(missing), std::string::npos) << choice.error;
}

TEST_F(ChooseSoundFontTest, NothingFoundSaysWhereItLooked) {
    const auto choice = ChooseSoundFont(nullptr, {dir / "a.sf2", dir / "b.sf2"});
    EXPECT_TRUE(choice.path.empty());
    EXPECT_NE(choice.error.find("no General MIDI SoundFont found"), std::string::npos) << choice.error;
    // Looking for the last candidate shows that the message goes beyond the first place tried.
    EXPECT_NE(choice.error.find((dir / "b.sf2").string()), std::string::npos) << choice.error;
}

}  // namespace
}  // namespace sonvaro::lyrabox_plugin
