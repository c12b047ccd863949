// The practice controls with the real synthesizer: a looped passage, the count-in and the
// metronome rendered to WAV (timed by samples), pause, resume and seek on a live playback into
// FluidSynth's file audio driver. Everything is measured in the audio, in samples.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "lyrabox_plugin/linux/linux_player.h"
#include "practice/practice_file.h"
#include "tool/MidiCreate.h"
#include "tool/score_timeline.h"

#include "linux_test_support.h"

namespace sonvaro::lyrabox_plugin {
namespace {

using namespace std::chrono_literals;
using testing::Onsets;
using testing::TempDir;
using testing::TickSeconds;

// A marimba (program 12): a sharp attack that dies away within a beat, so each note is an onset.
constexpr const char16_t* kMarimba = u"[p:12]1356_7123";

class PracticePlaybackTest : public ::testing::Test {
protected:
    LinuxPlayerPlatform::Options LiveToFile() {
        LinuxPlayerPlatform::Options options;
        options.honourEnvironment = false;
        options.settings = {{"audio.driver", "file"}, {"audio.file.name", liveWav.string()}};
        return options;
    }
    std::string Convert(const std::string& name, std::u16string_view score,
                        sonvaro::ScoreTimeline* timeline = nullptr) {
        std::ostream silent(nullptr);
        const auto path = dir / name;
        sonvaro::MidiCreate().makeTextToMidi(score, path, silent, timeline);
        return path.string();
    }
    // The playback file of the practice controls for `midi`, written beside it.
    std::pair<std::string, sonvaro::practice::PracticeFile>
    Practice(const std::string& midi, const sonvaro::practice::PracticeOptions& options) {
        std::ifstream in(midi, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()};
        auto file = sonvaro::practice::makePracticeFile(bytes, options);
        const auto path = dir / "practice.mid";
        testing::WriteFile(path, std::string(file.bytes.begin(), file.bytes.end()));
        return {path.string(), std::move(file)};
    }
    // Renders and returns the onsets in seconds (nothing when the render failed).
    std::vector<double> RenderOnsets(const RenderRequest& request) {
        std::optional<PlayerFailure> outcome;
        bool done = false;
        player.StartRender(request, [&](std::optional<PlayerFailure> failure) {
            outcome = std::move(failure);
            done = true;
        });
        player.WaitForRender();
        EXPECT_TRUE(done);
        EXPECT_EQ(outcome.has_value() ? outcome->message : std::string(), std::string());
        const auto pcm = testing::ReadPcm16(request.wavPath);
        if (!pcm) return {};
        std::vector<double> seconds;
        for (const std::size_t frame : Onsets(*pcm, pcm->rate / 20)) {
            seconds.push_back(static_cast<double>(frame) / pcm->rate);
        }
        return seconds;
    }

