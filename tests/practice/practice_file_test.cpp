// The playback file of the practice controls, read back by mido (a reader this project did not
// write): the music where it was or one bar later, the clicks on channel 10 where the metre puts
// them, and the converted file's own bytes untouched.
#include "practice/practice_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>

#include "test_support.h"
#include "tool/MidiCreate.h"

namespace sonvaro::practice {
namespace {

std::vector<std::uint8_t> converted(std::u16string_view score) {
    // A stream without a buffer drops whatever the converter writes to it, which keeps the test
    // output free of its messages.
    std::ostream silent(nullptr);
    const MidiBytes bytes = MidiCreate().makeTextToMidiBytes(score, silent);
    return {bytes.bytes.begin(), bytes.bytes.end()};
}

// What mido reads in the bytes (see read_events.py).
std::string readByMido(const std::vector<std::uint8_t>& bytes) {
    // The directory is removed when this function returns, by which time the reader has exited and
    // its output is held in a string.
    test::TempDir dir;
    const auto path = dir / "practice.mid";
    test::writeBytes(path, std::string(bytes.begin(), bytes.end()));
    // Standard error joins standard output, so a Python failure becomes part of the returned text
    // and shows in the caller's comparison.
    const std::string command = "/usr/bin/python3 " + test::shellQuote(SONVARO_READ_EVENTS_PY) + " " +
                                test::shellQuote(path.string()) + " 2>&1";
    std::string output;
    std::FILE* pipe = popen(command.c_str(), "r");
    // The failure is returned as text because the function has a value to give back; it matches no
    // expected reading, so the calling test fails with it.
    if (pipe == nullptr) return "popen failed";
    std::array<char, 4096> chunk{};
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), n);
    pclose(pipe);
    return output;
}

// The note track of "1234" (program 1 on channel 1, template pair removed) with its notes at
// `starts`, each 400 ticks long; the first track of the template.
std::string melody(std::array<int, 4> starts, int endTick) {
    // The degrees 1 2 3 4 over the default tonic 85: two whole steps and a half step up.
    const int notes[] = {85, 87, 89, 90};
    std::ostringstream out;
    out << "f1 d400\nT1: 0:time_signature 0:set_tempo 0:pc1/1 0:end\nT2:";
    for (int i = 0; i < 4; ++i) {
        // Each note's off is listed before the next note's on. With starts 0 and 400 both fall on
        // tick 400, so the comparison also fixes their order in the file.
        out << ' ' << starts[i] << ":on1/" << notes[i] << ' ' << starts[i] + 400 << ":off1/" << notes[i];
    }
    out << ' ' << endTick << ":end\n";
    return out.str();
}

std::string clicks(std::initializer_list<std::pair<int, bool>> ticks) {
    std::ostringstream out;
    out << "T3:";
    int last = 0;
    for (const auto& [tick, accent] : ticks) {
        // The 9 in on9 and off9 is the channel counted from zero, which is the tenth channel. The
        // accent differs from a plain beat by its note number.
        const int note = accent ? kAccentClick : kBeatClick;
        out << ' ' << tick << ":on9/" << note << ' ' << tick + 50 << ":off9/" << note;
        // The track ends with the last click's off event, 50 ticks after its start, not with the
        // music. The ticks must be given in rising order for this to hold.
        last = tick + 50;
    }
    out << ' ' << last << ":end\n";
    return out.str();
}

TEST(PracticeFileTest, WithoutClicksTheFileIsTheConvertedOne) {
    const auto midi = converted(u"[p:3]1 2_.3#");
    // Shown first by itself, so that a difference in the next check can be told apart from a loss
    // in reading and writing.
    EXPECT_EQ(writeSmf(readSmf(midi)), midi) << "a round trip changes nothing";
    const PracticeFile file = makePracticeFile(midi, {});
    EXPECT_EQ(file.bytes, midi);
    EXPECT_EQ(file.countIn, CountIn{});
    // No metre was asked for, so this one comes from the file: 4/4 with 24 MIDI clocks to a click.
    EXPECT_EQ(file.metre, (Metre{4, 4, 24}));
}

