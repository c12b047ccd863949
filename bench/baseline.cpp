// sonvaro-baseline SCORE OUT: reads the score, builds the same bytes as sonvaro-cli convert in
// one pass and writes them with one fwrite. The lower bound the CLI is measured against.
#include <cstdio>
#include <string>

#include "baseline_encoder.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: sonvaro-baseline SCORE OUT\n");
        return 1;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        return 1;
    }
    std::string score;
    char chunk[1 << 16];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        score.append(chunk, n);
    }
    std::fclose(in);

    const std::vector<std::uint8_t> bytes = sonvaro::bench::baselineEncode(score);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
        return 1;
    }
    return 0;
}
