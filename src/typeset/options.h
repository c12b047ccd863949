#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "song/song_fields.h"

namespace sonvaro::typeset {

// The metre the notes are grouped in: bars of `beats` notes of 1/`beatType`. A compound metre
// (6/8, 9/8, 12/8...) is felt in dotted beats of three, and so is 3/8 (one to the bar, as
// songbooks beam it). Ticks are the file's, 400 a quarter note.
struct Metre {
    int beats = 4;     // 1-32
    int beatType = 4;  // 1, 2, 4, 8, 16 or 32

    bool compound() const { return beats % 3 == 0 && beatType >= 8; }
    std::int64_t barTicks() const { return std::int64_t{beats} * 1600 / beatType; }
    // One felt beat: the note of the lower number, or three of them in a compound metre.
    std::int64_t beatTicks() const { return (compound() ? 3 : 1) * std::int64_t{1600} / beatType; }

    friend bool operator==(const Metre&, const Metre&) = default;
};

// What a song sheet adds to the page: its head and its words. All empty: the page of the score
// alone, as before.
struct SongPage {
    std::string title, subtitle;     // UTF-8, centred over the notes
    std::string lyricist, composer;  // the "词：" and "曲：" lines, right-aligned
    std::string key;  // the header's key as the song spells it ("1=♭B"); empty: from tonicNote
    // Verses, each laid one syllable per sounding note and drawn on a line of its own under the notes.
    std::vector<std::u16string> verses;
    // A page of part of a score: how many notes that take a syllable come before its timeline,
    // and how many the whole score has (0: the timeline is the whole score).
    std::size_t soundingBefore = 0, soundingTotal = 0;

    bool hasHead() const {
        return !title.empty() || !subtitle.empty() || !lyricist.empty() || !composer.empty();
    }
    friend bool operator==(const SongPage&, const SongPage&) = default;
};

struct Options {
    // Rows are justified to this width (points, margins included) and break at bar lines;
    // 0: every system is one row.
    double maxWidth = 0;
    double margin = 16;  // left and right of every row, above the header
    // A line of the score text starts a new system (and so a new row), even inside a bar.
    // Otherwise the score is one system whose rows follow the bars.
    bool textLineStartsSystem = false;
    Metre metre;
    int tonicNote = 85;                         // the note "1" stands for (the converter's "1": ♯C)
    std::int64_t microsecondsPerBeat = 487804;  // the header's tempo: the template's
    int lyricLines = 0;                         // room for this many text lines under every row
    SongPage song;                              // at least one lyric line per verse
    // The timeline ends the score: a double bar closes it. A part of a score (a view's lines around
    // the cursor) ends at a plain bar line if it ends with a bar, else at its last note.
    bool endsScore = true;
    // The score is in the songbook notation: read with these fields (its verses go on its notes)
    // and drawn as written. Unset: the template's notation, drawn from what it converts to.
    std::optional<song::SongFields> songbook;
};

}  // namespace sonvaro::typeset
