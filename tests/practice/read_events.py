#!/usr/bin/python3
"""Reads a Standard MIDI File with mido (a reader this project did not write) and prints its
events at their absolute ticks, one track a line:

    T<track>: <tick>:on<channel>/<note> <tick>:off<channel>/<note> <tick>:pc<channel>/<program> ...

Meta events appear by their type ("<tick>:time_signature"); the end of track is "<tick>:end".
A note-on with velocity 0 is written as off. A file mido refuses prints "error ...".
"""
import sys

import mido


def describe(track):
    out = []
    tick = 0
    for msg in track:
        tick += msg.time
        if msg.type == "note_on" and msg.velocity > 0:
            out.append("%d:on%d/%d" % (tick, msg.channel, msg.note))
        elif msg.type in ("note_on", "note_off"):
            out.append("%d:off%d/%d" % (tick, msg.channel, msg.note))
        elif msg.type == "program_change":
            out.append("%d:pc%d/%d" % (tick, msg.channel, msg.program))
        elif msg.type == "end_of_track":
            out.append("%d:end" % tick)
        else:
            out.append("%d:%s" % (tick, msg.type))
    return " ".join(out)


def main():
    try:
        midi = mido.MidiFile(sys.argv[1])
    except Exception as error:  # mido raises several kinds for a broken file
        print("error %s" % error)
        return
    print("f%d d%d" % (midi.type, midi.ticks_per_beat))
    for index, track in enumerate(midi.tracks):
        print("T%d: %s" % (index + 1, describe(track)))


main()
