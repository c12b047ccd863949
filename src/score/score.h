#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "score/boxed.h"
#include "score/fraction.h"
#include "song/song_fields.h"

namespace sonvaro::score {

// Where something was written: a UTF-16 index into the score text and its 1-based line and
// column (the column counted in characters). Every sign keeps one, so a page can point back at
// the text and an error names its place.
struct SourcePos {
    std::size_t index = 0;
    int line = 1;
    int column = 1;

    friend bool operator==(const SourcePos&, const SourcePos&) = default;
};

// A written pitch in numbered notation: scale degree 1-7 of the current key, octaves up (+) or
// down (-) from the middle register, and an alteration (-1 flat, +1 sharp).
struct Pitch {
    int degree = 1;  // 1-7
    int octave = 0;
    int alter = 0;

    // The MIDI note number in a key whose "1" is `tonicNote`: major-scale steps from the tonic.
    int midiNote(int tonicNote) const;

    friend bool operator==(const Pitch&, const Pitch&) = default;
};

// A letter name with its alteration, as chord names spell roots and basses: letter 0-6 for
// C D E F G A B, alter -1 (flat) or +1 (sharp).
struct NoteName {
    int letter = 0;
    int alter = 0;

    int pitchClass() const;    // 0-11, C = 0
    std::string text() const;  // "C", "F#", "Bb"

    friend bool operator==(const NoteName&, const NoteName&) = default;
};

enum class ChordQuality {
    Major,            // C
    Minor,            // Cm
    Dominant7,        // C7
    Major7,           // Cmaj7
    Minor7,           // Cm7
    Diminished,       // Cdim
    Diminished7,      // Cdim7
    Augmented,        // Caug
    Suspended2,       // Csus2
    Suspended4,       // Csus4
    Major6,           // C6
    Minor6,           // Cm6
    Dominant9,        // C9
    Added9,           // Cadd9
    HalfDiminished7,  // Cm7b5
};

// A chord name above the melody ("Am7", "G/B"): its root, quality and an optional slash bass.
struct ChordName {
    NoteName root;
    ChordQuality quality = ChordQuality::Major;
    std::optional<NoteName> bass;
    std::string text;  // as written, for the page
    SourcePos pos;

    // Semitones above the root, root first (0, 4, 7 for a major chord).
    std::vector<int> intervals() const;

    friend bool operator==(const ChordName&, const ChordName&) = default;
};

// n notes in the time of m: each member sounds m/n of its written length. A tuplet's members
// are consecutive events of one bar; `first`/`last` mark its ends for the bracket.
struct TupletRef {
    int actual = 3;  // n: notes written
    int normal = 2;  // m: in the time of
    int id = 0;      // the same for every member of one tuplet (unique in the part)
    bool first = false;
    bool last = false;

    friend bool operator==(const TupletRef&, const TupletRef&) = default;
};

// A short note played just before the one it belongs to; it takes no time of its own in the bar.
struct GraceNote {
    Pitch pitch;
    Fraction written{1, 8};  // its written length (drawn small; plays short whatever it says)
    SourcePos pos;

    friend bool operator==(const GraceNote&, const GraceNote&) = default;
};

// A note or a rest. `written` is the length the marks say (a quarter with "/" is 1/8);
// `duration` the time it takes in the bar (the written length scaled by its tuplet).
struct Event {
    enum class Kind { Note, Rest };
    Kind kind = Kind::Note;
    Pitch pitch;  // notes only
    Fraction written{1, 4};
    Fraction duration{1, 4};
    int dots = 0;  // "." marks among the written length's marks

    bool tieToNext = false;  // "~": one sounding note with the next event
    bool slurStart = false;  // "(" before it
    bool fermata = false;
    bool breath = false;  // a breath mark after this event
    int slurStops = 0;    // ")" after it (slurs may nest)
    std::optional<TupletRef> tuplet;
    std::vector<GraceNote> graces;  // played just before this event
    Boxed<ChordName> chord;         // starts on this event (few notes carry one: kept aside)
    std::string dynamic;            // "p", "mf", "ff" ... starting here, or empty
    // The syllable it sings in verse k at lyrics[k - 1] (empty: none). Filled from the song's
    // verses by the playback order: verse k under the k-th pass of a repeated passage.
    std::vector<std::string> lyrics;
    SourcePos pos;

