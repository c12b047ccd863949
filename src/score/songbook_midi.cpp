#include "score/songbook_midi.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <queue>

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

// A track chunk written in place in `out`: its length is filled in when it ends, so the track
// is never held twice.
class TrackChunk {
public:
    explicit TrackChunk(ByteWriter& out) : out_(out) {
        out_.writeString("MTrk");
        out_.writeUInt32(0);
        start_ = out_.buffer.size();
    }
    ByteWriter& writer() { return out_; }
    void end() {
        out_.writeVarInt(0);
        out_.writeBytes(metaMessage(0x2F, {}));
        const std::size_t length = out_.buffer.size() - start_;
        for (int k = 0; k < 4; ++k)
            out_.buffer[start_ - 4 + k] = static_cast<std::uint8_t>(length >> (8 * (3 - k)));
    }

private:
    ByteWriter& out_;
    std::size_t start_ = 0;
};

bool byTickAndOrder(const TimedMessage& a, const TimedMessage& b) {
    return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
}

void writeTrack(ByteWriter& out, std::vector<TimedMessage> messages) {
    std::stable_sort(messages.begin(), messages.end(), byTickAndOrder);
    TrackChunk chunk(out);
    ByteWriter& track = chunk.writer();
    std::int64_t at = 0;
    for (const TimedMessage& message : messages) {
        track.writeVarInt(message.tick - at);
        at = message.tick;
        track.writeBytes(message.bytes);
    }
    chunk.end();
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
    std::int64_t on = 0;
    std::int64_t off = 0;
    const std::string* lyric = nullptr;  // the syllable it sings (held by the score)
    std::int16_t pitch = 0;              // may leave 0-127 until the accompaniment's are sifted
    std::uint8_t velocity = 90;
};

SoundingNote sounding(int pitch, std::int64_t on, std::int64_t off, int velocity) {
    return {on, off, nullptr, static_cast<std::int16_t>(pitch), static_cast<std::uint8_t>(velocity)};
}

// One end of a note (or its words) on the track: sorted with the other messages by tick and order.
struct NoteEdge {
    std::int64_t tick = 0;
    std::uint32_t note = 0;
    std::uint8_t order = 0;
};

// Writes a note's words, on or off message at the tick it falls on.
class NoteMessages {
public:
    NoteMessages(ByteWriter& track, int channel) : track_(track), channel_(channel) {}

    void other(const TimedMessage& message) {
        at(message.tick);
        track_.writeBytes(message.bytes);
    }
    void edge(const SoundingNote& note, std::int64_t tick, int order) {
        at(tick);
        if (order == Words) {
            song::writeMetaText(track_, 0x05, *note.lyric);
        } else if (order == On) {
            track_.writeUInt8(0x90 | channel_);
            track_.writeUInt8(note.pitch);
            track_.writeUInt8(note.velocity);
        } else {
            track_.writeUInt8(0x80 | channel_);
            track_.writeUInt8(note.pitch);
            track_.writeUInt8(64);
        }
    }

private:
    void at(std::int64_t tick) {
        track_.writeVarInt(tick - at_);
        at_ = tick;
    }
    ByteWriter& track_;
    int channel_;
    std::int64_t at_ = 0;
};

// The messages in the order of (tick, order), the notes' ends after `others` on a tie and among
// themselves by note: notes come in the order of their starts, so their starts are read in turn
// and only the ends still to come wait in a heap, never every end of the song at once.
void mergeInStartOrder(NoteMessages& write, const std::vector<TimedMessage>& others,
                       const std::vector<SoundingNote>& notes) {
    using Pending = std::pair<std::int64_t, std::uint32_t>;  // an off's tick and its note
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> offs;
    std::size_t next = 0;    // the note whose start comes next
    bool wordsDone = false;  // ... and its words are written
    std::size_t o = 0;
    struct Key {
        std::int64_t tick;
        int order;
        std::uint32_t note;
        bool operator<(const Key& b) const {
            return tick != b.tick ? tick < b.tick : (order != b.order ? order < b.order : note < b.note);
        }
    };
    while (next < notes.size() || !offs.empty() || o < others.size()) {
        std::optional<Key> start;
        if (next < notes.size()) {
            const bool words = notes[next].lyric != nullptr && !wordsDone;
            start = Key{notes[next].on, words ? Words : On, static_cast<std::uint32_t>(next)};
        }
        std::optional<Key> end;
        if (!offs.empty()) end = Key{offs.top().first, Off, offs.top().second};
        std::optional<Key> first = start;
        if (end && (!first || *end < *first)) first = end;
        if (o < others.size() && (!first || others[o].tick < first->tick ||
                                  (others[o].tick == first->tick && others[o].order <= first->order))) {
            write.other(others[o++]);
            continue;
        }
        const SoundingNote& note = notes[first->note];
        write.edge(note, first->tick, first->order);
        if (first->order == Off) {
            offs.pop();
        } else if (first->order == Words) {
            wordsDone = true;
        } else {
            offs.emplace(note.off, first->note);
            ++next;
            wordsDone = false;
        }
    }
}

