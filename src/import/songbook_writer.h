#pragma once

#include <string>
#include <vector>

#include "import/imported_song.h"
#include "song/song_fields.h"

namespace sonvaro::import {

// A song file's parts, written: the fields (title, credits, key, metre, tempo, every verse) and
// the score text in the songbook notation.
struct WrittenSong {
    song::SongFields fields;
    std::u16string score;
    // Syllables the verses could not take (sung on a pass of the music that the playback order
    // gives to another verse), for the list of what was not carried.
    std::vector<std::string> notCarried;
};

// Writes the imported song in the songbook notation, a few bars to a line (the source's system
// breaks where it has them): per bar its changes, signs, chord names, notes with their marks,
// ties, slurs, tuplets, grace notes and fermatas; each verse as the syllables its pass of the
// playback order sings, "_" holding a syllable over a note and "*" a note without one.
WrittenSong writeSongbook(const ImportedSong& song);

// The written lengths a note's marks make, from a quarter: "/" halves, "_" doubles, "." adds an
// eighth and "," a sixteenth, in the order written. Empty when no short string makes it.
std::u16string lengthMarks(score::Fraction length);

// Whether one note's marks write `length` (a whole note's 2^k, dotted or double-dotted); the
// pieces, longest first, that tied together make a length they do not.
bool writableLength(score::Fraction length);
std::vector<score::Fraction> writablePieces(score::Fraction length);

}  // namespace sonvaro::import
