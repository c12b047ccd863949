#include "tool/MidiCreate.h"

#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "io/output_file.h"
#include "midi/byte_writer.h"
#include "midi/compact_notes.h"
#include "midi/memory_advice.h"
#include "midi/midi_writer.h"
#include "tool/score_reader.h"
#include "tool/utf8.h"

namespace sonvaro {

namespace {

using reader::kBaseLength;

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::string text(std::int64_t v) { return std::to_string(v); }
std::string text(bool v) { return v ? "true" : "false"; }
std::string text(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "null"; }

// Collects console lines and hands them to the stream in large pieces: a long score prints a
// line per character, and one stream call per line would cost more than the conversion.
class LogLines {
public:
    explicit LogLines(std::ostream& stream) : stream_(stream.good() ? &stream : nullptr) {
        if (stream_ != nullptr) {
            buffer_.reserve(kFlushAt + 64);
        }
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    ~LogLines() {
        try {
            flush();
        } catch (...) {
            // A stream set to throw must not turn a score error into a termination.
        }
    }

    bool enabled() const { return stream_ != nullptr; }

    void line(std::string_view text) {
        if (stream_ == nullptr) {
            return;
        }
        buffer_.append(text);
        buffer_.push_back('\n');
        flushIfFull();
    }

    // "c n": a digit and the note number it chose (at most three digits).
    void digitLine(char16_t digit, std::int64_t note) {
        if (stream_ == nullptr) {
            return;
        }
        char line[8];
        line[0] = static_cast<char>(digit);
        line[1] = ' ';
        char* end = std::to_chars(line + 2, line + 6, note).ptr;
        *end++ = '\n';
        buffer_.append(line, end);
        flushIfFull();
    }

    void flush() {
        if (stream_ != nullptr && !buffer_.empty()) {
            stream_->write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
            buffer_.clear();
        }
    }

private:
    static constexpr std::size_t kFlushAt = 1 << 16;

    void flushIfFull() {
        if (buffer_.size() >= kFlushAt) {
            flush();
        }
    }

    std::ostream* stream_;
    std::string buffer_;
};

// Which score characters made an entry of the notes track: the character that began it and the
// marks that edited it, [first, end).
struct SourceSpan {
    std::uint32_t first = ScoreTimeline::kNoCharacter;
    std::uint32_t end = ScoreTimeline::kNoCharacter;
};

SourceSpan here(std::size_t i) {
    return SourceSpan{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1)};
}

// A mark at `i` edits the pair made last: the new pair stands for every character since the one
// that began it.
SourceSpan edited(SourceSpan last, std::size_t i) {
    SourceSpan source = here(i);
    if (last.first != ScoreTimeline::kNoCharacter) {
        source.first = last.first;
    }
    return source;
}

// The pair at the head of the notes track: the template's working pair until a mark replaces it.
// It is dropped at the end, unless the text ends inside a setting.
struct HeadPair {
    std::uint8_t note = 0;
    std::uint32_t length = 0;
    SourceSpan source;
    bool isTemplate = true;
};

// How the reading ended: inside a setting or not, and the working note and length then.
struct ReadEnd {
    bool inSetting = false;
    std::uint8_t note = 0;
    std::uint32_t length = 0;
};

// Builds the compact notes track (the model), and with `recordSources` which characters made
// each of its entries, for the timeline.
class CompactTrackBuilder {
public:
    CompactTrackBuilder(const NoteOnEvent& on, const NoteOffEvent& off, std::size_t scoreLength,
                        bool recordSources)
        : notes_(on.channel, on.velocity, off.velocity), recordSources_(recordSources) {
        head_.note = static_cast<std::uint8_t>(on.noteNumber);
        head_.length = static_cast<std::uint32_t>(off.deltaTime);
        // Each character adds at most one entry (a setting's "]" adds two, but a setting is at
        // least four characters more that add none).
        notes_.reserve(scoreLength + 1);
        if (recordSources_) {
            sources_.reserve(scoreLength + 1);
        }
    }

    void appendPair(std::uint8_t note, std::uint32_t length, std::size_t i) {
        notes_.appendPair(note, length);
        if (recordSources_) {
            sources_.push_back(here(i));
        }
    }

    void replaceLastPair(std::uint8_t note, std::uint32_t length, std::size_t i) {
        if (notes_.entries().empty()) {
            head_ = HeadPair{note, length, edited(head_.source, i), false};
            return;
        }
        notes_.replaceLastPair(note, length);
        if (recordSources_) {
            sources_.back() = edited(sources_.back(), i);
        }
    }

