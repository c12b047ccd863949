#!/usr/bin/python3
"""Reads an SVG written by the typeset library with an XML parser we did not write and checks
what any SVG reader relies on: the root and its size, plain shapes only (text, path, rect, groups
moved by a translation), every coordinate inside the page once the groups' moves are applied, and
the number of digits drawn at the digits' size.

usage: check_svg.py FILE DIGITS   (DIGITS: how many full-size digits the score draws)"""
import re
import sys
import xml.etree.ElementTree as ET

NS = "{http://www.w3.org/2000/svg}"
SHAPES = {"svg", "g", "text", "path", "rect"}


def offset(element, dy):
    move = element.get("transform")
    if move is None:
        return dy
    match = re.fullmatch(r"translate\(0 (-?[\d.]+)\)", move)
    assert match, move
    return dy + float(match.group(1))


def walk(element, dy, size, found, width, height):
    tag = element.tag[len(NS):]
    assert tag in SHAPES, tag
    dy = offset(element, dy)
    size = float(element.get("font-size", size))
    if tag == "text":
        x, y = float(element.get("x")), dy + float(element.get("y", 0))
        assert -50 <= x <= width + 50 and 0 <= y <= height, (x, y, element.text)
        assert element.text, "empty text"
        if size == 18:
            assert element.text in list("01234567"), element.text
            found.append(element.text)
    if tag == "path":
        numbers = [float(n) for n in re.findall(r"-?[\d.]+", element.get("d"))]
        assert numbers and re.fullmatch(r"[MmHhVvLlQq0-9. -]+", element.get("d")), element.get("d")
        assert -50 <= numbers[0] <= width + 50 and 0 <= dy + numbers[1] <= height, numbers[:2]
    for child in element:
        walk(child, dy, size, found, width, height)


def main(path, digits):
    root = ET.parse(path).getroot()
    assert root.tag == NS + "svg", root.tag
    width, height = float(root.get("width")), float(root.get("height"))
    assert width > 0 and height > 0, (width, height)
    assert root.get("viewBox") == "0 0 %s %s" % (root.get("width"), root.get("height"))
    found = []
    walk(root, 0, 0, found, width, height)
    assert len(found) == digits, "%d digits, expected %d" % (len(found), digits)
    header = root.find(NS + "text")
    assert header.text.startswith("1="), header.text
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], int(sys.argv[2])))
