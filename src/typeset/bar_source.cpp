/*
 * Cuts the timeline into bars of unplaced items, one bar (or one long rest) for each call of
 * next(). A shared position says where the next bar starts, which note is not yet drawn to its end
 * and which program change has no label yet; addNote(), addRests() and addMultiRest() advance it,
 * and a note that crosses a bar line stays current so that the next call picks it up again. When
 * the notes run out, finish() adds what closes the score and marks the walk done. A written song
 * is read from WrittenBars instead, with the same position.
 */
#include "typeset/bar_source.h"

#include <algorithm>
#include <limits>

#include "typeset/words.h"
#include "typeset/written_bars.h"

namespace sonvaro::typeset {

namespace {

using rhythm::onGrid;

std::int32_t charOf(std::uint32_t index) {
    return index == ScoreTimeline::kNoCharacter ? -1 : static_cast<std::int32_t>(index);
}

std::int64_t startOf(const TimedNote& n) { return onGrid(n.startTick); }
// The sum is put on the grid, not the length, so a note that ends where the next one starts still
// does so on the grid.
std::int64_t endOf(const TimedNote& n) { return onGrid(n.startTick + n.lengthTicks); }

bool isPiece(const Item& item) { return item.kind == Item::Kind::Note || item.kind == Item::Kind::Rest; }

}  // namespace

BarSource::BarSource(const LayoutContext& context)
    : context_(context), rests_(context), drawnEnd_(onGrid(context.timeline.endTick())) {
    pieces_.reserve(16);
    // A part of a score (a view's lines around the cursor) starts in the bar its first note sounds in.
    const auto& notes = context.timeline.notes;
    // Whole-number division drops the remainder: with bars of 1920 ticks, a first note at 4000
    // starts the walk at 3840.
    if (!notes.empty()) pos_.barStart = startOf(notes.front()) / context.barTicks * context.barTicks;
    if (context.written != nullptr) written_ = std::make_unique<WrittenBars>(context);
}

BarSource::~BarSource() = default;

void BarSource::addLabels(std::size_t n, std::int64_t tick, BarContent& bar) {
    const auto& programs = context_.timeline.programs;
    const TimedNote& note = context_.timeline.notes[n];
    // Without a character there is nothing to compare with; the pending program changes wait for a
    // later note or for finish().
    if (note.charIndex == ScoreTimeline::kNoCharacter) return;
    // Takes each change written up to this note, so two in a row give two labels on it, and
    // pos_.program keeps them from being labelled again.
    while (pos_.program < programs.size() && programs[pos_.program].charIndex <= note.charIndex) {
        const TimedProgram& program = programs[pos_.program++];
        Item label;
        label.kind = Item::Kind::Label;
        label.program = program.program;
        label.charIndex = charOf(program.charIndex);
        label.charEnd = label.charIndex + 1;
        label.note = static_cast<std::uint32_t>(n);
        label.system = context_.systemOf(note.charIndex);
        label.tick = tick;
        label.bar = bar.number;
        bar.items.push_back(label);
    }
}

bool BarSource::next(BarContent& bar) {
    if (written_) return written_->next(bar, pos_);
    bar.items.clear();
    if (pos_.done) return false;
    const auto& notes = context_.timeline.notes;
    const std::int64_t barStart = pos_.barStart;
    bar.start = barStart;
    bar.number = barStart / context_.barTicks + 1;
    // Signs hold to the bar line only; this must come before the first addNote() call of the new
    // bar.
    accidentals_.clear();
    if (pos_.note >= notes.size()) {
        // Nothing plays at all: only an error or labels to show, if anything.
        finish(bar, false);
        return !bar.items.empty();
    }
    if (addMultiRest(bar)) return true;

    const std::int64_t barEnd = barStart + context_.barTicks;
    const std::size_t firstPiece = bar.items.size();
    // A note from an earlier bar passes this test too, since only its start is compared; that is
    // how a held note gets its remaining pieces.
    while (pos_.note < notes.size() && startOf(notes[pos_.note]) < barEnd) {
        const bool goesOn = rests_.isRest(pos_.note) ? addRests(bar) : addNote(bar);
        if (goesOn) break;  // into the next bar
    }
    markGroups(bar, firstPiece);
    if (pos_.note >= notes.size()) {
        // The last bar counts as complete only when the music ends exactly on its bar line.
        finish(bar, drawnEnd_ == barEnd);
        return true;
    }
    Item line;
    line.kind = Item::Kind::Bar;
    line.tick = barEnd;
    line.bar = bar.number;
    line.system = bar.items.empty() ? 0 : bar.items.back().system;
    bar.items.push_back(line);
    pos_.barStart = barEnd;
    return true;
}

bool BarSource::addMultiRest(BarContent& bar) {
    const auto& notes = context_.timeline.notes;
    const std::size_t first = pos_.note;
    // A rest that starts inside the bar is left to addRests(); one that began earlier may still
    // fill whole bars from here on.
    if (!rests_.isRest(first) || startOf(notes[first]) > pos_.barStart) return false;
    const std::size_t last = rests_.lastOfRun(first, std::numeric_limits<std::int64_t>::max());
    // Counts whole bars only: with 1920 ticks to a bar, 4800 ticks of rest give 2, and the 960
    // left over are drawn by addRests() in a later call.
    const std::int64_t bars = (endOf(notes[last]) - pos_.barStart) / context_.barTicks;
    if (bars < 2) return false;
    const bool fresh = startOf(notes[first]) == pos_.barStart;
    // A rest that began in an earlier bar got its labels there.
    if (fresh) addLabels(first, pos_.barStart, bar);
    const std::int64_t end = pos_.barStart + bars * context_.barTicks;
    Item rest;
    rest.kind = Item::Kind::MultiRest;
    rest.tick = pos_.barStart;
    rest.ticks = end - pos_.barStart;
    rest.bar = bar.number;
    rest.groupStart = true;
    rest.system = context_.systemOf(notes[first].charIndex);
    rests_.characters(first, last, pos_.barStart, end, rest);
    bar.items.push_back(rest);
    while (pos_.note <= last && endOf(notes[pos_.note]) <= end) ++pos_.note;
    pos_.barStart = end;
    if (pos_.note >= notes.size()) {
        finish(bar, true);
        return true;
    }
    Item line;
    line.kind = Item::Kind::Bar;
    line.tick = end;
    // The bar that ends here, not the one that started: a rest of 4 bars from bar 5 closes bar 8.
    line.bar = bar.number + bars - 1;
    line.system = rest.system;
    bar.items.push_back(line);
    return true;
}

bool BarSource::addRests(BarContent& bar) {
    const auto& notes = context_.timeline.notes;
    const std::int64_t barStart = pos_.barStart, barEnd = barStart + context_.barTicks;
    const std::size_t first = pos_.note;
    if (startOf(notes[first]) >= barStart) addLabels(first, startOf(notes[first]), bar);
    const std::size_t last = rests_.lastOfRun(first, barEnd);
    const std::int64_t from = std::max(startOf(notes[first]), barStart);
    const std::int64_t to = std::min(endOf(notes[last]), barEnd);
    const std::int32_t system = context_.systemOf(notes[first].charIndex);
    pieces_.clear();
    // A rest with no length on the grid draws nothing, but is still passed over below.
    if (from < to) rhythm::splitOnBeats(context_.options.metre, barStart, from, to, true, pieces_);
    for (const rhythm::Piece& piece : pieces_) {
        Item item;
        item.kind = Item::Kind::Rest;
        item.digit = '0';
        item.tick = piece.tick;
        item.ticks = piece.value.ticks;
        item.underlines = piece.value.underlines;
        item.bar = bar.number;
        item.system = system;
        rests_.characters(first, last, piece.tick, piece.tick + piece.value.ticks, item);
        bar.items.push_back(item);
    }
    while (pos_.note <= last && endOf(notes[pos_.note]) <= barEnd) ++pos_.note;
    return pos_.note <= last;
}

bool BarSource::addNote(BarContent& bar) {
    const auto& notes = context_.timeline.notes;
    const std::int64_t barStart = pos_.barStart, barEnd = barStart + context_.barTicks;
    const std::size_t n = pos_.note;
    const TimedNote& note = notes[n];
    const std::int64_t start = startOf(note), end = endOf(note);
    const bool fresh = start >= barStart;
    const Spelling spelling = spell(note.noteNumber, context_.options.tonicNote);
    if (fresh) {
        addLabels(n, start, bar);
    } else {
        accidentals_.tiedIn(spelling);
    }
    Item base;
    base.kind = Item::Kind::Note;
    base.digit = spelling.digit;
    base.octave = static_cast<std::int8_t>(std::clamp(spelling.octave, -127, 127));
    base.charIndex = charOf(note.charIndex);
    base.charEnd = base.charIndex < 0 ? -1 : charOf(note.charEnd);
    base.note = static_cast<std::uint32_t>(n);
    base.system = context_.systemOf(note.charIndex);
    base.bar = bar.number;
    pieces_.clear();
    if (start == end) {
        pieces_.push_back({start, rhythm::Value{}});  // shorter than the grid: a small digit
    } else {
        rhythm::splitOnBeats(context_.options.metre, barStart, std::max(start, barStart),
                             std::min(end, barEnd), false, pieces_);
    }
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
        Item item = base;
        item.tick = pieces_[k].tick;
        item.ticks = pieces_[k].value.ticks;
        item.underlines = pieces_[k].value.underlines;
        item.dashes = pieces_[k].value.dashes;
        item.dot = pieces_[k].value.dot;
        item.grace = start == end;
        item.tieFromPrevious = k > 0 || !fresh;
        // A note running 2880 ticks from the start of a 1920 bar has 960 left, so its last piece
        // here ties on although no piece follows it in this bar.
        item.tieToNext = k + 1 < pieces_.size() || end > barEnd;
        // Only the attack takes a sign. Asking sign() for a tied-in piece would find TiedSharp and
        // print a second sharp.
        if (k == 0 && fresh) {
            item.accidental = accidentals_.sign(spelling);
            item.inexact = start != note.startTick || end != note.startTick + note.lengthTicks;
            if (!item.grace && !context_.verses.empty())
                applyWordRoom(wordRoomOf(context_, static_cast<std::uint32_t>(n)), 0, item);
        }
        bar.items.push_back(item);
    }
    // pos_.note stays on this note, and its start then lies before the next bar's, which marks it
    // as tied in.
    if (end > barEnd) return true;
    ++pos_.note;
    return false;
}

