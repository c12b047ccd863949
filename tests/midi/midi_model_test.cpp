#include "midi/midi_events.h"

#include <gtest/gtest.h>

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
    off.setLastEventTypeByte(std::nullopt);
    EXPECT_FALSE(off.lastEventTypeByte().has_value());
}

TEST(MidiModelTest, TrackEventsStaySmall) {
    // Two of these per score character; the memory bound of a long score depends on it.
    EXPECT_LE(sizeof(TrackEvent), 64u);
}

TEST(MidiModelTest, TypeNames) {
    EXPECT_EQ(toString(MidiEventType::noteOn), "noteOn");
    EXPECT_EQ(toString(MidiEventType::noteOff), "noteOff");
    EXPECT_EQ(toString(MidiEventType::programChange), "programChange");
    EXPECT_EQ(toString(MidiEventType::setTempo), "setTempo");
    EXPECT_EQ(toString(MidiEventType::timeSignature), "timeSignature");
    EXPECT_EQ(toString(MidiEventType::endOfTrack), "endOfTrack");
}

}  // namespace
}  // namespace sonvaro
