#!/usr/bin/python3
"""Imports every lead sheet and checks the song against readers that did not write it.

usage: check_lead_sheets.py SONVARO_CLI LEAD_SHEETS_DIR [--musescore] [--keep DIR]

Each .mxl is imported (`sonvaro-cli import`, exit 0, one line at most of what was not carried)
and converted (`sonvaro-cli convert`). Against the source, read here with zipfile and
xml.etree:
- every chord name is in the song, in order, root and bass as the source spells them (a name the
  source stacks on another at the same moment is the one exception, and the import says so);
- every verse is there: each verse's syllables are in the song's verse of that number or, for
  music that verse's pass never plays, in the comment that keeps them.
With --musescore, MuseScore 3 converts the sources (their .musicxml, taken out of the archive) in
one job; the notes (pitch, start, length, repeats and jumps unfolded) read by mido must be the
song's, except for the differences listed in EXPECTED (each with why Sonvaro's is right); and
MuseScore's MIDI files are imported back (check_midi_import.py's round trips, plain and humanised);
and each imported song's `sonvaro-cli export`, opened by MuseScore 3 in the same job, plays the
original's notes (EXPECTED_EXPORT: the same differences as above).
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_notes import differences, notes  # noqa: E402
from check_midi_import import check_round_trips  # noqa: E402

# Notes that differ from MuseScore 3's playback, per file: (notes only one side plays, why).
EXPECTED = {
    'Falling_in_Love_with_Love': (48, 'the words "D.C.alCoda" (no blanks) are a jump on the sheet; '
                                      'MuseScore 3 does not read them and plays straight on'),
    'West_End_Blues': (66, 'D.S. al Coda with a coda sign in bar 9 and one at the coda: Sonvaro takes the '
                           'first as To Coda and jumps; MuseScore 3 plays straight on'),
    'The_Teddy_Bears_Picnic': (283, 'a third ending after a second with no repeat sign: MuseScore 3 never '
                                    'plays it, Sonvaro plays its bar once after the second ending'),
    'I_Was_Doing_All_Right': (2, 'the first ending bracket closes a bar before its repeat sign: the bar '
                                 'between belongs to the first ending (played once); MuseScore 3 plays it twice'),
    'Manhattan': (2, 'as I_Was_Doing_All_Right: the first ending closes a bar before its repeat sign'),
    'Second_Hand_Rose': (5, 'as I_Was_Doing_All_Right: the first ending closes a bar before its repeat sign'),
    'You_Brought_a_New_Kind_of_Love_to_Me': (4, 'as I_Was_Doing_All_Right: the first ending closes a bar '
                                                'before its repeat sign'),
    "Smilin'_Through": (2, 'a note tied across the Fine bar line: Sonvaro ends it at Fine, MuseScore 3 '
                           'plays the tied note after Fine too'),
    'Für_Elise': (12, 'grace notes sound a 32nd before the beat, taking the time of the note before; '
                      'MuseScore 3 plays them on the beat, taking half of their note'),
}


# The song exported as MusicXML and played by MuseScore 3 against the original played by it: the
# same differences where they come from how the song plays (grace notes and Fine then sound as
# MuseScore plays them on both sides).
EXPECTED_EXPORT = {
    'Falling_in_Love_with_Love': 46,
    'West_End_Blues': 66,
    'The_Teddy_Bears_Picnic': 283,
    'I_Was_Doing_All_Right': 2,
    'Manhattan': 2,
    'Second_Hand_Rose': 5,
    'You_Brought_a_New_Kind_of_Love_to_Me': 4,
}


def source_xml(path):
    with zipfile.ZipFile(path) as archive:
        names = [n for n in archive.namelist() if not n.startswith('META-INF') and n.endswith('.xml')]
        return archive.read(names[0])


STEPS = {'C': 0, 'D': 2, 'E': 4, 'F': 5, 'G': 7, 'A': 9, 'B': 11}


def source_chords(root):
    """(root pitch class, bass pitch class or None) of every chord name, in order, the last of
    those at one moment."""
    chords = []
    part = root.find('part')
    for measure in part.findall('measure'):
        divisions_pos = 0
        at_moment = {}
        for child in measure:
            if child.tag == 'attributes' and child.find('divisions') is not None:
                pass
            if child.tag == 'note':
                if child.find('chord') is None and child.find('grace') is None and child.find('duration') is not None:
                    divisions_pos += int(child.findtext('duration'))
            elif child.tag == 'backup':
                divisions_pos -= int(child.findtext('duration'))
            elif child.tag == 'forward':
                divisions_pos += int(child.findtext('duration'))
            elif child.tag == 'harmony':
                kind = child.findtext('kind') or ''
                if kind.strip() == 'none' or child.find('root') is None:
                    continue
                pos = divisions_pos + int(child.findtext('offset') or 0)
                pc = (STEPS[child.findtext('root/root-step').strip()] + int(child.findtext('root/root-alter') or 0)) % 12
                bass = None
                if child.find('bass') is not None:
                    bass = (STEPS[child.findtext('bass/bass-step').strip()] + int(child.findtext('bass/bass-alter') or 0)) % 12
                at_moment[pos] = (pc, bass)
        chords.extend(at_moment[p] for p in sorted(at_moment))
    return chords


def name_pitch(text):
    pc = STEPS[text[0]]
    for sign in text[1:3]:
        if sign == '#':
            pc += 1
        elif sign == 'b':
            pc -= 1
        else:
            break
    return pc % 12


def song_chords(score):
    out = []
    for name in re.findall(r'"([^"]*)"', score):
        bass = None
        if '/' in name:
            name, slash = name.split('/')
            bass = name_pitch(slash)
        out.append((name_pitch(name), bass))
    return out


def source_syllables(root):
    """verse number -> count of syllables with text."""
    counts = {}
    for lyric in root.iter('lyric'):
        text = ''.join(t.text or '' for t in lyric.findall('text')).strip()
        if not text:
            continue
        digits = re.search(r'\d+', lyric.get('number', '1'))
        verse = int(digits.group()) if digits else 1
        counts[verse] = counts.get(verse, 0) + 1
    return counts


def split_song(text):
    """(front matter verses, score text)."""
    _, front, score = text.split('---\n', 2)
    verses = []
    lines = front.split('\n')
    if 'lyrics:' in lines:
        current = []
        for line in lines[lines.index('lyrics:') + 1:]:
            if not line.startswith('  ') and line.strip():
                break
            if not line.strip():
                verses.append(' '.join(current))
                current = []
            else:
                current.append(line.strip())
        verses.append(' '.join(current))
    return verses, score


def count_syllables(words):
    return sum(len([s for s in token.split('-') if s]) for token in words.split() if token not in ('_', '*'))


def check_file(cli, path, work, failures):
    name = os.path.basename(path)[:-4]
    out = os.path.join(work, name + '.sonvaro')
    midi = os.path.join(work, name + '.mid')
    run = subprocess.run([cli, 'import', path, out], capture_output=True, text=True)
    if run.returncode != 0:
        failures.append(f'{name}: import exit {run.returncode}: {run.stderr.strip()}')
        return
    if len([l for l in run.stderr.splitlines() if 'not carried' in l]) > 1:
        failures.append(f'{name}: more than one line of what was not carried')
    converted = subprocess.run([cli, 'convert', out, midi], capture_output=True, text=True)
    if converted.returncode != 0:
        failures.append(f'{name}: convert exit {converted.returncode}: {converted.stderr.strip()}')
        return
    root = ET.fromstring(source_xml(path))
    with open(out, encoding='utf-8') as f:
        verses, score = split_song(f.read())
    body = '\n'.join(l for l in score.split('\n') if not l.startswith('%'))
    want, got = source_chords(root), song_chords(body)
    if want != got:
        failures.append(f'{name}: chord names differ: {len(want)} in the source, {len(got)} in the song')
    comments = {int(m.group(1)): m.group(2) for m in re.finditer(r'^% verse (\d+), [^:]*: (.*)$', score, re.M)}
    for verse, count in source_syllables(root).items():
        kept = (count_syllables(verses[verse - 1]) if verse <= len(verses) else 0) + \
            count_syllables(comments.get(verse, ''))
        if kept != count:
            failures.append(f'{name}: verse {verse} has {count} syllables in the source, {kept} in the song')
    return midi


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    cli, folder = args[0], args[1]
    musescore = '--musescore' in sys.argv
    failures = []
    with tempfile.TemporaryDirectory() as work:
        sheets = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith('.mxl'))
        ours = {}
        for path in sheets:
            midi = check_file(cli, path, work, failures)
            if midi:
                ours[os.path.basename(path)[:-4]] = midi
        if musescore:
            jobs = []
            os.mkdir(os.path.join(work, 'musescore'))
            for path in sheets:
                name = os.path.basename(path)[:-4]
                source = os.path.join(work, name + '.musicxml')
                with open(source, 'wb') as f:
                    f.write(source_xml(path))
                jobs.append({'in': source, 'out': os.path.join(work, 'musescore', name + '.mid')})
                if name in ours:
                    exported = os.path.join(work, name + '.export.musicxml')
                    subprocess.run([cli, 'export', ours[name][:-4] + '.sonvaro', exported], check=True)
                    jobs.append({'in': exported, 'out': os.path.join(work, name + '.export.mid')})
            with open(os.path.join(work, 'job.json'), 'w') as f:
                json.dump(jobs, f)
            env = dict(os.environ, QT_QPA_PLATFORM='offscreen')
            subprocess.run(['mscore3', '-j', os.path.join(work, 'job.json')], env=env, capture_output=True)
            for job in jobs:
                name = os.path.basename(job['in'])[:-9]
                if name.endswith('.export'):
                    name = name[:-7]
                    original = os.path.join(work, 'musescore', name + '.mid')
                    if not os.path.exists(job['out']) or not os.path.exists(original):
                        failures.append(f'{name}: MuseScore wrote no MIDI file of the export')
                        continue
                    import mido
                    diff = differences(notes(job['out']), notes(original), Fraction(2, mido.MidiFile(original).ticks_per_beat))
                    if len(diff) != EXPECTED_EXPORT.get(name, 0):
                        failures.append(f'{name}: the export plays {len(diff)} notes unlike the original in MuseScore 3 '
                                        f'(expected {EXPECTED_EXPORT.get(name, 0)}); first {diff[0] if diff else None}')
                    continue
                if name not in ours:
                    continue
                if not os.path.exists(job['out']):
                    failures.append(f'{name}: MuseScore wrote no MIDI file')
                    continue
                import mido
                slack = Fraction(2, mido.MidiFile(job['out']).ticks_per_beat)
                diff = differences(notes(ours[name]), notes(job['out']), slack)
                expected = EXPECTED.get(name, (0, ''))[0]
                if len(diff) != expected:
                    first = diff[0] if diff else None
                    failures.append(f'{name}: {len(diff)} notes differ from MuseScore 3 (expected {expected}); '
                                    f'first {first}')
            # MuseScore's MIDI files imported back, as they are and humanised.
            back = os.path.join(work, 'back')
            os.mkdir(back)
            check_round_trips(cli, os.path.join(work, 'musescore'), back, failures)
    for failure in failures:
        print(failure)
    print(f'{len(sheets)} lead sheets, {len(failures)} failures')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
