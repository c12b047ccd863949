#pragma once

#include <ostream>
#include <string_view>
#include <vector>

#include "midi/midi_events.h"
#include "tool/score_timeline.h"

namespace sonvaro::legacy {

// The notes track (every event, end of track included) the converter made before its track
// became compact, with the same console lines, score errors and timeline.
std::vector<TrackEvent> makeNotesTrack(std::u16string_view score, std::ostream& log,
                                       ScoreTimeline* timeline = nullptr);

}  // namespace sonvaro::legacy
