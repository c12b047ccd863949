// The Windows pieces that need no window: identifier text, code-page conversions, the MCI
// commands, the reading of a file to play and the private copies of ended processes.
#include "lyrabox_plugin/windows/windows_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <thread>

namespace sonvaro::lyrabox_plugin {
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

// A converted file in small: 400 ticks per quarter, 487804 µs per quarter, two quarter notes (it
// ends at tick 800, 975.608 ms).
const unsigned char kTwoQuarters[] = {
    'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,    1,    0x01, 0x90, 'M',  'T',  'r',
    'k',  0,    0,    0,    29,   0x00, 0xff, 0x51, 0x03, 0x07, 0x71, 0x7c, 0x00, 0x90, 0x3c, 0x40, 0x83,
    0x10, 0x80, 0x3c, 0x40, 0x00, 0x90, 0x3e, 0x40, 0x83, 0x10, 0x80, 0x3e, 0x40, 0x00, 0xff, 0x2f, 0x00};

std::filesystem::path WriteTwoQuarters(const wchar_t* name) {
    const auto file = std::filesystem::temp_directory_path() / name;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(kTwoQuarters), sizeof kTwoQuarters);
    return file;
}

TEST(PlatformTest, TheMciCommandsOfEachCall) {
    const auto file = WriteTwoQuarters(L"sonvaro mci commands.mid");
    const std::wstring alias = WindowsPlayerPlatform::kAlias;

    WindowsPlayerPlatform player;
    std::vector<std::wstring> sent;
    player.ObserveCommands([&sent](const std::wstring& command, MCIERROR) { sent.push_back(command); });
    ASSERT_EQ(player.Play(ToUtf8String(file.c_str()), PlayOptions{400, 50, true}), std::nullopt);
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
    std::vector<std::wstring> sent;
    player.ObserveCommands([&sent](const std::wstring& command, MCIERROR) { sent.push_back(command); });
    EXPECT_EQ(player.Pause()->reason, "not-playing");
    // The passage from the second note to the end of the third, looped.
    PlayOptions passage;
    passage.fromTick = 400;
    passage.toTick = 1200;
    passage.loop = true;
    ASSERT_EQ(player.Play(ToUtf8String(file.c_str()), passage), std::nullopt);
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
    // First MCI's mode, asked by every call (a playback may have ended meanwhile), then the pause.
    EXPECT_EQ(sent[before], L"status " + alias + L" mode");
    EXPECT_EQ(sent[before + 1], L"pause " + alias);
    if (!paused) {
        player.Seek(800);
        EXPECT_EQ(sent.back(), L"seek " + alias + L" to 975");
        EXPECT_EQ(player.Position().state, PlayerPosition::State::Paused);
        player.Resume();
        EXPECT_EQ(sent[sent.size() - 2], L"status " + alias + L" mode");
        EXPECT_EQ(sent.back(), L"play " + alias + L" from 975 to 1463");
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
    // A seek while playing is a "play ... from", kept to the passage: before it, from its start.
    player.Seek(0);
    EXPECT_EQ(sent.back(), L"play " + alias + L" from 487 to 1463");
    // For the record: what MCI was told, and what it answered to the pause.
    std::cout << "MCI commands of the practice controls (pause answered "
              << (paused ? paused->message : std::string("success")) << "):\n";
    for (const std::wstring& command : sent) std::cout << "  " << ToUtf8String(command.c_str()) << '\n';
    player.Stop();
    EXPECT_EQ(player.Position().state, PlayerPosition::State::Stopped);
    std::filesystem::remove(file);
}

TEST(PlatformTest, AStartPastTheEndStartsAtTheEndWithoutOverflow) {
    EXPECT_EQ(MciMilliseconds(0.4878), 487u);
    EXPECT_EQ(MciMilliseconds(-1.0), 0u);
    EXPECT_EQ(MciMilliseconds(std::numeric_limits<double>::quiet_NaN()), 0u);
    EXPECT_EQ(MciMilliseconds(1e300), 0xFFFFFFFFu) << "MCI's positions are 32-bit";

    const auto file = WriteTwoQuarters(L"sonvaro start past the end.mid");
    const std::wstring alias = WindowsPlayerPlatform::kAlias;
    struct Row {
        std::int64_t startTick;
        std::wstring play;
    };
    const Row rows[] = {
        {0, L"play " + alias},
        {400, L"play " + alias + L" from 487"},
        {800, L"play " + alias + L" from 975"},  // the end: nothing left to play
        {801, L"play " + alias + L" from 975"},
        {1'000'000'000'000, L"play " + alias + L" from 975"},
        {std::numeric_limits<std::int64_t>::max(), L"play " + alias + L" from 975"},
    };
    WindowsPlayerPlatform player;
    std::wstring last;
    player.ObserveCommands([&last](const std::wstring& command, MCIERROR) {
        if (command.rfind(L"play ", 0) == 0) last = command;
    });
    for (const Row& row : rows) {
        last.clear();
        ASSERT_EQ(player.Play(ToUtf8String(file.c_str()), PlayOptions{row.startTick, std::nullopt, false}),
                  std::nullopt)
            << row.startTick;
        EXPECT_EQ(last, row.play) << row.startTick;
        const PlayerPosition position = player.Position();
        EXPECT_LE(position.tick, 800) << row.startTick;
        EXPECT_GE(position.tick, 0) << row.startTick;
    }
    player.Stop();
    std::filesystem::remove(file);
}

// The copies of ended processes go when a player starts; those of running ones, and files of other
// names, stay.
TEST(PrivateCopyTest, ANewPlayerRemovesTheCopiesOfEndedProcesses) {
    const std::wstring folder = TemporaryFolder();
    ASSERT_FALSE(folder.empty());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION ended{};
    wchar_t command[] = L"cmd.exe /c exit";
    ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &ended));
    WaitForSingleObject(ended.hProcess, INFINITE);
    const DWORD endedPid = ended.dwProcessId;
    CloseHandle(ended.hThread);
    CloseHandle(ended.hProcess);  // its number is free from here on

    const auto name = [&folder](DWORD pid, const wchar_t* rest) {
        return std::filesystem::path(folder + L"lyrabox_plugin_" + std::to_wstring(pid) + rest);
    };
    const std::filesystem::path stale[] = {name(endedPid, L"_0.mid"), name(endedPid, L"_17.mid")};
    const std::filesystem::path kept[] = {
        name(GetCurrentProcessId(), L"_900.mid"),  // this process's own
        name(endedPid, L"_notes.mid"),             // not a copy's name
        name(endedPid, L"_1.txt"),
    };
    for (const auto& file : stale) std::ofstream(file) << "MThd";
    for (const auto& file : kept) std::ofstream(file) << "MThd";

    WindowsPlayerPlatform player;
    for (const auto& file : stale) EXPECT_FALSE(std::filesystem::exists(file)) << file;
    for (const auto& file : kept) {
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
        std::filesystem::remove(file);
    }
    EXPECT_EQ(RemoveStaleCopies(folder), 0);
}

