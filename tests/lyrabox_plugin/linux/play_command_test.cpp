// sonvaro-cli play: the real program, its plug-in beside it, melodies made by sonvaro-cli convert,
// and the rendered WAV files judged by sox.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fluidsynth.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "linux_test_support.h"

namespace sonvaro::lyrabox_plugin {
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
        const auto result =
            RunCommand(ShellQuote(kCli) + " convert " + ShellQuote((dir / (name + ".txt")).string()) + " " +
                       ShellQuote(midi.string()));
        EXPECT_EQ(result.status, 0) << result.output;
        return midi;
    }
    testing::CommandResult Play(const std::string& arguments) {
        return RunCommand(ShellQuote(kCli) + " play " + arguments);
    }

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
    } else {
        // Below -80 dBFS: the rests' note 12 pairs are not sounded (they were a 16 Hz rumble as
        // loud as a melody).
        EXPECT_LT(figures->rms, 1e-4) << figures->rms;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scores, RenderedLength,
    ::testing::Values(WavRow{"default_score", "[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n",
                             50, true},
                      WavRow{"rests_only", "0000", 4, false},  // pairs on note 12 only
                      WavRow{"one_note", "1", 1, true}),
    [](const ::testing::TestParamInfo<WavRow>& info) { return std::string(info.param.name); });

// The loudest sample of a 16-bit WAV file, in dBFS.
double PeakDbfs(const std::filesystem::path& wav) {
    const auto pcm = testing::ReadPcm16(wav);
    if (!pcm || pcm->samples.empty()) return -200;
    int peak = 0;
    for (const std::int16_t sample : pcm->samples) peak = std::max(peak, std::abs(int{sample}));
    return 20 * std::log10(std::max(peak, 1) / 32768.0);
}

// The README's song, rendered and played live into the audio driver's file, peaks near -3 dBFS
// without touching full scale (it peaked at -29.6 dBFS); a score of rests is silence either way.
TEST_F(PlayCommandTest, ASongSoundsAtARealLevelAndRestsAreSilent) {
    testing::WriteFile(dir / "song.sonvaro",
                       "---\ntitle: 月光小路\nlyricist: 林小舟\ncomposer: 陈远\nkey: 1=F\nmeter: 3/4\n"
                       "tempo: 90\nlyrics: 弯弯月儿挂在高高树梢，\n---\n3565_323532\n");
    const auto song = dir / "song.mid";
    const auto converted =
        RunCommand(ShellQuote(kCli) + " convert " + ShellQuote((dir / "song.sonvaro").string()) + " " +
                   ShellQuote(song.string()));
    ASSERT_EQ(converted.status, 0) << converted.output;
    const auto rests = Convert("rests", "0000");
    const auto live = [&](const std::filesystem::path& midi, const std::filesystem::path& wav) {
        return RunCommand("SONVARO_AUDIO_DRIVER=file SONVARO_AUDIO_FILE=" + ShellQuote(wav.string()) + " " +
                          ShellQuote(kCli) + " play " + ShellQuote(midi.string()));
    };
    const auto rendered =
        Play(ShellQuote(song.string()) + " --wav " + ShellQuote((dir / "song.wav").string()));
    ASSERT_EQ(rendered.status, 0) << rendered.output;
    const auto played = live(song, dir / "song-live.wav");
    ASSERT_EQ(played.status, 0) << played.output;
    for (const auto& wav : {dir / "song.wav", dir / "song-live.wav"}) {
        const double peak = PeakDbfs(wav);
        EXPECT_GT(peak, -6.0) << wav;
        EXPECT_LT(peak, -1.0) << wav << ": at or near full scale, clipped";
    }

    ASSERT_EQ(Play(ShellQuote(rests.string()) + " --wav " + ShellQuote((dir / "rests.wav").string())).status,
              0);
    ASSERT_EQ(live(rests, dir / "rests-live.wav").status, 0);
    for (const auto& wav : {dir / "rests.wav", dir / "rests-live.wav"}) {
        const auto figures = MeasureWav(wav);
        ASSERT_TRUE(figures.has_value()) << wav;
        EXPECT_LT(figures->rms, 1e-4) << wav;  // below -80 dBFS
        EXPECT_LT(PeakDbfs(wav), -80.0) << wav;
    }
}

