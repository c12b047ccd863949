#pragma once

#include <cstdint>
#include <optional>

namespace sonvaro {

// Six values in the order the console dump prints them. The first, third and sixth have no
// use in this program and stay empty; the dump shows them as null.
struct MidiHeader {
    std::optional<std::int64_t> unused1;
    std::int64_t ticksPerBeat = 0;
    std::optional<std::int64_t> unused3;
    std::int64_t numTracks = 0;  // informational: the writer counts the real tracks
    std::int64_t format = 0;
    std::optional<std::int64_t> unused6;
};

}  // namespace sonvaro
