#!/usr/bin/python3
"""Makes the elevation-grid fixtures of the raster tests with GDAL, and the
GDAL dump of each (<file>.gdal.json, by ../../engine/formats/exchange/
gdal_raster_dump.py) that the tests compare with the engine's dump.

Every grid comes from one small terrain of 37 x 29 cells (a ramp with a hill,
negative values in one corner, a few void cells) placed at a UTM-like
position with 30 m cells, written by gdal_translate in each format.

usage: make_grids.py [FOLDER]   (default: this script's folder)
"""
import os
import subprocess
import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()

HERE = os.path.dirname(os.path.abspath(__file__))
DUMP = os.path.join(HERE, "..", "..", "engine", "formats", "exchange", "gdal_raster_dump.py")
W, H = 37, 29
X0, Y0, CELL = 500000.0, 4100000.0, 30.0


def terrain(dtype, nodata, w=W, h=H):
    y, x = np.mgrid[0:h, 0:w]
    z = 100.0 + 3.5 * x - 2.25 * y + 400.0 * np.exp(-((x - 20) ** 2 + (y - 12) ** 2) / 40.0)
    z[y + x < 6] = -25.0 - (x + y)[y + x < 6]
    z = z.astype(dtype)
    if nodata is not None:
        for (r, c) in [(3, 30), (3, 31), (15, 5), (28, 36)]:
            z[r, c] = nodata
    return z


def mem(z, nodata, bands=1, cell_y=None, gt=None):
    t = {np.float32: gdal.GDT_Float32, np.int16: gdal.GDT_Int16, np.uint8: gdal.GDT_Byte,
         np.int32: gdal.GDT_Int32, np.uint16: gdal.GDT_UInt16}[z.dtype.type]
    h, w = z.shape
    ds = gdal.GetDriverByName("MEM").Create("", w, h, bands, t)
    ds.SetGeoTransform(gt or (X0, CELL, 0, Y0, 0, -(cell_y or CELL)))
    for b in range(bands):
        band = ds.GetRasterBand(b + 1)
        band.WriteArray(z if bands == 1 else ((z.astype(np.int32) * (b + 1) * 37) % 256).astype(np.uint8))
        if nodata is not None:
            band.SetNoDataValue(nodata)
    return ds


def translate(ds, name, fmt, options=()):
    path = os.path.join(OUT, name)
    gdal.Translate(path, ds, format=fmt, creationOptions=list(options))
    return path


def dump(path):
    out = subprocess.run(["/usr/bin/python3", DUMP, path], check=True, capture_output=True).stdout
    with open(path + ".gdal.json", "wb") as fh:
        fh.write(out)


def made(path):
    dump(path)
    # GDAL's auxiliary files are no part of the fixtures.
    for extra in (path + ".aux.xml",):
        if os.path.exists(extra):
            os.remove(extra)