TEST_F(PlayCommandTest, PlayWithoutSoundCardFailsWithTheReason) {
    const auto midi = Convert("one", "1");
    if (testing::MachineHasAudioOutput()) GTEST_SKIP() << "this machine has a sound card";

    const auto result = Play(ShellQuote(midi.string()));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("sonvaro-cli play: no audio output"), std::string::npos) << result.output;
}

// A file whose last event lies just inside the player's range (tick 2,147,482,185): seven of the
// longest delta times, one nearly as long, then a note of 1000 ticks.
std::string FileEndingAtTheTopOfTheTickRange() {
    std::string track = std::string("\x00\x90\x3C\x40", 4);
    for (int i = 0; i < 7; ++i) track += std::string("\xFF\xFF\xFF\x7F\xFF\x01\x01x", 8);
    track += std::string("\xFF\xFF\xEC\x68\xFF\x01\x01x", 8);         // 268,433,000
    track += std::string("\x87\x68\x80\x3C\x40\x00\xFF\x2F\x00", 9);  // 1000 later, the note ends
    const auto size = track.size();
    return std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\x90", 14) + "MTrk" +
           std::string{'\0', '\0', static_cast<char>(size >> 8), static_cast<char>(size & 0xFF)} + track;
}

TEST_F(PlayCommandTest, FailuresExitWithOneAndAMessage) {
    testing::WriteFile(dir / "score.txt", "1155665");
    const auto one = Convert("one", "1");
    const auto top = dir / "top.mid";
    testing::WriteFile(top, FileEndingAtTheTopOfTheTickRange());
    // 2.5 GB that cost no disk: refused at once by its size, as plain play refuses it.
    const auto huge = dir / "huge.mid";
    testing::WriteFile(huge, "MThd");
    std::filesystem::resize_file(huge, 2684354560u);
    struct {
        std::string arguments;
        std::string message;
    } rows[] = {
        {"", "usage: sonvaro-cli play FILE [--wav OUT.wav] [--speed PERCENT] [--loop] [--from-tick N]"},
        {"a.mid --speed", "--speed needs a percent from 25 to 400"},
        {"a.mid --speed 401", "--speed needs a percent from 25 to 400, not \"401\""},
        {"a.mid --speed 50x", "not \"50x\""},
        {"a.mid --from-tick", "--from-tick needs a whole number of ticks"},
        {"a.mid --to-tick -400", "--to-tick needs a whole number of ticks, not \"-400\""},
        {"a.mid --from-tick 800 --to-tick 800", "--from-tick must come before --to-tick"},
        {ShellQuote((dir / "missing.mid").string()) + " --count-in", "sonvaro-cli play: cannot read \"" +
                                                                         (dir / "missing.mid").string() +
                                                                         "\": No such file or directory\n"},
        // Every way play reads FILE: its name and the system's reason in one line, the players' limit.
        {ShellQuote(dir.path().string()) + " --count-in",
         "sonvaro-cli play: cannot read \"" + dir.path().string() + "\": Is a directory\n"},
        {"/dev/zero --metronome",
         "sonvaro-cli play: \"/dev/zero\" is not a MIDI file (it does not begin with an MThd header)\n"},
        {ShellQuote(huge.string()) + " --count-in",
         "sonvaro-cli play: \"" + huge.string() +
             "\" is too large to play (2684354560 bytes; the player takes MIDI files of less than 2 GiB)\n"},
        // Passages with nothing in them are refused, not played as a moment of silence.
        {ShellQuote(one.string()) + " --to-tick 0", "sonvaro-cli play: --to-tick 0 leaves nothing to play"},
        {ShellQuote(one.string()) + " --from-tick 400 --wav " + ShellQuote((dir / "x.wav").string()),
         "sonvaro-cli play: --from-tick 400 is at or after the end of \"" + one.string() + "\" (tick 400)"},
        {ShellQuote(one.string()) + " --from-tick 9000 --count-in --wav " +
             ShellQuote((dir / "x.wav").string()),
         "--from-tick 9000 is at or after the end of \"" + one.string() + "\" (tick 400)"},
        {ShellQuote(top.string()) + " --from-tick 2147482000 --loop --count-in --wav " +
             ShellQuote((dir / "x.wav").string()),
         "top.mid\" (the time 2147482000 does not fit a MIDI file); nothing was played\n"},
        {ShellQuote(top.string()) + " --loop --count-in --wav " + ShellQuote((dir / "x.wav").string()),
         "sonvaro-cli play: with the count-in bar the passage would end at tick 2147483785, past the last "
         "the "
         "player counts (2147483647); nothing was played\n"},
        {ShellQuote((dir / "score.txt").string()) + " --metronome",
         "score.txt\" is not a MIDI file (it does not begin with an MThd header)\n"},
        {"a.mid b.mid", "usage:"},
        {"a.mid --wav", "--wav needs a file name"},
        {"a.mid --loud", "unknown option --loud"},
        {ShellQuote((dir / "missing.mid").string()) + " --wav " + ShellQuote((dir / "x.wav").string()),
         "sonvaro-cli play: cannot read"},
        {ShellQuote((dir / "score.txt").string()) + " --wav " + ShellQuote((dir / "x.wav").string()),
         "is not a MIDI file"},
        // --accompaniment plays a score's chord names: a MIDI file has none.
        {ShellQuote(one.string()) + " --accompaniment --wav " + ShellQuote((dir / "x.wav").string()),
         "one.mid\" is a MIDI file: --accompaniment plays the chord names of a score"},
        {ShellQuote((dir / "missing.sonvaro").string()) + " --accompaniment",
         "sonvaro-cli play: cannot read"},
    };
    for (const auto& row : rows) {
        const auto result = Play(row.arguments);
        EXPECT_EQ(result.status, 1) << row.arguments;
        EXPECT_NE(result.output.find(row.message), std::string::npos) << row.arguments << "\n"
                                                                      << result.output;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
}

// --accompaniment: FILE is a score, played as `convert --accompaniment` converts it and with the
// other options as for that MIDI file (the same samples as converting first and playing the
// file); a score error is told as convert tells it; the score is never overwritten; nothing of
// the converted copy is left behind.
TEST_F(PlayCommandTest, AScorePlaysWithItsAccompaniment) {
    const auto song = dir / "song.sonvaro";
    testing::WriteFile(
        song, "---\nmeter: 3/4\nnotation: songbook\n---\n\"C\" 1 3 5 | \"G7\" 2 4 5 | \"C\" 1._ |]\n");
    const auto chords = dir / "chords.mid", plain = dir / "plain.mid";
    const std::string convert = ShellQuote(kCli) + " convert " + ShellQuote(song.string()) + " ";
    ASSERT_EQ(RunCommand(convert + ShellQuote(chords.string()) + " --accompaniment").status, 0);
    ASSERT_EQ(RunCommand(convert + ShellQuote(plain.string())).status, 0);
    const auto tmp = dir / "tmp";
    std::filesystem::create_directory(tmp);
    const auto bytesOf = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const auto render = [&](const std::filesystem::path& file, const std::string& options,
                            const std::filesystem::path& wav) {
        const auto result =
            RunCommand("TMPDIR=" + ShellQuote(tmp.string()) + " " + ShellQuote(kCli) + " play " +
                       ShellQuote(file.string()) + options + " --wav " + ShellQuote(wav.string()));
        EXPECT_EQ(result.status, 0) << options << "\n" << result.output;
        return bytesOf(wav);
    };
    for (const std::string options : {"", " --count-in --metronome --speed 150"}) {
        const std::string direct = render(song, " --accompaniment" + options, dir / "direct.wav");
        EXPECT_FALSE(direct.empty());
        EXPECT_EQ(direct, render(chords, options, dir / "converted.wav")) << options;
        EXPECT_NE(direct, render(plain, options, dir / "plain.wav")) << "no accompaniment heard" << options;
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the converted copy stays behind";
    }

    const std::string before = bytesOf(song);
    const auto intoTheScore =
        Play(ShellQuote(song.string()) + " --accompaniment --wav " + ShellQuote(song.string()));
    EXPECT_EQ(intoTheScore.status, 1) << intoTheScore.output;
    EXPECT_NE(intoTheScore.output.find("is the same file as"), std::string::npos) << intoTheScore.output;
    EXPECT_EQ(bytesOf(song), before);

    const auto faulty = dir / "faulty.sonvaro";
    testing::WriteFile(faulty, "---\nnotation: songbook\n---\n1 2 x 4 |\n");
    const auto error = Play(ShellQuote(faulty.string()) + " --accompaniment --wav " +
                            ShellQuote((dir / "faulty.wav").string()));
    EXPECT_EQ(error.status, 2) << error.output;
    EXPECT_NE(error.output.find(faulty.string() + ":4:5: error: \"x\" is not a sign"), std::string::npos)
        << error.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "faulty.wav"));
}

