// The FluidSynth player itself, with the real synthesizer and SoundFont. Live playback goes to
// FluidSynth's "file" audio driver, which plays in real time like a sound card but into a file, so
// replacing and ending a playback can be watched on a machine without audio hardware.
#include "lyrabox_plugin/linux/linux_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "tool/MidiCreate.h"
#include "tool/score_timeline.h"

#include "linux_test_support.h"

namespace sonvaro::lyrabox_plugin {
namespace {

// Renders and waits for the outcome, as the protocol's reply would tell it.
inline std::optional<PlayerFailure> RenderFailure(LinuxPlayerPlatform& player, const std::string& midi,
                                                  const std::string& wav, int speedPercent = 100,
                                                  std::int64_t startTick = 0) {
    std::optional<PlayerFailure> outcome;
    player.StartRender({midi, wav, startTick, speedPercent},
                       [&outcome](std::optional<PlayerFailure> failure) { outcome = std::move(failure); });
    player.WaitForRender();
    return outcome;
}

inline std::optional<std::string> RenderNow(LinuxPlayerPlatform& player, const std::string& midi,
                                            const std::string& wav, int speedPercent = 100,
                                            std::int64_t startTick = 0) {
    if (auto failure = RenderFailure(player, midi, wav, speedPercent, startTick)) return failure->message;
    return std::nullopt;
}

using namespace std::chrono_literals;
using testing::MeasureWav;
using testing::Onsets;
using testing::TempDir;
using testing::TickSeconds;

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

