/*
 * Reads a songbook text into a Score in one pass. tokenizeSongbook hands over one token at a time,
 * and Parser::take sends it to a handler that adds an event, changes the open bar, or leaves
 * something pending for the next note. A bar line closes the open bar and opens another with the
 * running key and metre. A closed bar's length is checked only when a later note or the end of the
 * text shows whether it was the last. finish() then settles what is still open and lays the
 * lyrics, which need the complete bars in playing order.
 */
#include "score/songbook_reader.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "score/songbook_tokens.h"
#include "song/front_matter.h"
#include "song/lyrics.h"
#include "tool/score_error.h"
#include "tool/utf8.h"

namespace sonvaro::score {

namespace {

using Kind = ScoreError::Kind;

// Because this never returns, code after a check may rely on what was checked, as readChord does
// when it dereferences the root.
[[noreturn]] void fail(const SourcePos& pos, Kind kind, std::string message, std::int64_t value = 0) {
    throw ScoreError(kind, value, pos.index, pos.line, pos.column, std::move(message));
}

std::string utf8(std::u16string_view text) { return encodeUtf8(text); }

// The count a tuplet or an ending writes: its decimal digits, or -1 when there are none or
// anything else. Large counts saturate instead of overflowing, so the range checks that follow
// refuse them with their own message.
int writtenCount(std::u16string_view digits) {
    // A missing number, such as the part after the colon in "3:", gives -1, which the callers'
    // lower limits refuse.
    if (digits.empty()) return -1;
    int value = 0;
    for (const char16_t c : digits) {
        if (c < u'0' || c > u'9') return -1;
        // The cap is applied at each digit, so the product is at most 10,000,009 before it is cut
        // back and stays inside an int.
        value = std::min(value * 10 + (c - u'0'), 1'000'000);
    }
    return value;
}

// "2", "2 1/2" (beats as a musician counts them)
std::string beatsText(Fraction beats) {
    // Integer division splits off the whole beats: 5/2 gives 2 and a rest of 1/2. Below one beat
    // the whole part is left out instead of being written as 0.
    const std::int64_t whole = beats.numerator() / beats.denominator();
    const Fraction rest = beats - Fraction(whole);
    if (rest.isZero()) return std::to_string(whole);
    return (whole > 0 ? std::to_string(whole) + " " : std::string()) + rest.text();
}

// Cuts a note name off the front of `text` and leaves the remainder for the caller: "Bb7" gives B
// with alter -1 and leaves "7". When no letter A-G stands there, `text` is unchanged. At most one
// accidental is taken.
std::optional<NoteName> readNoteName(std::u16string_view& text) {
    if (text.empty() || text.front() < u'A' || text.front() > u'G') return std::nullopt;
    static constexpr std::u16string_view kLetters = u"CDEFGAB";
    // The position in kLetters is the step counted from C, so C is 0, G is 4 and B is 6, not the
    // alphabetical order.
    NoteName name{static_cast<int>(kLetters.find(text.front())), 0};
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == u'#' || text.front() == u'\u266F')) {
        name.alter = 1;
        text.remove_prefix(1);
    } else if (!text.empty() && (text.front() == u'b' || text.front() == u'\u266D')) {
        name.alter = -1;
        text.remove_prefix(1);
    }
    return name;
}

// Compares the whole remainder and not a prefix, so "m7b5" cannot be taken for "m7" and the order
// of the table does not matter. Case counts: "M7" is a major seventh, "m7" a minor one.
std::optional<ChordQuality> readQuality(std::u16string_view q) {
    struct Entry {
        std::u16string_view text;
        ChordQuality quality;
    };
    static constexpr Entry kQualities[] = {
        {u"", ChordQuality::Major},
        {u"maj", ChordQuality::Major},
        {u"m", ChordQuality::Minor},
        {u"min", ChordQuality::Minor},
        {u"-", ChordQuality::Minor},
        {u"7", ChordQuality::Dominant7},
        {u"maj7", ChordQuality::Major7},
        {u"M7", ChordQuality::Major7},
        {u"m7", ChordQuality::Minor7},
        {u"min7", ChordQuality::Minor7},
        {u"-7", ChordQuality::Minor7},
        {u"dim", ChordQuality::Diminished},
        {u"\u00B0", ChordQuality::Diminished},
        {u"dim7", ChordQuality::Diminished7},
        {u"\u00B07", ChordQuality::Diminished7},
        {u"aug", ChordQuality::Augmented},
        {u"+", ChordQuality::Augmented},
        {u"sus2", ChordQuality::Suspended2},
        {u"sus4", ChordQuality::Suspended4},
        {u"sus", ChordQuality::Suspended4},
        {u"6", ChordQuality::Major6},
        {u"m6", ChordQuality::Minor6},
        {u"9", ChordQuality::Dominant9},
        {u"add9", ChordQuality::Added9},
        {u"m7b5", ChordQuality::HalfDiminished7},
        {u"\u00F8", ChordQuality::HalfDiminished7},
        {u"\u00F87", ChordQuality::HalfDiminished7},
    };
    for (const Entry& entry : kQualities) {
        if (entry.text == q) return entry.quality;
    }
    return std::nullopt;
}

