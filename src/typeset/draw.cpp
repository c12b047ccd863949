/*
 * Turns the placed items of a row, and the song's head above the rows, into marks to draw.
 * RowPainter is called as begin(), add(), end(): add() sends each item to the painter for its kind
 * and then draws the underlines, while an open tie and, for each verse, a pending hyphen and an
 * extender line are carried from piece to piece until a later piece or end() closes them.
 * drawHeader() places the head's lines and has alignHeader() set what depends on the page's width;
 * headerWidth() measures the same lines.
 */
#include "typeset/draw.h"

#include <algorithm>

#include "typeset/beams.h"
#include "typeset/words.h"

namespace sonvaro::typeset {

using namespace style;

namespace {

// The accidental stands between the lead and the digit, so its width comes in only when there is
// one; ties, octave dots, lyrics and underlines are aligned to the result.
double digitLeft(const Item& item) {
    return item.x + item.lead + (item.accidental != Accidental::None ? kAccidentalWidth : 0);
}
double digitWidth(const Item& item) { return item.grace ? kGraceWidth : kDigitWidth; }
double digitCentre(const Item& item) { return digitLeft(item) + digitWidth(item) / 2; }

}  // namespace

RowPainter::RowPainter(const LayoutContext& context, std::vector<Mark>& marks, TextTable& texts)
    : context_(context), marks_(marks), texts_(texts) {
    if (context.written != nullptr) signs_ = std::make_unique<SignPainter>(context, marks, texts);
}

// open_ needs no reset here because end() leaves each verse without a hyphen, an extender or a
// singer.
void RowPainter::begin(const Row& row) {
    row_ = row;
    seenPiece_ = false;
    tieOpen_ = false;
    text(Mark::Role::BarNumber, nullptr, context_.options.margin, row_.labelBaseline, kBarNumberSize,
         texts_.add(std::to_string(row_.firstBar)));
    if (signs_) signs_->begin(row);
}

void RowPainter::add(const Item* items, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const Item& item = items[i];
        if (signs_) {
            // A written song's items all pass through the sign painter first, and its bar items go
            // no further than that.
            signs_->item(item);
            if (item.kind == Item::Kind::Bar) continue;
        }
        switch (item.kind) {
        case Item::Kind::Label:
            text(Mark::Role::Label, &item, item.x, row_.labelBaseline - item.level * kLabelLine, kLabelSize,
                 TextTable::instrument(item.program));
            marks_.back().alignEnd = item.alignEnd;
            break;
        case Item::Kind::Bar: bar(item); break;
        case Item::Kind::MultiRest: multiRest(item); break;
        case Item::Kind::Error: error(item); break;
        case Item::Kind::Note:
        case Item::Kind::Rest: piece(item); break;
        }
    }
    // Joins are looked for within this call's items only, so a beat group split over two calls
    // would get its lines broken.
    underlines(items, count);
}

void RowPainter::end() {
    if (tieOpen_) {
        // Tied on into the next row.
        add(Mark::Kind::Arc, Mark::Role::Tie, &tieFrom_, digitCentre(tieFrom_), row_.tieY,
            tieFrom_.x + tieFrom_.width + 8, row_.tieY, kTieRise);
        tieOpen_ = false;
    }
    for (std::size_t v = 0; v < open_.size(); ++v) {
        // A word going on into the next row: its hyphen after the syllable, in the room kept for it.
        Open& open = open_[v];
        if (open.hyphenFrom >= 0) {
            const double from = open.hyphenFrom + words::kGap;
            hyphens(from, from + wordWidth("-", kLyricSize), open.y);
        }
        // Cleared so that the next row does not draw from positions on this one.
        open.hyphenFrom = -1;
        closeExtender(v);
        open.singer = Item::kNoNote;
    }
    if (signs_) signs_->end();
}

Mark& RowPainter::add(Mark::Kind kind, Mark::Role role, const Item* item, double x, double y, double x2,
                      double y2, double size) {
    return appendMark(marks_, kind, role, item, x, y, x2, y2, size);
}

void RowPainter::text(Mark::Role role, const Item* item, double x, double y, double size, std::uint32_t index,
                      double x2) {
    add(Mark::Kind::Text, role, item, x, y, x2, 0, size).text = index;
}

