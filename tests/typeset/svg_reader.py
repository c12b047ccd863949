"""Reads a page of numbered notation from an SVG the way a musician reads it: from what is drawn
and where, never from names or data the file may carry.

The page is split into rows by the blank space between them. In a row, full-size digits are
notes (0 a rest), small digits notes too short to count; a sharp or natural sign before a digit,
dots above or below it, underlines beneath it, dashes and a dot after it tell its pitch and
length; a curve from one digit to the next ties them; a vertical line is a bar line, a thin and
a thick one the end; a thick horizontal bar with a number over it rests that many bars; a
"≈" after a note says its length is only near what is drawn; words over a note name the
instrument from there on; the small number at a row's start is its first bar's. Words centred
under a note are what it sings, one line per verse (top to bottom), on the note's first piece; a
"⚠" on a verse's line says its syllables do not fit the notes.

Pitches follow the rule every reader applies: a sign holds for its degree and octave to the bar
line, and a tie carries the pitch on. "1" is the key's tonic in the register of the converter's
"1" (♯C above the treble staff: note 85 for 1=♯C); a song's key moves what sounds by whole
octaves too, so a reader of a song compares pitches up to one shift for the whole page.

read(path) -> Page (notes, programs, bar numbers, bar lines).
"""
import re
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field

NS = "{http://www.w3.org/2000/svg}"
DIGIT_SIZE, GRACE_SIZE = 18, 11
LYRIC_SIZE = 12
CAP = 13  # height of a full-size digit
SCALE = {1: 0, 2: 2, 3: 4, 4: 5, 5: 7, 6: 9, 7: 11}
NAMES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}

# The General MIDI sound set, as every MIDI musician knows it.
GM = ("Acoustic Grand Piano|Bright Acoustic Piano|Electric Grand Piano|Honky-tonk Piano|Electric Piano 1|"
      "Electric Piano 2|Harpsichord|Clavinet|Celesta|Glockenspiel|Music Box|Vibraphone|Marimba|Xylophone|"
      "Tubular Bells|Dulcimer|Drawbar Organ|Percussive Organ|Rock Organ|Church Organ|Reed Organ|Accordion|"
      "Harmonica|Tango Accordion|Acoustic Guitar (nylon)|Acoustic Guitar (steel)|Electric Guitar (jazz)|"
      "Electric Guitar (clean)|Electric Guitar (muted)|Overdriven Guitar|Distortion Guitar|Guitar Harmonics|"
      "Acoustic Bass|Electric Bass (finger)|Electric Bass (pick)|Fretless Bass|Slap Bass 1|Slap Bass 2|"
      "Synth Bass 1|Synth Bass 2|Violin|Viola|Cello|Contrabass|Tremolo Strings|Pizzicato Strings|"
      "Orchestral Harp|Timpani|String Ensemble 1|String Ensemble 2|Synth Strings 1|Synth Strings 2|"
      "Choir Aahs|Voice Oohs|Synth Voice|Orchestra Hit|Trumpet|Trombone|Tuba|Muted Trumpet|French Horn|"
      "Brass Section|Synth Brass 1|Synth Brass 2|Soprano Sax|Alto Sax|Tenor Sax|Baritone Sax|Oboe|"
      "English Horn|Bassoon|Clarinet|Piccolo|Flute|Recorder|Pan Flute|Blown Bottle|Shakuhachi|Whistle|"
      "Ocarina|Lead 1 (square)|Lead 2 (sawtooth)|Lead 3 (calliope)|Lead 4 (chiff)|Lead 5 (charang)|"
      "Lead 6 (voice)|Lead 7 (fifths)|Lead 8 (bass + lead)|Pad 1 (new age)|Pad 2 (warm)|Pad 3 (polysynth)|"
      "Pad 4 (choir)|Pad 5 (bowed)|Pad 6 (metallic)|Pad 7 (halo)|Pad 8 (sweep)|FX 1 (rain)|"
      "FX 2 (soundtrack)|FX 3 (crystal)|FX 4 (atmosphere)|FX 5 (brightness)|FX 6 (goblins)|FX 7 (echoes)|"
      "FX 8 (sci-fi)|Sitar|Banjo|Shamisen|Koto|Kalimba|Bagpipe|Fiddle|Shanai|Tinkle Bell|Agogo|Steel Drums|"
      "Woodblock|Taiko Drum|Melodic Tom|Synth Drum|Reverse Cymbal|Guitar Fret Noise|Breath Noise|Seashore|"
      "Bird Tweet|Telephone Ring|Helicopter|Applause|Gunshot").split("|")


