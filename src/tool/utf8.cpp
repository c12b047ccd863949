/*
 * Converts between UTF-8 and UTF-16, strictly on the way in and leniently on the way out.
 * decodeUtf8() stops at the first malformed sequence with a Utf8Error that carries the offset of
 * its lead byte, while encodeUtf8() replaces what it cannot encode and goes on. The decoder fills
 * a buffer sized for the worst case through a raw pointer and trims it at the end.
 */
#include "tool/utf8.h"

#include "midi/memory_advice.h"

namespace sonvaro {

namespace {

[[noreturn]] void invalid(std::size_t offset) {
    throw Utf8Error(offset, "invalid UTF-8 at byte " + std::to_string(offset));
}

}  // namespace

std::u16string decodeUtf8(std::string_view bytes) {
    std::u16string out;
    // Never more units than bytes, and all of them are written (cleared first): the memory is
    // asked for huge pages and backed at once before it is first touched, a few faults or one
    // call instead of one fault per page.
    out.reserve(bytes.size());
    adviseSequentialFill(out.data(), out.capacity() * sizeof(char16_t));
    populateForWrite(out.data(), bytes.size() * sizeof(char16_t));
    out.resize(bytes.size());
    // Writes through this pointer are unchecked. They stay in bounds because a sequence of one to
    // three bytes gives one unit and one of four bytes gives two; the string must not be resized
    // before the loop ends.
    char16_t* dst = out.data();
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char b0 = src[i];
        if (b0 < 0x80) {
            *dst++ = b0;
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        char32_t min;
        // C0 and C1 could only start overlong forms of ASCII, so they fall through to the refusal,
        // as do stray continuation bytes.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            extra = 1, cp = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            extra = 2, cp = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            extra = 3, cp = b0 & 0x07, min = 0x10000;
        } else {
            invalid(i);
        }
        // i is below size here, so the subtraction cannot wrap, and the check keeps the loop below
        // from reading past the end.
        if (size - i < static_cast<std::size_t>(extra) + 1) {  // truncated at the end
            invalid(i);
        }
        for (int k = 1; k <= extra; ++k) {
            const unsigned char b = src[i + static_cast<std::size_t>(k)];
            if ((b & 0xC0) != 0x80) {
                invalid(i);
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        // The minimum catches overlong forms: E0 80 80 decodes to 0, below 0x800. F4 90 80 80
        // decodes to 0x110000 and is refused as too large.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            invalid(i);
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            cp -= 0x10000;
            *dst++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *dst++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *dst++ = static_cast<char16_t>(cp);
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return out;
}

}  // namespace sonvaro

namespace sonvaro {

std::string encodeUtf8(std::u16string_view units) {
    std::string out;
    // A lower bound, exact for pure ASCII; other text makes the string grow.
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            // The low half is consumed together with the high one, otherwise the next round would
            // take it for an unpaired surrogate.
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace sonvaro
