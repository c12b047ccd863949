/*
 * Gathers a MIDI file's tracks and header into one value.
 */
#pragma once

#include <vector>

#include "midi/midi_header.h"
#include "midi/midi_track.h"

namespace sonvaro {

struct MidiFile {
    std::vector<MidiTrack> tracks;
    MidiHeader header;
};

}  // namespace sonvaro
