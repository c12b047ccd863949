// The Windows pieces that need no window: identifier text, code-page conversions, the MCI command.
#include "lyrabox_plugin/windows/windows_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace lyrabox_plugin {
namespace {

TEST(FormatGuidTest, UpperCaseExceptTheThirdGroupAndZeroPadded) {
    const GUID letters{0xABCDEF01, 0xABCD, 0xABCD, {0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03, 0x04, 0x05}};
    EXPECT_EQ(FormatGuid(letters), "ABCDEF01-ABCD-abcd-ABCD-EF0102030405");
    const GUID small{0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 0x9}};
    EXPECT_EQ(FormatGuid(small), "00000001-0002-0003-0000-000000000009");
}

TEST(TextConversionTest, Utf8ToWideKeepsEveryCharacterAndRefusesBrokenBytes) {
    EXPECT_EQ(Utf8ToWide("C:/a b/\xe6\x97\x8b\xe5\xbe\x8b.mid"), std::wstring(L"C:/a b/\u65cb\u5f8b.mid"));
    EXPECT_EQ(Utf8ToWide(""), std::wstring());
    EXPECT_EQ(Utf8ToWide("\xff\xfe"), std::nullopt);
    EXPECT_EQ(Utf8ToWide("a\xe6\x97"), std::nullopt);  // cut inside a character
    const std::string longPath(4000, 'x');             // no fixed buffer cuts a long path
    EXPECT_EQ(Utf8ToWide(longPath)->size(), 4000u);
}

TEST(TextConversionTest, NarrowConversionsRoundTheWideApi) {
    EXPECT_EQ(ToUtf8String(L"C:\\\u76ee\u5f55 x"), "C:\\\xe7\x9b\xae\xe5\xbd\x95 x");
    EXPECT_EQ(ToOemString(L"\"host.exe\" --flag"), "\"host.exe\" --flag");
    EXPECT_EQ(ToOemString(L""), "");
    EXPECT_EQ(ToNarrowString(L"abc", 12345), "");  // no such code page: the empty text
}

TEST(OpenCommandTest, QuotesThePathAndRefusesAQuoteInIt) {
    EXPECT_EQ(BuildOpenCommand(L"C:/my music/\u65cb.mid", L"m"),
              std::wstring(L"open \"C:/my music/\u65cb.mid\" type sequencer alias m"));
    EXPECT_EQ(BuildOpenCommand(L"C:/a\" alias x wait.mid", L"m"), std::nullopt);
}

TEST(PlatformTest, VersionChecksAndMciErrorTexts) {
    EXPECT_TRUE(IsWindowsVersionOrGreater(5, 1, 0));
    EXPECT_FALSE(IsWindowsVersionOrGreater(99, 0, 0));
    EXPECT_EQ(DescribeMciError(275).rfind("MCI error 275", 0), 0u);
}

TEST(PlatformTest, SequencerTempoFollowsTheFileAndTheSpeed) {
    EXPECT_EQ(SequencerTempo(487804, 100), 123);
    EXPECT_EQ(SequencerTempo(487804, 50), 62);
    EXPECT_EQ(SequencerTempo(500000, 400), 480);
    EXPECT_EQ(SequencerTempo(0, 25), 30) << "no tempo: 120 quarters per minute";
}

TEST(PlatformTest, TheMciCommandsOfEachCall) {
    // A converted file in small: 400 ticks per quarter, 487804 µs per quarter, two quarter notes.
    const unsigned char bytes[] = {
        'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,    1,    0x01, 0x90, 'M',  'T',  'r',
        'k',  0,    0,    0,    29,   0x00, 0xff, 0x51, 0x03, 0x07, 0x71, 0x7c, 0x00, 0x90, 0x3c, 0x40, 0x83,
        0x10, 0x80, 0x3c, 0x40, 0x00, 0x90, 0x3e, 0x40, 0x83, 0x10, 0x80, 0x3e, 0x40, 0x00, 0xff, 0x2f, 0x00};
    const auto file = std::filesystem::temp_directory_path() / L"sonvaro mci commands.mid";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    const std::wstring alias = WindowsPlayerPlatform::kAlias;

    WindowsPlayerPlatform player;
    ASSERT_EQ(player.Play(ToUtf8String(file.c_str()), PlayOptions{400, 50, true}), std::nullopt);
    const auto& sent = player.SentCommands();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0], L"stop " + alias);
    EXPECT_EQ(sent[1], L"close " + alias);
    // A private copy in the temporary folder, not the file itself: MCI holds what it plays open.
    EXPECT_EQ(sent[2].rfind(L"open \"", 0), 0u);
    EXPECT_NE(sent[2].find(L"lyrabox_plugin_"), std::wstring::npos);
    EXPECT_EQ(sent[2].find(file.filename().wstring()), std::wstring::npos);
    EXPECT_EQ(sent[3], L"set " + alias + L" time format milliseconds");
    EXPECT_EQ(sent[4], L"set " + alias + L" tempo 62");   // 123 quarters per minute, halved
    EXPECT_EQ(sent[5], L"play " + alias + L" from 487");  // tick 400: one quarter of 487.804 ms

    ASSERT_EQ(player.SetSpeed(200), std::nullopt);
    EXPECT_EQ(sent.back(), L"set " + alias + L" tempo 246");
    const std::size_t before = sent.size();
    const PlayerPosition position = player.Position();
    EXPECT_EQ(position.speedPercent, 200);
    EXPECT_TRUE(position.loop);
    ASSERT_GT(sent.size(), before);
    EXPECT_EQ(sent[before], L"status " + alias + L" mode");

    player.Stop();
    EXPECT_EQ(sent[sent.size() - 2], L"stop " + alias);
    EXPECT_EQ(sent.back(), L"close " + alias);
    EXPECT_EQ(player.Position().state, PlayerPosition::State::Stopped);
    std::filesystem::remove(file);
}