void RowPainter::bar(const Item& item) {
    const double top = row_.baseline - kCap - 5, bottom = row_.baseline + 5;
    add(Mark::Kind::Line, Mark::Role::BarLine, &item, item.x + kBarStroke / 2, top, item.x + kBarStroke / 2,
        bottom, kBarStroke);
    if (item.finalBar) {
        const double thick = item.x + kFinalBarWidth - kFinalStroke / 2;
        add(Mark::Kind::Line, Mark::Role::FinalBar, &item, thick, top, thick, bottom, kFinalStroke);
    }
}

void RowPainter::multiRest(const Item& item) {
    const double y = row_.baseline - kCap / 2, left = item.x + 6, right = item.x + item.width - 6;
    add(Mark::Kind::Line, Mark::Role::MultiRest, &item, left, y, right, y, kMultiRestStroke);
    add(Mark::Kind::Line, Mark::Role::MultiRest, &item, left, y - 6, left, y + 6, kUnderlineStroke);
    add(Mark::Kind::Line, Mark::Role::MultiRest, &item, right, y - 6, right, y + 6, kUnderlineStroke);
    // 7680 ticks in bars of 1920 print as 4; a bar length of zero prints 0 instead of dividing.
    const std::int64_t bars = context_.barTicks > 0 ? item.ticks / context_.barTicks : 0;
    Mark& count = add(Mark::Kind::Text, Mark::Role::MultiRestCount, &item, item.x, y - 6, item.x + item.width,
                      0, kMultiRestCountSize);
    count.text = texts_.add(std::to_string(bars));
    count.bold = true;
}

void RowPainter::error(const Item& item) {
    add(Mark::Kind::Box, Mark::Role::Error, &item, item.x, row_.baseline - kCap - 3, item.x + kErrorWidth - 4,
        row_.baseline + 4, 2);
    // Under the room kept for the lyric lines, so the message does not run through the words.
    const double y = row_.lyricsTop + context_.options.lyricLines * kLyricLine + kErrorBand - 6;
    text(Mark::Role::ErrorText, &item, std::max(context_.options.margin, item.x - 4), y, kErrorTextSize,
         texts_.add(context_.error != nullptr ? errorMessage(*context_.error) : std::string()));
}

void RowPainter::piece(const Item& item) {
    const double baseline = row_.baseline;
    const double digitBaseline = item.grace ? baseline - kGraceRise : baseline;
    if (item.accidental == Accidental::Flat) {
        text(Mark::Role::Flat, &item, item.x + item.lead, digitBaseline - kAccidentalRise, kAccidentalSize,
             texts_.add("\u266D"));
    } else if (item.accidental != Accidental::None) {
        const bool sharp = item.accidental == Accidental::Sharp;
        text(sharp ? Mark::Role::Sharp : Mark::Role::Natural, &item, item.x + item.lead,
             digitBaseline - kAccidentalRise, kAccidentalSize,
             sharp ? TextTable::kSharp : TextTable::kNatural);
    }
    const double left = digitLeft(item), width = digitWidth(item), centre = left + width / 2;
    // A small digit's cap height is scaled with its size, so the octave dots above stay equally
    // close to it.
    const double digitTop = item.grace ? digitBaseline - kCap * kGraceSize / kDigitSize : baseline - kCap;
    text(item.grace ? Mark::Role::GraceDigit : Mark::Role::Digit, &item, left, digitBaseline,
         item.grace ? kGraceSize : kDigitSize, TextTable::digit(item.digit), left + width);
    // Positive octaves stack dots upward from here, negative ones downward further on; each loop
    // runs zero times for the other sign.
    for (int k = 0; k < item.octave; ++k) {
        add(Mark::Kind::Dot, Mark::Role::OctaveDot, &item, centre, digitTop - 3 - k * kOctaveStep, 0, 0,
            kOctaveRadius);
    }
    double end = left + width;
    for (int k = 0; k < item.dashes; ++k) {
        // lyrics() adds up the same gap, stretch and slot for its extender; change both together.
        end += kDashGap + row_.stretch;
        const double dashLeft = end + (kDashSlot - kDashLength) / 2;
        add(Mark::Kind::Line, Mark::Role::Dash, &item, dashLeft, baseline - kCap / 2, dashLeft + kDashLength,
            baseline - kCap / 2, kDashStroke);
        end += kDashSlot;
    }
    if (item.dot) {
        add(Mark::Kind::Dot, Mark::Role::AugmentationDot, &item, end + kDotWidth / 2 + 0.5, baseline - 4.5, 0,
            0, kDotRadius);
        end += kDotWidth;
    }
    if (item.inexact) {
        text(Mark::Role::Inexact, &item, end + 0.5, baseline - kCap + 5, kInexactSize, TextTable::kInexact);
    }
    // Starts under the piece's last underline: with two underlines the first dot moves down by two
    // steps.
    const double below = baseline + 3.5 + item.underlines * kUnderlineStep + 1 + kOctaveRadius;
    for (int k = 0; k < -item.octave; ++k) {
        add(Mark::Kind::Dot, Mark::Role::OctaveDot, &item, centre, below + k * kOctaveStep, 0, 0,
            kOctaveRadius);
    }
    lyrics(item, centre);
    // The next piece closes the open tie, whatever its own flags say. seenPiece_ is still false
    // only for the row's first piece, which has no earlier piece to draw an arc from.
    if (tieOpen_) {
        add(Mark::Kind::Arc, Mark::Role::Tie, &tieFrom_, digitCentre(tieFrom_), row_.tieY, centre, row_.tieY,
            kTieRise);
        tieOpen_ = false;
    } else if (item.tieFromPrevious && !seenPiece_) {
        // Tied in from the row before.
        add(Mark::Kind::Arc, Mark::Role::Tie, &item, context_.options.margin - 6, row_.tieY, centre,
            row_.tieY, kTieRise);
    }
    seenPiece_ = true;
    if (item.tieToNext) {
        tieOpen_ = true;
        // A copy, because the arc may be drawn in a later add() call or in end(), when the
        // caller's items may be gone.
        tieFrom_ = item;
    }
}

