/*
 * Checks both directions between UTF-8 and UTF-16: decoding refuses malformed bytes with a
 * Utf8Error that carries an offset, while encoding replaces a lone surrogate and goes on.
 */
#include "tool/utf8.h"

#include <gtest/gtest.h>

namespace sonvaro {
namespace {

TEST(Utf8Test, DecodesToUtf16CodeUnits) {
    EXPECT_EQ(decodeUtf8(""), u"");
    EXPECT_EQ(decodeUtf8("1 2\n"), u"1 2\n");
    EXPECT_EQ(decodeUtf8("\xC3\xA9"), u"\u00E9");
    EXPECT_EQ(decodeUtf8("\xE4\xBD\xA0\xE5\xA5\xBD"), u"你好");
    // Above U+FFFF a character becomes a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper
    // and lower ten bits, 0x3D and 0x200, give 0xD83D and 0xDE00.
    EXPECT_EQ(decodeUtf8("\xF0\x9F\x98\x80"), std::u16string({0xD83D, 0xDE00}));
    EXPECT_EQ(decodeUtf8("\xF4\x8F\xBF\xBF"), std::u16string({0xDBFF, 0xDFFF}));
}

TEST(Utf8Test, RefusesMalformedInputAndNamesTheByte) {
    struct Case {
        const char* bytes;
        std::size_t offset;
    };
    const Case cases[] = {
        {"\x80", 0},              // stray continuation byte
        {"a\xC0\x80", 1},         // overlong NUL
        {"\xE0\x80\xAF", 0},      // overlong slash
        {"\xED\xA0\x80", 0},      // a surrogate is not a character
        {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
        {"ab\xE4\xBD", 2},        // cut off at the end
        {"\xE4"
         "a\xA0",
         0},  // continuation missing
        {"1\xFF", 1},
    };
    for (const Case& c : cases) {
        try {
            decodeUtf8(c.bytes);
            ADD_FAILURE() << "accepted " << testing::PrintToString(std::string(c.bytes));
        } catch (const Utf8Error& e) {
            // The offset names the first byte of the bad sequence, not the byte that broke it: E4
            // 61 A0 fails at index 1 but reports 0.
            EXPECT_EQ(e.offset(), c.offset) << testing::PrintToString(std::string(c.bytes));
        }
    }
}

TEST(Utf8Test, EncodesForMessages) {
    EXPECT_EQ(encodeUtf8(u"1,2"), "1,2");
    EXPECT_EQ(encodeUtf8(u"你😀"), "\xE4\xBD\xA0\xF0\x9F\x98\x80");
    // EF BF BD is U+FFFD, and the "a" after it must survive.
    EXPECT_EQ(encodeUtf8(std::u16string({0xD800, u'a'})), "\xEF\xBF\xBD"
                                                          "a");
}

}  // namespace
}  // namespace sonvaro