TEST(PracticeFileTest, ClicksAndTheCountInBarLandWhereTheMetreSays) {
    const auto midi = converted(u"1234");
    const auto original = midi;
    // The options are the starting tick, count-in, metronome and an optional metre that replaces
    // the file's. In the third case the notes at 0 and 400 stay, and those at 800 and 1200 move by
    // one bar of 1600 to 2400 and 2800. The count-in bar clicks from 800 with its own accent. The
    // click at 2400 has none, because it belongs to score tick 800, the third beat of its bar.
    struct {
        const char* name;
        PracticeOptions options;
        std::string expected;
        CountIn countIn;
    } cases[] = {
        {"metronome: a click on every beat, the first of a bar accented",
         {0, false, true, std::nullopt},
         melody({0, 400, 800, 1200}, 1600) + clicks({{0, true}, {400, false}, {800, false}, {1200, false}}),
         CountIn{}},
        {"count-in from the start: one bar of clicks, then the music",
         {0, true, false, std::nullopt},
         melody({1600, 2000, 2400, 2800}, 3200) +
             clicks({{0, true}, {400, false}, {800, false}, {1200, false}}),
         CountIn{0, 1600}},
        {"count-in before the third note: what ends there stays, what starts there waits",
         {800, true, true, std::nullopt},
         melody({0, 400, 2400, 2800}, 3200) + clicks({{0, true},
                                                      {400, false},
                                                      {800, true},
                                                      {1200, false},
                                                      {1600, false},
                                                      {2000, false},
                                                      {2400, false},
                                                      {2800, false}}),
         CountIn{800, 1600}},
        {"6/8 is felt in two dotted beats",
         {0, true, false, Metre::fromSignature(6, 8)},
         melody({1200, 1600, 2000, 2400}, 2800) + clicks({{0, true}, {600, false}}),
         CountIn{0, 1200}},
        {"3/4 with the metronome",
         {0, false, true, Metre::fromSignature(3, 4)},
         melody({0, 400, 800, 1200}, 1600) + clicks({{0, true}, {400, false}, {800, false}, {1200, true}}),
         CountIn{}},
    };
    // The last two cases replace the metre. A 6/8 bar is 6 x 200 = 1200 ticks with clicks at 0 and
    // 600, so the music starts at 1200. In 3/4 the bar is 3 x 400, which puts the second accent on
    // tick 1200.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PracticeFile file = makePracticeFile(midi, c.options);
        EXPECT_EQ(readByMido(file.bytes), c.expected);
        EXPECT_EQ(file.countIn, c.countIn);
    }
    EXPECT_EQ(midi, original);
}

TEST(PracticeFileTest, TheCountInMapsPlaybackTicksToTheScore) {
    // Starts at tick 800 and lasts 1600. Score ticks before 800 keep their place, and from 800 on
    // they move by 1600, so 799 stays 799 but 800 becomes 2400.
    const CountIn countIn{800, 1600};
    const std::pair<std::int64_t, std::int64_t> scoreToPlayback[] = {
        {0, 0}, {799, 799}, {800, 2400}, {1200, 2800}};
    for (const auto& [score, playback] : scoreToPlayback) {
        EXPECT_EQ(countIn.toPlayback(score), playback);
        EXPECT_EQ(countIn.toScore(playback), score);
    }
    // The span includes its first tick and excludes its last: 800 to 2399 belong to the count-in,
    // and 2400 is music again.
    EXPECT_TRUE(countIn.holds(800));
    EXPECT_TRUE(countIn.holds(2399));
    EXPECT_FALSE(countIn.holds(2400));
    EXPECT_EQ(countIn.toScore(1500), 800) << "during the count-in the music waits at its start";
}

TEST(PracticeFileTest, TheFilesOwnMetreRules) {
    Smf smf = readSmf(converted(u"12"));
    // The time signature of the first track becomes 3/4.
    for (SmfEvent& event : smf.tracks[0]) {
        // The bytes of this meta event are 0xFF, the type 0x58, a length, then the numerator at
        // index 3. The size is checked first because other events may be shorter.
        if (event.bytes.size() >= 5 && event.bytes[1] == 0x58) event.bytes[3] = 3;
    }
    const PracticeFile file = makePracticeFile(writeSmf(smf), {0, true, false, std::nullopt});
    EXPECT_EQ(file.metre, (Metre{3, 4, 24}));
    // With no metre in the options the changed signature decides: 3 x 400 = 1200 ticks, where 4/4
    // would give 1600.
    EXPECT_EQ(file.countIn, (CountIn{0, 1200}));
}

