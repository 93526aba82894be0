#!/usr/bin/python3
"""Writes small spatial data transfers with iso8211.py for the SDTS tests.

usage: make_sdts.py OUTDIR
       make_sdts.py --dem ROWS COLS OUTDIR   (one 2-byte elevation model of
                                              that size, for the benchmarks)

OUTDIR/dem16/ an elevation model of 2-byte cells (7 columns x 5 rows, void
   cells -32766, origin moved by XORG/YORG so that X = SFAX x + XORG is
   tested), OUTDIR/dem32/ the same grid as 4-byte floats with a fill value
   -32767 that differs from the void value, OUTDIR/vec/ a vector transfer of
   point-nodes, lines, a polygon and primary attributes.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import iso8211 as iso  # noqa: E402

F = iso.field


def be32(v):
    return struct.pack(">i", v)


CATD_DESC = [("CATD", "1600;&", "CATALOG/DIRECTORY", "MODN!RCID!NAME!TYPE!FILE", "(A(4),I(6),3A)")]
IDEN_DESC = [
    ("IDEN", "1600;&", "IDENTIFICATION", "MODN!RCID!STID!STVS!DOCU!PRID!PRVS!PDOC!TITL!DAID!DAST!MPDT!DCDT!SCAL",
     "(A(4),I(6),11A,I)"),
    ("CONF", "1600;&", "CONFORMANCE", "FFYN!VGYN!GTYN!RCYN!EXSP!FTLV!CDLV!NGDM", "(4A(1),3I(1),A(1))"),
]
IREF_DESC = [("IREF", "1600;&", "INTERNAL SPATIAL REFERENCE",
              "MODN!RCID!SATP!XLBL!YLBL!HFMT!SFAX!SFAY!XORG!YORG!XHRS!YHRS", "(A(4),I(6),4A,6R)")]
XREF_DESC = [("XREF", "1600;&", "EXTERNAL SPATIAL REFERENCE", "MODN!RCID!RSNM!HDAT!ZONE", "(A(4),I(6),3A)")]
DDOM_DESC = [("DDOM", "1600;&", "DATA DICTIONARY/DOMAIN",
              "MODN!RCID!ATLB!AUTH!ATYP!ADVF!ADMU!RAVA!DVAL!DVDF", "(A(4),I(6),8A)")]
DDSH_DESC = [("DDSH", "1600;&", "DATA DICTIONARY/SCHEMA",
              "MODN!RCID!NAME!TYPE!ETLB!EUTH!ATLB!AUTH!FMT!UNIT!PREC!MXLN", "(A(4),I(6),8A,R,I)")]
STAT_DESC = [("STAT", "1600;&", "TRANSFER STATISTICS", "MODN!RCID!MNRF!NREC!NSAD", "(A(4),I(6),A,2I)")]


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def catalog(folder, prefix, entries):
    recs = [[("CATD", ["CATD", i + 1, name, typ, prefix + name + ".DDF"])]
            for i, (name, typ) in enumerate(entries)]
    write(folder, prefix + "CATD.DDF", iso.module(CATD_DESC, recs))


def iden(folder, prefix, conf, title):
    rec = [("IDEN", ["IDEN", 1, "SPATIAL DATA TRANSFER STANDARD", "1994 JUNE 10", "FIPS 173",
                       "SDTS TEST PROFILE", "1.0", "TEST DOCUMENT", title, "TEST DATA", "1999",
                       "1998", "1999", 24000]),
           ("CONF", list(conf) + [1, 1, 1, "N"])]
    write(folder, prefix + "IDEN.DDF", iso.module(IDEN_DESC, [rec]))


def iref(folder, prefix, sfax, sfay, xorg, yorg, xhrs, yhrs):
    rec = [("IREF", ["IREF", 1, "2-TUPLE", "EASTING", "NORTHING", "BI32", sfax, sfay, xorg, yorg,
                       xhrs, yhrs])]
    write(folder, prefix + "IREF.DDF", iso.module(IREF_DESC, [rec]))


def xref(folder, prefix):
    rec = [("XREF", ["XREF", 1, "UTM", "NAS", "12"])]
    write(folder, prefix + "XREF.DDF", iso.module(XREF_DESC, [rec]))


def grid_definitions(folder, p, rows, cols, origin=1):
    """The raster definition (origin x 50000000, y 420000000 before the
    internal reference's scale and origin) and the layer definition."""
    rsdf_desc = [("RSDF", "1600;&", "RASTER DEFINITION", "MODN!RCID!OBRP!AQMD!RWXT!CLXT!SCOR",
                  "(A(4),I(6),2A,2I,A)"),
                 ("ISID", "1600;&", "INTERNAL SPATIAL ID", "MODN!RCID", "(A(4),I(6))"),
                 ("SADR", "1600;&", "SPATIAL ADDRESS", "X!Y", "(2B(32))"),
                 ("LYID", "1600;&", "LAYER ID", "MODN!RCID", "(A(4),I(6))")]
    rsdf = [[("RSDF", ["RSDF", 1, "G2", "GRID", rows, cols, "TL"]), ("ISID", ["IREF", 1]),
             ("SADR", be32(50000000) + be32(420000000) + iso.FT), ("LYID", ["LDEF", 1])]]
    write(folder, p + "RSDF.DDF", iso.module(rsdf_desc, rsdf))
    ldef_desc = [("LDEF", "1600;&", "LAYER DEFINITION", "MODN!RCID!CMNM!LLBL!NROW!NCOL!SORI!SOCI!INTR",
                  "(A(4),I(6),2A,4I,A)")]
    ldef = [[("LDEF", ["LDEF", 1, "CEL0", "ELEVATION", rows, cols, origin, origin, "CE"])]]
    write(folder, p + "LDEF.DDF", iso.module(ldef_desc, ldef))


def dem(folder, fmt, fill, rows=5, cols=7, origin=1):
    """origin: the number of the first row and column (the layer
    definition's SORI and SOCI, and the cells' ROWI and COLI). fmt "R" or
    "I": the cells are text, each value ended by a unit terminator."""
    os.makedirs(folder, exist_ok=True)
    p = "TEST"
    catalog(folder, p, [("IDEN", "Identification"), ("IREF", "Internal Spatial Reference"),
                        ("XREF", "External Spatial Reference"), ("DDOM", "Data Dictionary/Domain"),
                        ("DDSH", "Data Dictionary/Schema"), ("STAT", "Transfer Statistics"),
                        ("RSDF", "Raster Definition"), ("LDEF", "Layer Definition"),
                        ("CEL0", "Cell Grid"), ("CATS", "Catalog/Spatial Domain"),
                        ("DDDF", "Data Dictionary/Definition")])
    cats_desc = [("CATS", "1600;&", "CATALOG/SPATIAL DOMAIN", "MODN!RCID!NAME!TYPE!DOMN!MAP!THEM",
                  "(A(4),I(6),5A)")]
    write(folder, p + "CATS.DDF", iso.module(cats_desc, [[("CATS", ["CATS", 1, "CEL0", "Cell Grid", "GRID",
                                                                     "TEST QUAD", "ELEVATION"])]]))
    dddf_desc = [("DDDF", "1600;&", "DATA DICTIONARY/DEFINITION", "MODN!RCID!EORA!EALB!SRCE!DFIN!AUTH!ADSC",
                  "(A(4),I(6),6A)")]
    write(folder, p + "DDDF.DDF", iso.module(dddf_desc, [[("DDDF", ["DDDF", 1, "ATTRIBUTE", "ELEVATION", "USGS",
                                                                     "", "USGS/NMD", "Height above datum"])]]))
    iden(folder, p, "NNNY", "TEST ELEVATION MODEL")
    # Origin 500100, 4200000 from SADR x 50000000 y 420000000 with SFAX 0.01
    # and XORG 100.
    iref(folder, p, 0.01, 0.01, 100.0, -50.0, 30.0, 30.0)
    xref(folder, p)
    doms = [("MIN", 1000), ("MAX", 1200), ("FILL", -32767), ("VOID", -32766)]
    recs = [[("DDOM", ["DDOM", i + 1, "ELEVATION", "USGS/NMD", "INTEGER", "VALUE", "METERS",
                         "", str(v), w])] for i, (w, v) in enumerate(doms)]
    write(folder, p + "DDOM.DDF", iso.module(DDOM_DESC, recs))
    sch = [("DDSH", ["DDSH", 1, "CEL0", "CELL", "", "", "ELEVATION", "USGS/NMD", fmt, "METERS", 1.0, 6])]
    write(folder, p + "DDSH.DDF", iso.module(DDSH_DESC, [sch]))
    stat = [[("STAT", ["STAT", 1, "CEL0", rows, rows * cols])]]
    write(folder, p + "STAT.DDF", iso.module(STAT_DESC, stat))
    grid_definitions(folder, p, rows, cols, origin)
    text = fmt in ("R", "I")
    width = 16 if fmt == "BI16" else 32
    cell_desc = [("CELL", "1600;&", "CELL", "MODN!RCID!ROWI!COLI", "(A(4),I(6),2I(6))"),
                 ("CVLS", "2600;&", "CELL VALUES", "*ELEVATION", "(%s)" % fmt if text else "(B(%d))" % width)]
    recs = []
    for r in range(rows):
        vals = b""
        for c in range(cols):
            v = 1000 + r * 37 + c * 11 + (r * c) % 5
            if (r, c) == (1, 2) or (r, c) == (4, 6):
                v = -32766
            if fill and (r, c) == (3, 0):
                v = fill
            if text:
                vals += (str(v) if fmt == "I" else repr(v + 0.25 * (c % 3 if v > 0 else 0))).encode() + iso.UT
            else:
                vals += struct.pack(">h", v) if width == 16 else struct.pack(">f", v + 0.25 * (c % 3 if v > 0 else 0))
        recs.append([("CELL", ["CEL0", r + 1, r + origin, origin]), ("CVLS", vals + iso.FT)])
    write(folder, p + "CEL0.DDF", iso.module(cell_desc, recs))


def vec(folder, secondary=False, one_stat_record=False):
    """secondary: the second point and the third line refer to the records
    of a secondary attribute module BHYD instead of none. one_stat_record:
    the statistics are one record repeating its STAT field per module."""
    os.makedirs(folder, exist_ok=True)
    p = "TVEC"
    catalog(folder, p, [("IDEN", "Identification"), ("IREF", "Internal Spatial Reference"),
                        ("XREF", "External Spatial Reference"), ("NO01", "Point-Node"),
                        ("LE01", "Line"), ("PC01", "G-Polygon"), ("AHYD", "Attribute Primary")] +
            ([("BHYD", "Attribute Secondary"), ("STAT", "Transfer Statistics")] if secondary else []))
    iden(folder, p, "NYNN", "TEST HYDROGRAPHY")
    # X = 0.01 x + 300000, Y = 0.01 y + 4000000.
    iref(folder, p, 0.01, 0.01, 300000.0, 4000000.0, 1.0, 1.0)
    xref(folder, p)
    ref = "(A(4),I(6))"
    no_desc = [("PNTS", "1600;&", "POINT-NODE", "MODN!RCID!OBRP", "(A(4),I(6),A(2))"),
               ("SADR", "1600;&", "SPATIAL ADDRESS", "X!Y", "(2B(32))"),
               ("ATID", "2600;&", "ATTRIBUTE ID", "*MODN!RCID", ref)]
    pts = [(12345, 67890, [("AHYD", 1)]), (-2500, 100, [("BHYD", 1)] if secondary else []), (50, 75, [("AHYD", 2)])]
    recs = []
    for i, (x, y, at) in enumerate(pts):
        rec = [("PNTS", ["NO01", i + 1, "NO"]), ("SADR", be32(x) + be32(y) + iso.FT)]
        if at:
            rec.append(("ATID", b"".join(b"%-4s%6d" % (m.encode(), r) for m, r in at) + iso.FT))
        recs.append(rec)
    write(folder, p + "NO01.DDF", iso.module(no_desc, recs))
    le_desc = [("LINE", "1600;&", "LINE", "MODN!RCID!OBRP", "(A(4),I(6),A(2))"),
               ("ATID", "2600;&", "ATTRIBUTE ID", "*MODN!RCID", ref),
               ("SADR", "2600;&", "SPATIAL ADDRESS", "*X!Y", "(B(32),B(32))")]
    lines = [([(0, 0), (1000, 500), (2500, 2500)], [("AHYD", 3)]),
             ([(100, -100), (-300, 777)], [("AHYD", 1)]),
             ([(5, 5), (6, 6), (7, 8), (9, 10)], [("BHYD", 2)] if secondary else [])]
    recs = []
    for i, (vs, at) in enumerate(lines):
        rec = [("LINE", ["LE01", i + 1, "LE"])]
        if at:
            rec.append(("ATID", b"".join(b"%-4s%6d" % (m.encode(), r) for m, r in at) + iso.FT))
        rec.append(("SADR", b"".join(be32(x) + be32(y) for x, y in vs) + iso.FT))
        recs.append(rec)
    write(folder, p + "LE01.DDF", iso.module(le_desc, recs))
    pc_desc = [("POLY", "1600;&", "POLYGON", "MODN!RCID!OBRP", "(A(4),I(6),A(2))")]
    write(folder, p + "PC01.DDF", iso.module(pc_desc, [[("POLY", ["PC01", 1, "PC"])]]))
    a_desc = [("ATPR", "1600;&", "ATTRIBUTE PRIMARY", "MODN!RCID", "(A(4),I(6))"),
              ("ATTP", "1600;&", "PRIMARY ATTRIBUTES", "ENTITY_LABEL!NAME!DEPTH", "(A(7),A(12),R(8))")]
    attrs = [("0500412", "CREEK", "1.5"), ("0500200", "POND", "12.25"), ("0500415", "RIVER", "100")]
    recs = [[("ATPR", ["AHYD", i + 1]), ("ATTP", list(a))]
            for i, a in enumerate(attrs)]
    write(folder, p + "AHYD.DDF", iso.module(a_desc, recs))
    if secondary:
        b_desc = [("ATSC", "1600;&", "ATTRIBUTE SECONDARY", "MODN!RCID", "(A(4),I(6))"),
                  ("ATTS", "1600;&", "SECONDARY ATTRIBUTES", "SURFACE!WIDTH", "(A(8),I(4))")]
        recs = [[("ATSC", ["BHYD", i + 1]), ("ATTS", list(a))] for i, a in enumerate([("GRAVEL", "12"), ("ROCK", "3")])]
        write(folder, p + "BHYD.DDF", iso.module(b_desc, recs))
        counts = [("NO01", 3), ("LE01", 3), ("PC01", 1), ("AHYD", 3), ("BHYD", 2)]
        if one_stat_record:
            desc = [("STAT", "2600;&", "TRANSFER STATISTICS", "*MODN!RCID!MNRF!NREC!NSAD", "(A(4),I(6),A,2I)")]
            stat = [[("STAT", b"".join(iso.field(["STAT", i + 1, m, n, n], [4, 6, 0, 0, 0])[:-1] for i, (m, n) in enumerate(counts))
                      + iso.FT)]]
            write(folder, p + "STAT.DDF", iso.module(desc, stat))
        else:
            stat = [[("STAT", ["STAT", i + 1, m, n, n])] for i, (m, n) in enumerate(counts)]
            write(folder, p + "STAT.DDF", iso.module(STAT_DESC, stat))


def big_dem(folder, rows, cols):
    """A larger 2-byte model written row by row (the cell values of dem())."""
    dem(folder, "BI16", None, 1, 1)
    cell_desc = [("CELL", "1600;&", "CELL", "MODN!RCID!ROWI!COLI", "(A(4),I(6),2I(6))"),
                 ("CVLS", "2600;&", "CELL VALUES", "*ELEVATION", "(B(16))")]
    with open(os.path.join(folder, "TESTCEL0.DDF"), "wb") as f:
        f.write(iso.ddr(cell_desc))
        for r in range(rows):
            vals = struct.pack(">%dh" % cols, *[(r * 7 + c * 3) % 3000 for c in range(cols)])
            f.write(iso.dr(r + 1, [("CELL", iso.field(["CEL0", r + 1, r + 1, 1], [4, 6, 6, 6])),
                                   ("CVLS", vals + iso.FT)]))
    # The grid's size in the raster and layer definitions.
    grid_definitions(folder, "TEST", rows, cols)

if __name__ == "__main__":
    if sys.argv[1] == "--dem":
        big_dem(sys.argv[4], int(sys.argv[2]), int(sys.argv[3]))
        sys.exit(0)
    out = sys.argv[1]
    dem(os.path.join(out, "dem16"), "BI16", None)
    dem(os.path.join(out, "dem32"), "BFP32", -32767)
    # Rows and columns numbered from 0, as the layer definition says.
    dem(os.path.join(out, "dem16z"), "BI16", None, origin=0)
    # Text cells: real and integer values as text.
    dem(os.path.join(out, "demr"), "R", None)
    dem(os.path.join(out, "demi"), "I", None)
    dem(os.path.join(out, "demr100"), "R", None, rows=100, cols=100)
    vec(os.path.join(out, "vec"))
    vec(os.path.join(out, "vecb"), secondary=True)
    vec(os.path.join(out, "vecs"), secondary=True, one_stat_record=True)
