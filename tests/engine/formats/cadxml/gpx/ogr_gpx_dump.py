#!/usr/bin/python3
"""Prints the objects OGR reads from a GPX file, one line each, in the form
the GPX tests print the layer's shapes, so that the two compare line by line:

  KIND|GEOMETRY|name|desc|ele|time

KIND is wpt, rte, trk, rtept or trkpt (OGR's layers waypoints, routes,
tracks, route_points and track_points, in that order, each in file order);
GEOMETRY is the canonical WKT of ogr_dump.py (lines as MULTILINESTRING);
ele is printed as ogr_dump.py prints coordinates, time as
YYYY-MM-DDTHH:MM:SSZ (UTC), both as the file's text means them.

With --links each line is instead

  KIND|HREFS|TEXTS|TYPES

the addresses of the object's links (link1_href, link2_href, ...) joined
with a blank, their texts and their types each joined without one.

With --heights the file is read with OGR's elevation-as-height switch
(GPX_ELE_AS_25D: a waypoint's or vertex's ele is its height, and a route or
track with an ele on any vertex has heights, 0 on the others), and a
GEOMETRY with heights has the height after each point's two numbers.

usage: ogr_gpx_dump.py [--links | --heights] FILE
"""
import os
import sys

from osgeo import gdal, ogr

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "exchange"))
import ogr_dump  # noqa: E402

gdal.UseExceptions()


def text(f, name):
    i = f.GetFieldIndex(name)
    if i < 0 or not f.IsFieldSetAndNotNull(i):
        return ""
    v = f.GetFieldAsString(i)
    # The layer keeps a value's tabs and line breaks: other control
    # characters go, and the ends are trimmed.
    v = "".join(c for c in v if c in "\t\n\r" or ord(c) >= 32)
    return v.strip(" \t\n\r")


def links(f):
    hrefs, texts, types = [], [], []
    n = 1
    while f.GetFieldIndex("link%d_href" % n) >= 0:
        hrefs.append(text(f, "link%d_href" % n))
        texts.append(text(f, "link%d_text" % n))
        types.append(text(f, "link%d_type" % n))
        n += 1
    return " ".join(h for h in hrefs if h), "".join(texts), "".join(types)


def point3(g, i):
    x, y, z = g.GetPoint(i)
    return "%s %s %s" % (ogr_dump.num(x), ogr_dump.num(y), ogr_dump.num(z))


def canonical3(g):
    """The canonical WKT of ogr_dump.py with heights (points and lines, all
    a GPX layer holds)."""
    def ring(r):
        return "(" + ", ".join(point3(r, i) for i in range(r.GetPointCount())) + ")"
    t = ogr.GT_Flatten(g.GetGeometryType())
    if t == ogr.wkbPoint:
        return "POINT (" + point3(g, 0) + ")"
    if t == ogr.wkbLineString:
        return "MULTILINESTRING (" + ring(g) + ")"
    if t == ogr.wkbMultiLineString:
        return "MULTILINESTRING (" + ", ".join(ring(g.GetGeometryRef(i)) for i in range(g.GetGeometryCount())) + ")"
    return g.ExportToIsoWkt()


def geometry(g, heights):
    if heights and g is not None and not g.IsEmpty() and g.Is3D():
        return canonical3(g)
    return ogr_dump.canonical(g)


def main():
    args = sys.argv[1:]
    with_links = args[0] == "--links"
    heights = args[0] == "--heights"
    if with_links or heights:
        args = args[1:]
    if heights:
        gdal.SetConfigOption("GPX_ELE_AS_25D", "YES")
    ds = gdal.OpenEx(args[0], gdal.OF_VECTOR, allowed_drivers=["GPX"])
    for layer, kind in (("waypoints", "wpt"), ("routes", "rte"), ("tracks", "trk"),
                        ("route_points", "rtept"), ("track_points", "trkpt")):
        lyr = ds.GetLayerByName(layer)
        if lyr is None:
            continue
        for f in lyr:
            if with_links:
                print("%s|%s|%s|%s" % ((kind,) + links(f)))
                continue
            ele = ""
            i = f.GetFieldIndex("ele")
            if i >= 0 and f.IsFieldSetAndNotNull(i):
                ele = ogr_dump.num(f.GetFieldAsDouble(i))
            time = ""
            i = f.GetFieldIndex("time")
            if i >= 0 and f.IsFieldSetAndNotNull(i):
                y, mo, d, h, mi, s, tz = f.GetFieldAsDateTime(i)
                time = "%04d-%02d-%02dT%02d:%02d:%02d%s" % (y, mo, d, h, mi, int(s), "Z" if tz == 100 else "")
            print("%s|%s|%s|%s|%s|%s" % (kind, geometry(f.GetGeometryRef(), heights), text(f, "name"),
                                         text(f, "desc"), ele, time))


if __name__ == "__main__":
    main()
