"""The accompaniment from chord names, read back with mido: the bass on each bar's first beat,
the chord's pitches on the other beats, an octave below the melody, on its own channel; it
follows the repeat; and it sounds (a WAV rendered through sonvaro-cli play --wav is not silent)."""

import array
import os
import subprocess
import sys
import tempfile
import wave

import mido

# Semitones above the root, written down here from the chord names' meaning.
QUALITIES = {"": [0, 4, 7], "m": [0, 3, 7], "7": [0, 4, 7, 10], "maj7": [0, 4, 7, 11], "m7": [0, 3, 7, 10],
             "dim": [0, 3, 6], "dim7": [0, 3, 6, 9], "aug": [0, 4, 8], "sus2": [0, 2, 7], "sus4": [0, 5, 7],
             "6": [0, 4, 7, 9], "m6": [0, 3, 7, 9], "9": [0, 4, 7, 10, 14], "add9": [0, 4, 7, 14],
             "m7b5": [0, 3, 6, 10]}
PITCH_CLASS = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def parse(name):
    root = PITCH_CLASS[name[0]]
    rest = name[1:]
    if rest[:1] in ("#", "b"):
        root += 1 if rest[0] == "#" else -1
        rest = rest[1:]
    bass = None
    if "/" in rest:
        rest, b = rest.split("/")
        bass = PITCH_CLASS[b[0]] + {"#": 1, "b": -1}.get(b[1:2], 0)
    return root % 12, QUALITIES[rest], (root if bass is None else bass) % 12


def in_octave(low, pc):
    return low + (pc - low) % 12


# Each song: metre, the melody's lowest note (1=C: "1" is 60), bars as [(beats, chord or None)]
# with one quarter-note melody note per beat, and how its bars play (the repeat unfolded here).
SONGS = [
    ("3/4", [[(3, "C")], [(2, "G7"), (1, "Dm/F")], [(1, "Am"), (2, "F#dim7")], [(3, "Bbmaj7")]],
     [0, 1, 2, 3], ""),
    ("4/4", [[(4, "Cadd9")], [(2, "Fm6"), (2, "E7")], [(1, "Asus4"), (3, "A")], [(4, "G/B")],
             [(2, "D9"), (2, "Bm7b5")], [(4, "Eaug")]], [0, 1, 2, 3, 0, 1, 2, 3, 4, 5], "repeat"),
]


def song_text(metre, bars, form):
    out = []
    for k, bar in enumerate(bars):
        notes = []
        for beats, chord in bar:
            for b in range(beats):
                notes.append(('"%s" ' % chord if chord and b == 0 else "") + str((len(notes) % 7) + 1))
        sign = "|: " if form == "repeat" and k == 0 else ""
        line = ":|" if form == "repeat" and k == 3 else "|"
        out.append(sign + " ".join(notes) + " " + line)
    return "---\nmeter: %s\nnotation: songbook\n---\n%s\n" % (metre, " ".join(out))


def expected(metre, bars, order):
    low = 60  # the lowest melody note: "1"
    want = []
    tick = 0
    for index in order:
        beat = 0
        for beats, chord in bars[index]:
            root, intervals, bass = parse(chord)
            for b in range(beats):
                if beat == 0:
                    pitches = [in_octave(low - 24, bass)]
                else:
                    pitches = sorted(in_octave(low - 12, (root + i) % 12) for i in intervals)
                want.append((tick, pitches))
                tick += 480
                beat += 1
    return want


def played(path):
    midi = mido.MidiFile(path)
    chords = {}
    channels = set()
    for track in midi.tracks[2:]:
        tick = 0
        for m in track:
            tick += m.time
            if m.type == "note_on" and m.velocity > 0:
                chords.setdefault(tick, []).append(m.note)
                channels.add(m.channel)
            if m.type == "program_change":
                channels.add(m.channel)
    melody_channels = {m.channel for m in midi.tracks[1] if m.type == "note_on"}
    return [(t, sorted(p)) for t, p in sorted(chords.items())], channels, melody_channels, len(midi.tracks)


def main():
    cli = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        for metre, bars, order, form in SONGS:
            path = os.path.join(folder, "song.sonvaro")
            with open(path, "w", encoding="utf-8") as f:
                f.write(song_text(metre, bars, form))
            plain, with_chords = os.path.join(folder, "plain.mid"), os.path.join(folder, "chords.mid")
            for out, extra in ((plain, []), (with_chords, ["--accompaniment"])):
                r = subprocess.run([cli, "convert", path, out] + extra, capture_output=True, text=True)
                if r.returncode != 0:
                    print(metre, "convert failed:", r.stderr)
                    return 1
            if len(mido.MidiFile(plain).tracks) != 2:
                failures += 1
                print(metre, ": the accompaniment is there unasked")
            got, channels, melody_channels, tracks = played(with_chords)
            want = expected(metre, bars, order)
            if got != want or tracks != 3 or channels & melody_channels or len(channels) != 1:
                failures += 1
                print(metre, "\n want", want, "\n got ", got, channels, melody_channels)
            if len(sys.argv) > 2 and sys.argv[2] == "--wav":
                wav = os.path.join(folder, "song.wav")
                r = subprocess.run([cli, "play", with_chords, "--wav", wav], capture_output=True, text=True,
                                   timeout=240)
                if r.returncode != 0:
                    failures += 1
                    print(metre, "render failed:", r.stderr)
                    continue
                with wave.open(wav) as w:
                    frames = w.readframes(w.getnframes())
                    samples = array.array("h", frames)
                    seconds = w.getnframes() / w.getframerate()
                if max(abs(s) for s in samples) < 1000 or seconds < len(want) * 0.5 * 0.9:
                    failures += 1
                    print(metre, "the render is silent or short: %.1f s" % seconds)
    print("%d songs, %d wrong" % (len(SONGS), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
