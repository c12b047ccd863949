// The layout drawn for short scores, as data: the score and what a reader reads in each row
// (degrees, accidentals, octave dots, underlines, dashes, dots, ties, beat groups, bar lines,
// row starts); then where the marks of a piece sit, and rules every random score keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tool/MidiCreate.h"
#include "tool/utf8.h"
#include "typeset/accidentals.h"
#include "typeset/layout.h"
#include "typeset/systems.h"
#include "typeset/svg.h"

namespace sonvaro::typeset {
namespace {

struct LayoutCase {
    const char* name;
    std::string score;
    std::vector<std::string> rows;  // describe(): one string per row
    Options options = {};
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

Options width(double maxWidth) {
    Options o;
    o.maxWidth = maxWidth;
    return o;
}

Options textLines(double maxWidth = 0) {
    Options o = width(maxWidth);
    o.textLineStartsSystem = true;
    return o;
}

Options part() {
    Options o;
    o.endsScore = false;
    return o;
}

Options metre(int beats, int beatType) {
    Options o;
    o.metre = {beats, beatType};
    return o;
}

class LayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTable, DrawsWhatTheFileHolds) {
    const LayoutCase& c = GetParam();
    const ScoreLayout layout = typesetScore(decodeUtf8(c.score), c.options);
    EXPECT_EQ(describe(layout), c.rows) << c.score;
}

// Tokens (see describe()): a row starts with its bar number in brackets; beat groups are
// separated by spaces; "#" sharp, "n" natural, ' and , octave dots above and below, _ underlines,
// - dashes, . augmentation dot, ? the "≈" mark, ~ tied to the next piece, ^ a small digit,
// | bar line, || final double bar, [-N-] a rest of N bars, <Name> instrument label on the next
// piece, ! the score error.
INSTANTIATE_TEST_SUITE_P(
    Scores, LayoutTable,
    ::testing::Values(
        LayoutCase{"quarter", "1", {"[1] 1 ||"}},
        LayoutCase{"leading sharp is dropped with the template pair", "#1", {"[1] 1 ||"}},
        LayoutCase{"two octaves up", "7++", {"[1] 7'' ||"}},
        LayoutCase{"octaves down, a rest between", "1- 2--", {"[1] 1, 0 2,, ||"}},
        LayoutCase{"8 and 9 are 97 and 98", "89", {"[1] 1' #1' ||"}},
        LayoutCase{"every semitone, signs renewed in each bar",
                   "11#22#344#55#66#7",
                   {"[1] 1 #1 2 #2 | 3 4 #4 5 | #5 6 #6 7 ||"}},
        LayoutCase{"repeat", "1]", {"[1] 1 1 ||"}},
        LayoutCase{"repeat before any note plays 87", "]", {"[1] 2 ||"}},
        LayoutCase{"setting left open keeps the template pair", "1[", {"[1] 1 1 ||"}},
        LayoutCase{"empty", "", {}},

        // Accidentals hold to the bar line; a plain degree after a sharp one gets a natural.
        LayoutCase{"natural cancels within the bar", "54#43", {"[1] 5 #4 n4 3 ||"}},
        LayoutCase{"sharps and naturals back and forth, a new bar starts clean",
                   "0004#_5#5 4#//4//4//4//4#_",
                   {"[1] 0 0 0 #4~ | 4 #5 n5 0 | #4__n4__4__4__ #4- ||"}},
        LayoutCase{"a sharp holds for its own octave only", "4#4+4", {"[1] #4 4' n4 ||"}},
        LayoutCase{"a tie carries its pitch over the bar line; a courtesy natural after it",
                   "1114#_4#4",
                   {"[1] 1 1 1 #4~ | 4 #4 n4 ||"}},
        LayoutCase{"no sign needed in the next bar", "4#__4", {"[1] #4--- | 4 ||"}},

        // Split at beats, each beat read whole; dots only where convention allows.
        LayoutCase{"marks", "1.2,3/4_", {"[1] 1. 2_~ 2_.3__~ 3__4_.~ | 4~ 4__ ||"}},
        LayoutCase{"two and a half beats: dashes, then the half beat tied", "1_.", {"[1] 1-~ 1_ ||"}},
        LayoutCase{"500 ticks from the last sixteenth of a beat", "1//.2,", {"[1] 1_.2__~ 2 ||"}},
        LayoutCase{"syncopation split at the beat", "1/2.3/", {"[1] 1_2_~ 2 3_ ||"}},
        LayoutCase{"dotted eighth at a beat start and after a sixteenth",
                   "1//.1_,2//1//.",
                   {"[1] 1_.1__~ 1- 2__1_. ||"}},
        LayoutCase{"halves join under one beam", "1/1//1///1////", {"[1] 1_1__1___1____ ||"}},
        LayoutCase{"eighth and two sixteenths", "1/2//3//", {"[1] 1_2__3__ ||"}},
        LayoutCase{"half beat and a quarter of one more", "1,/", {"[1] 1_~1___ ||"}},
        LayoutCase{"whole bar, then two bars tied", "1__1___", {"[1] 1--- | 1---~ | 1--- ||"}},
        LayoutCase{"tie across a bar line inside a dotted note", "1__.", {"[1] 1---~ | 1_ ||"}},

        // Long notes are tied bars; rests are repeated, merged and split again on the beat.
        LayoutCase{"long notes are tied bars, never a count",
                   "1____0 1_____2",
                   {"[1] 1---~ | 1---~ | 1---~ | 1--- | 0 0 1-~ | 1---~ | 1---~ | 1---~ | 1---~ | 1---~ | "
                    "1---~ | 1---~ | 1- 2 ||"}},
        LayoutCase{"rests of letters and spaces merge into beats", "0 a\t", {"[1] 0 0 0 0 ||"}},
        LayoutCase{"a mark lengthens a space's rest", " _1", {"[1] 0 0 1 ||"}},
        LayoutCase{"rests take no dashes or dots", "0_.0", {"[1] 0 0 0 0_ ||"}},
        LayoutCase{"rests within a beat", "1//0//.", {"[1] 1__0__0_ ||"}},
        LayoutCase{
            "two whole bars of rest are one sign with its count", "0000 0000 1", {"[1] [-2-] | 0 0 1 ||"}},
        LayoutCase{"a bar of rest is four rests", "0____", {"[1] [-4-] ||"}},

        // Labels on the note where the change takes effect; a change inside a beat keeps its beam.
        LayoutCase{"labels on their notes",
                   "[p:0]12[p:40]34[p:73]5/6/[p:127]7_",
                   {"[1] <Acoustic Grand Piano>2 1 2 <Violin>2 | 3 4 <Flute>4 5_6_ | <Gunshot>6_7_~ 7. ||"}},
        LayoutCase{
            "changes inside beats and on rests",
            "1/[p:20]2/3/[p:30]4/5[p:40]0[p:50]]",
            {"[1] 1_<Reed Organ>1_ 2_3_ <Distortion Guitar>3_4_ 5 | <Violin>5 0 <Synth Strings 1>0 0 ||"}},
        LayoutCase{"program change mid-line after a space", "1 [p:40]2", {"[1] 1 0 <Violin>0 2 ||"}},
        LayoutCase{"two settings", "[p:3][p:4]1", {"[1] <Honky-tonk Piano>2 <Electric Piano 1>2 1 ||"}},

        // Lengths off the 25-tick grid: "≈", small digits for what is shorter than a 64th.
        LayoutCase{"shorter than drawable", "1/////", {"[1] ^1? ||"}},
        LayoutCase{"a note of no length is exact", "1//////////2", {"[1] ^12 ||"}},
        LayoutCase{"eight 12-tick notes keep the bar's length",
                   "1/////]]]]]]]2345",
                   {"[1] ^1?^1?1____?^1?1____?^1?1____?^1?2____?~2__~2_~ 2___.3____?~3__~3_~ "
                    "3___.4____?~4__~4_~ 4___.5____?~5__~5_~ | 5___. ||"}},

        // Rows break at bar lines (or between beat groups in a bar wider than a row).
        LayoutCase{"default score in rows of 480 points: 4 + 4 + 3 bars where 5 + 5 + 1 would fit",
                   "[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n",
                   {"[1] <Bright Acoustic Piano>2 0 1 1 | 5 5 6 6 | 5 0 4 4 | 3 3 2 2 |",
                    "[5] 1 0 5 5 | 4 4 3 3 | 2 0 5 5 | 4 4 3 3 |",
                    "[9] 2 0 1 1 | 5 5 6 6 | 5 0 4 4 | 3 3 2 2 | 1 0 ||"},
                   width(480)},
        LayoutCase{"a text line starts a new system when asked",
                   "[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n",
                   {"[1] <Bright Acoustic Piano>2 0", "[1] 1 1 | 5 5 6 6 | 5 0 4 4 | 3 3 2 2 | 1 0",
                    "[5] 5 5 | 4 4 3 3 | 2 0 5 5 | 4 4 3 3 | 2 0",
                    "[9] 1 1 | 5 5 6 6 | 5 0 4 4 | 3 3 2 2 | 1 0 ||"},
                   textLines()},
        LayoutCase{"line feeds are rests, not breaks, by default", "1\n2\r\n3", {"[1] 1 0 2 0 | 0 3 ||"}},
        LayoutCase{
            "rows of two bars: the last bar never alone",
            "1 2 3 4 5 6 7 1 2 3 4 5 6 7",
            {"[1] 1 0 2 0 | 3 0 4 0 |", "[3] 5 0 6 0 | 7 0 1 0 |", "[5] 2 0 3 0 |", "[6] 4 0 5 0 | 6 0 7 ||"},
            width(200)},
        LayoutCase{"a part of a score ends at its bar line", "1234", {"[1] 1 2 3 4 |"}, part()},
        LayoutCase{"a part of a score ends at its last note", "12", {"[1] 1 2"}, part()},
        LayoutCase{"a bar wider than the row breaks between beats",
                   "1/2/3/4/5/6/7/1/2/3/4/5/6/7/1/",
                   {"[1] 1_2_ 3_4_", "[1] 5_6_ 7_1_ |", "[2] 2_3_ 4_5_", "[2] 6_7_ 1_ ||"},
                   width(100)},

        // Metre and key are inputs.
        LayoutCase{"three-four", "123456712345", {"[1] 1 2 3 | 4 5 6 | 7 1 2 | 3 4 5 ||"}, metre(3, 4)},
        LayoutCase{"six-eight in dotted beats",
                   "1/2/3/4/5/6/1.2/3/4_5/6/",
                   {"[1] 1_2_3_ 4_5_6_ | 1. 2_3_4_~ | 4. 5_6_ ||"},
                   metre(6, 8)},
        LayoutCase{"six-eight quarter and eighth", "1_2/3/4/5_", {"[1] 1.~ 1_2_3_ | 4_5~ 5 ||"}, metre(6, 8)},

        // Errors: what plays before them, then the mark.
        LayoutCase{"note error", "12\n3++++4", {"[1] 1 2 0 3''' | !"}},
        LayoutCase{"program error", "1[p:200]", {"[1] 1 !"}},
        LayoutCase{"error after a whole bar", "1234[p:x]", {"[1] 1 2 3 4 | !"}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p != '\0'; ++p) {
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

std::vector<const Mark*> marksOf(const ScoreLayout& layout, Mark::Role role) {
    std::vector<const Mark*> found;
    for (const Mark& m : layout.marks) {
        if (m.role == role) found.push_back(&m);
    }
    return found;
}

const Mark& digitOf(const ScoreLayout& layout, int charIndex) {
    for (const Mark& m : layout.marks) {
        if ((m.role == Mark::Role::Digit || m.role == Mark::Role::GraceDigit) && m.charIndex == charIndex)
            return m;
    }
    throw std::runtime_error("no digit for character " + std::to_string(charIndex));
}

TEST(LayoutGeometry, DotsAboveAndBelowUnderlinesUnderTheDigit) {
    const ScoreLayout layout = typesetScore(u"1+2-/");
    const Mark& high = digitOf(layout, 0);
    const Mark& low = digitOf(layout, 2);
    const auto dots = marksOf(layout, Mark::Role::OctaveDot);
    ASSERT_EQ(dots.size(), 2u);
    EXPECT_LT(dots[0]->y, high.y - 13) << "above the digit's top";
    EXPECT_EQ(dots[0]->charIndex, 0);
    EXPECT_GT(dots[1]->y, low.y) << "below the baseline";
    EXPECT_EQ(dots[1]->charIndex, 2);
    EXPECT_EQ(dots[1]->charEnd, 5) << "the marks that edited the note belong to it";
    const auto underlines = marksOf(layout, Mark::Role::Underline);
    ASSERT_EQ(underlines.size(), 1u);
    EXPECT_GT(underlines[0]->y, low.y);
    EXPECT_LT(underlines[0]->y, dots[1]->y) << "the octave dot goes below the underline";
    EXPECT_LE(underlines[0]->x, low.x);
    EXPECT_GE(underlines[0]->x2, low.x2);
    // Legible at the page's 480 pixels: signs about half a digit, dots and messages not tiny.
    const ScoreLayout signs = typesetScore(u"4#4.");
    const auto sharp = marksOf(signs, Mark::Role::Sharp);
    const auto natural = marksOf(signs, Mark::Role::Natural);
    ASSERT_EQ(sharp.size(), 1u);
    ASSERT_EQ(natural.size(), 1u);
    EXPECT_GE(sharp[0]->size, 12);
    EXPECT_GE(natural[0]->size, 12);
    EXPECT_GE(marksOf(signs, Mark::Role::AugmentationDot).at(0)->size, 2);
    EXPECT_GE(marksOf(typesetScore(u"1[p:x]"), Mark::Role::ErrorText).at(0)->size, 13);
}

TEST(LayoutGeometry, UnderlinesJoinWithinABeatOnly) {
    // Four eighths: two beats, one line each; then an eighth and two sixteenths: one line at
    // level one over all three, one at level two over the sixteenths.
    EXPECT_EQ(marksOf(typesetScore(u"1/1/1/1/"), Mark::Role::Underline).size(), 2u);
    const ScoreLayout mixed = typesetScore(u"1/2//3//");
    const auto lines = marksOf(mixed, Mark::Role::Underline);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->y, lines[0]->y2);
    EXPECT_LT(lines[0]->y, lines[1]->y);
    EXPECT_LT(lines[0]->x, lines[1]->x);
    EXPECT_EQ(lines[0]->x2, lines[1]->x2);
    EXPECT_EQ(lines[0]->charIndex, 0);
    EXPECT_EQ(lines[0]->charEnd, 8);
    // Rests join too, and an instrument change inside the beat does not break the line (its
    // "]" plays the eighth again).
    EXPECT_EQ(marksOf(typesetScore(u"1/0/"), Mark::Role::Underline).size(), 1u);
    const ScoreLayout withChange = typesetScore(u"1/[p:20]2/");
    const auto changed = marksOf(withChange, Mark::Role::Underline);
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0]->charIndex, 0);
    EXPECT_EQ(changed[0]->charEnd, 8);
    // A note over a beat is split there: its halves join the beats they fall in.
    EXPECT_EQ(marksOf(typesetScore(u"1/1.1/1/"), Mark::Role::Underline).size(), 2u);
}

TEST(LayoutGeometry, BeatGroupsStandApart) {
    // Within a beat the beamed pieces are close; between beats there is a wider gap.
    const ScoreLayout layout = typesetScore(u"1/2/3/4/");
    const double inBeat = digitOf(layout, 2).x - digitOf(layout, 0).x2;
    const double betweenBeats = digitOf(layout, 4).x - digitOf(layout, 2).x2;
    EXPECT_GT(betweenBeats, inBeat + 4);
}

TEST(LayoutGeometry, TiesDashesDotsAndBarsInReadingOrder) {
    const ScoreLayout layout = typesetScore(u"1.2,3/4_");
    const auto ties = marksOf(layout, Mark::Role::Tie);
    const auto bars = marksOf(layout, Mark::Role::BarLine);
    ASSERT_EQ(ties.size(), 4u);  // the 2 over a beat, the 3 over a beat, the 4 over the bar and a beat
    ASSERT_EQ(bars.size(), 2u);  // the bar line and the final double bar's thin line
    for (const Mark* tie : ties) {
        EXPECT_LT(tie->x, tie->x2);
        EXPECT_LT(tie->y, digitOf(layout, tie->charIndex).y - 13) << "ties arch above the digits";
    }
    EXPECT_EQ(ties[2]->charIndex, 6);  // the 4 tied over the bar line
    EXPECT_LT(ties[2]->x, bars[0]->x);
    EXPECT_GT(ties[2]->x2, bars[0]->x);
    const auto dots = marksOf(layout, Mark::Role::AugmentationDot);
    ASSERT_EQ(dots.size(), 3u);  // "1.", the 2's second piece and the 4's first
    EXPECT_GT(dots[0]->x, digitOf(layout, 0).x2);
    const ScoreLayout dashed = typesetScore(u"1__");
    const auto dashes = marksOf(dashed, Mark::Role::Dash);
    ASSERT_EQ(dashes.size(), 3u);
    EXPECT_LT(dashes[0]->x2, dashes[1]->x);
    EXPECT_LT(dashes[2]->x2, marksOf(dashed, Mark::Role::BarLine).at(0)->x);
    EXPECT_EQ(marksOf(dashed, Mark::Role::FinalBar).size(), 1u);
}

TEST(LayoutGeometry, MultiBarRestShowsItsCount) {
    // 13,200 ticks of rest from the second beat: three beats, seven whole bars, half a bar.
    const ScoreLayout layout = typesetScore(u"1 0_____2");
    const auto sign = marksOf(layout, Mark::Role::MultiRest);
    const auto count = marksOf(layout, Mark::Role::MultiRestCount);
    ASSERT_EQ(sign.size(), 3u);  // the thick bar and its two ends
    ASSERT_EQ(count.size(), 1u);
    EXPECT_GE(sign[0]->size, 4) << "a thick bar";
    EXPECT_LT(count[0]->y, sign[0]->y);
    EXPECT_TRUE(count[0]->bold);
    EXPECT_EQ(layout.textOf(*count[0]), "7");
    EXPECT_EQ(describe(layout), std::vector<std::string>{"[1] 1 0 0 0 | [-7-] | 0 0 2 ||"});
    EXPECT_EQ(describe(typesetScore(u"0______")), std::vector<std::string>{"[1] [-16-] ||"});
}

TEST(LayoutGeometry, LabelsStackUpwardOverTheirNotes) {
    const ScoreLayout layout = typesetScore(u"1[p:0]1[p:40]2[p:73]3");
    std::vector<const Item*> labels;
    for (const Item& item : layout.items) {
        if (item.kind == Item::Kind::Label) labels.push_back(&item);
    }
    ASSERT_EQ(labels.size(), 3u);
    for (const Item* label : labels) {
        // Over the digit of the note where the change takes effect.
        const Item* note = nullptr;
        for (const Item& item : layout.items) {
            if (item.kind == Item::Kind::Note && item.note == label->note) note = &item;
        }
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(label->x, note->x);
    }
    // "Acoustic Grand Piano" is wider than a beat: the next label goes up a line, the third
    // fits on the first line again after it.
    EXPECT_EQ(labels[0]->level, 0);
    EXPECT_EQ(labels[1]->level, 1);
    const auto texts = marksOf(layout, Mark::Role::Label);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_LT(texts[1]->y, texts[0]->y);
}

TEST(LayoutGeometry, EveryDrawnNoteIsFoundAtItsPlace) {
    const std::u16string score = u"[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n";
    const ScoreLayout layout = typesetScore(score, width(480));
    int pieces = 0;
    for (const Item& item : layout.items) {
        if (item.kind != Item::Kind::Note && item.kind != Item::Kind::Rest) continue;
        ++pieces;
        const Item* hit = layout.itemAt(item.x + 5, (item.top + item.bottom) / 2);
        ASSERT_NE(hit, nullptr) << "piece at character " << item.charIndex;
        EXPECT_EQ(hit->charIndex, item.charIndex);
    }
    EXPECT_EQ(pieces, 50);  // every pair of the file: the "]" pair, 48 notes and rests, no template pair
    EXPECT_EQ(layout.itemAt(-5, 100), nullptr);
    EXPECT_EQ(layout.itemAt(5, layout.height + 10), nullptr);
    EXPECT_EQ(layout.rows.size(), 3u);
}

TEST(LayoutGeometry, RowsAreJustifiedExceptTheLast) {
    std::u16string score;
    for (int i = 0; i < 40; ++i) score += u"1/2/3 4_";
    const ScoreLayout layout = typesetScore(score, width(400));
    ASSERT_GT(layout.rows.size(), 3u);
    for (std::size_t r = 0; r < layout.rows.size(); ++r) {
        const Row& row = layout.rows[r];
        const Item& last = layout.items[row.endItem - 1];
        EXPECT_EQ(last.kind, Item::Kind::Bar) << "row " << r << " ends at a bar line";
        if (r + 1 < layout.rows.size()) {
            EXPECT_FALSE(row.lastOfSystem);
            EXPECT_NEAR(last.x + last.width, 400 - 16, 1e-6) << "row " << r << " reaches the margin";
        } else {
            EXPECT_TRUE(row.lastOfSystem);
            EXPECT_LE(last.x + last.width, 400 - 16);
        }
        for (std::size_t i = row.firstItem; i < row.endItem; ++i)
            EXPECT_EQ(layout.items[i].row, static_cast<int>(r));
    }
}

TEST(LayoutGeometry, ErrorIsMarkedAtItsCharacterWithItsMessage) {
    const ScoreLayout layout = typesetScore(u"12\n3++++4");
    ASSERT_TRUE(layout.error.has_value());
    EXPECT_EQ(layout.error->index(), 7u);
    EXPECT_EQ(layout.error->line(), 2);
    EXPECT_EQ(layout.error->column(), 5);
    const auto boxes = marksOf(layout, Mark::Role::Error);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->charIndex, 7);
    const auto texts = marksOf(layout, Mark::Role::ErrorText);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(layout.textOf(*texts[0]), "line 2, column 5: note number 137 is outside 0-127");
    EXPECT_GT(texts[0]->y, boxes[0]->y2);
    EXPECT_EQ(marksOf(layout, Mark::Role::FinalBar).size(), 0u);
}

TEST(LayoutGeometry, CarriageReturnsAreRestsAtTheFieldsPositions) {
    // A CR LF file lays out as it converts (each CR a rest), with positions in the text the
    // editor shows (plain line feeds): the "2" at 2, the "3" at 4, the error of "3++++" at 8.
    const std::u16string file = u"1\r\n2\r\n3++++";
    ScoreLayout layout = typesetScore(file);
    dropCarriageReturns(layout, file);
    std::vector<std::int32_t> notes, rests;
    for (const Item& item : layout.items) {
        if (item.kind == Item::Kind::Note) notes.push_back(item.charIndex);
        if (item.kind == Item::Kind::Rest) rests.push_back(item.charIndex);
        EXPECT_LE(item.charIndex, item.charEnd);
    }
    EXPECT_EQ(notes, (std::vector<std::int32_t>{0, 2, 4}));
    // Each CR's rest and its line feed's are merged, a beat each: both at the line's end.
    EXPECT_EQ(rests, (std::vector<std::int32_t>{1, 1, 3, 3}));
    const auto boxes = marksOf(layout, Mark::Role::Error);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->charIndex, 8);
    EXPECT_EQ(layout.error->column(), 5);