// What the player does with what play hands it: the audio driver's file naming FILE is refused
// and FILE stays as it was (it used to become a WAV file, exit 0); a looped passage of one tick
// starts at its tick (FluidSynth "cannot start at tick 1" before); no line of FluidSynth's own.
TEST_F(PlayCommandTest, ThePlayersRowsOfPlay) {
    const auto one = Convert("one", "1");
    std::ifstream in(one, std::ios::binary);
    const std::string before{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto intoItself =
        RunCommand("SONVARO_AUDIO_DRIVER=file SONVARO_AUDIO_FILE=" + ShellQuote(one.string()) + " " +
                   ShellQuote(kCli) + " play " + ShellQuote(one.string()));
    EXPECT_EQ(intoItself.status, 1) << intoItself.output;
    EXPECT_NE(intoItself.output.find("is the file to play"), std::string::npos) << intoItself.output;
    std::ifstream again(one, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>()), before);

    const auto tiny = Play(ShellQuote(one.string()) + " --from-tick 1 --to-tick 2 --loop --wav " +
                           ShellQuote((dir / "tiny.wav").string()));
    EXPECT_EQ(tiny.status, 0) << tiny.output;
    EXPECT_EQ(tiny.output.find("cannot start"), std::string::npos) << tiny.output;
    EXPECT_EQ(tiny.output.find("fluidsynth:"), std::string::npos) << tiny.output;
}

