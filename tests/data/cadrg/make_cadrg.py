#!/usr/bin/python3
"""Writes a small CADRG data set of our own making: a table of contents
(A.TOC, bare RPF) and frame files of 1536 x 1536 pixels (NITF 2.1 files
holding the RPF sections in an RPFIMG extension and the vector-quantised
codes as the image data), as the tests need them.

usage: make_cadrg.py OUTDIR [OPTIONS-JSON]

Options (all optional):
  "little": true        every multi-byte field little-endian (order byte 1)
  "colors": 217         colour table of 217 entries (the last transparent)
  "missing": [[r, c]]   subframes left out (a mask table is written)
  "path": "./"          the path record of every frame
  "rects": [{"scale": "1:250K", "ns": 1, "ew": 2, "nw": [lat, lon],
             "size": [dlat, dlon], "seed": 0, "skip": [[row, col]]}]
  "clash": true         colour 7 of every frame is the key colour (1, 8, 22)
  "index": N            every fifth lookup value of table 0 is the index N
  "bare": true          frames without the NITF wrapping (header at 0)
  "nitf_toc": true      the table of contents wrapped in a NITF file
  "shared_table": true  the four lookup records name one table (small frames)
A rectangle with "one_file": true names one frame file for all its frames.
The colours of a frame depend on its rectangle only (frames of one group
share their colour table, as GDAL expects).

Pixel (x, y) of a frame takes the colour of index
table[y % 4][code(x, y)][x % 4] where the codes, tables and colours follow
from the rectangle's seed and the frame's row and column, so that every
frame and subframe differs.
"""
import json
import os
import struct
import sys


def pad(text, n):
    b = text.encode("ascii") if isinstance(text, str) else text
    assert len(b) <= n, (text, n)
    return b + b" " * (n - len(b))


def num(v, n):
    t = str(v).rjust(n, "0").encode("ascii")
    assert len(t) == n
    return t


class Fields:
    def __init__(self, little):
        self.e = "<" if little else ">"
        self.order = b"\x01" if little else b"\x00"

    def p(self, fmt, *v):
        return struct.pack(self.e + fmt, *v)

    def rpf_header(self, name, location):
        h = (self.order + self.p("H", 48) + name.rjust(12).encode("ascii") + b"0" +
             pad("MIL-C-89038", 15) + b"19941006" + b"U" + b"  " + b"  " + self.p("I", location))
        assert len(h) == 48
        return h

    def locations(self, base, records):
        """A location section at base: records (id, length, offset)."""
        head = self.p("HIHHI", 14 + 10 * len(records), 14, len(records), 10, sum(r[1] for r in records))
        return head + b"".join(self.p("HII", i, n, o) for (i, n, o) in records)


def security():
    s = (b"U" + pad("", 2) + pad("", 11) + pad("", 2) + pad("", 20) + pad("", 2) + pad("", 8) +
         pad("", 4) + b" " + pad("", 8) + pad("", 43) + b" " + pad("", 40) + b" " + pad("", 8) + pad("", 15))
    assert len(s) == 167
    return s


def nitf(udhd_tre, image_subheader_fn, image_data):
    """A NITF 2.1 file of one image; image_subheader_fn(start) builds the
    image subheader given the file offset where it starts."""
    h = (b"NITF02.10" + b"03" + b"BF01" + pad("CCGEN", 10) + b"20260101000000" + pad("", 80) + security() +
         b"00000" + b"00000" + b"0" + b"\x00\x00\x00" + pad("", 24) + pad("", 18))
    assert len(h) == 342
    hl = 342 + 12 + 6 + 3 + 16 + 15 + 5 + 3 + len(udhd_tre) + 5
    sub = image_subheader_fn(hl)
    fl = hl + len(sub) + len(image_data)
    h += (num(fl, 12) + num(hl, 6) + b"001" + num(len(sub), 6) + num(len(image_data), 10) +
          b"000" * 5 + num(len(udhd_tre) + 3, 5) + b"000" + udhd_tre + b"00000")
    assert len(h) == hl
    return h + sub + image_data


def igeolo(coverage):
    """Corners (upper left, upper right, lower right, lower left) as
    decimal degrees."""
    nwlat, nwlon, swlat, swlon, nelat, nelon, selat, selon = coverage[:8]

    def dd(lat, lon):
        return ("%+07.3f%+08.3f" % (lat, lon)).encode("ascii")
    return dd(nwlat, nwlon) + dd(nelat, nelon) + dd(selat, selon) + dd(swlat, swlon)


def nitf_header_only(udhd_tre, body_len):
    """A NITF 2.1 file header of no segments holding udhd_tre, for a file
    whose body of body_len bytes follows the header."""
    h = (b"NITF02.10" + b"03" + b"BF01" + pad("CCGEN", 10) + b"20260101000000" + pad("", 80) + security() +
         b"00000" + b"00000" + b"0" + b"\x00\x00\x00" + pad("", 24) + pad("", 18))
    hl = 342 + 12 + 6 + 3 + 15 + 5 + 3 + len(udhd_tre) + 5
    h += (num(hl + body_len, 12) + num(hl, 6) + b"000" + b"000" * 5 + num(len(udhd_tre) + 3, 5) + b"000" +
          udhd_tre + b"00000")
    assert len(h) == hl
    return h