// Pieces within one beat form a group, read together and joined by their underlines; a piece
// over a beat (whole beats, a dotted quarter) stands alone.
void BarSource::markGroups(BarContent& bar, std::size_t firstPiece) const {
    constexpr std::int64_t kAlone = std::numeric_limits<std::int64_t>::min();
    const std::int64_t beat = context_.beatTicks;
    std::int64_t previous = kAlone;
    bool any = false;
    for (std::size_t i = firstPiece; i < bar.items.size(); ++i) {
        Item& item = bar.items[i];
        if (!isPiece(item)) continue;
        const std::int64_t first = (item.tick - bar.start) / beat;
        // Uses the last tick inside the piece, so one that ends on the beat does not reach into
        // the next. With a beat of 480, ticks 240 to 480 give beat 0 twice, a group; 0 to 720 give
        // 0 and 1, so the piece stands alone.
        const std::int64_t last = item.ticks == 0 ? first : (item.tick + item.ticks - 1 - bar.start) / beat;
        const std::int64_t group = first == last ? first : kAlone;
        item.groupStart = !any || group == kAlone || group != previous;
        previous = group;
        any = true;
    }
}

void BarSource::finish(BarContent& bar, bool barComplete) {
    const auto& programs = context_.timeline.programs;
    const std::int32_t system = bar.items.empty() ? 0 : bar.items.back().system;
    // Read before the loop below uses up the program changes, because the closing line at the end
    // depends on it too.
    const bool trailing = pos_.program < programs.size() || context_.error != nullptr;
    if (barComplete && trailing) {
        Item line;
        line.kind = Item::Kind::Bar;
        line.tick = drawnEnd_;
        line.bar = bar.number;
        line.system = system;
        bar.items.push_back(line);
    }
    while (pos_.program < programs.size()) {
        const TimedProgram& program = programs[pos_.program++];
        Item label;
        label.kind = Item::Kind::Label;
        label.program = program.program;
        label.charIndex = charOf(program.charIndex);
        label.charEnd = label.charIndex + 1;
        label.tick = drawnEnd_;
        label.bar = bar.number;
        label.system = context_.systemOf(program.charIndex);
        bar.items.push_back(label);
    }
    // An error takes the place of the closing line. Otherwise the score's end gets the final bar,
    // and a part of a score gets a plain line only if its last bar is full and no trailing label
    // already brought one.
    if (context_.error != nullptr) {
        Item error;
        error.kind = Item::Kind::Error;
        error.charIndex = static_cast<std::int32_t>(context_.error->index());
        error.charEnd = error.charIndex + 1;
        error.tick = drawnEnd_;
        error.bar = bar.number;
        error.system = context_.systemOf(static_cast<std::uint32_t>(context_.error->index()));
        error.groupStart = true;
        bar.items.push_back(error);
    } else if ((!bar.items.empty() || !context_.timeline.notes.empty()) &&
               (context_.options.endsScore || (barComplete && !trailing))) {
        Item line;
        line.kind = Item::Kind::Bar;
        line.finalBar = context_.options.endsScore;
        line.tick = drawnEnd_;
        line.bar = bar.number;
        line.system = system;
        bar.items.push_back(line);
    }
    pos_.done = true;
}

}  // namespace sonvaro::typeset
