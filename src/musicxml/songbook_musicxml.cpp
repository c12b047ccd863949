/*
 * Turns a read songbook score into MusicXML text for a single melody part. The export functions
 * read the text into a Score, and a Writer then walks the bars of its first part in order, adding
 * each to one output buffer. Within a bar the element order follows the format: left bar line,
 * attributes, directions, notes with their changes, jumps, right bar line. Ties and unfinished
 * lyric words carry over from note to note and across bar lines, so bars can't be written out of
 * order or separately. The buffer is either returned whole or handed to a sink in pieces.
 */
#include "musicxml/songbook_musicxml.h"

#include <array>

#include "score/songbook_midi.h"
#include "score/songbook_reader.h"
#include "tool/xml_text.h"

namespace sonvaro::musicxml {

namespace {

using score::Bar;
using score::ChordQuality;
using score::Event;
using score::Fraction;
using score::Jump;

// Semitones of each natural letter above C. The index is the same letter number that picks from
// kSteps, 0 for C to 6 for B, so the two tables must stay in step.
constexpr std::array<int, 7> kNaturals = {0, 2, 4, 5, 7, 9, 11};
constexpr std::string_view kSteps = "CDEFGAB";

// The name views a string literal, so a NoteType can be copied and kept freely.
struct NoteType {
    std::string_view name;
    int dots = 0;
};

// The note value and dots that show `written`, or the nearest shorter value when none does.
NoteType typeOf(Fraction written) {
    // Longest first: the second loop takes the first value that fits, so this order makes it the
    // nearest shorter one.
    static constexpr std::pair<std::string_view, int> kValues[] = {
        {"breve", 2}, {"whole", 1}, {"half", 2},  {"quarter", 4}, {"eighth", 8},
        {"16th", 16}, {"32nd", 32}, {"64th", 64}, {"128th", 128}};
    for (const auto& [name, per] : kValues) {
        // Fractions count whole notes, so a breve is 2, which 1/per can't express; its table
        // number is never used for the length.
        const Fraction base = std::string_view(name) == "breve" ? Fraction(2) : Fraction(1, per);
        if (written == base) return {name, 0};
        if (written == base * Fraction(3, 2)) return {name, 1};
        if (written == base * Fraction(7, 4)) return {name, 2};
    }
    // Nothing matched exactly with up to two dots. For example 3/8 was already found as a dotted
    // quarter, but 5/8 gets here and is shown as a plain half, since 1/2 is the first value not
    // above it.
    for (const auto& [name, per] : kValues) {
        const Fraction base = std::string_view(name) == "breve" ? Fraction(2) : Fraction(1, per);
        if (base <= written) return {name, 0};
    }
    // Only lengths under 1/128 get this far. They look like a 128th while the note's duration
    // element keeps the real length.
    return {"128th", 0};
}

std::string kindOf(ChordQuality quality) {
    switch (quality) {
    case ChordQuality::Major: return "major";
    case ChordQuality::Minor: return "minor";
    case ChordQuality::Dominant7: return "dominant";
    case ChordQuality::Major7: return "major-seventh";
    case ChordQuality::Minor7: return "minor-seventh";
    case ChordQuality::Diminished: return "diminished";
    case ChordQuality::Diminished7: return "diminished-seventh";
    case ChordQuality::Augmented: return "augmented";
    case ChordQuality::Suspended2: return "suspended-second";
    case ChordQuality::Suspended4: return "suspended-fourth";
    case ChordQuality::Major6: return "major-sixth";
    case ChordQuality::Minor6: return "minor-sixth";
    case ChordQuality::Dominant9: return "dominant-ninth";
    // The added ninth is not in the kind: harmony() writes it as a separate degree element, so the
    // two places must change together.
    case ChordQuality::Added9: return "major";
    case ChordQuality::HalfDiminished7: return "half-diminished";
    }
    return "major";
}

// Only the printed words. What a player does at the jump comes from the sound element that
// measure() writes beside them.
std::string jumpWords(Jump jump) {
    switch (jump) {
    case Jump::None: return "";
    case Jump::DaCapo: return "D.C.";
    case Jump::DaCapoAlFine: return "D.C. al Fine";
    case Jump::DaCapoAlCoda: return "D.C. al Coda";
    case Jump::DalSegno: return "D.S.";
    case Jump::DalSegnoAlFine: return "D.S. al Fine";
    case Jump::DalSegnoAlCoda: return "D.S. al Coda";
    }
    return "";
}

// Good for one document: run() moves the buffer out and leaves the tie and lyric state as the last
// note set it. The song and the sink are held by reference and pointer, so both must outlive the
// Writer.
class Writer {
public:
    // Everything that refuses the song is decided here, before the first byte goes out.
    Writer(const score::Score& song, const XmlSink* sink)
        : song_(song), sink_(sink), divisions_(score::songbookTicksPerQuarter(song)) {}

