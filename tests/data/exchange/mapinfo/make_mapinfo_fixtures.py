#!/usr/bin/python3
"""Makes the MapInfo fixtures in this folder with ogr2ogr (gdal.VectorTranslate)
and their OGR dumps (<name>.ogr.json, by ../../../engine/formats/exchange/
ogr_dump.py), so that the tests compare without GDAL.

Layers, each held in OGR's memory driver and written as a native table
(tab_<name>.tab/.map/.id/.dat) and, where it says so, as MIF/MID
(mif_<name>.mif/.mid):

  vertices   a ring through its first vertex again (pinched), a ring and a
             line whose first vertex is doubled, a line that comes back to
             its start: every vertex must be read (TAB and MIF)
  coarse     a no-projection table on a coarse grid (BOUNDS of 1e9), where
             neighbouring vertices fall on one stored point (TAB)
  compressed a region round (10, 20) and a two-section polyline of more than
             32,767 vertices, which OGR stores as compressed types 46 and 49
             (TAB)
  tworings   a region of two rings of 1,501 vertices each, whose sections
             run over some fifty coordinate blocks (TAB)
  longrows   five Char(254) columns of 250 letters, rows over 1,024 bytes
             (MIF; TAB too)
  degrees    a table in longitude and latitude (units code 13) (TAB)
  latin1     texts with letters beyond ASCII, written in WindowsLatin1 (TAB
             and MIF) and in OGR's default MIF (Neutral, UTF-8 bytes)
  styled     symbols, texts, lines and regions with OGR style strings
             (pens, brushes, symbols, labels) for the style tests (TAB and
             MIF)

And a raster table: raster.tif (a GeoTIFF without placement of its own)
registered by raster.tab through three control points, with the geotransform
gdalinfo gives it through the table (raster.gdal.json).

Run with /usr/bin/python3 (python3-gdal), from any folder.
"""
import math
import os
import subprocess
import sys

from osgeo import gdal, ogr

gdal.UseExceptions()
HERE = os.path.dirname(os.path.abspath(__file__))
DUMP = os.path.join(HERE, "..", "..", "..", "engine", "formats", "exchange", "ogr_dump.py")


def ring_text(points):
    return "(" + ",".join("%.10g %.10g" % p for p in points) + ")"


def circle(cx, cy, r, n, start=0.0):
    pts = [(cx + r * math.cos(start + 2 * math.pi * i / n), cy + r * math.sin(start + 2 * math.pi * i / n))
           for i in range(n)]
    return pts + [pts[0]]


def layer(name, fields, rows):
    """rows: (wkt or None, [values], style string or None)."""
    ds = gdal.GetDriverByName("Memory").Create(name, 0, 0, 0, gdal.GDT_Unknown)
    lyr = ds.CreateLayer(name, geom_type=ogr.wkbUnknown)
    for fname, ftype, width in fields:
        fd = ogr.FieldDefn(fname, ftype)
        fd.SetWidth(width)
        lyr.CreateField(fd)
    for wkt, values, style in rows:
        f = ogr.Feature(lyr.GetLayerDefn())
        for i, v in enumerate(values):
            f.SetField(i, v)
        if wkt:
            f.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
        if style:
            f.SetStyleString(style)
        lyr.CreateFeature(f)
    return ds


def write(src, name, kinds, lco=(), mif_lco=None, srs=None):
    for kind in kinds:
        stem = os.path.join(HERE, kind + "_" + name)
        for old in (".tab", ".map", ".id", ".dat", ".mif", ".mid", ".ind", ".ogr.json"):
            if os.path.exists(stem + old):
                os.remove(stem + old)
        target = stem + (".tab" if kind.startswith("tab") else ".mif")
        options = list(lco) if kind.startswith("tab") or mif_lco is None else list(mif_lco)
        gdal.VectorTranslate(target, src, format="MapInfo File",
                             datasetCreationOptions=["FORMAT=MIF"] if kind.startswith("mif") else [],
                             layerCreationOptions=options, dstSRS=srs, reproject=False)
        out = subprocess.run([sys.executable, DUMP, target], check=True,
                             capture_output=True, text=True).stdout
        with open(stem + ".ogr.json", "w", encoding="utf-8") as fh:
            fh.write(out)


