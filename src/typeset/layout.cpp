/*
 * Turns a score into a page of placed items and drawing marks, and turns such a page back into
 * short text lines for tests. typesetScore() either reads a songbook and goes through
 * layoutWritten(), or converts the score with timelineToDraw() and goes through layoutScore();
 * both end in layOut(). There the header is drawn first, then a RowBuilder hands its rows to
 * LayoutSink, which copies the items, gives them boxes and has a RowPainter append their marks.
 * Header marks therefore lead the mark list, and they are aligned last, once the rows have settled
 * the page's width. Marks refer to their texts by index into the layout's TextTable.
 */
#include "typeset/layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>

#include "tool/carriage_returns.h"
#include "tool/MidiCreate.h"
#include "typeset/draw.h"
#include "midi/program_names.h"
#include "typeset/layout_context.h"
#include "typeset/systems.h"
#include "typeset/written_bars.h"
#include "typeset/written_from_score.h"
#include "score/songbook_reader.h"

namespace sonvaro::typeset {

namespace {

bool isPiece(const Item& item) { return item.kind == Item::Kind::Note || item.kind == Item::Kind::Rest; }

}  // namespace

TextTable::TextTable() = default;

// The index returned follows the 11 fixed glyphs and 128 instrument names, so the first text made
// gets 139. It stays good until clearMade(), after which the same numbers are given out again.
std::uint32_t TextTable::add(std::string text) {
    made_.push_back(std::move(text));
    return kFirstInstrument + 128 + static_cast<std::uint32_t>(made_.size() - 1);
}

// Three ranges share one number line: 0-10 fixed glyphs, 11-138 program names (51 is program 40),
// and from 139 the made texts. An index past the end, such as the default of Mark::text, gives an
// empty view. A view of a made text points into the table, so copy it before the next add() or
// clearMade().
std::string_view TextTable::at(std::uint32_t index) const {
    static constexpr std::array<std::string_view, kFirstInstrument> kFixed = {
        "0", "1", "2", "3", "4", "5", "6", "7", "\u266F", "\u266E", "\u2248"};
    if (index < kFirstInstrument) return kFixed[index];
    if (index < kFirstInstrument + 128) return midi::programName(static_cast<int>(index - kFirstInstrument));
    const std::size_t made = index - kFirstInstrument - 128;
    return made < made_.size() ? std::string_view(made_[made]) : std::string_view();
}

void TextTable::clearMade() { made_.clear(); }

// Counts the fixed glyphs and the instrument names too: a table with no made texts has size 139,
// the index the next add() returns.
std::size_t TextTable::size() const { return kFirstInstrument + 128 + made_.size(); }

std::string_view ScoreLayout::textOf(const Item& item) const {
    if (item.kind == Item::Kind::Label) return midi::programName(item.program);
    if (item.kind == Item::Kind::Error && error) return error->message();
    return {};
}

// Finds the row by y, then the piece by x. Vertically it is the row's whole height that counts, so
// a point above or below the digit still finds its piece.
const Item* ScoreLayout::itemAt(double x, double y) const {
    // Relies on rows being stored from top to bottom. A point exactly on a row's lower edge no
    // longer belongs to it.
    const auto row =
        std::find_if(rows.begin(), rows.end(), [y](const Row& r) { return y < r.top + r.height; });
    // The row found is the first that ends below the point, so the point may still lie above it,
    // in the header for instance.
    if (row == rows.end() || y < row->top) return nullptr;
    const auto first = items.begin() + static_cast<std::ptrdiff_t>(row->firstItem);
    const auto last = items.begin() + static_cast<std::ptrdiff_t>(row->endItem);
    // Items of a row are in x order: the last that starts at or before x.
    auto it = std::upper_bound(first, last, x, [](double px, const Item& item) { return px < item.x; });
    // Walks back from the last item that starts at or before x. An item without width that is no
    // piece is stepped over, so it can't hide the note before it; one with width, or a piece that
    // ends before x, means a miss. A piece at x 100 with width 12 is hit at 111.9 but not at 112.
    while (it != first) {
        --it;
        if (isPiece(*it)) return x < it->x + it->width ? &*it : nullptr;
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
    // The second modulo brings negative notes into 0-11: -1 % 12 is -1, which becomes 11, "B".
    // Note 85 gives 1, "♯C".
    const int pitchClass = ((tonicNote % 12) + 12) % 12;
    // 500000 microseconds per beat give 120. Zero or a negative length would make the division
    // meaningless and is shown as 0.
    const long long bpm =
        microsecondsPerBeat > 0 ? std::llround(60'000'000.0 / static_cast<double>(microsecondsPerBeat)) : 0;
    return std::string("1=") + kNames[static_cast<std::size_t>(pitchClass)] + " " +
           std::to_string(beatsPerBar) + "/" + std::to_string(beatUnit) + " \u2669=" + std::to_string(bpm);
}

std::string headerText(const Options& options) {
    std::string text = headerText(options.tonicNote, options.metre.beats, options.metre.beatType,
                                  options.microsecondsPerBeat);
    // Everything before the first space, the "1=" included, gives way to the song's key, so the
    // key has to bring its own "1=". The tonic names hold no space, which makes the first space
    // the one before the metre.
    if (!options.song.key.empty()) text.replace(0, text.find(' '), options.song.key);
    return text;
}

namespace {

// Keeps every row of the layout: its items, boxed for hit tests, and its marks.
class LayoutSink final : public RowBuilder::Sink {
public:
    LayoutSink(const LayoutContext& context, ScoreLayout& layout)
        : context_(context), layout_(layout), painter_(context, layout.marks, layout.texts) {}

    // May run several times before finished() closes the row. The sizes of the parts are kept
    // rather than pointers to them, since the item list can move in memory as it grows.
    void placed(std::int32_t, const Item* items, std::size_t count) override {
        layout_.items.insert(layout_.items.end(), items, items + count);
        chunks_.push_back(count);
    }

    // Runs once the row's parts have all been placed, when its top and baselines are known. The
    // boxes are set before painting, and the row's item and mark ranges are taken from the list
    // sizes before and after.
    void finished(const Row& placed) override {
        using namespace style;
        Row row = placed;
        row.firstItem = rowStart_;
        row.endItem = layout_.items.size();
        for (std::size_t i = row.firstItem; i < row.endItem; ++i) {
            Item& item = layout_.items[i];
            if (item.kind == Item::Kind::Label) {
                item.top = row.top;
                item.bottom = row.labelBaseline + 3;
                continue;
            }
            // The box grows with what is drawn around the digit: octave 2 raises the top by two
            // octave steps, octave -1 lowers the bottom by one, and each underline lowers it by
            // one underline step.
            item.top = row.baseline - kCap - 3 - std::max<int>(item.octave, 0) * kOctaveStep;
            item.bottom = row.baseline + 4 + item.underlines * kUnderlineStep +
                          std::max<int>(-item.octave, 0) * kOctaveStep + 1;
        }
        row.firstMark = layout_.marks.size();
        // Drawn in the parts they came in, as a streamed row is: the marks come in the same order.
        painter_.begin(row);
        std::size_t first = row.firstItem;
        for (const std::size_t count : chunks_) {
            painter_.add(layout_.items.data() + first, count);
            first += count;
        }
        chunks_.clear();
        painter_.end();
        // Must be read after end(), which can still add marks, such as the rest of an open tie.
        row.endMark = layout_.marks.size();
        layout_.width = std::max(layout_.width, row.width);
        // Systems are numbered from 0, so the highest number plus one is the count.
        layout_.systemCount = std::max(layout_.systemCount, row.system + 1);
        bottom_ = row.top + row.height;
        layout_.rows.push_back(row);
        rowStart_ = layout_.items.size();
    }

    double bottom() const { return bottom_; }
    // Gives bottom() a start value, so that a page without rows still gets a height below its
    // header.
    void setBottom(double bottom) { bottom_ = bottom; }

private:
    const LayoutContext& context_;
    ScoreLayout& layout_;
    RowPainter painter_;
    std::vector<std::size_t> chunks_;  // how many items each part of the row brought
    std::size_t rowStart_ = 0;
    double bottom_ = 0;
};

}  // namespace

namespace {

// Shared by both kinds of score. For a written song the timeline is empty and the notes come from
// the context.
void layOut(const LayoutContext& context, const ScoreTimeline& timeline, const ScoreError* error,
            ScoreLayout& layout) {
    layout.options = context.options;
    if (error != nullptr) layout.error = *error;
    layout.header = headerText(context.options);
    // A lower bound only: finished() widens the page when a row needs more. The header is drawn
    // for this width and moved later.
    layout.width = std::max(context.options.maxWidth, headerWidth(context, layout.header));
    layout.headerHeight = drawHeader(context, layout.header, layout.width, layout.marks, layout.texts);
    // The list holds nothing but header marks here, so this count marks them off from the row
    // marks appended later.
    const std::size_t headerMarks = layout.marks.size();
    for (std::size_t i = 0; i < headerMarks; ++i) {
        // The line of key, metre and tempo has the Header role; the remaining marks are the song's
        // head. Their texts are copied as strings, since views would not survive later additions
        // to the table.
        if (layout.marks[i].role != Mark::Role::Header)
            layout.credits.emplace_back(layout.textOf(layout.marks[i]));
    }
    // Room for what a score of this length usually needs, at once: growing by doubling would touch
    // fresh memory again and again.
    const std::size_t notes = context.written ? context.written->notes.size() : timeline.notes.size();
    // An estimate, not a limit: 1000 notes reserve room for 1516 items plus the program changes,
    // and for 3064 marks.
    layout.items.reserve(notes + notes / 2 + timeline.programs.size() + 16);
    layout.marks.reserve(notes * 3 + 64);
    LayoutSink sink(context, layout);
    sink.setBottom(layout.headerHeight);
    RowBuilder builder(context, layout.headerHeight, sink);
    // The body is empty because next() delivers its items and rows through the sink.
    while (builder.next()) {
    }
    layout.height = sink.bottom() + context.options.margin / 2;
    // Has to follow the rows, as any of them may have widened the page. The pointer is fetched
    // anew because the mark list may have moved since the header was drawn.
    alignHeader(layout.marks.data(), headerMarks, layout.width, context.options.margin);
}

}  // namespace

ScoreLayout layoutScore(std::u16string_view score, const ScoreTimeline& timeline, const ScoreError* error,
                        const Options& options) {
    const LayoutContext context(score, timeline, error, options);
    ScoreLayout layout;
    layOut(context, timeline, error, layout);
    return layout;
}

ScoreLayout layoutWritten(std::u16string_view score, std::shared_ptr<const WrittenSong> song,
                          const Options& options) {
    static const ScoreTimeline kNothing;
    ScoreLayout layout;
    // A null song is drawn as an empty one, so layout.written is always set here and describe()
    // takes the written path.
    if (!song) song = std::make_shared<const WrittenSong>();
    const LayoutContext context(score, kNothing, nullptr, options, song.get());
    // The layout shares ownership of the song: its items hold indexes into the song's notes and
    // bars, which describe() looks up later.
    layout.written = song;
    layOut(context, kNothing, nullptr, layout);
    return layout;
}

std::optional<ScoreError> timelineToDraw(std::u16string_view score, ScoreTimeline& timeline) {
    // A stream without a buffer discards what the converter writes.
    std::ostream silent(nullptr);
    try {
        MidiCreate().makeTextToMidiFile(score, silent, &timeline);
        return std::nullopt;
    } catch (const ScoreError& error) {
        // What plays up to the fault: the text before it converts. A setting it leaves open only
        // keeps the template pair at the head, which is not in the score: it is left out.
        timeline = {};
        try {
            // The index serves as a length: a fault at index 10 leaves characters 0-9 to convert.
            // If that part fails too, nothing is drawn but the first error, which is the one
            // returned.
            MidiCreate().makeTextToMidiFile(score.substr(0, error.index()), silent, &timeline);
        } catch (const ScoreError&) {
            timeline = {};
        }
        // A first note that no character made is the template pair. Its length is read before it
        // is erased, and what follows moves forward by that much: with a length of 100, a note at
        // 300 goes to 200. A program change at 0 stays at 0 instead of becoming negative.
        if (!timeline.notes.empty() && timeline.notes.front().charIndex == ScoreTimeline::kNoCharacter) {
            const std::int64_t shift = timeline.notes.front().lengthTicks;
            timeline.notes.erase(timeline.notes.begin());
            for (TimedNote& note : timeline.notes) note.startTick -= shift;
            for (TimedProgram& program : timeline.programs)
                program.tick = std::max<std::int64_t>(0, program.tick - shift);
        }
        return error;
    }
}

ScoreLayout typesetScore(std::u16string_view score, const Options& options) {
    if (options.songbook) {
        try {
            return layoutWritten(score, writtenSong(score::readSongbook(score, *options.songbook)), options);
        } catch (const ScoreError& error) {
            // Nothing to draw but where the fault stands.
            const ScoreTimeline nothing;
            return layoutScore(score, nothing, &error, options);
        }
    }
    ScoreTimeline timeline;
    const std::optional<ScoreError> error = timelineToDraw(score, timeline);
    // The error lives in this function; the layout keeps a copy, so the pointer need not outlast
    // the call.
    return layoutScore(score, timeline, error ? &*error : nullptr, options);
}

// Call it once per layout: a second call would move positions that have already been moved.
void dropCarriageReturns(ScoreLayout& layout, std::u16string_view score) {
    const CarriageReturns returns(score);
    if (returns.empty()) {
        return;
    }
    // Both ends are worked out from the original begin. A negative begin means no characters and
    // leaves the pair as it is.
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

namespace {

// The parts come in a fixed order that tests compare as text: a sharp 4, one octave up, with one
// underline and a tie to the next piece is "#4'_~". Octave 0 appends no mark, whichever sign is
// chosen.
std::string tokenOf(const Item& item) {
    std::string token;
    if (item.grace) token += '^';
    if (item.accidental == Accidental::Sharp) token += '#';
    if (item.accidental == Accidental::Natural) token += 'n';
    if (item.accidental == Accidental::Flat) token += 'b';
    token += item.digit;
    token.append(static_cast<std::size_t>(std::abs(item.octave)), item.octave > 0 ? '\'' : ',');
    token.append(item.underlines, '_');
    token.append(item.dashes, '-');
    if (item.dot) token += '.';
    if (item.inexact) token += '?';
    if (item.tieToNext) token += '~';
    return token;
}

}  // namespace

namespace {

// The signs of a written song around its pieces' tokens (see describe()).
std::vector<std::string> describeWritten(const ScoreLayout& layout) {
    const WrittenSong& song = *layout.written;
    std::vector<std::string> rows;
    // No bar has this number, so the signs of bar 0 are written too.
    std::size_t bar = static_cast<std::size_t>(-1);
    std::uint32_t lastNote = Item::kNoNote;
    // Writes a bar's ending number and opening texts once, at whichever comes first: its repeat
    // sign or its first piece. The bar last written is remembered across rows.
    const auto starts = [&](std::size_t b, std::string& out) {
        if (b == bar || b >= song.bars.size()) return;
        bar = b;
        if (!song.bars[b].ending.empty()) out += " [" + song.bars[b].ending;
        for (const std::string& text : song.bars[b].atStart) out += " ^" + text;
    };
    for (const Row& row : layout.rows) {
        std::string out = "[" + std::to_string(row.firstBar) + "]";
        bool inGroup = false;
        for (std::size_t i = row.firstItem; i < row.endItem; ++i) {
            const Item& item = layout.items[i];
            switch (item.kind) {
            // Here continue skips the update of inGroup, so a label between two pieces doesn't
            // split their group.
            case Item::Kind::Label: out += " <" + std::string(layout.textOf(item)) + ">"; continue;
            case Item::Kind::Bar: {
                // On a bar line, Item::note is an index into the song's bars, not its notes. A
                // value out of range, kNoNote included, means there is no bar to describe.
                const WrittenBar* written = item.note < song.bars.size() ? &song.bars[item.note] : nullptr;
                if (item.barStyle == BarStyle::RepeatStart) {
                    out += " |:";
                    starts(item.note, out);
                    break;
                }
                if (written != nullptr)
                    for (const std::string& text : written->atEnd) out += " ^" + text;
                // A single line gives way to the repeat sign that opens the next bar there.
                const bool givesWay = item.barStyle == BarStyle::Single && !item.finalBar &&
                                      i + 1 < row.endItem && layout.items[i + 1].kind == Item::Kind::Bar &&
                                      layout.items[i + 1].barStyle == BarStyle::RepeatStart;
                // The line itself is left out, but the end of an ending must still show: the text
                // reads " ] |:" rather than " |] |:".
                if (givesWay) {
                    if (written != nullptr && written->endingEnds) out += " ]";
                    break;
                }
                // Indexed by the value of BarStyle, so the entries must keep the order of that
                // enum. RepeatStart is handled above; its entry holds the place.
                static constexpr const char* kLines[] = {" |", " ||", " |]", " |:", " :|", " :|:"};
                out += kLines[static_cast<int>(item.barStyle)];
                if (written != nullptr && written->endingEnds) out += "]";
                break;
            }
            case Item::Kind::Note:
            case Item::Kind::Rest: {
                const WrittenNote& note = song.notes[item.note];
                starts(barOfNote(song, item.note), out);
                // A note may be split into several pieces. Its opening signs go on the first and
                // its closing signs on the one flagged kEnds: a slurred note in two tied pieces
                // reads "(5~" and then "5)". As lastNote outlives the row, a note carried into the
                // next row doesn't open again.
                const bool first = item.note != lastNote;
                lastNote = item.note;
                std::string token;
                if (first && !note.chord.empty()) token += '"' + note.chord + '"';
                if (first && !note.dynamic.empty()) token += '!' + note.dynamic + '!';
                if (first && note.tupletCount > 0) token += std::to_string(note.tupletCount) + "{";
                if (first && note.slurStart) token += '(';
                token += tokenOf(item);
                if (first && note.fermata) token += "@";
                if ((item.signs & sign::kEnds) != 0) {
                    token.append(note.slurStops, ')');
                    if (note.tupletEnd) token += '}';
                    if (note.breathAfter) token += 'V';
                }
                // Verses follow one another, so two syllables give "5/la/lo". Empty ones leave no
                // trace, which means the position after the slash doesn't tell the verse.
                for (const std::string& syllable : note.syllables) {
                    if (first && !item.tieFromPrevious && !item.grace && !syllable.empty())
                        token += "/" + syllable;
                }
                out += (inGroup && !item.groupStart ? "" : " ") + token;
                break;
            }
            default: break;
            }
            inGroup = item.kind == Item::Kind::Note || item.kind == Item::Kind::Rest;
        }
        rows.push_back(std::move(out));
    }
    return rows;
}

}  // namespace

// Written songs have their own form with more signs. Here labels are collected and put before the
// next piece's token, inside its group, rather than where they stand.
std::vector<std::string> describe(const ScoreLayout& layout) {
    if (layout.written) return describeWritten(layout);
    std::vector<std::string> rows;
    const std::int64_t bar = layout.options.metre.barTicks();
    for (const Row& row : layout.rows) {
        std::string out = "[" + std::to_string(row.firstBar) + "]";
        std::string labels;
        bool inGroup = false;
        for (std::size_t i = row.firstItem; i < row.endItem; ++i) {
            const Item& item = layout.items[i];
            switch (item.kind) {
            case Item::Kind::Label: labels += '<' + std::string(layout.textOf(item)) + '>'; continue;
            case Item::Kind::Bar: out += item.finalBar ? " ||" : " |"; break;
            case Item::Kind::Error: out += " " + labels + "!"; break;
            case Item::Kind::MultiRest:
                // A rest of 1200 ticks in bars of 400 reads "[-3-]". A bar length of zero gives 0
                // instead of a division by zero.
                out += " " + labels + "[-" + std::to_string(bar > 0 ? item.ticks / bar : 0) + "-]";
                break;
            case Item::Kind::Note:
            case Item::Kind::Rest:
                // A space opens a token unless it continues the group of the piece just before it,
                // so two eighths of one beat read "1_2_".
                out += (inGroup && !item.groupStart ? "" : " ") + labels + tokenOf(item);
                break;
            }
            if (item.kind != Item::Kind::Label) labels.clear();
            inGroup = isPiece(item);
        }
        // Labels with no item after them in the row are still shown, at its end.
        if (!labels.empty()) out += " " + labels;
        rows.push_back(std::move(out));
    }
    return rows;
}

}  // namespace sonvaro::typeset
