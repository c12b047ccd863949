#pragma once

#include <vector>

#include "midi/midi_events.h"
#include "midi/midi_header.h"

namespace sonvaro {

struct MidiFile {
    std::vector<MidiTrack> tracks;
    MidiHeader header;
};

}  // namespace sonvaro
