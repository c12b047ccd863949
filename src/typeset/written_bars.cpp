/*
 * Turns the bars of a written song into items to draw, one bar a call. next() walks a bar's notes
 * in exact fractions, addNote() cuts them into pieces on the tick grid, and a last pass marks
 * where beat groups start as it copies the pieces to the caller's BarContent. What carries over
 * between bars travels in the caller's Position; the lists of pieces, splits and accidentals are
 * scratch, emptied before use, so a saved Position can be resumed. A tie from an earlier bar is
 * found by looking back through the song's flat list of notes.
 */
#include "typeset/written_bars.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "typeset/words.h"

namespace sonvaro::typeset {

namespace {

constexpr std::int64_t kWhole = 1600;

// An exact time in whole notes: a tuplet's notes fall between the ticks.
struct Time {
    std::int64_t num = 0, den = 1;

    // Reduces by the greatest common divisor, which keeps sums along a bar small. `den` stays
    // above zero, as the divisions below need: a denominator of zero or less gives 0/1, a time of
    // no length.
    static Time of(std::int64_t n, std::int64_t d) {
        if (d <= 0) return {};
        const std::int64_t g = std::gcd(n, d);
        return {n / g, d / g};
    }
    Time operator+(Time o) const {
        const std::int64_t l = std::lcm(den, o.den);
        return of(num * (l / den) + o.num * (l / o.den), l);
    }
    Time times(std::int64_t n, std::int64_t d) const { return of(num * n, den * d); }
    // Two tests: the time must fall on a whole tick, and that tick on a grid line. 1/12 fails the
    // first, as 1600 / 12 leaves 4 over.
    bool onGrid() const { return (num * kWhole) % den == 0 && ((num * kWhole) / den) % rhythm::kGrid == 0; }
    // At or before, on the grid.
    std::int64_t ticks() const { return rhythm::onGrid(num * kWhole / den); }
};

std::int32_t systemOf(const LayoutContext& context, std::int32_t charIndex) {
    return charIndex < 0 ? 0 : context.systemOf(static_cast<std::uint32_t>(charIndex));
}

// A tie is stored on its earlier note, so this walks back over graces to the nearest main note,
// across a bar line if need be. The song's first note has nothing before it and gives false.
bool tiedIn(const WrittenSong& song, std::uint32_t n) {
    // The note before it (grace notes lead to their own note, never tie).
    for (std::uint32_t k = n; k-- > 0;) {
        if (!song.notes[k].grace)
            return song.notes[k].tieToNext && song.notes[n].kind == WrittenNote::Kind::Note;
    }
    return false;
}

// The room a note needs beside its digit: its words are centred on the digit and keep a gap
// from their neighbours' (each note takes the half of its own words on either side), its chord
// name starts over the digit and keeps clear of the next one.
void makeRoom(const WrittenNote& note, Item& item) {
    using namespace style;
    if (note.grace) return;
    WordRoom room;
    for (const std::string& syllable : note.syllables) {
        const double half = wordWidth(syllable, kLyricSize) / 2 + words::kGap;
        room.take(half, half);
    }
    // Reach to the right of the digit's centre: the name starts about half a digit left of it, so
    // that half comes off the width.
    const double chord = note.chord.empty() ? 0 : textWidth(note.chord, kChordSize) + 3 - kDigitWidth / 2;
    applyWordRoom(room, chord, item);
}

}  // namespace

// Finds the first bar that starts after `n` and steps back one, so the bars must be in order of
// `firstNote`. With bars starting at notes 0, 4, 4 and 8, note 4 gives index 2: the empty bar at
// index 1 is passed over. A number past the last note gives the last bar, and a song without bars
// gives 0.
std::size_t barOfNote(const WrittenSong& song, std::uint32_t n) {
    const auto after =
        std::upper_bound(song.bars.begin(), song.bars.end(), n,
                         [](std::uint32_t v, const WrittenBar& bar) { return v < bar.firstNote; });
    return after == song.bars.begin() ? 0 : static_cast<std::size_t>(after - song.bars.begin()) - 1;
}

// Keeps references to the context and to the song behind `context.written`: that pointer must be
// set, and both must outlive this object.
WrittenBars::WrittenBars(const LayoutContext& context) : context_(context), song_(*context.written) {}

std::int64_t WrittenBars::numberOf(std::size_t index) const {
    return static_cast<std::int64_t>(index) + (!song_.bars.empty() && song_.bars.front().pickup ? 0 : 1);
}

// Compares the note with what its digit and octave last were in this bar, plain if not met yet,
// and records the new state. A 4 raised by one gets a sharp, a plain 4 after it a natural, and the
// next plain 4 nothing. The same digit in another octave is reckoned apart. Rests leave the record
// alone.
Accidental WrittenBars::sign(const WrittenNote& note, bool tied) {
    if (note.kind != WrittenNote::Kind::Note) return Accidental::None;
    auto held = std::find_if(held_.begin(), held_.end(), [&note](const Held& h) {
        return h.digit == note.digit && h.octave == note.octave;
    });
    const std::int8_t current = held == held_.end() ? 0 : held->alter;
    // Inserting may move the list, so the iterator is taken again from the result before it is
    // written through.
    if (held == held_.end()) held = held_.insert(held_.end(), Held{note.digit, note.octave, 0});
    held->alter = note.alter;
    if (tied || note.alter == current) return Accidental::None;
    return note.alter > 0 ? Accidental::Sharp : (note.alter < 0 ? Accidental::Flat : Accidental::Natural);
}

// Appends the pieces of note `n` to pieces_, with `start` and `end` in song ticks. Equal ticks
// outside a tuplet make a single small digit, which is also how next() asks for a grace note.
void WrittenBars::addNote(std::uint32_t n, std::int64_t start, std::int64_t end, bool inTuplet,
                          std::int64_t group, std::int64_t barStart, const Metre& metre) {
    const WrittenNote& note = song_.notes[n];
    const bool rest = note.kind == WrittenNote::Kind::Rest;
    split_.clear();
    if (inTuplet) {
        // Its written value, wherever the tuplet puts it.
        const std::int64_t written = Time::of(note.num, note.den).ticks();
        if (const std::optional<rhythm::Value> value = rhythm::valueOf(written)) {
            split_.push_back({start, *value});
        } else {
            // `start` also stands in for the bar's start, so beats are counted from the note
            // itself.
            rhythm::splitOnBeats(metre, start, start, start + written, rest, split_);
        }
    } else if (start < end) {
        rhythm::splitOnBeats(metre, barStart, start, end, rest, split_);
    } else {
        split_.push_back({start, rhythm::Value{}});  // finer than the grid: a small digit
    }
    const bool tied = !note.grace && tiedIn(song_, n);
    Item base;
    base.kind = rest ? Item::Kind::Rest : Item::Kind::Note;
    base.digit = rest ? '0' : note.digit;
    base.octave = rest ? 0 : note.octave;
    base.charIndex = note.charIndex;
    base.charEnd = note.charEnd;
    base.note = n;
    base.system = systemOf(context_, note.charIndex);
    const std::int64_t beat = metre.beatTicks();
    for (std::size_t k = 0; k < split_.size(); ++k) {
        Piece& piece = pieces_.emplace_back();
        Item& item = piece.item;
        item = base;
        item.tick = split_[k].tick;
        item.ticks = split_[k].value.ticks;
        item.underlines = split_[k].value.underlines;
        item.dashes = split_[k].value.dashes;
        item.dot = split_[k].value.dot;
        item.grace = start == end && !inTuplet;
        // A rest split on the beat is rests side by side, never tied.
        item.tieFromPrevious = !rest && (k > 0 || tied);
        item.tieToNext = !rest && (k + 1 < split_.size() || note.tieToNext);
        // Things that belong to the note once go on its first piece. sign() changes held_ as well,
        // so it must run once a note and not once a piece.
        if (k == 0) {
            item.accidental = sign(note, tied);
            makeRoom(note, item);
            // Before `::` C++ looks up only namespaces and types, so this `sign` is not the member
            // function called above.
            if (!note.chord.empty()) item.signs |= sign::kChord;
            if (note.fermata) item.signs |= sign::kFermata;
            if (!note.dynamic.empty()) item.signs |= sign::kDynamic;
        }
        if (note.slurStart || note.slurStops > 0) item.signs |= sign::kSlur;
        if (inTuplet) item.signs |= sign::kTuplet;
        if (k + 1 == split_.size()) {
            item.signs |= sign::kEnds;
            if (note.breathAfter) item.signs |= sign::kBreath;
        }
        if (inTuplet) {
            piece.group = group;
        } else {
            const std::int64_t first = (item.tick - barStart) / beat;
            // The last tick inside the piece decides, hence the - 1. With a beat of 400, a piece
            // of 200 ticks at offset 200 ends in beat 0 and stays in its group; one of 400 ticks
            // there reaches tick 599, in beat 1, and gets a negative key.
            const std::int64_t last =
                item.ticks == 0 ? first : (item.tick + item.ticks - 1 - barStart) / beat;
            // A piece over a beat stands alone: a key no other piece has.
            piece.group = first == last ? first : -1 - static_cast<std::int64_t>(pieces_.size());
        }
    }
}

bool WrittenBars::next(BarContent& bar, BarSource::Position& pos) {
    bar.items.clear();
    const auto& bars = song_.bars;
    if (pos.done || pos.note >= bars.size()) {
        pos.done = true;
        return false;
    }
    const std::size_t b = pos.note;
    const WrittenBar& written = bars[b];
    bar.start = pos.barStart;
    bar.number = numberOf(b);
    held_.clear();
    const std::int32_t firstSystem = written.firstNote < written.endNote
                                         ? systemOf(context_, song_.notes[written.firstNote].charIndex)
                                         : 0;
    if (written.repeatStart && pos.program == 0) {
        Item line;
        line.kind = Item::Kind::Bar;
        line.barStyle = BarStyle::RepeatStart;
        line.tick = bar.start;
        line.bar = bar.number;
        line.note = static_cast<std::uint32_t>(b);
        line.system = firstSystem;
        bar.items.push_back(line);
    }
    pieces_.clear();
    const Metre& metre = written.metre;
    // Time since the bar's start, kept exact: three triplet eighths of 1/12 add up to 1/4, where
    // rounded ticks would drift.
    Time at;
    bool inTuplet = false;
    Time tupletScale = Time::of(1, 1);
    std::int64_t tupletGroup = 0;
    std::vector<std::uint32_t> graces;
    for (std::uint32_t n = written.firstNote; n < written.endNote && n < song_.notes.size(); ++n) {
        const WrittenNote& note = song_.notes[n];
        if (note.grace) {
            graces.push_back(n);
            continue;
        }
        if (note.tupletCount > 0 && note.tupletIn > 0) {
            inTuplet = true;
            tupletScale = Time::of(note.tupletIn, note.tupletCount);
            // One key for the whole tuplet, so it stays together across beats. The offset keeps it
            // clear of beat numbers, and `n` tells neighbouring tuplets apart.
            tupletGroup = (1LL << 40) + n;
        }
        const Time length = Time::of(note.num, note.den).times(tupletScale.num, tupletScale.den);
        const Time end = at + length;
        const std::size_t firstPiece = pieces_.size();
        addNote(n, bar.start + at.ticks(), bar.start + end.ticks(), inTuplet, tupletGroup, bar.start, metre);
        // Outside a tuplet, a note that starts or ends off the grid was rounded to fit; the mark
        // goes on its first piece alone.
        if (!inTuplet && (!at.onGrid() || !end.onGrid())) {
            for (std::size_t k = firstPiece; k < pieces_.size(); ++k)
                pieces_[k].item.inexact = k == firstPiece;
        }
        if (!graces.empty() || note.program >= 0) {
            // Graces lead into the note's first piece, in its group; an instrument change is
            // labelled on the first of them.
            std::vector<Piece> before;
            for (const std::uint32_t g : graces) {
                // Graces are built at the tail of pieces_, copied out and cut off again, then
                // inserted before the main note. They need its first piece for their tick and
                // group, so the main note is added first.
                const std::size_t mark = pieces_.size();
                addNote(g, pieces_[firstPiece].item.tick, pieces_[firstPiece].item.tick, false, 0, bar.start,
                        metre);
                for (std::size_t k = mark; k < pieces_.size(); ++k) {
                    pieces_[k].group = pieces_[firstPiece].group;
                    pieces_[k].item.grace = true;
                    before.push_back(pieces_[k]);
                }
                pieces_.resize(mark);
            }
            if (note.program >= 0) {
                Piece label;
                label.item.kind = Item::Kind::Label;
                label.item.program = static_cast<std::uint8_t>(std::clamp<int>(note.program, 0, 127));
                label.item.charIndex = note.charIndex;
                label.item.charEnd = note.charIndex >= 0 ? note.charIndex + 1 : -1;
                label.item.note = n;
                label.item.tick = pieces_[firstPiece].item.tick;
                label.item.system = pieces_[firstPiece].item.system;
                // Put in front of the graces, so the label precedes everything that belongs to
                // this note.
                before.insert(before.begin(), label);
            }
            pieces_.insert(pieces_.begin() + static_cast<std::ptrdiff_t>(firstPiece), before.begin(),
                           before.end());
            graces.clear();
        }
        at = end;
        if (note.tupletEnd) {
            inTuplet = false;
            tupletScale = Time::of(1, 1);
        }
    }
    // Beat groups: a new key starts one.
    bool any = false;
    std::int64_t previous = 0;
    for (Piece& piece : pieces_) {
        Item& item = piece.item;
        item.bar = bar.number;
        // A label leaves `previous` alone, so an instrument change does not break a beat group.
        if (item.kind == Item::Kind::Label) {
            bar.items.push_back(item);
            continue;
        }
        item.groupStart = !any || piece.group != previous;
        previous = piece.group;
        any = true;
        bar.items.push_back(item);
    }
    if (!written.ending.empty() || !written.atStart.empty()) {
        // Over the bar's start: whatever comes first carries the room for it.
        for (Item& item : bar.items) {
            if (item.kind != Item::Kind::Label) {
                item.signs |= sign::kOver;
                break;
            }
        }
    }

    // The next bar starts after this bar's stated length, whatever its notes add up to; a pickup
    // of 1/4 moves it on by 400 ticks.
    pos.barStart = bar.start + Time::of(written.num, written.den).ticks();
    pos.program = 0;
    const bool last = b + 1 >= bars.size();
    if (written.end != WrittenBar::Line::None) {
        Item line;
        line.kind = Item::Kind::Bar;
        line.tick = pos.barStart;
        line.bar = bar.number;
        line.note = static_cast<std::uint32_t>(b);
        // The closing line stays in the system of the bar's last item, even when the bar began in
        // an earlier one.
        line.system = bar.items.empty() ? firstSystem : bar.items.back().system;
        switch (written.end) {
        case WrittenBar::Line::Double: line.barStyle = BarStyle::Double; break;
        case WrittenBar::Line::Final:
            line.barStyle = BarStyle::Final;
            line.finalBar = true;
            break;
        case WrittenBar::Line::RepeatEnd:
            line.barStyle = BarStyle::RepeatEnd;
            if (!last && bars[b + 1].repeatStart) {
                line.barStyle = BarStyle::RepeatBoth;
                // Tells the next call that the opening repeat sign is already drawn; without it
                // the sign would appear twice.
                pos.program = 1;
            }
            break;
        default: break;
        }
        if (!written.atEnd.empty() || written.endingEnds) line.signs |= sign::kOver;
        bar.items.push_back(line);
    }
    ++pos.note;
    if (last) pos.done = true;
    return true;
}

}  // namespace sonvaro::typeset
