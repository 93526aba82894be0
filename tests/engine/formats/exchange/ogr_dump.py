#!/usr/bin/python3
"""Prints a vector file as OGR reads it, in the canonical JSON form that the
exchange tests' dump (ExchangeDump.h, the exchange_dump program) prints for
the same file, so that every format is compared the same way:

  {"count": N, "fields": [...], "features": [
  {"geometry": "<canonical WKT>" | null, "attributes": [values in field order]},
  ...]}

Canonical WKT: coordinates as "%.6f" without trailing zeros; points as POINT,
several points as MULTIPOINT (x y, ...), lines always as MULTILINESTRING,
polygons as one POLYGON holding every ring of every polygon, rings sorted as
texts (OGR regroups a shapefile's rings into polygons; the rings themselves
keep their points and order). A shapefile's logical (L) columns, which OGR
reads as texts, print as booleans. Values: texts as JSON strings, integers as
integers, reals as "%.12g" (integral reals below 1e15 as integers), dates as
"YYYY-MM-DD", booleans true/false, no value and empty texts null (a
blank dBASE text is null to OGR and an empty text to the engine).

usage: ogr_dump.py FILE [LAYER]   (open options through OGR_DUMP_OPEN_OPTIONS; Z through
OGR_DUMP_Z=1)
"""
import json
import os
import sys

from osgeo import gdal, ogr

gdal.UseExceptions()


def num(v):
    t = "%.6f" % v
    t = t.rstrip("0").rstrip(".") if "." in t else t
    return "0" if t == "-0" else t


# OGR_DUMP_Z=1: the points of a 3-D geometry print as "x y z", as the
# tests' dump prints a 3-D shape.
WITH_Z = os.environ.get("OGR_DUMP_Z") == "1"


def pt(g, i):
    if WITH_Z and g.Is3D():
        x, y, z = g.GetPoint(i)
        return num(x) + " " + num(y) + " " + num(z)
    x, y = g.GetPoint_2D(i)
    return num(x) + " " + num(y)


def ring(g):
    return "(" + ", ".join(pt(g, i) for i in range(g.GetPointCount())) + ")"


def canonical(g):
    if g is None or g.IsEmpty():
        return None
    t = ogr.GT_Flatten(g.GetGeometryType())
    if t == ogr.wkbPoint:
        return "POINT (" + pt(g, 0) + ")"
    if t == ogr.wkbMultiPoint:
        return "MULTIPOINT (" + ", ".join(pt(g.GetGeometryRef(i), 0)
                                          for i in range(g.GetGeometryCount())) + ")"
    if t == ogr.wkbLineString:
        return "MULTILINESTRING (" + ring(g) + ")"
    if t == ogr.wkbMultiLineString:
        return "MULTILINESTRING (" + ", ".join(ring(g.GetGeometryRef(i))
                                               for i in range(g.GetGeometryCount())) + ")"
    if t in (ogr.wkbPolygon, ogr.wkbMultiPolygon):
        polys = [g] if t == ogr.wkbPolygon else [g.GetGeometryRef(i)
                                                 for i in range(g.GetGeometryCount())]
        rings = sorted(ring(p.GetGeometryRef(j)) for p in polys
                       for j in range(p.GetGeometryCount()))
        return "POLYGON (" + ", ".join(rings) + ")"
    return g.ExportToWkt()


def value(f, i, defn):
    if not f.IsFieldSetAndNotNull(i):
        return None
    t = defn.GetType()
    if t == ogr.OFTInteger and defn.GetSubType() == ogr.OFSTBoolean:
        return bool(f.GetFieldAsInteger(i))
    if t in (ogr.OFTInteger, ogr.OFTInteger64):
        return f.GetFieldAsInteger64(i)
    if t == ogr.OFTReal:
        v = f.GetFieldAsDouble(i)
        if v == int(v) and abs(v) < 1e15:
            return int(v)
        return float("%.12g" % v)
    if t == ogr.OFTDate:
        y, m, d = f.GetFieldAsDateTime(i)[:3]
        return "%04d-%02d-%02d" % (y, m, d)
    text = f.GetFieldAsString(i)
    return text if text != "" else None


def logical_columns(path):
    """Names of a shapefile table's L columns: OGR reads them as texts,
    the engine as booleans, so the dump turns OGR's texts into booleans."""
    dbf = os.path.splitext(path)[0] + ".dbf"
    if not path.lower().endswith(".shp") or not os.path.exists(dbf):
        return set()
    with open(dbf, "rb") as fh:
        data = fh.read()
    names, pos = set(), 32
    while pos + 32 <= len(data) and data[pos] != 0x0D:
        if data[pos + 11:pos + 12] == b"L":
            names.add(data[pos:pos + 11].split(b"\0")[0].decode("latin-1"))
        pos += 32
    return names


def logical(text):
    if text is None or text == "":
        return None
    if text[0] in "TtYy1":
        return True
    if text[0] in "FfNn0":
        return False
    return None


def real(v):
    return "%.12g" % v


def dump(path, layer_name=None):
    opts = [o for o in os.environ.get("OGR_DUMP_OPEN_OPTIONS", "").split(",") if o]
    ds = gdal.OpenEx(path, gdal.OF_VECTOR, open_options=opts)
    lyr = ds.GetLayerByName(layer_name) if layer_name else ds.GetLayer(0)
    ld = lyr.GetLayerDefn()
    names = [ld.GetFieldDefn(i).GetName() for i in range(ld.GetFieldCount())]
    logicals = logical_columns(path)
    out = ['{"count": %d, "fields": %s, "features": [' %
           (lyr.GetFeatureCount(), json.dumps(names, ensure_ascii=False))]
    lines = []
    lyr.ResetReading()
    for f in lyr:
        vals = []
        for i in range(ld.GetFieldCount()):
            v = value(f, i, ld.GetFieldDefn(i))
            if names[i] in logicals:
                v = logical(v)
            vals.append(real(v) if isinstance(v, float) else json.dumps(v, ensure_ascii=False))
        geom = canonical(f.GetGeometryRef())
        lines.append('{"geometry": %s, "attributes": [%s]}' %
                     (json.dumps(geom), ", ".join(vals)))
    out.append(",\n".join(lines))
    out.append("]}")
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    sys.stdout.write(dump(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None))
