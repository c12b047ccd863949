/*
 * Checks that a track held as CompactNotes behaves like the same track held as a list of events.
 * sample() builds the compact form and kSampleEvents spells out the events it must stand for, so
 * the two have to be changed together. The tests read, edit, extend, raise and write both forms
 * and compare the results. compact() tells which form a track is in: non-null while it is still
 * compact, null once an edit has turned it into events. Reading and writing must leave it compact.
 */
#include "midi/compact_notes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "midi/midi_file.h"
#include "midi/midi_writer.h"
#include "test_support.h"

namespace sonvaro {
namespace {

// The delta time stays at its default of 0, so the note starts right at the event before it. The
// length of a note is carried by the note-off.
NoteOnEvent on(std::int64_t note) {
    NoteOnEvent e;
    e.noteNumber = note;
    e.velocity = 100;
    e.channel = 1;
    return e;
}

NoteOffEvent off(std::int64_t note, std::int64_t length) {
    NoteOffEvent e;
    e.noteNumber = note;
    e.velocity = 0;
    e.channel = 1;
    e.deltaTime = length;
    return e;
}

ProgramChangeMidiEvent program(std::int64_t number) {
    ProgramChangeMidiEvent e;
    e.channel = 1;
    e.programNumber = number;
    return e;
}

EndOfTrackEvent end() {
    EndOfTrackEvent e;
    return e;
}

// Pairs with lengths of every variable-length size, program changes first, in between and last.
CompactNotes sample() {
    // Channel 1, note-on velocity 100 and note-off velocity 0, the same values on() and off() fill
    // in. With others the comparisons against kSampleEvents would fail.
    CompactNotes notes(1, 100, 0);
    notes.appendProgram(5);
    notes.appendPair(85, 400);
    notes.appendProgram(40);
    notes.appendProgram(41);
    notes.appendPair(12, 100);
    notes.appendPair(0, 200'000);
    notes.appendPair(127, static_cast<std::uint32_t>(kMaxVarInt));
    notes.appendProgram(127);
    return notes;
}

// A pair unfolds into two events and a program change into one, and an end-of-track is added: 4 *
// 2 + 4 + 1 = 13 events from 8 entries.
const std::vector<TrackEvent> kSampleEvents{
    program(5), on(85),          off(85, 400), program(40),          program(41),  on(12), off(12, 100),
    on(0),      off(0, 200'000), on(127),      off(127, kMaxVarInt), program(127), end()};

std::vector<TrackEvent> read(const MidiTrack& track) {
    std::vector<TrackEvent> events;
    for (const TrackEvent& event : track) {
        events.push_back(event);
    }
    return events;
}

MidiFile fileWith(MidiTrack notes) {
    MidiFile file;
    file.header.ticksPerBeat = 400;
    file.header.format = 1;
    file.tracks.push_back({end()});
    file.tracks.push_back(std::move(notes));
    return file;
}

TEST(CompactNotesTest, EntriesStaySmall) {
    // One per score character; the memory bound of a long score depends on it.
    EXPECT_LE(sizeof(CompactEntry), 8u);
}

TEST(CompactNotesTest, TrackReadsAsTheEventsWithEveryField) {
    // Const matters here: operator[] on a non-const track hands out an event that can be changed,
    // and that ends the compact form.
    const MidiTrack track(sample());
    ASSERT_NE(track.compact(), nullptr);
    ASSERT_EQ(track.size(), kSampleEvents.size());
    EXPECT_EQ(read(track), kSampleEvents);
    for (std::size_t k = 0; k < kSampleEvents.size(); ++k) {
        EXPECT_EQ(track[k], kSampleEvents[k]) << "event " << k;
        EXPECT_EQ(track.at(k), kSampleEvents[k]) << "event " << k;
    }
    EXPECT_EQ(track.front(), kSampleEvents.front());
    EXPECT_EQ(track.back(), kSampleEvents.back());
    EXPECT_THROW(track.at(kSampleEvents.size()), std::out_of_range);
    EXPECT_NE(track.compact(), nullptr) << "reading expanded the track";

    // Without a single entry the track still reads as one event, the end-of-track.
    const MidiTrack empty(CompactNotes(1, 100, 0));
    EXPECT_EQ(read(empty), std::vector<TrackEvent>{end()});
}

TEST(CompactNotesTest, EditingTurnsTheTrackIntoItsEvents) {
    MidiTrack track(sample());
    // Index 1 is the note-on of the first pair, behind program 5. The edit must reach this one
    // event and leave the other twelve as they were.
    std::get<NoteOnEvent>(track[1]).velocity = 90;
    EXPECT_EQ(track.compact(), nullptr);
    std::vector<TrackEvent> expected = kSampleEvents;
    std::get<NoteOnEvent>(expected[1]).velocity = 90;
    EXPECT_EQ(read(track), expected);

    MidiTrack appended(sample());
    appended.push_back(end());
    EXPECT_EQ(appended.size(), kSampleEvents.size() + 1);
    appended.clear();
    EXPECT_TRUE(appended.empty());
}

TEST(CompactNotesTest, ChangingTheEndsKeepsEveryPosition) {
    CompactNotes notes = sample();
    notes.prependPair(60, 800);
    EXPECT_THROW(notes.replaceLastPair(61, 1), std::logic_error);  // the last entry is a program change
    notes.appendPair(70, 400);
    notes.replaceLastPair(71, 200);
    std::vector<TrackEvent> expected{on(60), off(60, 800)};
    // Stopping at end() - 1 drops the sample's end-of-track, because the new pair goes before it:
    // 2 + 12 + 3 = 17 events.
    expected.insert(expected.end(), kSampleEvents.begin(), kSampleEvents.end() - 1);
    expected.insert(expected.end(), {on(71), off(71, 200), end()});
    const MidiTrack track(std::move(notes));
    EXPECT_EQ(read(track), expected);
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(track[k], expected[k]) << "event " << k;
    }
}

TEST(CompactNotesTest, RaisingNoteOnsLeavesNoteOffsAlone) {
    MidiTrack compact(sample());
    MidiTrack events(kSampleEvents);
    compact.raiseNoteOns(7);
    events.raiseNoteOns(7);
    EXPECT_NE(compact.compact(), nullptr);
    EXPECT_EQ(read(compact), read(events));
    // 85 + 7 = 92 for the note-on, while its note-off keeps 85. as_const picks the reading
    // operator[], as the track itself is not const.
    EXPECT_EQ(std::get<NoteOnEvent>(std::as_const(compact)[1]).noteNumber, 92);
    EXPECT_EQ(std::get<NoteOffEvent>(std::as_const(compact)[2]).noteNumber, 85);
}

// encodedSize() has to count what the writer puts into the track chunk, the end-of-track included.
// For the sample that is 4 * 3 for the programs, 4 * 4 for the note-ons, 4 * 3 plus 2 + 1 + 3 + 4
// time bytes for the note-offs, and 4 for the end: 54.
TEST(CompactNotesTest, WriterMakesTheSameBytesAsFromTheEvents) {
    MidiFile compact = fileWith(MidiTrack(sample()));
    MidiFile events = fileWith(MidiTrack(kSampleEvents));
    const std::vector<std::uint8_t> bytes = MidiWriter().writeMidiToBuffer(compact);
    EXPECT_EQ(bytes, MidiWriter().writeMidiToBuffer(events));
    EXPECT_NE(compact.tracks[1].compact(), nullptr) << "writing expanded the track";
    // 4 + 4 + 8 bytes of chunk heads and the first track, then the notes track's length.
    EXPECT_EQ(bytes.size(), 14u + 12u + 8u + sample().encodedSize());
}

// What the writer refuses in a compact track, it refuses as it does in the events: same kind of
// error, same message, nothing half-written handed back.
TEST(CompactNotesTest, WriterRefusesLikeTheEvents) {
    struct Case {
        const char* name;
        CompactNotes notes;
    };
    CompactNotes raised = sample();
    raised.raiseNoteOns(7);  // 127 + 7
    CompactNotes lowered = sample();
    lowered.raiseNoteOns(-1);  // 0 - 1
    CompactNotes tooLong(1, 100, 0);
    // One above the largest number four bytes can hold. Adding after the cast keeps the sum in 32
    // bits, where it still fits.
    tooLong.appendPair(60, static_cast<std::uint32_t>(kMaxVarInt) + 1);
    CompactNotes badProgram(1, 100, 0);
    badProgram.appendPair(60, 400);
    badProgram.appendProgram(128);
    CompactNotes badChannel(16, 100, 0);
    badChannel.appendPair(60, 400);
    CompactNotes badVelocity(1, 100, 128);
    badVelocity.appendPair(60, 400);
    CompactNotes farRaise = sample();
    farRaise.raiseNoteOns(1000);

    const Case cases[] = {{"raised", raised},         {"lowered", lowered},
                          {"tooLong", tooLong},       {"badProgram", badProgram},
                          {"badChannel", badChannel}, {"badVelocity", badVelocity},
                          {"farRaise", farRaise}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiTrack expanded(c.notes);
        // Called for its effect, the result is dropped: this copy has to go through the writer as
        // events, to give the message the compact one is measured by.
        expanded.events();
        std::string expected;
        try {
            MidiFile events = fileWith(std::move(expanded));
            MidiWriter().writeMidiToBuffer(events);
            ADD_FAILURE() << "the events were written";
        } catch (const std::logic_error& e) {
            expected = e.what();
        }
        try {
            MidiFile compact = fileWith(MidiTrack(c.notes));
            MidiWriter().writeMidiToBuffer(compact);
            ADD_FAILURE() << "the compact track was written";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
}

}  // namespace
}  // namespace sonvaro
