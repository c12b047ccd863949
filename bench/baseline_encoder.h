#pragma once

// The yardstick: the same bytes as sonvaro-cli for the benchmark scores, built in one pass
// straight into a byte buffer, with no model, no checks and no log. It understands only what
// bench/score_text.h produces (a score that starts with a closed setting and has no leading
// mark), which is what lets it be this small.
#include <cstdint>
#include <string_view>
#include <vector>

namespace sonvaro::bench {

inline std::vector<std::uint8_t> baselineEncode(std::string_view score)
{
    static const std::uint8_t kHead[] = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0x90,
        'M', 'T', 'r', 'k', 0, 0, 0, 0x16, 0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
        0x00, 0xFF, 0x51, 0x03, 0x07, 0x71, 0x7C, 0x00, 0xC1, 0x01, 0x00, 0xFF, 0x2F, 0x00,
        'M', 'T', 'r', 'k', 0, 0, 0, 0};
    static const std::uint8_t kNote[10] = {12, 85, 87, 89, 90, 92, 94, 96, 97, 98};

    std::vector<std::uint8_t> out(sizeof kHead + score.size() * 10 + 16);
    std::uint8_t* p = out.data();
    for (std::uint8_t b : kHead) {
        *p++ = b;
    }
    std::uint8_t* const trackStart = p;

    int note = 87;
    long length = 400;
    bool pending = false;  // the last pair stays open so that marks can still change it
    int pendingNote = 0;
    long pendingLength = 0;
    auto flush = [&] {
        if (!pending) {
            return;
        }
        *p++ = 0x00, *p++ = 0x91, *p++ = static_cast<std::uint8_t>(pendingNote), *p++ = 0x64;
        long v = pendingLength;
        std::uint8_t groups[4];
        int n = 0;
        do {
            groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v != 0);
        while (n > 1) {
            *p++ = static_cast<std::uint8_t>(groups[--n] | 0x80);
        }
        *p++ = groups[0];
        *p++ = 0x81, *p++ = static_cast<std::uint8_t>(pendingNote), *p++ = 0x00;
        pending = false;
    };
    auto pair = [&] {
        flush();
        pending = true, pendingNote = note, pendingLength = length;
    };
    for (std::size_t i = 0; i < score.size(); ++i) {
        const char c = score[i];
        switch (c) {
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
            note = kNote[c - '0'], length = 400;
            pair();
            break;
        case '+': note += 12, pendingNote = note; break;
        case '-': note -= 12, pendingNote = note; break;
        case '#': note += 1, pendingNote = note; break;
        case '/': length /= 2, pendingLength = length; break;
        case '_': length *= 2, pendingLength = length; break;
        case '.': length += 200, pendingLength = length; break;
        case ',': length += 100, pendingLength = length; break;
        case '[': {
            int program = 0;
            for (i += 3; score[i] != ']'; ++i) {  // "[p:" digits "]"
                program = program * 10 + (score[i] - '0');
            }
            flush();
            *p++ = 0x00, *p++ = 0xC1, *p++ = static_cast<std::uint8_t>(program);
            pair();
            break;
        }
        default:
            note = 12;
            pair();
            break;
        }
    }
    flush();
    *p++ = 0x00, *p++ = 0xFF, *p++ = 0x2F, *p++ = 0x00;
    const std::size_t length32 = static_cast<std::size_t>(p - trackStart);
    trackStart[-4] = static_cast<std::uint8_t>(length32 >> 24);
    trackStart[-3] = static_cast<std::uint8_t>(length32 >> 16);
    trackStart[-2] = static_cast<std::uint8_t>(length32 >> 8);
    trackStart[-1] = static_cast<std::uint8_t>(length32);
    out.resize(static_cast<std::size_t>(p - out.data()));
    return out;
}

}  // namespace sonvaro::bench
