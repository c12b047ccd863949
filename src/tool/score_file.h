#pragma once

#include <string>
#include <string_view>

namespace sonvaro {

// How the lines of a score file end. An editor field shows lines, not their ends, so the file's
// own convention is kept aside and given back when the file is saved.
enum class LineEnding { Lf, CrLf };

// A score file's text as the converter reads it: the bytes decoded as strict UTF-8, without the
// byte-order mark some editors put first (kept, it would become a rest and shift every column of
// the first line). Carriage returns stay: the converter reads the text as it is, so a CRLF line
// end is two rests for `sonvaro-cli convert` and for the application alike.
struct ScoreFileText {
    std::u16string score;
    bool byteOrderMark = false;
};

// Throws Utf8Error (with the byte offset) when the bytes are not valid UTF-8.
ScoreFileText decodeScoreFile(std::string_view bytes);
std::string encodeScoreFile(std::u16string_view score, bool byteOrderMark);

// CrLf when the text has line ends and every one of them is CR LF; Lf otherwise (also for a
// text without any line end, and for mixed ends, which cannot be given back as they were).
LineEnding detectLineEnding(std::u16string_view score);

// The text with each CR LF as a single LF (what an editor field shows for a CrLf file).
std::u16string toEditorLines(std::u16string_view score, LineEnding ending);
// The field's text (LF line ends) with the file's own line ends.
std::u16string toFileLines(std::u16string_view editorText, LineEnding ending);

}  // namespace sonvaro
