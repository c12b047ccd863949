#!/usr/bin/python3
"""Reads Standard MIDI Files with mido (a reader this project did not write) and prints one
summary line per file, in the order given:

    f<format> t<ticks>|<track 1>|<track 2>...

A track is a space-separated list: "ts4/4/24/8" time signature, "tempo487804", "pc3" program
change on channel 1 at time 0, "85x400" a note-on (channel 1, velocity 100, time 0) followed by
its note-off (same note, channel 1, velocity 0) 400 ticks later. Anything else appears with a
leading "?". A track must end with its end-of-track event. A file mido refuses prints "error ...".
"""
import sys

import mido


def summarize(track):
    out = []
    pending = None
    messages = list(track)
    if not messages or messages[-1].type != "end_of_track":
        out.append("?no-end-of-track")
    for index, msg in enumerate(messages):
        if pending is not None:
            on = pending
            pending = None
            if (msg.type == "note_off" and msg.note == on.note and msg.channel == 1
                    and msg.velocity == 0):
                out.append("%dx%d" % (on.note, msg.time))
                continue
            out.append("?unpaired-%s" % on)
        if msg.type == "note_on" and msg.channel == 1 and msg.velocity == 100 and msg.time == 0:
            pending = msg
        elif msg.type == "program_change" and msg.channel == 1 and msg.time == 0:
            out.append("pc%d" % msg.program)
        elif msg.type == "set_tempo" and msg.time == 0:
            out.append("tempo%d" % msg.tempo)
        elif msg.type == "time_signature" and msg.time == 0:
            out.append("ts%d/%d/%d/%d" % (msg.numerator, msg.denominator,
                                          msg.clocks_per_click, msg.notated_32nd_notes_per_beat))
        elif msg.type == "end_of_track" and index == len(messages) - 1 and msg.time == 0:
            pass
        else:
            out.append("?%s" % str(msg).replace(" ", "_"))
    if pending is not None:
        out.append("?unpaired-%s" % pending)
    return " ".join(out)


def main():
    for path in sys.argv[1:]:
        try:
            midi = mido.MidiFile(path)  # strict: data bytes above 127 are refused
            parts = ["f%d t%d" % (midi.type, midi.ticks_per_beat)]
            parts += [summarize(track) for track in midi.tracks]
            print("|".join(parts))
        except Exception as error:  # report, keep reading the other files
            print("error %s" % str(error).replace("\n", " "))


if __name__ == "__main__":
    main()
