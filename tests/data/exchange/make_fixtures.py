#!/usr/bin/python3
"""Makes the exchange-format fixtures in this folder and their OGR dumps.

A set of generated layers (every geometry kind, null geometries, holes,
multi-parts, every dBASE field type, nulls, CP1252 texts) is held in OGR's
memory driver and written by ogr2ogr (gdal.VectorTranslate) as shapefiles
with ENCODING=CP1252. The width-20 real column is then marked as a dBASE F
field in the table (OGR writes N; it reads F the same way). Each fixture's
dump by ../../engine/formats/exchange/ogr_dump.py is kept beside it as
<name>.ogr.json, so that the tests need no GDAL. Each shapefile is also translated by ogr2ogr
to a native MapInfo table (tab_<name>.tab/.map/.id/.dat) and to MIF/MID
(mif_<name>.mif/.mid), with their dumps.

Run with /usr/bin/python3 (python3-gdal), from any folder.
"""
import os
import subprocess
import sys

from osgeo import gdal, ogr

gdal.UseExceptions()
HERE = os.path.dirname(os.path.abspath(__file__))
DUMP = os.path.join(HERE, "..", "..", "engine", "formats", "exchange", "ogr_dump.py")

FIELDS = [  # name, type, width, precision, subtype
    ("NAME", ogr.OFTString, 24, 0, None),
    ("COUNT", ogr.OFTInteger, 9, 0, None),
    ("BIG", ogr.OFTInteger64, 15, 0, None),
    ("VALUE", ogr.OFTReal, 24, 6, None),
    ("FLT", ogr.OFTReal, 20, 5, None),
    ("FLAG", ogr.OFTInteger, 1, 0, ogr.OFSTBoolean),
    ("DAY", ogr.OFTDate, 8, 0, None),
]

ROWS = [
    ("Zürich", 1, 1234567890123, 3.25, 0.0, 1, (2024, 2, 29)),
    ("café crème €5", -42, -7, -0.125, 0.0, 0, (1999, 12, 31)),
    (None, None, None, None, None, None, None),
    ("inner  spaces kept  ", 999999999, 0, 1e10, 0.0, 1, (1900, 1, 1)),
    ("quote \" and \\ backslash", 0, 99, 123456.789012, 0.0, 0, (2000, 1, 1)),
]

GEOMETRIES = {
    "points": (ogr.wkbPoint, [
        "POINT (1 2)", "POINT (-179.5 -89.25)", None, "POINT (1000000.125 -0.5)", "POINT (0 0)"]),
    "multipoints": (ogr.wkbMultiPoint, [
        "MULTIPOINT ((1 2),(3 4),(5 6))", "MULTIPOINT ((0 0))", None,
        "MULTIPOINT ((-1 -1),(1 1))", "MULTIPOINT ((7.5 8.25),(9 10))"]),
    "lines": (ogr.wkbMultiLineString, [
        "LINESTRING (0 0,1 1,2 0)", "MULTILINESTRING ((0 0,1 0),(2 2,3 3,4 2))", None,
        "LINESTRING (10 10,20 20)", "MULTILINESTRING ((5 5,6 6),(7 7,8 8),(9 9,10 10))"]),
    "polygons": (ogr.wkbMultiPolygon, [
        "POLYGON ((0 0,0 10,10 10,10 0,0 0))",
        "POLYGON ((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 4,2 2))",
        None,
        "MULTIPOLYGON (((0 0,0 1,1 1,1 0,0 0)),((5 5,5 9,9 9,9 5,5 5),(6 6,7 6,7 7,6 7,6 6)))",
        "POLYGON ((100 100,100 200,200 200,200 100,100 100),(110 110,120 110,120 120,110 120,110 110),"
        "(150 150,160 150,160 160,150 160,150 150))",
    ]),
}


