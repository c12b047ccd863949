#!/usr/bin/python3
"""The page of a song in the songbook notation against the song it was written from: random
songs from the songbook generator (repeats, first and second endings, D.C. al Fine, D.S. al
Coda, pickups, ties across bar lines, triplets, chord names, key and metre changes) are drawn
by `sonvaro-cli typeset` and read back by svg_reader.read_song as a musician reads a songbook.
What the page shows must be the song as the generator built it, bar for bar and note for note,
never the order it plays in: every bar with its lines, repeat signs, ending and the signs over
it, every note with its degree, octave, accidental, place and length (a tuplet's notes their
share), ties joined, and each chord name over the note it starts on.

A hand-written song with every sign (tests/typeset/songbook/every-sign.sonvaro) is read for the
signs the generator does not write: slurs, grace notes, fermatas, breath marks, dynamics; grace
notes must be slurred to their note (and to nothing else); and a song with a fault must leave OUT
as it was, with the fault's line on standard error.

usage: songbook_page_test.py --cli PATH/sonvaro-cli [--songs N] [--keep DIR]"""
import argparse
import os
import subprocess
import sys
import tempfile
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "score"))
import svg_reader  # noqa: E402
import songbook_generator  # noqa: E402

SIGN_TEXT = {"!segno!": "\U0001D10B", "!fine!": "Fine", "!D.C.alfine!": "D.C. al Fine",
             "!D.S.alcoda!": "D.S. al Coda"}


def key_text(key):
    return "1=" + {"#": "\u266F", "b": "\u266D"}.get(key[0], "") + key[-1]


def expected_bars(song):
    """(start, repeat start, line, ending, signs over its start, signs over its end) per bar."""
    bars, time = [], Fraction(0)
    for k, bar in enumerate(song.bars):
        at_start, ending, repeat = [], "", False
        for sign in bar.before:
            if sign == "|:":
                repeat = True
            elif sign.startswith("[") and sign[1].isdigit():
                ending = sign[1:] + "."
            elif sign.startswith("[key:"):
                at_start.append(key_text(sign[7:-1]))
            elif sign.startswith("[meter:"):
                at_start.append(sign[7:-1])
            else:
                at_start.append("\U0001D10C" if sign == "!coda!" else SIGN_TEXT[sign])
        at_end = ["To Coda" if sign == "!coda!" else SIGN_TEXT[sign] for sign in bar.after]
        line = bar.line
        if k == len(song.bars) - 1 and line == "|":
            line = "|]"  # a song ends with its final bar
        # The segno and coda signs stand first over a bar, the changes after them.
        at_start.sort(key=lambda t: t not in ("\U0001D10B", "\U0001D10C"))
        bars.append((time, repeat, line, ending, at_start, at_end))
        time += bar.length()
    return bars


def expected_notes(song):
    """(rest, degree, octave, alter, start, length, tuplet) of every written note, ties joined,
    rests in a row as one; and (start, chord name) of every chord."""
    notes, chords, time, tied = [], [], Fraction(0), False
    for bar in song.bars:
        for note in bar.notes:
            d = note.duration()
            if note.chord:
                chords.append((time, note.chord))
            if tied and not note.rest:
                notes[-1][5] += d
            elif note.rest and notes and notes[-1][0]:
                notes[-1][5] += d
            else:
                notes.append([note.rest, 0 if note.rest else note.degree, 0 if note.rest else note.octave,
                              0 if note.rest else note.alter, time, d, 3 if note.tuplet else 0])
            tied = note.tie
            time += d
    return [tuple(n) for n in notes], chords


def read_notes(page):
    notes, chords = [], list(page.chords)
    for n in page.notes:
        if n.rest and notes and notes[-1][0]:
            notes[-1][5] += n.length
        else:
            notes.append([n.rest, n.degree, n.octave, n.alter, n.start, n.length, n.tuplet])
    return [tuple(n) for n in notes], chords


