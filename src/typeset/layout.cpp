#include "typeset/layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>

#include "tool/carriage_returns.h"
#include "tool/MidiCreate.h"
#include "typeset/instruments.h"

namespace sonvaro::typeset {

namespace {

constexpr std::int64_t kBeat = ScoreTimeline::kTicksPerBeat;
constexpr std::int64_t kBar = kBeat * ScoreTimeline::kBeatsPerBar;
constexpr int kTonic = 85;  // the note "1" stands for: the converter's "1"
constexpr int kRest = ScoreTimeline::kRestNote;
// A note spanning at least this many whole bars draws one of them with a count.
constexpr std::int64_t kCollapseBars = 3;

// Geometry, in points.
constexpr float kDigitSize = 18;  // font size of the digits
constexpr float kCap = 13;        // height of a digit above its baseline
constexpr float kDigitWidth = 10.5f;
constexpr float kSharpWidth = 7;
constexpr float kSharpSize = 10;
constexpr float kDashGap = 5, kDashWidth = 10, kDashStroke = 1.6f;
constexpr float kDotGap = 2.5f, kDotWidth = 5, kDotRadius = 1.6f;
constexpr float kPieceGap = 8;
constexpr float kBarWidth = 14;
constexpr float kErrorWidth = 14;
constexpr float kOctaveStep = 4.5f, kOctaveRadius = 1.5f;
constexpr float kUnderlineStep = 3.5f, kUnderlineStroke = 1.1f;
constexpr float kLabelSize = 9, kLabelBand = 13;
constexpr float kHeaderSize = 13, kHeaderBand = 28;
constexpr float kErrorTextSize = 11, kErrorBand = 17;
constexpr float kRowGap = 6, kSystemGap = 14;
constexpr float kTieRise = 5;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct Spelling {
    char digit;
    bool sharp;
    int octave;
};

// Degrees of the major scale on the tonic, a sharp for the five notes between them.
Spelling spell(int note) {
    static constexpr std::array<std::pair<char, bool>, 12> kSemitones = {{
        {'1', false},
        {'1', true},
        {'2', false},
        {'2', true},
        {'3', false},
        {'4', false},
        {'4', true},
        {'5', false},
        {'5', true},
        {'6', false},
        {'6', true},
        {'7', false},
    }};
    const int offset = note - kTonic;
    const int octave = static_cast<int>(floorDiv(offset, 12));
    const auto& [digit, sharp] = kSemitones[static_cast<std::size_t>(offset - octave * 12)];
    return {digit, sharp, octave};
}

struct Value {
    std::int64_t ticks = 0;
    std::uint8_t underlines = 0;
    std::uint8_t dashes = 0;
    bool dot = false;
};

// The longest single value a sounding note can be drawn with, at most `length` ticks (within one
// bar, so at most three dashes).
Value noteValue(std::int64_t length) {
    if (length >= kBeat) {
        const std::int64_t beats = length / kBeat;
        const bool dot = length % kBeat >= kBeat / 2;
        return {beats * kBeat + (dot ? kBeat / 2 : 0), 0, static_cast<std::uint8_t>(beats - 1), dot};
    }
    static constexpr std::array<Value, 7> kShort = {{
        {300, 1, 0, true},
        {200, 1, 0, false},
        {150, 2, 0, true},
        {100, 2, 0, false},
        {75, 3, 0, true},
        {50, 3, 0, false},
        {25, 4, 0, false},
    }};
    for (const Value& v : kShort) {
        if (v.ticks <= length) return v;
    }
    return {};
}

// Rests are not lengthened by dashes or dots: one "0" per beat, then the underlined parts.
Value restValue(std::int64_t length) {
    if (length >= kBeat) return {kBeat, 0, 0, false};
    static constexpr std::array<Value, 4> kShort = {
        {{200, 1, 0, false}, {100, 2, 0, false}, {50, 3, 0, false}, {25, 4, 0, false}}};
    for (const Value& v : kShort) {
        if (v.ticks <= length) return v;
    }
    return {};
}

// Rough advance of a text in the default sans-serif face: the layout has no font at hand, and
// only labels and messages (never the notes) depend on it.
float textWidth(std::string_view utf8, float size) {
    float width = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            width += 0.56f * size;
        } else if (c >= 0xC0) {
            width += (c >= 0xE0 ? 1.0f : 0.6f) * size;  // CJK and symbols take a full em
        }
    }
    return width;
}

