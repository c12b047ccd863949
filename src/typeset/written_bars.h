#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "typeset/accidentals.h"
#include "typeset/bar_source.h"
#include "typeset/layout_context.h"
#include "typeset/rhythm.h"

namespace sonvaro::typeset {

// The bars of a written song, one at a time, as BarSource gives a converted score's: each
// note split on the beat where one digit cannot show it (the pieces tied), a tuplet's notes at
// their written values, grace notes small before their note, accidentals by the bar rule, the
// bar line as the song has it. A repeat sign that opens a bar is drawn at its start, or joined
// to the repeat sign that ends the bar before ("‖:" after ":‖" reads ":‖:").
//
// Position::note is the bar's index, Position::barStart its tick (400 a quarter note);
// Position::program is 1 when the bar's opening repeat sign was drawn with the line before it.
class WrittenBars {
public:
    explicit WrittenBars(const LayoutContext& context);

    bool next(BarContent& bar, BarSource::Position& position);

    // The number printed for bar `index`: a pickup is bar 0.
    std::int64_t numberOf(std::size_t index) const;

private:
    struct Piece {
        Item item;
        std::int64_t group = 0;  // pieces of one group share it
    };
    void addNote(std::uint32_t n, std::int64_t start, std::int64_t end, bool inTuplet, std::int64_t group,
                 std::int64_t barStart, const Metre& metre);
    Accidental sign(const WrittenNote& note, bool tiedIn);

    const LayoutContext& context_;
    const WrittenSong& song_;
    std::vector<Piece> pieces_;
    std::vector<rhythm::Piece> split_;
    struct Held {
        char digit;
        std::int8_t octave, alter;
    };
    std::vector<Held> held_;  // what the bar has made of each degree so far
    bool tiedIn_ = false;
};

// Index of the bar holding note `n` of `song`.
std::size_t barOfNote(const WrittenSong& song, std::uint32_t n);

}  // namespace sonvaro::typeset
