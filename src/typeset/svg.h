#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tool/score_error.h"
#include "tool/score_timeline.h"
#include "typeset/layout.h"

namespace sonvaro::typeset {

// The layout as a standalone SVG 1.1 document (UTF-8), drawn in plain shapes: digits and signs
// as text, dots as circles, underlines, dashes, bar lines and ties as paths, one group per row.
// A digit carries the characters that made it as data-char (and data-end), so a program can tie
// what is drawn back to the score; nothing else in the file is needed to read it.
std::string toSvg(const ScoreLayout& layout);

// The same document for a score of any length, written in pieces to `sink` as its rows are laid
// out: memory stays that of a few rows. The rows are laid out twice (the first time to learn
// the page's height, which the document states first). `timeline` is what `score` plays; the
// score must have converted without an error. A page with more notes, rests and bars than
// outputItemLimit (tool/output_limit.h) allows for the score is refused before the first byte
// goes to `sink`: a ScoreError (outputTooLarge, the limit) at the note that goes past it.
// With `written`, the song drawn as written (layoutWritten's page, `timeline` empty).
void writeSvg(std::u16string_view score, const ScoreTimeline& timeline, const Options& options,
              const std::function<void(std::string_view)>& sink, const WrittenSong* written = nullptr);

}  // namespace sonvaro::typeset
