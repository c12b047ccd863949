#include "score/score.h"

#include <array>

namespace sonvaro::score {

namespace {
constexpr std::array<int, 7> kMajorSteps = {0, 2, 4, 5, 7, 9, 11};
}  // namespace

int Pitch::midiNote(int tonicNote) const {
    return tonicNote + kMajorSteps.at(static_cast<std::size_t>(degree - 1)) + 12 * octave + alter;
}

int NoteName::pitchClass() const {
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
    case ChordQuality::major: return {0, 4, 7};
    case ChordQuality::minor: return {0, 3, 7};
    case ChordQuality::dominant7: return {0, 4, 7, 10};
    case ChordQuality::major7: return {0, 4, 7, 11};
    case ChordQuality::minor7: return {0, 3, 7, 10};
    case ChordQuality::diminished: return {0, 3, 6};
    case ChordQuality::diminished7: return {0, 3, 6, 9};
    case ChordQuality::augmented: return {0, 4, 8};
    case ChordQuality::suspended2: return {0, 2, 7};
    case ChordQuality::suspended4: return {0, 5, 7};
    case ChordQuality::major6: return {0, 4, 7, 9};
    case ChordQuality::minor6: return {0, 3, 7, 9};
    case ChordQuality::dominant9: return {0, 4, 7, 10, 14};
    case ChordQuality::added9: return {0, 4, 7, 14};
    case ChordQuality::halfDiminished7: return {0, 3, 6, 10};
    }
    return {0, 4, 7};
}

}  // namespace sonvaro::score