// Splits a chord into root, quality and bass. "F#m7/C#" gives root F with alter 1, quality "m7"
// and bass C with alter 1; without a slash the bass stays unset.
ChordName readChord(std::u16string_view written, const SourcePos& pos) {
    std::u16string_view rest = written;
    const std::optional<NoteName> root = readNoteName(rest);
    std::u16string_view quality = rest;
    std::optional<NoteName> bass;
    if (const std::size_t slash = rest.rfind(u'/'); slash != std::u16string_view::npos) {
        quality = rest.substr(0, slash);
        std::u16string_view bassText = rest.substr(slash + 1);
        bass = readNoteName(bassText);
        // A bass that is no note name, or has text after it, swaps the quality for one the table
        // does not hold, so it ends in the same message as an unknown quality.
        if (!bass || !bassText.empty()) bass.reset(), quality = u"?";
    }
    // A missing root also leaves `kind` unset, so the single check below covers both and *root can
    // be read after it.
    const std::optional<ChordQuality> kind = root ? readQuality(quality) : std::nullopt;
    if (!kind) {
        fail(pos, Kind::UnknownChord,
             "unknown chord " + quoteScoreValue(written) +
                 ": write a root A-G (with # or b), then one of m 7 maj7 m7 dim dim7 aug sus2 sus4 6 m6 9 "
                 "add9 "
                 "m7b5, and /BASS for another bass");
    }
    ChordName chord;
    chord.root = *root;
    chord.quality = *kind;
    chord.bass = bass;
    chord.text = utf8(written);
    chord.pos = pos;
    return chord;
}

// Drops spaces and underscores and lowers ASCII letters before comparing, so "D.C. al Fine"
// becomes "d.c.alfine". The dots must be all there or all left out. None tells mark() to try the
// other mark names.
Jump jumpNamed(std::u16string_view name) {
    std::u16string lowered;
    for (char16_t c : name) {
        if (c == u' ' || c == u'_') continue;
        lowered += c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    }
    if (lowered == u"d.c." || lowered == u"dc") return Jump::DaCapo;
    if (lowered == u"d.c.alfine" || lowered == u"dcalfine") return Jump::DaCapoAlFine;
    if (lowered == u"d.c.alcoda" || lowered == u"dcalcoda") return Jump::DaCapoAlCoda;
    if (lowered == u"d.s." || lowered == u"ds") return Jump::DalSegno;
    if (lowered == u"d.s.alfine" || lowered == u"dsalfine") return Jump::DalSegnoAlFine;
    if (lowered == u"d.s.alcoda" || lowered == u"dsalcoda") return Jump::DalSegnoAlCoda;
    return Jump::None;
}

// Case counts here, unlike in jumpNamed: "mf" is a dynamic, "MF" is not.
bool isDynamic(std::u16string_view name) {
    static constexpr std::u16string_view kDynamics[] = {u"pppp", u"ppp", u"pp",  u"p",    u"mp",  u"mf",
                                                        u"f",    u"ff",  u"fff", u"ffff", u"sfz", u"fp"};
    return std::find(std::begin(kDynamics), std::end(kDynamics), name) != std::end(kDynamics);
}

// The usual "in the time of" for n notes when it is left out: 2 in 3, 4 in 3, 3 in 2, and
// otherwise the largest power of two below n.
// The shortest note `/` may write: a 4096th, far below any song and far above what a fraction
// of 64-bit parts can hold.
constexpr std::int64_t kFinestWhole = 4096;

// The loop stops strictly below n: 6 gives 4, 8 also gives 4, and 9 gives 8. For the -1 of an
// unreadable count it gives 1, and tupletStart then refuses the count itself.
int defaultNormal(int actual) {
    if (actual == 2 || actual == 4) return 3;
    int normal = 1;
    while (normal * 2 < actual) normal *= 2;
    return normal;
}

// Keeps the state between tokens. Pending values wait for the next main note; open groups, slurs,
// repeats and endings wait for their closing sign. An object serves one run(), which moves the
// score out, and the text must outlive it because only a view is kept.
class Parser {
public:
    // score_ keeps the key and metre the song opens with, while key_ and meter_ follow the changes
    // inside it. Without a tempo field the song runs at 120.
    Parser(std::u16string_view text, const song::SongFields& fields) : text_(text) {
        score_.fields = fields;
        score_.key = fields.key.value_or(song::SongKey{});
        score_.meter = fields.meter.value_or(song::SongMeter{});
        score_.tempo = fields.tempo.value_or(120);
        key_ = score_.key;
        meter_ = score_.meter;
        score_.parts.emplace_back();
        score_.parts.back().name = "Melody";
    }

