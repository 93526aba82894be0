#!/usr/bin/python3
"""Prints each feature OGR reads from a DXF drawing (blocks inlined, as OGR
does by default) on one line, in the form the DXF tests print the layer's
shapes, so that the two compare field by field:

  LAYER|R G B|X0 Y0|XN YN|XMIN YMIN XMAX YMAX|TEXT

X0 Y0 and XN YN are the first and last vertex of the first line or ring,
the box is the geometry's envelope and R G B the colour of OGR's style
("PEN(c:#rrggbb)", "BRUSH(fc:...)" or "LABEL(c:...)").

usage: ogr_dxf_dump.py FILE
"""
import re
import sys

from osgeo import gdal, ogr

gdal.UseExceptions()
# One feature per entity of a block reference, as the layer makes them.
gdal.SetConfigOption("DXF_MERGE_BLOCK_GEOMETRIES", "FALSE")


def first_line(g):
    t = ogr.GT_Flatten(g.GetGeometryType())
    if t in (ogr.wkbPoint,):
        return [(g.GetX(), g.GetY())]
    if t in (ogr.wkbLineString,):
        return [g.GetPoint_2D(i) for i in range(g.GetPointCount())]
    if g.GetGeometryCount() > 0:
        return first_line(g.GetGeometryRef(0))
    return []


def main():
    ds = ogr.Open(sys.argv[1])
    lyr = ds.GetLayer(0)
    for f in lyr:
        g = f.GetGeometryRef()
        if g is None:
            continue
        g = g.GetLinearGeometry() if g.HasCurveGeometry() else g
        pts = first_line(g)
        if not pts:
            continue
        style = f.GetStyleString() or ""
        m = re.search(r"(?:fc|c):#([0-9a-fA-F]{6})", style)
        rgb = "%d %d %d" % tuple(int(m.group(1)[i:i + 2], 16) for i in (0, 2, 4)) if m else "-"
        env = g.GetEnvelope()
        text = f.GetField("Text") or ""
        print("%s|%s|%.6f %.6f|%.6f %.6f|%.6f %.6f %.6f %.6f|%s" % (
            f.GetField("Layer"), rgb, pts[0][0], pts[0][1], pts[-1][0], pts[-1][1],
            env[0], env[2], env[1], env[3], text.replace("\n", "\\n")))


if __name__ == "__main__":
    main()
