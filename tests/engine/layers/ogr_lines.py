#!/usr/bin/python3
"""Prints everything OGR reads of a vector file, one fact a line, for the
layer promises' edit test: per layer its coordinate system and feature
count; per feature its geometry (WKT), its style string and each field as
"name (type) = value". Two dumps of a file before and after an edit differ
in the edited value only when nothing else changed.

Usage: ogr_lines.py FILE
"""
import re
import sys

from osgeo import gdal, ogr

gdal.UseExceptions()


def rounded(wkt):
    """Numbers to 12 significant digits (text formats write 15)."""
    return re.sub(r"-?\d+\.?\d*(?:[eE][-+]?\d+)?", lambda m: "%.12g" % float(m.group(0)), wkt)


def main():
    ds = ogr.Open(sys.argv[1])
    out = []
    for li in range(ds.GetLayerCount()):
        layer = ds.GetLayer(li)
        srs = layer.GetSpatialRef()
        out.append("layer %s srs %s" % (layer.GetName(), srs.ExportToWkt() if srs else "none"))
        out.append("layer %s count %d" % (layer.GetName(), layer.GetFeatureCount()))
        defn = layer.GetLayerDefn()
        for i, f in enumerate(layer):
            g = f.GetGeometryRef()
            out.append("%s %d geometry %s" % (layer.GetName(), i, rounded(g.ExportToWkt()) if g else "none"))
            out.append("%s %d style %s" % (layer.GetName(), i, f.GetStyleString()))
            for k in range(defn.GetFieldCount()):
                fd = defn.GetFieldDefn(k)
                value = f.GetField(k) if f.IsFieldSetAndNotNull(k) else None
                out.append("%s %d field %s (%s) = %r" % (layer.GetName(), i, fd.GetName(), fd.GetTypeName(), value))
    sys.stdout.write("\n".join(out) + "\n")


main()
