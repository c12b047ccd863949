/*
 * Turns the items of a written song's rows into marks: bar lines, ending brackets, slurs, tuplets,
 * chords, dynamics, bar texts and syllables. For each row the caller runs begin, then item for the
 * row's items from left to right, then end. Bar items go to barLine, barStarts and barEnds, digits
 * to piece, and the words are drawn by a separate call to lyrics. Open endings, slurs and tuplets
 * are kept as members between calls and across rows, so rows must come in order. A single bar line
 * is held back until the next item shows whether a repeat sign takes its place.
 */
#include "typeset/signs.h"

#include <algorithm>

#include "typeset/written_bars.h"

namespace sonvaro::typeset {

using namespace style;

namespace {

// A grace note's slur to its note: its ends this far under the ties' line (apart from a tie or
// a slur of the melody), bulging up this much.
constexpr double kGraceSlurDrop = 1.5, kGraceSlurRise = 3;

// The item's x includes its lead space and any accidental, so signs are placed from the digit
// itself.
double digitLeft(const Item& item) {
    return item.x + item.lead + (item.accidental != Accidental::None ? kAccidentalWidth : 0);
}
double digitWidth(const Item& item) { return item.grace ? kGraceWidth : kDigitWidth; }
double digitCentre(const Item& item) { return digitLeft(item) + digitWidth(item) / 2; }

// A segno or coda sign (one musical symbol) is drawn as large as a digit; words at text size.
double sizeOf(const std::string& text) {
    // Exactly four bytes means one character, so words that merely contain such a sign keep the
    // text size.
    return text.size() == 4 && text.compare(0, 3, "\xF0\x9D\x84") == 0 ? kDigitSize : kBarTextSize;
}

}  // namespace

// The written song is dereferenced untested, so the context must have one.
SignPainter::SignPainter(const LayoutContext& context, std::vector<Mark>& marks, TextTable& texts)
    : context_(context), song_(*context.written), marks_(marks), texts_(texts) {}

Mark& SignPainter::add(Mark::Kind kind, Mark::Role role, const Item* item, double x, double y, double x2,
                       double y2, double size) {
    return appendMark(marks_, kind, role, item, x, y, x2, y2, size);
}

void SignPainter::text(Mark::Role role, const Item* item, double x, double y, double size, std::string text,
                       double x2, bool alignEnd) {
    Mark& m = add(Mark::Kind::Text, role, item, x, y, x2, 0, size);
    m.text = texts_.add(std::move(text));
    m.alignEnd = alignEnd;
    // A bar text at digit size is a musical sign rather than words, and stays regular.
    m.bold = role == Mark::Role::Dynamic || (role == Mark::Role::BarText && size < kDigitSize) ||
             role == Mark::Role::EndingNumber;
}

// Resets what belongs to one row and moves whatever is still open to the left edge. With a margin
// of 16, an open ending resumes at 12 and open slurs at 10.
void SignPainter::begin(const Row& row) {
    row_ = row;
    pending_ = false;
    lineEnd_ = context_.options.margin;
    lastNote_ = Item::kNoNote;
    // What goes on from the row before starts again at this one's edge.
    if (endingOpen_) endingX_ = context_.options.margin - 4;
    for (double& x : slurs_) x = context_.options.margin - 6;
    graceSlurX_ = -1;  // grace notes share a row with their note
    if (tupletOpen_) tupletX_ = context_.options.margin;
}

// Draws a bar line still held back, then the part of each open ending and slur that lies on this
// row. They stay open, so begin can take them up again. For a width of 500 and a margin of 16 they
// run to 488, a little past the last bar line's place.
void SignPainter::end() {
    flushBarLine();
    const double edge = row_.width - context_.options.margin + 4;
    if (endingOpen_) {
        add(Mark::Kind::Line, Mark::Role::EndingLine, nullptr, endingX_, row_.barTextBaseline - 11, edge,
            row_.barTextBaseline - 11, kBarStroke);
    }
    for (const double x : slurs_)
        add(Mark::Kind::Arc, Mark::Role::Slur, nullptr, x, row_.slurY, edge, row_.slurY, kSlurRise);
}

void SignPainter::item(const Item& item) {
    // Returns before any flush, so a label between a single line and a repeat start does not
    // separate the two.
    if (item.kind == Item::Kind::Label) return;
    if (item.kind == Item::Kind::Bar) {
        const std::size_t bar = item.note;
        // For this style `note` is the bar that begins, so barStarts is called; for the other
        // styles it is the bar that ends.
        if (item.barStyle == BarStyle::RepeatStart) {
            // Drawn where the single line before it stood, instead of it.
            const double x = pending_ ? pendingLine_.x : item.x;
            pending_ = false;
            barLine(item, x);
            barStarts(bar, item);
            return;
        }
        flushBarLine();
        if (item.barStyle == BarStyle::Single && !item.finalBar) {
            pending_ = true;
            pendingLine_ = item;
        } else {
            barLine(item, item.x);
        }
        // The closing bar's texts and bracket are placed now, even if its line is still held back.
        barEnds(bar, item);
        return;
    }
    // Must come before barStarts, which reads the `lineEnd_` set by drawing the line.
    flushBarLine();
    if (item.kind == Item::Kind::Note || item.kind == Item::Kind::Rest) {
        if (item.note != Item::kNoNote && item.note < song_.notes.size()) {
            const std::size_t bar = barOfNote(song_, item.note);
            // `bar_` keeps a bar opened by a repeat sign from being opened again at its first
            // note.
            if (bar != bar_) barStarts(bar, item);
            piece(item);
        }
    }
}

void SignPainter::flushBarLine() {
    if (!pending_) return;
    pending_ = false;
    barLine(pendingLine_, pendingLine_.x);
}

// Offsets are stroke centres, so each drawing fills its style's width. A repeat end's thick stroke
// at 8.5 is 3 wide and covers 7 to 10, the whole of kRepeatWidth; a repeat start is its mirror
// image. RepeatBoth is symmetrical about 8.5, the middle of its 17 points.
void SignPainter::barLine(const Item& item, double x) {
    const double top = row_.baseline - kCap - 5, bottom = row_.baseline + 5;
    // The dots sit 3.5 above and below the middle of a digit: 10 and 3 points over the baseline.
    const double dotHigh = row_.baseline - kCap / 2 - 3.5, dotLow = row_.baseline - kCap / 2 + 3.5;
    const auto thin = [&](double at) {
        add(Mark::Kind::Line, Mark::Role::BarLine, &item, at, top, at, bottom, kBarStroke);
    };
    const auto thick = [&](double at) {
        add(Mark::Kind::Line, Mark::Role::FinalBar, &item, at, top, at, bottom, kThickStroke);
    };
    const auto dots = [&](double at) {
        add(Mark::Kind::Dot, Mark::Role::RepeatDot, &item, at, dotHigh, 0, 0, kRepeatDotRadius);
        add(Mark::Kind::Dot, Mark::Role::RepeatDot, &item, at, dotLow, 0, 0, kRepeatDotRadius);
    };
    switch (item.barStyle) {
    case BarStyle::Single:
        thin(x + kBarStroke / 2);
        if (item.finalBar) thick(x + kFinalBarWidth - kThickStroke / 2);
        break;
    case BarStyle::Double:
        thin(x + 0.5);
        thin(x + 3.5);
        break;
    case BarStyle::Final:
        thin(x + kBarStroke / 2);
        thick(x + kFinalBarWidth - kThickStroke / 2);
        break;
    case BarStyle::RepeatStart:
        thick(x + 1.5);
        thin(x + 5.5);
        dots(x + 8.5);
        break;
    case BarStyle::RepeatEnd:
        dots(x + 1.5);
        thin(x + 4.5);
        thick(x + 8.5);
        break;
    case BarStyle::RepeatBoth:
        dots(x + 1.5);
        thin(x + 4.5);
        thick(x + 8.5);
        thin(x + 12.5);
        dots(x + 15.5);
        break;
    }
    // Taken from the item's own place rather than `x`, which differs when a repeat start was drawn
    // where the held line stood.
    lineEnd_ = item.x + item.width;
}

// Opens a bar once, whether reached from a repeat sign or from its first note; a repeated or
// out-of-range index does nothing.
void SignPainter::barStarts(std::size_t bar, const Item& item) {
    if (bar == bar_ || bar >= song_.bars.size()) return;
    bar_ = bar;
    const WrittenBar& written = song_.bars[bar];
    const double x = item.kind == Item::Kind::Bar ? item.x + item.width + 2 : digitLeft(item);
    // An ending that opens at a note starts from `lineEnd_`: the last bar line's right side, or
    // the margin at the start of a row.
    if (!written.ending.empty()) {
        // The bracket starts at the bar line (or the row's start), its hook down to the numbers.
        const double left = item.kind == Item::Kind::Bar ? item.x + item.width : lineEnd_;
        endingOpen_ = true;
        endingX_ = left + 1;
        const double top = row_.barTextBaseline - 11;
        add(Mark::Kind::Line, Mark::Role::EndingLine, &item, endingX_, top, endingX_, top + 12, kBarStroke);
        text(Mark::Role::EndingNumber, &item, endingX_ + 3, row_.barTextBaseline, kBarTextSize,
             written.ending);
    }
    // After the ending's number when both stand there, one after the other.
    double at = x + (written.ending.empty() ? 0 : textWidth(written.ending, kBarTextSize) + 8);
    for (const std::string& sign : written.atStart) {
        const double size = sizeOf(sign);
        text(Mark::Role::BarText, &item, at, row_.barTextBaseline, size, sign);
        // Texts follow one another by estimated width: "Fine" at size 11 takes 26.4, so the next
        // starts 32.4 further on.
        at += textWidth(sign, size) + 6;
    }
}

// Draws from `endingX_`, which begin moved to this row's left edge if the ending opened on an
// earlier row.
void SignPainter::closeEnding(double x, bool hook) {
    const double top = row_.barTextBaseline - 11;
    add(Mark::Kind::Line, Mark::Role::EndingLine, nullptr, endingX_, top, x, top, kBarStroke);
    if (hook) add(Mark::Kind::Line, Mark::Role::EndingLine, nullptr, x, top, x, top + 12, kBarStroke);
    endingOpen_ = false;
}

void SignPainter::barEnds(std::size_t bar, const Item& line) {
    if (bar >= song_.bars.size()) return;
    const WrittenBar& written = song_.bars[bar];
    if (written.endingEnds && endingOpen_) {
        // A first ending closes down to its repeat sign; the last one stays open.
        const bool hook = line.barStyle == BarStyle::RepeatEnd || line.barStyle == BarStyle::RepeatBoth;
        // Stopping 1 point before the line, while a new ending starts 1 point after it, keeps
        // neighbouring brackets apart.
        closeEnding(line.x - 1, hook);
    }
    // Ending at the bar line, the last written nearest to it.
    double at = line.x - 2;
    // Walks backwards because each text is aligned by its right end: the last goes 2 points before
    // the line and earlier ones are stacked to its left.
    for (auto sign = written.atEnd.rbegin(); sign != written.atEnd.rend(); ++sign) {
        const double size = sizeOf(*sign);
        text(Mark::Role::BarText, &line, at, row_.barTextBaseline, size, *sign, 0, true);
        at -= textWidth(*sign, size) + 6;
    }
}

// A note may be drawn as several digits. Signs of its beginning go on the first, found by a change
// of note index, and signs of its end on the one flagged kEnds; a note of one digit gets both.
void SignPainter::piece(const Item& item) {
    const WrittenNote& note = song_.notes[item.note];
    const bool first = item.note != lastNote_;
    const bool last = (item.signs & sign::kEnds) != 0;
    lastNote_ = item.note;
    const double left = digitLeft(item), centre = digitCentre(item);
    // Grace notes are slurred to their note: a small arc from the first of them to it.
    if (first && note.grace) {
        // Negative means no group is open, so later grace notes keep the first one's centre.
        // Graces centred at 40 and 47 before a note at 60 give one arc from 40 to 60.
        if (graceSlurX_ < 0) graceSlurX_ = centre;
    } else if (first && graceSlurX_ >= 0) {
        add(Mark::Kind::Arc, Mark::Role::Slur, &item, graceSlurX_, row_.tieY + kGraceSlurDrop, centre,
            row_.tieY + kGraceSlurDrop, kGraceSlurRise);
        graceSlurX_ = -1;
    }
    if (first) {
        if (!note.chord.empty())
            text(Mark::Role::Chord, &item, left, row_.chordBaseline, kChordSize, note.chord);
        if (note.slurStart) slurs_.push_back(centre);
        if (note.tupletCount > 0) {
            tupletOpen_ = true;
            tupletX_ = left;
            // Kept because the count stands on the tuplet's first note but is drawn at its last.
            tupletCount_ = note.tupletCount;
        }
        if (note.fermata) {
            add(Mark::Kind::Arc, Mark::Role::Fermata, &item, centre - 5, row_.fermataY, centre + 5,
                row_.fermataY, 4);
            add(Mark::Kind::Dot, Mark::Role::FermataDot, &item, centre, row_.fermataY - 1.5, 0, 0, 1.1);
        }
        if (!note.dynamic.empty()) {
            text(Mark::Role::Dynamic, &item, centre - 8, row_.dynamicBaseline, kDynamicSize, note.dynamic,
                 centre + 8);
        }
    }
    if (!last) return;
    // Stops beyond the number of open slurs are ignored.
    for (int k = 0; k < note.slurStops && !slurs_.empty(); ++k) {
        add(Mark::Kind::Arc, Mark::Role::Slur, &item, slurs_.back(), row_.slurY, centre, row_.slurY,
            kSlurRise);
        slurs_.pop_back();
    }
    if (note.tupletEnd && tupletOpen_) {
        // A bracket with hooks at its ends and the count over its middle.
        const double right = left + digitWidth(item), y = row_.tupletY;
        // `tupletX_` is the first digit's left side, or the margin if the tuplet began on an
        // earlier row.
        add(Mark::Kind::Line, Mark::Role::TupletBracket, &item, tupletX_, y + 3, tupletX_, y,
            kUnderlineStroke);
        add(Mark::Kind::Line, Mark::Role::TupletBracket, &item, tupletX_, y, right, y, kUnderlineStroke);
        add(Mark::Kind::Line, Mark::Role::TupletBracket, &item, right, y, right, y + 3, kUnderlineStroke);
        text(Mark::Role::TupletNumber, &item, tupletX_, y - 1.5, kTupletNumberSize,
             std::to_string(tupletCount_), right);
        tupletOpen_ = false;
    }
    if (note.breathAfter)
        text(Mark::Role::Breath, &item, item.x + item.width + 1, row_.tieY + 2, kBreathSize, "V");
}

// Tied continuations are skipped so that a syllable stands once, under its note's first digit.
// begin must have set the row, since the lines are measured from its lyricsTop.
void SignPainter::lyrics(const Item& item, double centre) {
    if (item.kind != Item::Kind::Note || item.tieFromPrevious || item.grace ||
        item.note >= song_.notes.size())
        return;
    const WrittenNote& note = song_.notes[item.note];
    for (std::size_t v = 0;
         v < note.syllables.size() && v < static_cast<std::size_t>(context_.options.lyricLines); ++v) {
        // An empty syllable still uses up its line, so the verses below stay level along the row.
        if (note.syllables[v].empty()) continue;
        // The first verse's baseline is 12 below lyricsTop, the second's 28.
        const double y = row_.lyricsTop + static_cast<double>(v + 1) * kLyricLine - 4;
        text(Mark::Role::Lyric, &item, centre - kLyricSlot, y, kLyricSize, note.syllables[v],
             centre + kLyricSlot);
    }
}

}  // namespace sonvaro::typeset