def image_subheader(colors, coverage, rpfimg_fn, start):
    s = (b"IM" + pad("CADRG", 10) + b"20260101000000" + pad("", 17) + pad("", 80) + security() + b"0" +
         pad("", 42) + num(1536, 8) + num(1536, 8) + b"INT" + pad("RGB/LUT", 8) + pad("MAP", 8) + b"08" +
         b"R" + b"D" + igeolo(coverage) + b"0" + b"C4" + b"    " + b"1")
    n = min(len(colors), 216)
    s += b"LU" + pad("", 6) + b"N" + pad("", 3) + b"3" + num(n, 5)
    for k in range(3):
        s += bytes(c[k] for c in colors[:n])
    s += b"0" + b"B" + b"0006" + b"0006" + b"0256" + b"0256" + b"08" + b"001" + b"000" + b"0000000000" + b"1.0 "
    s += b"00000"
    # The extension's data starts after IXSHDL (5), IXSOFL (3), tag (6) and length (5).
    data_at = start + len(s) + 5 + 3 + 11
    tre_data = rpfimg_fn(data_at)
    tre = b"RPFIMG" + num(len(tre_data), 5) + tre_data
    s += num(len(tre) + 3, 5) + b"000" + tre
    return s


def frame_content(seed, palette_seed, colors_n, clash, index, missing):
    tables = []
    for t in range(4):
        tab = bytearray()
        for c in range(4096):
            for k in range(4):
                v = (c * 7 + t * 13 + k * 31 + seed * 11) % 200
                if index is not None and t == 0 and (c * 4 + k) % 5 == 0:
                    v = index
                tab.append(v)
        tables.append(bytes(tab))
    colors = []
    for i in range(colors_n):
        colors.append(((i * 37 + palette_seed * 3) % 256, (i * 11 + 40) % 256, (i * 5 + palette_seed * 17) % 256, 0))
    if clash:
        colors[7] = (1, 8, 22, 0)
    codes = bytearray()
    for sf in range(36):
        if tuple(divmod(sf, 6)) in missing:
            continue
        for r in range(64):
            vals = [(sf * 131 + r * 64 + j * 17 + seed * 29) % 4096 for j in range(64)]
            for j in range(0, 64, 2):
                a, b = vals[j], vals[j + 1]
                codes += bytes([a >> 4, ((a & 0xF) << 4) | (b >> 8), b & 0xFF])
    return tables, colors, bytes(codes)


def frame_file(f, name, rect, coverage, content, missing, colors_n, bare, shared_table=False):
    tables, colors, codes = content
    if shared_table:
        tables = tables[:1]

    def rpf(base):
        # Sections after the location section, each at a known offset.
        ids = [130, 131, 132, 134, 135, 136, 137, 138, 140]
        loc_len = 14 + 10 * len(ids)
        parts = []
        cov = b"".join(f.p("d", v) for v in coverage)
        comp = f.p("HHH", 1, 4, 0)
        lookup = f.p("IH", 6, 14) + b"".join(
            f.p("HIHHI", t + 1, 4096, 4, 8, 62 + (0 if shared_table else t * 16384)) for t in range(4))
        lookup += b"".join(tables)
        colsec = bytes([1, 0]) + pad("", 12)
        cmap = f.p("IH", 6, 17) + f.p("HIBHII", 2, colors_n, 4, 0, 23, 0)
        cmap += b"".join(bytes(c) for c in colors)
        mask_offset = 6 if missing else 0xFFFFFFFF
        desc = f.p("HHHHHHIIII", 1, 36, 1, 1, 6, 6, 256, 256, mask_offset, 0xFFFFFFFF)
        disp = f.p("IIB", 64, 64, 12)
        mask = f.p("HHH", 4, 0, 0)
        at = 0
        for sf in range(36):
            if tuple(divmod(sf, 6)) in missing:
                mask += f.p("I", 0xFFFFFFFF)
            else:
                mask += f.p("I", at)
                at += 6144
        parts = [(130, cov), (131, comp), (132, lookup), (134, colsec), (135, cmap), (136, desc), (137, disp),
                 (138, mask)]
        recs, blob, pos = [], b"", base + loc_len
        for i, data in parts:
            recs.append((i, len(data), pos))
            blob += data
            pos += len(data)
        return recs, blob, pos

    if bare:
        head = f.rpf_header(name, 48)
        recs, blob, end = rpf(48)
        recs.append((140, len(codes), end))
        return head + f.locations(48, recs) + blob + codes

    state = {}

    def rpfimg(data_at):
        recs, blob, _ = rpf(data_at)
        state["recs"], state["blob"], state["at"] = recs, blob, data_at
        return f.locations(data_at, recs + [(140, len(codes), 0)]) + blob

    # Two passes: the image data's offset is known once the headers are.
    udhd = b"RPFHDR00048" + f.rpf_header(name, 0)
    first = nitf(udhd, lambda s: image_subheader(colors, coverage, rpfimg, s), codes)
    data_start = len(first) - len(codes)
    udhd = b"RPFHDR00048" + f.rpf_header(name, state["at"])

    def rpfimg2(data_at):
        recs, blob, _ = rpf(data_at)
        return f.locations(data_at, recs + [(140, len(codes), data_start)]) + blob

    out = nitf(udhd, lambda s: image_subheader(colors, coverage, rpfimg2, s), codes)
    assert len(out) == len(first)
    return out


