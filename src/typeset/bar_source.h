#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "typeset/accidentals.h"
#include "typeset/layout.h"
#include "typeset/layout_context.h"
#include "typeset/rests.h"
#include "typeset/rhythm.h"

namespace sonvaro::typeset {

// The items of one bar (or of a rest of several bars), in reading order, not yet placed: its
// pieces with their accidentals, ties and beat groups, the labels on them, and the bar line (or
// the final double bar, or the error) that closes it.
struct BarContent {
    std::vector<Item> items;
    std::int64_t number = 1;  // the first bar's number
    std::int64_t start = 0;   // its tick
};

class WrittenBars;

// Walks the timeline bar by bar. Each bar is made from the notes that sound in it: a note across
// a bar line is split and tied, consecutive rests are merged and split again on the beat, a rest
// that fills two or more whole bars becomes one multi-bar rest. Nothing outlives a bar but the
// position, so the walk can start again at any bar. A written song (LayoutContext::written) is
// walked through its own bars instead (WrittenBars).
class BarSource {
public:
    struct Position {
        std::int64_t barStart = 0;
        std::size_t note = 0;     // the first note not yet drawn to its end
        std::size_t program = 0;  // the first program change not yet labelled
        bool done = false;
    };

    explicit BarSource(const LayoutContext& context);
    ~BarSource();

    // The next bar into `bar`; false when the score is drawn to its end.
    bool next(BarContent& bar);

    Position position() const { return pos_; }
    void seek(const Position& position) { pos_ = position; }

private:
    void addLabels(std::size_t n, std::int64_t tick, BarContent& bar);
    bool addMultiRest(BarContent& bar);
    // Each returns true when what it drew goes on into the next bar.
    bool addRests(BarContent& bar);
    bool addNote(BarContent& bar);
    // Characters of the rests in [first, last] that sound in [from, to).
    void restCharacters(std::size_t first, std::size_t last, std::int64_t from, std::int64_t to,
                        Item& item) const;
    // The end of the score in this bar: labels without a note after them, the error, the final bar.
    void finish(BarContent& bar, bool barComplete);
    void markGroups(BarContent& bar, std::size_t firstPiece) const;

    const LayoutContext& context_;
    RestRuns rests_;
    std::int64_t drawnEnd_;
    Position pos_;
    BarAccidentals accidentals_;
    std::vector<rhythm::Piece> pieces_;
    std::unique_ptr<WrittenBars> written_;  // a written song's bars instead of the timeline's
};

}  // namespace sonvaro::typeset
