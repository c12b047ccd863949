#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool/score_error.h"
#include "tool/score_timeline.h"

namespace sonvaro::typeset {

// Typeset numbered notation of what a converted score plays: one system per line of the score
// text, and per note the glyphs and lines to draw, each tied to the character that made it.
//
// Everything is read from the converter's timeline (what the file holds), never from the text's
// marks: "#1" plays 85 (the leading mark is dropped with the template pair) and is drawn "1";
// "9" plays 98 and is drawn as a sharpened "1" an octave up.
//
// Coordinates are in points (1/72 inch, or one pixel at 96 dpi scaled by the backend), y down.

// One thing the layout placed in a system, in reading order.
struct Item {
    enum class Kind : std::uint8_t {
        Note,   // a digit 1-7, sounding
        Rest,   // a "0"
        Bar,    // a bar line (every 1,600 ticks)
        Label,  // an instrument change: the General MIDI name
        Error,  // where the score error stands
    };
    static constexpr std::uint32_t kNoNote = 0xFFFFFFFFu;

    Kind kind = Kind::Note;
    char digit = '0';                  // '0'-'7'
    bool sharp = false;                // a sharp before the digit
    bool light = false;                // a rest made by a space, letter, line feed...: drawn lighter
    bool dot = false;                  // augmentation dot: half a beat more
    bool tieToNext = false;            // tied to the next piece of the same note
    bool inexact = false;              // part of the length is shorter than the shortest drawable value
    std::int8_t octave = 0;            // dots above (> 0) or below (< 0)
    std::uint8_t underlines = 0;       // 1 half beat, 2 quarter, 3 eighth, 4 sixteenth of a beat
    std::uint8_t dashes = 0;           // one per further whole beat
    std::uint32_t repeat = 1;          // > 1: this bar-long piece stands for `repeat` bars in a row
    std::int32_t charIndex = -1;       // first character that made it (-1: none, the template pair)
    std::int32_t charEnd = -1;         // one past the last
    std::uint32_t note = kNoNote;      // index into the timeline's notes
    std::int64_t tick = 0;             // where the piece starts
    std::int64_t ticks = 0;            // how long the piece lasts (the repeated bars included)
    std::int32_t system = 0;           // the line of the score text
    std::int32_t row = 0;              // the drawn row (a long system wraps into several)
    float x = 0, width = 0;            // horizontal place in its row
    float top = 0, bottom = 0;         // the piece's box, for hit tests and highlights
    std::uint32_t text = 0xFFFFFFFFu;  // Label: the instrument name; Error: the message (ScoreLayout::texts)
};

// One drawing instruction. Texts are UTF-8; `size` is the font size in points.
struct Mark {
    enum class Kind : std::uint8_t { Text, Dot, Line, Arc, Box };
    enum class Role : std::uint8_t {
        Header,
        Digit,
        Sharp,
        OctaveDot,
        Underline,
        Dash,
        AugmentationDot,
        Tie,
        BarLine,
        Label,
        Repeat,
        Error,
        ErrorText,
        Inexact,
    };
    Kind kind = Kind::Text;
    Role role = Role::Digit;
    bool light = false;
    bool bold = false;
    // Text: (x, y) is the left end of the baseline; a digit is centred between x and x2. Dot: centre (x, y), radius `size`.
    // Line: (x, y) to (x2, y2), stroke width `size`. Arc: a tie from (x, y) to (x2, y), bulging up
    // by `size`. Box: the rectangle (x, y) to (x2, y2).
    float x = 0, y = 0, x2 = 0, y2 = 0, size = 0;
    std::int32_t charIndex = -1;
    std::int32_t charEnd = -1;
    std::uint32_t text = 0xFFFFFFFFu;  // Text: index into ScoreLayout::texts
};

struct Row {
    std::int32_t system = 0;
    float top = 0, height = 0, baseline = 0, width = 0;
    std::size_t firstItem = 0, endItem = 0;  // items[firstItem, endItem)
    std::size_t firstMark = 0, endMark = 0;  // marks[firstMark, endMark)
};

struct Options {
    float maxWidth = 0;  // wrap a system into rows no wider than this; 0: never wrap
    float margin = 16;   // left and right of every row, above the header
};

struct ScoreLayout {
    std::string header;  // "1=♯C 4/4 ♩=123"
    float width = 0, height = 0;
    float headerHeight = 0;  // marks before rows.front().firstMark belong to the header
    std::int32_t systemCount = 0;
    std::vector<Item> items;
    std::vector<Row> rows;
    std::vector<Mark> marks;
    std::vector<std::string> texts;  // shared by marks and items: digits, names, messages
    std::optional<ScoreError> error;

    std::string_view textOf(const Mark& mark) const { return text(mark.text); }
    std::string_view textOf(const Item& item) const { return text(item.text); }

    // The note piece (Note or Rest item) whose box holds the point, or nullptr.
    const Item* itemAt(float x, float y) const;

private:
    std::string_view text(std::uint32_t index) const {
        return index < texts.size() ? std::string_view(texts[index]) : std::string_view();
    }
};

// Lays out the notes of `timeline` over the lines of `score`. With `error`, the timeline is the
// part that converts before it (or empty) and the error is marked at its character.
ScoreLayout layoutScore(std::u16string_view score, const ScoreTimeline& timeline, const ScoreError* error,
                        const Options& options = {});

// Converts the score without writing anything and lays it out. On a score error, the part of
// the score before the faulty character is drawn, then the error.
ScoreLayout typesetScore(std::u16string_view score, const Options& options = {});

// Moves every character position of `layout` (made from `score`) back past the carriage returns
// `score` holds before it: a CR LF file is laid out as it converts, shown in an editor without them.
void dropCarriageReturns(ScoreLayout& layout, std::u16string_view score);

// The header of the notation as the file holds it: tonic (note 85 is "1"), metre, tempo.
std::string headerText(int tonicNote, int beatsPerBar, int beatUnit, std::int64_t microsecondsPerBeat);

// Per system, the pieces as short tokens (for tests and the console): "#1'" sharp 1 one octave
// up, "2,," two octaves down, "3_" one underline, "4--" two dashes, "5." dotted, "~" tied to
// the next, "(0)" a light rest, "|" a bar line, "x3" a piece standing for 3 bars, "?" inexact,
// "<Name>" an instrument, "!" the error.
std::vector<std::string> describe(const ScoreLayout& layout);

}  // namespace sonvaro::typeset
