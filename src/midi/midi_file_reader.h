// Reading a Standard MIDI File: its header, its chunks, and each track's events at their absolute
// ticks. The one place that reads a file's big-endian numbers and variable-length quantities; its
// callers (the practice file, the players' timing and file checks, the importer of melodies) keep
// their own policy (which tracks count, whether SMPTE time is taken) and their own words for a
// fault, which arrives as a MidiFileFault saying what and where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonvaro::midi {

// Why a file cannot be read, and where.
struct MidiFileFault {
    enum class Kind {
        NoHeader,        // shorter than a chunk header, or not starting with "MThd"
        ShortHeader,     // an MThd chunk shorter than six bytes
        HeaderCutShort,  // an MThd chunk longer than the file
        ZeroDivision,    // no ticks per quarter note
        ChunkPastEnd,    // a chunk longer than what is left of the file
        EventCutShort,   // the track ends inside an event (`part` says where)
        LongNumber,      // a variable-length quantity of more than four bytes
        NoStatus,        // a data byte where an event starts, and no running status to use
        SystemStatus,    // a status byte a file cannot hold (F1-FE but F7), in `byte`
        DataAbove127,    // a channel event's data byte with its top bit set, in `byte`
    };
    // The part of an event being read when its track ended.
    enum class Part {
        None,
        Time,
        Status,
        MetaType,
        MetaLength,
        MetaData,
        SysExLength,
        SysExData,
        ChannelData
    };

    Kind kind = Kind::NoHeader;
    Part part = Part::None;
    int track = 0;               // 1-based among the MTrk chunks; 0 outside a track
    std::size_t trackStart = 0;  // the file offset of the track's data
    std::size_t at = 0;          // inside a track: the offset in its data; else in the file
    std::uint8_t byte = 0;

    // In English, for logs and tests: "track 2 ends inside a meta event (byte 17)".
    std::string describe() const;
};

// A value read, or why not.
template <typename T>
struct MidiRead {
    std::optional<T> value;
    MidiFileFault fault;

    explicit operator bool() const { return value.has_value(); }
};

// The big-endian number of `size` bytes (at most 4) at `at`; the caller has checked the bounds.
std::uint32_t bigEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size);

// A variable-length quantity at `at`, which moves past it: seven bits a byte, most significant
// first, at most four bytes. Nothing when the bytes end first (`at` at the end) or when a fifth
// byte would be needed (`tooLong` set, `at` after the four bytes).
std::optional<std::uint32_t> readVarInt(std::span<const std::uint8_t> bytes, std::size_t& at, bool& tooLong);

struct MidiFileHeader {
    int format = 0;
    int trackCount = 0;  // as the header announces it
    std::uint16_t division = 0;
    std::size_t chunksStart = 0;  // the file offset of the chunk after MThd

    bool timedInFrames() const { return (division & 0x8000) != 0; }
    // Ticks per quarter note; 0 for a file timed in SMPTE frames.
    int ticksPerQuarter() const { return timedInFrames() ? 0 : division; }
};

// The MThd chunk: at least six bytes, within the file, a nonzero division.
MidiRead<MidiFileHeader> readMidiHeader(std::span<const std::uint8_t> bytes);

struct MidiChunk {
    std::string_view tag;  // "MTrk", "MThd", or any four letters
    std::span<const std::uint8_t> data;
    std::size_t offset = 0;  // the file offset of its data

    bool isTrack() const { return tag == "MTrk"; }
};

// The chunks after the header, in file order, until fewer than eight bytes are left.
class MidiChunkReader {
public:
    MidiChunkReader(std::span<const std::uint8_t> bytes, std::size_t start) : bytes_(bytes), at_(start) {}

    // The next chunk; false at the end, or when a chunk runs past the file (fault() says so).
    bool next(MidiChunk& chunk);
    const std::optional<MidiFileFault>& fault() const { return fault_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_;
    std::optional<MidiFileFault> fault_;
};

// One event as its track holds it, its data a view into the file.
struct MidiEventView {
    std::int64_t tick = 0;
    std::uint8_t status = 0;    // running status written out: 0x80-0xEF, 0xF0, 0xF7 or 0xFF
    std::uint8_t metaType = 0;  // for 0xFF
    std::span<const std::uint8_t>
        data;  // a meta or system-exclusive event's data; a channel event's data bytes

