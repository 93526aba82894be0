#!/usr/bin/python3
"""Prints, for every feature of a GML document as OGR reads it (curves
stroked by OGR), how far the same feature of the layer's dump lies from it:
the largest distance of a vertex of either geometry to the other's lines,
one number a line ("-" where either geometry is missing). The two stroke
arcs with different steps, so they agree within the chords' sagitta.

usage: ogr_curve_distance.py GML_FILE LAYER_DUMP_JSON
"""
import json
import sys

from osgeo import gdal, ogr

gdal.UseExceptions()


def lines(g):
    """The geometry's lines (a polygon's rings)."""
    t = ogr.GT_Flatten(g.GetGeometryType())
    if t in (ogr.wkbPolygon, ogr.wkbMultiPolygon):
        return g.GetBoundary()
    return g


def vertices(g):
    out = []
    n = g.GetGeometryCount()
    if n == 0:
        return [g.GetPoint_2D(i) for i in range(g.GetPointCount())]
    for i in range(n):
        out += vertices(g.GetGeometryRef(i))
    return out


def farthest(a, b):
    target = lines(b)
    worst = 0.0
    for x, y in vertices(a):
        p = ogr.Geometry(ogr.wkbPoint)
        p.AddPoint_2D(x, y)
        worst = max(worst, p.Distance(target))
    return worst


def main():
    ds = gdal.OpenEx(sys.argv[1], gdal.OF_VECTOR, open_options=["WRITE_GFS=NO"])
    theirs = []
    for f in ds.GetLayer(0):
        g = f.GetGeometryRef()
        theirs.append(g.GetLinearGeometry() if g is not None else None)
    with open(sys.argv[2], encoding="utf-8") as fh:
        ours = [f["geometry"] for f in json.load(fh)["features"]]
    for i in range(max(len(theirs), len(ours))):
        a = ogr.CreateGeometryFromWkt(ours[i]) if i < len(ours) and ours[i] else None
        b = theirs[i] if i < len(theirs) else None
        if a is None or b is None:
            print("-")
        else:
            print("%.9f" % max(farthest(a, b), farthest(b, a)))


if __name__ == "__main__":
    main()
