/*
 * Turns the bars of a BarSource into placed rows and hands them to a Sink. next() builds one row:
 * pullBar loads and measures a bar, widthToAdd tells whether it fits, place appends its items at
 * natural spacing, and finish stretches the gaps and sets the row's vertical lines. What does not
 * fit stays pending, with offset_ at its first unplaced item, and the following call resumes
 * there. finish must flush before it computes any height, because flushing is what fills the row's
 * metrics and label levels.
 */
#include "typeset/systems.h"

#include <algorithm>
#include <limits>
#include <string>

#include "typeset/draw.h"
#include "midi/program_names.h"

namespace sonvaro::typeset {

namespace {

bool isPiece(const Item& item) { return item.kind == Item::Kind::Note || item.kind == Item::Kind::Rest; }

constexpr double kNearlyFull = 0.8;  // of the row: a last row this full is justified like the others

}  // namespace

// Only maxima and flags are kept, so a row's items may arrive in several batches. A label must
// have its level by now; flush calls stackLabel first for that reason.
void RowMetrics::add(const Item& item) {
    if (item.signs != 0) {
        slur = slur || (item.signs & sign::kSlur) != 0;
        tuplet = tuplet || (item.signs & sign::kTuplet) != 0;
        fermata = fermata || (item.signs & sign::kFermata) != 0;
        chords = chords || (item.signs & sign::kChord) != 0;
        over = over || (item.signs & sign::kOver) != 0;
        dynamics = dynamics || (item.signs & sign::kDynamic) != 0;
    }
    switch (item.kind) {
    case Item::Kind::Note:
    case Item::Kind::Rest:
        aboveDots = std::max<int>(aboveDots, item.octave);
        // octave is signed: -2 raises belowDots to 2 and leaves aboveDots as it was.
        belowDots = std::max<int>(belowDots, -item.octave);
        underlines = std::max<int>(underlines, item.underlines);
        tie = tie || item.tieToNext || item.tieFromPrevious;
        break;
    case Item::Kind::Label: labelLevels = std::max<int>(labelLevels, item.level + 1); break;
    case Item::Kind::MultiRest: multiRest = true; break;
    case Item::Kind::Error: error = true; break;
    case Item::Kind::Bar: break;
    }
}

double RowMetrics::labelBand() const { return std::max(labelLevels, 1) * style::kLabelLine; }

// The bands added here are the ones placeSigns steps through; a band changed in one place must
// change in the other, or signs run into the labels.
double RowMetrics::aboveSpace() const {
    using namespace style;
    const double space = 4 + aboveDots * kOctaveStep + (tie ? kTieRise + 3 : 0) + (slur ? kSlurBand : 0) +
                         (tuplet ? kTupletBand : 0) + (fermata ? kFermataBand : 0) +
                         (chords ? kChordBand : 0) + (over ? kOverBand : 0);
    return multiRest ? std::max(space, 14.0) : space;
}

double RowMetrics::belowSpace() const {
    return 4 + underlines * style::kUnderlineStep + belowDots * style::kOctaveStep + 3 +
           (dynamics ? style::kDynamicBand : 0);
}

// From the ties up: slurs, tuplet brackets, fermatas, chord names, then the texts and ending
// brackets over the bars, under the labels' band.
void RowMetrics::placeSigns(Row& row) const {
    using namespace style;
    // y moves up the page, so it shrinks. A band the row lacks takes no height, but its line is
    // still set.
    double y = row.tieY - (tie ? kTieRise + 3 : 0);
    row.slurY = y - 1;
    y -= slur ? kSlurBand : 0;
    row.tupletY = y - 4;
    y -= tuplet ? kTupletBand : 0;
    row.fermataY = y - 2;
    y -= fermata ? kFermataBand : 0;
    row.chordBaseline = y - 4;
    y -= chords ? kChordBand : 0;
    row.barTextBaseline = y - 4;
    // Repeats belowSpace's sum without the dynamics band, then goes 9 further down into that band.
    row.dynamicBaseline = row.baseline + 4 + underlines * kUnderlineStep + belowDots * kOctaveStep + 3 + 9;
}

// The context and the sink are held by reference and must outlive the builder.
RowBuilder::RowBuilder(const LayoutContext& context, double top, Sink& sink)
    : context_(context), sink_(sink), source_(context), top_(top) {
    bar_.items.reserve(64);
}

// A bar line's own system number is ignored, so it stays in the row of the music before it and
// never opens a new system.
bool RowBuilder::carriesSystem(const Item& item) { return item.kind != Item::Kind::Bar; }

bool RowBuilder::startsGroup(const Item& item) {
    return (isPiece(item) && item.groupStart) || item.kind == Item::Kind::MultiRest ||
           item.kind == Item::Kind::Error;
}

RowBuilder::Previous RowBuilder::previousOf(const Item& item) {
    return {item.kind, item.barStyle, isPiece(item) && item.underlines > 0 && !item.grace, item.grace};
}

// Beamed pieces of a beat stand close together; every other neighbour keeps a beat's gap, which
// is where a justified row puts its room.
RowBuilder::Gap RowBuilder::gapBefore(const Previous* previous, const Item& item) {
    using namespace style;
    // A null previous means the row's start. Labels take no width in the row, so they get no gap
    // either.
    if (previous == nullptr || item.kind == Item::Kind::Label) return {};
    // A repeat sign opening a bar stands where the line before it was.
    if (item.kind == Item::Kind::Bar && item.barStyle == BarStyle::RepeatStart &&
        previous->kind == Item::Kind::Bar)
        return {0, 0};
    // Half a spring on either side of a bar line: together they stretch as much as one gap between
    // beats.
    if (item.kind == Item::Kind::Bar || previous->kind == Item::Kind::Bar) return {kBarGap, 0.5};
    // Tested before the beaming below, so a beamed note that opens a new group still gets the full
    // gap.
    if (startsGroup(item)) return {kGroupGap, 1};
    if (item.grace || previous->grace || (previous->beamed && item.underlines > 0)) return {kInGroupGap, 0};
    return {kGroupGap - 2, 1};
}

// The natural width, dashes at their unstretched spacing; flush adds the stretch of a note's
// dashes later.
double RowBuilder::widthOf(const Item& item) {
    using namespace style;
    switch (item.kind) {
    case Item::Kind::Note:
    case Item::Kind::Rest:
        return (item.accidental != Accidental::None ? kAccidentalWidth : 0) +
               (item.grace ? kGraceWidth : kDigitWidth) + item.dashes * (kDashGap + kDashSlot) +
               (item.dot ? kDotWidth : 0) + (item.inexact ? kInexactWidth : 0) + item.lead + item.room;
    case Item::Kind::Bar:
        switch (item.barStyle) {
        case BarStyle::Double: return kDoubleBarWidth;
        case BarStyle::RepeatStart:
        case BarStyle::RepeatEnd: return kRepeatWidth;
        case BarStyle::RepeatBoth: return kRepeatBothWidth;
        default: return item.finalBar ? kFinalBarWidth : kBarWidth;
        }
    case Item::Kind::MultiRest: return kMultiRestWidth;
    case Item::Kind::Error: return kErrorWidth;
    case Item::Kind::Label: return 0;
    }
    return 0;
}

// Keeps the current bar while it has unplaced items, else loads the next one. The position is
// taken before next() moves the source on, since checkpoint() needs the start of this bar to read
// it again.
bool RowBuilder::pullBar() {
    if (pending_ && offset_ < bar_.items.size()) return true;
    barPosition_ = source_.position();
    pending_ = source_.next(bar_);
    offset_ = 0;
    if (pending_) measureBar();
    return pending_;
}

// Each item's width, and the natural advance of the bar up to it: how much a part of the bar
// adds to a row is then known at once.
void RowBuilder::measureBar() {
    {
        // advance_[i] is the width before item i, with one more entry for the whole bar. Two items
        // 10 and 12 wide with a gap of 6 give 0, 10, 28; a label repeats the value before it.
        advance_.assign(1, 0);
        Previous previous;
        bool any = false;
        for (Item& item : bar_.items) {
            item.width = widthOf(item);
            double step = 0;
            if (item.kind != Item::Kind::Label) {
                step = gapBefore(any ? &previous : nullptr, item).width + item.width;
                previous = previousOf(item);
                any = true;
            }
            advance_.push_back(advance_.back() + step);
        }
    }
}

// Takes constant time apart from leading labels. With advances 0, 10, 28 and a gap of 5 to the
// row's last item, both items add 5 + 10 + 28 - 10 = 33.
double RowBuilder::widthToAdd(std::size_t first, std::size_t end) const {
    std::size_t f = first;
    while (f < end && bar_.items[f].kind == Item::Kind::Label) ++f;
    // Labels alone add nothing.
    if (f == end) return 0;
    // The first item's gap is to what the row holds; the others' are within the bar.
    const Item& item = bar_.items[f];
    return gapBefore(hasLast_ ? &last_ : nullptr, item).width + item.width + advance_[end] - advance_[f + 1];
}

// Appends copies of the pending bar's items at their natural places. The caller moves offset_ on;
// bar_ itself is left as it was.
void RowBuilder::place(std::size_t first, std::size_t end) {
    for (std::size_t i = first; i < end; ++i) {
        Item& item = items_.emplace_back(bar_.items[i]);
        if (empty_) {
            empty_ = false;
            row_.firstBar = item.bar;
            // Level 0 of the labels starts after the bar number.
            labelEnds_.assign(1, context_.options.margin +
                                     textWidth(std::to_string(item.bar), style::kBarNumberSize) +
                                     style::kLabelPad);
        }
        const Gap gap = gapBefore(hasLast_ ? &last_ : nullptr, item);
        content_ += gap.width;
        springs_ += gap.springs;
        item.x = context_.options.margin + content_;
        item.row = rowIndex_;
        // The springs to the left of the item, kept in step with items_: times the stretch, they
        // give its shift in flush.
        springsBefore_.push_back(springs_);
        content_ += item.width;
        // Counted after the note's own entry, so its dashes push the items that follow and not the
        // note itself.
        if (item.kind == Item::Kind::Note) springs_ += item.dashes;
        if (item.kind != Item::Kind::Label) {
            last_ = previousOf(item);
            hasLast_ = true;
        }
    }
    // An unwrapped row is never justified, so its places are already final.
    if (!wraps()) flush(0);
}

// Runs on an empty row only and leaves offset_ at the first item that did not fit. While hasLast_
// is false a piece is placed even if it is wider than the row, so every call makes progress and
// next() cannot loop on the same item.
void RowBuilder::placeOversized(std::size_t end) {
    const double room = context_.options.maxWidth - 2 * context_.options.margin;
    const auto boundary = [this](std::size_t j) {
        // A group starts at its first piece, or at the labels standing on it.
        std::size_t m = j;
        while (m < bar_.items.size() && bar_.items[m].kind == Item::Kind::Label) ++m;
        // A label just before j already belongs to the group, so the boundary is at the first of
        // several labels in a run.
        const bool afterLabel = j > 0 && bar_.items[j - 1].kind == Item::Kind::Label;
        return !afterLabel && m < bar_.items.size() && startsGroup(bar_.items[m]);
    };
    std::size_t k = offset_;
    while (k < end) {
        std::size_t g = k + 1;
        while (g < end && !boundary(g)) ++g;
        const double add = widthToAdd(k, g);
        if (hasLast_ && content_ + add > room) break;
        // The row ends after this group's pieces, even if the bar has more groups.
        if (!hasLast_ && add > room) {
            // One group wider than the row: piece by piece.
            std::size_t p = k;
            while (p < g) {
                if (hasLast_ && content_ + widthToAdd(p, p + 1) > room) break;
                place(p, p + 1);
                ++p;
            }
            k = p;
            break;
        }
        place(k, g);
        k = g;
    }
    offset_ = k;
}

// Expects label.x as flush set it, and labels in reading order, since labelEnds_ remembers only
// the last label on each level.
void RowBuilder::stackLabel(Item& label, bool lastInRow) {
    using namespace style;
    const Options& options = context_.options;
    const double width = textWidth(midi::programName(label.program), kLabelSize);
    double left = label.x;
    // One that would leave a wrapped row ends over its note instead of starting there.
    if (wraps() && label.x + width > options.maxWidth - options.margin) {
        // A trailing label already stands at the end of the music; one over a note moves to the
        // digit's right edge.
        label.x += lastInRow ? 0 : kDigitWidth;
        label.alignEnd = true;
        left = label.x - width;
    }
    // The lowest level it fits on.
    std::size_t level = 0;
    while (level < labelEnds_.size() && labelEnds_[level] > left) ++level;
    // With levels ending at 40 and 90, a label starting at 60 goes on level 0, and one starting at
    // 30 opens level 2.
    if (level == labelEnds_.size()) labelEnds_.push_back(0);
    labelEnds_[level] = left + width + kLabelPad;
    label.level = static_cast<std::uint8_t>(std::min<std::size_t>(level, 255));
    if (!label.alignEnd) right_ = std::max(right_, left + width);
}

// Makes three passes: stretch the places, set the labels from the right, then stack them and
// collect metrics from the left. It may run many times for one unwrapped row; content_, springs_,
// metrics_ and right_ carry on between the calls.
void RowBuilder::flush(double stretch) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
        Item& item = items_[i];
        item.x += springsBefore_[i] * stretch;
        // Each dash brought one spring, so the note grows by exactly what its followers were
        // shifted.
        if (item.kind == Item::Kind::Note) item.width += item.dashes * stretch;
    }
    // A label stands over the digit of the note it changes, or after the last one.
    const double end = context_.options.margin + content_ + springs_ * stretch;
    double labelX = end;
    bool pieceAfter = false;
    // Going backwards, labelX is the digit of the nearest piece to the right. Bar lines and errors
    // are passed over, so a label before a bar line stands on the note after it.
    for (std::size_t i = items_.size(); i-- > 0;) {
        Item& item = items_[i];
        if (item.kind == Item::Kind::Label) {
            item.x = labelX;
            item.alignEnd = !pieceAfter;  // marks the trailing ones for stackLabel, reset there
        } else if (isPiece(item) || item.kind == Item::Kind::MultiRest) {
            labelX = item.x + item.lead + (item.accidental != Accidental::None ? style::kAccidentalWidth : 0);
            pieceAfter = true;
        }
    }
    for (Item& item : items_) {
        if (item.kind == Item::Kind::Label) {
            const bool trailing = item.alignEnd;
            item.alignEnd = false;
            stackLabel(item, trailing);
        }
        if (item.kind == Item::Kind::Error && context_.error != nullptr) {
            right_ = std::max(right_, std::max(context_.options.margin, item.x - 4) +
                                          textWidth(errorMessage(*context_.error), style::kErrorTextSize));
        }
        metrics_.add(item);
        if (item.charIndex >= 0) {
            // A negative charIndex means none yet; without this the minimum below would stay
            // negative.
            if (row_.charIndex < 0) row_.charIndex = item.charIndex;
            row_.charIndex = std::min(row_.charIndex, item.charIndex);
            row_.charEnd = std::max(row_.charEnd, item.charEnd);
        }
    }
    if (!items_.empty()) sink_.placed(rowIndex_, items_.data(), items_.size());
    items_.clear();
    springsBefore_.clear();
}

