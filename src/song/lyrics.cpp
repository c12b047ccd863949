/*
 * Turns the text of a verse into steps and deals them out to the sounding notes, one step a note.
 * The splitter reads one character at a time, gathering a word and its opening punctuation until a
 * blank, hyphen, mark or own-syllable character closes the word. Hyphen joins are noted in lists
 * parallel to the tokens and become Begin, Middle or End once the verse is read. Laying then walks
 * notes and tokens together, linking a hold back to the note whose syllable it prolongs.
 */
#include "song/lyrics.h"

#include <algorithm>

#include <optional>

#include "tool/utf8.h"

namespace sonvaro::song {

namespace {

bool isSpace(char32_t c) {
    // 0x3000 also lies in a range that isPunctuation accepts, so step() has to test for blanks
    // first.
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0xA0 || c == 0x3000;
}

// Scripts whose every character is sung on a note of its own.
bool isOwnSyllable(char32_t c) {
    // 0x3005 and 0x3007 fall in isPunctuation's range as well; step() asks here first, so they
    // take a note of their own.
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x3040 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FA) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0x20000 && c <= 0x3FFFF) || c == 0x3005 || c == 0x3007;
}

bool isOpening(char32_t c) {
    switch (c) {
    case U'(':
    case U'[':
    case U'{':
    case 0x201C:  // “
    case 0x2018:  // ‘
    case 0x00AB:  // «
    case 0x300A:  // 《
    case 0x3008:  // 〈
    case 0x300C:  // 「
    case 0x300E:  // 『
    case 0x3010:  // 【
    case 0x3014:  // 〔
    case 0xFF08:  // （
    case 0xFF3B:  // ［
    case 0xFF5B:  // ｛
        return true;
    default: return false;
    }
}

bool isPunctuation(char32_t c) {
    if (c < 0x80) {
        // The apostrophe is left out so that "don't" stays one word, as is 0x2019 below; step()
        // gives -, _ and * meanings of their own.
        return (c >= U'!' && c <= U'/' && c != U'\'' && c != U'-' && c != U'*') || (c >= U':' && c <= U'@') ||
               (c >= U'[' && c <= U'`' && c != U'_') || (c >= U'{' && c <= U'~');
    }
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
           (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65) ||
           (c >= 0x2010 && c <= 0x205E && c != 0x2019) || c == 0x00A1 || c == 0x00AB || c == 0x00BB ||
           c == 0x00BF || c == 0x30FB;
}

