#!/usr/bin/python3
"""Makes the TIGER/Line fixture sets of this folder.

TGR99001.*  version text "1002" (layout code 3: AIANHHFP fields, place codes
            as texts, place names in the long RTC layout): five chains, one
            without shape points, one whose shape points take two records
            (the first ends at a zero longitude), two with places of two data
            years, ZIP+4 add-ons "0123", "0000" and blanks, flags blank, 0
            and other digits
TGR99002.*  the same chains with version "0501" (layout code 1, short RTC
            layout)
TGR99003.*  version "1000" (layout code 0: no place names are read)

With python3-gdal present, OGR's dump of each set's CompleteChain layer is
kept beside it as <name>.ogr.json (ogr_dump.py).

Run with /usr/bin/python3 from any folder.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DUMP = os.path.join(HERE, "..", "..", "..", "engine", "formats", "exchange", "ogr_dump.py")


def lon(v):
    return "%+010d" % round(v * 1e6)


def lat(v):
    return "%+09d" % round(v * 1e6)


CHAINS = [  # tlid, name, cfcc, flags, placeL, placeR, from, to, shape points
    (1001, "Main", "A41", "    ", "01234", "01234", (-83.5, 35.1), (-83.4, 35.2),
     [(-83.48, 35.12), (-83.46, 35.14), (-83.44, 35.16), (-83.43, 35.17), (-83.425, 35.175),
      (-83.42, 35.18), (-83.415, 35.185), (-83.41, 35.19), (-83.405, 35.195), (-83.404, 35.196),
      (-83.403, 35.197)]),
    (1002, "Oak", "A41", "0120", "05678", "", (-83.4, 35.2), (-83.3, 35.2), []),
    (1003, "Pine Ridge", "A31", "9000", "", "05678", (-83.3, 35.2), (-83.3, 35.3),
     [(-83.31, 35.25)]),
    (1004, "", "H11", "    ", "", "", (-83.3, 35.3), (-83.5, 35.1),
     [(-83.35, 35.28), (-83.4, 35.25), None, (-83.45, 35.2)]),
    (12345678, "Long Street Name Of Thirty Ch", "A41", "1111", "99999", "01234",
     (-83.5, 35.1), (-83.6, 35.0), [(-83.55, 35.05)]),
]


def rt1(version, c):
    tlid, name, cfcc, flags, pl, pr, fr, to, _ = c
    s = "1" + version + "%10d" % tlid + "1" + "N" + "  " + "%-30s" % name + "%-4s" % "St" + "  "
    s += "%-3s" % cfcc
    s += "%11s%11s%11s%11s" % ("100", "198", "101", "199")
    s += flags
    s += "%5s%5s" % ("28801", "28802")
    s += "%5d%5d" % (0, 1234)
    s += "  " + "  "  # AIHHTLI, CENSUS1, CENSUS2
    s += "%2d%2d" % (37, 37) + "%3d%3d" % (21, 21)
    s += "%5s%5s" % ("90123", "90123") + "%5d%5d" % (0, 0)
    s += "%5s%5s" % (pl, pr) + "%6d%6d" % (2301, 2302) + "%4s%4s" % ("1001", "1002")
    s += lon(fr[0]) + lat(fr[1]) + lon(to[0]) + lat(to[1])
    assert len(s) == 228, len(s)
    return s


def rt2(version, c):
    tlid, pts = c[0], c[8]
    out, seq = [], 1
    # a None splits the points between records (the first record ends in a
    # zero longitude)
    groups, cur = [], []
    for p in pts:
        if p is None:
            groups.append(cur)
            cur = []
            continue
        cur.append(p)
        if len(cur) == 10:
            groups.append(cur)
            cur = []
    if cur:
        groups.append(cur)
    for g in groups:
        s = "2" + version + "%10d" % tlid + "%3d" % seq
        for p in g:
            s += lon(p[0]) + lat(p[1])
        for _ in range(10 - len(g)):
            s += "+000000000+00000000"
        assert len(s) == 208
        out.append(s)
        seq += 1
    return out


def rtc(version, code):
    places = [("1990", "01234", "Oldtown"), ("2000", "01234", "Newtown"), ("2000", "05678", "Riverside"),
              ("1990", "05678", "Riverside Old"), ("2000", "99999", "Not A Place")]
    out = []
    for year, code5, name in places:
        entity = "M" if code5 == "99999" else "P"
        s = "C" + version + "37" + "021" + year + code5 + "  " + " " + "  " + entity
        s += " " * 27
        if code == 1:
            s += "%-60s" % name
            assert len(s) == 112
        else:
            s += " " * 8 + "  " + "%-60s" % name
            assert len(s) == 122
        out.append(s)
    return out


def rtz(version):
    out = []
    for tlid, l, r in ((1001, "0123", "4567"), (1002, "0000", "    "), (1001, "9999", "9999"),
                       (1003, "    ", "0042")):
        out.append("Z" + version + "%10d" % tlid + "  1" + l + r)
    return out


def write(name, version, code):
    files = {
        ".RT1": [rt1(version, c) for c in CHAINS],
        ".RT2": [l for c in CHAINS for l in rt2(version, c)],
        ".RTC": rtc(version, code),
        ".RTZ": rtz(version),
    }
    for ext, lines in files.items():
        with open(os.path.join(HERE, name + ext), "w", newline="") as f:
            f.write("\r\n".join(lines) + "\r\n")


def main():
    sets = [("TGR99001", "1002", 3), ("TGR99002", "0501", 1), ("TGR99003", "1000", 0)]
    for name, version, code in sets:
        write(name, version, code)
    try:
        import osgeo  # noqa: F401
    except ImportError:
        print("python3-gdal missing: OGR dumps not made", file=sys.stderr)
        return
    for name, _, _ in sets:
        out = subprocess.run([sys.executable, DUMP, os.path.join(HERE, name + ".RT1"), "CompleteChain"],
                             capture_output=True, text=True)
        with open(os.path.join(HERE, name + ".ogr.json"), "w") as f:
            f.write(out.stdout)
        if out.returncode:
            print(name, out.stderr, file=sys.stderr)


if __name__ == "__main__":
    main()