TEST(PlatformTest, TheMciCommandsOfThePracticeControls) {
    // Four quarter notes at 487804 µs per quarter, 400 ticks per quarter.
    const unsigned char bytes[] = {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,    1,
                                   0x01, 0x90, 'M',  'T',  'r',  'k',  0,    0,    0,    47,   0x00, 0xff,
                                   0x51, 0x03, 0x07, 0x71, 0x7c, 0x00, 0x90, 0x3c, 0x40, 0x83, 0x10, 0x80,
                                   0x3c, 0x40, 0x00, 0x90, 0x3e, 0x40, 0x83, 0x10, 0x80, 0x3e, 0x40, 0x00,
                                   0x90, 0x40, 0x40, 0x83, 0x10, 0x80, 0x40, 0x40, 0x00, 0x90, 0x41, 0x40,
                                   0x83, 0x10, 0x80, 0x41, 0x40, 0x00, 0xff, 0x2f, 0x00};
    const auto file = std::filesystem::temp_directory_path() / L"sonvaro mci practice.mid";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    const std::wstring alias = WindowsPlayerPlatform::kAlias;

    WindowsPlayerPlatform player;
    EXPECT_EQ(player.Pause(), std::optional<std::string>("nothing is playing"));
    // The passage from the second note to the end of the third, looped.
    PlayOptions passage;
    passage.fromTick = 400;
    passage.toTick = 1200;
    passage.loop = true;
    ASSERT_EQ(player.Play(ToUtf8String(file.c_str()), passage), std::nullopt);
    const auto& sent = player.SentCommands();
    EXPECT_EQ(sent.back(), L"play " + alias + L" from 487 to 1463");
    // MCI tells the end only to a window: the position poll starts the passage again.
    player.Position();
    const std::wstring again = L"play " + alias + L" from 487 to 1463";
    const bool restarted = std::find(sent.end() - 2, sent.end(), again) != sent.end();
    const bool stillPlaying = sent.back() == L"status " + alias + L" position";
    EXPECT_TRUE(restarted || stillPlaying) << ToUtf8String(sent.back().c_str());

    // Pause, seek while paused, resume: the seek leaves the device stopped, so the resume plays.
    const std::size_t before = sent.size();
    const auto paused = player.Pause();
    EXPECT_EQ(sent[before], L"pause " + alias);
    if (!paused) {
        player.Seek(800);
        EXPECT_EQ(sent.back(), L"seek " + alias + L" to 975");
        EXPECT_EQ(player.Position().state, PlayerPosition::State::Paused);
        player.Resume();
        EXPECT_EQ(sent[sent.size() - 2], L"status " + alias + L" mode");
        EXPECT_EQ(sent.back(), L"play " + alias + L" to 1463");
    }
    // Pause and resume alone: MCI's own pair (or, when the sequencer had already stopped, as
    // Wine's may without a device to sound on, the passage played on from where it is).
    if (!paused) {
        player.Pause();
        EXPECT_EQ(sent.back(), L"pause " + alias);
        player.Resume();
        EXPECT_EQ(sent[sent.size() - 2], L"status " + alias + L" mode");
        EXPECT_TRUE(sent.back() == L"resume " + alias || sent.back() == L"play " + alias + L" to 1463")
            << ToUtf8String(sent.back().c_str());
    }
    // A seek while playing is a "play ... from", kept to the passage.
    player.Seek(0);
    EXPECT_EQ(sent.back(), L"play " + alias + L" from 0 to 1463");
    // For the record: what MCI was told, and what it answered to the pause.
    std::cout << "MCI commands of the practice controls (pause answered "
              << (paused ? *paused : std::string("success")) << "):\n";
    for (const std::wstring& command : sent) std::cout << "  " << ToUtf8String(command.c_str()) << '\n';
    player.Stop();
    EXPECT_EQ(player.Position().state, PlayerPosition::State::Stopped);
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace lyrabox_plugin
