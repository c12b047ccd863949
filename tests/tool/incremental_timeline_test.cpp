#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tool/MidiCreate.h"
#include "tool/incremental_timeline.h"

namespace sonvaro {
namespace {

// What converting the whole text tells: its timeline, or on a fault, the fault and the timeline
// of the text before it (what the typeset view draws).
struct Whole {
    ScoreTimeline timeline;
    std::optional<ScoreError> error;
};

Whole convertWhole(std::u16string_view score) {
    std::ostream silent(nullptr);
    Whole whole;
    try {
        MidiCreate().makeTextToMidiFile(score, silent, &whole.timeline);
    } catch (const ScoreError& error) {
        whole.error = error;
        whole.timeline = {};
        MidiCreate().makeTextToMidiFile(score.substr(0, error.index()), silent, &whole.timeline);
    }
    return whole;
}

std::string describe(const std::optional<ScoreError>& error) {
    if (!error) return "no error";
    std::ostringstream out;
    out << error->index() << " " << static_cast<int>(error->kind()) << " " << error->value() << " "
        << error->what();
    return out.str();
}

// The notes and programs of `timeline` made by characters [begin, end), counted from `begin`.
ScoreTimeline filtered(const ScoreTimeline& timeline, std::size_t begin, std::size_t end) {
    ScoreTimeline part;
    const auto inPart = [&](std::uint32_t c) {
        return c != ScoreTimeline::kNoCharacter && c >= begin && c < end;
    };
    for (TimedNote note : timeline.notes) {
        if (!inPart(note.charIndex)) continue;
        note.charIndex -= static_cast<std::uint32_t>(begin);
        note.charEnd -= static_cast<std::uint32_t>(begin);
        part.notes.push_back(note);
    }
    for (TimedProgram program : timeline.programs) {
        if (!inPart(program.charIndex)) continue;
        program.charIndex -= static_cast<std::uint32_t>(begin);
        part.programs.push_back(program);
    }
    return part;
}

// Where the first difference is, so that a failure reads in one line.
std::string firstDifference(const ScoreTimeline& got, const ScoreTimeline& want) {
    const auto note = [](const TimedNote& n) {
        return std::to_string(n.charIndex) + "-" + std::to_string(n.charEnd) + "@" +
               std::to_string(n.startTick) + ":" + std::to_string(n.noteNumber) + "x" +
               std::to_string(n.lengthTicks);
    };
    for (std::size_t i = 0; i < std::min(got.notes.size(), want.notes.size()); ++i) {
        if (!(got.notes[i] == want.notes[i]))
            return "note " + std::to_string(i) + ": " + note(got.notes[i]) + " instead of " +
                   note(want.notes[i]);
    }
    if (got.notes.size() != want.notes.size())
        return std::to_string(got.notes.size()) + " notes instead of " + std::to_string(want.notes.size());
    if (!(got.programs == want.programs)) return "the program changes differ";
    return "same";
}

void expectSameAsWhole(const IncrementalTimeline& incremental, std::u16string_view score) {
    const Whole whole = convertWhole(score);
    ASSERT_EQ(incremental.size(), score.size());
    EXPECT_EQ(firstDifference(incremental.timeline(), whole.timeline), "same");
    EXPECT_EQ(describe(incremental.error()), describe(whole.error));
}

std::u16string apply(std::u16string text, const TextEdit& edit, std::u16string_view inserted) {
    return text.replace(edit.position, edit.removed, inserted);
}

TEST(FindEditTest, CommonStartAndEndLeftOut) {
    const struct {
        std::u16string before, after;
        TextEdit edit;
    } cases[] = {
        {u"", u"", {0, 0, 0}},        {u"1234", u"1234", {4, 0, 0}}, {u"1234", u"12x34", {2, 0, 1}},
        {u"1234", u"134", {1, 1, 0}}, {u"1234", u"1xy4", {1, 2, 2}}, {u"", u"abc", {0, 0, 3}},
        {u"abc", u"", {0, 3, 0}},     {u"aaa", u"aaaa", {3, 0, 1}},  // a repeated character: the first place that explains it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(findEdit(c.before, c.after), c.edit) << std::string(c.before.begin(), c.before.end());
    }
    // Longer than the block the comparison takes at once, with the edit near either end.
    std::u16string big(5000, u'1');
    std::u16string changed = big;
    changed[4990] = u'2';
    EXPECT_EQ(findEdit(big, changed), (TextEdit{4990, 1, 1}));
    changed = big;
    changed[7] = u'2';
    EXPECT_EQ(findEdit(big, changed), (TextEdit{7, 1, 1}));
}

// Edits that reach across what a segment remembers: a setting open over a segment's start, a
// leading mark, a fault made and mended, a text that ends inside a setting.
TEST(IncrementalTimelineTest, EditsThatChangeWhatFollows) {
    const struct {
        const char* name;
        std::u16string score;
        TextEdit edit;
        std::u16string inserted;
    } cases[] = {
        {"LengthCarriedOverRests", u"1     2     3     4     5", {1, 0, 1}, u"_"},
        {"SettingOpenedBeforeTheEdit", u"1 [p:12345678] 2 3 4 5 6 7", {8, 1, 1}, u"x"},
        {"KeyChangedBehindTheValue", u"1 [p:12] 2 3 4 5 6 7 [p:13] 1", {3, 1, 1}, u"q"},
        {"BracketOpensTheRest", u"1 2 3 4 5 6 7 1 2 3 4 5", {4, 0, 1}, u"["},
        {"BracketClosed", u"1 2 [3 4 5 6 7 1 2 3 4 5", {4, 1, 0}, u""},
        {"LeadingMark", u"1 2 3 4 5 6 7", {0, 0, 1}, u"#"},
        {"LeadingMarkRemoved", u"#1 2 3 4 5 6 7", {0, 1, 0}, u""},
        {"LeadingMarksOverSegments", u"#+-#+-# 1 2 3 4 [p:", {10, 0, 1}, u"5"},
        {"FaultMade", u"7 1 2 3 4 5 6 7 1 2 3", {1, 0, 3}, u"+++"},
        {"FaultMended", u"7+++ 1 2 3 4 5 6 7 1 2 3", {1, 3, 0}, u""},
        {"EndsInSetting", u"#1 2 3 4 5 6 7 1 2 3", {20, 0, 3}, u"[p:"},
        {"MarkAtTheEnd", u"1 2 3 4 5 6 7 1 2 3", {19, 0, 1}, u"."},
        {"WholeTextReplaced", u"1 2 3 4", {0, 7, 5}, u"[p:1]"},
        {"CarriageReturns", u"1\r\n2\r\n3\r\n4\r\n5", {3, 1, 0}, u""},
        {"LineAddedBetweenCarriageReturns", u"1 2\r\n3 4\r\n5 6", {5, 0, 6}, u"7_ 1\r\n"},
        {"InstrumentChangedInTheMiddle", u"1 2 3 [p:12] 4 5 6 [p:40] 7 1", {9, 2, 2}, u"57"},
        {"InstrumentAddedAtTheStart", u"1 2 3 4 5 6 7", {0, 0, 5}, u"[p:9]"},
        {"InstrumentRemovedAtTheEnd", u"1 2 3 4 5 [p:9]", {10, 5, 0}, u""},
        {"NotesDeletedAtTheEnd", u"1 2 3 4 5_", {8, 2, 0}, u""},
        {"NotesDeletedInTheMiddle", u"1 2 3_ 4. 5 6 7", {4, 6, 0}, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t segment : {1, 2, 3, 5, 64}) {
            SCOPED_TRACE("segments of " + std::to_string(segment));
            IncrementalTimeline incremental(segment);
            incremental.reset(c.score);
            expectSameAsWhole(incremental, c.score);
            const std::u16string edited = apply(c.score, c.edit, c.inserted);
            incremental.update(edited, c.edit);
            expectSameAsWhole(incremental, edited);
        }
    }
}

// Pieces of scores that exercise every rule: notes, marks, rests, settings good and bad, faults,
// line ends, characters beyond ASCII and beyond the basic plane.
const std::u16string kPieces[] = {
    u"1",          u"2", u"3",      u"4",       u"5",       u"6",     u"7",   u"8",          u"9",
    u"0",          u"1", u"5",      u"+",       u"-",       u"#",     u"/",   u"_",          u".",
    u",",          u" ", u"\n",     u"\r\n",    u"[p:3]",   u"[p:",   u"]",   u"[",          u"[x:1]",
    u"p",          u":", u"[p 40]", u"[p:1,2]", u"[p:200]", u"[P:7]", u"+++", u"__________", u"第二段",
    u"\U0001D11E", u"a", u"[p:5,",  u"1_.",     u"7+",
};

std::u16string randomPiece(std::mt19937& random) {
    return kPieces[std::uniform_int_distribution<std::size_t>(0, std::size(kPieces) - 1)(random)];
}

std::u16string randomScore(std::mt19937& random, std::size_t pieces) {
    std::u16string score;
    for (std::size_t i = 0; i < pieces; ++i) score += randomPiece(random);
    return score;
}

// Many random edits of random scores: after each, the timeline and the fault are exactly those of
// converting the whole text, and any part of it is that part of the whole timeline.
TEST(IncrementalTimelineTest, RandomEditsGiveTheWholeConversion) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const std::size_t segment = std::uniform_int_distribution<std::size_t>(1, 96)(random);
        std::u16string score =
            randomScore(random, std::uniform_int_distribution<std::size_t>(0, 400)(random));
        IncrementalTimeline incremental(segment);
        incremental.reset(score);
        expectSameAsWhole(incremental, score);
        for (int step = 0; step < 80 && !::testing::Test::HasFailure(); ++step) {
            TextEdit edit;
            std::u16string inserted;
            const int kind = std::uniform_int_distribution<int>(0, 9)(random);
            edit.position = std::uniform_int_distribution<std::size_t>(0, score.size())(random);
            if (kind == 0) {
                // A big cut, or a paste of a piece of the score elsewhere.
                edit.removed =
                    std::uniform_int_distribution<std::size_t>(0, score.size() - edit.position)(random);
                const std::size_t from = std::uniform_int_distribution<std::size_t>(0, score.size())(random);
                inserted = score.substr(from, std::uniform_int_distribution<std::size_t>(0, 300)(random));
            } else {
                // Typing: a few pieces in, a few characters out.
                const std::size_t most = std::min<std::size_t>(4, score.size() - edit.position);
                edit.removed = std::uniform_int_distribution<std::size_t>(0, most)(random);
                const int pieces = std::uniform_int_distribution<int>(0, 2)(random);
                for (int p = 0; p < pieces; ++p) inserted += randomPiece(random);
            }
            edit.inserted = inserted.size();
            score = apply(std::move(score), edit, inserted);
            incremental.update(score, edit);
            expectSameAsWhole(incremental, score);

            const std::size_t begin = std::uniform_int_distribution<std::size_t>(0, score.size())(random);
            const std::size_t end =
                std::uniform_int_distribution<std::size_t>(begin, score.size() + 1)(random);
            EXPECT_EQ(firstDifference(incremental.part(begin, end),
                                      filtered(convertWhole(score).timeline, begin, end)),
                      "same")
                << "part " << begin << "-" << end;
        }
    }
}