class Builder {
public:
    Builder(std::u16string_view score, const ScoreTimeline& timeline, const ScoreError* error,
            const Options& options, ScoreLayout& out)
        : score_(score), timeline_(timeline), error_(error), options_(options), out_(out) {}

    void run() {
        // Fixed texts first: the digits are their own indices.
        for (const char* text : {"0", "1", "2", "3", "4", "5", "6", "7", "\u266F", "\u2248"}) addText(text);
        countSystems();
        out_.header = headerText(kTonic, ScoreTimeline::kBeatsPerBar, 4, ScoreTimeline::kMicrosecondsPerBeat);
        if (error_ != nullptr) out_.error = *error_;
        collectItems();
        place();
        draw();
    }

private:
    static constexpr std::uint32_t kNoText = 0xFFFFFFFFu;
    static constexpr std::uint32_t kSharpText = 8, kInexactText = 9;

    std::uint32_t addText(std::string text) {
        out_.texts.push_back(std::move(text));
        return static_cast<std::uint32_t>(out_.texts.size() - 1);
    }

    void countSystems() {
        std::int32_t lines = 0;
        for (char16_t c : score_) {
            if (c == u'\n') ++lines;
        }
        // The text after the last line feed is a line of its own unless it is empty.
        const bool openLast = !score_.empty() && score_.back() != u'\n';
        out_.systemCount = lines + (openLast ? 1 : 0);
        lineStarts_.reserve(static_cast<std::size_t>(lines) + 1);
        lineStarts_.push_back(0);
        for (std::size_t i = 0; i < score_.size(); ++i) {
            if (score_[i] == u'\n') lineStarts_.push_back(i + 1);
        }
    }

    // The line of the text that holds character `index` (a line feed belongs to the line it ends).
    std::int32_t systemOf(std::int64_t index) {
        if (index < 0) return 0;
        // Lookups come in ascending order nearly always: walk from the last answer.
        while (lineCursor_ + 1 < lineStarts_.size() &&
               lineStarts_[lineCursor_ + 1] <= static_cast<std::size_t>(index)) {
            ++lineCursor_;
        }
        while (lineCursor_ > 0 && lineStarts_[lineCursor_] > static_cast<std::size_t>(index)) {
            --lineCursor_;
        }
        return std::min<std::int32_t>(static_cast<std::int32_t>(lineCursor_),
                                      std::max(out_.systemCount - 1, 0));
    }

    void collectItems() {
        out_.items.reserve(timeline_.notes.size() * 3 / 2 + timeline_.programs.size() + 8);
        std::size_t program = 0;
        bool errorPlaced = error_ == nullptr;
        const auto placeError = [&](std::int64_t beforeChar) {
            if (errorPlaced || static_cast<std::int64_t>(error_->index()) > beforeChar) return;
            Item item;
            item.kind = Item::Kind::Error;
            item.charIndex = static_cast<std::int32_t>(error_->index());
            item.charEnd = item.charIndex + 1;
            item.system = systemOf(item.charIndex);
            item.tick = timeline_.endTick();
            item.text = addText(error_->message());
            out_.items.push_back(std::move(item));
            errorPlaced = true;
        };
        for (std::size_t n = 0; n < timeline_.notes.size(); ++n) {
            const TimedNote& note = timeline_.notes[n];
            const bool hasChar = note.charIndex != ScoreTimeline::kNoCharacter;
            if (error_ != nullptr && !hasChar)
                continue;  // the prefix's kept template pair is not in the score
            if (hasChar) {
                while (program < timeline_.programs.size() &&
                       timeline_.programs[program].charIndex <= note.charIndex) {
                    addLabel(timeline_.programs[program++]);
                }
                placeError(note.charIndex);
            }
            addNote(note, static_cast<std::uint32_t>(n));
        }
        while (program < timeline_.programs.size()) addLabel(timeline_.programs[program++]);
        placeError(std::numeric_limits<std::int64_t>::max());
    }

