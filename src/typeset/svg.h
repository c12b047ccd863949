#pragma once

#include <string>

#include "typeset/layout.h"

namespace sonvaro::typeset {

// The layout as a standalone SVG 1.1 document (UTF-8). Every mark made by a character carries
// it as data-char (and data-end), so a reader can tie what is drawn back to the score.
std::string toSvg(const ScoreLayout& layout);

}  // namespace sonvaro::typeset
