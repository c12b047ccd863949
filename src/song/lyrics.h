#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tool/score_timeline.h"

namespace sonvaro::song {

// Where a syllable stands in its word, as lyrics under notes are printed: a word of one
// syllable, or the first, a middle or the last syllable of a hyphenated word.
enum class Syllabic { Single, Begin, Middle, End };

// One step of a verse, taken by one sounding note.
struct LyricToken {
    enum class Kind {
        Syllable,  // sung on the note
        Hold,      // "_": the syllable before goes on over this note
        Skip,      // "*": this note has no syllable
    };
    Kind kind = Kind::Syllable;
    std::string text;  // UTF-8, punctuation kept with the syllable it follows
    Syllabic syllabic = Syllabic::Single;

    friend bool operator==(const LyricToken&, const LyricToken&) = default;
};

// Splits a verse into the steps its notes take:
// - a Chinese character (or a kana or a Hangul syllable) is one syllable;
// - other words are split on blanks and hyphens ("twin-kle" is "twin" begin, "kle" end);
// - "_" holds the syllable before over one more note, "*" leaves one note without a syllable;
// - punctuation stays with the syllable before it (opening brackets and quotes with the one
//   after), and takes no note of its own.
std::vector<LyricToken> splitVerse(std::u16string_view verse);

// What one sounding note sings.
struct NoteLyric {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t token = kNone;  // index of the syllable begun on this note in VerseOnNotes::tokens
    bool held = false;          // the syllable before is still sung ("_")
    bool extends = false;       // this note's syllable goes on over the next note(s)
};

// A verse laid on the notes: one step per sounding note, in order.
struct VerseOnNotes {
    std::vector<LyricToken> tokens;
    std::vector<NoteLyric> notes;  // one per sounding note (see isSoundingNote)
    // More steps than notes (> 0) or fewer (< 0): shown as a warning, never an error.
    std::ptrdiff_t surplus = 0;
};

// A note of the timeline that takes a syllable: it sounds (not a rest, note 12) and lasts.
inline bool isSoundingNote(const TimedNote& note) {
    return note.noteNumber != ScoreTimeline::kRestNote && note.lengthTicks > 0;
}

VerseOnNotes layVerse(std::u16string_view verse, const ScoreTimeline& timeline);
// The same on `soundingNotes` notes that take a syllable (a page that shows part of a score).
VerseOnNotes layVerse(std::u16string_view verse, std::size_t soundingNotes);

// The text a MIDI lyric event carries for a syllable: the syllable, with "-" when its word goes on.
std::string midiLyricText(const LyricToken& token);

}  // namespace sonvaro::song
