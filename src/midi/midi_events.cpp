#include "midi/midi_events.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "midi/byte_writer.h"

namespace sonvaro {

namespace {

// A data byte of a channel message must stay below 0x80: a larger value would be read back
// as a status byte and corrupt everything after it.
[[noreturn]] void refuse(const char* kind, const char* field, std::int64_t value, const char* range) {
    throw std::invalid_argument(std::string(kind) + ": " + field + " " + std::to_string(value) +
                                " is outside " + range);
}

void checkDataByte(const char* kind, const char* field, std::int64_t value) {
    if (value < 0 || value > 127) {
        refuse(kind, field, value, "0-127");
    }
}

// The channel shares its byte with the message kind; above 15 it would change the kind.
void checkChannel(const char* kind, std::int64_t channel) {
    if (channel < 0 || channel > 15) {
        refuse(kind, "channel", channel, "0-15");
    }
}

}  // namespace

std::string_view toString(MidiEventType type) {
    switch (type) {
    case MidiEventType::NoteOn: return "noteOn";
    case MidiEventType::NoteOff: return "noteOff";
    case MidiEventType::ProgramChange: return "programChange";
    case MidiEventType::SetTempo: return "setTempo";
    case MidiEventType::TimeSignature: return "timeSignature";
    case MidiEventType::EndOfTrack: return "endOfTrack";
    }
    return "unknown";
}

void NoteOnEvent::writeEvent(ByteWriter& writer) const {
    checkChannel("note-on", channel);
    checkDataByte("note-on", "note number", noteNumber);
    checkDataByte("note-on", "velocity", velocity);
    writer.writeUInt8(0x90 | channel);
    writer.writeUInt8(noteNumber);
    writer.writeUInt8(velocity);
}

void NoteOffEvent::writeEvent(ByteWriter& writer) const {
    checkChannel("note-off", channel);
    checkDataByte("note-off", "note number", noteNumber);
    checkDataByte("note-off", "velocity", velocity);
    writer.writeUInt8(0x80 | channel);
    writer.writeUInt8(noteNumber);
    writer.writeUInt8(velocity);
}

void ProgramChangeMidiEvent::writeEvent(ByteWriter& writer) const {
    checkChannel("program change", channel);
    checkDataByte("program change", "program number", programNumber);
    writer.writeUInt8(0xC0 | channel);
    writer.writeUInt8(programNumber);
}

void SetTempoEvent::writeEvent(ByteWriter& writer) const {
    writer.writeUInt8(0xFF);
    writer.writeUInt8(0x51);
    writer.writeVarInt(3);
    writer.writeUInt24(microsecondsPerBeat);
}

void TimeSignatureEvent::writeEvent(ByteWriter& writer) const {
    // The file stores the beat's note value as a power of two; the logarithm of zero or a
    // negative number has no such power (and would be undefined as an integer).
    if (denominator < 1) {
        refuse("time signature", "denominator", denominator, "1 and above");
    }
    const auto power =
        static_cast<std::int64_t>(std::floor(std::log(static_cast<double>(denominator)) / std::log(2.0)));
    writer.writeUInt8(0xFF);
    writer.writeUInt8(0x58);
    writer.writeVarInt(4);
    writer.writeUInt8(numerator);
    writer.writeUInt8(power);
    writer.writeUInt8(metronome);
    writer.writeUInt8(hasThirtyseconds ? thirtysecondsValue : 8);
}

void EndOfTrackEvent::writeEvent(ByteWriter& writer) const {
    writer.writeUInt8(0xFF);
    writer.writeUInt8(0x2F);
    writer.writeVarInt(0);
}

}  // namespace sonvaro