    Score run() {
        // Every bar but the last ends at a "|", so their count bounds the bars: the list is
        // never moved as it grows.
        bars().reserve(static_cast<std::size_t>(std::count(text_.begin(), text_.end(), u'|')) + 1);
        // The handlers write to bar(), so one bar must exist before the first token. Its empty
        // position is replaced when its first note arrives.
        startBar(SourcePos{});
        // Each token is taken as it is cut: a long score never holds its tokens all at once.
        tokenizeSongbook(text_, [this](const Token& token) {
            // The sum can overflow at any token that adds a length, so the error is caught here,
            // where the token at hand still gives a position to report.
            try {
                take(token);
            } catch (const FractionOverflow&) {
                fail(token.pos, Kind::NotationFault,
                     "the lengths up to here cannot be added up exactly (too many different tuplets or "
                     "too long a song)");
            }
        });
        try {
            finish();
        } catch (const FractionOverflow&) {
            fail(SourcePos{}, Kind::NotationFault, "the song's lengths cannot be added up exactly");
        }
        // score_ is a member, so returning it without std::move would copy the whole song.
        return std::move(score_);
    }

private:
    std::vector<Bar>& bars() { return score_.parts.back().bars; }
    Bar& bar() { return bars().back(); }

    // Opens a bar after the last one. The start is an exact sum in whole notes: after two full
    // bars of 3/4 the third starts at 3/2. The previous bar's length must therefore be final by
    // now.
    void startBar(const SourcePos& pos) {
        Bar next;
        next.meter = meter_;
        next.key = key_;
        next.pos = pos;
        if (!bars().empty()) next.start = bars().back().start + bars().back().length;
        bars().push_back(std::move(next));
        barHasContent_ = false;
    }

    void take(const Token& token) {
        using K = Token::Kind;
        const bool barSign = token.kind == K::BarLine || token.kind == K::DoubleBar ||
                             token.kind == K::FinalBar || token.kind == K::RepeatStart ||
                             token.kind == K::RepeatEnd;
        // Bar signs are let through an open grace group on purpose: closeBar then reports it as
        // unclosed, at the place where it was opened.
        if (inGrace_ && !barSign && token.kind != K::Note && token.kind != K::GroupEnd) {
            fail(token.pos, Kind::NotationFault, "grace notes hold notes only: close them with } first");
        }
        switch (token.kind) {
        case K::Note: note(token); break;
        case K::BarLine: barLine(token, BarLine::Single); break;
        case K::DoubleBar: barLine(token, BarLine::DoubleBar); break;
        case K::FinalBar: barLine(token, BarLine::Final); break;
        case K::RepeatStart: repeatStart(token); break;
        case K::RepeatEnd: repeatEnd(token); break;
        case K::Ending: ending(token); break;
        case K::ChordName:
            // The name waits in pendingChord_ for the next main note or rest. A second one before
            // that would replace it, so it is refused.
            if (pendingChord_) fail(token.pos, Kind::NotationFault, "two chord names stand before one note");
            pendingChord_ = readChord(token.text, token.pos);
            break;
        case K::Tie: tie(token); break;
        case K::SlurStart:
            // The position is kept until the matching ), to report a slur left open; the counter
            // lasts only until the next main note, which it marks as a slur start.
            openSlurs_.push_back(token.pos);
            ++pendingSlurStarts_;
            break;
        case K::SlurEnd:
            if (openSlurs_.empty()) fail(token.pos, Kind::NotationFault, "this ) closes no slur");
            // A start still pending means that no main note followed the (. Past this check
            // lastEvent() is sure to find an event.
            if (pendingSlurStarts_ > 0)
                fail(token.pos, Kind::NotationFault, "a slur holds at least one note");
            openSlurs_.pop_back();
            // A count and not a flag, since several slurs can end on one note.
            lastEvent().slurStops += 1;
            break;
        case K::TupletStart: tupletStart(token); break;
        case K::GraceStart:
            if (inGrace_) fail(token.pos, Kind::NotationFault, "grace notes do not nest");
            inGrace_ = true;
            gracePos_ = token.pos;
            break;
        case K::GroupEnd: groupEnd(token); break;
        case K::Mark: mark(token); break;
        case K::Change: change(token); break;
        }
    }

    // The bar at hand gathers its events in one list used again for every bar; a closed bar gets
    // them in a list of their exact number. A long song holds millions of events: no bar keeps
    // room for notes it did not get, and none grows its list note by note.
    void takeOpenEvents() {
        if (openEvents_.empty()) return;
        std::vector<Event>& events = bar().events;
        events.reserve(events.size() + openEvents_.size());
        std::move(openEvents_.begin(), openEvents_.end(), std::back_inserter(events));
        openEvents_.clear();
    }

    // The newest event, which a tie, a slur end or a breath mark changes afterwards. Just after a
    // bar line openEvents_ is empty, so the search goes back through the closed bars and past
    // those without events. Callers first make sure that an event exists. The reference holds only
    // until another event is added.
    Event& lastEvent() {
        if (!openEvents_.empty()) return openEvents_.back();
        for (auto b = bars().rbegin(); b != bars().rend(); ++b) {
            if (!b->events.empty()) return b->events.back();
        }
        throw std::logic_error("no event yet");
    }
    bool anyEvent() const { return eventCount_ > 0; }

