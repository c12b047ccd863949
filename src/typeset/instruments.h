#pragma once

#include <string_view>

namespace sonvaro::typeset {

// The General MIDI name of program number `program` (0-127, as the file holds it: program 0 is
// "Acoustic Grand Piano"). Outside 0-127: an empty view.
std::string_view instrumentName(int program);

}  // namespace sonvaro::typeset
