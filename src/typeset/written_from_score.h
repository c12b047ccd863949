#pragma once

#include <cstddef>
#include <memory>

#include "score/score.h"
#include "typeset/written_song.h"

namespace sonvaro::typeset {

// What the page draws of one part of a song read into the model: its bars and signs as
// written, each note with the words its passes sing.
std::shared_ptr<const WrittenSong> writtenSong(const score::Score& score, std::size_t part = 0);

}  // namespace sonvaro::typeset
