// A song's fields on the page: the head (title centred, 词 and 曲 at the right, the key as the
// song spells it), the bars and beats of its metre, and the verses under their notes with the
// mark for a verse that does not fit them. A score without fields keeps its page.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "song/front_matter.h"
#include "tool/utf8.h"
#include "typeset/layout.h"
#include "typeset/layout_context.h"
#include "typeset/song_page.h"
#include "typeset/svg.h"

namespace sonvaro::typeset {
namespace {

// The fields go through the same front matter reader and applySong a song's text would, so a test
// states its settings as text. frontMatter has to be whole lines, each with its line feed: the
// closing "---" is appended straight after it, and "meter: 3/4" without one would turn into
// "meter: 3/4---".
Options songOptions(const std::string& frontMatter) {
    Options options;
    applySong(song::readSongSource(decodeUtf8("---\n" + frontMatter + "---\n")).fields, options);
    return options;
}

// Per verse, what is written under the notes: "TEXT@C" for a syllable under the note made by
// character C, "!TEXT@C" for the mismatch mark, "-" a hyphen, "___" an extender line, "N." the
// verse's number.
std::vector<std::string> sung(const ScoreLayout& layout) {
    // One string per verse, filled across all rows: a verse that goes on in the next row is
    // appended to the same string. Tokens stand in the order of the marks, not sorted by x, and a
    // layout without lyric marks gives an empty list.
    std::vector<std::string> verses;
    for (const Row& row : layout.rows) {
        // Only the marks a row owns are read; those of the head come before the first row's
        // firstMark and so stay out.
        for (std::size_t i = row.firstMark; i < row.endMark; ++i) {
            const Mark& m = layout.marks[i];
            const bool extender = m.role == Mark::Role::LyricExtender;
            if (m.role != Mark::Role::Lyric && m.role != Mark::Role::LyricWarning &&
                m.role != Mark::Role::LyricHyphen && m.role != Mark::Role::VerseNumber && !extender)
                continue;
            // An extender is a line drawn 1 below the text's baseline; taking that off lets it
            // share the verse calculation with the syllables.
            const double baseline = extender ? m.y - 1 : m.y;
            // The verse is worked back from the height. Baselines are expected at lyricsTop + n *
            // kLyricLine - 4, with n counted from 1: a mark at two lines less 4 gives 2, so index
            // 1, the second verse. If the layout's offset of 4 changes, this has to change with
            // it.
            const auto verse =
                static_cast<std::size_t>(std::lround((baseline + 4 - row.lyricsTop) / style::kLyricLine) - 1);
            // Growing to the index keeps later verses in their places: a verse with no marks shows
            // as an empty string.
            if (verses.size() <= verse) verses.resize(verse + 1);
            if (!verses[verse].empty()) verses[verse] += ' ';
            if (extender) {
                verses[verse] += "___";
            } else if (m.role == Mark::Role::LyricHyphen || m.role == Mark::Role::VerseNumber) {
                verses[verse] += layout.textOf(m);
            } else {
                // The character index ties the text to its note, so the right syllable under the
                // wrong note still fails the comparison.
                verses[verse] += (m.role == Mark::Role::LyricWarning ? "!" : "") +
                                 std::string(layout.textOf(m)) + "@" + std::to_string(m.charIndex);
            }
        }
    }
    return verses;
}

struct SongCase {
    const char* name;
    // Every line ends in a line feed, as songOptions() needs.
    std::string fields;  // the front matter's lines
    std::string score;
    std::vector<std::string> rows;  // describe()
    // As sung() returns them; empty when the fields hold no lyrics.
    std::vector<std::string> verses;
    // The suite below has no name generator, so its tests are numbered; this is what puts the
    // case's name in a failure message.
    friend void PrintTo(const SongCase& c, std::ostream* os) { *os << c.name; }
};

class SongPageTable : public ::testing::TestWithParam<SongCase> {};

// One layout is read twice: describe() checks that the metre groups the beats and bars, sung()
// that the words sit under the right notes.
TEST_P(SongPageTable, BarsBeatsAndWordsFollowTheFields) {
    const SongCase& c = GetParam();
    const ScoreLayout layout = typesetScore(decodeUtf8(c.score), songOptions(c.fields));
    EXPECT_EQ(describe(layout), c.rows);
    EXPECT_EQ(sung(layout), c.verses);
}

INSTANTIATE_TEST_SUITE_P(
    Songs, SongPageTable,
    ::testing::Values(
        SongCase{"three-four bars", "meter: 3/4\n", "1/2/3/4/5/6/", {"[1] 1_2_ 3_4_ 5_6_ ||"}, {}},
        SongCase{"six-eight in dotted quarters",
                 "meter: 6/8\n",
                 "1/2/3/4/5/6/1/2/3/4/5/6/",
                 {"[1] 1_2_3_ 4_5_6_ | 1_2_3_ 4_5_6_ ||"},
                 {}},
        SongCase{
            "three-eight one group a bar", "meter: 3/8\n", "1/2/3/4/5/6/", {"[1] 1_2_3_ | 4_5_6_ ||"}, {}},
        SongCase{"one syllable a note, rests skip",
                 "lyrics:\n  一闪一闪\n",
                 "11055",
                 {"[1] 1 1 0 5 | 5 ||"},
                 {"\u4E00@0 \u95EA@1 \u4E00@3 \u95EA@4"}},
        SongCase{"a note tied over the bar line sings once",
                 "meter: 3/4\nlyrics:\n  啊哦\n",
                 "12__",
                 {"[1] 1 2-~ | 2- ||"},
                 {"\u554A@0 \u54E6@1"}},
        SongCase{"hold and skip: a Latin syllable held under a line",
                 "lyrics:\n  a _ * b\n",
                 "1234",
                 {"[1] 1 2 3 4 ||"},
                 {"a@0 ___ b@3"}},
        SongCase{"a Chinese syllable held without a line",
                 "lyrics:\n  \u554A _ \u54E6\n",
                 "123",
                 {"[1] 1 2 3 ||"},
                 {"\u554A@0 \u54E6@2"}},
        SongCase{"a held syllable's line ends at the last note holding it, before the rest",
                 "lyrics:\n  no _ way\n",
                 "12/05",
                 {"[1] 1 2_0_ 0_5_~ 5_ ||"},
                 {"no@0 ___ way@4"}},
        SongCase{"the hyphen of a word going on stands between its syllables, repeated over a wide gap",
                 "lyrics:\n  a-men\n",
                 "1___1",
                 {"[1] 1---~ | 1--- | 1 ||"},
                 {"a@0 - - - men@4"}},
        SongCase{"hyphenated word",
                 "lyrics:\n  twin-kle star\n",
                 "115",
                 {"[1] 1 1 5 ||"},
                 {"twin@0 - kle@1 star@2"}},
        SongCase{"two verses, two lines",
                 "lyrics:\n  一二\n\n  三四\n",
                 "12",
                 {"[1] 1 2 ||"},
                 {"1. \u4E00@0 \u4E8C@1", "2. \u4E09@0 \u56DB@1"}},
        SongCase{"fewer syllables: marked at the first note without one",
                 "lyrics:\n  一\n",
                 "123",
                 {"[1] 1 2 3 ||"},
                 {"\u4E00@0 !\u26A0\u22122@1"}},
        SongCase{"more syllables: marked after the last note",
                 "lyrics:\n  一二三四\n",
                 "12",
                 {"[1] 1 2 ||"},
                 {"\u4E00@0 \u4E8C@1 !\u26A0+2@1"}}));

// The fields cover every kind of line the head can hold here. The key is given as a flat and must
// be printed as one, without its octave, and the credits list keeps the order title, subtitle,
// lyricist, composer.
TEST(SongPage, HeadIsCentredAndCreditedAtTheRight) {
    const Options options = songOptions("title: 送别\nsubtitle: 电影插曲\nlyricist: 李叔同\ncomposer: "
                                        "奥德威\nkey: 1=bB, octave -1\nmeter: 3/4\ntempo: 90\n");
    Options wide = options;
    wide.maxWidth = 400;
    const ScoreLayout layout = typesetScore(u"123", wide);
    EXPECT_EQ(layout.header, "1=\u266DB 3/4 \u2669=90");
    EXPECT_EQ(layout.credits,
              (std::vector<std::string>{"\u9001\u522B", "\u7535\u5F71\u63D2\u66F2",
                                        "\u8BCD\uFF1A\u674E\u53D4\u540C", "\u66F2\uFF1A\u5965\u5FB7\u5A01"}));
    // lastCreditY is overwritten by each credit in turn, so after the loop it holds the composer's
    // line, the one the key line has to share.
    double headerY = 0, lastCreditY = 0, titleY = 0;
    for (std::size_t i = 0; i < layout.rows.front().firstMark; ++i) {
        const Mark& m = layout.marks[i];
        switch (m.role) {
        case Mark::Role::Title:
        case Mark::Role::Subtitle:
            EXPECT_DOUBLE_EQ(m.x, options.margin);
            // x and x2 span the whole width between the margins, and the text is centred within
            // that span; for a credit, x alone is the right edge.
            EXPECT_DOUBLE_EQ(m.x2, 400 - options.margin) << "centred across the page";
            if (m.role == Mark::Role::Title) titleY = m.y;
            break;
        case Mark::Role::Credit:
            EXPECT_TRUE(m.alignEnd);
            EXPECT_DOUBLE_EQ(m.x, 400 - options.margin) << "right-aligned";
            lastCreditY = m.y;
            break;
        case Mark::Role::Header:
            EXPECT_DOUBLE_EQ(m.x, options.margin) << "at the top left";
            headerY = m.y;
            break;
        // Lyrics or notes counted into the head would mean that the first row's firstMark is
        // wrong.
        default: ADD_FAILURE() << "unexpected mark in the head";
        }
    }
    EXPECT_LT(titleY, lastCreditY);
    EXPECT_DOUBLE_EQ(headerY, lastCreditY) << "the key line shares the band of the last credit";
    EXPECT_LT(layout.headerHeight, layout.rows.front().baseline);

    // One row without a width: the page is as wide as its rows or head, and the head follows.
    const ScoreLayout oneRow = typesetScore(u"123", options);
    // With no maxWidth to measure from, the right edge can only be checked against the width the
    // layout ended up with.
    for (std::size_t i = 0; i < oneRow.rows.front().firstMark; ++i) {
        if (oneRow.marks[i].role == Mark::Role::Credit) {
            EXPECT_DOUBLE_EQ(oneRow.marks[i].x, oneRow.width - options.margin);
        }
    }
    // toSvg() draws the finished layout, while writeSvg() starts from the score and its timeline,
    // so it has to arrive at the same page width for the credits to match.
    EXPECT_EQ(toSvg(oneRow), [&] {
        std::string svg;
        ScoreTimeline timeline;
        timelineToDraw(u"123", timeline);
        writeSvg(u"123", timeline, options, [&svg](std::string_view chunk) { svg += chunk; });
        return svg;
    }()) << "the streamed document is the same";
}

// The whole SVG is compared, so any shift in position, size or text shows, both on a single row
// (0) and in rows of 200 points.
TEST(SongPage, NoFieldsNoChange) {
    const std::u16string score = u"1234 5_0\n6/7/1+/2+/ 3_";
    for (const double maxWidth : {0.0, 200.0}) {
        Options plain;
        plain.maxWidth = maxWidth;
        Options withEmpty = plain;
        applySong(song::SongFields{}, withEmpty);
        EXPECT_EQ(toSvg(typesetScore(score, plain)), toSvg(typesetScore(score, withEmpty)));
    }
}

TEST(SongPage, APartOfTheScoreGoesOnWithTheVerse) {
    // The view of a long score lays out the lines around the cursor: the verse goes on from the
    // notes before them.
    Options options = songOptions("lyrics:\n  一二三四五\n");
    // Two notes before this part use up the first two syllables, so "3" takes the third and "4"
    // the fourth. The mismatch is judged against the whole score: five syllables for four notes
    // leave one over, marked +1 at the part's last note. Character indices still start from 0 in
    // the part's own text.
    options.song.soundingBefore = 2;
    options.song.soundingTotal = 4;
    options.endsScore = false;
    const ScoreLayout layout = typesetScore(u"34", options);
    EXPECT_EQ(sung(layout), (std::vector<std::string>{"\u4E09@0 \u56DB@1 !\u26A0+1@1"}));
}

// A credit that already names its role is printed as written; any other gets 词： or 曲：.
TEST(SongPage, CreditsSayTheirRoleOnce) {
    const struct {
        const char* field;
        const char* value;
        const char* drawn;
    } cases[] = {
        {"composer", "\u6C5F\u82CF\u6C11\u6B4C", "\u6C5F\u82CF\u6C11\u6B4C"},  // 江苏民歌
        {"lyricist", "\u4F5A\u540D", "\u4F5A\u540D"},                          // 佚名
        {"composer", "\u8BCD\u66F2\uFF1A\u674E\u53D4\u540C",
         "\u8BCD\u66F2\uFF1A\u674E\u53D4\u540C"},                // 词曲：李叔同
        {"composer", "\u4F5C\u66F2: Ann", "\u4F5C\u66F2: Ann"},  // 作曲: Ann
        {"composer", "\u66F2\u6CE2",
         "\u66F2\uFF1A\u66F2\u6CE2"},  // a name that starts with 曲 gets its prefix
        {"lyricist", "Robert Burns", "\u8BCD\uFF1ARobert Burns"},
    };
    for (const auto& c : cases) {
        const ScoreLayout layout =
            typesetScore(u"1", songOptions(std::string(c.field) + ": " + c.value + "\n"));
        // Comparing the whole list also checks that fields left out, such as the title, add no
        // blank entries.
        EXPECT_EQ(layout.credits, std::vector<std::string>{c.drawn}) << c.value;
    }
}

}  // namespace
}  // namespace sonvaro::typeset
