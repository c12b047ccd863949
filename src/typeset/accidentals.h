#pragma once

#include <array>
#include <cstdint>

#include "typeset/layout.h"

namespace sonvaro::typeset {

// A sounding note as numbered notation names it: a degree of the major scale on the tonic,
// raised by a sharp for the five notes between degrees (♯1 ♯2 ♯4 ♯5 ♯6), and octaves from the
// tonic's.
struct Spelling {
    char digit = '1';
    bool sharp = false;
    int octave = 0;
};

Spelling spell(int note, int tonicNote);

// The accidentals of one bar, by the rule every reader applies: a sign holds for its degree and
// octave to the bar line. A note gets a sign when what the bar says so far is not what it plays:
// ♯ for a sharp unless the bar already made that degree sharp, ♮ for a plain degree that the bar
// made sharp. A note tied in over the bar line keeps its pitch without a sign; a plain degree
// after it in the new bar gets a ♮ as a courtesy.
class BarAccidentals {
public:
    // A new bar: every degree plain again.
    void clear() { ++generation_; }
    // The sign a new note of `spelling` takes, and what the bar says from then on.
    Accidental sign(const Spelling& spelling);
    // A note of `spelling` tied over the bar line into this bar.
    void tiedIn(const Spelling& spelling);

private:
    enum class State : std::uint8_t { Plain, Sharp, TiedSharp };
    struct Slot {
        std::uint32_t generation = 0;
        State state = State::Plain;
    };
    static constexpr int kOctaves = 24;  // notes 0-127 lie within 11 octaves either side of any tonic
    Slot& slot(const Spelling& spelling);

    std::array<Slot, 7 * kOctaves> slots_{};
    std::uint32_t generation_ = 1;
};

}  // namespace sonvaro::typeset
