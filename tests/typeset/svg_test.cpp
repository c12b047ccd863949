// The SVG form of a layout: byte for byte against reviewed files, and read back by Python's XML
// parser (an implementation we did not write). What the picture says is read by the reader test
// (reader_test.py); here, the file's form.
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
    int digits;  // full-size digits drawn, as the XML reader counts them
    double width = 0;
};

const GoldenCase kGolden[] = {
    {"default.svg", u"[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n", 50, 480},
    // Marks of every kind: octave dots, sharps and naturals, underlines joined in a beat, dashes,
    // augmentation dots, ties across beats and bars, merged rests, instrument changes stacked,
    // tied bars, a multi-bar rest with its count, "≈" and a small digit, the final double bar.
    {"marks.svg", u"1.2,3/4_9 7++ 54#43 1#\n[p:40]0a_1--1/2//3//5____0_____[p:0]1/////2\n", 70, 523},
    // The error is shown after what plays before it; its message needs escaping in XML.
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
        Options options;
        options.maxWidth = c.width;
        const std::string svg = toSvg(typesetScore(c.score, options));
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

TEST(Svg, EscapesTextAndNamesTheCharactersOfEachRow) {
    const std::string svg = toSvg(typesetScore(u"1[p:<&>]"));
    EXPECT_NE(svg.find("program value &quot;&lt;&amp;&gt;&quot; is not an integer"), std::string::npos)
        << svg;
    EXPECT_EQ(svg.find("<&>"), std::string::npos);
    // Control characters of the score are not allowed in XML text.
    const std::string control = toSvg(typesetScore(u"[p:\u0001]"));
    EXPECT_EQ(control.find('\x01'), std::string::npos);
    // Each row's group names the characters its notes were made from.
    Options narrow;
    narrow.maxWidth = 200;
    const std::string rows = toSvg(typesetScore(u"1 2 3 4 5 6 7 1", narrow));
    EXPECT_NE(rows.find("<g class=\"row\" transform=\"translate(0 36)\" data-char=\"0\" data-end=\"8\">"),
              std::string::npos)
        << rows;
    EXPECT_NE(rows.find("data-char=\"8\" data-end=\"15\">"), std::string::npos) << rows;
}

TEST(Svg, StreamedDocumentOfAnyLength) {
    // Rows are written as they are laid out; the document is the one the whole layout gives,
    // however its marks were split.
    std::u16string score;
    for (int i = 0; i < 3000; ++i) score += u"1/2//3//4_5.6,7 [p:40]0+1-#";
    ScoreTimeline timeline;
    ASSERT_FALSE(timelineToDraw(score, timeline));
    for (const double width : {0.0, 523.0}) {
        Options options;
        options.maxWidth = width;
        std::string streamed;
        std::size_t chunks = 0;
        writeSvg(score, timeline, options, [&](std::string_view chunk) {
            streamed += chunk;
            ++chunks;
        });
        EXPECT_GT(chunks, 1u);
        EXPECT_EQ(streamed, toSvg(layoutScore(score, timeline, nullptr, options))) << width;
    }
}

}  // namespace
}  // namespace sonvaro::typeset
