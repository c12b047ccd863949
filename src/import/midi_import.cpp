/*
 * Reduces a MIDI file to a single melody and lays it out as a one-part score with bars, ties,
 * triplets and syllables. readEvents gathers notes, lyrics, tempo, metres and key from the tracks;
 * importMidi then picks a track, thins it with melodyOf, snaps it to a grid, settles key and
 * pickup, and cuts the result into bars. The steps depend on that order, since the bar lines are
 * judged on snapped notes and the ties on finished bars. Times change unit on the way: ticks in
 * the raw notes, beats after snapping, whole notes in the score's events.
 */
#include "import/midi_import.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <span>
#include <string>

#include "import/import_error.h"
#include "import/songbook_writer.h"
#include "midi/midi_file_reader.h"

namespace sonvaro::import {

using score::Bar;
using score::Event;
using score::Fraction;

namespace {

// Times are in ticks. readEvents keeps only notes with end after start, and melodyOf preserves
// that when it shortens one.
struct RawNote {
    std::int64_t start = 0;
    std::int64_t end = 0;
    int pitch = 60;
};

// Holds the track's own lyrics beside its notes, so that they can be preferred over those of other
// tracks.
struct TrackNotes {
    std::vector<RawNote> notes;
    std::vector<std::pair<std::int64_t, std::string>> lyrics;
};

// Tempo and key are the first ones met in reading order. Metres are gathered track by track and so
// are not in time order until importMidi sorts them.
struct FileEvents {
    int ticksPerQuarter = 480;
    std::vector<TrackNotes> tracks;
    std::optional<int> tempo;
    std::vector<std::pair<std::int64_t, song::SongMeter>> meters;
    std::optional<int> keyFifths;
    std::vector<std::pair<std::int64_t, std::string>> lyrics;  // from any track
};

// Throws ImportError for a bad header, frame timing, or a fault in a chunk or track, so a damaged
// file gives no partial song.
FileEvents readEvents(const std::vector<unsigned char>& bytes) {
    const std::span<const std::uint8_t> data(bytes.data(), bytes.size());
    const midi::MidiRead<midi::MidiFileHeader> header = midi::readMidiHeader(data);
    if (!header) throw ImportError("not a MIDI file: " + header.fault.describe());
    // Frame timing counts ticks per second and not per quarter, so nothing would tie a tick to a
    // beat.
    if (header.value->timedInFrames())
        throw ImportError("a MIDI file timed in SMPTE frames: no beats to write");
    FileEvents out;
    out.ticksPerQuarter = header.value->ticksPerQuarter();
    midi::MidiChunkReader chunks(data, header.value->chunksStart);
    midi::MidiChunk chunk;
    int number = 0;
    while (chunks.next(chunk)) {
        if (!chunk.isTrack()) continue;
        // Only track chunks are counted, and tracks without notes are kept too, so track N is
        // tracks[N - 1].
        ++number;
        TrackNotes track;
        // Keyed by channel as well as key, so the same pitch on two channels is two separate
        // notes.
        std::map<std::pair<int, int>, std::int64_t> sounding;  // (channel, key) -> start
        midi::MidiTrackReader reader(chunk.data, number, chunk.offset);
        midi::MidiEventView event;
        while (reader.next(event)) {
            if (event.isMeta()) {
                const auto& d = event.data;
                if (event.metaType == 0x51 && d.size() == 3 && !out.tempo) {
                    // Three big-endian bytes give microseconds per quarter: 500000 becomes
                    // 60000000 / 500000 = 120 beats a minute. Zero is passed over to avoid the
                    // division.
                    const std::uint32_t micro =
                        (std::uint32_t{d[0]} << 16) | (std::uint32_t{d[1]} << 8) | d[2];
                    if (micro > 0) out.tempo = static_cast<int>(std::lround(60'000'000.0 / micro));
                } else if (event.metaType == 0x58 && d.size() >= 2) {
                    // The lower number is stored as a power of two, so 6/8 arrives as 6 and 3, and
                    // 1 << 3 = 8. The exponent is capped at 5, which is a thirty-second.
                    const int type = 1 << std::min<int>(d[1], 5);
                    if (d[0] >= 1 && d[0] <= 32)
                        out.meters.emplace_back(event.tick, song::SongMeter{d[0], type});
                } else if (event.metaType == 0x59 && d.size() >= 1 && !out.keyFifths) {
                    // The byte is signed: 0xFD is -3, three flats. The mode byte after it is not
                    // needed, as a minor key shares its relative major's signature.
                    out.keyFifths = static_cast<std::int8_t>(d[0]);
                } else if (event.metaType == 0x05 || (event.metaType == 0x01 && false)) {
                    const std::string text(d.begin(), d.end());
                    track.lyrics.emplace_back(event.tick, text);
                    out.lyrics.emplace_back(event.tick, text);
                }
                continue;
            }
            if (!event.isChannelEvent()) continue;
            const int kind = event.status & 0xF0;
            const int channel = event.status & 0x0F;
            // Channel 9, counted from 0, is General MIDI's percussion, whose keys name drums and
            // not pitches.
            if ((kind != 0x90 && kind != 0x80) || event.data.size() < 2 || channel == 9) continue;
            const std::pair<int, int> key{channel, event.data[0]};
            // A note-on with velocity 0 means note-off.
            const bool on = kind == 0x90 && event.data[1] > 0;
            // Either a note-off or a repeated note-on ends the note sounding on this key. Note-ons
            // at ticks 0 and 240 and a note-off at 480 give two notes of 240 ticks; a note of no
            // length is dropped.
            if (auto it = sounding.find(key); it != sounding.end()) {
                if (event.tick > it->second) track.notes.push_back({it->second, event.tick, event.data[0]});
                sounding.erase(it);
            }
            if (on) sounding[key] = event.tick;
        }
        // The loop ends in the same way at the track's end and at a fault, so the fault has to be
        // asked for afterwards.
        if (reader.fault())
            throw ImportError("a cut-short or damaged MIDI file: " + reader.fault()->describe());
        // melodyOf relies on this order: by start, and the highest pitch first among notes that
        // start together.
        std::sort(track.notes.begin(), track.notes.end(), [](const RawNote& a, const RawNote& b) {
            return a.start != b.start ? a.start < b.start : a.pitch > b.pitch;
        });
        out.tracks.push_back(std::move(track));
    }
    if (chunks.fault()) throw ImportError("a cut-short or damaged MIDI file: " + chunks.fault()->describe());
    return out;
}

// One note at a time: at each start the top note; a note still sounding when the next starts
// ends there.
std::vector<RawNote> melodyOf(const std::vector<RawNote>& notes, std::size_t* overlaps = nullptr) {
    std::vector<RawNote> line;
    for (const RawNote& note : notes) {
        // A triad struck together keeps its top note and counts two overlaps.
        if (!line.empty() && line.back().start == note.start) {
            if (overlaps) ++*overlaps;
            continue;  // sorted highest first at one start
        }
        // The later start wins whatever its pitch: a note from 0 to 480 followed by one at 240
        // ends at 240. Starts differ here, so the shortened note still has a length.
        if (!line.empty() && line.back().end > note.start) {
            if (overlaps && line.back().end - note.start > 0) ++*overlaps;
            line.back().end = note.start;
        }
        line.push_back(note);
    }
    return line;
}

// Krumhansl and Kessler's profiles of the major and the minor key.
constexpr std::array<double, 12> kMajor = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                           2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
// Both profiles are indexed by semitones above the tonic.
constexpr std::array<double, 12> kMinor = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                           2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// Pearson correlation of the pitch-class weights with a key profile, from -1 to 1. Adding `tonic`
// to the index turns the weights so that the tonic meets profile[0].
double correlation(const std::array<double, 12>& weights, const std::array<double, 12>& profile, int tonic) {
    double mw = 0, mp = 0;
    for (int i = 0; i < 12; ++i) {
        mw += weights[i];
        mp += profile[i];
    }
    mw /= 12;
    mp /= 12;
    double sxy = 0, sxx = 0, syy = 0;
    for (int i = 0; i < 12; ++i) {
        const double x = weights[static_cast<std::size_t>((tonic + i) % 12)] - mw;
        const double y = profile[static_cast<std::size_t>(i)] - mp;
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
    }
    // Twelve equal weights have no variance; 0 is returned in place of a division by zero.
    return sxx == 0 || syy == 0 ? 0 : sxy / std::sqrt(sxx * syy);
}

// The signature (sharps > 0, flats < 0) of the key the notes are in, weighted by their lengths.
int findKey(const std::vector<RawNote>& notes) {
    // Total sounding ticks per pitch class, C being 0, so long notes say more about the key than
    // short ones.
    std::array<double, 12> weights{};
    for (const RawNote& note : notes)
        weights[static_cast<std::size_t>(note.pitch % 12)] += static_cast<double>(note.end - note.start);
    int bestTonic = 0;
    bool bestMinor = false;
    // Below any correlation, so the first candidate is taken. The small margin below keeps the
    // earlier candidate on a tie: the lower tonic, and major before minor.
    double best = -2;
    for (int tonic = 0; tonic < 12; ++tonic) {
        for (bool minor : {false, true}) {
            const double r = correlation(weights, minor ? kMinor : kMajor, tonic);
            if (r > best + 1e-12) {
                best = r;
                bestTonic = tonic;
                bestMinor = minor;
            }
        }
    }
    // A minor's relative major lies three semitones up: A minor is 9, (9 + 3) % 12 = 0, which is C
    // and no signs.
    const int major = bestMinor ? (bestTonic + 3) % 12 : bestTonic;
    // The signature with the fewest signs for the major tonic (F# rather than Gb).
    static constexpr int kFifths[12] = {0, -5, 2, -3, 4, -1, 6, 1, -4, 3, -2, 5};
    return kFifths[major];
}

}  // namespace

// Throws ImportError when the track asked for does not exist or has no notes. Past the choice of
// track, `line` and `notes` hold at least one note, which the calls to front() and back() need.
ImportedSong importMidi(const std::vector<unsigned char>& bytes, const MidiImportOptions& options) {
    FileEvents file = readEvents(bytes);
    // An index one past the last track stands for no choice yet.
    ImportedSong song;
    // The melody's track.
    std::size_t chosen = file.tracks.size();
    if (options.track) {
        if (*options.track < 1 || *options.track > static_cast<int>(file.tracks.size()))
            throw ImportError("there is no track " + std::to_string(*options.track) + ": the file has " +
                              std::to_string(file.tracks.size()));
        chosen = static_cast<std::size_t>(*options.track) - 1;
        if (file.tracks[chosen].notes.empty())
            throw ImportError("track " + std::to_string(*options.track) + " has no notes");
    } else {
        double best = -1;
        std::size_t withNotes = 0;
        for (std::size_t t = 0; t < file.tracks.size(); ++t) {
            const auto& notes = file.tracks[t].notes;
            if (notes.empty()) continue;
            ++withNotes;
            std::size_t overlaps = 0;
            const std::vector<RawNote> line = melodyOf(notes, &overlaps);
            // The mean pitch over 128 stays below 1, so it decides only between equal counts. A
            // line of 40 notes without overlaps at mean pitch 64 scores 40.5; one of 50 notes with
            // 10 overlaps scores between 30 and 31.
            double mean = 0;
            for (const RawNote& n : line) mean += n.pitch;
            mean /= static_cast<double>(line.size());
            // Most notes sounding one at a time, then the highest.
            const double score =
                static_cast<double>(line.size()) - 2.0 * static_cast<double>(overlaps) + mean / 128.0;
            if (score > best) {
                best = score;
                chosen = t;
            }
        }
        if (withNotes > 1)
            song.notes.push_back("track " + std::to_string(chosen + 1) + " of " + std::to_string(withNotes) +
                                 " with notes taken as the melody (--track N for another)");
    }
    if (chosen >= file.tracks.size()) throw ImportError("a MIDI file without notes");
    std::size_t overlaps = 0;
    std::vector<RawNote> line = melodyOf(file.tracks[chosen].notes, &overlaps);
    if (overlaps > 0)
        song.notCarried.push_back(std::to_string(overlaps) + " notes under others (the top note kept)");

    const std::int64_t tpq = file.ticksPerQuarter;
    // The metre: the time signature's. A first one that lasts less than a bar of the next is the
    // pickup's own (as notation programs write a short first measure).
    std::sort(file.meters.begin(), file.meters.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    song::SongMeter meter;
    std::optional<Fraction> writtenPickup;  // in quarters
    if (file.meters.empty()) {
        song.notes.push_back("no time signature: 4/4 assumed");
    } else {
        meter = file.meters.front().second;
        if (file.meters.size() > 1 && file.meters[0].first == 0) {
            const song::SongMeter next = file.meters[1].second;
            // With 480 ticks to a quarter, 1/4 at tick 0 and 3/4 at tick 480 give a first bar of 1
            // quarter against 3, so the metre is 3/4 and the pickup 1 quarter.
            const Fraction first(file.meters[1].first, tpq);
            if (first > Fraction() && first < Fraction(next.beats * 4, next.beatType)) {
                meter = next;
                writtenPickup = first;
            }
        }
        // Counts signatures that differ from the one taken, starting after those already used; a
        // repeat of the same metre is no change.
        std::size_t changes = 0;
        for (std::size_t i = writtenPickup ? 2 : 1; i < file.meters.size(); ++i)
            if (!(file.meters[i].second == meter)) ++changes;
        if (changes > 0) song.notCarried.push_back(std::to_string(changes) + " time signature changes");
    }
    // The beat the grid divides: a quarter, or an eighth in x/8.
    const std::int64_t beatTicks = meter.beatType >= 8 ? tpq * 4 / meter.beatType : tpq;

    // Quantise each beat's onsets to a duple (quarters of the beat) or a triplet grid (thirds),
    // whichever lies nearer; a beat's grid is in twelfths.
    std::map<std::int64_t, bool> triplet;  // beat -> its grid is in thirds
    {
        std::map<std::int64_t, std::pair<double, double>> error;  // beat -> (duple, triplet)
        for (const RawNote& n : line) {
            const double at = static_cast<double>(n.start) / static_cast<double>(beatTicks);
            // An onset up to 1/24 of a beat early belongs to the beat it anticipates: 3.97 falls
            // in beat 4 with `within` at -0.03, not at the tail of beat 3.
            const std::int64_t beat = static_cast<std::int64_t>(std::floor(at + 1.0 / 24));
            const double within = at - static_cast<double>(beat);
            auto& e = error[beat];
            // Both errors are distances in beats to the nearest grid point, which makes the two
            // grids comparable.
            e.first += std::abs(within * 4 - std::round(within * 4)) / 4;
            e.second += std::abs(within * 3 - std::round(within * 3)) / 3;
        }
        // Thirds must fit better, and the duple error must exceed 1/48 of a beat, so a lone onset
        // on the beat stays duple. Onsets at 0, 1/3 and 2/3 have a duple error of about 0.167 and
        // a triplet error of 0, so that beat becomes a triplet.
        for (const auto& [beat, e] : error) triplet[beat] = e.second + 1e-9 < e.first && e.first > 1.0 / 48;
    }
    // Gives an exact position in beats, so later comparisons need no tolerance. In a triplet beat
    // 2.34 becomes 2 + 1/3. Rounding up may reach the next beat, and a beat in which no note
    // starts uses quarters.
    const auto snap = [&](std::int64_t tick) {
        const double at = static_cast<double>(tick) / static_cast<double>(beatTicks);
        const std::int64_t beat = static_cast<std::int64_t>(std::floor(at + 1.0 / 24));
        const int steps = triplet.count(beat) && triplet[beat] ? 3 : 4;
        const double within = at - static_cast<double>(beat);
        const std::int64_t k = std::llround(within * steps);
        return Fraction(beat) + Fraction(k, steps);  // in beats
    };
    // `source` indexes `line`: dropped notes make the two lists diverge, and the gap and lyric
    // tests need the played ticks.
    struct Quantised {
        Fraction start;
        Fraction end;
        int pitch;
        std::size_t source;
    };
    std::vector<Quantised> notes;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const Fraction start = snap(line[i].start);
        // Of two onsets that snap to the same point the first stays, so starts keep increasing
        // strictly.
        if (!notes.empty() && notes.back().start == start) continue;
        notes.push_back({start, snap(line[i].end), line[i].pitch, i});
    }
    // Small gaps closed: a note that a player or a program's gate shortened keeps its written
    // length. How much this file shortens its notes is what most of them do (the median of the
    // sounding part of the time to the next start); a silence within that, and 3 % more, or
    // under an eighth of a beat, is no rest.
    double gate = 1.0;
    {
        std::vector<double> parts;
        for (std::size_t i = 0; i + 1 < notes.size(); ++i) {
            const RawNote& a = line[notes[i].source];
            const RawNote& b = line[notes[i + 1].source];
            if (b.start > a.start)
                parts.push_back(static_cast<double>(std::min(a.end, b.start) - a.start) /
                                static_cast<double>(b.start - a.start));
        }
        if (!parts.empty()) {
            // A partial sort is enough to find the median; with an even count it takes the upper
            // of the two middle values.
            std::nth_element(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(parts.size() / 2),
                             parts.end());
            // The floor of 0.5 limits how much silence very short playing can have closed: at most
            // 53 % of the time to the next start, apart from the eighth-of-a-beat rule.
            gate = std::clamp(parts[parts.size() / 2], 0.5, 1.0);
        }
    }
    for (std::size_t i = 0; i < notes.size(); ++i) {
        Quantised& n = notes[i];
        if (i + 1 < notes.size()) {
            const RawNote& played = line[n.source];
            const RawNote& following = line[notes[i + 1].source];
            // With a gate of 0.9, a note sounding 864 of the 960 ticks to the next start leaves a
            // gap of 96, under 0.13 * 960 = 124.8, so it is extended to the next note. The first
            // test below instead cuts an end that snapping pushed past the next start.
            const double gap = static_cast<double>(following.start - played.end);
            const double span = static_cast<double>(following.start - played.start);
            if (n.end > notes[i + 1].start || gap <= static_cast<double>(beatTicks) / 8 ||
                gap <= (1.03 - gate) * span)
                n.end = notes[i + 1].start;
        }
        // A note whose two ends snap to one point would vanish from the bars, so it gets a quarter
        // of a beat.
        if (n.end <= n.start) n.end = n.start + Fraction(1, 4);
    }

    // The key.
    const int fifths = file.keyFifths ? *file.keyFifths : findKey(line);
    if (!file.keyFifths) song.notes.push_back("no key signature: the key found from the notes");
    const song::SongKey key = keyOfFifths(fifths);

    // The pickup: the shift of the bar lines (whole beats, less than a bar) that puts the most
    // note length on downbeats and splits the least across bar lines.
    const Fraction beatsPerBar(meter.beats * 4 * tpq, meter.beatType * beatTicks);
    // In 3/4 with 480 ticks to a quarter this is 480 / 1920 = 1/4; in 6/8 the beat has 240 ticks
    // and this is 1/8.
    const Fraction beatLength(beatTicks, tpq * 4);  // whole notes in a beat
    Fraction bestShift;
    if (writtenPickup) {
        // From quarters to beats: in 6/8 a pickup of 1 quarter is 480 / 240 = 2 beats.
        bestShift = *writtenPickup * Fraction(tpq, beatTicks);
    } else {
        double best = -1e300;
        for (std::int64_t shift = 0; Fraction(shift) < beatsPerBar; ++shift) {
            // In 4/4, take a one-beat note at 0 and a four-beat note at 1. Shift 0 scores 1 for
            // the first note's downbeat, -2 for the second crossing a bar line and 1 for having no
            // pickup: 0. Shift 1 puts the long note on a downbeat and scores 4, so it wins.
            double score = 0;
            for (const Quantised& n : notes) {
                // Adding 4096 whole bars leaves the place in the bar unchanged but keeps `at`
                // positive, so the integer division below rounds down even for notes before the
                // shifted bar line.
                const Fraction at = n.start - Fraction(shift) + beatsPerBar * Fraction(4096);
                const Fraction bars = at / beatsPerBar;
                const Fraction inBar = at - beatsPerBar * Fraction(bars.numerator() / bars.denominator());
                const double length = static_cast<double>((n.end - n.start).numerator()) /
                                      static_cast<double>((n.end - n.start).denominator());
                if (inBar.isZero()) score += length;
                if (inBar + (n.end - n.start) > beatsPerBar) score -= length / 2;
            }
            if (shift > 0 && notes.front().start >= Fraction(shift))
                score -= 1e9;            // a pickup holds the first note
            if (shift == 0) score += 1;  // no pickup unless the bar lines fall clearly better with one
            // Only a clear gain replaces the best, so equal scores keep the shorter pickup.
            if (score > best + 1e-9) {
                best = score;
                bestShift = Fraction(shift);
            }
        }
    }

    // Bars: notes and rests laid from the song's start, cut at bar lines (tied) and, in a
    // triplet beat, at the beat's edges.
    score::Part part;
    const Fraction pickup = bestShift;
    // Bar starts in beats. In 4/4 a pickup of 1 gives 0, 1, 5, 9; without one they are 0, 4, 8.
    const auto barStart = [&](std::size_t index) {
        if (pickup.isZero()) return beatsPerBar * Fraction(static_cast<std::int64_t>(index));
        return index == 0 ? Fraction()
                          : pickup + beatsPerBar * Fraction(static_cast<std::int64_t>(index) - 1);
    };
    std::vector<std::vector<std::vector<ImportedSyllable>>> syllables;
    const Fraction songEnd = notes.back().end;
    std::size_t nextNote = 0;
    int tupletId = 0;
    for (std::size_t b = 0; barStart(b) < songEnd; ++b) {
        const Fraction from = barStart(b);
        const Fraction to = barStart(b + 1);
        Bar bar;
        bar.key = key;
        bar.meter = meter;
        std::vector<std::vector<ImportedSyllable>> barSyllables;
        Fraction at = from;
        // Moves `at` forward to `until`, adding events to the bar; a null `note` lays rests.
        // `continues` says that the note has already begun, so its syllable is not looked up
        // again.
        const auto lay = [&](Fraction until, const Quantised* note, bool continues) {
            // From `at` to `until` (both in beats), cut at triplet beats' edges.
            while (at < until) {
                const std::int64_t beat = at.numerator() / at.denominator();
                const bool inTriplet = triplet.count(beat) && triplet[beat];
                Fraction stop = until;
                // A triplet group belongs to one beat, so a longer note is cut at the edge and
                // tied later.
                if (inTriplet && Fraction(beat + 1) < stop) stop = Fraction(beat + 1);
                if (!inTriplet) {
                    // Up to the next triplet beat.
                    for (std::int64_t k = beat + 1; Fraction(k) < stop; ++k)
                        if (triplet.count(k) && triplet[k]) {
                            // Ordinary values stop where a triplet beat begins, as the part inside
                            // that beat must be written as a triplet.
                            stop = Fraction(k);
                            break;
                        }
                }
                const Fraction length = (stop - at) * beatLength;
                // A third of a quarter-note beat lasts 1/12; times 3/2 it is written as 1/8, and
                // its duration is set back to 1/8 * 2/3 = 1/12.
                const std::vector<Fraction> pieces =
                    inTriplet ? std::vector<Fraction>{length * Fraction(3, 2)} : writablePieces(length);
                for (const Fraction& piece : pieces) {
                    Event event;
                    event.kind = note ? Event::Kind::Note : Event::Kind::Rest;
                    // MIDI gives no letter name, so -1 leaves the spelling to the semitones above
                    // the tonic.
                    if (note) event.pitch = pitchInKey(note->pitch, -1, key);
                    event.written = piece;
                    event.duration = inTriplet ? piece * Fraction(2, 3) : piece;
                    // Only marks the event as a triplet member; the group number and edges are
                    // filled in once the bars are complete.
                    if (inTriplet) event.tuplet = score::TupletRef{3, 2, 0, false, false};
                    bar.events.push_back(event);
                    std::vector<ImportedSyllable> sung;
                    // The chosen track's lyrics come before the pooled ones. A syllable matches
                    // within an eighth of a quarter of the played start, 60 ticks at 480 to the
                    // quarter, measured on unsnapped ticks because lyric times are not snapped
                    // either.
                    if (note && !continues && !file.lyrics.empty()) {
                        for (const auto& [tick, text] :
                             file.tracks[chosen].lyrics.empty() ? file.lyrics : file.tracks[chosen].lyrics)
                            if (tick >= line[note->source].start - tpq / 8 &&
                                tick <= line[note->source].start + tpq / 8) {
                                // Spaces, line ends and the slashes that karaoke files use as line
                                // marks are stripped from the ends, leaving the sung text.
                                std::string word = text;
                                ImportedSyllable s;
                                while (!word.empty() &&
                                       (word.back() == ' ' || word.back() == '\r' || word.back() == '\n' ||
                                        word.back() == '/' || word.back() == '\\'))
                                    word.pop_back();
                                while (!word.empty() &&
                                       (word.front() == ' ' || word.front() == '/' || word.front() == '\\'))
                                    word.erase(word.begin());
                                // A closing hyphen means the word goes on: "hel-" is stored as
                                // "hel" with Syllabic::Begin.
                                if (!word.empty() && word.back() == '-') {
                                    word.pop_back();
                                    s.syllabic = song::Syllabic::Begin;
                                }
                                s.text = word;
                                if (!word.empty()) sung.push_back(s);
                                // The first lyric inside the window is taken, even if trimming
                                // left it empty.
                                break;
                            }
                    }
                    // Added for rests and unsung notes as well, to keep the syllables in step with
                    // bar.events.
                    barSyllables.push_back(sung);
                    // Further pieces of the same note carry no syllable.
                    continues = true;
                }
                at = stop;
            }
        };
        while (at < to && at < songEnd) {
            while (nextNote < notes.size() && notes[nextNote].end <= at) ++nextNote;
            if (nextNote < notes.size() && notes[nextNote].start <= at) {
                const Quantised& n = notes[nextNote];
                const Fraction until = std::min(n.end, to);
                // True when the note began in an earlier bar.
                const bool continues = n.start < at;
                lay(until, &n, continues);
                continue;
            }
            const Fraction next =
                nextNote < notes.size() ? std::min(notes[nextNote].start, to) : std::min(songEnd, to);
            // Stops the loop when there is nothing left to lay before the next point, since `at`
            // would no longer advance.
            if (at >= next) break;
            lay(next, nullptr, false);
        }
        if (at < to && b > 0) lay(to, nullptr, false);  // the last bar filled with a rest
        // Ties between pieces of one note, tuplet groups per beat.
        bar.length = Fraction();
        // Summed from the events laid, so a pickup or a short first bar gets its real length.
        for (const Event& e : bar.events) bar.length += e.duration;
        bar.start = from * beatLength;
        if (b == 0 && !pickup.isZero()) bar.pickup = true;
        part.bars.push_back(std::move(bar));
        syllables.push_back(std::move(barSyllables));
    }
    // Ties: consecutive pieces of one sounding note (same pitch, no syllable of their own on the
    // second, laid from one note) were marked by `continues`; mark them now by position.
    {
        // A flat list over the bars lets a tie cross a bar line.
        std::vector<std::pair<std::size_t, std::size_t>> all;
        for (std::size_t b = 0; b < part.bars.size(); ++b)
            for (std::size_t e = 0; e < part.bars[b].events.size(); ++e) all.push_back({b, e});
        Fraction clock;
        std::size_t n = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            Event& event = part.bars[all[i].first].events[all[i].second];
            const Fraction start = clock;
            clock += event.duration / beatLength;
            if (!event.isNote()) continue;
            while (n < notes.size() && notes[n].end <= start) ++n;
            // An event is tied when its note sounds on past the event's end. A note from beat 3 to
            // 5 in 4/4 gives 3-4, tied as 4 < 5, and 4-5, not tied.
            if (n < notes.size() && notes[n].start <= start && clock < notes[n].end && i + 1 < all.size())
                event.tieToNext = true;
        }
    }
    // Tuplets: the members of each triplet beat, one group.
    for (Bar& bar : part.bars) {
        // Positions are rebuilt in beats from the bar's start, since the events themselves carry
        // only durations.
        Fraction clock = bar.start / beatLength;
        for (std::size_t e = 0; e < bar.events.size(); ++e) {
            Event& event = bar.events[e];
            const Fraction start = clock;
            clock += event.duration / beatLength;
            if (!event.tuplet) continue;
            const std::int64_t beat = start.numerator() / start.denominator();
            // The group opens and closes where an event touches the beat's edges, so a rest can be
            // its first or last member. This works because lay() lets no triplet event cross a
            // beat.
            const bool first = start == Fraction(beat);
            const bool last = clock == Fraction(beat + 1);
            if (first) ++tupletId;
            event.tuplet = score::TupletRef{3, 2, tupletId, first, last};
        }
    }
    song.score.key = key;
    song.score.meter = meter;
    // Without a tempo event 120 applies, which is MIDI's own default. The clamp keeps extreme
    // values inside the range the song fields define.
    song.score.tempo = std::clamp(file.tempo.value_or(120), song::kMinTempo, song::kMaxTempo);
    song.score.fields.notation = song::Notation::Songbook;
    song.score.fields.key = key;
    song.score.fields.meter = meter;
    song.score.fields.tempo = song.score.tempo;
    song.score.parts.push_back(std::move(part));
    song.syllables = std::move(syllables);
    // No line breaks are taken from the MIDI file, but the list still needs one entry per bar.
    song.breakBefore.assign(song.score.parts.front().bars.size(), false);
    song.verses = file.lyrics.empty() ? 0 : 1;
    return song;
}

}  // namespace sonvaro::import
