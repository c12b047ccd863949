#include "tool/incremental_timeline.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "tool/MidiCreate.h"
#include "tool/score_reader.h"

namespace sonvaro {

namespace {

using reader::ReaderState;
using reader::SettingState;

constexpr std::uint32_t kNone = ScoreTimeline::kNoCharacter;

std::size_t commonPrefix(std::u16string_view a, std::u16string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    constexpr std::size_t kBlock = 512;  // whole blocks with memcmp: a big score differs in one place
    std::size_t i = 0;
    while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock * sizeof(char16_t)) == 0) {
        i += kBlock;
    }
    while (i < n && a[i] == b[i]) {
        ++i;
    }
    return i;
}

std::size_t commonSuffix(std::u16string_view a, std::u16string_view b, std::size_t limit) {
    constexpr std::size_t kBlock = 512;
    std::size_t i = 0;
    while (i + kBlock <= limit &&
           std::memcmp(a.data() + a.size() - i - kBlock, b.data() + b.size() - i - kBlock,
                       kBlock * sizeof(char16_t)) == 0) {
        i += kBlock;
    }
    while (i < limit && a[a.size() - 1 - i] == b[b.size() - 1 - i]) {
        ++i;
    }
    return i;
}

// The reader's state where a segment begins or ends, with what cannot change the rest of the
// reading cleared (the setting's fields outside a setting, the key before a value is read), so
// that two states compare equal exactly when the reading goes on alike. The setting's start is
// kept as a distance back from the position.
struct Checkpoint {
    std::int64_t note = 0;
    std::int64_t length = 0;
    bool inSetting = false;
    SettingState setting = SettingState::AwaitingKey;
    bool keyIsP = false;
    std::size_t startBack = 0;

    friend bool operator==(const Checkpoint&, const Checkpoint&) = default;

    static Checkpoint of(const ReaderState& state, std::size_t position) {
        Checkpoint c;
        c.note = state.note;
        c.length = state.length;
        c.inSetting = state.inSetting;
        if (state.inSetting) {
            c.setting = state.setting;
            c.keyIsP = state.setting == SettingState::ReadingValue && state.keyIsP;
            // A value read under another key is never looked at: where it began does not matter.
            if (state.setting != SettingState::ReadingValue || state.keyIsP) {
                c.startBack = position - state.start;
            }
        }
        return c;
    }

    ReaderState at(std::size_t position) const {
        ReaderState state;
        state.note = note;
        state.length = length;
        state.inSetting = inSetting;
        state.setting = setting;
        state.keyIsP = keyIsP;
        state.start = position - startBack;
        return state;
    }
};

// One entry of a segment's part of the notes track, in track order: a note pair or a program
// change. Character positions are counted from the segment's start; the ticks follow from the
// lengths.
struct Entry {
    std::uint32_t charIndex = 0;
    std::uint32_t charEnd = 0;
    std::uint32_t length = 0;  // 0 for a program change
    std::uint8_t value = 0;    // the note or the program
    bool program = false;
};

struct Fault {
    std::size_t offset = 0;  // from the segment's start
    ScoreError::Kind kind = ScoreError::Kind::NoteOutOfRange;
    std::int64_t value = 0;
    std::string message;
};

// The working pair every conversion starts from: the template's, its note-on raised.
std::pair<std::int64_t, std::uint32_t> workingPair() {
    static const std::pair<std::int64_t, std::uint32_t> pair = [] {
        MidiFile file = MidiCreate::makeSimpleMidi();
        MidiCreate::raiseTemplateNoteOns(file);
        const MidiTrack& notes = std::as_const(file.tracks.at(1));
        return std::pair<std::int64_t, std::uint32_t>{std::get<NoteOnEvent>(notes[0]).noteNumber,
                                                      static_cast<std::uint32_t>(reader::kBaseLength)};
    }();
    return pair;
}

}  // namespace

TextEdit findEdit(std::u16string_view before, std::u16string_view after) {
    const std::size_t prefix = commonPrefix(before, after);
    const std::size_t suffix = commonSuffix(before, after, std::min(before.size(), after.size()) - prefix);
    return TextEdit{prefix, before.size() - prefix - suffix, after.size() - prefix - suffix};
}

