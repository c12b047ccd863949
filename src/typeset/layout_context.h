#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tool/score_error.h"
#include "song/lyrics.h"
#include "tool/score_timeline.h"
#include "typeset/options.h"
#include "typeset/written_song.h"

namespace sonvaro::typeset {

// Sizes of the page, in points. Horizontal advances are multiples of 1/8 point so that sums of
// them stay exact in a double at any row length.
namespace style {
inline constexpr double kDigitSize = 18;  // font size of the digits
inline constexpr double kCap = 13;        // height of a digit above its baseline
inline constexpr double kDigitWidth = 11;
inline constexpr double kGraceSize = 11, kGraceWidth = 7, kGraceRise = 5;
inline constexpr double kAccidentalSize = 13, kAccidentalWidth = 7.5, kAccidentalRise = 4;
inline constexpr double kDashGap = 9, kDashSlot = 11, kDashLength = 10, kDashStroke = 1.75;
inline constexpr double kDotWidth = 6, kDotRadius = 2;
inline constexpr double kInexactSize = 10, kInexactWidth = 6.5;
inline constexpr double kGroupGap = 9, kInGroupGap = 2.5, kBarGap = 7;
inline constexpr double kBarWidth = 1, kFinalBarWidth = 5.5, kBarStroke = 1, kFinalStroke = 3;
inline constexpr double kMultiRestWidth = 64, kMultiRestStroke = 5, kMultiRestCountSize = 13;
inline constexpr double kErrorWidth = 14;
inline constexpr double kOctaveStep = 4.5, kOctaveRadius = 1.9;
inline constexpr double kUnderlineStep = 3.5, kUnderlineStroke = 1.25;
inline constexpr double kLabelSize = 10, kLabelLine = 12, kLabelPad = 5;
inline constexpr double kBarNumberSize = 9;
inline constexpr double kHeaderSize = 13, kHeaderBand = 28;
inline constexpr double kErrorTextSize = 13, kErrorBand = 20;
inline constexpr double kRowGap = 8, kLyricLine = 16;
inline constexpr double kLyricSize = 12, kLyricSlot = 10;
inline constexpr double kTitleSize = 20, kSubtitleSize = 13, kCreditSize = 12, kCreditLine = 16;
inline constexpr double kTieRise = 5;
// A written song's signs.
inline constexpr double kSlurBand = 9, kSlurRise = 6, kTupletBand = 12, kFermataBand = 10, kChordBand = 16,
                        kOverBand = 18, kDynamicBand = 14;
inline constexpr double kDoubleBarWidth = 4, kRepeatWidth = 10, kRepeatBothWidth = 17, kThickStroke = 3;
inline constexpr double kRepeatDotRadius = 1.5;
inline constexpr double kChordSize = 12.5, kBarTextSize = 11, kTupletNumberSize = 9, kDynamicSize = 11,
                        kBreathSize = 10;
}  // namespace style

// Rough advance of a text in the default sans-serif face: the layout has no font at hand, and
// only labels, numbers and messages (never the notes) depend on it.
double textWidth(std::string_view utf8, double size);

// A verse of the song laid on the timeline's notes: what each note sings, and where a count that
// does not match the notes is marked.
struct VerseLine {
    song::VerseOnNotes laid;
    std::vector<std::int32_t> tokenOfNote;  // per timeline note: the syllable begun on it, or -1
    // Per timeline note: it goes on singing the syllable before (kHeld), or its own syllable goes
    // on over the notes after it (kExtends).
    std::vector<std::uint8_t> holdOfNote;
    static constexpr std::uint8_t kHeld = 1, kExtends = 2;
    std::uint32_t firstSung = 0xFFFFFFFFu;  // the timeline note of the verse's first syllable
    std::uint32_t warnNote = 0xFFFFFFFFu;   // the note the mismatch is marked at (none: the count fits)
    std::string warning;                    // "⚠+2": two syllables more than notes; "⚠−2": two fewer
};

// What every part of the layout reads: the score, what it plays, the options, and the bar and
// beat they are grouped in.
class LayoutContext {
public:
    LayoutContext(std::u16string_view score, const ScoreTimeline& timeline, const ScoreError* error,
                  const Options& options, const WrittenSong* written = nullptr);

    std::u16string_view score;
    const ScoreTimeline& timeline;
    const ScoreError* error;
    Options options;
    std::int64_t barTicks;
    std::int64_t beatTicks;
    std::vector<VerseLine> verses;  // the song's lyrics, one line each under the notes
    // A song drawn as written: its bars replace the timeline's, its words the verses'.
    const WrittenSong* written = nullptr;

    // The line of the score text that holds character `charIndex` (0 without the option that
    // starts a system at every line, or for a note made by no character).
    std::int32_t systemOf(std::uint32_t charIndex) const;

    static constexpr std::size_t kMaxVerses = 64;

private:
    void layVerses(const ScoreTimeline& notes);
    std::vector<std::uint32_t> lineStarts_;
};

}  // namespace sonvaro::typeset