@dataclass
class Text:
    x: float  # where its anchor is
    y: float
    size: float
    anchor: str
    content: str


@dataclass
class Line:
    x1: float
    y1: float
    x2: float
    y2: float
    width: float


@dataclass
class Dot:
    x: float
    y: float
    radius: float


@dataclass
class Curve:
    x1: float
    x2: float
    y: float
    top: float


@dataclass
class Note:
    pitch: int
    start: int
    length: int
    inexact: bool
    lyrics: dict = field(default_factory=dict)  # verse (0 the first) -> the syllable sung


@dataclass
class Page:
    tonic: int = 85
    bar: int = 1600
    notes: list = field(default_factory=list)
    programs: list = field(default_factory=list)  # (tick, program)
    errors: list = field(default_factory=list)  # what does not read as music
    warnings: list = field(default_factory=list)  # (verse, note index, text) of each "⚠"
    verse_numbers: list = field(default_factory=list)  # (verse, text, x) of each "1." before a verse


class Unreadable(Exception):
    pass


def _numbers(text):
    return [float(n) for n in re.findall(r"-?\d+(?:\.\d+)?", text)]


def _path(d, width, round_caps, lines, dots, curves):
    """Follows a path's commands; a segment of no length with round caps is a dot."""
    x = y = 0.0
    for command, arguments in re.findall(r"([MmHhVvLlQq])([^MmHhVvLlQq]*)", d):
        n = _numbers(arguments)
        if command in "Mm":
            x, y = (n[0], n[1]) if command == "M" else (x + n[0], y + n[1])
        elif command in "HhVvLl":
            if command == "H":
                nx, ny = n[0], y
            elif command == "h":
                nx, ny = x + n[0], y
            elif command == "V":
                nx, ny = x, n[0]
            elif command == "v":
                nx, ny = x, y + n[0]
            elif command == "L":
                nx, ny = n[0], n[1]
            else:
                nx, ny = x + n[0], y + n[1]
            if nx == x and ny == y and round_caps:
                dots.append(Dot(x, y, width / 2))
            else:
                lines.append(Line(min(x, nx), min(y, ny), max(x, nx), max(y, ny), width))
            x, y = nx, ny
        else:
            if command == "Q":
                cx, cy, nx, ny = n
            else:
                cx, cy, nx, ny = x + n[0], y + n[1], x + n[2], y + n[3]
            curves.append(Curve(x, nx, y, (y + 2 * cy + ny) / 4))
            x, y = nx, ny


def _shapes(root):
    texts, lines, dots, curves = [], [], [], []

    def walk(element, dy, size, anchor, weight):
        tag = element.tag[len(NS):]
        move = element.get("transform")
        if move:
            m = re.fullmatch(r"translate\(\s*(-?[\d.]+)[ ,]+(-?[\d.]+)\s*\)", move)
            if not m or float(m.group(1)) != 0:
                raise Unreadable("a move the reader does not follow: " + move)
            dy += float(m.group(2))
        size = float(element.get("font-size", size))
        anchor = element.get("text-anchor", anchor)
        if tag == "text":
            texts.append(Text(float(element.get("x", 0)), dy + float(element.get("y", 0)), size, anchor,
                              element.text or ""))
        elif tag == "path":
            width = float(element.get("stroke-width", 1))
            before = len(lines), len(dots), len(curves)
            _path(element.get("d"), width, element.get("stroke-linecap") == "round", lines, dots, curves)
            for shape in lines[before[0]:]:
                shape.y1 += dy
                shape.y2 += dy
            for shape in dots[before[1]:]:
                shape.y += dy
            for shape in curves[before[2]:]:
                shape.y += dy
                shape.top += dy
        elif tag == "circle":
            dots.append(Dot(float(element.get("cx")), dy + float(element.get("cy")), float(element.get("r"))))
        for child in element:
            walk(child, dy, size, anchor, weight)

    walk(root, 0.0, 16.0, "start", "normal")
    return texts, lines, dots, curves


