#include "musicxml/musicxml_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <ostream>
#include <vector>

#include "song/front_matter.h"
#include "song/lyrics.h"
#include "song/song_midi.h"
#include "song/spelling.h"
#include "midi/program_names.h"
#include "tool/output_limit.h"
#include "tool/score_error.h"
#include "tool/xml_text.h"

namespace sonvaro::musicxml {

namespace {

using song::SongFields;

constexpr std::int64_t kQuarter = ScoreTimeline::kTicksPerBeat;

// A note value a staff can show, longest first: its ticks, its type and whether it is dotted.
struct NoteValue {
    std::int64_t ticks;
    const char* type;
    bool dot;
};
constexpr std::array<NoteValue, 13> kValues = {{
    {2400, "whole", true},
    {1600, "whole", false},
    {1200, "half", true},
    {800, "half", false},
    {600, "quarter", true},
    {400, "quarter", false},
    {300, "eighth", true},
    {200, "eighth", false},
    {150, "16th", true},
    {100, "16th", false},
    {75, "32nd", true},
    {50, "32nd", false},
    {25, "64th", false},
}};
// What a remainder shorter than a 64th looks like (its duration stays exact).
constexpr NoteValue kShortest = {0, "128th", false};

const NoteValue& longestValueWithin(std::int64_t ticks) {
    for (const NoteValue& value : kValues) {
        if (value.ticks <= ticks) return value;
    }
    return kShortest;
}

std::string escaped(std::string_view text) { return xmlText(text); }

// Past this many bytes the document so far goes to the sink.
constexpr std::size_t kChunk = 1 << 20;

// One thing the part plays, in time order: a note as written or a run of rests.
struct Event {
    std::int64_t start = 0;
    std::int64_t length = 0;
    bool rest = true;
    song::StaffPitch pitch;
    int midi = 0;
    std::size_t sounding = 0;   // index among the sounding notes (lyrics)
    std::size_t charIndex = 0;  // where the score wrote it (a run of rests: its first)
};

// A piece of an event inside one bar: what one <note> element says.
struct Piece {
    std::size_t event = 0;
    std::int64_t offset = 0;  // in the bar
    std::int64_t ticks = 0;
    const NoteValue* value = nullptr;  // nullptr: a whole bar's rest
    bool tieStop = false;
    bool tieStart = false;
    bool first = false;  // the event's first piece: it carries the lyrics
};

struct ProgramChange {
    std::int64_t tick = 0;
    int program = 0;
};

class Writer {
public:
    Writer(std::u16string_view score, const ScoreTimeline& timeline, const SongFields& fields,
           const XmlSink& sink)
        : score_(score), timeline_(timeline), fields_(fields), sink_(sink), key_(song::keyOf(fields)),
          meter_(fields.meter ? *fields.meter : song::SongMeter{}) {}

    void run() {
        collectPrograms();
        collectEvents();
        padLastBar();
        checkSize();
        for (const std::u16string& verse : fields_.lyrics) {
            verses_.push_back(song::layVerse(verse, timeline_));
        }
        out_.reserve(kChunk + 4096);
        head();
        partList();
        part();
        flush();
    }

private:
    void collectEvents() {
        std::size_t sounding = 0;
        std::size_t nextChange = 0;
        for (const TimedNote& note : timeline_.notes) {
            if (note.lengthTicks == 0) continue;  // nothing sounds, nothing to show
            const bool rest = note.noteNumber == ScoreTimeline::kRestNote;
            // Rests run together into one, except across an instrument change (its mark stays put).
            while (nextChange < changes_.size() && changes_[nextChange].tick < note.startTick) ++nextChange;
            const bool change = nextChange < changes_.size() && changes_[nextChange].tick == note.startTick;
            if (rest && !change && !events_.empty() && events_.back().rest &&
                events_.back().start + events_.back().length == note.startTick) {
                events_.back().length += note.lengthTicks;
                continue;
            }
            Event event;
            event.start = note.startTick;
            event.length = note.lengthTicks;
            event.rest = rest;
            event.charIndex = placeOf(note);
            if (!rest) {
                const int semitones = note.noteNumber - song::kDefaultTonicNote;
                event.pitch = song::staffPitch(key_, song::spellDegree(semitones));
                event.midi = key_.tonicNote() + semitones;
                event.sounding = sounding++;
                checkOctave(event);
            }
            events_.push_back(event);
        }
        end_ = events_.empty() ? 0 : events_.back().start + events_.back().length;
    }

    std::size_t placeOf(const TimedNote& note) const {
        return note.charIndex == ScoreTimeline::kNoCharacter ? score_.size() : note.charIndex;
    }

