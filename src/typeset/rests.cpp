/*
 * Answers how far a silence reaches and which characters of the score produced it. lastOfRun walks
 * forward from a rest while startsAnew, which relies on labelled and on the context's systemOf,
 * finds no reason to break. characters then maps a drawn stretch of that run back to its source.
 * Times are compared after rounding down to the drawing grid, so the answers match what is drawn.
 * Nothing is cached: each call reads the context's timeline again.
 */
#include "typeset/rests.h"

#include <algorithm>

#include "typeset/rhythm.h"

namespace sonvaro::typeset {

namespace {

std::int32_t charOf(std::uint32_t index) {
    return index == ScoreTimeline::kNoCharacter ? -1 : static_cast<std::int32_t>(index);
}

}  // namespace

bool RestRuns::isRest(std::size_t n) const {
    return context_.timeline.notes[n].noteNumber == ScoreTimeline::kRestNote;
}

bool RestRuns::labelled(std::size_t n) const {
    const auto& notes = context_.timeline.notes;
    const auto& programs = context_.timeline.programs;
    // A note without a character has no place in the text to compare with a program change.
    if (programs.empty() || notes[n].charIndex == ScoreTimeline::kNoCharacter) return false;
    // A program change is labelled on the first note made at or after its character.
    const std::int64_t after = n == 0 || notes[n - 1].charIndex == ScoreTimeline::kNoCharacter
                                   ? -1
                                   : static_cast<std::int64_t>(notes[n - 1].charIndex);
    // The binary search needs programs sorted by charIndex. With the previous note at character 4
    // and this one at 9, a change at 7 is labelled here, while one at 4 belonged to the previous
    // note. For the first note the bound is -1, which lets a change at character 0 count.
    const auto first =
        std::upper_bound(programs.begin(), programs.end(), after, [](std::int64_t c, const TimedProgram& p) {
            return c < static_cast<std::int64_t>(p.charIndex);
        });
    return first != programs.end() && first->charIndex <= notes[n].charIndex;
}

bool RestRuns::startsAnew(std::size_t n) const {
    if (labelled(n)) return true;
    if (n == 0 || !context_.options.textLineStartsSystem) return false;
    const auto& notes = context_.timeline.notes;
    return context_.systemOf(notes[n].charIndex) > context_.systemOf(notes[n - 1].charIndex);
}

std::size_t RestRuns::lastOfRun(std::size_t first, std::int64_t before) const {
    const auto& notes = context_.timeline.notes;
    std::size_t last = first;
    // `first` itself is not tested: the caller passes a rest, and whatever starts anew on it opens
    // this run.
    while (last + 1 < notes.size() && isRest(last + 1) &&
           rhythm::onGrid(notes[last + 1].startTick) < before && !startsAnew(last + 1)) {
        ++last;
    }
    return last;
}

void RestRuns::characters(std::size_t first, std::size_t last, std::int64_t from, std::int64_t to,
                          Item& item) const {
    const auto& notes = context_.timeline.notes;
    item.charIndex = -1;
    item.charEnd = -1;
    item.note = Item::kNoNote;
    for (std::size_t r = first; r <= last; ++r) {
        const TimedNote& rest = notes[r];
        // Stopping here relies on the notes being in order of start.
        if (rhythm::onGrid(rest.startTick) >= to) break;
        // Both ends are rounded down, so a rest ending at 410 is drawn to 400 and is left out of a
        // stretch from 400.
        if (rhythm::onGrid(rest.startTick + rest.lengthTicks) <= from) continue;
        // Set before the character test, so a rest made by no character can still be the item's
        // note.
        if (item.note == Item::kNoNote) item.note = static_cast<std::uint32_t>(r);
        if (rest.charIndex == ScoreTimeline::kNoCharacter) continue;
        if (item.charIndex < 0) item.charIndex = charOf(rest.charIndex);
        item.charEnd = std::max(item.charEnd, charOf(rest.charEnd));
    }
}

}  // namespace sonvaro::typeset
