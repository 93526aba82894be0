#!/usr/bin/python3
"""Prints the geometries OGR reads from a GPX, KML or GML document with their
heights, one line each, in the form the heights tests print the layer's
shapes:

  DIM|GEOMETRY

DIM is XYZ for a geometry OGR reads with heights and XY for one without;
GEOMETRY is the canonical WKT of ogr_dump.py with a third number, the
height, after every point's two (0 for a geometry without heights): points
as POINT, several as MULTIPOINT, lines as MULTILINESTRING, polygons as one
POLYGON with the rings sorted as texts. Every layer in order (for GPX:
waypoints, routes, tracks, route points, track points), every feature in
order, features without geometry skipped.

--members takes a multi-geometry feature apart into its points, lines and
polygons, one line each (a KML placemark gives one shape per member).

GPX documents are read with OGR's elevation-as-height switch
(GPX_ELE_AS_25D): a waypoint, route or track point's ele is its height, and
a route or track with an ele on any point has heights (0 where a point has
none).

usage: ogr_heights_dump.py [--members] FILE
"""
import os
import sys

from osgeo import gdal, ogr

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "exchange"))
import ogr_dump  # noqa: E402

gdal.UseExceptions()


def pt(g, i):
    x, y, z = g.GetPoint(i)
    return "%s %s %s" % (ogr_dump.num(x), ogr_dump.num(y), ogr_dump.num(z))


def ring(g):
    return "(" + ", ".join(pt(g, i) for i in range(g.GetPointCount())) + ")"


def canonical(g):
    t = ogr.GT_Flatten(g.GetGeometryType())
    if t == ogr.wkbPoint:
        return "POINT (" + pt(g, 0) + ")"
    if t == ogr.wkbMultiPoint:
        return "MULTIPOINT (" + ", ".join(pt(g.GetGeometryRef(i), 0) for i in range(g.GetGeometryCount())) + ")"
    if t == ogr.wkbLineString:
        return "MULTILINESTRING (" + ring(g) + ")"
    if t == ogr.wkbMultiLineString:
        return "MULTILINESTRING (" + ", ".join(ring(g.GetGeometryRef(i)) for i in range(g.GetGeometryCount())) + ")"
    if t in (ogr.wkbPolygon, ogr.wkbMultiPolygon):
        polys = [g] if t == ogr.wkbPolygon else [g.GetGeometryRef(i) for i in range(g.GetGeometryCount())]
        rings = sorted(ring(p.GetGeometryRef(j)) for p in polys for j in range(p.GetGeometryCount()))
        return "POLYGON (" + ", ".join(rings) + ")"
    return g.ExportToIsoWkt()


def members(g):
    t = ogr.GT_Flatten(g.GetGeometryType())
    if t in (ogr.wkbPoint, ogr.wkbLineString, ogr.wkbPolygon):
        return [g]
    out = []
    for i in range(g.GetGeometryCount()):
        out += members(g.GetGeometryRef(i))
    return out


def main():
    args = sys.argv[1:]
    split = args[0] == "--members"
    if split:
        args = args[1:]
    gdal.SetConfigOption("GPX_ELE_AS_25D", "YES")
    ds = gdal.OpenEx(args[0], gdal.OF_VECTOR, open_options=[] if not args[0].lower().endswith(".gml")
                     else ["WRITE_GFS=NO"])
    for li in range(ds.GetLayerCount()):
        for f in ds.GetLayer(li):
            g = f.GetGeometryRef()
            if g is None or g.IsEmpty():
                continue
            for m in (members(g) if split else [g]):
                print("%s|%s" % ("XYZ" if m.Is3D() else "XY", canonical(m)))


if __name__ == "__main__":
    main()