    // MusicXML's octaves are 0-9 (C0 is note number 12, G9 note 127): a note spelled lower has
    // no <octave> a reader accepts. (Spelled with sharps, no note 0-127 is above octave 9.)
    void checkOctave(const Event& event) const {
        if (event.pitch.octave >= 0 && event.pitch.octave <= 9) return;
        throw ScoreError::at(score_, event.charIndex, ScoreError::Kind::NoteOutOfRange, event.midi,
                             "note number " + std::to_string(event.midi) +
                                 " is below what MusicXML writes (octave 0, from note number 12 up)");
    }

    // The rest that fills the last bar is an event of its own.
    void padLastBar() {
        const std::int64_t bar = meter_.barTicks();
        bars_ = std::max<std::int64_t>(1, (end_ + bar - 1) / bar);
        if (bars_ * bar > end_) {
            Event pad;
            pad.start = end_;
            pad.length = bars_ * bar - end_;
            pad.charIndex = score_.size();
            if (!events_.empty() && events_.back().rest) {
                events_.back().length += pad.length;
            } else {
                events_.push_back(pad);
            }
        }
    }

    // Every bar with the pieces of the events in it, in order: f(measure, barStart, pieces).
    template <typename F>
    void forEachBar(F&& f) const {
        const std::int64_t bar = meter_.barTicks();
        std::size_t event = 0;
        std::vector<Piece> pieces;
        for (std::int64_t measure = 0; measure < bars_; ++measure) {
            const std::int64_t barStart = measure * bar;
            const std::int64_t barEnd = barStart + bar;
            pieces.clear();
            for (std::size_t e = event; e < events_.size() && events_[e].start < barEnd; ++e) {
                const Event& ev = events_[e];
                const std::int64_t from = std::max(ev.start, barStart);
                const std::int64_t to = std::min(ev.start + ev.length, barEnd);
                const std::size_t before = pieces.size();
                cut(e, from - barStart, to - barStart, pieces);
                for (std::size_t k = before; k < pieces.size(); ++k) {
                    const std::int64_t at = barStart + pieces[k].offset;
                    pieces[k].first = at == ev.start;
                    pieces[k].tieStop = !ev.rest && at > ev.start;
                    pieces[k].tieStart = !ev.rest && at + pieces[k].ticks < ev.start + ev.length;
                }
            }
            f(measure, barStart, pieces);
            while (event < events_.size() && events_[event].start + events_[event].length <= barEnd) ++event;
        }
    }

    // The document's size follows the score's: a few characters that lengthen a note again and
    // again must not make millions of bars. Counted before anything is written.
    void checkSize() const {
        const std::uint64_t limit = outputItemLimit(score_.size());
        std::uint64_t items = 0;
        forEachBar([&](std::int64_t, std::int64_t, const std::vector<Piece>& pieces) {
            items += 1 + pieces.size();
            if (items <= limit) return;
            const Event& culprit = pieces.empty() ? events_.back() : events_[pieces.back().event];
            throw ScoreError::at(score_, culprit.charIndex, ScoreError::Kind::OutputTooLarge,
                                 static_cast<std::int64_t>(limit),
                                 "the MusicXML would hold more than " + std::to_string(limit) +
                                     " notes, rests and bars, the most for a score of this length "
                                     "(a length doubled too often for the metre?)");
        });
    }

    void collectPrograms() {
        initialProgram_ = ScoreTimeline::kInitialProgram;
        for (const TimedProgram& program : timeline_.programs) {
            if (program.tick == 0) {
                initialProgram_ = program.program;  // set before anything sounds
            } else if (!changes_.empty() && changes_.back().tick == program.tick) {
                changes_.back().program = program.program;
            } else {
                changes_.push_back({program.tick, program.program});
            }
        }
    }

    void line(std::string_view text) {
        out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
        out_ += text;
        out_ += '\n';
        if (out_.size() >= kChunk) flush();
    }
    void flush() {
        if (!out_.empty()) sink_(out_);
        out_.clear();
    }
    void open(std::string_view tag) {
        line("<" + std::string(tag) + ">");
        ++depth_;
    }
    void close(std::string_view tag) {
        --depth_;
        line("</" + std::string(tag) + ">");
    }
    void element(std::string_view tag, std::string_view text, std::string_view attributes = {}) {
        std::string name(tag);
        line("<" + name + (attributes.empty() ? "" : " " + std::string(attributes)) + ">" + escaped(text) +
             "</" + name + ">");
    }