    void appendProgram(std::uint8_t program, std::size_t i) {
        notes_.appendProgram(program);
        if (recordSources_) {
            sources_.push_back(here(i));
        }
    }

    MidiTrack finish(const ReadEnd& end, ScoreTimeline* timeline) {
        if (end.inSetting) {
            if (head_.isTemplate) {
                // The template pair stays and is written as a note of the working values.
                head_.note = end.note;
                head_.length = end.length;
                head_.source = SourceSpan{};
            }
            notes_.prependPair(head_.note, head_.length);
            if (recordSources_) {
                sources_.insert(sources_.begin(), head_.source);
            }
        }
        if (timeline != nullptr) {
            describe(*timeline);
        }
        return MidiTrack(std::move(notes_));
    }

private:
    void describe(ScoreTimeline& timeline) const {
        timeline.notes.clear();
        timeline.programs.clear();
        const std::vector<CompactEntry>& entries = notes_.entries();
        timeline.notes.reserve(entries.size());
        std::int64_t tick = 0;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const CompactEntry& entry = entries[k];
            if (entry.programChange) {
                timeline.programs.push_back({sources_[k].first, tick, entry.value});
                continue;
            }
            TimedNote note;
            note.charIndex = sources_[k].first;
            note.charEnd = sources_[k].end;
            note.startTick = tick;
            note.noteNumber = entry.value;
            note.lengthTicks = entry.length;
            timeline.notes.push_back(note);
            tick += entry.length;
        }
    }

    CompactNotes notes_;
    bool recordSources_;
    std::vector<SourceSpan> sources_;
    HeadPair head_;
};

// Writes the whole file while the score is read, with no model of the notes track at all: the
// pair made last stays open (marks still change it) and is encoded when the next entry comes.
// The bytes before the notes track (header, first track, the notes track's chunk head and a
// kept head pair) are put in front at the end, into room left for them.
class DirectFileWriter {
public:
    DirectFileWriter(MidiFile& file, const NoteOnEvent& on, const NoteOffEvent& off, std::size_t scoreLength)
        : encoder_(on.channel, on.velocity, off.velocity) {
        if (file.tracks.size() != 2 || !PairEncoder::accepts(on.channel, on.velocity, off.velocity)) {
            throw std::logic_error("the template must have two tracks and a valid working pair");
        }
        head_.note = static_cast<std::uint8_t>(on.noteNumber);
        head_.length = static_cast<std::uint32_t>(off.deltaTime);

        ByteWriter front;
        MidiWriter writer;
        writer.writeHeader(front, file.header, static_cast<std::int64_t>(file.tracks.size()));
        writer.writeTrack(front, file.tracks[0]);
        front_ = std::move(front.buffer);

        // Each character adds at most a pair and a program change. Only the pages written are
        // ever backed by memory, so the bound costs nothing beyond its address space.
        const std::size_t room = front_.size() + kChunkHeadBytes + PairEncoder::kMaxPairBytes;
        const std::size_t size = room +
                                 scoreLength * (PairEncoder::kMaxPairBytes + PairEncoder::kProgramBytes) +
                                 PairEncoder::kEndBytes;
        buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        adviseSequentialFill(buffer_.get(), size);
        bodyStart_ = buffer_.get() + room;
        p_ = bodyStart_;
    }

    void appendPair(std::uint8_t note, std::uint32_t length, std::size_t) {
        flush();
        open_ = {note, length, {}, false};
        hasOpen_ = true;
    }

    void replaceLastPair(std::uint8_t note, std::uint32_t length, std::size_t) {
        if (hasOpen_) {
            open_.note = note;
            open_.length = length;
        } else if (p_ == bodyStart_) {
            head_ = HeadPair{note, length, {}, false};
        } else {
            throw std::logic_error("the notes track has no pair to replace");
        }
    }

    void appendProgram(std::uint8_t program, std::size_t) {
        flush();
        p_ = encoder_.program(p_, program);
    }

