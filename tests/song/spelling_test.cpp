#include <gtest/gtest.h>

#include "song/spelling.h"

namespace sonvaro::song {
namespace {

// The page's spelling (degree, sharp, octave) and the staff's letters for it in a key.
TEST(SpellingTest, DegreesAndTheirLettersInAKey) {
    struct Case {
        SongKey key;
        int semitones;  // above "1"
        DegreeSpelling degree;
        StaffPitch pitch;
    };
    const Case cases[] = {
        {{3, 0, 0}, 0, {1, false, 0}, {3, 0, 4}},    // F: 1 is F4
        {{3, 0, 0}, 5, {4, false, 0}, {6, -1, 4}},   // 4 is B flat
        {{3, 0, 0}, 6, {4, true, 0}, {6, 0, 4}},     // #4 is B natural
        {{3, 0, 0}, 11, {7, false, 0}, {2, 0, 5}},   // 7 is E5
        {{3, 0, 0}, -1, {7, false, -1}, {2, 0, 4}},  // 7 below is E4
        {{3, 0, 0}, 13, {1, true, 1}, {3, 1, 5}},    // #1 above is F sharp 5
        {{0, 1, 2}, 0, {1, false, 0}, {0, 1, 6}},    // the converter's own: 1 is C sharp 6
        {{0, 1, 2}, 11, {7, false, 0}, {6, 1, 6}},   // and 7 is B sharp 6 (sounds as C7)
        {{0, -1, 0}, 0, {1, false, 0}, {0, -1, 5}},  // bC: 1 sounds as B4, written C flat 5
        {{6, -1, -1}, 2, {2, false, 0}, {0, 0, 4}},  // bB an octave down: 2 is C4
    };
    for (const Case& c : cases) {
        const DegreeSpelling degree = spellDegree(c.semitones);
        EXPECT_EQ(degree, c.degree) << c.key.text() << " " << c.semitones;
        const StaffPitch pitch = staffPitch(c.key, degree);
        EXPECT_EQ(pitch, c.pitch) << c.key.text() << " " << c.semitones;
        static constexpr int kLetter[] = {0, 2, 4, 5, 7, 9, 11};
        EXPECT_EQ(12 * (pitch.octave + 1) + kLetter[pitch.step] + pitch.alter,
                  c.key.tonicNote() + c.semitones);
    }
}

}  // namespace
}  // namespace sonvaro::song
