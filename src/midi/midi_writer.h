#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "midi/byte_writer.h"
#include "midi/midi_file.h"

namespace sonvaro {

// Encodes a MidiFile as a Standard MIDI File: one header chunk, one track chunk per track,
// every channel message with its own status byte, note-offs always as 0x8n.
//
// The writer refuses what would make an invalid file (std::invalid_argument or
// std::out_of_range): data bytes outside 0-127, channels outside 0-15, negative times and times
// above kMaxVarInt. Before encoding each event it clears `lastEventTypeByte` and
// `useByteForNode`, which is why it takes the file by non-const reference.
class MidiWriter {
public:
    // Encodes the whole file first; the target is replaced atomically only once every byte is
    // ready, so an encoding or file-system error leaves the previous file as it was.
    void writeMidiToFile(MidiFile& file, const std::filesystem::path& target);
    std::vector<std::uint8_t> writeMidiToBuffer(MidiFile& file);
    void writeHeader(ByteWriter& writer, const MidiHeader& header, std::int64_t trackCount);
    // A compact track is encoded from its compact form without making events.
    void writeTrack(ByteWriter& writer, MidiTrack& track);

private:
    void writeEvents(ByteWriter& writer, std::vector<TrackEvent>& events);
    void finishChunk(ByteWriter& writer, std::size_t lengthAt, std::size_t dataStart);
};

}  // namespace sonvaro
