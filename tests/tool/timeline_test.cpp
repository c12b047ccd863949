/*
 * Checks the ScoreTimeline that makeTextToMidiFile fills while it builds the MIDI file: which
 * score characters made each note and which ticks it covers. Positions count UTF-16 code units,
 * and the end of a range is excluded. The table cases compare a whole timeline as one string from
 * describe. Separate tests hold it against the notes track, look notes up by tick and character,
 * shift positions for dropped carriage returns, and convert a score that throws.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tool/MidiCreate.h"

namespace sonvaro {
namespace {

constexpr std::uint32_t kNone = ScoreTimeline::kNoCharacter;

// "charIndex-charEnd@start:note x length" per note, "pc@tick:program from char" per program.
std::string describe(const ScoreTimeline& timeline) {
    std::ostringstream out;
    for (const TimedNote& n : timeline.notes) {
        // "-" marks a note that no character of the score made, such as the template's own pair in
        // OpenSettingKeepsTemplatePair.
        out << (n.charIndex == kNone ? std::string("-")
                                     : std::to_string(n.charIndex) + "-" + std::to_string(n.charEnd))
            << '@' << n.startTick << ':' << int(n.noteNumber) << 'x' << n.lengthTicks << ' ';
    }
    for (const TimedProgram& p : timeline.programs) {
        out << "pc" << int(p.program) << '@' << p.tick << " from " << p.charIndex << ' ';
    }
    return out.str();
}

ScoreTimeline timelineOf(std::u16string_view score) {
    // A stream without a buffer starts out in a failed state, so the converter's console lines are
    // discarded.
    std::ostream nowhere(nullptr);
    ScoreTimeline timeline;
    MidiCreate().makeTextToMidiFile(score, nowhere, &timeline);
    return timeline;
}

struct TimelineCase {
    const char* name;
    std::u16string score;
    std::string timeline;
    // GoogleTest finds this friend by argument-dependent lookup and prints the case's name instead
    // of a dump of its bytes.
    friend void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.name; }
};

// Marks change the length of the note before them: from 400 ticks, "." gives 600, "," 500, "/" 200
// and "_" 800, so the notes of "1.2,3/4_" start at 0, 600, 1100 and 1300. In Surrogates, U+1D11E
// takes two code units and each makes a rest, which puts the "1" at index 2 and tick 800.
const TimelineCase kTimelines[] = {
    {"OneNote", u"1", "0-1@0:85x400 "},
    {"MarksJoinTheirNote", u"1.2,3/4_", "0-2@0:85x600 2-4@600:87x500 4-6@1100:89x200 6-8@1300:90x800 "},
    {"RestsFromSpacesAndLineFeeds", u"1 \n2", "0-1@0:85x400 1-2@400:12x400 2-3@800:12x400 3-4@1200:87x400 "},
    {"LeadingMarkDropped", u"#1", "1-2@0:85x400 "},
    {"SettingPairIsItsBracket", u"[p:3]1", "4-5@0:87x400 5-6@400:85x400 pc3@0 from 4 "},
    {"ProgramMidScore", u"1 [p:40]2",
     "0-1@0:85x400 1-2@400:12x400 7-8@800:12x400 8-9@1200:87x400 pc40@800 from 7 "},
    {"MarkAfterSettingEditsItsPair", u"[p:3]+", "4-6@0:99x400 pc3@0 from 4 "},
    {"OpenSettingKeepsTemplatePair", u"1[", "-@0:85x400 0-1@400:85x400 "},
    {"Surrogates", u"\U0001D11E1", "0-1@0:12x400 1-2@400:12x400 2-3@800:85x400 "},
};

class TimelineTest : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(TimelineTest, EveryNoteKnowsItsCharactersAndTicks) {
    EXPECT_EQ(describe(timelineOf(GetParam().score)), GetParam().timeline);
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, TimelineTest, ::testing::ValuesIn(kTimelines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimelineTest, MatchesTheNotesTrackOfTheDefaultScore) {
    const std::u16string score = u"[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n";
    std::ostream nowhere(nullptr);
    ScoreTimeline timeline;
    const MidiFile file = MidiCreate().makeTextToMidiFile(score, nowhere, &timeline);
    const MidiTrack& notes = file.tracks.at(1);
    // Each note is two events, each program change one, and the end of track one more: 50 * 2 + 1
    // + 1 = 102.
    ASSERT_EQ(timeline.notes.size() * 2 + timeline.programs.size() + 1, notes.size());
    // The 50 notes are the pair of "]", the line feed after it, and three lines of 14 digits, a
    // space and a line feed, each 400 ticks long.
    EXPECT_EQ(timeline.endTick(), 400 * 50);
    EXPECT_EQ(timeline.notes.front().charIndex, 4u);  // the "]" of "[p:1]"
    EXPECT_EQ(timeline.notes[2].charIndex, 6u);       // the first "1" after the line feed at 5
}

TEST(TimelineTest, LookupsByTickAndByCharacter) {
    // A rest keeps the length in force: 0-800, rest 800-1600, 1600-2000.
    const ScoreTimeline timeline = timelineOf(u"1_ 2");
    // A note owns its start tick but not its end: 799 is still the first note and 800 the second.
    // The final end, 2000, and negative ticks give npos.
    EXPECT_EQ(timeline.noteAt(0), 0u);
    EXPECT_EQ(timeline.noteAt(799), 0u);
    EXPECT_EQ(timeline.noteAt(800), 1u);
    EXPECT_EQ(timeline.noteAt(1599), 1u);
    EXPECT_EQ(timeline.noteAt(1600), 2u);
    EXPECT_EQ(timeline.noteAt(2000), ScoreTimeline::npos);
    EXPECT_EQ(timeline.noteAt(-1), ScoreTimeline::npos);
    EXPECT_EQ(timeline.firstNoteFrom(0), 0u);
    EXPECT_EQ(timeline.firstNoteFrom(1), 1u);  // the "_" belongs to the first note: the next one starts at 2
    EXPECT_EQ(timeline.firstNoteFrom(3), 2u);
    EXPECT_EQ(timeline.firstNoteFrom(4), ScoreTimeline::npos);
}

TEST(TimelineTest, CarriageReturnsDroppedFromPositions) {
    // The file reads "1\r\n[p:2]2\r\n"; the editor shows it with plain line feeds.
    const std::u16string file = u"1\r\n[p:2]2\r\n";
    ScoreTimeline timeline = timelineOf(file);
    // Needs the text that still has its carriage returns, to count those before each position.
    // Ticks stay as they are: the "2" moves from index 8 to 7 and still starts at 1600.
    timeline.dropCarriageReturns(file);
    // "1", the CR's rest (it stands where the field has its line feed), the LF's rest, the pair
    // of "]", "2", and the last line end's two rests.
    EXPECT_EQ(describe(timeline), "0-1@0:85x400 1-2@400:12x400 1-2@800:12x400 6-7@1200:12x400 "
                                  "7-8@1600:87x400 8-9@2000:12x400 8-9@2400:12x400 pc2@1200 from 6 ");
}

TEST(TimelineTest, ScoreErrorLeavesNoHalfTimeline) {
    std::ostream nowhere(nullptr);
    ScoreTimeline timeline;
    // The error comes at the last note, after others have been read, so the empty list shows that
    // none of them is left behind.
    EXPECT_THROW(MidiCreate().makeTextToMidiFile(u"1 2 7+++", nowhere, &timeline), ScoreError);
    EXPECT_TRUE(timeline.notes.empty());
}

}  // namespace
}  // namespace sonvaro