    // Marks act from left to right on a length that starts as a quarter, so their order counts:
    // "5./" is (1/4 + 1/8) / 2 = 3/16, while "5/." is 1/8 + 1/8 = 1/4. Lengths are fractions of a
    // whole note.
    Event readNote(const Token& token) {
        Event event;
        const char16_t digit = token.text.front();
        event.kind = digit == u'0' ? Event::Kind::Rest : Event::Kind::Note;
        event.pitch.degree = digit == u'0' ? 1 : digit - u'0';
        Fraction length(1, 4);
        for (std::size_t i = 1; i < token.text.size(); ++i) {
            switch (token.text[i]) {
            case u'+': event.pitch.octave += 1; break;
            case u'-': event.pitch.octave -= 1; break;
            case u'#': event.pitch.alter += 1; break;
            case u'b': event.pitch.alter -= 1; break;
            // Checked at each mark, before the next one could take the fraction past 64 bits.
            case u'/':
                length = length * Fraction(1, 2);
                // The limit is on the denominator: a plain quarter takes ten / marks down to
                // 1/4096 and fails at the eleventh, while a dotted one, 3/8, fails at the tenth.
                if (length.denominator() > kFinestWhole)
                    fail(token.pos, Kind::NotationFault,
                         "this note is shorter than a " + std::to_string(kFinestWhole) + "th");
                break;
            case u'_':
                length = length * Fraction(2);
                if (length > Fraction(64))
                    fail(token.pos, Kind::LengthTooLong, "this note is longer than 64 whole notes");
                break;
            // As in the template's notation: "." adds half a quarter, "," a quarter of one.
            case u'.':
                length += Fraction(1, 8);
                event.dots += 1;
                break;
            case u',': length += Fraction(1, 16); break;
            default: break;
            }
        }
        if (event.kind == Event::Kind::Rest && (event.pitch.octave != 0 || event.pitch.alter != 0)) {
            fail(token.pos, Kind::NotationFault, "a rest (0) has no pitch: + - # b do not belong to it");
        }
        // Checked again because dots and commas can pass the limit after the last _: eight of
        // those make a quarter exactly 64, and one dot more makes it too long.
        if (length > Fraction(64))
            fail(token.pos, Kind::LengthTooLong, "this note is longer than 64 whole notes");
        event.written = length;
        // Equal to the written length for now; note() shortens or stretches it inside a tuplet.
        event.duration = length;
        event.pos = token.pos;
        if (event.kind == Event::Kind::Note) {
            // Uses the running key, so a key change in the middle of a bar counts for the notes
            // after it. Grace notes pass through here too and have the same range.
            const int midi = event.pitch.midiNote(key_.tonicNote());
            if (midi < 0 || midi > 127) {
                fail(token.pos, Kind::NoteOutOfRange,
                     "in " + key_.text() + " note number " + std::to_string(midi) + " is outside 0-127",
                     midi);
            }
        }
        return event;
    }

    // Turns a note token into an event and gives it what earlier tokens left pending. Grace notes
    // leave first, before anything pending is used, so a chord name, fermata or tie written ahead
    // of them reaches the main note.
    void note(const Token& token) {
        Event event = readNote(token);
        if (inGrace_) {
            if (event.kind == Event::Kind::Rest)
                fail(token.pos, Kind::NotationFault, "a grace note cannot be a rest");
            pendingGraces_.push_back(GraceNote{event.pitch, event.written, token.pos});
            return;
        }
        // The group is complete and belongs to this event; clearing the list makes it ready for
        // the next group.
        if (graceClosed_) {
            event.graces = std::move(pendingGraces_);
            pendingGraces_.clear();
            graceClosed_ = false;
        }
        if (tieFrom_) {
            // The new event is not stored until further down, so lastEvent() is still the note
            // before the tie. Each pitch is worked out in its own key: across a key change the
            // degrees may differ as long as the note numbers agree.
            const Event& from = lastEvent();
            if (event.kind != Event::Kind::Note ||
                from.pitch.midiNote(tieKey_) != event.pitch.midiNote(key_.tonicNote())) {
                fail(token.pos, Kind::TieBetweenPitches,
                     "the tie before this note joins different pitches: a tie holds one pitch (write ( ) for "
                     "a "
                     "slur)");
            }
            tieFrom_.reset();
        }
        if (pendingChord_) {
            event.chord = std::move(pendingChord_);
            pendingChord_.reset();
        }
        event.fermata = pendingFermata_;
        pendingFermata_ = false;
        event.dynamic = std::move(pendingDynamic_);
        pendingDynamic_.clear();
        if (pendingSlurStarts_ > 0) {
            event.slurStart = true;
            pendingSlurStarts_ = 0;
        }
        if (tuplet_) {
            // `last` stays false here, as only the closing } shows which note it was; groupEnd
            // sets it on the stored event.
            TupletRef ref = *tuplet_;
            ref.first = tupletCount_ == 0;
            event.tuplet = ref;
            // Three written eighths in a 3:2 tuplet last 1/8 * 2/3 = 1/12 each and together fill
            // 1/4.
            event.duration = event.written * Fraction(ref.normal, ref.actual);
            ++tupletCount_;
        }
        // Adds the sounding duration, not the written one, so a bar with tuplets can come out
        // exactly full. Grace notes returned earlier and add nothing.
        bar().length += event.duration;
        // Moves the bar's position from its opening sign to its first note, which is where a wrong
        // length is reported.
        if (openEvents_.empty() && bar().events.empty()) bar().pos = token.pos;
        openEvents_.push_back(std::move(event));
        ++eventCount_;
        barHasContent_ = true;
        lastRepeatEnd_ = false;
        // This note proves that the closed bar was not the last. By now the bar also has any sign
        // that followed its bar line, which checkLength looks at.
        if (uncheckedBar_) {
            const std::size_t index = *uncheckedBar_;
            uncheckedBar_.reset();
            checkLength(index, false);
        }
    }

