/*
 * Turns a cursor or a selection into notes of a timeline. noteAtCursor() lets cursorCharacter()
 * settle which character is meant, then looks for a note whose span holds it; passageOf() compares
 * the selection with the spans directly. Both searches pass over notes that carry kNoCharacter.
 */
#include "tool/score_cursor.h"

#include <algorithm>

namespace sonvaro {

namespace {

bool holds(const TimedNote& note, std::uint32_t character) {
    return note.charIndex != ScoreTimeline::kNoCharacter && note.charIndex <= character &&
           character < note.charEnd;
}

}  // namespace

std::optional<std::uint32_t> cursorCharacter(std::u16string_view text, std::uint32_t cursor) {
    if (cursor > text.size()) return std::nullopt;
    // In "ab\nc", cursor 2 gives character 1, but cursor 3, just after the line feed, gives 3.
    // After a final line feed the result equals text.size().
    if (cursor > 0 && text[cursor - 1] != u'\n') return cursor - 1;
    return cursor;
}

std::size_t noteAtCursor(const ScoreTimeline& timeline, std::u16string_view text, std::uint32_t cursor) {
    const auto character = cursorCharacter(text, cursor);
    if (!character) return ScoreTimeline::npos;
    const auto& notes = timeline.notes;
    const auto it = std::find_if(notes.begin(), notes.end(),
                                 [&](const TimedNote& note) { return holds(note, *character); });
    if (it != notes.end()) return static_cast<std::size_t>(it - notes.begin());
    return timeline.firstNoteFrom(*character);
}

std::optional<Passage> passageOf(const ScoreTimeline& timeline, std::uint32_t begin, std::uint32_t end) {
    if (begin > end) std::swap(begin, end);
    std::optional<Passage> passage;
    for (std::size_t i = 0; i < timeline.notes.size(); ++i) {
        const TimedNote& note = timeline.notes[i];
        if (note.charIndex == ScoreTimeline::kNoCharacter || note.charEnd <= begin || note.charIndex >= end) {
            continue;
        }
        if (!passage) {
            passage = Passage{i, i, note.startTick, note.startTick + note.lengthTicks};
        }
        passage->last = i;
        // The maximum keeps the end from moving back when a later note ends sooner.
        passage->toTick = std::max(passage->toTick, note.startTick + note.lengthTicks);
    }
    return passage;
}

}  // namespace sonvaro
