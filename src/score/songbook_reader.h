#pragma once

#include <string_view>

#include "score/score.h"
#include "song/song_fields.h"

namespace sonvaro::score {

// Reads a score written in the songbook notation (see docs/songbook-notation.md) into the
// model, with the song's fields (key, metre and tempo at the start; the verses laid on the notes
// by the playback order). Throws sonvaro::ScoreError at the line and column of the first fault:
// an unknown character, a bar that does not fill its metre, a tie between different pitches, an
// unclosed repeat, slur, tuplet, chord name or mark, an ending without a repeat, an unknown chord.
Score readSongbook(std::u16string_view score, const song::SongFields& fields);

}  // namespace sonvaro::score
