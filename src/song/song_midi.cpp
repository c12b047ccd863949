/*
 * Builds the bytes of a MIDI file from a score and its song fields. MidiCreate turns the score
 * into tracks and a timeline of notes; when the fields change something the file carries, the
 * setup and note tracks are written again event by event with those values put in. Moved notes are
 * checked on the timeline before any track is written. Score errors in a song file are shifted to
 * positions in the whole text.
 */
#include "song/song_midi.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/output_file.h"
#include "midi/midi_writer.h"
#include "song/lyrics.h"

namespace sonvaro::song {

namespace {

// The span views the heap array that storage owns, so it is valid only as long as that array.
MidiBytes ownBytes(const std::vector<std::uint8_t>& bytes) {
    MidiBytes file;
    file.storage = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());
    std::memcpy(file.storage.get(), bytes.data(), bytes.size());
    file.bytes = std::span<const std::uint8_t>(file.storage.get(), bytes.size());
    return file;
}

// Every sounding note moved by `interval`, checked against the file's range at its character.
void checkTransposition(std::u16string_view score, const ScoreTimeline& timeline, int interval,
                        const SongKey& key) {
    if (interval == 0) return;
    for (const TimedNote& note : timeline.notes) {
        if (note.noteNumber == ScoreTimeline::kRestNote) continue;
        // In 1=F the tonic is 65 and the interval 65 - 85 = -20: note 32 would land on 12 and note
        // 19 on -1, and both are refused.
        const int moved = note.noteNumber + interval;
        if (moved >= 0 && moved <= 127 && moved != ScoreTimeline::kRestNote) continue;
        // A note that comes from no character is reported at the end of the score.
        const std::size_t at = note.charIndex == ScoreTimeline::kNoCharacter ? score.size() : note.charIndex;
        // Every reader of the file (the page, the MusicXML export, a second conversion) takes a
        // pair on note 12 for a rest: a note moved there would fall silent on the page.
        if (moved == ScoreTimeline::kRestNote) {
            throw ScoreError::at(score, at, ScoreError::Kind::RestNote, moved,
                                 "in " + key.text() +
                                     " this note is note number 12, which files keep for rests");
        }
        throw ScoreError::at(score, at, ScoreError::Kind::NoteOutOfRange, moved,
                             "in " + key.text() + " note number " + std::to_string(moved) +
                                 " is outside 0-127");
    }
}

}  // namespace

void checkNoteRange(std::u16string_view score, const ScoreTimeline& timeline, const SongFields& fields) {
    if (fields.key) checkTransposition(score, timeline, transposition(fields), *fields.key);
}

void songTimeline(std::u16string_view score, const SongFields& fields, ScoreTimeline& timeline) {
    // A stream without a buffer drops the converter's log. The timeline is filled before the check
    // and keeps the unmoved note numbers, also when the check throws.
    std::ostream silent(nullptr);
    MidiCreate().makeTextToMidiFile(score, silent, &timeline);
    checkNoteRange(score, timeline, fields);
}

void writeMetaText(ByteWriter& writer, std::uint8_t type, std::string_view utf8) {
    writer.writeUInt8(0xFF);
    writer.writeUInt8(type);
    // The length counts bytes, not characters: 小 gives 3. The caller has to write the delta time
    // first.
    writer.writeVarInt(static_cast<std::int64_t>(utf8.size()));
    writer.writeBytes(std::span(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()));
}

