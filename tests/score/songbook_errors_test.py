"""Faults of the songbook notation: each one a score error at its line and column, OUT untouched."""

import os
import subprocess
import sys
import tempfile

HEAD = "---\nmeter: %s\nnotation: songbook\n---\n"   # the score starts on line 5

# (name, metre, score, line, column, message or its start)
CASES = [
    ("unknown character", "4/4", "1 2 x 3 4 |", 5, 5, '"x" is not a sign of the songbook notation'),
    ("unknown character after wide text", "4/4", '"C" 1 2 3 4 |\n1 2 3 4 | 小', 6, 11,
     '"小" is not a sign of the songbook notation'),
    ("eight is no note", "4/4", "1 2 3 8 |", 5, 7, '"8" is not a note'),
    ("short bar", "3/4", "1 2 3 | 4 5 | 6 7 1+ |", 5, 9, "bar 2 holds 2 beats; 3/4 needs 3"),
    ("long bar", "3/4", "1 2 3 | 4 5 6 7 | 1 2 3 |", 5, 9, "bar 2 holds 4 beats; 3/4 needs 3"),
    ("short bar after a pickup", "3/4", "5 | 1 2 | 3 4 5 | 1 2 |", 5, 5, "bar 1 holds 2 beats; 3/4 needs 3"),
    ("last bar not completing the pickup", "4/4", "5 | 1 2 3 4 | 1 |", 5, 15, "bar 2 holds 1 beats; 4/4 needs 4"),
    ("half beats", "2/4", "1 2 | 3 4/ | 5 6 |", 5, 7, "bar 2 holds 1 1/2 beats; 2/4 needs 2"),
    ("tie between pitches", "4/4", "1~ 2 3 4 |", 5, 4, "the tie before this note joins different pitches"),
    ("tie into a rest", "4/4", "1~ 0 3 4 |", 5, 4, "the tie before this note joins different pitches"),
    ("tie with nothing after", "4/4", "1 2 3 4~ |", 5, 8, "this tie ~ has no note after it"),
    ("unclosed repeat", "4/4", "1 2 3 4 |: 1 2 3 4 | 5 6 7 1+ |", 5, 9, "this repeat |: is not closed with :|"),
    ("unclosed slur", "4/4", "(1 2 3 4 | 1 2 3 4 |", 5, 1, "this slur ( is not closed with )"),
    ("unclosed tuplet", "4/4", "3:{1/ 2/ 3/ 4 5 6 | 1 2 3 4 |", 5, 1,
     "this tuplet is not closed with } before the bar line"),
    ("tuplet count beyond any number", "4/4", "3888888888888:{1/ 2/ 3/} 1 2 3 |", 5, 1,
     "a tuplet is n:{...} or n:m:{...} with n from 2 to 32 and m from 1 to 32"),
    ("unclosed grace notes", "4/4", "{5/ 1 2 3 4 |", 5, 1, "these grace notes are not closed"),
    ("unclosed chord name", "4/4", '1 2 "Am 3 4 |\n1 2 3 4 |', 5, 5, "the chord name \" is not closed on its line"),
    ("unclosed mark", "4/4", "!fermata 1 2 3 4 |", 5, 1, "the mark ! is not closed on its line"),
    ("unclosed setting", "4/4", "[key:1=G 1 2 3 4 |", 5, 1, "the setting [ is not closed on its line"),
    ("second ending without a repeat", "4/4", "1 2 3 4 | [2 1 2 3 4 |", 5, 11, "ending [2 does not follow a repeat sign"),
    ("first ending never repeated", "4/4", "1 2 3 4 | [1 1 2 3 4 || 5 6 7 1+ |", 5, 11, "ending [1 has no repeat"),
    ("unknown chord", "4/4", '"H7" 1 2 3 4 |', 5, 1, 'unknown chord "H7"'),
    ("unknown chord quality", "4/4", '1 2 "Cmaj13" 3 4 |', 5, 5, 'unknown chord "Cmaj13"'),
    ("unknown mark", "4/4", "!loud! 1 2 3 4 |", 5, 1, 'unknown mark "loud"'),
    ("D.S. without segno", "4/4", "1 2 3 4 | 5 6 7 1+ !D.S.! |]", 5, 20, "D.S. goes back to a segno"),
    ("rest with a sharp", "4/4", "1 2 0# 4 |", 5, 5, "a rest (0) has no pitch"),
    ("note out of range", "4/4", "1++++++ 2 3 4 |", 5, 1, "in 1=C note number 132 is outside 0-127"),
    ("metre change mid-bar", "4/4", "1 2 [meter:3/4] 3 4 |", 5, 5, "a metre change stands at the start of a bar"),
    ("bad key", "4/4", "[key:1=H] 1 2 3 4 |", 5, 1, 'key "1=H" is not a key'),
]


def main():
    cli = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "out.mid")
        for name, meter, score, line, column, message in CASES:
            path = os.path.join(folder, "case.sonvaro")
            with open(path, "w", encoding="utf-8") as f:
                f.write(HEAD % meter + score + "\n")
            with open(out, "wb") as f:
                f.write(b"previous content")
            result = subprocess.run([cli, "convert", path, out], capture_output=True, text=True)
            want = "%s:%d:%d: error: %s" % (path, line, column, message)
            with open(out, "rb") as f:
                untouched = f.read() == b"previous content"
            if result.returncode != 2 or not result.stderr.startswith(want) or result.stderr.count("\n") != 1 \
                    or not untouched:
                failures += 1
                print("%s: exit %d, OUT %s\n  want %s\n  got  %s" % (name, result.returncode,
                      "untouched" if untouched else "CHANGED", want, result.stderr.strip()))

        # A file without the field, or with notation: template, is the template's notation byte for byte.
        score = "[p:1]1 2 3# 4-/ 5+_ . 6,\n7 0 abc ]"
        outputs = []
        for head in ("", "---\ntitle: x\n---\n", "---\ntitle: x\nnotation: template\n---\n"):
            path = os.path.join(folder, "t.sonvaro")
            with open(path, "w", encoding="utf-8") as f:
                f.write(head + score)
            target = os.path.join(folder, "t%d.mid" % len(outputs))
            result = subprocess.run([cli, "convert", path, target], capture_output=True, text=True)
            if result.returncode != 0:
                failures += 1
                print("template notation: exit %d %s" % (result.returncode, result.stderr))
                continue
            with open(target, "rb") as f:
                outputs.append(f.read())
        if len(outputs) == 3 and outputs[1] != outputs[2]:
            failures += 1
            print("notation: template changes the bytes")
    print("%d cases, %d wrong" % (len(CASES), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
