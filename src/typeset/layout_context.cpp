#include "typeset/layout_context.h"

#include <algorithm>

namespace sonvaro::typeset {

namespace {

bool validMetre(const Metre& m) {
    const bool powerOfTwo = m.beatType > 0 && m.beatType <= 32 && (m.beatType & (m.beatType - 1)) == 0;
    return powerOfTwo && m.beats >= 1 && m.beats <= 32;
}

}  // namespace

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
                             const ScoreError* error, const Options& options)
    : score(score), timeline(timeline), error(error), options(options) {
    if (!validMetre(this->options.metre)) this->options.metre = Metre{};
    if (!(this->options.maxWidth >= 0)) this->options.maxWidth = 0;
    if (!(this->options.margin >= 0)) this->options.margin = 0;
    this->options.lyricLines = std::clamp(this->options.lyricLines, 0, 64);
    barTicks = this->options.metre.barTicks();
    beatTicks = this->options.metre.beatTicks();
    if (this->options.textLineStartsSystem) {
        lineStarts_.push_back(0);
        for (std::size_t i = 0; i < score.size(); ++i) {
            if (score[i] == u'\n') lineStarts_.push_back(static_cast<std::uint32_t>(i + 1));
        }
    }
}

std::int32_t LayoutContext::systemOf(std::uint32_t charIndex) const {
    if (lineStarts_.empty() || charIndex == ScoreTimeline::kNoCharacter) return 0;
    const auto after = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), charIndex);
    return static_cast<std::int32_t>(after - lineStarts_.begin()) - 1;
}

}  // namespace sonvaro::typeset