    void addLabel(const TimedProgram& program) {
        Item item;
        item.kind = Item::Kind::Label;
        item.charIndex = static_cast<std::int32_t>(program.charIndex);
        item.charEnd = item.charIndex + 1;
        item.system = systemOf(program.charIndex);
        item.tick = program.tick;
        const std::string_view name = instrumentName(program.program);
        item.text = addText(name.empty() ? "Program " + std::to_string(program.program) : std::string(name));
        out_.items.push_back(std::move(item));
    }

    void addBar(std::int64_t tick, std::int32_t system) {
        Item item;
        item.kind = Item::Kind::Bar;
        item.tick = tick;
        item.system = system;
        out_.items.push_back(std::move(item));
    }

    // One note of the timeline: split at bar lines (tied across them) and into drawable values.
    void addNote(const TimedNote& note, std::uint32_t index) {
        const bool rest = note.noteNumber == kRest;
        Item base;
        base.kind = rest ? Item::Kind::Rest : Item::Kind::Note;
        if (rest) {
            base.digit = '0';
            base.light = note.charIndex == ScoreTimeline::kNoCharacter || note.charIndex >= score_.size() ||
                         score_[note.charIndex] != u'0';
        } else {
            const Spelling s = spell(note.noteNumber);
            base.digit = s.digit;
            base.sharp = s.sharp;
            base.octave = static_cast<std::int8_t>(std::clamp(s.octave, -127, 127));
        }
        if (note.charIndex != ScoreTimeline::kNoCharacter) {
            base.charIndex = static_cast<std::int32_t>(note.charIndex);
            base.charEnd = static_cast<std::int32_t>(note.charEnd);
        }
        base.note = index;
        base.system = systemOf(base.charIndex);

        std::int64_t t = note.startTick;
        const std::int64_t end = t + note.lengthTicks;
        std::size_t last = SIZE_MAX;  // this note's last piece so far
        const auto push = [&](const Value& v, std::int64_t ticks, std::uint32_t repeat, std::int64_t at) {
            if (last != SIZE_MAX && !rest) out_.items[last].tieToNext = true;
            Item item = base;
            item.underlines = v.underlines;
            item.dashes = v.dashes;
            item.dot = v.dot;
            item.tick = at;
            item.ticks = ticks;
            item.repeat = repeat;
            out_.items.push_back(std::move(item));
            last = out_.items.size() - 1;
        };
        if (end == t) {
            // A note of no length is in the file: drawn, flagged as not drawable as it sounds.
            push(Value{0, 4, 0, false}, 0, 1, t);
            out_.items[last].inexact = true;
            return;
        }
        while (t < end) {
            if (t % kBar == 0 && end - t >= kCollapseBars * kBar) {
                // Many whole bars: one drawn bar stands for all of them.
                const std::int64_t bars = (end - t) / kBar;
                const auto repeat = static_cast<std::uint32_t>(std::min<std::int64_t>(bars, UINT32_MAX));
                if (rest) {
                    for (std::int64_t b = 0; b < ScoreTimeline::kBeatsPerBar; ++b) {
                        // The first "0" carries the repeated bars: the pieces still add up to the rest.
                        push(restValue(kBeat), b == 0 ? (bars - 1) * kBar + kBeat : kBeat,
                             b == 0 ? repeat : 1, t + b * kBeat);
                    }
                } else {
                    push(noteValue(kBar), bars * kBar, repeat, t);
                }
                t += bars * kBar;
                addBar(t, base.system);
                continue;
            }
            const std::int64_t segmentEnd = std::min(end, (floorDiv(t, kBar) + 1) * kBar);
            const std::size_t segmentFirst = out_.items.size();
            while (t < segmentEnd) {
                const Value v = rest ? restValue(segmentEnd - t) : noteValue(segmentEnd - t);
                if (v.ticks == 0) {
                    // Shorter than the shortest drawable value: the piece before carries it.
                    if (last == SIZE_MAX || last < segmentFirst) {
                        push(Value{0, 4, 0, false}, segmentEnd - t, 1, t);
                    } else {
                        out_.items[last].ticks += segmentEnd - t;
                    }
                    out_.items[last].inexact = true;
                    t = segmentEnd;
                    break;
                }
                push(v, v.ticks, 1, t);
                t += v.ticks;
            }
            if (t % kBar == 0) addBar(t, base.system);
        }
    }