    // Without carriage returns nothing moves.
    const std::u16string plain = u"1\n2\n";
    ScoreLayout unmoved = typesetScore(plain);
    const std::vector<Item> before = unmoved.items;
    dropCarriageReturns(unmoved, plain);
    ASSERT_EQ(unmoved.items.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(unmoved.items[i].charIndex, before[i].charIndex);
}

TEST(LayoutGeometry, PositionsStayExactAlongAnyRow) {
    // 200,000 quarter notes on one row: every digit exactly one beat's advance after the one
    // before it (bars between add their own fixed width), none sharing an x.
    const std::u16string score(200'000, u'5');
    const ScoreLayout layout = typesetScore(score);
    ASSERT_EQ(layout.rows.size(), 1u);
    std::vector<double> xs;
    for (const Item& item : layout.items) {
        if (item.kind == Item::Kind::Note) xs.push_back(item.x);
    }
    ASSERT_EQ(xs.size(), 200'000u);
    const double bar = xs[4] - xs[0];
    for (std::size_t i = 4; i < xs.size(); ++i) ASSERT_EQ(xs[i] - xs[i - 4], bar) << i;
    EXPECT_EQ(xs.back(), xs.front() + bar * (200'000 / 4 - 1) + (xs[3] - xs[0]));
}

// Reads the pitch of every piece as a reader does, by the bar rule: a sign holds for its degree
// and octave to the bar line, a tie carries the pitch on.
std::vector<int> pitchesReadFrom(const ScoreLayout& layout) {
    static constexpr std::array<int, 8> kDegree = {0, 0, 2, 4, 5, 7, 9, 11};
    std::map<std::pair<char, int>, bool> sharp;
    std::vector<int> pitches;
    int tied = -1;
    for (const Item& item : layout.items) {
        if (item.kind == Item::Kind::Bar || item.kind == Item::Kind::MultiRest) sharp.clear();
        if (item.kind != Item::Kind::Note) continue;
        int pitch = tied;
        if (!item.tieFromPrevious || tied < 0) {
            const auto key = std::make_pair(item.digit, static_cast<int>(item.octave));
            if (item.accidental == Accidental::Sharp) sharp[key] = true;
            if (item.accidental == Accidental::Natural) sharp[key] = false;
            pitch = 85 + kDegree[static_cast<std::size_t>(item.digit - '0')] + 12 * item.octave +
                    (sharp[key] ? 1 : 0);
            pitches.push_back(pitch);
        }
        tied = item.tieToNext ? pitch : -1;
    }
    return pitches;
}

// Scores made of every character class in random order: whatever the converter accepts is laid
// out so that its pieces tile the time on the grid, in order, never over a beat but as the
// rules allow, with bar lines on bars and pitches read back by the bar rule.
TEST(LayoutInvariants, RandomScoresTileTheirTimeAndReadBack) {
    const std::u16string alphabet = u"0123456789+-#/_.,[]p: \na\u4f60";
    std::uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    int laidOut = 0;
    for (int round = 0; round < 400; ++round) {
        std::u16string score;
        const std::size_t length = next() % 60;
        for (std::size_t i = 0; i < length; ++i) score += alphabet[(next() >> 8) % alphabet.size()];
        ScoreTimeline timeline;
        std::ostream silent(nullptr);
        try {
            MidiCreate().makeTextToMidiFile(score, silent, &timeline);
        } catch (const ScoreError&) {
            EXPECT_TRUE(typesetScore(score).error.has_value());
            continue;
        }
        ++laidOut;
        const Options options = width(round % 3 == 0 ? 0 : 240);
        const ScoreLayout layout = layoutScore(score, timeline, nullptr, options);
        const std::string text = encodeUtf8(score);
        std::int64_t time = 0;
        for (const Item& item : layout.items) {
            if (item.kind == Item::Kind::Bar) {
                EXPECT_TRUE(item.finalBar || item.tick % 1600 == 0) << text;
                EXPECT_EQ(item.tick, time) << text;
            } else if (item.kind == Item::Kind::Note || item.kind == Item::Kind::Rest ||
                       item.kind == Item::Kind::MultiRest) {
                ASSERT_EQ(item.tick, time) << text;  // no gap, no overlap
                time += item.ticks;
                EXPECT_EQ(item.tick % 25, 0) << text;
                const std::int64_t beat = item.tick / 400, lastBeat = (item.tick + item.ticks - 1) / 400;
                if (item.kind != Item::Kind::MultiRest && beat != lastBeat) {
                    // Only whole beats from a beat start, or the dotted quarter.
                    EXPECT_TRUE(item.tick % 400 == 0 &&
                                (item.ticks % 400 == 0 || (item.dot && item.ticks == 600)))
                        << text;
                }
                EXPECT_LE(item.dashes, 3);
                EXPECT_LE(item.underlines, 4);
            }
        }
        EXPECT_EQ(time, timeline.endTick() - timeline.endTick() % 25) << text;
        std::vector<int> sounding;
        for (const TimedNote& note : timeline.notes) {
            if (note.noteNumber != ScoreTimeline::kRestNote) sounding.push_back(note.noteNumber);
        }
        EXPECT_EQ(pitchesReadFrom(layout), sounding) << text;
        for (const Row& row : layout.rows) {
            if (options.maxWidth > 0) {
                EXPECT_LE(row.width, options.maxWidth + 1e-9) << text;
            }
        }
        // The streamed SVG is the same document.
        std::string streamed;
        writeSvg(score, timeline, options, [&streamed](std::string_view chunk) { streamed += chunk; });
        EXPECT_EQ(streamed, toSvg(layout)) << text;
    }
    EXPECT_GT(laidOut, 100);
}

TEST(Accidentals, SpellingAndTheBarRule) {
    const Spelling f = spell(90, 85);
    EXPECT_EQ(f.digit, '4');
    EXPECT_FALSE(f.sharp);
    const Spelling low = spell(84, 85);
    EXPECT_EQ(low.digit, '7');
    EXPECT_EQ(low.octave, -1);
    const Spelling c = spell(86, 85);
    EXPECT_TRUE(c.sharp);
    BarAccidentals bar;
    EXPECT_EQ(bar.sign(c), Accidental::Sharp);
    EXPECT_EQ(bar.sign(c), Accidental::None);
    EXPECT_EQ(bar.sign(spell(85, 85)), Accidental::Natural);
    EXPECT_EQ(bar.sign(spell(85, 85)), Accidental::None);
    EXPECT_EQ(bar.sign(spell(97, 85)), Accidental::None) << "another octave";
    bar.clear();
    EXPECT_EQ(bar.sign(spell(85, 85)), Accidental::None);
    bar.clear();
    bar.tiedIn(c);
    EXPECT_EQ(bar.sign(c), Accidental::Sharp) << "a tie does not carry a sign into the bar";
    bar.clear();
    bar.tiedIn(c);
    EXPECT_EQ(bar.sign(spell(85, 85)), Accidental::Natural) << "courtesy";
}

TEST(Header, ReadsTonicMetreAndTempo) {
    EXPECT_EQ(headerText(85, 4, 4, 487804), "1=\u266F"
                                            "C 4/4 \u2669=123");
    EXPECT_EQ(headerText(84, 3, 4, 500000), "1=C 3/4 \u2669=120");
    EXPECT_EQ(headerText(71, 6, 8, 1000000), "1=B 6/8 \u2669=60");
    Options o = metre(3, 4);
    o.tonicNote = 84;
    EXPECT_EQ(typesetScore(u"1", o).header, "1=C 3/4 \u2669=123");
}

}  // namespace
}  // namespace sonvaro::typeset

// Bars per row chosen over the whole song: widths in points, bar lines' gaps of 7, rows of 448.
struct PlanCase {
    const char* name;
    std::vector<double> widths;
    std::vector<std::uint32_t> rows;
    friend void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }
};

class RowPlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(RowPlanTable, BarsPerRow) {
    const PlanCase& c = GetParam();
    std::vector<double> gaps(c.widths.size(), 7);
    if (!gaps.empty()) gaps[0] = 0;
    EXPECT_EQ(sonvaro::typeset::RowBuilder::planRows(c.widths, gaps, 448), c.rows);
}

std::vector<double> bars(std::size_t count, double width) { return std::vector<double>(count, width); }

std::vector<double> withLast(std::vector<double> widths, double last) {
    widths.back() = last;
    return widths;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RowPlanTable,
    ::testing::Values(
        // 5 bars of 80 fit a row (428 points), 6 do not.
        PlanCase{"16 bars: 4 + 4 + 4 + 4, not 5 + 5 + 5 + 1", bars(16, 80), {4, 4, 4, 4}},
        PlanCase{"8 bars: 4 + 4, not 5 + 3", bars(8, 80), {4, 4}},
        PlanCase{"11 bars: 4 + 4 + 3", bars(11, 80), {4, 4, 3}},
        PlanCase{"9 bars: 5 + 4 (no more rows than needed)", bars(9, 80), {5, 4}},
        PlanCase{"5 bars that fit stay on one row", bars(5, 80), {5}}, PlanCase{"one bar", bars(1, 80), {1}},
        PlanCase{"a short last bar is never alone", withLast(bars(6, 80), 30), {3, 3}},
        PlanCase{"two bars a row, seven bars: the lone bar not last", bars(7, 200), {2, 2, 1, 2}},
        PlanCase{"wide and narrow bars share rows by width", {300, 60, 60, 300, 60, 60}, {3, 3}},
        PlanCase{"a bar wider than a row: no plan (it breaks between beats)",
                 {80, 500, 80},
                 std::vector<std::uint32_t>{}},
        PlanCase{"no bars", {}, std::vector<std::uint32_t>{}}));