// A stretch of the reading: the characters [begin, end), the reader's state at both ends, and
// the entries its characters made. Segments start where no mark follows (or inside a setting),
// so no later character changes what a segment made: its entries are final.
struct IncrementalTimeline::Segment {
    std::size_t begin = 0;
    std::size_t end = 0;  // the next segment's start, the text's end, or the faulty character
    Checkpoint entry;
    Checkpoint exit;
    bool emptyAtEntry = false;  // no pair made before it: a leading mark would change the head pair
    bool emptyAtExit = false;
    Head headAtExit;  // the head pair as the segment left it
    std::vector<Entry> entries;
    std::int64_t ticks = 0;  // how long its notes last together
    std::optional<Fault> fault;
    std::int64_t tick = 0;  // where it starts, in the reading it is part of

    // The first character the segment's reading looked at: a setting open at its start reads its
    // key or value from before it.
    std::size_t dependsFrom() const { return begin - entry.startBack; }
    // One past the last: the character at `end` decided that the segment ends there (no mark),
    // or is the faulty one.
    std::size_t reach() const { return end + 1; }
};

// The track readRange() fills: the segment's entries, and the head pair while there is no pair.
class IncrementalTimeline::SegmentTrack {
public:
    SegmentTrack(Segment& segment, bool empty, Head head) : segment_(segment), empty_(empty), head_(head) {}

    void appendPair(std::uint8_t note, std::uint32_t length, std::size_t i) {
        empty_ = false;
        const auto at = offset(i);
        segment_.entries.push_back(Entry{at, at + 1, length, note, false});
        segment_.ticks += length;
    }

    void replaceLastPair(std::uint8_t note, std::uint32_t length, std::size_t i) {
        if (empty_) {
            // A leading mark: it changes the template pair at the head of the track.
            const std::uint32_t first =
                head_.charIndex != kNone ? head_.charIndex : static_cast<std::uint32_t>(i);
            head_ = Head{note, length, first, static_cast<std::uint32_t>(i + 1), false};
            return;
        }
        // Segments begin where no mark follows, so a mark finds its pair in its own segment.
        if (segment_.entries.empty() || segment_.entries.back().program) {
            throw std::logic_error("a mark with no pair of its segment to change");
        }
        Entry& last = segment_.entries.back();
        segment_.ticks += static_cast<std::int64_t>(length) - last.length;
        last.value = note;
        last.length = length;
        last.charEnd = offset(i) + 1;
    }

    void appendProgram(std::uint8_t program, std::size_t i) {
        const auto at = offset(i);
        segment_.entries.push_back(Entry{at, at + 1, 0, program, true});
    }

    bool empty() const { return empty_; }
    // Once a pair is made, the head pair as it was then: nothing changes it any more.
    const Head& head() const { return head_; }

private:
    std::uint32_t offset(std::size_t i) const { return static_cast<std::uint32_t>(i - segment_.begin); }

    Segment& segment_;
    bool empty_;
    Head head_;
};

IncrementalTimeline::IncrementalTimeline(std::size_t segmentChars)
    : segmentChars_(std::max<std::size_t>(1, segmentChars)) {}
IncrementalTimeline::~IncrementalTimeline() = default;
IncrementalTimeline::IncrementalTimeline(IncrementalTimeline&&) noexcept = default;
IncrementalTimeline& IncrementalTimeline::operator=(IncrementalTimeline&&) noexcept = default;

void IncrementalTimeline::reset(std::u16string_view score) {
    segments_.clear();
    live_ = 0;
    size_ = score.size();
    read_ = 0;
    read(score);
}

