/*
 * Checks MidiWriter byte by byte against files worked out by hand, then its refusals and its
 * handling of files on disk. fileWithNotes() builds the input, a first track of settings and a
 * second of notes; kHeader and kFirstTrack hold the bytes that its unchanged header and first
 * track must give. Each refusal case spoils one value in the notes track and looks for that
 * value's message. The disk tests also count directory entries, to show that a failed write leaves
 * nothing extra behind.
 */
#include "midi/midi_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace sonvaro {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::TempDir;

NoteOnEvent noteOn(std::int64_t note) {
    NoteOnEvent e;
    e.noteNumber = note;
    e.velocity = 100;
    e.channel = 1;
    return e;
}

NoteOffEvent noteOff(std::int64_t note, std::int64_t delta) {
    NoteOffEvent e;
    e.noteNumber = note;
    e.velocity = 0;
    e.channel = 1;
    e.deltaTime = delta;
    return e;
}

// The two-track file the converter produces, built by hand so these tests need only the writer.
MidiFile fileWithNotes(const std::vector<std::int64_t>& notes) {
    MidiFile file;
    file.header.ticksPerBeat = 400;
    file.header.numTracks = 2;
    file.header.format = 1;
    TimeSignatureEvent ts;
    ts.numerator = 4;
    ts.denominator = 4;
    ts.metronome = 24;
    ts.setThirtyseconds(8);
    SetTempoEvent tempo;
    tempo.microsecondsPerBeat = 487804;
    ProgramChangeMidiEvent program;
    program.channel = 1;
    program.programNumber = 1;
    file.tracks.push_back({ts, tempo, program, EndOfTrackEvent{}});
    MidiTrack track;
    for (std::int64_t note : notes) {
        // The note-on has delta 0 and the note-off 400, so the notes follow one another without a
        // gap.
        track.emplace_back(noteOn(note));
        track.emplace_back(noteOff(note, 400));
    }
    track.emplace_back(EndOfTrackEvent{});
    file.tracks.push_back(track);
    return file;
}

// Format 1, two tracks and 0x0190 = 400 ticks per beat.
const Bytes kHeader{0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0x00, 0x01, 0x00, 0x02, 0x01, 0x90};
// The length 0x16 is 22: 8 bytes of time signature, 7 of tempo, 3 of program change and 4 of
// end-of-track. The tempo 487804 is 0x07717C, and the denominator 4 is written as 2, its power of
// two.
const Bytes kFirstTrack{0x4D, 0x54, 0x72, 0x6B, 0,    0,    0,    0x16, 0x00, 0xFF,
                        0x58, 0x04, 0x04, 0x02, 0x18, 0x08, 0x00, 0xFF, 0x51, 0x03,
                        0x07, 0x71, 0x7C, 0x00, 0xC1, 0x01, 0x00, 0xFF, 0x2F, 0x00};

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

TEST(MidiWriterTest, SingleNoteIsTheSixtyFiveByteFile) {
    MidiFile file = fileWithNotes({85});
    // The notes track has 0x0D = 13 bytes of data: 4 for the note-on, 5 for the note-off, whose
    // time 400 takes the two bytes 0x83 0x10, and 4 for the end. With its head of 8 the file comes
    // to 14 + 30 + 21 = 65.
    const Bytes expected =
        concat({kHeader, kFirstTrack, {0x4D, 0x54, 0x72, 0x6B, 0,    0,    0,    0x0D, 0x00, 0x91, 0x55,
                                       0x64, 0x83, 0x10, 0x81, 0x55, 0x00, 0x00, 0xFF, 0x2F, 0x00}});
    EXPECT_EQ(expected.size(), 65u);
    EXPECT_EQ(MidiWriter().writeMidiToBuffer(file), expected);
}

TEST(MidiWriterTest, EmptyNotesTrackIsTheFiftySixByteFile) {
    MidiFile file = fileWithNotes({});
    const Bytes expected =
        concat({kHeader, kFirstTrack, {0x4D, 0x54, 0x72, 0x6B, 0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00}});
    EXPECT_EQ(expected.size(), 56u);
    EXPECT_EQ(MidiWriter().writeMidiToBuffer(file), expected);
}

TEST(MidiWriterTest, HeaderCountsTheRealTracks) {
    MidiFile file = fileWithNotes({85});
    // A wrong count on purpose. Bytes 10 and 11 of the file must show the 3 tracks that are there,
    // not this 7.
    file.header.numTracks = 7;
    file.tracks.push_back({EndOfTrackEvent{}});
    const Bytes bytes = MidiWriter().writeMidiToBuffer(file);
    EXPECT_EQ(bytes[10], 0x00);
    EXPECT_EQ(bytes[11], 0x03);
}

TEST(MidiWriterTest, EncodingDetails) {
    MidiFile file = fileWithNotes({85, 85});
    std::get<TimeSignatureEvent>(file.tracks[0][0]).setThirtyseconds(std::nullopt);
    std::get<TimeSignatureEvent>(file.tracks[0][0]).denominator = 8;
    // A reference into the file, the second note-on behind the first pair. The checks at the end
    // look through it, so they see what the writer did to the caller's own event.
    auto& second = std::get<NoteOnEvent>(file.tracks[1][2]);
    // The same status byte the event will have, 0x90 with channel 1. It is the setting most likely
    // to tempt a writer into leaving the status out, and the bytes below show that it is still
    // written.
    second.setLastEventTypeByte(0x91);
    second.useByteForNode = true;

    const Bytes bytes = MidiWriter().writeMidiToBuffer(file);
    // An empty thirtyseconds writes 8; the denominator is written as a power of two.
    EXPECT_EQ(bytes[kHeader.size() + 13], 3);
    // Offsets 13 and 15 count from the start of the track chunk: 8 bytes of head, then time, 0xFF,
    // type and length, then the four data bytes at 12 to 15. The denominator 8 is 2 to the power
    // of 3.
    EXPECT_EQ(bytes[kHeader.size() + 15], 8);
    // No running status: the second note-on repeats its status byte.
    const std::size_t notes = kHeader.size() + kFirstTrack.size() + 8;
    const Bytes expectedNotes{0x00, 0x91, 0x55, 0x64, 0x83, 0x10, 0x81, 0x55, 0x00,
                              0x00, 0x91, 0x55, 0x64, 0x83, 0x10, 0x81, 0x55, 0x00};
    EXPECT_EQ(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(notes),
                    bytes.begin() + static_cast<std::ptrdiff_t>(notes + expectedNotes.size())),
              expectedNotes);
    // The writer resets the two per-write fields of the caller's events.
    EXPECT_FALSE(second.lastEventTypeByte().has_value());
    EXPECT_FALSE(second.useByteForNode);
}

