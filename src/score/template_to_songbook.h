#pragma once

#include <string>
#include <string_view>

#include "song/song_fields.h"

namespace sonvaro::score {

// A score in the template's notation rewritten in the songbook notation, playing the same notes:
// the text and the fields that go with it (notation: songbook, and the template's own key,
// tempo and metre written out where the fields left them unset, since the songbook notation's
// defaults differ).
struct SongbookRewrite {
    std::u16string score;
    song::SongFields fields;
};

// Converts `score` as the template's notation reads it (MidiCreate's timeline, the fields' key
// applied), then writes each note as degree and marks in the key, bar lines where the metre puts
// them (a note across a bar line split and tied; rests split), program changes as [p:N], four
// bars to a line. Throws ScoreError for a score that does not convert, and for a length the
// songbook notation cannot write (not a whole number of 64th notes).
SongbookRewrite rewriteAsSongbook(std::u16string_view score, const song::SongFields& fields);

}  // namespace sonvaro::score
