#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "typeset/options.h"

namespace sonvaro::typeset {

// A song as a songbook prints it: its bars as written, with their signs, never unfolded. A
// repeated passage is drawn once with its repeat signs and endings, and the verses sung on its
// passes stand under it, one line each. The page is drawn from this alone; what the song plays
// is the player's business.
//
// Lengths are whole-note fractions (num/den); a tuplet's notes carry their written value (a
// triplet eighth is 1/8) and the tuplet says how many of them fill the time of how many.
struct WrittenNote {
    enum class Kind : std::uint8_t { Note, Rest };
    Kind kind = Kind::Note;
    char digit = '1';               // '1'-'7' for a note, '0' for a rest
    std::int8_t octave = 0;         // octave dots above (> 0) or below (< 0)
    std::int8_t alter = 0;          // what it plays against the plain degree: +1 sharp, -1 flat
    bool grace = false;             // a grace note: drawn small before the note it leads to
    std::int64_t num = 1, den = 4;  // written length (a grace note: its own written value)

    bool tieToNext = false;  // tied to the next note (same pitch): one sounding note
    bool slurStart = false;
    std::uint8_t slurStops = 0;  // slurs that end on it (they may nest)
    // A tuplet starts here: `tupletCount` notes in the time of `tupletIn`; it ends at `tupletEnd`.
    std::uint8_t tupletCount = 0, tupletIn = 0;
    bool tupletEnd = false;
    bool fermata = false;
    bool breathAfter = false;
    std::string chord;    // the chord name that starts on it ("Am7", "G/B"), UTF-8
    std::string dynamic;  // "p", "mf" ..., under the note

    // What it sings on each pass of its passage (verse k on the k-th pass); empty: nothing.
    std::vector<std::string> syllables;
    std::int16_t program = -1;  // an instrument change taking effect on it (0-127), -1: none

    std::int32_t charIndex = -1, charEnd = -1;  // the characters of the score text that wrote it
};

struct WrittenBar {
    enum class Line : std::uint8_t { Single, Double, Final, RepeatEnd, None };
    Metre metre;                    // the metre in force in this bar
    std::int64_t num = 1, den = 1;  // the length it holds (a pickup: less than the metre's)
    bool pickup = false;            // the short first bar: numbered 0, bar 1 follows
    bool repeatStart = false;       // "|:" before it
    Line end = Line::Single;        // the line that closes it
    // An ending begins with this bar ("1." / "1.2."), empty: none; the bracket closes at the end of
    // the bar with `endingEnds`.
    std::string ending;
    bool endingEnds = false;
    // Signs over its start (segno, coda, a new key, metre or tempo) and over its end (D.C., Fine,
    // D.S. al Coda ...), UTF-8, in reading order.
    std::vector<std::string> atStart, atEnd;
    std::uint32_t firstNote = 0, endNote = 0;  // its notes: WrittenSong::notes[firstNote, endNote)
};

struct WrittenSong {
    std::vector<WrittenBar> bars;
    std::vector<WrittenNote> notes;
    int verses = 0;  // lines of words under the notes
};

}  // namespace sonvaro::typeset
