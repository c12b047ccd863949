/*
 * Scans outwards from the clamped cursor to the nearest line feeds. In "ab\ncd", offset 2 gives 0
 * to 2, because the backward scan skips the cursor's own character, and offset 3 gives 2 to 5.
 */
#include "edit/current_line.h"

#include <algorithm>

std::optional<LineRange> currentLineRange(std::u16string_view text, int baseOffset) {
    if (baseOffset < 0) return std::nullopt;
    const int length = static_cast<int>(text.size());
    const int cursor = std::min(baseOffset, length);
    int start = 0;
    for (int i = cursor - 1; i >= 0; --i) {
        if (text[static_cast<std::size_t>(i)] == u'\n') {
            start = i;
            break;
        }
    }
    int end = length;
    for (int i = cursor; i < length; ++i) {
        if (text[static_cast<std::size_t>(i)] == u'\n') {
            end = i;
            break;
        }
    }
    return LineRange{start, end};
}
