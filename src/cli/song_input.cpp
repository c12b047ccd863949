/*
 * Separates a song file's front matter from its body and reports errors by their place in the
 * whole file. The bodyStart that readSongInput finds is where the caller cuts the text, and
 * reportScoreError needs the same value to undo that cut.
 */
#include "cli/song_input.h"

#include <iostream>

#include "cli/score_input.h"
#include "song/front_matter.h"

namespace sonvaro::cli {

namespace {
void printError(const std::string& scorePath, int line, int column, const std::string& message) {
    std::cout.flush();
    std::cerr << scoreName(scorePath) << ':' << line << ':' << column << ": error: " << message << '\n';
}
}  // namespace

std::optional<SongInput> readSongInput(const std::string& scorePath, std::u16string_view text,
                                       bool noFields) {
    SongInput input;
    if (scorePath == "-" || !song::isSongFilePath(scorePath)) return input;
    if (noFields) {
        // When no body start is found, the whole text is the body.
        input.bodyStart = song::songBodyStart(text).value_or(0);
        return input;
    }
    try {
        const song::SongSource source = song::readSongSource(text);
        input.fields = source.fields;
        input.bodyStart = source.bodyStart;
    } catch (const song::FrontMatterError& e) {
        printError(scorePath, e.line(), e.column(), e.message());
        return std::nullopt;
    }
    return input;
}

int reportScoreError(const std::string& scorePath, std::u16string_view text, const SongInput& song,
                     const ScoreError& error) {
    // The error's index counts from the body: with bodyStart 40, index 5 becomes 45 in the full
    // text.
    const ScoreError inFile =
        song.bodyStart == 0 ? error : error.movedTo(text, song.bodyStart + error.index());
    printError(scorePath, inFile.line(), inFile.column(), inFile.message());
    return 2;
}

}  // namespace sonvaro::cli