def compare(page, song):
    problems = list(page.errors)
    if page.key != key_text(song.key) or page.meter != song.meter:
        problems.append("header %s %s, the song %s %s" % (page.key, page.meter, key_text(song.key), song.meter))
    bars = [(b.start, b.repeat_start, b.line, b.ending, b.at_start, b.at_end) for b in page.bars]
    want = expected_bars(song)
    if len(bars) != len(want):
        problems.append("%d bars read, %d written" % (len(bars), len(want)))
    for k, (got, exp) in enumerate(zip(bars, want)):
        if got != exp:
            problems.append("bar %d read %s, written %s" % (k, got, exp))
    for k, b in enumerate(page.bars):
        number = k if song.pickup else k + 1
        if b.number != -1 and b.number != number:
            problems.append("bar %d numbered %d" % (k, b.number))
    notes, chords = read_notes(page)
    want_notes, want_chords = expected_notes(song)
    if len(notes) != len(want_notes):
        problems.append("%d notes read, %d written" % (len(notes), len(want_notes)))
    for k, (got, exp) in enumerate(zip(notes, want_notes)):
        if got != exp:
            problems.append("note %d read %s, written %s" % (k, got, exp))
            break
    if chords != want_chords:
        problems.append("chords read %s, written %s" % (chords[:5], want_chords[:5]))
    return problems


def typeset(cli, text, width, workdir, name):
    path = os.path.join(workdir, name + ".sonvaro")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    svg = os.path.join(workdir, name + ".svg")
    arguments = [cli, "typeset", path, svg] + ([] if width is None else ["--width", str(width)])
    done = subprocess.run(arguments, capture_output=True, text=True)
    assert done.returncode == 0, (name, done.stderr)
    return svg_reader.read_song(svg)


def every_sign(cli, workdir):
    """The hand-written song: what its signs must read as."""
    with open(os.path.join(HERE, "songbook", "every-sign.sonvaro"), encoding="utf-8") as f:
        text = f.read()
    problems = []
    for width in (None, 0, 250):
        page = typeset(cli, text, width, workdir, "every-sign-%s" % width)
        problems += page.errors
        notes = page.notes
        sung = [n for n in notes if not n.rest and not n.grace]
        want = [
            # degree, octave, alter, chord, slur starts, slur stops, fermata, breath, dynamic, grace
            (5, 0, 0, "", 0, 0, False, False, "", False),
            (1, 0, 0, "D", 1, 0, False, False, "p", False),
            (2, 0, 0, "", 0, 0, False, False, "", False),
            (3, 0, 0, "", 0, 1, False, False, "", False),
            (4, 0, 0, "G", 0, 0, False, False, "", False),
            (5, 0, 0, "", 0, 0, False, False, "", True),
            (3, 0, 0, "", 0, 0, False, False, "", False),
        ]
        got = [(n.degree, n.octave, n.alter, n.chord, n.slur_starts, n.slur_stops, n.fermata, n.breath,
                n.dynamic, n.grace) for n in notes[:7]]
        if got != want:
            problems.append("width %s: first notes read %s" % (width, got))
        if [k for k, n in enumerate(notes) if n.grace_slur] != slurred_into(notes) or not slurred_into(notes):
            problems.append("width %s: grace slurs read %s" % (width, [n.grace_slur for n in notes]))
        tuplet = [n for n in notes if n.tuplet]
        if [(n.degree, n.written, n.length) for n in tuplet] != [(5, Fraction(1, 8), Fraction(1, 12)),
                                                                  (6, Fraction(1, 8), Fraction(1, 12)),
                                                                  (5, Fraction(1, 8), Fraction(1, 12))]:
            problems.append("width %s: the triplet read %s" % (width, tuplet))
        if not any(n.breath and n.degree == 1 for n in sung):
            problems.append("width %s: no breath mark after the first ending's 1" % width)
        if [(n.degree, n.alter, n.fermata) for n in sung if n.fermata] != [(1, 0, True)]:
            problems.append("width %s: fermatas read %s" % (width, [n for n in sung if n.fermata]))
        if [n.alter for n in sung if n.degree in (5, 4) and n.dynamic == "mf" or n.alter] != [-1, 1]:
            problems.append("width %s: accidentals read %s" % (width, [(n.degree, n.alter) for n in sung if n.alter]))
        lines = [(b.repeat_start, b.line, b.ending, b.at_start, b.at_end) for b in page.bars]
        want_lines = [(False, "|", "", [], []), (True, "|", "", [], []), (False, "|", "", [], []),
                      (False, "|", "", [], []), (False, ":|", "1.", [], []), (False, "||", "2.", [], []),
                      (False, "|", "", ["\U0001D10B", "1=G"], []), (False, "|]", "", [], ["D.S."])]
        if lines != want_lines:
            problems.append("width %s: bars read %s" % (width, lines))
        if [n.lyrics.get(0) for n in sung[:2]] != ["春", "天"]:
            problems.append("width %s: words read %s" % (width, [n.lyrics for n in sung[:3]]))
    return problems