    static bool isPiece(const Item& item) {
        return item.kind == Item::Kind::Note || item.kind == Item::Kind::Rest;
    }

    static float widthOf(const Item& item) {
        switch (item.kind) {
        case Item::Kind::Note:
        case Item::Kind::Rest:
            return (item.sharp ? kSharpWidth : 0) + kDigitWidth + item.dashes * (kDashGap + kDashWidth) +
                   (item.dot ? kDotGap + kDotWidth : 0) + kPieceGap;
        case Item::Kind::Bar: return kBarWidth;
        case Item::Kind::Error: return kErrorWidth;
        case Item::Kind::Label: return 0;
        }
        return 0;
    }

    // Rows: each system begins a row; a system wider than the page wraps between pieces.
    void place() {
        const float left = options_.margin;
        const float limit = options_.maxWidth > 0 ? options_.maxWidth - options_.margin : 0;
        std::size_t i = 0;
        const std::size_t count = out_.items.size();
        for (std::int32_t system = 0; system < std::max(out_.systemCount, 1); ++system) {
            if (out_.systemCount == 0 && count == 0) break;
            Row row;
            row.system = system;
            row.firstItem = i;
            float x = left;
            bool rowHasPieces = false;
            for (; i < count && out_.items[i].system <= system; ++i) {
                Item& item = out_.items[i];
                item.system = system;  // an item past the last line (none expected) joins it
                const float w = widthOf(item);
                if (limit > 0 && rowHasPieces && x + w > limit && item.kind != Item::Kind::Bar) {
                    row.endItem = i;
                    row.width = x + options_.margin;
                    out_.rows.push_back(row);
                    row = Row{};
                    row.system = system;
                    row.firstItem = i;
                    x = left;
                    rowHasPieces = false;
                }
                item.row = static_cast<std::int32_t>(out_.rows.size());
                item.x = x;
                item.width = w;
                x += w;
                rowHasPieces = rowHasPieces || isPiece(item) || item.kind == Item::Kind::Error;
            }
            row.endItem = i;
            row.width = x + options_.margin;
            out_.rows.push_back(row);
        }
    }

    void mark(Mark::Kind kind, Mark::Role role, const Item* item, float x, float y, float x2, float y2,
              float size, std::uint32_t text = kNoText) {
        Mark m;
        m.kind = kind;
        m.role = role;
        m.x = x;
        m.y = y;
        m.x2 = x2;
        m.y2 = y2;
        m.size = size;
        if (item != nullptr) {
            m.light = item->light;
            m.charIndex = item->charIndex;
            m.charEnd = item->charEnd;
        }
        m.text = text;
        out_.marks.push_back(std::move(m));
    }

