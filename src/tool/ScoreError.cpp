/*
 * Builds the exception for a fault in a score: at() walks the text up to the index to find line
 * and column, and the constructor puts both in front of the message for what().
 */
#include "tool/ScoreError.h"

namespace sonvaro {

ScoreError::ScoreError(std::size_t index, int line, int column, std::string message)
    : std::runtime_error(std::to_string(line) + ":" + std::to_string(column) + ": " + message),
      index_(index),
      line_(line),
      column_(column),
      message_(std::move(message))
{
}

ScoreError ScoreError::at(std::u16string_view score, std::size_t index, std::string message)
{
    int line = 1;
    int column = 1;
    for (std::size_t i = 0; i < index && i < score.size(); ++i) {
        const char16_t unit = score[i];
        if (unit == u'\n') {
            ++line;
            column = 1;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF && i > 0 && score[i - 1] >= 0xD800 && score[i - 1] <= 0xDBFF) {
            // The second half of a surrogate pair belongs to the character already counted.
        } else {
            ++column;
        }
    }
    return ScoreError(index, line, column, std::move(message));
}

}  // namespace sonvaro
