#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sonvaro {

// A fault in the score text: where it is and what was wrong. what() reads
// "LINE:COLUMN: MESSAGE".
class ScoreError : public std::runtime_error {
public:
    ScoreError(std::size_t index, int line, int column, std::string message);

    // Locates `index` (a UTF-16 index into `score`) as line and column. Lines are separated by
    // "\n"; the column counts characters, so a surrogate pair is one column.
    static ScoreError at(std::u16string_view score, std::size_t index, std::string message);

    std::size_t index() const { return index_; }
    int line() const { return line_; }
    int column() const { return column_; }
    const std::string& message() const { return message_; }

private:
    std::size_t index_;
    int line_;
    int column_;
    std::string message_;
};

}  // namespace sonvaro
