// The converter as it was before the notes track became compact: two full events per note
// pair in a vector, edited at its end. Kept as the reference the compact track is compared with
// (tests only; the shipped converter no longer has this code).
#include "legacy_converter.h"

#include <array>
#include <charconv>
#include <stdexcept>
#include <string>
#include <utility>

#include "midi/byte_writer.h"
#include "tool/MidiCreate.h"
#include "tool/utf8.h"

namespace sonvaro::legacy {

namespace {

using EventTrack = std::vector<TrackEvent>;

constexpr std::int64_t kBaseLength = 400;  // one quarter note at 400 ticks per beat

std::string text(std::int64_t v) { return std::to_string(v); }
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

// The notes track while the score is read. The converter only ever touches its two ends: it
// inserts before the end-of-track event, removes the two events before it, and at the end
// removes the first two events (the template pair, or whatever pair took its place). Keeping
// the first two events apart from the rest makes every one of these cheap, with the rest sized
// once for the longest result the score can give and never shifted, except to put the first two
// back in front when they stay.
//
// With `recordSources`, each event also keeps the score characters that made it, so that the
// finished track can be told as a timeline (which characters sound when).
struct SourceSpan {
    std::uint32_t first = ScoreTimeline::kNoCharacter;
    std::uint32_t end = ScoreTimeline::kNoCharacter;
};

class NotesTrackEditor {
public:
    NotesTrackEditor(EventTrack& track, std::size_t scoreLength, bool recordSources)
        : recordSources_(recordSources) {
        if (track.empty()) {
            throw std::logic_error("the notes track has no end-of-track event");
        }
        end_ = track.back();
        const std::size_t before = track.size() - 1;
        headCount_ = before < 2 ? before : 2;
        for (std::size_t k = 0; k < headCount_; ++k) {
            head_[k] = track[k];
        }
        // Each character adds at most one pair (or one program change inside a setting).
        body_.reserve(2 * scoreLength + track.size() + 2);
        body_.insert(body_.end(), track.begin() + static_cast<std::ptrdiff_t>(headCount_), track.end() - 1);
        if (recordSources_) {
            bodySources_.reserve(body_.capacity());
            bodySources_.assign(body_.size(), SourceSpan{});
        }
    }

    template <class Event>
    void insertBeforeLast(const Event& event, SourceSpan source) {
        if (headCount_ < 2 && body_.empty()) [[unlikely]] {
            headSources_[headCount_] = source;
            head_[headCount_++] = event;
        } else {
            body_.emplace_back(event);
            if (recordSources_) {
                bodySources_.push_back(source);
            }
        }
    }

    // Where the pair before the end-of-track event was made (what a mark edits).
    SourceSpan lastSource() const {
        if (!body_.empty()) {
            return recordSources_ ? bodySources_.back() : SourceSpan{};
        }
        return headCount_ > 0 ? headSources_[headCount_ - 1] : SourceSpan{};
    }

    void removeTwoBeforeLast() {
        for (int k = 0; k < 2; ++k) {
            if (!body_.empty()) {
                body_.pop_back();
                if (recordSources_) {
                    bodySources_.pop_back();
                }
            } else if (headCount_ > 0) {
                --headCount_;
                headIsTemplatePair_ = false;
            }
        }
    }

    bool headIsTemplatePair() const { return headIsTemplatePair_ && headCount_ == 2; }
    TrackEvent& head(std::size_t k) { return head_[k]; }
    void markHeadWithoutSource() { headSources_.fill(SourceSpan{}); }