    ASSERT_EQ(player.Play(longMelody, {}), std::nullopt);
    EXPECT_TRUE(player.IsPlaying());
    ASSERT_EQ(player.Play(shortMelody, {}), std::nullopt);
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
    ASSERT_EQ(player.Play(Melody("rests.mid", u"0000"), {}), std::nullopt);  // four quarters
    EXPECT_FALSE(player.WaitUntilStopped(1s));
    EXPECT_TRUE(player.WaitUntilStopped(10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4 * 487ms);
    EXPECT_FALSE(player.IsPlaying());
    // The rests last their time in silence (below -80 dBFS).
    const auto wav = MeasureWav(liveWav);
    ASSERT_TRUE(wav.has_value());
    EXPECT_GE(wav->seconds, 4 * testing::kQuarterSeconds - 0.05);
    EXPECT_LT(wav->rms, 1e-4);
}

TEST_F(LinuxPlayerTest, RenderingEndsALivePlaybackAndKeepsTheSoundFont) {
    LinuxPlayerPlatform player(LiveToFile());
    ASSERT_EQ(player.Play(Melody("default.mid", testing::kDefaultScore), {}), std::nullopt);
    const auto loadedIn = player.SoundFontLoadSeconds();
    ASSERT_TRUE(loadedIn.has_value());
    ASSERT_TRUE(testing::WaitUntilPlayedTo(player, 246));  // 300 ms into the first note

    ASSERT_EQ(RenderNow(player, Melody("one.mid", u"5"), (dir / "one.wav").string()), std::nullopt);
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
    const auto played = player.Play(melody, {});
    ASSERT_TRUE(played.has_value());
    EXPECT_NE(played->message.find("no General MIDI SoundFont found"), std::string::npos) << played->message;
    EXPECT_EQ(played->reason, reason::kNoSoundFont);
    const auto rendered = RenderFailure(player, melody, (dir / "out.wav").string());
    ASSERT_TRUE(rendered.has_value());
    EXPECT_NE(rendered->message.find("no General MIDI SoundFont found"), std::string::npos)
        << rendered->message;
    EXPECT_EQ(rendered->reason, reason::kNoSoundFont);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

TEST_F(LinuxPlayerTest, AFileThatIsNoSoundFontIsAnError) {
    testing::WriteFile(dir / "fake.sf2", "not a SoundFont at all");
    LinuxPlayerPlatform::Options options = LiveToFile();
    options.soundFonts = {dir / "fake.sf2"};
    LinuxPlayerPlatform player(options);
    const auto failure = player.Play(Melody("one.mid", u"1"), {});
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->message.find("cannot be loaded"), std::string::npos) << failure->message;
    EXPECT_NE(failure->message.find("fake.sf2"), std::string::npos) << failure->message;
    EXPECT_EQ(failure->reason, reason::kNoSoundFont);
}

TEST_F(LinuxPlayerTest, EventsFluidSynthCannotReadAreAnError) {
    // Whole chunks, so the structure check passes; the track's bytes are no MIDI events.
    testing::WriteFile(dir / "garbled.mid", std::string("MThd\0\0\0\6\0\0\0\1\1\x90MTrk\0\0\0\3abc", 25));
    LinuxPlayerPlatform player(LiveToFile());
    ASSERT_EQ(player.Play(Melody("default.mid", testing::kDefaultScore), {}), std::nullopt);
    const auto failure = player.Play((dir / "garbled.mid").string(), {});
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->message.find("is a broken MIDI file"), std::string::npos) << failure->message;
    EXPECT_EQ(failure->reason, reason::kNotMidi);
    EXPECT_FALSE(player.IsPlaying()) << "a failed request still replaces the melody in progress";
}

// The reason beside the English message is what lets the application tell its user in Chinese.
TEST_F(LinuxPlayerTest, RefusedFilesNameTheirReason) {
    testing::WriteFile(dir / "notes.txt", "1155665 4433221\n");
    std::filesystem::create_directory(dir / "folder.mid");
    const struct {
        std::filesystem::path path;
        const char* reason;
        const char* inMessage;
    } rows[] = {
        {dir / "missing.mid", reason::kMissingFile, "No such file"},
        {dir / "no folder" / "output.mid", reason::kMissingFile, "No such file"},
        {dir / "notes.txt", reason::kNotMidi, "is not a MIDI file"},
        {dir / "folder.mid", reason::kNotMidi, "not a regular file"},
        {dir / "notes.txt" / "below.mid", reason::kMissingFile, "Not a directory"},
    };
    LinuxPlayerPlatform player(LiveToFile());
    for (const auto& row : rows) {
        const auto failure = player.Play(row.path.string(), {});
        ASSERT_TRUE(failure.has_value()) << row.path;
        EXPECT_EQ(failure->reason, row.reason) << row.path;
        EXPECT_NE(failure->message.find(row.inMessage), std::string::npos) << failure->message;
        EXPECT_NE(failure->message.find(row.path.string()), std::string::npos) << failure->message;
        // A WAV render of the same file is refused for the same reason.
        const auto rendered = RenderFailure(player, row.path.string(), (dir / "out.wav").string());
        ASSERT_TRUE(rendered.has_value()) << row.path;
        EXPECT_EQ(rendered->reason, row.reason) << row.path;
    }
}

TEST_F(LinuxPlayerTest, AnUnwritableWavIsAnErrorAndLeavesNothing) {
    LinuxPlayerPlatform player(LiveToFile());
    const auto melody = Melody("one.mid", u"1");
    const auto target = dir / "no such folder" / "out.wav";
    const auto failure = RenderNow(player, melody, target.string());
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("cannot write"), std::string::npos) << *failure;
    EXPECT_FALSE(std::filesystem::exists(target.parent_path()));

    // Nothing half-written stays beside a file that cannot take the name either.
    std::filesystem::create_directory(dir / "taken.wav");
    ASSERT_TRUE(RenderNow(player, melody, (dir / "taken.wav").string()).has_value());
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u) << "one.mid and taken.wav only";
}

// The last frame with a sample at -60 dBFS or louder.
std::optional<std::size_t> LastSoundFrame(const testing::Pcm16& pcm) {
    for (std::size_t i = pcm.samples.size(); i-- > 0;) {
        if (std::abs(int{pcm.samples[i]}) >= 33) return i / pcm.channels;
    }
    return std::nullopt;
}

TEST_F(LinuxPlayerTest, SpeedScalesTheRenderedMusicAndNeverTheFile) {
    // Two notes seven quarters apart: the second note's onset measures the tempo.
    const auto midi = Melody("two.mid", u"1000000 5");
    std::ifstream in(midi, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LinuxPlayerPlatform player(LiveToFile());
    for (const int speed : {100, 200, 50, 25, 400}) {
        SCOPED_TRACE(speed);
        const auto wav = dir / ("speed" + std::to_string(speed) + ".wav");
        ASSERT_EQ(RenderNow(player, midi, wav.string(), speed), std::nullopt);
        const auto pcm = testing::ReadPcm16(wav);
        ASSERT_TRUE(pcm.has_value());
        const auto onsets = Onsets(*pcm, pcm->rate / 20);
        ASSERT_EQ(onsets.size(), 2u);
        const double apart = static_cast<double>(onsets[1] - onsets[0]) / pcm->rate;
        EXPECT_NEAR(apart, TickSeconds(8 * 400, speed), 0.01);
        // The whole file: the music at that speed plus at most the release tail.
        const double seconds = static_cast<double>(pcm->samples.size() / pcm->channels) / pcm->rate;
        EXPECT_GE(seconds, TickSeconds(9 * 400, speed) - 0.01);
        EXPECT_LE(seconds, TickSeconds(9 * 400, speed) + 2.01);
    }
    std::ifstream again(midi, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>()), bytes);
}