    void draw() {
        out_.marks.reserve(out_.items.size() * 3 + 4);
        const float left = options_.margin;
        mark(Mark::Kind::Text, Mark::Role::Header, nullptr, left, left + kHeaderSize, 0, 0, kHeaderSize,
             addText(out_.header));
        out_.headerHeight = left + kHeaderBand;
        float width = left + textWidth(out_.header, kHeaderSize) + options_.margin;
        float y = out_.headerHeight;
        for (std::size_t r = 0; r < out_.rows.size(); ++r) {
            Row& row = out_.rows[r];
            if (r > 0) y += row.system == out_.rows[r - 1].system ? kRowGap : kSystemGap;
            drawRow(row, y);
            y += row.height;
            width = std::max(width, row.width);
        }
        out_.width = std::max(width, options_.maxWidth);
        out_.height = y + options_.margin;
    }

    void drawRow(Row& row, float top) {
        int above = 0, belowDots = 0, under = 0;
        bool label = false, tie = false, error = false;
        for (std::size_t i = row.firstItem; i < row.endItem; ++i) {
            const Item& item = out_.items[i];
            above = std::max(above, static_cast<int>(item.octave));
            belowDots = std::max(belowDots, -static_cast<int>(item.octave));
            under = std::max(under, static_cast<int>(item.underlines));
            label = label || item.kind == Item::Kind::Label || item.repeat > 1;
            tie = tie || item.tieToNext;
            error = error || item.kind == Item::Kind::Error;
        }
        // A tie arriving from the row before also needs room.
        if (row.firstItem > 0 && row.firstItem < out_.items.size()) {
            for (std::size_t i = row.firstItem; i-- > 0;) {
                if (isPiece(out_.items[i])) {
                    tie = tie || out_.items[i].tieToNext;
                    break;
                }
            }
        }
        const float labelBand = label ? kLabelBand : 0;
        const float aboveSpace = 3 + static_cast<float>(above) * kOctaveStep + (tie ? kTieRise + 4 : 2);
        const float belowSpace =
            4 + static_cast<float>(under) * kUnderlineStep + static_cast<float>(belowDots) * kOctaveStep + 2;
        row.top = top;
        row.baseline = top + labelBand + aboveSpace + kCap;
        row.height = labelBand + aboveSpace + kCap + belowSpace + (error ? kErrorBand : 0);
        row.firstMark = out_.marks.size();

        const float baseline = row.baseline;
        const float tieY = baseline - kCap - 3 - static_cast<float>(above) * kOctaveStep;
        const float labelBaseline = top + labelBand - 3;
        float labelCursor = 0;
        // Underlines of neighbouring pieces within one beat join into one line per level.
        std::array<std::size_t, 5> openUnderline{};
        openUnderline.fill(SIZE_MAX);
        std::int64_t openBeat = -1;
        std::size_t previousPiece = SIZE_MAX;

        for (std::size_t i = row.firstItem; i < row.endItem; ++i) {
            Item& item = out_.items[i];
            const float x = item.x;
            switch (item.kind) {
            case Item::Kind::Label: {
                const float lx = std::max(x, labelCursor);
                mark(Mark::Kind::Text, Mark::Role::Label, &item, lx, labelBaseline, 0, 0, kLabelSize,
                     item.text);
                labelCursor = lx + textWidth(out_.textOf(item), kLabelSize) + 6;
                row.width = std::max(row.width, labelCursor + options_.margin);
                item.top = top;
                item.bottom = top + labelBand;
                break;
            }
            case Item::Kind::Bar:
                mark(Mark::Kind::Line, Mark::Role::BarLine, &item, x + kBarWidth / 2 - 3, baseline - kCap - 5,
                     x + kBarWidth / 2 - 3, baseline + 5, 0.8f);
                openUnderline.fill(SIZE_MAX);
                break;
            case Item::Kind::Error: {
                mark(Mark::Kind::Box, Mark::Role::Error, &item, x, baseline - kCap - 3, x + kErrorWidth - 4,
                     baseline + 4, 1.5f);
                std::string text = "line " + std::to_string(out_.error->line()) + ", column " +
                                   std::to_string(out_.error->column()) + ": " +
                                   std::string(out_.textOf(item));
                const float tx = std::max(options_.margin, x - 4);
                // Unwrapped, the row grows to hold the message; wrapped, the backend fits it in.
                if (options_.maxWidth <= 0) {
                    row.width = std::max(row.width, tx + textWidth(text, kErrorTextSize) + options_.margin);
                }
                mark(Mark::Kind::Text, Mark::Role::ErrorText, &item, tx, top + row.height - 4, 0, 0,
                     kErrorTextSize, addText(std::move(text)));
                item.top = baseline - kCap - 3;
                item.bottom = baseline + 4;
                openUnderline.fill(SIZE_MAX);
                break;
            }
            case Item::Kind::Note:
            case Item::Kind::Rest: {
                float cx = x;
                if (item.sharp) {
                    mark(Mark::Kind::Text, Mark::Role::Sharp, &item, x, baseline - 6, 0, 0, kSharpSize,
                         kSharpText);
                    cx += kSharpWidth;
                }
                mark(Mark::Kind::Text, Mark::Role::Digit, &item, cx, baseline, cx + kDigitWidth, 0,
                     kDigitSize, static_cast<std::uint32_t>(item.digit - '0'));
                const float centre = cx + kDigitWidth / 2;
                for (int k = 0; k < item.octave; ++k) {
                    mark(Mark::Kind::Dot, Mark::Role::OctaveDot, &item, centre,
                         baseline - kCap - 2.5f - static_cast<float>(k) * kOctaveStep, 0, 0, kOctaveRadius);
                }
                float end = cx + kDigitWidth;
                for (int k = 0; k < item.dashes; ++k) {
                    const float dx = end + kDashGap;
                    mark(Mark::Kind::Line, Mark::Role::Dash, &item, dx, baseline - kCap / 2, dx + kDashWidth,
                         baseline - kCap / 2, kDashStroke);
                    end = dx + kDashWidth;
                }
                if (item.dot) {
                    mark(Mark::Kind::Dot, Mark::Role::AugmentationDot, &item, end + kDotGap + kDotWidth / 2,
                         baseline - kCap / 2 + 1, 0, 0, kDotRadius);
                    end += kDotGap + kDotWidth;
                }
                const std::int64_t beat = floorDiv(item.tick, kBeat);
                const bool joins = previousPiece != SIZE_MAX && previousPiece + 1 == i && beat == openBeat &&
                                   item.tick + item.ticks <= (beat + 1) * kBeat;
                for (std::size_t k = 0; k < openUnderline.size(); ++k) {
                    if (k >= item.underlines) {
                        openUnderline[k] = SIZE_MAX;
                        continue;
                    }
                    if (joins && openUnderline[k] != SIZE_MAX) {
                        out_.marks[openUnderline[k]].x2 = end;
                        out_.marks[openUnderline[k]].charEnd = item.charEnd;
                    } else {
                        const float uy = baseline + 3 + static_cast<float>(k) * kUnderlineStep;
                        mark(Mark::Kind::Line, Mark::Role::Underline, &item, x, uy, end, uy,
                             kUnderlineStroke);
                        openUnderline[k] = out_.marks.size() - 1;
                    }
                }
                openBeat = item.tick + item.ticks <= (beat + 1) * kBeat ? beat : -1;
                previousPiece = i;
                const float belowTop =
                    baseline + 3 + static_cast<float>(item.underlines) * kUnderlineStep + 1.5f;
                for (int k = 0; k < -item.octave; ++k) {
                    mark(Mark::Kind::Dot, Mark::Role::OctaveDot, &item, centre,
                         belowTop + kOctaveRadius + static_cast<float>(k) * kOctaveStep, 0, 0, kOctaveRadius);
                }
                if (item.repeat > 1) {
                    mark(Mark::Kind::Text, Mark::Role::Repeat, &item, cx, labelBaseline, 0, 0, kLabelSize,
                         addText("\u00D7" + std::to_string(item.repeat)));
                }
                if (item.inexact) {
                    mark(Mark::Kind::Text, Mark::Role::Inexact, &item, cx + kDigitWidth, baseline - kCap + 2,
                         0, 0, kLabelSize, kInexactText);
                }
                if (item.tieToNext) drawTie(i, centre, tieY, row);
                item.top =
                    baseline - kCap - 3 - static_cast<float>(std::max<int>(item.octave, 0)) * kOctaveStep;
                item.bottom = belowTop + 2 + static_cast<float>(std::max<int>(-item.octave, 0)) * kOctaveStep;
                break;
            }
            }
        }
        // A tie from the row before arrives at the first piece of this row.
        if (row.firstItem < row.endItem && incomingTie(row.firstItem)) {
            for (std::size_t i = row.firstItem; i < row.endItem; ++i) {
                if (!isPiece(out_.items[i])) continue;
                const Item& item = out_.items[i];
                const float centre = item.x + (item.sharp ? kSharpWidth : 0) + kDigitWidth / 2;
                mark(Mark::Kind::Arc, Mark::Role::Tie, &item, options_.margin - 6, tieY, centre, tieY,
                     kTieRise);
                break;
            }
        }
        row.endMark = out_.marks.size();
    }

