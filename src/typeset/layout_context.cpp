/*
 * Brings the page options into range and derives what the rest of the layout reads from them:
 * ticks per bar and beat, verses matched to notes, and the offsets where the score's text lines
 * begin. The constructor does all this in one pass, and the metre is corrected before the tick
 * counts are taken from it. Lyrics take one of two paths: a written song empties the verse list,
 * otherwise layVerses pairs each verse with the timeline's sounding notes. The options are copied,
 * but the score, timeline, error and written song are only referred to, so they must outlive the
 * context.
 */
#include "typeset/layout_context.h"

#include <algorithm>

namespace sonvaro::typeset {

namespace {

// A power of two has a single bit set, so `beatType & (beatType - 1)` is zero: 8 & 7 gives 0, 6 &
// 5 gives 4. Within 1 to 32 such a value divides 1600 exactly (32 gives 50 ticks), so the metre's
// tick counts are whole and never divide by zero.
bool validMetre(const Metre& m) {
    const bool powerOfTwo = m.beatType > 0 && m.beatType <= 32 && (m.beatType & (m.beatType - 1)) == 0;
    return powerOfTwo && m.beats >= 1 && m.beats <= 32;
}

}  // namespace

// Counts a character at its lead byte; continuation bytes (0x80 to 0xBF) match neither branch and
// add nothing. "1=♭B" at size 10 gives 6 + 6 + 10 + 6 = 28.
double textWidth(std::string_view utf8, double size) {
    double width = 0;
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            width += 0.6 * size;
        } else if (c >= 0xC0) {
            width += (c >= 0xE0 ? 1.0 : 0.6) * size;  // CJK and symbols take a full em
        }
    }
    return width;
}

LayoutContext::LayoutContext(std::u16string_view score, const ScoreTimeline& timeline,
                             const ScoreError* error, const Options& options, const WrittenSong* written)
    : score(score), timeline(timeline), error(error), options(options), written(written) {
    // The parameter hides the member of the same name, so corrections must go through
    // `this->options`; plain `options` is the caller's const object.
    if (!validMetre(this->options.metre)) this->options.metre = Metre{};
    // Written as a negated comparison so that NaN, which fails every comparison, also becomes 0.
    if (!(this->options.maxWidth >= 0)) this->options.maxWidth = 0;
    if (!(this->options.margin >= 0)) this->options.margin = 0;
    this->options.lyricLines = std::clamp(this->options.lyricLines, 0, 64);
    if (written != nullptr) {
        // Its words belong to its notes already.
        this->options.song.verses.clear();
        this->options.lyricLines = std::max(this->options.lyricLines, std::clamp(written->verses, 0, 64));
    } else {
        layVerses(timeline);
    }
    barTicks = this->options.metre.barTicks();
    beatTicks = this->options.metre.beatTicks();
    if (this->options.textLineStartsSystem) {
        lineStarts_.push_back(0);
        for (std::size_t i = 0; i < score.size(); ++i) {
            // A line feed belongs to the line it ends: "ab\ncd" gives starts 0 and 3.
            if (score[i] == u'\n') lineStarts_.push_back(static_cast<std::uint32_t>(i + 1));
        }
    }
}

void LayoutContext::layVerses(const ScoreTimeline& notes) {
    std::vector<std::u16string>& texts = options.song.verses;
    if (texts.size() > kMaxVerses) texts.resize(kMaxVerses);
    if (texts.empty()) return;
    // The timeline's index of every note that takes a syllable, in order.
    std::vector<std::uint32_t> sounding;
    for (std::size_t i = 0; i < notes.notes.size(); ++i) {
        if (song::isSoundingNote(notes.notes[i])) sounding.push_back(static_cast<std::uint32_t>(i));
    }
    // Notes are numbered over the whole score in `laid.notes` but over this timeline in
    // `sounding`; `before` is the offset between the two.
    const std::size_t before = options.song.soundingTotal > 0 ? options.song.soundingBefore : 0;
    const std::size_t total = options.song.soundingTotal > 0 ? options.song.soundingTotal : sounding.size();
    for (const std::u16string& text : texts) {
        VerseLine verse;
        verse.laid = song::layVerse(text, total);
        verse.tokenOfNote.assign(notes.notes.size(), -1);
        verse.holdOfNote.assign(notes.notes.size(), 0);
        const auto& tokens = verse.laid.tokens;
        const auto firstSyllable =
            static_cast<std::size_t>(std::find_if(tokens.begin(), tokens.end(),
                                                  [](const song::LyricToken& t) {
                                                      return t.kind == song::LyricToken::Kind::Syllable;
                                                  }) -
                                     tokens.begin());
        // The inner min keeps the unsigned subtraction from wrapping when the page starts past the
        // laid notes. With 10 laid notes, 6 before and 5 sounding here, count is min(4, 5) = 4.
        const std::size_t count =
            std::min(verse.laid.notes.size() - std::min(before, verse.laid.notes.size()), sounding.size());
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t token = verse.laid.notes[before + k].token;
            if (token != song::NoteLyric::kNone) {
                verse.tokenOfNote[sounding[k]] = static_cast<std::int32_t>(token);
                // Stays unset when the first syllable falls on another page. With no syllable at
                // all, `firstSyllable` equals the token count and matches no token.
                if (token == firstSyllable) verse.firstSung = sounding[k];
            }
            const song::NoteLyric& lyric = verse.laid.notes[before + k];
            verse.holdOfNote[sounding[k]] = static_cast<std::uint8_t>(
                (lyric.held ? VerseLine::kHeld : 0) | (lyric.extends ? VerseLine::kExtends : 0));
        }
        const std::ptrdiff_t surplus = verse.laid.surplus;
        // Too few: at the first note left without a syllable; too many: after the last note.
        const std::size_t at =
            surplus < 0 ? static_cast<std::size_t>(static_cast<std::ptrdiff_t>(total) + surplus) : total - 1;
        // With total 10 and surplus -2, `at` is 8, the ninth note; with 6 notes before this page
        // it is sounding[2]. For a total of 0, `at` may have wrapped, so total is tested before
        // the index is used.
        if (surplus != 0 && total > 0 && at >= before && at - before < sounding.size()) {
            verse.warnNote = sounding[at - before];
            verse.warning = std::string("\u26A0") + (surplus > 0 ? "+" : "\u2212") +
                            std::to_string(surplus > 0 ? surplus : -surplus);
        }
        verses.push_back(std::move(verse));
    }
    options.lyricLines = std::max(options.lyricLines, static_cast<int>(verses.size()));
}

std::int32_t LayoutContext::systemOf(std::uint32_t charIndex) const {
    if (lineStarts_.empty() || charIndex == ScoreTimeline::kNoCharacter) return 0;
    const auto after = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), charIndex);
    return static_cast<std::int32_t>(after - lineStarts_.begin()) - 1;
}

}  // namespace sonvaro::typeset
