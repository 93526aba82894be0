#!/usr/bin/python3
"""Makes the shapefile fixtures of this folder and their OGR dumps.

Written by ogr2ogr (gdal.VectorTranslate) from layers held in OGR's memory
driver:

  pinched      a polygon whose ring passes through its first vertex again
  doubled      a polygon and (doubled_lines) a line whose first vertex is
               written twice
  coarse       polygons traced on a coarse grid: circles of many vertices
               rounded to whole units, so that neighbouring vertices repeat
  multipatch   a MultiPatch file (shape type 31), a kind the layer does not
               read
  cp_*         one table of texts in each code-page form: the texts written
               in ISO-8859-1, in CP1252 (with characters where the two differ)
               and in UTF-8, each with a .cpg naming it in one of the forms
               other programs write, or with no .cpg and a language driver
               mark (dBASE header byte 29) set by hand

Each fixture's dump by ../../../engine/formats/exchange/ogr_dump.py is kept
beside it as <name>.ogr.json, so that the tests need no GDAL; cases.txt
lists the code-page tables (name, encoding written, .cpg text or "-",
language driver mark).

Run with /usr/bin/python3 (python3-gdal), from any folder.
"""
import os
import shutil
import subprocess

from osgeo import gdal, ogr

gdal.UseExceptions()
HERE = os.path.dirname(os.path.abspath(__file__))
DUMP = os.path.join(HERE, "..", "..", "..", "engine", "formats", "exchange", "ogr_dump.py")


def make(name, gtype, wkts, texts=None, encoding=None, options=()):
    ds = gdal.GetDriverByName("Memory").Create(name, 0, 0, 0, gdal.GDT_Unknown)
    lyr = ds.CreateLayer(name, geom_type=gtype)
    fd = ogr.FieldDefn("ID", ogr.OFTInteger)
    fd.SetWidth(4)
    lyr.CreateField(fd)
    if texts is not None:
        fd = ogr.FieldDefn("NAME", ogr.OFTString)
        fd.SetWidth(40)
        lyr.CreateField(fd)
    for i, wkt in enumerate(wkts):
        f = ogr.Feature(lyr.GetLayerDefn())
        f.SetField(0, i + 1)
        if texts is not None:
            f.SetField(1, texts[i])
        f.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
        lyr.CreateFeature(f)
    for ext in (".shp", ".shx", ".dbf", ".cpg", ".prj"):
        if os.path.exists(os.path.join(HERE, name + ext)):
            os.remove(os.path.join(HERE, name + ext))
    lco = list(options) + (["ENCODING=" + encoding] if encoding else [])
    gdal.VectorTranslate(os.path.join(HERE, name + ".shp"), ds, format="ESRI Shapefile",
                         layerCreationOptions=lco)


def dump(name):
    out = subprocess.run(["/usr/bin/python3", DUMP, os.path.join(HERE, name + ".shp")],
                         check=True, capture_output=True).stdout
    with open(os.path.join(HERE, name + ".ogr.json"), "wb") as f:
        f.write(out)


def circle(cx, cy, r, n):
    import math
    pts = []
    for k in range(n):
        a = -2 * math.pi * k / n
        pts.append("%d %d" % (round(cx + r * math.cos(a)), round(cy + r * math.sin(a))))
    pts.append(pts[0])
    return "POLYGON ((" + ",".join(pts) + "))"


make("pinched", ogr.wkbPolygon, [
    "POLYGON ((0 0,10 0,10 10,0 0,-10 10,-10 0,0 0))",
    "POLYGON ((0 0,0 20,20 20,20 0,0 0),(5 5,10 10,15 5,10 0.5,5 5,10 15,5 5))",
])
make("doubled", ogr.wkbPolygon, [
    "POLYGON ((0 0,0 0,0 10,10 10,10 0,0 0))",
    "POLYGON ((0 0,0 10,10 10,10 10,10 0,0 0))",
])
make("doubled_lines", ogr.wkbLineString, [
    "LINESTRING (0 0,0 0,5 5)",
    "LINESTRING (1 1,2 2,2 2,1 1)",
])
make("coarse", ogr.wkbPolygon, [circle(0, 0, 5, 120), circle(100, 50, 3, 64), circle(-40, 7, 8, 200)])
make("multipatch", ogr.wkbTINZ, ["TIN Z (((0 0 0,0 1 0,1 1 0,0 0 0)))",
                                 "TIN Z (((5 5 1,5 6 1,6 6 1,5 5 1)))"],
     options=["SHPT=MULTIPATCH"])

LATIN1 = ["café Zürich", "ñandú Åland ÿ", "plain"]
CP1252 = ["€5 œuvre", "café “quoted” – dash", "plain"]
UTF8 = ["café Zürich €", "Ωmega ж 漢字", "plain"]
POINTS = ["POINT (1 2)", "POINT (3 4)", "POINT (5 6)"]

# name, encoding written, .cpg text (None: no .cpg), language driver mark
CASES = [
    ("cp_iso_8859_1", "ISO-8859-1", "ISO-8859-1", 0),
    ("cp_iso88591", "ISO-8859-1", "ISO88591", 0),
    ("cp_latin1", "ISO-8859-1", "LATIN1", 0),
    ("cp_88591", "ISO-8859-1", "88591", 0),
    ("cp_8859_dash_1", "ISO-8859-1", "8859-1", 0),
    ("cp_1252", "CP1252", "1252", 0),
    ("cp_cp1252", "CP1252", "CP1252", 0),
    ("cp_ansi_1252", "CP1252", "ANSI 1252", 0),
    ("cp_windows_1252", "CP1252", "WINDOWS-1252", 0),
    ("cp_utf_8", "UTF-8", "UTF-8", 0),
    ("cp_utf8", "UTF-8", "UTF8", 0),
    ("cp_437_latin1", "ISO-8859-1", "437", 0),
    ("cp_none", "CP1252", None, 0),
    ("cp_ldid_03", "CP1252", None, 0x03),
    ("cp_ldid_57", "CP1252", None, 0x57),
    ("cp_ldid_01", "CP1252", None, 0x01),
    ("cp_ldid_c8", "CP1252", None, 0xC8),
    ("cp_ldid_57_cpg_1252", "CP1252", "1252", 0x57),
]
TEXTS = {"ISO-8859-1": LATIN1, "CP1252": CP1252, "UTF-8": UTF8}

with open(os.path.join(HERE, "cases.txt"), "w") as listing:
    for name, encoding, cpg, mark in CASES:
        make(name, ogr.wkbPoint, POINTS, TEXTS[encoding], encoding)
        cpg_path = os.path.join(HERE, name + ".cpg")
        if os.path.exists(cpg_path):
            os.remove(cpg_path)
        if cpg is not None:
            with open(cpg_path, "w") as f:
                f.write(cpg)
        with open(os.path.join(HERE, name + ".dbf"), "r+b") as f:
            f.seek(29)
            f.write(bytes([mark]))
        listing.write("%s\t%s\t%s\t%d\n" % (name, encoding, cpg if cpg is not None else "-", mark))

for name in ["pinched", "doubled", "doubled_lines", "coarse"] + [c[0] for c in CASES]:
    dump(name)
for name in os.listdir(HERE):
    if name.endswith(".prj"):
        os.remove(os.path.join(HERE, name))
