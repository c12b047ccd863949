/*
 * Parses the value of a program setting for readRange(), which turns an empty result into a
 * ScoreError.
 */
#include "tool/score_reader.h"

namespace sonvaro::reader {

std::optional<std::int64_t> parseProgram(std::u16string_view value) {
    auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    while (!value.empty() && isBlank(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && isBlank(value.back())) {
        value.remove_suffix(1);
    }
    bool negative = false;
    if (!value.empty() && (value.front() == u'+' || value.front() == u'-')) {
        negative = value.front() == u'-';
        value.remove_prefix(1);
    }
    // Empty text, blanks alone or a lone sign end here.
    if (value.empty()) {
        return std::nullopt;
    }
    std::int64_t number = 0;
    for (char16_t c : value) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        number = number * 10 + (c - u'0');
        // Checked after each digit, so a long run of digits cannot overflow; leading zeros still
        // pass, as in "0005".
        if (number > 127) {
            return std::nullopt;
        }
    }
    // "-0" is accepted as 0, "-5" is refused.
    if (negative && number != 0) {
        return std::nullopt;
    }
    return number;
}

}  // namespace sonvaro::reader