    EventTrack finish(bool removeFirstTwo, ScoreTimeline* timeline) {
        if (!removeFirstTwo) {
            body_.insert(body_.begin(), head_.begin(),
                         head_.begin() + static_cast<std::ptrdiff_t>(headCount_));
            if (recordSources_) {
                bodySources_.insert(bodySources_.begin(), headSources_.begin(),
                                    headSources_.begin() + static_cast<std::ptrdiff_t>(headCount_));
            }
        }
        if (timeline != nullptr) {
            describe(*timeline);
        }
        body_.push_back(end_);
        return std::move(body_);
    }

private:
    void describe(ScoreTimeline& timeline) const {
        timeline.notes.clear();
        timeline.programs.clear();
        timeline.notes.reserve(body_.size() / 2);
        std::int64_t tick = 0;
        for (std::size_t k = 0; k < body_.size(); ++k) {
            const TrackEvent& event = body_[k];
            tick += common(event).deltaTime;
            if (const auto* on = std::get_if<NoteOnEvent>(&event)) {
                TimedNote note;
                note.charIndex = bodySources_[k].first;
                note.charEnd = bodySources_[k].end;
                note.startTick = tick;
                note.noteNumber = static_cast<std::uint8_t>(on->noteNumber);
                const auto* off = k + 1 < body_.size() ? std::get_if<NoteOffEvent>(&body_[k + 1]) : nullptr;
                note.lengthTicks = off != nullptr ? static_cast<std::uint32_t>(off->deltaTime) : 0;
                timeline.notes.push_back(note);
            } else if (const auto* program = std::get_if<ProgramChangeMidiEvent>(&event)) {
                timeline.programs.push_back(
                    {bodySources_[k].first, tick, static_cast<std::uint8_t>(program->programNumber)});
            }
        }
    }

    bool recordSources_;
    std::array<TrackEvent, 2> head_;
    std::array<SourceSpan, 2> headSources_{};
    std::vector<SourceSpan> bodySources_;
    std::size_t headCount_ = 0;
    bool headIsTemplatePair_ = true;
    EventTrack body_;
    TrackEvent end_;
};

// A "p" value: optional sign and decimal digits, spaces and tabs around them, 0-127.
std::optional<std::int64_t> parseProgram(std::u16string_view value) {
    auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    while (!value.empty() && isBlank(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && isBlank(value.back())) {
        value.remove_suffix(1);
    }
    bool negative = false;
    if (!value.empty() && (value.front() == u'+' || value.front() == u'-')) {
        negative = value.front() == u'-';
        value.remove_prefix(1);
    }
    if (value.empty()) {
        return std::nullopt;
    }
    std::int64_t number = 0;
    for (char16_t c : value) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        number = number * 10 + (c - u'0');
        if (number > 127) {
            return std::nullopt;
        }
    }
    if (negative && number != 0) {
        return std::nullopt;
    }
    return number;
}

enum class SettingState { AwaitingKey, ReadingKey, ReadingValue };

}  // namespace

std::vector<TrackEvent> makeNotesTrack(std::u16string_view score, std::ostream& log,
                                       ScoreTimeline* timeline) {
    MidiFile file = MidiCreate::makeSimpleMidi();
    MidiCreate::printMifiFile(file, log);
    MidiCreate::raiseTemplateNoteOns(file);

    LogLines out(log);
    out.line("----------------");
    out.line(std::to_string(file.tracks.size()));
    const MidiHeader& h = file.header;
    out.line("head " + text(h.unused6) + " " + text(h.unused3) + " " + text(h.numTracks) + " " +
             text(h.ticksPerBeat) + " " + text(h.unused3));

    EventTrack notes = file.tracks.at(1).events();
    std::size_t onAt = notes.size();
    std::size_t offAt = notes.size();
    for (std::size_t k = 0; k < notes.size(); ++k) {
        if (std::holds_alternative<NoteOnEvent>(notes[k])) {
            onAt = k;
        } else if (std::holds_alternative<NoteOffEvent>(notes[k])) {
            offAt = k;
        }
    }
    if (onAt != 0 || offAt != 1) {
        throw std::logic_error("the notes track must begin with the working note-on and note-off");
    }

    NotesTrackEditor track(notes, score.size(), timeline != nullptr);
    // The working pair: edited as the score is read, copied for every note. While the template
    // pair is still at the head of the track these values are the template pair's own; they are
    // put back there at the end if it stays.
    NoteOnEvent work = std::get<NoteOnEvent>(track.head(0));
    NoteOffEvent workOff = std::get<NoteOffEvent>(track.head(1));
    work.deltaTime = 0;
    workOff.deltaTime = kBaseLength;
    std::int64_t& length = workOff.deltaTime;

    auto appendPair = [&](SourceSpan source) {
        NoteOnEvent on;
        on.noteNumber = work.noteNumber;
        on.velocity = work.velocity;
        on.channel = work.channel;
        on.deltaTime = work.deltaTime;
        on.setLastEventTypeByte(work.lastEventTypeByte());
        NoteOffEvent off;
        off.channel = workOff.channel;
        off.velocity = workOff.velocity;
        off.deltaTime = workOff.deltaTime;
        off.setLastEventTypeByte(workOff.lastEventTypeByte());
        off.noteNumber = on.noteNumber;  // every note-off releases the key its note-on struck
        track.insertBeforeLast(on, source);
        track.insertBeforeLast(off, source);
    };

    // Note numbers for the digits 0 to 9: the major scale from 85, and 12 for the rest "0".
    static constexpr std::array<std::int64_t, 10> kDigitNote{12, 85, 87, 89, 90, 92, 94, 96, 97, 98};

    auto here = [](std::size_t i) {
        return SourceSpan{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1)};
    };

