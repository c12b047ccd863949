#include "tool/score_cursor.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tool/MidiCreate.h"

namespace sonvaro {
namespace {

ScoreTimeline timelineOf(std::u16string_view score) {
    std::ostream nowhere(nullptr);
    ScoreTimeline timeline;
    MidiCreate().makeTextToMidiFile(score, nowhere, &timeline);
    return timeline;
}

// The character of the score that made the first note heard, or -1 when nothing is heard.
long firstHeard(std::u16string_view score, std::uint32_t cursor) {
    const ScoreTimeline timeline = timelineOf(score);
    const std::size_t note = noteAtCursor(timeline, score, cursor);
    return note == ScoreTimeline::npos ? -1 : static_cast<long>(timeline.notes[note].charIndex);
}

struct CursorCase {
    std::u16string score;
    std::uint32_t cursor;
    long heard;  // the character of the first note heard
};

// Clicking a note leaves the cursor after its characters; typing leaves it after the character
// typed: both mean the note just before the cursor, except at a line's start.
TEST(ScoreCursorTest, TheNoteBeforeTheCursorIsHeardFirst) {
    const std::u16string lines = u"1234567\n7654321";
    const CursorCase cases[] = {
        {lines, 0, 0},       // before everything: the first note
        {lines, 1, 0},       // after "1"
        {lines, 6, 5},       // after "6", where a click on the "6" leaves the cursor
        {lines, 7, 6},       // after "7", before the line feed
        {lines, 8, 8},       // at the start of the second line: its first note, not the line feed
        {lines, 11, 10},     // after "765": the "5"
        {lines, 15, 14},     // at the very end: the last note
        {u"1_.2", 1, 0},     // on the marks of a note: that note
        {u"1_.2", 2, 0},     //
        {u"1_.2", 3, 0},     // after the last mark
        {u"1_.2", 4, 3},     //
        {u"1 2", 2, 1},      // after a space: the rest it makes
        {u"[p:3]12", 2, 4},  // inside a setting: the next note, its "]" pair
        {u"[p:3]12", 5, 4},  // after the setting
        {u"12\n", 3, -1},    // after the last line feed: nothing follows
        {u"", 0, -1},        //
        {u"12", 3, -1},      // outside the text
    };
    for (const CursorCase& c : cases) {
        SCOPED_TRACE(std::string(c.score.begin(), c.score.end()) + " @" + std::to_string(c.cursor));
        EXPECT_EQ(firstHeard(c.score, c.cursor), c.heard);
    }
}

TEST(ScoreCursorTest, APassageRunsFromTheFirstSelectedNoteToTheEndOfTheLast) {
    const ScoreTimeline timeline = timelineOf(u"1234567\n76_54321");
    struct {
        std::uint32_t begin, end;
        std::optional<Passage> passage;
    } cases[] = {
        {2, 5, Passage{2, 4, 800, 2000}},       // "345"
        {5, 10, Passage{5, 9, 2000, 4400}},     // "67\n76": the line feed's rest too
        {10, 9, Passage{9, 9, 3600, 4400}},     // dragged backwards over "6"
        {10, 11, Passage{9, 9, 3600, 4400}},    // only the "_" of "6_": its note, 800 ticks
        {11, 12, Passage{10, 10, 4400, 4800}},  //
        {3, 3, std::nullopt},                   // no selection
        {16, 16, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.begin) + "-" + std::to_string(c.end));
        EXPECT_EQ(passageOf(timeline, c.begin, c.end), c.passage);
    }
}

}  // namespace
}  // namespace sonvaro