void IncrementalTimeline::update(std::u16string_view score, const TextEdit& edit) {
    if (edit.position > size_ || edit.removed > size_ - edit.position ||
        score.size() != size_ - edit.removed + edit.inserted) {
        throw std::invalid_argument("the edit does not turn the text last read into this one");
    }
    read_ = 0;
    if (edit.removed == 0 && edit.inserted == 0) {
        return;
    }
    // Keep what the edit left alone: segments that end before it, and those that read nothing
    // of it, moved by what it added or took away.
    const std::size_t editEnd = edit.position + edit.removed;
    std::vector<Segment> kept;
    kept.reserve(segments_.size() + 2);
    for (Segment& segment : segments_) {
        if (segment.reach() <= edit.position) {
            kept.push_back(std::move(segment));
        } else if (segment.dependsFrom() >= editEnd) {
            segment.begin = segment.begin - edit.removed + edit.inserted;
            segment.end = segment.end - edit.removed + edit.inserted;
            kept.push_back(std::move(segment));
        }
    }
    segments_ = std::move(kept);
    size_ = score.size();
    read(score);
}

// Reads the score from its start, going through every kept segment met in the state it began
// in instead of reading it again; what is read makes new segments. The kept segments it passes
// without using go; those after a fault stay.
void IncrementalTimeline::read(std::u16string_view score) {
    std::vector<Segment> old = std::move(segments_);
    segments_.clear();
    segments_.reserve(old.size() + 2);
    error_.reset();

    const auto [workingNote, workingLength] = workingPair();
    ReaderState state;
    state.note = workingNote;
    state.length = workingLength;
    bool empty = true;
    Head head{static_cast<std::uint8_t>(workingNote), workingLength, kNone, kNone, true};
    std::size_t position = 0;
    std::int64_t tick = 0;
    std::size_t next = 0;  // the first of `old` not passed yet
    std::optional<Fault> fault;
    reader::NoLog quiet;

    // Whether the reading, at `at` in `s` (and with no pair yet if `none`), goes on as `segment` did.
    const auto fits = [](const Segment& segment, std::size_t at, const ReaderState& s, bool none) {
        if (segment.emptyAtEntry) {
            return segment.begin == 0 && at == 0;  // the start, in the state every reading starts in
        }
        return !none && Checkpoint::of(s, at) == segment.entry;
    };

    while (!fault) {
        while (next < old.size() && old[next].begin < position) {
            ++next;
        }
        if (next < old.size() && old[next].begin == position && fits(old[next], position, state, empty)) {
            Segment segment = std::move(old[next++]);
            segment.tick = tick;
            tick += segment.ticks;
            position = segment.end;
            state = segment.exit.at(position);
            if (segment.emptyAtEntry) {
                // The start, read as before: the head pair is what it left.
                empty = segment.emptyAtExit;
                head = segment.headAtExit;
            }
            fault = segment.fault;
            segments_.push_back(std::move(segment));
            continue;
        }
        if (position == score.size()) {
            break;
        }

        // A new segment from here: up to the start of a kept segment that fits, or about
        // segmentChars_ characters, always before a character that is no mark.
        Segment segment;
        segment.begin = position;
        segment.entry = Checkpoint::of(state, position);
        segment.emptyAtEntry = empty;
        segment.tick = tick;
        const ReaderState entryState = state;
        SegmentTrack track(segment, empty, head);
        std::size_t at = position;
        std::size_t candidate = next;
        try {
            for (;;) {
                while (candidate < old.size() && old[candidate].begin <= at) {
                    ++candidate;
                }
                std::size_t stop = std::min(score.size(), segment.begin + segmentChars_);
                if (stop <= at) {
                    stop = at + 1;  // past the length: one character at a time to the next non-mark
                }
                if (candidate < old.size() && old[candidate].begin < stop) {
                    stop = old[candidate].begin;
                }
                state = reader::readRange(score, at, stop, state, quiet, track);
                read_ += stop - at;
                at = stop;
                if (at == score.size()) {
                    break;
                }
                if (!state.inSetting && reader::isMark(score[at])) {
                    continue;  // a mark would change the pair made last: no segment ends here
                }
                if (candidate < old.size() && old[candidate].begin == at &&
                    fits(old[candidate], at, state, track.empty())) {
                    break;
                }
                if (at - segment.begin >= segmentChars_) {
                    break;
                }
            }
        } catch (const ScoreError& error) {
            // Read the segment again up to the fault, for the state and the entries before it.
            at = error.index();
            segment.entries.clear();
            segment.ticks = 0;
            state = entryState;
            SegmentTrack again(segment, empty, head);
            state = reader::readRange(score, position, at, state, quiet, again);
            read_ += at - position;
            fault = Fault{at - segment.begin, error.kind(), error.value(), error.message()};
            segment.fault = fault;
            empty = again.empty();
            head = again.head();
            segment.emptyAtExit = empty;
            segment.headAtExit = head;
            segment.end = at;
            segment.exit = Checkpoint::of(state, at);
            tick += segment.ticks;
            position = at;
            segments_.push_back(std::move(segment));
            break;
        }
        segment.end = at;
        segment.exit = Checkpoint::of(state, at);
        empty = track.empty();
        head = track.head();
        segment.emptyAtExit = empty;
        segment.headAtExit = head;
        tick += segment.ticks;
        position = at;
        segments_.push_back(std::move(segment));
    }

    live_ = segments_.size();
    head_ = head;
    endsInSetting_ = state.inSetting;
    endNote_ = static_cast<std::uint8_t>(state.note);
    endLength_ = static_cast<std::uint32_t>(state.length);
    if (fault) {
        const Segment& last = segments_.back();
        error_ = ScoreError::at(score, last.begin + fault->offset, fault->kind, fault->value, fault->message);
    }
    // Segments after a fault: what the text after it reads as, for the edit that mends it.
    for (; next < old.size(); ++next) {
        if (old[next].begin >= position) {
            segments_.push_back(std::move(old[next]));
        }
    }
}

