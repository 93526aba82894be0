#!/usr/bin/python3
"""Writes small vector product format coverages for the VPF tests.

usage: make_vpf.py OUTDIR
       make_vpf.py --big N FOLDER   (a coverage of N roads for the bench:
                                     roadl.lft and its edges, as cov/)

OUTDIR/cov/     an untiled coverage: roads (roadl.lft with its index
                roadl.lfx; edge table edg/edx whose rows are stored out of
                id order), bridges (bridgep.pft; node table end of fixed
                rows stored out of id order), lakes joined to their nodes
                through lakep.pjt, place names (names.tft, txt/txx), and
                the value descriptions char.vdt and int.vdt
OUTDIR/tiled/   a tiled library: TILEREF/TILEREF.AFT naming tile folders
                "A" and "B\\C"; rivers/riverl.lft with a tile_id column;
                the edge table of tile B\\C written most significant byte
                first ("M")
OUTDIR/bad/     damaged tables (header length beyond the file, a text
                count of 2^31, a triplet key 0xFF cut short, an index
                count beyond its file)
"""
import os
import struct
import sys


def header(columns, order, desc, narrative):
    cols = "".join("%s=%s,%s,N,%s,-,-,-,:" % (n, t, c, n) for n, t, c in columns)
    text = (";" if order == ";" else order + ";") + desc + ";" + narrative + ";" + cols + ";"
    return text.encode()


def triplet(ident, tile, ext=None, order="<"):
    out = b""
    key = 0
    for shift, v in ((6, ident), (4, tile), (2, ext)):
        if v is None:
            continue
        if v < 256:
            key |= 1 << shift
            out += struct.pack("B", v)
        elif v < 65536:
            key |= 2 << shift
            out += struct.pack(order + "H", v)
        else:
            key |= 3 << shift
            out += struct.pack(order + "i", v)
    return bytes([key]) + out


def row(columns, values, order):
    e = ">" if order == "M" else "<"
    out = b""
    for (name, t, count), v in zip(columns, values):
        if t == "T":
            b = v.encode()
            if count == "*":
                out += struct.pack(e + "i", len(b)) + b
            else:
                out += b[:int(count)].ljust(int(count))
        elif t == "D":
            out += v.encode()[:20].ljust(20)
        elif t == "I":
            out += struct.pack(e + "i", v)
        elif t == "S":
            out += struct.pack(e + "h", v)
        elif t == "F":
            out += struct.pack(e + "f", v)
        elif t == "R":
            out += struct.pack(e + "d", v)
        elif t == "K":
            out += triplet(*v, order=e)
        elif t == "C":
            if count == "*":
                out += struct.pack(e + "i", len(v))
            for x, y in v:
                out += struct.pack(e + "ff", x, y)
        else:
            raise ValueError(t)
    return out


def table(columns, rows, order="L", desc="test table", narrative="-", stored=None):
    """The table's bytes and its index's bytes (None for fixed rows).
    stored: the order in which rows are laid out (ids stay in index order)."""
    e = ">" if order == "M" else "<"
    h = header(columns, order, desc, narrative)
    parts = [struct.pack(e + "i", len(h)) + h]
    at = len(parts[0])
    stored = stored or list(range(len(rows)))
    places = {}
    for i in stored:
        r = row(columns, rows[i], order)
        places[i] = (at, len(r))
        parts.append(r)
        at += len(r)
    out = b"".join(parts)
    index = struct.pack(e + "ii", len(rows), len(h) + 4) + b"".join(
        struct.pack(e + "ii", *places[i]) for i in range(len(rows)))
    variable = any(c == "*" or t == "K" for n, t, c in columns)
    return out, index if variable else None


def write(folder, name, columns, rows, **kw):
    os.makedirs(folder, exist_ok=True)
    data, index = table(columns, rows, **kw)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    if index is not None:
        with open(os.path.join(folder, name[:-1] + "x"), "wb") as f:
            f.write(index)


EDG = [("id", "I", 1), ("start_node", "I", 1), ("end_node", "I", 1), ("right_face", "K", 1),
       ("left_face", "K", 1), ("right_edge", "K", 1), ("left_edge", "K", 1), ("coordinates", "C", "*")]
END = [("id", "I", 1), ("containing_face", "I", 1), ("first_edge", "I", 1), ("coordinate", "C", 1)]
VDT = [("id", "I", 1), ("table", "T", 12), ("attribute", "T", 10), ("value", "T", 5), ("description", "T", 50)]


