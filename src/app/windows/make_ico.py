#!/usr/bin/env python3
"""Makes the Windows icon of the application from its logo:  make_ico.py LOGO.png OUT.ico

The logo (8-bit RGB or RGBA PNG, not interlaced) is scaled down by area averaging, with
premultiplied alpha so that transparent edges do not darken, to the sizes Explorer and the
task bar ask for. Each size is stored as a PNG inside the .ico (Windows Vista and later read
those). Standard library only: it runs during the build on any Debian machine.
"""
import os
import struct
import sys
import zlib

SIZES = (256, 48, 32, 24, 16)


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if header is None:
        raise ValueError(f"{path}: no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError(f"{path}: only 8-bit RGB/RGBA PNGs without interlacing are supported")
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    pixels = bytearray(height * width * 4)
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            up_left = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else up_left)
                line[x] = (line[x] + predictor) & 0xFF
            elif kind != 0:
                raise ValueError(f"{path}: unknown PNG filter {kind}")
        for x in range(width):
            source = line[x * channels:(x + 1) * channels]
            target = (y * width + x) * 4
            pixels[target:target + 3] = source[:3]
            pixels[target + 3] = source[3] if channels == 4 else 255
        previous = line
    return width, height, pixels


def scale(width, height, pixels, size):
    """Area average of the source pixels under each target pixel (premultiplied alpha)."""
    out = bytearray(size * size * 4)
    for ty in range(size):
        y0, y1 = ty * height / size, (ty + 1) * height / size
        for tx in range(size):
            x0, x1 = tx * width / size, (tx + 1) * width / size
            r = g = b = a = total = 0.0
            sy = int(y0)
            while sy < y1 and sy < height:
                wy = min(y1, sy + 1) - max(y0, sy)
                sx = int(x0)
                while sx < x1 and sx < width:
                    w = wy * (min(x1, sx + 1) - max(x0, sx))
                    i = (sy * width + sx) * 4
                    alpha = pixels[i + 3] * w
                    r += pixels[i] * alpha
                    g += pixels[i + 1] * alpha
                    b += pixels[i + 2] * alpha
                    a += alpha
                    total += w
                    sx += 1
                sy += 1
            i = (ty * size + tx) * 4
            if a > 0:
                out[i:i + 3] = bytes(min(255, round(c / a)) for c in (r, g, b))
            out[i + 3] = min(255, round(a / total))
    return out


def write_png(size, pixels):
    rows = b"".join(b"\x00" + bytes(pixels[y * size * 4:(y + 1) * size * 4]) for y in range(size))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_ico.py LOGO.png OUT.ico")
    width, height, pixels = read_png(sys.argv[1])
    images = [write_png(size, scale(width, height, pixels, size)) for size in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, image in zip(SIZES, images):
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(sys.argv[2] + ".part", "wb") as out:
        out.write(header + entries + b"".join(images))
    os.replace(sys.argv[2] + ".part", sys.argv[2])


if __name__ == "__main__":
    main()
