#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>

#include "score/score.h"
#include "tool/MidiCreate.h"
#include "tool/score_timeline.h"

namespace sonvaro::score {

// The MIDI file's tick grid: ticks per quarter note. 480 holds halves, thirds and fifths of a
// quarter; a song whose tuplets need more gets the smallest multiple of 480 that holds them.
constexpr std::int64_t kSongbookTicksPerQuarter = 480;

struct SongbookMidiOptions {
    // The chord names played as an accompaniment on their own channel (never unasked).
    bool accompaniment = false;
};

// The song as played: a format 1 file, a first track with the title, key, metre and tempo
// (and their changes), a track per part with its notes (repeats, endings and jumps unfolded,
// ties one sounding note, grace notes just before their note, fermatas held) and the lyric
// events at their notes; with the accompaniment, one more track for it. With `timeline`, also
// what is heard when, for playback to follow: each written note, rest and grace note of the
// melody in playback order (a repeated passage again), at this file's ticks, charIndex the
// character that wrote it.
MidiBytes makeSongbookMidi(const Score& score, const SongbookMidiOptions& options = {},
                           ScoreTimeline* timeline = nullptr);

// The ticks per quarter note that every time of `score` falls on.
std::int64_t songbookTicksPerQuarter(const Score& score);

// A whole song file's score text in the songbook notation, with its fields, into MIDI bytes.
// Throws ScoreError (positions in `text`, the score text).
MidiBytes convertSongbook(std::u16string_view text, const song::SongFields& fields,
                          const SongbookMidiOptions& options = {}, ScoreTimeline* timeline = nullptr);

// A song's MIDI file in the notation its fields name: the template's through song::makeSongMidiBytes
// (its bytes, console lines and timeline exactly as ever), the songbook's through
// convertSongbook (no console lines; `timeline` in the songbook file's own ticks, see
// makeSongbookMidi). Throws ScoreError.
MidiBytes makeNotatedSongMidiBytes(std::u16string_view score, const song::SongFields& fields,
                                   std::ostream& log, ScoreTimeline* timeline = nullptr,
                                   const SongbookMidiOptions& options = {});

// makeNotatedSongMidiBytes written to `outputPath` atomically (OutputFile): a failure leaves the
// previous file whole.
void writeNotatedSongMidi(std::u16string_view score, const song::SongFields& fields,
                          const std::filesystem::path& outputPath, std::ostream& log,
                          ScoreTimeline* timeline = nullptr, const SongbookMidiOptions& options = {});

}  // namespace sonvaro::score
