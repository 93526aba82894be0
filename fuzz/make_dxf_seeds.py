#!/usr/bin/python3
"""Writes the small seeds of the DXF fuzz target (fuzz/seeds/cadxml_dxf):
drawings of a few hundred bytes to a few kilobytes, each in the text form and
in the binary form (two-byte group codes, values as the group-code type table
gives them), so that every run spends its time in the readers, not in long
headers. The entity seeds hold, a few each, every entity the layer reads
(with layers switched off and frozen and a line type); the block seeds hold a
repeated reference (MINSERT), nested references, a block that inserts
itself and a reference bomb that the drawing's bounds refuse. One more seed
is kept as fuzzing found it, not written here: minsert_grid.bin.dxf, a
binary MINSERT of 2236 x 188 lines from 311 bytes.
usage: fuzz/make_dxf_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "seeds", "cadxml_dxf")


def kind(code):
    def within(a, b):
        return a <= code <= b
    if within(10, 59) or within(110, 149) or within(210, 239) or within(460, 469) or within(1010, 1059):
        return "d"
    if within(60, 79) or within(170, 179) or within(270, 289) or within(370, 389) or within(400, 409) \
            or within(1060, 1070):
        return "h"
    if within(90, 99) or within(420, 429) or within(440, 459) or code == 1071:
        return "i"
    if within(160, 169):
        return "q"
    if within(290, 299):
        return "b"
    return "s"


def groups(text):
    lines = text.strip("\n").split("\n")
    return [(int(lines[i]), lines[i + 1]) for i in range(0, len(lines) - 1, 2)]


def binary(text):
    out = bytearray(b"AutoCAD Binary DXF\r\n\x1a\x00")
    for code, value in groups(text):
        out += struct.pack("<h", code)
        k = kind(code)
        if k == "d":
            out += struct.pack("<d", float(value))
        elif k == "h":
            out += struct.pack("<h", int(value))
        elif k == "i":
            out += struct.pack("<i", int(value))
        elif k == "q":
            out += struct.pack("<q", int(value))
        elif k == "b":
            out += struct.pack("<B", int(value))
        else:
            out += value.encode("latin-1") + b"\x00"
    return bytes(out)


def g(*pairs):
    return "".join("%s\n%s\n" % (pairs[i], pairs[i + 1]) for i in range(0, len(pairs), 2))


def drawing(entities, blocks="", tables="", extents=False):
    s = g(0, "SECTION", 2, "HEADER", 9, "$ACADVER", 1, "AC1015")
    if extents:
        s += g(9, "$EXTMIN", 10, -100, 20, -100, 30, 0, 9, "$EXTMAX", 10, 100, 20, 100, 30, 0)
    s += g(0, "ENDSEC")
    if tables:
        s += g(0, "SECTION", 2, "TABLES") + tables + g(0, "ENDSEC")
    if blocks:
        s += g(0, "SECTION", 2, "BLOCKS") + blocks + g(0, "ENDSEC")
    return s + g(0, "SECTION", 2, "ENTITIES") + entities + g(0, "ENDSEC", 0, "EOF")


TABLES = (g(0, "TABLE", 2, "LTYPE", 0, "LTYPE", 2, "DASHDOT", 3, "Dash dot", 72, 65, 73, 2, 40, 1.0, 49, 0.5, 49, -0.5,
            0, "ENDTAB")
          + g(0, "TABLE", 2, "LAYER", 0, "LAYER", 2, "OFF", 70, 0, 62, -3, 6, "DASHDOT", 370, 35,
              0, "LAYER", 2, "FROZEN", 70, 1, 62, 4, 0, "LAYER", 2, "ON", 70, 0, 62, 5, 0, "ENDTAB"))

POINTS = (
    g(0, "POINT", 8, "ON", 10, 1, 20, 2, 30, 3, 1001, "ADE", 1002, "{", 1000, "PATH=C:\\a\\b", 1002, "}")
    + g(0, "TEXT", 8, "ON", 10, 1, 20, 1, 40, 2, 50, 30, 72, 2, 73, 1, 11, 3, 21, 3, 1, "a\\Pb")
    + g(0, "MTEXT", 8, "ON", 10, 1, 20, 1, 40, 2, 71, 7, 1, "{\\fArial|b0;x\\Py}"))
LINES = (
    g(0, "LINE", 5, "1F", 8, "OFF", 62, 1, 10, 0, 20, 0, 11, 10, 21, 5)
    + g(0, "ARC", 8, "ON", 10, 0, 20, 0, 40, 5, 50, 350, 51, 10, 210, 0, 220, 0, 230, -1)
    + g(0, "CIRCLE", 8, "FROZEN", 10, 1, 20, 1, 40, 2)
    + g(0, "ELLIPSE", 8, "ON", 10, 0, 20, 0, 11, 4, 21, 0, 40, 0.5, 41, 0, 42, 3.14))
FACES = (
    g(0, "SOLID", 8, "ON", 10, 0, 20, 0, 11, 1, 21, 0, 12, 0, 22, 1, 13, 1, 23, 1)
    + g(0, "3DFACE", 8, "ON", 10, 0, 20, 0, 11, 1, 21, 0, 12, 1, 22, 1, 13, 0, 23, 1, 70, 1)
    + g(0, "SPLINE", 8, "ON", 71, 3, 72, 8, 73, 4, 40, 0, 40, 0, 40, 0, 40, 0, 40, 1, 40, 1, 40, 1, 40, 1,
        10, 0, 20, 0, 10, 1, 20, 2, 10, 3, 20, 2, 10, 4, 20, 0))
POLYLINES = (
    g(0, "LWPOLYLINE", 8, "ON", 90, 3, 70, 1, 10, 0, 20, 0, 42, 1, 10, 2, 20, 0, 10, 2, 20, 2)
    + g(0, "POLYLINE", 8, "ON", 66, 1, 70, 0, 0, "VERTEX", 8, "ON", 10, 0, 20, 0, 42, -0.5,
        0, "VERTEX", 8, "ON", 10, 3, 20, 0, 0, "SEQEND")
    + g(0, "POLYLINE", 8, "ON", 66, 1, 70, 64, 71, 4, 72, 1,
        0, "VERTEX", 8, "ON", 10, 0, 20, 0, 70, 192, 0, "VERTEX", 8, "ON", 10, 1, 20, 0, 70, 192,
        0, "VERTEX", 8, "ON", 10, 1, 20, 1, 70, 192, 0, "VERTEX", 8, "ON", 10, 0, 20, 1, 70, 192,
        0, "VERTEX", 8, "ON", 70, 128, 71, 1, 72, 2, 73, 3, 74, -4, 0, "SEQEND"))
HATCH = (
    g(0, "HATCH", 8, "ON", 10, 0, 20, 0, 30, 0, 2, "SOLID", 70, 1, 71, 0, 91, 2,
        92, 1, 93, 2, 72, 1, 10, 0, 20, 0, 11, 4, 21, 0, 72, 2, 10, 2, 20, 0, 40, 2, 50, 0, 51, 180, 73, 1, 97, 0,
        92, 3, 72, 1, 73, 1, 93, 3, 10, 1, 20, 0.5, 42, 0.3, 10, 2, 20, 0.5, 10, 1.5, 20, 1, 97, 0,
        75, 0, 76, 1, 98, 0))

# A block of a line and an arc, repeated in rows and columns.
BLOCK_B = g(0, "BLOCK", 2, "B", 70, 0, 10, 1, 20, 1, 30, 0,
            0, "LINE", 8, "0", 62, 0, 10, 1, 20, 1, 11, 3, 21, 1, 0, "ARC", 8, "0", 10, 1, 20, 1, 40, 1, 50, 0, 51, 90,
            0, "ENDBLK")
MINSERT = drawing(g(0, "INSERT", 8, "ON", 62, 2, 2, "B", 10, 10, 20, 10, 41, 2, 42, 1, 50, 30,
                    70, 2, 71, 2, 44, 5, 45, 4), BLOCK_B)

# N holds B turned, M holds N scaled and mirrored; S inserts itself and B.
NESTED_BLOCKS = (BLOCK_B
                 + g(0, "BLOCK", 2, "N", 70, 0, 10, 0, 20, 0, 0, "INSERT", 8, "OFF", 2, "B", 10, 5, 20, 0, 50, 90,
                     0, "ENDBLK")
                 + g(0, "BLOCK", 2, "M", 70, 0, 10, 0, 20, 0, 0, "INSERT", 8, "0", 2, "N", 10, 0, 20, 0, 41, 2,
                     42, 2, 210, 0, 220, 0, 230, -1, 0, "ENDBLK")
                 + g(0, "BLOCK", 2, "S", 70, 0, 10, 0, 20, 0, 0, "LINE", 8, "0", 10, 0, 20, 0, 11, 1, 21, 1,
                     0, "INSERT", 8, "0", 2, "S", 0, "INSERT", 8, "0", 2, "B", 0, "ENDBLK"))
NESTED = drawing(g(0, "LINE", 8, "ON", 10, 0, 20, 0, 11, 1, 21, 1, 0, "INSERT", 8, "ON", 2, "M", 10, 100, 20, 0)
                 + g(0, "INSERT", 8, "ON", 2, "S", 10, 0, 20, 50) + g(0, "POINT", 8, "ON", 10, 7, 20, 7),
                 NESTED_BLOCKS)

# A reference bomb: one line repeated 2236 x 2236 times.
BOMB = drawing(g(0, "INSERT", 8, "0", 2, "B", 10, 0, 20, 0, 70, 2236, 71, 2236, 44, 1, 45, 1),
               g(0, "BLOCK", 2, "B", 70, 0, 10, 0, 20, 0, 0, "LINE", 8, "0", 10, 0, 20, 0, 11, 1, 21, 1,
                 0, "ENDBLK"))

SEEDS = {"points": drawing(POINTS, "", TABLES), "lines": drawing(LINES, "", TABLES, True), "faces": drawing(FACES),
         "polylines": drawing(POLYLINES), "hatch": drawing(HATCH), "minsert": MINSERT, "nested": NESTED, "bomb": BOMB}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, text in SEEDS.items():
        with open(os.path.join(OUT, name + ".dxf"), "w", newline="\n") as f:
            f.write(text)
        with open(os.path.join(OUT, name + ".bin.dxf"), "wb") as f:
            f.write(binary(text))


if __name__ == "__main__":
    main()
