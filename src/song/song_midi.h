#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string_view>

#include "midi/byte_writer.h"
#include "song/front_matter.h"
#include "song/song_fields.h"
#include "tool/MidiCreate.h"

namespace sonvaro::song {

// The MIDI file of a score with its song fields. With no field that the file carries, these
// are exactly MidiCreate's bytes, made by MidiCreate's own one-pass writer: fields cost nothing
// when unset. Otherwise the score is converted as always (same console lines, same score
// errors), then the fields are laid on the result:
// - key: every note that sounds moves by the key's distance from ♯C6 (rests, note 12, stay);
//   a note pushed outside 0-127, or onto note 12 (the rests' number), is a ScoreError at its
//   character;
// - meter: the time signature (beats, note value, clocks per click);
// - tempo: the tempo event;
// - title: the first track's name (the song's name in a format 1 file);
// - lyrics: the first verse as lyric events, each just before the note-on of its note.
// With `timeline`, also tells which character made each note (positions in `score`, pitches
// as written, before the key moves them).
MidiBytes makeSongMidiBytes(std::u16string_view score, const SongFields& fields, std::ostream& log,
                            ScoreTimeline* timeline = nullptr);

// The one range check of every output of a song (the MIDI file, the page, the MusicXML export):
// with the key of `fields`, every note of `timeline` (what `score` plays, as written) must land
// on a note number 0-127 other than 12. Throws ScoreError at the first that does not
// (noteOutOfRange or restNote, with its moved number).
void checkNoteRange(std::u16string_view score, const ScoreTimeline& timeline, const SongFields& fields);

// What `score` plays with `fields`, without making the file: the converter's timeline (as
// written), refused as makeSongMidiBytes refuses it.
void songTimeline(std::u16string_view score, const SongFields& fields, ScoreTimeline& timeline);

// makeSongMidiBytes written to `outputPath` atomically, as MidiCreate::makeTextToMidi writes a
// score: a failure (ScoreError, std::filesystem::filesystem_error) leaves the previous file whole.
void writeSongMidi(std::u16string_view score, const SongFields& fields,
                   const std::filesystem::path& outputPath, std::ostream& log,
                   ScoreTimeline* timeline = nullptr);

// A whole file's text: its front matter when `songFile` (see isSongFilePath), then its score.
// A ScoreError names the file's line and column (the block's lines counted). Throws
// FrontMatterError for a faulty block.
MidiBytes convertSongText(std::u16string_view text, bool songFile, std::ostream& log);

// A text meta event's message (FF, its type, the length, the UTF-8 bytes): 0x03 names a track,
// 0x05 is a lyric.
void writeMetaText(ByteWriter& writer, std::uint8_t type, std::string_view utf8);

}  // namespace sonvaro::song
