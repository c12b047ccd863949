/*
 * Checks readMidiFile and readVarInt against bytes whose meaning is known beforehand. Events with
 * absolute ticks go through encode(), chunk() and header() into a file in memory, and the reader
 * must give back the same ticks and bytes. Other tests ask the events what they hold, try numbers
 * at the borders between encoded lengths, and compare the fault of each broken input field by
 * field. The last one tries the options that decide which tracks are read and how long a running
 * status lasts.
 */
#include "midi/midi_file_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "midi/byte_writer.h"

namespace sonvaro::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = MidiFileFault::Kind;
using Part = MidiFileFault::Part;

// The test's own encoder, written from the file format and not from the reader: what a track
// holds is known from how it was made.
struct Made {
    // Counted from the start of the track. encode() turns it into the distance from the event
    // before, and the reader has to add the distances up again.
    std::int64_t tick;
    Bytes bytes;  // as MidiFileEvent keeps them: running status written out
};

// Splits the value into groups of seven bits, highest first, and sets the top bit on all but the
// last. 400 is 3 * 128 + 16 and becomes 0x83 0x10. The do-while gives 0 its one zero byte; a plain
// while would write nothing.
void putVarInt(Bytes& out, std::uint32_t value) {
    Bytes groups;
    do {
        groups.insert(groups.begin(), static_cast<std::uint8_t>(value & 0x7F));
        value >>= 7;
    } while (value != 0);
    for (std::size_t i = 0; i + 1 < groups.size(); ++i) groups[i] |= 0x80;
    out.insert(out.end(), groups.begin(), groups.end());
}

