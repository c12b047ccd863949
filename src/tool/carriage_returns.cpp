/*
 * Records where the carriage returns stand, then moves a position back by the number of them
 * before it, found by binary search.
 */
#include "tool/carriage_returns.h"

#include <algorithm>

namespace sonvaro {

CarriageReturns::CarriageReturns(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            returns_.push_back(static_cast<std::uint32_t>(i));
        }
    }
}

std::uint32_t CarriageReturns::dropFrom(std::uint32_t index) const {
    // With returns at 1 and 4, index 3 becomes 2.
    const auto before = std::lower_bound(returns_.begin(), returns_.end(), index) - returns_.begin();
    return index - static_cast<std::uint32_t>(before);
}

}  // namespace sonvaro
