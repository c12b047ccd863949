// The page of a song as written: bars, repeat signs, endings, jumps, chord names, slurs, tuplets,
// grace notes, fermatas, breath marks, dynamics, a pickup and the words of each pass, as data
// (what a reader reads in each row), then where their marks stand.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "typeset/layout.h"
#include "typeset/layout_context.h"
#include "typeset/song_page.h"
#include "typeset/svg.h"
#include "typeset/written_song.h"

namespace sonvaro::typeset {
namespace {

// Builds a song bar by bar: every helper returns the note so that signs chain on it.
WrittenNote n(char digit, std::int64_t num = 1, std::int64_t den = 4) {
    WrittenNote note;
    note.digit = digit;
    note.num = num;
    note.den = den;
    if (digit == '0') note.kind = WrittenNote::Kind::Rest;
    return note;
}
WrittenNote with(WrittenNote note, void (*edit)(WrittenNote&)) {
    edit(note);
    return note;
}
WrittenNote chord(WrittenNote note, std::string name) {
    note.chord = std::move(name);
    return note;
}
WrittenNote words(WrittenNote note, std::vector<std::string> syllables) {
    note.syllables = std::move(syllables);
    return note;
}
WrittenNote tuplet(WrittenNote note, int count, int in) {
    note.tupletCount = static_cast<std::uint8_t>(count);
    note.tupletIn = static_cast<std::uint8_t>(in);
    return note;
}

struct SongBuilder {
    WrittenSong song;
    Metre metre{4, 4};

