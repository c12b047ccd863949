"""Random songs in the songbook notation, each with the notes it must play.

The generator builds a song as bars of notes it chose itself, lays them out in one of a few
forms (plain, a repeat, first and second endings, D.C. al Fine, D.S. al Coda) and knows the
order in which the form plays its bars. The notes a song must play come from that structure
alone: the text is written from it, never read back.
"""

from fractions import Fraction
import random

MAJOR = [0, 2, 4, 5, 7, 9, 11]
LETTERS = "CDEFGAB"
TONICS = {"C": 60, "D": 62, "E": 64, "F": 65, "G": 67, "A": 69, "B": 71}
KEYS = ["C", "G", "D", "F", "bB", "bE", "A", "#F"]
METERS = [(2, 4), (3, 4), (4, 4), (6, 8)]
CHORDS = ["C", "Am", "G7", "Fmaj7", "Dm7", "Bdim", "Eaug", "Dsus4", "Gsus2", "A6", "Em6", "D9",
          "Cadd9", "Bm7b5", "G/B", "Bb", "F#m", "Edim7", "C/E"]
TICKS_PER_WHOLE = 1920  # 480 per quarter


def tonic_of(key):
    alter = {"#": 1, "b": -1}.get(key[0], 0)
    return TONICS[key[-1]] + alter


class Note:
    def __init__(self, degree, octave, alter, length, rest=False):
        self.degree, self.octave, self.alter = degree, octave, alter
        self.length = length          # written length in whole notes
        self.rest = rest
        self.tie = False              # tied to the next note
        self.tuplet = None            # (first, last) inside a triplet
        self.chord = None

    def duration(self):
        return self.length * Fraction(2, 3) if self.tuplet else self.length

    def pitch(self, tonic):
        return tonic + MAJOR[self.degree - 1] + 12 * self.octave + self.alter

    def text(self):
        marks = "0" if self.rest else str(self.degree)
        if not self.rest:
            marks += ("+" * self.octave) if self.octave > 0 else ("-" * -self.octave)
            marks += {1: "#", -1: "b"}.get(self.alter, "")
        marks += {Fraction(1, 4): "", Fraction(1, 8): "/", Fraction(1, 16): "//", Fraction(1, 2): "_",
                  Fraction(3, 8): ".", Fraction(1, 1): "__", Fraction(3, 4): "._"}[self.length]
        if self.tie:
            marks += "~"
        return marks


class Bar:
    def __init__(self, notes, meter, key):
        self.notes, self.meter, self.key = notes, meter, key
        self.before = []    # signs written before its notes ("|:", "[1", "!segno!", "[key:...]")
        self.after = []     # signs written after its notes, before the bar line ("!fine!")
        self.line = "|"     # its end bar line

    def length(self):
        return sum((n.duration() for n in self.notes), Fraction(0))


def random_note(rng, length):
    if rng.random() < 0.1:
        return Note(1, 0, 0, length, rest=True)
    return Note(rng.randint(1, 7), rng.choice([-1, 0, 0, 0, 1]), rng.choice([0] * 8 + [1, -1]), length)


def fill(rng, total, triplets):
    """Notes filling `total` whole notes: quarters, eighths, halves, dotted quarters, triplets."""
    notes = []
    left = total
    while left > 0:
        options = [Fraction(1, 8)]
        if left >= Fraction(1, 4):
            options += [Fraction(1, 4)] * 3
            if triplets:
                options.append("triplet")
        if left >= Fraction(3, 8):
            options.append(Fraction(3, 8))
        if left >= Fraction(1, 2):
            options.append(Fraction(1, 2))
        choice = rng.choice(options)
        if choice == "triplet":
            group = [random_note(rng, Fraction(1, 8)) for _ in range(3)]
            for k, n in enumerate(group):
                n.rest = False
                n.tuplet = (k == 0, k == 2)
            notes += group
            left -= Fraction(1, 4)
        else:
            notes.append(random_note(rng, choice))
            left -= choice
    return notes


