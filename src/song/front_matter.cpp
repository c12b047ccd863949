/*
 * Reads the block of song fields between two "---" lines at the start of a text, and writes such a
 * block back. blockLines() first decides whether there is a block at all, because a score may
 * begin the same way; readSongSource() then walks the lines, tracking the open lyrics and verse,
 * and hands values to the parsers. The parsers know no position, so they throw with line and
 * column 0, and readSongSource() throws again with the real place. The writer lays lyrics out by
 * the reader's rules: indented lines, with a blank line between verses.
 */
#include "song/front_matter.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "tool/score_error.h"
#include "tool/utf8.h"

namespace sonvaro::song {

namespace {

using Kind = FrontMatterError::Kind;

// A block longer than this is taken for score text (a score may start with "---"): lyrics of a
// long song run to a few hundred lines.
constexpr std::size_t kMaxBlockLines = 10000;

// Names must be lower case here, since knownField() lowers only the name it is given. A name's
// position is also its index into givenOn. A new name needs a branch in readSongSource() too,
// without which its value is dropped silently, and a place in the UnknownField message.
constexpr std::array<std::string_view, 9> kFieldNames = {"title", "subtitle", "composer", "lyricist", "key",
                                                         "meter", "tempo",    "lyrics",   "notation"};

std::string describe(Kind kind, const std::string& value, int otherLine) {
    switch (kind) {
    case Kind::NotAField: return value + " is not a field: write NAME: VALUE";
    case Kind::UnknownField:
        return "unknown field " + value +
               " (the fields are title, subtitle, composer, lyricist, key, meter, tempo, lyrics, notation)";
    case Kind::RepeatedField:
        return "field " + value + " is given twice (first on line " + std::to_string(otherLine) + ")";
    case Kind::StrayIndent: return "indented line " + value + " is not under lyrics:";
    case Kind::BadKey:
        return "key " + value +
               " is not a key: write 1=C ... 1=B, with # or b for a sharp or a flat (1=#F, 1=bB), "
               "optionally followed by \", octave N\" with N from -4 to 4";
    case Kind::BadMeter:
        return "meter " + value +
               " is not a metre: write BEATS/NOTE (2/4, 3/4, 6/8 ...) with BEATS from 1 to " +
               "32 and NOTE 1, 2, 4, 8, 16 or 32";
    case Kind::BadTempo:
        return "tempo " + value + " is not a whole number of quarter notes per minute from 20 to 400";
    case Kind::BadNotation: return "notation " + value + " is not a notation: write songbook or template";
    }
    return value;
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; }

std::u16string_view trim(std::u16string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Characters (a surrogate pair is one) in `s`.
int characters(std::u16string_view s) {
    int n = 0;
    for (char16_t c : s) {
        if (c < 0xDC00 || c > 0xDFFF) ++n;
    }
    return n;
}

struct Line {
    std::u16string_view text;  // without its line feed and a CR before it
    std::size_t start = 0;     // index of its first character in the file
    std::size_t next = 0;      // index just past its line feed (or the end of the file)
};

// The name of a field line: letters from the line's start up to a colon (blanks allowed before
// the colon). Empty when the line has no such shape.
std::u16string_view fieldName(std::u16string_view line, std::size_t& colon) {
    std::size_t i = 0;
    while (i < line.size() && (isAsciiLetter(line[i]) || line[i] == u'_' || line[i] == u'-' ||
                               (i > 0 && line[i] >= u'0' && line[i] <= u'9'))) {
        ++i;
    }
    if (i == 0 || !isAsciiLetter(line[0])) return {};
    std::size_t j = i;
    while (j < line.size() && (line[j] == u' ' || line[j] == u'\t')) ++j;
    if (j >= line.size() || line[j] != u':') return {};
    colon = j;
    return line.substr(0, i);
}

// Ignores ASCII case and returns the spelling from kFieldNames, so "Title" gives "title" and
// callers can compare the result with lower-case literals.
std::optional<std::string_view> knownField(std::u16string_view name) {
    for (std::string_view known : kFieldNames) {
        if (known.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            same = lower(name[i]) == static_cast<char16_t>(known[i]);
        }
        if (same) return known;
    }
    return std::nullopt;
}

[[noreturn]] void fail(Kind kind, std::u16string_view value, int line = 0, int column = 0) {
    throw FrontMatterError(kind, quoteScoreValue(value), line, column);
}

// A whole number written in ASCII digits with an optional sign; nothing else.
std::optional<long> wholeNumber(std::u16string_view s, bool signAllowed) {
    bool negative = false;
    if (signAllowed && !s.empty() && (s.front() == u'+' || s.front() == u'-' || s.front() == u'\u2212')) {
        negative = s.front() != u'+';
        s.remove_prefix(1);
    }
    // Six digits at most keep n within 999999, so it cannot overflow. Leading zeros count towards
    // the six: "000120" is 120, but "0000120" is refused.
    if (s.empty() || s.size() > 6) return std::nullopt;
    long n = 0;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9') return std::nullopt;
        n = n * 10 + (c - u'0');
    }
    return negative ? -n : n;
}

int accidental(char16_t c) {
    switch (c) {
    case u'#':
    case u'\u266F': return 1;
    case u'b':
    case u'\u266D': return -1;
    default: return 0;
    }
}

}  // namespace

// what() puts the place before the message, while message_ holds the text alone. The base class is
// built first, while value is still whole; message_ reads value_ because value has been moved from
// by then, which needs value_ to be declared before message_.
FrontMatterError::FrontMatterError(Kind kind, std::string value, int line, int column, int otherLine)
    : std::runtime_error(std::to_string(line) + ":" + std::to_string(column) + ": " +
                         describe(kind, value, otherLine)),
      kind_(kind), value_(std::move(value)), line_(line), column_(column), otherLine_(otherLine),
      message_(describe(kind, value_, otherLine)) {}

// Eats s from the front while whole keeps the full value for the error. "1=#F, octave -1" loses
// its "1=", then gives alter 1, letter 3 (counted from C as 0) and octaveShift -1. The "1=" may be
// left out, but a leading 1 without an equals sign is refused.
SongKey parseKey(std::u16string_view value) {
    const std::u16string_view whole = trim(value);
    std::u16string_view s = whole;
    auto bad = [&] { fail(Kind::BadKey, whole); };
    auto skipBlanks = [&s] {
        while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
    };
    if (s.starts_with(u"1")) {
        s.remove_prefix(1);
        skipBlanks();
        if (s.empty() || (s.front() != u'=' && s.front() != u'\uFF1D')) bad();
        s.remove_prefix(1);
        skipBlanks();
    }
    SongKey key;
    // An accidental in front counts only if a capital note letter follows, so "bB" is B flat.
    // Lower-case letters name no note: "b" alone is refused below.
    if (!s.empty() && accidental(s.front()) != 0 && s.size() > 1 && s[1] >= u'A' && s[1] <= u'G') {
        key.alter = accidental(s.front());
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() < u'A' || s.front() > u'G') bad();
    static constexpr std::u16string_view kLetters = u"CDEFGAB";
    key.letter = static_cast<int>(kLetters.find(s.front()));
    s.remove_prefix(1);
    // Taken only if no accidental stood before the letter. In "#F#" the second sign stays in s and
    // is refused for not being a comma.
    if (key.alter == 0 && !s.empty() && accidental(s.front()) != 0) {
        key.alter = accidental(s.front());
        s.remove_prefix(1);
    }
    skipBlanks();
    if (!s.empty()) {
        if (s.front() != u',' && s.front() != u'\uFF0C') bad();
        s.remove_prefix(1);
        skipBlanks();
        if (!s.starts_with(u"octave")) bad();
        s.remove_prefix(6);
        skipBlanks();
        if (!s.empty() && (s.front() == u'=' || s.front() == u':')) {
            s.remove_prefix(1);
            skipBlanks();
        }
        // wholeNumber() must use up all that is left, so both "C, octave" and a number with text
        // after it are refused.
        const std::optional<long> shift = wholeNumber(trim(s), true);
        if (!shift || *shift < -kMaxOctaveShift || *shift > kMaxOctaveShift) bad();
        key.octaveShift = static_cast<int>(*shift);
    }
    return key;
}

SongMeter parseMeter(std::u16string_view value) {
    const std::u16string_view whole = trim(value);
    // Splits at the first slash, so "3/4/4" leaves "4/4" as the note value, which wholeNumber()
    // refuses. Trimming both halves admits "3 / 4".
    const std::size_t slash = whole.find(u'/');
    if (slash == std::u16string_view::npos) fail(Kind::BadMeter, whole);
    const std::optional<long> beats = wholeNumber(trim(whole.substr(0, slash)), false);
    const std::optional<long> type = wholeNumber(trim(whole.substr(slash + 1)), false);
    if (!beats || !type || *beats < 1 || *beats > 32 ||
        (*type != 1 && *type != 2 && *type != 4 && *type != 8 && *type != 16 && *type != 32)) {
        fail(Kind::BadMeter, whole);
    }
    return SongMeter{static_cast<int>(*beats), static_cast<int>(*type)};
}

int parseTempo(std::u16string_view value) {
    const std::u16string_view whole = trim(value);
    // Neither a sign nor a fraction is taken: "+120" and "120.5" are refused. The message in
    // describe() spells the limits out as numbers, apart from kMinTempo and kMaxTempo.
    const std::optional<long> tempo = wholeNumber(whole, false);
    if (!tempo || *tempo < kMinTempo || *tempo > kMaxTempo) fail(Kind::BadTempo, whole);
    return static_cast<int>(*tempo);
}

Notation parseNotation(std::u16string_view value) {
    const std::u16string_view whole = trim(value);
    std::u16string lowered(whole);
    for (char16_t& c : lowered) c = lower(c);
    if (lowered == u"songbook") return Notation::Songbook;
    if (lowered == u"template") return Notation::TemplateNotation;
    fail(Kind::BadNotation, whole);
}

namespace {

// The lines of the block at the start of `text`, its two "---" lines included, or nothing when
// the text does not begin with a block.
std::optional<std::vector<Line>> blockLines(std::u16string_view text) {
    // Only the block's lines are kept: a long score that merely begins with "---" costs one scan.
    auto lineAt = [text](std::size_t start) {
        std::size_t end = text.find(u'\n', start);
        const std::size_t next = end == std::u16string_view::npos ? text.size() : end + 1;
        if (end == std::u16string_view::npos) end = text.size();
        std::u16string_view line = text.substr(start, end - start);
        if (line.ends_with(u'\r')) line.remove_suffix(1);
        return Line{line, start, next};
    };
    std::vector<Line> lines{lineAt(0)};
    // The opening line must be exactly "---" apart from its line end; with a trailing blank the
    // text is all score.
    if (text.empty() || lines.front().text != u"---") return std::nullopt;
    for (std::size_t start = lines.front().next; start < text.size();) {
        lines.push_back(lineAt(start));
        if (lines.back().text == u"---") break;
        start = lines.back().next;
        // Far too long for song fields: the text is a score that begins with octave marks.
        if (lines.size() > kMaxBlockLines) return std::nullopt;
    }
    // The size test matters for a text of one line: its "---" is both first and last, and must not
    // count as closing itself.
    if (lines.size() < 2 || lines.back().text != u"---") return std::nullopt;  // never closed: all score
    // One line shaped like a field is enough, even with an unknown name, so a misspelt field is
    // reported by readSongSource() rather than turned into score text.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        std::size_t colon = 0;
        if (!fieldName(lines[i].text, colon).empty()) return lines;
    }
    return std::nullopt;  // a score that begins with octave marks, not a block
}

}  // namespace