    // Without a sink, returns the whole document. With one, the text has already gone out through
    // flush() and the returned string is empty.
    std::string run() {
        out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";
        out_ += "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 3.1 Partwise//EN\" "
                "\"http://www.musicxml.org/dtds/partwise.dtd\">\n";
        out_ += "<score-partwise version=\"3.1\">\n";
        if (!song_.fields.title.empty()) {
            out_ += "  <work><work-title>" + xmlText(song_.fields.title) + "</work-title></work>\n";
        }
        out_ += "  <identification>\n";
        if (!song_.fields.composer.empty()) {
            out_ += "    <creator type=\"composer\">" + xmlText(song_.fields.composer) + "</creator>\n";
        }
        if (!song_.fields.lyricist.empty()) {
            out_ += "    <creator type=\"lyricist\">" + xmlText(song_.fields.lyricist) + "</creator>\n";
        }
        out_ += "    <encoding><software>Sonvaro</software></encoding>\n  </identification>\n";
        // Programs are counted from 0 in the score and from 1 in MusicXML, hence the + 1 where it
        // is written: program 0 becomes 1. A song without parts gets program 0 and a part with no
        // measures.
        const int program = song_.parts.empty() ? 0 : song_.parts.front().program;
        out_ += "  <part-list>\n    <score-part id=\"P1\"><part-name>Melody</part-name>"
                "<score-instrument id=\"P1-I1\"><instrument-name>Melody</instrument-name></score-instrument>"
                "<midi-instrument id=\"P1-I1\"><midi-channel>1</midi-channel><midi-program>" +
                std::to_string(program + 1) +
                "</midi-program></midi-instrument></score-part>\n  </part-list>\n";
        out_ += "  <part id=\"P1\">\n";
        if (!song_.parts.empty()) {
            const auto& bars = song_.parts.front().bars;
            for (std::size_t b = 0; b < bars.size(); ++b) {
                measure(bars, b);
                // Checked only between measures, so a piece can pass kPiece by up to one measure.
                // Without a sink the buffer just grows.
                if (sink_ != nullptr && out_.size() >= kPiece) flush();
            }
        }
        out_ += "  </part>\n</score-partwise>\n";
        // Sends what is left since the last full piece, including the closing tags.
        if (sink_ != nullptr) flush();
        return std::move(out_);
    }

private:
    // Handed to the sink in pieces of about this size, whole measures each.
    static constexpr std::size_t kPiece = 1 << 20;

    // Call only with a sink. The buffer is cleared right after the call, so the sink must use or
    // copy the text before it returns.
    void flush() {
        if (!out_.empty()) (*sink_)(out_);
        out_.clear();
    }

    // divisions_ counts ticks per quarter note and a Fraction counts whole notes, hence the factor
    // 4.
    std::int64_t ticks(Fraction f) const { return f.ticks(divisions_ * 4); }