void RowPainter::lyrics(const Item& item, double centre) {
    if (signs_) {
        signs_->lyrics(item, centre);
        return;
    }
    // A syllable goes with the note's first piece; a tied piece goes on singing it, and so do the
    // notes that hold it ("_"), under its extender line.
    if (item.kind != Item::Kind::Note || item.note == Item::kNoNote || item.grace) return;
    // Verses get their state when the first note that can be sung comes; the list only grows, and
    // end() walks what is there.
    if (open_.size() < context_.verses.size()) open_.resize(context_.verses.size());
    for (std::size_t v = 0; v < context_.verses.size(); ++v) {
        const VerseLine& verse = context_.verses[v];
        const double y = row_.lyricsTop + static_cast<double>(v + 1) * kLyricLine - 4;
        const std::int32_t token = item.note < verse.tokenOfNote.size() ? verse.tokenOfNote[item.note] : -1;
        Open& open = open_[v];
        if (!item.tieFromPrevious && token >= 0) {
            syllable(v, item, centre, y);
        } else if (open.singer != Item::kNoNote &&
                   (item.note == open.singer || (item.note < verse.holdOfNote.size() &&
                                                 (verse.holdOfNote[item.note] & VerseLine::kHeld) != 0))) {
            // Reaches the right edge of the digit or of its last dash's slot. Nothing is drawn
            // yet: each held piece moves the end on, and closeExtender() draws one line for them
            // all.
            double end = digitLeft(item) + digitWidth(item);
            if (item.dashes > 0) end += item.dashes * (kDashGap + row_.stretch + kDashSlot);
            open.extendTo = end;
        } else if (!item.tieFromPrevious) {
            // A new note that has no syllable and is not held ends the line; the hyphen is left
            // waiting for the next syllable.
            closeExtender(v);
            open.singer = Item::kNoNote;
        }
        if (item.note == verse.warnNote && !item.tieFromPrevious) {
            // Too many: after the last syllable; too few: where the first missing one would stand.
            const double x = token >= 0 ? centre + kLyricSlot : centre - kLyricSlot;
            text(Mark::Role::LyricWarning, &item, x, y, kLyricSize, texts_.add(verse.warning),
                 token >= 0 ? 0 : centre + kLyricSlot);
        }
    }
}

