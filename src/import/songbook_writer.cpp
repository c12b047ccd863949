/*
 * Turns an imported song into songbook text plus its lyric lines. writeSongbook first prints the
 * bars of the first part, then reads that text back and unfolds the result into playback order, so
 * that syllables are laid out over the notes as a reader of the text will meet them. Syllables no
 * pass of their verse takes up go into comment lines after the score and are reported in
 * notCarried. The small helpers each render one element, and lengthMarks and the two writable
 * functions deal with which note lengths the marks can express.
 */
#include "import/songbook_writer.h"

#include <algorithm>
#include <deque>
#include <map>

#include "score/songbook_reader.h"
#include "song/front_matter.h"
#include "tool/score_error.h"

namespace sonvaro::import {

using score::Bar;
using score::Event;
using score::Fraction;
using score::Jump;

namespace {

// Decodes UTF-8 into UTF-16. The lead byte tells how many bytes follow, and each of those adds six
// bits: C3 A9 gives 3, then 3 * 64 + 41 = 233, which is U+00E9. The inner loop also stops at the
// end of the text, so a sequence cut short does not read past it.
std::u16string widen(const std::string& utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        char32_t code = c;
        std::size_t extra = 0;
        if (c >= 0xF0) {
            code = c & 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            code = c & 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            code = c & 0x1F;
            extra = 1;
        }
        ++i;
        for (std::size_t k = 0; k < extra && i < utf8.size(); ++k, ++i)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
        // Codes above the 16-bit range need a surrogate pair: U+1F600 less 0x10000 is 0xF600,
        // whose upper ten bits give D83D and lower ten DE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

std::u16string number(long long value) { return widen(std::to_string(value)); }

// The order is degree, octave signs, accidental: degree 5 two octaves up and raised becomes
// "5++#". Octave 0 adds no sign.
std::u16string pitchText(const score::Pitch& pitch) {
    std::u16string text(1, static_cast<char16_t>(u'0' + pitch.degree));
    text += std::u16string(static_cast<std::size_t>(std::abs(pitch.octave)), pitch.octave > 0 ? u'+' : u'-');
    if (pitch.alter > 0) text += u'#';
    if (pitch.alter < 0) text += u'b';
    return text;
}

std::u16string chordText(const score::ChordName& chord) { return widen(chord.text); }

// Each change ends in a blank, so the result can be put directly before a note; with nothing set
// the result is empty.
std::u16string changeText(const score::Change& change) {
    std::u16string text;
    if (change.key) text += u"[key:" + widen(change.key->text()) + u"] ";
    if (change.meter) text += u"[meter:" + widen(change.meter->text()) + u"] ";
    if (change.tempo) text += u"[tempo:" + number(*change.tempo) + u"] ";
    return text;
}

// The trailing blank is part of each text and None gives an empty one, so the caller can append
// the result without a test.
const char16_t* jumpText(Jump jump) {
    switch (jump) {
    case Jump::None: return u"";
    case Jump::DaCapo: return u"!D.C.! ";
    case Jump::DaCapoAlFine: return u"!D.C.alfine! ";
    case Jump::DaCapoAlCoda: return u"!D.C.alcoda! ";
    case Jump::DalSegno: return u"!D.S.! ";
    case Jump::DalSegnoAlFine: return u"!D.S.alfine! ";
    case Jump::DalSegnoAlCoda: return u"!D.S.alcoda! ";
    }
    return u"";
}

// A syllable as a verse's text takes it: blanks inside it joined (one note, one syllable), and
// the signs a verse reads ("-" "_" "*") kept from splitting it.
std::string verseSyllable(std::string text) {
    // Going byte by byte is sound for UTF-8, since the bytes of a multi-byte character never equal
    // an ASCII sign. After this, a sung syllable can no longer be equal to the "_" and "*" that
    // writeSongbook uses as placeholders.
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            out += "\xE2\x80\xBF";
        } else if (c == '-') {
            out += "\xE2\x80\x90";
        } else if (c == '_' || c == '*') {
            out += "\xE2\x80\x99";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// Gives the marks that turn a quarter into `length`, or "?" when the search did not reach it.
// Marks apply from left to right, so their order counts: "._" is (1/4 + 1/8) * 2 = 3/4, while "_."
// is 1/2 + 1/8 = 5/8. The table is built on the first call and kept. Pass the written length, not
// the sounding one: a triplet eighth sounds 1/12, which no halving, doubling or adding here can
// produce.
std::u16string lengthMarks(Fraction length) {
    static std::map<std::pair<long long, long long>, std::u16string> known;
    if (known.empty()) {
        // Breadth first from a quarter: the shortest marks for every length within five.
        std::deque<std::pair<Fraction, std::u16string>> queue{{Fraction(1, 4), u""}};
        known[{1, 4}] = u"";
        while (!queue.empty()) {
            auto [value, marks] = queue.front();
            queue.pop_front();
            // Texts of six marks are stored but not extended, which together with the range check
            // below bounds the search.
            if (marks.size() >= 6) continue;
            const std::pair<Fraction, char16_t> steps[] = {{value * Fraction(1, 2), u'/'},
                                                           {value * Fraction(2), u'_'},
                                                           {value + Fraction(1, 8), u'.'},
                                                           {value + Fraction(1, 16), u','}};
            for (const auto& [next, mark] : steps) {
                if (next > Fraction(8) || next < Fraction(1, 256)) continue;
                const std::pair<long long, long long> keyOf{next.numerator(), next.denominator()};
                // The queue runs in order of mark count, so the first text found for a length is a
                // shortest one and must not be overwritten.
                if (known.count(keyOf)) continue;
                known[keyOf] = marks + mark;
                queue.emplace_back(next, marks + mark);
            }
        }
    }
    const auto it = known.find({length.numerator(), length.denominator()});
    return it == known.end() ? u"?" : it->second;
}

// The lengths a note's marks can write: whole notes' 2^k, dotted and double-dotted.
bool writableLength(Fraction length) {
    // Bases run from 4 down to 1/64. So 7/16 passes as 1/4 * 7/4, whereas 5/8 fits no base and
    // fails, as do zero and negative lengths.
    for (Fraction base(4); base >= Fraction(1, 64); base = base * Fraction(1, 2)) {
        if (length == base || length == base * Fraction(3, 2) || length == base * Fraction(7, 4)) return true;
    }
    return false;
}

// Splits a length greedily into plain and dotted values, largest first: 5/8 becomes 1/2 and 1/8,
// and 7/8 becomes 3/4 and 1/8. The pieces add up to the length; zero or less gives an empty list.
std::vector<Fraction> writablePieces(Fraction length) {
    std::vector<Fraction> out;
    while (length > Fraction()) {
        Fraction piece(4);
        while (piece > length) piece = piece * Fraction(1, 2);
        // Without this stop a length such as 1/6 would never be used up: after 1/8 and 1/32 there
        // remains 1/96, and halving never meets it exactly.
        if (piece < Fraction(1, 64)) {
            out.push_back(length);  // below the smallest value: left to the writer to refuse
            break;
        }
        if (piece * Fraction(3, 2) <= length) piece = piece * Fraction(3, 2);
        out.push_back(piece);
        length -= piece;
    }
    return out;
}

// The song must have at least one part, and breakBefore and syllables are indexed by the part's
// bars and events, so their shapes have to match it.
WrittenSong writeSongbook(const ImportedSong& song) {
    WrittenSong out;
    out.fields = song.score.fields;
    out.fields.notation = song::Notation::Songbook;
    const score::Part& part = song.score.parts.front();
    std::u16string& text = out.score;
    int barsOnLine = 0;
    bool openEnding = false;
    // Whether a repeat sign closes the ending after `b` (before another ending or repeat starts).
    const auto repeatFollows = [&](std::size_t b) {
        // A bar that opens a new ending or repeat stops the search even if it also closes a
        // repeat, so the order of the two tests matters.
        for (std::size_t k = b + 1; k < part.bars.size(); ++k) {
            if (part.bars[k].endingStart || part.bars[k].repeatStart) return false;
            if (part.bars[k].repeatEnd) return true;
        }
        return false;
    };
    for (std::size_t b = 0; b < part.bars.size(); ++b) {
        const Bar& bar = part.bars[b];
        // The source's line breaks are followed only when more than one is flagged; otherwise a
        // new line starts after every four bars.
        const bool sourceBreaks = std::count(song.breakBefore.begin(), song.breakBefore.end(), true) > 1;
        const bool breakHere = b > 0 && (sourceBreaks ? song.breakBefore[b] : barsOnLine == 4);
        if (breakHere) {
            text += u'\n';
            barsOnLine = 0;
        } else if (b > 0) {
            text += u' ';
        }
        if (bar.repeatStart) text += u"|: ";
        if (bar.endingStart && !bar.ending.empty()) {
            text += u'[';
            for (std::size_t k = 0; k < bar.ending.size(); ++k)
                text += (k ? u"," : u"") + number(bar.ending[k]);
            text += u' ';
            openEnding = true;
        }
        for (const score::Change& change : bar.changes)
            if (change.offset.isZero()) text += changeText(change);
        if (bar.segno) text += u"!segno! ";
        if (bar.coda) text += u"!coda! ";
        // Offset inside the bar, advanced by sounding durations while the marks show written ones:
        // three eighths in a 3:2 tuplet move it by 1/12 each, to 1/4. Changes later in the bar are
        // matched to it exactly.
        Fraction at;
        for (const Event& event : bar.events) {
            for (const score::Change& change : bar.changes)
                if (!change.offset.isZero() && change.offset == at) text += changeText(change);
            // The tuplet's brace opens before everything that belongs to its first event and
            // closes after the last event's slur ends, so the brackets nest.
            if (event.tuplet && event.tuplet->first)
                text += number(event.tuplet->actual) + u':' + number(event.tuplet->normal) + u":{";
            if (event.chord) text += u'"' + chordText(*event.chord) + u"\" ";
            if (event.fermata) text += u"!fermata! ";
            if (!event.dynamic.empty()) text += u'!' + widen(event.dynamic) + u"! ";
            if (!event.graces.empty()) {
                text += u'{';
                for (std::size_t g = 0; g < event.graces.size(); ++g) {
                    if (g) text += u' ';
                    text += pitchText(event.graces[g].pitch) + lengthMarks(event.graces[g].written);
                }
                text += u'}';
            }
            if (event.slurStart) text += u'(';
            text += event.isNote() ? pitchText(event.pitch) : u"0";
            text += lengthMarks(event.written);
            if (event.tieToNext) text += u'~';
            text += std::u16string(static_cast<std::size_t>(event.slurStops), u')');
            if (event.tuplet && event.tuplet->last) text += u'}';
            text += u' ';
            at += event.duration;
        }
        if (bar.toCoda) text += u"!tocoda! ";
        if (bar.fine) text += u"!fine! ";
        text += jumpText(bar.jump);
        const bool last = b + 1 == part.bars.size();
        // The first match wins: a repeat sign outranks the final and double bars. A plain bar line
        // on the last bar is written as "|]", and a final one in mid-score as "||". Each of these
        // signs clears openEnding, since it also ends the bracket.
        if (bar.repeatEnd) {
            text += u":|";
            openEnding = false;
        } else if (bar.barLine == score::BarLine::Final || (last && bar.barLine == score::BarLine::Single)) {
            text += last ? u"|]" : u"||";
            openEnding = false;
        } else if (bar.barLine == score::BarLine::DoubleBar ||
                   (openEnding && bar.endingStop && !repeatFollows(b))) {
            // An ending reaches until a double bar: one closes it where the source's bracket ends.
            text += u"||";
            openEnding = false;
        } else {
            text += u'|';
        }
        ++barsOnLine;
    }
    text += u'\n';

    // Each verse: the syllables its pass of the playback order sings, the order and the slurs as
    // the notation reads the text back (the same bars and events, its reach of endings).
    score::Score reread;
    bool readBack = false;
    if (song.verses > 0) {
        try {
            song::SongFields plain = out.fields;
            // Only the music is wanted here; the verses are still to be laid out from the result.
            plain.lyrics.clear();
            reread = score::readSongbook(text, plain);
            const auto& bars = reread.parts.front().bars;
            // Bar and event counts must agree, because positions in the reread score are used to
            // index song.syllables. If they differ, or the reader throws ScoreError, the source
            // part is used instead.
            readBack = bars.size() == part.bars.size();
            for (std::size_t b = 0; readBack && b < bars.size(); ++b)
                readBack = bars[b].events.size() == part.bars[b].events.size();
        } catch (const ScoreError&) {
        }
    }
    const score::Part& laid = readBack ? reread.parts.front() : part;
    const std::vector<score::Segment> order = score::unfold(laid);
    // Verse n takes its syllables from the segments of pass n, so verses count from 1 and `v` is
    // the index from 0.
    for (int verse = 1; verse <= song.verses; ++verse) {
        const std::size_t v = static_cast<std::size_t>(verse) - 1;
        std::vector<std::string> tokens;
        std::vector<bool> joinNext;
        std::size_t written = 0;
        std::size_t lastSyllable = 0;
        bool holding = false;
        bool tiedIn = false;
        int slurDepth = 0;
        std::map<std::pair<std::size_t, std::size_t>, bool> taken;
        for (const score::Segment& segment : order) {
            for (std::size_t b = segment.firstBar; b < segment.firstBar + segment.barCount; ++b) {
                const Bar& bar = laid.bars[b];
                for (std::size_t e = 0; e < bar.events.size(); ++e) {
                    const Event& event = bar.events[e];
                    // A note reached by a tie, or lying under a slur that began earlier, carries
                    // on the previous syllable and gets no token. With a slur from note 1 to note
                    // 3, note 1 takes a syllable, 2 and 3 are passed over, and note 4 takes the
                    // next.
                    const bool continues = tiedIn || (slurDepth > 0 && !event.slurStart);
                    tiedIn = event.tieToNext;
                    if (event.slurStart) ++slurDepth;
                    const bool insideSlur = slurDepth > 0 && !event.slurStart;
                    // The floor of 0 keeps slur ends met without their start, as after a jump,
                    // from upsetting later notes. Ties and slurs are followed through other passes
                    // and rests too, which is why the skip comes only afterwards.
                    slurDepth = std::max(0, slurDepth - event.slurStops);
                    if (segment.pass != verse || !event.isNote() || continues || insideSlur) continue;
                    const auto& syllables = song.syllables[b][e];
                    if (v < syllables.size() && !syllables[v].text.empty()) {
                        const ImportedSyllable& s = syllables[v];
                        // Remembered by position in the source, so that what is left over can be
                        // found below.
                        taken[{b, e}] = true;
                        const bool goesOn =
                            s.syllabic == song::Syllabic::Begin || s.syllabic == song::Syllabic::Middle;
                        tokens.push_back(verseSyllable(s.text) + (goesOn ? "-" : ""));
                        joinNext.push_back(goesOn);
                        lastSyllable = tokens.size();
                        holding = s.extend;
                        ++written;
                    } else {
                        // A note without a syllable still needs a token, or later syllables would
                        // slide onto earlier notes: "_" while the last syllable is extended, "*"
                        // otherwise.
                        tokens.push_back(holding ? "_" : "*");
                        joinNext.push_back(false);
                    }
                }
            }
        }
        // Drops the placeholders after the last syllable; a verse that sang nothing becomes an
        // empty text.
        tokens.resize(lastSyllable);
        std::string verseText;
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            verseText += tokens[t];
            // A syllable that goes on is joined to the next one, but a placeholder in between must
            // stay a token of its own: "glo-", "*", "ri-", "a" gives "glo- * ri-a".
            const bool join =
                joinNext[t] && t + 1 < tokens.size() && tokens[t + 1] != "_" && tokens[t + 1] != "*";
            if (t + 1 < tokens.size() && !join) verseText += ' ';
        }
        // Syllables under notes that this verse's pass does not sing (a second verse written under
        // music that is played once) are kept in words, as a comment after the score.
        std::size_t inSource = 0;
        std::string words;
        for (std::size_t b = 0; b < song.syllables.size(); ++b)
            for (std::size_t e = 0; e < song.syllables[b].size(); ++e)
                if (v < song.syllables[b][e].size() && !song.syllables[b][e][v].text.empty() &&
                    !taken.count({b, e})) {
                    const ImportedSyllable& s = song.syllables[b][e][v];
                    ++inSource;
                    words += verseSyllable(s.text);
                    if (s.syllabic == song::Syllabic::Begin || s.syllabic == song::Syllabic::Middle) {
                        words += '-';
                    } else {
                        words += ' ';
                    }
                }
        if (inSource > 0) {
            while (!words.empty() && (words.back() == ' ' || words.back() == '\n')) words.pop_back();
            // The comment is a single line, so a line break inside a syllable would let the rest
            // of the words fall out of it.
            for (char& c : words)
                if (c == '\n' || c == '\r') c = ' ';
            text +=
                u"% verse " + number(verse) + u", under music no pass of it plays: " + widen(words) + u'\n';
            out.notCarried.push_back(
                std::to_string(inSource) + " syllables of verse " + std::to_string(verse) +
                " under notes its pass does not play (kept as a comment after the score)");
        }
        // Empty verses are added too, so that later ones keep their place; the loop below strips
        // only those at the end.
        out.fields.lyrics.push_back(widen(verseText));
    }
    while (!out.fields.lyrics.empty() && out.fields.lyrics.back().empty()) out.fields.lyrics.pop_back();
    return out;
}

}  // namespace sonvaro::import
