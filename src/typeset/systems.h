#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "typeset/bar_source.h"
#include "typeset/layout.h"
#include "typeset/layout_context.h"

namespace sonvaro::typeset {

// What a row needs room for above and below its digits.
struct RowMetrics {
    int labelLevels = 0;
    int aboveDots = 0, belowDots = 0, underlines = 0;
    bool tie = false, multiRest = false, error = false;
    // A written song's signs over and under the digits.
    bool slur = false, tuplet = false, fermata = false, chords = false, over = false, dynamics = false;

    void add(const Item& item);
    double labelBand() const;   // the labels' lines (at least one: the bar number's)
    double aboveSpace() const;  // between the labels and the digits' tops
    double belowSpace() const;  // under the baseline: underlines and octave dots, dynamics
    // The lines of signs above the digits of a row whose baseline is `baseline`, into `row`.
    void placeSigns(Row& row) const;
};

// Fills rows with bars, as a songbook is set: a row breaks only at a bar line, unless one bar
// is wider than a whole row (then between beat groups); a new system (a line of the text, when
// the option asks for it) starts a row of its own. Every row but the last of its system is
// justified to the full width, the room going to the gaps between beats; the last one too when
// it is nearly full.
//
// A wrapped song of one system (up to kPlannedBars bars) is broken where the rows come out most
// even, chosen over the whole song (see planRows); a longer one, or one of several systems, row by
// row as the bars come.
//
// Items go to the sink as soon as their places are final: a wrapped row when it is full, an
// unwrapped row bar by bar, so that a row of any length is never held whole.
class RowBuilder {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        // Items of row `row` (the builder's count), placed; a row's items come in reading order.
        virtual void placed(std::int32_t row, const Item* items, std::size_t count) = 0;
        // The row is complete: its place on the page.
        virtual void finished(const Row& row) = 0;
    };

    // Where a row starts: enough to lay the following rows out again alone.
    struct Checkpoint {
        BarSource::Position bar;  // where the bar holding the row's first item starts
        std::size_t offset = 0;   // the row's first item in that bar
        bool pending = false;     // false: the row starts with the bar after `bar`
        double top = 0;
        std::int32_t row = 0;
        std::int32_t system = 0;
    };

    RowBuilder(const LayoutContext& context, double top, Sink& sink);

    static constexpr std::size_t kPlannedBars = 4096;
    // The bars of each row when `widths` (each bar's natural width) and `gaps` (the gap before
    // each bar after the one before it) are set in rows of `room`: the fewest, most even rows
    // (least sum of squared free room over every row, the last included), never a last row of
    // one bar when there are more. Empty when a bar alone is wider than a row.
    static std::vector<std::uint32_t> planRows(const std::vector<double>& widths,
                                               const std::vector<double>& gaps, double room);

    // Lays the next row out into the sink; false when there is none.
    bool next();

    Checkpoint checkpoint() const;
    void restore(const Checkpoint& checkpoint);

private:
    struct Gap {
        double width = 0;
        double springs = 0;  // its share of the justification
    };
    // What the gap before an item depends on, of the item before it.
    struct Previous {
        Item::Kind kind = Item::Kind::Note;
        BarStyle barStyle = BarStyle::Single;
        bool beamed = false;  // a piece with underlines
        bool grace = false;
    };
    static Previous previousOf(const Item& item);
    // The gap before `item` after `previous` (none at a row's start).
    static Gap gapBefore(const Previous* previous, const Item& item);
    static double widthOf(const Item& item);
    static bool carriesSystem(const Item& item);
    static bool startsGroup(const Item& item);

    bool wraps() const { return context_.options.maxWidth > 0; }
    // Measures the song's bars and plans its rows (once, from its start).
    void plan();
    bool pullBar();
    void measureBar();
    // The width [first, end) of the pending bar adds to the row.
    double widthToAdd(std::size_t first, std::size_t end) const;
    void place(std::size_t first, std::size_t end);
    // Places what fits of a bar wider than the row, group by group.
    void placeOversized(std::size_t end);
    // Hands the placed items [flushed_, end) to the sink with their final places.
    void flush(double stretch);
    void stackLabel(Item& label, bool lastInRow);
    void finish(bool lastOfSystem);
    void startRow();

    const LayoutContext& context_;
    Sink& sink_;
    BarSource source_;
    BarSource::Position barPosition_;
    BarContent bar_;
    std::vector<double> advance_;  // the pending bar's natural width before each item
    std::size_t offset_ = 0;
    bool pending_ = false;
    double top_;
    std::int32_t rowIndex_ = 0;
    std::int32_t system_ = 0;

    // The row being filled.
    Row row_;
    RowMetrics metrics_;
    bool empty_ = true;
    double content_ = 0;  // natural width of what is placed
    double springs_ = 0;
    double right_ = 0;         // where its ink ends (labels and messages included)
    std::vector<Item> items_;  // placed, not yet handed on
    std::vector<double> springsBefore_;
    std::vector<double> labelEnds_;  // per label level, where the last label on it ends
    Previous last_;                  // the last item placed that takes room
    bool hasLast_ = false;

    bool planned_ = false;
    std::vector<std::uint32_t> plan_;  // bars per row, from the song's first row; empty: row by row
    std::uint32_t barsInRow_ = 0;      // whole bars placed in the row being filled
};

}  // namespace sonvaro::typeset
