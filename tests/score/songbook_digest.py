"""The songbook notation's output bytes held still: generated songs (some with two verses of
words), the hand-written songs and a slice of the benchmark's score, each converted to MIDI with
and without the accompaniment and exported as MusicXML; the SHA-256 of every output is compared
with songbook_digest.txt. A change to the reader, the model or the writers that moves a single
byte shows here with the file it moved.

  songbook_digest.py CLI            check
  songbook_digest.py CLI --write    record the digests afresh (after a change meant to move bytes)
"""

import hashlib
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import songbook_generator  # noqa: E402

DIGESTS = os.path.join(HERE, "songbook_digest.txt")
SONGS = 120

# Words for a generated song: two verses, some syllables held over a melisma ("*"), some
# joined ("-"), so that the lyric events of both passes are in the bytes.
VERSES = [
    "la li- lo lu * la le la li lo lu la le la li lo lu la le la li lo lu la le la",
    "do re mi fa- so * la ti do re mi fa so la ti do re mi fa so la ti do re mi",
]


def with_words(text):
    head, _, body = text.partition("---\n")[2].partition("---\n")
    words = "lyrics:\n" + "".join("  %s\n" % verse if k == 0 else "\n  %s\n" % verse
                                  for k, verse in enumerate(VERSES))
    return "---\n" + head + words + "---\n" + body


def bench_slice():
    bars = ['"C" 1/ 2/ 3/ 4/ 5 5 | ', '"Am7" 6 6~ 6/ 5/ 4 | ', '"F/A" 3:{4/ 5/ 6/} 1+_ 0 | ',
            '"G7" (5 4) 3 2 | ', '|: "Dm" 2- 4- 6-_ | [1 "G" 5-__ :| [2 "C" 1__ || ']
    lines = ["".join(bars) + ("\n" if k % 2 else "") for k in range(400)]
    return "---\ntitle: big\nkey: 1=F\nmeter: 4/4\ntempo: 120\nnotation: songbook\n---\n" + "".join(lines)


def inputs():
    for seed in range(SONGS):
        text = songbook_generator.song(seed).text()
        yield "song%03d" % seed, with_words(text) if seed % 3 == 0 else text
    for name in ("every-sign", "shady-grove"):
        with open(os.path.join(ROOT, "tests", "typeset", "songbook", name + ".sonvaro"), encoding="utf-8") as f:
            yield name, f.read()
    yield "bench-slice", bench_slice()


def digests(cli, folder):
    found = {}
    for name, text in inputs():
        path = os.path.join(folder, name + ".sonvaro")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        runs = [("mid", ["convert", path, os.path.join(folder, name + ".mid")]),
                ("accompaniment.mid",
                 ["convert", path, os.path.join(folder, name + ".accompaniment.mid"), "--accompaniment"]),
                ("musicxml", ["export", path, os.path.join(folder, name + ".musicxml")])]
        for suffix, args in runs:
            result = subprocess.run([cli] + args, capture_output=True, text=True)
            out = "%s.%s" % (name, suffix)
            if result.returncode != 0:
                found[out] = "failed: " + result.stderr.strip().replace("\n", " ")
                continue
            with open(os.path.join(folder, out), "rb") as f:
                found[out] = hashlib.sha256(f.read()).hexdigest()
    return found


def main():
    cli = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        found = digests(cli, folder)
    if "--write" in sys.argv:
        with open(DIGESTS, "w", encoding="utf-8") as f:
            f.write("".join("%s %s\n" % (digest, name) for name, digest in sorted(found.items())))
        print("wrote %d digests to %s" % (len(found), DIGESTS))
        return 0
    with open(DIGESTS, encoding="utf-8") as f:
        wanted = {name: digest for digest, name in (line.rstrip("\n").split(" ", 1) for line in f if line.strip())}
    moved = [name for name in sorted(set(wanted) | set(found)) if wanted.get(name) != found.get(name)]
    for name in moved:
        print("%s: was %s, now %s" % (name, wanted.get(name, "absent"), found.get(name, "absent")))
    print("%d of %d outputs byte-identical" % (len(found) - len(moved), len(wanted)))
    return 1 if moved else 0


if __name__ == "__main__":
    sys.exit(main())
