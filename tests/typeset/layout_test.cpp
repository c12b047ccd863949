// The layout drawn for short scores: which glyphs, octave dots, underlines, dashes, ties and bar
// lines each must produce, then where the marks of one piece sit relative to each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include "tool/MidiCreate.h"
#include "tool/utf8.h"
#include "typeset/instruments.h"
#include "typeset/layout.h"
#include "typeset/svg.h"

namespace sonvaro::typeset {
namespace {

std::u16string u16(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

struct LayoutCase {
    const char* name;
    std::string score;
    std::vector<std::string> systems;  // describe(): one string per line of the score
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

class LayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTable, DrawsWhatTheFileHolds) {
    const LayoutCase& c = GetParam();
    const ScoreLayout layout = typesetScore(u16(c.score));
    EXPECT_EQ(describe(layout), c.systems) << c.score;
    EXPECT_EQ(layout.header, "1=\u266F"
                             "C 4/4 \u2669=123");
}

// Tokens: digit, ' / , octave dots above / below, _ underlines, - dashes, . augmentation dot,
// ~ tied to the next piece, (..) a lighter rest, | bar line, xN one bar standing for N,
// ? a length the notation cannot show exactly, <name> instrument change, ! the score error.
INSTANTIATE_TEST_SUITE_P(
    Scores, LayoutTable,
    ::testing::Values(
        LayoutCase{"quarter", "1", {"1"}},
        // 600, 500 (not one value: 400 tied to 100), 200, 800 across the bar at 1,600: 300 tied
        // over the bar line to 400 + 100.
        LayoutCase{"marks", "1.2,3/4_", {"1. 2~ 2__ 3_ 4_.~ | 4~ 4__"}},
        LayoutCase{"two and a half beats", "1_.", {"1-."}},
        LayoutCase{"leading sharp is dropped with the template pair", "#1", {"1"}},
        LayoutCase{"sharp after the digit", "1#", {"#1"}}, LayoutCase{"two octaves up", "7++", {"7''"}},
        LayoutCase{"one octave down, two down", "1- 2--", {"1, (0) 2,,"}},
        LayoutCase{"8 and 9 are 97 and 98", "89", {"1' #1'"}},
        LayoutCase{"every semitone", "11#22#344#55#66#7", {"1 #1 2 #2 | 3 4 #4 5 | #5 6 #6 7 |"}},
        LayoutCase{"rest from 0 is dark, others light", "0 a\t", {"0 (0) (0) (0) |"}},
        LayoutCase{"a mark lengthens a space's rest", " _1", {"(0) (0) 1"}},
        LayoutCase{"rests take no dashes or dots", "0_.0", {"0 0 0_ 0"}},
        LayoutCase{"line feeds are rests of their line", "1\n2\r\n3", {"1 (0)", "2 (0) | (0)", "3"}},
        LayoutCase{"repeat", "1]", {"1 1"}}, LayoutCase{"repeat before any note plays 87", "]", {"2"}},
        LayoutCase{"program change", "[p:3]", {"<Honky-tonk Piano> 2"}},
        LayoutCase{"program change mid-line after a space", "1 [p:40]2", {"1 (0) <Violin> (0) 2 |"}},
        LayoutCase{"two settings", "[p:3][p:4]1", {"<Honky-tonk Piano> 2 <Electric Piano 1> 2 1"}},
        LayoutCase{"halves", "1/1//1///1////", {"1_ 1__ 1___ 1____"}},
        LayoutCase{"dotted halves", "1/.1//.", {"1 1_."}},
        LayoutCase{"shorter than drawable", "1/////", {"1____?"}},
        LayoutCase{"half beat and a quarter", "1,/", {"1_~ 1___"}},
        LayoutCase{"whole bar, then two bars tied", "1__1___", {"1--- | 1---~ | 1--- |"}},
        LayoutCase{"long notes keep one bar with a count", "1____2", {"1---x4 | 2"}},
        LayoutCase{"long rests too", "0____", {"0x4 0 0 0 |"}},
        LayoutCase{"tie across a bar line inside a dotted note", "1__.", {"1---~ | 1_"}},
        LayoutCase{"bars fall every four beats", "1 2 3 4 5", {"1 (0) 2 (0) | 3 (0) 4 (0) | 5"}},
        LayoutCase{"default score",
                   "[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n",
                   // The "]" of the setting plays a note too: every line starts half a bar late.
                   {"<Bright Acoustic Piano> 2 (0)", "1 1 | 5 5 6 6 | 5 (0) 4 4 | 3 3 2 2 | 1 (0)",
                    "5 5 | 4 4 3 3 | 2 (0) 5 5 | 4 4 3 3 | 2 (0)",
                    "1 1 | 5 5 6 6 | 5 (0) 4 4 | 3 3 2 2 | 1 (0)"}},
        LayoutCase{"setting left open keeps the template pair", "1[", {"1 1"}}, LayoutCase{"empty", "", {}},
        LayoutCase{"note error: what plays before it, then the mark", "12\n3++++4", {"1 2 (0)", "3''' | !"}},
        LayoutCase{"program error", "1[p:200]", {"1 !"}}),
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
        if (m.role == Mark::Role::Digit && m.charIndex == charIndex) return m;
    }
    throw std::runtime_error("no digit for character " + std::to_string(charIndex));
}

TEST(LayoutGeometry, DotsAboveAndBelowUnderlinesUnderTheDigit) {
    const ScoreLayout layout = typesetScore(u"1+2-/");
    const Mark& high = digitOf(layout, 0);
    const Mark& low = digitOf(layout, 2);
    const auto dots = marksOf(layout, Mark::Role::OctaveDot);
    ASSERT_EQ(dots.size(), 2u);
    EXPECT_LT(dots[0]->y, high.y - 12) << "above the digit's top";
    EXPECT_EQ(dots[0]->charIndex, 0);
    EXPECT_GT(dots[1]->y, low.y) << "below the baseline";
    EXPECT_EQ(dots[1]->charIndex, 2);
    EXPECT_EQ(dots[1]->charEnd, 5) << "the marks that edited the note belong to it";
    const auto underlines = marksOf(layout, Mark::Role::Underline);
    ASSERT_EQ(underlines.size(), 1u);
    EXPECT_GT(underlines[0]->y, low.y);
    EXPECT_LT(underlines[0]->y, dots[1]->y) << "the octave dot goes below the underline";
    EXPECT_LE(underlines[0]->x, low.x);
    EXPECT_GE(underlines[0]->x2, low.x + 8);
}

TEST(LayoutGeometry, UnderlinesJoinWithinABeatOnly) {
    // Four eighths: two beats, one line each; then an eighth and two sixteenths: one line at
    // level one over all three, one at level two over the sixteenths.
    const ScoreLayout eighths = typesetScore(u"1/1/1/1/");
    EXPECT_EQ(marksOf(eighths, Mark::Role::Underline).size(), 2u);
    const ScoreLayout mixed = typesetScore(u"1/2//3//");
    const auto lines = marksOf(mixed, Mark::Role::Underline);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->y, lines[0]->y2);
    EXPECT_LT(lines[0]->y, lines[1]->y);
    EXPECT_LT(lines[0]->x, lines[1]->x);
    EXPECT_EQ(lines[0]->x2, lines[1]->x2);
    EXPECT_EQ(lines[0]->charIndex, 0);
    EXPECT_EQ(lines[0]->charEnd, 8);
    // Rests join too; a piece that leaves its beat does not.
    EXPECT_EQ(marksOf(typesetScore(u"1/0/"), Mark::Role::Underline).size(), 1u);
    EXPECT_EQ(marksOf(typesetScore(u"1/1.1/1/"), Mark::Role::Underline).size(), 2u);
}

TEST(LayoutGeometry, TiesDashesDotsAndBarsInReadingOrder) {
    const ScoreLayout layout = typesetScore(u"1.2,3/4_");
    const auto ties = marksOf(layout, Mark::Role::Tie);
    const auto bars = marksOf(layout, Mark::Role::BarLine);
    ASSERT_EQ(ties.size(), 3u);
    ASSERT_EQ(bars.size(), 1u);
    for (const Mark* tie : ties) {
        EXPECT_LT(tie->x, tie->x2);
        EXPECT_LT(tie->y, digitOf(layout, tie->charIndex).y - 13) << "ties arch above the digits";
    }
    EXPECT_EQ(ties[1]->charIndex, 6);  // the 4 tied over the bar line
    EXPECT_LT(ties[1]->x, bars[0]->x);
    EXPECT_GT(ties[1]->x2, bars[0]->x);
    const auto dots = marksOf(layout, Mark::Role::AugmentationDot);
    ASSERT_EQ(dots.size(), 2u);  // "1." and the 4's first piece
    EXPECT_GT(dots[0]->x, digitOf(layout, 0).x + 10);
    const ScoreLayout dashed = typesetScore(u"1__");
    const auto dashes = marksOf(dashed, Mark::Role::Dash);
    ASSERT_EQ(dashes.size(), 3u);
    EXPECT_LT(dashes[0]->x2, dashes[1]->x);
    EXPECT_LT(dashes[2]->x2, marksOf(dashed, Mark::Role::BarLine).at(0)->x);
}

TEST(LayoutGeometry, EveryDrawnNoteIsFoundAtItsPlace) {
    const std::u16string score = u"[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n";
    const ScoreLayout layout = typesetScore(score);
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
    EXPECT_EQ(layout.systemCount, 4);
}

TEST(LayoutGeometry, WideSystemsWrapAndTiesFollowIntoTheNextRow) {
    std::u16string line(40, u'1');
    line += u"1__.";  // tied over a bar line
    line += std::u16string(60, u'2');
    const float maxWidth = 300;
    const ScoreLayout layout = typesetScore(line + u"\n3", Options{maxWidth, 16});
    ASSERT_GT(layout.rows.size(), 3u);
    EXPECT_EQ(layout.systemCount, 2);
    EXPECT_EQ(layout.rows.back().system, 1);
    for (std::size_t r = 0; r < layout.rows.size(); ++r) {
        const Row& row = layout.rows[r];
        EXPECT_LE(row.width, maxWidth + 14) << "row " << r << " (a bar line may overhang)";
        for (std::size_t i = row.firstItem; i < row.endItem; ++i) {
            EXPECT_EQ(layout.items[i].row, static_cast<int>(r));
        }
    }
    // Every tie starts at a piece that is tied; one that ends a row is continued in the next one.
    std::size_t tied = 0;
    for (const Item& item : layout.items) tied += item.tieToNext ? 1 : 0;
    EXPECT_GE(marksOf(layout, Mark::Role::Tie).size(), tied);
    EXPECT_GE(layout.width, maxWidth);
    EXPECT_LE(layout.width, maxWidth + 14);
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
}

TEST(LayoutGeometry, CarriageReturnsAreRestsAtTheFieldsPositions) {
    // A CR LF file lays out as it converts (each CR a rest), with positions in the text the
    // editor shows (plain line feeds): the "2" at 2, the "3" at 4, the error of "3++++" at 8.
    const std::u16string file = u"1\r\n2\r\n3++++";
    ScoreLayout layout = typesetScore(file);
    dropCarriageReturns(layout, file);
    const std::string shown = "1\n2\n3++++";
    std::string rests;
    std::vector<std::int32_t> notes;
    for (const Item& item : layout.items) {
        if (item.kind == Item::Kind::Rest) rests += shown.at(static_cast<std::size_t>(item.charIndex));
        if (item.kind == Item::Kind::Note) notes.push_back(item.charIndex);
        EXPECT_LE(item.charIndex, item.charEnd);
    }
    EXPECT_EQ(rests, "\n\n\n\n");  // the CR's rest and the LF's rest, both at the line feed
    EXPECT_EQ(notes, (std::vector<std::int32_t>{0, 2, 4}));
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

// Scores made of every character class in random order: whatever the converter accepts is laid
// out so that each note's pieces add up to its length, in order, with bar lines only on bars.
TEST(LayoutInvariants, PiecesAddUpToEveryNoteOfRandomScores) {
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
        const ScoreLayout layout = layoutScore(score, timeline, nullptr, {240, 16});
        std::vector<std::int64_t> drawn(timeline.notes.size(), 0);
        std::int64_t lastBar = 0, lastTick = -1;
        for (const Item& item : layout.items) {
            if (item.kind == Item::Kind::Bar) {
                EXPECT_EQ(item.tick % 1600, 0) << encodeUtf8(score);
                EXPECT_GT(item.tick, lastBar);
                lastBar = item.tick;
            } else if (item.kind == Item::Kind::Note || item.kind == Item::Kind::Rest) {
                ASSERT_LT(item.note, timeline.notes.size());
                drawn[item.note] += item.ticks;
                EXPECT_GE(item.tick, lastTick) << encodeUtf8(score);
                lastTick = item.tick;
                EXPECT_LE(item.dashes, 3);
                EXPECT_LE(item.underlines, 4);
                EXPECT_FALSE(item.dot && item.dashes > 2 && item.underlines > 0);
            }
        }
        for (std::size_t n = 0; n < timeline.notes.size(); ++n) {
            EXPECT_EQ(drawn[n], timeline.notes[n].lengthTicks) << "note " << n << " of " << encodeUtf8(score);
        }
        for (const Row& row : layout.rows) EXPECT_LE(row.width, 240 + 14 + 200) << encodeUtf8(score);
        EXPECT_FALSE(toSvg(layout).empty());
    }
    EXPECT_GT(laidOut, 100);
}

TEST(Header, ReadsTonicMetreAndTempo) {
    EXPECT_EQ(headerText(85, 4, 4, 487804), "1=\u266F"
                                            "C 4/4 \u2669=123");
    EXPECT_EQ(headerText(84, 3, 4, 500000), "1=C 3/4 \u2669=120");
    EXPECT_EQ(headerText(71, 6, 8, 1000000), "1=B 6/8 \u2669=60");
}

TEST(Instruments, GeneralMidiNamesByProgramNumber) {
    EXPECT_EQ(instrumentName(0), "Acoustic Grand Piano");
    EXPECT_EQ(instrumentName(1), "Bright Acoustic Piano");
    EXPECT_EQ(instrumentName(40), "Violin");
    EXPECT_EQ(instrumentName(73), "Flute");
    EXPECT_EQ(instrumentName(127), "Gunshot");
    EXPECT_EQ(instrumentName(128), "");
    EXPECT_EQ(instrumentName(-1), "");
    std::set<std::string_view> names;
    for (int p = 0; p < 128; ++p) names.insert(instrumentName(p));
    EXPECT_EQ(names.size(), 128u);
    EXPECT_EQ(names.count(""), 0u);
}

}  // namespace
}  // namespace sonvaro::typeset
