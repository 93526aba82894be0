#!/usr/bin/python3
"""Writes what GDAL shows of a raster file, for the layer promises' tests.

Usage: gdal_rgb.py FILE OUT [WIDTH HEIGHT]
With WIDTH and HEIGHT the file is first scaled to that size (nearest
pixel), as a map service answers.
OUT receives one line "W H" and then W x H records of four bytes, row by
row: red, green, blue and a mask byte (1 where the file has data, 0 where
it has none: the no-data value, an alpha of 0, a colour table entry of
alpha 0). Colours: bands 1-3 of an image of three or more bands, the
colour table of band 1, else band 1 as grey (a grid's colours are the
layer's own; only its mask is compared).
Exits 2 when GDAL cannot read the file.
"""
import struct
import sys

from osgeo import gdal

gdal.UseExceptions()


def main():
    try:
        ds = gdal.Open(sys.argv[1])
    except RuntimeError:
        sys.exit(2)
    if len(sys.argv) > 4:
        ds = gdal.Translate("/vsimem/scaled.tif", ds, width=int(sys.argv[3]), height=int(sys.argv[4]),
                            resampleAlg="near")
    if ds is None or ds.RasterCount == 0:
        subs = ds.GetSubDatasets() if ds is not None else []
        if not subs:
            sys.exit(2)
        ds = gdal.Open(subs[0][0])
    w, h = ds.RasterXSize, ds.RasterYSize
    b1 = ds.GetRasterBand(1)
    rows = [b1.ReadRaster(0, y, w, 1, buf_type=gdal.GDT_Float64) for y in range(h)]
    ct = b1.GetColorTable()
    nodata = b1.GetNoDataValue()
    bands = [ds.GetRasterBand(i + 1) for i in range(min(ds.RasterCount, 4))]
    alpha = None
    for i in range(1, ds.RasterCount + 1):
        if ds.GetRasterBand(i).GetColorInterpretation() == gdal.GCI_AlphaBand:
            alpha = ds.GetRasterBand(i)
    out = bytearray()
    for y in range(h):
        v1 = struct.unpack("%dd" % w, rows[y])
        rgb = None
        if ds.RasterCount >= 3 and ct is None:
            rgb = [struct.unpack("%dB" % w, bands[i].ReadRaster(0, y, w, 1, buf_type=gdal.GDT_Byte)) for i in range(3)]
        a = struct.unpack("%dB" % w, alpha.ReadRaster(0, y, w, 1, buf_type=gdal.GDT_Byte)) if alpha else None
        for x in range(w):
            v = v1[x]
            data = 1
            if nodata is not None and v == nodata:
                data = 0
            if v != v:
                data = 0
            if a is not None and a[x] == 0:
                data = 0
            if ct is not None:
                e = ct.GetColorEntry(int(v)) if 0 <= int(v) < ct.GetCount() else (0, 0, 0, 0)
                r, g, b = e[0], e[1], e[2]
                if len(e) > 3 and e[3] == 0:
                    data = 0
            elif rgb is not None:
                r, g, b = rgb[0][x], rgb[1][x], rgb[2][x]
            else:
                r = g = b = max(0, min(255, int(v))) if v == v else 0
            out += bytes((r, g, b, data))
    with open(sys.argv[2], "wb") as f:
        f.write(b"%d %d\n" % (w, h))
        f.write(out)


main()
