#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace sonvaro {

class ByteWriter;

// The kind names that the console dump prints in "type=".
enum class MidiEventType : std::uint8_t {
    NoteOn,
    NoteOff,
    ProgramChange,
    SetTempo,
    TimeSignature,
    EndOfTrack,
};

std::string_view toString(MidiEventType type);

// Fields shared by every kind. A notes track holds two events per score character, so the
// optional `lastEventTypeByte` is stored as value + flag: with the flag in the padding after
// the small fields each note event stays at 48 bytes (64 inside a track's variant).
// Each kind's constructor sets `type`: no event is made with a kind other than its own.
struct MidiEvent {
    explicit MidiEvent(MidiEventType kind) : type(kind) {}

    std::int64_t deltaTime = 0;
    std::int64_t lastEventTypeByteValue = 0;
    MidiEventType type{};
    bool baseMeta = false;
    bool running = false;
    bool useByteForNode = false;
    bool hasLastEventTypeByte = false;

    std::optional<std::int64_t> lastEventTypeByte() const {
        return hasLastEventTypeByte ? std::optional<std::int64_t>(lastEventTypeByteValue) : std::nullopt;
    }
    void setLastEventTypeByte(std::optional<std::int64_t> value) {
        hasLastEventTypeByte = value.has_value();
        lastEventTypeByteValue = value.value_or(0);
    }

    friend bool operator==(const MidiEvent&, const MidiEvent&) = default;
};

struct NoteOnEvent : MidiEvent {
    NoteOnEvent() : MidiEvent(MidiEventType::NoteOn) {}

    bool noteFlag = false;
    std::int64_t noteNumber = 0;
    std::int64_t velocity = 0;
    std::int64_t channel = 0;

    bool isMeta() const { return baseMeta; }
    void writeEvent(ByteWriter& writer) const;

    friend bool operator==(const NoteOnEvent&, const NoteOnEvent&) = default;
};

// Channel and velocity sit in the opposite order to NoteOnEvent's, as in the model's description.
struct NoteOffEvent : MidiEvent {
    NoteOffEvent() : MidiEvent(MidiEventType::NoteOff) {}

    bool noteFlag = false;
    std::int64_t noteNumber = 0;
    std::int64_t channel = 0;
    std::int64_t velocity = 0;

    bool isMeta() const { return baseMeta; }
    void writeEvent(ByteWriter& writer) const;

    friend bool operator==(const NoteOffEvent&, const NoteOffEvent&) = default;
};

struct ProgramChangeMidiEvent : MidiEvent {
    ProgramChangeMidiEvent() : MidiEvent(MidiEventType::ProgramChange) {}

    std::int64_t channel = 0;
    std::int64_t programNumber = 0;

    bool isMeta() const { return baseMeta; }
    void writeEvent(ByteWriter& writer) const;

    friend bool operator==(const ProgramChangeMidiEvent&, const ProgramChangeMidiEvent&) = default;
};

struct SetTempoEvent : MidiEvent {
    SetTempoEvent() : MidiEvent(MidiEventType::SetTempo) {}

    bool meta = true;
    std::int64_t microsecondsPerBeat = 0;

    bool isMeta() const { return meta; }
    void writeEvent(ByteWriter& writer) const;

    friend bool operator==(const SetTempoEvent&, const SetTempoEvent&) = default;
};

struct TimeSignatureEvent : MidiEvent {
    TimeSignatureEvent() : MidiEvent(MidiEventType::TimeSignature) {}

    bool meta = true;
    bool hasThirtyseconds = false;
    std::int64_t numerator = 0;
    std::int64_t denominator = 0;
    std::int64_t metronome = 0;
    std::int64_t thirtysecondsValue = 0;

    std::optional<std::int64_t> thirtyseconds() const {
        return hasThirtyseconds ? std::optional<std::int64_t>(thirtysecondsValue) : std::nullopt;
    }
    void setThirtyseconds(std::optional<std::int64_t> value) {
        hasThirtyseconds = value.has_value();
        thirtysecondsValue = value.value_or(0);
    }
    bool isMeta() const { return meta; }
    void writeEvent(ByteWriter& writer) const;

    friend bool operator==(const TimeSignatureEvent&, const TimeSignatureEvent&) = default;
};

struct EndOfTrackEvent : MidiEvent {
    EndOfTrackEvent() : MidiEvent(MidiEventType::EndOfTrack) {}

    bool meta = true;

    bool isMeta() const { return meta; }
    void writeEvent(ByteWriter& writer) const;

    friend bool operator==(const EndOfTrackEvent&, const EndOfTrackEvent&) = default;
};

// One entry of a track: the event itself, held by value.
// Two events are equal when every field is (std::variant compares the kind first).
using TrackEvent = std::variant<NoteOnEvent, NoteOffEvent, ProgramChangeMidiEvent, SetTempoEvent,
                                TimeSignatureEvent, EndOfTrackEvent>;

inline MidiEvent& common(TrackEvent& event) {
    return std::visit([](MidiEvent& e) -> MidiEvent& { return e; }, event);
}
inline const MidiEvent& common(const TrackEvent& event) {
    return std::visit([](const MidiEvent& e) -> const MidiEvent& { return e; }, event);
}
inline bool isMeta(const TrackEvent& event) {
    return std::visit([](const auto& e) { return e.isMeta(); }, event);
}
inline void writeEvent(const TrackEvent& event, ByteWriter& writer) {
    std::visit([&writer](const auto& e) { e.writeEvent(writer); }, event);
}

}  // namespace sonvaro