TEST_F(LinuxPlayerTest, ASeekStartsAtTheNoteTheTimelineNames) {
    // A marimba (program 12, a sharp attack) set before the cursor, then six notes and no rest
    // (a rest is a pair on note 12, which sounds on some instruments).
    const std::u16string score = u"[p:12]1356_71";
    sonvaro::ScoreTimeline timeline;
    std::ostream silent(nullptr);
    const auto midi = dir / "seek.mid";
    sonvaro::MidiCreate().makeTextToMidi(score, midi, silent, &timeline);
    ASSERT_EQ(timeline.notes.size(), 7u);  // the setting's "]" makes a pair too
    LinuxPlayerPlatform player(LiveToFile());
    struct {
        std::uint32_t cursor;  // a character of the score
        std::int64_t into;     // ticks past the note's start
        std::size_t heard;     // notes heard from there
        double firstAfter;     // seconds of audio before the first of them
    } rows[] = {
        {6, 0, 6, 0},  {8, 0, 4, 0},  {10, 0, 2, 0},
        {12, 0, 1, 0}, {11, 0, 2, 0},  // on the "_" of "6_": from the next note on
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cursor);
        const std::size_t index = timeline.firstNoteFrom(row.cursor);
        ASSERT_NE(index, sonvaro::ScoreTimeline::npos);
        const std::int64_t seek = timeline.notes[index].startTick + row.into;
        const auto wav = dir / ("seek" + std::to_string(row.cursor) + ".wav");
        ASSERT_EQ(RenderNow(player, midi.string(), wav.string(), 100, seek), std::nullopt);
        const auto pcm = testing::ReadPcm16(wav);
        ASSERT_TRUE(pcm.has_value());
        const auto onsets = Onsets(*pcm, pcm->rate / 20);
        ASSERT_EQ(onsets.size(), row.heard) << ::testing::PrintToString(onsets);
        EXPECT_NEAR(static_cast<double>(onsets[0]) / pcm->rate, row.firstAfter, 0.015);
        // The following notes come where the timeline puts them.
        for (std::size_t i = 1; i < onsets.size(); ++i) {
            const auto& note = timeline.notes[timeline.notes.size() - row.heard + i];
            EXPECT_NEAR(static_cast<double>(onsets[i]) / pcm->rate, TickSeconds(note.startTick - seek),
                        0.015);
        }
    }
}

TEST_F(LinuxPlayerTest, StopSilencesEveryVoiceWithinFiftyMillisecondsOfAudio) {
    // A held organ chord of one long note: without a stop it would sound for 15 seconds.
    LinuxPlayerPlatform player(LiveToFile());
    ASSERT_EQ(player.Play(Melody("held.mid", u"[p:20]1_____"), {}), std::nullopt);
    ASSERT_TRUE(testing::WaitUntilPlayedTo(player, 600));  // a quarter and a half into the note
    const PlayerPosition at = player.Position();
    ASSERT_EQ(at.state, PlayerPosition::State::Playing);
    player.Stop();
    EXPECT_EQ(player.Position().state, PlayerPosition::State::Stopped);

    const auto pcm = testing::ReadPcm16(liveWav);
    ASSERT_TRUE(pcm.has_value());
    const auto last = LastSoundFrame(*pcm);
    ASSERT_TRUE(last.has_value());
    const double stoppedAt = TickSeconds(at.tick);
    const double lastSound = static_cast<double>(*last) / pcm->rate;
    EXPECT_GT(lastSound, stoppedAt - 0.05) << "the note was not sounding when it was stopped";
    // The position was read a moment before the stop; the silence follows within 50 ms of audio.
    EXPECT_LT(lastSound, stoppedAt + 0.05)
        << "sound went on " << (lastSound - stoppedAt) * 1000 << " ms after the stop";
    std::cout << "stop: last sound " << (lastSound - stoppedAt) * 1000
              << " ms of audio after the reported position\n";
}