TEST(PracticeFileTest, TheTimingIsReadWithoutTheEvents) {
    const SmfTiming timing = readTiming(converted(u"1234"));
    EXPECT_EQ(timing.division, 400);
    // Microseconds for one quarter note: 60,000,000 / 487,804 is about 123 quarter notes a minute.
    EXPECT_EQ(timing.microsPerQuarter, 487804);
    EXPECT_EQ(Metre::of(timing), (Metre{4, 4, 24}));
    EXPECT_EQ(timing.endTick, 1600);
    const PracticeFile file =
        makePracticeFile(converted(u"1234"), {400, true, true, Metre::fromSignature(6, 8)});
    // The end moves by the length of the count-in alone, a 6/8 bar of 1200 ticks; the metronome
    // clicks inside the music do not lengthen the file.
    EXPECT_EQ(readTiming(file.bytes).endTick, 1600 + 1200);
}

TEST(PracticeFileTest, UnreadableFilesAreRefusedWithTheirReason) {
    // The reason names the place: the play command shows it to the user as it is.
    const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> broken = {
        {{'n', 'o', 't', ' ', 'm', 'i', 'd', 'i', 0, 0, 0, 0, 0, 0},
         "the MIDI file does not start with a MThd chunk (byte 4)"},
        {{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0}, "the MIDI file does not start with a MThd chunk (byte 0)"},
        {{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0xE7, 0x28},
         "the MIDI file is timed in SMPTE frames, not in beats (byte 14)"},
        {{'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 1, 0, 1, 0x01, 0x90},
         "the MIDI file has a header shorter than six bytes (byte 8)"},
        // A track whose note runs past its end.
        {{'M',  'T', 'h', 'd', 0,   0, 0, 6, 0, 1, 0,    1,   0x01,
          0x90, 'M', 'T', 'r', 'k', 0, 0, 0, 3, 0, 0x91, 0x40},
         "track 1 at file byte 22 ends in the middle of an event (byte 3)"},
        // A meta event longer than its track.
        {{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1,    0,    1,    0x01, 0x90,
          'M', 'T', 'r', 'k', 0, 0, 0, 5, 0, 0xFF, 0x01, 0x05, 'a'},
         "track 1 at file byte 22 has an event that runs past its end (byte 4)"},
        // A chunk longer than the file.
        {{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0x01, 0x90, 'M', 'T', 'r', 'k', 0, 0, 0, 9, 0},
         "the MIDI file has a chunk that runs past its end (byte 22)"},
        {{'M',  'T', 'h', 'd', 0,   0, 0, 6, 0, 1, 0,    1,   0x01,
          0x90, 'M', 'T', 'r', 'k', 0, 0, 0, 3, 0, 0x40, 0x40},
         "track 1 at file byte 22 has a data byte where an event should start (byte 1)"},
    };
    // Reasons about a track give two positions. File byte 22 is where its data begins, after the
    // 14-byte header chunk and the 8 bytes of the track's own tag and length. The byte in brackets
    // counts from there: in the last case the delta time is byte 0 and the stray 0x40 is byte 1.
    for (const auto& [bytes, reason] : broken) {
        SCOPED_TRACE(reason);
        EXPECT_THROW(makePracticeFile(bytes, {0, true, true, std::nullopt}), MidiFormatError);
        // The unary plus turns each lambda into a plain function pointer. Two lambdas have
        // different types, and the braced list needs one common type.
        for (auto read : {+[](std::span<const std::uint8_t> b) { readTiming(b); },
                          +[](std::span<const std::uint8_t> b) { readSmf(b); }}) {
            // EXPECT_THROW would check only the type of the exception; catching it by hand gives
            // access to its text.
            try {
                read(bytes);
                ADD_FAILURE() << "read";
            } catch (const MidiFormatError& error) {
                EXPECT_EQ(std::string(error.what()), reason);
            }
        }
    }
}

}  // namespace
}  // namespace sonvaro::practice
