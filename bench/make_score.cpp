// sonvaro-make-score CHARACTERS: writes a benchmark score of exactly that many characters.
#include <cstdio>
#include <cstdlib>

#include "score_text.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sonvaro-make-score CHARACTERS\n");
        return 1;
    }
    const std::string score = sonvaro::bench::makeScore(std::strtoull(argv[1], nullptr, 10));
    return std::fwrite(score.data(), 1, score.size(), stdout) == score.size() ? 0 : 1;
}
