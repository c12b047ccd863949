#pragma once

#include <string>
#include <string_view>

#include "song/song_fields.h"
#include "tool/score_timeline.h"

namespace sonvaro::musicxml {

// A score and its song fields as MusicXML 3.1 (partwise, one part, uncompressed), for notation
// programs: the part's instrument and its changes (General MIDI programs), the key signature,
// the time signature, the tempo, every note spelled as numbered notation spells it (a black key
// as the sharp of the degree below, in the key's letters), split at bar lines and beats into
// notes a staff can show and tied, rests, all verses of the lyrics, the title and the credits.
// Durations are in the converter's ticks (400 divisions per quarter note), so every note
// starts and lasts exactly as in the MIDI file; a length no note value can show (not a multiple
// of a 64th) keeps its exact duration with the nearest shorter value's look.
//
// `timeline` is the score's own (as written, before the key moves it), as the converter tells it.
std::string writeMusicXml(const ScoreTimeline& timeline, const song::SongFields& fields);

// Converts `score` and writes it. Throws ScoreError as the MIDI conversion with the same fields
// does (a note the key pushes out of range included).
std::string exportMusicXml(std::u16string_view score, const song::SongFields& fields);

// A whole file's text, read as song::convertSongText reads it.
std::string exportSongText(std::u16string_view text, bool songFile);

}  // namespace sonvaro::musicxml
