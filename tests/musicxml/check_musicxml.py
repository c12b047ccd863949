#!/usr/bin/python3
"""Checks Sonvaro's MusicXML export against its own MIDI file, with readers it did not write.

usage: check_musicxml.py SONVARO_CLI SONGS_DIR [--musescore] [--random N] [--wild N] [--keep DIR]

The corpus: every .sonvaro file in SONGS_DIR (real songs with lyrics) and N random scores with
random song fields (several keys, metres, tempos, lyrics). `sonvaro-cli convert` and
`sonvaro-cli export` write each one's MIDI file and MusicXML export.

Every export is read by this script's own MusicXML reader (xml.etree): each measure must add up
to its time signature, the key and time signature must be the fields', and the notes (pitch
from step, alter and octave; start and length with ties joined) must be the MIDI file's notes
as mido reads them (rests, note 12, and notes of no length left out), the lyrics of verse 1
those of the MIDI file.

With --wild N, N more random songs whose fields (title, subtitle, composer, lyricist, lyrics)
hold characters of every class (controls, noncharacters, markup, private use, astral, line and
direction marks) and whose notes go down to MIDI 0: every export must parse, and export must
refuse a song exactly when its MIDI file has a note below 12 (MusicXML's octaves start at C0),
with that score error.

With --musescore, MuseScore 3 (mscore3, headless) opens every export in one job and writes its
MIDI file: it must report no file as invalid MusicXML (it checks each against the MusicXML
schema it carries), and its notes must be Sonvaro's (pitch, start; length within two of its
ticks, MuseScore ends each note a tick early), after scaling ticks to quarter notes.
"""
import json
import os
import random
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import mido

STEPS = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
FAILURES = []


def fail(name, message):
    FAILURES.append("%s: %s" % (name, message))


def meta_text(raw):
    return raw.encode("latin-1").decode("utf-8")


def midi_notes(path):
    """Sounding notes of a MIDI file as (pitch, start, length) in quarter notes, sorted; and the
    lyric events as (start, text)."""
    midi = mido.MidiFile(path)
    per_quarter = float(midi.ticks_per_beat)
    notes, lyrics = [], []
    for track in midi.tracks:
        tick = 0
        open_notes = {}
        for msg in track:
            tick += msg.time
            if msg.type == "lyrics":
                lyrics.append((tick / per_quarter, meta_text(msg.text)))
            elif msg.type == "note_on" and msg.velocity > 0:
                open_notes.setdefault(msg.note, []).append(tick)
            elif msg.type in ("note_off", "note_on") and open_notes.get(msg.note):
                start = open_notes[msg.note].pop(0)
                notes.append((msg.note, start / per_quarter, (tick - start) / per_quarter))
    sounding = [n for n in notes if n[0] != 12 and n[2] > 0]
    return sorted(sounding), lyrics


