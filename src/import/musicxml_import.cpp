/*
 * Turns one part of a partwise MusicXML score into an ImportedSong with a single melody line, and
 * lists what it could not carry over. The free functions parse the text and pick the part; a
 * Reader then passes over it once: credits, measures in document order, finish(). Within a measure
 * the read methods collect raw notes, chords, changes and signs, placed in fractions of a whole
 * note, and buildBar() makes a bar of them. Divisions, metre, voice and open ending carry over
 * between bars, so their order matters. Codas, endings, odd bar lengths, ties and slurs need the
 * whole song and wait for finish().
 */
#include "import/musicxml_import.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <pugixml.hpp>
#include <set>

#include "import/import_error.h"
#include "import/songbook_writer.h"

namespace sonvaro::import {

using score::Bar;
using score::Change;
using score::ChordName;
using score::ChordQuality;
using score::Event;
using score::Fraction;
using score::Jump;
using score::NoteName;
using score::Pitch;

namespace {

constexpr int kSemitones[7] = {0, 2, 4, 5, 7, 9, 11};

// Numbers the letters from C, so C is 0 and B is 6, the order kSemitones and the key letters use.
// An empty step starts with its zero byte, which matches nothing and gives -1; test for that
// before using the result as an index.
int letterOf(const char* step) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(step[0])));
    const char* letters = "CDEFGAB";
    for (int i = 0; i < 7; ++i)
        if (letters[i] == c) return i;
    return -1;
}

std::string trimmed(std::string text) {
    // isspace() needs a value in the range of unsigned char, and the bytes of UTF-8 text can be
    // negative as plain char, hence the parameter type.
    const auto keep = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), keep));
    text.erase(std::find_if(text.rbegin(), text.rend(), keep).base(), text.end());
    return text;
}

// Lower case without blanks and dots: "D.S. al Coda" is "dsalcoda".
std::string squeezed(const std::string& text) {
    std::string out;
    for (unsigned char c : text)
        if (!std::isspace(c) && c != '.') out += static_cast<char>(std::tolower(c));
    return out;
}

// Division rounded down. C++ rounds towards zero, which would put notes below the tonic in the
// wrong octave. With b = 12, -1 gives -((1 + 11) / 12) = -1 and -13 gives -2. b must be positive.
int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

