#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "import/imported_song.h"

namespace sonvaro::import {

struct MidiImportOptions {
    std::optional<int> track;  // 1-based among the file's tracks; else the most melodic
};

// Reads a melody from a Standard MIDI File (through the project's MIDI reader): the track given,
// else the one that sounds most like a melody (most notes, one at a time, highest); its notes
// made one at a time (the top note of a chord) and quantised per beat to a duple or a triplet
// grid (twelfths of a beat), small gaps closed (a note shortened by a player keeps its written
// length); the key from a key signature event, else found from the notes (Krumhansl-Schmuckler,
// weighted by length; a minor key written in its relative major); the metre from the time
// signature (else 4/4, said); the tempo; a pickup where the bar lines otherwise fall badly; lyric
// events as verse 1. Throws ImportError for bytes that are no MIDI file, a cut-short file or one
// without notes.
ImportedSong importMidi(const std::vector<unsigned char>& bytes, const MidiImportOptions& options = {});

}  // namespace sonvaro::import
