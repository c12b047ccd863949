// The checks every native player makes before it plays a file: the chunk structure, the size
// limit, and the verdict on a whole file (not MIDI, or broken inside a track). Run on every
// platform, since every player relies on the same verdict.
#include "lyrabox_plugin/midi_file_check.h"

#include <gtest/gtest.h>

#include <vector>

namespace sonvaro::lyrabox_plugin {
namespace {

// Joins the parts without computing or checking a length, so `header` must bring its own four
// length bytes before the header body. That is what lets a row declare one size and supply
// another.
std::string Midi(const std::string& header, const std::string& chunks) { return "MThd" + header + chunks; }
// The explicit count is needed because the data holds zero bytes: built from the bare literal, the
// string would end at the first one and be empty.
const std::string kHeader6{"\0\0\0\6\0\1\0\2\1\x90", 10};  // format 1, two tracks, 400 ticks
const std::string kTrack{"MTrk\0\0\0\4\0\xFF\x2F\0", 12};  // just the end of the track

struct MidiRow {
    const char* name;
    std::string bytes;
    const char* reason;  // nullptr: a valid structure
};

// GoogleTest finds this overload by the row's type and prints the name in a failure instead of
// dumping the raw file bytes.
void PrintTo(const MidiRow& row, std::ostream* out) { *out << row.name; }

class CheckStandardMidiFileTest : public ::testing::TestWithParam<MidiRow> {};

TEST_P(CheckStandardMidiFileTest, NamesWhatIsWrong) {
    const MidiRow& row = GetParam();
    // Converting each `char` to an unsigned byte wraps modulo 256, so `\x90` arrives as 0x90
    // whether or not `char` is signed.
    const std::vector<std::uint8_t> bytes(row.bytes.begin(), row.bytes.end());
    const auto reason = CheckStandardMidiFile(bytes);
    if (row.reason == nullptr) {
        EXPECT_EQ(reason, std::nullopt);
    } else {
        // ASSERT ends the test here when no reason came back; the next line dereferences the
        // optional twice.
        ASSERT_TRUE(reason.has_value());
        EXPECT_NE(reason->find(row.reason), std::string::npos) << *reason;
    }
}

// Several rows turn on a mismatch between declared and supplied sizes. The 5-byte header still has
// six bytes behind it, so only its length field is wrong; the cut one declares 6 and brings 2. The
// last track declares 0x100, that is 256 bytes, and brings 3. Two odd files must pass: an 8-byte
// header, whose two extra bytes have to be skipped, and a foreign chunk with one byte of data,
// after which the next track starts at once, without padding.
INSTANTIATE_TEST_SUITE_P(
    Rows, CheckStandardMidiFileTest,
    ::testing::Values(
        MidiRow{"two tracks", Midi(kHeader6, kTrack + kTrack), nullptr},
        MidiRow{"a foreign chunk between the tracks",
                Midi(kHeader6, kTrack + std::string("XFIR\0\0\0\1z", 9) + kTrack), nullptr},
        MidiRow{"longer header", "MThd" + std::string("\0\0\0\x08\0\0\0\1\0\x60\0\0", 12) + kTrack, nullptr},
        MidiRow{"empty", "", "MThd"}, MidiRow{"text", "[p:1]\n1155665 4433221\n", "MThd"},
        MidiRow{"header of 5 bytes", "MThd" + std::string("\0\0\0\5\0\1\0\2\1\x90", 10) + kTrack,
                "shorter than 6"},
        MidiRow{"header cut", "MThd" + std::string("\0\0\0\6\0\1", 6), "cut short"},
        MidiRow{"format 3", "MThd" + std::string("\0\0\0\6\0\3\0\1\1\x90", 10) + kTrack, "format 3"},
        MidiRow{"no tracks", "MThd" + std::string("\0\0\0\6\0\1\0\0\1\x90", 10), "no track"},
        MidiRow{"division zero", "MThd" + std::string("\0\0\0\6\0\0\0\1\0\0", 10) + kTrack, "division"},
        MidiRow{"second track missing", Midi(kHeader6, kTrack), "1 of its 2 tracks"},
        MidiRow{"track runs past the end", Midi(kHeader6, kTrack + std::string("MTrk\0\0\1\0abc", 11)),
                "past the end"}));

struct VerdictRow {
    const char* name;
    std::string bytes;
    const char* message;  // nullptr: the file can be played
};

void PrintTo(const VerdictRow& row, std::ostream* out) { *out << row.name; }

class CheckMidiFileBytesTest : public ::testing::TestWithParam<VerdictRow> {};

TEST_P(CheckMidiFileBytesTest, RefusesWhatNoPlayerCouldPlayAndNamesThePath) {
    const VerdictRow& row = GetParam();
    const std::vector<std::uint8_t> bytes(row.bytes.begin(), row.bytes.end());
    MidiTiming timing;
    const auto refused = CheckMidiFileBytes(bytes, "C:/a b/x.mid", &timing);
    if (row.message == nullptr) {
        // The streamed `*refused` is evaluated only when the expectation fails, which is just when
        // the optional holds a message.
        EXPECT_EQ(refused, std::nullopt) << *refused;
        EXPECT_EQ(timing.endTick(), 400);
        return;
    }
    ASSERT_TRUE(refused.has_value());
    // `rfind` with position 0 can match only at the start, so this tests for a prefix: the message
    // must open with the quoted path.
    EXPECT_EQ(refused->rfind("\"C:/a b/x.mid\" ", 0), 0u) << *refused;
    EXPECT_NE(refused->find(row.message), std::string::npos) << *refused;
}

const std::string kHeader1{"\0\0\0\6\0\0\0\1\1\x90", 10};  // format 0, one track, 400 ticks
// The pause before the note-off is the variable-length number 0x83 0x10: 3 * 128 + 16 = 400 ticks.
// The other two delta times are 0, hence the end tick of 400 expected above. The whole track is 13
// bytes, the 0x0d in the chunk headers below.
const std::string kNote{"\0\x90\x3c\x40\x83\x10\x80\x3c\x40\0\xff\x2f\0", 13};  // one quarter note

INSTANTIATE_TEST_SUITE_P(
    Rows, CheckMidiFileBytesTest,
    ::testing::Values(
        VerdictRow{"one note", Midi(kHeader1, std::string("MTrk\0\0\0\x0d", 8) + kNote), nullptr},
        VerdictRow{"empty", "", "is not a MIDI file (it does not begin with an MThd header)"},
        VerdictRow{"text", "[p:1]\n1155665\n", "is not a MIDI file (it does not begin with an MThd header)"},
        VerdictRow{"header only", Midi(kHeader1, ""), "is not a MIDI file (it holds 0 of its 1 tracks)"},
        VerdictRow{"cut inside a track",
                   Midi(kHeader1, std::string("MTrk\0\0\0\x0d", 8) + kNote.substr(0, 7)),
                   "is not a MIDI file (a chunk runs past the end of the file)"},
        // The track says 12 bytes; its end-of-track event needs 13.
        VerdictRow{"an event past its track's end", Midi(kHeader1, std::string("MTrk\0\0\0\x0c", 8) + kNote),
                   "is a broken MIDI file (in track 1 a meta event runs past the end of the track)"}));

TEST(TooLargeToPlayTest, NamesTheSizeAndTheLimit) {
    // One byte over the limit is 2147483648, exactly 2 GiB, so the largest size accepted is
    // 2147483647. The name goes in bare and comes out quoted.
    EXPECT_EQ(TooLargeToPlay("big.mid", kMaxMidiFileBytes + 1),
              "\"big.mid\" is too large to play (2147483648 bytes; the player takes MIDI files of less than "
              "2 GiB)");
}

}  // namespace
}  // namespace sonvaro::lyrabox_plugin
