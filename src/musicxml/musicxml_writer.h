#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "song/song_fields.h"
#include "tool/score_timeline.h"

namespace sonvaro::musicxml {

// Where a document goes, in pieces of about a megabyte, in order.
using XmlSink = std::function<void(std::string_view)>;

// A score and its song fields as MusicXML 3.1 (partwise, one part, uncompressed), for notation
// programs: the part's instrument and its changes (General MIDI programs), the key signature,
// the time signature, the tempo, every note spelled as numbered notation spells it (a black key
// as the sharp of the degree below, in the key's letters), split at bar lines and beats into
// notes a staff can show and tied, rests, all verses of the lyrics, the title and the credits.
// Durations are in the converter's ticks (400 divisions per quarter note), so every note
// starts and lasts exactly as in the MIDI file; a length no note value can show (not a multiple
// of a 64th) keeps its exact duration with the nearest shorter value's look.
//
// `timeline` is the score's own (as written, before the key moves it), as the converter tells it
// for `score`. The document is written to `sink` as it is made: memory stays that of the
// timeline. Everything that can refuse the score is decided before the first byte goes out, as a
// ScoreError at the note's character:
//   - a note spelled below octave 0 (MusicXML's octaves are 0-9; C0 is note number 12), such as
//     `1-------`, or a key an octave down from a low note: noteOutOfRange with its note number;
//   - more notes, rests and bars than outputItemLimit (tool/output_limit.h) allows for the
//     score: outputTooLarge with the limit, at the note that goes past it.
void writeMusicXml(std::u16string_view score, const ScoreTimeline& timeline, const song::SongFields& fields,
                   const XmlSink& sink);
std::string writeMusicXml(std::u16string_view score, const ScoreTimeline& timeline,
                          const song::SongFields& fields);

// Converts `score` and writes it. Throws ScoreError as the MIDI conversion with the same fields
// does (a note the key pushes out of range included), and as writeMusicXml does.
void exportMusicXml(std::u16string_view score, const song::SongFields& fields, const XmlSink& sink);
std::string exportMusicXml(std::u16string_view score, const song::SongFields& fields);

// A whole file's text, read as song::convertSongText reads it.
std::string exportSongText(std::u16string_view text, bool songFile);

}  // namespace sonvaro::musicxml
