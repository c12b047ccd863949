#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "typeset/options.h"

namespace sonvaro::typeset::rhythm {

// The finest time the notation draws: a 64th note (a digit with four underlines). Lengths and
// starts are drawn on this grid; a note whose ends fall between its lines is marked "≈".
inline constexpr std::int64_t kGrid = 25;
inline constexpr std::int64_t kQuarter = 400;

// The grid line at or before `tick` (ticks are never negative).
inline std::int64_t onGrid(std::int64_t tick) { return tick - tick % kGrid; }

// How one digit shows a length: underlines halve a quarter note, dashes add quarters, a dot adds
// half the value.
struct Value {
    std::int64_t ticks = 0;
    std::uint8_t underlines = 0;
    std::uint8_t dashes = 0;
    bool dot = false;
};

// The single digit that lasts `ticks`, if there is one.
std::optional<Value> valueOf(std::int64_t ticks);

struct Piece {
    std::int64_t tick = 0;
    Value value;
};

// Splits the span [from, to) of one bar (on the grid, within [barStart, barStart + bar)) into the
// pieces a reader reads on the beat: a piece never crosses a beat except a run of whole beats
// from a beat start (one digit with dashes) and, in a metre of quarter-note beats, the dotted
// quarter from a beat start; inside a beat the pieces follow its halves (or thirds), a dotted
// value only where it fills three quarters of its half. Rests are neither dashed nor dotted: a
// rest of whole beats is one "0" per quarter note. Appends to `out` in time order.
void splitOnBeats(const Metre& metre, std::int64_t barStart, std::int64_t from, std::int64_t to, bool rest,
                  std::vector<Piece>& out);

}  // namespace sonvaro::typeset::rhythm
