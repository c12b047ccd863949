#include "lyrabox_plugin/midi_file_check.h"

#include <cstring>
#include <utility>

namespace lyrabox_plugin {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::optional<std::string> CheckStandardMidiFile(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8 || !HasTag(bytes, 0, "MThd")) return "it does not begin with an MThd header";
    const std::uint32_t headerLength = ReadBigEndian(bytes, 4, 4);
    if (headerLength < 6) return "its MThd header is shorter than 6 bytes";
    if (headerLength > bytes.size() - 8) return "its MThd header is cut short";
    const std::uint32_t format = ReadBigEndian(bytes, 8, 2);
    const std::uint32_t tracks = ReadBigEndian(bytes, 10, 2);
    const std::uint32_t division = ReadBigEndian(bytes, 12, 2);
    if (format > 2) return "its format " + std::to_string(format) + " is not 0, 1 or 2";
    if (tracks == 0) return "it announces no track";
    if (division == 0) return "its time division is zero";

    std::uint32_t found = 0;
    std::size_t at = 8 + headerLength;
    while (found < tracks) {
        if (bytes.size() - at < 8) {
            return "it holds " + std::to_string(found) + " of its " + std::to_string(tracks) + " tracks";
        }
        const std::uint32_t length = ReadBigEndian(bytes, at + 4, 4);
        if (length > bytes.size() - at - 8) return "a chunk runs past the end of the file";
        // Chunks of other kinds may stand between the tracks; readers skip them.
        if (HasTag(bytes, at, "MTrk")) ++found;
        at += 8 + length;
    }
    return std::nullopt;
}

std::string TooLargeToPlay(const std::string& path, std::uintmax_t size) {
    return Quoted(path) + " is too large to play (" + std::to_string(size) +
           " bytes; the player takes MIDI files of less than " +
           std::to_string((kMaxMidiFileBytes + 1) >> 30) + " GiB)";
}

std::optional<std::string> CheckMidiFileBytes(std::span<const std::uint8_t> bytes, const std::string& path,
                                              MidiTiming* timing) {
    if (auto reason = CheckStandardMidiFile(bytes))
        return Quoted(path) + " is not a MIDI file (" + *reason + ")";
    std::string broken;
    auto read = MidiTiming::Read(bytes, broken);
    if (!read) return Quoted(path) + " is a broken MIDI file (" + broken + ")";
    if (timing != nullptr) *timing = std::move(*read);
    return std::nullopt;
}

}  // namespace lyrabox_plugin
