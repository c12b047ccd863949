// The score model's own units: the playback order of repeats, endings and jumps, the tokenizer's
// positions, the timeline a playback follows, and the template notation rewritten as songbook
// notation playing the same notes.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "score/songbook_midi.h"
#include "score/songbook_reader.h"
#include "score/songbook_tokens.h"
#include "score/template_to_songbook.h"
#include "song/song_midi.h"
#include "tool/score_error.h"
#include "tool/score_timeline.h"

namespace sonvaro::score {
namespace {

song::SongFields songbook(const char* meter = "4/4") {
    song::SongFields fields;
    fields.notation = song::Notation::Songbook;
    // Widens the text one char at a time by the iterator constructor, which is enough for the
    // ASCII digits and slash of a metre.
    fields.meter = song::parseMeter(std::u16string(meter, meter + std::char_traits<char>::length(meter)));
    return fields;
}

// The bars in the order they play, one number per bar (the first note's degree names the bar).
std::vector<int> barOrder(std::u16string_view text) {
    const Score score = readSongbook(text, songbook());
    std::vector<int> order;
    for (const Segment& segment : unfold(score.parts.front())) {
        for (std::size_t b = segment.firstBar; b < segment.firstBar + segment.barCount; ++b) {
            // Needs at least one event in every bar that plays, and a note as the first, or the
            // degree would not name the bar.
            order.push_back(score.parts.front().bars[b].events.front().pitch.degree);
        }
    }
    return order;
}

TEST(ScoreTest, PlaybackOrderUnfoldsRepeatsEndingsAndJumps) {
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<int> order;
    };
    // A few orders need care. "[1,2" is one ending for two passes, so the bars run 1 2 1 2 1 3. A
    // fine mark is passed over until a jump has been made: 1 2 3, then 1 2 and stop. In D.S. al
    // Coda, bar 4 jumps back to the segno at bar 2, and the coda mark after bar 3 then leads
    // straight to bar 5.
    const Case cases[] = {
        {"plain", u"1__ | 2__ | 3__ |]", {1, 2, 3}},
        {"repeat from the start", u"1__ | 2__ :| 3__ |]", {1, 2, 1, 2, 3}},
        {"repeat from |:", u"1__ |: 2__ | 3__ :| 4__ |]", {1, 2, 3, 2, 3, 4}},
        {"two endings", u"|: 1__ | [1 2__ :| [2 3__ || 4__ |]", {1, 2, 1, 3, 4}},
        {"three endings", u"|: 1__ | [1,2 2__ :| [3 3__ |]", {1, 2, 1, 2, 1, 3}},
        {"two repeats", u"|: 1__ :| |: 2__ :| 3__ |]", {1, 1, 2, 2, 3}},
        {"D.C.", u"1__ | 2__ !D.C.! |]", {1, 2, 1, 2}},
        {"D.C. al Fine", u"1__ | 2__ !fine! || 3__ !D.C.alfine! |]", {1, 2, 3, 1, 2}},
        {"D.S. al Coda",
         u"1__ | !segno! 2__ | 3__ !coda! | 4__ !D.S.alcoda! || !coda! 5__ |]",
         {1, 2, 3, 4, 2, 3, 5}},
        {"D.S. al Fine", u"1__ | !segno! 2__ !fine! | 3__ !D.S.alfine! |]", {1, 2, 3, 2}},
        {"repeat played once after D.C., its last ending taken",
         u"|: 1__ | [1 2__ :| [2 3__ || 4__ !D.C.! |]",
         {1, 2, 1, 3, 4, 1, 3, 4}},
    };
    for (const Case& c : cases) EXPECT_EQ(barOrder(c.text), c.order) << c.name;
}

// A chord name is kept aside from its note: a copied score owns its own, and scores compare by
// what their chord names say.
TEST(ScoreTest, ChordNamesCopyAndCompareAsValues) {
    const Score read = readSongbook(u"\"Am7\" 1 2 3 4 | \"G\" 5__ |]", songbook());
    Score copy = read;
    EXPECT_EQ(copy, read);
    // Asserted, not expected, because the lines below reach through this chord name.
    ASSERT_TRUE(copy.parts[0].bars[0].events[0].chord);
    EXPECT_FALSE(copy.parts[0].bars[0].events[1].chord);
    // Changing the copy must leave the score it came from alone; if both shared one chord name,
    // the next check would read "Am" there.
    copy.parts[0].bars[0].events[0].chord->text = "Am";
    EXPECT_EQ(read.parts[0].bars[0].events[0].chord->text, "Am7");
    EXPECT_NE(copy, read);
    copy.parts[0].bars[0].events[0].chord.reset();
    EXPECT_NE(copy, read);
    // Assigns the value after the reset above, so equality has to come back through a newly made
    // chord name with the same text.
    copy.parts[0].bars[0].events[0].chord = *read.parts[0].bars[0].events[0].chord;
    EXPECT_EQ(copy, read);
}

TEST(ScoreTest, VersesFollowThePasses) {
    // Three quarters to a bar, to match the bars written below; the slurred and tied notes each
    // count with their full length.
    song::SongFields fields = songbook("3/4");
    fields.lyrics = {u"a b c d e f", u"x y z w"};
    // The repeat's first pass sings verse 1, its second pass (and the second ending) verse 2; the
    // bars after the repeat go on with verse 1; a slurred pair and a tie take one syllable each.
    const Score score = readSongbook(u"|: 1 (2 3) | [1 4~ 4 5 :| [2 5 6 7 || 1 2 3 |]", fields);
    const auto& bars = score.parts.front().bars;
    auto lyric = [&](std::size_t bar, std::size_t event, std::size_t verse) {
        const auto& lyrics = bars[bar].events[event].lyrics;
        // A note may hold fewer entries than there are verses. A missing entry is read as an empty
        // one, so the table can use "" for both.
        return verse < lyrics.size() ? lyrics[verse] : std::string();
    };
    // Bars are numbered as written, not as played. Verse 1 gives a b to bar 0, c d to bar 1 and e
    // f to bar 3. Verse 2 gives x y to bar 0 again, then z w to bar 2. The last note of bars 2 and
    // 3 finds its verse used up.
    const struct {
        std::size_t bar, event, verse;
        const char* text;
    } want[] = {
        {0, 0, 0, "a"},
        {0, 1, 0, "b"},
        {0, 2, 0, ""} /* in the slur */,
        {1, 0, 0, "c"},
        {1, 1, 0, ""} /* tied */,
        {1, 2, 0, "d"},
        {3, 0, 0, "e"},
        {3, 1, 0, "f"},
        {3, 2, 0, ""},
        {0, 0, 1, "x"},
        {0, 1, 1, "y"},
        {2, 0, 1, "z"},
        {2, 1, 1, "w"},
        {2, 2, 1, ""},
        {1, 0, 1, ""},
        {3, 0, 1, ""},
    };
    for (const auto& w : want)
        EXPECT_EQ(lyric(w.bar, w.event, w.verse), w.text) << w.bar << " " << w.event << " " << w.verse;
}

TEST(ScoreTest, TokensKeepLineAndColumnInCharacters) {
    // The clef in the comment takes two UTF-16 units, and the comment itself gives no token. On
    // the second line the chord name fills columns 1 to 4, so the note after the space is at 6. On
    // the third, two spaces and the nine characters of the mark put the note at 12.
    const std::vector<Token> tokens =
        tokenizeSongbook(u"% \U0001D11E comment\n\"Am\" 1/ |: 3:{1 2 3}\n  !fermata!5");
    struct Want {
        Token::Kind kind;
        int line, column;
    };
    const Want want[] = {{Token::Kind::ChordName, 2, 1},   {Token::Kind::Note, 2, 6},
                         {Token::Kind::RepeatStart, 2, 9}, {Token::Kind::TupletStart, 2, 12},
                         {Token::Kind::Note, 2, 15},       {Token::Kind::Note, 2, 17},
                         {Token::Kind::Note, 2, 19},       {Token::Kind::GroupEnd, 2, 20},
                         {Token::Kind::Mark, 3, 3},        {Token::Kind::Note, 3, 12}};
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(tokens.size(), std::size(want));
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        EXPECT_EQ(tokens[k].kind, want[k].kind) << k;
        EXPECT_EQ(tokens[k].pos.line, want[k].line) << k;
        EXPECT_EQ(tokens[k].pos.column, want[k].column) << k;
    }
    try {
        tokenizeSongbook(u"1 \U0001F600 x");
        FAIL() << "a character outside the notation";
    } catch (const ScoreError& e) {
        EXPECT_EQ(e.column(), 3);
        EXPECT_EQ(e.kind(), ScoreError::Kind::UnknownCharacter);
        // The value is the whole code point, put together from its surrogate pair, not the first
        // half of it.
        EXPECT_EQ(e.value(), 0x1F600);
    }
}

