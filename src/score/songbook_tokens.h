#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "score/score.h"

namespace sonvaro::score {

// One sign of the songbook notation, with where it was written. The parser gives the signs
// their meaning; the tokenizer only cuts the text and refuses characters it does not know.
struct Token {
    enum class Kind {
        Note,         // text: the digit and its marks ("5-#/.")
        BarLine,      // "|"
        DoubleBar,    // "||"
        FinalBar,     // "|]"
        RepeatStart,  // "|:"
        RepeatEnd,    // ":|" (":|:" is a repeatEnd then a repeatStart)
        Ending,       // "[1", "[2", "[1,2": text holds the numbers
        ChordName,    // "\"Am7\"": text holds what is between the quotes
        Tie,          // "~"
        SlurStart,    // "("
        SlurEnd,      // ")"
        TupletStart,  // "3:{" or "5:4:{": text holds "3" or "5:4"
        GraceStart,   // "{" not after a tuplet's ratio
        GroupEnd,     // "}"
        Mark,         // "!fermata!": text holds the name
        Change,       // "[key:1=G]": text holds what is between the brackets
    };
    Kind kind;
    std::u16string text;
    SourcePos pos;
};

// Cuts `score` into tokens. Spaces, tabs, line ends and "%" comments separate; any other
// character outside a sign is a ScoreError at its line and column, and so is a chord name, mark
// or change left open at the end of its line.
std::vector<Token> tokenizeSongbook(std::u16string_view score);
// The same, handing each token to `take` as soon as it is cut (a fault found by `take` stops it).
void tokenizeSongbook(std::u16string_view score, const std::function<void(const Token&)>& take);

}  // namespace sonvaro::score
