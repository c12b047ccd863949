#!/usr/bin/python3
"""Compares the notes two MIDI files play, read with mido (which wrote neither).

compare_notes.py OURS.mid THEIRS.mid  -> prints the differences, exit 1 when there are any.

A note is (start, pitch, length), times in quarter notes as exact fractions of the file's own
ticks per quarter, all tracks and channels but the drums together. With --top, only the highest
note starting at each time counts on both sides (a melody that kept a chord's top note)."""
import sys
from fractions import Fraction

import mido


def notes(path, top=False):
    midi = mido.MidiFile(path)
    tpq = midi.ticks_per_beat
    out = []
    for track in midi.tracks:
        now = 0
        sounding = {}
        for message in track:
            now += message.time
            if message.type not in ('note_on', 'note_off') or message.channel == 9:
                continue
            key = (message.channel, message.note)
            if message.type == 'note_on' and message.velocity > 0:
                if key in sounding:  # struck again while sounding: the first ends here
                    start = sounding.pop(key)
                    out.append((Fraction(start, tpq), message.note, Fraction(now - start, tpq)))
                sounding[key] = now
            elif key in sounding:
                start = sounding.pop(key)
                out.append((Fraction(start, tpq), message.note, Fraction(now - start, tpq)))
    out.sort()
    if top:
        best = {}
        for start, pitch, length in out:
            if start not in best or pitch > best[start][1]:
                best[start] = (start, pitch, length)
        out = sorted(best.values())
    return out


def differences(ours, theirs, slack):
    """The notes only one side plays, as (side, note) in time order. Two notes are the same when
    they start together on the same pitch and their lengths differ by at most `slack` quarters
    (MuseScore ends each note a tick before its written end)."""
    waiting = {}
    for n in theirs:
        waiting.setdefault((n[0], n[1]), []).append(n[2])
    only_ours = []
    for start, pitch, length in ours:
        lengths = waiting.get((start, pitch), [])
        match = next((i for i, l in enumerate(lengths) if abs(l - length) <= slack), None)
        if match is None:
            only_ours.append((start, pitch, length))
        else:
            lengths.pop(match)
    only_theirs = [(s, p, l) for (s, p), ls in waiting.items() for l in ls]
    return sorted([('ours', n) for n in only_ours] + [('theirs', n) for n in only_theirs], key=lambda x: x[1])


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    top = '--top' in sys.argv
    ours, theirs = notes(args[0], top), notes(args[1], top)
    diff = differences(ours, theirs, Fraction(2, mido.MidiFile(args[1]).ticks_per_beat))
    for side, (start, pitch, length) in diff[:20]:
        print(f'{side}: start {float(start):.4f} pitch {pitch} length {float(length):.4f}')
    print(f'{len(ours)} notes ours, {len(theirs)} theirs, {len(diff)} differ')
    return 1 if diff else 0


if __name__ == '__main__':
    sys.exit(main())