    // One credit: its types, then its words, the first placed and the others following it (a
    // line feed at the start of a piece starts a new line). MuseScore, for one, sets each credit
    // in its own text frame and stacks two centred credits on top of each other, so a title and
    // its subtitle, and the two lines of 词 and 曲, go into one credit each.
    struct Words {
        std::string text;
        int size;
    };
    void credit(const std::vector<std::string_view>& types, const std::vector<Words>& words, int x, int y,
                std::string_view justify) {
        open("credit page=\"1\"");
        for (std::string_view type : types) element("credit-type", type);
        for (std::size_t k = 0; k < words.size(); ++k) {
            std::string attributes;
            if (k == 0) {
                attributes = "default-x=\"" + std::to_string(x) + "\" default-y=\"" + std::to_string(y) +
                             "\" justify=\"" + std::string(justify) + "\" valign=\"top\" ";
            }
            element("credit-words", words[k].text,
                    attributes + "font-size=\"" + std::to_string(words[k].size) + "\"");
        }
        close("credit");
    }

    void head() {
        out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";
        out_ += "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 3.1 Partwise//EN\" "
                "\"http://www.musicxml.org/dtds/partwise.dtd\">\n";
        open("score-partwise version=\"3.1\"");
        if (!fields_.title.empty()) {
            open("work");
            element("work-title", fields_.title);
            close("work");
        }
        if (!fields_.subtitle.empty()) element("movement-title", fields_.subtitle);
        open("identification");
        if (!fields_.composer.empty()) element("creator", fields_.composer, "type=\"composer\"");
        if (!fields_.lyricist.empty()) element("creator", fields_.lyricist, "type=\"lyricist\"");
        open("encoding");
        element("software", "Sonvaro");
        close("encoding");
        close("identification");
        // A4 at 7 mm per staff space: the credits' positions are tenths of a staff space.
        open("defaults");
        open("scaling");
        element("millimeters", "7");
        element("tenths", "40");
        close("scaling");
        open("page-layout");
        element("page-height", "1697");
        element("page-width", "1200");
        open("page-margins type=\"both\"");
        element("left-margin", "85");
        element("right-margin", "85");
        element("top-margin", "85");
        element("bottom-margin", "85");
        close("page-margins");
        close("page-layout");
        close("defaults");
        // As a songbook prints them: the title centred, 词 and 曲 at the right.
        std::vector<std::string_view> types;
        std::vector<Words> words;
        if (!fields_.title.empty()) {
            types.push_back("title");
            words.push_back({fields_.title, 22});
        }
        if (!fields_.subtitle.empty()) {
            types.push_back("subtitle");
            words.push_back({std::string(words.empty() ? "" : "\n") + fields_.subtitle, 14});
        }
        if (!words.empty()) credit(types, words, 600, 1612, "center");
        types.clear();
        words.clear();
        if (!fields_.lyricist.empty()) {
            types.push_back("lyricist");
            words.push_back({"\u8BCD\uFF1A" + fields_.lyricist, 10});
        }
        if (!fields_.composer.empty()) {
            types.push_back("composer");
            words.push_back({std::string(words.empty() ? "" : "\n") + "\u66F2\uFF1A" + fields_.composer, 10});
        }
        if (!words.empty()) credit(types, words, 1115, 1520, "right");
    }

    void partList() {
        const std::string name(midi::programName(initialProgram_));
        open("part-list");
        open("score-part id=\"P1\"");
        element("part-name", name);
        open("score-instrument id=\"P1-I1\"");
        element("instrument-name", name);
        close("score-instrument");
        open("midi-instrument id=\"P1-I1\"");
        element("midi-channel", "2");  // the converter's channel 1, counted from 1
        element("midi-program", std::to_string(initialProgram_ + 1));
        close("midi-instrument");
        close("score-part");
        close("part-list");
    }

    std::string clef() const {
        // The clef that keeps the notes nearest the staff; songs in the converter's own ♯C6 sit
        // an octave above the treble staff.
        long sum = 0;
        long count = 0;
        for (const Event& event : events_) {
            if (!event.rest) {
                sum += event.midi;
                ++count;
            }
        }
        const double mean = count > 0 ? static_cast<double>(sum) / static_cast<double>(count) : 71;
        if (mean >= 91) return "<sign>G</sign><line>2</line><clef-octave-change>2</clef-octave-change>";
        if (mean >= 79) return "<sign>G</sign><line>2</line><clef-octave-change>1</clef-octave-change>";
        if (mean < 43) return "<sign>F</sign><line>4</line><clef-octave-change>-1</clef-octave-change>";
        if (mean < 55) return "<sign>F</sign><line>4</line>";
        return "<sign>G</sign><line>2</line>";
    }

