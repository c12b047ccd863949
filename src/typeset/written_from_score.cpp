/*
 * Flattens one part of a score into the song the page is drawn from. Bars are taken in order, and
 * each records the range its notes occupy in a single list, graces ahead of the note they lead to.
 * Running values for key, metre and tempo start from the score's header, so a sign is printed only
 * where one of them really changes. An instrument change is tied to an event instead, and may wait
 * for a later bar.
 */
#include "typeset/written_from_score.h"

#include <algorithm>
#include <string>

namespace sonvaro::typeset {

namespace {

// Endings 1 and 2 give "1.2.". An empty list gives empty text, which WrittenBar takes as no
// ending.
std::string endingText(const std::vector<int>& numbers) {
    std::string text;
    for (const int n : numbers) text += std::to_string(n) + ".";
    return text;
}

std::string jumpText(score::Jump jump) {
    switch (jump) {
    case score::Jump::DaCapo: return "D.C.";
    case score::Jump::DaCapoAlFine: return "D.C. al Fine";
    case score::Jump::DaCapoAlCoda: return "D.C. al Coda";
    case score::Jump::DalSegno: return "D.S.";
    case score::Jump::DalSegnoAlFine: return "D.S. al Fine";
    case score::Jump::DalSegnoAlCoda: return "D.S. al Coda";
    case score::Jump::None: break;
    }
    return {};
}

// Values are clamped before they are narrowed, so a degree of 9 becomes '7' and a double sharp a
// single one. The note covers one character of the score text, the one at `index`.
WrittenNote noteOf(const score::Pitch& pitch, const score::Fraction& written, std::size_t index) {
    WrittenNote note;
    note.digit = static_cast<char>('0' + std::clamp(pitch.degree, 1, 7));
    note.octave = static_cast<std::int8_t>(std::clamp(pitch.octave, -9, 9));
    note.alter = static_cast<std::int8_t>(std::clamp(pitch.alter, -1, 1));
    note.num = written.numerator();
    note.den = written.denominator();
    note.charIndex = static_cast<std::int32_t>(index);
    note.charEnd = note.charIndex + 1;
    return note;
}

}  // namespace

std::shared_ptr<const WrittenSong> writtenSong(const score::Score& score, std::size_t part) {
    auto song = std::make_shared<WrittenSong>();
    // A part the score does not have gives an empty song, not a null pointer.
    if (part >= score.parts.size()) return song;
    const std::vector<score::Bar>& bars = score.parts[part].bars;
    song->bars.reserve(bars.size());
    // `song::` names the namespace even though a local `song` is in scope, since C++ skips
    // variables when it looks up a name before `::`.
    song::SongKey key = score.key;
    song::SongMeter meter = score.meter;
    int tempo = score.tempo;
    // An instrument change after a bar's last note takes effect on the next bar's first.
    std::int16_t carried = -1;
    for (std::size_t b = 0; b < bars.size(); ++b) {
        const score::Bar& bar = bars[b];
        WrittenBar written;
        written.metre = Metre{bar.meter.beats, bar.meter.beatType};
        written.num = bar.length.numerator();
        written.den = bar.length.denominator();
        written.pickup = b == 0 && bar.pickup;
        written.repeatStart = bar.repeatStart;
        // The order sets the precedence: a repeat sign wins over a final or double bar line on the
        // same bar.
        written.end = bar.repeatEnd                              ? WrittenBar::Line::RepeatEnd
                      : bar.barLine == score::BarLine::Final     ? WrittenBar::Line::Final
                      : bar.barLine == score::BarLine::DoubleBar ? WrittenBar::Line::Double
                                                                 : WrittenBar::Line::Single;
        if (bar.endingStart) written.ending = endingText(bar.ending);
        written.endingEnds = bar.endingStop;
        if (bar.segno) written.atStart.emplace_back("\U0001D10B");
        if (bar.coda) written.atStart.emplace_back("\U0001D10C");
        // What changes at its start is printed over it, as the header prints what holds first.
        std::vector<std::int16_t> programs;  // per event, the instrument taking effect on it
        programs.assign(bar.events.size(), -1);
        // A bar without events leaves the change waiting for the next one. A change placed on the
        // first event below overwrites it.
        if (carried >= 0 && !programs.empty()) {
            programs.front() = carried;
            carried = -1;
        }
        for (const score::Change& change : bar.changes) {
            // Key, metre and tempo go over the bar's start whatever the change's offset; a change
            // to the value already in force prints nothing.
            if (change.key && !(*change.key == key)) {
                key = *change.key;
                std::string text = key.text();
                // Keeps the part before the first comma, or the whole text if there is none.
                written.atStart.push_back(text.substr(0, text.find(',')));
            }
            if (change.meter && !(*change.meter == meter)) {
                meter = *change.meter;
                written.atStart.push_back(meter.text());
            }
            if (change.tempo && *change.tempo != tempo) {
                tempo = *change.tempo;
                written.atStart.push_back("\u2669=" + std::to_string(tempo));
            }
            if (change.program) {
                // On the event that starts at or after where it stands.
                score::Fraction at;
                bool placed = false;
                // Event starts are summed from `duration`, not from the written value. With events
                // of 1/4, 1/4 and 1/2, a change at 3/8 passes the starts 0 and 1/4 and lands on
                // the third event, at 1/2.
                for (std::size_t e = 0; e < bar.events.size() && !placed; ++e) {
                    if (at >= change.offset) {
                        programs[e] = static_cast<std::int16_t>(*change.program);
                        placed = true;
                    }
                    at += bar.events[e].duration;
                }
                if (!placed) carried = static_cast<std::int16_t>(*change.program);
            }
        }
        if (bar.fine) written.atEnd.emplace_back("Fine");
        if (bar.toCoda) written.atEnd.emplace_back("To Coda");
        if (bar.jump != score::Jump::None) written.atEnd.push_back(jumpText(bar.jump));

        // Taken before the bar's notes are added, as `endNote` is after them; a bar without events
        // gets an empty range.
        written.firstNote = static_cast<std::uint32_t>(song->notes.size());
        for (std::size_t e = 0; e < bar.events.size(); ++e) {
            const score::Event& event = bar.events[e];
            for (const score::GraceNote& grace : event.graces) {
                WrittenNote note = noteOf(grace.pitch, grace.written, grace.pos.index);
                note.grace = true;
                song->notes.push_back(std::move(note));
            }
            WrittenNote note = noteOf(event.pitch, event.written, event.pos.index);
            // noteOf() filled these fields from the event's pitch, which means nothing for a rest,
            // so they are reset.
            if (!event.isNote()) {
                note.kind = WrittenNote::Kind::Rest;
                note.digit = '0';
                note.octave = 0;
                note.alter = 0;
            }
            note.tieToNext = event.tieToNext;
            note.slurStart = event.slurStart;
            note.slurStops = static_cast<std::uint8_t>(std::clamp(event.slurStops, 0, 255));
            if (event.tuplet) {
                // The counts go on the tuplet's first note alone, and WrittenBars::next() applies
                // them until `tupletEnd`. At least 1, because next() reads 0 as no tuplet
                // starting.
                if (event.tuplet->first) {
                    note.tupletCount = static_cast<std::uint8_t>(std::clamp(event.tuplet->actual, 1, 255));
                    note.tupletIn = static_cast<std::uint8_t>(std::clamp(event.tuplet->normal, 1, 255));
                }
                note.tupletEnd = event.tuplet->last;
            }
            note.fermata = event.fermata;
            note.breathAfter = event.breath;
            if (event.chord) note.chord = event.chord->text;
            note.dynamic = event.dynamic;
            note.syllables = event.lyrics;
            note.program = programs[e];
            // The longest list of syllables in the song decides how many lines of words there are.
            song->verses = std::max(song->verses, static_cast<int>(event.lyrics.size()));
            song->notes.push_back(std::move(note));
        }
        written.endNote = static_cast<std::uint32_t>(song->notes.size());
        song->bars.push_back(std::move(written));
    }
    // A plain line at the song's end becomes a final one; a double line or repeat sign there is
    // kept.
    if (!song->bars.empty() && song->bars.back().end == WrittenBar::Line::Single)
        song->bars.back().end = WrittenBar::Line::Final;
    return song;
}

}  // namespace sonvaro::typeset
