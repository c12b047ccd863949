#!/usr/bin/python3
"""`sonvaro-cli import --batch`: every lead sheet imported and converted in one run gives, byte for
byte, the song file `import` writes and the MIDI file `convert` makes of it, each in its own run.
A refused file, a line that is no job and an unwritable OUT are told with their IN (or line) and
set the exit status, and the jobs after them are still done.

usage: check_batch.py SONVARO_CLI LEAD_SHEETS_DIR
"""
import os
import subprocess
import sys
import tempfile


def read(path):
    with open(path, 'rb') as f:
        return f.read()


def main():
    cli, sheets = sys.argv[1], sys.argv[2]
    names = sorted(n for n in os.listdir(sheets) if n.endswith('.mxl'))
    failures = []
    with tempfile.TemporaryDirectory() as work:
        jobs = []
        for i, name in enumerate(names):
            source = os.path.join(sheets, name)
            jobs.append(f'{source}\t{work}/b{i}.sonvaro\t{work}/b{i}.mid')
        bad = os.path.join(work, 'bad.mid')
        with open(bad, 'wb') as f:
            f.write(b'MThd\x00\x00')
        lines = jobs[:2] + ['# a comment', '', f'{bad}\t{work}/bad.sonvaro', 'no tab here',
                            f'{os.path.join(sheets, names[0])}\t{work}/no-such-folder/x.sonvaro'] + jobs[2:]
        listing = os.path.join(work, 'list.txt')
        with open(listing, 'w', encoding='utf-8') as f:
            f.write('\n'.join(lines) + '\n')
        run = subprocess.run([cli, 'import', '--batch', listing], capture_output=True)
        err = run.stderr.decode('utf-8')
        if run.returncode != 1:
            failures.append(f'exit status {run.returncode}, not 1 (an OUT could not be written)')
        expected = [f'sonvaro-cli import: {bad}: ', f'sonvaro-cli import: {listing}:6: a job is',
                    f'sonvaro-cli import: cannot write {work}/no-such-folder/x.sonvaro']
        for start in expected:
            if not any(line.startswith(start) for line in err.splitlines()):
                failures.append(f'no line starting "{start}" on standard error')
        if os.path.exists(os.path.join(work, 'bad.sonvaro')):
            failures.append('a refused IN has an OUT')

        # Each job against its own runs of import and convert.
        for i, name in enumerate(names):
            source = os.path.join(sheets, name)
            song, midi = f'{work}/s{i}.sonvaro', f'{work}/s{i}.mid'
            subprocess.run([cli, 'import', source, song], check=True, capture_output=True)
            subprocess.run([cli, 'convert', song, midi], check=True)
            if read(song) != read(f'{work}/b{i}.sonvaro'):
                failures.append(f'{name}: the song file differs from import\'s')
            if read(midi) != read(f'{work}/b{i}.mid'):
                failures.append(f'{name}: the MIDI file differs from convert\'s')

        # Only refusals: exit 2.
        only_bad = os.path.join(work, 'bad-list.txt')
        with open(only_bad, 'w', encoding='utf-8') as f:
            f.write(f'{bad}\t{work}/bad.sonvaro\n{jobs[0]}\n')
        run = subprocess.run([cli, 'import', '--batch', only_bad], capture_output=True)
        if run.returncode != 2:
            failures.append(f'a refused IN beside a good job: exit status {run.returncode}, not 2')
        with open(only_bad, 'w', encoding='utf-8') as f:
            f.write(f'{jobs[0]}\n')
        run = subprocess.run([cli, 'import', '--batch', '-'], stdin=open(only_bad, 'rb'), capture_output=True)
        if run.returncode != 0:
            failures.append(f'a good job from standard input: exit status {run.returncode}, not 0')

    for failure in failures:
        print(failure)
    print(f'{len(names)} lead sheets in one batch: {"FAILED" if failures else "the same bytes as one run each"}')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
