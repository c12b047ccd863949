/*
 * Pure decisions on a state or a tick, with nothing stored: the caller passes in its current state
 * and acts on the answer. PassageOf comes first for ticks, since IntoPassage and StartOf rely on
 * the ordered bounds it returns.
 */
#include "lyrabox_plugin/player_state.h"

#include <algorithm>

namespace sonvaro::lyrabox_plugin {

std::optional<PlayFailure> RefusalOf(PracticeControl control, PlayState state) {
    switch (control) {
    case PracticeControl::Pause:
    case PracticeControl::Seek:
        if (state == PlayState::Playing || state == PlayState::Paused) return std::nullopt;
        return PlayFailure(state == PlayState::Ended ? "the playback has ended: nothing is playing"
                                                     : "nothing is playing",
                           reason::kNotPlaying);
    case PracticeControl::Resume:
        if (state == PlayState::Paused) return std::nullopt;
        return PlayFailure(state == PlayState::Playing ? "nothing is paused: the playback goes on"
                                                       : "nothing is paused",
                           reason::kNotPaused);
    }
    // Reached only by a value outside the enumerators; the refusal then carries no reason word.
    return PlayFailure("unknown control");
}

Passage PassageOf(std::optional<std::int64_t> fromTick, std::optional<std::int64_t> toTick,
                  std::int64_t endTick) {
    // std::clamp needs its lower bound not above its upper one, so a negative length becomes 0
    // first.
    endTick = std::max<std::int64_t>(endTick, 0);
    Passage passage;
    passage.to = std::clamp<std::int64_t>(toTick.value_or(endTick), 0, endTick);
    // Bounded by the finished `to`, which keeps from <= to: with 1500 to 2000 in a file of 1000
    // ticks, both ends become 1000.
    passage.from = std::clamp<std::int64_t>(fromTick.value_or(0), 0, passage.to);
    return passage;
}

std::int64_t IntoPassage(std::int64_t tick, const Passage& passage) {
    return std::clamp(tick, passage.from, passage.to);
}

std::int64_t StartOf(std::int64_t startTick, const Passage& passage) {
    // Unlike IntoPassage, keeps a start before the passage: for [960, 1920], 480 stays 480, 0
    // gives 960 and 5000 gives 1920.
    return startTick > 0 ? std::min(startTick, passage.to) : passage.from;
}

PlayerPosition::State WireState(PlayState state) {
    switch (state) {
    case PlayState::Playing: return PlayerPosition::State::Playing;
    case PlayState::Paused: return PlayerPosition::State::Paused;
    case PlayState::Stopped:
    case PlayState::Ended: break;
    }
    return PlayerPosition::State::Stopped;
}

}  // namespace sonvaro::lyrabox_plugin
