// The one state machine of a native player, shared by both platforms: where a playback is
// (stopped, playing, paused, ended), which practice control may act in which state, and where a
// start or a seek lands when it asks for a tick outside the passage. Each player keeps its state
// and asks here before it acts, so the two answer every sequence of calls alike.
#pragma once

#include <cstdint>
#include <optional>

#include "lyrabox_plugin/player_method_handler.h"

namespace sonvaro::lyrabox_plugin {

enum class PlayState {
    Stopped,  // nothing open: never played, stopped, or a request was refused
    Playing,  // sounding
    Paused,   // held where it is by a pause, until a resume or a stop
    Ended,    // came to its end by itself (no loop); a new play starts again
};

enum class PracticeControl { Pause, Resume, Seek };

// Whether `control` may act in `state`: std::nullopt when it may (a pause while paused holds on,
// and says success), else the refusal with its reason (not-playing, not-paused).
std::optional<PlayFailure> RefusalOf(PracticeControl control, PlayState state);

// A playback's passage in the file's ticks: [from, to], the whole file when unset, and never past
// the file's end.
struct Passage {
    std::int64_t from = 0;
    std::int64_t to = 0;
};
Passage PassageOf(std::optional<std::int64_t> fromTick, std::optional<std::int64_t> toTick,
                  std::int64_t endTick);

// `tick` brought into the passage: before it is its start, after it its end (where the playback
// ends at once, or with the loop goes back to the start).
std::int64_t IntoPassage(std::int64_t tick, const Passage& passage);

// Where a playback starts: `startTick` when one was asked for (above 0), else the passage's start.
// A start before the passage leads into it (the count-in bar that practice puts before a looped
// passage plays once, and the loop then goes back to the passage's start); a start past its end
// is its end, where the playback ends at once (or with the loop goes back to its start).
std::int64_t StartOf(std::int64_t startTick, const Passage& passage);

// The protocol's name of a state on the wire: an ended playback reads "stopped".
PlayerPosition::State WireState(PlayState state);

}  // namespace sonvaro::lyrabox_plugin