    // The whole file.
    MidiBytes finish(const ReadEnd& end) {
        flush();
        p_ = PairEncoder::end(p_);
        std::uint8_t* trackStart = bodyStart_;
        if (end.inSetting) {
            if (head_.isTemplate) {
                head_.note = end.note;
                head_.length = end.length;
            }
            std::uint8_t pair[PairEncoder::kMaxPairBytes];
            const std::size_t n =
                static_cast<std::size_t>(encoder_.pair(pair, head_.note, head_.note, head_.length) - pair);
            trackStart -= n;
            std::memcpy(trackStart, pair, n);
        }
        const std::uint64_t length = static_cast<std::uint64_t>(p_ - trackStart);
        if (length > 0xFFFFFFFFu) {
            throw std::out_of_range("a MIDI track chunk holds at most 4294967295 bytes");
        }
        std::uint8_t* start = trackStart - kChunkHeadBytes;
        const std::uint8_t chunkHead[kChunkHeadBytes] = {'M',
                                                         'T',
                                                         'r',
                                                         'k',
                                                         static_cast<std::uint8_t>(length >> 24),
                                                         static_cast<std::uint8_t>(length >> 16),
                                                         static_cast<std::uint8_t>(length >> 8),
                                                         static_cast<std::uint8_t>(length)};
        std::memcpy(start, chunkHead, kChunkHeadBytes);
        start -= front_.size();
        std::memcpy(start, front_.data(), front_.size());
        return MidiBytes{std::move(buffer_), {start, p_}};
    }

private:
    static constexpr std::size_t kChunkHeadBytes = 8;

    void flush() {
        if (hasOpen_) {
            p_ = encoder_.pair(p_, open_.note, open_.note, open_.length);
            hasOpen_ = false;
        }
    }

    PairEncoder encoder_;
    std::vector<std::uint8_t> front_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint8_t* bodyStart_ = nullptr;
    std::uint8_t* p_ = nullptr;
    HeadPair head_;
    HeadPair open_;
    bool hasOpen_ = false;
};

}  // namespace

MidiFile MidiCreate::makeSimpleMidi() {
    MidiFile file;
    file.header.ticksPerBeat = 400;
    file.header.numTracks = 2;
    file.header.format = 1;

    MidiTrack setup;
    TimeSignatureEvent timeSignature;
    timeSignature.numerator = 4;
    timeSignature.denominator = 4;
    timeSignature.metronome = 24;
    timeSignature.setThirtyseconds(8);
    setup.emplace_back(timeSignature);

    SetTempoEvent tempo;
    tempo.microsecondsPerBeat = 487804;
    setup.emplace_back(tempo);

    ProgramChangeMidiEvent program;
    program.channel = 1;
    program.programNumber = 1;
    setup.emplace_back(program);

    EndOfTrackEvent end;
    setup.emplace_back(end);

    MidiTrack notes;
    NoteOnEvent on;
    on.noteNumber = 80;
    on.velocity = 100;
    on.channel = 1;
    on.deltaTime = 0;
    notes.emplace_back(on);

    NoteOffEvent off;
    off.noteNumber = 80;
    off.channel = 1;
    off.velocity = 0;
    off.deltaTime = 400;
    notes.emplace_back(off);

    notes.emplace_back(end);

    file.tracks.push_back(std::move(setup));
    file.tracks.push_back(std::move(notes));
    return file;
}

void MidiCreate::printMifiFile(const MidiFile& file, std::ostream& log) {
    const MidiHeader& h = file.header;
    log << "MidiHeader " << text(h.unused1) << ' ' << h.ticksPerBeat << ' ' << text(h.unused3) << ' '
        << h.numTracks << ' ' << h.format << ' ' << text(h.unused6) << '\n';
    for (const MidiTrack& track : file.tracks) {
        // Read as events: a compact track makes each on the spot.
        for (const TrackEvent& event : track) {
            std::visit(Overloaded{
                           [&](const NoteOnEvent& e) {
                               log << "nodeOn " << e.noteNumber << ' ' << e.velocity
                                   << " channel=" << e.channel << ' ' << e.deltaTime << ' '
                                   << text(e.noteFlag) << '\n';
                           },
                           [&](const NoteOffEvent& e) {
                               log << "nodeOff " << e.noteNumber << ' ' << e.velocity << ' ' << e.channel
                                   << ' ' << e.deltaTime << ' ' << text(e.noteFlag) << '\n';
                           },
                           [&](const ProgramChangeMidiEvent& e) {
                               log << "改变乐器 " << e.channel << ' ' << e.programNumber << '\n';
                           },
                           [&](const SetTempoEvent& e) {
                               log << "SetTempoEvent " << e.microsecondsPerBeat << ' ' << text(e.meta)
                                   << '\n';
                           },
                           [&](const TimeSignatureEvent& e) {
                               log << "TimeSignatureEvent " << e.numerator << '/' << e.denominator << ' '
                                   << e.metronome << ' ' << text(e.thirtyseconds()) << '\n';
                           },
                           [&](const EndOfTrackEvent& e) { log << "End " << text(e.meta) << '\n'; },
                       },
                       event);
            const MidiEvent& base = common(event);
            log << "type=" << toString(base.type) << " deltaTime=" << base.deltaTime
                << " meta=" << text(isMeta(event)) << " running=" << text(base.running)
                << " lastEventTypeByte=" << text(base.lastEventTypeByte())
                << " useByteForNode=" << text(base.useByteForNode) << '\n';
        }
        log << "\n\n" << '\n';
    }
}

