#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonvaro {

// The largest time a Standard MIDI File can hold: a variable-length quantity has at most
// four bytes of seven bits each.
inline constexpr std::int64_t kMaxVarInt = 0x0FFFFFFF;

struct DataChunk {
    std::string id;  // "MThd" or "MTrk"
    std::vector<std::uint8_t> data;
};

// Appends big-endian integers and MIDI variable-length quantities to `buffer`. Every
// fixed-width write keeps the low bits of its value; range checks belong to the callers that
// know what a value means.
class ByteWriter {
public:
    std::vector<std::uint8_t> buffer;

    void writeUInt8(std::int64_t v) { buffer.push_back(static_cast<std::uint8_t>(v & 0xFF)); }
    void writeUInt16(std::int64_t v) {
        writeUInt8(v >> 8);
        writeUInt8(v);
    }
    void writeUInt24(std::int64_t v) {
        writeUInt8(v >> 16);
        writeUInt16(v);
    }
    void writeUInt32(std::int64_t v) {
        writeUInt8(v >> 24);
        writeUInt24(v);
    }
    // Throws std::invalid_argument for a negative value and std::out_of_range above
    // kMaxVarInt, so that no reader ever sees a time longer than four bytes.
    void writeVarInt(std::int64_t v) {
        if (v >= 0 && v <= 0x7F) {
            buffer.push_back(static_cast<std::uint8_t>(v));
            return;
        }
        writeLongVarInt(v);
    }
    void writeString(std::string_view text);
    void writeBytes(std::span<const std::uint8_t> bytes);
    void writeChunk(const DataChunk& chunk);

private:
    void writeLongVarInt(std::int64_t v);
};

}  // namespace sonvaro