    // Needs the whole list of bars, as the number, the changed attributes and the closing bar line
    // depend on the first, previous and last bars.
    void measure(const std::vector<Bar>& bars, std::size_t b) {
        const Bar& bar = bars[b];
        const bool pickup = b == 0 && bar.pickup;
        // A pickup takes number 0 so that the first full bar is 1. Without one, the bar at index 0
        // is already 1.
        const int number = static_cast<int>(b) + (bars.front().pickup ? 0 : 1);
        out_ += "    <measure number=\"" + std::to_string(number) + "\"" +
                (pickup ? " implicit=\"yes\"" : "") + ">\n";
        // Left bar line: repeat start, ending start
        if (bar.repeatStart || bar.endingStart) {
            // The format fixes the order inside a barline: style, then ending, then repeat. The
            // right bar line below keeps it too.
            out_ += "      <barline location=\"left\">";
            if (bar.repeatStart) out_ += "<bar-style>heavy-light</bar-style>";
            if (bar.endingStart) out_ += "<ending number=\"" + endingNumbers(bar) + "\" type=\"start\"/>";
            if (bar.repeatStart) out_ += "<repeat direction=\"forward\"/>";
            out_ += "</barline>\n";
        }
        // Attributes: at the start, and where the key or metre changes
        const bool first = b == 0;
        // The test of first guards bars[b - 1], which does not exist for the opening bar.
        const bool keyChanged = !first && !(bar.key == bars[b - 1].key);
        const bool meterChanged = !first && !(bar.meter == bars[b - 1].meter);
        if (first || keyChanged || meterChanged) {
            out_ += "      <attributes>";
            // Given once, because every duration in the document is in the same divisions. Inside
            // attributes the order must stay divisions, key, time, clef.
            if (first) out_ += "<divisions>" + std::to_string(divisions_) + "</divisions>";
            if (first || keyChanged) {
                out_ +=
                    "<key><fifths>" + std::to_string(bar.key.fifths()) + "</fifths><mode>major</mode></key>";
            }
            if (first || meterChanged) {
                out_ += "<time><beats>" + std::to_string(bar.meter.beats) + "</beats><beat-type>" +
                        std::to_string(bar.meter.beatType) + "</beat-type></time>";
            }
            if (first) out_ += "<clef><sign>G</sign><line>2</line></clef>";
            out_ += "</attributes>\n";
        }
        if (first) tempoDirection(song_.tempo);
        if (bar.segno) {
            out_ += "      <direction placement=\"above\"><direction-type><segno/></direction-type>"
                    "<sound segno=\"segno\"/></direction>\n";
        }
        if (bar.coda) {
            out_ += "      <direction placement=\"above\"><direction-type><coda/></direction-type>"
                    "<sound coda=\"coda\"/></direction>\n";
        }

        // The key in force at the current note. It starts as the bar's and moves with changes
        // inside the bar, so that later notes are spelled in the new key's letters.
        song::SongKey key = bar.key;
        std::size_t nextChange = 0;
        Fraction offset;
        for (const Event& event : bar.events) {
            // Writes the changes due by the start of this event; they must be sorted by offset.
            // After one quarter note offset is 1/4, so a change at 1/4 comes before the second
            // note. A change that falls inside a note waits for the next event.
            while (nextChange < bar.changes.size() && bar.changes[nextChange].offset <= offset) {
                const score::Change& change = bar.changes[nextChange++];
                if (change.key) {
                    key = *change.key;
                    // A key at the very start of the bar is not repeated here, as the attributes
                    // above are where bar.key is announced. This relies on bar.key already holding
                    // that key.
                    if (!change.offset.isZero()) {
                        out_ += "      <attributes><key><fifths>" + std::to_string(key.fifths()) +
                                "</fifths><mode>major</mode></key></attributes>\n";
                    }
                }
                if (change.tempo) tempoDirection(*change.tempo);
                if (change.program) {
                    out_ += "      <sound><midi-instrument id=\"P1-I1\"><midi-program>" +
                            std::to_string(*change.program + 1) +
                            "</midi-program></midi-instrument></sound>\n";
                }
            }
            // The chord and the dynamic go before the note because a reader places them at the
            // current position, which the note's duration then moves on.
            if (event.chord) harmony(*event.chord);
            if (!event.dynamic.empty()) {
                out_ += "      <direction placement=\"below\"><direction-type><dynamics><" + event.dynamic +
                        "/></dynamics></direction-type></direction>\n";
            }
            // Grace notes carry no duration and don't advance offset. Only the name of their note
            // value is used, not its dots.
            for (const score::GraceNote& grace : event.graces) {
                out_ += "      <note><grace slash=\"yes\"/>" + pitch(grace.pitch, key) +
                        "<voice>1</voice><type>" + std::string(typeOf(grace.written).name) +
                        "</type></note>\n";
            }
            note(event, key);
            offset += event.duration;
        }
        // A tempo or an instrument written after the bar's last note starts at its end (a key
        // written there is the next bar's, given in its attributes).
        for (; nextChange < bar.changes.size(); ++nextChange) {
            const score::Change& change = bar.changes[nextChange];
            if (change.tempo) tempoDirection(*change.tempo);
            if (change.program) {
                out_ += "      <sound><midi-instrument id=\"P1-I1\"><midi-program>" +
                        std::to_string(*change.program + 1) + "</midi-program></midi-instrument></sound>\n";
            }
        }

        // End of the bar: Fine, To Coda, the jump, then the right bar line
        if (bar.fine) {
            out_ +=
                "      <direction placement=\"above\"><direction-type><words>Fine</words></direction-type>"
                "<sound fine=\"yes\"/></direction>\n";
        }
        if (bar.toCoda) {
            out_ +=
                "      <direction placement=\"above\"><direction-type><words>To Coda</words></direction-type>"
                "<sound tocoda=\"coda\"/></direction>\n";
        }
        if (bar.jump != Jump::None) {
            // Any jump that is not one of the da capo forms is written as dal segno, so a new kind
            // of Jump has to be considered here as well as in jumpWords().
            const bool capo =
                bar.jump == Jump::DaCapo || bar.jump == Jump::DaCapoAlFine || bar.jump == Jump::DaCapoAlCoda;
            // The names "segno" and "coda" in these sound elements are what tie a jump to its
            // target. They must match those written at the bars' segno and coda signs.
            out_ += "      <direction placement=\"above\"><direction-type><words>" + jumpWords(bar.jump) +
                    "</words></direction-type><sound " + (capo ? "dacapo=\"yes\"" : "dalsegno=\"segno\"") +
                    "/></direction>\n";
        }
        const bool lastBar = b + 1 == bars.size();
        if (bar.repeatEnd || bar.endingStop || bar.barLine != score::BarLine::Single || lastBar) {
            out_ += "      <barline location=\"right\">";
            // The first test wins: a last bar marked as a double bar still closes with
            // light-heavy. A bar that is here only because an ending stops gets no style.
            if (bar.repeatEnd || bar.barLine == score::BarLine::Final || (lastBar && !bar.repeatEnd)) {
                out_ += "<bar-style>light-heavy</bar-style>";
            } else if (bar.barLine == score::BarLine::DoubleBar) {
                out_ += "<bar-style>light-light</bar-style>";
            }
            if (bar.endingStop) {
                // "stop" draws the bracket closed with a down stroke, as for an ending that
                // repeats; "discontinue" leaves it open.
                out_ += "<ending number=\"" + endingNumbers(bar) + "\" type=\"" +
                        (bar.repeatEnd ? "stop" : "discontinue") + "\"/>";
            }
            if (bar.repeatEnd) out_ += "<repeat direction=\"backward\"/>";
            out_ += "</barline>\n";
        }
        out_ += "    </measure>\n";
    }

