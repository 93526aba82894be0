#!/usr/bin/python3
"""Makes the GDF fixtures of this folder.

roads.gdf         records with CR LF: a header, field widths (record 03), a
                  record definition of the attribute record (long enough to
                  continue in a second record), attribute types, feature
                  classes and value definitions; one section with coordinates,
                  nodes, edges, names, attribute records, a point feature, a
                  point feature whose node is in no section, two line
                  features (the second edge of the first one reversed) and a
                  complex feature
roads_nobreak.gdf the same records without line ends
roads_wide.gdf    no record 03 and coordinates 12 characters wide (found by
                  the reader's width detection)

Records: columns 1-2 the code, 3-79 the fields, column 80 "1" when the
record goes on in the next one (which starts with "00"). A field that does
not fit is split at column 79; a number whose part on the first record would
be blank moves whole to the next record.

Run with python3 from any folder.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def record(code, fields, start=3):
    """fields: (text, width, is_number) triples."""
    recs, cur = [], code if start == 3 else ""
    for text, width, number in fields:
        value = (str(text).rjust(width) if number else str(text).ljust(width))[:width]
        while value:
            room = 79 - len(cur)
            if len(value) <= room:
                cur += value
                value = ""
                break
            part = value[:room]
            if part.strip() == "":
                cur += " " * room
            else:
                cur += part
                value = value[room:]
            recs.append(cur + "1")
            cur = "00"
    recs.append(cur.ljust(79) + " ")
    return recs


def n(v, w):
    return (v, w, True)


def t(v, w):
    return (v, w, False)


def coords(points, wx, wy, wz, signed):
    out = []
    for x, y in points:
        if signed:
            out += [t("%+0*d" % (wx, x), wx), t("%+0*d" % (wy, y), wy), t("%+0*d" % (wz, 0), wz)]
        else:
            out += [n(x, wx), n(y, wy), n(0, wz)]
    return out


def build(with03, wide):
    wx = wy = 12 if wide else 11
    wz = 12 if wide else 6
    recs = []
    recs += record("01", [t("01", 2), t("TEST DATA", 20), t("GDF", 10), t("3.0", 4), t("1999", 6),
                          t("", 10), n(0, 10), n(0, 4), n(0, 4), t("", 10)], start=1)
    if with03:
        for name, w in (("X_COORD", wx), ("Y_COORD", wy), ("Z_COORD", wz), ("ABS_REL", 1)):
            recs += record("03", [t(name, 10), n(w, 2)])
    recs += record("04", [n(44, 4), t("ATTRIBUTE", 10), n(7, 2)] +
                   [t(f, 10) for f in ("REC_DESCR", "SATT_ID", "FROM", "TO", "ABS_REL", "ATT_DIR", "NUM_ATT")])
    for code, name in (("NM", "Name"), ("SP", "Speed"), ("FC", "Functional Class"), ("LN", "Lanes")):
        recs += record("05", [t(code, 2), t("", 39), t(name, 36)])
    recs += record("07", [t("4110", 4), t("Road Element", 20)])
    recs += record("07", [t("4120", 4), t("Ferry", 20)])
    recs += record("18", [t("FC", 2), t("1", 10), t("Main Road", 60)])
    recs += record("18", [t("SP", 2), t("90", 10), t("Ninety", 60)])
    recs += record("16", [t("SECTION 1", 20)])
    signed = wide and not with03
    xyz = {
        "X1": [(1000, 2000)], "X2": [(3000, 2000)], "X3": [(3000, 5000)],
        "X4": [(1500, 2100), (2000, 2200), (2500, 2100)],
        "X5": [(3100, 3000), (3200, 4000)],
        "X6": [(9000, 9000)],
    }
    if signed:
        xyz["X1"] = [(12345678901, 98765432109)]
    for ident, pts in xyz.items():
        recs += record("23", [t(ident, 10), t("", 8), n(len(pts), 5)] + coords(pts, wx, wy, wz, signed))
    for ident, x in (("N1", "X1"), ("N2", "X2"), ("N3", "X3")):
        recs += record("25", [t(ident, 10), t(x, 10)])
    recs += record("24", [t("E1", 10), t("X4", 10), t("N1", 10), t("N2", 10)])
    recs += record("24", [t("E2", 10), t("X5", 10), t("N3", 10), t("N2", 10)])
    recs += record("41", [t("7", 10), t("", 8), t("Seventh Avenue", 59)])

    def att(ident, pairs):
        f = [n(44, 2), n(ident, 10), n(0, 5), n(0, 5), t("A", 1), t("B", 1), n(len(pairs), 5)]
        for code, value in pairs:
            f += [t(code, 2), n(0, 5), t(value, 10)]
        return record("44", f, start=1)
    recs += att(101, [("NM", "Elm Street"), ("SP", "50"), ("FC", "1")])
    recs += att(102, [("NM", "7"), ("LN", "2"), ("SP", "90")])
    recs += record("51", [t("P1", 10), n(1, 5), t("4110", 4), n(1, 5), t("N1", 10), n(1, 5), t("101", 10)])
    recs += record("51", [t("P2", 10), n(2, 5), t("9999", 4), n(1, 5), t("N99", 10), n(0, 5)])
    recs += record("52", [t("L1", 10), n(3, 5), t("4110", 4), t("0", 1), n(2, 5), t("E1", 10), n(0, 2),
                          t("E2", 10), n(1, 2), n(2, 5), t("101", 10), t("102", 10)])
    recs += record("52", [t("L2", 10), n(4, 5), t("4120", 4), t("0", 1), n(1, 5), t("E2", 10), n(0, 2),
                          n(1, 5), t("999", 10)])
    recs += record("54", [n(9, 10), n(5, 5), t("4110", 4), t("0", 1), n(4, 5), n(2, 2), t("L1", 10),
                          n(1, 2), t("P1", 10), n(4, 2), t("", 10), n(2, 2), t("L2", 10), n(0, 5)])
    recs += record("17", [t("END", 10)])
    return recs


def main():
    for name, with03, wide, sep in (("roads.gdf", True, False, "\r\n"), ("roads_nobreak.gdf", True, False, ""),
                                    ("roads_wide.gdf", False, True, "\r\n")):
        recs = build(with03, wide)
        assert all(len(r) == 80 for r in recs), [r for r in recs if len(r) != 80]
        with open(os.path.join(HERE, name), "w", newline="") as f:
            f.write(sep.join(recs) + sep)


if __name__ == "__main__":
    main()
