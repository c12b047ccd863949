#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "song/song_fields.h"

namespace sonvaro::song {

// A fault in a song file's front matter: where (line and column of the file, 1-based, the
// column counted in characters), what kind, and the text at fault. what() reads
// "LINE:COLUMN: MESSAGE" in English (the command line's); the kind and value let the
// application word it in its own language.
class FrontMatterError : public std::runtime_error {
public:
    enum class Kind {
        NotAField,      // value(): the line; it is not "name: value"
        UnknownField,   // value(): the name
        RepeatedField,  // value(): the name; otherLine(): where it was given first
        StrayIndent,    // value(): the line; an indented line that no lyrics: field is above
        BadKey,         // value(): the value
        BadMeter,       // value(): the value
        BadTempo,       // value(): the value
        BadNotation,    // value(): the value
    };

    FrontMatterError(Kind kind, std::string value, int line, int column, int otherLine = 0);

    Kind kind() const { return kind_; }
    const std::string& value() const { return value_; }
    int line() const { return line_; }
    int column() const { return column_; }
    int otherLine() const { return otherLine_; }
    const std::string& message() const { return message_; }

private:
    Kind kind_;
    std::string value_;
    int line_;
    int column_;
    int otherLine_;
    std::string message_;
};

// A song file split into its fields and its score text.
struct SongSource {
    SongFields fields;
    bool hasBlock = false;      // the file starts with a front-matter block
    std::size_t bodyStart = 0;  // index (UTF-16) of the score text's first character
    int bodyLine = 1;           // the file's line on which the score text starts
};

// Reads the front matter at the start of `text` (a .sonvaro file's text without its byte-order
// mark):
//
//   ---
//   title: 小星星
//   key: 1=F
//   lyrics:
//     一闪一闪亮晶晶
//
//     第二段的歌词
//   ---
//   1 1 5 5 ...
//
// The first line is exactly "---" and a later line is exactly "---" (a CR before the line feed
// is allowed on both); between them at least one line has the shape "name:". Anything else
// (no closing line, no field line: a score that happens to begin with octave marks) is no block
// and the whole text is the score, as it always was. Inside a block, names are matched without
// regard to case, blank lines are skipped, and "lyrics:" takes the indented lines below it, a
// blank line starting the next verse. Throws FrontMatterError for a faulty block.
SongSource readSongSource(std::u16string_view text);

// Where the score starts after the block at the start of `text` (as readSongSource finds it), or
// nothing when the text does not begin with a block. The fields are not read: a faulty block is
// found as well, for a reader that leaves the fields aside.
std::optional<std::size_t> songBodyStart(std::u16string_view text);

// Whether `path` names a song file: it ends in ".sonvaro" (any case). Only such files have
// front matter; any other file is score text through and through.
bool isSongFilePath(std::string_view path);

// The single-field readers the block uses, for an editor's own fields: the value as written
// after "key:", "meter:" or "tempo:". Throw FrontMatterError (line and column 0) on a bad value.
SongKey parseKey(std::u16string_view value);
SongMeter parseMeter(std::u16string_view value);
int parseTempo(std::u16string_view value);
// "songbook" or "template" (any case).
Notation parseNotation(std::u16string_view value);

// The block that readSongSource reads back as `fields` (nothing when no field is set): for an
// editor that saves its fields into the file.
std::u16string writeFrontMatter(const SongFields& fields);

// A whole song file's text: the block for `fields`, then `score`, such that readSongSource gives
// back exactly these fields and this score. With no field set that is the score alone, unless the
// score itself reads as a block (its first line "---", a "name:" line and a closing "---"): it is
// then kept from being taken for one by a block that sets nothing ("---", "title:", "---").
std::u16string writeSongFile(const SongFields& fields, std::u16string_view score);

}  // namespace sonvaro::song