// Start and end are exact fractions of a whole note, so triplets and long sums compare without
// rounding.
struct Heard {
    int pitch;
    Fraction start, end;
    friend bool operator==(const Heard&, const Heard&) = default;
};
// Lets a failed comparison print readable notes in place of raw bytes.
std::ostream& operator<<(std::ostream& out, const Heard& h) {
    return out << h.pitch << "@" << h.start.text() << "-" << h.end.text();
}

// The notes a songbook score plays, ties joined, from the model and its playback order.
std::vector<Heard> heard(const Score& score) {
    std::vector<Heard> notes;
    // Lives outside both loops, so a tie can reach over a bar line and from one segment into the
    // next.
    bool tied = false;
    const Part& part = score.parts.front();
    for (const Segment& segment : unfold(part)) {
        for (std::size_t b = segment.firstBar; b < segment.firstBar + segment.barCount; ++b) {
            const Bar& bar = part.bars[b];
            // A bar's written place is shifted to where its segment sounds. On a second pass the
            // written start is the same but soundingStart is later, so the same bar gets a later
            // time.
            Fraction at = segment.soundingStart + (bar.start - segment.writtenStart);
            for (const Event& event : bar.events) {
                if (event.isNote()) {
                    const int pitch = event.pitch.midiNote(bar.key.tonicNote());
                    // The previous note is lengthened only if the pitch is equal and no gap lies
                    // between. Two tied quarters at 3/4 and 1 become one note from 3/4 to 5/4. The
                    // flag is set only by a note, so there is a last entry to look at.
                    if (tied && notes.back().pitch == pitch && notes.back().end == at) {
                        notes.back().end = at + event.duration;
                    } else {
                        notes.push_back({pitch, at, at + event.duration});
                    }
                }
                tied = event.isNote() && event.tieToNext;
                // Rests add no entry but still move the time on.
                at += event.duration;
            }
        }
    }
    return notes;
}

