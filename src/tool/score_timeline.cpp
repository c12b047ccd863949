/*
 * Looks up notes of a converted score by tick or by character, and shifts the character positions
 * for a field that shows no carriage returns. The lookups rely on the notes standing in track
 * order. dropCarriageReturns() rewrites the positions in place, so a second run would shift them
 * twice; afterwards firstNoteFrom() expects an index into the field's text.
 */
#include "tool/score_timeline.h"

#include <algorithm>

#include "tool/carriage_returns.h"

namespace sonvaro {

std::int64_t ScoreTimeline::endTick() const {
    return notes.empty() ? 0 : notes.back().startTick + notes.back().lengthTicks;
}

std::size_t ScoreTimeline::noteAt(std::int64_t tick) const {
    // Start ticks never decrease along the track: the last note starting at or before `tick`.
    const auto after = std::upper_bound(notes.begin(), notes.end(), tick,
                                        [](std::int64_t t, const TimedNote& n) { return t < n.startTick; });
    if (after == notes.begin()) {
        return npos;
    }
    const TimedNote& note = *(after - 1);
    // The end is exclusive: a note at tick 400 lasting 400 sounds up to 799. A note of zero length
    // is never returned.
    if (tick >= note.startTick + note.lengthTicks) {
        return npos;
    }
    return static_cast<std::size_t>(after - 1 - notes.begin());
}

std::size_t ScoreTimeline::firstNoteFrom(std::uint32_t charIndex) const {
    // Characters never decrease along the track, except the kept template pair, which has none.
    const auto it = std::find_if(notes.begin(), notes.end(), [charIndex](const TimedNote& n) {
        // kNoCharacter is the largest 32-bit value, so without the first test the template pair
        // would match every index.
        return n.charIndex != kNoCharacter && n.charIndex >= charIndex;
    });
    return it == notes.end() ? npos : static_cast<std::size_t>(it - notes.begin());
}

void ScoreTimeline::dropCarriageReturns(std::u16string_view text) {
    const CarriageReturns returns(text);
    if (returns.empty()) {
        return;
    }
    for (TimedNote& note : notes) {
        if (note.charIndex == kNoCharacter) {
            continue;
        }
        // The end is worked out first because the call takes the start as it was before the shift.
        note.charEnd = returns.dropFromEnd(note.charIndex, note.charEnd);
        note.charIndex = returns.dropFrom(note.charIndex);
    }
    for (TimedProgram& program : programs) {
        if (program.charIndex != kNoCharacter) {
            program.charIndex = returns.dropFrom(program.charIndex);
        }
    }
}

}  // namespace sonvaro
