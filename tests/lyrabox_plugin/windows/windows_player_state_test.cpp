// The MCI player as the channel drives it, under Wine: every call through the protocol's handler,
// run on the player's own thread and answered on this one (the host's), each step's reply, the MCI
// commands it sent and the state after it, by the table both players share; and two players in
// one process, each with its own device and private copy.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../player_state_table.h"
#include "channel/method_call.h"
#include "lyrabox_plugin/windows/windows_player.h"
#include "recorded_reply.h"

namespace sonvaro::lyrabox_plugin {
namespace {

using sonvaro::channel::MethodCall;
using sonvaro::channel::Value;
using sonvaro::channel::testing::RecordInto;
using sonvaro::channel::testing::Reply;
using namespace state_table;

// Pumps this thread's messages (the answers come that way) until `done` or a generous deadline.
template <typename Done>
bool PumpUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    return true;
}

// A player driven through the channel's handler, its MCI commands recorded (on its thread).
struct DrivenPlayer {
    // The record first: the player, going first, still tells it of its last commands.
    std::mutex mutex;
    std::vector<std::wstring> commands;
    WindowsPlayerPlatform player;

    DrivenPlayer() {
        player.ObserveCommands([this](const std::wstring& command, MCIERROR) {
            std::lock_guard<std::mutex> lock(mutex);
            commands.push_back(command);
        });
    }
    std::shared_ptr<Reply> Call(const std::string& method, Value arguments = Value()) {
        auto reply = std::make_shared<Reply>();
        HandleMethodCall(player, MethodCall(method, std::move(arguments)), RecordInto(reply));
        EXPECT_TRUE(PumpUntil([&] { return reply->count > 0; })) << method << " was never answered";
        return reply;
    }
    // The commands sent since the last call, but the status queries, as the table writes them.
    std::vector<std::wstring> TakeCommands() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::wstring> taken;
        for (std::wstring command : std::exchange(commands, {})) {
            if (command.rfind(L"status ", 0) == 0) continue;
            if (command.rfind(L"open ", 0) == 0) command = L"open";
            for (auto at = command.find(player.alias()); at != std::wstring::npos;
                 at = command.find(player.alias())) {
                command.replace(at, player.alias().size(), L"A");
            }
            taken.push_back(command);
        }
        return taken;
    }
    PlayerPosition Position() {
        const auto reply = Call("position");
        return PositionFromValue(reply->value).value_or(PlayerPosition{});
    }
};

std::string Utf8(const std::filesystem::path& path) { return ToUtf8String(path.c_str()); }

std::string Narrow(const std::vector<std::wstring>& commands) {
    std::string text;
    for (const auto& command : commands) text += "[" + ToUtf8String(command.c_str()) + "] ";
    return text;
}

class StateTable : public ::testing::TestWithParam<Sequence> {
protected:
    static void SetUpTestSuite() {
        const auto folder = std::filesystem::temp_directory_path() / L"sonvaro state table";
        std::filesystem::create_directories(folder);
        const auto write = [&folder](const wchar_t* name, const std::string& bytes) {
            std::ofstream(folder / name, std::ios::binary) << bytes;
            return Utf8(folder / name);
        };
        files.melody = write(L"melody.mid", MelodyBytes(64));
        files.shortMelody = write(L"short.mid", MelodyBytes(1));
        files.notMidi = write(L"not midi.mid", "this is no MIDI file");
        files.withNul = files.melody + std::string(1, '\0') + ".x";
        files.withQuote = Utf8(folder) + "\\with\"quote.mid";
    }
    static inline Files files;
};

TEST_P(StateTable, RepliesCommandsAndStatesAsTheTableSays) {
    DrivenPlayer driven;
    bool loopOn = false;
    int index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++) + ": " + step.call.method);
        driven.TakeCommands();
        std::string answer = "success";
        if (step.call.method == "wait-end") {
            // Wine's sequencer, with no MIDI device to sound on, holds its place and never reaches
            // an end: its device is stopped here as the end of the music stops it, unasked by
            // the player, which must find out for itself.
            driven.player.RunOnPlayerThread([&driven] {
                mciSendStringW((L"stop " + driven.player.alias()).c_str(), nullptr, 0, nullptr);
            });
            EXPECT_TRUE(PumpUntil([&] { return driven.Position().state != PlayerPosition::State::Playing; },
                                  std::chrono::seconds(30)));
        } else {
            const auto reply = driven.Call(step.call.method, ArgumentsOf(step.call, files));
            if (reply->kind != Reply::Kind::Success) answer = ReasonIn(&reply->value);
            if (answer.empty()) answer = "error without a reason: " + reply->message;
            if (step.call.method == "setloop" && reply->kind == Reply::Kind::Success)
                loopOn = *step.call.loop;
        }
        EXPECT_EQ(answer, step.answer);
        const auto sent = driven.TakeCommands();
        if (step.mci) {
            EXPECT_EQ(sent, *step.mci) << Narrow(sent);
        }
        const PlayerPosition position = driven.Position();
        EXPECT_EQ(driven.player.state(), step.after);
        EXPECT_EQ(position.state, WireState(step.after));
        // A playback, paused or not and ended or not, tells its file's length; none after a stop.
        EXPECT_EQ(position.endTick > 0, step.after != PlayState::Stopped) << position.endTick;
        if (step.tickAfter) {
            EXPECT_EQ(position.tick, *step.tickAfter);
        }
        // No refused play, nor anything else, changed a setting the table did not change.
        EXPECT_EQ(position.speedPercent, 100);
        EXPECT_EQ(position.loop, loopOn);
        const auto polled = driven.TakeCommands();
        if (step.after != PlayState::Playing || !loopOn) {
            EXPECT_TRUE(polled.empty()) << "the position poll sent " << Narrow(polled);
        }
    }
    driven.Call("stop");
}