// Clears what belongs to one row. The pending bar, offset_, system_, top_ and rowIndex_ stay, as
// they carry the layout from row to row.
void RowBuilder::startRow() {
    row_ = Row{};
    metrics_ = RowMetrics{};
    empty_ = true;
    content_ = 0;
    springs_ = 0;
    right_ = 0;
    items_.clear();
    springsBefore_.clear();
    labelEnds_.clear();
    hasLast_ = false;
    barsInRow_ = 0;
}

// best[e] is the least cost of setting the first e bars, from[e] the bar its last row starts with.
// Three bars of 40 with gaps of 10 in a room of 100 come out as 1 and 2: the other order leaves
// one bar at the end and pays lonelyLast, 160000, against about 3778.
std::vector<std::uint32_t> RowBuilder::planRows(const std::vector<double>& widths,
                                                const std::vector<double>& gaps, double room) {
    const std::size_t n = widths.size();
    constexpr double kNever = std::numeric_limits<double>::infinity();
    // A row of one bar at the end would stand alone: only when nothing else fits.
    const double lonelyLast = 16 * room * room;
    // The fewest rows, filled row by row as far as they go; then the bars are shared as evenly
    // as that many rows allow, a row's count away from the even share costing like free room.
    std::size_t fewest = 0;
    for (std::size_t k = 0; k < n; ++fewest) {
        double width = widths[k++];
        while (k < n && width + gaps[k] + widths[k] <= room) width += gaps[k] + widths[k++];
    }
    const double share = fewest > 0 ? static_cast<double>(n) / static_cast<double>(fewest) : 1;
    const double perBar = room / 8;
    std::vector<double> best(n + 1, kNever);
    std::vector<std::size_t> from(n + 1, 0);
    best[0] = 0;
    for (std::size_t end = 1; end <= n; ++end) {
        double width = widths[end - 1];
        // No row can hold this bar, so there is no plan and next() fills row by row.
        if (width > room) return {};
        for (std::size_t start = end; start-- > 0;) {
            // The first bar's own gap is left out, as it vanishes at a row's start. The width only
            // grows as start falls, so the first overflow ends the search.
            if (start + 1 < end) width += widths[start] + gaps[start + 1];
            if (width > room) break;
            if (best[start] == kNever) continue;
            const double free = room - width, off = (static_cast<double>(end - start) - share) * perBar;
            double cost = best[start] + free * free + off * off;
            if (end == n && end - start == 1 && n > 1) cost += lonelyLast;
            // Of rows equally good, the shorter ones come last.
            if (cost < best[end] - 1e-6) {
                best[end] = cost;
                from[end] = start;
            }
        }
    }
    std::vector<std::uint32_t> rows;
    // Following from backwards yields the last row first: from[3] = 1 and from[1] = 0 give 2, 1,
    // reversed to 1, 2.
    for (std::size_t end = n; end > 0; end = from[end])
        rows.push_back(static_cast<std::uint32_t>(end - from[end]));
    std::reverse(rows.begin(), rows.end());
    return rows;
}