// The major key with `fifths` sharps (> 0) or flats (< 0); a minor key's relative major has the
// same signature, and numbered notation writes a minor song with 1 on that major's tonic.
song::SongKey keyOfFifths(int fifths) {
    fifths = std::clamp(fifths, -7, 7);
    // Both tables are indexed by fifths + 7, which the clamp keeps within 0-14. Three flats: index
    // 4 holds letter 2 and alter -1, E flat. One flat: index 6 holds letter 3 and alter 0, F.
    static constexpr int kLetters[15] = {0, 4, 1, 5, 2, 6, 3, 0, 4, 1, 5, 2, 6, 3, 0};
    static constexpr int kAlters[15] = {-1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    return song::SongKey{kLetters[fifths + 7], kAlters[fifths + 7], 0};
}

// The degree, octave and sign that write MIDI note `midi`, spelled from its letter where the
// source gives one (`letter` -1: none), in `key`.
Pitch pitchInKey(int midi, int letter, const song::SongKey& key) {
    const int tonic = key.tonicNote();
    if (letter >= 0) {
        // The degree counts letters up from the tonic's letter, and the + 7 keeps the remainder
        // from being negative. An F (3) in G (4) gives (-1 + 7) % 7 + 1 = 7.
        const int degree = ((letter - key.letter) % 7 + 7) % 7 + 1;
        const int base = Pitch{degree, 0, 0}.midiNote(tonic);
        // Adding 6 before the floor picks the octave nearest to the unaltered degree, so what
        // remains lies in -6..5. A distance of 11 becomes octave 1 with alter -1; a distance of 1
        // becomes octave 0 with alter 1.
        const int octave = floorDiv(midi - base + 6, 12);
        const int alter = midi - base - 12 * octave;
        // One sign is the most a Pitch gets here. A note further from its degree, such as a double
        // sharp, falls through and is spelled by its sound alone.
        if (alter >= -1 && alter <= 1) return Pitch{degree, octave, alter};
    }
    // Steps between the scale's degrees are written as sharpened degrees: 3 semitones above the
    // tonic gives degree 2 with a sharp. One semitone below gives octave -1 and step 11, which is
    // degree 7.
    static constexpr int kDegrees[12] = {1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 6, 7};
    static constexpr int kSharps[12] = {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0};
    const int semitones = midi - tonic;
    const int octave = floorDiv(semitones, 12);
    const int within = semitones - 12 * octave;
    return Pitch{kDegrees[within], octave, kSharps[within]};
}

namespace {

// A note or rest of the chosen voice before it becomes events. Times are fractions of a whole
// note, with start counted from the bar line. The defaults describe a plain rest, so the gap
// fillers in buildBar() set just start and duration.
struct RawNote {
    Fraction start;
    Fraction duration;
    bool rest = true;
    int midi = 60;
    int letter = -1;
    bool tieStart = false;
    // So many notes in the time of normal ones, 3 and 2 for a triplet. Equal values mean no
    // tuplet, and buildBar() goes by that comparison.
    int actual = 1;  // time modification
    int normal = 1;
    bool tupletStart = false;
    bool tupletStop = false;
    int slurStarts = 0;
    int slurStops = 0;
    bool fermata = false;
    std::string dynamic;
    std::vector<ImportedSyllable> syllables;  // [verse - 1]
    std::vector<std::pair<int, int>> graces;  // (midi, letter)
    // Parallel to graces: entry i here is the length of grace note i, so the two lists must be
    // filled and cleared together.
    std::vector<Fraction> graceLengths;
    int dots = 0;
};

struct Harmony {
    Fraction at;
    ChordName chord;
};

// Attributes fill key and metre, directions fill the tempo; a field left empty means that value
// does not change. at is the distance from the start of the bar.
struct TimedChange {
    Fraction at;
    std::optional<song::SongKey> key;
    std::optional<song::SongMeter> meter;
    std::optional<int> tempo;
};

// Counts what was not carried, each kind once with its count and a few examples.
class Dropped {
public:
    void add(const std::string& kind, const std::string& example = {}) {
        // operator[] creates the entry with count 0 at first sight, which is when its kind joins
        // order_. The map sorts by text, so order_ is what lets lines() keep the order of first
        // occurrence.
        auto& entry = entries_[kind];
        if (entry.count++ == 0) order_.push_back(kind);
        if (!example.empty() && entry.examples.size() < 3 &&
            std::find(entry.examples.begin(), entry.examples.end(), example) == entry.examples.end())
            entry.examples.push_back(example);
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const std::string& kind : order_) {
            const Entry& entry = entries_.at(kind);
            std::string line = std::to_string(entry.count) + " " + kind;
            if (!entry.examples.empty()) {
                line += " (";
                for (std::size_t i = 0; i < entry.examples.size(); ++i)
                    line += (i ? ", " : "") + entry.examples[i];
                // The ellipsis shows that more were counted than are listed: four different
                // creators give "4 creators (a, b, c, ...)".
                line += entry.count > entry.examples.size() ? ", ...)" : ")";
            }
            out.push_back(line);
        }
        return out;
    }

private:
    struct Entry {
        std::size_t count = 0;
        std::vector<std::string> examples;
    };
    std::map<std::string, Entry> entries_;
    std::vector<std::string> order_;
};

// Maps a MusicXML chord kind to a quality the songbook can name. Where exact is false the chord is
// written as a near one, and readHarmony() reports it with the source's own text.
struct Quality {
    const char* kind;
    ChordQuality quality;
    bool exact;
};

constexpr Quality kQualities[] = {
    {"major", ChordQuality::Major, true},
    {"minor", ChordQuality::Minor, true},
    {"dominant", ChordQuality::Dominant7, true},
    {"dominant-seventh", ChordQuality::Dominant7, true},
    {"major-seventh", ChordQuality::Major7, true},
    {"minor-seventh", ChordQuality::Minor7, true},
    {"diminished", ChordQuality::Diminished, true},
    {"diminished-seventh", ChordQuality::Diminished7, true},
    {"augmented", ChordQuality::Augmented, true},
    {"suspended-second", ChordQuality::Suspended2, true},
    {"suspended-fourth", ChordQuality::Suspended4, true},
    {"major-sixth", ChordQuality::Major6, true},
    {"minor-sixth", ChordQuality::Minor6, true},
    {"dominant-ninth", ChordQuality::Dominant9, true},
    {"half-diminished", ChordQuality::HalfDiminished7, true},
    // Kinds the songbook's chord names do not have: the nearest they have.
    {"augmented-seventh", ChordQuality::Augmented, false},
    {"minor-major", ChordQuality::Minor, false},
    {"major-ninth", ChordQuality::Major7, false},
    {"minor-ninth", ChordQuality::Minor7, false},
    {"dominant-11th", ChordQuality::Dominant9, false},
    {"major-11th", ChordQuality::Major7, false},
    {"minor-11th", ChordQuality::Minor7, false},
    {"dominant-13th", ChordQuality::Dominant9, false},
    {"major-13th", ChordQuality::Major7, false},
    {"minor-13th", ChordQuality::Minor7, false},
    {"power", ChordQuality::Major, false},
};

std::string qualitySuffix(ChordQuality quality) {
    switch (quality) {
    case ChordQuality::Major: return "";
    case ChordQuality::Minor: return "m";
    case ChordQuality::Dominant7: return "7";
    case ChordQuality::Major7: return "maj7";
    case ChordQuality::Minor7: return "m7";
    case ChordQuality::Diminished: return "dim";
    case ChordQuality::Diminished7: return "dim7";
    case ChordQuality::Augmented: return "aug";
    case ChordQuality::Suspended2: return "sus2";
    case ChordQuality::Suspended4: return "sus4";
    case ChordQuality::Major6: return "6";
    case ChordQuality::Minor6: return "m6";
    case ChordQuality::Dominant9: return "9";
    case ChordQuality::Added9: return "add9";
    case ChordQuality::HalfDiminished7: return "m7b5";
    }
    return "";
}

// The chord as the source shows it, for a message: root, the kind's text, degrees, bass.
std::string sourceChordText(const pugi::xml_node& harmony) {
    // In pugixml a lookup of an absent element gives a null node with empty text and the number 0,
    // so chained child() calls, here and further down, need no test for presence.
    std::string text = harmony.child("root").child_value("root-step");
    const int alter = harmony.child("root").child("root-alter").text().as_int();
    text += alter > 0 ? "#" : alter < 0 ? "b" : "";
    const pugi::xml_node kind = harmony.child("kind");
    // The text attribute, what the score prints, comes before the raw kind. A G dominant with an
    // added flat 9 reads "Gdominantb9" without it and "G7b9" with text "7b9".
    text += kind.attribute("text") ? kind.attribute("text").value() : kind.child_value();
    // A kind's text shows its added and altered degrees already ("7b9").
    for (const pugi::xml_node& degree : harmony.children("degree")) {
        if (kind.attribute("text")) break;
        const int a = degree.child("degree-alter").text().as_int();
        text += std::string(degree.child_value("degree-type")) == "add" ? "" : " ";
        text += a > 0 ? "#" : a < 0 ? "b" : "";
        text += degree.child_value("degree-value");
    }
    if (harmony.child("bass")) text += std::string("/") + harmony.child("bass").child_value("bass-step");
    return text;
}

// Gives the length as a fraction of a whole note. A type that is empty or not in the table counts
// as an eighth, which is also the length of a grace note without a type.
Fraction typeLength(const std::string& type) {
    static const std::map<std::string, Fraction> kTypes = {
        {"breve", Fraction(2)},      {"whole", Fraction(1)},     {"half", Fraction(1, 2)},
        {"quarter", Fraction(1, 4)}, {"eighth", Fraction(1, 8)}, {"16th", Fraction(1, 16)},
        {"32nd", Fraction(1, 32)},   {"64th", Fraction(1, 64)},
    };
    const auto it = kTypes.find(type);
    return it == kTypes.end() ? Fraction(1, 8) : it->second;
}

// Holds the state of one pass over one part. run() moves the song out at its end, so a Reader
// serves for one call, and its node handles need the parsed document to outlive it.
class Reader {
public:
    Reader(const pugi::xml_node& root, const pugi::xml_node& part) : root_(root), part_(part) {}

    ImportedSong run() {
        // Has to come first: it adds the part that readMeasure() and finish() reach through
        // parts.front().
        readCredits();
        for (const pugi::xml_node& measure : part_.children("measure")) readMeasure(measure);
        if (song_.score.parts.front().bars.empty()) throw ImportError("the part holds no measures");
        finish();
        // Taken after finish(), which adds reports of its own on endings, odd bars, ties and
        // slurs.
        song_.notCarried = dropped_.lines();
        return std::move(song_);
    }

    void addNote(const std::string& note) { song_.notes.push_back(note); }

private:
    void readCredits() {
        song::SongFields& fields = song_.score.fields;
        fields.notation = song::Notation::Songbook;
        fields.title = trimmed(root_.child("work").child_value("work-title"));
        const std::string movement = trimmed(root_.child_value("movement-title"));
        // The movement title stands in for a missing work title. Where both exist and differ it
        // becomes the subtitle.
        if (fields.title.empty()) {
            fields.title = movement;
        } else if (!movement.empty() && movement != fields.title) {
            fields.subtitle = movement;
        }
        // Creators without a type wait until the typed ones are known, so the order in the file
        // does not decide who is the composer.
        std::vector<std::string> untyped;
        for (const pugi::xml_node& creator : root_.child("identification").children("creator")) {
            const std::string type = creator.attribute("type").value();
            const std::string name = trimmed(creator.child_value());
            if (name.empty()) continue;
            if (type == "composer") {
                fields.composer = fields.composer.empty() ? name : fields.composer + ", " + name;
            } else if (type == "lyricist" || type == "poet") {
                fields.lyricist = fields.lyricist.empty() ? name : fields.lyricist + ", " + name;
            } else if (type.empty()) {
                untyped.push_back(name);
            } else {
                dropped_.add("creators", type + " " + name);
            }
        }
        // A creator without a type beside a composer is, in lead sheets, the lyricist.
        for (const std::string& name : untyped) {
            // With no typed creator, the first name becomes the composer, the second the lyricist,
            // and a third is reported.
            if (fields.lyricist.empty() && !fields.composer.empty()) {
                fields.lyricist = name;
            } else if (fields.composer.empty()) {
                fields.composer = name;
            } else {
                dropped_.add("creators", name);
            }
        }
        song_.score.parts.emplace_back();
        // The id is provisional; importMusicXml() replaces it with the part's name.
        song_.score.parts.front().name = trimmed(part_.attribute("id").value());
    }

    // divisions_ is the number of duration units in a quarter, so a whole note has four times as
    // many: with divisions 2, a duration of 3 is 3/8. A negative duration counts as 0.
    Fraction length(const pugi::xml_node& node) const {
        const long long value = node.child("duration").text().as_llong();
        return Fraction(std::max(0LL, value), divisions_ * 4);
    }

    // Walks the children in document order with pos as a time cursor, since MusicXML places a note
    // by what stands before it and not by a stated time. The lists are local to the measure and go
    // to buildBar() at the end.
    void readMeasure(const pugi::xml_node& measure) {
        Fraction pos;
        // The latest point that the cursor has reached in some voice. pos cannot serve for this,
        // because a backup moves it back; buildBar() derives the bar's length from it.
        Fraction furthest;
        std::vector<RawNote> notes;
        std::vector<Harmony> harmonies;
        std::vector<TimedChange> changes;
        std::vector<std::pair<int, int>> pendingGraces;
        std::vector<Fraction> pendingGraceLengths;
        std::string pendingDynamic;
        Bar bar;
        // The first bar counts as the start of a system even if the source has no print element
        // for it.
        bool newSystem = song_.score.parts.front().bars.empty();
        BarSigns signs;

        for (const pugi::xml_node& child : measure.children()) {
            const std::string name = child.name();
            if (name == "attributes") {
                readAttributes(child, pos, changes);
            } else if (name == "note") {
                readNote(child, pos, notes, pendingGraces, pendingGraceLengths, pendingDynamic);
                furthest = std::max(furthest, pos);
            } else if (name == "backup") {
                // A backup longer than what has been read stops at the bar's start, so the cursor
                // does not go negative.
                pos = std::max(Fraction(), pos - length(child));
            } else if (name == "forward") {
                pos += length(child);
                furthest = std::max(furthest, pos);
            } else if (name == "direction") {
                readDirection(child, pos, changes, signs, pendingDynamic);
            } else if (name == "harmony") {
                readHarmony(child, pos, harmonies);
            } else if (name == "barline") {
                readBarline(child, bar);
            } else if (name == "print") {
                if (std::string(child.attribute("new-system").value()) == "yes" ||
                    std::string(child.attribute("new-page").value()) == "yes")
                    newSystem = true;
            } else if (name == "sound") {
                readSound(child, signs);
            }
        }
        buildBar(bar, notes, harmonies, changes, signs, furthest,
                 std::string(measure.attribute("implicit").value()) == "yes");
        // One entry a bar, in step with the bar that buildBar() has just appended.
        song_.breakBefore.push_back(newSystem);
    }

    // Signs count for the bar as a whole, so they are gathered without a position. There is room
    // for one jump: a later word replaces an earlier one, while readSound() fills the field if it
    // is still None.
    struct BarSigns {
        bool segno = false;
        bool coda = false;  // a coda sign or word
        bool fine = false;
        bool toCoda = false;
        Jump jump = Jump::None;
    };

    void readAttributes(const pugi::xml_node& node, Fraction pos, std::vector<TimedChange>& changes) {
        if (node.child("divisions")) {
            const long long divisions = node.child("divisions").text().as_llong();
            // length() and the offsets divide by this number, so zero must not get through. A
            // measure without divisions keeps the value of the one before; the first default is 1.
            if (divisions <= 0)
                throw ImportError("a measure gives divisions " + std::string(node.child_value("divisions")));
            divisions_ = divisions;
        }
        TimedChange change{pos, {}, {}, {}};
        if (const pugi::xml_node key = node.child("key"); key && key.child("fifths")) {
            change.key = keyOfFifths(key.child("fifths").text().as_int());
            // The mode does not alter the key: a dorian song is written with the major key of its
            // signature and the mode is reported.
            const std::string mode = key.child_value("mode");
            if (!mode.empty() && mode != "major" && mode != "minor") dropped_.add("key modes", mode);
        }
        if (const pugi::xml_node time = node.child("time"); time) {
            const std::string beats = time.child_value("beats");
            const int count = time.child("beats").text().as_int();
            const int type = time.child("beat-type").text().as_int();
            // as_int() reads "3+2" as 3, so the test for digits is what turns an additive metre
            // away. Missing beats give 0 and fail the range. After a rejected signature the metre
            // in force goes on.
            if (beats.find_first_not_of("0123456789") == std::string::npos && count >= 1 && count <= 32 &&
                (type == 1 || type == 2 || type == 4 || type == 8 || type == 16 || type == 32)) {
                change.meter = song::SongMeter{count, type};
            } else {
                dropped_.add("time signatures", beats + "/" + time.child_value("beat-type"));
            }
        }
        if (node.child("transpose")) dropped_.add("transpositions");
        if (change.key || change.meter) changes.push_back(change);
    }

    // Reads one note element and moves pos past it. Grace notes and further chord notes return
    // without moving pos, as they take no time of their own. A timed note of another voice moves
    // it but leaves no RawNote, since a later backup counts on that time.
    void readNote(const pugi::xml_node& node, Fraction& pos, std::vector<RawNote>& notes,
                  std::vector<std::pair<int, int>>& graces, std::vector<Fraction>& graceLengths,
                  std::string& pendingDynamic) {
        const std::string voice = node.child("voice") ? trimmed(node.child_value("voice")) : "1";
        const bool isChord = static_cast<bool>(node.child("chord"));
        // The first voice with a note or rest that is not a grace note becomes the melody for the
        // whole part. Grace notes before that are accepted whatever their voice, as the choice is
        // still open.
        if (chosenVoice_.empty() && !node.child("grace")) chosenVoice_ = voice;
        const bool ours = voice == chosenVoice_ || (chosenVoice_.empty() && node.child("grace"));
        int midi = 60;
        int letter = -1;
        const bool rest = !node.child("pitch");
        if (!rest) {
            const pugi::xml_node pitch = node.child("pitch");
            letter = letterOf(pitch.child_value("step"));
            if (letter < 0) throw ImportError("a note has no step A-G");
            const double alter = pitch.child("alter").text().as_double();
            if (alter != std::round(alter)) dropped_.add("microtones (rounded)");
            // Octave 4 begins at middle C, MIDI 60, so B flat 3 is (3 + 1) * 12 + 11 - 1 = 58.
            // lround() rounds halves away from zero: an alter of 0.5 counts as a full sharp.
            midi = (pitch.child("octave").text().as_int() + 1) * 12 + kSemitones[letter] +
                   static_cast<int>(std::lround(alter));
        } else if (node.child("unpitched")) {
            dropped_.add("unpitched notes (as rests)");
        }
        if (node.child("grace")) {
            if (!ours) return;
            if (isChord || rest) {
                dropped_.add("grace chord notes");
                return;
            }
            // Held until the next timed note of the voice, which takes over the whole list.
            graces.emplace_back(midi, letter);
            graceLengths.push_back(typeLength(node.child_value("type")));
            return;
        }
        const Fraction duration = length(node);
        if (isChord) {
            // Another note of the chord just read: a melody keeps its top note.
            if (ours && !notes.empty() && !notes.back().rest) {
                dropped_.add("chord notes (the top note of each chord kept)");
                // Chord notes may come in any order: C4, G4, E4 ends as G4. The tie flag goes with
                // the pitch, because a tie on a lower note says nothing about the top one. Lyrics,
                // slurs and marks stay those of the first note read.
                if (midi > notes.back().midi) {
                    notes.back().midi = midi;
                    notes.back().letter = letter;
                    notes.back().tieStart = hasTieStart(node);
                }
            }
            return;
        }
        if (!ours) {
            // Noted for a single report in finish(). Rests of another voice do not count, as
            // leaving them out loses nothing.
            if (!rest) otherVoices_ = true;
            pos += duration;
            return;
        }
        RawNote note;
        note.start = pos;
        note.duration = duration;
        note.rest = rest;
        note.midi = midi;
        note.letter = letter;
        note.tieStart = !rest && hasTieStart(node);
        note.dots = static_cast<int>(std::distance(node.children("dot").begin(), node.children("dot").end()));
        if (const pugi::xml_node modification = node.child("time-modification")) {
            // Missing or zero counts become 1, so the ratios that buildBar() forms have no zero
            // denominator.
            note.actual = std::max(1, modification.child("actual-notes").text().as_int());
            note.normal = std::max(1, modification.child("normal-notes").text().as_int());
        }
        for (const pugi::xml_node& notations : node.children("notations")) {
            for (const pugi::xml_node& mark : notations.children()) {
                // Ties are passed over in this chain, since hasTieStart() reads them; otherwise
                // they would be listed among the note marks that were not carried.
                const std::string kind = mark.name();
                const std::string type = mark.attribute("type").value();
                if (kind == "tuplet") {
                    if (type == "start") note.tupletStart = true;
                    if (type == "stop") note.tupletStop = true;
                } else if (kind == "slur") {
                    if (type == "start") ++note.slurStarts;
                    if (type == "stop") ++note.slurStops;
                } else if (kind == "fermata") {
                    note.fermata = true;
                } else if (kind == "tied" || kind == "tie") {
                } else if (kind == "articulations" || kind == "ornaments" || kind == "technical") {
                    for (const pugi::xml_node& sign : mark.children())
                        dropped_.add("note marks", sign.name());
                } else if (kind == "dynamics") {
                    for (const pugi::xml_node& sign : mark.children()) note.dynamic = sign.name();
                } else {
                    dropped_.add("note marks", kind);
                }
            }
        }
        for (const pugi::xml_node& lyric : node.children("lyric")) readLyric(lyric, note);
        note.graces = std::move(graces);
        note.graceLengths = std::move(graceLengths);
        // A moved-from vector has no guaranteed content, so both lists are cleared; a leftover
        // would turn up again on the next note.
        graces.clear();
        graceLengths.clear();
        // A dynamic from a direction waits across rests for the first sounding note. One in the
        // note's own notations wins, and the waiting one is used up either way.
        if (!pendingDynamic.empty() && !rest) {
            if (note.dynamic.empty()) note.dynamic = pendingDynamic;
            pendingDynamic.clear();
        }
        notes.push_back(std::move(note));
        pos += duration;
    }

    // MusicXML marks a tie as tie for the sound and as tied for the printed sign. A file may hold
    // just one of them, so either is enough.
    static bool hasTieStart(const pugi::xml_node& node) {
        for (const pugi::xml_node& tie : node.children("tie"))
            if (std::string(tie.attribute("type").value()) == "start") return true;
        for (const pugi::xml_node& notations : node.children("notations"))
            for (const pugi::xml_node& tied : notations.children("tied"))
                if (std::string(tied.attribute("type").value()) == "start") return true;
        return false;
    }

    void readLyric(const pugi::xml_node& lyric, RawNote& note) {
        int verse = 1;
        if (lyric.attribute("number")) {
            const std::string number = lyric.attribute("number").value();
            // Verse numbers are free text: "verse2" gives 2, and a number without a digit gives
            // verse 1.
            const std::size_t digit = number.find_first_of("0123456789");
            verse = digit == std::string::npos ? 1 : std::atoi(number.c_str() + digit);
        }
        // The upper limit also bounds the resize below, which takes its size from this number.
        if (verse < 1 || verse > 99) {
            dropped_.add("lyrics with a verse number beyond 1-99");
            return;
        }
        ImportedSyllable syllable;
        std::string text;
        for (const pugi::xml_node& child : lyric.children()) {
            const std::string name = child.name();
            if (name == "text") text += child.child_value();
            if (name == "elision") text += "\xE2\x80\xBF";  // the tie below: one note, two syllables
            if (name == "syllabic") {
                const std::string s = child.child_value();
                syllable.syllabic = s == "begin"    ? song::Syllabic::Begin
                                    : s == "middle" ? song::Syllabic::Middle
                                    : s == "end"    ? song::Syllabic::End
                                                    : song::Syllabic::Single;
            }
            // An extend without a type counts as the start of a line; just an explicit stop is
            // passed over.
            if (name == "extend" && std::string(child.attribute("type").value()) != "stop")
                syllable.extend = true;
        }
        syllable.text = trimmed(text);
        // An extender without text is kept, as it shows that a syllable is held on; an entry with
        // neither adds nothing.
        if (syllable.text.empty() && !syllable.extend) return;
        // Verses are placed by index, so verse 3 alone makes three entries with the first two
        // empty. Code that reads the list has to take empty text as no syllable.
        if (note.syllables.size() < static_cast<std::size_t>(verse))
            note.syllables.resize(static_cast<std::size_t>(verse));
        note.syllables[static_cast<std::size_t>(verse) - 1] = syllable;
        verses_ = std::max(verses_, verse);
    }

    void readDirection(const pugi::xml_node& node, Fraction pos, std::vector<TimedChange>& changes,
                       BarSigns& signs, std::string& pendingDynamic) {
        if (node.child("offset")) pos += Fraction(node.child("offset").text().as_llong(), divisions_ * 4);
        // A negative offset can reach back over the bar line; a tempo placed by it then stands at
        // the bar's start.
        if (pos < Fraction()) pos = Fraction();
        for (const pugi::xml_node& type : node.children("direction-type")) {
            for (const pugi::xml_node& sign : type.children()) {
                const std::string name = sign.name();
                if (name == "segno") {
                    signs.segno = true;
                } else if (name == "coda") {
                    signs.coda = true;
                } else if (name == "words") {
                    readWords(trimmed(sign.child_value()), signs);
                } else if (name == "dynamics") {
                    for (const pugi::xml_node& d : sign.children()) pendingDynamic = d.name();
                } else if (name == "metronome") {
                    // A sound element with a tempo in the same direction is read further down.
                    // Taking the metronome mark as well would give two tempo changes at one place.
                    if (!node.child("sound").attribute("tempo")) {
                        const double perMinute = sign.child("per-minute").text().as_double();
                        Fraction unit = typeLength(sign.child_value("beat-unit"));
                        if (sign.child("beat-unit-dot")) unit = unit * Fraction(3, 2);
                        // Tempo is kept in quarters a minute. A dotted quarter at 60 has the unit
                        // 3/8, so 60 * 3 * 4 / 8 = 90. Text that does not begin with a number,
                        // such as "c. 80", reads as 0 and adds no change.
                        const double quarters = perMinute * static_cast<double>(unit.numerator()) * 4 /
                                                static_cast<double>(unit.denominator());
                        if (quarters > 0)
                            changes.push_back({pos, {}, {}, static_cast<int>(std::lround(quarters))});
                    }
                } else {
                    dropped_.add("directions", name);
                }
            }
        }
        if (const pugi::xml_node sound = node.child("sound")) {
            readSound(sound, signs);
            if (sound.attribute("tempo")) {
                const double tempo = sound.attribute("tempo").as_double();
                if (tempo > 0) changes.push_back({pos, {}, {}, static_cast<int>(std::lround(tempo))});
            }
        }
    }

    // The words MuseScore reads as jumps and markers; any other text is listed as not carried.
    void readWords(const std::string& words, BarSigns& signs) {
        if (words.empty()) return;
        const std::string w = squeezed(words);
        if (w == "dc" || w == "dacapo") {
            signs.jump = Jump::DaCapo;
        } else if (w == "dcalfine" || w == "dacapoalfine") {
            signs.jump = Jump::DaCapoAlFine;
        } else if (w == "dcalcoda" || w == "dacapoalcoda") {
            signs.jump = Jump::DaCapoAlCoda;
        } else if (w == "ds" || w == "dalsegno") {
            signs.jump = Jump::DalSegno;
        } else if (w == "dsalfine" || w == "dalsegnoalfine") {
            signs.jump = Jump::DalSegnoAlFine;
        } else if (w == "dsalcoda" || w == "dalsegnoalcoda") {
            signs.jump = Jump::DalSegnoAlCoda;
        } else if (w == "fine") {
            signs.fine = true;
        } else if (w == "tocoda") {
            signs.toCoda = true;
        } else if (w == "coda") {
            signs.coda = true;
        } else if (w == "segno") {
            signs.segno = true;
        } else {
            dropped_.add("texts", "\"" + words + "\"");
        }
    }

    void readSound(const pugi::xml_node& sound, BarSigns& signs) {
        if (sound.attribute("segno")) signs.segno = true;
        if (sound.attribute("coda")) signs.coda = true;
        if (sound.attribute("tocoda")) signs.toCoda = true;
        if (sound.attribute("fine")) signs.fine = true;
        // The attribute does not say whether the jump leads on to a Fine or a Coda, so it yields
        // to words that do. This depends on readDirection() reading the words before the sound.
        if (std::string(sound.attribute("dacapo").value()) == "yes" && signs.jump == Jump::None)
            signs.jump = Jump::DaCapo;
        if (sound.attribute("dalsegno") && signs.jump == Jump::None) signs.jump = Jump::DalSegno;
    }

    void readHarmony(const pugi::xml_node& node, Fraction pos, std::vector<Harmony>& harmonies) {
        if (node.child("offset")) pos += Fraction(node.child("offset").text().as_llong(), divisions_ * 4);
        const pugi::xml_node kind = node.child("kind");
        const std::string kindName = trimmed(kind.child_value());
        const std::string shown = sourceChordText(node);
        if (kindName == "none" || !node.child("root")) {
            dropped_.add("\"no chord\" marks", shown.empty() ? "N.C." : shown);
            return;
        }
        ChordName chord;
        chord.root = NoteName{letterOf(node.child("root").child_value("root-step")),
                              node.child("root").child("root-alter").text().as_int()};
        if (chord.root.letter < 0) {
            dropped_.add("chord names", shown);
            return;
        }
        chord.root.alter = std::clamp(chord.root.alter, -1, 1);
        const Quality* quality = nullptr;
        for (const Quality& q : kQualities)
            if (kindName == q.kind) quality = &q;
        // Reported here as an unknown kind; the test of quality before the last report keeps the
        // same chord from being listed twice.
        if (quality == nullptr) {
            dropped_.add("chord kinds (written as major)", shown);
        } else {
            chord.quality = quality->quality;
        }
        if (const pugi::xml_node bass = node.child("bass")) {
            const int letter = letterOf(bass.child_value("bass-step"));
            if (letter >= 0)
                chord.bass = NoteName{letter, std::clamp(bass.child("bass-alter").text().as_int(), -1, 1)};
        }
        // A 7 added to a suspended chord, a 9 to a major one: the names the notation has.
        bool exact = quality == nullptr || quality->exact;
        // A natural 9 added to a major chord turns C into Cadd9. Other degrees leave the quality
        // as it is and clear exact, which leads to the report below.
        for (const pugi::xml_node& degree : node.children("degree")) {
            const int value = degree.child("degree-value").text().as_int();
            const int alter = degree.child("degree-alter").text().as_int();
            const std::string type = degree.child_value("degree-type");
            if (type == "add" && value == 9 && alter == 0 && chord.quality == ChordQuality::Major) {
                chord.quality = ChordQuality::Added9;
            } else {
                exact = false;
            }
        }
        chord.text =
            chord.root.text() + qualitySuffix(chord.quality) + (chord.bass ? "/" + chord.bass->text() : "");
        if (!exact && quality != nullptr)
            dropped_.add("chord names written nearer the notation's names", shown + " as " + chord.text);
        harmonies.push_back({pos, chord});
    }

    void readBarline(const pugi::xml_node& node, Bar& bar) {
        // A barline without a location is the right one in MusicXML. The style is taken from the
        // right side alone, while repeats and endings are read on either side.
        const std::string location =
            node.attribute("location") ? node.attribute("location").value() : "right";
        const std::string style = node.child_value("bar-style");
        if (location == "right") {
            if (style == "light-light") bar.barLine = score::BarLine::DoubleBar;
            if (style == "light-heavy") bar.barLine = score::BarLine::Final;
        }
        if (const pugi::xml_node repeat = node.child("repeat")) {
            const std::string direction = repeat.attribute("direction").value();
            if (direction == "forward") bar.repeatStart = true;
            if (direction == "backward") {
                bar.repeatEnd = true;
                if (repeat.attribute("times"))
                    bar.repeatTimes = std::clamp(repeat.attribute("times").as_int(), 2, 10);
            }
        }
        if (const pugi::xml_node ending = node.child("ending")) {
            const std::string type = ending.attribute("type").value();
            if (type == "start") {
                // Non-digits become blanks and the runs of digits are read in turn, so "1, 2"
                // gives 1 and 2. A number without digits counts as ending 1.
                std::vector<int> numbers;
                std::string number = ending.attribute("number").value();
                for (char& c : number)
                    if (!std::isdigit(static_cast<unsigned char>(c))) c = ' ';
                std::size_t at = 0;
                while ((at = number.find_first_of("0123456789", at)) != std::string::npos) {
                    numbers.push_back(std::atoi(number.c_str() + at));
                    at = number.find(' ', at);
                    if (at == std::string::npos) break;
                }
                if (numbers.empty()) numbers.push_back(1);
                // Kept beyond this bar, because bars in the middle of a bracket have no ending
                // element of their own; buildBar() gives them these numbers.
                openEnding_ = numbers;
                bar.endingStart = true;
            } else if (type == "stop" || type == "discontinue") {
                if (bar.ending.empty() && openEnding_) bar.ending = *openEnding_;
                bar.endingStop = true;
                // The bracket still covers this bar, so it is buildBar() that closes it, after the
                // bar has its numbers.
                endingStopsHere_ = true;
            }
        }
    }

    // Splits notes that the songbook's marks cannot write at one length into tied pieces.
    void buildBar(Bar bar, std::vector<RawNote>& notes, std::vector<Harmony>& harmonies,
                  std::vector<TimedChange>& changes, const BarSigns& signs, Fraction furthest, bool implicit);

    void finish();
    void dropBadSlursAndTies();

    pugi::xml_node root_;
    pugi::xml_node part_;
    ImportedSong song_;
    Dropped dropped_;
    long long divisions_ = 1;
    // Empty until readNote() meets the first timed note, then fixed for the rest of the part.
    std::string chosenVoice_;
    bool otherVoices_ = false;
    int verses_ = 0;
    song::SongKey key_;
    song::SongMeter meter_;
    int tempo_ = 0;
    bool started_ = false;
    std::optional<std::vector<int>> openEnding_;
    bool endingStopsHere_ = false;
    // Length of a short first bar, zero if there is none. finish() compares later short bars with
    // it.
    Fraction pickup_;
    // Runs on through the song, so that groups in different bars get different ids.
    int nextTupletId_ = 0;
    // Indexes of bars with a coda sign. Whether it means leaving or arriving depends on a jump
    // that may come later, so finish() decides.
    std::vector<std::size_t> codaBars_;
    // Indexes of bars whose length differs from their metre, in rising order, which finish()
    // relies on.
    std::vector<std::size_t> irregular_;
};

// Works in stages that build on each other: changes, a line of notes without gaps, cuts at chord
// names, events, then chords and changes placed by the starts of the events. Each call appends one
// bar and one list of syllables, even for an empty measure, so the two stay parallel.
void Reader::buildBar(Bar bar, std::vector<RawNote>& notes, std::vector<Harmony>& harmonies,
                      std::vector<TimedChange>& changes, const BarSigns& signs, Fraction furthest,
                      bool implicit) {
    score::Part& part = song_.score.parts.front();
    const bool first = part.bars.empty();
    if (bar.ending.empty() && openEnding_) bar.ending = *openEnding_;
    if (endingStopsHere_) {
        openEnding_.reset();
        endingStopsHere_ = false;
    }

    // Changes at the bar's start, the metre first.
    std::sort(changes.begin(), changes.end(),
              [](const TimedChange& a, const TimedChange& b) { return a.at < b.at; });
    std::vector<Change> written;
    for (const TimedChange& change : changes) {
        // A metre holds for a whole bar, so an entry with a metre that stands later in the bar
        // moves to its start.
        const Fraction at = change.at > Fraction() && change.meter ? Fraction() : change.at;
        // What stands at the start of the first bar is the song's own key, metre and tempo. It
        // goes to the header and leaves no Change.
        if (first && at.isZero()) {
            if (change.key) key_ = *change.key;
            if (change.meter) meter_ = *change.meter;
            if (change.tempo && !started_)
                tempo_ = std::clamp(*change.tempo, song::kMinTempo, song::kMaxTempo);
            continue;
        }
        Change c;
        c.offset = at;
        if (change.key && !(*change.key == key_)) c.key = change.key;
        if (change.meter && !(*change.meter == meter_)) c.meter = change.meter;
        if (change.tempo) c.tempo = std::clamp(*change.tempo, song::kMinTempo, song::kMaxTempo);
        if (!c.key && !c.meter && !c.tempo) continue;
        written.push_back(c);
    }
    if (first) {
        song_.score.key = key_;
        song_.score.meter = meter_;
        if (tempo_ > 0) song_.score.tempo = tempo_;
    }
    started_ = true;

    // Voice 1 in time order, gaps filled with rests, overlaps cut.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const RawNote& a, const RawNote& b) { return a.start < b.start; });
    // at is the end of the line so far. The loop leaves neither gaps nor overlaps, so the starts
    // of the events rise steadily and the chord lookup further down can rely on it.
    std::vector<RawNote> line;
    Fraction at;
    for (RawNote& note : notes) {
        if (note.start > at) {
            RawNote gap;
            gap.start = at;
            gap.duration = note.start - at;
            line.push_back(gap);
            at = note.start;
        }
        if (note.start < at) {
            // What is already covered is cut from the front: with the line at 1/2, a note from 3/8
            // lasting 1/4 loses 1/8 and starts at 1/2. A note covered completely is dropped.
            const Fraction cut = at - note.start;
            if (note.duration <= cut) {
                dropped_.add("overlapping notes in voice 1");
                continue;
            }
            note.duration -= cut;
            note.start = at;
        }
        if (note.duration.isZero()) continue;
        at = note.start + note.duration;
        line.push_back(std::move(note));
    }
    // Another voice or a forward may reach further than the melody. The rest added here makes up
    // the difference, so a bar in which just other voices sound becomes one long rest.
    Fraction length = std::max(furthest, at);
    if (at < length) {
        RawNote gap;
        gap.start = at;
        gap.duration = length - at;
        line.push_back(gap);
    }

    // A chord name that falls inside a note: the note is cut there into two tied notes (the
    // same sound), so the name stands where the source has it.
    for (const Harmony& harmony : harmonies) {
        for (std::size_t n = 0; n < line.size(); ++n) {
            RawNote& note = line[n];
            // Strictly inside: a chord at the start of a note needs no cut, and one at its end
            // belongs to the next note.
            if (!(note.start < harmony.at && harmony.at < note.start + note.duration)) continue;
            // A tuplet note stays whole; its chord name moves to the note's start in the later
            // step.
            if (note.actual != note.normal) break;
            // Despite its name this is the remainder after the cut, a note if the original was
            // one. The first piece keeps what belongs to the attack (syllables, grace notes, slur
            // start, dynamic), the second what belongs to the end (the source's tie, slur stop,
            // fermata).
            RawNote rest = note;
            rest.start = harmony.at;
            rest.duration = note.start + note.duration - harmony.at;
            rest.syllables.clear();
            rest.graces.clear();
            rest.graceLengths.clear();
            rest.slurStarts = 0;
            rest.dynamic.clear();
            note.duration = harmony.at - note.start;
            note.tieStart = !note.rest;
            note.slurStops = 0;
            note.fermata = false;
            // The insertion may move the vector's storage and leave note dangling, so the loop
            // must end right after it. A further chord name searches the new pieces too.
            line.insert(line.begin() + static_cast<std::ptrdiff_t>(n) + 1, std::move(rest));
            break;
        }
    }

    // Events, in the key in force (a key change inside the bar taken from its offset on).
    song::SongKey key = key_;
    song::SongMeter meter = meter_;
    for (const Change& c : written) {
        if (c.offset.isZero() && c.meter) meter = *c.meter;
    }
    meter_ = meter;
    bar.key = key;
    std::vector<Fraction> eventStarts_;
    std::vector<std::vector<ImportedSyllable>> eventSyllables_;
    int tupletId = nextTupletId_;
    bool inTuplet = false;
    int open = 0;
    for (RawNote& raw : line) {
        for (const Change& c : written)
            if (c.key && c.offset <= raw.start) key = *c.key;
        const bool tuplet = raw.actual != raw.normal;
        // The length on paper, as against the time it sounds: a triplet eighth lasts 1/12, and
        // 1/12 * 3/2 = 1/8. Inside this loop the name hides the outer list of changes.
        Fraction written = raw.duration;
        if (tuplet) written = raw.duration * Fraction(raw.actual, raw.normal);
        std::vector<Fraction> pieces;
        if (tuplet || writableLength(written)) {
            pieces.push_back(written);
        } else {
            pieces = writablePieces(written);
        }
        Fraction start = raw.start;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            Event event;
            event.kind = raw.rest ? Event::Kind::Rest : Event::Kind::Note;
            if (!raw.rest) event.pitch = pitchInKey(raw.midi, raw.letter, key);
            event.written = pieces[k];
            event.duration = tuplet ? pieces[k] * Fraction(raw.normal, raw.actual) : pieces[k];
            event.dots = raw.dots;
            const bool last = k + 1 == pieces.size();
            // The pieces of one note are tied to each other and the last passes on the source's
            // own tie. Rests get no tie.
            event.tieToNext = !raw.rest && (last ? raw.tieStart : true);
            if (k == 0) {
                event.slurStart = raw.slurStarts > 0;
                if (raw.slurStarts > 1) dropped_.add("nested slurs");
                for (std::size_t g = 0; g < raw.graces.size(); ++g)
                    event.graces.push_back(score::GraceNote{
                        pitchInKey(raw.graces[g].first, raw.graces[g].second, key), raw.graceLengths[g], {}});
                event.fermata = raw.fermata;
                event.dynamic = raw.dynamic;
            }
            // Stops go on the last piece and starts on the first, so a slur spans a split note
            // completely.
            if (last) event.slurStops = raw.slurStops;
            if (tuplet) {
                // A group opens at a start sign or at a tuplet note while none is open. It ends at
                // a stop sign, a new start, a plain note or the bar line. A source without tuplet
                // signs thus gets one group for each unbroken run of tuplet notes in a bar.
                if (!inTuplet || raw.tupletStart || (open > 0 && !inTuplet)) {
                    if (inTuplet && !bar.events.empty() && bar.events.back().tuplet)
                        bar.events.back().tuplet->last = true;
                    inTuplet = true;
                    ++tupletId;
                    event.tuplet = score::TupletRef{raw.actual, raw.normal, tupletId, true, false};
                } else {
                    event.tuplet = score::TupletRef{raw.actual, raw.normal, tupletId, false, false};
                }
                if (raw.tupletStop) {
                    event.tuplet->last = true;
                    inTuplet = false;
                }
            } else if (inTuplet) {
                if (!bar.events.empty() && bar.events.back().tuplet) bar.events.back().tuplet->last = true;
                inTuplet = false;
            }
            bar.events.push_back(std::move(event));
            std::vector<ImportedSyllable> syllables;
            if (k == 0) syllables = raw.syllables;
            // Later pieces get an empty entry, which keeps this list in step with bar.events;
            // dropBadSlursAndTies() uses one index for both.
            eventSyllables_.push_back(std::move(syllables));
            eventStarts_.push_back(start);
            start += bar.events.back().duration;
        }
    }
    if (inTuplet && !bar.events.empty() && bar.events.back().tuplet) bar.events.back().tuplet->last = true;
    nextTupletId_ = tupletId;

    // Chord names on the event they start on; one that falls inside a note moves to its start.
    for (const Harmony& harmony : harmonies) {
        std::size_t target = bar.events.size();
        const std::size_t base = 0;
        // The starts rise, so the last one at or before the chord wins. If none qualifies the
        // chord goes to the first event, and in a bar without events it is left out.
        for (std::size_t e = 0; e < bar.events.size(); ++e) {
            if (eventStarts_[base + e] <= harmony.at) target = e;
        }
        if (target == bar.events.size()) {
            if (bar.events.empty()) continue;
            target = 0;
        }
        if (eventStarts_[base + target] != harmony.at)
            dropped_.add("chord names moved to the start of the note they fall in", harmony.chord.text);
        if (bar.events[target].chord)
            dropped_.add("chord names on one note (the last kept)", bar.events[target].chord->text);
        bar.events[target].chord = harmony.chord;
    }

    // Changes inside the bar stand before the event at their offset.
    for (Change& c : written) {
        if (c.offset.isZero()) continue;
        const std::size_t base = 0;
        // Moves a change to the next start of an event, or to the bar's end if none follows. With
        // events at 1/4 and 1/2, a change at 3/8 goes to 1/2.
        Fraction snapped = length;
        for (std::size_t e = 0; e < bar.events.size(); ++e)
            if (eventStarts_[base + e] >= c.offset) {
                snapped = eventStarts_[base + e];
                break;
            }
        c.offset = snapped;
    }
    bar.changes = written;
    bar.length = length;
    bar.meter = meter;
    // Adds up real lengths instead of metres, so pickups and odd bars count for what they hold.
    bar.start = part.bars.empty() ? Fraction() : part.bars.back().start + part.bars.back().length;

    bar.segno = signs.segno;
    bar.fine = signs.fine;
    bar.toCoda = signs.toCoda;
    bar.jump = signs.jump;
    if (signs.coda) codaBars_.push_back(part.bars.size());

    // A bar that does not fill its metre: the first is a pickup (and the last may complete it);
    // any other gets the metre it holds, and the metre comes back in the next bar.
    const Fraction full(meter.beats, meter.beatType);
    // In 4/4 a first bar of 1/4 becomes a pickup, while a first bar of 5/4 joins irregular_ like a
    // later bar that does not fit.
    if (length != full && !bar.events.empty()) {
        if (first && length < full) {
            bar.pickup = true;
            pickup_ = length;
        } else {
            irregular_.push_back(part.bars.size());
        }
    }
    (void)implicit;
    part.bars.push_back(std::move(bar));
    song_.syllables.push_back(std::move(eventSyllables_));
}

}  // namespace