NAME = [("NAME", ogr.OFTString, 20)]


def main():
    write(layer("vertices", NAME, [
        ("POLYGON ((0 0,10 0,10 10,0 0,-10 10,-10 0,0 0))", ["pinched"], None),
        ("POLYGON ((0 0,0 0,10 0,10 10,0 0))", ["doubled ring"], None),
        ("LINESTRING (0 0,0 0,5 5,5 0)", ["doubled line"], None),
        ("LINESTRING (0 0,5 5,5 0,0 0,-5 5)", ["line back to start"], None),
    ]), "vertices", ["tab", "mif"], lco=["BOUNDS=-100,-100,100,100"])

    zigzag = [(i * 0.1, (i % 3) * 0.1) for i in range(60)]
    write(layer("coarse", NAME, [
        ("LINESTRING " + ring_text(zigzag), ["zigzag"], None),
        ("POLYGON (" + ring_text(circle(0, 0, 30, 40)) + ")", ["round"], None),
    ]), "coarse", ["tab"], lco=["BOUNDS=0,0,1000000000,1000000000"])

    big = 33000
    write(layer("compressed", NAME, [
        ("POLYGON (" + ring_text(circle(10, 20, 0.01, big)) + ")", ["region"], None),
        ("MULTILINESTRING (" + ring_text(circle(10, 20, 0.01, big)[:big // 2]) + "," +
         ring_text(circle(10.005, 20.005, 0.002, big)[:big // 2]) + ")", ["plines"], None),
    ]), "compressed", ["tab"], lco=["BOUNDS=-1000,-1000,1000,1000"])

    write(layer("tworings", NAME, [
        ("POLYGON (" + ring_text(circle(0, 0, 50, 1500)) + "," + ring_text(circle(0, 0, 20, 1500)) + ")",
         ["two rings"], None),
        ("POINT (1 1)", ["after"], None),
    ]), "tworings", ["tab"], lco=["BOUNDS=-1000,-1000,1000,1000"])

    long_fields = [("C%d" % i, ogr.OFTString, 254) for i in range(1, 6)]
    write(layer("longrows", long_fields, [
        ("POINT (%d %d)" % (r, r), [chr(ord("a") + (r + i) % 26) * 250 for i in range(5)], None)
        for r in range(1, 5)
    ]), "longrows", ["mif", "tab"], lco=["BOUNDS=-100,-100,100,100"])

    write(layer("degrees", NAME, [("POINT (10.5 45.25)", ["in degrees"], None)]),
          "degrees", ["tab"], srs="EPSG:4326")

    latin = layer("latin1", NAME, [
        ("POINT (1 1)", ["café crème"], None),
        ("POINT (2 2)", ["Zürich Straße"], None),
        ("POINT (3 3)", ["plain"], None),
    ])
    write(latin, "latin1", ["tab", "mif"], lco=["ENCODING=CP1252", "BOUNDS=-100,-100,100,100"])
    write(latin, "neutral", ["mif"], mif_lco=[])

    write(layer("styled", NAME, [
        ("POINT (10 10)", ["symbol"], 'SYMBOL(c:#FF0000,s:12pt,id:"mapinfo-sym-35,ogr-sym-0")'),
        ("POINT (20 10)", ["no style"], None),
        ("POINT (30 10)", ["label"], 'LABEL(f:"Arial",s:12pt,t:"Hello",a:45,c:#FF0000,b:#FFFF00,p:8)'),
        ("POINT (40 10)", ["label 2"], 'LABEL(f:"Arial",s:12pt,t:"Left",a:0,c:#0000FF,b:#FFFFFF,p:7)'),
        ("LINESTRING (0 0,50 5)", ["pen 5"], 'PEN(c:#0000FF,w:3px,id:"mapinfo-pen-5,ogr-pen-0")'),
        ("LINESTRING (0 5,50 10)", ["pen 2"], 'PEN(c:#00FF00,w:1px,id:"mapinfo-pen-2,ogr-pen-0")'),
        ("LINESTRING (0 15,50 20)", ["pen 14"], 'PEN(c:#FF00FF,w:2pt,id:"mapinfo-pen-14,ogr-pen-0")'),
        ("POLYGON ((0 20,20 20,20 40,0 40,0 20))", ["brush 2"],
         'PEN(c:#000000,w:1px,id:"mapinfo-pen-2,ogr-pen-0");BRUSH(fc:#00FF00,bc:#FFFFFF,id:"mapinfo-brush-2,ogr-brush-0")'),
        ("POLYGON ((30 20,50 20,50 40,30 40,30 20))", ["brush 8"],
         'PEN(c:#FF0000,w:2px,id:"mapinfo-pen-2,ogr-pen-0");BRUSH(fc:#0000FF,bc:#FFFFFF,id:"mapinfo-brush-8,ogr-brush-0")'),
        ("POLYGON ((60 20,80 20,80 40,60 40,60 20))", ["brush 1"],
         'PEN(c:#804000,w:1px,id:"mapinfo-pen-2,ogr-pen-0");BRUSH(fc:#FFFF00,bc:#FFFFFF,id:"mapinfo-brush-1,ogr-brush-0")'),
    ] + [
        # every other pen pattern and brush pattern of the tables, away from
        # the part the golden picture shows
        ("LINESTRING (0 %d,50 %d)" % (60 + k, 60 + k), ["pen %d" % p],
         'PEN(c:#000080,w:1px,id:"mapinfo-pen-%d,ogr-pen-0")' % p)
        for k, p in enumerate([3, 4, 10, 15, 20, 21, 23, 24, 25, 193])
    ] + [
        ("POLYGON ((%d 80,%d 80,%d 90,%d 90,%d 80))" % (10 * k, 10 * k + 5, 10 * k + 5, 10 * k, 10 * k),
         ["brush %d" % b],
         'BRUSH(fc:#008000,bc:#FFFFFF,id:"mapinfo-brush-%d,ogr-brush-0")' % b)
        for k, b in enumerate([3, 4, 5, 6, 7])
    ]), "styled", ["tab", "mif"], lco=["BOUNDS=-100,-100,100,100"])

    raster_table()


RASTER_TAB = """!table
!version 300
!charset WindowsLatin1

Definition Table
  File "raster.tif"
  Type "RASTER"
  (500000,4100000) (0,0) Label "Pt 1",
  (504000,4100000) (40,0) Label "Pt 2",
  (500000,4098000) (0,20) Label "Pt 3"
  CoordSys Earth Projection 8, 104, "m", -117, 0, 0.9996, 500000, 0
  Units "m"
"""


def raster_table():
    tif = os.path.join(HERE, "raster.tif")
    for old in (tif, tif + ".aux.xml", os.path.join(HERE, "raster.tab")):
        if os.path.exists(old):
            os.remove(old)
    ds = gdal.GetDriverByName("GTiff").Create(tif, 40, 20, 1, gdal.GDT_Byte)
    ds.GetRasterBand(1).WriteArray(__import__("numpy").fromfunction(lambda y, x: (x * 6 + y) % 256, (20, 40)))
    ds = None
    with open(os.path.join(HERE, "raster.tab"), "w", encoding="ascii") as fh:
        fh.write(RASTER_TAB)
    info = gdal.Info(tif, format="json")
    with open(os.path.join(HERE, "raster.gdal.json"), "w", encoding="utf-8") as fh:
        fh.write('{"size": %s, "geoTransform": %s}\n' % (info["size"], info["geoTransform"]))


if __name__ == "__main__":
    main()