std::optional<std::size_t> songBodyStart(std::u16string_view text) {
    // Reads no field values, so a faulty field does not throw here as it does in readSongSource().
    const std::optional<std::vector<Line>> lines = blockLines(text);
    if (!lines) return std::nullopt;
    return lines->back().next;
}

SongSource readSongSource(std::u16string_view text) {
    SongSource source;
    const std::optional<std::vector<Line>> block = blockLines(text);
    if (!block) return source;
    const std::vector<Line>& lines = *block;

    std::array<int, kFieldNames.size()> givenOn{};
    bool inLyrics = false;
    bool verseOpen = false;
    SongFields& fields = source.fields;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const int lineNumber = static_cast<int>(i) + 1;
        const std::u16string_view line = lines[i].text;
        const std::u16string_view content = trim(line);
        const int indent = characters(line.substr(0, line.find_first_not_of(u" \t")));
        // Only the verse is closed: inLyrics stays set, so an indented line after the blank one
        // begins a new verse instead of counting as stray.
        if (content.empty()) {
            verseOpen = false;  // a blank line ends a verse
            continue;
        }
        if (line.front() == u' ' || line.front() == u'\t') {
            if (!inLyrics) {
                throw FrontMatterError(Kind::StrayIndent, quoteScoreValue(content), lineNumber, indent + 1);
            }
            if (!verseOpen) {
                fields.lyrics.emplace_back();
                verseOpen = true;
            } else {
                fields.lyrics.back() += u'\n';
            }
            fields.lyrics.back() += content;
            continue;
        }
        inLyrics = false;
        verseOpen = false;
        std::size_t colon = 0;
        const std::u16string_view name = fieldName(line, colon);
        if (name.empty()) {
            throw FrontMatterError(Kind::NotAField, quoteScoreValue(content), lineNumber, 1);
        }
        const std::optional<std::string_view> field = knownField(name);
        if (!field) {
            throw FrontMatterError(Kind::UnknownField, quoteScoreValue(name), lineNumber, 1);
        }
        const std::size_t index = static_cast<std::size_t>(
            std::find(kFieldNames.begin(), kFieldNames.end(), *field) - kFieldNames.begin());
        // An empty value counts as giving the field, since the line is recorded before the value
        // is looked at: "title:" followed by "title: A" is refused.
        if (givenOn[index] != 0) {
            throw FrontMatterError(Kind::RepeatedField, quoteScoreValue(name), lineNumber, 1, givenOn[index]);
        }
        givenOn[index] = lineNumber;

        std::u16string_view rest = line.substr(colon + 1);
        const std::u16string_view value = trim(rest);
        // Counted in characters from 1: in "key:  H" the name and colon make 4 and the blanks 2,
        // so the value stands in column 7.
        const int valueColumn = characters(line.substr(0, colon + 1)) +
                                characters(rest.substr(0, rest.find_first_not_of(u" \t"))) + 1;
        try {
            if (*field == "lyrics") {
                inLyrics = true;
                // Text on the field's own line opens the first verse, and indented lines right
                // below carry it on; without such text the first indented line opens it.
                if (!value.empty()) {
                    fields.lyrics.emplace_back(value);
                    verseOpen = true;
                }
            } else if (value.empty()) {
                // Written but left empty: the field stays unset.
            } else if (*field == "title") {
                fields.title = encodeUtf8(value);
            } else if (*field == "subtitle") {
                fields.subtitle = encodeUtf8(value);
            } else if (*field == "composer") {
                fields.composer = encodeUtf8(value);
            } else if (*field == "lyricist") {
                fields.lyricist = encodeUtf8(value);
            } else if (*field == "key") {
                fields.key = parseKey(value);
            } else if (*field == "meter") {
                fields.meter = parseMeter(value);
            } else if (*field == "tempo") {
                fields.tempo = parseTempo(value);
            } else if (*field == "notation") {
                fields.notation = parseNotation(value);
            }
        } catch (const FrontMatterError& e) {
            // The value was already quoted by fail(), so it is passed on as it is. Building a new
            // error also rebuilds what() with the real line and column.
            throw FrontMatterError(e.kind(), e.value(), lineNumber, valueColumn);
        }
    }
    source.hasBlock = true;
    source.bodyStart = lines.back().next;
    source.bodyLine = static_cast<int>(lines.size()) + 1;
    return source;
}

