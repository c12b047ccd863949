#include "midi/midi_writer.h"

#include "io/output_file.h"
#include "midi/memory_advice.h"

#include <stdexcept>

namespace sonvaro {

namespace {

// No event of this model needs more than a four-byte time and a seven-byte message.
constexpr std::size_t kMaxEventBytes = 4 + 8;
constexpr std::size_t kChunkHeadBytes = 8;

}  // namespace

void MidiWriter::writeMidiToFile(MidiFile& file, const std::filesystem::path& target) {
    const std::vector<std::uint8_t> bytes = writeMidiToBuffer(file);
    writeFileAtomically(target, bytes);
}

std::vector<std::uint8_t> MidiWriter::writeMidiToBuffer(MidiFile& file) {
    ByteWriter writer;
    // One allocation for the whole file: the bound is only reserved, pages never written cost nothing.
    std::size_t bound = kChunkHeadBytes + 6;
    for (const MidiTrack& track : file.tracks) {
        const CompactNotes* compact = track.compact();
        bound +=
            kChunkHeadBytes + (compact != nullptr ? compact->encodedSize() : track.size() * kMaxEventBytes);
    }
    writer.buffer.reserve(bound);
    adviseSequentialFill(writer.buffer.data(), writer.buffer.capacity());

    writeHeader(writer, file.header, static_cast<std::int64_t>(file.tracks.size()));
    for (MidiTrack& track : file.tracks) {
        writeTrack(writer, track);
    }
    return std::move(writer.buffer);
}

void MidiWriter::writeHeader(ByteWriter& writer, const MidiHeader& header, std::int64_t trackCount) {
    ByteWriter data;
    data.writeUInt16(header.format);
    data.writeUInt16(trackCount);  // the real count, whatever the header announces
    data.writeUInt16(header.ticksPerBeat);
    writer.writeChunk(DataChunk{"MThd", std::move(data.buffer)});
}

void MidiWriter::writeTrack(ByteWriter& writer, MidiTrack& track) {
    // The chunk's data go straight after a length placeholder that is filled in at the end:
    // the same bytes as collecting them in a chunk of their own, without copying the track.
    writer.writeString("MTrk");
    const std::size_t lengthAt = writer.buffer.size();
    writer.writeUInt32(0);
    const std::size_t dataStart = writer.buffer.size();

    if (const CompactNotes* compact = track.compact()) {
        // Straight from the compact form: no event is made. Its events carry no per-write state
        // to reset (lastEventTypeByte and useByteForNode are always at their defaults there).
        const std::size_t size = compact->encodedSize();
        writer.buffer.resize(dataStart + size);
        compact->encode(writer.buffer.data() + dataStart);
    } else {
        writeEvents(writer, track.events());
    }
    finishChunk(writer, lengthAt, dataStart);
}

void MidiWriter::writeEvents(ByteWriter& writer, std::vector<TrackEvent>& events) {
    for (TrackEvent& event : events) {
        std::visit(
            [&writer](auto& e) {
                e.setLastEventTypeByte(std::nullopt);
                e.useByteForNode = false;
                writer.writeVarInt(e.deltaTime);
                e.writeEvent(writer);
            },
            event);
    }
}

void MidiWriter::finishChunk(ByteWriter& writer, std::size_t lengthAt, std::size_t dataStart) {
    const std::uint64_t length = writer.buffer.size() - dataStart;
    if (length > 0xFFFFFFFFu) {
        throw std::out_of_range("a MIDI track chunk holds at most 4294967295 bytes");
    }
    for (int i = 0; i < 4; ++i) {
        writer.buffer[lengthAt + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(length >> (24 - 8 * i));
    }
}

}  // namespace sonvaro
