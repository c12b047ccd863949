#pragma once

// The yardstick: the same bytes as sonvaro-cli for the benchmark scores, made in one pass over
// the score with a 256-entry table, straight into a buffer sized once, with no model, no checks
// and no log. It understands only what bench/score_text.h produces (a score that starts with a
// closed setting and has no leading mark), which is what lets it be this small.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sonvaro::bench {

// Room the encoder may use for a score of `characters` bytes.
inline std::size_t baselineBound(std::size_t characters) { return 64 + characters * 14; }

namespace detail {

enum Action : std::uint8_t { Rest, Digit, Up, Down, Sharp, Halve, Double, Dot, Comma, Setting };

struct Entry {
    Action action = Rest;
    std::uint8_t note = 12;
};

constexpr std::array<Entry, 256> makeTable() {
    std::array<Entry, 256> table{};
    constexpr std::uint8_t kNote[10] = {12, 85, 87, 89, 90, 92, 94, 96, 97, 98};
    for (int d = 0; d < 10; ++d) {
        table['0' + d] = {Digit, kNote[d]};
    }
    table['+'] = {Up, 0};
    table['-'] = {Down, 0};
    table['#'] = {Sharp, 0};
    table['/'] = {Halve, 0};
    table['_'] = {Double, 0};
    table['.'] = {Dot, 0};
    table[','] = {Comma, 0};
    table['['] = {Setting, 0};
    return table;
}

inline constexpr std::array<Entry, 256> kTable = makeTable();

}  // namespace detail

// Encodes the whole file at `out` (baselineBound bytes) and returns its size.
inline std::size_t baselineEncode(std::string_view score, std::uint8_t* out) {
    using namespace detail;
    static const std::uint8_t kHead[] = {'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    1,    0,
                                         2,    0x01, 0x90, 'M',  'T',  'r',  'k',  0,    0,    0,    0x16,
                                         0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08, 0x00, 0xFF, 0x51,
                                         0x03, 0x07, 0x71, 0x7C, 0x00, 0xC1, 0x01, 0x00, 0xFF, 0x2F, 0x00,
                                         'M',  'T',  'r',  'k',  0,    0,    0,    0};
    std::uint8_t* p = out;
    for (std::uint8_t b : kHead) {
        *p++ = b;
    }
    std::uint8_t* const trackStart = p;

    int note = 87;
    std::uint32_t length = 400;
    bool open = false;  // the last pair stays open so that marks can still change it
    auto flush = [&] {
        if (!open) {
            return;
        }
        p[0] = 0x00, p[1] = 0x91, p[2] = static_cast<std::uint8_t>(note), p[3] = 0x64;
        p += 4;
        if (length < 0x80) {
            *p++ = static_cast<std::uint8_t>(length);
        } else if (length < 0x4000) {
            *p++ = static_cast<std::uint8_t>(0x80 | (length >> 7));
            *p++ = static_cast<std::uint8_t>(length & 0x7F);
        } else {
            for (int shift = length < 0x200000 ? 14 : 21; shift > 0; shift -= 7) {
                *p++ = static_cast<std::uint8_t>(0x80 | ((length >> shift) & 0x7F));
            }
            *p++ = static_cast<std::uint8_t>(length & 0x7F);
        }
        p[0] = 0x81, p[1] = static_cast<std::uint8_t>(note), p[2] = 0x00;
        p += 3;
        open = false;
    };
    const std::size_t size = score.size();
    const auto* s = reinterpret_cast<const std::uint8_t*>(score.data());
    for (std::size_t i = 0; i < size; ++i) {
        const Entry entry = kTable[s[i]];
        switch (entry.action) {
        case Rest: flush(), note = 12, open = true; break;
        case Digit: flush(), note = entry.note, length = 400, open = true; break;
        case Up: note += 12; break;
        case Down: note -= 12; break;
        case Sharp: note += 1; break;
        case Halve: length /= 2; break;
        case Double: length *= 2; break;
        case Dot: length += 200; break;
        case Comma: length += 100; break;
        case Setting: {
            int program = 0;
            for (i += 3; s[i] != ']'; ++i) {  // "[p:" digits "]"
                program = program * 10 + (s[i] - '0');
            }
            flush();
            p[0] = 0x00, p[1] = 0xC1, p[2] = static_cast<std::uint8_t>(program);
            p += 3;
            open = true;
            break;
        }
        }
    }
    flush();
    p[0] = 0x00, p[1] = 0xFF, p[2] = 0x2F, p[3] = 0x00;
    p += 4;
    const std::size_t length32 = static_cast<std::size_t>(p - trackStart);
    trackStart[-4] = static_cast<std::uint8_t>(length32 >> 24);
    trackStart[-3] = static_cast<std::uint8_t>(length32 >> 16);
    trackStart[-2] = static_cast<std::uint8_t>(length32 >> 8);
    trackStart[-1] = static_cast<std::uint8_t>(length32);
    return static_cast<std::size_t>(p - out);
}

}  // namespace sonvaro::bench