// Reads the song through a source of its own, so source_ does not move. An early return leaves
// plan_ empty, and planned_ is set first so that the song is not measured again for each row.
void RowBuilder::plan() {
    planned_ = true;
    if (!wraps() || context_.options.textLineStartsSystem) return;
    BarSource source(context_);
    BarContent bar;
    std::vector<double> widths, gaps;
    Previous last;
    bool any = false;
    while (source.next(bar)) {
        if (widths.size() >= kPlannedBars) return;
        double width = 0, gap = 0;
        Previous previous;
        bool inBar = false;
        for (Item& item : bar.items) {
            if (item.kind == Item::Kind::Label) continue;
            item.width = widthOf(item);
            if (!inBar) {
                gap = any ? gapBefore(&last, item).width : 0;
                width = item.width;
            } else {
                width += gapBefore(&previous, item).width + item.width;
            }
            previous = previousOf(item);
            inBar = true;
        }
        if (inBar) {
            last = previous;
            any = true;
        }
        // A bar of labels alone is entered with width 0, which keeps the planned counts in step
        // with barsInRow_.
        widths.push_back(width);
        gaps.push_back(gap);
    }
    plan_ = planRows(widths, gaps, context_.options.maxWidth - 2 * context_.options.margin);
}

bool RowBuilder::next() {
    if (!planned_) plan();
    startRow();
    const double room = context_.options.maxWidth - 2 * context_.options.margin;
    const auto rowIndex = static_cast<std::size_t>(rowIndex_);
    // 0 stands for no plan: the row is filled as far as it goes.
    const std::uint32_t planned = rowIndex < plan_.size() ? plan_[rowIndex] : 0;
    while (true) {
        if (!pullBar()) {
            if (empty_) return false;
            finish(true);
            return true;
        }
        const Item& first = bar_.items[offset_];
        if (carriesSystem(first) && first.system != system_) {
            if (!empty_) {
                // system_ changes only after finish, which stamps the finished row with the old
                // system.
                finish(true);
                system_ = first.system;
                return true;
            }
            system_ = first.system;
        }
        // The longest run of the bar that stays in this system.
        std::size_t end = offset_ + 1;
        while (end < bar_.items.size() &&
               !(carriesSystem(bar_.items[end]) && bar_.items[end].system != system_)) {
            ++end;
        }
        const bool planFull = planned > 0 && offset_ == 0 && barsInRow_ >= planned;
        // The fit is tested even in a planned row; the plan can only end a row earlier.
        if (!planFull && (!wraps() || content_ + widthToAdd(offset_, end) <= room)) {
            // A bar split over rows or systems does not count.
            if (offset_ == 0 && end == bar_.items.size()) ++barsInRow_;
            place(offset_, end);
            offset_ = end;
            continue;
        }
        // In a row that already holds something, the bar simply stays pending and opens the next
        // row.
        if (empty_) placeOversized(end);
        finish(false);
        return true;
    }
}