// Highest byte first: 480 in two bytes is shifted by 8 and then by 0, which gives 0x01 0xE0.
void putBigEndian(Bytes& out, std::uint32_t value, int size) {
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length counts the data alone, not the 8 bytes of tag and length in front of it.
Bytes chunk(const std::string& tag, const Bytes& data) {
    Bytes out(tag.begin(), tag.end());
    putBigEndian(out, static_cast<std::uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// 14 bytes: a head of 8 and three numbers of two bytes. The division is therefore at offset 12,
// and a track chunk placed right behind has its data at offset 22. The table of faults below
// relies on both.
Bytes header(int format, int tracks, int division) {
    Bytes data;
    putBigEndian(data, format, 2);
    putBigEndian(data, tracks, 2);
    putBigEndian(data, division, 2);
    return chunk("MThd", data);
}

// A track's data from its events, the status left out where running status allows it.
Bytes encode(const std::vector<Made>& events) {
    Bytes out;
    std::int64_t previous = 0;
    std::uint8_t running = 0;
    for (const Made& event : events) {
        // Ticks must not go down from one event to the next: a negative distance would wrap around
        // to a huge unsigned value.
        putVarInt(out, static_cast<std::uint32_t>(event.tick - previous));
        previous = event.tick;
        const std::uint8_t status = event.bytes[0];
        const bool channel = status < 0xF0;
        const bool omitted = channel && status == running;
        out.insert(out.end(), event.bytes.begin() + (omitted ? 1 : 0), event.bytes.end());
        // A meta or system-exclusive event ends the running status. 0 can mean "none" because a
        // real status byte has its top bit set.
        running = channel ? status : 0;
    }
    return out;
}

Bytes meta(std::uint8_t type, const Bytes& data) {
    Bytes out{0xFF, type};
    putVarInt(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes text(const std::string& value) { return Bytes(value.begin(), value.end()); }

// A melody track as an importer meets it: a name, tempo, metre, key, lyrics, notes on two
// channels (note-off both ways), a program change, a system-exclusive event, times of every
// length a variable-length quantity has.
std::vector<Made> melody(std::uint32_t seed) {
    // The sequence of mt19937 is fixed by the standard, and it is reduced with % instead of a
    // distribution, so a seed makes the same track with any standard library.
    std::mt19937 random(seed);
    std::vector<Made> events;
    events.push_back({0, meta(0x03, text("Melody"))});
    events.push_back({0, meta(0x51, {0x07, 0x44, 0x7C})});  // 476284 us a quarter
    events.push_back({0, meta(0x58, {3, 2, 24, 8})});
    events.push_back({0, meta(0x59, {0xFD, 1})});  // three flats, minor
    events.push_back({0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}});
    events.push_back({0, {0xC1, 40}});
    std::int64_t tick = 0;
    // These become the delta times of the lyrics. They sit on both sides of each change of length:
    // 0x7F and 0x80 for one and two bytes, 0x3FFF and 0x4000 for two and three, 0x1FFFFF and
    // 0x200000 for three and four.
    const std::uint32_t steps[] = {0, 1, 0x7F, 0x80, 0x3FFF, 0x4000, 0x1FFFFF, 0x200000};
    for (int i = 0; i < 60; ++i) {
        tick += steps[random() % 8];
        const auto channel = static_cast<std::uint8_t>(random() % 2);
        const auto key = static_cast<std::uint8_t>(48 + random() % 36);
        // The lyric ends the running status, so the note-on after it is written with its status
        // byte. Running status is thus used just where a note ends as a note-on with velocity 0 on
        // the same channel.
        events.push_back({tick, meta(0x05, text("la" + std::to_string(i)))});
        events.push_back({tick, {static_cast<std::uint8_t>(0x90 | channel), key, 100}});
        // At least one tick, so that a note does not end at the tick it starts on.
        tick += 1 + random() % 500;
        const bool offAsNoteOn = random() % 2 == 0;
        events.push_back({tick, offAsNoteOn ? Bytes{static_cast<std::uint8_t>(0x90 | channel), key, 0}
                                            : Bytes{static_cast<std::uint8_t>(0x80 | channel), key, 64}});
    }
    events.push_back({tick + 10, meta(0x2F, {})});
    return events;
}

TEST(MidiFileReader, ReadsWhatWasWrittenAtAbsoluteTicks) {
    for (std::uint32_t seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Made> first = melody(seed);
        const std::vector<Made> second = melody(seed + 100);
        // Two tracks are announced although three chunks follow the header: the count leaves out
        // chunks of other kinds.
        Bytes file = header(1, 2, 480);
        const Bytes one = chunk("MTrk", encode(first));
        file.insert(file.end(), one.begin(), one.end());
        const Bytes other = chunk("XFIH", {1, 2, 3});  // a chunk of another kind is skipped
        file.insert(file.end(), other.begin(), other.end());
        const Bytes two = chunk("MTrk", encode(second));
        file.insert(file.end(), two.begin(), two.end());

        const MidiRead<MidiFileContents> read = readMidiFile(file);
        ASSERT_TRUE(read) << read.fault.describe();
        EXPECT_EQ(read.value->header.format, 1);
        EXPECT_EQ(read.value->header.trackCount, 2);
        EXPECT_EQ(read.value->header.ticksPerQuarter(), 480);
        ASSERT_EQ(read.value->tracks.size(), 2u);
        for (int t = 0; t < 2; ++t) {
            const std::vector<Made>& made = t == 0 ? first : second;
            const std::vector<MidiFileEvent>& events = read.value->tracks[t];
            ASSERT_EQ(events.size(), made.size());
            for (std::size_t i = 0; i < made.size(); ++i) {
                EXPECT_EQ(events[i].tick, made[i].tick) << "event " << i;
                // The full bytes are compared, so where encode() left out a status the reader must
                // have put it back.
                EXPECT_EQ(events[i].bytes, made[i].bytes) << "event " << i;
            }
        }
    }
}

// The indices follow the order in melody(): 0 to 5 are the opening events, then come three for
// each note, so 6 is the first lyric, 7 its note-on and 8 its note-off.
TEST(MidiFileReader, AnswersWhatAnImporterAsks) {
    Bytes file = header(0, 1, 96);
    const Bytes track = chunk("MTrk", encode(melody(7)));
    file.insert(file.end(), track.begin(), track.end());
    const MidiRead<MidiFileContents> read = readMidiFile(file);
    ASSERT_TRUE(read) << read.fault.describe();
    const std::vector<MidiFileEvent>& events = read.value->tracks[0];

    EXPECT_EQ(events[0].metaText(), "Melody");
    EXPECT_TRUE(events[0].isMeta(0x03));
    EXPECT_EQ(events[1].tempo(), std::int64_t{0x07447C});
    ASSERT_TRUE(events[2].timeSignature());
    EXPECT_EQ(events[2].timeSignature()->beats, 3);
    // Stored as a power of two: the 2 in the bytes means a beat type of 4.
    EXPECT_EQ(events[2].timeSignature()->beatType, 4);
    ASSERT_TRUE(events[3].keySignature());
    // The byte is signed, so 0xFD reads as -3, three flats.
    EXPECT_EQ(events[3].keySignature()->sharps, -3);
    EXPECT_TRUE(events[3].keySignature()->minor);
    EXPECT_EQ(events[4].status(), 0xF0);
    EXPECT_EQ(events[4].channel(), -1);
    EXPECT_EQ(events[5].channel(), 1);
    EXPECT_EQ(events[6].metaText(), "la0");
    EXPECT_TRUE(events[7].isNoteOn());
    EXPECT_FALSE(events[7].isNoteOff());
    EXPECT_TRUE(events[8].isNoteOff());
    EXPECT_FALSE(events[8].isNoteOn());
    EXPECT_EQ(events[7].key(), events[8].key());
    EXPECT_EQ(events[7].velocity(), 100);
    EXPECT_TRUE(events.back().isEndOfTrack());
    // Every note-on has its note-off later on the same channel and key.
    int on = 0, off = 0;
    for (const MidiFileEvent& event : events) {
        // A bool adds 0 or 1. A note-on with velocity 0 must count as a note-off alone, or the two
        // sums would not both come to 60.
        on += event.isNoteOn();
        off += event.isNoteOff();
    }
    EXPECT_EQ(on, 60);
    EXPECT_EQ(off, 60);
    // Asked of an event of another kind, each answers nothing.
    EXPECT_FALSE(events[0].tempo());
    EXPECT_FALSE(events[7].timeSignature());
    EXPECT_TRUE(events[7].metaData().empty());
}

TEST(MidiFileReader, VariableLengthQuantitiesAtTheirEdges) {
    const std::int64_t values[] = {0, 1, 0x7F, 0x80, 0x3FFF, 0x4000, 0x1FFFFF, 0x200000, kMaxVarInt};
    for (const std::int64_t value : values) {
        ByteWriter writer;
        writer.writeVarInt(value);
        writer.writeUInt8(0x42);  // what follows is not read
        std::size_t at = 0;
        // Starts as true, so the check below shows that a successful read clears it.
        bool tooLong = true;
        EXPECT_EQ(readVarInt(writer.buffer, at, tooLong), static_cast<std::uint32_t>(value)) << value;
        EXPECT_FALSE(tooLong);
        EXPECT_EQ(at, writer.buffer.size() - 1) << value;
    }
    struct Row {
        Bytes bytes;
        std::size_t at;
        bool tooLong;
    };
    // The position ends up behind the last byte taken. A number that is cut short uses up what
    // there is; one that is too long is given up after four bytes, with the fifth left unread.
    for (const Row& row : {Row{{}, 0, false}, Row{{0x81}, 1, false}, Row{{0xFF, 0xFF, 0xFF}, 3, false},
                           Row{{0x81, 0x80, 0x80, 0x80, 0x00}, 4, true}}) {
        std::size_t at = 0;
        bool tooLong = false;
        EXPECT_FALSE(readVarInt(row.bytes, at, tooLong));
        EXPECT_EQ(at, row.at);
        EXPECT_EQ(tooLong, row.tooLong);
    }
}

// Faults outside a track have track 0 and a position in the file. Faults in a track's data have a
// track number counted from 1 and a position within that data; trackStart then tells where the
// data begins in the file.
TEST(MidiFileReader, TellsWhatIsWrongAndWhere) {
    struct Row {
        const char* name;
        Bytes file;
        Kind kind;
        Part part;
        int track;
        std::size_t at;
        std::uint8_t byte;
    };
    auto withTrack = [](const Bytes& data) {
        Bytes file = header(0, 1, 96);
        const Bytes track = chunk("MTrk", data);
        file.insert(file.end(), track.begin(), track.end());
        return file;
    };
    Bytes shortHeader = chunk("MThd", {0, 0, 0, 1});
    Bytes cutHeader = header(0, 1, 96);
    // The chunk head still promises 6 bytes of data, but only 4 are left.
    cutHeader.resize(12);
    Bytes cutChunk = withTrack({0x00, 0xFF, 0x2F, 0x00});
    // The head says 4 bytes and 3 remain, so the fault lies where the chunk's data begins, at 22.
    cutChunk.pop_back();
    // The position depends on the fault. A missing status is reported at the byte found in its
    // place, a data byte above 127 or a system status just behind it. For 0x00 0x90 0x40 0xC0 that
    // gives 4, with 0xC0 as the byte.
    const Row rows[] = {
        {"text", text("[p:1]\n1155665\n"), Kind::NoHeader, Part::None, 0, 0, 0},
        {"short header", shortHeader, Kind::ShortHeader, Part::None, 0, 8, 0},
        {"header past the end", cutHeader, Kind::HeaderCutShort, Part::None, 0, 8, 0},
        {"zero division", header(0, 1, 0), Kind::ZeroDivision, Part::None, 0, 12, 0},
        {"chunk past the end", cutChunk, Kind::ChunkPastEnd, Part::None, 0, 22, 0},
        {"time cut", withTrack({0x81}), Kind::EventCutShort, Part::Time, 1, 1, 0},
        {"no event after a time", withTrack({0x00}), Kind::EventCutShort, Part::Status, 1, 1, 0},
        {"time of five bytes", withTrack({0x81, 0x81, 0x81, 0x81, 0x01}), Kind::LongNumber, Part::Time, 1, 4,
         0},
        {"data first", withTrack({0x00, 0x40, 0x40}), Kind::NoStatus, Part::Status, 1, 1, 0x40},
        {"meta without type", withTrack({0x00, 0xFF}), Kind::EventCutShort, Part::MetaType, 1, 2, 0},
        {"meta without length", withTrack({0x00, 0xFF, 0x03}), Kind::EventCutShort, Part::MetaLength, 1, 3,
         0},
        {"meta past the track", withTrack({0x00, 0xFF, 0x03, 0x05, 'a'}), Kind::EventCutShort, Part::MetaData,
         1, 4, 0},
        {"sysex past the track", withTrack({0x00, 0xF0, 0x05, 0x7E}), Kind::EventCutShort, Part::SysExData, 1,
         3, 0},
        {"system status", withTrack({0x00, 0xF8}), Kind::SystemStatus, Part::Status, 1, 2, 0xF8},
        {"note cut", withTrack({0x00, 0x90, 0x40}), Kind::EventCutShort, Part::ChannelData, 1, 3, 0},
        {"data above 127", withTrack({0x00, 0x90, 0x40, 0xC0}), Kind::DataAbove127, Part::ChannelData, 1, 4,
         0xC0},
        // The standard: a meta event ends the running status.
        {"running status after meta",
         withTrack({0x00, 0x90, 0x40, 0x40, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x40, 0x00}), Kind::NoStatus,
         Part::Status, 1, 9, 0x40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MidiRead<MidiFileContents> read = readMidiFile(row.file);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.fault.kind, row.kind) << read.fault.describe();
        EXPECT_EQ(read.fault.part, row.part) << read.fault.describe();
        EXPECT_EQ(read.fault.track, row.track);
        EXPECT_EQ(read.fault.at, row.at) << read.fault.describe();
        EXPECT_EQ(read.fault.byte, row.byte);
        if (row.track > 0) {
            EXPECT_EQ(read.fault.trackStart, 22u);
        }
    }
}

TEST(MidiFileReader, TrackPolicies) {
    // Two tracks where the header announces one; the second keeps running status across a meta.
    Bytes file = header(1, 1, 96);
    for (const Bytes& data : {Bytes{0x00, 0xFF, 0x2F, 0x00},
                              Bytes{0x00, 0x90, 0x40, 0x40, 0x00, 0xFF, 0x01, 0x00, 0x00, 0x40, 0x00}}) {
        const Bytes track = chunk("MTrk", data);
        file.insert(file.end(), track.begin(), track.end());
    }
    // The second track breaks the default rule for running status, yet the read succeeds, because
    // it stops after the one track announced. The default read further down takes in both tracks
    // and fails.
    const MidiRead<MidiFileContents> announced = readMidiFile(file, {.onlyAnnouncedTracks = true});
    ASSERT_TRUE(announced) << announced.fault.describe();
    EXPECT_EQ(announced.value->tracks.size(), 1u);

    EXPECT_FALSE(readMidiFile(file));
    const MidiRead<MidiFileContents> lenient =
        readMidiFile(file, {.runningStatus = RunningStatus::EndedBySysExOnly});
    ASSERT_TRUE(lenient) << lenient.fault.describe();
    // Note-on, text and the event that borrows its status across the text. The track has no
    // end-of-track, and that alone is no fault.
    ASSERT_EQ(lenient.value->tracks[1].size(), 3u);
    EXPECT_EQ(lenient.value->tracks[1][2].bytes, (Bytes{0x90, 0x40, 0x00}));
    EXPECT_TRUE(lenient.value->tracks[1][2].isNoteOff());

    // What follows an end of track is not read, even when it is no event at all.
    const MidiRead<MidiFileContents> ended = readMidiFile([&] {
        Bytes f = header(0, 1, 96);
        // 0xF8 would be a system status fault if it were read as an event.
        const Bytes track = chunk("MTrk", {0x00, 0xFF, 0x2F, 0x00, 0xF8, 0xF8});
        f.insert(f.end(), track.begin(), track.end());
        return f;
    }());
    ASSERT_TRUE(ended) << ended.fault.describe();
    EXPECT_EQ(ended.value->tracks[0].size(), 1u);
}

}  // namespace
}  // namespace sonvaro::midi
