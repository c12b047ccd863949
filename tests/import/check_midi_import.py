#!/usr/bin/python3
"""MIDI import checked with files mido writes (it knows the answer from how it made them).

usage: check_midi_import.py SONVARO_CLI [REFERENCE_MIDI_DIR]

The table: small melodies with a known key, metre, pickup and triplets, each imported; the song's
front matter and score text must say what a musician would write. With REFERENCE_MIDI_DIR (MIDI
files of lead sheets that another program wrote), each is imported back and converted: the same
notes (pitch, start, length); and a humanised copy (every start moved by up to 1/48 of a beat,
every note sounding 90 % of its length) gives the same pitches and starts.
"""
import os
import random
import re
import subprocess
import sys
import tempfile
from fractions import Fraction

import mido

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_notes import differences, notes  # noqa: E402

TPQ = 480

# Notes that differ after the round trip, per file, and why.
EXPECTED_BACK = {
    'Für_Elise': (5, 'a run of 32nd notes: finer than the grid of twelfths of a beat'),
}


def melody(path, events, meter=None, key=None, tempo=500000, extra_track=None):
    """events: (pitch or None for a rest, length in quarters as a Fraction)."""
    midi = mido.MidiFile(ticks_per_beat=TPQ)
    track = mido.MidiTrack()
    midi.tracks.append(track)
    track.append(mido.MetaMessage('set_tempo', tempo=tempo, time=0))
    if meter:
        for tick, (n, d) in meter:
            track.append(mido.MetaMessage('time_signature', numerator=n, denominator=d, time=0))
    if key:
        track.append(mido.MetaMessage('key_signature', key=key, time=0))
    wait = 0
    for pitch, length in events:
        ticks = int(length * TPQ)
        if pitch is None:
            wait += ticks
            continue
        track.append(mido.Message('note_on', note=pitch, velocity=80, time=wait))
        track.append(mido.Message('note_off', note=pitch, velocity=0, time=ticks))
        wait = 0
    if extra_track:
        accompaniment = mido.MidiTrack()
        midi.tracks.append(accompaniment)
        for pitch, length in extra_track:
            for p in (pitch, pitch + 4, pitch + 7):
                accompaniment.append(mido.Message('note_on', note=p, velocity=60, time=0))
            accompaniment.append(mido.Message('note_off', note=pitch, velocity=0, time=int(length * TPQ)))
            accompaniment.append(mido.Message('note_off', note=pitch + 4, velocity=0, time=0))
            accompaniment.append(mido.Message('note_off', note=pitch + 7, velocity=0, time=0))
    midi.save(path)


F = Fraction
# Each case: what, events, meter events, key signature, and what the song must hold.
CASES = [
    ('6/8 with a pickup of one eighth, D major from its signature',
     [(57, F(1, 2)), (62, F(3, 2)), (66, F(1, 2)), (64, F(1, 2)), (62, F(1, 2)), (69, F(3, 2)), (62, F(3, 2)),
      (64, F(1, 2)), (66, F(1, 2)), (67, F(1, 2)), (66, F(3, 2))],
     [(0, (6, 8))], 'D', {'key': '1=D', 'meter': '6/8', 'start': '5-/ | 1. 3/ 2/ 1/ | 5. 1. | 2/ 3/ 4/ 3. |]'}),
    ('triplets in 4/4, C major found from the notes',
     [(60, F(1)), (64, F(1, 3)), (65, F(1, 3)), (67, F(1, 3)), (72, F(1)), (67, F(1)),
      (65, F(1)), (64, F(1, 3)), (62, F(1, 3)), (60, F(1, 3)), (62, F(1)), (60, F(1))],
     [(0, (4, 4))], None, {'key': '1=C', 'meter': '4/4', 'start': '1 3:2:{3/ 4/ 5/} 1+ 5 | 4 3:2:{3/ 2/ 1/} 2 1 |'}),
    ('a key signature event: B flat major',
     [(70, F(1)), (74, F(1)), (77, F(1)), (74, F(1)), (75, F(2)), (72, F(2))],
     [(0, (4, 4))], 'Bb', {'key': '1=♭B', 'start': '1 3 5 3 | 4_ 2_ |'}),
    ('no key signature: G major found from the notes (F sharps, G at the ends)',
     [(67, F(1)), (71, F(1)), (74, F(1)), (66, F(1)), (69, F(1)), (72, F(1)), (71, F(1)), (66, F(1)),
      (64, F(1)), (66, F(1)), (67, F(2))],
     [(0, (4, 4))], None, {'key': '1=G', 'start': '1 3 5 7- | 2 4 3 7- | 6- 7- 1_ |]'}),
    ('a 3/4 pickup of one beat without a time signature for it (found from the bar lines)',
     [(67, F(1)), (72, F(2)), (76, F(1)), (72, F(2)), (79, F(1)), (77, F(1)), (76, F(1)), (74, F(1)), (72, F(3))],
     [(0, (3, 4))], 'C', {'meter': '3/4', 'start': '5 | 1+_ 3+ | 1+_ 5+ |'}),
    ('a melody beside chords: the melody track is found',
     [(72, F(1)), (74, F(1)), (76, F(1)), (77, F(1))], [(0, (4, 4))], 'C',
     {'start': '1+ 2+ 3+ 4+ |'}, [(48, F(4))]),
]