    bool isNote() const { return kind == Kind::Note; }

    friend bool operator==(const Event&, const Event&) = default;
};

enum class BarLine { Single, DoubleBar, Final };

// What changes where it stands in a bar (at `offset` from the bar's start). A metre change only
// stands at a bar's start.
struct Change {
    Fraction offset;
    std::optional<song::SongKey> key;
    std::optional<song::SongMeter> meter;
    std::optional<int> tempo;    // quarter notes per minute
    std::optional<int> program;  // General MIDI instrument 0-127 ("[p:N]")
    SourcePos pos;

    friend bool operator==(const Change&, const Change&) = default;
};

// The jump that acts at a bar's end bar line, played as MuseScore plays them: after a jump,
// repeats are played once (their last ending), "Fine" ends the song and "To Coda" leaps to
// the coda only on the pass after the jump.
enum class Jump {
    None,
    DaCapo,          // D.C.: back to the start, play to the end
    DaCapoAlFine,    // D.C. al Fine: back to the start, end at Fine
    DaCapoAlCoda,    // D.C. al Coda: back to the start, at To Coda leap to the coda
    DalSegno,        // D.S.
    DalSegnoAlFine,  // D.S. al Fine
    DalSegnoAlCoda,  // D.S. al Coda
};

// A measure as written: its events in order, its signs and the changes at its start.
struct Bar {
    std::vector<Event> events;
    std::vector<Change> changes;  // in the order written
    Fraction start;               // written position from the song's start, in whole notes
    Fraction length;              // what its events fill (sum of durations)
    song::SongMeter meter;        // the metre in force
    song::SongKey key;            // the key in force at its start
    bool pickup = false;          // a short first bar (anacrusis), or the last bar completing it

    // Signs at its start
    bool repeatStart = false;  // "|:"
    std::vector<int> ending;   // numbers of the ending this bar belongs to ("[1", "[2", "[1,2")
    bool endingStart = false;  // the ending's bracket opens here
    bool endingStop = false;   // ... and closes at this bar's end
    bool segno = false;        // "!segno!"
    bool coda = false;         // "!coda!" at its start: the coda the song leaps to

    // Signs at its end
    BarLine barLine = BarLine::Single;
    bool repeatEnd = false;  // ":|"
    int repeatTimes = 2;     // how often the repeated passage plays
    bool fine = false;       // "!fine!"
    bool toCoda = false;     // "!coda!" (or "!tocoda!") before its end bar line
    Jump jump = Jump::None;
    SourcePos pos;     // its first character
    SourcePos endPos;  // its end bar line (or the end of the text)

    friend bool operator==(const Bar&, const Bar&) = default;
};

// One voice of the song with its own instrument.
struct Part {
    std::string name;
    int program = 0;  // General MIDI instrument at its start
    std::vector<Bar> bars;

    friend bool operator==(const Part&, const Part&) = default;
};

// A whole song: the fields (title, credits, the key, metre and tempo at the start, the
// verses' texts) and the parts.
struct Score {
    song::SongFields fields;
    song::SongKey key;      // in force at the start (fields.key or the default)
    song::SongMeter meter;  // in force at the start
    int tempo = 120;        // quarter notes per minute at the start
    std::vector<Part> parts;

    friend bool operator==(const Score&, const Score&) = default;
};

// One stretch of the playback order: bars [firstBar, firstBar + barCount) played straight
// through, written at `writtenStart` (whole notes from the song's start as written), lasting
// `length`, sounding from `soundingStart`. `pass` is which time through this stretch is
// (1 the first; in ending n it is n): verse `pass` of the lyrics sings here.
struct Segment {
    std::size_t firstBar = 0;
    std::size_t barCount = 0;
    Fraction writtenStart;
    Fraction length;
    Fraction soundingStart;
    int pass = 1;

    friend bool operator==(const Segment&, const Segment&) = default;
};

// The playback order of a part's bars: repeats, endings and jumps unfolded once, as MuseScore's
// RepeatList does. The MIDI writer, the practice file and a highlight walk this list; the page
// draws the bars as written and never sees it.
std::vector<Segment> unfold(const Part& part);

}  // namespace sonvaro::score