bool isSongFilePath(std::string_view path) {
    static constexpr std::string_view kSuffix = ".sonvaro";
    // Must come before the subtraction below, which would wrap round for a shorter path.
    if (path.size() < kSuffix.size()) return false;
    const std::string_view tail = path.substr(path.size() - kSuffix.size());
    for (std::size_t i = 0; i < kSuffix.size(); ++i) {
        const char c = tail[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kSuffix[i]) return false;
    }
    return true;
}

std::u16string writeFrontMatter(const SongFields& fields) {
    if (fields.empty()) return {};
    // A one-line value: line ends inside it would end the field.
    auto oneLine = [](std::string_view utf8) {
        std::u16string value = decodeUtf8(utf8);
        for (char16_t& c : value) {
            if (c == u'\n' || c == u'\r') c = u' ';
        }
        return std::u16string(trim(value));
    };
    std::u16string block = u"---\n";
    auto add = [&block](std::u16string_view name, std::u16string_view value) {
        if (value.empty()) return;
        block += name;
        block += u": ";
        block += value;
        block += u'\n';
    };
    add(u"title", oneLine(fields.title));
    add(u"subtitle", oneLine(fields.subtitle));
    add(u"composer", oneLine(fields.composer));
    add(u"lyricist", oneLine(fields.lyricist));
    if (fields.key) add(u"key", decodeUtf8(fields.key->text()));
    if (fields.meter) add(u"meter", decodeUtf8(fields.meter->text()));
    if (fields.tempo) add(u"tempo", decodeUtf8(std::to_string(*fields.tempo)));
    if (fields.notation == Notation::Songbook) add(u"notation", u"songbook");
    bool lyricsWritten = false;
    for (const std::u16string& verse : fields.lyrics) {
        std::u16string lines;
        for (std::size_t start = 0; start <= verse.size();) {
            std::size_t end = verse.find(u'\n', start);
            if (end == std::u16string::npos) end = verse.size();
            const std::u16string_view line = trim(std::u16string_view(verse).substr(start, end - start));
            // Blank lines inside a verse are dropped, because the reader would take one as the end
            // of the verse and split it in two.
            if (!line.empty()) {
                lines += u"  ";
                lines += line;
                lines += u'\n';
            }
            start = end + 1;
        }
        if (lines.empty()) continue;
        // A flag rather than the loop position marks the first verse written, as empty verses
        // before it may have been skipped. Later verses get a blank line in front, which is what
        // makes the reader begin a new one.
        block += lyricsWritten ? u"\n" : u"lyrics:\n";
        block += lines;
        lyricsWritten = true;
    }
    block += u"---\n";
    return block;
}

// A score whose own start reads as a block would lose that part when the file is read back. With
// no fields to write, a block with an empty title goes in front: its one field line makes
// blockLines() accept it, the empty value sets nothing, and the score after it stays whole.
std::u16string writeSongFile(const SongFields& fields, std::u16string_view score) {
    std::u16string text = writeFrontMatter(fields);
    if (text.empty()) {
        bool readsAsBlock = false;
        try {
            readsAsBlock = readSongSource(score).hasBlock;
        } catch (const FrontMatterError&) {
            readsAsBlock = true;  // it would even be refused as a faulty block
        }
        if (readsAsBlock) text = u"---\ntitle:\n---\n";
    }
    text += score;
    return text;
}

}  // namespace sonvaro::song