def front(text, field):
    match = re.search(r'^' + field + r': (.*)$', text, re.M)
    return match.group(1) if match else None


def score_of(text):
    return text.split('---\n', 2)[2]


def import_file(cli, source, out):
    run = subprocess.run([cli, 'import', source, out], capture_output=True, text=True)
    return run


def check_table(cli, work, failures):
    for case in CASES:
        what, events, meter, key, want = case[:5]
        extra = case[5] if len(case) > 5 else None
        source = os.path.join(work, 'case.mid')
        out = os.path.join(work, 'case.sonvaro')
        melody(source, events, meter, key, extra_track=extra)
        run = import_file(cli, source, out)
        if run.returncode != 0:
            failures.append(f'{what}: exit {run.returncode}: {run.stderr.strip()}')
            continue
        text = open(out, encoding='utf-8').read()
        for field in ('key', 'meter'):
            if field in want and front(text, field) != want[field]:
                failures.append(f'{what}: {field} {front(text, field)}, not {want[field]}')
        body = ' '.join(score_of(text).split())
        if not body.startswith(want['start']):
            failures.append(f'{what}: the score starts "{body[:60]}", not "{want["start"]}"')


def humanise(source, target, rng):
    midi = mido.MidiFile(source)
    tpq = midi.ticks_per_beat
    out = mido.MidiFile(ticks_per_beat=tpq, type=midi.type)
    for track in midi.tracks:
        absolute = []
        now = 0
        sounding = {}
        for message in track:
            now += message.time
            if message.type in ('note_on', 'note_off'):
                key = (message.channel, message.note)
                if message.type == 'note_on' and message.velocity > 0:
                    sounding[key] = (now, message)
                elif key in sounding:
                    start, on = sounding.pop(key)
                    shift = rng.uniform(-1, 1) * tpq / 48
                    s = max(0, round(start + shift))
                    e = s + max(1, round((now - start) * 0.9))
                    absolute.append((s, on.copy(time=0)))
                    absolute.append((e, mido.Message('note_off', channel=message.channel, note=message.note,
                                                     velocity=0, time=0)))
                continue
            absolute.append((now, message.copy(time=0)))
        absolute.sort(key=lambda x: (x[0], 0 if x[1].type == 'note_off' else 1))
        new = mido.MidiTrack()
        last = 0
        for tick, message in absolute:
            new.append(message.copy(time=tick - last))
            last = tick
        out.tracks.append(new)
    out.save(target)


def check_round_trips(cli, folder, work, failures):
    rng = random.Random(30)
    for name in sorted(os.listdir(folder)):
        if not name.endswith('.mid'):
            continue
        stem = name[:-4]
        source = os.path.join(folder, name)
        for humanised in (False, True):
            given = source
            if humanised:
                given = os.path.join(work, stem + '.human.mid')
                humanise(source, given, rng)
            song = os.path.join(work, stem + '.sonvaro')
            back = os.path.join(work, stem + '.back.mid')
            run = import_file(cli, given, song)
            if run.returncode != 0:
                failures.append(f'{stem}: import exit {run.returncode}: {run.stderr.strip()}')
                continue
            converted = subprocess.run([cli, 'convert', song, back], capture_output=True, text=True)
            if converted.returncode != 0:
                failures.append(f'{stem}: convert exit {converted.returncode}: {converted.stderr.strip()}')
                continue
            theirs = notes(source)
            ours = notes(back)
            if humanised:  # pitches and starts
                theirs = [(s, p, 0) for s, p, _ in theirs]
                ours = [(s, p, 0) for s, p, _ in ours]
            diff = differences(ours, theirs, Fraction(2, mido.MidiFile(source).ticks_per_beat))
            expected = EXPECTED_BACK.get(stem, (0, ''))[0]
            if (len(diff) > expected) if humanised else (len(diff) != expected):
                failures.append(f'{stem}{" humanised" if humanised else ""}: {len(diff)} notes differ '
                                f'(expected {expected}); first {diff[0] if diff else None}')


def main():
    cli = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        check_table(cli, work, failures)
        if len(sys.argv) > 2:
            check_round_trips(cli, sys.argv[2], work, failures)
    for failure in failures:
        print(failure)
    print(f'{len(failures)} failures')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
