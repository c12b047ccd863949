#pragma once

#include <string>
#include <vector>

#include "score/score.h"
#include "song/lyrics.h"

namespace sonvaro::import {

// One verse's syllable under a note, as the source gives it.
struct ImportedSyllable {
    std::string text;  // UTF-8
    song::Syllabic syllabic = song::Syllabic::Single;
    bool extend = false;  // held over the following notes
};

// A song read from another program's file: the score model of the one part taken, with what the
// model does not hold for its writer: the syllables under each event (bar, event, verse) and the
// source's system breaks.
struct ImportedSong {
    score::Score score;                                                 // one part
    std::vector<std::vector<std::vector<ImportedSyllable>>> syllables;  // [bar][event][verse]
    std::vector<bool> breakBefore;                                      // [bar]: a new line starts here
    int verses = 0;
    // What was not carried, each once ("3 chord notes (the top note kept)"), and what was done
    // that a reader should know ("the archive's container is not well-formed: ...").
    std::vector<std::string> notCarried;
    std::vector<std::string> notes;
};

// The major key with `fifths` sharps (> 0) or flats (< 0); a minor key's relative major has the
// same signature, and numbered notation writes a minor song with 1 on that major's tonic.
song::SongKey keyOfFifths(int fifths);

// The degree, octave and sign that write MIDI note `midi` in `key`, spelled from its letter
// (0-6 for C-B) where one is known, else from the semitones above "1" (black keys sharp).
score::Pitch pitchInKey(int midi, int letter, const song::SongKey& key);

}  // namespace sonvaro::import
