/*
 * Encodes the longer variable-length quantities and copies text, bytes and whole chunks to the end
 * of the buffer, each chunk as id, four-byte size and data.
 */
#include "midi/byte_writer.h"

#include <stdexcept>

namespace sonvaro {

// The limit of 28 bits is what lets four groups suffice. For 200 the groups are 0x48 and 0x01,
// collected lowest first and written in reverse as 0x81 0x48.
void ByteWriter::writeLongVarInt(std::int64_t v) {
    if (v < 0) {
        throw std::invalid_argument("Cannot write negative variable-length integer");
    }
    if (v > kMaxVarInt) {
        throw std::out_of_range("Cannot write variable-length integer " + std::to_string(v) +
                                ": a MIDI file holds at most " + std::to_string(kMaxVarInt));
    }
    // Seven bits per byte, most significant group first; all but the last byte carry 0x80.
    std::uint8_t groups[4];
    int count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (count > 1) {
        buffer.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
    }
    buffer.push_back(groups[0]);
}

void ByteWriter::writeString(std::string_view text) {
    for (char c : text) {
        writeUInt8(static_cast<unsigned char>(c));
    }
}

void ByteWriter::writeBytes(std::span<const std::uint8_t> bytes) {
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

void ByteWriter::writeChunk(const DataChunk& chunk) {
    writeString(chunk.id);
    writeUInt32(static_cast<std::int64_t>(chunk.data.size()));
    writeBytes(chunk.data);
}

}  // namespace sonvaro