void RowPainter::syllable(std::size_t v, const Item& item, double centre, double y) {
    const VerseLine& verse = context_.verses[v];
    Open& open = open_[v];
    const auto index = static_cast<std::size_t>(verse.tokenOfNote[item.note]);
    const song::LyricToken& token = verse.laid.tokens[index];
    const double half = wordWidth(token.text, kLyricSize) / 2;
    // Closes before the fields below are set, since the line of the syllable before is drawn from
    // extendFrom and open.y.
    closeExtender(v);
    if (open.hyphenFrom >= 0) hyphens(open.hyphenFrom, centre - half, y);
    // With one verse there is nothing to number; otherwise the number ends one gap left of the
    // verse's first syllable.
    if (context_.verses.size() > 1 && item.note == verse.firstSung) {
        text(Mark::Role::VerseNumber, &item, centre - half - words::kGap, y, kLyricSize,
             texts_.add(verseNumber(v)));
        marks_.back().alignEnd = true;
    }
    text(Mark::Role::Lyric, &item, centre - kLyricSlot, y, kLyricSize, texts_.add(token.text),
         centre + kLyricSlot);
    const bool goesOn = token.syllabic == song::Syllabic::Begin || token.syllabic == song::Syllabic::Middle;
    open.hyphenFrom = goesOn ? centre + half : -1;
    open.singer = Item::kNoNote;
    // The word must be complete, the note must carry kExtends and the text must allow a line;
    // singer then lets lyrics() recognise the pieces that hold it. extendTo at -1 means no line
    // until one of them moves it.
    if (!goesOn && (verse.holdOfNote[item.note] & VerseLine::kExtends) != 0 && holdsWithLine(token.text)) {
        open.singer = item.note;
        open.extendFrom = centre + half + words::kGap;
        open.extendTo = -1;
    }
    open.y = y;
}

void RowPainter::hyphens(double from, double to, double y) {
    // One hyphen in the middle of the gap; a wide gap gets one per stretch of it, evenly spaced.
    const double gap = to - from;
    if (gap <= 0) return;
    // A gap 2.5 times kHyphenRepeat gives 2 hyphens, at a quarter and three quarters of it; a
    // narrow one still gets 1.
    const int count = std::max(1, static_cast<int>(gap / words::kHyphenRepeat));
    for (int k = 0; k < count; ++k) {
        const double at = from + gap * (k + 0.5) / count;
        text(Mark::Role::LyricHyphen, nullptr, at - kLyricSlot, y, kLyricSize, texts_.add("-"),
             at + kLyricSlot);
    }
}

void RowPainter::closeExtender(std::size_t v) {
    Open& open = open_[v];
    // A line of 2 or less is left out, and the -1 and -1 set below fail the test too, so closing
    // twice draws nothing more.
    if (open.extendTo > open.extendFrom + 2) {
        const double y = open.y + 1;
        add(Mark::Kind::Line, Mark::Role::LyricExtender, nullptr, open.extendFrom, y, open.extendTo, y,
            words::kExtenderStroke);
    }
    open.extendFrom = open.extendTo = -1;
}

void RowPainter::underlines(const Item* items, std::size_t count) {
    lines_.clear();
    underlinesOf(items, count, lines_);
    for (const Underline& u : lines_) {
        const Item& first = items[u.first];
        const Item& last = items[u.last];
        // The same offset and step as the lower octave dots in piece(), which must stay below
        // these lines.
        const double y = row_.baseline + 3.5 + u.level * kUnderlineStep;
        Mark& m = add(Mark::Kind::Line, Mark::Role::Underline, &first, digitLeft(first) - 0.5, y,
                      digitLeft(last) + digitWidth(last) + 0.5, y, kUnderlineStroke);
        m.charEnd = last.charEnd;
    }
}

void drawRow(const LayoutContext& context, const Row& row, const Item* items, std::size_t count,
             std::vector<Mark>& marks, TextTable& texts) {
    RowPainter painter(context, marks, texts);
    painter.begin(row);
    painter.add(items, count);
    painter.end();
}
namespace {

struct HeadLine {
    Mark::Role role;
    std::string text;
    double size;
};

// A credit as songbooks print it: "词：" or "曲：" before a name, but a credit that already says
// what it is stands as written: a folk song or an unknown author (民歌, 佚名), or one that starts
// with its role ("词曲：…", "作曲：…").
std::string credit(std::string_view role, const std::string& value) {
    for (const std::string_view says : {"\u6C11\u6B4C", "\u4F5A\u540D"})
        if (value.find(says) != std::string::npos) return value;
    // For 词曲：X the entry 词 matches, the 曲 after it is dropped and the colon then found, so the
    // value stands. Without a colon the character may belong to a name: 曲A for the role 曲 becomes
    // 曲：曲A.
    for (const std::string_view start : {"\u8BCD", "\u66F2", "\u4F5C\u8BCD", "\u4F5C\u66F2"}) {
        if (value.compare(0, start.size(), start) != 0) continue;
        std::string_view rest = std::string_view(value).substr(start.size());
        if (rest.starts_with("\u66F2")) rest.remove_prefix(std::string_view("\u66F2").size());  // 词曲
        if (rest.starts_with("\uFF1A") || rest.starts_with(":")) return value;
    }
    return std::string(role) + "\uFF1A" + value;
}

// The song's head, top to bottom: title, subtitle, 词, 曲 (what is set of them).
std::vector<HeadLine> headLines(const SongPage& song) {
    // Shared by drawHeader() and headerWidth(), so what is measured is what gets drawn, prefixes
    // included.
    std::vector<HeadLine> lines;
    if (!song.title.empty()) lines.push_back({Mark::Role::Title, song.title, kTitleSize});
    if (!song.subtitle.empty()) lines.push_back({Mark::Role::Subtitle, song.subtitle, kSubtitleSize});
    if (!song.lyricist.empty())
        lines.push_back({Mark::Role::Credit, credit("\u8BCD", song.lyricist), kCreditSize});
    if (!song.composer.empty())
        lines.push_back({Mark::Role::Credit, credit("\u66F2", song.composer), kCreditSize});
    return lines;
}

}  // namespace