    // Joins the passes an ending is played on, so 1 and 2 give "1, 2". Start and stop are paired
    // by this text, so the bars at both ends need the same list.
    static std::string endingNumbers(const Bar& bar) {
        std::string numbers;
        for (int n : bar.ending) numbers += (numbers.empty() ? "" : ", ") + std::to_string(n);
        return numbers;
    }

    // The tempo is given twice: the metronome mark is what is printed, the sound element is what
    // is played. Both count quarter notes per minute.
    void tempoDirection(int tempo) {
        out_ +=
            "      <direction placement=\"above\"><direction-type><metronome><beat-unit>quarter</beat-unit>"
            "<per-minute>" +
            std::to_string(tempo) + "</per-minute></metronome></direction-type><sound tempo=\"" +
            std::to_string(tempo) + "\"/></direction>\n";
    }

    // The format fixes the order root, kind, bass, degree. The letters index kSteps, so they must
    // be 0 to 6; alterations are in semitones and left out when zero.
    void harmony(const score::ChordName& chord) {
        out_ +=
            "      <harmony><root><root-step>" + std::string(1, kSteps[chord.root.letter]) + "</root-step>";
        if (chord.root.alter != 0)
            out_ += "<root-alter>" + std::to_string(chord.root.alter) + "</root-alter>";
        out_ += "</root><kind>" + kindOf(chord.quality) + "</kind>";
        if (chord.bass) {
            out_ += "<bass><bass-step>" + std::string(1, kSteps[chord.bass->letter]) + "</bass-step>";
            if (chord.bass->alter != 0)
                out_ += "<bass-alter>" + std::to_string(chord.bass->alter) + "</bass-alter>";
            out_ += "</bass>";
        }
        if (chord.quality == ChordQuality::Added9) {
            out_ += "<degree><degree-value>9</degree-value><degree-alter>0</degree-alter>"
                    "<degree-type>add</degree-type></degree>";
        }
        out_ += "</harmony>\n";
    }