def musicxml_notes(path, name):
    """Reads an export as a notation program would: the notes with ties joined, as (pitch, start,
    length) in quarter notes, verse 1's syllables by start, key fifths and time signature."""
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as error:
        fail(name, "not well-formed XML: %s" % error)
        return [], [], None, (None, None)
    if root.tag != "score-partwise" or root.get("version") not in ("3.1", "4.0"):
        fail(name, "not a partwise MusicXML 3.1 file: %s %s" % (root.tag, root.get("version")))
    divisions = None
    beats = beat_type = None
    fifths = None
    position = 0
    notes, lyrics = [], []
    tied = {}  # pitch -> index in notes of a note whose tie goes on
    slur = None  # the measure where a melisma's slur opened
    for number, measure in enumerate(root.iter("measure"), start=1):
        start = position
        for element in measure:
            if element.tag == "attributes":
                if element.find("divisions") is not None:
                    divisions = int(element.findtext("divisions"))
                if element.find("key/fifths") is not None:
                    fifths = int(element.findtext("key/fifths"))
                if element.find("time") is not None:
                    beats = int(element.findtext("time/beats"))
                    beat_type = int(element.findtext("time/beat-type"))
            elif element.tag == "note":
                # A melisma's slur starts on the note whose verse-1 syllable is extended, and ends
                # before the next syllable; slurs never nest.
                slurs = [s.get("type") for s in element.findall("notations/slur")]
                extended = any(ly.get("number") == "1" and ly.find("extend") is not None
                               for ly in element.findall("lyric"))
                sings = any(ly.get("number") == "1" and ly.find("text") is not None for ly in element.findall("lyric"))
                if sings and slur is not None and "stop" not in slurs:
                    fail(name, "measure %d: a syllable under the slur opened in measure %d" % (number, slur))
                if "stop" in slurs:
                    if slur is None:
                        fail(name, "measure %d: a slur stops that no slur started" % number)
                    slur = None
                if extended != ("start" in slurs):
                    fail(name, "measure %d: an extended syllable %s slur" % (number, "without its" if extended else "beside no"))
                if "start" in slurs:
                    slur = number
                duration = int(element.findtext("duration"))
                length = duration / divisions
                pitch = element.find("pitch")
                if pitch is not None:
                    midi = (12 * (int(pitch.findtext("octave")) + 1) + STEPS[pitch.findtext("step")]
                            + int(pitch.findtext("alter") or 0))
                    ties = [t.get("type") for t in element.findall("tie")]
                    if "stop" in ties:
                        if midi not in tied:
                            fail(name, "measure %d: a tie stops on %d that no tie started" % (number, midi))
                        else:
                            index = tied.pop(midi)
                            p, s, l = notes[index]
                            if abs(s + l - position / divisions) > 1e-9:
                                fail(name, "measure %d: a tie joins notes that do not touch" % number)
                            notes[index] = (p, s, l + length)
                            if "start" in ties:
                                tied[midi] = index
                    else:
                        notes.append((midi, position / divisions, length))
                        if "start" in ties:
                            tied[midi] = len(notes) - 1
                    for lyric in element.findall("lyric"):
                        if lyric.get("number") == "1" and lyric.find("text") is not None:
                            syllabic = lyric.findtext("syllabic") or "single"
                            text = lyric.findtext("text")
                            lyrics.append((position / divisions,
                                           text + ("-" if syllabic in ("begin", "middle") else "")))
                position += duration
            elif element.tag == "backup" or element.tag == "forward":
                fail(name, "measure %d: a single voice needs no %s" % (number, element.tag))
        bar = beats * 4 * divisions // beat_type
        if position - start != bar:
            fail(name, "measure %d holds %d divisions, its time signature %d" % (number, position - start, bar))
    if tied:
        fail(name, "ties left open on %s" % sorted(tied))
    if slur is not None:
        fail(name, "the slur of measure %d left open" % slur)
    return sorted(notes), lyrics, fifths, (beats, beat_type)


def same_notes(expected, actual, length_slack):
    if len(expected) != len(actual):
        return "%d notes, expected %d" % (len(actual), len(expected))
    for (p1, s1, l1), (p2, s2, l2) in zip(expected, actual):
        if p1 != p2 or abs(s1 - s2) > 1e-6 or abs(l1 - l2) > length_slack + 1e-6:
            return "note %s, expected %s" % ((p2, s2, l2), (p1, s1, l1))
    return None


KEYS = ["1=C", "1=G", "1=D", "1=A", "1=E", "1=B", "1=#F", "1=#C", "1=F", "1=bB", "1=bE", "1=bA",
        "1=bD", "1=bG", "1=bC", "1=#G", "1=F, octave -1", "1=G, octave 1", "1=bB, octave -2"]
METERS = ["2/4", "3/4", "4/4", "6/8", "3/8", "2/2", "12/8", "5/4"]
# Lengths the marks give that a staff shows exactly (multiples of a 64th note).
LENGTHS = ["", "", "", "/", "/", "//", "///", "////", "_", "__", ".", "_.", ",", "/.", "//,", ".,", "/,"]
SYLLABLES = ["春", "风", "吹", "绿", "江", "南", "岸", "la", "sun-", "shine", "_", "*", "mor-", "ning"]


def random_song(rng):
    fields = ["---"]
    if rng.random() < 0.7:
        fields.append("key: " + rng.choice(KEYS))
    if rng.random() < 0.7:
        fields.append("meter: " + rng.choice(METERS))
    if rng.random() < 0.5:
        fields.append("tempo: %d" % rng.randint(40, 200))
    if rng.random() < 0.3:
        fields.append("title: Random %d" % rng.randint(1, 999))
    if rng.random() < 0.6:
        fields.append("lyrics:")
        for _ in range(rng.randint(1, 2)):
            fields.append("  " + " ".join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, 20))))
            fields.append("")
    fields.append("---")
    # No field at all: no block (a block without a field line would be read as score text).
    head = "\n".join(fields) + "\n" if len(fields) > 2 else ""
    score = []
    for _ in range(rng.randint(0, 40)):
        r = rng.random()
        if r < 0.08:
            score.append("[p:%d]" % rng.randint(0, 127))
        elif r < 0.15:
            # A space rests as long as the note before it; "0" takes marks of its own.
            score.append(rng.choice(["0" + rng.choice(LENGTHS), " "]))
        elif r < 0.18:
            score.append("]")
        elif r < 0.20:
            score.append("\n")
        else:
            octave = rng.choice(["", "", "", "+", "-"])
            score.append(str(rng.randint(1, 7)) + rng.choice(["", "", "#"]) + octave + rng.choice(LENGTHS))
    return head + "".join(score)