def coverage(out):
    cov = os.path.join(out, "cov")
    # Edges stored in the order 2, 3, 1: the index finds each by its id.
    edges = [[1, 1, 2, (1, 1), (1, 1), (2, 1), (3, 1), [(10.0, 20.0), (11.5, 21.25), (13.0, 20.0)]],
             [2, 2, 3, (1, 1), (1, 1), (300, 1), (1, 70000), [(13.0, 20.0), (14.0, 19.0)]],
             [3, 3, 1, (1, None), (1, None), (1, 1), (2, 1), [(14.0, 19.0), (10.0, 20.0), (9.5, 18.0), (9.0, 17.5)]]]
    write(cov, "edg", EDG, edges, stored=[1, 2, 0])
    roads = [("id", "I", 1), ("f_code", "T", 5), ("name", "T", "*"), ("lanes", "S", 1), ("width", "F", 1),
             ("edg_id", "I", 1)]
    write(cov, "roadl.lft", roads, [[1, "AP030", "Main Street", 2, 7.5, 2],
                                    [2, "AP050", "Trail", 1, 2.25, 3],
                                    [3, "AP030", "", 4, 12.0, 1]], desc="Roads")
    # Fixed-length node rows stored in id order 3, 1, 2 without an index.
    nodes = [[1, 0, 1, [(1.0, 2.0)]], [2, 0, 1, [(3.5, -4.25)]], [3, 0, 2, [(100.0, 50.0)]]]
    write(cov, "end", END, nodes, stored=[2, 0, 1])
    bridges = [("id", "I", 1), ("f_code", "T", 5), ("end_id", "I", 1)]
    write(cov, "bridgep.pft", bridges, [[1, "AQ040", 3], [2, "AQ040", 1], [3, "AQ045", 9]])
    # The second of three features names a node that does not exist.
    write(cov, "gapp.pft", bridges, [[1, "AQ040", 2], [2, "AQ040", 9], [3, "AQ045", 1]])
    lakes = [("id", "I", 1), ("depth", "I", 1)]
    write(cov, "lakep.pft", lakes, [[1, 5], [2, 12]])
    join = [("id", "I", 1), ("feature_id", "I", 1), ("tile_id", "S", 1), ("end_id", "I", 1)]
    write(cov, "lakep.pjt", join, [[1, 2, 1, 1], [2, 1, 1, 2]])
    txt = [("id", "I", 1), ("string", "T", "*"), ("shape_line", "C", "*")]
    write(cov, "txt", txt, [[1, "EAST TOWN", [(0.0, 0.0), (5.0, 0.0)]],
                            [2, "WEST TOWN", [(9.0, 1.0), (3.0, 1.0)]]])
    names = [("id", "I", 1), ("f_code", "T", 5), ("txt_id", "I", 1)]
    write(cov, "names.tft", names, [[1, "ZD040", 1], [2, "ZD040", 2]])
    # Lines without their edge table (in a folder of their own).
    lone = os.path.join(out, "noedg")
    write(lone, "roadl.lft", roads, [[1, "AP030", "Main Street", 2, 7.5, 2]], desc="Roads")
    # The same in a tiled library: no tile folder holds an edge table.
    write(os.path.join(out, "noedgtiled", "TILEREF"), "TILEREF.AFT",
          [("id", "I", 1), ("tile_name", "T", 8), ("fac_id", "I", 1)], [[1, "A", 1]])
    os.makedirs(os.path.join(out, "noedgtiled", "rivers", "A"), exist_ok=True)
    write(os.path.join(out, "noedgtiled", "rivers"), "riverl.lft", [("id", "I", 1), ("tile_id", "S", 1), ("edg_id", "I", 1)],
          [[1, 1, 1]])
    write(cov, "char.vdt", VDT, [[1, "roadl.lft", "f_code", "AP030", "Road"],
                                 [2, "roadl.lft", "f_code", "AP050", "Cart Track"],
                                 [3, "other.lft", "f_code", "AP050", "Not this one"],
                                 [4, "bridgep.pft", "f_code", "AQ040", "Bridge"]])


