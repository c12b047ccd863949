/*
 * Estimates how wide words come out from a table of character advances and turns that into spacing
 * for the notes. wordRoomOf takes the widest need of a note's syllables over the verses, and
 * applyWordRoom stores what the piece does not already cover in its lead and room.
 * RowBuilder::widthOf adds both to the item's width, so the notes move apart.
 */
#include "typeset/words.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace sonvaro::typeset {

namespace {

// Advances of the printable ASCII characters (space to '~') in hundredths of an em, rounded up,
// as DejaVu Sans sets them (the face "sans-serif" resolves to on the systems the pages are made on).
constexpr std::array<std::uint8_t, 95> kAsciiAdvance = {
    32, 41, 46, 84, 64, 96, 78, 28, 40,  40, 50, 84, 32, 37, 32, 34, 64, 64, 64, 64, 64, 64, 64, 64,
    64, 64, 34, 34, 84, 84, 84, 54, 100, 69, 69, 70, 78, 64, 58, 78, 76, 30, 30, 66, 56, 87, 75, 79,
    61, 79, 70, 64, 62, 74, 69, 99, 69,  62, 69, 40, 34, 40, 84, 50, 50, 62, 64, 55, 64, 62, 36, 64,
    64, 28, 28, 58, 28, 98, 64, 62, 64,  64, 42, 53, 40, 64, 60, 82, 60, 60, 53, 64, 34, 64, 84};

std::size_t sungFrom(const VerseLine& verse, std::uint32_t note) {
    if (note >= verse.tokenOfNote.size() || verse.tokenOfNote[note] < 0) return song::NoteLyric::kNone;
    return static_cast<std::size_t>(verse.tokenOfNote[note]);
}

}  // namespace

// Counts a UTF-8 character once, at its lead byte; continuation bytes (0x80 to 0xBF) and control
// characters add nothing. At size 10, an A and a Chinese character give (69 + 100) * 10 / 100 =
// 16.9.
double wordWidth(std::string_view utf8, double size) {
    double hundredths = 0;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F) {
            hundredths += kAsciiAdvance[c - 0x20];
        } else if (c >= 0xC0) {
            hundredths += 100;  // the lead byte of any other character: a full em at most
        }
    }
    return hundredths * size / 100;
}

bool holdsWithLine(std::string_view utf8) {
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        // Lead bytes 0xC0 to 0xDF start two-byte characters; Chinese ones start at 0xE0 or above
        // and do not match.
        if ((c < 0x80 && std::isalpha(c)) || (c >= 0xC0 && c < 0xE0)) return true;
    }
    return false;
}

std::string verseNumber(std::size_t verse) { return std::to_string(verse + 1) + "."; }

WordRoom wordRoomOf(const LayoutContext& context, std::uint32_t note) {
    using namespace style;
    WordRoom room;
    const bool numbered = context.verses.size() > 1;
    for (std::size_t v = 0; v < context.verses.size(); ++v) {
        const VerseLine& verse = context.verses[v];
        const std::size_t token = sungFrom(verse, note);
        if (token == song::NoteLyric::kNone) continue;
        const song::LyricToken& syllable = verse.laid.tokens[token];
        // Centred, a syllable needs half its width on either side; a verse number widens only the
        // left.
        const double half = wordWidth(syllable.text, kLyricSize) / 2 + words::kGap;
        const bool goesOn =
            syllable.syllabic == song::Syllabic::Begin || syllable.syllabic == song::Syllabic::Middle;
        double left = half;
        if (numbered && note == verse.firstSung) left += wordWidth(verseNumber(v), kLyricSize) + words::kGap;
        room.take(left, half + (goesOn ? wordWidth("-", kLyricSize) + 2 * words::kGap : 0));
    }
    return room;
}

void applyWordRoom(const WordRoom& words, double chordRight, Item& item) {
    using namespace style;
    const double left = (item.accidental != Accidental::None ? kAccidentalWidth : 0) + kDigitWidth / 2;
    const double right =
        kDigitWidth / 2 + item.dashes * (kDashGap + kDashSlot) + (item.dot ? kDotWidth : 0) + kInGroupGap;
    // Only the shortfall is stored, rounded up: a need of 14.2 where 9 is there gives 6. The clamp
    // keeps it within the 8-bit field.
    item.lead = static_cast<std::uint8_t>(std::clamp(std::ceil(words.left - left), 0.0, 255.0));
    item.room = static_cast<std::uint8_t>(
        std::clamp(std::ceil(std::max(words.right, chordRight) - right), 0.0, 255.0));
}

}  // namespace sonvaro::typeset