class Song:
    """A song: its bars as written, the order the form plays them in, and its header."""

    def __init__(self, rng):
        self.rng = rng
        self.key = rng.choice(KEYS)
        self.meter = rng.choice(METERS)
        self.tempo = rng.choice([72, 90, 100, 120, 144])
        self.form = rng.choice(["plain", "repeat", "endings", "dcfine", "dscoda"])
        self.pickup = self.form in ("plain", "repeat", "endings") and rng.random() < 0.4
        self.bars = []
        self.order = []
        self.build()

    def bar(self, meter, key, total=None):
        full = Fraction(meter[0], meter[1])
        return Bar(fill(self.rng, full if total is None else total, self.rng.random() < 0.4), meter, key)

    def build(self):
        rng = self.rng
        meter, key = self.meter, self.key
        # Where a key or metre change falls (bar index as written), if anywhere.
        change_at = rng.randint(1, 4) if rng.random() < 0.5 else None
        change_kind = rng.choice(["key", "meter"])
        sections = {"plain": [rng.randint(2, 5)], "repeat": [rng.randint(1, 3), rng.randint(1, 2)],
                    "endings": [rng.randint(1, 3), 1, 1, rng.randint(1, 2)],
                    "dcfine": [rng.randint(1, 2), rng.randint(1, 2), rng.randint(1, 2)],
                    "dscoda": [1, rng.randint(1, 2), 1, rng.randint(1, 2), rng.randint(1, 2)]}[self.form]
        full_beat = Fraction(1, meter[1]) * (3 if meter == (6, 8) else 1)
        pickup_len = full_beat if self.pickup else None
        groups = []
        index = 0
        for count in sections:
            group = []
            for _ in range(count):
                if change_at is not None and index == change_at:
                    if change_kind == "key":
                        key = rng.choice([k for k in KEYS if k != key])
                        change = "[key:1=%s]" % key
                    else:
                        meter = rng.choice([m for m in METERS if m != meter])
                        change = "[meter:%d/%d]" % meter
                    b = self.bar(meter, key)
                    b.before.append(change)
                else:
                    b = self.bar(meter, key)
                group.append(b)
                index += 1
            groups.append(group)
        if self.pickup:
            first = Bar(fill(rng, pickup_len, False), self.meter, self.key)
            groups[0].insert(0, first)
            last = groups[-1][-1]
            full = Fraction(last.meter[0], last.meter[1])
            if full - pickup_len <= 0:
                raise AssertionError("pickup")
            last.notes = fill(rng, full - pickup_len, False)

        n = lambda g: [b for b in g]
        if self.form == "plain":
            bars = groups[0]
            order = list(range(len(bars)))
        elif self.form == "repeat":
            a, b = groups
            lead = 1 if self.pickup else 0
            a[lead].before.insert(0, "|:")
            a[-1].line = ":|"
            bars = a + b
            order = list(range(len(a))) + list(range(lead, len(a))) + [len(a) + i for i in range(len(b))]
        elif self.form == "endings":
            a, e1, e2, b = groups
            lead = 1 if self.pickup else 0
            a[lead].before.insert(0, "|:")
            e1[0].before.insert(0, "[1")
            e1[-1].line = ":|"
            e2[0].before.insert(0, "[2")
            e2[-1].line = "||"
            bars = a + e1 + e2 + b
            na, n1, n2 = len(a), len(e1), len(e2)
            order = (list(range(na)) + [na + i for i in range(n1)] + list(range(lead, na)) +
                     [na + n1 + i for i in range(n2)] + [na + n1 + n2 + i for i in range(len(b))])
        elif self.form == "dcfine":
            a, b, c = groups
            b[-1].after.append("!fine!")
            b[-1].line = "||"
            c[-1].after.append("!D.C.alfine!")
            c[-1].line = "|]"
            bars = a + b + c
            order = list(range(len(a) + len(b) + len(c))) + list(range(len(a) + len(b)))
        else:
            intro, s, t, d, coda = groups
            s[0].before.insert(0, "!segno!")
            t[-1].after.append("!coda!")
            d[-1].after.append("!D.S.alcoda!")
            d[-1].line = "||"
            coda[0].before.insert(0, "!coda!")
            coda[-1].line = "|]"
            bars = intro + s + t + d + coda
            i0 = len(intro)
            st = list(range(i0, i0 + len(s) + len(t)))
            order = (list(range(i0)) + st + list(range(i0 + len(s) + len(t), i0 + len(s) + len(t) + len(d))) + st +
                     list(range(len(bars) - len(coda), len(bars))))
        self.bars, self.order = bars, order
        self.add_ties_and_chords()

    def add_ties_and_chords(self):
        rng = self.rng
        # The bars after which playback always goes on with the next bar as written.
        follows = set()
        for k in range(len(self.order) - 1):
            follows.add((self.order[k], self.order[k + 1]))
        # Ties cross only plain bar lines: a note tied into a bar that a repeat or a jump also
        # reaches is struck on the pass that comes from elsewhere by Sonvaro, and left silent by
        # MuseScore 3, which plays a tie's last note never on its own.
        straight = {i for i in range(len(self.bars) - 1)
                    if all(nxt == i + 1 for (cur, nxt) in follows if cur == i) and (i, i + 1) in follows
                    and self.bars[i].line == "|" and not self.bars[i].after and not self.bars[i + 1].before}
        for i, bar in enumerate(self.bars):
            for k, note in enumerate(bar.notes):
                nxt = bar.notes[k + 1] if k + 1 < len(bar.notes) else None
                across = nxt is None and i in straight and self.bars[i + 1].notes
                if nxt is None and across:
                    nxt = self.bars[i + 1].notes[0]
                    if self.bars[i + 1].key != bar.key:
                        continue
                if nxt is None or note.rest or nxt.rest or note.tuplet or nxt.tuplet:
                    continue
                if rng.random() < 0.2:
                    note.tie = True
                    nxt.degree, nxt.octave, nxt.alter = note.degree, note.octave, note.alter
            if rng.random() < 0.6:
                bar.notes[0].chord = rng.choice(CHORDS)

    def text(self):
        lines = ["---", "title: Generated", "key: 1=%s" % self.key, "meter: %d/%d" % self.meter,
                 "tempo: %d" % self.tempo, "notation: songbook", "---"]
        out = []
        for i, bar in enumerate(self.bars):
            parts = list(bar.before)
            k = 0
            while k < len(bar.notes):
                note = bar.notes[k]
                if note.chord:
                    parts.append('"%s"' % note.chord)
                if note.tuplet and note.tuplet[0]:
                    group = bar.notes[k:k + 3]
                    parts.append("3:{" + " ".join(n.text() for n in group) + "}")
                    k += 3
                    continue
                parts.append(note.text())
                k += 1
            parts += bar.after
            parts.append(bar.line)
            out.append(" ".join(parts))
            if i % 4 == 3:
                out.append("\n")
        return "\n".join(lines) + "\n" + " ".join(out).replace(" \n ", "\n") + "\n"

    def expected(self):
        """(pitch, on tick, off tick) of every note played, ties joined, at 480 per quarter."""
        notes = []
        time = Fraction(0)
        tied = None
        for index in self.order:
            bar = self.bars[index]
            tonic = tonic_of(bar.key)
            for note in bar.notes:
                d = note.duration()
                if not note.rest:
                    pitch = note.pitch(tonic)
                    if tied is not None and notes[tied][0] == pitch and notes[tied][2] == time:
                        notes[tied][2] = time + d
                    else:
                        notes.append([pitch, time, time + d])
                    tied = len(notes) - 1 if note.tie else None
                else:
                    tied = None
                time += d
        return [(p, int(a * TICKS_PER_WHOLE), int(b * TICKS_PER_WHOLE)) for p, a, b in notes]


def song(seed):
    return Song(random.Random(seed))
