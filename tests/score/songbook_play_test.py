"""Every generated song plays exactly the notes its structure says (read back with mido).

With --musescore, each song's MusicXML export is also played by MuseScore 3 (one mscore3 job for
all of them) and its MIDI file must hold the same notes: the same pitches starting on the same
ticks, each ending where the song says (MuseScore releases a note a tick or two early).
Without mscore3 that half is skipped, saying so.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mido  # noqa: E402
import songbook_generator  # noqa: E402


def played(path, division=480):
    midi = mido.MidiFile(path)
    if division:
        assert midi.ticks_per_beat == division, midi.ticks_per_beat
    scale = 480 / midi.ticks_per_beat
    notes, open_notes = [], {}
    for track in midi.tracks:
        tick = 0
        for message in track:
            tick += message.time
            if message.type == "note_on" and message.velocity > 0 and message.channel == 0:
                open_notes[message.note] = tick
            elif message.type in ("note_off", "note_on") and message.channel == 0 and message.note in open_notes:
                notes.append((message.note, round(open_notes.pop(message.note) * scale), round(tick * scale)))
    assert not open_notes, open_notes
    return sorted(notes, key=lambda n: (n[1], n[0]))


def main():
    cli, count = sys.argv[1], int(sys.argv[2])
    musescore = "--musescore" in sys.argv
    failures = 0
    jobs = []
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
            if musescore:
                xml = os.path.join(folder, "song%d.musicxml" % seed)
                result = subprocess.run([cli, "export", path, xml], capture_output=True, text=True)
                if result.returncode != 0:
                    failures += 1
                    print("seed %d: export failed: %s" % (seed, result.stderr))
                else:
                    jobs.append({"in": xml, "out": os.path.join(folder, "song%d.musescore.mid" % seed),
                                 "seed": seed, "want": want})
            got = played(out)
            if want != got:
                failures += 1
                first = next((k for k in range(min(len(want), len(got))) if want[k] != got[k]), None)
                print("seed %d (%s): %d notes expected, %d played; first difference at %s: want %s got %s\n%s" %
                      (seed, song.form, len(want), len(got), first, want[first] if first is not None else None,
                       got[first] if first is not None else None, song.text()))
        if musescore and shutil.which("mscore3") is None:
            print("mscore3 is not installed: the MuseScore half is skipped")
        elif musescore:
            job_file = os.path.join(folder, "job.json")
            with open(job_file, "w") as f:
                json.dump([{"in": j["in"], "out": j["out"]} for j in jobs], f)
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=folder)
            run = subprocess.run(["mscore3", "-j", job_file], capture_output=True, text=True, env=env)
            if run.returncode != 0:
                print("mscore3 failed: %s" % (run.stdout + run.stderr)[-2000:])
                return 1
            for job in jobs:
                got = played(job["out"], division=None)
                want = job["want"]
                same = len(got) == len(want) and all(
                    g[0] == w[0] and g[1] == w[1] and w[2] - 3 <= g[2] <= w[2] for g, w in zip(got, want))
                if not same:
                    failures += 1
                    song = songbook_generator.song(job["seed"])
                    first = next((k for k in range(min(len(want), len(got))) if
                                  not (got[k][0] == want[k][0] and got[k][1] == want[k][1])), None)
                    print("seed %d (%s) in MuseScore: %d notes expected, %d played; first difference at %s: "
                          "want %s got %s\n%s" % (job["seed"], song.form, len(want), len(got), first,
                                                   want[first] if first is not None else None,
                                                   got[first] if first is not None else None, song.text()))
            print("MuseScore played %d exports" % len(jobs))
    print("%d songs, %d wrong" % (count, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