MidiBytes makeSongMidiBytes(std::u16string_view score, const SongFields& fields, std::ostream& log,
                            ScoreTimeline* timeline) {
    if (!fields.changesMidi() && timeline == nullptr) {
        return MidiCreate().makeTextToMidiBytes(score, log);
    }
    ScoreTimeline ownTimeline;
    // The range check and the words need a timeline even when the caller asks for none.
    ScoreTimeline& notes = timeline != nullptr ? *timeline : ownTimeline;
    MidiFile file = MidiCreate().makeTextToMidiFile(score, log, &notes);
    if (!fields.changesMidi()) {
        return ownBytes(MidiWriter().writeMidiToBuffer(file));
    }

    const int interval = transposition(fields);
    checkNoteRange(score, notes, fields);
    // The first verse's syllable for each note of the timeline (MIDI has room for one line of words).
    std::vector<std::string> lyricOf;
    if (!fields.lyrics.empty()) {
        const VerseOnNotes verse = layVerse(fields.lyrics.front(), notes);
        lyricOf.resize(notes.notes.size());
        std::size_t sounding = 0;
        for (std::size_t k = 0; k < notes.notes.size(); ++k) {
            // verse.notes has entries for sounding notes only, lyricOf for every timeline note:
            // with 小星 on note, rest, note, verse.notes[1] belongs to k = 2 and lyricOf[1] stays
            // empty.
            if (!isSoundingNote(notes.notes[k])) continue;
            const NoteLyric& lyric = verse.notes[sounding++];
            if (lyric.token != NoteLyric::kNone) lyricOf[k] = midiLyricText(verse.tokens[lyric.token]);
        }
    }
    auto moved = [interval](std::int64_t note) {
        // Rests stay on their reserved number, or readers would take them for notes.
        return note == ScoreTimeline::kRestNote ? note : note + interval;
    };

    ByteWriter out;
    MidiWriter writer;
    writer.writeHeader(out, file.header, static_cast<std::int64_t>(file.tracks.size()));

    ByteWriter setup;
    if (!fields.title.empty()) {
        setup.writeVarInt(0);
        writeMetaText(setup, 0x03, fields.title);
    }
    for (TrackEvent event : std::as_const(file.tracks.at(0))) {
        if (auto* signature = std::get_if<TimeSignatureEvent>(&event); signature && fields.meter) {
            // Values are replaced in events the converter wrote; none is added. 6/8 gives a
            // metronome of 3 * 96 / 8 = 36 clocks.
            signature->numerator = fields.meter->beats;
            signature->denominator = fields.meter->beatType;
            signature->metronome = fields.meter->midiClocksPerClick();
            signature->setThirtyseconds(8);
        } else if (auto* tempo = std::get_if<SetTempoEvent>(&event); tempo && fields.tempo) {
            tempo->microsecondsPerBeat = microsecondsPerBeat(fields);
        }
        setup.writeVarInt(common(event).deltaTime);
        writeEvent(event, setup);
    }
    out.writeChunk(DataChunk{"MTrk", std::move(setup.buffer)});

    ByteWriter track;
    std::size_t note = 0;
    for (TrackEvent event : std::as_const(file.tracks.at(1))) {
        if (auto* on = std::get_if<NoteOnEvent>(&event)) {
            // The index steps on at each note-off, so a rest's pair counts too and it stays level
            // with the timeline. Without verses lyricOf is empty and the size test fails. The
            // lyric's delta of 0 leaves the ticks of later events as they were.
            if (note < lyricOf.size() && !lyricOf[note].empty()) {
                track.writeVarInt(0);
                writeMetaText(track, 0x05, lyricOf[note]);
            }
            on->noteNumber = moved(on->noteNumber);
        } else if (auto* off = std::get_if<NoteOffEvent>(&event)) {
            off->noteNumber = moved(off->noteNumber);
            ++note;
        }
        track.writeVarInt(common(event).deltaTime);
        writeEvent(event, track);
    }
    out.writeChunk(DataChunk{"MTrk", std::move(track.buffer)});
    return ownBytes(out.buffer);
}

void writeSongMidi(std::u16string_view score, const SongFields& fields,
                   const std::filesystem::path& outputPath, std::ostream& log, ScoreTimeline* timeline) {
    // The file is built in full first, so a score error leaves the output path untouched.
    const MidiBytes file = makeSongMidiBytes(score, fields, log, timeline);
    writeFileAtomically(outputPath, file.bytes);
}

MidiBytes convertSongText(std::u16string_view text, bool songFile, std::ostream& log) {
    // Text that is no song file gets default fields and bodyStart 0, so all of it is score. A
    // FrontMatterError leaves from here, outside the try, with its own position.
    const SongSource source = songFile ? readSongSource(text) : SongSource{};
    const std::u16string_view score = text.substr(source.bodyStart);
    try {
        return makeSongMidiBytes(score, source.fields, log);
    } catch (const ScoreError& e) {
        if (source.bodyStart == 0) throw;
        // The index counts from the score's start: with bodyStart 40, index 5 becomes 45 in the
        // whole text.
        throw e.movedTo(text, source.bodyStart + e.index());
    }
}

}  // namespace sonvaro::song
