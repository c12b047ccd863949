/*
 * Converts a score between file bytes and UTF-16 text, and between the file's own line ends and
 * plain line feeds. Loading strips the byte-order mark and reports it in the result, and saving
 * needs that flag back to restore it. The ending that detectLineEnding() finds in the decoded text
 * must be given to both line conversions, or the round trip changes the file.
 */
#include "tool/score_file.h"

#include "tool/utf8.h"

namespace sonvaro {

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
}

ScoreFileText decodeScoreFile(std::string_view bytes) {
    ScoreFileText result;
    if (bytes.starts_with(kByteOrderMark)) {
        bytes.remove_prefix(kByteOrderMark.size());
        result.byteOrderMark = true;
    }
    result.score = decodeUtf8(bytes);
    return result;
}

std::string encodeScoreFile(std::u16string_view score, bool byteOrderMark) {
    std::string bytes = byteOrderMark ? std::string(kByteOrderMark) : std::string();
    bytes += encodeUtf8(score);
    return bytes;
}

LineEnding detectLineEnding(std::u16string_view score) {
    bool any = false;
    for (std::size_t i = 0; i < score.size(); ++i) {
        if (score[i] != u'\n') {
            continue;
        }
        // One bare LF settles the answer: "1\r\n2\n" gives Lf, and both conversions then return
        // their text unchanged.
        if (i == 0 || score[i - 1] != u'\r') {
            return LineEnding::Lf;
        }
        any = true;
    }
    return any ? LineEnding::CrLf : LineEnding::Lf;
}

std::u16string toEditorLines(std::u16string_view score, LineEnding ending) {
    if (ending == LineEnding::Lf) {
        return std::u16string(score);
    }
    std::u16string text;
    text.reserve(score.size());
    for (std::size_t i = 0; i < score.size(); ++i) {
        // A CR that no LF follows is kept as text.
        if (score[i] == u'\r' && i + 1 < score.size() && score[i + 1] == u'\n') {
            continue;
        }
        text += score[i];
    }
    return text;
}

std::u16string toFileLines(std::u16string_view editorText, LineEnding ending) {
    if (ending == LineEnding::Lf) {
        return std::u16string(editorText);
    }
    std::u16string score;
    score.reserve(editorText.size() + editorText.size() / 16);
    for (const char16_t unit : editorText) {
        // Each LF gains a CR unconditionally, so text that already held CR LF would come out as CR
        // CR LF.
        if (unit == u'\n') {
            score += u'\r';
        }
        score += unit;
    }
    return score;
}

}  // namespace sonvaro