    // Marks the note before the tie and leaves tieFrom_ set until the next main note has been
    // compared with it. The earlier note may already lie in a closed bar.
    void tie(const Token& token) {
        if (!anyEvent() || inGrace_)
            fail(token.pos, Kind::NotationFault, "a tie ~ stands after the note it holds");
        Event& from = lastEvent();
        if (from.kind != Event::Kind::Note) {
            fail(token.pos, Kind::TieBetweenPitches, "a tie holds a note, not a rest");
        }
        from.tieToNext = true;
        tieFrom_ = token.pos;
        // A [key:...] may come before the second note, so the key the first one was read in is
        // kept for the comparison.
        tieKey_ = key_.tonicNote();
    }

    // Reads "3" as 3 in the time of 2 and "5:6" as 5 in the time of 6. Without a colon, substr up
    // to npos takes the whole text as the count.
    void tupletStart(const Token& token) {
        if (tuplet_) fail(token.pos, Kind::NotationFault, "tuplets do not nest");
        const std::size_t colon = token.text.find(u':');
        const int actual = writtenCount(std::u16string_view(token.text).substr(0, colon));
        const int normal = colon == std::u16string::npos
                               ? defaultNormal(actual)
                               : writtenCount(std::u16string_view(token.text).substr(colon + 1));
        // Also catches the -1 of an unreadable number and the capped value of a huge one.
        if (actual < 2 || actual > 32 || normal < 1 || normal > 32) {
            fail(token.pos, Kind::NotationFault,
                 "a tuplet is n:{...} or n:m:{...} with n from 2 to 32 and m from 1 to 32");
        }
        tuplet_ = TupletRef{actual, normal, nextTupletId_++, false, false};
        tupletPos_ = token.pos;
        tupletCount_ = 0;
    }

    // An open grace group is tested first, so inside a tuplet the first } closes the grace notes
    // and the next one the tuplet.
    void groupEnd(const Token& token) {
        if (inGrace_) {
            if (pendingGraces_.empty())
                fail(token.pos, Kind::NotationFault, "grace notes {} hold at least one note");
            inGrace_ = false;
            graceClosed_ = true;
            return;
        }
        if (!tuplet_) fail(token.pos, Kind::NotationFault, "this } closes no tuplet or grace notes");
        if (tupletCount_ == 0) fail(token.pos, Kind::NotationFault, "a tuplet holds at least one note");
        // A count above zero means that the newest event belongs to this tuplet, so its tuplet
        // field is set.
        lastEvent().tuplet->last = true;
        tuplet_.reset();
    }

    // Some marks act on the open bar, some wait for the next note (fermata, dynamics), and a
    // breath goes back to the note before it.
    void mark(const Token& token) {
        const std::u16string& name = token.text;
        const Jump jump = jumpNamed(name);
        if (jump != Jump::None) {
            bar().jump = jump;
            // The bar index is kept beside the position because finish() can look for the segno
            // only when all bars are known.
            jumpPositions_.emplace_back(bars().size() - 1, token.pos);
        } else if (name == u"fermata") {
            pendingFermata_ = true;
        } else if (name == u"breath") {
            if (!anyEvent()) fail(token.pos, Kind::NotationFault, "a breath mark stands after a note");
            lastEvent().breath = true;
        } else if (name == u"fine") {
            bar().fine = true;
        } else if (name == u"segno") {
            // Before a bar's first note it marks that bar; after notes, the bar that follows.
            if (barHasContent_) {
                pendingSegno_ = true;
            } else {
                bar().segno = true;
            }
        } else if (name == u"coda") {
            // At a bar's start the coda begins here; after notes it is "To Coda" at this bar's end.
            if (barHasContent_) {
                bar().toCoda = true;
            } else {
                bar().coda = true;
            }
        } else if (name == u"tocoda") {
            bar().toCoda = true;
        } else if (isDynamic(name)) {
            pendingDynamic_ = utf8(name);
        } else {
            fail(token.pos, Kind::NotationFault,
                 "unknown mark " + quoteScoreValue(name) +
                     " (marks: fermata breath fine segno coda tocoda D.C. D.S. D.C.alfine D.C.alcoda "
                     "D.S.alfine "
                     "D.S.alcoda and the dynamics pp p mp mf f ff ...)");
        }
    }

