#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "midi/byte_writer.h"
#include "tool/score_error.h"

// The reading of a score, character by character, shared by the whole conversion (MidiCreate)
// and the one that starts again at an edit (IncrementalTimeline). What the reading remembers
// between two characters is all in ReaderState, so a reading can stop anywhere and go on later
// from a copy of it.
namespace sonvaro::reader {

inline constexpr std::int64_t kBaseLength = 400;  // one quarter note at 400 ticks per beat

// The setting parser's letter test: ASCII "A" to "Z" and "a" to "z" only.
inline bool isLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

enum class SettingState : std::uint8_t { AwaitingKey, ReadingKey, ReadingValue };

struct ReaderState {
    std::int64_t note = 0;  // the working note-on's number
    std::int64_t length = kBaseLength;
    bool inSetting = false;
    SettingState setting = SettingState::AwaitingKey;
    bool keyIsP = false;    // the key read last is exactly "p" (the only key with an effect)
    std::size_t start = 0;  // where the setting's key or value began
};

// A "p" value: optional sign and decimal digits, spaces and tabs around them, 0-127.
std::optional<std::int64_t> parseProgram(std::u16string_view value);

// A mark edits the pair made last instead of making one.
inline bool isMark(char16_t c) {
    return c == u'+' || c == u'-' || c == u'#' || c == u'/' || c == u'_' || c == u'.' || c == u',';
}

// A console that prints nothing.
struct NoLog {
    static constexpr bool enabled() { return false; }
    void digitLine(char16_t, std::int64_t) {}
    void line(std::string_view) {}
    void flush() {}
};

// Reads score[from, to) into `track`, which takes appendPair(note, length, i),
// replaceLastPair(note, length, i) and appendProgram(program, i). `state` is where the reading
// stands before `from`; returns where it stands after `to`. Throws ScoreError at the first
// character that would leave the format; `track` has then taken what the characters before the
// fault made.
template <class Track, class Log>
ReaderState readRange(std::u16string_view score, std::size_t from, std::size_t to, const ReaderState& state,
                      Log& out, Track& track) {
    // Note numbers for the digits 0 to 9: the major scale from 85, and 12 for the rest "0".
    static constexpr std::array<std::int64_t, 10> kDigitNote{12, 85, 87, 89, 90, 92, 94, 96, 97, 98};

    // Locals, not the state's fields: the output's byte stores cannot touch them. Whether a
    // setting is open and how far it is read are one variable: one register fewer in the loop.
    enum class Mode : std::uint8_t { Notes, AwaitingKey, ReadingKey, ReadingValue };
    std::int64_t note = state.note;
    std::int64_t length = state.length;
    const bool logging = out.enabled();
    Mode mode = !state.inSetting                             ? Mode::Notes
                : state.setting == SettingState::AwaitingKey ? Mode::AwaitingKey
                : state.setting == SettingState::ReadingKey  ? Mode::ReadingKey
                                                             : Mode::ReadingValue;
    bool keyIsP = state.keyIsP;
    std::size_t start = state.start;

    for (std::size_t i = from; i < to; ++i) {
        const char16_t c = score[i];

        if (mode != Mode::Notes) {
            switch (mode) {
            case Mode::Notes:
            case Mode::AwaitingKey:
                if (isLetter(c)) {
                    mode = Mode::ReadingKey;
                }
                break;
            case Mode::ReadingKey:
                if (c == u':' || c == u' ') {
                    keyIsP = score.substr(start, i - start) == u"p";
                    start = i + 1;
                    mode = Mode::ReadingValue;
                }
                break;
            case Mode::ReadingValue:
                if ((c == u',' || c == u']') && keyIsP) {
                    const std::u16string_view value = score.substr(start, i - start);
                    const std::optional<std::int64_t> number = parseProgram(value);
                    if (!number) {
                        out.flush();
                        throw ScoreError::at(score, i, ScoreError::Kind::ProgramValue, 0,
                                             "program value " + quoteScoreValue(value) +
                                                 " is not an integer from 0 to 127");
                    }
                    track.appendProgram(static_cast<std::uint8_t>(*number), i);
                }
                break;
            }
            if (c == u']') {
                mode = Mode::Notes;
                track.appendPair(static_cast<std::uint8_t>(note), static_cast<std::uint32_t>(length), i);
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
            note = kDigitNote[static_cast<std::size_t>(c - u'0')];
            length = kBaseLength;
            if (logging) {
                out.digitLine(c, note);
            }
            break;
        case u'+':
            note += 12;
            mark = true;
            break;
        case u'-':
            note -= 12;
            mark = true;
            break;
        case u'#':
            note += 1;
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
            mode = Mode::AwaitingKey;
            start = i + 1;
            break;
        case u']': break;
        default:
            note = 12;
            if (logging) {
                out.line("\n");
            }
            break;
        }

        if (note < 0 || note > 127) {
            out.flush();
            throw ScoreError::at(score, i, ScoreError::Kind::NoteOutOfRange, note,
                                 "note number " + std::to_string(note) + " is outside 0-127");
        }
        if (mark) {
            if (length > kMaxVarInt) {
                out.flush();
                throw ScoreError::at(score, i, ScoreError::Kind::LengthTooLong, length,
                                     "note length of " + std::to_string(length) + " ticks is longer than " +
                                         std::to_string(kMaxVarInt) + ", the longest time a MIDI file holds");
            }
            // The mark replaces the pair produced last.
            track.replaceLastPair(static_cast<std::uint8_t>(note), static_cast<std::uint32_t>(length), i);
        } else if (mode == Mode::Notes) {
            track.appendPair(static_cast<std::uint8_t>(note), static_cast<std::uint32_t>(length), i);
        }
    }
    const SettingState setting = mode == Mode::ReadingKey     ? SettingState::ReadingKey
                                 : mode == Mode::ReadingValue ? SettingState::ReadingValue
                                                              : SettingState::AwaitingKey;
    return ReaderState{note, length, mode != Mode::Notes, setting, keyIsP, start};
}

}  // namespace sonvaro::reader