// Standard output stays the program's own: the plug-in's "HandleMethodCall" trace goes to standard
// error here. And a name that holds a line feed and an escape sequence stays one line, escaped.
TEST_F(PlayCommandTest, StandardOutputStaysCleanAndNamesStayOneLine) {
    const std::string name = (dir / "bad\nname\x1b[2J.mid").string();
    const auto onlyOut = RunCommand("(" + ShellQuote(kCli) + " play " + ShellQuote(name) + " --wav " +
                                    ShellQuote((dir / "x.wav").string()) + " 2>/dev/null)");
    EXPECT_EQ(onlyOut.status, 1);
    EXPECT_EQ(onlyOut.output, "");
    const auto onlyErr = RunCommand("(" + ShellQuote(kCli) + " play " + ShellQuote(name) + " --wav " +
                                    ShellQuote((dir / "x.wav").string()) + " 2>&1 >/dev/null)");
    EXPECT_EQ(onlyErr.status, 1);
    EXPECT_NE(onlyErr.output.find("HandleMethodCall\n"), std::string::npos) << onlyErr.output;
    const std::string failure = onlyErr.output.substr(onlyErr.output.find("sonvaro-cli play:"));
    EXPECT_EQ(std::count(failure.begin(), failure.end(), '\n'), 1) << failure;
    EXPECT_NE(failure.find("bad\\nname\\x1b[2J.mid"), std::string::npos) << failure;
}