    // Reads a [name:value] setting. The name is compared in lower case, the value is passed on as
    // written, and the change is stored in the open bar with its offset from the bar's start.
    void change(const Token& token) {
        const std::size_t colon = token.text.find(u':');
        if (colon == std::u16string::npos) {
            fail(token.pos, Kind::NotationFault,
                 "a setting is [name:value]: [p:N] [key:1=G] [meter:6/8] [tempo:96]");
        }
        std::u16string name = token.text.substr(0, colon);
        const std::u16string value = token.text.substr(colon + 1);
        for (char16_t& c : name) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
        Change change;
        change.offset = bar().length;
        change.pos = token.pos;
        try {
            if (name == u"key") {
                change.key = song::parseKey(value);
                // Notes read from now on use the new key. The open bar shows it only if it has no
                // notes yet; otherwise the bar keeps its opening key and the next one takes the
                // new key in startBar.
                key_ = *change.key;
                if (!barHasContent_) bar().key = key_;
            } else if (name == u"meter" || name == u"metre" || name == u"m") {
                if (barHasContent_)
                    fail(token.pos, Kind::NotationFault, "a metre change stands at the start of a bar");
                change.meter = song::parseMeter(value);
                meter_ = *change.meter;
                // The open bar began with the old metre, so it must be changed too, or its length
                // would be checked against the wrong number of beats.
                bar().meter = meter_;
            } else if (name == u"tempo" || name == u"q") {
                change.tempo = song::parseTempo(value);
            } else if (name == u"p") {
                const std::string number = utf8(value);
                std::size_t used = 0;
                int program = -1;
                try {
                    // stoi throws on text without a number or beyond int, and `program` then stays
                    // -1 and is refused. It also stops quietly at trailing characters, so "12x" is
                    // caught by `used` being 2 of 3.
                    program = std::stoi(number, &used);
                } catch (const std::exception&) {
                }
                if (used != number.size() || program < 0 || program > 127) {
                    fail(token.pos, Kind::ProgramValue, "an instrument is [p:N] with N from 0 to 127");
                }
                change.program = program;
                // Before the first event the setting also becomes the instrument the part starts
                // with.
                if (!anyEvent()) score_.parts.back().program = program;
            } else {
                fail(token.pos, Kind::NotationFault,
                     "unknown setting " + quoteScoreValue(name) + " (settings: p key meter tempo)");
            }
        } catch (const song::FrontMatterError& e) {
            fail(token.pos, Kind::NotationFault, e.message());
        }
        bar().changes.push_back(std::move(change));
    }

    // Ends the bar at hand at a bar line; an empty bar between two bar lines only adds the signs.
    bool closeBar(const SourcePos& pos, BarLine line, bool repeatEnd) {
        checkOpenGroups(pos);
        // A sign right after another one, as in "| ||", belongs to the bar already closed. The
        // open bar stays open, and a single line adds nothing.
        if (!barHasContent_) {
            if (bars().size() > 1 && line != BarLine::Single) bars()[bars().size() - 2].barLine = line;
            if (bars().size() > 1 && repeatEnd) bars()[bars().size() - 2].repeatEnd = true;
            return false;
        }
        bar().barLine = line;
        bar().repeatEnd = repeatEnd;
        bar().endPos = pos;
        // Must come before startBar: the events go to bar(), which is the next bar from then on.
        takeOpenEvents();
        // Checked once the next bar has a note: only then is it known not to be the last.
        uncheckedBar_ = bars().size() - 1;
        startBar(pos);
        if (pendingSegno_) {
            bar().segno = true;
            pendingSegno_ = false;
        }
        // An ending runs on over bar lines, so its numbers are handed to each new bar until
        // endEnding takes them off again.
        if (ending_) {
            bar().ending = ending_->numbers;
        }
        return true;
    }

    // Tuplets, grace notes and chord names must be finished within their bar. Ties and slurs are
    // not tested, since they may cross a bar line.
    void checkOpenGroups(const SourcePos&) {
        if (tuplet_) fail(tupletPos_, Kind::Unclosed, "this tuplet is not closed with } before the bar line");
        if (inGrace_)
            fail(gracePos_, Kind::Unclosed, "these grace notes are not closed with } before the bar line");
        // The group was closed, but no main note came to take it.
        if (graceClosed_)
            fail(gracePos_, Kind::NotationFault, "grace notes stand before the note they lead to");
        if (pendingChord_) fail(pendingChord_->pos, Kind::NotationFault, "a chord name stands before a note");
    }

    // The previous bar of the bar at hand (the one a bar line just closed).
    Bar* closed() { return bars().size() >= 2 ? &bars()[bars().size() - 2] : nullptr; }

    void endEnding(Bar& last, bool byRepeat) {
        if (!ending_) return;
        last.endingStop = true;
        // An ending needs a repeat on one side: in "|: ... [1 ... :| [2 ... ||" the first is ended
        // by :| and the second follows it.
        if (!byRepeat && !ending_->afterRepeat) {
            fail(ending_->pos, Kind::EndingWithoutRepeat,
                 "ending [" + ending_->text + " has no repeat: end it with :| or let it follow one");
        }
        ending_.reset();
        // The endings after the bar at hand no longer belong to it.
        bar().ending.clear();
    }

    void barLine(const Token& token, BarLine line) {
        closeBar(token.pos, line, false);
        // A single bar line leaves the ending open; a double or final one ends it at the bar just
        // closed.
        if (line != BarLine::Single && ending_ && closed()) endEnding(*closed(), false);
    }

