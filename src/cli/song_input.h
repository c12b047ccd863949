#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "song/song_fields.h"
#include "tool/score_error.h"

namespace sonvaro::cli {

// A score file read as a song: the fields of its front matter and where its score starts. Only a
// .sonvaro file has front matter (standard input and every other file are score text through and
// through); with `noFields` the block is skipped and its fields left aside, so the score alone
// converts as it always did.
struct SongInput {
    song::SongFields fields;
    std::size_t bodyStart = 0;
};

// Reads the front matter of `text`, the file `scorePath`. A faulty block prints
// "SCORE:LINE:COLUMN: error: MESSAGE" on standard error and gives nothing (exit status 2).
std::optional<SongInput> readSongInput(const std::string& scorePath, std::u16string_view text, bool noFields);

// Prints a score error in the score (after the block) as "SCORE:LINE:COLUMN: error: MESSAGE",
// with the file's line and column. Returns the exit status 2.
int reportScoreError(const std::string& scorePath, std::u16string_view text, const SongInput& song,
                     const ScoreError& error);

}  // namespace sonvaro::cli
