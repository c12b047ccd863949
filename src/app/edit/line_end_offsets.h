#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

// The editor shows a CR LF file with plain line feeds but converts it as the file reads: these
// carry a position between the two texts (`fileText` is the score as its file reads).
namespace LineEndOffsets {

// The position in `fileText` of the editor's position `editorOffset` (each line feed before it
// may have a carriage return in front of it in the file).
inline std::size_t toFile(std::u16string_view fileText, std::ptrdiff_t editorOffset) {
    std::size_t editor = 0, at = 0;
    while (at < fileText.size() && static_cast<std::ptrdiff_t>(editor) < editorOffset) {
        if (fileText[at] != u'\r' || at + 1 >= fileText.size() || fileText[at + 1] != u'\n') ++editor;
        ++at;
    }
    return at;
}

// The editor's position of `fileOffset`.
inline std::size_t toEditor(std::u16string_view fileText, std::size_t fileOffset) {
    const std::size_t end = std::min(fileOffset, fileText.size());
    std::size_t carriageReturns = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (fileText[i] == u'\r' && i + 1 < fileText.size() && fileText[i + 1] == u'\n') ++carriageReturns;
    }
    return end - carriageReturns;
}

}  // namespace LineEndOffsets