def main():
    # ASCII grids: floats with a no-data value, integers without one, a
    # Surfer text grid.
    made(translate(mem(terrain(np.float32, -9999.0), -9999.0), "aai_float.asc", "AAIGrid"))
    made(translate(mem(terrain(np.int16, None), None), "aai_int.grd", "AAIGrid"))
    made(translate(mem(terrain(np.float32, None), None), "surfer.grd", "GSAG"))
    # Float grid with the header GDAL writes, and one with the keyword
    # header of the float-grid exporters (written here by hand).
    made(translate(mem(terrain(np.float32, -9999.0), -9999.0), "ehdr_float.flt", "EHdr"))
    z = terrain(np.float32, -9999.0)
    with open(os.path.join(OUT, "arc_float.flt"), "wb") as fh:
        fh.write(z.astype(">f4").tobytes())
    with open(os.path.join(OUT, "arc_float.hdr"), "w") as fh:
        fh.write("ncols         %d\nnrows         %d\nxllcorner     %.1f\nyllcorner     %.1f\n"
                 "cellsize      %.1f\nNODATA_value  -9999\nbyteorder     MSBFIRST\n"
                 % (W, H, X0, Y0 - H * CELL, CELL))
    made(os.path.join(OUT, "arc_float.flt"))
    # Band-interleaved files: signed 16-bit grid with no-data, 8-bit grid,
    # a three-band image.
    made(translate(mem(terrain(np.int16, -32768), -32768), "bil_int16.bil", "EHdr"))
    made(translate(mem(terrain(np.uint8, None), None), "bil_byte.bil", "EHdr"))
    made(translate(mem(terrain(np.uint8, None), None, bands=3), "bil_rgb.bil", "EHdr"))
    # DTED level 0: a one-degree cell west of Greenwich and north of the
    # equator with 121 x 121 posts 30 seconds apart, and one south-west of
    # it (hemispheres W and S), with void posts and negative heights.
    for name, lon, lat in (("n10w004.dt0", -4, 10), ("s21w045.dt0", -45, -21)):
        z = terrain(np.int16, -32767, 121, 121)
        z[60, 60] = 8848
        g = (lon - 1 / 240.0, 1 / 120.0, 0, lat + 1 + 1 / 240.0, 0, -1 / 120.0)
        ds = mem(z, -32767, gt=g)
        srs = gdal.osr.SpatialReference()
        srs.ImportFromEPSG(4326)
        ds.SetProjection(srs.ExportToWkt())
        made(translate(ds, name, "DTED"))
    # USGS DEM: the geographic DTED cell, and a UTM grid of 30 m posts.
    made(translate(gdal.Open(os.path.join(OUT, "n10w004.dt0")), "usgs_geo.dem", "USGSDEM"))
    z = terrain(np.int16, -32767, 61, 49)
    ds = mem(z, -32767, gt=(500000.0 - 15, 30.0, 0, 4100000.0 + 15, 0, -30.0))
    srs = gdal.osr.SpatialReference()
    srs.ImportFromEPSG(32618)
    ds.SetProjection(srs.ExportToWkt())
    made(translate(ds, "usgs_utm.dem", "USGSDEM", ["PRODUCT=DEFAULT"]))
    # Binary terrain: 16-bit integers and floats.
    made(translate(mem(terrain(np.int16, -32768), -32768), "bt_int16.bt", "BT"))
    made(translate(mem(terrain(np.float32, -32768.0), -32768.0), "bt_float.bt", "BT"))
    # ERDAS IMAGINE, in ../hfa: raw floats, run-length 16-bit integers and
    # floats, a compressed three-band image and a palette image.
    hfa = os.path.join(OUT, "..", "hfa")
    os.makedirs(hfa, exist_ok=True)
    global_out = OUT
    for name, z, nodata, opts in (
            ("float_raw.img", terrain(np.float32, -32768.0), -32768.0, []),
            ("int16_rle.img", terrain(np.int16, -32768), -32768, ["COMPRESSED=YES"]),
            ("float_rle.img", terrain(np.float32, -32768.0), -32768.0, ["COMPRESSED=YES"])):
        made(translate(mem(z, nodata), os.path.join("..", "hfa", name), "HFA", opts))
    made(translate(mem(terrain(np.uint8, None), None, bands=3), os.path.join("..", "hfa", "rgb_rle.img"),
                   "HFA", ["COMPRESSED=YES"]))
    ds = mem((terrain(np.int16, None) % 7).astype(np.uint8), None)
    ct = gdal.ColorTable()
    for i in range(7):
        ct.SetColorEntry(i, (i * 40, 255 - i * 30, (i * 97) % 256, 255))
    ds.GetRasterBand(1).SetColorTable(ct)
    made(translate(ds, os.path.join("..", "hfa", "palette.img"), "HFA"))
    # 1-, 2- and 4-bit palette images, raw and compressed.
    for nb in (1, 2, 4):
        y, x = np.mgrid[0:40, 0:70]
        ds = gdal.GetDriverByName("MEM").Create("", 70, 40, 1, gdal.GDT_Byte)
        ds.SetGeoTransform((X0, CELL, 0, Y0, 0, -CELL))
        ds.GetRasterBand(1).WriteArray(((x + 2 * y) % (1 << nb)).astype(np.uint8))
        ct = gdal.ColorTable()
        for i in range(1 << nb):
            ct.SetColorEntry(i, (i * 60 % 256, 255 - i * 17, i * 33 % 256, 255))
        ds.GetRasterBand(1).SetColorTable(ct)
        made(translate(ds, os.path.join("..", "hfa", "bits%d.img" % nb), "HFA", ["NBITS=%d" % nb]))
        made(translate(ds, os.path.join("..", "hfa", "bits%d_rle.img" % nb), "HFA",
                       ["NBITS=%d" % nb, "COMPRESSED=YES"]))
    # Blocks in a spill file (.ige): three bands of two blocks each, so that
    # the order of the layers' blocks shows.
    y, x = np.mgrid[0:40, 0:65]
    ds = gdal.GetDriverByName("MEM").Create("", 65, 40, 3, gdal.GDT_Byte)
    ds.SetGeoTransform((X0, CELL, 0, Y0, 0, -CELL))
    for b in range(3):
        ds.GetRasterBand(b + 1).WriteArray(((x * (b + 2) + y * (3 - b)) % 256).astype(np.uint8))
    made(translate(ds, os.path.join("..", "hfa", "spill_rgb.img"), "HFA", ["USE_SPILL=YES"]))
    for name in os.listdir(hfa):
        if name.endswith(".aux.xml"):
            os.remove(os.path.join(hfa, name))
    for name in os.listdir(OUT):
        if name.endswith((".aux.xml", ".stx", ".prj")) and not name.startswith("arc_"):
            os.remove(os.path.join(OUT, name))


if __name__ == "__main__":
    OUT = sys.argv[1] if len(sys.argv) > 1 else HERE
    main()
