#!/usr/bin/python3
"""Writes small Arc/Info binary grid coverages (GDAL reads the format but
does not write it) with a tile of every coding, and GDAL's dump of each
(<folder>/hdr.adf.gdal.json, by ../../engine/formats/exchange/
gdal_raster_dump.py) that the tests compare with the engine's dump.

Each coverage is 20 x 12 cells in tiles of 8 x 4 cells (three tile columns,
the last one half used; three tile rows), 10 m cells, lower-left corner at
(300000, 5000000).

  ints1/   tiles coded 0x00, 0x01, 0x04, 0x08, 0x10, 0x20, 0xCF, 0xD7, 0xDF
  ints2/   tiles coded 0xE0, 0xF0, 0xF8, 0xFC, one missing from the index,
           0x08 with minimum sizes 1, 2 and 4 (negative minimum), 0x00 with
           no minimum, 0xDF with a run spanning tile rows; a run spanning tile rows
  floats/  float tiles, one missing

usage: make_coverages.py [FOLDER]   (default: this script's folder)
"""
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DUMP = os.path.join(HERE, "..", "..", "engine", "formats", "exchange", "gdal_raster_dump.py")
W, H, TW, TH = 20, 12, 8, 4
TPR, TPC = 3, 3
CELL, X0, Y0 = 10.0, 300000.0, 5000000.0
NCELLS = TW * TH


def be_min(v, size):
    if size == 0:
        return b""
    return v.to_bytes(size, "big", signed=True)


def int_tile(kind, minimum, data, minsize=4):
    body = bytes([kind, minsize]) + be_min(minimum, minsize) + data
    if len(body) % 2:
        body += b"\0"
    return struct.pack(">H", len(body) // 2) + body


def bits(values, width):
    out = bytearray()
    acc = 0
    n = 0
    for v in values:
        acc = (acc << width) | v
        n += width
        while n >= 8:
            out.append((acc >> (n - 8)) & 0xFF)
            n -= 8
    if n:
        out.append((acc << (8 - n)) & 0xFF)
    return bytes(out)


def header(cell_type):
    h = bytearray(308)
    h[0:8] = b"GRID1.2\0"
    struct.pack_into(">i", h, 16, cell_type)
    struct.pack_into(">dd", h, 256, CELL, CELL)
    struct.pack_into(">iiiii", h, 288, TPR, TPC, TW, 1, TH)
    return bytes(h)


def file_header(total_bytes):
    h = bytearray(100)
    h[0:8] = bytes([0, 0, 0x27, 0x0A, 0xFF, 0xFF, 0xFC, 0x14])
    struct.pack_into(">i", h, 24, total_bytes // 2)
    return bytes(h)


def write(folder, cell_type, tiles, sta=None):
    os.makedirs(folder, exist_ok=True)
    data = bytearray()
    index = bytearray()
    for t in tiles:
        if t is None:
            index += struct.pack(">ii", 0, 0)
            continue
        offset = 100 + len(data)
        data += t
        index += struct.pack(">ii", offset // 2, (len(t) - 2) // 2)
    with open(os.path.join(folder, "w001001.adf"), "wb") as fh:
        fh.write(file_header(100 + len(data)) + data)
    with open(os.path.join(folder, "w001001x.adf"), "wb") as fh:
        fh.write(file_header(100 + len(index)) + index)
    with open(os.path.join(folder, "hdr.adf"), "wb") as fh:
        fh.write(header(cell_type))
    with open(os.path.join(folder, "dblbnd.adf"), "wb") as fh:
        fh.write(struct.pack(">dddd", X0, Y0, X0 + W * CELL, Y0 + H * CELL))
    if sta is not None:
        with open(os.path.join(folder, "sta.adf"), "wb") as fh:
            fh.write(struct.pack(">dddd", sta[0], sta[1], 0, 0))
    out = subprocess.run(["/usr/bin/python3", DUMP, os.path.join(folder, "hdr.adf")],
                         check=True, capture_output=True).stdout
    with open(os.path.join(folder, "hdr.adf.gdal.json"), "wb") as fh:
        fh.write(out)
    aux = os.path.join(folder, "hdr.adf.aux.xml")
    if os.path.exists(aux):
        os.remove(aux)


def main(out):
    r = range(NCELLS)
    ints1 = [
        int_tile(0x00, 7, b""),
        int_tile(0x01, 5, bits([(i * 7 // 3) % 2 for i in r], 1)),
        int_tile(0x04, 10, bits([i % 16 for i in r], 4)),
        int_tile(0x08, -3, bytes((i * 9) % 256 for i in r)),
        int_tile(0x10, 100, b"".join(struct.pack(">H", 40000 + i * 11) for i in r)),
        int_tile(0x20, 0, b"".join(struct.pack(">i", -70000 + i * 1234) for i in r)),
        # 16-bit literals: 5 literals, 3 void, 24 literals
        int_tile(0xCF, 2, bytes([5]) + b"".join(struct.pack(">H", 300 + i) for i in range(5)) +
                 bytes([256 - 3]) + bytes([24]) + b"".join(struct.pack(">H", 1000 + i) for i in range(24))),
        # 8-bit literals: 10 void, 22 literals
        int_tile(0xD7, 50, bytes([256 - 10, 22]) + bytes(range(22))),
        # runs of the minimum: 12 minimum, 4 void, 16 minimum
        int_tile(0xDF, 77, bytes([12, 256 - 4, 16])),
    ]
    write(os.path.join(out, "ints1"), 1, ints1, sta=(-70000.0, 40441.0))
    ints2 = [
        int_tile(0xE0, 1, bytes([10]) + struct.pack(">i", -123456) + bytes([22]) + struct.pack(">i", 99)),
        int_tile(0xF0, -5, bytes([16]) + struct.pack(">h", 300) + bytes([16]) + struct.pack(">h", 1200)),
        int_tile(0xF8, 20, bytes([8, 1, 8, 2, 8, 3, 8, 4])),
        int_tile(0xFC, 30, bytes([20, 5, 12, 250])),
        None,
        int_tile(0x08, 1, bytes(range(32)), minsize=1),
        int_tile(0x08, -500, bytes(range(32)), minsize=2),
        int_tile(0x00, 0, b"", minsize=0),
        int_tile(0xDF, 3, bytes([20, 256 - 12])),
    ]
    write(os.path.join(out, "ints2"), 1, ints2, sta=(-123455.0, 1260.0))
    floats = []
    for t in range(9):
        if t == 4:
            floats.append(None)
            continue
        cells = b"".join(struct.pack(">f", 0.25 * i - t * 3.5) for i in r)
        floats.append(struct.pack(">H", len(cells) // 2) + cells)
    write(os.path.join(out, "floats"), 2, floats, sta=(-28.0, 7.75))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else HERE)