    // The tempo in quarter notes per minute with four decimals, in integers: a locale set by
    // the application must not turn the point into a comma.
    std::string tempoText() const {
        if (fields_.tempo) return std::to_string(*fields_.tempo);
        const long long tenThousandths =
            std::llround(600'000'000'000.0 / static_cast<double>(song::kDefaultMicrosecondsPerBeat));
        std::string fraction = std::to_string(tenThousandths % 10000);
        fraction.insert(0, 4 - fraction.size(), '0');
        return std::to_string(tenThousandths / 10000) + "." + fraction;
    }

    long perMinute() const {
        return fields_.tempo
                   ? *fields_.tempo
                   : std::lround(60'000'000.0 / static_cast<double>(song::kDefaultMicrosecondsPerBeat));
    }

    // Cuts [start, end) of an event (ticks within one bar, from the bar's start) into values a
    // staff shows: a piece that starts off the beat ends at the next beat at the latest.
    void cut(std::size_t event, std::int64_t start, std::int64_t end, std::vector<Piece>& pieces) const {
        const std::int64_t beat = meter_.beatTicks();
        const bool rest = events_[event].rest;
        if (rest && start == 0 && end == meter_.barTicks()) {
            pieces.push_back({event, start, end - start, nullptr});
            return;
        }
        while (start < end) {
            std::int64_t limit = end;
            if (start % beat != 0) limit = std::min(end, (start / beat + 1) * beat);
            const NoteValue& value = longestValueWithin(limit - start);
            const std::int64_t ticks = value.ticks > 0 ? value.ticks : limit - start;
            pieces.push_back({event, start, ticks, &value});
            start += ticks;
        }
    }

    void part() {
        open("part id=\"P1\"");
        std::size_t change = 0;
        forEachBar([&](std::int64_t measure, std::int64_t barStart, const std::vector<Piece>& pieces) {
            open("measure number=\"" + std::to_string(measure + 1) + "\"");
            if (measure == 0) attributes();
            for (const Piece& piece : pieces) {
                const std::int64_t at = barStart + piece.offset;
                while (change < changes_.size() && changes_[change].tick <= at) {
                    programChange(changes_[change++].program);
                }
                note(piece);
            }
            if (measure + 1 == bars_) {
                while (change < changes_.size()) programChange(changes_[change++].program);
                line("<barline location=\"right\"><bar-style>light-heavy</bar-style></barline>");
            }
            close("measure");
        });
        close("part");
        close("score-partwise");
    }

    void attributes() {
        open("attributes");
        element("divisions", std::to_string(kQuarter));
        line("<key><fifths>" + std::to_string(key_.fifths()) + "</fifths><mode>major</mode></key>");
        line("<time><beats>" + std::to_string(meter_.beats) + "</beats><beat-type>" +
             std::to_string(meter_.beatType) + "</beat-type></time>");
        line("<clef>" + clef() + "</clef>");
        close("attributes");
        const std::string tempo = tempoText();
        open("direction placement=\"above\"");
        line("<direction-type><metronome parentheses=\"no\"><beat-unit>quarter</beat-unit><per-minute>" +
             std::to_string(perMinute()) + "</per-minute></metronome></direction-type>");
        line("<sound tempo=\"" + tempo + "\"/>");
        close("direction");
    }

    void programChange(int program) {
        open("direction placement=\"above\"");
        line("<direction-type><words>" + escaped(midi::programName(program)) + "</words></direction-type>");
        line("<sound><midi-instrument id=\"P1-I1\"><midi-program>" + std::to_string(program + 1) +
             "</midi-program></midi-instrument></sound>");
        close("direction");
    }

    void note(const Piece& piece) {
        const Event& event = events_[piece.event];
        open("note");
        if (event.rest) {
            line(piece.value == nullptr ? "<rest measure=\"yes\"/>" : "<rest/>");
        } else {
            static constexpr std::array<const char*, 7> kSteps = {"C", "D", "E", "F", "G", "A", "B"};
            std::string pitch =
                "<pitch><step>" + std::string(kSteps[static_cast<std::size_t>(event.pitch.step)]) + "</step>";
            if (event.pitch.alter != 0) pitch += "<alter>" + std::to_string(event.pitch.alter) + "</alter>";
            pitch += "<octave>" + std::to_string(event.pitch.octave) + "</octave></pitch>";
            line(pitch);
        }
        element("duration", std::to_string(piece.ticks));
        if (piece.tieStop) line("<tie type=\"stop\"/>");
        if (piece.tieStart) line("<tie type=\"start\"/>");
        element("voice", "1");
        if (piece.value != nullptr) {
            element("type", piece.value->type);
            if (piece.value->dot) line("<dot/>");
        }
        const Melisma melisma = event.rest ? Melisma{} : melismaOf(event.sounding);
        const bool slurStart = piece.first && melisma.starts, slurStop = !piece.tieStart && melisma.ends;
        if (piece.tieStop || piece.tieStart || slurStart || slurStop) {
            std::string notations = "<notations>";
            if (piece.tieStop) notations += "<tied type=\"stop\"/>";
            if (piece.tieStart) notations += "<tied type=\"start\"/>";
            if (slurStart) notations += "<slur type=\"start\" number=\"1\"/>";
            if (slurStop) notations += "<slur type=\"stop\" number=\"1\"/>";
            line(notations + "</notations>");
        }
        if (!event.rest && piece.first) lyrics(event.sounding);
        close("note");
    }

    // A syllable of the first verse held over further notes ("_") is sung under a slur from its
    // note to the last one holding it, as the page draws it.
    struct Melisma {
        bool starts = false, ends = false;
    };
    Melisma melismaOf(std::size_t sounding) const {
        if (verses_.empty()) return {};
        const std::vector<song::NoteLyric>& notes = verses_.front().notes;
        if (sounding >= notes.size()) return {};
        const bool heldOn = sounding + 1 < notes.size() && notes[sounding + 1].held;
        return {notes[sounding].extends, notes[sounding].held && !heldOn};
    }

    void lyrics(std::size_t sounding) {
        static constexpr std::array<const char*, 4> kSyllabic = {"single", "begin", "middle", "end"};
        for (std::size_t v = 0; v < verses_.size(); ++v) {
            const song::VerseOnNotes& verse = verses_[v];
            if (sounding >= verse.notes.size()) continue;
            const song::NoteLyric& lyric = verse.notes[sounding];
            if (lyric.token == song::NoteLyric::kNone) continue;
            const song::LyricToken& token = verse.tokens[lyric.token];
            std::string text = "<lyric number=\"" + std::to_string(v + 1) + "\"><syllabic>" +
                               kSyllabic[static_cast<std::size_t>(token.syllabic)] + "</syllabic><text>" +
                               escaped(token.text) + "</text>";
            if (lyric.extends) text += "<extend/>";
            line(text + "</lyric>");
        }
    }

    const std::u16string_view score_;
    const ScoreTimeline& timeline_;
    const SongFields& fields_;
    const XmlSink& sink_;
    const song::SongKey key_;
    const song::SongMeter meter_;
    std::vector<Event> events_;
    std::int64_t end_ = 0;
    std::int64_t bars_ = 1;
    int initialProgram_ = ScoreTimeline::kInitialProgram;
    std::vector<ProgramChange> changes_;
    std::vector<song::VerseOnNotes> verses_;
    std::string out_;
    int depth_ = 0;
};

}  // namespace

void writeMusicXml(std::u16string_view score, const ScoreTimeline& timeline, const SongFields& fields,
                   const XmlSink& sink) {
    Writer(score, timeline, fields, sink).run();
}

std::string writeMusicXml(std::u16string_view score, const ScoreTimeline& timeline,
                          const SongFields& fields) {
    std::string xml;
    writeMusicXml(score, timeline, fields, [&xml](std::string_view chunk) { xml += chunk; });
    return xml;
}

void exportMusicXml(std::u16string_view score, const SongFields& fields, const XmlSink& sink) {
    // The MIDI conversion with the same fields refuses what it refuses (a key that pushes a note
    // out of range, by the same check): the two exports never disagree on what converts.
    ScoreTimeline timeline;
    song::songTimeline(score, fields, timeline);
    writeMusicXml(score, timeline, fields, sink);
}

std::string exportMusicXml(std::u16string_view score, const SongFields& fields) {
    std::string xml;
    exportMusicXml(score, fields, [&xml](std::string_view chunk) { xml += chunk; });
    return xml;
}

std::string exportSongText(std::u16string_view text, bool songFile) {
    const song::SongSource source = songFile ? song::readSongSource(text) : song::SongSource{};
    try {
        return exportMusicXml(text.substr(source.bodyStart), source.fields);
    } catch (const ScoreError& e) {
        if (source.bodyStart == 0) throw;
        throw e.movedTo(text, source.bodyStart + e.index());
    }
}

}  // namespace sonvaro::musicxml
