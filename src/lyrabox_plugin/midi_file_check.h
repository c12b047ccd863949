// The checks every native player makes on a MIDI file before its synthesizer sees it: the chunk
// structure, the size limit and every event read to its track's end. One verdict for every player,
// so a file is "not MIDI" or "broken" for the same reasons on each platform, in the same words.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "lyrabox_plugin/midi_timing.h"
#include "midi/midi_file_reader.h"

namespace sonvaro::lyrabox_plugin {

// The `size`-byte big-endian number at `at` (the caller has checked the bounds).
inline std::uint32_t ReadBigEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
    return sonvaro::midi::bigEndian(bytes, at, size);
}

// Whether the chunk at `at` has the four-letter `tag` (the caller has checked the bounds).
inline bool HasTag(std::span<const std::uint8_t> bytes, std::size_t at, const char* tag) {
    return std::memcmp(bytes.data() + at, tag, 4) == 0;
}

// Why `bytes` is not a Standard MIDI File, or std::nullopt when its chunk structure holds: an MThd
// header of at least 6 bytes with format 0-2, at least one track and a nonzero division, followed by
// as many whole MTrk chunks as the header announces. Events inside the tracks are left to
// MidiTiming::Read.
std::optional<std::string> CheckStandardMidiFile(std::span<const std::uint8_t> bytes);

// The largest file the players accept: twice what the converter writes from the largest score it
// takes (about 9 bytes per note, 100 million characters), so every converted file plays; beyond
// it a wrong path to a huge file is refused before it fills the memory. FluidSynth refuses a file
// of 2 GiB itself: such a file is refused here, before it is read, in our words.
inline constexpr std::uintmax_t kMaxMidiFileBytes = (std::uintmax_t{2} << 30) - 1;

// The message for a file at `path` of `size` bytes, above kMaxMidiFileBytes.
std::string TooLargeToPlay(const std::string& path, std::uintmax_t size);

// The verdict on a whole file read into memory: std::nullopt when it can be played (and its timing
// in `timing`, when given), else the message, which names `path`: "\"PATH\" is not a MIDI file
// (REASON)" for a broken chunk structure, "\"PATH\" is a broken MIDI file (REASON)" for an event
// that runs past the end of its track.
std::optional<std::string> CheckMidiFileBytes(std::span<const std::uint8_t> bytes, const std::string& path,
                                              MidiTiming* timing = nullptr);

}  // namespace sonvaro::lyrabox_plugin