namespace {

// Settles what could not be known while bars were still arriving. The header fields are copied
// near the end because the loop over irregular_ may replace the score's metre.
void Reader::finish() {
    score::Part& part = song_.score.parts.front();
    std::vector<Bar>& bars = part.bars;
    // The coda signs: before a jump "al Coda" they say where to leave ("To Coda"), after it where
    // the coda starts.
    std::optional<std::size_t> alCoda;
    // With several such jumps the last one decides. For coda signs in bars 7 and 15 and the jump
    // in bar 14, bar 7 is where to leave and bar 15 where the coda starts. Without a jump they are
    // taken as starts.
    for (std::size_t b = 0; b < bars.size(); ++b)
        if (bars[b].jump == Jump::DaCapoAlCoda || bars[b].jump == Jump::DalSegnoAlCoda) alCoda = b;
    for (std::size_t b : codaBars_) {
        if (alCoda && b <= *alCoda) {
            bars[b].toCoda = true;
        } else {
            bars[b].coda = true;
        }
    }
    // An ending after the first stands right after a repeat sign, and a first ending is repeated;
    // a bracket that has neither (a third ending after a second that does not repeat) is left
    // out, its bars played straight on.
    for (std::size_t b = 0; b < bars.size(); ++b) {
        if (!bars[b].endingStart || bars[b].ending.empty()) continue;
        // The first number listed decides, so a bracket "1, 2" is treated as a first ending: its
        // repeat sign is looked for from this bar on, not in the bar before.
        const bool first = bars[b].ending.front() == 1;
        bool repeated = false;
        if (first) {
            for (std::size_t k = b; k < bars.size() && !repeated; ++k) {
                repeated = bars[k].repeatEnd;
                if (k > b && (bars[k].endingStart || bars[k].repeatStart)) break;
            }
        } else {
            repeated = b > 0 && bars[b - 1].repeatEnd;
        }
        if (repeated) continue;
        dropped_.add("ending brackets with no repeat sign before them",
                     std::to_string(bars[b].ending.front()));
        for (std::size_t k = b; k < bars.size(); ++k) {
            // Read before the marks are cleared, because it tells where the bracket ends. The
            // start of another bracket ends it as well.
            const bool stop = bars[k].endingStop;
            if (k > b && bars[k].endingStart) break;
            bars[k].ending.clear();
            bars[k].endingStart = false;
            bars[k].endingStop = false;
            if (stop) break;
        }
    }
    for (std::size_t i : irregular_) {
        Bar& bar = bars[i];
        const Fraction full(bar.meter.beats, bar.meter.beatType);
        const bool closes = i + 1 == bars.size() || bar.repeatEnd || bar.jump != Jump::None || bar.fine ||
                            bar.barLine != score::BarLine::Single || bar.endingStop;
        // A bar that makes up for the pickup keeps its metre: 1/4 at the start and 3/4 here fill
        // 4/4. This holds where a section closes; a short bar in mid-song gets a metre of its own.
        if (!pickup_.isZero() && bar.length + pickup_ == full && closes) {
            bar.pickup = true;
            continue;
        }
        // Halves the beat until the bar is a whole number of beats: 5/8 in 4/4 is 5/2 quarters, so
        // the beat becomes an eighth and the metre 5/8. A bar that does not come out even at
        // thirty-seconds keeps its metre and is reported.
        int beatType = bar.meter.beatType;
        while (!(bar.length * Fraction(beatType)).fitsGrid(1) && beatType < 32) beatType *= 2;
        const Fraction beats = bar.length * Fraction(beatType);
        if (beats.denominator() != 1 || beats.numerator() < 1 || beats.numerator() > 32) {
            dropped_.add("bars of a length no metre writes");
            continue;
        }
        const song::SongMeter held = bar.meter;
        const song::SongMeter odd{static_cast<int>(beats.numerator()), beatType};
        // Puts the metre into the change at offset 0, which may already hold a key or tempo, or
        // else inserts a new change in front. over says whether a metre already there is replaced.
        const auto setMeter = [](Bar& target, const song::SongMeter& meter, bool over) {
            for (Change& c : target.changes)
                if (c.offset.isZero()) {
                    if (!c.meter || over) c.meter = meter;
                    return;
                }
            Change change;
            change.meter = meter;
            target.changes.insert(target.changes.begin(), change);
        };
        // A first bar longer than its metre has nothing before it to change from, so its metre
        // becomes the song's.
        if (i == 0) {
            song_.score.meter = odd;
        } else {
            setMeter(bar, odd, true);
        }
        bar.meter = odd;
        if (i + 1 < bars.size()) {
            // The next bar returns to the old metre unless it brings its own. This works for two
            // odd bars in a row because of the rising order: the metre set here is replaced when
            // the next bar has its turn, as that call passes over as true.
            const bool ownChange = std::any_of(bars[i + 1].changes.begin(), bars[i + 1].changes.end(),
                                               [](const Change& c) { return c.offset.isZero() && c.meter; });
            if (!ownChange && bars[i + 1].meter == held) setMeter(bars[i + 1], held, false);
        }
    }
    dropBadSlursAndTies();
    song_.verses = verses_;
    if (otherVoices_) dropped_.add("voices beside voice 1 (their notes left out)");
    song::SongFields& fields = song_.score.fields;
    fields.key = song_.score.key;
    fields.meter = song_.score.meter;
    if (tempo_ > 0) fields.tempo = song_.score.tempo;
}

// The node returned points into doc, so the caller must keep doc alive while it uses the node.
pugi::xml_node parse(std::string_view xml, pugi::xml_document& doc) {
    const pugi::xml_parse_result result = doc.load_buffer(xml.data(), xml.size());
    if (!result)
        throw ImportError(std::string("not well-formed XML: ") + result.description() + " at byte " +
                          std::to_string(result.offset));
    const pugi::xml_node root = doc.document_element();
    const std::string name = root.name();
    if (name == "score-timewise")
        throw ImportError("a timewise MusicXML score: only partwise scores are read");
    if (name != "score-partwise")
        throw ImportError("not MusicXML: the document is <" + name + ">, not <score-partwise>");
    return root;
}

struct PartEntry {
    std::string id;
    std::string name;
};

// Lists the parts in file order, since a part is chosen by its position. The name comes from the
// part-list entry with the same id; if it is missing or blank, the id stands in.
std::vector<PartEntry> partEntries(const pugi::xml_node& root) {
    std::vector<PartEntry> out;
    for (const pugi::xml_node& part : root.children("part")) {
        PartEntry entry{part.attribute("id").value(), {}};
        for (const pugi::xml_node& declared : root.child("part-list").children("score-part"))
            if (entry.id == declared.attribute("id").value())
                entry.name = trimmed(declared.child_value("part-name"));
        if (entry.name.empty()) entry.name = entry.id;
        out.push_back(entry);
    }
    return out;
}

}  // namespace

