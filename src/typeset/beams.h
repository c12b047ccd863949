#pragma once

#include <cstddef>
#include <vector>

#include "typeset/layout.h"

namespace sonvaro::typeset {

// One underline: at `level` (0 nearest the digits), from the piece items[first] to items[last].
struct Underline {
    std::size_t first = 0, last = 0;
    int level = 0;
};

// The underlines of a row, joined as handwritten numbered notation joins them: neighbouring
// pieces of one beat group share the lines they both have (a rest too, and across a label: an
// instrument change inside a beat does not break it). A bar line, a new group or a small digit
// ends them. Appends in the order their first piece is read.
void underlinesOf(const Item* items, std::size_t count, std::vector<Underline>& out);

}  // namespace sonvaro::typeset
