/*
 * Checks the block of named fields that may stand before a score: how it is recognised, how each
 * field is parsed, how faults are reported and how it is written out again. Reading gives the
 * fields together with an offset into the caller's text, so the tests cut the score out of the
 * same text they passed in. The later tests run the writer and the reader against each other, so a
 * change to one usually has to be matched in the other. The tests share no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "song/front_matter.h"
#include "song/spelling.h"
#include "tool/utf8.h"

namespace sonvaro::song {
namespace {

using Kind = FrontMatterError::Kind;

// Comparing in UTF-8 makes a failed check print readable text.
std::string utf8(std::u16string_view text) { return encodeUtf8(text); }

TEST(FrontMatterTest, ReadsEveryFieldAndWhereTheScoreStarts) {
    const std::u16string text = u"---\n"
                                u"title: 小星星\n"
                                u"subtitle:  儿歌 \n"
                                u"composer: 佚名\n"
                                u"lyricist: 某某\n"
                                u"key: 1=F, octave -1\n"
                                u"meter: 3/4\n"
                                u"tempo: 90\n"
                                u"lyrics: 一闪一闪\n"
                                u"  亮晶晶\n"
                                u"\n"
                                u"\n"
                                u"  第二段\n"
                                u"---\n"
                                u"1 1 5 5\n";
    const SongSource source = readSongSource(text);
    ASSERT_TRUE(source.hasBlock);
    EXPECT_EQ(utf8(text.substr(source.bodyStart)), "1 1 5 5\n");
    EXPECT_EQ(source.bodyLine, 15);
    const SongFields& f = source.fields;
    EXPECT_EQ(f.title, "小星星");
    EXPECT_EQ(f.subtitle, "儿歌");
    EXPECT_EQ(f.composer, "佚名");
    EXPECT_EQ(f.lyricist, "某某");
    ASSERT_TRUE(f.key);
    // Letter, sign and octave: F is 3 when C is 0, there is no sign, and the octave is one down. F
    // is note 65, and 65 - 12 gives 53.
    EXPECT_EQ(*f.key, (SongKey{3, 0, -1}));
    EXPECT_EQ(f.key->tonicNote(), 53);
    EXPECT_EQ(f.meter, (SongMeter{3, 4}));
    EXPECT_EQ(f.tempo, 90);
    // Two blank lines in a row still separate just two verses; they do not make an empty one
    // between them.
    ASSERT_EQ(f.lyrics.size(), 2u);
    // The indent of each lyrics line is dropped and the line end inside a verse is kept.
    EXPECT_EQ(utf8(f.lyrics[0]), "一闪一闪\n亮晶晶");
    EXPECT_EQ(utf8(f.lyrics[1]), "第二段");
}

TEST(FrontMatterTest, BlockDetails) {
    // CR LF lines, names in any case, a field left empty, a closing line at the very end.
    const std::u16string crlf = u"---\r\nTitle: A\r\nKEY:\r\nlyrics:\r\n  la la\r\n---";
    SongSource s = readSongSource(crlf);
    ASSERT_TRUE(s.hasBlock);
    EXPECT_EQ(s.fields.title, "A");
    // A field with nothing after its colon counts as not given; it is no error, although an empty
    // key could not be parsed.
    EXPECT_FALSE(s.fields.key);
    EXPECT_EQ(utf8(s.fields.lyrics.at(0)), "la la");
    // The closing line needs no line end after it. The score is then empty, and its offset is the
    // length of the text.
    EXPECT_EQ(s.bodyStart, crlf.size());
    // Lyrics end at the next field; blank lines around fields are skipped.
    s = readSongSource(u"---\n\nlyrics:\n  a b\n\ntempo: 60\n\n---\n1");
    ASSERT_TRUE(s.hasBlock);
    // The blank line before the next field ends the verse but starts no second one.
    EXPECT_EQ(s.fields.lyrics.size(), 1u);
    EXPECT_EQ(s.fields.tempo, 60);
    EXPECT_EQ(utf8(std::u16string_view(u"---\n\nlyrics:\n  a b\n\ntempo: 60\n\n---\n1").substr(s.bodyStart)),
              "1");
}

// Texts that are score text through and through, as they always were.
TEST(FrontMatterTest, NoBlockLeavesTheWholeTextToTheScore) {
    const std::u16string cases[] = {
        u"",
        u"1155665",
        u"---",                     // never closed
        u"---\n",                   // never closed
        u"---\ntitle: a\n1 2 3\n",  // never closed: a first line of marks, then notes
        u"---\n1234\n---\n5",       // closed, but not a single field line: octave marks and notes
        u"---\n\n---\n",            // the same, empty
        u"--- \ntitle: a\n---\n",   // the first line is not exactly ---
        u"----\ntitle: a\n---\n",   // nor this
        u"\n---\ntitle: a\n---\n",  // the block must be the first line
        u"---\ntitle: a\n--- \n",   // no exact closing line
    };
    for (const std::u16string& text : cases) {
        const SongSource s = readSongSource(text);
        EXPECT_FALSE(s.hasBlock) << utf8(text);
        // Offset 0 hands the dashes to the score as well; skipping them would lose the octave
        // marks they stand for there.
        EXPECT_EQ(s.bodyStart, 0u) << utf8(text);
        EXPECT_TRUE(s.fields.empty()) << utf8(text);
    }
}

// The tonic is a MIDI note number. Fifths count the sharps of the key signature, or its flats as a
// negative number.
struct KeyCase {
    const char16_t* value;
    SongKey key;
    int tonic;
    int fifths;
};

TEST(FrontMatterTest, KeySpellings) {
    // Before the octave is added, the tonic is kept between 60 and 71. C flat would be 59 and
    // becomes 71; B sharp would be 72 and becomes 60. Fifths stay from -7 to 7 by moving twelve at
    // a time: G sharp has eight sharps, and 8 - 12 gives -4.
    const KeyCase cases[] = {
        {u"1=C", {0, 0, 0}, 60, 0},
        {u"1=B", {6, 0, 0}, 71, 5},
        {u"1=F", {3, 0, 0}, 65, -1},
        {u"1=#F", {3, 1, 0}, 66, 6},
        {u"1=♯F", {3, 1, 0}, 66, 6},
        {u"1=F#", {3, 1, 0}, 66, 6},
        {u"1=bB", {6, -1, 0}, 70, -2},
        {u"1=♭B", {6, -1, 0}, 70, -2},
        {u"1=Bb", {6, -1, 0}, 70, -2},
        {u"1=bE", {2, -1, 0}, 63, -3},
        {u"1=#C", {0, 1, 0}, 61, 7},
        {u"1=bC", {0, -1, 0}, 71, -7},
        {u"1=#B", {6, 1, 0}, 60, 0},   // twelve sharps: written as C
        {u"1=#G", {4, 1, 0}, 68, -4},  // eight sharps: as ♭A
        {u"G", {4, 0, 0}, 67, 1},      // "1=" may be left out
        {u"1 = D", {1, 0, 0}, 62, 2},
        {u"1=F, octave -2", {3, 0, -2}, 41, -1},
        {u"1=F,octave +1", {3, 0, 1}, 77, -1},
        {u"1=bE， octave 0", {2, -1, 0}, 63, -3},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(utf8(c.value));
        const SongKey key = parseKey(c.value);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(key.tonicNote(), c.tonic);
        EXPECT_EQ(key.fifths(), c.fifths);
        EXPECT_EQ(parseKey(decodeUtf8(key.text())), key) << key.text();  // written back as read
    }
    // C sharp is 61, and two octaves up make 61 + 24 = 85.
    EXPECT_EQ(defaultKey().tonicNote(), 85);
    EXPECT_EQ(defaultKey().text(), "1=\u266FC, octave +2");
}

TEST(FrontMatterTest, MetersAndTempos) {
    struct MeterCase {
        const char16_t* value;
        SongMeter meter;
        std::int64_t bar, beat;
        int clocks;
    };
    // A quarter is 400 ticks, so a bar of 6/8 is 6 x 200 = 1200. Its beat is three eighths, 600
    // ticks, while 3/8 keeps the single eighth of 200. At 24 MIDI clocks to a quarter, a beat of
    // 600 ticks makes 36 clocks and one of 200 makes 12.
    const MeterCase meters[] = {
        {u"2/4", {2, 4}, 800, 400, 24},    {u"3/4", {3, 4}, 1200, 400, 24},
        {u"4/4", {4, 4}, 1600, 400, 24},   {u"6/8", {6, 8}, 1200, 600, 36},
        {u"3/8", {3, 8}, 600, 200, 12},    {u"2/2", {2, 2}, 1600, 800, 48},
        {u"12/8", {12, 8}, 2400, 600, 36}, {u" 5 / 4 ", {5, 4}, 2000, 400, 24},
    };
    for (const MeterCase& c : meters) {
        SCOPED_TRACE(utf8(c.value));
        const SongMeter meter = parseMeter(c.value);
        EXPECT_EQ(meter, c.meter);
        EXPECT_EQ(meter.barTicks(), c.bar);
        EXPECT_EQ(meter.beatTicks(), c.beat);
        EXPECT_EQ(meter.midiClocksPerClick(), c.clocks);
    }
    // Both ends of the range are accepted; 19 and 401 are refused in the fault table below.
    EXPECT_EQ(parseTempo(u"20"), 20);
    EXPECT_EQ(parseTempo(u" 400 "), 400);
}

// An empty message means that the wording is not compared; kind, line and column are checked for
// every case.
struct ErrorCase {
    const char* name;
    std::u16string text;
    Kind kind;
    int line, column;
    std::string message;
};

TEST(FrontMatterTest, FaultsAreErrorsWithTheirLine) {
    // A bad value is reported at its first character, whichever part of it is wrong: "1=F, oct 1"
    // gives column 6, where the key begins. Without a space after the colon that is column 5. A
    // tab counts as one column, so after "tempo:" and two tabs the value is at 9. A repeated field
    // is found whatever its case, but the message quotes it as typed.
    const ErrorCase cases[] = {
        {"UnknownField", u"---\ntitle: a\nauthor: b\n---\n1", Kind::UnknownField, 3, 1,
         "unknown field \"author\" (the fields are title, subtitle, composer, lyricist, key, meter, tempo, "
         "lyrics, notation)"},
        {"NotAField", u"---\ntitle: a\ntempo 90\n---\n", Kind::NotAField, 3, 1,
         "\"tempo 90\" is not a field: write NAME: VALUE"},
        {"Repeated", u"---\ntitle: a\nkey: 1=C\nTITLE: b\n---\n", Kind::RepeatedField, 4, 1,
         "field \"TITLE\" is given twice (first on line 2)"},
        {"StrayIndent", u"---\ntitle: a\n  more\n---\n", Kind::StrayIndent, 3, 3,
         "indented line \"more\" is not under lyrics:"},
        {"KeyLetter", u"---\nkey: 1=H\n---\n", Kind::BadKey, 2, 6, ""},
        {"KeyLowerCase", u"---\nkey: 1=f\n---\n", Kind::BadKey, 2, 6, ""},
        {"KeyDoubleSign", u"---\nkey: 1=#F#\n---\n", Kind::BadKey, 2, 6, ""},
        {"KeyOctaveRange", u"---\nkey:1=F, octave 5\n---\n", Kind::BadKey, 2, 5, ""},
        {"KeyOctaveWord", u"---\nkey: 1=F, oct 1\n---\n", Kind::BadKey, 2, 6, ""},
        {"MeterNote", u"---\nmeter: 3/5\n---\n", Kind::BadMeter, 2, 8,
         "meter \"3/5\" is not a metre: write BEATS/NOTE (2/4, 3/4, 6/8 ...) with BEATS from 1 to 32 and "
         "NOTE "
         "1, 2, 4, 8, 16 or 32"},
        {"MeterZero", u"---\nmeter: 0/4\n---\n", Kind::BadMeter, 2, 8, ""},
        {"MeterTooMany", u"---\nmeter: 33/4\n---\n", Kind::BadMeter, 2, 8, ""},
        {"MeterNoSlash", u"---\nmeter: 3\n---\n", Kind::BadMeter, 2, 8, ""},
        {"MeterTwoSlashes", u"---\nmeter: 3/4/4\n---\n", Kind::BadMeter, 2, 8, ""},
        {"TempoLow", u"---\ntempo: 19\n---\n", Kind::BadTempo, 2, 8,
         "tempo \"19\" is not a whole number of quarter notes per minute from 20 to 400"},
        {"TempoHigh", u"---\ntempo: 401\n---\n", Kind::BadTempo, 2, 8, ""},
        {"TempoFraction", u"---\ntempo: 90.5\n---\n", Kind::BadTempo, 2, 8, ""},
        {"TempoWord", u"---\ntempo: fast\n---\n", Kind::BadTempo, 2, 8, ""},
        {"TempoSign", u"---\ntempo: -90\n---\n", Kind::BadTempo, 2, 8, ""},
        {"NotationWord", u"---\nnotation: abc\n---\n", Kind::BadNotation, 2, 11,
         "notation \"abc\" is not a notation: write songbook or template"},
        {"ColumnInCharacters", u"---\ntitle: 小星星\n\U0001F600x: 1\n---\n", Kind::NotAField, 3, 1, ""},
        {"ValueColumnAfterWideText", u"---\nlyrics: 小\n  星\ntempo:\t\tfast\n---\n", Kind::BadTempo, 4, 9,
         ""},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            readSongSource(c.text);
            // Reached only if the text was read without an error; the loop then goes on with the
            // other cases.
            ADD_FAILURE() << "no error";
        } catch (const FrontMatterError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.line(), c.line);
            EXPECT_EQ(e.column(), c.column);
            if (!c.message.empty()) {
                EXPECT_EQ(e.message(), c.message);
            }
            // what() is the message with the line and column put in front, in the form "3:1: ...".
            EXPECT_EQ(std::string(e.what()),
                      std::to_string(c.line) + ":" + std::to_string(c.column) + ": " + e.message());
        }
    }
}

TEST(FrontMatterTest, WrittenFieldsReadBackTheSame) {
    SongFields fields;
    // With nothing set there is no block at all, not an empty pair of dashed lines.
    EXPECT_EQ(writeFrontMatter(fields), u"");
    fields.title = "Twinkle";
    fields.composer = "trad.";
    fields.lyricist = "a\nb";  // a line end in a one-line field becomes a space
    fields.key = SongKey{6, -1, -1};
    fields.meter = SongMeter{6, 8};
    fields.tempo = 72;
    // The blank line inside the first verse would split it in two when read back, so the writer
    // leaves it out. Outer spaces cannot survive either, since lyrics lines are indented in the
    // file. The expected fields below are changed to match.
    fields.lyrics = {u"line one\n\nline two", u"  verse two  "};
    const std::u16string block = writeFrontMatter(fields);
    const SongSource s = readSongSource(block + u"1 2 3");
    ASSERT_TRUE(s.hasBlock);
    SongFields expected = fields;
    expected.lyricist = "a b";
    expected.lyrics = {u"line one\nline two", u"verse two"};
    EXPECT_EQ(s.fields, expected);
    // The view looks into a temporary string, so the slice has to be turned into UTF-8 within this
    // same expression.
    EXPECT_EQ(utf8(std::u16string_view(block + u"1 2 3").substr(s.bodyStart)), "1 2 3");
}

// Whatever the score holds and whichever fields are set, the file written reads back as the same
// fields and the same score: a score that itself looks like a block is kept from being read as one.
TEST(FrontMatterTest, SongFilesReadBackAsWritten) {
    SongFields some;
    some.title = "月光";
    some.tempo = 90;
    const std::u16string scores[] = {
        u"",
        u"1 2 3",
        u"---\n1 2 3",                   // octave marks, never closed: no block either way
        u"---\n1\n---\n2",               // closed, but no field line: no block either way
        u"---\ntitle: x\n---\n1",        // reads as a block on its own
        u"---\r\nkey: 1=F\r\n---\r\n1",  // the same with CR LF
        u"---\nkey: 1=H\n---\n1",        // would be refused as a faulty block
        u"---\ntitle:\n---\n5",          // the guard's own shape
    };
    // Runs with no fields and with some, because the writer has two situations: a score that looks
    // like a block needs a guard when there is no real block, while a real block in front already
    // does that work.
    for (const SongFields& fields : {SongFields{}, some}) {
        for (const std::u16string& score : scores) {
            const std::u16string file = writeSongFile(fields, score);
            const SongSource read = readSongSource(file);
            EXPECT_EQ(read.fields, fields) << utf8(score);
            // Compared unit by unit, so CR LF line ends and the dashes in the score have to come
            // back unchanged.
            EXPECT_EQ(file.substr(read.bodyStart), score) << utf8(score);
        }
    }
    // Nothing is added where nothing needs it: such files stay as they were.
    EXPECT_EQ(writeSongFile({}, u"---\n1 2 3"), u"---\n1 2 3");
    // The guard is a block whose only field is an empty title. It sets nothing, but the reader
    // takes it as the block, and the score's own dashed lines then fall in the body.
    EXPECT_EQ(writeSongFile({}, u"---\ntitle: x\n---\n1"), u"---\ntitle:\n---\n---\ntitle: x\n---\n1");
}

TEST(FrontMatterTest, SongFilesAreKnownByTheirName) {
    // The ending is compared without regard to case and must be the last one, so
    // "song.sonvaro.txt" does not count. A name that is nothing but the ending does, yet the same
    // word without its dot does not.
    EXPECT_TRUE(isSongFilePath("song.sonvaro"));
    EXPECT_TRUE(isSongFilePath("/a/b/SONG.Sonvaro"));
    EXPECT_TRUE(isSongFilePath(".sonvaro"));
    EXPECT_FALSE(isSongFilePath("song.txt"));
    EXPECT_FALSE(isSongFilePath("song.sonvaro.txt"));
    EXPECT_FALSE(isSongFilePath("sonvaro"));
    EXPECT_FALSE(isSongFilePath("-"));
}

}  // namespace
}  // namespace sonvaro::song
