#!/usr/bin/env python3
"""Generates engine/coordsys/GisDatumsData.cpp: the built-in ellipsoid and
datum tables, in registration order.

Run by hand, once; the output is committed and the build never runs this.

    python3 scripts/gen_datums.py [path/to/3_param.dat]

The three-parameter shifts, their standard deviations and the region boxes
come from the 3_param.dat data file of Debian's geotranz package (NIMA TR
8350.2 local datums). Get it without installing the package:

    apt-get download geotranz && dpkg -x geotranz_*.deb /tmp/gtz
    python3 scripts/gen_datums.py /tmp/gtz/usr/share/geotranz/data/3_param.dat

Rows listed in FIXED_ROWS below are ours and win over the file. Boxes that
cross the antimeridian (east beyond 180, or west beyond east) are widened to
the whole longitude range, since a validity box is one plain rectangle.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "engine", "coordsys", "GisDatumsData.cpp")

# code, description, semi-major axis, inverse flattening
ELLIPSOIDS = [
    ("WE", "World Geodetic System 1984 (WGS 84)", "6378137.0", "298.257223563"),
    ("WD", "World Geodetic System 1972 (WGS 72)", "6378135.0", "298.26"),
    ("AA", "Airy (1930)", "6377563.396", "299.3249646"),
    ("AN", "Australian National", "6378160.0", "298.25"),
    ("BR", "Bessel 1841", "6377397.155", "299.1528128"),
    ("BN", "Bessel 1841: Namibia", "6377483.865", "299.1528128"),
    ("BM", "Bessel Modified: Norway & Sweden", "6377492.018", "299.1528128"),
    ("CC", "Clarke 1866", "6378206.4", "294.9786982"),
    ("CD", "Clarke 1880", "6378249.138", "293.466307656"),
    ("EB", "Everest: Brunei & E. Malasia (Sabah & Sarawak)", "6377298.556", "300.8017"),
    ("EA", "Everest: India 1830", "6377276.345", "300.8017"),
    ("EC", "Everest: India 1956", "6377301.243", "300.8017"),
    ("EE", "Everest: W. Malasia and Singapore 1948", "6377304.063", "300.80174"),
    ("ED", "Everest: W. Malasia 1969", "6377295.664", "300.8017"),
    ("RF", "Geodetic Reference System 1980 (GRS 80)", "6378137.0", "298.257222101"),
    ("HE", "Helmert 1906", "6378200.0", "298.3"),
    ("HO", "Hough 1960", "6378270.0", "297.0"),
    ("ID", "Indonesian 1974", "6378160.0", "298.247"),
    ("IN", "International 1924", "6378388.0", "297.0"),
    ("KA", "Krassovsky 1940", "6378245.0", "298.3"),
    ("AM", "Modified Airy", "6377340.189", "299.3249646"),
    ("FA", "Modified Fischer 1960 (South Asia)", "6378155.0", "298.3"),
    ("SA", "South American 1969", "6378160.0", "298.25"),
]

ORDER = """WGE WGD ADI-M ADI-A ADI-B ADI-C ADI-D ADI-E ADI-F AFG AIA AIN-A AIN-B AMA
ANO ARF-M ARF-A ARF-B ARF-C ARF-D ARF-E ARF-F ARF-G ARF-H ARS-M ARS-A ARS-B ASC
ASM ASQ ATF AUA AUG BAT BID BER BOO BUR CAC CAI CAO CAP CAZ CCD CGE CHI CHU COA
DAL DID DOB EAS ENW EST EUR-M EUR-A EUR-B EUR-C EUR-D EUR-E EUR-F EUR-G EUR-H
EUR-I EUR-J EUR-K EUR-L EUR-S EUR-T EUS FAH FLO FOT GAA GEO GIZ GRA GUA GSE HEN
HER HIT HJO HKD HTN IBE IDN IND-B IND-I IND-P INF-A ING-A ING-B INH-A IRL ISG IST
JOH KAN KEG KEA KUS LCF LEH LIB LUZ-A LUZ-B MAS MER MID MIK MIN-A MIN-B MOD MPO
MVS NAH-A NAH-B NAH-C NAP NAS-A NAS-B NAS-C NAS-D NAS-E NAS-F NAS-G NAS-H NAS-I
NAS-J NAS-L NAS-N NAS-O NAS-P NAS-Q NAS-R NAS-T NAS-U NAS-V NAS-W NAR-A NAR-B
NAR-C NAR-D NAR-E NAR-H NSD OEG OGB-M OGB-A OGB-B OGB-C OGB-D OHA-M OHA-A OHA-B
OHA-C OHA-D OHI-M OHI-A OHI-B OHI-C OHI-D PHA PIT PLN POS PRP-A PRP-B PRP-C PRP-D
PRP-E PRP-F PRP-G PRP-H PRP-M PTB PTN PUK PUR QAT QUO REU SAE SAO SAP SAN-M SAN-A
SAN-B SAN-C SAN-D SAN-E SAN-F SAN-G SAN-H SAN-I SAN-J SAN-K SAN-L SCK SGM SHB SOA
SPK-A SPK-B SPK-C SPK-D SPK-E SPK-F SPK-G SRL TAN TDC TIL TOY-A TOY-B TOY-C TOY-M
TRN VOI VOR WAK YAC ZAN EUR-7 OGB-7 CH1903""".split()

# type, description, ellipsoid, ten numbers exactly as AddEx takes them.
# NAR-D: the published box reads south 28, north 11, which would reject
# every point; its south and north bounds are swapped here.
FIXED_ROWS = {
    "WGE": ("WGS84", "World Geodetic System 1984", "WE", [0] * 10),
    "WGD": ("WGS72", "World Geodetic System 1972", "WD", [0] * 10),
    "ADI-M": ("DATUM3", "ADINDAN, Mean", "CD", [-166, 5, -15, 5, 204, 3, -5, 31, 15, 55]),
    "BUR": ("DATUM3", "BUKIT RIMPAH, Banka & Belitung", "BR", [-384, -1, 664, -1, -48, -1, -6, 0, 103, 110]),
    "GEO": ("DATUM3", "GEODETIC DATUM 1949, NZ", "IN", [84, 5, -22, 3, 209, 5, -48, -33, 165, 180]),
    "NAR-C": ("DATUM3", "NORTH AMERICAN 1983, CONUS", "RF", [0, 2, 0, 2, 0, 2, 15, 60, -135, -60]),
    "PUK": ("DATUM3", "PULKOVO 1942, Russia", "KA", [28, -1, -130, -1, -95, -1, 36, 89, -180, 180]),
    "NAR-D": ("DATUM3", "NORTH AMERICAN 1983, Mexico", "RF", [0, 2, 0, 2, 0, 2, 11, 28, -122, -72]),
    # The data file names the Everest (Pakistan) ellipsoid, which is not
    # among the built-in ones; Everest 1830 carries the same shifts.
    "IND-P": ("DATUM3", "INDIAN, Pakistan", "EA", [283, -1, 682, -1, 231, -1, 17, 44, 55, 81]),
    "EUR-7": ("DATUM7", "EUROPEAN 1950, Mean (7 Param)", "IN", [-102, -102, -129, 0.413, -0.184, 0.385, 2.4664e-06, 0, 0, 0]),
    "OGB-7": ("DATUM7", "ORDNANCE GB 1936, Mean (7 Param)", "AA", [446, -99, 544, -0.945, -0.261, 0.435, -2.08927e-05, 0, 0, 0]),
    "CH1903": ("DATUM7", "Switzerland CH-1903", "BR", [674.374, 15.056, 405.346, 0, 0, 0, 0, 0, 0, 0]),
}

LINE = re.compile(r'^(\S+)\s+"([^"]*)"\s*(\S+)\s+(.*)$')


def find_data_file():
    try:
        out = subprocess.run(["dpkg", "-L", "geotranz"], capture_output=True, text=True).stdout
        for line in out.splitlines():
            if line.endswith("/3_param.dat"):
                return line
    except OSError:
        pass
    sys.exit("3_param.dat not found: pass its path")


def num(v):
    text = repr(float(v))
    return text


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else find_data_file()
    rows = {}
    with open(path, encoding="latin-1") as f:
        for line in f:
            m = LINE.match(line.rstrip())
            if not m:
                continue
            code, desc, ell, rest = m.groups()
            vals = [float(x) for x in rest.split()]
            if len(vals) != 10:
                sys.exit("bad row: " + line)
            s, n, w, e = vals[6:10]
            if e > 180 or w < -180 or w > e:
                w, e = -180.0, 180.0
            rows[code] = ("DATUM3", desc.strip(), ell, vals[:6] + [s, n, w, e])

    ell_codes = {c for c, _, _, _ in ELLIPSOIDS}
    out = []
    for code in ORDER:
        row = FIXED_ROWS.get(code) or rows.get(code)
        if row is None:
            sys.exit("no data for datum " + code)
        if row[2] not in ell_codes:
            sys.exit("datum %s names unknown ellipsoid %s" % (code, row[2]))
        out.append((code,) + row)
    assert len(out) == 227 and len(ELLIPSOIDS) == 23

    def cstr(t):
        return '"' + t.replace("\\", "\\\\").replace('"', '\\"') + '"'

    with open(OUT, "w", encoding="utf-8") as f:
        f.write("// Generated by scripts/gen_datums.py; do not edit by hand.\n")
        f.write("// Built-in ellipsoids and datums, in registration order.\n\n")
        f.write('#include "engine/coordsys/GisDatumsData.h"\n\n')
        f.write("namespace gis_datums_data {\n\n")
        f.write("const EllipsoidRow kEllipsoids[kEllipsoidCount] = {\n")
        for c, d, a, rf in ELLIPSOIDS:
            f.write("  {%s, %s, %s, %s},\n" % (cstr(c), cstr(d), a, rf))
        f.write("};\n\n")
        f.write("const DatumRow kDatums[kDatumCount] = {\n")
        for code, typ, desc, ell, nums in out:
            f.write("  {TGIS_DatumType::gisDatumType%s, %s, %s, %s,\n   {%s}},\n" % (
                typ, cstr(code), cstr(desc), cstr(ell), ", ".join(num(v) for v in nums)))
        f.write("};\n\n} // namespace gis_datums_data\n")
    print("wrote", OUT)


if __name__ == "__main__":
    main()
