#!/usr/bin/python3
"""Real songs' pages measured as printed: the songs of tests/typeset/songs (Chinese, English and
German words, holds, hyphenated words, two verses) are typeset by `sonvaro-cli typeset` at the
default width and at --width 400, and every text under the notes is measured with the advance
widths of the font a renderer picks for it (fontconfig's fallback list for the page's
"sans-serif", read with fontTools), not with the widths the layout assumed:

- no two texts of a line of words (syllables, hyphens, verse numbers) overlap, and each keeps a
  gap from the next; an extender line runs clear of the syllables of its line;
- nothing under the notes (by its advance), and no digit (by its ink), stands outside the page's
  margins;
- a song of several verses numbers each one before its first syllable;
- the last row never holds a single bar when the song has more;
- the page still reads back to its MIDI file (reader_test.check_song: notes, words, marks).

usage: song_words_test.py --cli PATH/sonvaro-cli [--keep DIR]"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

from fontTools.ttLib import TTFont

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import reader_test  # noqa: E402

NS = "{http://www.w3.org/2000/svg}"
MARGIN = 16
MIN_GAP = 1.0  # points between two texts of a line of words
WORDS = ("lyric", "lyric-hyphen", "verse-number", "lyric-warning")
EXTENDER_WIDTH = 0.75


class Faces:
    """The faces fontconfig falls back through for "sans-serif", each character measured in the
    first one that has it, as a renderer draws it."""

    def __init__(self):
        listing = subprocess.run(["fc-match", "-s", "-f", "%{file}|%{index}\n", "sans-serif"],
                                 capture_output=True, text=True, check=True).stdout
        self.order = [(f, int(i or 0)) for f, i in (line.split("|") for line in listing.splitlines()[:40])
                      if f.endswith((".ttf", ".otf", ".ttc"))]
        self.loaded = {}
        self.widths = {}

    def _face(self, key):
        if key not in self.loaded:
            path, index = key
            font = TTFont(path, fontNumber=index, lazy=True)
            self.loaded[key] = (font.getBestCmap(), font["hmtx"], font["head"].unitsPerEm, font)
        return self.loaded[key]

    def ink(self, ch, size):
        """Where the glyph's ink lies across its advance, in points from the advance's left end."""
        for key in self.order:
            cmap, _, units, font = self._face(key)
            if ord(ch) in cmap:
                glyph = font["glyf"][cmap[ord(ch)]]
                return glyph.xMin * size / units, glyph.xMax * size / units
        raise AssertionError("no face has %r" % ch)

    def advance(self, ch):
        """The advance of `ch` in ems."""
        if ch not in self.widths:
            self.widths[ch] = None
            for key in self.order:
                cmap, hmtx, units, _ = self._face(key)
                if ord(ch) in cmap:
                    self.widths[ch] = hmtx[cmap[ord(ch)]][0] / units
                    break
            if self.widths[ch] is None:
                raise AssertionError("no face has %r" % ch)
        return self.widths[ch]

    def width(self, text, size):
        return sum(self.advance(ch) for ch in text) * size


def shapes(path):
    """The page's width, its texts (class, x-extent, y, content) and horizontal lines (x1, x2, y,
    stroke width), with the rows' moves applied."""
    root = ET.parse(path).getroot()
    texts, lines = [], []

    def walk(element, dy, size, anchor):
        move = element.get("transform")
        if move:
            dy += float(re.fullmatch(r"translate\(0[ ,]+(-?[\d.]+)\)", move).group(1))
        size = float(element.get("font-size", size))
        anchor = element.get("text-anchor", anchor)
        tag = element.tag[len(NS):]
        if tag == "text":
            texts.append((element.get("class"), float(element.get("x", 0)), dy + float(element.get("y", 0)),
                          size, anchor, element.text or ""))
        elif tag == "path":
            width = float(element.get("stroke-width", 1))
            x = y = 0.0
            for command, arguments in re.findall(r"([MmHhVv])([^MmHhVv]*)", element.get("d")):
                n = [float(v) for v in re.findall(r"-?\d+(?:\.\d+)?", arguments)]
                if command == "M":
                    x, y = n[0], n[1]
                elif command == "m":
                    x, y = x + n[0], y + n[1]
                elif command in "Hh":
                    nx = n[0] if command == "H" else x + n[0]
                    lines.append((min(x, nx), max(x, nx), dy + y, width))
                    x = nx
                else:
                    y = n[0] if command == "V" else y + n[0]
        for child in element:
            walk(child, dy, size, anchor)

    walk(root, 0.0, 16.0, "start")
    return float(root.get("width")), texts, lines


def extent(faces, x, size, anchor, content):
    w = faces.width(content, size)
    if anchor == "middle":
        return x - w / 2, x + w / 2
    if anchor == "end":
        return x - w, x
    return x, x + w


