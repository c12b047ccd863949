// The FluidSynth player itself, with the real synthesizer and SoundFont. Live playback goes to
// FluidSynth's "file" audio driver, which plays in real time like a sound card but into a file, so
// replacing and ending a playback can be watched on a machine without audio hardware.
#include "lyrabox_plugin/linux/linux_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "linux_test_support.h"

namespace lyrabox_plugin {
namespace {

using namespace std::chrono_literals;
using testing::MeasureWav;
using testing::TempDir;

class LinuxPlayerTest : public ::testing::Test {
protected:
    LinuxPlayerPlatform::Options LiveToFile() {
        LinuxPlayerPlatform::Options options;
        options.honourEnvironment = false;
        options.settings = {{"audio.driver", "file"}, {"audio.file.name", liveWav.string()}};
        return options;
    }
    std::string Melody(const std::string& name, std::u16string_view score) {
        return testing::MakeMelody(dir, name, score).string();
    }

    TempDir dir;
    std::filesystem::path liveWav = dir / "live.wav";
};

TEST_F(LinuxPlayerTest, ASecondPlayReplacesTheFirst) {
    LinuxPlayerPlatform player(LiveToFile());
    const auto longMelody = Melody("default.mid", testing::kDefaultScore);  // about 24 s
    const auto shortMelody = Melody("one.mid", u"1");

    ASSERT_EQ(player.Play(longMelody), std::nullopt);
    EXPECT_TRUE(player.IsPlaying());
    ASSERT_EQ(player.Play(shortMelody), std::nullopt);
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_TRUE(player.WaitUntilStopped(10s)) << "the first melody is still playing";

    // The output now holds the one note, played out with its release, and nothing of the first.
    const auto wav = MeasureWav(liveWav);
    ASSERT_TRUE(wav.has_value());
    EXPECT_GE(wav->seconds, testing::kQuarterSeconds);
    EXPECT_LT(wav->seconds, testing::kQuarterSeconds + 3.0);
    EXPECT_GT(wav->rms, 30 * testing::kSixteenBitStep);
}

TEST_F(LinuxPlayerTest, LivePlaybackEndsWithTheMelody) {
    LinuxPlayerPlatform player(LiveToFile());
    player.StartLoading();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(player.Play(Melody("rests.mid", u"0000")), std::nullopt);  // four quarters
    EXPECT_FALSE(player.WaitUntilStopped(1s));
    EXPECT_TRUE(player.WaitUntilStopped(10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4 * 487ms);
    EXPECT_FALSE(player.IsPlaying());
}

TEST_F(LinuxPlayerTest, RenderingEndsALivePlaybackAndKeepsTheSoundFont) {
    LinuxPlayerPlatform player(LiveToFile());
    ASSERT_EQ(player.Play(Melody("default.mid", testing::kDefaultScore)), std::nullopt);
    const auto loadedIn = player.SoundFontLoadSeconds();
    ASSERT_TRUE(loadedIn.has_value());
    std::this_thread::sleep_for(300ms);  // into the first note

    ASSERT_EQ(player.RenderToWav(Melody("one.mid", u"5"), (dir / "one.wav").string()), std::nullopt);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.SoundFontLoadSeconds(), loadedIn) << "the SoundFont was loaded again";
    const auto wav = MeasureWav(dir / "one.wav");
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->rate, 44100);
    EXPECT_EQ(wav->channels, 2);
    EXPECT_GT(wav->rms, 30 * testing::kSixteenBitStep);

    // The note's own onset comes a few milliseconds in (about 2.5 ms with the packaged font).
    // Before it the rendering holds nothing of the stopped melody: dither and a faint residue of
    // FluidSynth's effects stay around a dozen steps (-70 dBFS); notes left ringing exceed 30.
    const auto pcm = testing::ReadPcm16(dir / "one.wav");
    ASSERT_TRUE(pcm.has_value());
    EXPECT_LT(testing::PeakOfFirstFrames(*pcm, 80), 16) << "the first melody still sounds at the start";
}

TEST_F(LinuxPlayerTest, NoSoundFontIsAnErrorForPlayAndRender) {
    LinuxPlayerPlatform::Options options = LiveToFile();
    options.soundFonts = {dir / "none.sf2"};
    LinuxPlayerPlatform player(options);
    player.StartLoading();
    const auto melody = Melody("one.mid", u"1");
    for (const auto& failure : {player.Play(melody), player.RenderToWav(melody, (dir / "out.wav").string())}) {
        ASSERT_TRUE(failure.has_value());
        EXPECT_NE(failure->find("no General MIDI SoundFont found"), std::string::npos) << *failure;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

TEST_F(LinuxPlayerTest, AFileThatIsNoSoundFontIsAnError) {
    testing::WriteFile(dir / "fake.sf2", "not a SoundFont at all");
    LinuxPlayerPlatform::Options options = LiveToFile();
    options.soundFonts = {dir / "fake.sf2"};
    LinuxPlayerPlatform player(options);
    const auto failure = player.Play(Melody("one.mid", u"1"));
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("cannot be loaded"), std::string::npos) << *failure;
    EXPECT_NE(failure->find("fake.sf2"), std::string::npos) << *failure;
}

TEST_F(LinuxPlayerTest, EventsFluidSynthCannotReadAreAnError) {
    // Whole chunks, so the structure check passes; the track's bytes are no MIDI events.
    testing::WriteFile(dir / "garbled.mid", std::string("MThd\0\0\0\6\0\0\0\1\1\x90MTrk\0\0\0\3abc", 25));
    LinuxPlayerPlatform player(LiveToFile());
    ASSERT_EQ(player.Play(Melody("default.mid", testing::kDefaultScore)), std::nullopt);
    const auto failure = player.Play((dir / "garbled.mid").string());
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("not a MIDI file that FluidSynth can read"), std::string::npos) << *failure;
    EXPECT_FALSE(player.IsPlaying()) << "a failed request still replaces the melody in progress";
}

TEST_F(LinuxPlayerTest, AnUnwritableWavIsAnErrorAndLeavesNothing) {
    LinuxPlayerPlatform player(LiveToFile());
    const auto melody = Melody("one.mid", u"1");
    const auto target = dir / "no such folder" / "out.wav";
    const auto failure = player.RenderToWav(melody, target.string());
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("cannot write"), std::string::npos) << *failure;
    EXPECT_FALSE(std::filesystem::exists(target.parent_path()));

    // Nothing half-written stays beside a file that cannot take the name either.
    std::filesystem::create_directory(dir / "taken.wav");
    ASSERT_TRUE(player.RenderToWav(melody, (dir / "taken.wav").string()).has_value());
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u) << "one.mid and taken.wav only";
}

}  // namespace
}  // namespace lyrabox_plugin
