#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/score_error.h"
#include "tool/score_timeline.h"
#include "typeset/options.h"
#include "typeset/written_song.h"

namespace sonvaro::typeset {

// Numbered notation of what a converted score plays, engraved as a songbook prints it: bars of
// beats, notes split and tied at beats and bar lines, accidentals that hold to the bar line,
// rows that break at bar lines and are justified, each note's pieces tied to the characters
// that made it.
//
// Everything is read from the converter's timeline (what the file holds), never from the text's
// marks: "#1" plays 85 (the leading mark is dropped with the template pair) and is drawn "1";
// "9" plays 98 and is drawn as a sharpened "1" an octave up.
//
// Coordinates are in points (1/72 inch, or one pixel at 96 dpi scaled by the backend), y down.
// Horizontal advances are multiples of 1/8 point and every x is computed from whole sums, so a
// row of any length keeps exact positions.

enum class Accidental : std::uint8_t { None, Sharp, Natural, Flat };

// How a bar line is drawn: a songbook's lines as written (the page of a converted score draws
// single lines and the final double bar only).
enum class BarStyle : std::uint8_t { Single, Double, Final, RepeatStart, RepeatEnd, RepeatBoth };

// Signs a piece or bar line of a written song carries, which need room in its row.
namespace sign {
inline constexpr std::uint8_t kChord = 1, kOver = 2, kTuplet = 4, kFermata = 8, kDynamic = 16, kSlur = 32,
                              kBreath = 64,
                              kEnds = 128;  // the last piece of its note
}

// One thing the layout placed in a row, in reading order.
struct Item {
    enum class Kind : std::uint8_t {
        Note,       // a digit 1-7 (a piece of a sounding note)
        Rest,       // a "0"
        Bar,        // a bar line; `finalBar`: the double bar that ends the score
        MultiRest,  // a rest of `ticks / bar` whole bars: a thick bar with the count above
        Label,      // an instrument change, above the note where it takes effect
        Error,      // where the score error stands
    };
    static constexpr std::uint32_t kNoNote = 0xFFFFFFFFu;

