#pragma once

#include <string>
#include <vector>

namespace sonvaro::import {

// The score file inside a compressed MusicXML archive (.mxl).
struct MxlScore {
    std::string name;  // its path inside the archive
    std::string xml;   // its bytes
    // Set when META-INF/container.xml could not be read and the archive's one score was taken.
    std::string note;
};

// Reads the archive's bytes: the score that META-INF/container.xml names as its first root file;
// when the container is missing or not well-formed, the one MusicXML file of the archive (outside
// META-INF), said in `note`. Throws ImportError for bytes that are no zip archive, an archive
// without a score (or with several and no readable container), a score that cannot be unpacked.
MxlScore readMxl(const std::vector<unsigned char>& bytes);

}  // namespace sonvaro::import
