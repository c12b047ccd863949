#pragma once

#include <string_view>

namespace sonvaro::midi {

// The General MIDI name of program number `program` (0-127, as the file holds it: program 0 is
// "Acoustic Grand Piano"). Outside 0-127: an empty view.
std::string_view programName(int program);

}  // namespace sonvaro::midi