// The practice options rendered: the count-in bar once, then the passage three times, each note
// where the score puts it; the copy with the clicks leaves nothing behind.
TEST_F(PlayCommandTest, APassageWithCountInLoopsWithoutItsCountIn) {
    // A marimba; the passage is "56_7" (ticks 1200 to 2800; the setting's "]" sounds first).
    const auto midi = Convert("passage", "[p:12]1356_7123");
    const auto wav = dir / "practice.wav";
    const auto tmp = dir / "tmp";
    std::filesystem::create_directory(tmp);
    const auto result = RunCommand(
        "TMPDIR=" + ShellQuote(tmp.string()) + " " + ShellQuote(kCli) + " play " + ShellQuote(midi.string()) +
        " --from-tick 1200 --to-tick 2800 --loop --count-in --speed 200 --wav " + ShellQuote(wav.string()));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the playback copy stays behind";
    const auto pcm = testing::ReadPcm16(wav);
    ASSERT_TRUE(pcm.has_value());
    std::vector<double> onsets;
    for (const std::size_t frame : testing::Onsets(*pcm, pcm->rate / 20))
        onsets.push_back(double(frame) / pcm->rate);
    // Four clicks, then "5", "6_", "7" three times over.
    std::vector<std::int64_t> expected = {0, 400, 800, 1200};
    for (int pass = 0; pass < 3; ++pass) {
        for (const std::int64_t note : {0, 400, 1200}) expected.push_back(1600 + pass * 1600 + note);
    }
    ASSERT_EQ(onsets.size(), expected.size()) << ::testing::PrintToString(onsets);
    for (std::size_t i = 0; i < onsets.size(); ++i) {
        EXPECT_NEAR(onsets[i] - onsets[0], testing::TickSeconds(expected[i], 200), 0.010) << "onset " << i;
    }
}

TEST_F(PlayCommandTest, TheMetronomeClicksOnEveryBeat) {
    const auto midi = Convert("rests", "0000000");
    const auto wav = dir / "beats.wav";
    const auto result = Play(ShellQuote(midi.string()) + " --metronome --wav " + ShellQuote(wav.string()));
    ASSERT_EQ(result.status, 0) << result.output;
    const auto pcm = testing::ReadPcm16(wav);
    ASSERT_TRUE(pcm.has_value());
    const auto onsets = testing::Onsets(*pcm, pcm->rate / 20);
    ASSERT_EQ(onsets.size(), 7u);
    for (std::size_t beat = 0; beat < onsets.size(); ++beat) {
        EXPECT_NEAR(double(onsets[beat] - onsets[0]) / pcm->rate, testing::TickSeconds(400 * beat), 0.010);
    }
}

TEST_F(PlayCommandTest, WithoutASoundCardTheUserReadsOneLine) {
    const auto midi = Convert("one", "1");
    if (testing::MachineHasAudioOutput()) GTEST_SKIP() << "this machine has a sound card";
    // Standard error alone: the ALSA library's own lines once came first, eight of them. Besides
    // the player's one trace line (on standard error in this program), the user reads one line.
    const auto traced =
        RunCommand("(" + ShellQuote(kCli) + " play " + ShellQuote(midi.string()) + " 2>&1 >/dev/null)");
    const std::string trace = "HandleMethodCall\n";
    ASSERT_EQ(traced.output.rfind(trace, 0), 0u) << traced.output;
    const auto result = testing::CommandResult{traced.status, traced.output.substr(trace.size())};
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
    EXPECT_EQ(result.output.rfind("sonvaro-cli play: no audio output", 0), 0u) << result.output;
}

