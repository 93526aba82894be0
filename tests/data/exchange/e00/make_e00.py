#!/usr/bin/python3
"""Makes the Arc/Info export fixtures of this folder.

cover.e00      a small polygon coverage in single precision: five arcs, two
               label points, three polygon records (the outside polygon, a
               square with a hole made of a reversed arc, and a polygon whose
               only arc does not close), a projection section, and the arc
               and polygon attribute tables with every INFO item type (a
               polygon record is longer than 80 characters, so it wraps)
cover3.e00     the same coverage in double precision
coverz.e00     cover.e00 in the compressed form (written by compress() below)
coverz3.e00    cover3.e00 compressed

With python3-gdal present, OGR's dump of each plain file's layers is kept
beside it as <name>.<LAYER>.ogr.json (ogr_dump.py), so the tests need no GDAL.

Run with /usr/bin/python3 from any folder.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DUMP = os.path.join(HERE, "..", "..", "..", "engine", "formats", "exchange", "ogr_dump.py")

ARCS = [
    [(0, 0), (10, 0), (10, 10)],
    [(10, 10), (0, 10), (0, 0)],
    [(2, 2), (4, 2), (4, 4), (2, 4), (2, 2)],
    [(20, 0), (30, 0), (30, 10)],
    [(12, 0), (14.5, 0.25)],
]
LABELS = [(5, 5, 2), (25, 5, 3)]  # x, y, polygon
POLYGONS = [[-2, -1], [1, 2, 0, -3], [4]]


def real(v, dbl):
    return ("%21.14E" if dbl else "%14.7E") % v


def item(name, width, position, out_width, decimals, itype, index):
    line = list(" " * 80)

    def put(at, text):
        line[at:at + len(text)] = list(text)
    put(0, "%-16s" % name)
    put(16, "%3d" % width)
    put(19, "-1")
    put(21, "%4d" % position)
    put(25, "4-1")
    put(28, "%4d" % out_width)
    put(32, "%2d" % decimals)
    put(34, "%3d" % itype)
    put(37, "-1  -1  -1-1")
    put(65, "%4d-" % index)
    return "".join(line).rstrip()


def wrap(record):
    """An INFO record: 80 characters a line, trailing blanks cut."""
    lines = [record[i:i + 80] for i in range(0, len(record), 80)] or [""]
    return [l.rstrip() for l in lines]


def coverage(dbl):
    p = "3" if dbl else "2"
    out = ["EXP  0 /HOME/TEST/COVER.E00"]
    out.append("ARC  " + p)
    for i, pts in enumerate(ARCS):
        out.append("%10d%10d%10d%10d%10d%10d%10d" % (i + 1, 100 + i, i + 1, i + 2, 1, 2, len(pts)))
        per = 1 if dbl else 2
        for k in range(0, len(pts), per):
            out.append("".join(real(x, dbl) + real(y, dbl) for x, y in pts[k:k + per]))
    out.append("%10d%10d%10d%10d%10d%10d%10d" % (-1, 0, 0, 0, 0, 0, 0))
    out.append("LAB  " + p)
    for i, (x, y, poly) in enumerate(LABELS):
        out.append("%10d%10d" % (i + 1, poly) + real(x, dbl) + real(y, dbl))
        box = [real(x, dbl) + real(y, dbl), real(x, dbl) + real(y, dbl)]
        out.extend(box if dbl else ["".join(box)])
    out.append("%10d%10d" % (-1, 0) + real(0, dbl) + real(0, dbl))
    out.append("PRJ  " + p)
    out.append("Projection    GEOGRAPHIC")
    out.append("Units         DD")
    out.append("~")
    out.append("EOP")
    out.append("PAL  " + p)
    for arcs in POLYGONS:
        if dbl:
            out.append("%10d" % len(arcs) + real(0, dbl) + real(0, dbl))
            out.append(real(30, dbl) + real(10, dbl))
        else:
            out.append("%10d" % len(arcs) + real(0, dbl) + real(0, dbl) + real(30, dbl) + real(10, dbl))
        for k in range(0, len(arcs), 2):
            out.append("".join("%10d%10d%10d" % (a, 0, 0) for a in arcs[k:k + 2]))
    out.append("%10d%10d%10d%10d%10d%10d%10d" % (-1, 0, 0, 0, 0, 0, 0))
    out.append("IFO  " + p)
    # Arcs: the four node and polygon numbers (binary integers), the
    # length (binary float), a text and an integer text.
    out.append("%-32sXX%4d%4d%4d%10d" % ("COVER.AAT", 7, 7, 37, len(ARCS)))
    for k, name in enumerate(("FNODE#", "TNODE#", "LPOLY#", "RPOLY#")):
        out.append(item(name, 4, 1 + 4 * k, 5, -1, 50, 1 + k))
    out.append(item("LENGTH", 4, 17, 12, 3, 60, 5))
    out.append(item("NAME", 8, 21, 8, -1, 20, 6))
    out.append(item("K", 5, 29, 5, -1, 30, 7))
    for i, pts in enumerate(ARCS):
        length = sum(((x2 - x1) ** 2 + (y2 - y1) ** 2) ** 0.5 for (x1, y1), (x2, y2) in zip(pts, pts[1:]))
        rec = "%11d%11d%11d%11d" % (i + 1, i + 2, 1, 2) + "%14.7E" % length
        out.extend(wrap(rec + "%-8s" % ("arc%d" % (i + 1)) + "%5d" % (10 * i)))
    # Polygons: binary float of 8, short binary integer, date, float text,
    # a long text, and a redefined item that is not read.
    out.append("%-32sXX%4d%4d%4d%10d" % ("COVER.PAT", 5, 6, 60, len(POLYGONS)))
    out.append(item("AREA", 8, 1, 18, 5, 60, 1))
    out.append(item("ID", 2, 9, 5, -1, 50, 2))
    out.append(item("WHEN", 8, 11, 8, -1, 10, 3))
    out.append(item("RATIO", 4, 19, 14, 6, 40, 4))
    out.append(item("LABEL", 50, 23, 50, -1, 20, 5))
    out.append(item("PART", 4, 23, 4, -1, 20, -1))
    records = [(-100.0, 1, "00000000", 0.0, ""),
               (96.0, 2, "20230715", 0.5, "square with a hole"),
               (0.0, 3, "19991231", 1.25e-3, "open arc")]
    for area, ident, when, ratio, label in records:
        rec = "%24.15E" % area + "%6d" % ident + when + "%14.6E" % ratio + "%-50s" % label
        out.extend(wrap(rec))
    out.append("EOI")
    out.append("EOS")
    return "\n".join(out) + "\n"


NUMBER = re.compile(r"(\d+)(?:\.(\d+))?(?:E([+-])(\d\d))?")


def pack(m):
    """The packed form of a number without sign, or None when it has none."""
    whole, frac, sign, exp = m.group(1), m.group(2), m.group(3), m.group(4)
    digits = whole + (frac or "")
    decimals = len(whole) if frac is not None else 0
    if decimals > 14 or (frac is not None and decimals == 0):
        return None
    kind = 0
    if sign:
        kind = 1 if sign == "+" else 2
        digits += exp
    odd = len(digits) % 2 == 1
    if odd:
        digits += "0"
    c = decimals + 15 * kind + (45 if odd else 0)
    if c + 33 == ord("-"):
        return None
    out = "~" + chr(c + 33)
    for i in range(0, len(digits), 2):
        v = int(digits[i:i + 2])
        out += chr(v + 33) if v < 92 else "}" + chr(v - 92 + 33)
    return out


def compress_line(line):
    out, i = "", 0
    while i < len(line):
        ch = line[i]
        m = NUMBER.match(line, i) if ch.isdigit() else None
        packed = pack(m) if m else None
        if packed:
            out += packed
            i = m.end()
            if i == len(line):
                return out + "~}"  # the "~" after a number, then the line end
            if line[i] == " ":
                out += " "
                i += 1
            else:
                out += "~"
                if i < len(line) and (line[i] == "~" or line[i].isdigit()):
                    out += "~" if line[i] == "~" else ""
                    if line[i] == "~":
                        i += 1
                    # a number right after a number: copied as plain text
                    while i < len(line) and line[i].isdigit():
                        out += line[i]
                        i += 1
            continue
        if ch == " ":
            j = i
            while j < len(line) and line[j] == " " and j - i < 90:
                j += 1
            if j - i >= 3:
                out += "~ " + chr(32 + j - i)
                i = j
                continue
        if ch == "~":
            out += "~~"
        else:
            out += ch
        i += 1
    return out + "~}"


def compress(text):
    lines = text.rstrip("\n").split("\n")
    head = lines[0].replace("EXP  0", "EXP  1", 1)
    body = "".join(compress_line(l) for l in lines[1:])
    return head + "\n" + "\n".join(body[i:i + 80] for i in range(0, len(body), 80)) + "\n"


def main():
    plain = {"cover.e00": coverage(False), "cover3.e00": coverage(True)}
    for name, text in plain.items():
        with open(os.path.join(HERE, name), "w") as f:
            f.write(text)
        with open(os.path.join(HERE, name.replace("cover", "coverz")), "w") as f:
            f.write(compress(text))
    try:
        import osgeo  # noqa: F401
    except ImportError:
        print("python3-gdal missing: OGR dumps not made", file=sys.stderr)
        return
    for name in plain:
        for layer in ("ARC", "PAL", "LAB"):
            out = subprocess.run([sys.executable, DUMP, os.path.join(HERE, name), layer],
                                 check=True, capture_output=True, text=True).stdout
            with open(os.path.join(HERE, "%s.%s.ogr.json" % (name[:-4], layer)), "w") as f:
                f.write(out)


if __name__ == "__main__":
    main()