    // Spelled by the key's letters: degree d of 1=X is the (d-1)-th letter after X.
    static std::string pitch(const score::Pitch& p, const song::SongKey& key) {
        const int midi = p.midiNote(key.tonicNote());
        // Wraps past B. In G (letter 4) degree 7 gives (4 + 7 - 1) % 7 = 3, which is F. The degree
        // must be at least 1, so rests must not come here.
        const int letter = (key.letter + p.degree - 1) % 7;
        // The distance from the natural letter, brought into 0 to 11 even when the difference is
        // negative, then into -5 to 6. Note 66 on F gives 1, a sharp; note 70 on B gives 59 % 12 =
        // 11, which becomes -1, a flat.
        int alter = ((midi - kNaturals[letter]) % 12 + 12) % 12;
        if (alter > 6) alter -= 12;
        // The octave belongs to the letter, not to the sounding pitch, so the alteration is taken
        // off first. Note 59 spelled as C flat gives (59 + 1 - 0) / 12 - 1 = 4, although the
        // natural B at that pitch is in octave 3. The division is exact.
        const int octave = (midi - alter - kNaturals[letter]) / 12 - 1;
        std::string text = "<pitch><step>" + std::string(1, kSteps[letter]) + "</step>";
        if (alter != 0) text += "<alter>" + std::to_string(alter) + "</alter>";
        return text + "<octave>" + std::to_string(octave) + "</octave></pitch>";
    }

