#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/imported_song.h"

namespace sonvaro::import {

struct MusicXmlOptions {
    std::optional<int> part;  // 1-based; the first part when not given
};

// The names of the score's parts, in order (for "--part N" and the list shown when there are
// several). Throws ImportError for text that is no partwise MusicXML.
std::vector<std::string> musicXmlParts(std::string_view xml);

// Reads voice 1 of the chosen part of a partwise MusicXML score (2.0 to 4.0) into the model:
// notes and rests by their durations (divisions, backup and forward followed), the top note of
// a chord, ties, slurs, tuplets, grace notes, fermatas, chord names, repeats, endings, segno,
// coda, Fine and the jumps (from <sound> and from the words MuseScore reads), key, metre and tempo
// and their changes, the pickup, the verses' syllables, the title and the creators. A minor key
// is written in its relative major (1 = the relative major's tonic), as numbered notation does.
// Throws ImportError for text that is not MusicXML or holds no part to read.
ImportedSong importMusicXml(std::string_view xml, const MusicXmlOptions& options = {});

}  // namespace sonvaro::import