// What a play request answers for files that MCI would mishandle or that are broken.
TEST(ReadMidiFileTest, NamesWhyAFileCannotBePlayed) {
    const auto folder = std::filesystem::temp_directory_path() / L"sonvaro read \u6d4b\u8bd5";
    std::filesystem::create_directories(folder / L"folder.mid");
    const auto write = [&folder](const wchar_t* name, std::string_view bytes) {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    };
    const std::string good(reinterpret_cast<const char*>(kTwoQuarters), sizeof kTwoQuarters);
    struct Row {
        std::filesystem::path path;
        MidiFileRead::Outcome outcome;
        const char* reason;
        const char* message;
    };
    const Row rows[] = {
        {write(L"good.mid", good), MidiFileRead::Outcome::Read, "", ""},
        {folder / L"missing.mid", MidiFileRead::Outcome::Missing, "", ""},
        {folder / L"no folder" / L"a.mid", MidiFileRead::Outcome::Missing, "", ""},
        {folder / L"folder.mid", MidiFileRead::Outcome::Refused, "unreadable-file", "it is a folder"},
        {write(L"notes.txt", "[p:1]\n1155665\n"), MidiFileRead::Outcome::Refused, "not-midi",
         "is not a MIDI file (it does not begin with an MThd header)"},
        {write(L"empty.mid", ""), MidiFileRead::Outcome::Refused, "not-midi", "is not a MIDI file"},
        {write(L"header.mid", good.substr(0, 14)), MidiFileRead::Outcome::Refused, "not-midi",
         "is not a MIDI file (it holds 0 of its 1 tracks)"},
        {write(L"cut.mid", good.substr(0, 40)), MidiFileRead::Outcome::Refused, "not-midi",
         "is not a MIDI file (a chunk runs past the end of the file)"},
    };
    for (const Row& row : rows) {
        const std::string shown = ToUtf8String(row.path.c_str());
        const MidiFileRead read = ReadMidiFile(row.path.wstring(), shown);
        EXPECT_EQ(read.outcome, row.outcome) << shown << ": " << read.failure.message;
        EXPECT_EQ(read.failure.reason, row.reason) << shown;
        EXPECT_NE(read.failure.message.find(row.message), std::string::npos) << read.failure.message;
        if (row.outcome == MidiFileRead::Outcome::Refused) {
            EXPECT_NE(read.failure.message.find(shown), std::string::npos) << read.failure.message;
        }
        if (row.outcome == MidiFileRead::Outcome::Read) {
            EXPECT_EQ(read.bytes.size(), good.size());
            EXPECT_EQ(read.timing.endTick(), 800);
        }
    }

    // Held open without sharing by another program: there, but not readable now.
    const auto held = write(L"held.mid", good);
    HANDLE lock = CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    const MidiFileRead read = ReadMidiFile(held.wstring(), "held.mid");
    CloseHandle(lock);
    EXPECT_EQ(read.outcome, MidiFileRead::Outcome::Refused);
    EXPECT_EQ(read.failure.reason, "unreadable-file");
    EXPECT_EQ(read.failure.message.rfind("cannot read \"held.mid\": ", 0), 0u) << read.failure.message;
    EXPECT_NE(read.failure.message.find("(Windows error 32)"), std::string::npos) << read.failure.message;
    std::filesystem::remove_all(folder);
}