    bool incomingTie(std::size_t firstItem) const {
        for (std::size_t i = firstItem; i-- > 0;) {
            if (isPiece(out_.items[i])) return out_.items[i].tieToNext;
        }
        return false;
    }

    void drawTie(std::size_t from, float centre, float tieY, const Row& row) {
        for (std::size_t j = from + 1; j < row.endItem; ++j) {
            const Item& next = out_.items[j];
            if (!isPiece(next)) continue;
            const float nextCentre = next.x + (next.sharp ? kSharpWidth : 0) + kDigitWidth / 2;
            mark(Mark::Kind::Arc, Mark::Role::Tie, &out_.items[from], centre, tieY, nextCentre, tieY,
                 kTieRise);
            return;
        }
        // The next piece is on the next row: the tie leaves this one at its end.
        const Item& item = out_.items[from];
        mark(Mark::Kind::Arc, Mark::Role::Tie, &item, centre, tieY, item.x + item.width + 6, tieY, kTieRise);
    }

    std::u16string_view score_;
    const ScoreTimeline& timeline_;
    const ScoreError* error_;
    Options options_;
    ScoreLayout& out_;
    std::vector<std::size_t> lineStarts_;
    std::size_t lineCursor_ = 0;
};

}  // namespace

const Item* ScoreLayout::itemAt(float x, float y) const {
    const auto row =
        std::find_if(rows.begin(), rows.end(), [y](const Row& r) { return y < r.top + r.height; });
    if (row == rows.end() || y < row->top) return nullptr;
    const auto first = items.begin() + static_cast<std::ptrdiff_t>(row->firstItem);
    const auto last = items.begin() + static_cast<std::ptrdiff_t>(row->endItem);
    // Pieces of a row are in x order: the last that starts at or before x.
    auto it = std::upper_bound(first, last, x, [](float px, const Item& item) { return px < item.x; });
    while (it != first) {
        --it;
        if (it->kind == Item::Kind::Note || it->kind == Item::Kind::Rest) {
            return x < it->x + it->width ? &*it : nullptr;
        }
        if (it->width > 0) return nullptr;
    }
    return nullptr;
}