# One of each class of code point a field may hold, as the generator's alphabet: C0 controls
# (tab included), DEL and C1 controls, the markup characters, U+FFFE and U+FFFF, other
# noncharacters, the replacement character, a byte-order mark, bidirectional and line marks,
# private use, CJK and astral characters.
WILD_CHARACTERS = (["\x01", "\x08", "\x0b", "\x0c", "\x1b", "\x1f", "\t", "\x7f", "\x80", "\x9f"]
                   + ["<", ">", "&", "\"", "'", "&amp;", "]]>", "<!--"]
                   + ["\ufffe", "\uffff", "\ufdd0", "\U0001fffe", "\U0010ffff", "\ufffd", "\ufeff"]
                   + ["\u202e", "\u2028", "\u200b", "\ue000", "\U000f0000", "\u6625", "\U0001d11e", "a", " "])
# Keys and octave marks that take notes down to MIDI 0 (and not lower: the MIDI file refuses that).
WILD_KEYS = [("1=C, octave -3", 24), ("1=G, octave -3", 31), ("1=bB, octave -3", 34), ("1=#C, octave -3", 25),
             ("1=F, octave -2", 41), ("1=C", 60)]


def wild_text(rng, length):
    return "".join(rng.choice(WILD_CHARACTERS) for _ in range(length))


def wild_song(rng):
    fields = ["---"]
    for name in ("title", "subtitle", "composer", "lyricist"):
        if rng.random() < 0.8:
            fields.append("%s: x%sx" % (name, wild_text(rng, rng.randint(1, 12))))
    key, tonic = rng.choice(WILD_KEYS)
    fields.append("key: " + key)
    if rng.random() < 0.5:
        fields.append("meter: " + rng.choice(METERS))
    fields.append("lyrics:")
    for _ in range(rng.randint(1, 2)):
        fields.append("  " + " ".join("y" + wild_text(rng, rng.randint(0, 3)) for _ in range(rng.randint(1, 12))))
        fields.append("")
    fields.append("---")
    score = []
    for _ in range(rng.randint(1, 24)):
        # Octaves down to near MIDI 0 for the key's tonic, a few below (the file's range ends there).
        degree, sharp = rng.randint(1, 7), rng.choice(["", "#"])
        note = tonic + [0, 2, 4, 5, 7, 9, 11][degree - 1] + len(sharp)
        lowest = note // 12  # the most octave marks that keep the note at 0 or above
        r = rng.random()
        marks = lowest + 1 if r < 0.003 else lowest if r < 0.03 else rng.randint(max(0, lowest - 3), max(0, lowest - 1))
        octave = "-" * marks
        score.append(str(degree) + sharp + octave + rng.choice(LENGTHS) + " ")
    return "\n".join(fields) + "\n" + "".join(score)


def xml_allowed(text):
    """What an XML 1.0 document can carry for `text`: a C0 control other than tab and line feed
    is a space, U+FFFE and U+FFFF are U+FFFD."""
    out = []
    for c in text:
        if (ord(c) < 0x20 and c not in "\t\n") or c == "\r":
            out.append(" ")
        elif c in "\ufffe\uffff":
            out.append("\ufffd")
        else:
            out.append(c)
    return "".join(out)


