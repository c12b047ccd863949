#!/usr/bin/python3
"""The typeset page against the file it was drawn from: for several hundred random scores (a
fixed seed) and some real melodies, `sonvaro-cli typeset` draws the page and `sonvaro-cli
convert` writes the MIDI file; svg_reader.py reads the page as a musician would and mido reads
the file, and the two must tell the same notes: pitch, start and length, in order, and the same
instrument changes at the same ticks. A note marked "≈" may start and end up to 25 ticks after
where it is drawn (the finest value drawn), never before; every other note reads exactly.

Songs (.sonvaro files with key, metre and verses) are read the same way, and their words too: the
first verse's syllables must stand under the notes the MIDI file's lyric events start them on,
every verse must read back whole, and a verse that does not fit its notes must be marked at the
note where it stops fitting.

usage: reader_test.py --cli PATH/sonvaro-cli [--scores N] [--seed S] [--keep DIR]"""
import argparse
import os
import random
import re
import subprocess
import sys
import tempfile

import mido

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import svg_reader  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REST = 12
GRID = 25


def random_score(rng):
    """A score as a hurried user might type one: notes and their marks, rests of every kind, line
    feeds, instrument changes, sometimes a note far too long or too short."""
    out = []
    for _ in range(rng.randint(4, 70)):
        roll = rng.random()
        if roll < 0.62:
            out.append(rng.choice("12345671234567089"))
            for _ in range(rng.choice([0, 0, 0, 1, 1, 2, 3])):
                out.append(rng.choice("///__..,,##+-"))
            if rng.random() < 0.03:
                out.append("/" * rng.randint(4, 8))  # below the finest value drawn
            if rng.random() < 0.03:
                out.append("_" * rng.randint(3, 5))  # several bars
        elif roll < 0.78:
            out.append(rng.choice([" ", " ", "\n", "a", "0", "]", "\t"]))
        elif roll < 0.84:
            out.append("[p:%d]" % rng.randint(0, 127))
        else:
            out.append(rng.choice(["1/2/", "3//4//5//6//", "5.6/", "1_.2/", "4#4", "7+1+", "0/1/"]))
    return "".join(out)


def midi_of(path):
    """Notes (pitch, start, length) and program changes (tick, program) of the notes track."""
    track = mido.MidiFile(path).tracks[1]
    time, sounding, notes, programs = 0, {}, [], []
    for message in track:
        time += message.time
        if message.type == "note_on" and message.velocity > 0:
            sounding[message.note] = time
        elif message.type in ("note_off", "note_on"):
            start = sounding.pop(message.note)
            if message.note != REST:
                notes.append((message.note, start, time - start))
        elif message.type == "program_change":
            programs.append((time, message.program))
    notes.sort(key=lambda n: n[1])
    return notes, programs


def lyrics_of(path):
    """The lyric events of the notes track: (tick, text)."""
    time, events = 0, []
    for message in mido.MidiFile(path).tracks[1]:
        time += message.time
        if message.type == "lyrics":
            events.append((time, message.text.encode("latin-1").decode("utf-8")))
    return events


def verses_of(text):
    """The verses a .sonvaro file's front matter holds, each as written (lines joined)."""
    block = text.split("\n---\n", 1)[0].split("\n")[1:]
    verses, current, inside = [], [], False
    for line in block:
        if line.startswith("lyrics:"):
            inside = True
            if line[7:].strip():
                current.append(line[7:].strip())
            continue
        if inside and line.startswith((" ", "\t")):
            current.append(line.strip())
        elif inside and not line.strip():
            if current:
                verses.append(" ".join(current))
            current = []
        else:
            inside = False
    if current:
        verses.append(" ".join(current))
    return verses


def steps_of(verse):
    """How many notes a verse takes: a Chinese character, a word or a hyphenated part of one, a
    "_" or a "*" each take one; punctuation goes with the syllable before it."""
    return sum(1 for token in re.findall(r"[\u4e00-\u9fff]|[_*]|[^\s\-_*\u4e00-\u9fff]+", verse)
               if token in "_*" or re.search(r"\w", token))


def floor(tick):
    return tick - tick % GRID


def compare(page, notes, programs):
    """What differs between the page and the file, as lines of text (none: they agree)."""
    problems = list(page.errors)
    read = [(n.pitch, n.start, n.length, n.inexact) for n in page.notes]
    if len(read) != len(notes):
        problems.append("%d notes read, %d in the file" % (len(read), len(notes)))
    for k, ((pitch, start, length, inexact), (midi_pitch, midi_start, midi_length)) in enumerate(zip(read, notes)):
        end, midi_end = start + length, midi_start + midi_length
        if pitch != midi_pitch:
            problems.append("note %d: pitch %d read, %d in the file" % (k, pitch, midi_pitch))
        exact = start == midi_start and end == midi_end
        within = floor(midi_start) == start and floor(midi_end) == end
        if not exact and not (inexact and within):
            problems.append("note %d: %sat %d for %d read, at %d for %d in the file" %
                            (k, "(marked ≈) " if inexact else "", start, length, midi_start, midi_length))
        if exact and inexact and midi_start % GRID == 0 and midi_end % GRID == 0:
            problems.append("note %d: marked inexact but exact" % k)
    expected_programs = [(floor(tick), program) for tick, program in programs]
    if page.programs != expected_programs:
        problems.append("instruments read %s, in the file %s" % (page.programs, expected_programs))
    return problems