TEST_F(PlayCommandTest, SpeedChangesTheRenderedLength) {
    const auto midi = Convert("melody", "1155665 4433221");
    const auto normal = dir / "normal.wav";
    const auto fast = dir / "fast.wav";
    ASSERT_EQ(Play(ShellQuote(midi.string()) + " --wav " + ShellQuote(normal.string())).status, 0);
    const auto result = Play(ShellQuote(midi.string()) + " --speed 200 --wav " + ShellQuote(fast.string()));
    ASSERT_EQ(result.status, 0) << result.output;
    const auto a = MeasureWav(normal);
    const auto b = MeasureWav(fast);
    ASSERT_TRUE(a && b);
    // 15 quarters, plus a release tail of at most two seconds each.
    for (const auto& [figures, quarters] : {std::pair{*a, 15.0}, std::pair{*b, 7.5}}) {
        EXPECT_GE(figures.seconds, quarters * testing::kQuarterSeconds - 0.01);
        EXPECT_LE(figures.seconds, quarters * testing::kQuarterSeconds + 2.01);
    }
}

TEST_F(PlayCommandTest, ARenderTooLongForAWavIsRefusedAtOnceWithItsLength) {
    const auto midi = Convert("long", "1_______________1______________1_________1________1_______");
    const auto result = Play(ShellQuote(midi.string()) + " --wav " + ShellQuote((dir / "long.wav").string()));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("would last 6:4"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("more than a WAV file can hold (4 GiB"), std::string::npos) << result.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "long.wav"));
}

TEST_F(PlayCommandTest, ARenderShowsItsProgressOnATerminalOnly) {
    // 200 quarters, about a minute and a half of music: a render of a second or more.
    const auto midi = Convert("long", std::string(200, '5'));
    const auto wav = dir / "long.wav";
    // script(1) gives the program a terminal as its standard error.
    const auto onTerminal = RunCommand("script -qec " +
                                       ShellQuote(ShellQuote(kCli) + " play " + ShellQuote(midi.string()) +
                                                  " --wav " + ShellQuote(wav.string())) +
                                       " /dev/null");
    ASSERT_EQ(onTerminal.status, 0) << onTerminal.output;
    EXPECT_NE(onTerminal.output.find("\rrendering " + wav.string() + ": "), std::string::npos)
        << onTerminal.output;
    EXPECT_NE(onTerminal.output.find(" %"), std::string::npos) << onTerminal.output;
    const auto piped = Play(ShellQuote(midi.string()) + " --wav " + ShellQuote(wav.string()));
    ASSERT_EQ(piped.status, 0) << piped.output;
    EXPECT_EQ(piped.output.find("rendering"), std::string::npos) << "progress written into a pipe";
}

// `sonvaro-cli args...` started in the background, its output thrown away and its errors into
// `errors` (thrown away when none is given), with `overrides` ("NAME=value") in place of those
// variables of this process's environment; the process's id, -1 when it could not start.
pid_t StartCli(std::vector<std::string> args, const std::filesystem::path& errors = {},
               const std::vector<std::string>& overrides = {}) {
    const std::string cli = kCli;
    args.insert(args.begin(), cli);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = overrides;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const bool overridden = std::any_of(overrides.begin(), overrides.end(), [&](const std::string& o) {
            return entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
        });
        if (!overridden) environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (errors.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = 0;
    const int status = posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return status == 0 ? pid : -1;
}

TEST_F(PlayCommandTest, ASignalEndsARenderAndLeavesNoFile) {
    // 20,000 quarters: 2.7 hours of music, a render of a minute or more if nothing stops it.
    const auto midi = Convert("long", std::string(20000, '5'));
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const auto wav = dir / "long.wav";
        const pid_t pid = StartCli({"play", midi.string(), "--wav", wav.string()});
        ASSERT_GT(pid, 0);
        // Wait until the unfinished file exists and grows: the render is under way.
        bool rendering = false;
        for (int i = 0; i < 1000 && !rendering; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
                std::error_code ignored;
                rendering |= entry.path().extension() == ".tmp" && entry.file_size(ignored) > (1u << 20);
            }
        }
        ASSERT_TRUE(rendering) << "no render started";
        ASSERT_EQ(kill(pid, signal), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of ending cleanly";
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            if (entry.path().extension() != ".mid" && entry.path().extension() != ".txt") {
                left.push_back(entry.path().filename());
            }
        }
        EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
    }
}