void RowBuilder::finish(bool lastOfSystem) {
    using namespace style;
    const Options& options = context_.options;
    const double room = options.maxWidth - 2 * options.margin;
    // The last row is set at its natural width unless it is nearly full.
    const bool nearlyFull = content_ >= kNearlyFull * room;
    // With a room of 600, a last row of 450 is under 480 and keeps its natural width; one of 500
    // with 20 springs gets a stretch of 5. The last two tests avoid a division by zero and a
    // negative stretch.
    const bool justify = (!lastOfSystem || nearlyFull) && wraps() && springs_ > 0 && content_ < room;
    row_.stretch = justify ? (room - content_) / springs_ : 0;
    flush(row_.stretch);
    row_.system = system_;
    row_.lastOfSystem = lastOfSystem;
    row_.top = top_;
    row_.labelBaseline = row_.top + metrics_.labelBand() - 3;
    row_.baseline = row_.top + metrics_.labelBand() + metrics_.aboveSpace() + kCap;
    row_.tieY = row_.baseline - kCap - 3 - metrics_.aboveDots * kOctaveStep;
    row_.lyricsTop = row_.baseline + metrics_.belowSpace();
    metrics_.placeSigns(row_);
    row_.height = metrics_.labelBand() + metrics_.aboveSpace() + kCap + metrics_.belowSpace() +
                  options.lyricLines * kLyricLine + (metrics_.error ? kErrorBand : 0) + kRowGap;
    if (justify) {
        row_.width = options.maxWidth;
    } else {
        row_.width = std::max(options.margin + content_, right_) + options.margin;
        // Labels or a message may widen the row up to maxWidth, but not past it; only placed
        // content wider than that can.
        if (wraps())
            row_.width = std::min(row_.width, std::max(options.maxWidth, options.margin * 2 + content_));
    }
    sink_.finished(row_);
    top_ += row_.height;
    ++rowIndex_;
}

// Meant to be taken between calls of next(), as the row being filled is not saved.
RowBuilder::Checkpoint RowBuilder::checkpoint() const {
    Checkpoint c;
    if (pending_ && offset_ < bar_.items.size()) {
        c.bar = barPosition_;
        c.offset = offset_;
        c.pending = true;
    } else {
        c.bar = source_.position();
    }
    c.top = top_;
    c.row = rowIndex_;
    c.system = system_;
    return c;
}

void RowBuilder::restore(const Checkpoint& c) {
    source_.seek(c.bar);
    pending_ = false;
    if (c.pending) {
        barPosition_ = c.bar;
        // The bar is read and measured again because the checkpoint holds only its position.
        // Without a pending bar, pullBar loads the next one and resets offset_ itself.
        pending_ = source_.next(bar_);
        if (pending_) measureBar();
        offset_ = c.offset;
    }
    top_ = c.top;
    rowIndex_ = c.row;
    system_ = c.system;
}

}  // namespace sonvaro::typeset
