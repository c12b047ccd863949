#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sonvaro::song {

// The key a song is sung in: "1" is the tonic. Letter 0-6 for C D E F G A B, alter -1 (flat),
// 0 or +1 (sharp), and a shift of whole octaves from the register where "1" lies between C4
// and B4.
struct SongKey {
    int letter = 0;
    int alter = 0;
    int octaveShift = 0;

    // The MIDI note number of "1".
    int tonicNote() const;
    // The key signature as sharps (> 0) or flats (< 0), from -7 to 7: a spelling beyond seven
    // (such as ♯G, eight sharps) is given as the key that sounds the same (♭A, four flats).
    int fifths() const;
    // "1=♭B", and ", octave -1" when shifted.
    std::string text() const;

    friend bool operator==(const SongKey&, const SongKey&) = default;
};

struct SongMeter {
    int beats = 4;     // 1-32
    int beatType = 4;  // 1, 2, 4, 8, 16 or 32

    // Ticks of a bar at 400 ticks per quarter note.
    std::int64_t barTicks() const { return std::int64_t{beats} * 1600 / beatType; }
    // 6/8, 9/8, 12/8 ...: beats grouped in threes (a dotted beat is felt as one).
    bool compound() const { return beats > 3 && beats % 3 == 0 && beatType >= 8; }
    // The length of one felt beat in ticks: the note of the lower number, or three of them in a
    // compound metre.
    std::int64_t beatTicks() const { return (compound() ? 3 : 1) * std::int64_t{1600} / beatType; }
    // The MIDI time signature's clocks per metronome click (24 clocks are a quarter note).
    int midiClocksPerClick() const { return (compound() ? 3 : 1) * 96 / beatType; }
    std::string text() const { return std::to_string(beats) + "/" + std::to_string(beatType); }

    friend bool operator==(const SongMeter&, const SongMeter&) = default;
};

// How the score text is written: the template's notation (every character taken, converted
// by MidiCreate byte for byte) or the songbook notation (bar lines, repeats, chord names ...).
enum class Notation { TemplateNotation, Songbook };

// What a song sheet holds beside its score text. Every field is optional; an unset field leaves
// the converter's own value (♯C, 4/4, ♩=123, no name, no words). Texts are UTF-8.
struct SongFields {
    std::string title;
    std::string subtitle;
    std::string composer;  // 曲
    std::string lyricist;  // 词
    std::optional<SongKey> key;
    std::optional<SongMeter> meter;
    std::optional<int> tempo;            // quarter notes per minute, 20-400
    std::vector<std::u16string> lyrics;  // one text per verse, as written (lines joined by "\n")
    Notation notation = Notation::TemplateNotation;

    // No field set: every output is what the score alone gives.
    bool empty() const {
        return title.empty() && subtitle.empty() && composer.empty() && lyricist.empty() && !key && !meter &&
               !tempo && lyrics.empty() && notation == Notation::TemplateNotation;
    }
    // Something the MIDI file carries is set (the credits other than the title are not in it).
    bool changesMidi() const { return !title.empty() || key || meter || tempo || !lyrics.empty(); }

    friend bool operator==(const SongFields&, const SongFields&) = default;
};

// The converter's note number for "1" (♯C6) when no key is set.
constexpr int kDefaultTonicNote = 85;
// The converter's tempo when no tempo is set (a little over 123 quarter notes per minute).
constexpr std::int64_t kDefaultMicrosecondsPerBeat = 487804;
constexpr int kMinTempo = 20;
constexpr int kMaxTempo = 400;
constexpr int kMaxOctaveShift = 4;

// How far every note moves: the key's tonic against ♯C6 (0 without a key).
int transposition(const SongFields& fields);
std::int64_t microsecondsPerBeat(const SongFields& fields);

}  // namespace sonvaro::song