    Kind kind = Kind::Note;
    char digit = '0';  // '0'-'7'
    Accidental accidental = Accidental::None;
    bool dot = false;              // augmentation dot: half the value more
    bool tieToNext = false;        // tied to the next piece of the same note
    bool tieFromPrevious = false;  // the continuation of a tied note (it takes no accidental)
    bool inexact = false;          // "≈": the note's ends lie within 25 ticks after where it is drawn
    bool grace = false;            // drawn small: the note is shorter than the shortest value
    bool groupStart = false;       // begins a beat group (a visible gap before it)
    bool finalBar = false;
    bool alignEnd = false;                 // Label: ends over its note (it would leave the row otherwise)
    BarStyle barStyle = BarStyle::Single;  // Bar
    std::uint8_t signs = 0;                // sign::k...: what a written song draws on it
    std::uint8_t lead = 0;                 // points before it for the left half of its words
    std::uint8_t room = 0;                 // points after it for its words and chord name
    std::int8_t octave = 0;                // dots above (> 0) or below (< 0)
    std::uint8_t underlines = 0;           // 1 an eighth, 2 a sixteenth, 3 a 32nd, 4 a 64th note
    std::uint8_t dashes = 0;               // one per further quarter note
    std::uint8_t level = 0;                // Label: stacked this many label lines above the first
    std::uint8_t program = 0;              // Label: the program number
    std::int32_t charIndex = -1;           // first character that made it (-1: none, the template pair)
    std::int32_t charEnd = -1;             // one past the last
    std::uint32_t note = kNoNote;          // index into the timeline's notes (a merged rest: its first)
    std::int32_t system = 0;               // a new system starts at a text line (an option) or never
    std::int32_t row = 0;                  // the drawn row
    std::int64_t tick = 0;                 // where the drawn piece starts (on the 25-tick grid)
    std::int64_t ticks = 0;                // its drawn length
    std::int64_t bar = 1;                  // the number of the bar it stands in
    double x = 0;                          // left end in its row
    double width = 0;
    double top = 0, bottom = 0;  // the piece's box, for hit tests and highlights
};

// One drawing instruction. Texts are UTF-8; `size` is the font size in points.
struct Mark {
    enum class Kind : std::uint8_t { Text, Dot, Line, Arc, Box };
    enum class Role : std::uint8_t {
        Header,
        Digit,
        GraceDigit,
        Sharp,
        Natural,
        OctaveDot,
        Underline,
        Dash,
        AugmentationDot,
        Tie,
        BarLine,
        FinalBar,
        MultiRest,
        MultiRestCount,
        BarNumber,
        Label,
        Error,
        ErrorText,
        Inexact,
        Title,  // the song's title, centred; its subtitle
        Subtitle,
        Credit,         // "词：…" or "曲：…", right-aligned
        Lyric,          // a syllable under its note
        LyricWarning,   // the verse has more syllables than notes, or fewer
        LyricHyphen,    // "-" centred between two syllables of a word
        LyricExtender,  // a line after a syllable held over the notes that follow
        VerseNumber,    // "1." before a verse's first syllable
        // The signs of a written song.
        Flat,
        Chord,          // a chord name over the note it starts on
        Slur,           // an arc over the notes it joins
        RepeatDot,      // the two dots of a repeat sign
        EndingLine,     // the bracket over an ending
        EndingNumber,   // "1." / "2." in it
        BarText,        // over a bar: segno, coda, D.C., Fine, a new key, metre or tempo
        TupletBracket,  // over a tuplet's notes
        TupletNumber,
        Fermata,  // its arc; its dot is a FermataDot
        FermataDot,
        Breath,   // "V" after the note
        Dynamic,  // "p", "mf" ... under the note
    };
    Kind kind = Kind::Text;
    Role role = Role::Digit;
    bool bold = false;
    bool alignEnd = false;  // Text: (x, y) is the right end of the baseline
    // Text: (x, y) is the left end of the baseline; when x2 > x, the text is centred between x
    // and x2. Dot: centre (x, y), radius `size`. Line: (x, y) to (x2, y2), stroke width `size`.
    // Arc: a tie from (x, y) to (x2, y), bulging up by `size`. Box: the rectangle (x, y) to (x2, y2).
    double x = 0, y = 0, x2 = 0, y2 = 0;
    float size = 0;
    std::int32_t charIndex = -1;
    std::int32_t charEnd = -1;
    std::uint32_t text = 0xFFFFFFFFu;  // Text: index into the texts of its layout
};

// Appends a mark of `item` (its characters, for the way back to the score; none for a mark of
// no note) and returns it for what only some marks set.
inline Mark& appendMark(std::vector<Mark>& marks, Mark::Kind kind, Mark::Role role, const Item* item,
                        double x, double y, double x2, double y2, double size) {
    Mark& m = marks.emplace_back();
    m.kind = kind;
    m.role = role;
    m.x = x;
    m.y = y;
    m.x2 = x2;
    m.y2 = y2;
    m.size = static_cast<float>(size);
    if (item != nullptr) {
        m.charIndex = item->charIndex;
        m.charEnd = item->charEnd;
    }
    return m;
}

// Texts of marks: the fixed glyphs and instrument names first (the same index in every
// layout), then the texts made for this layout (bar numbers, counts, messages).
class TextTable {
public:
    static constexpr std::uint32_t kSharp = 8, kNatural = 9, kInexact = 10, kFirstInstrument = 11;
    TextTable();
    static std::uint32_t digit(char d) { return static_cast<std::uint32_t>(d - '0'); }
    static std::uint32_t instrument(int program) {
        return kFirstInstrument + static_cast<std::uint32_t>(program);
    }
    std::uint32_t add(std::string text);
    std::string_view at(std::uint32_t index) const;
    // Drops the texts made since the fixed ones.
    void clearMade();
    std::size_t size() const;

private:
    std::vector<std::string> made_;
};

struct Row {
    std::int32_t system = 0;
    std::int64_t firstBar = 1;                  // the number shown at its start
    std::int32_t charIndex = -1, charEnd = -1;  // the characters its items were made from
    bool lastOfSystem = false;                  // not justified
    double top = 0, height = 0, baseline = 0;
    double labelBaseline = 0;  // of the lowest label line (the bar number's); others stack above
    double tieY = 0;           // where ties start and end, over the digits and their dots
    double width = 0;          // its right end plus the margin
    double stretch = 0;        // room added to every beat's gap to justify it
    double lyricsTop = 0;      // where lines under the notes may go (Options::lyricLines)
    // A written song's lines of signs: the texts over bars and ending numbers, the chord names,
    // slurs, tuplet brackets and fermatas over the digits, dynamics under them.
    double barTextBaseline = 0, chordBaseline = 0, fermataY = 0, slurY = 0, tupletY = 0, dynamicBaseline = 0;
    std::size_t firstItem = 0, endItem = 0;  // items[firstItem, endItem)
    std::size_t firstMark = 0, endMark = 0;  // marks[firstMark, endMark)
};

struct ScoreLayout {
    std::string header;                // "1=♯C 4/4 ♩=123"
    std::vector<std::string> credits;  // the song's head as drawn: title, subtitle, "词：…", "曲：…"
    Options options;
    double width = 0, height = 0;
    double headerHeight = 0;  // marks before rows.front().firstMark belong to the header
    std::int32_t systemCount = 0;
    std::vector<Item> items;
    std::vector<Row> rows;
    std::vector<Mark> marks;
    TextTable texts;
    std::optional<ScoreError> error;
    // The song it was drawn from when it is a written song (its notes are Item::note's index).
    std::shared_ptr<const WrittenSong> written;

