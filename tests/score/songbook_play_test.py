"""Every generated song plays exactly the notes its structure says (read back with mido)."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mido  # noqa: E402
import songbook_generator  # noqa: E402


def played(path):
    midi = mido.MidiFile(path)
    assert midi.ticks_per_beat == 480, midi.ticks_per_beat
    notes, open_notes = [], {}
    for track in midi.tracks:
        tick = 0
        for message in track:
            tick += message.time
            if message.type == "note_on" and message.velocity > 0 and message.channel == 0:
                open_notes[message.note] = tick
            elif message.type in ("note_off", "note_on") and message.channel == 0 and message.note in open_notes:
                notes.append((message.note, open_notes.pop(message.note), tick))
    assert not open_notes, open_notes
    return sorted(notes, key=lambda n: (n[1], n[0]))


def main():
    cli, count = sys.argv[1], int(sys.argv[2])
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for seed in range(count):
            song = songbook_generator.song(seed)
            path = os.path.join(folder, "song%d.sonvaro" % seed)
            out = os.path.join(folder, "song%d.mid" % seed)
            with open(path, "w", encoding="utf-8") as f:
                f.write(song.text())
            result = subprocess.run([cli, "convert", path, out], capture_output=True, text=True)
            if result.returncode != 0:
                print("seed %d (%s): convert failed: %s\n%s" % (seed, song.form, result.stderr, song.text()))
                failures += 1
                continue
            want = sorted(song.expected(), key=lambda n: (n[1], n[0]))
            got = played(out)
            if want != got:
                failures += 1
                first = next((k for k in range(min(len(want), len(got))) if want[k] != got[k]), None)
                print("seed %d (%s): %d notes expected, %d played; first difference at %s: want %s got %s\n%s" %
                      (seed, song.form, len(want), len(got), first, want[first] if first is not None else None,
                       got[first] if first is not None else None, song.text()))
    print("%d songs, %d wrong" % (count, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
