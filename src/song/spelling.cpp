/*
 * Turns a distance in semitones from the tonic into a scale degree, then that degree into a
 * written note in a given key. The letter and the sounding pitch are worked out separately, and
 * their difference is the accidental.
 */
#include "song/spelling.h"

#include <array>

namespace sonvaro::song {

namespace {

constexpr std::array<int, 7> kLetterSemitone = {0, 2, 4, 5, 7, 9, 11};
// Counted from the tonic, where the equal table above counts from C.
constexpr std::array<int, 7> kDegreeSemitone = {0, 2, 4, 5, 7, 9, 11};

// Rounds down, not toward zero: -1 over 12 gives -1, so spellDegree(-1) reads entry 11, degree 7
// an octave lower.
int floorDiv(int a, int b) {
    const int q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

DegreeSpelling spellDegree(int semitones) {
    static constexpr std::array<std::pair<int, bool>, 12> kSemitones = {{
        {1, false},
        {1, true},
        {2, false},
        {2, true},
        {3, false},
        {4, false},
        {4, true},
        {5, false},
        {5, true},
        {6, false},
        {6, true},
        {7, false},
    }};
    const int octave = floorDiv(semitones, 12);
    const auto& [degree, sharp] = kSemitones[static_cast<std::size_t>(semitones - octave * 12)];
    return {degree, sharp, octave};
}

StaffPitch staffPitch(const SongKey& key, const DegreeSpelling& spelling) {
    const int tonic = key.tonicNote();
    // The octave number of the tonic's letter: ♭C4 sounds as B3 but is written as a C of octave 4.
    const int tonicLetterNatural = tonic - key.alter;
    const int tonicOctave = floorDiv(tonicLetterNatural, 12) - 1;
    const int letterIndex = key.letter + spelling.degree - 1;
    StaffPitch pitch;
    pitch.step = letterIndex % 7;
    // Letters past B carry into the next octave: degree 7 on G4 (67) has index 10, an F of octave
    // 5.
    pitch.octave = tonicOctave + spelling.octave + letterIndex / 7;
    const int natural = 12 * (pitch.octave + 1) + kLetterSemitone[static_cast<std::size_t>(pitch.step)];
    const int sounding = tonic + 12 * spelling.octave +
                         kDegreeSemitone[static_cast<std::size_t>(spelling.degree - 1)] +
                         (spelling.sharp ? 1 : 0);
    // For that F, 78 sounding less 77 natural gives one sharp.
    pitch.alter = sounding - natural;
    return pitch;
}

SongKey defaultKey() { return SongKey{0, 1, 2}; }

}  // namespace sonvaro::song