// What the highlight follows in a songbook song: each written note, rest and grace note in the
// order heard, named by the character that wrote it (a repeated passage names its characters
// again, each written note of a tie in its turn), at the ticks of the file (480 a quarter).
struct Followed {
    std::uint32_t character;
    std::int64_t start;
    std::uint32_t length;
    friend bool operator==(const Followed&, const Followed&) = default;
};
std::ostream& operator<<(std::ostream& out, const Followed& f) {
    return out << "#" << f.character << "@" << f.start << "+" << f.length;
}

TEST(ScoreTest, TimelineNamesTheWrittenNoteOfEachPass) {
    using Heard = Followed;
    const auto quarters = [](std::vector<std::uint32_t> characters) {
        std::vector<Heard> heard;
        // Places the k-th character at k x 480, one quarter after another, rests included.
        for (std::size_t k = 0; k < characters.size(); ++k)
            heard.push_back({characters[k], static_cast<std::int64_t>(k) * 480, 480});
        return heard;
    };
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<Heard> heard;
    };
    // The numbers are character offsets from 0: in "|: 1 2" the first note is character 3 and the
    // next is 5. A grace note takes its time from the note after it, 60 ticks out of 480, which
    // leaves 420. The three eighths of the triplet share the time of two, 480 ticks, so each gets
    // 160.
    const Case cases[] = {
        {"a repeat", u"|: 1 2 3 4 :| 5 6 7 0 |]", quarters({3, 5, 7, 9, 3, 5, 7, 9, 14, 16, 18, 20})},
        {"first and second endings", u"|: 1 2 3 4 | [1 5 6 7 1+ :| [2 7 6 5 4 |]",
         quarters({3, 5, 7, 9, 16, 18, 20, 22, 3, 5, 7, 9, 31, 33, 35, 37})},
        {"a tie across the bar line",
         u"1 2 3 4~ | 4 5 6_ |]",
         {{0, 0, 480},
          {2, 480, 480},
          {4, 960, 480},
          {6, 1440, 480},
          {11, 1920, 480},
          {13, 2400, 480},
          {15, 2880, 960}}},
        {"a grace note at the start and a triplet",
         u"{5/}1 3:{2/ 3/ 4/} 5 6 |]",
         {{1, 0, 60},
          {4, 60, 420},
          {9, 480, 160},
          {12, 640, 160},
          {15, 800, 160},
          {19, 960, 480},
          {21, 1440, 480}}},
    };
    for (const Case& c : cases) {
        ScoreTimeline timeline;
        std::ostream silent(nullptr);
        // Only the timeline filled through the last argument matters here; the MIDI bytes are
        // dropped.
        makeNotatedSongMidiBytes(c.text, songbook(), silent, &timeline);
        std::vector<Heard> got;
        for (const TimedNote& note : timeline.notes) {
            // An entry covers the digit alone. For "6_" the length sign after it is outside the
            // range.
            EXPECT_EQ(note.charEnd, note.charIndex + 1) << c.name;
            got.push_back({note.charIndex, note.startTick, note.lengthTicks});
        }
        EXPECT_EQ(got, c.heard) << c.name;
        // The note sounding halfway through each entry is that entry (what the highlight asks).
        for (std::size_t k = 0; k < timeline.notes.size(); ++k) {
            const TimedNote& note = timeline.notes[k];
            // The middle tick is used because it lies inside the entry, clear of both borders: for
            // the grace note from 0 to 60 it is tick 30.
            EXPECT_EQ(timeline.noteAt(note.startTick + note.lengthTicks / 2), k) << c.name << " " << k;
        }
    }
}

