// The text every XML document of the programs carries: whatever a user types, a reader must
// accept the document. XML 1.0's Char production is the judge, written here from the standard:
// #x9 | #xA | #xD | [#x20-#xD7FF] | [#xE000-#xFFFD] | [#x10000-#x10FFFF].
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tool/xml_text.h"

namespace sonvaro {
namespace {

bool xmlChar(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Decodes well-formed UTF-8 (what the escaped text must be) into code points; false otherwise.
bool decode(const std::string& text, std::u32string& out) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        const std::size_t n = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
        if (n == 0 || i + n > text.size()) return false;
        char32_t c = n == 1 ? b0 : b0 & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            c = (c << 6) | (b & 0x3F);
        }
        const char32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : n == 4 ? 0x10000 : 0;
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out += c;
        i += n;
    }
    return true;
}

// Every code point in, one at a time: what comes out is well-formed UTF-8 of XML characters only,
// no markup character bare, and the code point itself whenever XML allows it (only & < > " are
// spelled as entities, and a carriage return is a space).
TEST(XmlText, EveryCodePointComesOutAsSomethingXmlAllows) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // no UTF-8 form; see the byte table below
        const std::string escaped = xmlText(utf8(c));
        std::u32string decoded;
        ASSERT_TRUE(decode(escaped, decoded)) << std::hex << static_cast<std::uint32_t>(c);
        for (const char32_t out : decoded) {
            ASSERT_TRUE(xmlChar(out)) << std::hex << static_cast<std::uint32_t>(c);
            ASSERT_TRUE(out != U'<' && out != U'>' && out != U'"')
                << std::hex << static_cast<std::uint32_t>(c);
        }
        if (xmlChar(c) && c != U'&' && c != U'<' && c != U'>' && c != U'"' && c != U'\r') {
            ASSERT_EQ(decoded, std::u32string(1, c)) << std::hex << static_cast<std::uint32_t>(c);
        }
    }
}

TEST(XmlText, WhatXmlForbidsBecomesAReplacement) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"markup", "a<b>&\"c'", "a&lt;b&gt;&amp;&quot;c'"},
        {"tab and line feed kept", "a\tb\nc", "a\tb\nc"},
        {"other C0 controls and carriage return", std::string("\x00\x01\x0B\x0C\r\x1F", 6), "      "},
        {"DEL and C1 controls are XML characters", "\x7F\xC2\x80\xC2\x9F", "\x7F\xC2\x80\xC2\x9F"},
        {"U+FFFE",
         "a\xEF\xBF\xBE"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"U+FFFF", "\xEF\xBF\xBF", "\xEF\xBF\xBD"},
        {"U+FFFD kept", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"other noncharacters are XML characters", "\xEF\xB7\x90\xF0\x9F\xBF\xBE",
         "\xEF\xB7\x90\xF0\x9F\xBF\xBE"},
        {"a surrogate's encoding", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong", "\xC0\xBC", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut short at the end", "a\xE4\xBD", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"stray continuation",
         "\x80"
         "a",
         "\xEF\xBF\xBD"
         "a"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"CJK and astral kept", "\xE6\x98\xA5\xF0\x9D\x84\x9E", "\xE6\x98\xA5\xF0\x9D\x84\x9E"},
    };
    for (const Case& c : cases) EXPECT_EQ(xmlText(c.in), c.out) << c.name;
}

}  // namespace
}  // namespace sonvaro