std::optional<TimedNote> IncrementalTimeline::keptHead() const {
    if (!endsInSetting_) {
        return std::nullopt;
    }
    TimedNote note;
    if (head_.isTemplate) {
        // The template pair stays and is written as a note of the working values.
        note.noteNumber = endNote_;
        note.lengthTicks = endLength_;
        note.charIndex = kNone;
        note.charEnd = kNone;
    } else {
        note.noteNumber = head_.note;
        note.lengthTicks = head_.length;
        note.charIndex = head_.charIndex;
        note.charEnd = head_.charEnd;
    }
    return note;
}

ScoreTimeline IncrementalTimeline::timeline() const { return collect(0, size_, true); }

ScoreTimeline IncrementalTimeline::part(std::size_t begin, std::size_t end) const {
    return collect(begin, end, false);
}

ScoreTimeline IncrementalTimeline::collect(std::size_t begin, std::size_t end, bool whole) const {
    ScoreTimeline out;
    const auto inPart = [begin, end](std::size_t c) { return c >= begin && c < end; };
    const auto from = [begin](std::size_t c) { return static_cast<std::uint32_t>(c - begin); };
    std::int64_t shift = 0;
    if (const std::optional<TimedNote> head = keptHead()) {
        shift = head->lengthTicks;
        if (whole || (head->charIndex != kNone && inPart(head->charIndex))) {
            TimedNote note = *head;
            if (note.charIndex != kNone) {
                note.charIndex = from(note.charIndex);
                note.charEnd = from(note.charEnd);
            }
            out.notes.push_back(note);
        }
    }
    const auto live = segments_.begin() + static_cast<std::ptrdiff_t>(live_);
    // The first segment that may hold characters at `begin` or after.
    auto segment =
        std::partition_point(segments_.begin(), live, [begin](const Segment& s) { return s.end <= begin; });
    for (; segment != live && segment->begin < end; ++segment) {
        std::int64_t tick = segment->tick + shift;
        for (const Entry& entry : segment->entries) {
            const std::size_t charIndex = segment->begin + entry.charIndex;
            if (entry.program) {
                if (inPart(charIndex)) {
                    out.programs.push_back(TimedProgram{from(charIndex), tick, entry.value});
                }
                continue;
            }
            if (inPart(charIndex)) {
                TimedNote note;
                note.charIndex = from(charIndex);
                note.charEnd = from(segment->begin + entry.charEnd);
                note.lengthTicks = entry.length;
                note.startTick = tick;
                note.noteNumber = entry.value;
                out.notes.push_back(note);
            }
            tick += entry.length;
        }
    }
    return out;
}

}  // namespace sonvaro
