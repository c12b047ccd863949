/*
 * Judges a MIDI file held in memory in two passes and words the refusal. CheckMidiFileBytes first
 * has the header and chunk structure walked, then lets MidiTiming::Read go through the events. The
 * order decides the verdict: a structural fault is "not a MIDI file", a fault inside a track is
 * "broken".
 */
#include "lyrabox_plugin/midi_file_check.h"

#include <utility>

namespace sonvaro::lyrabox_plugin {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::optional<std::string> CheckStandardMidiFile(std::span<const std::uint8_t> bytes) {
    using Kind = sonvaro::midi::MidiFileFault::Kind;
    const auto header = sonvaro::midi::readMidiHeader(bytes);
    if (!header) {
        switch (header.fault.kind) {
        case Kind::ShortHeader: return "its MThd header is shorter than 6 bytes";
        case Kind::HeaderCutShort: return "its MThd header is cut short";
        default: return "it does not begin with an MThd header";
        }
    }
    const int format = header.value->format;
    const int tracks = header.value->trackCount;
    if (format > 2) return "its format " + std::to_string(format) + " is not 0, 1 or 2";
    if (tracks == 0) return "it announces no track";
    if (header.value->division == 0) return "its time division is zero";

    // Chunks of other kinds may stand between the tracks; readers skip them.
    sonvaro::midi::MidiChunkReader chunks(bytes, header.value->chunksStart);
    sonvaro::midi::MidiChunk chunk;
    int found = 0;
    // Stops at the announced count, so whatever follows the last counted track is not examined.
    while (found < tracks) {
        if (!chunks.next(chunk)) {
            // The reader stops both at a chunk that is cut off and at a plain end of file; only
            // the first sets a fault. Three announced tracks with two present give "it holds 2 of
            // its 3 tracks".
            if (chunks.fault()) return "a chunk runs past the end of the file";
            return "it holds " + std::to_string(found) + " of its " + std::to_string(tracks) + " tracks";
        }
        if (chunk.isTrack()) ++found;
    }
    return std::nullopt;
}

std::string TooLargeToPlay(const std::string& path, std::uintmax_t size) {
    // The limit is one byte under 2 GiB, so that byte is added back before the shift: 2147483648
    // >> 30 is 2, while 2147483647 >> 30 would print 1.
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
    // Written only on success; after a refusal the caller's timing is unchanged.
    if (timing != nullptr) *timing = std::move(*read);
    return std::nullopt;
}

}  // namespace sonvaro::lyrabox_plugin