def tiled(out):
    lib = os.path.join(out, "tiled")
    write(os.path.join(lib, "TILEREF"), "TILEREF.AFT", [("id", "I", 1), ("tile_name", "T", 8), ("fac_id", "I", 1)],
          [[1, "A", 1], [2, "B\\C", 2]])
    # The tiles' face bounding rectangles (faces 1 and 2, the tiles'
    # fac_id).
    write(os.path.join(lib, "TILEREF"), "FBR", [("id", "I", 1), ("xmin", "F", 1), ("ymin", "F", 1),
                                               ("xmax", "F", 1), ("ymax", "F", 1)],
          [[1, 0.0, 0.0, 1.0, 1.0], [2, 50.0, 50.0, 63.0, 62.0]])
    riv = os.path.join(lib, "rivers")
    write(os.path.join(riv, "A"), "EDG", EDG,
          [[1, 1, 2, (1, 1), (1, 1), (1, 1), (1, 1), [(0.0, 0.0), (1.0, 1.0)]]])
    write(os.path.join(riv, "B", "C"), "EDG", EDG,
          [[1, 1, 2, (1, 2), (1, 2), (1, 2), (1, 2), [(50.0, 50.0), (51.0, 52.0)]],
           [2, 1, 2, (1, 2), (1, 2), (1, 2), (1, 2), [(60.0, 60.0), (61.0, 62.0), (63.0, 61.0)]]], order="M")
    rivers = [("id", "I", 1), ("tile_id", "S", 1), ("edg_id", "I", 1), ("name", "T", 8)]
    write(riv, "riverl.lft", rivers, [[1, 2, 2, "Big"], [2, 1, 1, "Small"], [3, 2, 1, "Other"]])
    # The first feature lies in a tile the tile reference does not name.
    # Dates: days with their time of day, and a text that is no date.
    dated = rivers + [("revised", "D", 1)]
    write(riv, "gapl.lft", dated, [[1, 7, 1, "Nowhere", "20240131123000.00000"], [2, 1, 1, "Small", "19991231063000"],
                                   [3, 2, 1, "Other", "unknown"]])


def damaged(out):
    bad = os.path.join(out, "bad")
    os.makedirs(bad, exist_ok=True)
    cols = [("id", "I", 1), ("name", "T", "*")]
    good, index = table(cols, [[1, "one"], [2, "two"]])
    hl = struct.unpack("<i", good[:4])[0]
    cases = {
        "header_beyond.lft": struct.pack("<i", len(good) + 10) + good[4:],
        "text_huge.lft": good[:4 + hl + 4] + struct.pack("<i", 2 ** 31 - 1) + good[4 + hl + 8:],
        "no_columns.lft": struct.pack("<i", 6) + b"L;a;b;;",
        "unknown_type.lft": table([("id", "I", 1), ("x", "Q", 1)], [])[0],
    }
    for name, data in cases.items():
        with open(os.path.join(bad, name), "wb") as f:
            f.write(data)
    # A triplet key asking for three 4-byte values, cut short.
    kt = [("id", "I", 1), ("ref", "K", 1)]
    data, _ = table(kt, [])
    with open(os.path.join(bad, "triplet_short.lft"), "wb") as f:
        f.write(data + struct.pack("<i", 1) + b"\xff\x01\x00")
    # An index that claims more rows than it holds.
    with open(os.path.join(bad, "index_count.lft"), "wb") as f:
        f.write(good)
    with open(os.path.join(bad, "index_count.lfx"), "wb") as f:
        f.write(struct.pack("<ii", 1000000, hl + 4) + index[8:])
    # An index pointing past the table.
    with open(os.path.join(bad, "index_past.lft"), "wb") as f:
        f.write(good)
    with open(os.path.join(bad, "index_past.lfx"), "wb") as f:
        f.write(index[:8] + struct.pack("<ii", len(good) + 100, 8) + index[16:])


def big(folder, n):
    """N roads, each with an edge of 2 to 6 points, laid out on a grid."""
    edges, roads = [], []
    for i in range(n):
        x, y = float(i % 1000), float(i // 1000)
        pts = [(x + 0.1 * k, y + 0.05 * (k % 2)) for k in range(2 + i % 5)]
        edges.append([i + 1, 1, 2, (1, 1), (1, 1), (1, 1), (1, 1), pts])
        roads.append([i + 1, "AP030" if i % 3 else "AP050", "Road %d" % i, 1 + i % 4, 2.5 + i % 7, i + 1])
    write(folder, "edg", EDG, edges)
    cols = [("id", "I", 1), ("f_code", "T", 5), ("name", "T", "*"), ("lanes", "S", 1), ("width", "F", 1),
            ("edg_id", "I", 1)]
    write(folder, "roadl.lft", cols, roads, desc="Roads")
    write(folder, "char.vdt", VDT, [[1, "roadl.lft", "f_code", "AP030", "Road"],
                                    [2, "roadl.lft", "f_code", "AP050", "Cart Track"]])


if __name__ == "__main__":
    if sys.argv[1] == "--big":
        big(sys.argv[3], int(sys.argv[2]))
        sys.exit(0)
    coverage(sys.argv[1])
    tiled(sys.argv[1])
    damaged(sys.argv[1])
