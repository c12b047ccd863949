#pragma once

#include <string>
#include <string_view>

namespace sonvaro {

// Text from the user (a title, a lyric, a setting's value) as XML 1.0 character data, for every
// document the programs write (the SVG page, the MusicXML export): the markup characters
// & < > " become entities; what XML 1.0 does not allow as a character at all becomes something
// it does, so that a reader never refuses the file:
//   - the C0 controls other than tab and line feed (a carriage return too: a reader would turn
//     it into a line feed anyway) become a space;
//   - U+FFFE and U+FFFF (noncharacters), and any byte that is not part of well-formed UTF-8
//     (a surrogate's encoding included), become U+FFFD, the replacement character.
// Everything else (C1 controls, U+007F, other noncharacters) is allowed by XML 1.0 and kept.
void appendXmlText(std::string& out, std::string_view utf8);

inline std::string xmlText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    appendXmlText(out, utf8);
    return out;
}

}  // namespace sonvaro