TEST_F(LinuxPlayerTest, PositionAdvancesWithTheAudio) {
    LinuxPlayerPlatform player(LiveToFile());
    ASSERT_EQ(player.Play(Melody("default.mid", testing::kDefaultScore), {}), std::nullopt);
    double worst = 0;
    std::int64_t previous = -1;
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(150ms);
        const PlayerPosition position = player.Position();
        // What the driver has written so far, in seconds of audio (16-bit stereo after a 44-byte
        // header), beside the file's name until the playback ends.
        const auto recording = testing::FileBeingPlayedInto(liveWav);
        ASSERT_TRUE(recording.has_value()) << "nothing is being played into";
        const auto bytes = std::filesystem::file_size(*recording);
        const double written =
            static_cast<double>(bytes - std::min<std::uintmax_t>(bytes, 44)) / (44100.0 * 4);
        ASSERT_EQ(position.state, PlayerPosition::State::Playing);
        EXPECT_EQ(position.endTick, 50 * 400);
        EXPECT_GT(position.tick, previous);
        previous = position.tick;
        worst = std::max(worst, std::abs(TickSeconds(position.tick) - written));
    }
    EXPECT_LT(worst, 0.1) << "the position strays from the audio written";
    std::cout << "position: at most " << worst * 1000 << " ms from the audio written\n";
    player.Stop();
}

TEST_F(LinuxPlayerTest, SpeedAndLoopApplyWhilePlaying) {
    LinuxPlayerPlatform player(LiveToFile());
    // Four quarters of rests and a note (2.4 s at 100 %); at 400 % it lasts 0.6 s.
    ASSERT_EQ(player.Play(Melody("short.mid", u"00001"), {}), std::nullopt);
    ASSERT_EQ(player.SetSpeed(400), std::nullopt);
    EXPECT_EQ(player.Position().speedPercent, 400);
    EXPECT_TRUE(player.WaitUntilStopped(10s));
    auto pcm = testing::ReadPcm16(liveWav);
    ASSERT_TRUE(pcm.has_value());
    const auto onsets = Onsets(*pcm, pcm->rate / 20);
    ASSERT_EQ(onsets.size(), 1u);
    EXPECT_LT(static_cast<double>(onsets[0]) / pcm->rate, TickSeconds(4 * 400, 100) / 2) << "not sped up";

    // Looped, the melody starts again: its position goes back, and it never ends by itself.
    player.SetLoop(true);
    ASSERT_EQ(player.Play(Melody("one.mid", u"1"), {}), std::nullopt);
    EXPECT_TRUE(player.Position().loop);
    std::int64_t highest = 0;
    bool wrapped = false;
    for (int i = 0; i < 150 && !wrapped; ++i) {
        std::this_thread::sleep_for(20ms);
        const auto position = player.Position();
        ASSERT_EQ(position.state, PlayerPosition::State::Playing);
        wrapped = position.tick + 100 < highest;
        highest = std::max(highest, position.tick);
    }
    EXPECT_TRUE(wrapped) << "the loop did not start again";
    player.SetLoop(false);
    EXPECT_TRUE(player.WaitUntilStopped(5s)) << "the loop goes on after it was turned off";
}

TEST_F(LinuxPlayerTest, EveryFileTheConverterWritesPlays) {
    // Two million notes: an 18 MB file, which a 16 MB limit once refused as "not a MIDI file".
    const auto midi = Melody("big.mid", std::u16string(2'000'000, u'1'));
    ASSERT_GT(std::filesystem::file_size(midi), 16u << 20);
    LinuxPlayerPlatform player(LiveToFile());
    ASSERT_EQ(player.Play(midi, {}), std::nullopt);
    EXPECT_EQ(player.Position().endTick, std::int64_t{2'000'000} * 400);
    player.Stop();
}