// `sonvaro-cli play midi` started in the background, playing live into FluidSynth's "file" audio
// driver's `wav`, its output thrown away; the process's id.
pid_t StartPlayingInto(const std::filesystem::path& midi, const std::filesystem::path& wav) {
    return StartCli({"play", midi.string()}, {},
                    {"SONVARO_AUDIO_DRIVER=file", "SONVARO_AUDIO_FILE=" + wav.string()});
}

// Waits (10 s at most) until more than a MiB of sound went into the file beside `wav`.
bool SoundIsBeingWritten(const std::filesystem::path& wav) {
    for (int i = 0; i < 1000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto recording = testing::FileBeingPlayedInto(wav);
        std::error_code ignored;
        if (recording && std::filesystem::file_size(*recording, ignored) > (1u << 20) && !ignored)
            return true;
    }
    return false;
}

std::string Contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Live play into FluidSynth's "file" audio driver (a machine without a sound card): a signal,
// SIGHUP as the others, stops the sound, and the driver completes its WAV file, whose header then
// tells the length of what is there (a hang-up once ended the program with the header unwritten).
// The file is played into beside its name and put in place then: the old one stays whole until
// that moment, and no temporary file is left.
TEST_F(PlayCommandTest, ASignalEndsLivePlayWithACompleteWav) {
    const auto midi = Convert("long", std::string(2000, '5'));
    const auto wav = dir / "live.wav";
    const std::string old = "an older recording";
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        testing::WriteFile(wav, old);
        const pid_t pid = StartPlayingInto(midi, wav);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(SoundIsBeingWritten(wav)) << "no sound written";
        EXPECT_EQ(Contents(wav), old) << "the old file was written over while playing";
        ASSERT_EQ(kill(pid, signal), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of ending cleanly";
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_FALSE(testing::FileBeingPlayedInto(wav).has_value()) << "a temporary file was left";
        const auto size = std::filesystem::file_size(wav);
        const auto pcm = testing::ReadPcm16(wav);
        ASSERT_TRUE(pcm.has_value());
        // The data chunk's size as the header tells it covers the file up to its end.
        EXPECT_GE(pcm->samples.size() * 2 + 44, size - 64);
        std::ifstream in(wav, std::ios::binary);
        unsigned char riff[8] = {};
        in.read(reinterpret_cast<char*>(riff), 8);
        const auto riffSize =
            riff[4] | riff[5] << 8 | riff[6] << 16 | static_cast<std::uintmax_t>(riff[7]) << 24;
        EXPECT_EQ(riffSize, size - 8);
        const auto figures = MeasureWav(wav);
        ASSERT_TRUE(figures.has_value());
        EXPECT_GT(figures->seconds, 1.0);
    }
}

// The audio driver's file after kill -9 during play: the old file as it was (it used to be left
// with a header saying 8 bytes). A play that ends by itself puts a complete WAV in its place, with
// the old file's permissions.
TEST_F(PlayCommandTest, TheAudioDriversFileIsReplacedOnlyWhole) {
    const auto midi = Convert("long", std::string(2000, '5'));
    const auto wav = dir / "live.wav";
    const std::string old = "an older recording";
    testing::WriteFile(wav, old);
    std::filesystem::permissions(wav, std::filesystem::perms(0640));
    const pid_t pid = StartPlayingInto(midi, wav);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(SoundIsBeingWritten(wav)) << "no sound written";
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(Contents(wav), old);

    const auto one = Convert("one", "1");
    const auto played =
        RunCommand("SONVARO_AUDIO_DRIVER=file SONVARO_AUDIO_FILE=" + ShellQuote(wav.string()) + " " +
                   ShellQuote(kCli) + " play " + ShellQuote(one.string()));
    ASSERT_EQ(played.status, 0) << played.output;
    const auto figures = MeasureWav(wav);
    ASSERT_TRUE(figures.has_value());
    EXPECT_GT(figures->seconds, testing::kQuarterSeconds - 0.01);
    EXPECT_EQ(std::filesystem::status(wav).permissions(), std::filesystem::perms(0640));
}

