#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tool/score_timeline.h"

namespace sonvaro {

// What a cursor or a selection in the score means for playback, in one place: the editor's
// field, the typeset view and the player all go through here, so the note a view marks is the
// note that is heard first. Positions are the score's UTF-16 indices, as in ScoreTimeline.

// The character the cursor stands for: the one just before it (the character just typed, or
// the last character of a clicked note, after which a click leaves the cursor), except at the
// start of the text or of a line, where the line's first character is meant. std::nullopt for
// a cursor outside the text.
std::optional<std::uint32_t> cursorCharacter(std::u16string_view text, std::uint32_t cursor);

// The note at the cursor: the one that cursorCharacter() helped make (a mark belongs to the
// note it edits), else the first note after that character; ScoreTimeline::npos when none.
std::size_t noteAtCursor(const ScoreTimeline& timeline, std::u16string_view text, std::uint32_t cursor);

// A passage of the score: the notes from `first` to `last` (indices into the timeline), heard
// from the first one's start to the end of the last.
struct Passage {
    std::size_t first = 0;
    std::size_t last = 0;
    std::int64_t fromTick = 0;
    std::int64_t toTick = 0;

    friend bool operator==(const Passage&, const Passage&) = default;
};

// The passage a selection [begin, end) covers: every note one of whose characters is selected.
// std::nullopt for an empty selection or one that holds no note's character.
std::optional<Passage> passageOf(const ScoreTimeline& timeline, std::uint32_t begin, std::uint32_t end);

}  // namespace sonvaro
