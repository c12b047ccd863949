#!/usr/bin/python3
"""Files the importer must refuse: exit 2, one line on standard error, nothing written (an OUT
that was there keeps its bytes, and no other file appears beside it).

usage: check_bad_input.py SONVARO_CLI
"""
import io
import os
import subprocess
import sys
import tempfile
import zipfile


def zip_bytes(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, 'w') as archive:
        for name, data in entries.items():
            archive.writestr(name, data)
    return buffer.getvalue()


MIDI_HEADER = b'MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xe0'
# One track: tempo, time signature, end of track; no note.
NO_NOTES = MIDI_HEADER + b'MTrk\x00\x00\x00\x13' + \
    b'\x00\xff\x51\x03\x07\xa1\x20' + b'\x00\xff\x58\x04\x04\x02\x18\x08' + b'\x00\xff\x2f\x00'
WITH_NOTE = MIDI_HEADER + b'MTrk\x00\x00\x00\x0d' + b'\x00\x90\x3c\x40' + b'\x83\x60\x80\x3c\x00' + b'\x00\xff\x2f\x00'

CASES = [
    ('an .mxl that is no zip', 'song.mxl', b'<?xml version="1.0"?><score-partwise/>'),
    ('a zip without a score', 'song.mxl', zip_bytes({'readme.txt': b'no score here'})),
    ('a zip whose container names a missing score', 'song.mxl',
     zip_bytes({'META-INF/container.xml': b'<container><rootfiles><rootfile full-path="s.xml"/></rootfiles></container>'})),
    ('XML that is not MusicXML', 'song.musicxml', b'<?xml version="1.0"?><html><body>hi</body></html>'),
    ('text that is not XML', 'song.xml', b'just words, no markup'),
    ('MusicXML without a part', 'song.musicxml', b'<score-partwise><part-list/></score-partwise>'),
    ('a truncated MIDI file', 'song.mid', WITH_NOTE[:-9]),
    ('a MIDI file without notes', 'song.mid', NO_NOTES),
    ('a file that is not MIDI', 'song.midi', b'RIFF....WAVEfmt '),
]


def main():
    cli = sys.argv[1]
    failures = []
    for what, name, data in CASES:
        with tempfile.TemporaryDirectory() as work:
            source = os.path.join(work, name)
            with open(source, 'wb') as f:
                f.write(data)
            for existing in (False, True):
                out = os.path.join(work, 'out.sonvaro')
                if existing:
                    with open(out, 'wb') as f:
                        f.write(b'kept')
                before = sorted(os.listdir(work))
                run = subprocess.run([cli, 'import', source, out], capture_output=True, text=True)
                lines = run.stderr.splitlines()
                if run.returncode != 2:
                    failures.append(f'{what}: exit {run.returncode}, not 2 ({run.stderr.strip()})')
                if len(lines) != 1:
                    failures.append(f'{what}: {len(lines)} lines on standard error, not one')
                if sorted(os.listdir(work)) != before:
                    failures.append(f'{what}: files written: {sorted(os.listdir(work))}')
                if existing and open(out, 'rb').read() != b'kept':
                    failures.append(f'{what}: OUT changed')
                if run.stdout:
                    failures.append(f'{what}: wrote to standard output')
                if existing:
                    os.remove(out)
    for failure in failures:
        print(failure)
    print(f'{len(CASES)} bad inputs, {len(failures)} failures')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
