#pragma once

#include "song/song_fields.h"

namespace sonvaro::song {

// How numbered notation writes a note: a degree of the major scale on the tonic, a sharp for
// the five notes between the degrees (a black key is the sharp of the degree below), and whole
// octaves above (> 0) or below (< 0) the tonic's.
struct DegreeSpelling {
    int degree = 1;  // 1-7
    bool sharp = false;
    int octave = 0;

    friend bool operator==(const DegreeSpelling&, const DegreeSpelling&) = default;
};

// `semitones` above (or below) "1".
DegreeSpelling spellDegree(int semitones);

// The same note on a staff: a letter (0-6 for C-B), its alteration in semitones, and its
// octave number (C4 is middle C); the letter is the degree's letter in the key, so ♯4 in F is
// B natural and 4 is B flat.
struct StaffPitch {
    int step = 0;
    int alter = 0;
    int octave = 4;

    friend bool operator==(const StaffPitch&, const StaffPitch&) = default;
};

StaffPitch staffPitch(const SongKey& key, const DegreeSpelling& spelling);

// The key a score is in when no key is set: "1" is ♯C6, the converter's note 85.
SongKey defaultKey();

// The key of `fields`, or the default.
inline SongKey keyOf(const SongFields& fields) { return fields.key ? *fields.key : defaultKey(); }

}  // namespace sonvaro::song
