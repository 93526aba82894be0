#!/usr/bin/python3
"""Prints the geometries OGR's KML driver reads from a KML document, one
line each, in the form the KML tests print the layer's shapes:

  GEOMETRY|name|description

Every layer (folder) in order, every feature in order, and each feature's
geometry taken apart into its points, lines and polygons (a multi-geometry
placemark gives one line per member, as the layer gives one shape per
geometry element); features without geometry print nothing. GEOMETRY is the
canonical WKT of ogr_dump.py (with Z for a 3-D geometry). Texts as the layer keeps them: control
characters dropped, tabs and line feeds as blanks, ends trimmed.

usage: ogr_kml_dump.py FILE
"""
import os
import sys

from osgeo import gdal, ogr

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "exchange"))
import ogr_dump  # noqa: E402

gdal.UseExceptions()
# A 3-D geometry's points print with their Z, as the layer's 3-D shapes do.
ogr_dump.WITH_Z = True


def text(f, name):
    i = f.GetFieldIndex(name)
    if i < 0 or not f.IsFieldSetAndNotNull(i):
        return ""
    v = f.GetFieldAsString(i)
    v = "".join(c for c in v if c in "\t\n\r" or ord(c) >= 32)
    return v.strip(" \t\n\r")


def members(g):
    if g is None or g.IsEmpty():
        return []
    t = ogr.GT_Flatten(g.GetGeometryType())
    if t in (ogr.wkbPoint, ogr.wkbLineString, ogr.wkbPolygon):
        return [g]
    out = []
    for i in range(g.GetGeometryCount()):
        out += members(g.GetGeometryRef(i))
    return out


def main():
    ds = gdal.OpenEx(sys.argv[1], gdal.OF_VECTOR, allowed_drivers=["KML"])
    for li in range(ds.GetLayerCount()):
        lyr = ds.GetLayer(li)
        for f in lyr:
            for g in members(f.GetGeometryRef()):
                print("%s|%s|%s" % (ogr_dump.canonical(g), text(f, "Name"), text(f, "Description")))


if __name__ == "__main__":
    main()