def lowest_note(midi_path):
    notes, _ = midi_notes(midi_path)
    return min((n[0] for n in notes), default=None)


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__)
        return 2
    cli, songs_dir = args[0], args[1]
    use_musescore = "--musescore" in args
    count = int(args[args.index("--random") + 1]) if "--random" in args else 40
    keep = args[args.index("--keep") + 1] if "--keep" in args else None
    work = keep or tempfile.mkdtemp(prefix="sonvaro-musicxml-")
    os.makedirs(work, exist_ok=True)

    sources = sorted(os.path.join(songs_dir, f) for f in os.listdir(songs_dir) if f.endswith(".sonvaro"))
    rng = random.Random(20261215)
    for k in range(count):
        path = os.path.join(work, "random-%03d.sonvaro" % k)
        with open(path, "w", encoding="utf-8") as out:
            out.write(random_song(rng))
        sources.append(path)
    wild = int(args[args.index("--wild") + 1]) if "--wild" in args else 0
    for k in range(wild):
        path = os.path.join(work, "wild-%03d.sonvaro" % k)
        with open(path, "w", encoding="utf-8", errors="surrogatepass", newline="") as out:
            out.write(wild_song(rng))
        sources.append(path)
    names = [os.path.splitext(os.path.basename(s))[0] for s in sources]
    refused = set()
    out_of_midi = 0
    for source, name in zip(sources, names):
        converted = None
        for command, suffix in (("convert", ".mid"), ("export", ".musicxml")):
            made = subprocess.run([cli, command, source, os.path.join(work, name + suffix)],
                                  capture_output=True)
            error = made.stderr.decode("utf-8", "replace").strip()
            if name.startswith("wild-") and command == "convert" and made.returncode == 2:
                converted = error  # a note outside the MIDI file's range: export must say the same
                continue
            if converted is not None:
                if made.returncode != 2 or error != converted:
                    fail(name, "convert said %r, export %d %r" % (converted, made.returncode, error))
                refused.add(name)
                out_of_midi += 1
                continue
            if command == "export" and name.startswith("wild-"):
                low = lowest_note(os.path.join(work, name + ".mid"))
                below = low is not None and low < 12
                if made.returncode == 2 and below and "is below what MusicXML writes" in error:
                    refused.add(name)
                    continue
                if made.returncode != 0 or below:
                    fail(name, "export exit %d with its lowest MIDI note %s: %s" % (made.returncode, low, error))
                    refused.add(name)
                    continue
            if made.returncode != 0:
                print("sonvaro-cli %s %s failed: %s" % (command, name, error))
                return 1
    kept = [(s, n) for s, n in zip(sources, names) if n not in refused]
    sources, names = [s for s, _ in kept], [n for _, n in kept]
    print("wild songs: %d refused by convert and export alike (a note outside 0-127), %d refused by export "
          "for a note below C0, %d written" % (out_of_midi, len(refused) - out_of_midi, wild - len(refused)))

    for source, name in zip(sources, names):
        expected, midi_lyrics = midi_notes(os.path.join(work, name + ".mid"))
        notes, lyrics, fifths, meter = musicxml_notes(os.path.join(work, name + ".musicxml"), name)
        problem = same_notes(expected, notes, 0)
        if problem:
            fail(name, "MusicXML read back: " + problem)
        # The MIDI file carries the words as typed; XML carries what XML allows in their place.
        midi_lyrics = [(t, xml_allowed(text)) for t, text in midi_lyrics]
        if lyrics != midi_lyrics:
            fail(name, "verse 1 %s, MIDI lyrics %s" % (lyrics[:8], midi_lyrics[:8]))
        text = open(source, encoding="utf-8").read()
        for line in text.split("\n"):
            if line.startswith("meter: ") and None not in meter and "%d/%d" % meter != line[7:].strip():
                fail(name, "time signature %d/%d for %s" % (meter + (line,)))
        if fifths is None:
            fail(name, "no key signature")

    if use_musescore:
        jobs = [{"in": os.path.join(work, n + ".musicxml"), "out": os.path.join(work, n + ".musescore.mid")}
                for n in names]
        job_file = os.path.join(work, "job.json")
        with open(job_file, "w") as out:
            json.dump(jobs, out)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        run = subprocess.run(["mscore3", "-j", job_file], capture_output=True, text=True, env=env)
        log = run.stdout + run.stderr
        if run.returncode != 0:
            fail("mscore3", "exit %d: %s" % (run.returncode, log[-2000:]))
        if "not a valid MusicXML file" in log:
            invalid = [line for line in log.splitlines() if "not a valid" in line or "Error at line" in line]
            fail("mscore3", "schema check failed: %s" % invalid[:6])
        for name in names:
            path = os.path.join(work, name + ".musescore.mid")
            if not os.path.exists(path):
                fail(name, "MuseScore wrote no MIDI file")
                continue
            expected, _ = midi_notes(os.path.join(work, name + ".mid"))
            actual, _ = midi_notes(path)
            problem = same_notes(expected, actual, 2 / 480)
            if problem:
                fail(name, "MuseScore's MIDI: " + problem)

    for line in FAILURES:
        print(line)
    checked = len(names)
    print("%d passed, %d failed" % (checked - len({f.split(":")[0] for f in FAILURES}),
                                    len({f.split(":")[0] for f in FAILURES})))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