// The position in the result, counted from 1, is the number importMusicXml() takes as
// options.part.
std::vector<std::string> musicXmlParts(std::string_view xml) {
    pugi::xml_document doc;
    const pugi::xml_node root = parse(xml, doc);
    std::vector<std::string> names;
    for (const PartEntry& entry : partEntries(root)) names.push_back(entry.name);
    return names;
}

// Takes the first part unless told otherwise, and adds what the Reader does not know: the part's
// name and, with several parts, a note that lists them. doc is declared before the Reader and so
// outlives its node handles.
ImportedSong importMusicXml(std::string_view xml, const MusicXmlOptions& options) {
    pugi::xml_document doc;
    const pugi::xml_node root = parse(xml, doc);
    const std::vector<PartEntry> parts = partEntries(root);
    if (parts.empty()) throw ImportError("the MusicXML score has no part");
    const int chosen = options.part.value_or(1);
    if (chosen < 1 || chosen > static_cast<int>(parts.size()))
        throw ImportError("there is no part " + std::to_string(chosen) + ": the score has " +
                          std::to_string(parts.size()));
    pugi::xml_node part = root.child("part");
    // Steps through the same part elements as partEntries(), so part 3 is two steps from the first
    // and chosen - 1 is its index in parts.
    for (int i = 1; i < chosen; ++i) part = part.next_sibling("part");
    Reader reader(root, part);
    ImportedSong song = reader.run();
    song.score.parts.front().name = parts[static_cast<std::size_t>(chosen) - 1].name;
    if (parts.size() > 1) {
        std::string list = std::to_string(parts.size()) + " parts (";
        for (std::size_t i = 0; i < parts.size(); ++i)
            list += (i ? ", " : "") + std::to_string(i + 1) + " " + parts[i].name;
        list += "): part " + std::to_string(chosen) + " read (--part N for another)";
        song.notes.insert(song.notes.begin(), list);
    }
    return song;
}

}  // namespace sonvaro::import