void appendUtf8(std::string& out, char32_t c) {
    const char16_t units[2] = {static_cast<char16_t>(c < 0x10000 ? c : 0xD800 + ((c - 0x10000) >> 10)),
                               static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
    out += encodeUtf8(std::u16string_view(units, c < 0x10000 ? 1 : 2));
}

class VerseSplitter {
public:
    std::vector<LyricToken> split(std::u16string_view verse) {
        for (std::size_t i = 0; i < verse.size(); ++i) {
            char32_t c = verse[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < verse.size() && verse[i + 1] >= 0xDC00 &&
                verse[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (verse[i + 1] - 0xDC00);
                ++i;
            }
            step(c);
        }
        endWord();
        // Opening punctuation with no syllable after it joins the last one; in a verse without
        // syllables it is dropped.
        if (!prefix_.empty() && lastSyllable_) tokens_[*lastSyllable_].text += prefix_;
        for (std::size_t k = 0; k < tokens_.size(); ++k) {
            if (tokens_[k].kind != LyricToken::Kind::Syllable) continue;
            // Settled only now because a later hyphen decides joinedAfter_: "twin-kle-star" gives
            // Begin, Middle, End.
            tokens_[k].syllabic = joinedBefore_[k] ? (joinedAfter_[k] ? Syllabic::Middle : Syllabic::End)
                                                   : (joinedAfter_[k] ? Syllabic::Begin : Syllabic::Single);
        }
        return std::move(tokens_);
    }

private:
    void step(char32_t c) {
        if (isSpace(c)) {
            // A blank leaves joinNext_ alone, so "twin- kle" is still one word in two syllables.
            endWord();
            afterSpace_ = true;
            return;
        }
        const bool afterSpace = afterSpace_;
        afterSpace_ = false;
        if (c == U'-') {
            endWord();
            if (lastSyllable_) {
                joinedAfter_[*lastSyllable_] = true;
                joinNext_ = true;
            }
        } else if (c == U'_' || c == U'*') {
            endWord();
            // Pushed without addSyllable(), so lastSyllable_ and joinNext_ stay: in "la_," the
            // comma still goes to "la", and "twin-_kle" stays joined across the hold.
            push(
                LyricToken{c == U'_' ? LyricToken::Kind::Hold : LyricToken::Kind::Skip, {}, Syllabic::Single},
                false);
        } else if (isOwnSyllable(c)) {
            endWord();
            std::string text = std::move(prefix_);
            prefix_.clear();
            appendUtf8(text, c);
            addSyllable(std::move(text));
        } else if (isOpening(c) || (c == U'"' && word_.empty() && (afterSpace || !lastSyllable_))) {
            // A straight quote gets here only where no word is open, after a blank or before the
            // first syllable. An opening mark inside a word splits it: "la(la" gives "la" and
            // "(la".
            endWord();
            appendUtf8(prefix_, c);
        } else if (isPunctuation(c)) {
            // Inside a word the mark becomes part of it and the word goes on, so "a.b" is one
            // syllable. Otherwise it joins the last syllable, even across a blank: "la !" gives
            // "la!".
            if (!word_.empty()) {
                appendUtf8(word_, c);
            } else if (lastSyllable_) {
                appendUtf8(tokens_[*lastSyllable_].text, c);
            } else {
                appendUtf8(prefix_, c);
            }
        } else {
            if (word_.empty()) {
                word_ = std::move(prefix_);
                prefix_.clear();
            }
            appendUtf8(word_, c);
        }
    }

    void endWord() {
        if (word_.empty()) return;
        addSyllable(std::move(word_));
        word_.clear();
    }

    void addSyllable(std::string text) {
        lastSyllable_ = tokens_.size();
        push(LyricToken{LyricToken::Kind::Syllable, std::move(text), Syllabic::Single}, joinNext_);
        joinNext_ = false;
    }

    // The three vectors must grow together, since split() reads them by one index.
    void push(LyricToken token, bool joinedBefore) {
        tokens_.push_back(std::move(token));
        joinedBefore_.push_back(joinedBefore);
        joinedAfter_.push_back(false);
    }

    std::vector<LyricToken> tokens_;
    std::vector<bool> joinedBefore_;
    std::vector<bool> joinedAfter_;
    std::optional<std::size_t> lastSyllable_;
    std::string word_;
    std::string prefix_;  // opening punctuation waiting for its syllable
    bool joinNext_ = false;
    bool afterSpace_ = true;
};

}  // namespace

std::vector<LyricToken> splitVerse(std::u16string_view verse) { return VerseSplitter().split(verse); }

VerseOnNotes layVerse(std::u16string_view verse, const ScoreTimeline& timeline) {
    const auto sounding = static_cast<std::size_t>(std::count_if(
        timeline.notes.begin(), timeline.notes.end(), [](const TimedNote& n) { return isSoundingNote(n); }));
    return layVerse(verse, sounding);
}

// The result has one entry per note, however long the verse is. For 小_星 on four notes, note 0 gets
// token 0 and extends, note 1 is held, note 2 gets token 2, note 3 stays empty, and surplus is 3 -
// 4 = -1.
VerseOnNotes layVerse(std::u16string_view verse, std::size_t soundingNotes) {
    VerseOnNotes laid;
    laid.tokens = splitVerse(verse);
    laid.notes.reserve(soundingNotes);
    std::size_t next = 0;
    std::optional<std::size_t> singer;  // the note whose syllable a hold carries on
    for (std::size_t n = 0; n < soundingNotes; ++n) {
        NoteLyric lyric;
        if (next < laid.tokens.size()) {
            const LyricToken& token = laid.tokens[next];
            switch (token.kind) {
            case LyricToken::Kind::Syllable:
                lyric.token = next;
                singer = laid.notes.size();
                break;
            case LyricToken::Kind::Hold:
                // A hold at the start or after a skip has no syllable to carry on; it still uses
                // up its note but leaves it empty.
                lyric.held = singer.has_value();
                if (singer) laid.notes[*singer].extends = true;
                break;
            case LyricToken::Kind::Skip: singer.reset(); break;
            }
            ++next;
        }
        laid.notes.push_back(lyric);
    }
    // Made signed before subtracting, as a verse shorter than the notes would wrap around in
    // std::size_t.
    laid.surplus =
        static_cast<std::ptrdiff_t>(laid.tokens.size()) - static_cast<std::ptrdiff_t>(laid.notes.size());
    return laid;
}

std::string midiLyricText(const LyricToken& token) {
    const bool goesOn = token.syllabic == Syllabic::Begin || token.syllabic == Syllabic::Middle;
    return goesOn ? token.text + "-" : token.text;
}

}  // namespace sonvaro::song