// A signal while --count-in makes its copy with the clicks (the private folder just made): the
// command ends its own way, "interrupted" and 128 + N, and the folder goes with it.
TEST_F(PlayCommandTest, ASignalDuringTheCountInsSetUpLeavesNothingBehind) {
    const auto midi = Convert("long", std::string(400000, '5'));
    const auto tmp = dir / "tmp";
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::filesystem::remove_all(tmp);
        std::filesystem::create_directory(tmp);
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, tmp.c_str(), IN_CREATE), 0);
        const auto err = dir / "err.txt";
        const pid_t pid = StartCli({"play", midi.string(), "--count-in", "--wav", (dir / "x.wav").string()},
                                   err, {"TMPDIR=" + tmp.string()});
        ASSERT_GT(pid, 0);
        // The signal goes the moment the private folder appears.
        bool sent = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!sent && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{watch, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            alignas(inotify_event) char events[4096];
            if (read(watch, events, sizeof events) > 0) sent = kill(pid, signal) == 0;
        }
        close(watch);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(sent) << "no private folder was made";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal without a word";
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        std::ifstream in(err);
        const std::string said{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_NE(said.find("sonvaro-cli play: interrupted"), std::string::npos) << said;
        EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the playback copy stays behind";
        EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
    }
}

// A render into a FIFO that no program reads: a signal during the wait for a reader says that
// nothing went there (not that what went is incomplete), 128 + N.
TEST_F(PlayCommandTest, AnInterruptedWaitForAFifosReaderSaysNothingWentThere) {
    const auto midi = Convert("one", "1");
    const auto fifo = dir / "ff";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto err = dir / "err.txt";
    const pid_t pid = StartCli({"play", midi.string(), "--wav", fifo.string()}, err);
    ASSERT_GT(pid, 0);
    // Once the player is loaded, all that is left is the wait for a reader.
    bool loaded = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!loaded && std::chrono::steady_clock::now() < deadline) {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        const std::string text{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
        loaded = text.find("lyrabox_plugin_plugin") != std::string::npos;
        if (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(loaded);
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    std::ifstream in(err);
    const std::string said{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(said.find("sonvaro-cli play: interrupted"), std::string::npos) << said;
    EXPECT_NE(said.find("nothing went to"), std::string::npos) << said;
    EXPECT_EQ(said.find("incomplete"), std::string::npos) << said;
}

TEST_F(PlayCommandTest, WithoutItsPlugInItSaysSo) {
    // A copy of the program in a folder without the plug-in beside it: first without its play
    // module either, then with it.
    const auto lonely = dir / "sonvaro-cli";
    std::filesystem::copy_file(kCli, lonely);
    const auto withoutModule = RunCommand(ShellQuote(lonely.string()) + " play x.mid");
    EXPECT_EQ(withoutModule.status, 1);
    EXPECT_EQ(withoutModule.output.rfind(
                  "sonvaro-cli play: cannot load " + (dir / "sonvaro_cli_play.so").string(), 0),
              0u)
        << withoutModule.output;
    std::filesystem::copy_file(std::filesystem::path(kCli).parent_path() / "sonvaro_cli_play.so",
                               dir / "sonvaro_cli_play.so");
    const auto result = RunCommand(ShellQuote(lonely.string()) + " play x.mid");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("lyrabox_plugin_plugin.so"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace sonvaro::lyrabox_plugin
