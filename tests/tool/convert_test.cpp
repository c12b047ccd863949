/*
 * Checks the text-to-MIDI conversion from four sides: the events of the notes track, the files on
 * disk, the console lines and the errors. One table of short scores feeds three tests: its
 * hand-written summaries are compared with the converted track, the same scores go through the
 * legacy converter event by event, and the written files go to an independent reader. A row added
 * there is therefore tested in all three ways. A second table lists scores that must stop with a
 * ScoreError at a given character. Tests share only constant tables and scores; each makes its own
 * converter, and those that write files also make their own temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "legacy_converter.h"
#include "test_support.h"
#include "tool/MidiCreate.h"

namespace sonvaro {
namespace {

namespace fs = std::filesystem;

// An ostream built on a null buffer starts in a failed state, so console output goes nowhere.
// Track 1 holds the notes; track 0 is the fixed first track.
std::string notesOf(std::u16string_view score) {
    std::ostream nowhere(nullptr);
    const MidiFile file = MidiCreate().makeTextToMidiFile(score, nowhere);
    return test::summarize(file.tracks.at(1));
}

// Begins with a setting, so its notes track opens with a program change and the extra note that
// the closing bracket adds.
const char16_t* const kDefaultScore = u"[p:1]\n1155665 4433221\n5544332 5544332\n1155665 4433221\n";

// In the summary form 85x400 is note 85 lasting 400 ticks, and pc3 is a change to program 3. The
// end-of-track event does not appear in it.
struct ShortScore {
    const char* name;
    std::u16string score;
    std::string notes;  // the notes track in the reader's summary form
    // googletest finds this by argument-dependent lookup and prints the row's name for a failing
    // case instead of its raw bytes.
    friend void PrintTo(const ShortScore& c, std::ostream* os) { *os << c.name; }
};

// A digit sets the note and resets the length to 400; marks then replace the last pair in reading
// order. So 1_. gives 400, 800, 1000, while 1/. gives 400, 200, 400. Any other character becomes
// note 12 and keeps the current length. A closing bracket repeats the current note, which is 87
// before any digit. The template pair at the head is dropped at the end, and a leading mark takes
// its place, so #1 leaves only 85x400. A score that ends inside a setting keeps that head pair, so
// 1[ gives two notes.
const ShortScore kShortScores[] = {
    {"Note", u"1", "85x400"},
    {"OctaveUp", u"1+", "97x400"},
    {"OctaveDown", u"1-", "73x400"},
    {"Sharp", u"1#", "86x400"},
    {"Marks", u"1_.", "85x1000"},
    {"LengthsResetPerDigit", u"1.2,3/4_", "85x600 87x500 89x200 90x800"},
    {"HalveThenAdd", u"1/.", "85x400"},
    {"HighDigits", u"89", "97x400 98x400"},
    {"Zero", u"0", "12x400"},
    {"Letter", u"a", "12x400"},
    {"MarkLengthensFiller", u" _1", "12x800 85x400"},
    {"BracketRepeats", u"1]", "85x400 85x400"},
    {"BracketBeforeAnyNote", u"]", "87x400"},
    {"LeadingMarkRemovedAtEnd", u"#1", "85x400"},
    {"OnlyMarks", u"##", ""},
    {"Program", u"[p:3]", "pc3 87x400"},
    {"SpaceEndsKey", u"[p 3]1", "pc3 87x400 85x400"},
    {"KeyIsCaseSensitive", u"[P:3]1", "87x400 85x400"},
    {"SpaceBeforeKey", u"[ p:3]1", "87x400 85x400"},
    {"OtherKey", u"[x:3]1", "87x400 85x400"},
    {"KeyKeepsWhatPrecedesItsFirstLetter", u"[\u00E9p:3]1", "87x400 85x400"},
    {"KeyKeepsDigitsAfterItsFirstLetter", u"[p2:3]1", "87x400 85x400"},
    {"TwoSettings", u"[p:3][p:4]1", "pc3 87x400 pc4 87x400 85x400"},
    {"ProgramMidScore", u"1 [p:40]2", "85x400 12x400 pc40 12x400 87x400"},
    {"ProgramValueSpellings", u"[p: +7\t][p:-0][p:007]", "pc7 87x400 pc0 87x400 pc7 87x400"},
    {"OpenSettingKeepsTemplatePair", u"1[", "85x400 85x400"},
    {"OpenSettingKeepsLength", u"1_[", "85x800 85x800"},
    {"OpenSettingOnly", u"[", "87x400"},
    {"OpenSettingAfterValue", u"1[p:5,", "85x400 85x400 pc5"},
    {"Empty", u"", ""},
    {"CarriageReturnLineFeed", u"\r\n", "12x400 12x400"},
    {"SurrogatePairIsTwoCharacters", u"\U0001F600", "12x400 12x400"},
    {"NineteenDoublings", u"1___________________", "85x209715200"},
    {"LowestAndHighestNotes", u"0-7++#######", "0x400 127x400"},
};

class ShortScoreTest : public ::testing::TestWithParam<ShortScore> {};

TEST_P(ShortScoreTest, NotesTrack) { EXPECT_EQ(notesOf(GetParam().score), GetParam().notes); }

// Row names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, ShortScoreTest, ::testing::ValuesIn(kShortScores),
                         [](const auto& info) { return std::string(info.param.name); });

// The notes track is compact; the events read from it are, field by field, the ones the
// two-event track held (the converter as it was, kept in legacy_converter.cpp).
class CompactViewTest : public ::testing::TestWithParam<ShortScore> {};

TEST_P(CompactViewTest, EventsEqualTheTwoEventTrack) {
    std::ostream nowhere(nullptr);
    const std::vector<TrackEvent> expected = legacy::makeNotesTrack(GetParam().score, nowhere);
    const MidiFile file = MidiCreate().makeTextToMidiFile(GetParam().score, nowhere);
    const MidiTrack& notes = file.tracks.at(1);
    // Without this check the comparison could pass on a track stored as plain events and prove
    // nothing about the compact form.
    ASSERT_NE(notes.compact(), nullptr);
    // Stops the test on a mismatch, because the loop uses the same index into both sequences.
    ASSERT_EQ(notes.size(), expected.size());
    std::size_t k = 0;
    // Reads each event twice, through the iterator and through the index operator, since both must
    // rebuild the same event.
    for (const TrackEvent& event : notes) {
        EXPECT_EQ(event, expected[k]) << "event " << k;
        EXPECT_EQ(notes[k], expected[k]) << "event " << k;
        ++k;
    }
    // Catches an iteration that ends before the number of events size() reports.
    EXPECT_EQ(k, expected.size());
}

INSTANTIATE_TEST_SUITE_P(Table, CompactViewTest, ::testing::ValuesIn(kShortScores),
                         [](const auto& info) { return std::string(info.param.name); });

// Every short score written to disk and read back by mido agrees with the table.
TEST(ConvertFileTest, IndependentReaderAgreesOnEveryShortScore) {
    test::TempDir dir;
    test::IndependentReader reader;
    // Each file is written before its expectation is handed to the reader, and verify comes once,
    // after the last one.
    for (const ShortScore& row : kShortScores) {
        const fs::path file = dir / (std::string(row.name) + ".mid");
        std::ostream nowhere(nullptr);
        MidiCreate().makeTextToMidi(row.score, file, nowhere);
        reader.expect(file, test::templateFileSummary(row.notes));
    }
    const fs::path file = dir / "default.mid";
    std::ostream nowhere(nullptr);
    MidiCreate().makeTextToMidi(kDefaultScore, file, nowhere);
    // The expected notes come from the converter itself, so this row checks writing and reading
    // back. The notes of the default score are checked against literal values in DefaultScoreTest.
    reader.expect(file, test::templateFileSummary(notesOf(kDefaultScore)));
    reader.verify();
}

// The sizes differ by the 9 bytes of one note: 4 for the note-on with a one-byte delta of 0, and 5
// for the note-off, whose delta of 400 needs two bytes.
TEST(ConvertFileTest, SingleNoteAndEmptyScoreSizes) {
    test::TempDir dir;
    std::ostream nowhere(nullptr);
    MidiCreate().makeTextToMidi(u"1", dir / "one.mid", nowhere);
    MidiCreate().makeTextToMidi(u"", dir / "empty.mid", nowhere);
    EXPECT_EQ(fs::file_size(dir / "one.mid"), 65u);
    EXPECT_EQ(fs::file_size(dir / "empty.mid"), 56u);
}

TEST(DefaultScoreTest, NotesTrackHasOneHundredTwoEvents) {
    std::ostream nowhere(nullptr);
    const MidiFile file = MidiCreate().makeTextToMidiFile(kDefaultScore, nowhere);
    const MidiTrack& notes = file.tracks.at(1);
    // The setting gives 3 events (program change and one pair) and its line break 2. Each of the
    // three lines has 14 digits, a space and a line break, so 16 pairs or 32 events. With the
    // end-of-track event that is 3 + 2 + 96 + 1 = 102.
    EXPECT_EQ(notes.size(), 102u);
    const std::string line1 = "85x400 85x400 92x400 92x400 94x400 94x400 92x400 12x400 "
                              "90x400 90x400 89x400 89x400 87x400 87x400 85x400 12x400";
    const std::string line2 = "92x400 92x400 90x400 90x400 89x400 89x400 87x400 12x400 "
                              "92x400 92x400 90x400 90x400 89x400 89x400 87x400 12x400";
    EXPECT_EQ(test::summarize(notes), "pc1 87x400 12x400 " + line1 + " " + line2 + " " + line1);
    // The first track is never touched.
    EXPECT_EQ(test::summarize(file.tracks.at(0)), "ts4/4/24/8 tempo487804 pc1");
}

TEST(ConsoleTest, PrintsDumpHeadAndOneLinePerCharacter) {
    std::ostringstream log;
    MidiCreate().makeTextToMidiFile(u"[p:1]\n12 0x", log);
    const std::string text = log.str();
    // The setting prints nothing. A digit prints itself and its note, and any other character
    // prints two line feeds.
    const std::string tail = "----------------\n2\nhead null null 2 400 null\n"
                             "\n\n"  // the line break
                             "1 85\n2 87\n"
                             "\n\n"  // the space
                             "0 12\n"
                             "\n\n";  // the letter
    // Guards the unsigned subtraction below, which would wrap if the log were shorter than the
    // tail.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind("MidiHeader null 400 null 2 1 null\n", 0), 0u);
    EXPECT_NE(text.find("nodeOn 80 100 channel=1 0 false\n"), std::string::npos);
}

TEST(ConsoleTest, DefaultScorePrintsEachDigitWithItsNote) {
    std::ostringstream log;
    MidiCreate().makeTextToMidiFile(kDefaultScore, log);
    const std::string text = log.str();
    const std::string head = "head null null 2 400 null\n";
    const std::string afterHead = text.substr(text.find(head) + head.size());
    // The line break after the setting comes first; the setting itself leaves no line.
    std::string expected = "\n\n";
    const char* notes[] = {"1 85", "1 85", "5 92", "5 92", "6 94", "6 94", "5 92"};
    const char* notes2[] = {"4 90", "4 90", "3 89", "3 89", "2 87", "2 87", "1 85"};
    const char* notes3[] = {"5 92", "5 92", "4 90", "4 90", "3 89", "3 89", "2 87"};
    // Takes an array of exactly seven entries, so a group of another length does not compile. The
    // two line feeds stand for the space or line break after each group.
    auto add = [&expected](const char* const(&group)[7]) {
        for (const char* line : group) {
            expected += std::string(line) + "\n";
        }
        expected += "\n\n";
    };
    add(notes), add(notes2), add(notes3), add(notes3), add(notes), add(notes2);
    EXPECT_EQ(afterHead, expected);
}

// A live log and a discarded one must not lead to different notes.
TEST(ConsoleTest, SilentLogGivesTheSameResult) {
    std::ostringstream log;
    const MidiFile loud = MidiCreate().makeTextToMidiFile(kDefaultScore, log);
    EXPECT_EQ(notesOf(kDefaultScore), test::summarize(loud.tracks.at(1)));
}

// The index counts UTF-16 units from 0, while line and column count from 1 and a surrogate pair is
// one column. In the ColumnCountsCharacters row the emoji fills indexes 0 and 1, so the last plus
// is at index 5 and also in column 5.
struct ErrorCase {
    const char* name;
    std::u16string score;
    std::size_t index;
    int line;
    int column;
    std::string message;
    ScoreError::Kind kind;
    std::int64_t value;  // what the kind carries: the note number or the length
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class ScoreErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ScoreErrorTest, StopsAtTheCharacterAndLeavesTheFileAlone) {
    const ErrorCase& c = GetParam();
    test::TempDir dir;
    const fs::path target = dir / "output.mid";
    // Gives the target known bytes, so that a conversion that opened or truncated it before
    // failing would show.
    test::writeBytes(target, "previous content");
    std::ostream nowhere(nullptr);
    try {
        MidiCreate().makeTextToMidi(c.score, target, nowhere);
        FAIL() << "no error";
    } catch (const ScoreError& e) {
        EXPECT_EQ(e.index(), c.index);
        EXPECT_EQ(e.line(), c.line);
        EXPECT_EQ(e.column(), c.column);
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.value(), c.value);
        EXPECT_EQ(std::string(e.what()),
                  std::to_string(c.line) + ":" + std::to_string(c.column) + ": " + c.message);
    }
    const auto bytes = test::readBytes(target);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "previous content");
    // Nothing else was written beside it: no temporary file, no partial file under another name.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"output.mid"});
}

// 400 ticks doubled 20 times is 419430400. Nineteen doublings give 209715200, which still fits.
const std::string kTooLong =
    "note length of 419430400 ticks is longer than 268435455, the longest time a MIDI file holds";

// A bad program value is reported at the comma or bracket that ends it. In [p:1,2] the comma
// accepts 1, but the value still starts after the colon, so the bracket at index 6 reads 1,2 and
// fails. Range errors point at the mark that crosses the limit: 7+++ goes 96, 108, 120, 132 and
// stops at index 3.
INSTANTIATE_TEST_SUITE_P(
    Table, ScoreErrorTest,
    ::testing::Values(
        ErrorCase{"NoteAbove127", u"7+++", 3, 1, 4, "note number 132 is outside 0-127",
                  ScoreError::Kind::NoteOutOfRange, 132},
        ErrorCase{"SharpAbove127", u"7++########", 10, 1, 11, "note number 128 is outside 0-127",
                  ScoreError::Kind::NoteOutOfRange, 128},
        ErrorCase{"NoteBelow0", u"1--------", 8, 1, 9, "note number -11 is outside 0-127",
                  ScoreError::Kind::NoteOutOfRange, -11},
        ErrorCase{"TwentyDoublings", u"1____________________", 20, 1, 21, kTooLong,
                  ScoreError::Kind::LengthTooLong, 419430400},
        ErrorCase{"LengthCarriesOverRests", u"1_ ___________________", 21, 1, 22, kTooLong,
                  ScoreError::Kind::LengthTooLong, 419430400},
        ErrorCase{"SecondValue", u"[p:1,2]", 6, 1, 7, "program value \"1,2\" is not an integer from 0 to 127",
                  ScoreError::Kind::ProgramValue, 0},
        ErrorCase{"EmptyValue", u"[p:]", 3, 1, 4, "program value \"\" is not an integer from 0 to 127",
                  ScoreError::Kind::ProgramValue, 0},
        ErrorCase{"LetterValue", u"[p:x]", 4, 1, 5, "program value \"x\" is not an integer from 0 to 127",
                  ScoreError::Kind::ProgramValue, 0},
        ErrorCase{"ValueAbove127", u"[p:128]", 6, 1, 7,
                  "program value \"128\" is not an integer from 0 to 127", ScoreError::Kind::ProgramValue, 0},
        ErrorCase{"NegativeValue", u"[p:-1]", 5, 1, 6, "program value \"-1\" is not an integer from 0 to 127",
                  ScoreError::Kind::ProgramValue, 0},
        ErrorCase{"SpaceInsideValue", u"[p:1 2]", 6, 1, 7,
                  "program value \"1 2\" is not an integer from 0 to 127", ScoreError::Kind::ProgramValue, 0},
        ErrorCase{"ColumnCountsCharacters", u"\U0001F6007+++", 5, 1, 5, "note number 132 is outside 0-127",
                  ScoreError::Kind::NoteOutOfRange, 132},
        ErrorCase{"LaterLine", u"你好\n\n1++++", 8, 3, 5, "note number 133 is outside 0-127",
                  ScoreError::Kind::NoteOutOfRange, 133}),
    [](const auto& info) { return std::string(info.param.name); });

// Complements the table above, where the target already exists: here a failed conversion must not
// create one.
TEST(ScoreErrorOutputTest, NothingIsWrittenWhereNoFileWas) {
    test::TempDir dir;
    std::ostream nowhere(nullptr);
    EXPECT_THROW(MidiCreate().makeTextToMidi(u"[p:1,2]", dir / "never.mid", nowhere), ScoreError);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ConvertFileTest, UnwritablePathIsAFileSystemErrorNamingIt) {
    test::TempDir dir;
    const fs::path target = dir / "missing-folder" / "output.mid";
    std::ostream nowhere(nullptr);
    try {
        MidiCreate().makeTextToMidi(u"1", target, nowhere);
        FAIL() << "no error";
    } catch (const fs::filesystem_error& e) {
        // The error must carry the path the caller gave, not that of the absent folder or of some
        // intermediate file.
        EXPECT_EQ(e.path1(), target);
    }
}

TEST(ScoreErrorOutputTest, LinesBeforeTheErrorArePrinted) {
    std::ostringstream log;
    EXPECT_THROW(MidiCreate().makeTextToMidiFile(u"12+++++", log), ScoreError);
    const std::string text = log.str();
    // Marks print nothing, and the fourth plus takes 87 to 135 and throws. The two digit lines are
    // exactly the last 10 characters, so they must reach the stream before the error leaves the
    // converter.
    EXPECT_EQ(text.substr(text.size() - 10), "1 85\n2 87\n");
}

}  // namespace
}  // namespace sonvaro
