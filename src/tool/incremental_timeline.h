#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tool/score_error.h"
#include "tool/score_timeline.h"

namespace sonvaro {

// A change of a text: `removed` characters at `position` replaced by `inserted` others.
struct TextEdit {
    std::size_t position = 0;
    std::size_t removed = 0;
    std::size_t inserted = 0;

    friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

// The edit that turns `before` into `after`: what lies between their common start and their
// common end.
TextEdit findEdit(std::u16string_view before, std::u16string_view after);

// The timeline of a score (what the whole conversion tells with MidiCreate::makeTextToMidiFile),
// kept up to date as the score is edited at a cost that follows the edit, not the score.
//
// The reading of the score is kept in segments of about `segmentChars` characters, each with the
// reader's state where it begins and ends and the notes its characters made. After an edit the
// segments the edit left alone stay (those after it moved to their new places); the reading
// starts again at the end of the last one before the edit and stops as soon as it reaches the
// start of a kept segment in the state that segment began in, since from there on it would make
// the same notes again. Ticks are counted from each segment's start, so a kept segment moves to
// its new time for nothing.
//
// On a score error the timeline is what the text before the faulty character plays (what
// converting that text alone gives), and error() tells the fault. Segments after a fault are kept
// too, for the edit that mends it.
//
// Not thread-safe; each instance belongs to one thread at a time.
class IncrementalTimeline {
public:
    static constexpr std::size_t kSegmentChars = 2048;

    explicit IncrementalTimeline(std::size_t segmentChars = kSegmentChars);
    ~IncrementalTimeline();
    IncrementalTimeline(IncrementalTimeline&&) noexcept;
    IncrementalTimeline& operator=(IncrementalTimeline&&) noexcept;
    IncrementalTimeline(const IncrementalTimeline&) = delete;
    IncrementalTimeline& operator=(const IncrementalTimeline&) = delete;

    // Reads `score` whole.
    void reset(std::u16string_view score);
    // `score` is the text last read with `edit` applied. Throws std::invalid_argument (and keeps
    // what it had) when the sizes do not add up.
    void update(std::u16string_view score, const TextEdit& edit);

    // The length of the text last read.
    std::size_t size() const { return size_; }
    // Characters read by the last reset() or update(): how much the edit cost.
    std::size_t charactersRead() const { return read_; }
    const std::optional<ScoreError>& error() const { return error_; }

    // The whole timeline (the cost of a copy of it).
    ScoreTimeline timeline() const;
    // The notes and program changes of the timeline made by the characters [begin, end), in the
    // timeline's order, their character positions counted from `begin`, their ticks the whole
    // score's. Costs what the part holds and a search.
    ScoreTimeline part(std::size_t begin, std::size_t end) const;

private:
    struct Segment;
    // The pair at the head of the notes track: the template's working pair until a leading mark
    // replaces it; it stays (first) only when the text ends inside a setting.
    struct Head {
        std::uint8_t note = 0;
        std::uint32_t length = 0;
        std::uint32_t charIndex = ScoreTimeline::kNoCharacter;
        std::uint32_t charEnd = ScoreTimeline::kNoCharacter;
        bool isTemplate = true;

        friend bool operator==(const Head&, const Head&) = default;
    };
    class SegmentTrack;

    void read(std::u16string_view score);
    // The kept head pair, if the reading ends inside a setting.
    std::optional<TimedNote> keptHead() const;
    // The entries made by characters [begin, end); `whole`: the kept template pair too.
    ScoreTimeline collect(std::size_t begin, std::size_t end, bool whole) const;

    std::size_t segmentChars_;
    std::size_t size_ = 0;
    std::size_t read_ = 0;
    // In the order of the text: first the reading of the score from its start (to its end, or to
    // a fault), then the segments after a fault.
    std::vector<Segment> segments_;
    std::size_t live_ = 0;  // how many of segments_ the reading goes through
    Head head_;             // as the first pair of the reading found it (or its end, with no pair at all)
    // Where the reading ended (the text's end, or before the faulty character).
    bool endsInSetting_ = false;
    std::uint8_t endNote_ = 0;
    std::uint32_t endLength_ = 0;
    std::optional<ScoreError> error_;
};

}  // namespace sonvaro
