#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace sonvaro {

// An editor shows a CR LF file with plain line feeds but converts it as the file reads, carriage
// returns included. This moves positions in the converted text (the timeline's, the layout's) to
// the same characters in the editor's text.
class CarriageReturns {
public:
    explicit CarriageReturns(std::u16string_view text);

    bool empty() const { return returns_.empty(); }

    // The position of the character at `index`, once the carriage returns before it are gone.
    std::uint32_t dropFrom(std::uint32_t index) const;

    // The end (one past the last character) of the span [begin, end), moved so that the span
    // still ends after its last character.
    std::uint32_t dropFromEnd(std::uint32_t begin, std::uint32_t end) const {
        return end > begin ? dropFrom(end - 1) + 1 : dropFrom(end);
    }

private:
    std::vector<std::uint32_t> returns_;  // where they stand, in order
};

}  // namespace sonvaro
