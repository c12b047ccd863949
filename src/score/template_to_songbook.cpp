#include "score/template_to_songbook.h"

#include <ostream>

#include "score/fraction.h"
#include "song/song_midi.h"
#include "tool/MidiCreate.h"
#include "tool/score_error.h"
#include "tool/score_timeline.h"

namespace sonvaro::score {

namespace {

// The degree, octave and sign that spell `semitones` above "1": black keys as the sharp of the
// degree below, as the template's notation writes them.
std::u16string spell(int semitones) {
    static constexpr const char16_t* kDegrees[12] = {u"1",  u"1#", u"2",  u"2#", u"3",  u"4",
                                                     u"4#", u"5",  u"5#", u"6",  u"6#", u"7"};
    const int octave = semitones >= 0 ? semitones / 12 : -((11 - semitones) / 12);
    const int within = semitones - 12 * octave;
    std::u16string text = kDegrees[within];
    const std::u16string marks(static_cast<std::size_t>(octave > 0 ? octave : -octave),
                               octave > 0 ? u'+' : u'-');
    text.insert(1, marks);
    return text;
}

// Marks after a digit that make `length` (a whole note's 1/2^k): from a quarter, "_" doubles
// and "/" halves.
std::u16string lengthMarks(Fraction length) {
    std::u16string marks;
    for (Fraction l(1, 4); l < length; l = l * Fraction(2)) marks += u'_';
    for (Fraction l(1, 4); l > length; l = l * Fraction(1, 2)) marks += u'/';
    return marks;
}

// `length` as note values of 1/2^k, longest first (at most a whole note each).
std::vector<Fraction> pieces(Fraction length) {
    std::vector<Fraction> out;
    Fraction value(1);
    while (!length.isZero()) {
        while (value > length) value = value * Fraction(1, 2);
        out.push_back(value);
        length -= value;
    }
    return out;
}

}  // namespace

SongbookRewrite rewriteAsSongbook(std::u16string_view score, const song::SongFields& fields) {
    ScoreTimeline timeline;
    std::ostream silent(nullptr);
    song::makeSongMidiBytes(score, fields, silent, &timeline);

    SongbookRewrite out;
    out.fields = fields;
    out.fields.notation = song::Notation::Songbook;
    // The template's own values, which the songbook notation does not take for its defaults.
    if (!out.fields.key) out.fields.key = song::SongKey{0, 1, 2};  // 1=#C two octaves up: note 85
    if (!out.fields.tempo) out.fields.tempo = 123;
    // The template plays on program 1 until a setting changes it.
    const bool programAtStart = !timeline.programs.empty() && timeline.programs.front().tick == 0;
    if (!programAtStart) out.score += u"[p:1] ";
    if (!out.fields.meter) out.fields.meter = song::SongMeter{};
    const int tonic = out.fields.key->tonicNote();
    const int interval = song::transposition(fields);
    const Fraction bar(out.fields.meter->beats, out.fields.meter->beatType);
    const std::int64_t perWhole = ScoreTimeline::kTicksPerBeat * 4;

    std::u16string& text = out.score;
    Fraction position;  // from the song's start
    int barsOnLine = 0;
    std::size_t nextProgram = 0;
    bool first = out.score.empty() || out.score.back() == u' ';
    for (const TimedNote& note : timeline.notes) {
        while (nextProgram < timeline.programs.size() &&
               timeline.programs[nextProgram].tick <= note.startTick) {
            text += u"[p:";
            for (char c : std::to_string(timeline.programs[nextProgram].program))
                text += static_cast<char16_t>(c);
            text += u"] ";
            ++nextProgram;
        }
        if (note.lengthTicks == 0) continue;
        if ((std::int64_t{note.lengthTicks} * 64) % perWhole != 0) {
            const std::size_t at =
                note.charIndex == ScoreTimeline::kNoCharacter ? score.size() : note.charIndex;
            throw ScoreError::at(
                score, at, ScoreError::Kind::NotationFault, note.lengthTicks,
                "a length of " + std::to_string(note.lengthTicks) +
                    " ticks is no whole number of 64th notes: the songbook notation cannot write it");
        }
        const bool rest = note.noteNumber == ScoreTimeline::kRestNote;
        const std::u16string pitch = rest ? u"0" : spell(note.noteNumber + interval - tonic);
        Fraction left(note.lengthTicks, perWhole);
        while (!left.isZero()) {
            // What is left of the bar at `position`.
            const Fraction barsSoFar = position / bar;
            const std::int64_t whole = barsSoFar.numerator() / barsSoFar.denominator();
            const Fraction room = bar * Fraction(whole + 1) - position;
            const Fraction part = left < room ? left : room;
            const std::vector<Fraction> values = pieces(part);
            for (std::size_t k = 0; k < values.size(); ++k) {
                if (!first) text += u' ';
                first = false;
                text += pitch + lengthMarks(values[k]);
                const bool more = k + 1 < values.size() || part < left;
                if (more && !rest) text += u'~';
            }
            left -= part;
            position += part;
            if (part == room) {
                text += u" |";
                if (++barsOnLine == 4) {
                    text += u'\n';
                    barsOnLine = 0;
                    first = true;
                }
            }
        }
    }
    // The last bar: a song ending mid-bar is filled with a rest, so every bar holds its metre.
    const Fraction barsSoFar = position / bar;
    if (barsSoFar.denominator() != 1) {
        const std::int64_t whole = barsSoFar.numerator() / barsSoFar.denominator();
        const Fraction room = bar * Fraction(whole + 1) - position;
        for (const Fraction& value : pieces(room)) text += u" 0" + lengthMarks(value);
        text += u" |";
    }
    if (!text.empty() && text.back() == u'|') text += u']';
    if (!text.empty() && text.back() != u'\n') text += u'\n';
    return out;
}

}  // namespace sonvaro::score
