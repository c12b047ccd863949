#pragma once

#include <optional>
#include <string_view>

// The range of the line around the cursor, for "试听当前行". Offsets are UTF-16 code units.
// For every line after the first the range begins with the line feed that ends the previous
// line (that is what the converter is given, as it always has been).
struct LineRange {
    int start;
    int end;  // exclusive
    friend bool operator==(const LineRange&, const LineRange&) = default;
};

// nullopt when the field has no cursor (base offset below 0). A base offset past the end of
// the text counts as the end.
std::optional<LineRange> currentLineRange(std::u16string_view text, int baseOffset);