def check(cli, score, width, workdir, name):
    """Returns None when the score does not convert, else the list of problems."""
    score_path = os.path.join(workdir, name + ".txt")
    with open(score_path, "w", encoding="utf-8") as f:
        f.write(score)
    midi_path, svg_path = os.path.join(workdir, name + ".mid"), os.path.join(workdir, name + ".svg")
    converted = subprocess.run([cli, "convert", score_path, midi_path], capture_output=True)
    if converted.returncode == 2:
        return None
    assert converted.returncode == 0, converted.stderr
    arguments = [cli, "typeset", score_path, svg_path] + ([] if width is None else ["--width", str(width)])
    typeset = subprocess.run(arguments, capture_output=True)
    assert typeset.returncode == 0, typeset.stderr
    notes, programs = midi_of(midi_path)
    return compare(svg_reader.read(svg_path), notes, programs)


def expected_marks(verses, notes):
    """(verse, note, text) of the mark each verse that does not fit its notes must carry."""
    marks = []
    for k, verse in enumerate(verses):
        surplus = steps_of(verse) - len(notes)
        if surplus < 0:
            marks.append((k, len(notes) + surplus, "\u26A0\u2212%d" % -surplus))
        elif surplus > 0:
            marks.append((k, len(notes) - 1, "\u26A0+%d" % surplus))
    return marks


def check_song(cli, text, width, workdir, name):
    """A song laid out with its fields: the notes (up to one octave shift for the page), the words
    under them against the MIDI file's lyric events and the verses written, and the marks where a
    verse does not fit."""
    score_path = os.path.join(workdir, name + ".sonvaro")
    with open(score_path, "w", encoding="utf-8") as f:
        f.write(text)
    midi_path, svg_path = os.path.join(workdir, name + ".mid"), os.path.join(workdir, name + ".svg")
    converted = subprocess.run([cli, "convert", score_path, midi_path], capture_output=True)
    assert converted.returncode == 0, converted.stderr
    arguments = [cli, "typeset", score_path, svg_path] + ([] if width is None else ["--width", str(width)])
    typeset = subprocess.run(arguments, capture_output=True)
    assert typeset.returncode == 0, typeset.stderr
    page = svg_reader.read(svg_path)
    notes, programs = midi_of(midi_path)
    problems = []
    if page.notes and notes:
        shift = notes[0][0] - page.notes[0].pitch
        if shift % 12:
            problems.append("the key moves the notes by %d semitones, not whole octaves" % shift)
        for note in page.notes:
            note.pitch += shift
    problems += compare(page, notes, programs)
    sung = [(n.start, n.lyrics[0]) for n in page.notes if 0 in n.lyrics]
    if sung != lyrics_of(midi_path):
        problems.append("first verse read %s, lyric events %s" % (sung[:6], lyrics_of(midi_path)[:6]))
    for k, verse in enumerate(verses_of(text)):
        read = "".join(n.lyrics.get(k, "") for n in page.notes)
        written = re.sub(r"[\s_*]", "", verse)
        # A verse longer than its notes is drawn up to the last note.
        if read != written and not (steps_of(verse) > len(notes) and read and written.startswith(read)):
            problems.append("verse %d read %r" % (k + 1, read))
    if sorted(page.warnings) != expected_marks(verses_of(text), notes):
        problems.append("marks read %s, expected %s" % (page.warnings, expected_marks(verses_of(text), notes)))
    return problems


# A song whose second verse runs out two notes early: marked under the first note it leaves
# without a syllable.
SHORT_VERSE = """---
title: 短歌
key: 1=G
meter: 3/8
lyrics:
  一二三四五六

  七八九十
---
1/2/3/4/5/6/
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--scores", type=int, default=400)
    parser.add_argument("--seed", type=int, default=20)
    parser.add_argument("--keep", help="a folder for the files of the scores that fail")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    cases = []
    melodies = os.path.join(HERE, "melodies")
    for name in sorted(os.listdir(melodies)):
        with open(os.path.join(melodies, name), encoding="utf-8") as f:
            text = f.read()
        for width in (None, 0, 300):
            cases.append(("%s-%s" % (name[:-4], width), text, width))
    for k in range(args.scores):
        cases.append(("random-%d" % k, random_score(rng), rng.choice([None, None, 0, 200, 300])))
    failures, read = 0, 0
    songs = os.path.join(HERE, "..", "musicxml", "songs")
    with tempfile.TemporaryDirectory() as workdir:
        song_cases = [(name[:-8], open(os.path.join(songs, name), encoding="utf-8").read())
                      for name in sorted(os.listdir(songs)) if name.endswith(".sonvaro")]
        song_cases.append(("short-verse", SHORT_VERSE))
        for name, text in song_cases:
            for width in (None, 0, 300):
                problems = check_song(args.cli, text, width, args.keep or workdir, "%s-%s" % (name, width))
                read += 1
                if problems:
                    failures += 1
                    print("FAIL song %s (width %s)" % (name, width))
                    for line in problems[:8]:
                        print("    " + line)
        for name, score, width in cases:
            problems = check(args.cli, score, width, args.keep or workdir, name)
            if problems is None:
                continue
            read += 1
            if problems:
                failures += 1
                print("FAIL %s (width %s): %r" % (name, width, score))
                for line in problems[:8]:
                    print("    " + line)
    print("%d scores read back, %d failed" % (read, failures))
    return 1 if failures or read < args.scores // 2 else 0


if __name__ == "__main__":
    sys.exit(main())
