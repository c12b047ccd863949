// The SVG form of a layout: byte for byte against reviewed files, and read back by Python's XML
// parser (an implementation we did not write).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "typeset/layout.h"
#include "typeset/svg.h"

namespace sonvaro::typeset {
namespace {

namespace fs = std::filesystem;

struct GoldenCase {
    const char* file;
    std::u16string score;
    int digits;  // digits drawn, as the XML reader counts them
};

const GoldenCase kGolden[] = {
    {"default.svg", u"[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n", 50},
    // Marks of every kind: dots, sharps, underlines joined in a beat, dashes, ties across a bar,
    // light rests, an instrument change, a long note kept to one bar with a count.
    {"marks.svg", u"1.2,3/4_ 9 7++ #1 1#\n[p:40]0 a_1--1/2//3// 5____\n", 45},
    // The error is shown at its character; its message needs escaping in XML.
    {"error.svg", u"12 3\n[p:<&>\"]", 5},
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

#ifndef _WIN32
TEST(Svg, MatchesTheReviewedFilesAndParsesAsXml) {
    const bool update = std::getenv("SONVARO_UPDATE_GOLDEN") != nullptr;
    const fs::path dir = fs::temp_directory_path() / ("sonvaro-svg-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const GoldenCase& c : kGolden) {
        SCOPED_TRACE(c.file);
        const std::string svg = toSvg(typesetScore(c.score));
        const fs::path golden = fs::path(SONVARO_TYPESET_GOLDEN) / c.file;
        if (update) {
            std::ofstream(golden, std::ios::binary) << svg;
        }
        EXPECT_EQ(svg, readFile(golden)) << "rerun with SONVARO_UPDATE_GOLDEN=1 after reviewing the change";
        const fs::path written = dir / c.file;
        std::ofstream(written, std::ios::binary) << svg;
        const std::string command = std::string("/usr/bin/python3 ") + SONVARO_SVG_CHECK + " '" +
                                    written.string() + "' " + std::to_string(c.digits);
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    fs::remove_all(dir);
}
#endif

TEST(Svg, EscapesTextAndTiesMarksToCharacters) {
    const std::string svg = toSvg(typesetScore(u"1[p:<&>]"));
    EXPECT_NE(svg.find("program value &quot;&lt;&amp;&gt;&quot; is not an integer"), std::string::npos)
        << svg;
    EXPECT_EQ(svg.find("<&>"), std::string::npos);
    EXPECT_NE(svg.find("class=\"digit\" data-char=\"0\" data-end=\"1\">1</text>"), std::string::npos) << svg;
    EXPECT_NE(svg.find("class=\"error\" data-char=\"7\""), std::string::npos) << svg;
    // Control characters of the score are not allowed in XML text.
    const std::string control = toSvg(typesetScore(u"[p:\u0001]"));
    EXPECT_EQ(control.find('\x01'), std::string::npos);
}

}  // namespace
}  // namespace sonvaro::typeset