// The same order for any notes: every end sorted at once.
void mergeSorted(NoteMessages& write, const std::vector<TimedMessage>& others,
                 const std::vector<SoundingNote>& notes) {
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
    std::size_t e = 0;
    std::size_t o = 0;
    while (e < edges.size() || o < others.size()) {
        const bool takeOther =
            o < others.size() && (e == edges.size() || others[o].tick < edges[e].tick ||
                                  (others[o].tick == edges[e].tick && others[o].order <= edges[e].order));
        if (takeOther) {
            write.other(others[o++]);
            continue;
        }
        const NoteEdge& edge = edges[e++];
        write.edge(notes[edge.note], edge.tick, edge.order);
    }
}

// A track of `notes` on `channel` beside `others` (program changes): the notes' messages are
// made as they are written, never held as messages.
void writeNotesTrack(ByteWriter& out, std::vector<TimedMessage> others,
                     const std::vector<SoundingNote>& notes, int channel) {
    std::stable_sort(others.begin(), others.end(), byTickAndOrder);
    TrackChunk chunk(out);
    NoteMessages write(chunk.writer(), channel);
    // Notes as the writer makes them start in order, each ending after it starts; anything else
    // takes the general way.
    bool inStartOrder = true;
    for (std::size_t k = 0; k < notes.size() && inStartOrder; ++k) {
        inStartOrder = notes[k].off > notes[k].on && (k == 0 || notes[k - 1].on <= notes[k].on);
    }
    if (inStartOrder) {
        mergeInStartOrder(write, others, notes);
    } else {
        mergeSorted(write, others, notes);
    }
    chunk.end();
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
                if (perWhole % event.duration.denominator() == 0) continue;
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

MidiBytes makeSongbookMidi(const Score& score, const SongbookMidiOptions& options, ScoreTimeline* timeline) {
    const std::int64_t tpq = songbookTicksPerQuarter(score);
    const std::int64_t perWhole = tpq * 4;
    auto ticks = [perWhole](Fraction f) { return f.ticks(perWhole); };
    if (timeline != nullptr) *timeline = ScoreTimeline{};
    // What the highlight follows: each written note, rest and grace note of the melody in the
    // order heard, at the ticks of this file, named by the character that wrote it (a passage
    // played again names the same characters again).
    const auto heard = [timeline](const SourcePos& pos, std::int64_t on, std::int64_t off, int noteNumber) {
        const auto index = static_cast<std::uint32_t>(pos.index);
        const auto length = static_cast<std::uint32_t>(std::clamp<std::int64_t>(off - on, 0, 0x0FFFFFFF));
        timeline->notes.push_back({index, index + 1, length, on, static_cast<std::uint8_t>(noteNumber)});
    };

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
        const ChordName* chordInForce = nullptr;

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
                // Every length and position falls on the tick grid (it holds every note's
                // length), so within the bar the times are counted in whole ticks.
                std::int64_t offset = 0;
                // Chord starts within this bar (for the accompaniment)
                std::vector<std::pair<Fraction, const ChordName*>> chordStarts;
                // The changes written up to `upTo` ticks into this bar, at their place; a change
                // before the bar line (after the last note) is taken too, before the next bar sounds.
                const auto applyChanges = [&](std::int64_t upTo) {
                    while (nextChange < bar.changes.size() && ticks(bar.changes[nextChange].offset) <= upTo) {
                        const Change& change = bar.changes[nextChange++];
                        const std::int64_t at = barTick + ticks(change.offset);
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
                };
                for (const Event& event : bar.events) {
                    applyChanges(offset);
                    const std::int64_t on = barTick + offset;
                    const std::int64_t off = on + ticks(event.duration);
                    if (!event.dynamic.empty()) velocity = velocityOf(event.dynamic, velocity);
                    if (event.chord && options.accompaniment)
                        chordStarts.emplace_back(Fraction(offset, perWhole), &*event.chord);
                    offset = off - barTick;

                    if (!event.isNote()) {
                        tiedNote.reset();
                        if (timeline != nullptr) heard(event.pos, on, off, ScoreTimeline::kRestNote);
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
                                notes.push_back(sounding(grace.pitch.midiNote(key.tonicNote()), graceOn,
                                                         graceOff, velocity));
                                if (timeline != nullptr)
                                    heard(grace.pos, graceOn, graceOff, notes.back().pitch);
                                graceOn += each;
                            }
                        }
                        SoundingNote note = sounding(pitch, principalOn, off, velocity);
                        const std::size_t verse = static_cast<std::size_t>(segment.pass - 1);
                        if (verse < event.lyrics.size() && !event.lyrics[verse].empty())
                            note.lyric = &event.lyrics[verse];
                        notes.push_back(note);
                    }
                    // A tied note is heard as one, but each written note shows in its turn.
                    if (timeline != nullptr) {
                        const std::int64_t from = std::max(on, notes.back().on);
                        heard(event.pos, from, std::max(from, off), pitch);
                    }
                    tiedNote = event.tieToNext ? std::optional<std::size_t>(notes.size() - 1) : std::nullopt;
                    if (event.fermata) {
                        // Held twice as long: the tempo halves for the note and comes back after it.
                        setup.push_back({on, Meta, tempoMessage(microsecondsFor(currentTempo) * 2)});
                        setup.push_back({off, Meta, tempoMessage(microsecondsFor(currentTempo))});
                    }
                }
                applyChanges(ticks(bar.length));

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
                                sounding(inOctaveFrom(chordLow - 12, bass.pitchClass()), from, to, 80));
                        } else {
                            for (int interval : chordInForce->intervals()) {
                                const int pc = (chordInForce->root.pitchClass() + interval) % 12;
                                if (inOctaveFrom(chordLow, pc) >= 0)
                                    chords.push_back(sounding(inOctaveFrom(chordLow, pc), from, to, 70));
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

    // Grace notes before a short rest start before it: the highlight looks notes up by start.
    if (timeline != nullptr) {
        std::stable_sort(timeline->notes.begin(), timeline->notes.end(),
                         [](const TimedNote& a, const TimedNote& b) { return a.startTick < b.startTick; });
    }

    ByteWriter out;
    // Room for every note's on and off at their longest, so the file is never copied as it grows.
    out.buffer.reserve(4096 + 16 * (notes.size() + chords.size()) + 64 * setup.size());
    const int trackCount = options.accompaniment ? 3 : 2;
    out.writeString("MThd");
    out.writeUInt32(6);
    out.writeUInt16(1);
    out.writeUInt16(trackCount);
    out.writeUInt16(tpq);
    writeTrack(out, std::move(setup));
    writeNotesTrack(out, std::move(melody), notes, kMelodyChannel);
    if (options.accompaniment) writeNotesTrack(out, std::move(accompaniment), chords, kAccompanimentChannel);
    notes = {};
    chords = {};
    return ownBytes(std::move(out.buffer));
}

MidiBytes convertSongbook(std::u16string_view text, const song::SongFields& fields,
                          const SongbookMidiOptions& options, ScoreTimeline* timeline) {
    const Score score = readSongbook(text, fields);
    try {
        return makeSongbookMidi(score, options, timeline);
    } catch (const FractionOverflow&) {
        // Unfolded, a song's passes can add up to more than its bars do.
        throw ScoreError(ScoreError::Kind::NotationFault, 0, 0, 1, 1,
                         "the song played with its repeats is too long to time exactly");
    }
}

MidiBytes makeNotatedSongMidiBytes(std::u16string_view score, const song::SongFields& fields,
                                   std::ostream& log, ScoreTimeline* timeline,
                                   const SongbookMidiOptions& options) {
    if (fields.notation == song::Notation::Songbook) return convertSongbook(score, fields, options, timeline);
    return song::makeSongMidiBytes(score, fields, log, timeline);
}

void writeNotatedSongMidi(std::u16string_view score, const song::SongFields& fields,
                          const std::filesystem::path& outputPath, std::ostream& log, ScoreTimeline* timeline,
                          const SongbookMidiOptions& options) {
    const MidiBytes file = makeNotatedSongMidiBytes(score, fields, log, timeline, options);
    writeFileAtomically(outputPath, file.bytes);
}

}  // namespace sonvaro::score
