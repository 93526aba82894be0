#!/usr/bin/python3
"""Makes the DLG fixture of this folder.

roads.opt  an optional-format file (80-character records, no line ends): the
           14 header records, the category record, two nodes and an area
           with their attribute records, and two lines (one of four points
           over two coordinate records) with theirs. Coordinates have two
           decimals, as the layer writes them.

Run with python3 from any folder.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def rec(s):
    assert len(s) <= 80, s
    return s.ljust(80)


header = [
    "ROADS TEST QUADRANGLE",
    "                                         0           Unknown    0",
    "                                            01,  01  202,  02    bbbbbbbb",
    "     3     1    16     2     0.00000000000     4     0     4     1  1  0",
] + ["     0.000000000000000       0.000000000000000       0.000000000000000"] * 5 + [
    "   1.00000000000     0.00000000000     0.00000000000     0.00000000000",
    "SW       000000000  0000000000         000000000  0000000000",
    "NW       000000000  0000000000         000000000  0000000000",
    "NE       000000000  0000000000         000000000  0000000000",
    "SE       000000000  0000000000         000000000  0000000000",
]
nodes, areas, lines = 2, 1, 2
category = "%-24s%6d%6d 01 %6d%6d 010%6d%6d 000%6d%2d" % ("ROADS AND TRAILS", nodes, nodes, areas, areas, lines,
                                                         lines, 0, 0)


def point(letter, n, x, y):
    return "%s%5d%12.2f%12.2f%6d%6d%6d%6d%6d%6d" % (letter, n, x, y, 0, 1, 0, 3, 0, 0)


def codes(*values):
    return "".join("%6d" % v for v in values)


def line(n, pts):
    out = ["%s%5d%6d%6d%6d%6d%12s%6d%6d%6d" % ("L", n, 0, 0, 0, 0, "", len(pts), 3, 0)]
    for i in range(0, len(pts), 3):
        out.append("".join("%12.2f%12.2f" % p for p in pts[i:i + 3]))
    return out


records = header + [category]
records += [point("N", 1, 100.25, 200.5), codes(50, 412, 0, 0, 0, 0)]
records += [point("N", 2, -10.75, 33.0), codes(90, 101, 0, 0, 0, 0)]
records += [point("A", 1, 150.0, 250.0), codes(50, 421, 0, 0, 0, 0)]
records += line(1, [(100.25, 200.5), (120.0, 210.0), (140.5, 230.25), (-10.75, 33.0)]) + [codes(170, 201, 0, 0, 0, 0)]
records += line(2, [(0.0, 0.0), (5.5, 5.5)]) + [codes(180, 201, 190, 202, 0, 0)]
assert len(header) == 14
with open(os.path.join(HERE, "roads.opt"), "wb") as f:
    f.write("".join(rec(r) for r in records).encode("ascii"))
