#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "typeset/layout.h"
#include "typeset/layout_context.h"

namespace sonvaro::typeset {

// Words under the notes take the room they need: a syllable is centred on its note's digit, and
// the notes move apart so that neighbouring syllables of a line never touch.
namespace words {
inline constexpr double kGap = 2;            // kept on either side of a syllable
inline constexpr double kHyphenRepeat = 48;  // a gap wider than this takes a hyphen per this much
inline constexpr double kExtenderStroke = 0.75;
}  // namespace words

// Advance of a line of words at `size`, as the page's sans-serif face sets it: Latin letters and
// punctuation by their own widths (rounded up), any other letter a full em (CJK characters are
// square; a narrower script only gains room).
double wordWidth(std::string_view utf8, double size);

// What a note's words need left and right of its digit's centre, the gaps to their neighbours
// included.
struct WordRoom {
    double left = 0, right = 0;
    void take(double l, double r) {
        if (l > left) left = l;
        if (r > right) right = r;
    }
};

// The room of the template notation's verses on timeline note `note`: its syllable, the hyphen
// after a syllable whose word goes on, the verse number before a verse's first syllable.
WordRoom wordRoomOf(const LayoutContext& context, std::uint32_t note);

// Turns the room into the piece's lead and room (beside the accidental, the digit and its
// dashes and dot), with a chord name that starts over the digit and reaches `chordRight`.
void applyWordRoom(const WordRoom& words, double chordRight, Item& item);

// "1." before the first syllable of verse `verse` (0-based).
std::string verseNumber(std::size_t verse);

// True when the text is written in a script that holds a syllable with a line (Latin, Greek,
// Cyrillic): a Chinese character is held without one, as songbooks print it.
bool holdsWithLine(std::string_view utf8);

}  // namespace sonvaro::typeset