// The reading an edit costs follows the edit: a few segments around it, whatever the score's
// length; mending a fault reads no more than making it.
TEST(IncrementalTimelineTest, AnEditReadsOnlyAroundItself) {
    std::u16string line = u"1155665 4433221\n5544332 5544332\n[p:1]\n第二段\n";
    std::u16string score;
    while (score.size() < 400000) score += line;
    IncrementalTimeline incremental;
    incremental.reset(score);
    EXPECT_EQ(incremental.charactersRead(), score.size());

    const std::size_t middle = score.size() / 2;
    const std::size_t most = 3 * IncrementalTimeline::kSegmentChars + 16;
    const struct {
        const char* name;
        std::u16string inserted;
        std::size_t removed;
    } edits[] = {
        {"a note typed", u"5", 0},     {"a note made longer", u"_", 0}, {"a note removed", u"", 1},
        {"a fault made", u"7++++", 0}, {"the fault mended", u"", 5},    {"a line pasted", line + line, 0},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.name);
        const TextEdit edit{middle, e.removed, e.inserted.size()};
        score = apply(std::move(score), edit, e.inserted);
        incremental.update(score, edit);
        EXPECT_LE(incremental.charactersRead(), most + e.inserted.size());
        expectSameAsWhole(incremental, score);
    }
}

TEST(IncrementalTimelineTest, AnEditThatDoesNotFitIsRefused) {
    IncrementalTimeline incremental;
    incremental.reset(u"1 2 3");
    EXPECT_THROW(incremental.update(u"1 2 3 4", TextEdit{5, 0, 1}), std::invalid_argument);
    EXPECT_THROW(incremental.update(u"1 2", TextEdit{4, 3, 0}), std::invalid_argument);
    expectSameAsWhole(incremental, u"1 2 3");  // what it had
}

}  // namespace
}  // namespace sonvaro
