#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sonvaro {

// A fault in the score text: where it is and what was wrong. what() reads
// "LINE:COLUMN: MESSAGE"; the message is English (the command line's). The kind and its value let
// a caller word the fault in its own language.
class ScoreError : public std::runtime_error {
public:
    enum class Kind {
        NoteOutOfRange,  // value(): the note number that left 0-127
        LengthTooLong,   // value(): the length in ticks, beyond what a MIDI file can hold
        ProgramValue,    // the value of a "p" setting is no integer 0-127 (value() is 0)
        RestNote,        // value(): 12; a song's key moved a note onto the number files keep for rests
        OutputTooLarge,  // value(): the most an export of this score may hold (see output_limit.h)
        // Faults of the songbook notation (the message tells the details in English)
        UnknownCharacter,     // value(): the character's code point
        BarLength,            // value(): the bar's number (the first full bar is 1)
        TieBetweenPitches,    // a tie joins two different pitches, or a note and a rest
        Unclosed,             // a repeat, slur, tuplet, grace group, chord name, mark or setting left open
        EndingWithoutRepeat,  // an ending with no repeat sign to belong to
        UnknownChord,         // a chord name that is not a known chord
        NotationFault,        // any other misuse of a sign (the message says which)
    };

    ScoreError(Kind kind, std::int64_t value, std::size_t index, int line, int column, std::string message);

    // Locates `index` (a UTF-16 index into `score`) as line and column. Lines are separated by
    // "\n"; the column counts characters, so a surrogate pair is one column.
    static ScoreError at(std::u16string_view score, std::size_t index, Kind kind, std::int64_t value,
                         std::string message);
    // The same fault, located at `index` of `score` instead (e.g. a part converted on its own,
    // told in the whole text).
    ScoreError movedTo(std::u16string_view score, std::size_t index) const;

    Kind kind() const { return kind_; }
    std::int64_t value() const { return value_; }
    std::size_t index() const { return index_; }
    int line() const { return line_; }
    int column() const { return column_; }
    const std::string& message() const { return message_; }

private:
    Kind kind_;
    std::int64_t value_;
    std::size_t index_;
    int line_;
    int column_;
    std::string message_;
};

// A score error is one line whatever the score holds. These put text from the score or from the
// command line into such a line: control characters (line feeds, escape sequences), C1 controls
// and the characters that break or reorder a line (U+2028, U+2029, the bidirectional overrides)
// become escapes such as \n, \x1b or \u202e; invalid UTF-8 bytes become \xNN.

// The longest value, in characters, that quoteScoreValue() echoes whole.
constexpr std::size_t kQuotedValueLimit = 40;

// `value` in double quotes for a message: escaped as above, with '"' and '\' escaped too, and cut
// after kQuotedValueLimit characters with an ellipsis ("…") before the closing quote.
std::string quoteScoreValue(std::u16string_view value);

// UTF-8 text (a file name) escaped as above, never cut.
std::string escapeForOneLine(std::string_view utf8);

}  // namespace sonvaro