TEST(ScoreTest, TemplateRewrittenAsSongbookPlaysTheSameNotes) {
    struct Case {
        const char* name;
        std::u16string score;
        const char* key;    // "" for none
        const char* meter;  // "" for none
    };
    const Case cases[] = {
        {"plain quarters", u"1 2 3 4 5 6 7 1+", "", ""},
        {"lengths across bar lines", u"1_. 2/ 3__ 4, 5// 6-# 7+_", "", ""},
        {"rests and a trailing part bar", u"1 0 2_ 0/ 3", "", "3/4"},
        {"in a key", u"5- 1 3 5 1+_ 7 6 5__", "1=bE", "6/8"},
        {"lines and settings", u"1 2 [p:40]3 4\n5 6 7 1+", "", "2/4"},
    };
    for (const Case& c : cases) {
        song::SongFields fields;
        // An empty string leaves the field unset, which is different from passing an empty text to
        // the parser.
        if (*c.key) fields.key = song::parseKey(std::u16string(c.key, c.key + std::strlen(c.key)));
        if (*c.meter)
            fields.meter = song::parseMeter(std::u16string(c.meter, c.meter + std::strlen(c.meter)));
        const SongbookRewrite rewrite = rewriteAsSongbook(c.score, fields);
        EXPECT_EQ(rewrite.fields.notation, song::Notation::Songbook);

        ScoreTimeline timeline;
        std::ostream silent(nullptr);
        // The expected notes come from playing the original template text, so the rewritten score
        // is measured against the converter and not against a list kept by hand.
        song::makeSongMidiBytes(c.score, fields, silent, &timeline);
        std::vector<Heard> want;
        const int interval = song::transposition(fields);
        for (const TimedNote& note : timeline.notes) {
            // The timeline lists rests as entries too, but heard() gives notes only, so they are
            // left out on this side as well.
            if (note.noteNumber == ScoreTimeline::kRestNote || note.lengthTicks == 0) continue;
            // The timeline holds note numbers before transposition, so the interval of the key is
            // added. Ticks become fractions of a whole note of 4 x 400 = 1600: a quarter from 400
            // to 800 turns into 1/4 to 1/2.
            want.push_back({note.noteNumber + interval, Fraction(note.startTick, 1600),
                            Fraction(note.startTick + note.lengthTicks, 1600)});
        }
        Score score;
        // The rewritten text is printed on failure, since a notation error is hard to follow
        // without it.
        ASSERT_NO_THROW(score = readSongbook(rewrite.score, rewrite.fields))
            << c.name << "\n"
            << std::string(rewrite.score.begin(), rewrite.score.end());
        EXPECT_EQ(heard(score), want) << c.name;
    }
}

TEST(ScoreTest, RewriteRefusesALengthOffTheGrid) {
    try {
        // Six slashes halve the 400 ticks of a quarter six times; 400 / 64 is 6.25, which is no
        // whole number of ticks. The error must point at the second note, in column 3, and not at
        // the plain quarter before it.
        rewriteAsSongbook(u"1 2//////", {});
        FAIL() << "6 ticks";
    } catch (const ScoreError& e) {
        EXPECT_EQ(e.column(), 3);
        EXPECT_EQ(e.kind(), ScoreError::Kind::NotationFault);
    }
}

}  // namespace
}  // namespace sonvaro::score
