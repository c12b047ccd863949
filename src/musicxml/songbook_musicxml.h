#pragma once

#include <string>
#include <string_view>

#include "musicxml/musicxml_writer.h"
#include "score/score.h"
#include "song/song_fields.h"

namespace sonvaro::musicxml {

// A song of the score model as MusicXML 3.1 (partwise, one part), written as the notation has
// it and not unfolded: chord names as harmony (root, kind, bass), repeat bar lines and numbered
// endings, segno, coda, Fine, To Coda, D.C. and D.S. as directions with their sound attributes
// (so a reader plays them), tuplets (time modification and the bracket), slurs, ties, grace
// notes, fermatas, breath marks, dynamics, a pickup as an implicit measure 0, key, metre and
// tempo changes, and every verse of the lyrics. Durations are in the MIDI file's ticks
// (score::songbookTicksPerQuarter divisions per quarter note), so each note lasts exactly as
// it plays.
std::string writeSongbookMusicXml(const score::Score& song);
// The same handed to `sink` as it is made, in pieces of whole measures (about a megabyte each):
// the document is never held whole. A song the writer refuses throws before the first piece.
void writeSongbookMusicXml(const score::Score& song, const XmlSink& sink);

// Reads `score` (songbook notation) with `fields` and writes it. Throws ScoreError.
std::string exportSongbookMusicXml(std::u16string_view score, const song::SongFields& fields);
void exportSongbookMusicXml(std::u16string_view score, const song::SongFields& fields, const XmlSink& sink);

}  // namespace sonvaro::musicxml
