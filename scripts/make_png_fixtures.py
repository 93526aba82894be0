#!/usr/bin/python3
"""Makes the PNG fixtures under tests/data/png (committed; the tests need no
Python). Run with Debian's python3 and python3-png:

    /usr/bin/python3 scripts/make_png_fixtures.py

Every colour type and bit depth, plain and Adam7-interlaced, is written by
pypng; the rows are then filtered again with the five filter types in turn
(pypng writes every row unfiltered) and the data split into IDAT chunks of
at most 97 bytes, so the decoder's filters and chunk joins are exercised.
The tests compare our decoder with libpng on these files.
"""
import os
import struct
import zlib

import png

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "png")

PAIRS = [(0, 1), (0, 2), (0, 4), (0, 8), (0, 16), (2, 8), (2, 16), (3, 1), (3, 2), (3, 4),
         (3, 8), (4, 8), (4, 16), (6, 8), (6, 16)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = [(0, 0, 8, 8), (0, 4, 8, 8), (4, 0, 8, 4), (0, 2, 4, 4), (2, 0, 4, 2), (0, 1, 2, 2),
         (1, 0, 2, 1)]


def sample(x, y, c, depth, seed):
    """A deterministic mix of gradients and noise over the full sample range."""
    top = (1 << depth) - 1
    v = (x * 37 + y * 91 + c * 53 + seed * 17 + (x * y * 7) ^ (y * 13)) % (top + 1)
    if (x + y) % 5 == 0:
        v = top - v
    return v


def rows_for(ctype, depth, w, h, seed=0, palette_size=None):
    ch = CHANNELS[ctype]
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            for c in range(ch):
                if ctype == 3:
                    row.append(sample(x, y, c, depth, seed) % palette_size)
                else:
                    row.append(sample(x, y, c, depth, seed))
        rows.append(row)
    return rows


def palette_for(depth, alpha=None):
    n = 1 << depth
    pal = []
    for i in range(n):
        entry = ((i * 67) % 256, (i * 151 + 30) % 256, (255 - i * 29) % 256)
        if alpha is not None:
            entry = entry + (alpha(i),)
        pal.append(entry)
    return pal


def write_pypng(path, ctype, depth, w, h, interlace, seed=0, **extra):
    kw = dict(width=w, height=h, bitdepth=depth, interlace=interlace)
    if ctype == 3:
        pal = extra.pop("palette", None) or palette_for(depth)
        kw["palette"] = pal
        rows = rows_for(ctype, depth, w, h, seed, palette_size=len(pal))
    else:
        kw["greyscale"] = ctype in (0, 4)
        kw["alpha"] = ctype in (4, 6)
        rows = rows_for(ctype, depth, w, h, seed)
    kw.update(extra)
    with open(path, "wb") as f:
        png.Writer(**kw).write(f, rows)


def chunks_of(data):
    pos = 8
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        yield data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n


def chunk(name, body):
    return struct.pack(">I", len(body)) + name + body + struct.pack(">I", zlib.crc32(name + body))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def refilter(raw, w, h, ctype, depth, interlace):
    """Unfiltered pypng rows (filter 0) re-filtered with type (row % 5)."""
    bpp = max(1, CHANNELS[ctype] * depth // 8)
    bits = CHANNELS[ctype] * depth

    def rowbytes(n):
        return (n * bits + 7) // 8

    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    out = bytearray()
    pos = 0
    k = 0
    for (ys, xs, dy, dx) in passes:
        pw = (w - xs + dx - 1) // dx if w > xs else 0
        nrows = len(range(ys, h, dy))
        n = rowbytes(pw)
        if n == 0:
            continue
        prev = bytearray(n)
        for _ in range(nrows):
            assert raw[pos] == 0
            r = raw[pos + 1:pos + 1 + n]
            pos += 1 + n
            f = k % 5
            k += 1
            line = bytearray(n)
            for i in range(n):
                left = r[i - bpp] if i >= bpp else 0
                up = prev[i]
                ul = prev[i - bpp] if i >= bpp else 0
                pred = [0, left, up, (left + up) // 2, paeth(left, up, ul)][f]
                line[i] = (r[i] - pred) & 255
            out.append(f)
            out += line
            prev = bytearray(r)
    assert pos == len(raw)
    return bytes(out)


def rewrite(path, interlace, idat_size=97):
    data = open(path, "rb").read()
    items = list(chunks_of(data))
    ihdr = items[0][1]
    w, h, depth, ctype = struct.unpack(">IIBB", ihdr[:10])
    raw = zlib.decompress(b"".join(body for name, body in items if name == b"IDAT"))
    z = zlib.compress(refilter(raw, w, h, ctype, depth, interlace), 9)
    out = bytearray(data[:8])
    written = False
    for name, body in items:
        if name == b"IDAT":
            if not written:
                for i in range(0, len(z), idat_size):
                    out += chunk(b"IDAT", z[i:i + idat_size])
                written = True
            continue
        out += chunk(name, body)
    open(path, "wb").write(bytes(out))


def main():
    os.makedirs(OUT, exist_ok=True)
    made = []
    for ctype, depth in PAIRS:
        for interlace in (False, True):
            name = "t%dd%02d%s.png" % (ctype, depth, "i" if interlace else "n")
            path = os.path.join(OUT, name)
            write_pypng(path, ctype, depth, 13, 11, interlace)
            rewrite(path, interlace)
            made.append(name)
    # Small Adam7 images whose later passes are empty.
    for w, h in ((1, 1), (3, 2), (2, 5)):
        name = "adam7_%dx%d.png" % (w, h)
        path = os.path.join(OUT, name)
        write_pypng(path, 2, 8, w, h, True)
        rewrite(path, True)
        made.append(name)
    # Transparency: a palette with partial alpha, a palette with one fully
    # transparent entry, a grey and an RGB transparent colour, 16-bit RGBA.
    extra = [
        ("trns_palette_partial.png", 3, 4, dict(palette=palette_for(4, lambda i: (i * 40) % 256))),
        ("trns_palette_bit.png", 3, 8,
         dict(palette=palette_for(3, lambda i: 0 if i == 2 else 255))),
        ("trns_grey.png", 0, 8, dict(transparent=25)),
        ("trns_rgb.png", 2, 8, dict(transparent=(10, 20, 30))),
        ("rgba16.png", 6, 16, {}),
        ("phys.png", 2, 8, dict(x_pixels_per_unit=7874, y_pixels_per_unit=3937, unit_is_meter=True)),
    ]
    for name, ctype, depth, kw in extra:
        path = os.path.join(OUT, name)
        write_pypng(path, ctype, depth, 13, 11, False, seed=3, **kw)
        rewrite(path, False)
        made.append(name)
    print("made %d files in %s" % (len(made), os.path.normpath(OUT)))


if __name__ == "__main__":
    main()