def _extent(shape):
    if isinstance(shape, Text):
        return shape.y - 0.75 * shape.size, shape.y + 0.2 * shape.size
    if isinstance(shape, Line):
        return shape.y1 - shape.width / 2, shape.y2 + shape.width / 2
    if isinstance(shape, Dot):
        return shape.y - shape.radius, shape.y + shape.radius
    return shape.top, shape.y


def _rows(shapes):
    """Bands of ink with blank space between them, top to bottom."""
    ordered = sorted(shapes, key=lambda s: _extent(s)[0])
    bands, bottom = [], None
    for shape in ordered:
        top, low = _extent(shape)
        if bottom is None or top > bottom + 7:
            bands.append([])
            bottom = low
        bands[-1].append(shape)
        bottom = max(bottom, low)
    return bands


def _header(page, texts):
    for t in texts:
        m = re.match(r"1=(♯|♭)?([A-G]) (\d+)/(\d+)", t.content)
        if m:
            pc = NAMES[m.group(2)] + {"♯": 1, "♭": -1, None: 0}[m.group(1)]
            page.tonic = 84 + pc
            page.bar = int(m.group(3)) * 1600 // int(m.group(4))
            return t
    raise Unreadable("no key and metre at the top")


@dataclass
class Piece:
    x: float
    digit: int
    grace: bool
    sign: str = ""
    octave: int = 0
    value: int = 0
    inexact: bool = False
    tie_out: bool = False
    tie_in: bool = False
    left: float = 0.0
    note: object = None  # the note it is a piece of


