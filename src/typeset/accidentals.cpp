/*
 * Spells a pitch as a degree of the scale on the tonic and works out which sign it needs from what
 * the bar has said so far; spell() feeds sign() and tiedIn(), which share one table of slots
 * through slot().
 */
#include "typeset/accidentals.h"

#include <algorithm>
#include <utility>

namespace sonvaro::typeset {

Spelling spell(int note, int tonicNote) {
    // Each black key as a sharp of the degree below it.
    static constexpr std::array<std::pair<char, bool>, 12> kSemitones = {{
        {'1', false},
        {'1', true},
        {'2', false},
        {'2', true},
        {'3', false},
        {'4', false},
        {'4', true},
        {'5', false},
        {'5', true},
        {'6', false},
        {'6', true},
        {'7', false},
    }};
    const int offset = note - tonicNote;
    // Rounds down, so that the index below stays in 0 to 11: a note one semitone under the tonic
    // has offset -1, octave -1 and index 11, the 7 below.
    const int octave = offset >= 0 ? offset / 12 : -((-offset + 11) / 12);
    const auto& [digit, sharp] = kSemitones[static_cast<std::size_t>(offset - octave * 12)];
    return {digit, sharp, octave};
}

BarAccidentals::Slot& BarAccidentals::slot(const Spelling& spelling) {
    const int octave = std::clamp(spelling.octave + kOctaves / 2, 0, kOctaves - 1);
    Slot& s = slots_[static_cast<std::size_t>((spelling.digit - '1') * kOctaves + octave)];
    // A slot left from an earlier bar counts as plain, so clear() only has to raise the
    // generation.
    if (s.generation != generation_) {
        s.generation = generation_;
        s.state = State::Plain;
    }
    return s;
}

Accidental BarAccidentals::sign(const Spelling& spelling) {
    Slot& s = slot(spelling);
    if (spelling.sharp) {
        // TiedSharp also differs from Sharp, so a sharp struck after a tied-in one gets its own
        // sign.
        const bool shown = s.state != State::Sharp;
        s.state = State::Sharp;
        return shown ? Accidental::Sharp : Accidental::None;
    }
    const bool shown = s.state != State::Plain;
    s.state = State::Plain;
    return shown ? Accidental::Natural : Accidental::None;
}

void BarAccidentals::tiedIn(const Spelling& spelling) {
    if (spelling.sharp) slot(spelling).state = State::TiedSharp;
}

}  // namespace sonvaro::typeset
