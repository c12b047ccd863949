/*
 * Builds score errors with their line and column, and makes text fit for a one-line message.
 * quoteScoreValue() decodes UTF-16 and escapeForOneLine() decodes UTF-8; both pass one character
 * at a time to appendCharacter(), which writes it as UTF-8 or as an escape. breaksTheLine() makes
 * that choice.
 */
#include "tool/score_error.h"

namespace sonvaro {

// The base is initialised before the members, so the text of what() is composed before message is
// moved from.
ScoreError::ScoreError(Kind kind, std::int64_t value, std::size_t index, int line, int column,
                       std::string message)
    : std::runtime_error(std::to_string(line) + ":" + std::to_string(column) + ": " + message), kind_(kind),
      value_(value), index_(index), line_(line), column_(column), message_(std::move(message)) {}

ScoreError ScoreError::at(std::u16string_view score, std::size_t index, Kind kind, std::int64_t value,
                          std::string message) {
    int line = 1;
    int column = 1;
    for (std::size_t i = 0; i < index && i < score.size(); ++i) {
        const char16_t unit = score[i];
        if (unit == u'\n') {
            ++line;
            column = 1;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF && i > 0 && score[i - 1] >= 0xD800 &&
                   score[i - 1] <= 0xDBFF) {
            // The second half of a surrogate pair belongs to the character already counted.
        } else {
            ++column;
        }
    }
    return ScoreError(kind, value, index, line, column, std::move(message));
}

// Line and column are counted afresh in the given text, and what() is rebuilt with them; kind,
// value and message carry over.
ScoreError ScoreError::movedTo(std::u16string_view score, std::size_t index) const {
    return at(score, index, kind_, value_, message_);
}

}  // namespace sonvaro

namespace sonvaro {

namespace {

// Besides control characters and line separators, this takes in the bidirectional controls, which
// can reorder the text around them, and surrogates, which have no valid UTF-8 form.
bool breaksTheLine(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || (c >= 0xD800 && c <= 0xDFFF);
}

// U+00E9 becomes C3 A9. Surrogates are not checked for here, so the caller has to keep them out.
void appendUtf8(std::string& out, char32_t c) {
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
}

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += prefix;
    // Goes from the highest digit down: 0x1B with two digits gives "1b". Bits above the asked
    // digits are dropped.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += kHex[(value >> shift) & 0xF];
    }
}

// One character (a lone surrogate included) as it appears in a one-line message.
void appendCharacter(std::string& out, char32_t c, bool quoted) {
    if (quoted && (c == U'"' || c == U'\\')) {
        out += '\\';
        out += static_cast<char>(c);
        return;
    }
    if (!breaksTheLine(c)) {
        appendUtf8(out, c);
        return;
    }
    switch (c) {
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    default: break;
    }
    if (c < 0x80) {
        appendHex(out, "\\x", static_cast<unsigned>(c), 2);
    } else {
        appendHex(out, "\\u", static_cast<unsigned>(c), 4);
    }
}

}  // namespace

std::string quoteScoreValue(std::u16string_view value) {
    std::string out = "\"";
    std::size_t characters = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Tested before the next character is taken, so a value of exactly the limit gets no
        // ellipsis. A surrogate pair counts once.
        if (characters == kQuotedValueLimit) {
            out += "\xE2\x80\xA6";  // …
            break;
        }
        char32_t c = value[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < value.size() && value[i + 1] >= 0xDC00 &&
            value[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (value[i + 1] - 0xDC00);
            ++i;
        }
        appendCharacter(out, c, true);
        ++characters;
    }
    out += '"';
    return out;
}

std::string escapeForOneLine(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // Length 0 marks a byte that cannot start a sequence, such as a stray continuation byte.
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xE  ? 3
                                   : (lead >> 3) == 0x1E ? 4
                                                         : 0;
        char32_t c = length == 1   ? lead
                     : length == 2 ? (lead & 0x1F)
                     : length == 3 ? (lead & 0x0F)
                                   : (lead & 0x07);
        // The size test comes first, so the loop does not read past the end on a sequence cut
        // short.
        bool valid = length > 0 && i + length <= utf8.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // Smallest code point for each length, which rejects overlong forms: C0 80 decodes to 0,
        // below 0x80.
        static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && c >= kSmallest[length] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (!valid) {
            appendHex(out, "\\x", lead, 2);
            // Only the lead byte is passed, so what follows is tried on its own: C3 41 gives \xc3
            // and then "A".
            ++i;
            continue;
        }
        appendCharacter(out, c, false);
        i += length;
    }
    return out;
}

}  // namespace sonvaro