    TempDir dir;
    std::filesystem::path liveWav = dir / "live.wav";
    LinuxPlayerPlatform player{LiveToFile()};
};

TEST_F(PracticePlaybackTest, ALoopedPassageRepeatsItsNotesOnlyWithoutAGap) {
    sonvaro::ScoreTimeline timeline;
    const auto midi = Convert("passage.mid", kMarimba, &timeline);
    // The passage "356_": notes 2 to 4 of the timeline (the setting's "]" makes note 0).
    const auto& first = timeline.notes[2];
    const auto& last = timeline.notes[4];
    const std::int64_t from = first.startTick, to = last.startTick + last.lengthTicks;
    std::vector<std::int64_t> starts;
    for (std::size_t i = 2; i <= 4; ++i) starts.push_back(timeline.notes[i].startTick - from);
    // (At 400 % the notes follow each other too closely for the onsets to tell them apart.)
    for (const int speed : {50, 100, 200}) {
        SCOPED_TRACE(speed);
        const auto wav = (dir / ("loop" + std::to_string(speed) + ".wav")).string();
        RenderRequest request{midi, wav, 0, speed, from, to, true};
        const auto onsets = RenderOnsets(request);
        // Three passes of three notes, each where the score puts it: the passage's length apart.
        ASSERT_EQ(onsets.size(), kRenderedLoopPasses * starts.size()) << ::testing::PrintToString(onsets);
        double worst = 0;
        for (std::size_t i = 0; i < onsets.size(); ++i) {
            const std::size_t pass = i / starts.size();
            const double expected =
                TickSeconds(static_cast<std::int64_t>(pass) * (to - from) + starts[i % starts.size()], speed);
            worst = std::max(worst, std::abs(onsets[i] - onsets[0] - expected));
            EXPECT_NEAR(onsets[i] - onsets[0], expected, 0.010) << "onset " << i;
        }
        std::cout << "passage loop at " << speed << " %: onsets at most " << worst * 1000
                  << " ms from the score over " << kRenderedLoopPasses << " passes\n";
    }
}

TEST_F(PracticePlaybackTest, APassageWithoutTheLoopEndsAtItsEnd) {
    sonvaro::ScoreTimeline timeline;
    const auto midi = Convert("passage.mid", kMarimba, &timeline);
    const auto wav = (dir / "once.wav").string();
    RenderRequest request{midi, wav, 0, 100, timeline.notes[2].startTick, timeline.notes[4].startTick, false};
    const auto onsets = RenderOnsets(request);
    ASSERT_EQ(onsets.size(), 2u) << "the notes from the passage's start to its end only";
    EXPECT_NEAR(onsets[1] - onsets[0], TickSeconds(timeline.notes[3].startTick - timeline.notes[2].startTick),
                0.010);
}

TEST_F(PracticePlaybackTest, TheCountInPrecedesTheFirstNoteByOneBarAtEverySpeed) {
    sonvaro::ScoreTimeline timeline;
    const auto midi = Convert("count.mid", kMarimba, &timeline);
    for (const std::size_t startNote : {std::size_t{1}, std::size_t{3}}) {
        const std::int64_t start = timeline.notes[startNote].startTick;
        const auto [practice, file] = Practice(midi, {start, true, false, std::nullopt});
        ASSERT_EQ(file.countIn.ticks, 1600);
        for (const int speed : {50, 100, 200}) {
            SCOPED_TRACE(std::to_string(start) + " at " + std::to_string(speed));
            const auto wav = (dir / ("count" + std::to_string(speed) + ".wav")).string();
            const auto onsets = RenderOnsets({practice, wav, start, speed});
            // Four clicks a beat apart, then the first note one bar after the first click.
            ASSERT_GE(onsets.size(), 5u) << ::testing::PrintToString(onsets);
            for (int beat = 1; beat < 4; ++beat) {
                EXPECT_NEAR(onsets[beat] - onsets[0], TickSeconds(beat * 400, speed), 0.010);
            }
            const double bar = onsets[4] - onsets[0];
            EXPECT_NEAR(bar, TickSeconds(1600, speed), 0.010);
            std::cout << "count-in at " << speed << " %: first note "
                      << (bar - TickSeconds(1600, speed)) * 1000
                      << " ms from one bar after the first click\n";
        }
    }
}

TEST_F(PracticePlaybackTest, MetronomeClicksFallOnTheBeats) {
    // Rests only (pairs on note 12, which the onsets do not count): what is heard is the clicks.
    const auto midi = Convert("rests.mid", u"00000000");
    const auto [practice, file] = Practice(midi, {0, false, true, std::nullopt});
    for (const int speed : {100, 200}) {
        SCOPED_TRACE(speed);
        const auto wav = (dir / ("beats" + std::to_string(speed) + ".wav")).string();
        const auto onsets = RenderOnsets({practice, wav, 0, speed});
        ASSERT_EQ(onsets.size(), 8u) << ::testing::PrintToString(onsets);
        double worst = 0;
        for (std::size_t beat = 0; beat < onsets.size(); ++beat) {
            const double expected = TickSeconds(static_cast<std::int64_t>(beat) * 400, speed);
            worst = std::max(worst, std::abs(onsets[beat] - onsets[0] - expected));
            EXPECT_NEAR(onsets[beat] - onsets[0], expected, 0.010) << "beat " << beat;
        }
        std::cout << "metronome at " << speed << " %: clicks at most " << worst * 1000
                  << " ms from the beats\n";
    }
}

// The live tests play into FluidSynth's file driver, which writes in real time.
TEST_F(PracticePlaybackTest, PauseHoldsThePlaceAndResumeGoesOnFromIt) {
    sonvaro::ScoreTimeline timeline;
    // Eighth notes on a marimba: an onset every 244 ms (the setting's "]" sounds a quarter first).
    const auto midi = Convert("eighths.mid", u"[p:12]1/2/3/4/5/6/7/1/2/3/4/5/6/7/1/2/", &timeline);
    const std::size_t notes = timeline.notes.size();
    ASSERT_EQ(player.Play(midi, {}), std::nullopt);
    // Pause just after the sixth note has started, so that it is sounding when it stops.
    const std::size_t held = 5;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (player.Position().tick < timeline.notes[held].startTick + 20 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(player.Position().tick, timeline.notes[held].startTick + 20)
        << "the playback never reached the note";
    ASSERT_EQ(player.Pause(), std::nullopt);
    const auto pausedAt = std::chrono::steady_clock::now();
    const PlayerPosition paused = player.Position();
    ASSERT_EQ(paused.state, PlayerPosition::State::Paused);
    std::this_thread::sleep_for(200ms);  // a pause long enough to tell from a stop
    EXPECT_EQ(player.Position().tick, paused.tick) << "a paused playback stays where it is";
    ASSERT_EQ(player.Resume(), std::nullopt);
    const double pauseSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - pausedAt).count();
    const PlayerPosition resumed = player.Position();
    EXPECT_EQ(resumed.state, PlayerPosition::State::Playing);
    EXPECT_GE(resumed.tick, paused.tick);
    EXPECT_LT(TickSeconds(resumed.tick - paused.tick), 0.020) << "resumed away from where it paused";
    ASSERT_TRUE(player.WaitUntilStopped(10s));

    const auto pcm = testing::ReadPcm16(liveWav);
    ASSERT_TRUE(pcm.has_value());
    std::vector<double> onsets;
    for (const std::size_t frame : Onsets(*pcm, pcm->rate / 20)) onsets.push_back(double(frame) / pcm->rate);
    // Every note once: nothing skipped over the pause, nothing played twice.
    ASSERT_EQ(onsets.size(), notes) << ::testing::PrintToString(onsets);
    // Before the pause and after it, the notes keep the score's spacing.
    double worst = 0;
    for (std::size_t i = 0; i < notes; ++i) {
        const std::size_t anchor = i <= held ? 0 : held + 1;
        const double expected = TickSeconds(timeline.notes[i].startTick - timeline.notes[anchor].startTick);
        worst = std::max(worst, std::abs(onsets[i] - onsets[anchor] - expected));
        EXPECT_NEAR(onsets[i] - onsets[anchor], expected, 0.010) << "note " << i;
    }
    // The held note stops where the pause reported it: the sound drops at once from the note's
    // level (hundreds of steps at FluidSynth's own gain) to the reverberation's (tens).
    const auto loudest = [&](std::size_t frame, std::size_t frames) {
        int peak = 0;
        for (std::size_t i = frame * pcm->channels;
             i < (frame + frames) * pcm->channels && i < pcm->samples.size(); ++i)
            peak = std::max(peak, std::abs(int{pcm->samples[i]}));
        return peak;
    };
    const std::size_t window = pcm->rate / 200;  // 5 ms
    std::size_t cut = static_cast<std::size_t>(onsets[held] * pcm->rate) + window;
    while (cut < onsets[held + 1] * pcm->rate && loudest(cut, window) >= 100 * testing::kPlayerGainFactor)
        ++cut;
    const double heardAtCut =
        double(cut) / pcm->rate - onsets[held] + TickSeconds(timeline.notes[held].startTick);
    EXPECT_NEAR(heardAtCut, TickSeconds(paused.tick), 0.020)
        << "the sound stopped away from the paused position";
    // After the silence, the next note comes as far after the paused position as the score says.
    const double resumedAt = onsets[held + 1] - TickSeconds(timeline.notes[held + 1].startTick - paused.tick);
    std::cout << "pause/resume: sound stopped " << (heardAtCut - TickSeconds(paused.tick)) * 1000
              << " ms from the paused position; position on resume "
              << TickSeconds(resumed.tick - paused.tick) * 1000 << " ms after it; silence "
              << (resumedAt - double(cut) / pcm->rate) * 1000 << " ms for a pause of " << pauseSeconds * 1000
              << " ms; notes at most " << worst * 1000 << " ms off the score\n";
    EXPECT_NEAR(resumedAt - double(cut) / pcm->rate, pauseSeconds, 0.020);
}

TEST_F(PracticePlaybackTest, ASeekLandsOnTheBar) {
    sonvaro::ScoreTimeline timeline;
    // Three bars of quarter notes on a marimba.
    const auto midi = Convert("bars.mid", u"[p:12]123456712345", &timeline);
    ASSERT_EQ(player.Play(midi, {}), std::nullopt);
    // Seek well inside the second note (its onset and the bar's stay apart in the audio), whenever
    // that is on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (player.Position().tick < timeline.notes[1].startTick + 200 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    const PlayerPosition before = player.Position();
    ASSERT_GE(before.tick, timeline.notes[1].startTick + 200) << "the playback never reached its second note";
    const std::int64_t bar3 = 2 * 1600;
    ASSERT_EQ(player.Seek(bar3), std::nullopt);
    const PlayerPosition landed = player.Position();
    EXPECT_GE(landed.tick, bar3);
    EXPECT_LT(landed.tick, bar3 + 1600) << "a seek goes to the bar, not past it";
    std::size_t begun = 0;
    while (timeline.notes[begun].startTick <= before.tick) ++begun;
    ASSERT_TRUE(player.WaitUntilStopped(10s));

    const auto pcm = testing::ReadPcm16(liveWav);
    ASSERT_TRUE(pcm.has_value());
    std::vector<double> onsets;
    for (const std::size_t frame : Onsets(*pcm, pcm->rate / 20)) onsets.push_back(double(frame) / pcm->rate);
    // The notes begun before the seek (at most those the position had passed), then bar 3 from its
    // first note: the notes that start at 3200 ticks or later, in the score's rhythm; the notes
    // in between are skipped.
    std::size_t fromBar = 0;
    while (timeline.notes[fromBar].startTick < bar3) ++fromBar;
    const std::size_t heard = timeline.notes.size() - fromBar;
    ASSERT_GT(onsets.size(), heard) << ::testing::PrintToString(onsets);
    const std::size_t first = onsets.size() - heard;
    EXPECT_LE(first, begun) << ::testing::PrintToString(onsets);
    EXPECT_LT(first + 1, fromBar) << "nothing was skipped: " << ::testing::PrintToString(onsets);
    for (std::size_t i = 0; i < heard; ++i) {
        EXPECT_NEAR(onsets[first + i] - onsets[first],
                    TickSeconds(timeline.notes[fromBar + i].startTick - bar3), 0.010);
    }
}

TEST_F(PracticePlaybackTest, ControlsWithoutAPlaybackSaySo) {
    const auto reasonOf = [](const std::optional<PlayFailure>& failure) {
        return failure ? failure->reason : std::string("acted");
    };
    EXPECT_EQ(reasonOf(player.Pause()), "not-playing");
    EXPECT_EQ(reasonOf(player.Resume()), "not-paused");
    EXPECT_EQ(reasonOf(player.Seek(400)), "not-playing");
}

}  // namespace
}  // namespace sonvaro::lyrabox_plugin