def write_set(outdir, opts):
    f = Fields(opts.get("little", False))
    colors_n = opts.get("colors", 216)
    missing = {tuple(m) for m in opts.get("missing", [])}
    path = opts.get("path", "./")
    rects = opts.get("rects", [{"scale": "1:250K", "ns": 1, "ew": 2, "nw": [46.0, 7.0], "size": [0.5, 1.0]}])
    os.makedirs(outdir, exist_ok=True)
    frames = []  # (rect, row, col, name)
    bounds = b""
    for ri, r in enumerate(rects):
        lat, lon = r["nw"]
        dlat, dlon = r["size"]
        ns, ew = r["ns"], r["ew"]
        vi, hi = dlat / (ns * 1536), dlon / (ew * 1536)
        bounds += (pad("CADRG", 5) + pad("55:1", 5) + pad(r["scale"], 12) + b"1" + pad("CCGEN", 5) +
                   b"".join(f.p("d", v) for v in (lat, lon, lat - dlat, lon, lat, lon + dlon, lat - dlat,
                                                  lon + dlon, 100.0, 100.0, vi, hi)) + f.p("II", ns, ew))
        skip = {tuple(s) for s in r.get("skip", [])}
        for row in range(ns):
            for col in range(ew):
                if (row, col) in skip:
                    continue
                name = "F%d%03d%03d.TL1" % (ri, row, col)
                if r.get("one_file"):
                    name = "F%d.TL1" % ri
                seed = r.get("seed", ri * 5) + row * 3 + col
                if r.get("one_file"):
                    seed = r.get("seed", ri * 5)
                south = lat - dlat + row * dlat / ns
                west = lon + col * dlon / ew
                cov = (south + dlat / ns, west, south, west, south + dlat / ns, west + dlon / ew, south,
                       west + dlon / ew, 100.0, 100.0, vi, hi)
                content = frame_content(seed, r.get("seed", ri * 5), colors_n, opts.get("clash", False), opts.get("index"), missing)
                data = frame_file(f, name, r, cov, content, missing, colors_n, opts.get("bare", False),
                                  opts.get("shared_table", False))
                folder = os.path.join(outdir, *[p for p in path.replace("\\", "/").split("/") if p not in ("", ".")])
                if ".." not in path and not os.path.exists(os.path.join(folder, name)):
                    os.makedirs(folder, exist_ok=True)
                    with open(os.path.join(folder, name), "wb") as out:
                        out.write(data)
                frames.append((ri, row, col, name, data))
    # The table of contents.
    n_frames = len(frames)
    path_rec = f.p("H", len(path)) + path.encode("ascii")
    nitf_toc = opts.get("nitf_toc", False)
    # The wrapped table: the RPF header inside the NITF header's user data.
    head_len = len(nitf_header_only(b"RPFHDR00048" + b"\0" * 48, 0)) if nitf_toc else 48
    loc_len = 14 + 10 * 4
    bnd_sec = head_len + loc_len
    bnd_tab = bnd_sec + 8
    idx_sec = bnd_tab + len(bounds)
    idx_tab = idx_sec + 13
    path_at = n_frames * 33
    index = b""
    for (ri, row, col, name, _) in frames:
        index += (f.p("HHHI", ri, row, col, path_at) + pad(name, 12) + pad("", 6) + b"U" + b"  " + b"  ")
    toc = b"" if nitf_toc else f.rpf_header("A.TOC", head_len)
    toc += f.locations(head_len, [(148, 8, bnd_sec), (149, len(bounds), bnd_tab), (150, 13, idx_sec),
                                  (151, len(index) + len(path_rec), idx_tab)])
    toc += f.p("IHH", 0, len(rects), 132) + bounds
    toc += b"U" + f.p("IIHH", 0, n_frames, 1, 33) + index + path_rec
    if nitf_toc:
        toc = nitf_header_only(b"RPFHDR00048" + f.rpf_header("A.TOC", head_len), len(toc)) + toc
    with open(os.path.join(outdir, "A.TOC"), "wb") as out:
        out.write(toc)
    return frames


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.stderr.write(__doc__)
        sys.exit(2)
    write_set(sys.argv[1], json.loads(sys.argv[2]) if len(sys.argv) == 3 else {})
