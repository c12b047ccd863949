#!/usr/bin/python3
"""Reads song MIDI files with mido (a reader this project did not write) and prints, per file
given, one line of what the song fields put in it:

    name=<track name of the first track, or ->|ts=<num>/<den>/<clocks>/<32nds>|tempo=<us>|
    notes=<note>x<ticks> ...|lyrics=<tick>:<text> ...

Notes are read from the second track: each note-on followed by the note-off of the same key.
Lyrics are the lyric events of any track, with their absolute tick; each must stand just
before a note-on at the same tick. A file mido refuses prints "error ...".
"""
import sys

import mido


def text(raw):
    """mido hands meta texts over as Latin-1; the file holds UTF-8."""
    return raw.encode("latin-1").decode("utf-8")


def summarize(path):
    midi = mido.MidiFile(path)
    name = "-"
    ts = "-"
    tempo = "-"
    for msg in midi.tracks[0]:
        if msg.type == "track_name" and name == "-":
            name = text(msg.name)
        elif msg.type == "time_signature":
            ts = "%d/%d/%d/%d" % (msg.numerator, msg.denominator, msg.clocks_per_click,
                                  msg.notated_32nd_notes_per_beat)
        elif msg.type == "set_tempo":
            tempo = str(msg.tempo)
    notes = []
    lyrics = []
    tick = 0
    pending = None
    messages = list(midi.tracks[1])
    for index, msg in enumerate(messages):
        tick += msg.time
        if msg.type == "lyrics":
            following = messages[index + 1] if index + 1 < len(messages) else None
            placed = following is not None and following.type == "note_on" and following.time == 0
            lyrics.append("%d:%s%s" % (tick, text(msg.text), "" if placed else "(stray)"))
        elif msg.type == "note_on" and msg.velocity > 0:
            pending = (msg.note, tick)
        elif msg.type in ("note_off", "note_on") and pending is not None and msg.note == pending[0]:
            notes.append("%dx%d" % (msg.note, tick - pending[1]))
            pending = None
    return "name=%s|ts=%s|tempo=%s|notes=%s|lyrics=%s" % (
        name, ts, tempo, " ".join(notes), " ".join(lyrics))


def main():
    for path in sys.argv[1:]:
        try:
            print(summarize(path))
        except Exception as error:  # noqa: BLE001 - any refusal is reported per file
            print("error %s" % str(error).replace("\n", " "))


if __name__ == "__main__":
    main()