std::string headerText(int tonicNote, int beatsPerBar, int beatUnit, std::int64_t microsecondsPerBeat) {
    static constexpr std::array<const char*, 12> kNames = {"C",
                                                           "\u266F"
                                                           "C",
                                                           "D",
                                                           "\u266F"
                                                           "D",
                                                           "E",
                                                           "F",
                                                           "\u266F"
                                                           "F",
                                                           "G",
                                                           "\u266F"
                                                           "G",
                                                           "A",
                                                           "\u266F"
                                                           "A",
                                                           "B"};
    const int pitchClass = ((tonicNote % 12) + 12) % 12;
    const long long bpm =
        microsecondsPerBeat > 0 ? std::llround(60'000'000.0 / static_cast<double>(microsecondsPerBeat)) : 0;
    return std::string("1=") + kNames[static_cast<std::size_t>(pitchClass)] + " " +
           std::to_string(beatsPerBar) + "/" + std::to_string(beatUnit) + " \u2669=" + std::to_string(bpm);
}

ScoreLayout layoutScore(std::u16string_view score, const ScoreTimeline& timeline, const ScoreError* error,
                        const Options& options) {
    ScoreLayout layout;
    Builder(score, timeline, error, options, layout).run();
    return layout;
}

void dropCarriageReturns(ScoreLayout& layout, std::u16string_view score) {
    const CarriageReturns returns(score);
    if (returns.empty()) {
        return;
    }
    const auto move = [&returns](std::int32_t& begin, std::int32_t& end) {
        if (begin < 0) {
            return;
        }
        const auto first = static_cast<std::uint32_t>(begin);
        if (end >= 0) {
            end = static_cast<std::int32_t>(returns.dropFromEnd(first, static_cast<std::uint32_t>(end)));
        }
        begin = static_cast<std::int32_t>(returns.dropFrom(first));
    };
    for (Item& item : layout.items) {
        move(item.charIndex, item.charEnd);
    }
    for (Mark& mark : layout.marks) {
        move(mark.charIndex, mark.charEnd);
    }
}