TEST_F(LinuxPlayerTest, BrokenAndOversizedFilesAreToldApart) {
    // A meta event (a text of 200 bytes) announced longer than the rest of its track.
    std::string broken("MThd\0\0\0\6\0\0\0\1\1\x90MTrk\0\0\0\x0c\0\x90\x3c\x40\0\xff\x01\x81\x48"
                       "abc",
                       34);
    testing::WriteFile(dir / "broken.mid", broken);
    // A note-on whose velocity is 0xC0: a data byte with its top bit set plays nothing.
    const std::string highData(
        "MThd\0\0\0\6\0\0\0\1\1\x90MTrk\0\0\0\x0c\0\x90\x3c\xc0\x60\x80\x3c\x40\0\xff\x2f\0", 34);
    testing::WriteFile(dir / "high.mid", highData);
    // Beyond the size limit, without their bytes on the disk: 2 GiB and one byte, and exactly 2 GiB
    // (which FluidSynth cannot count; once it passed the check and failed in the synthesizer).
    { std::ofstream(dir / "huge.mid") << "MThd"; }
    std::filesystem::resize_file(dir / "huge.mid", (std::uintmax_t{2} << 30) + 1);
    { std::ofstream(dir / "exact.mid") << "MThd"; }
    std::filesystem::resize_file(dir / "exact.mid", std::uintmax_t{2} << 30);
    // Division 0x7fff and seventeen delta times of 0x0fffffff: events 4,563,402,735 ticks deep,
    // beyond the 2^31 ticks FluidSynth's player counts in a C int (it rendered without end).
    std::string deep;
    for (int i = 0; i < 17; ++i)
        deep += testing::Event(0x0fffffff, i % 2 == 0 ? "\x90\x3c\x40" : "\x80\x3c\x40");
    testing::WriteFile(dir / "deep.mid", testing::SmfHeader(0, 1, 0x7fff) + testing::TrackChunk(deep));
    // Nine notes over 2.26e9 ticks at 100 µs a quarter (6.9 s): FluidSynth rendered the first 2.0 s
    // and said nothing of the seven notes past tick 2^31.
    std::string nine = testing::Event(0, std::string_view("\xff\x51\x03\x00\x00\x64", 6));
    for (int note = 0; note < 9; ++note) {
        nine += testing::Event(note == 0 ? 0 : 170'000'000,
                               std::string{'\x90', static_cast<char>(60 + note), '\x40'});
        nine += testing::Event(100'000'000, std::string{'\x80', static_cast<char>(60 + note), '\x40'});
    }
    testing::WriteFile(dir / "late.mid", testing::SmfHeader(0, 1, 0x7fff) + testing::TrackChunk(nine));
    // Division 0x7fff at 1 µs a quarter, one note of 100,000 ticks: 3.3e10 ticks a second, so the
    // player's counter overflowed while the note rang out, and the render said it "stopped at
    // tick -2147483648" after three seconds instead of refusing the file at once.
    std::string fast = testing::Event(0, std::string_view("\xff\x51\x03\x00\x00\x01", 6));
    fast += testing::Event(0, "\x90\x3c\x64") + testing::Event(100'000, "\x80\x3c\x40");
    testing::WriteFile(dir / "fast.mid", testing::SmfHeader(0, 1, 0x7fff) + testing::TrackChunk(fast));
    // 128 tracks: FluidSynth reads the count as a signed byte and plays nothing.
    std::string many = testing::SmfHeader(1, 128, 96);
    for (int track = 0; track < 128; ++track)
        many += testing::TrackChunk(testing::Event(0, "\x90\x3c\x40") + testing::Event(96, "\x80\x3c\x40"));
    testing::WriteFile(dir / "many.mid", many);
    LinuxPlayerPlatform player(LiveToFile());
    struct {
        const char* file;
        const char* message;
        const char* reason;
    } rows[] = {
        {"broken.mid", "is a broken MIDI file (in track 1 a meta event runs past the end of the track)",
         reason::kNotMidi},
        {"high.mid", "is a broken MIDI file (in track 1 a channel event has the data byte 192, above 127)",
         reason::kNotMidi},
        {"huge.mid",
         "is too large to play (2147483649 bytes; the player takes MIDI files of less than 2 GiB)",
         reason::kNotMidi},
        {"exact.mid",
         "is too large to play (2147483648 bytes; the player takes MIDI files of less than 2 GiB)",
         reason::kNotMidi},
        {"deep.mid",
         "lasts 4563402735 ticks (19:20:34), more than FluidSynth's player can count: it reaches tick ",
         reason::kNotMidi},
        {"late.mid",
         "lasts 2260000000 ticks (0:00:07), more than FluidSynth's player can count: at this file's tempo it "
         "counts 3.277e+08 ticks a second",
         reason::kNotMidi},
        {"many.mid", "has 128 tracks; FluidSynth's player reads files of at most 127", reason::kNotMidi},
        {"fast.mid",
         "lasts 100000 ticks (0:00:00), more than FluidSynth's player can count: at this file's tempo it "
         "counts 3.277e+10 ticks a second, and its counter (at most 2147483647) would overflow before the "
         "last notes end",
         reason::kNotMidi},
    };
    for (const auto& row : rows) {
        const auto played = player.Play((dir / row.file).string(), {});
        const auto rendered = RenderFailure(player, (dir / row.file).string(), (dir / "out.wav").string());
        ASSERT_TRUE(played.has_value()) << row.file;
        ASSERT_TRUE(rendered.has_value()) << row.file;
        for (const auto& [message, why] :
             {std::pair{played->message, played->reason}, std::pair{rendered->message, rendered->reason}}) {
            EXPECT_NE(message.find(row.message), std::string::npos) << message;
            EXPECT_EQ(message.find("not a MIDI file"), std::string::npos) << message;
            EXPECT_EQ(why, row.reason) << message;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

// The file format lets chunks of other kinds stand among the tracks, and the header be longer than
// its six bytes; FluidSynth's reader skips neither (it played nothing, or refused the file). The
// track is found and played whole, its one note heard.
TEST_F(LinuxPlayerTest, UnknownChunksAndALongerHeaderAreSkipped) {
    const std::string track = testing::TrackChunk(testing::Event(0, "\x90\x3c\x60") +
                                                  testing::Event(384, "\x80\x3c\x40"));  // one second
    const std::string header = testing::SmfHeader(0, 1, 384);
    struct {
        const char* file;
        std::string bytes;
    } rows[] = {
        {"junk.mid", header + testing::Chunk("JUNK", "abcd") + track},
        {"after.mid", header + track + testing::Chunk("JUNK", "abcd")},
        {"long-header.mid", testing::Chunk("MThd", header.substr(8) + std::string(4, '\0')) + track},
    };
    LinuxPlayerPlatform player(LiveToFile());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        testing::WriteFile(dir / row.file, row.bytes);
        const auto wav = dir / (std::string(row.file) + ".wav");
        ASSERT_EQ(RenderNow(player, (dir / row.file).string(), wav.string()), std::nullopt);
        const auto pcm = testing::ReadPcm16(wav);
        ASSERT_TRUE(pcm.has_value());
        EXPECT_EQ(Onsets(*pcm, pcm->rate / 20).size(), 1u);
        const double seconds = static_cast<double>(pcm->samples.size() / pcm->channels) / pcm->rate;
        EXPECT_GE(seconds, 1.0 - 0.01);
        EXPECT_LE(seconds, 1.0 + 2.01);
    }
}

// The header counts one track; a second track chunk after it, which the synthesizer never plays,
// holds events days later. The render is timed by what is played: it is written, not refused as
// lasting for days.
TEST_F(LinuxPlayerTest, TrackChunksBeyondTheHeadersCountAreNotTimed) {
    std::string file("MThd\0\0\0\6\0\0\0\1\0\x60", 14);
    file += std::string("MTrk\0\0\0\x0c", 8) + std::string("\0\x90\x3c\x40\x60\x80\x3c\x40\0\xff\x2f\0", 12);
    std::string extra;
    for (int i = 0; i < 16; ++i) extra += std::string("\xff\xff\xff\x7f\xff\x01\0", 7);  // text events
    extra += std::string("\0\xff\x2f\0", 4);
    const std::uint32_t size = static_cast<std::uint32_t>(extra.size());
    file += "MTrk";
    for (int shift = 24; shift >= 0; shift -= 8) file += static_cast<char>((size >> shift) & 0xFF);
    file += extra;
    testing::WriteFile(dir / "extra.mid", file);
    LinuxPlayerPlatform player(LiveToFile());
    const auto rendered = RenderNow(player, (dir / "extra.mid").string(), (dir / "out.wav").string());
    EXPECT_EQ(rendered, std::nullopt) << rendered.value_or("");
    const auto figures = testing::MeasureWav(dir / "out.wav");
    ASSERT_TRUE(figures.has_value());
    EXPECT_LT(figures->seconds, 5.0);
}

}  // namespace
}  // namespace sonvaro::lyrabox_plugin
