/*
 * Turns degrees, letter names and chord qualities into semitone numbers, which the MIDI writer
 * adds to a tonic or root.
 */
#include "score/score.h"

#include <array>

namespace sonvaro::score {

namespace {
// Serves degrees counted from a tonic and letters counted from C alike.
constexpr std::array<int, 7> kMajorSteps = {0, 2, 4, 5, 7, 9, 11};
}  // namespace

// Degree 6, octave -1, alter 1 on tonic 60 gives 60 + 9 - 12 + 1 = 58; a degree outside 1-7 throws
// std::out_of_range.
int Pitch::midiNote(int tonicNote) const {
    return tonicNote + kMajorSteps.at(static_cast<std::size_t>(degree - 1)) + 12 * octave + alter;
}

int NoteName::pitchClass() const {
    // The second modulo lifts negatives: C flat is -1, then 11.
    return ((kMajorSteps.at(static_cast<std::size_t>(letter)) + alter) % 12 + 12) % 12;
}

std::string NoteName::text() const {
    std::string name(1, "CDEFGAB"[letter]);
    if (alter > 0) name += '#';
    if (alter < 0) name += 'b';
    return name;
}

std::vector<int> ChordName::intervals() const {
    switch (quality) {
    case ChordQuality::Major: return {0, 4, 7};
    case ChordQuality::Minor: return {0, 3, 7};
    case ChordQuality::Dominant7: return {0, 4, 7, 10};
    case ChordQuality::Major7: return {0, 4, 7, 11};
    case ChordQuality::Minor7: return {0, 3, 7, 10};
    case ChordQuality::Diminished: return {0, 3, 6};
    case ChordQuality::Diminished7: return {0, 3, 6, 9};
    case ChordQuality::Augmented: return {0, 4, 8};
    case ChordQuality::Suspended2: return {0, 2, 7};
    case ChordQuality::Suspended4: return {0, 5, 7};
    case ChordQuality::Major6: return {0, 4, 7, 9};
    case ChordQuality::Minor6: return {0, 3, 7, 9};
    case ChordQuality::Dominant9: return {0, 4, 7, 10, 14};
    case ChordQuality::Added9: return {0, 4, 7, 14};
    case ChordQuality::HalfDiminished7: return {0, 3, 6, 10};
    }
    // Every enumerator returns above; any other value sounds as major.
    return {0, 4, 7};
}

}  // namespace sonvaro::score