    bool isMeta() const { return status == 0xFF; }
    bool isEndOfTrack() const { return isMeta() && metaType == 0x2F; }
    bool isChannelEvent() const { return status >= 0x80 && status < 0xF0; }
};

// Whether a meta or system-exclusive event ends the running status. The standard says it does;
// the practice file has always read a file that goes on using it, and still does.
enum class RunningStatus { EndedByMetaAndSysEx, EndedBySysExOnly };

// The events of one MTrk chunk, one at a time, at their absolute ticks; nothing is kept, so a
// track of millions of events costs no memory. Ends after an end-of-track meta event (what
// follows it is not played) or at the end of the chunk.
class MidiTrackReader {
public:
    MidiTrackReader(std::span<const std::uint8_t> track, int number, std::size_t trackStart,
                    RunningStatus runningStatus = RunningStatus::EndedByMetaAndSysEx)
        : track_(track), number_(number), trackStart_(trackStart), runningStatus_(runningStatus) {}

    // The next event; false at the end of the track, or at a fault (fault() says which).
    bool next(MidiEventView& event);
    const std::optional<MidiFileFault>& fault() const { return fault_; }
    std::int64_t tick() const { return tick_; }

private:
    bool fail(MidiFileFault::Kind kind, MidiFileFault::Part part, std::uint8_t byte = 0);
    bool take(std::size_t count, MidiFileFault::Part part, std::span<const std::uint8_t>& into);
    bool number(MidiFileFault::Part part, std::uint32_t& value);

    std::span<const std::uint8_t> track_;
    int number_;
    std::size_t trackStart_;
    RunningStatus runningStatus_;
    std::size_t at_ = 0;
    std::int64_t tick_ = 0;
    std::uint8_t running_ = 0;
    bool ended_ = false;
    std::optional<MidiFileFault> fault_;
};

// One event kept: its bytes as a file would hold them with the running status written out (a
// meta event as FF, its type, the length and the data; a system-exclusive event as F0 or F7, the
// length and the data), and what an importer asks of it.
struct MidiFileEvent {
    std::int64_t tick = 0;
    std::vector<std::uint8_t> bytes;

    std::uint8_t status() const { return bytes.empty() ? 0 : bytes[0]; }
    bool isChannelEvent() const { return status() >= 0x80 && status() < 0xF0; }
    int channel() const { return isChannelEvent() ? (status() & 0x0F) : -1; }
    bool isNoteOn() const { return bytes.size() == 3 && (status() & 0xF0) == 0x90 && bytes[2] != 0; }
    // A note-off, or a note-on of velocity 0.
    bool isNoteOff() const {
        return bytes.size() == 3 &&
               ((status() & 0xF0) == 0x80 || ((status() & 0xF0) == 0x90 && bytes[2] == 0));
    }
    int key() const { return bytes.size() == 3 ? bytes[1] : -1; }
    int velocity() const { return bytes.size() == 3 ? bytes[2] : -1; }
    bool isMeta(std::uint8_t type) const { return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == type; }
    bool isEndOfTrack() const { return isMeta(0x2F); }
    // A meta event's data (after its type and length); empty for any other event.
    std::span<const std::uint8_t> metaData() const;
    // A meta event's data as text (track name 0x03, lyric 0x05, ...): the bytes as they are.
    std::string metaText() const;
    // Set Tempo (0x51): microseconds per quarter note.
    std::optional<std::int64_t> tempo() const;
    struct TimeSignature {
        int beats = 4;
        int beatType = 4;
        int clocksPerClick = 24;
    };
    // Time Signature (0x58), when its denominator is a power of two a file can hold.
    std::optional<TimeSignature> timeSignature() const;
    struct KeySignature {
        int sharps = 0;  // negative: flats
        bool minor = false;
    };
    // Key Signature (0x59).
    std::optional<KeySignature> keySignature() const;

    friend bool operator==(const MidiFileEvent&, const MidiFileEvent&) = default;
};

struct MidiFileContents {
    MidiFileHeader header;
    std::vector<std::vector<MidiFileEvent>> tracks;
};

struct MidiFileReadOptions {
    // Only the MTrk chunks the header announces (as a synthesizer plays them), or every one.
    bool onlyAnnouncedTracks = false;
    RunningStatus runningStatus = RunningStatus::EndedByMetaAndSysEx;
};

// The whole file: its header and every track's events, or the first fault.
MidiRead<MidiFileContents> readMidiFile(std::span<const std::uint8_t> bytes,
                                        MidiFileReadOptions options = {});

}  // namespace sonvaro::midi
