#pragma once

// Benchmark scores: the default melody, marks of every kind, rests, line breaks and instrument
// settings, repeated and cut to an exact number of characters (all ASCII, so bytes = characters).
#include <cstddef>
#include <string>

namespace sonvaro::bench {

inline std::string makeScore(std::size_t characters) {
    static const std::string kBlock = "[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n"
                                      "1+2-3#4_5.6,7/ 0 [p:40]1_.2/3,,4+#5--6 7\n"
                                      "[p:5]33_2.1/1 5 a b\t[p:127]0_0/1+2+3\n";
    std::string score;
    score.reserve(characters);
    while (score.size() + kBlock.size() <= characters) {
        score += kBlock;
    }
    score.append(characters - score.size(), '1');  // digits only: no setting is cut open
    return score;
}

}  // namespace sonvaro::bench