    // The duration says how long the event lasts, while written decides how it looks; under a
    // tuplet the two differ and the time-modification explains the ratio. The child elements are
    // in the order the format demands.
    void note(const Event& event, const song::SongKey& key) {
        out_ += "      <note>";
        out_ += event.isNote() ? pitch(event.pitch, key) : "<rest/>";
        out_ += "<duration>" + std::to_string(ticks(event.duration)) + "</duration>";
        // A tie is written twice, as tie for playback here and as tied for the drawn curve among
        // the notations.
        if (tiedIn_) out_ += "<tie type=\"stop\"/>";
        if (event.tieToNext) out_ += "<tie type=\"start\"/>";
        out_ += "<voice>1</voice>";
        const NoteType type = typeOf(event.written);
        out_ += "<type>" + std::string(type.name) + "</type>";
        for (int d = 0; d < type.dots; ++d) out_ += "<dot/>";
        if (event.tuplet) {
            out_ += "<time-modification><actual-notes>" + std::to_string(event.tuplet->actual) +
                    "</actual-notes><normal-notes>" + std::to_string(event.tuplet->normal) +
                    "</normal-notes></time-modification>";
        }
        // Collected first so that a note without marks gets no empty notations element.
        std::string notations;
        if (tiedIn_) notations += "<tied type=\"stop\"/>";
        if (event.tieToNext) notations += "<tied type=\"start\"/>";
        if (event.slurStart) notations += "<slur type=\"start\" number=\"1\"/>";
        for (int s = 0; s < event.slurStops; ++s) notations += "<slur type=\"stop\" number=\"1\"/>";
        if (event.tuplet && event.tuplet->first) notations += "<tuplet type=\"start\" bracket=\"yes\"/>";
        if (event.tuplet && event.tuplet->last) notations += "<tuplet type=\"stop\"/>";
        if (event.fermata) notations += "<fermata type=\"upright\"/>";
        if (event.breath) notations += "<articulations><breath-mark/></articulations>";
        if (!notations.empty()) out_ += "<notations>" + notations + "</notations>";
        for (std::size_t v = 0; v < event.lyrics.size(); ++v) {
            std::string text = event.lyrics[v];
            // A verse with no syllable on this note keeps its state, so a word begun earlier can
            // go on after the gap.
            if (text.empty()) continue;
            // A trailing hyphen means the word continues and is not part of the text. A lone "-"
            // is kept as text.
            const bool goesOn = text.size() > 1 && text.back() == '-';
            if (goesOn) text.pop_back();
            const bool wasGoingOn = v < lyricGoesOn_.size() && lyricGoesOn_[v];
            // Chosen from this syllable and the verse's previous one: "hal-", "le-", "lu-", "jah"
            // become begin, middle, middle, end.
            const char* syllabic =
                goesOn ? (wasGoingOn ? "middle" : "begin") : (wasGoingOn ? "end" : "single");
            if (lyricGoesOn_.size() <= v) lyricGoesOn_.resize(v + 1);
            lyricGoesOn_[v] = goesOn;
            out_ += "<lyric number=\"" + std::to_string(v + 1) + "\"><syllabic>" + syllabic +
                    "</syllabic><text>" + xmlText(text) + "</text></lyric>";
        }
        out_ += "</note>\n";
        // Set last, because the tie and the notations above still need to know whether the
        // previous event was tied into this one.
        tiedIn_ = event.tieToNext;
    }

    const score::Score& song_;
    // Null means that the document is kept in memory and returned by run().
    const XmlSink* sink_;
    std::int64_t divisions_;
    std::string out_;
    // Whether the previous event was tied to the next one; it stays set across a bar line.
    bool tiedIn_ = false;
    // For each verse, whether its last syllable ended in a hyphen. It grows as verses first
    // appear, and a verse not yet seen counts as not going on.
    std::vector<bool> lyricGoesOn_;
};

}  // namespace

std::string writeSongbookMusicXml(const score::Score& song) { return Writer(song, nullptr).run(); }

void writeSongbookMusicXml(const score::Score& song, const XmlSink& sink) { Writer(song, &sink).run(); }

// The score is read completely before writing begins, and the temporary Score lives until the
// writer has returned.
std::string exportSongbookMusicXml(std::u16string_view score, const song::SongFields& fields) {
    return writeSongbookMusicXml(score::readSongbook(score, fields));
}

// An error thrown while reading leaves the sink untouched, since no Writer exists yet.
void exportSongbookMusicXml(std::u16string_view score, const song::SongFields& fields, const XmlSink& sink) {
    writeSongbookMusicXml(score::readSongbook(score, fields), sink);
}

}  // namespace sonvaro::musicxml