    WrittenBar& bar(std::vector<WrittenNote> notes, std::int64_t num = 0, std::int64_t den = 1) {
        WrittenBar bar;
        bar.metre = metre;
        bar.num = num == 0 ? metre.beats : num;
        bar.den = num == 0 ? metre.beatType : den;
        bar.firstNote = static_cast<std::uint32_t>(song.notes.size());
        for (WrittenNote& note : notes) {
            note.charIndex = static_cast<std::int32_t>(song.notes.size());
            note.charEnd = note.charIndex + 1;
            song.verses = std::max(song.verses, static_cast<int>(note.syllables.size()));
            song.notes.push_back(std::move(note));
        }
        bar.endNote = static_cast<std::uint32_t>(song.notes.size());
        song.bars.push_back(std::move(bar));
        return song.bars.back();
    }
    std::shared_ptr<const WrittenSong> done() { return std::make_shared<const WrittenSong>(song); }
};

Options wide(double width = 0) {
    Options options;
    options.maxWidth = width;
    return options;
}

std::vector<std::string> rowsOf(SongBuilder& b, const Options& options = wide()) {
    return describe(layoutWritten(u"", b.done(), options));
}

// Tokens beside the layout table's: "X" a chord name, (…) a slur, 3{…} a tuplet of three, @ a
// fermata, V a breath mark after the note, !p! a dynamic, /syl the words of each pass; |: :| :|:
// repeat signs, || a double bar, |] the final bar, [1. an ending's bracket opening, ] closing at
// the bar line before it, ^text a sign over a bar (D.C., Fine, segno ...).
TEST(WrittenLayout, RepeatWithTwoEndings) {
    SongBuilder b;
    b.bar({n('1'), n('2'), n('3'), n('4')}).repeatStart = true;
    WrittenBar& first = b.bar({n('5'), n('6'), n('7'), n('1')});
    first.ending = "1.";
    first.endingEnds = true;
    first.end = WrittenBar::Line::RepeatEnd;
    WrittenBar& second = b.bar({n('1', 1, 1)});
    second.ending = "2.";
    second.endingEnds = true;
    second.end = WrittenBar::Line::Final;
    EXPECT_EQ(rowsOf(b), std::vector<std::string>{"[1] |: 1 2 3 4 | [1. 5 6 7 1 :|] [2. 1--- |]]"});
}

TEST(WrittenLayout, PickupIsBarZeroAndRepeatSignsJoin) {
    SongBuilder b;
    b.metre = {3, 4};
    b.bar({n('5')}, 1, 4).pickup = true;
    b.bar({n('1'), n('3'), n('5')}).repeatStart = true;
    b.bar({n('6', 3, 4)}).end = WrittenBar::Line::RepeatEnd;
    b.bar({n('5'), n('3'), n('1')}).repeatStart = true;
    WrittenBar& last = b.bar({n('1', 3, 4)});
    last.end = WrittenBar::Line::RepeatEnd;
    EXPECT_EQ(rowsOf(b), std::vector<std::string>{"[0] 5 |: 1 3 5 | 6-- :|: 5 3 1 | 1-- :|"});
}

TEST(WrittenLayout, TupletsKeepTheirWrittenValues) {
    SongBuilder b;
    b.metre = {2, 4};
    WrittenNote last = n('3', 1, 8);
    last.tupletEnd = true;
    b.bar({tuplet(n('1', 1, 8), 3, 2), n('2', 1, 8), last, n('4')});
    // Quarter-note triplet across the beat: three quarters in the time of two.
    WrittenNote end = n('7');
    end.tupletEnd = true;
    b.bar({tuplet(n('5'), 3, 2), n('6'), end});
    EXPECT_EQ(rowsOf(b), std::vector<std::string>{"[1] 3{1_2_3_} 4 | 3{567} |"});
}

TEST(WrittenLayout, SignsOnNotes) {
    SongBuilder b;
    WrittenNote slurEnd = n('2');
    slurEnd.slurStops = 1;
    WrittenNote grace = n('6', 1, 16);
    grace.grace = true;
    b.bar({with(chord(n('1'), "C"), [](WrittenNote& x) { x.slurStart = true; }), slurEnd,
           with(n('3'),
                [](WrittenNote& x) {
                    x.fermata = true;
                    x.breathAfter = true;
                }),
           grace, with(chord(n('5'), "G7"), [](WrittenNote& x) { x.dynamic = "mf"; })});
    EXPECT_EQ(rowsOf(b), std::vector<std::string>{"[1] \"C\"(1 2) 3@V ^6\"G7\"!mf!5 |"});
}

TEST(WrittenLayout, AccidentalsAsWrittenHoldToTheBarLine) {
    SongBuilder b;
    b.bar({with(n('7'), [](WrittenNote& x) { x.alter = -1; }), n('7'),
           with(n('4'), [](WrittenNote& x) { x.alter = 1; }),
           with(n('4'), [](WrittenNote& x) { x.alter = 1; })});
    b.bar({with(n('4', 1, 2),
                [](WrittenNote& x) {
                    x.alter = 1;
                    x.tieToNext = true;
                }),
           with(n('4', 1, 2), [](WrittenNote& x) { x.alter = 1; })});
    b.bar({with(n('4', 1, 1), [](WrittenNote& x) { x.alter = 1; })});
    EXPECT_EQ(rowsOf(b), std::vector<std::string>{"[1] b7 n7 #4 4 | #4-~ 4- | #4--- |"});
}

TEST(WrittenLayout, NotesSplitOnTheBeatAndTiedAcrossBars) {
    SongBuilder b;
    b.bar({n('1', 3, 8), n('2', 3, 8), with(n('3'), [](WrittenNote& x) { x.tieToNext = true; })});
    b.bar({n('3', 1, 1)});
    EXPECT_EQ(rowsOf(b), std::vector<std::string>{"[1] 1. 2_~ 2 3~ | 3--- |"});
}

TEST(WrittenLayout, JumpsAndChangesOverTheirBars) {
    SongBuilder b;
    b.bar({n('1'), n('2'), n('3'), n('4')}).atStart = {"\U0001D10B"};
    WrittenBar& fine = b.bar({n('5', 1, 1)});
    fine.atEnd = {"Fine"};
    fine.end = WrittenBar::Line::Double;
    WrittenBar& jump = b.bar({n('6', 1, 1)});
    jump.atStart = {"1=G", "3/4"};
    jump.atEnd = {"D.S. al Fine"};
    EXPECT_EQ(rowsOf(b), std::vector<std::string>{
                             "[1] ^\U0001D10B 1 2 3 4 | 5--- ^Fine || ^1=G ^3/4 6--- ^D.S. al Fine |"});
}

TEST(WrittenLayout, VersesOfARepeatedPassageStackUnderIt) {
    SongBuilder b;
    b.bar({words(n('1'), {"春", "秋"}), words(n('2'), {"天", "天"}), words(n('3', 1, 2), {"来", "去"})})
        .repeatStart = true;
    b.bar({words(n('5', 1, 1), {"了"})}).end = WrittenBar::Line::RepeatEnd;
    const ScoreLayout layout = layoutWritten(u"", b.done(), wide());
    EXPECT_EQ(describe(layout), std::vector<std::string>{"[1] |: 1/春/秋 2/天/天 3-/来/去 | 5---/了 :|"});
    // Two lines of words under the row, the first pass's above the second's, each centred on its note.
    std::vector<const Mark*> words;
    for (const Mark& m : layout.marks)
        if (m.role == Mark::Role::Lyric) words.push_back(&m);
    ASSERT_EQ(words.size(), 7u);
    const Row& row = layout.rows.front();
    EXPECT_GT(words[0]->y, row.baseline);
    EXPECT_LT(words[0]->y, words[1]->y);  // 春 over 秋
    EXPECT_EQ(words[0]->x, words[1]->x);
    EXPECT_LE(words[1]->y, row.top + row.height);
}

// Every sign stands inside its row's band, chord names and words never overlap their
// neighbours, and the bands keep their order from the top: texts over bars, chord names,
// fermatas, tuplet brackets, slurs, then the digits, dynamics and words.
TEST(WrittenLayout, SignsKeepTheirBandsAndTheirRoom) {
    SongBuilder b;
    b.metre = {2, 4};
    for (int k = 0; k < 12; ++k) {
        WrittenNote a = words(chord(n('1' + static_cast<char>(k % 7), 1, 8), "Cmaj7/G"), {"beautiful-"});
        a.slurStart = true;
        a.fermata = k % 3 == 0;
        a.dynamic = k % 4 == 0 ? "pp" : "";
        a = tuplet(a, 3, 2);
        WrittenNote c = words(n('3', 1, 8), {"ly"});
        WrittenNote d = words(n('2', 1, 8), {"sung"});
        d.slurStops = 1;
        d.tupletEnd = true;
        WrittenBar& bar = b.bar({a, c, d, n('5')});
        if (k % 4 == 1) {
            bar.ending = "1.";
            bar.endingEnds = true;
            bar.end = WrittenBar::Line::RepeatEnd;
        }
        if (k % 4 == 0) bar.repeatStart = true;
    }
    const ScoreLayout layout = layoutWritten(u"", b.done(), wide(300));
    ASSERT_GT(layout.rows.size(), 2u);
    for (const Row& row : layout.rows) {
        // The bands a row has room for, from the signs drawn in it.
        const auto has = [&](Mark::Role role) {
            for (std::size_t m = row.firstMark; m < row.endMark; ++m)
                if (layout.marks[m].role == role) return true;
            return false;
        };
        const bool over = has(Mark::Role::EndingLine) || has(Mark::Role::BarText);
        if (over)
            EXPECT_LT(row.labelBaseline + 3, row.barTextBaseline - 11)
                << "over-bar texts under the bar number";
        if (over && has(Mark::Role::Chord)) {
            EXPECT_LT(row.barTextBaseline, row.chordBaseline - 9);
        }
        if (has(Mark::Role::Fermata)) {
            EXPECT_LT(row.chordBaseline, row.fermataY - 6);
        }
        if (has(Mark::Role::Fermata)) {
            EXPECT_LT(row.fermataY, row.tupletY - 8);
        }
        if (has(Mark::Role::TupletBracket)) {
            EXPECT_LT(row.tupletY, row.slurY - 8);
        }
        EXPECT_LT(row.slurY, row.baseline - style::kCap);
        if (has(Mark::Role::Dynamic))
            EXPECT_LT(row.dynamicBaseline + 2, row.lyricsTop + style::kLyricLine - 4 - 9);
        double chordEnd = -1, wordEnd = -1;
        for (std::size_t m = row.firstMark; m < row.endMark; ++m) {
            const Mark& mark = layout.marks[m];
            EXPECT_GE(mark.y, row.top) << static_cast<int>(mark.role);
            EXPECT_LE(mark.y, row.top + row.height) << static_cast<int>(mark.role);
            EXPECT_LE(std::max(mark.x, mark.x2), row.width + 4) << static_cast<int>(mark.role);
            const std::string_view text = mark.kind == Mark::Kind::Text ? layout.textOf(mark) : "";
            if (mark.role == Mark::Role::Chord) {
                EXPECT_GE(mark.x, chordEnd) << "chord names overlap";
                chordEnd = mark.x + textWidth(text, mark.size);
            }
            if (mark.role == Mark::Role::Lyric) {
                const double w = textWidth(text, mark.size), centre = (mark.x + mark.x2) / 2;
                EXPECT_GE(centre - w / 2, wordEnd) << "words overlap: " << text;
                wordEnd = centre + w / 2;
            }
        }
    }
}

// An ending or a slur that goes on past a row's end is drawn to the edge and taken up again.
TEST(WrittenLayout, BracketsAndSlursGoOnIntoTheNextRow) {
    SongBuilder b;
    b.bar({n('1'), n('2'), n('3'), n('4')}).repeatStart = true;
    for (int k = 0; k < 6; ++k) {
        WrittenNote a = n('5');
        a.slurStart = k == 0;
        WrittenNote z = n('1');
        z.slurStops = k == 5 ? 1 : 0;
        WrittenBar& bar = b.bar({a, n('6'), n('7'), z});
        if (k == 0) bar.ending = "1.";
        if (k == 5) {
            bar.endingEnds = true;
            bar.end = WrittenBar::Line::RepeatEnd;
        }
    }
    const ScoreLayout layout = layoutWritten(u"", b.done(), wide(260));
    ASSERT_GE(layout.rows.size(), 3u);
    for (const Row& row : layout.rows) {
        int brackets = 0, slurs = 0;
        for (std::size_t m = row.firstMark; m < row.endMark; ++m) {
            const Mark& mark = layout.marks[m];
            brackets += mark.role == Mark::Role::EndingLine && mark.y == mark.y2;
            slurs += mark.role == Mark::Role::Slur;
        }
        if (&row == &layout.rows.front()) continue;  // the ending starts in the first row's second bar
        EXPECT_EQ(brackets, 1) << "row " << row.firstBar;
        EXPECT_EQ(slurs, 1) << "row " << row.firstBar;
    }
}

// The SVG of a written song holds only what any SVG reader draws, its signs among them.
TEST(WrittenLayout, SvgCarriesTheSigns) {
    SongBuilder b;
    b.bar({chord(n('1'), "Am"), n('2'), n('3'), n('4')}).repeatStart = true;
    b.bar({n('5', 1, 1)}).end = WrittenBar::Line::RepeatEnd;
    const std::string svg = toSvg(layoutWritten(u"", b.done(), wide()));
    EXPECT_NE(svg.find(">Am</text>"), std::string::npos);
    EXPECT_NE(svg.find("stroke-width=\"3\""), std::string::npos);  // the thick lines of the repeat signs
    EXPECT_NE(svg.find("stroke-width=\"3\" stroke-linecap=\"round\""), std::string::npos);  // their dots
}

// The command line streams a written song's SVG row by row: the same bytes as the whole layout's,
// brackets and slurs that go on into the next row included.
TEST(WrittenLayout, StreamedSvgIsTheWholeLayouts) {
    SongBuilder b;
    b.metre = {3, 4};
    b.bar({n('5')}, 1, 4).pickup = true;
    b.bar({n('1'), n('2'), n('3')}).repeatStart = true;
    for (int k = 0; k < 9; ++k) {
        WrittenNote a = words(chord(n('1' + static_cast<char>(k % 7)), "F#m7"), {"la", "lu"});
        a.slurStart = k == 2;
        WrittenNote z = tuplet(n('2', 1, 8), 3, 2);
        WrittenNote y = n('3', 1, 8);
        WrittenNote x = n('4', 1, 8);
        x.tupletEnd = true;
        x.slurStops = k == 6 ? 1 : 0;
        WrittenBar& bar = b.bar({a, z, y, x, with(n('5'), [](WrittenNote& w) { w.fermata = true; })});
        if (k == 3) bar.ending = "1.";
        if (k == 7) {
            bar.endingEnds = true;
            bar.end = WrittenBar::Line::RepeatEnd;
            bar.atEnd = {"D.C. al Fine"};
        }
    }
    const auto song = b.done();
    for (const double width : {0.0, 250.0, 523.0}) {
        std::string streamed;
        const ScoreTimeline nothing;
        writeSvg(
            u"", nothing, wide(width), [&streamed](std::string_view chunk) { streamed += chunk; },
            song.get());
        EXPECT_EQ(streamed, toSvg(layoutWritten(u"", song, wide(width)))) << width;
    }
}

// A song file that names the songbook notation is read and drawn as written, headed by that
// notation's defaults; a fault in it is drawn as the error alone, with its line and column.
TEST(WrittenLayout, SongbookNotationIsChosenByTheSongFields) {
    song::SongFields fields;
    fields.notation = song::Notation::Songbook;
    Options options;
    applySong(fields, options);
    const ScoreLayout layout = typesetScore(u"|: \"Am\" 1 2 3 4 :| 5_ 5_ |]", options);
    EXPECT_FALSE(layout.error);
    EXPECT_EQ(layout.header, "1=C 4/4 \u2669=120");
    EXPECT_EQ(describe(layout), std::vector<std::string>{"[1] |: \"Am\"1 2 3 4 :| 5- 5- |]"});

    const ScoreLayout faulty = typesetScore(u"1 2 3 4 |\n5 x", options);
    ASSERT_TRUE(faulty.error);
    EXPECT_EQ(faulty.error->line(), 2);
    EXPECT_EQ(faulty.error->column(), 3);
    EXPECT_EQ(describe(faulty), std::vector<std::string>{"[1] !"});

    // Without the field, the same text is the template's notation, drawn from what it plays.
    EXPECT_FALSE(typesetScore(u"|: 1 2 3 4 :|", Options{}).written);
}

}  // namespace
}  // namespace sonvaro::typeset
