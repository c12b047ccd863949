/*
 * Checks the MIDI event types by themselves, without reading or writing a file: their defaults,
 * optional fields, size and names, and which of them count as meta events. A last test covers the
 * table of General MIDI program names.
 */
#include "midi/midi_events.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "midi/program_names.h"

namespace sonvaro {
namespace {

TEST(MidiModelTest, MetaIsTrueOnlyForTheMetaKinds) {
    EXPECT_FALSE(isMeta(TrackEvent(NoteOnEvent{})));
    EXPECT_FALSE(isMeta(TrackEvent(NoteOffEvent{})));
    EXPECT_FALSE(isMeta(TrackEvent(ProgramChangeMidiEvent{})));
    EXPECT_TRUE(isMeta(TrackEvent(SetTempoEvent{})));
    EXPECT_TRUE(isMeta(TrackEvent(TimeSignatureEvent{})));
    EXPECT_TRUE(isMeta(TrackEvent(EndOfTrackEvent{})));
}

TEST(MidiModelTest, CreationDefaults) {
    // A const object without an initializer compiles only if its type gives its members their
    // values, so this also guards against a field left unset.
    const NoteOnEvent on;
    EXPECT_EQ(on.deltaTime, 0);
    EXPECT_FALSE(on.baseMeta);
    EXPECT_FALSE(on.running);
    EXPECT_FALSE(on.lastEventTypeByte().has_value());
    EXPECT_FALSE(on.useByteForNode);
    EXPECT_FALSE(on.noteFlag);
    const TimeSignatureEvent ts;
    EXPECT_TRUE(ts.meta);
    EXPECT_FALSE(ts.thirtyseconds().has_value());
}

TEST(MidiModelTest, OptionalFieldsRoundTrip) {
    NoteOffEvent off;
    off.setLastEventTypeByte(0x81);
    EXPECT_EQ(off.lastEventTypeByte(), 0x81);
    // nullopt takes the value away again, which has to differ from storing some byte.
    off.setLastEventTypeByte(std::nullopt);
    EXPECT_FALSE(off.lastEventTypeByte().has_value());
}

TEST(MidiModelTest, TrackEventsStaySmall) {
    // Two of these per score character; the memory bound of a long score depends on it.
    EXPECT_LE(sizeof(TrackEvent), 64u);
}

TEST(MidiModelTest, TypeNames) {
    EXPECT_EQ(toString(MidiEventType::NoteOn), "noteOn");
    EXPECT_EQ(toString(MidiEventType::NoteOff), "noteOff");
    EXPECT_EQ(toString(MidiEventType::ProgramChange), "programChange");
    EXPECT_EQ(toString(MidiEventType::SetTempo), "setTempo");
    EXPECT_EQ(toString(MidiEventType::TimeSignature), "timeSignature");
    EXPECT_EQ(toString(MidiEventType::EndOfTrack), "endOfTrack");
}

TEST(ProgramNames, GeneralMidiNamesByProgramNumber) {
    EXPECT_EQ(midi::programName(0), "Acoustic Grand Piano");
    EXPECT_EQ(midi::programName(1), "Bright Acoustic Piano");
    EXPECT_EQ(midi::programName(40), "Violin");
    EXPECT_EQ(midi::programName(73), "Flute");
    EXPECT_EQ(midi::programName(127), "Gunshot");
    // Numbers outside 0 to 127 get an empty name, not an error, so a caller may pass a program
    // number unchecked.
    EXPECT_EQ(midi::programName(128), "");
    EXPECT_EQ(midi::programName(-1), "");
    std::set<std::string_view> names;
    // A set drops duplicates, so a size of 128 proves that no two programs share a name.
    for (int p = 0; p < 128; ++p) names.insert(midi::programName(p));
    EXPECT_EQ(names.size(), 128u);
    EXPECT_EQ(names.count(""), 0u);
}

}  // namespace
}  // namespace sonvaro