def _read_row(band, page, state):
    texts = [s for s in band if isinstance(s, Text)]
    lines = [s for s in band if isinstance(s, Line)]
    dots = [s for s in band if isinstance(s, Dot)]
    curves = [s for s in band if isinstance(s, Curve)]
    digits = [t for t in texts if t.content in list("01234567") and t.size in (DIGIT_SIZE, GRACE_SIZE)]
    full = [t for t in digits if t.size == DIGIT_SIZE]
    verticals = [ln for ln in lines if ln.x1 == ln.x2 and ln.y2 - ln.y1 > 15]
    thick = [ln for ln in lines if ln.y1 == ln.y2 and ln.width >= 4]
    if full:
        baseline = max(set(t.y for t in full), key=[t.y for t in full].count)
    elif verticals:
        baseline = verticals[0].y2 - 5
    else:
        return None  # no music in this band (the header, or words under the row above)
    events = []
    for t in digits:
        grace = t.size == GRACE_SIZE
        half = (7 if grace else 11) / 2
        events.append((t.x, "digit", Piece(t.x, int(t.content), grace, left=t.x - half)))
    for ln in verticals:
        events.append((ln.x1, "bar", ln))
    for ln in thick:
        count = [t for t in texts if t.anchor == "middle" and ln.x1 <= t.x <= ln.x2 and t.y < ln.y1]
        if len(count) != 1:
            page.errors.append("a thick bar without its count")
            continue
        events.append((ln.x1, "rest-bars", int(count[0].content)))
    events.sort(key=lambda e: (e[0], e[1] != "digit"))
    pieces = [e[2] for e in events if e[1] == "digit"]
    stops = sorted(e[0] for e in events)
    # Marks beside each digit, up to the next thing read.
    for p in pieces:
        right = min([s for s in stops if s > p.x + 0.5] + [1e18])
        for t in texts:
            if t.content in ("♯", "♮") and p.left - 9 <= t.x <= p.left - 6:
                p.sign = t.content
            if t.content == "≈" and p.x < t.x < right:
                p.inexact = True
        dotted = False
        for d in dots:
            if abs(d.x - p.x) < 0.6 and d.y < baseline - CAP + 0.5:
                p.octave += 1
            elif abs(d.x - p.x) < 0.6 and d.y > baseline:
                p.octave -= 1
            elif p.x + 5 < d.x < right and baseline - CAP < d.y < baseline:
                dotted = True
        underlines = 0 if p.grace else sum(
            1 for ln in lines if ln.y1 == ln.y2 and baseline < ln.y1 < baseline + 20 and 1 <= ln.width < 2
            and ln.x1 <= p.x <= ln.x2)
        dashes = sum(1 for ln in lines if ln.y1 == ln.y2 and abs(ln.y1 - (baseline - CAP / 2)) < 1
                     and ln.width < 4 and p.x < ln.x1 < right)
        base = 0 if p.grace else 400 >> underlines
        p.value = base + 400 * dashes + (base // 2 if dotted else 0)
        for c in curves:
            if abs(c.x1 - p.x) < 0.6:
                p.tie_out = True
            if abs(c.x2 - p.x) < 0.6:
                p.tie_in = True
    # The bar number at the row's start.
    numbers = [t for t in texts if t.content.isdigit() and t.size < 11 and t.y < baseline - CAP]
    if numbers:
        first = min(numbers, key=lambda t: t.x)
        if int(first.content) != state["time"] // page.bar + 1:
            page.errors.append("row starts at bar %d, marked %s" % (state["time"] // page.bar + 1, first.content))
    else:
        page.errors.append("a row without its bar number")
    starts = []  # (left edge of what a label may stand on, its tick)
    time = state["time"]
    for x, kind, what in events:
        if kind == "bar":
            ends = [ln for ln in verticals if ln.width >= 3 and 2 < ln.x1 - x < 6]
            if what.width < 3 and not ends and time % page.bar != 0:
                page.errors.append("a bar line at tick %d" % time)
            if what.width >= 3:
                state["ended"] = True
            state["signs"] = {}
            continue
        if kind == "rest-bars":
            if time % page.bar != 0:
                page.errors.append("a rest of bars at tick %d" % time)
            starts.append((x - 6, time))
            time += what * page.bar
            state["signs"] = {}
            continue
        p = what
        starts.append((p.left, time))
        if p.digit == 0:
            if state.get("tied") is not None or p.tie_in or p.tie_out:
                page.errors.append("a tie on a rest at tick %d" % time)
            time += p.value
            state["tied"] = None
            continue
        tied = state.get("tied")
        if tied is not None and p.tie_in:
            tied.length += p.value
            tied.inexact = tied.inexact or p.inexact
            note = tied
        else:
            if p.tie_in or tied is not None:
                page.errors.append("a tie that joins nothing at tick %d" % time)
            key = (p.digit, p.octave)
            if p.sign:
                state["signs"][key] = p.sign
            sharp = state["signs"].get(key) == "♯"
            pitch = page.tonic + SCALE[p.digit] + 12 * p.octave + (1 if sharp else 0)
            note = Note(pitch, time, p.value, p.inexact)
            page.notes.append(note)
        p.note = note
        time += p.value
        state["tied"] = note if p.tie_out else None
    for t in texts:
        if t.content not in GM or t.y >= baseline - CAP:
            continue
        x = t.x - 11 if t.anchor == "end" else t.x
        at = [tick for left, tick in starts if abs(left - x) < 0.3]
        page.programs.append((at[0] if at else time, GM.index(t.content)))
    state["time"] = time
    return pieces, baseline


def _read_words(texts, pieces, baseline, page):
    """Syllables centred under a note's first piece, a line for each verse; a "⚠" under the note
    where a verse runs short, or just after the last one it goes beyond. A hyphen between two
    syllables joins them into a word (read as the first one's trailing "-", as a MIDI lyric event
    writes it); a verse's number ("2.") stands before its first syllable."""
    words = [t for t in texts if t.size == LYRIC_SIZE and t.y > baseline]
    lines = sorted(set(round(t.y, 1) for t in words))
    hyphens = []
    for t in words:
        verse = lines.index(round(t.y, 1))
        if t.content == "-" and t.anchor == "middle":
            hyphens.append((verse, t))
            continue
        if re.fullmatch(r"\d+\.", t.content) and t.anchor == "end":
            page.verse_numbers.append((verse, t.content, t.x))
            continue
        if t.content.startswith("\u26A0"):
            before = [p for p in pieces if p.x <= t.x + 0.6 and p.note is not None]
            note = before[-1].note if before else None
            index = next((k for k, n in enumerate(page.notes) if n is note), -1)
            page.warnings.append((verse, index, t.content))
            continue
        under = [p for p in pieces if abs(p.x - t.x) < 0.6] if t.anchor == "middle" else []
        if not under or under[0].digit == 0 or under[0].tie_in:
            page.errors.append("words %r under no note's start" % t.content)
            continue
        under[0].note.lyrics[verse] = t.content
    for verse, t in hyphens:
        before = [p for p in pieces if p.x < t.x and p.note is not None and verse in p.note.lyrics]
        if not before:
            page.errors.append("a hyphen after no syllable")
        elif not before[-1].note.lyrics[verse].endswith("-"):
            before[-1].note.lyrics[verse] += "-"


def read(path):
    root = ET.parse(path).getroot()
    texts, lines, dots, curves = _shapes(root)
    page = Page()
    header = _header(page, texts)
    shapes = [s for s in texts if s is not header] + lines + dots + curves
    state = {"time": 0, "signs": {}, "tied": None}
    rows = []  # per row of notes: its pieces, its baseline, the texts of its bands
    for band in _rows(shapes):
        music = _read_row(band, page, state)
        texts = [s for s in band if isinstance(s, Text)]
        if music:
            rows.append((music[0], music[1], texts))
        elif rows:
            # Words stand under their row, in its band or (below low octave dots) apart from it.
            rows[-1][2].extend(texts)
    for pieces, baseline, texts in rows:
        _read_words(texts, pieces, baseline, page)
    page.programs.sort(key=lambda p: p[0])
    return page


# ---------------------------------------------------------------------------------------------
# A song in the songbook notation, drawn as written: its bars with their lines and signs, read
# as a musician reads a songbook page. Shapes are told apart by what they look like: a thin and
# a thick vertical line and two dots are a repeat sign, a bracket over bars with "1." in its
# hook an ending, a bracket over notes with a number a tuplet, a flat curve with a dot in it a
# fermata, a curve joining two notes at the height of ties a tie and any higher one a slur, a
# small curve from a grace note to a full-size one just under the ties' height a grace slur;
# words over a note in the chord size are its chord name, bold words over a bar its signs
# (D.C., Fine, a new key ...), bold letters under a note its dynamic.

CHORD_SIZE, BAR_TEXT_SIZE, TUPLET_SIZE, DYNAMIC_SIZE, BREATH_SIZE = 12.5, 11, 9, 11, 10
GRACE_SLUR_DROP = 1.5  # a grace slur's ends under the ties' line
OCTAVE_RADIUS, AUGMENTATION_RADIUS, REPEAT_RADIUS, FERMATA_RADIUS = 1.9, 2.0, 1.5, 1.1
# The time a tuplet of n notes takes, in notes of the same value: three in the time of two ...
TUPLET_IN = {2: 3, 3: 2, 4: 3, 5: 4, 6: 4, 7: 4, 9: 8}
SIGNS = {"♯": 1, "♮": 0, "♭": -1}


@dataclass
class SongNote:
    rest: bool
    degree: int  # 1-7 (0 for a rest)
    octave: int
    alter: int
    start: object  # Fraction: the written position from the song's start, in whole notes
    length: object  # Fraction: the time it takes (a tuplet's notes their share)
    written: object  # Fraction: the value its digit shows, ties joined
    tuplet: int = 0  # n of the tuplet it stands in
    grace: bool = False
    chord: str = ""
    fermata: bool = False
    breath: bool = False
    dynamic: str = ""
    slur_starts: int = 0
    slur_stops: int = 0
    grace_slur: bool = False  # the grace notes before it are slurred to it
    lyrics: dict = field(default_factory=dict)


@dataclass
class SongBar:
    start: object  # Fraction
    repeat_start: bool = False
    line: str = ""  # "|", "||", "|]", ":|" (":|:" ends one bar ":|" and starts the next "|:")
    ending: str = ""
    at_start: list = field(default_factory=list)
    at_end: list = field(default_factory=list)
    number: int = -1  # the bar number printed at a row's start, when it starts one


@dataclass
class SongPage:
    key: str = ""
    meter: tuple = (4, 4)
    bars: list = field(default_factory=list)
    notes: list = field(default_factory=list)  # sounding notes and rests, ties joined, grace notes apart
    chords: list = field(default_factory=list)  # (written position, name) of each chord name
    programs: list = field(default_factory=list)  # (written position, program) of each instrument label
    errors: list = field(default_factory=list)


def _clusters(verticals, dots, baseline):
    """Bar lines: vertical lines close together, with the repeat dots beside them."""
    lines = sorted(verticals, key=lambda ln: ln.x1)
    groups = []
    for ln in lines:
        if groups and ln.x1 - groups[-1][-1].x1 < 5:
            groups[-1].append(ln)
        else:
            groups.append([ln])
    signs = []
    repeat_dots = [d for d in dots if abs(d.radius - REPEAT_RADIUS) < 0.05 and baseline - CAP < d.y < baseline]
    for group in groups:
        left, right = group[0].x1, group[-1].x1
        shape = "".join("I" if ln.width >= 2.5 else "|" for ln in group)
        before = [d for d in repeat_dots if left - 4.5 < d.x < left]
        after = [d for d in repeat_dots if right < d.x < right + 4.5]
        shape = (":" if len(before) == 2 else "") + shape + (":" if len(after) == 2 else "")
        signs.append((left, right, shape))
    return signs


LINE_SHAPES = {"|": ("|", False), "||": ("||", False), "|I": ("|]", False), ":|I": (":|", False),
               "I|:": ("", True), ":|I|:": (":|", True)}


def read_song(path):
    """The song a songbook page shows: SongPage with its bars as written and its notes."""
    from fractions import Fraction
    root = ET.parse(path).getroot()
    texts, lines, dots, curves = _shapes(root)
    page = SongPage()
    header = None
    for t in texts:
        m = re.match(r"(1=\S+) (\d+)/(\d+)", t.content)
        if m:
            header = t
            page.key, page.meter = m.group(1), (int(m.group(2)), int(m.group(3)))
            break
    if header is None:
        raise Unreadable("no key and metre at the top")
    shapes = [s for s in texts if s is not header] + lines + dots + curves
    state = {"time": Fraction(0), "bar": SongBar(Fraction(0)), "tied": None, "slurs": 0}
    page.bars.append(state["bar"])
    rows = []
    above = []  # bands over the next row of notes: its bar number, chord names, brackets, slurs
    for band in _rows(shapes):
        band_texts = [s for s in band if isinstance(s, Text)]
        if not [t for t in band_texts if t.size == DIGIT_SIZE and t.content in "01234567"]:
            # Words stand under their row; anything else over the row it belongs to.
            words = band_texts and len(band_texts) == len(band) and all(t.size == LYRIC_SIZE for t in band_texts)
            if words and rows:
                rows[-1][2].extend(band_texts)
            elif not words:
                above.extend(band)
            continue
        music = _read_song_row(above + band, page, state)
        above = []
        if music:
            rows.append((music[0], music[1], [s for s in band if isinstance(s, Text)]))
    for pieces, baseline, band_texts in rows:
        words = [t for t in band_texts if t.size == LYRIC_SIZE and t.y > baseline]
        verses = sorted(set(round(t.y, 1) for t in words))
        for t in words:
            under = [p for p in pieces if abs(p.x - t.x) < 0.6 and not p.grace]
            if not under or under[0].digit == 0 or under[0].tie_in:
                page.errors.append("words %r under no note's start" % t.content)
                continue
            under[0].note.lyrics[verses.index(round(t.y, 1))] = t.content
    if page.bars and not page.bars[-1].line and page.bars[-1] is state["bar"] and not [
            n for n in page.notes if n.start >= page.bars[-1].start]:
        page.bars.pop()  # nothing after the last bar line
    return page


def _read_song_row(band, page, state):
    from fractions import Fraction
    texts = [s for s in band if isinstance(s, Text)]
    lines = [s for s in band if isinstance(s, Line)]
    dots = [s for s in band if isinstance(s, Dot)]
    curves = [s for s in band if isinstance(s, Curve)]
    digits = [t for t in texts if t.content in list("01234567") and t.size in (DIGIT_SIZE, GRACE_SIZE)]
    full = [t for t in digits if t.size == DIGIT_SIZE]
    verticals = [ln for ln in lines if ln.x1 == ln.x2 and ln.y2 - ln.y1 > 15]
    if not full:
        return None
    baseline = max(set(t.y for t in full), key=[t.y for t in full].count)
    top = baseline - CAP
    pieces = []
    for t in digits:
        grace = t.size == GRACE_SIZE
        pieces.append(Piece(t.x, int(t.content), grace, left=t.x - (3.5 if grace else 5.5)))
    pieces.sort(key=lambda p: p.x)
    signs = _clusters(verticals, dots, baseline)
    stops = sorted([p.x for p in pieces] + [s[0] for s in signs])
    above = max([0] + [sum(1 for d in dots if abs(d.x - p.x) < 0.6 and abs(d.radius - OCTAVE_RADIUS) < 0.05
                           and d.y < top) for p in pieces])
    tie_y = top - 3 - above * 4.5
    for p in pieces:
        right = min([s for s in stops if s > p.x + 0.5] + [1e18])
        for t in texts:
            if t.content in SIGNS and p.left - 9 <= t.x <= p.left - 6:
                p.sign = t.content
        dotted = False
        for d in dots:
            if abs(d.x - p.x) < 0.6 and abs(d.radius - OCTAVE_RADIUS) < 0.05:
                p.octave += 1 if d.y < top + 0.5 else -1
            elif p.x + 5 < d.x < right and top < d.y < baseline and abs(d.radius - AUGMENTATION_RADIUS) < 0.05:
                dotted = True
        underlines = 0 if p.grace else sum(
            1 for ln in lines if ln.y1 == ln.y2 and baseline < ln.y1 < baseline + 20 and 1 <= ln.width < 2
            and ln.x1 <= p.x <= ln.x2)
        dashes = sum(1 for ln in lines if ln.y1 == ln.y2 and abs(ln.y1 - (baseline - CAP / 2)) < 1
                     and ln.width < 4 and p.x < ln.x1 < right)
        p.value = Fraction(1, 4) / (2 ** underlines) * (1 + dashes) + (Fraction(1, 8) / 2 ** underlines
                                                                       if dotted else 0)
        for c in curves:
            if abs(c.y - tie_y) < 0.6:
                p.tie_out = p.tie_out or abs(c.x1 - p.x) < 0.6
                p.tie_in = p.tie_in or abs(c.x2 - p.x) < 0.6
    # Tuplets: a bracket over notes, its count over its middle.
    tuplets = []
    for ln in lines:
        if ln.y1 == ln.y2 and ln.y1 < top and ln.width < 2 and ln.x2 - ln.x1 > 4:
            count = [t for t in texts if t.size == TUPLET_SIZE and ln.x1 <= t.x <= ln.x2 and ln.y1 - 6 < t.y < ln.y1]
            if count:
                tuplets.append((ln.x1, ln.x2, int(count[0].content)))
    # Slurs: higher curves from a note's centre (or the row's edge) to another's.
    slur_starts, slur_stops = {}, {}
    fermatas = set()
    grace_slurred = set()
    for c in curves:
        if abs(c.y - tie_y) < 0.6:
            continue
        if abs(c.y - (tie_y + GRACE_SLUR_DROP)) < 0.6:
            starts = [p for p in pieces if abs(p.x - c.x1) < 0.6 and p.grace]
            ends = [p for p in pieces if abs(p.x - c.x2) < 0.6 and not p.grace]
            if starts and ends:
                grace_slurred.add(id(ends[0]))
                continue
        if abs(c.x2 - c.x1 - 10) < 0.1 and any(abs(d.x - (c.x1 + 5)) < 0.3 and abs(d.radius - FERMATA_RADIUS) < 0.05
                                                for d in dots):
            fermatas.add(round(c.x1 + 5, 1))
            continue
        starts = [p for p in pieces if abs(p.x - c.x1) < 0.6]
        ends = [p for p in pieces if abs(p.x - c.x2) < 0.6]
        if starts:
            slur_starts[id(starts[0])] = slur_starts.get(id(starts[0]), 0) + 1
        if ends:
            slur_stops[id(ends[0])] = slur_stops.get(id(ends[0]), 0) + 1
    # The bar number at the row's start.
    numbers = [t for t in texts if t.content.isdigit() and t.size < 10 and t.y < top]
    number = int(min(numbers, key=lambda t: t.x).content) if numbers else None
    # Texts over the digits: chord names, ending numbers, signs over bars; under them dynamics.
    chords, endings, over_start, over_end, dynamics, breaths = [], [], [], [], [], []
    for t in texts:
        if t.y < top and t.size == CHORD_SIZE:
            chords.append(t)
        elif t.y < top and re.fullmatch(r"(\d+\.)+", t.content) and t.size == BAR_TEXT_SIZE:
            endings.append(t)
        elif t.y < top and (t.size == BAR_TEXT_SIZE or (t.size == DIGIT_SIZE and t.content not in "01234567")):
            (over_end if t.anchor == "end" else over_start).append(t)
        elif t.y > baseline and t.size == DYNAMIC_SIZE and t.anchor == "middle":
            dynamics.append(t)
        elif t.size == BREATH_SIZE and t.content == "V":
            breaths.append(t)
    events = [(p.x, 0, p) for p in pieces] + [(s[0], 1, s) for s in signs]
    events += [(t.x, -1, ("start", t)) for t in over_start] + [(t.x, -1, ("ending", t)) for t in endings]
    events.sort(key=lambda e: (e[0], e[1]))
    pending_ends = sorted(over_end, key=lambda t: t.x)
    row_bar_number_set = False
    for x, kind, what in events:
        bar = state["bar"]
        if kind == -1:
            label, t = what
            if label == "ending":
                bar.ending = t.content
            else:
                bar.at_start.append(t.content)
            continue
        if kind == 1:
            left, right, shape = what
            # Texts that end at this line belong to the bar it closes.
            while pending_ends and pending_ends[0].x <= left + 0.5:
                bar.at_end.append(pending_ends.pop(0).content)
            if shape not in LINE_SHAPES:
                page.errors.append("a bar line drawn %r" % shape)
                continue
            line, opens = LINE_SHAPES[shape]
            state["signs"] = {}  # a sign holds to the bar line
            starts_here = not [n for n in page.notes if n.start >= bar.start] and not line
            if opens and starts_here:
                bar.repeat_start = True
                continue
            bar.line = line or "|"
            state["bar"] = SongBar(state["time"], repeat_start=opens)
            page.bars.append(state["bar"])
            continue
        p = what
        if not row_bar_number_set:
            row_bar_number_set = True
            bar.number = number if number is not None else -1
        tuplet = next((n for a, b, n in tuplets if a - 0.6 <= p.left + (0 if p.grace else 0) <= b + 0.6
                       and a - 0.6 <= p.x <= b + 0.6), 0)
        length = Fraction(0) if p.grace else p.value * (Fraction(TUPLET_IN.get(tuplet, tuplet), tuplet)
                                                        if tuplet else 1)
        digit_left = p.x - 5.5
        chord = "".join(t.content for t in chords if abs(t.x - digit_left) < 0.6 and not p.grace)
        if chord:
            page.chords.append((state["time"], chord))
        tied = state["tied"]
        if p.digit and tied is not None and p.tie_in:
            tied.length += length
            tied.written += p.value
            p.note = tied
        else:
            if p.tie_in:
                page.errors.append("a tie that joins nothing at %s" % state["time"])
            key = (p.digit, p.octave)
            signs_held = state.setdefault("signs", {})
            if p.sign:
                signs_held[key] = SIGNS[p.sign]
            alter = signs_held.get(key, 0) if p.digit else 0
            note = SongNote(p.digit == 0, p.digit, p.octave if p.digit else 0, alter, state["time"], length,
                            p.value, tuplet, p.grace, chord)
            page.notes.append(note)
            p.note = note
        note = p.note
        note.fermata = note.fermata or round(p.x, 1) in fermatas
        note.slur_starts += slur_starts.get(id(p), 0)
        note.slur_stops += slur_stops.get(id(p), 0)
        note.grace_slur = note.grace_slur or id(p) in grace_slurred
        # After the piece and before whatever comes next (a justified row stretches its dashes).
        note.breath = note.breath or any(p.x < t.x < min([s for s in stops if s > p.x + 0.5] + [1e18])
                                         for t in breaths)
        note.dynamic = note.dynamic or "".join(t.content for t in dynamics if abs(t.x - p.x) < 0.6)
        state["time"] += length
        state["tied"] = note if p.tie_out and p.digit else None
    if pending_ends:
        state["bar"].at_end.extend(t.content for t in pending_ends)
    # Instrument labels over the note they take effect on.
    for t in texts:
        if t.content in GM and t.y < top:
            x = t.x - 11 if t.anchor == "end" else t.x
            under = [p for p in pieces if abs(p.left - x) < 0.3 and p.note is not None]
            if under:
                page.programs.append((under[0].note.start, GM.index(t.content)))
            else:
                page.errors.append("an instrument label over no note: %s" % t.content)
    return pieces, baseline