INSTANTIATE_TEST_SUITE_P(Sequences, StateTable, ::testing::ValuesIn(Sequences()),
                         [](const ::testing::TestParamInfo<Sequence>& info) { return info.param.name; });

// The private copies of this process in the temporary folder.
int CopiesOfThisProcess() {
    const std::wstring prefix = L"lyrabox_plugin_" + std::to_wstring(GetCurrentProcessId()) + L"_";
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TemporaryFolder())) {
        if (entry.path().filename().wstring().rfind(prefix, 0) == 0) ++count;
    }
    return count;
}

// Whether `player`'s device is open, asked on its thread: MCI finds an alias only for the thread
// that opened it.
bool DeviceOpen(WindowsPlayerPlatform& player) {
    bool open = false;
    player.RunOnPlayerThread([&] {
        wchar_t mode[64] = {};
        open = mciSendStringW((L"status " + player.alias() + L" mode").c_str(), mode, 64, nullptr) == 0;
    });
    return open;
}

// Two registrations in one process: each plays, stops and goes without touching the other.
TEST(TwoPlayers, PlayStopAndGoIndependently) {
    const auto file = std::filesystem::temp_directory_path() / L"sonvaro two players.mid";
    std::ofstream(file, std::ios::binary) << MelodyBytes(64);
    const Value play(sonvaro::channel::ValueMap{{Value("path"), Value(Utf8(file))}});
    // Copies left by an earlier process that had this number count too.
    const int before = CopiesOfThisProcess();
    const auto CopiesMade = [before] { return CopiesOfThisProcess() - before; };

    auto a = std::make_unique<DrivenPlayer>();
    auto b = std::make_unique<DrivenPlayer>();
    ASSERT_NE(a->player.alias(), b->player.alias());
    const std::wstring aliasA = a->player.alias();
    const std::wstring aliasB = b->player.alias();

    EXPECT_EQ(a->Call("playmusic", play)->kind, Reply::Kind::Success);
    EXPECT_EQ(CopiesMade(), 1);
    EXPECT_EQ(b->Call("playmusic", play)->kind, Reply::Kind::Success);
    EXPECT_EQ(CopiesMade(), 2) << "each player plays its own copy";
    EXPECT_EQ(a->Position().state, PlayerPosition::State::Playing);
    EXPECT_EQ(b->Position().state, PlayerPosition::State::Playing);

    // A's stop ends A only.
    EXPECT_EQ(a->Call("stop")->kind, Reply::Kind::Success);
    EXPECT_EQ(a->Position().state, PlayerPosition::State::Stopped);
    EXPECT_EQ(b->Position().state, PlayerPosition::State::Playing);
    EXPECT_EQ(CopiesMade(), 1);
    EXPECT_FALSE(DeviceOpen(a->player));
    EXPECT_TRUE(DeviceOpen(b->player));

    // A third registration that never plays goes without stopping B.
    { DrivenPlayer idle; }
    EXPECT_EQ(b->Position().state, PlayerPosition::State::Playing);

    // A plays again; B is torn down from a worker thread: its device and copy go, A plays on.
    EXPECT_EQ(a->Call("playmusic", play)->kind, Reply::Kind::Success);
    EXPECT_EQ(CopiesMade(), 2);
    std::vector<std::wstring> lastOfB;
    b->player.ObserveCommands([&lastOfB](const std::wstring& command, MCIERROR result) {
        lastOfB.push_back(command + L" -> " + std::to_wstring(result));
    });
    std::thread([&b] { b.reset(); }).join();
    EXPECT_EQ(lastOfB,
              (std::vector<std::wstring>{L"stop " + aliasB + L" -> 0", L"close " + aliasB + L" -> 0"}));
    EXPECT_EQ(CopiesMade(), 1);
    EXPECT_EQ(a->Position().state, PlayerPosition::State::Playing);
    EXPECT_TRUE(DeviceOpen(a->player));
    a.reset();
    EXPECT_EQ(CopiesMade(), 0);
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace sonvaro::lyrabox_plugin
