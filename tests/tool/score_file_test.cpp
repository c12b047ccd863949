/*
 * Follows a score from file bytes to editor text and back. decodeScoreFile yields UTF-16 text and
 * a flag for the byte order mark, and encodeScoreFile must turn the two into the same bytes again.
 * Line ends are a separate step on the decoded text: detectLineEnding picks an ending,
 * toEditorLines applies it and toFileLines undoes it.
 */
#include "tool/score_file.h"

#include <gtest/gtest.h>

#include "tool/utf8.h"

namespace sonvaro {
namespace {

TEST(ScoreFileTest, DecodesAndGivesBackTheSameBytes) {
    struct Case {
        std::string bytes;
        std::u16string score;
        bool byteOrderMark;
    };
    const Case cases[] = {
        {"", u"", false},
        {"[p:1]\n1155665\n", u"[p:1]\n1155665\n", false},
        {"\xEF\xBB\xBF"
         "1 2",
         u"1 2", true},
        {"\xEF\xBB\xBF", u"", true},
        {"1\r\n2\r\n", u"1\r\n2\r\n", false},  // carriage returns stay in the score
        {"\xEF\xBB\xBF\xEF\xBB\xBF"
         "1",
         u"\uFEFF1", true},  // only the first mark is the file's
        {"\xE4\xBD\xA0 1", u"你 1", false},
        {"\xF0\x9F\x98\x80", std::u16string({0xD83D, 0xDE00}), false},
    };
    for (const Case& c : cases) {
        const ScoreFileText text = decodeScoreFile(c.bytes);
        EXPECT_EQ(text.score, c.score) << testing::PrintToString(c.bytes);
        EXPECT_EQ(text.byteOrderMark, c.byteOrderMark) << testing::PrintToString(c.bytes);
        // The flag has to travel with the text: a file holding just the mark and an empty file
        // both decode to an empty score.
        EXPECT_EQ(encodeScoreFile(text.score, text.byteOrderMark), c.bytes);
    }
}

TEST(ScoreFileTest, RefusesInvalidUtf8WithTheOffsetInTheDecodedPart) {
    for (const std::string bytes : {std::string("1\xFF"), std::string("\xEF\xBB\xBF"
                                                                      "1\xFF")}) {
        try {
            decodeScoreFile(bytes);
            ADD_FAILURE() << "accepted " << testing::PrintToString(bytes);
        } catch (const Utf8Error& e) {
            // Both inputs give 1. In the second, 0xFF is at index 4 of the file, but counting
            // starts after the three bytes of the mark.
            EXPECT_EQ(e.offset(), 1u);
        }
    }
    // A mark cut short is not a mark: the bytes are refused, not taken as text.
    EXPECT_THROW(decodeScoreFile("\xEF\xBB"), Utf8Error);
}

TEST(ScoreFileTest, LineEndings) {
    struct Case {
        std::u16string score;
        LineEnding ending;
        std::u16string editor;
    };
    const Case cases[] = {
        {u"", LineEnding::Lf, u""},
        {u"12", LineEnding::Lf, u"12"},
        {u"1\n2\n", LineEnding::Lf, u"1\n2\n"},
        {u"1\r\n2\r\n", LineEnding::CrLf, u"1\n2\n"},
        {u"\r\n", LineEnding::CrLf, u"\n"},
        {u"1\r\n2\n", LineEnding::Lf, u"1\r\n2\n"},  // mixed: nothing is taken away
        {u"\n\r\n", LineEnding::Lf, u"\n\r\n"},
        {u"1\r2", LineEnding::Lf, u"1\r2"},  // a lone carriage return is not a line end here
        {u"1\r\r\n", LineEnding::CrLf, u"1\r\n"},
    };
    for (const Case& c : cases) {
        const std::string shown = encodeUtf8(c.score);
        EXPECT_EQ(detectLineEnding(c.score), c.ending) << testing::PrintToString(shown);
        EXPECT_EQ(toEditorLines(c.score, c.ending), c.editor) << testing::PrintToString(shown);
        // Mixed line ends survive because Lf changes nothing in either direction. With CrLf one
        // carriage return per line feed is removed and put back, so "1\r\r\n" shows as "1\r\n" and
        // returns whole.
        EXPECT_EQ(toFileLines(toEditorLines(c.score, c.ending), c.ending), c.score)
            << testing::PrintToString(shown);
    }
    EXPECT_EQ(toFileLines(u"1\n\n2", LineEnding::CrLf), u"1\r\n\r\n2");
    EXPECT_EQ(toFileLines(u"1\n2", LineEnding::Lf), u"1\n2");
}

}  // namespace
}  // namespace sonvaro
