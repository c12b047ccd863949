// sonvaro-cli play: the real program, its plug-in beside it, melodies made by sonvaro-cli convert,
// and the rendered WAV files judged by sox.
#include <gtest/gtest.h>

#include <fluidsynth.h>

#include "linux_test_support.h"

namespace lyrabox_plugin {
namespace {

using testing::MeasureWav;
using testing::RunCommand;
using testing::ShellQuote;
using testing::TempDir;

const std::string kCli = SONVARO_CLI;

class PlayCommandTest : public ::testing::Test {
protected:
    // Converts the score exactly as a user would, with the program itself.
    std::filesystem::path Convert(const std::string& name, const std::string& score) {
        testing::WriteFile(dir / (name + ".txt"), score);
        const auto midi = dir / (name + ".mid");
        const auto result = RunCommand(ShellQuote(kCli) + " convert " + ShellQuote((dir / (name + ".txt")).string()) + " " +
                                ShellQuote(midi.string()));
        EXPECT_EQ(result.status, 0) << result.output;
        return midi;
    }
    testing::CommandResult Play(const std::string& arguments) { return RunCommand(ShellQuote(kCli) + " play " + arguments); }

    TempDir dir;
};

struct WavRow {
    const char* name;
    std::string score;
    int quarters;  // the melody's length in quarters of 400 ticks
    bool sounding;
};

void PrintTo(const WavRow& row, std::ostream* out) { *out << row.name; }

class RenderedLength : public PlayCommandTest, public ::testing::WithParamInterface<WavRow> {};

TEST_P(RenderedLength, IsTheMelodyPlusItsReleaseTail) {
    const WavRow& row = GetParam();
    const auto midi = Convert(row.name, row.score);
    const auto wav = dir / (std::string(row.name) + ".wav");
    const auto result = Play(ShellQuote(midi.string()) + " --wav " + ShellQuote(wav.string()));
    ASSERT_EQ(result.status, 0) << result.output;

    const auto figures = MeasureWav(wav);
    ASSERT_TRUE(figures.has_value());
    const double melody = row.quarters * testing::kQuarterSeconds;
    // Released notes may ring for at most two seconds after the last event, plus one block.
    EXPECT_GE(figures->seconds, melody - 0.01);
    EXPECT_LE(figures->seconds, melody + 2.0 + 0.01);
    if (row.sounding) {
        // Far above the 16-bit dither floor: the melody is there, not a silent file.
        EXPECT_GT(figures->rms, 30 * testing::kSixteenBitStep) << figures->rms;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scores, RenderedLength,
    ::testing::Values(WavRow{"default_score", "[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n", 50, true},
                      WavRow{"rests_only", "0000", 4, false},  // pairs on note 12 only
                      WavRow{"one_note", "1", 1, true}),
    [](const ::testing::TestParamInfo<WavRow>& info) { return std::string(info.param.name); });

TEST_F(PlayCommandTest, PlayWithoutSoundCardFailsWithTheReason) {
    const auto midi = Convert("one", "1");
    if (testing::MachineHasAudioOutput()) GTEST_SKIP() << "this machine has a sound card";

    const auto result = Play(ShellQuote(midi.string()));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("sonvaro-cli play: no audio output"), std::string::npos) << result.output;
}

TEST_F(PlayCommandTest, FailuresExitWithOneAndAMessage) {
    testing::WriteFile(dir / "score.txt", "1155665");
    struct {
        std::string arguments;
        const char* message;
    } rows[] = {
        {"", "usage: sonvaro-cli play FILE [--wav OUT.wav]"},
        {"a.mid b.mid", "usage:"},
        {"a.mid --wav", "--wav needs a file name"},
        {"a.mid --loud", "unknown option --loud"},
        {ShellQuote((dir / "missing.mid").string()) + " --wav " + ShellQuote((dir / "x.wav").string()),
         "sonvaro-cli play: cannot read"},
        {ShellQuote((dir / "score.txt").string()) + " --wav " + ShellQuote((dir / "x.wav").string()),
         "is not a MIDI file"},
    };
    for (const auto& row : rows) {
        const auto result = Play(row.arguments);
        EXPECT_EQ(result.status, 1) << row.arguments;
        EXPECT_NE(result.output.find(row.message), std::string::npos) << row.arguments << "\n" << result.output;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
}

TEST_F(PlayCommandTest, WithoutItsPlugInItSaysSo) {
    // A copy of the program in a folder without the plug-in beside it.
    const auto lonely = dir / "sonvaro-cli";
    std::filesystem::copy_file(kCli, lonely);
    const auto result = RunCommand(ShellQuote(lonely.string()) + " play x.mid");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("lyrabox_plugin_plugin.so"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace lyrabox_plugin