double drawHeader(const LayoutContext& context, std::string_view header, double width,
                  std::vector<Mark>& marks, TextTable& texts) {
    const double margin = context.options.margin;
    const std::size_t first = marks.size();
    double baseline = margin + 12;
    bool credits = false;
    if (context.options.song.hasHead()) {
        // Songbooks print the title centred, the subtitle under it, then 词 and 曲 on lines of
        // their own at the right, the key, metre and tempo on the last of them at the left.
        double y = margin;
        for (const HeadLine& line : headLines(context.options.song)) {
            y += line.role == Mark::Role::Title ? line.size + 4
                                                : (line.role == Mark::Role::Credit ? kCreditLine : 18);
            Mark m;
            m.kind = Mark::Kind::Text;
            m.role = line.role;
            m.bold = line.role == Mark::Role::Title;
            m.y = y;
            m.size = static_cast<float>(line.size);
            m.text = texts.add(line.text);
            marks.push_back(m);
            // Overwritten on each pass, so after the loop it tells whether the last line is a
            // credit.
            credits = line.role == Mark::Role::Credit;
        }
        // After a credit the header shares its baseline, at the left; after a title or subtitle it
        // goes on a line of its own.
        baseline = credits ? y : y + kCreditLine + 2;
    }
    Mark m;
    m.kind = Mark::Kind::Text;
    m.role = Mark::Role::Header;
    m.x = margin;
    m.y = baseline;
    m.size = static_cast<float>(kHeaderSize);
    m.text = texts.add(std::string(header));
    marks.push_back(m);
    // The pointer is taken after the last push_back, which could have moved the marks.
    alignHeader(marks.data() + first, marks.size() - first, width, margin);
    return baseline + kHeaderBand - 20;
}

// Sets only what depends on the width, so it can be run again on the same marks when the width
// changes. The header keeps the left margin and is passed over.
void alignHeader(Mark* marks, std::size_t count, double width, double margin) {
    for (std::size_t i = 0; i < count; ++i) {
        Mark& m = marks[i];
        if (m.role == Mark::Role::Title || m.role == Mark::Role::Subtitle) {
            m.x = margin;
            // At a width of 40 and a margin of 24 the right side would be 16; it becomes 25, so
            // the span stays positive.
            m.x2 = std::max(width - margin, margin + 1);
        } else if (m.role == Mark::Role::Credit) {
            m.x = width - margin;
            m.alignEnd = true;
        }
    }
}

double headerWidth(const LayoutContext& context, std::string_view header) {
    const double margin = context.options.margin;
    double content = textWidth(header, kHeaderSize);
    for (const HeadLine& line : headLines(context.options.song)) {
        // A header 200 wide beside a credit of 80 needs 304, with 24 kept between them; a title of
        // 250 needs only its own 250.
        const double w = textWidth(line.text, line.size);
        // A credit shares its band with the key line, which keeps to the left.
        content =
            std::max(content, line.role == Mark::Role::Credit ? textWidth(header, kHeaderSize) + 24 + w : w);
    }
    return 2 * margin + content;
}

std::string errorMessage(const ScoreError& error) {
    return "line " + std::to_string(error.line()) + ", column " + std::to_string(error.column()) + ": " +
           error.message();
}

}  // namespace sonvaro::typeset
