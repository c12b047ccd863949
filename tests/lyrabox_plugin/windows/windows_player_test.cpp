// The Windows pieces that need no window: identifier text, code-page conversions, the MCI command.
#include "lyrabox_plugin/windows/windows_player.h"

#include <gtest/gtest.h>

namespace lyrabox_plugin {
namespace {

TEST(FormatGuidTest, UpperCaseExceptTheThirdGroupAndZeroPadded) {
    const GUID letters{0xABCDEF01, 0xABCD, 0xABCD, {0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03, 0x04, 0x05}};
    EXPECT_EQ(FormatGuid(letters), "ABCDEF01-ABCD-abcd-ABCD-EF0102030405");
    const GUID small{0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 0x9}};
    EXPECT_EQ(FormatGuid(small), "00000001-0002-0003-0000-000000000009");
}

TEST(TextConversionTest, Utf8ToWideKeepsEveryCharacterAndRefusesBrokenBytes) {
    EXPECT_EQ(Utf8ToWide("C:/a b/\xe6\x97\x8b\xe5\xbe\x8b.mid"), std::wstring(L"C:/a b/\u65cb\u5f8b.mid"));
    EXPECT_EQ(Utf8ToWide(""), std::wstring());
    EXPECT_EQ(Utf8ToWide("\xff\xfe"), std::nullopt);
    EXPECT_EQ(Utf8ToWide("a\xe6\x97"), std::nullopt);  // cut inside a character
    const std::string longPath(4000, 'x');  // no fixed buffer cuts a long path
    EXPECT_EQ(Utf8ToWide(longPath)->size(), 4000u);
}

TEST(TextConversionTest, NarrowConversionsRoundTheWideApi) {
    EXPECT_EQ(ToUtf8String(L"C:\\\u76ee\u5f55 x"), "C:\\\xe7\x9b\xae\xe5\xbd\x95 x");
    EXPECT_EQ(ToOemString(L"\"host.exe\" --flag"), "\"host.exe\" --flag");
    EXPECT_EQ(ToOemString(L""), "");
    EXPECT_EQ(ToNarrowString(L"abc", 12345), "");  // no such code page: the empty text
}

TEST(OpenCommandTest, QuotesThePathAndRefusesAQuoteInIt) {
    EXPECT_EQ(BuildOpenCommand(L"C:/my music/\u65cb.mid", L"m"),
              std::wstring(L"open \"C:/my music/\u65cb.mid\" type sequencer alias m"));
    EXPECT_EQ(BuildOpenCommand(L"C:/a\" alias x wait.mid", L"m"), std::nullopt);
}

TEST(PlatformTest, VersionChecksAndMciErrorTexts) {
    EXPECT_TRUE(IsWindowsVersionOrGreater(5, 1, 0));
    EXPECT_FALSE(IsWindowsVersionOrGreater(99, 0, 0));
    EXPECT_EQ(DescribeMciError(275).rfind("MCI error 275", 0), 0u);
}

}  // namespace
}  // namespace lyrabox_plugin
