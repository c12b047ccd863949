// The FluidSynth player as the channel drives it, by the table both players share: each step's
// reply and the state after it (the MCI commands are the Windows player's alone). And the file the
// "file" audio driver plays into: never the file played.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "../player_state_table.h"
#include "channel/method_call.h"
#include "linux_test_support.h"
#include "lyrabox_plugin/linux/linux_player.h"
#include "recorded_reply.h"

namespace sonvaro::lyrabox_plugin {
namespace {

using sonvaro::channel::MethodCall;
using sonvaro::channel::Value;
using sonvaro::channel::testing::RecordInto;
using sonvaro::channel::testing::Reply;
using namespace state_table;
using namespace std::chrono_literals;

class LinuxStateTable : public ::testing::TestWithParam<Sequence> {
protected:
    LinuxPlayerPlatform::Options LiveToFile() {
        LinuxPlayerPlatform::Options options;
        options.honourEnvironment = false;
        options.settings = {{"audio.driver", "file"}, {"audio.file.name", (dir / "live.wav").string()}};
        return options;
    }
    std::shared_ptr<Reply> Call(LinuxPlayerPlatform& player, const std::string& method, Value arguments) {
        auto reply = std::make_shared<Reply>();
        HandleMethodCall(player, MethodCall(method, std::move(arguments)), RecordInto(reply));
        EXPECT_EQ(reply->count, 1) << method << ": the Linux player answers before the call returns";
        return reply;
    }
    PlayerPosition Position(LinuxPlayerPlatform& player) {
        return PositionFromValue(Call(player, "position", Value())->value).value_or(PlayerPosition{});
    }
    std::string Write(const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    }
    testing::TempDir dir;
};

TEST_P(LinuxStateTable, RepliesAndStatesAsTheTableSays) {
    Files files;
    files.melody = Write("melody.mid", MelodyBytes(64));
    files.shortMelody = Write("short.mid", MelodyBytes(1));
    files.notMidi = Write("not midi.mid", "this is no MIDI file");
    files.withNul = files.melody + std::string(1, '\0') + ".x";
    files.withQuote = (dir / "with\"quote.mid").string();  // a name Linux allows; no such file

    LinuxPlayerPlatform player(LiveToFile());
    bool loopOn = false;
    int index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++) + ": " + step.call.method);
        std::string answer = "success";
        if (step.call.method == "wait-end") {
            EXPECT_TRUE(player.WaitUntilStopped(30s));
        } else {
            const auto reply = Call(player, step.call.method, ArgumentsOf(step.call, files));
            if (reply->kind != Reply::Kind::Success) answer = ReasonIn(&reply->value);
            if (answer.empty()) answer = "error without a reason: " + reply->message;
            if (step.call.method == "setloop" && reply->kind == Reply::Kind::Success)
                loopOn = *step.call.loop;
        }
        EXPECT_EQ(answer, step.answer);
        // FluidSynth takes a seek or a start on its next block: an end reached there shows a
        // few milliseconds later.
        PlayerPosition position = Position(player);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (step.after == PlayState::Ended && position.state == PlayerPosition::State::Playing &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            position = Position(player);
        }
        EXPECT_EQ(position.state, WireState(step.after));
        EXPECT_EQ(position.endTick > 0, step.after != PlayState::Stopped) << position.endTick;
        if (step.tickAfter) {
            EXPECT_EQ(position.tick, *step.tickAfter);
        }
        EXPECT_EQ(position.speedPercent, 100);
        EXPECT_EQ(position.loop, loopOn);
    }
    player.Stop();
}

INSTANTIATE_TEST_SUITE_P(Sequences, LinuxStateTable, ::testing::ValuesIn(Sequences()),
                         [](const ::testing::TestParamInfo<Sequence>& info) { return info.param.name; });

// SONVARO_AUDIO_FILE naming the file to play (by its name, a link or another spelling) is refused
// and the file stays as it was; another file takes the sound.
TEST(AudioFile, NeverTheInputAndPutInPlaceWhole) {
    testing::TempDir dir;
    const auto melody = dir / "v.mid";
    const std::string bytes = MelodyBytes(1);
    std::ofstream(melody, std::ios::binary) << bytes;
    const auto readAll = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const auto playInto = [&](const std::filesystem::path& audio) {
        LinuxPlayerPlatform::Options options;
        options.honourEnvironment = false;
        options.settings = {{"audio.driver", "file"}, {"audio.file.name", audio.string()}};
        return std::make_unique<LinuxPlayerPlatform>(options);
    };

    // The same file, by its name and by another way to it.
    std::filesystem::create_symlink(melody, dir / "link.mid");
    for (const auto& audio : {melody, dir / "link.mid", dir / "." / "v.mid"}) {
        auto player = playInto(audio);
        const auto refused = player->Play(melody.string(), {});
        ASSERT_TRUE(refused.has_value()) << audio;
        EXPECT_NE(refused->message.find("would be overwritten"), std::string::npos) << refused->message;
        EXPECT_FALSE(player->IsPlaying());
        player.reset();
        EXPECT_EQ(readAll(melody), bytes) << audio << ": the file to play was changed";
    }

    // Another file takes the sound, as before.
    const auto wav = dir / "out.wav";
    auto player = playInto(wav);
    ASSERT_EQ(player->Play(melody.string(), {}), std::nullopt);
    EXPECT_TRUE(player->WaitUntilStopped(30s));
    player.reset();
    const auto figures = testing::MeasureWav(wav);
    ASSERT_TRUE(figures.has_value()) << "not a WAV file: " << readAll(wav).substr(0, 16);
    EXPECT_GT(figures->seconds, 0.4);
    EXPECT_EQ(readAll(melody), bytes);
}

}  // namespace
}  // namespace sonvaro::lyrabox_plugin
