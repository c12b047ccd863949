/*
 * Handles both track forms: raising notes works on whichever is active, while asking for mutable
 * events converts a compact track first.
 */
#include "midi/midi_track.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace sonvaro {

TrackEvent MidiTrack::at(std::size_t index) const {
    if (index >= size()) {
        throw std::out_of_range("track event " + std::to_string(index) + " of " + std::to_string(size()));
    }
    return (*this)[index];
}

void MidiTrack::raiseNoteOns(std::int64_t by) {
    if (isCompact_) {
        compact_.raiseNoteOns(by);
        return;
    }
    for (TrackEvent& event : events_) {
        if (auto* on = std::get_if<NoteOnEvent>(&event)) {
            on->noteNumber += by;
        }
    }
}

std::vector<TrackEvent>& MidiTrack::events() {
    if (isCompact_) {
        std::vector<TrackEvent> expanded;
        expanded.reserve(compact_.eventCount());
        // Iterating the non-const track would call begin(), which calls events() again and
        // recurses without end.
        for (const TrackEvent& event : std::as_const(*this)) {
            expanded.push_back(event);
        }
        // Switch only after the loop, which still reads compact_; an exception there leaves the
        // track unchanged.
        events_ = std::move(expanded);
        compact_ = CompactNotes();
        isCompact_ = false;
    }
    return events_;
}

}  // namespace sonvaro
