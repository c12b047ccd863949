"""Instrument changes of the songbook notation, read back with mido: the program each melody note
sounds with, wherever [p:N] stands in its bar (before a bar line too) and through a repeat."""

import os
import subprocess
import sys
import tempfile

import mido

HEAD = "---\nnotation: songbook\n---\n"

# (name, score, the program in force at each melody note in the order heard)
CASES = [
    ("inside a bar", "1 2 [p:40] 3 4 | 5 6 7 1+ |]", [0, 0] + [40] * 6),
    ("before a bar line", "1 2 3 4 [p:40] | 5 6 7 1+ |]", [0] * 4 + [40] * 4),
    ("before a bar line, after the first change", "[p:12] 1 2 3 4 [p:40] | 5 6 7 1+ |]", [12] * 4 + [40] * 4),
    ("before a repeat's end", "|: 1 2 3 4 [p:40] :| 5 6 7 1+ |]", [0] * 4 + [40] * 8),
    ("before a bar line, on a line of its own", "1 2 3 4\n[p:73]\n| 5 6 7 1+ |]", [0] * 4 + [73] * 4),
    ("two bars on", "1 2 3 4 [p:40] | 5 6 7 1+ [p:41] | 1 2 3 4 |]", [0] * 4 + [40] * 4 + [41] * 4),
]


def programs_at_notes(path):
    events = []
    for track in mido.MidiFile(path).tracks:
        tick = 0
        for order, m in enumerate(track):
            tick += m.time
            if m.type == "program_change" and m.channel == 0:
                events.append((tick, 0, order, m.program))
            elif m.type == "note_on" and m.velocity > 0 and m.channel == 0:
                events.append((tick, 1, order, None))
    program = 0
    heard = []
    # Within one track, order as written; a change at a note's tick counts for it when it comes first.
    for tick, kind, order, value in sorted(events, key=lambda e: (e[0], e[2])):
        if kind == 0:
            program = value
        else:
            heard.append(program)
    return heard


def main():
    cli = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        path, out = os.path.join(folder, "song.sonvaro"), os.path.join(folder, "song.mid")
        for name, score, want in CASES:
            with open(path, "w", encoding="utf-8") as f:
                f.write(HEAD + score + "\n")
            result = subprocess.run([cli, "convert", path, out], capture_output=True, text=True)
            if result.returncode != 0:
                failures += 1
                print(name, ": convert failed:", result.stderr)
                continue
            got = programs_at_notes(out)
            if got != want:
                failures += 1
                print(name, "\n want", want, "\n got ", got)
    print("%d cases, %d wrong" % (len(CASES), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