    void repeatStart(const Token& token) {
        // Closed as a plain bar line, since the repeat sign is recorded on the bar that starts
        // here.
        closeBar(token.pos, BarLine::Single, false);
        if (ending_ && closed()) endEnding(*closed(), false);
        bar().repeatStart = true;
        openRepeats_.push_back(token.pos);
    }

    void repeatEnd(const Token& token) {
        if (!barHasContent_ && !closed()) {
            fail(token.pos, Kind::NotationFault, "a repeat sign :| ends a passage: it needs notes before it");
        }
        closeBar(token.pos, BarLine::Single, true);
        // Never null here: either closeBar has just opened a new bar, or an earlier closed bar was
        // found by the check above.
        Bar* ended = closed();
        ended->repeatEnd = true;
        // A :| without an open |: is accepted, so the list may be empty here.
        if (!openRepeats_.empty()) openRepeats_.pop_back();
        if (ending_) endEnding(*ended, true);
        lastRepeatEnd_ = true;
    }

    void ending(const Token& token) {
        if (barHasContent_)
            fail(token.pos, Kind::NotationFault, "an ending [n starts right after a bar line");
        std::vector<int> numbers;
        std::size_t start = 0;
        // With <= the empty piece after a trailing comma is read as well: "1," gives 1 and -1, and
        // the range check refuses it.
        while (start <= token.text.size()) {
            std::size_t comma = token.text.find(u',', start);
            if (comma == std::u16string::npos) comma = token.text.size();
            numbers.push_back(writtenCount(std::u16string_view(token.text).substr(start, comma - start)));
            start = comma + 1;
        }
        for (int n : numbers) {
            if (n < 1 || n > 9) fail(token.pos, Kind::NotationFault, "endings are numbered 1 to 9");
        }
        // A new ending finishes the one before it. This must happen before ending_ is overwritten,
        // as endEnding still needs the old one.
        if (ending_ && closed()) endEnding(*closed(), false);
        const bool afterRepeat = lastRepeatEnd_;
        // Only an ending that includes number 1 may start without a :| before it, because its own
        // repeat sign is still to come.
        if (!afterRepeat && std::find(numbers.begin(), numbers.end(), 1) == numbers.end()) {
            fail(token.pos, Kind::EndingWithoutRepeat,
                 "ending [" + utf8(token.text) + " does not follow a repeat sign :|");
        }
        ending_ = OpenEnding{numbers, token.pos, utf8(token.text), afterRepeat};
        bar().ending = numbers;
        bar().endingStart = true;
        lastRepeatEnd_ = false;
    }

    // Accepts a full bar, a short first bar as a pickup, and a bar that makes up the rest of the
    // pickup; anything else fails. `last` says that no note follows the bar.
    void checkLength(std::size_t index, bool last) {
        Bar& b = bars()[index];
        const Fraction full(b.meter.beats, b.meter.beatType);
        if (b.length == full) return;
        if (index == 0 && b.length < full && !last) {
            b.pickup = true;
            pickup_ = b.length;
            return;
        }
        // A bar before a repeat sign, a jump or the end may complete the pickup.
        if (pickup_ && *pickup_ + b.length == full &&
            (last || b.repeatEnd || b.jump != Jump::None || b.fine || b.barLine == BarLine::Final ||
             b.barLine == BarLine::DoubleBar)) {
            b.pickup = true;
            return;
        }
        if (index == 0 && last && b.length < full) {
            b.pickup = true;  // a song of one short bar
            return;
        }
        // A pickup is not counted, so with one the bar at index 1 is bar 1; without one, index 0
        // is bar 1.
        const int number = static_cast<int>(index) + (pickup_ && index > 0 ? 0 : 1);
        fail(b.pos, Kind::BarLength,
             "bar " + std::to_string(number) + " holds " + beatsText(b.length * Fraction(b.meter.beatType)) +
                 " beats; " + b.meter.text() + " needs " + std::to_string(b.meter.beats),
             number);
    }

    // Settles what the end of the text leaves open. The order counts: events are stored first, the
    // empty bar after the last bar line is dropped before lengths and jumps are checked, and
    // lyrics come last.
    void finish() {
        takeOpenEvents();
        checkOpenGroups(SourcePos{text_.size(), 0, 0});
        if (tieFrom_) fail(*tieFrom_, Kind::Unclosed, "this tie ~ has no note after it");
        if (!openSlurs_.empty()) fail(openSlurs_.back(), Kind::Unclosed, "this slur ( is not closed with )");
        if (pendingSlurStarts_ > 0)
            fail(openSlurs_.back(), Kind::Unclosed, "this slur ( is not closed with )");
        if (!openRepeats_.empty())
            fail(openRepeats_.back(), Kind::Unclosed, "this repeat |: is not closed with :|");
        if (!barHasContent_ && bars().size() > 1) bars().pop_back();
        // At most one of these two checks runs, since the first note of a bar clears
        // uncheckedBar_.
        if (uncheckedBar_) checkLength(*uncheckedBar_, true);
        if (barHasContent_) checkLength(bars().size() - 1, true);
        if (ending_) endEnding(bars().back(), false);
        if (bars().size() == 1 && bars().back().events.empty()) bars().clear();
        for (const auto& [index, pos] : jumpPositions_) {
            if (bars().empty()) break;  // a song of marks and no notes: nothing plays, nothing jumps
            // The index is held to the last bar because the mark may have stood in the empty bar
            // dropped above.
            const Jump jump = bars()[std::min(index, bars().size() - 1)].jump;
            if ((jump == Jump::DalSegno || jump == Jump::DalSegnoAlCoda || jump == Jump::DalSegnoAlFine) &&
                !std::any_of(bars().begin(), bars().end(), [](const Bar& b) { return b.segno; })) {
                fail(pos, Kind::NotationFault, "D.S. goes back to a segno, and this song has no !segno!");
            }
        }
        // Repeats with endings play as often as their endings say.
        layLyrics();
    }