def memory_layer(name, gtype, wkts):
    ds = gdal.GetDriverByName("Memory").Create(name, 0, 0, 0, gdal.GDT_Unknown)
    lyr = ds.CreateLayer(name, geom_type=gtype)
    for fname, ftype, width, prec, sub in FIELDS:
        fd = ogr.FieldDefn(fname, ftype)
        fd.SetWidth(width)
        fd.SetPrecision(prec)
        if sub is not None:
            fd.SetSubType(sub)
        lyr.CreateField(fd)
    for wkt, row in zip(wkts, ROWS):
        f = ogr.Feature(lyr.GetLayerDefn())
        for i, v in enumerate(row):
            if v is None:
                f.SetFieldNull(i)
            elif FIELDS[i][1] == ogr.OFTDate:
                f.SetField(i, v[0], v[1], v[2], 0, 0, 0, 0)
            else:
                f.SetField(i, v)
        if wkt:
            f.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
        lyr.CreateFeature(f)
    return ds


# Columns OGR does not write: FLT as a dBASE F field (exponent texts, three
# exponent digits among them) and FLAG as a logical L field.
PATCHES = {
    "FLT": ("F", [b"1.50000000000000E+00", b"-2.500000000000E-120", b" " * 20,
                  b"1.2500000000000E+150", b"0.00000000000000E+00"]),
    "FLAG": ("L", [b"T", b"n", b"?", b"Y", b"F"]),
}


def patch_columns(dbf):
    """Rewrites the columns of PATCHES in the table: type letter and texts."""
    with open(dbf, "r+b") as fh:
        data = bytearray(fh.read())
        header_len = int.from_bytes(data[8:10], "little")
        record_len = int.from_bytes(data[10:12], "little")
        pos, offset = 32, 1
        while data[pos] != 0x0D:
            name = data[pos:pos + 11].rstrip(b"\0").decode()
            width = data[pos + 16]
            if name in PATCHES:
                letter, texts = PATCHES[name]
                data[pos + 11] = ord(letter)
                for r, text in enumerate(texts):
                    at = header_len + r * record_len + offset
                    data[at:at + width] = text.ljust(width)
            offset += width
            pos += 32
        fh.seek(0)
        fh.write(data)


def main():
    for name, (gtype, wkts) in GEOMETRIES.items():
        src = memory_layer(name, gtype, wkts)
        base = os.path.join(HERE, name)
        for ext in (".shp", ".shx", ".dbf", ".cpg", ".prj"):
            if os.path.exists(base + ext):
                os.remove(base + ext)
        gdal.VectorTranslate(base + ".shp", src, format="ESRI Shapefile",
                             layerCreationOptions=["ENCODING=CP1252"])
        patch_columns(base + ".dbf")
        out = subprocess.run([sys.executable, DUMP, base + ".shp"], check=True,
                             capture_output=True, text=True).stdout
        with open(base + ".ogr.json", "w", encoding="utf-8") as fh:
            fh.write(out)
        # The same layer as a native MapInfo table (.tab/.map/.id/.dat) and
        # as MIF/MID, each with its OGR dump.
        for fmt_name, ext, dsco in (("tab", ".tab", []), ("mif", ".mif", ["FORMAT=MIF"])):
            target = os.path.join(HERE, fmt_name + "_" + name + ext)
            stem = os.path.splitext(target)[0]
            for old in (".tab", ".map", ".id", ".dat", ".mif", ".mid", ".ind"):
                if os.path.exists(stem + old):
                    os.remove(stem + old)
            gdal.VectorTranslate(target, base + ".shp", format="MapInfo File",
                                 datasetCreationOptions=dsco,
                                 # FLT (1.25e150) fits no MapInfo column
                                 SQLStatement="SELECT NAME, COUNT, BIG, VALUE, FLAG, DAY FROM " + name,
                                 layerCreationOptions=["ENCODING=CP1252"])
            out = subprocess.run([sys.executable, DUMP, target], check=True,
                                 capture_output=True, text=True).stdout
            with open(stem + ".ogr.json", "w", encoding="utf-8") as fh:
                fh.write(out)


if __name__ == "__main__":
    main()