void MidiCreate::raiseTemplateNoteOns(MidiFile& file) {
    for (MidiTrack& track : file.tracks) track.raiseNoteOns(7);
}

namespace {

// The template, dumped to the log, and the log's head lines: what every conversion starts with.
// Returns the working pair (copied for every note), its note-on raised after the dump.
std::pair<NoteOnEvent, NoteOffEvent> beginConversion(MidiFile& file, std::ostream& log, LogLines& out) {
    MidiCreate::printMifiFile(file, log);
    MidiCreate::raiseTemplateNoteOns(file);
    out.line("----------------");
    out.line(std::to_string(file.tracks.size()));
    const MidiHeader& h = file.header;
    out.line("head " + text(h.unused6) + " " + text(h.unused3) + " " + text(h.numTracks) + " " +
             text(h.ticksPerBeat) + " " + text(h.unused3));

    const MidiTrack& notes = std::as_const(file.tracks.at(1));
    if (notes.size() != 3 || !std::holds_alternative<NoteOnEvent>(notes[0]) ||
        !std::holds_alternative<NoteOffEvent>(notes[1]) ||
        !std::holds_alternative<EndOfTrackEvent>(notes[2])) {
        throw std::logic_error(
            "the notes track must be the working note-on and note-off and the end of the track");
    }
    std::pair<NoteOnEvent, NoteOffEvent> work{std::get<NoteOnEvent>(notes[0]),
                                              std::get<NoteOffEvent>(notes[1])};
    work.first.deltaTime = 0;
    work.second.deltaTime = kBaseLength;
    // Every pair of the track is made of the working pair's channel and velocities and otherwise
    // default fields: that is all the compact form keeps.
    NoteOnEvent plainOn;
    plainOn.noteNumber = work.first.noteNumber;
    plainOn.velocity = work.first.velocity;
    plainOn.channel = work.first.channel;
    NoteOffEvent plainOff;
    plainOff.noteNumber = work.second.noteNumber;
    plainOff.velocity = work.second.velocity;
    plainOff.channel = work.first.channel;
    plainOff.deltaTime = kBaseLength;
    if (!(work.first == plainOn) || !(work.second == plainOff) || work.first.noteNumber < 0 ||
        work.first.noteNumber > 127) {
        throw std::logic_error("the working pair must hold only a note, a channel and velocities");
    }
    return work;
}

// Reads the whole score into `track` (CompactTrackBuilder or DirectFileWriter): pairs appended,
// the pair made last replaced by a mark, program changes. Throws ScoreError at the first
// character that would leave the format.
template <class Track>
ReadEnd readScore(std::u16string_view score, const NoteOnEvent& workOn, LogLines& out, Track& track) {
    reader::ReaderState start;
    start.note = workOn.noteNumber;
    const reader::ReaderState state = reader::readRange(score, 0, score.size(), start, out, track);
    return ReadEnd{state.inSetting, static_cast<std::uint8_t>(state.note),
                   static_cast<std::uint32_t>(state.length)};
}

}  // namespace

MidiFile MidiCreate::makeTextToMidiFile(std::u16string_view score, std::ostream& log,
                                        ScoreTimeline* timeline) {
    MidiFile file = makeSimpleMidi();
    LogLines out(log);
    const auto [workOn, workOff] = beginConversion(file, log, out);
    CompactTrackBuilder track(workOn, workOff, score.size(), timeline != nullptr);
    const ReadEnd end = readScore(score, workOn, out, track);
    file.tracks[1] = track.finish(end, timeline);
    return file;
}

void MidiCreate::makeTextToMidi(std::u16string_view score, const std::filesystem::path& outputPath,
                                std::ostream& log, ScoreTimeline* timeline) {
    if (timeline != nullptr) {
        MidiFile file = makeTextToMidiFile(score, log, timeline);
        MidiWriter().writeMidiToFile(file, outputPath);
        return;
    }
    // Nothing needs the model: the file is written as the score is read.
    const MidiBytes file = makeTextToMidiBytes(score, log);
    writeFileAtomically(outputPath, file.bytes);
}

MidiBytes MidiCreate::makeTextToMidiBytes(std::u16string_view score, std::ostream& log) {
    MidiFile file = makeSimpleMidi();
    LogLines out(log);
    const auto [workOn, workOff] = beginConversion(file, log, out);
    DirectFileWriter track(file, workOn, workOff, score.size());
    const ReadEnd end = readScore(score, workOn, out, track);
    out.flush();
    return track.finish(end);
}

}  // namespace sonvaro
