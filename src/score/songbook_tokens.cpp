/*
 * Cuts songbook text into tokens in one pass, choosing each token by the character at hand and
 * those just ahead. A Cursor moves the index, line and column together, so tokens and faults can
 * name the place where their sign began. Each finished token goes to a callback at once; the
 * vector overload is the same pass with a callback that copies. Faults leave through fail() as a
 * ScoreError, by which time the callback has already received the tokens before the fault.
 */
#include "score/songbook_tokens.h"

#include "tool/score_error.h"

namespace sonvaro::score {

namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
// A sign in this list stays with the note it follows; any other ends the note and is cut on its
// own, so "5b" is one Note while "5~" is a Note and a Tie.
bool isNoteMark(char16_t c) {
    return c == u'+' || c == u'-' || c == u'#' || c == u'b' || c == u'/' || c == u'_' || c == u'.' ||
           c == u',';
}

// Walks the text keeping the line and column of the character at hand (a surrogate pair is one
// column).
class Cursor {
public:
    explicit Cursor(std::u16string_view text) : text_(text) {}

    bool done() const { return at_ >= text_.size(); }
    char16_t peek(std::size_t ahead = 0) const {
        // Past the end this gives a null character, which equals none of the signs compared
        // against, so lookahead needs no bounds checks of its own.
        return at_ + ahead < text_.size() ? text_[at_ + ahead] : u'\0';
    }
    SourcePos pos() const { return {at_, line_, column_}; }
    std::size_t index() const { return at_; }

    // Needs a character at hand: unlike peek(), it reads text_ without a bounds check, so callers
    // test done() or a peeked character first.
    void advance() {
        const char16_t c = text_[at_++];
        if (c == u'\n') {
            ++line_;
            column_ = 1;
        } else if (!(c >= 0xD800 && c <= 0xDBFF && at_ < text_.size() && text_[at_] >= 0xDC00 &&
                     text_[at_] <= 0xDFFF)) {
            ++column_;  // the high half of a pair counts when its low half passes
        }
    }
    void advance(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) advance();
    }
    std::u16string_view text() const { return text_; }

private:
    std::u16string_view text_;
    std::size_t at_ = 0;
    int line_ = 1;
    int column_ = 1;
};

[[noreturn]] void fail(const SourcePos& pos, ScoreError::Kind kind, std::int64_t value, std::string message) {
    throw ScoreError(kind, value, pos.index, pos.line, pos.column, std::move(message));
}

// The text between `open` (the cursor stands on it) and the next `close` on the same line; the
// cursor ends after `close`.
std::u16string enclosed(Cursor& cursor, char16_t close, const char* what) {
    // The opening sign's place is kept because an unclosed name is reported there, not where the
    // search stopped.
    const SourcePos start = cursor.pos();
    cursor.advance();
    std::u16string inside;
    while (!cursor.done() && cursor.peek() != close && cursor.peek() != u'\n') {
        inside += cursor.peek();
        cursor.advance();
    }
    // One test covers both failures: at a line feed, and at the end of the text where peek() gives
    // a null character, the closing sign is not there.
    if (cursor.peek() != close) {
        fail(start, ScoreError::Kind::Unclosed, 0,
             std::string(what) + " is not closed on its line (" + std::string(1, static_cast<char>(close)) +
                 " missing)");
    }
    cursor.advance();
    return inside;
}

}  // namespace

std::vector<Token> tokenizeSongbook(std::u16string_view score) {
    std::vector<Token> tokens;
    tokenizeSongbook(score, [&tokens](const Token& token) { tokens.push_back(token); });
    return tokens;
}

