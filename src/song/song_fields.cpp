#include "song/song_fields.h"

#include <array>
#include <cmath>

namespace sonvaro::song {

namespace {

// Semitones above C of each natural letter.
constexpr std::array<int, 7> kLetterSemitone = {0, 2, 4, 5, 7, 9, 11};
// Sharps of each natural letter's major key (F has one flat).
constexpr std::array<int, 7> kLetterFifths = {0, 2, 4, -1, 1, 3, 5};
constexpr std::array<const char*, 7> kLetterName = {"C", "D", "E", "F", "G", "A", "B"};

}  // namespace

int SongKey::tonicNote() const {
    // "1" between C4 (60) and B4 (71) by its pitch class: ♭C is 71, ♯B is 60.
    const int pitchClass = ((kLetterSemitone[static_cast<std::size_t>(letter)] + alter) % 12 + 12) % 12;
    return 60 + pitchClass + 12 * octaveShift;
}

int SongKey::fifths() const {
    int fifths = kLetterFifths[static_cast<std::size_t>(letter)] + 7 * alter;
    if (fifths > 7) {
        fifths -= 12;
    } else if (fifths < -7) {
        fifths += 12;
    }
    return fifths;
}

std::string SongKey::text() const {
    std::string text = "1=";
    if (alter > 0) {
        text += "\u266F";
    } else if (alter < 0) {
        text += "\u266D";
    }
    text += kLetterName[static_cast<std::size_t>(letter)];
    if (octaveShift != 0) {
        text += ", octave " + std::string(octaveShift > 0 ? "+" : "") + std::to_string(octaveShift);
    }
    return text;
}

int transposition(const SongFields& fields) {
    return fields.key ? fields.key->tonicNote() - kDefaultTonicNote : 0;
}

std::int64_t microsecondsPerBeat(const SongFields& fields) {
    return fields.tempo ? std::llround(60'000'000.0 / *fields.tempo) : kDefaultMicrosecondsPerBeat;
}

}  // namespace sonvaro::song
