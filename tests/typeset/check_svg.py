#!/usr/bin/python3
"""Reads an SVG written by the typeset library with an XML parser we did not write and checks
what a reader relies on: the root, the size, the class of every mark, the characters it names.

usage: check_svg.py FILE DIGITS   (DIGITS: how many digits the score draws)"""
import sys
import xml.etree.ElementTree as ET

NS = "{http://www.w3.org/2000/svg}"
CLASSES = {"header", "digit", "sharp", "octave", "underline", "dash", "dot", "tie", "bar",
           "instrument", "repeat", "error", "error-text", "inexact"}


def main(path, digits):
    root = ET.parse(path).getroot()
    assert root.tag == NS + "svg", root.tag
    width, height = float(root.get("width")), float(root.get("height"))
    assert width > 0 and height > 0, (width, height)
    assert root.get("viewBox") == "0 0 %s %s" % (root.get("width"), root.get("height"))
    found = 0
    for element in root.iter():
        cls = element.get("class")
        if element is root or cls is None:
            continue
        assert cls in CLASSES, cls
        if cls == "digit":
            found += 1
            assert element.text in list("01234567"), element.text
        if element.get("data-char") is not None:
            start, end = int(element.get("data-char")), int(element.get("data-end"))
            assert 0 <= start < end, (start, end)
        for name in ("x", "y", "x1", "y1", "x2", "y2", "cx", "cy"):
            if element.get(name) is not None:
                assert -50 <= float(element.get(name)) <= max(width, height) + 50, (name, element.attrib)
    assert found == digits, "%d digits, expected %d" % (found, digits)
    header = root.find(NS + "text")
    assert header.get("class") == "header" and header.text.startswith("1="), header.text
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], int(sys.argv[2])))
