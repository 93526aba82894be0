#!/usr/bin/python3
"""Prints a raster file as GDAL reads it, in the canonical JSON form that the
raster dump (RasterDump.h, the raster_dump program) prints for the same
file, so that every raster format is compared with GDAL the same way:

  {
  "size": [W, H],
  "bands": N,                      (1 for a grid)
  "kind": "grid" | "image",
  "extent": [xmin, ymin, xmax, ymax],   ("%.6f" without trailing zeros)
  "nodata": V | null,              (null for an image)
  "samples": [
  [col, row, value | null | "#rrggbb"],  one line per sample point
  ...
  ]
  }

A file is a grid when its first band is not 8-bit, or is 8-bit without a
colour table in a single-band file; an image otherwise (colours: bands 1-3,
or the colour table of band 1). Grid values print as 32-bit floats with
seven significant digits; the no-data value and not-a-number print as null.
The sample points are the four corners and the centres of an 8 x 8 (at
most) division of the grid, row by row.

A file holding no raster of its own but several (a CADRG table of
contents) is dumped as its first one.

With GDAL_RASTER_DUMP_GRID=1 in the environment a single-band file is dumped
as a grid whatever colour table it has (for layers that read values only).

usage: gdal_raster_dump.py FILE
"""
import os
import struct
import sys

from osgeo import gdal

gdal.UseExceptions()


def coord(v):
    t = "%.6f" % v
    t = t.rstrip("0").rstrip(".") if "." in t else t
    return "0" if t == "-0" else t


def value(v):
    if v is None or v != v:
        return "null"
    f = struct.unpack("f", struct.pack("f", v))[0]
    t = "%.7g" % f
    return "0" if t == "-0" else t


def sample_points(w, h):
    s = set()
    if w <= 0 or h <= 0:
        return []
    nx, ny = min(w, 8), min(h, 8)
    for j in range(ny):
        for i in range(nx):
            s.add(((2 * j + 1) * h // (2 * ny), (2 * i + 1) * w // (2 * nx)))
    for r in (0, h - 1):
        for c in (0, w - 1):
            s.add((r, c))
    return [(c, r) for (r, c) in sorted(s)]


def main(path):
    ds = gdal.Open(path)
    # A container of several rasters (a table of contents): its first one.
    subs = ds.GetMetadata("SUBDATASETS") if ds.RasterCount == 0 else None
    if subs:
        ds = gdal.Open(subs["SUBDATASET_1_NAME"])
    w, h = ds.RasterXSize, ds.RasterYSize
    b1 = ds.GetRasterBand(1)
    ct = b1.GetColorTable()
    byte = b1.DataType == gdal.GDT_Byte
    if os.environ.get("GDAL_RASTER_DUMP_GRID") == "1" and ds.RasterCount == 1:
        ct = None
    grid = not byte or (ds.RasterCount == 1 and ct is None)
    gt = ds.GetGeoTransform()
    xs = [gt[0], gt[0] + w * gt[1] + h * gt[2]]
    ys = [gt[3], gt[3] + w * gt[4] + h * gt[5]]
    nodata = b1.GetNoDataValue() if grid else None
    out = ["{"]
    out.append('"size": [%d, %d],' % (w, h))
    out.append('"bands": %d,' % (1 if grid else ds.RasterCount))
    out.append('"kind": "%s",' % ("grid" if grid else "image"))
    out.append('"extent": [%s, %s, %s, %s],' % (coord(min(xs)), coord(min(ys)),
                                                 coord(max(xs)), coord(max(ys))))
    out.append('"nodata": %s,' % (value(nodata) if nodata is not None else "null"))
    lines = []
    for c, r in sample_points(w, h):
        if grid:
            v = b1.ReadAsArray(c, r, 1, 1)[0][0]
            v = struct.unpack("f", struct.pack("f", float(v)))[0]
            if nodata is not None and v == struct.unpack("f", struct.pack("f", nodata))[0]:
                v = None
            text = value(v)
        else:
            if ds.RasterCount >= 3:
                rgb = [int(ds.GetRasterBand(k).ReadAsArray(c, r, 1, 1)[0][0]) for k in (1, 2, 3)]
            else:
                i = int(b1.ReadAsArray(c, r, 1, 1)[0][0])
                if ct is not None:
                    rgb = list(ct.GetColorEntry(i)[:3]) if i < ct.GetCount() else [0, 0, 0]
                else:
                    rgb = [i, i, i]
            text = '"#%02x%02x%02x"' % tuple(rgb)
        lines.append("[%d, %d, %s]" % (c, r, text))
    out.append('"samples": [' + "\n" + ",\n".join(lines))
    out.append("]")
    out.append("}")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        sys.exit(2)
    main(sys.argv[1])
