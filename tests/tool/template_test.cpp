/*
 * Pins down the two-track file that makeSimpleMidi builds: its header, its events and the text
 * printMifiFile writes for it. Each call has to return a file of its own, so edits to one result
 * cannot show up in the next. Printing must leave the file as it was, while raiseTemplateNoteOns
 * changes it, so the dump is compared before and after that step.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"
#include "tool/MidiCreate.h"

namespace sonvaro {
namespace {

// After the header line each event takes two lines, its own values and then the shared fields, and
// three blank lines close each track. The comparison is exact, so a change in spacing or field
// order fails. The header's 400, 2 and 1 are ticksPerBeat, numTracks and format.
const char* const kTemplateDump =
    "MidiHeader null 400 null 2 1 null\n"
    "TimeSignatureEvent 4/4 24 8\n"
    "type=timeSignature deltaTime=0 meta=true running=false lastEventTypeByte=null useByteForNode=false\n"
    "SetTempoEvent 487804 true\n"
    "type=setTempo deltaTime=0 meta=true running=false lastEventTypeByte=null useByteForNode=false\n"
    "改变乐器 1 1\n"
    "type=programChange deltaTime=0 meta=false running=false lastEventTypeByte=null useByteForNode=false\n"
    "End true\n"
    "type=endOfTrack deltaTime=0 meta=true running=false lastEventTypeByte=null useByteForNode=false\n"
    "\n\n\n"
    "nodeOn 80 100 channel=1 0 false\n"
    "type=noteOn deltaTime=0 meta=false running=false lastEventTypeByte=null useByteForNode=false\n"
    "nodeOff 80 0 1 400 false\n"
    "type=noteOff deltaTime=400 meta=false running=false lastEventTypeByte=null useByteForNode=false\n"
    "End true\n"
    "type=endOfTrack deltaTime=0 meta=true running=false lastEventTypeByte=null useByteForNode=false\n"
    "\n\n\n";

TEST(TemplateTest, HoldsTheTwoTracksAndHeader) {
    const MidiFile file = MidiCreate::makeSimpleMidi();
    EXPECT_EQ(file.header.ticksPerBeat, 400);
    EXPECT_EQ(file.header.numTracks, 2);
    EXPECT_EQ(file.header.format, 1);
    EXPECT_FALSE(file.header.unused1 || file.header.unused3 || file.header.unused6);
    ASSERT_EQ(file.tracks.size(), 2u);
    EXPECT_EQ(test::summarize(file.tracks[0]), "ts4/4/24/8 tempo487804 pc1");
    EXPECT_EQ(test::summarize(file.tracks[1]), "80x400");
    // The summaries show three setup events and one note. The sizes are larger because a note is a
    // note-on plus a note-off, and the end of track counts too.
    ASSERT_EQ(file.tracks[0].size(), 4u);
    ASSERT_EQ(file.tracks[1].size(), 3u);
    for (const MidiTrack& track : file.tracks) {
        EXPECT_TRUE(std::holds_alternative<EndOfTrackEvent>(track.back()));
    }
    for (const TrackEvent& event : file.tracks[0]) {
        EXPECT_EQ(common(event).deltaTime, 0);
    }
    EXPECT_EQ(common(file.tracks[1][0]).type, MidiEventType::NoteOn);
    EXPECT_EQ(common(file.tracks[1][1]).type, MidiEventType::NoteOff);
    EXPECT_EQ(common(file.tracks[1][2]).type, MidiEventType::EndOfTrack);
}

TEST(TemplateTest, EveryCallBuildsAnIndependentFile) {
    MidiFile first = MidiCreate::makeSimpleMidi();
    // Tries both a changed event and an emptied track. With shared storage, the read from the
    // second file would give 60 or find no event at all.
    std::get<NoteOnEvent>(first.tracks[1][0]).noteNumber = 60;
    first.tracks[1].clear();
    const MidiFile second = MidiCreate::makeSimpleMidi();
    EXPECT_EQ(std::get<NoteOnEvent>(second.tracks[1][0]).noteNumber, 80);
}

TEST(TemplateTest, DumpOnlyPrintsAndTheRaiseIsAStepOfItsOwn) {
    MidiFile file = MidiCreate::makeSimpleMidi();
    std::ostringstream log;
    MidiCreate::printMifiFile(file, log);
    EXPECT_EQ(log.str(), kTemplateDump);
    EXPECT_EQ(std::get<NoteOnEvent>(file.tracks[1][0]).noteNumber, 80);

    MidiCreate::raiseTemplateNoteOns(file);
    // Only the note-on moves, 80 + 7 = 87. The note-off keeps 80, and the test holds that
    // difference in place.
    EXPECT_EQ(std::get<NoteOnEvent>(file.tracks[1][0]).noteNumber, 87);
    EXPECT_EQ(std::get<NoteOffEvent>(file.tracks[1][1]).noteNumber, 80);
    // The dump of the raised template shows the raised note-on and nothing else changed.
    std::ostringstream raised;
    MidiCreate::printMifiFile(file, raised);
    std::string expected = kTemplateDump;
    // 9 is the length of "nodeOn 80". The search cannot hit the note-off line, which is spelled
    // "nodeOff".
    expected.replace(expected.find("nodeOn 80"), 9, "nodeOn 87");
    EXPECT_EQ(raised.str(), expected);
}

}  // namespace
}  // namespace sonvaro