    void layLyrics();

    // An ending from its [ sign until endEnding. afterRepeat records whether a :| stood right
    // before it, which lets it end without one of its own.
    struct OpenEnding {
        std::vector<int> numbers;
        SourcePos pos;
        std::string text;
        bool afterRepeat = false;
    };

    std::u16string_view text_;
    Score score_;
    // Events of the open bar only; they move into the bar when it closes or the text ends.
    std::vector<Event> openEvents_;
    song::SongKey key_;
    song::SongMeter meter_;
    // Set by notes and rests alone: a bar that holds only marks or settings still counts as empty.
    bool barHasContent_ = false;
    // Length of a short first bar, unset when the song starts with a full one.
    std::optional<Fraction> pickup_;
    // Index of a closed bar whose length is not yet checked, as no note has followed it.
    std::optional<std::size_t> uncheckedBar_;
    std::size_t eventCount_ = 0;
    std::optional<ChordName> pendingChord_;
    bool pendingFermata_ = false;
    std::string pendingDynamic_;
    int pendingSlurStarts_ = 0;
    std::vector<SourcePos> openSlurs_;
    std::vector<SourcePos> openRepeats_;
    // Set while a tie waits for its second note; the position serves to report one that never gets
    // it.
    std::optional<SourcePos> tieFrom_;
    int tieKey_ = 0;
    std::optional<TupletRef> tuplet_;
    SourcePos tupletPos_;
    int tupletCount_ = 0;
    int nextTupletId_ = 1;
    bool inGrace_ = false;
    // True between the } of a grace group and the main note that takes it.
    bool graceClosed_ = false;
    SourcePos gracePos_;
    std::vector<GraceNote> pendingGraces_;
    bool pendingSegno_ = false;
    std::optional<OpenEnding> ending_;
    // True from a :| until the next main note or ending, so ending() can tell whether it follows a
    // repeat.
    bool lastRepeatEnd_ = false;
    std::vector<std::pair<std::size_t, SourcePos>> jumpPositions_;
};

// Gives verse n to the notes of pass n: each verse walks the whole unfolded order but places
// syllables only in segments with its pass number. Ties and slurs are followed through the other
// segments too.
void Parser::layLyrics() {
    if (score_.fields.lyrics.empty() || score_.parts.empty()) return;
    Part& part = score_.parts.front();
    const std::vector<Segment> order = unfold(part);
    for (std::size_t verse = 0; verse < score_.fields.lyrics.size(); ++verse) {
        const std::vector<song::LyricToken> tokens = song::splitVerse(score_.fields.lyrics[verse]);
        std::size_t next = 0;
        const int pass = static_cast<int>(verse) + 1;
        bool tiedIn = false;
        int slurDepth = 0;
        for (const Segment& segment : order) {
            for (std::size_t b = segment.firstBar; b < segment.firstBar + segment.barCount; ++b) {
                for (Event& event : part.bars[b].events) {
                    // Taken before the state below is updated, as it asks whether this event is
                    // held over from earlier ones. In "(5 6) 7" the 5 and the 7 take a syllable
                    // and the 6 is passed over, so three notes use two.
                    const bool continues = tiedIn || (slurDepth > 0 && !event.slurStart);
                    tiedIn = event.tieToNext;
                    if (event.slurStart) ++slurDepth;
                    const bool insideSlur = slurDepth > 0 && !event.slurStart;
                    slurDepth = std::max(0, slurDepth - event.slurStops);
                    if (segment.pass != pass || !event.isNote() || continues || insideSlur) continue;
                    // When the verse runs out of words, its remaining notes stay without text.
                    if (next >= tokens.size()) continue;
                    // A token that is no syllable still uses up its note, which shifts the words
                    // after it by one note.
                    const song::LyricToken& token = tokens[next++];
                    if (token.kind != song::LyricToken::Kind::Syllable) continue;
                    // Lyrics are indexed by verse, so the list grows to reach this one; verses
                    // that skip the note keep an empty entry.
                    if (event.lyrics.size() < verse + 1) event.lyrics.resize(verse + 1);
                    // If the same note comes round again under the same pass number, the first
                    // text stays, though the later syllable is still used up.
                    if (event.lyrics[verse].empty()) event.lyrics[verse] = song::midiLyricText(token);
                }
            }
        }
    }
}

}  // namespace

// Each call builds its own Parser, so no state carries over from one song to the next.
Score readSongbook(std::u16string_view score, const song::SongFields& fields) {
    return Parser(score, fields).run();
}

}  // namespace sonvaro::score
