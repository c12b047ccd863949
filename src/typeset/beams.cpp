/*
 * Walks a row once and keeps one open underline for each level, lengthening it while the beat
 * group goes on and starting a new one otherwise.
 */
#include "typeset/beams.h"

#include <array>

namespace sonvaro::typeset {

void underlinesOf(const Item* items, std::size_t count, std::vector<Underline>& out) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::array<std::size_t, 4> open{kNone, kNone, kNone, kNone};  // index into `out` per level
    const Item* previous = nullptr;                               // the piece before, while the group goes on
    for (std::size_t i = 0; i < count; ++i) {
        const Item& item = items[i];
        // Skipped before any state changes, so the open lines run on across it.
        if (item.kind == Item::Kind::Label) continue;
        const bool piece = item.kind == Item::Kind::Note || item.kind == Item::Kind::Rest;
        const bool joins = piece && previous != nullptr && !item.groupStart && !item.grace;
        for (std::size_t level = 0; level < open.size(); ++level) {
            if (!piece || item.grace || level >= item.underlines) {
                open[level] = kNone;
                continue;
            }
            // With underline counts 1, 2, 2 in one group, level 0 runs over all three pieces and
            // level 1 from the second to the third.
            if (joins && open[level] != kNone) {
                out[open[level]].last = i;
            } else {
                out.push_back({i, i, static_cast<int>(level)});
                open[level] = out.size() - 1;
            }
        }
        previous = piece && !item.grace ? &item : nullptr;
    }
}

}  // namespace sonvaro::typeset