def slurred_into(notes):
    """The indices of the notes a group of grace notes leads into."""
    return [k + 1 for k in range(len(notes) - 1) if notes[k].grace and not notes[k + 1].grace]


def grace_slurs(cli, workdir):
    """Every group of grace notes slurred to its note, whatever the groups and the width; the
    small slur read as no tie and no slur of the melody."""
    text = ("---\nmeter: 3/4\nnotation: songbook\n---\n{5/ 6/}1 2 {3/}4 | 5 (6 {7/}1+) | "
            "{2+/ 1+/ 7/}1+_ {5-/}5 |]\n")
    problems = []
    for width in (None, 0, 250):
        page = typeset(cli, text, width, workdir, "grace-%s" % width)
        problems += page.errors
        notes = page.notes
        slurred = [k for k, n in enumerate(notes) if n.grace_slur]
        if slurred != slurred_into(notes) or len(slurred) != 5:
            problems.append("width %s: grace slurs into notes %s, graces before %s" % (
                width, slurred, slurred_into(notes)))
        slurs = [(n.degree, n.slur_starts, n.slur_stops) for n in notes if n.slur_starts or n.slur_stops]
        if slurs != [(6, 1, 0), (1, 0, 1)]:
            problems.append("width %s: slurs read %s" % (width, slurs))
    return problems


def instrument_labels(cli, workdir):
    """An instrument change stands over the note it takes effect on, before a bar line too (on the
    next bar's first note)."""
    text = "---\nnotation: songbook\n---\n1 2 [p:40] 3 4 | 5 6 7 1+ [p:73] | 1 2 3 4 |]\n"
    problems = []
    for width in (None, 0):
        page = typeset(cli, text, width, workdir, "instruments-%s" % width)
        problems += page.errors
        if page.programs != [(Fraction(1, 2), 40), (Fraction(2), 73)]:
            problems.append("width %s: instruments read %s" % (width, page.programs))
    return problems


def faulty(cli, workdir):
    """A fault in the notation: exit status 2, the file's line and column, OUT left as it was."""
    path, out = os.path.join(workdir, "faulty.sonvaro"), os.path.join(workdir, "faulty.svg")
    with open(path, "w", encoding="utf-8") as f:
        f.write("---\nmeter: 3/4\nnotation: songbook\n---\n1 2 3 |\n4 5 |\n")
    with open(out, "w", encoding="utf-8") as f:
        f.write("kept")
    done = subprocess.run([cli, "typeset", path, out], capture_output=True, text=True)
    problems = []
    if done.returncode != 2 or not done.stderr.startswith(path + ":6:"):
        problems.append("exit %d, %r" % (done.returncode, done.stderr))
    with open(out, encoding="utf-8") as f:
        if f.read() != "kept":
            problems.append("OUT was touched")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--songs", type=int, default=150)
    parser.add_argument("--keep", help="a folder for the files of the songs that fail")
    args = parser.parse_args()
    failures = 0
    with tempfile.TemporaryDirectory() as workdir:
        where = args.keep or workdir
        problems = (every_sign(args.cli, where) + grace_slurs(args.cli, where) +
                    instrument_labels(args.cli, where) + faulty(args.cli, where))
        if problems:
            failures += 1
            print("FAIL every-sign")
            for line in problems[:10]:
                print("    " + line)
        for seed in range(args.songs):
            song = songbook_generator.song(seed)
            width = [None, 0, 300][seed % 3]
            problems = compare(typeset(args.cli, song.text(), width, where, "song-%d" % seed), song)
            if problems:
                failures += 1
                print("FAIL song %d (width %s, %s)" % (seed, width, song.form))
                for line in problems[:8]:
                    print("    " + line)
    print("%d songs read back, %d failed" % (args.songs + 1, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
