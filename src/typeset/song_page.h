#pragma once

#include "song/song_fields.h"
#include "typeset/options.h"

namespace sonvaro::typeset {

// Sets what a song's fields change on the page: the head, the key as the song spells it, the
// metre the bars and beats follow, the tempo, the verses under the notes. Unset fields leave
// `options` as they are, so a score without fields is drawn as before.
//
// The notes are drawn from the score as written ("1" is the tonic whatever the key), so the
// tonic the digits are read against stays the converter's.
void applySong(const song::SongFields& fields, Options& options);

}  // namespace sonvaro::typeset
