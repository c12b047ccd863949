#include "score/songbook_midi.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>

#include "io/output_file.h"
#include "midi/byte_writer.h"
#include "score/songbook_reader.h"
#include "song/song_midi.h"
#include "tool/score_error.h"

namespace sonvaro::score {

namespace {

constexpr int kMelodyChannel = 0;
constexpr int kAccompanimentChannel = 1;
constexpr int kAccompanimentProgram = 24;  // nylon-string guitar: a singer's accompaniment
constexpr int kMaxTicksPerQuarter = 0x7FFF;
// A grace note sounds a 32nd note, just before the beat of its note.
const Fraction kGraceLength(1, 32);

// One message of a track at its tick; `order` sorts what falls on one tick: note-offs first,
// then settings and words, then note-ons.
struct TimedMessage {
    std::int64_t tick = 0;
    int order = 0;
    std::vector<std::uint8_t> bytes;
};

enum Order { Off = 0, Meta = 1, Words = 2, On = 3 };

std::vector<std::uint8_t> metaMessage(std::uint8_t type, std::vector<std::uint8_t> data) {
    ByteWriter writer;
    writer.writeUInt8(0xFF);
    writer.writeUInt8(type);
    writer.writeVarInt(static_cast<std::int64_t>(data.size()));
    writer.writeBytes(data);
    return writer.buffer;
}

std::vector<std::uint8_t> textMessage(std::uint8_t type, std::string_view text) {
    return metaMessage(type, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::uint8_t> tempoMessage(std::int64_t microsecondsPerQuarter) {
    return metaMessage(0x51, {static_cast<std::uint8_t>(microsecondsPerQuarter >> 16),
                              static_cast<std::uint8_t>(microsecondsPerQuarter >> 8),
                              static_cast<std::uint8_t>(microsecondsPerQuarter)});
}

std::vector<std::uint8_t> meterMessage(const song::SongMeter& meter) {
    int power = 0;
    while ((1 << power) < meter.beatType) ++power;
    return metaMessage(0x58, {static_cast<std::uint8_t>(meter.beats), static_cast<std::uint8_t>(power),
                              static_cast<std::uint8_t>(meter.midiClocksPerClick()), 8});
}

std::vector<std::uint8_t> keyMessage(const song::SongKey& key) {
    return metaMessage(0x59, {static_cast<std::uint8_t>(static_cast<std::int8_t>(key.fifths())), 0});
}

std::int64_t microsecondsFor(int tempo) { return 60'000'000 / tempo; }

void writeTrack(ByteWriter& out, std::vector<TimedMessage> messages) {
    std::stable_sort(messages.begin(), messages.end(), [](const TimedMessage& a, const TimedMessage& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    ByteWriter track;
    std::int64_t at = 0;
    for (const TimedMessage& message : messages) {
        track.writeVarInt(message.tick - at);
        at = message.tick;
        track.writeBytes(message.bytes);
    }
    track.writeVarInt(0);
    track.writeBytes(metaMessage(0x2F, {}));
    out.writeChunk(DataChunk{"MTrk", std::move(track.buffer)});
}

int velocityOf(const std::string& dynamic, int current) {
    static const std::pair<const char*, int> kVelocities[] = {
        {"pppp", 20}, {"ppp", 30}, {"pp", 45},   {"p", 60},     {"mp", 75},   {"mf", 90},
        {"f", 105},   {"ff", 115}, {"fff", 122}, {"ffff", 127}, {"sfz", 112}, {"fp", 105},
    };
    for (const auto& [name, velocity] : kVelocities) {
        if (dynamic == name) return velocity;
    }
    return current;
}

// A note as it sounds; kept small, as a long song holds millions of them.
struct SoundingNote {
    int pitch = 0;
    std::int64_t on = 0;
    std::int64_t off = 0;
    int velocity = 90;
    const std::string* lyric = nullptr;  // the syllable it sings (held by the score)
};

// One end of a note (or its words) on the track: sorted with the other messages by tick and order.
struct NoteEdge {
    std::int64_t tick = 0;
    std::uint32_t note = 0;
    std::uint8_t order = 0;
};

// A track of `notes` on `channel` beside `others` (program changes): the notes' messages are
// made as they are written, never held as messages.
void writeNotesTrack(ByteWriter& out, std::vector<TimedMessage> others,
                     const std::vector<SoundingNote>& notes, int channel) {
    std::vector<NoteEdge> edges;
    edges.reserve(notes.size() * 2);
    for (std::size_t k = 0; k < notes.size(); ++k) {
        const auto index = static_cast<std::uint32_t>(k);
        if (notes[k].lyric != nullptr) edges.push_back({notes[k].on, index, Words});
        edges.push_back({notes[k].on, index, On});
        edges.push_back({notes[k].off, index, Off});
    }
    std::stable_sort(edges.begin(), edges.end(), [](const NoteEdge& a, const NoteEdge& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    std::stable_sort(others.begin(), others.end(), [](const TimedMessage& a, const TimedMessage& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    ByteWriter track;
    std::int64_t at = 0;
    std::size_t e = 0;
    std::size_t o = 0;
    while (e < edges.size() || o < others.size()) {
        const bool takeOther =
            o < others.size() && (e == edges.size() || others[o].tick < edges[e].tick ||
                                  (others[o].tick == edges[e].tick && others[o].order <= edges[e].order));
        if (takeOther) {
            track.writeVarInt(others[o].tick - at);
            at = others[o].tick;
            track.writeBytes(others[o].bytes);
            ++o;
            continue;
        }
        const NoteEdge& edge = edges[e++];
        const SoundingNote& note = notes[edge.note];
        track.writeVarInt(edge.tick - at);
        at = edge.tick;
        if (edge.order == Words) {
            song::writeMetaText(track, 0x05, *note.lyric);
        } else if (edge.order == On) {
            track.writeUInt8(0x90 | channel);
            track.writeUInt8(note.pitch);
            track.writeUInt8(note.velocity);
        } else {
            track.writeUInt8(0x80 | channel);
            track.writeUInt8(note.pitch);
            track.writeUInt8(64);
        }
    }
    track.writeVarInt(0);
    track.writeBytes(metaMessage(0x2F, {}));
    out.writeChunk(DataChunk{"MTrk", std::move(track.buffer)});
}

MidiBytes ownBytes(std::vector<std::uint8_t> bytes) {
    MidiBytes file;
    file.storage = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());
    std::memcpy(file.storage.get(), bytes.data(), bytes.size());
    file.bytes = std::span<const std::uint8_t>(file.storage.get(), bytes.size());
    return file;
}

// The note of pitch class `pc` in [low, low + 12).
int inOctaveFrom(int low, int pc) { return low + ((pc - low) % 12 + 12) % 12; }

}  // namespace

std::int64_t songbookTicksPerQuarter(const Score& score) {
    std::int64_t perWhole = kSongbookTicksPerQuarter * 4;
    for (const Part& part : score.parts) {
        for (const Bar& bar : part.bars) {
            for (const Event& event : bar.events) {
                const std::int64_t needed = std::lcm(perWhole, event.duration.denominator());
                if (needed / 4 > kMaxTicksPerQuarter) {
                    throw ScoreError(ScoreError::Kind::NotationFault, 0, event.pos.index, event.pos.line,
                                     event.pos.column,
                                     "this tuplet needs a finer time grid than a MIDI file holds");
                }
                perWhole = needed;
            }
        }
    }
    return perWhole / 4;
}

MidiBytes makeSongbookMidi(const Score& score, const SongbookMidiOptions& options) {
    const std::int64_t tpq = songbookTicksPerQuarter(score);
    const std::int64_t perWhole = tpq * 4;
    auto ticks = [perWhole](Fraction f) { return f.ticks(perWhole); };

    std::vector<TimedMessage> setup;
    if (!score.fields.title.empty()) setup.push_back({0, Meta, textMessage(0x03, score.fields.title)});
    setup.push_back({0, Meta, meterMessage(score.meter)});
    setup.push_back({0, Meta, keyMessage(score.key)});
    setup.push_back({0, Meta, tempoMessage(microsecondsFor(score.tempo))});

    std::vector<TimedMessage> melody;
    std::vector<TimedMessage> accompaniment;
    std::vector<SoundingNote> notes;
    std::vector<SoundingNote> chords;

    const Part* part = score.parts.empty() ? nullptr : &score.parts.front();
    int lowestMelody = 127;
    if (part != nullptr) {
        for (const Bar& bar : part->bars) {
            for (const Event& event : bar.events) {
                if (event.isNote())
                    lowestMelody = std::min(lowestMelody, event.pitch.midiNote(bar.key.tonicNote()));
            }
        }
    }
    if (lowestMelody == 127) lowestMelody = 60;

    if (part != nullptr) {
        std::size_t written = 0;
        for (const Bar& bar : part->bars) written += bar.events.size();
        notes.reserve(written + written / 4);
        melody.push_back(
            {0,
             Meta,
             {static_cast<std::uint8_t>(0xC0 | kMelodyChannel), static_cast<std::uint8_t>(part->program)}});
        // The tempo, key and metre in force at each bar's start as written, so that a passage
        // played again after a change sounds as it did the first time.
        std::vector<int> tempoAt(part->bars.size(), score.tempo);
        int tempo = score.tempo;
        for (std::size_t b = 0; b < part->bars.size(); ++b) {
            tempoAt[b] = tempo;
            for (const Change& change : part->bars[b].changes) {
                if (change.tempo) tempo = *change.tempo;
            }
        }

        int currentTempo = score.tempo;
        song::SongKey currentKey = score.key;
        song::SongMeter currentMeter = score.meter;
        int currentProgram = part->program;
        int velocity = 90;
        std::optional<std::size_t> tiedNote;  // a note whose tie goes on into the next event
        std::optional<ChordName> chordInForce;

        for (const Segment& segment : unfold(*part)) {
            for (std::size_t b = segment.firstBar; b < segment.firstBar + segment.barCount; ++b) {
                const Bar& bar = part->bars[b];
                const Fraction barStart = segment.soundingStart + (bar.start - segment.writtenStart);
                const std::int64_t barTick = ticks(barStart);
                if (bar.meter != currentMeter) {
                    currentMeter = bar.meter;
                    setup.push_back({barTick, Meta, meterMessage(currentMeter)});
                }
                if (bar.key != currentKey) {
                    currentKey = bar.key;
                    setup.push_back({barTick, Meta, keyMessage(currentKey)});
                }
                if (tempoAt[b] != currentTempo) {
                    currentTempo = tempoAt[b];
                    setup.push_back({barTick, Meta, tempoMessage(microsecondsFor(currentTempo))});
                }
                std::size_t nextChange = 0;
                song::SongKey key = bar.key;
                Fraction offset;
                // Chord starts within this bar (for the accompaniment)
                std::vector<std::pair<Fraction, ChordName>> chordStarts;
                for (const Event& event : bar.events) {
                    while (nextChange < bar.changes.size() && bar.changes[nextChange].offset <= offset) {
                        const Change& change = bar.changes[nextChange++];
                        const std::int64_t at = ticks(barStart + change.offset);
                        if (change.key) {
                            key = *change.key;
                            if (key != currentKey) {
                                currentKey = key;
                                setup.push_back({at, Meta, keyMessage(key)});
                            }
                        }
                        if (change.tempo && *change.tempo != currentTempo) {
                            currentTempo = *change.tempo;
                            setup.push_back({at, Meta, tempoMessage(microsecondsFor(currentTempo))});
                        }
                        if (change.program && *change.program != currentProgram) {
                            currentProgram = *change.program;
                            melody.push_back({at,
                                              Meta,
                                              {static_cast<std::uint8_t>(0xC0 | kMelodyChannel),
                                               static_cast<std::uint8_t>(currentProgram)}});
                        }
                    }
                    const Fraction start = barStart + offset;
                    const std::int64_t on = ticks(start);
                    const std::int64_t off = ticks(start + event.duration);
                    velocity = velocityOf(event.dynamic, velocity);
                    if (event.chord) chordStarts.emplace_back(offset, *event.chord);
                    offset += event.duration;

                    if (!event.isNote()) {
                        tiedNote.reset();
                        continue;
                    }
                    const int pitch = event.pitch.midiNote(key.tonicNote());
                    if (tiedNote && notes[*tiedNote].pitch == pitch && notes[*tiedNote].off == on) {
                        notes[*tiedNote].off = off;
                    } else {
                        // Grace notes sound just before the beat, taking their time from the note
                        // before (from this note when nothing comes before it).
                        std::int64_t principalOn = on;
                        if (!event.graces.empty()) {
                            const std::int64_t each = ticks(kGraceLength);
                            const std::int64_t total = each * static_cast<std::int64_t>(event.graces.size());
                            std::int64_t graceOn = on - total;
                            // The note before keeps some length (a note cut to none would be
                            // an off at its own on); else the graces take this note's time.
                            if (graceOn < 0 || (!notes.empty() && notes.back().on >= graceOn)) {
                                graceOn = on;
                                principalOn = std::min(on + total, off - 1);
                            }
                            if (!notes.empty() && notes.back().off > graceOn) notes.back().off = graceOn;
                            for (const GraceNote& grace : event.graces) {
                                // Graces that find no time left before their note (more of them
                                // than a short note holds) are not sounded: a note of no length
                                // would be an off before its on.
                                const std::int64_t graceOff = std::min(graceOn + each, principalOn);
                                if (graceOff <= graceOn) break;
                                notes.push_back({grace.pitch.midiNote(key.tonicNote()), graceOn, graceOff,
                                                 velocity, nullptr});
                                graceOn += each;
                            }
                        }
                        SoundingNote note{pitch, principalOn, off, velocity, nullptr};
                        const std::size_t verse = static_cast<std::size_t>(segment.pass - 1);
                        if (verse < event.lyrics.size() && !event.lyrics[verse].empty())
                            note.lyric = &event.lyrics[verse];
                        notes.push_back(note);
                    }
                    tiedNote = event.tieToNext ? std::optional<std::size_t>(notes.size() - 1) : std::nullopt;
                    if (event.fermata) {
                        // Held twice as long: the tempo halves for the note and comes back after it.
                        setup.push_back({on, Meta, tempoMessage(microsecondsFor(currentTempo) * 2)});
                        setup.push_back({off, Meta, tempoMessage(microsecondsFor(currentTempo))});
                    }
                }

                if (options.accompaniment) {
                    // The chord sounding at each beat (and at each chord name between beats): the
                    // bass on the bar's first beat, the chord on the others.
                    const Fraction beat = Fraction(bar.meter.beatTicks(), 1600);
                    std::vector<Fraction> times;
                    for (Fraction t; t < bar.length; t += beat) times.push_back(t);
                    for (const auto& [at, chord] : chordStarts) times.push_back(at);
                    std::sort(times.begin(), times.end());
                    times.erase(std::unique(times.begin(), times.end()), times.end());
                    std::size_t nextChord = 0;
                    // In a pickup the first written beat is not the bar's first beat.
                    const Fraction fullBar(bar.meter.beats, bar.meter.beatType);
                    const Fraction shift = (b == 0 && bar.pickup) ? fullBar - bar.length : Fraction();
                    for (std::size_t k = 0; k < times.size(); ++k) {
                        while (nextChord < chordStarts.size() && chordStarts[nextChord].first <= times[k]) {
                            chordInForce = chordStarts[nextChord++].second;
                        }
                        if (!chordInForce) continue;
                        const Fraction end = k + 1 < times.size() ? times[k + 1] : bar.length;
                        const std::int64_t from = ticks(barStart + times[k]);
                        const std::int64_t to = ticks(barStart + end);
                        const int chordLow = lowestMelody - 12;
                        if ((times[k] + shift).isZero()) {
                            const NoteName bass = chordInForce->bass.value_or(chordInForce->root);
                            chords.push_back(
                                {inOctaveFrom(chordLow - 12, bass.pitchClass()), from, to, 80, nullptr});
                        } else {
                            for (int interval : chordInForce->intervals()) {
                                const int pc = (chordInForce->root.pitchClass() + interval) % 12;
                                if (inOctaveFrom(chordLow, pc) >= 0)
                                    chords.push_back({inOctaveFrom(chordLow, pc), from, to, 70, nullptr});
                            }
                        }
                    }
                }
            }
        }
        (void)currentProgram;
    }

    if (options.accompaniment) {
        accompaniment.push_back({0,
                                 Meta,
                                 {static_cast<std::uint8_t>(0xC0 | kAccompanimentChannel),
                                  static_cast<std::uint8_t>(kAccompanimentProgram)}});
        std::erase_if(chords, [](const SoundingNote& note) { return note.pitch < 0 || note.pitch > 127; });
    }

    ByteWriter out;
    const int trackCount = options.accompaniment ? 3 : 2;
    out.writeString("MThd");
    out.writeUInt32(6);
    out.writeUInt16(1);
    out.writeUInt16(trackCount);
    out.writeUInt16(tpq);
    writeTrack(out, std::move(setup));
    writeNotesTrack(out, std::move(melody), notes, kMelodyChannel);
    if (options.accompaniment) writeNotesTrack(out, std::move(accompaniment), chords, kAccompanimentChannel);
    return ownBytes(std::move(out.buffer));
}

MidiBytes convertSongbook(std::u16string_view text, const song::SongFields& fields,
                          const SongbookMidiOptions& options) {
    const Score score = readSongbook(text, fields);
    try {
        return makeSongbookMidi(score, options);
    } catch (const FractionOverflow&) {
        // Unfolded, a song's passes can add up to more than its bars do.
        throw ScoreError(ScoreError::Kind::NotationFault, 0, 0, 1, 1,
                         "the song played with its repeats is too long to time exactly");
    }
}

MidiBytes makeNotatedSongMidiBytes(std::u16string_view score, const song::SongFields& fields,
                                   std::ostream& log, ScoreTimeline* timeline,
                                   const SongbookMidiOptions& options) {
    if (fields.notation == song::Notation::Songbook) {
        if (timeline != nullptr) *timeline = ScoreTimeline{};
        return convertSongbook(score, fields, options);
    }
    return song::makeSongMidiBytes(score, fields, log, timeline);
}

void writeNotatedSongMidi(std::u16string_view score, const song::SongFields& fields,
                          const std::filesystem::path& outputPath, std::ostream& log, ScoreTimeline* timeline,
                          const SongbookMidiOptions& options) {
    const MidiBytes file = makeNotatedSongMidiBytes(score, fields, log, timeline, options);
    writeFileAtomically(outputPath, file.bytes);
}

}  // namespace sonvaro::score
