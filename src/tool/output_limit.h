#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace sonvaro {

// What one score may make on a page or in an exported file: at most this many things drawn or
// written (notes, rests and bars in MusicXML; notes, signs and lines on the SVG page), eight for
// each character of the score and a million whatever its size. A song written by hand makes a few
// for each character; a few characters that double a length again and again (`1` and twenty `_`
// in 1/32 time) would make millions of bars, gigabytes of text from a line of score. Such a score
// is refused before anything is written: the export's size then follows the score's, as its
// memory does.
constexpr std::uint64_t kOutputItemsPerCharacter = 8;
constexpr std::uint64_t kOutputItemsAtLeast = 1'000'000;

constexpr std::uint64_t outputItemLimit(std::size_t scoreCharacters) {
    return std::max<std::uint64_t>(kOutputItemsAtLeast,
                                   kOutputItemsPerCharacter * static_cast<std::uint64_t>(scoreCharacters));
}

}  // namespace sonvaro
