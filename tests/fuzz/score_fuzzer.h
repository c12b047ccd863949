#pragma once

// A strict reader of the files the converter writes: a Standard MIDI File that any reader accepts.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sonvaro::fuzz {

// Returns an empty string when `bytes` is a valid format-1 file of this program's kind, else
// what is wrong: every channel-message data byte below 0x80, every variable-length number at
// most four bytes, every message with its own status byte, each track ending with its
// end-of-track event and nothing after it, every note-on released by a note-off of the same key.
inline std::string strictCheck(const std::vector<std::uint8_t>& bytes) {
    std::size_t at = 0;
    auto left = [&] { return bytes.size() - at; };
    auto u32 = [&](std::size_t p) {
        return (std::uint32_t(bytes[p]) << 24) | (std::uint32_t(bytes[p + 1]) << 16) |
               (std::uint32_t(bytes[p + 2]) << 8) | std::uint32_t(bytes[p + 3]);
    };
    auto id = [&](std::size_t p) {
        return std::string(bytes.begin() + long(p), bytes.begin() + long(p) + 4);
    };

    if (left() < 14 || id(0) != "MThd" || u32(4) != 6) {
        return "bad header chunk";
    }
    const unsigned format = (bytes[8] << 8) | bytes[9];
    const unsigned tracks = (bytes[10] << 8) | bytes[11];
    const unsigned division = (bytes[12] << 8) | bytes[13];
    if (format != 1 || division != 400) {
        return "unexpected format or division";
    }
    at = 14;
    for (unsigned t = 0; t < tracks; ++t) {
        if (left() < 8 || id(at) != "MTrk") {
            return "missing track chunk " + std::to_string(t);
        }
        const std::size_t length = u32(at + 4);
        at += 8;
        if (left() < length) {
            return "track chunk longer than the file";
        }
        const std::size_t end = at + length;
        std::map<std::pair<int, int>, int> sounding;
        bool ended = false;
        while (at < end) {
            if (ended) {
                return "event after end-of-track";
            }
            int varBytes = 0;
            for (;;) {
                if (at >= end) {
                    return "time cut off";
                }
                const std::uint8_t b = bytes[at++];
                if (++varBytes > 4) {
                    return "time longer than four bytes";
                }
                if ((b & 0x80) == 0) {
                    break;
                }
            }
            if (at >= end) {
                return "message missing";
            }
            const std::uint8_t status = bytes[at++];
            if (status < 0x80) {
                return "running status or stray data byte";
            }
            const int kind = status & 0xF0;
            const int channel = status & 0x0F;
            if (kind == 0x80 || kind == 0x90) {
                if (end - at < 2 || bytes[at] >= 0x80 || bytes[at + 1] >= 0x80) {
                    return "bad note data";
                }
                const auto key = std::make_pair(channel, int(bytes[at]));
                if (kind == 0x90 && bytes[at + 1] != 0) {
                    ++sounding[key];
                } else if (sounding[key]-- <= 0) {
                    return "note-off without note-on";
                }
                at += 2;
            } else if (kind == 0xC0) {
                if (end - at < 1 || bytes[at] >= 0x80) {
                    return "bad program data";
                }
                at += 1;
            } else if (status == 0xFF) {
                if (end - at < 2 || bytes[at] >= 0x80 || bytes[at + 1] >= 0x80) {
                    return "bad meta event";
                }
                const std::uint8_t type = bytes[at];
                const std::size_t size = bytes[at + 1];  // every meta event here is shorter than 128
                at += 2;
                if (end - at < size) {
                    return "meta event cut off";
                }
                at += size;
                if (type == 0x2F) {
                    if (size != 0) {
                        return "bad end-of-track";
                    }
                    ended = true;
                }
            } else {
                return "unexpected status byte";
            }
        }
        if (!ended) {
            return "track without end-of-track";
        }
        for (const auto& [key, count] : sounding) {
            if (count != 0) {
                return "note left sounding";
            }
        }
    }
    if (at != bytes.size()) {
        return "bytes after the last track";
    }
    return {};
}

}  // namespace sonvaro::fuzz