    std::string_view textOf(const Mark& mark) const { return texts.at(mark.text); }
    // A label's instrument name; the error's message.
    std::string_view textOf(const Item& item) const;

    // The note piece (Note or Rest item) whose box holds the point, or nullptr.
    const Item* itemAt(double x, double y) const;
};

// Lays out the notes of `timeline` (what `score` converts to). With `error`, the timeline is
// the part that converts before it (or empty) and the error is marked after it.
ScoreLayout layoutScore(std::u16string_view score, const ScoreTimeline& timeline, const ScoreError* error,
                        const Options& options = {});

// Lays out a song as written (songbook notation): its bars, repeat signs and endings, chord
// names, slurs, tuplets and marks, the verses of a repeated passage stacked under it. `score` is
// the text it was read from (for text lines as systems), `song` what the page draws.
ScoreLayout layoutWritten(std::u16string_view score, std::shared_ptr<const WrittenSong> song,
                          const Options& options = {});

// Converts the score without writing anything and lays it out. On a score error, the part of
// the score before the faulty character is drawn, then the error. A score in the songbook
// notation (Options::songbook) is read and drawn as written; on an error only the error is drawn.
ScoreLayout typesetScore(std::u16string_view score, const Options& options = {});

// The timeline that `typesetScore` draws: what the score plays, or on an error what the text
// before it plays (without the template pair that a setting left open keeps). Returns the error.
std::optional<ScoreError> timelineToDraw(std::u16string_view score, ScoreTimeline& timeline);

// Moves every character position of `layout` (made from `score`) back past the carriage returns
// `score` holds before it: a CR LF file is laid out as it converts, shown in an editor without them.
void dropCarriageReturns(ScoreLayout& layout, std::u16string_view score);

// The header of the notation: tonic (note 85 is "1"), metre, tempo.
std::string headerText(int tonicNote, int beatsPerBar, int beatUnit, std::int64_t microsecondsPerBeat);
// The same for a page: the song's own spelling of the key when it gives one.
std::string headerText(const Options& options);

// Per row, what a reader reads, for tests and the console. A row starts with its bar number in
// brackets; beat groups are separated by spaces, the pieces of one group written together:
// "#4" sharp 4, "n4" natural 4, "1'" / "2," octave dots above / below, "3_" underlines, "4--"
// dashes, "5." augmentation dot, "?" the "≈" mark, "~" tied to the next piece, "^6" a small
// (grace) digit, "|" a bar line, "||" the final double bar, "[-3-]" a rest of three bars,
// "<Name>" an instrument label on the next piece, "!" the error.
std::vector<std::string> describe(const ScoreLayout& layout);

}  // namespace sonvaro::typeset