ScoreLayout typesetScore(std::u16string_view score, const Options& options) {
    std::ostream silent(nullptr);
    ScoreTimeline timeline;
    try {
        MidiCreate().makeTextToMidiFile(score, silent, &timeline);
        return layoutScore(score, timeline, nullptr, options);
    } catch (const ScoreError& error) {
        // What plays up to the fault: the text before it converts (a setting it leaves open only
        // keeps the template pair, which the layout skips).
        ScoreTimeline before;
        try {
            MidiCreate().makeTextToMidiFile(score.substr(0, error.index()), silent, &before);
        } catch (const ScoreError&) {
            before = {};
        }
        return layoutScore(score, before, &error, options);
    }
}

std::vector<std::string> describe(const ScoreLayout& layout) {
    std::vector<std::string> systems(static_cast<std::size_t>(std::max(layout.systemCount, 0)));
    for (const Item& item : layout.items) {
        if (item.system < 0 || static_cast<std::size_t>(item.system) >= systems.size()) continue;
        std::string& out = systems[static_cast<std::size_t>(item.system)];
        if (!out.empty()) out += ' ';
        switch (item.kind) {
        case Item::Kind::Bar: out += '|'; break;
        case Item::Kind::Label: out += '<' + std::string(layout.textOf(item)) + '>'; break;
        case Item::Kind::Error: out += '!'; break;
        case Item::Kind::Note:
        case Item::Kind::Rest: {
            std::string token;
            if (item.sharp) token += '#';
            token += item.digit;
            token.append(static_cast<std::size_t>(std::abs(item.octave)), item.octave > 0 ? '\'' : ',');
            token.append(item.underlines, '_');
            token.append(item.dashes, '-');
            if (item.dot) token += '.';
            if (item.repeat > 1) token += 'x' + std::to_string(item.repeat);
            if (item.inexact) token += '?';
            if (item.light) token = '(' + token + ')';
            if (item.tieToNext) token += '~';
            out += token;
            break;
        }
        }
    }
    return systems;
}

}  // namespace sonvaro::typeset