TEST(PlatformTest, MciErrorsThatSayWhyAFileCannotBePlayedHaveAReason) {
    EXPECT_EQ(MciErrorReason(MCIERR_FILE_NOT_FOUND), "missing-file");
    EXPECT_EQ(MciErrorReason(MCIERR_INVALID_FILE), "not-midi");
    EXPECT_EQ(MciErrorReason(MCIERR_FILE_READ), "unreadable-file");
    EXPECT_EQ(MciErrorReason(MCIERR_SEQ_NOMIDIPRESENT), "no-audio-output");
    EXPECT_EQ(MciErrorReason(MCIERR_UNRECOGNIZED_COMMAND), "");
    EXPECT_EQ(DescribeSystemError(ERROR_SHARING_VIOLATION).find("(Windows error 32)") != std::string::npos,
              true);
}

// Bound to the thread that made it: the channel's handler refuses every other thread's calls.
TEST(PlatformTest, OnlyTheThreadThatMadeThePlayerMayCallIt) {
    WindowsPlayerPlatform player;
    EXPECT_TRUE(player.AcceptsCallsOnThisThread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = player.AcceptsCallsOnThisThread(); }).join();
    EXPECT_FALSE(elsewhere);
}

}  // namespace
}  // namespace sonvaro::lyrabox_plugin
