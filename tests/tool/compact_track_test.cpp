// The converter's compact notes track against the converter as it was (two full events per pair,
// tests/tool/legacy_converter.cpp): the same events with every field, the same console lines,
// errors, timeline, dump and file bytes, on generated scores full of the awkward cases.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "legacy_converter.h"
#include "midi/midi_writer.h"
#include "test_support.h"
#include "tool/MidiCreate.h"

namespace sonvaro {
namespace {

struct Outcome {
    std::string log;
    std::string error;  // "index line:column: message kind K value V", empty on success
};

template <class Convert>
Outcome run(Convert&& convert) {
    std::ostringstream log;
    Outcome outcome;
    try {
        convert(log);
    } catch (const ScoreError& e) {
        outcome.error = std::to_string(e.index()) + " " + e.what() + " kind " +
                        std::to_string(static_cast<int>(e.kind())) + " value " + std::to_string(e.value());
    }
    outcome.log = log.str();
    return outcome;
}

// A file holding the legacy notes track as events, for the writer and the dump.
MidiFile legacyFile(std::vector<TrackEvent> notes) {
    MidiFile file = MidiCreate::makeSimpleMidi();
    file.tracks[1] = MidiTrack(std::move(notes));
    return file;
}

// Scores from pieces that reach every branch: digits, every mark, rests of several kinds,
// settings open and closed with good and bad values, "]" outside a setting, surrogate pairs.
std::u16string randomScore(std::mt19937& random) {
    static const std::u16string kPieces[] = {
        u"1",          u"5",      u"7",       u"0",     u"8",     u"9",      u"+",       u"-", u"#",
        u"/",          u"_",      u".",       u",",     u" ",     u"\n",     u"a",       u"]", u"[",
        u"[p:3]",      u"[p:40,", u"[p:1,2]", u"[x:5]", u"[p 9]", u"[p:-0]", u"[p:128]", u"p", u":",
        u"\U0001F600", u"你",     u"___",     u"+++",   u"--",    u"//",     u"\t",
    };
    std::uniform_int_distribution<std::size_t> count(0, 14);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
    std::u16string score;
    for (std::size_t n = count(random); n > 0; --n) {
        score += kPieces[piece(random)];
    }
    return score;
}

std::string show(std::u16string_view score) {
    std::string text;
    for (char16_t c : score) {
        text += c < 0x80 ? std::string(1, static_cast<char>(c)) : "\\u" + std::to_string(static_cast<int>(c));
    }
    return text;
}

TEST(CompactTrackTest, AgreesWithTheTwoEventTrackOnGeneratedScores) {
    std::mt19937 random(20261215);
    int converted = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::u16string score = randomScore(random);
        SCOPED_TRACE("score \"" + show(score) + "\"");

        std::vector<TrackEvent> expected;
        ScoreTimeline expectedTimeline;
        const Outcome legacy =
            run([&](std::ostream& log) { expected = legacy::makeNotesTrack(score, log, &expectedTimeline); });
        MidiFile file;
        ScoreTimeline timeline;
        const Outcome compact =
            run([&](std::ostream& log) { file = MidiCreate().makeTextToMidiFile(score, log, &timeline); });
        MidiBytes direct;
        const Outcome directOutcome =
            run([&](std::ostream& log) { direct = MidiCreate().makeTextToMidiBytes(score, log); });

        EXPECT_EQ(compact.error, legacy.error);
        EXPECT_EQ(directOutcome.error, legacy.error);
        EXPECT_EQ(compact.log, legacy.log);
        EXPECT_EQ(directOutcome.log, legacy.log);
        if (!legacy.error.empty() || !compact.error.empty()) {
            continue;
        }
        ++converted;

        // The event view: in order, and one by one at random.
        const MidiTrack& notes = file.tracks.at(1);
        ASSERT_NE(notes.compact(), nullptr);
        ASSERT_EQ(notes.size(), expected.size());
        std::size_t k = 0;
        for (const TrackEvent& event : notes) {
            EXPECT_EQ(event, expected[k]) << "event " << k;
            ++k;
        }
        for (std::size_t j = 0; j < expected.size(); ++j) {
            EXPECT_EQ(notes[j], expected[j]) << "event " << j;
        }
        EXPECT_EQ(timeline.notes, expectedTimeline.notes);
        EXPECT_EQ(timeline.programs, expectedTimeline.programs);

        // The bytes: from the events, from the compact track, and made straight from the score.
        MidiFile old = legacyFile(expected);
        const std::vector<std::uint8_t> oldBytes = MidiWriter().writeMidiToBuffer(old);
        EXPECT_EQ(MidiWriter().writeMidiToBuffer(file), oldBytes);
        EXPECT_EQ(std::vector<std::uint8_t>(direct.bytes.begin(), direct.bytes.end()), oldBytes);
        EXPECT_NE(file.tracks.at(1).compact(), nullptr) << "writing expanded the track";

        // The dump prints the same lines and raises the same note-ons.
        std::ostringstream dumpOld;
        std::ostringstream dumpNew;
        MidiCreate::printMifiFile(old, dumpOld);
        MidiCreate::printMifiFile(file, dumpNew);
        EXPECT_EQ(dumpNew.str(), dumpOld.str());
        MidiCreate::raiseTemplateNoteOns(old);
        MidiCreate::raiseTemplateNoteOns(file);
        EXPECT_NE(file.tracks.at(1).compact(), nullptr) << "the dump expanded the track";
        ASSERT_EQ(std::as_const(file).tracks.at(1).size(), old.tracks.at(1).size());
        for (std::size_t j = 0; j < expected.size(); ++j) {
            EXPECT_EQ(std::as_const(file).tracks.at(1)[j], old.tracks.at(1).events()[j])
                << "raised event " << j;
        }
    }
    EXPECT_GT(converted, 1000);  // most generated scores convert; the rest stop with score errors
}

TEST(CompactTrackTest, BothWaysOfWritingGiveTheSameFile) {
    test::TempDir dir;
    std::ostream nowhere(nullptr);
    const std::u16string score = u"[p:1]\n1_.2/3,,4+#5--6 7 ]a0[p:40]1\n[p:5";
    ScoreTimeline timeline;
    MidiCreate().makeTextToMidi(score, dir / "with-timeline.mid", nowhere, &timeline);  // through the model
    MidiCreate().makeTextToMidi(score, dir / "direct.mid", nowhere);  // straight from the score
    EXPECT_FALSE(timeline.notes.empty());
    EXPECT_EQ(test::readBytes(dir / "direct.mid"), test::readBytes(dir / "with-timeline.mid"));
    MidiFile old = legacyFile(legacy::makeNotesTrack(score, nowhere));
    const std::vector<std::uint8_t> expected = MidiWriter().writeMidiToBuffer(old);
    EXPECT_EQ(test::readBytes(dir / "direct.mid"),
              std::vector<unsigned char>(expected.begin(), expected.end()));
}

TEST(CompactTrackTest, EditingTheConvertedTrackWorksOnItsEvents) {
    std::ostream nowhere(nullptr);
    MidiFile file = MidiCreate().makeTextToMidiFile(u"12", nowhere);
    std::get<NoteOnEvent>(file.tracks[1][0]).noteNumber = 60;  // a non-const track gives its events
    EXPECT_EQ(file.tracks[1].compact(), nullptr);
    EXPECT_EQ(test::summarize(file.tracks[1]), "?unpaired ?event1 87x400");
    std::get<NoteOffEvent>(file.tracks[1][1]).noteNumber = 60;
    EXPECT_EQ(test::summarize(file.tracks[1]), "60x400 87x400");
}

}  // namespace
}  // namespace sonvaro