void tokenizeSongbook(std::u16string_view score, const std::function<void(const Token&)>& take) {
    Cursor cursor(score);
    // One Token serves the whole pass and its text buffer is reused, so the reference given to
    // `take` holds these contents only until the next sign is cut; a callback that keeps tokens
    // must copy them.
    Token token{Token::Kind::Note, {}, {}};
    auto add = [&](Token::Kind kind, const SourcePos& pos, std::u16string_view text = {}) {
        token.kind = kind;
        token.text.assign(text);
        token.pos = pos;
        take(token);
    };
    while (!cursor.done()) {
        const char16_t c = cursor.peek();
        const SourcePos pos = cursor.pos();
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\u3000') {
            cursor.advance();
        } else if (c == u'%') {
            while (!cursor.done() && cursor.peek() != u'\n') cursor.advance();
        } else if (isDigit(c)) {
            // "3:{" and "5:4:{" open tuplets; otherwise a digit starts a note.
            std::size_t k = 0;
            while (isDigit(cursor.peek(k))) ++k;
            // k counts the digits before the first colon, and m is where a second number ends. For
            // "3:{" k is 1 and m and brace are 2, so the ratio is "3"; for "5:4:{" m is 3 and
            // brace is 4, so it is "5:4". "3:|" finds no brace and falls through, giving note 3
            // and then a repeat end.
            if (cursor.peek(k) == u':') {
                std::size_t m = k + 1;
                while (isDigit(cursor.peek(m))) ++m;
                std::size_t brace = m;
                if (m > k + 1 && cursor.peek(m) == u':') brace = m + 1;
                if (cursor.peek(brace) == u'{') {
                    std::u16string ratio(score.substr(cursor.index(), brace - 1 == k ? k : m));
                    add(Token::Kind::TupletStart, pos, ratio);
                    cursor.advance(brace + 1);
                    continue;
                }
            }
            // Tested after the tuplet form, so that "9:8:{" still opens a tuplet.
            if (c == u'8' || c == u'9') {
                fail(pos, ScoreError::Kind::UnknownCharacter, c,
                     std::string("\"") + static_cast<char>(c) +
                         "\" is not a note of the songbook notation: notes are 1-7 (0 a rest); write " +
                         (c == u'8' ? "1+" : "2+") + " for the note above 7");
            }
            const std::size_t start = cursor.index();
            cursor.advance();
            while (isNoteMark(cursor.peek())) cursor.advance();
            add(Token::Kind::Note, pos, score.substr(start, cursor.index() - start));
        } else if (c == u'|') {
            cursor.advance();
            if (cursor.peek() == u'|') {
                cursor.advance();
                add(Token::Kind::DoubleBar, pos);
            } else if (cursor.peek() == u']') {
                cursor.advance();
                add(Token::Kind::FinalBar, pos);
            } else if (cursor.peek() == u':') {
                cursor.advance();
                add(Token::Kind::RepeatStart, pos);
            } else {
                add(Token::Kind::BarLine, pos);
            }
        } else if (c == u':' && cursor.peek(1) == u'|') {
            cursor.advance(2);
            add(Token::Kind::RepeatEnd, pos);
            if (cursor.peek() == u':') {  // ":|:" ends one repeat and starts the next
                const SourcePos colon = cursor.pos();
                cursor.advance();
                add(Token::Kind::RepeatStart, colon);
            } else if (cursor.peek() == u'|' || cursor.peek() == u']') {
                cursor.advance();  // ":||" and ":|]" are drawn as the repeat sign alone
            }
        } else if (c == u':' && cursor.peek(1) == u':') {  // "::" is ":|:"
            cursor.advance(2);
            add(Token::Kind::RepeatEnd, pos);
            add(Token::Kind::RepeatStart, pos);
        } else if (c == u'[' && isDigit(cursor.peek(1))) {
            cursor.advance();
            std::u16string numbers;
            // A comma is taken only with a digit behind it. A blank must part the numbers from a
            // first note: "[1 5" is ending 1 and note 5, while "[15" is ending 15.
            while (isDigit(cursor.peek()) || (cursor.peek() == u',' && isDigit(cursor.peek(1)))) {
                numbers += cursor.peek();
                cursor.advance();
            }
            add(Token::Kind::Ending, pos, numbers);
        } else if (c == u'[' && isLetter(cursor.peek(1))) {
            add(Token::Kind::Change, pos, enclosed(cursor, u']', "the setting ["));
        } else if (c == u'"') {
            add(Token::Kind::ChordName, pos, enclosed(cursor, u'"', "the chord name \""));
        } else if (c == u'!') {
            add(Token::Kind::Mark, pos, enclosed(cursor, u'!', "the mark !"));
        } else if (c == u'~') {
            cursor.advance();
            add(Token::Kind::Tie, pos);
        } else if (c == u'(') {
            cursor.advance();
            add(Token::Kind::SlurStart, pos);
        } else if (c == u')') {
            cursor.advance();
            add(Token::Kind::SlurEnd, pos);
        } else if (c == u'{') {
            cursor.advance();
            add(Token::Kind::GraceStart, pos);
        } else if (c == u'}') {
            cursor.advance();
            add(Token::Kind::GroupEnd, pos);
        } else {
            char32_t code = c;
            // Joins a surrogate pair so that the error's value is the whole code point: D83C DFB5
            // gives 10000 + F000 + 3B5 = 1F3B5 in hex, two units wide. A half without its partner
            // is reported alone.
            if (c >= 0xD800 && c <= 0xDBFF && cursor.peek(1) >= 0xDC00 && cursor.peek(1) <= 0xDFFF) {
                code = 0x10000 + ((c - 0xD800) << 10) + (cursor.peek(1) - 0xDC00);
            }
            const std::size_t width = code > 0xFFFF ? 2 : 1;
            fail(pos, ScoreError::Kind::UnknownCharacter, code,
                 quoteScoreValue(score.substr(pos.index, width)) + " is not a sign of the songbook notation");
        }
    }
}

}  // namespace sonvaro::score
