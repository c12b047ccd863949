"""Instrument and tempo changes of the songbook notation: the program each melody note sounds
with, wherever [p:N] stands in its bar (before a bar line too) and through a repeat, read back
with mido from the MIDI file and with Python's XML parser from the MusicXML export (as written:
a repeat is not unfolded there); a tempo written before a bar line in both."""

import os
import subprocess
import sys
import tempfile

import xml.etree.ElementTree as ET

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


def written_programs(path):
    """The program in force at each note of the MusicXML export, in the order written."""
    program, heard = 0, []
    for element in ET.parse(path).getroot().iter():
        if element.tag == "midi-program":
            program = int(element.text) - 1
        elif element.tag == "note" and element.find("rest") is None and element.find("grace") is None:
            heard.append(program)
    return heard


def tempos(midi_path, xml_path):
    """The tempo changes of the MIDI file (tick, quarters a minute) and of the export (in order)."""
    played, tick = [], 0
    for m in mido.MidiFile(midi_path).tracks[0]:
        tick += m.time
        if m.type == "set_tempo":
            played.append((tick, round(mido.tempo2bpm(m.tempo))))
    written = [int(s.get("tempo")) for s in ET.parse(xml_path).getroot().iter("sound") if s.get("tempo")]
    return played, written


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
            exported = os.path.join(folder, "song.musicxml")
            result = subprocess.run([cli, "export", path, exported], capture_output=True, text=True)
            written = written_programs(exported) if result.returncode == 0 else result.stderr
            # Written once, a repeated passage's notes are its first pass's.
            first_pass = want if ":|" not in score else want[:4] + want[8:]
            if written != first_pass:
                failures += 1
                print(name, "(MusicXML)\n want", first_pass, "\n got ", written)
        with open(path, "w", encoding="utf-8") as f:
            f.write(HEAD + "1 2 3 4 [tempo:60] | 5 6 7 1+ |]\n")
        exported = os.path.join(folder, "song.musicxml")
        subprocess.run([cli, "convert", path, out], check=True)
        subprocess.run([cli, "export", path, exported], check=True)
        played, written = tempos(out, exported)
        if played != [(0, 120), (1920, 60)] or written != [120, 60]:
            failures += 1
            print("a tempo before a bar line: played", played, "written", written)
    print("%d cases, %d wrong" % (len(CASES), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