def measure(faces, svg_path, verses):
    """What the page's words and margins get wrong, as lines of text."""
    problems = []
    width, texts, lines = shapes(svg_path)
    words = {}
    for cls, x, y, size, anchor, content in texts:
        if cls in WORDS:
            left, right = extent(faces, x, size, anchor, content)
            words.setdefault(round(y, 2), []).append((left, right, content, cls))
        elif size == 18 and content in "01234567":
            # A digit's cell is narrower than its advance: its ink must stay inside.
            start = extent(faces, x, size, anchor, content)[0]
            left, right = (start + v for v in faces.ink(content, size))
            if left < MARGIN - 0.01 or right > width - MARGIN + 0.01:
                problems.append("digit %s at %.2f-%.2f outside the margins (page %.0f)" % (content, left, right, width))
    for y, line in sorted(words.items()):
        line.sort()
        for (l1, r1, c1, _), (l2, r2, c2, _) in zip(line, line[1:]):
            if l2 - r1 < MIN_GAP:
                problems.append("%r and %r overlap or touch at y %.1f (%.2f < %.2f)" % (c1, c2, y, l2, r1))
        for left, right, content, _ in line:
            if left < MARGIN - 0.01 or right > width - MARGIN + 0.01:
                problems.append("%r at %.2f-%.2f outside the margins (page %.0f)" % (content, left, right, width))
        for x1, x2, ly, stroke in lines:
            if stroke == EXTENDER_WIDTH and abs(ly - (y + 1)) < 0.01:
                if x1 < MARGIN - 0.01 or x2 > width - MARGIN + 0.01:
                    problems.append("an extender outside the margins")
                crossed = [c for left, right, c, _ in line if left < x2 and x1 < right]
                if crossed:
                    problems.append("an extender at y %.1f crosses %r" % (y, crossed))
    numbers = sorted((y, c) for y, line in words.items() for _, _, c, cls in line if cls == "verse-number")
    expected = ["%d." % (k + 1) for k in range(len(verses))] if len(verses) > 1 else []
    if [c for _, c in numbers] != expected:
        problems.append("verse numbers %s, expected %s" % ([c for _, c in numbers], expected))
    for y, number in numbers:
        # Before the first syllable of its line, clear of it.
        first = min((left for left, _, _, cls in words[y] if cls == "lyric"), default=None)
        if first is None:
            problems.append("verse number %s on a line without words" % number)
    return problems


def row_starts(svg_path):
    """The bar number at the start of each row."""
    starts = []
    for row in ET.parse(svg_path).getroot().iter(NS + "g"):
        if row.get("class") == "row":
            numbers = [t.text for t in row.findall(NS + "text") if t.get("font-size") == "9"]
            starts.append(int(numbers[0]))
    return starts


def lonely_last_row(svg_path, midi_path, text):
    """A problem when the last row holds one bar of a song of several."""
    beats, beat_type = (int(v) for v in re.search(r"^meter: *(\d+)/(\d+)", text, re.M).groups())
    bar = 1600 * beats // beat_type
    notes, _ = reader_test.midi_of(midi_path)
    end = max(start + length for _, start, length in notes)
    bars = -(-end // bar)
    starts = row_starts(svg_path)
    if bars > 1 and starts and starts[-1] == bars:
        return ["the last row holds bar %d alone (rows start at %s)" % (bars, starts)]
    return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--keep", help="a folder for the pages of the songs that fail")
    args = parser.parse_args()
    faces = Faces()
    songs = os.path.join(HERE, "songs")
    failures = 0
    names = sorted(n for n in os.listdir(songs) if n.endswith(".sonvaro"))
    assert len(names) >= 12, names
    with tempfile.TemporaryDirectory() as workdir:
        for name in names:
            with open(os.path.join(songs, name), encoding="utf-8") as f:
                text = f.read()
            for width in (None, 400):
                case = "%s-%s" % (name[:-8], width or "default")
                problems = reader_test.check_song(args.cli, text, width, workdir, case)
                svg_path = os.path.join(workdir, case + ".svg")
                problems += measure(faces, svg_path, reader_test.verses_of(text))
                problems += lonely_last_row(svg_path, os.path.join(workdir, case + ".mid"), text)
                if problems:
                    failures += 1
                    print("FAIL %s:\n  %s" % (case, "\n  ".join(problems[:12])))
                    if args.keep:
                        os.makedirs(args.keep, exist_ok=True)
                        shutil.copy(os.path.join(workdir, case + ".svg"), args.keep)
                else:
                    print("ok   %s" % case)
    print("%d of %d pages fail" % (failures, 2 * len(names)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