namespace sonvaro::import {
namespace {

// Checks ties and slurs across bar lines, so it needs the bars complete. It changes flags and
// counts in place and adds or removes no events, which keeps the syllable lists aligned.
void Reader::dropBadSlursAndTies() {
    std::vector<Bar>& bars = song_.score.parts.front().bars;
    struct Place {
        std::size_t bar;
        std::size_t event;
    };
    // A running list of events lets the loops step from the end of one bar into the next and pass
    // over bars without events.
    std::vector<Place> all;
    for (std::size_t b = 0; b < bars.size(); ++b)
        for (std::size_t e = 0; e < bars[b].events.size(); ++e) all.push_back({b, e});
    const auto at = [&](std::size_t i) -> Event& { return bars[all[i].bar].events[all[i].event]; };
    // True if one verse or more has text on this event; an extender alone does not count.
    const auto sings = [&](std::size_t i) {
        for (const ImportedSyllable& s : song_.syllables[all[i].bar][all[i].event])
            if (!s.text.empty()) return true;
        return false;
    };
    // A tie joins the same pitch in the next event; a slur holds one syllable in every verse, so
    // one over notes that carry their own syllables is left out (the words matter more).
    for (std::size_t i = 0; i < all.size(); ++i) {
        Event& event = at(i);
        if (!event.tieToNext) continue;
        const Bar& bar = bars[all[i].bar];
        // Degrees count from a tonic, so the pitches are compared as MIDI notes, each with the key
        // of its own bar. A rest or the end of the song also ends the tie.
        const bool same = i + 1 < all.size() && at(i + 1).isNote() &&
                          at(i + 1).pitch.midiNote(bars[all[i + 1].bar].key.tonicNote()) ==
                              event.pitch.midiNote(bar.key.tonicNote());
        if (!same) {
            event.tieToNext = false;
            dropped_.add("ties to no note of the same pitch");
        }
    }
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < all.size(); ++i) {
        Event& event = at(i);
        if (event.slurStart) open.push_back(i);
        // A stop closes the slur opened last. k counts the stops that are kept: for one that is
        // removed, slurStops and k both go down, so the loop goes on with the next.
        for (int k = 0; k < event.slurStops; ++k) {
            if (open.empty()) {
                // With no slur left open, the k stops matched so far stay and the others are cut
                // off.
                event.slurStops = k;
                dropped_.add("slur ends without a start");
                break;
            }
            const std::size_t from = open.back();
            open.pop_back();
            bool words = from == i;
            // The search starts after the slur's first note, whose syllable is the one the slur
            // carries on.
            for (std::size_t j = from + 1; j <= i && !words; ++j) words = sings(j) && at(j).isNote();
            if (words) {
                if (from != i) dropped_.add("slurs over notes with syllables of their own");
                at(from).slurStart = false;
                --event.slurStops;
                --k;
            }
        }
    }
    for (std::size_t i : open) {
        at(i).slurStart = false;
        dropped_.add("slurs without an end");
    }
}

}  // namespace
}  // namespace sonvaro::import