struct RefusalCase {
    const char* name;
    std::function<void(MidiTrack&)> spoil;  // applied to the notes track of fileWithNotes({85})
    const char* message;                    // part of the error's text
    // GoogleTest finds this by argument lookup and prints the case by its name instead of dumping
    // the object's bytes.
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class MidiWriterRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MidiWriterRefusalTest, RefusesValuesOutsideTheFormat) {
    MidiFile file = fileWithNotes({85});
    GetParam().spoil(file.tracks[1]);
    try {
        MidiWriter().writeMidiToBuffer(file);
        FAIL() << "no error";
    } catch (const std::logic_error& e) {  // invalid_argument and out_of_range
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// In the notes track t[0] is the note-on and t[1] the note-off. The names become part of the test
// names, so they must be unique and keep to letters, digits and underscores. The last time is 2 to
// the power of 28, one more than four bytes of seven bits can hold.
INSTANTIATE_TEST_SUITE_P(
    Values, MidiWriterRefusalTest,
    ::testing::Values(
        RefusalCase{"NoteAbove127", [](MidiTrack& t) { std::get<NoteOnEvent>(t[0]).noteNumber = 128; },
                    "note number 128"},
        RefusalCase{"NoteBelow0", [](MidiTrack& t) { std::get<NoteOffEvent>(t[1]).noteNumber = -1; },
                    "note number -1"},
        RefusalCase{"Velocity", [](MidiTrack& t) { std::get<NoteOnEvent>(t[0]).velocity = 200; },
                    "velocity 200"},
        RefusalCase{"Channel", [](MidiTrack& t) { std::get<NoteOnEvent>(t[0]).channel = 16; }, "channel 16"},
        RefusalCase{"NegativeChannel", [](MidiTrack& t) { std::get<NoteOffEvent>(t[1]).channel = -1; },
                    "channel -1"},
        RefusalCase{"Program",
                    [](MidiTrack& t) {
                        ProgramChangeMidiEvent pc;
                        pc.channel = 1;
                        pc.programNumber = 128;
                        // Put in front, so the program change is met before the notes, which are
                        // valid.
                        t.insert(t.begin(), pc);
                    },
                    "program number 128"},
        RefusalCase{"NegativeTime", [](MidiTrack& t) { std::get<NoteOffEvent>(t[1]).deltaTime = -400; },
                    "Cannot write negative variable-length integer"},
        RefusalCase{"TimeAboveFourBytes",
                    [](MidiTrack& t) { std::get<NoteOffEvent>(t[1]).deltaTime = 268435456; }, "268435456"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MidiWriterFileTest, WritesReplacesAndKeepsThePreviousFileOnError) {
    TempDir dir;
    test::IndependentReader reader;
    const fs::path target = dir / "output.mid";
    test::writeBytes(target, std::string(1000, 'x'));  // longer than what replaces it

    MidiFile single = fileWithNotes({85});
    MidiWriter().writeMidiToFile(single, target);
    const Bytes written = test::readBytes(target);
    EXPECT_EQ(written.size(), 65u);
    reader.expect(target, test::templateFileSummary("85x400"));

    MidiFile empty = fileWithNotes({});
    MidiWriter().writeMidiToFile(empty, dir / "empty.mid");
    reader.expect(dir / "empty.mid", test::templateFileSummary(""));

    // The first note is valid and the second is not, so the error comes after part of the track
    // has already been gone through. The target must still hold the 65 bytes of the earlier write.
    MidiFile bad = fileWithNotes({85, 132});
    EXPECT_THROW(MidiWriter().writeMidiToFile(bad, target), std::invalid_argument);
    EXPECT_EQ(test::readBytes(target), written);

    // Nothing but the two files: no temporary file is left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
    reader.verify();
}

TEST(MidiWriterFileTest, FileSystemErrorsNameTheTarget) {
    TempDir dir;
    MidiFile file = fileWithNotes({85});
    const fs::path missing = dir / "no-such-folder" / "output.mid";
    try {
        MidiWriter().writeMidiToFile(file, missing);
        FAIL() << "no error";
    } catch (const fs::filesystem_error& e) {
        // The error has to carry the path the caller gave, not that of a temporary file.
        EXPECT_EQ(e.path1(), missing);
    }

    const fs::path folder = dir / "a-folder";
    fs::create_directory(folder);
    // Something inside makes the folder impossible to replace by a rename, and shows afterwards
    // that its contents were not touched.
    fs::create_directory(folder / "inside");
    EXPECT_THROW(MidiWriter().writeMidiToFile(file, folder), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    // The temporary file of the failed rename is gone: only the folder itself is left.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
        ++entries;
    }
    // This also shows that the first write did not create the missing folder, which would have
    // been a second entry.
    EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace sonvaro