    bool inSetting = false;
    SettingState state = SettingState::AwaitingKey;
    std::size_t start = 0;
    std::u16string_view key;

    for (std::size_t i = 0; i < score.size(); ++i) {
        const char16_t c = score[i];

        if (inSetting) {
            switch (state) {
            case SettingState::AwaitingKey:
                if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) {
                    state = SettingState::ReadingKey;
                }
                break;
            case SettingState::ReadingKey:
                if (c == u':' || c == u' ') {
                    key = score.substr(start, i - start);
                    start = i + 1;
                    state = SettingState::ReadingValue;
                }
                break;
            case SettingState::ReadingValue:
                if ((c == u',' || c == u']') && key == u"p") {
                    const std::u16string_view value = score.substr(start, i - start);
                    const std::optional<std::int64_t> number = parseProgram(value);
                    if (!number) {
                        out.flush();
                        throw ScoreError::at(score, i, ScoreError::Kind::ProgramValue, 0,
                                             "program value " + quoteScoreValue(value) +
                                                 " is not an integer from 0 to 127");
                    }
                    ProgramChangeMidiEvent program;
                    program.channel = 1;
                    program.programNumber = *number;
                    program.deltaTime = 0;
                    track.insertBeforeLast(program, here(i));
                }
                break;
            }
            if (c == u']') {
                inSetting = false;
                appendPair(here(i));
            }
            continue;
        }

        bool mark = false;
        switch (c) {
        case u'0':
        case u'1':
        case u'2':
        case u'3':
        case u'4':
        case u'5':
        case u'6':
        case u'7':
        case u'8':
        case u'9':
            work.noteNumber = kDigitNote[static_cast<std::size_t>(c - u'0')];
            length = kBaseLength;
            out.digitLine(c, work.noteNumber);
            break;
        case u'+':
            work.noteNumber += 12;
            mark = true;
            break;
        case u'-':
            work.noteNumber -= 12;
            mark = true;
            break;
        case u'#':
            work.noteNumber += 1;
            mark = true;
            break;
        case u'/':
            length /= 2;
            mark = true;
            break;
        case u'_':
            length *= 2;
            mark = true;
            break;
        case u'.':
            length += kBaseLength / 2;
            mark = true;
            break;
        case u',':
            length += kBaseLength / 4;
            mark = true;
            break;
        case u'[':
            inSetting = true;
            start = i + 1;
            state = SettingState::AwaitingKey;
            break;
        case u']': break;
        default:
            work.noteNumber = 12;
            out.line("\n");
            break;
        }

        if (work.noteNumber < 0 || work.noteNumber > 127) {
            out.flush();
            throw ScoreError::at(score, i, ScoreError::Kind::NoteOutOfRange, work.noteNumber,
                                 "note number " + std::to_string(work.noteNumber) + " is outside 0-127");
        }
        SourceSpan source = here(i);
        if (mark) {
            // A mark edits the note made last: the new pair stands for every character since
            // the one that began it.
            if (const SourceSpan edited = track.lastSource(); edited.first != ScoreTimeline::kNoCharacter) {
                source.first = edited.first;
            }
            if (length > kMaxVarInt) {
                out.flush();
                throw ScoreError::at(score, i, ScoreError::Kind::LengthTooLong, length,
                                     "note length of " + std::to_string(length) + " ticks is longer than " +
                                         std::to_string(kMaxVarInt) + ", the longest time a MIDI file holds");
            }
            // The mark replaces the pair produced last.
            track.removeTwoBeforeLast();
        }
        if (!inSetting) {
            appendPair(source);
        }
    }

    if (inSetting && track.headIsTemplatePair()) {
        // The text ended inside a setting: the template pair stays and is written as a note.
        workOff.noteNumber = work.noteNumber;
        track.head(0) = work;
        track.head(1) = workOff;
        track.markHeadWithoutSource();
    }
    return track.finish(!inSetting, timeline);
}

}  // namespace sonvaro::legacy
