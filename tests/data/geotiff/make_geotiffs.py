#!/usr/bin/python3
"""Makes GeoTIFFs as real files come (with gdal_translate and gdaladdo) and
writes what GDAL reads from them into refs.txt: the extent (gdalinfo), the
no-data value, the overview widths and the values at sample points
(gdallocationinfo). Run from anywhere:
    /usr/bin/python3 tests/data/geotiff/make_geotiffs.py
Needs gdal-bin and python3-numpy.

  srtm_point.tif   Int16 heights of a 3" tile corner as made from an .hgt:
                   PixelIsPoint, no-data -32768 with voids, EPSG:4326
  float_nodata.tif Float32, LZW with the floating-point predictor, no-data
                   -9999, tiled; float_pred3_strip.tif the same in strips (GDAL
                   3.6 writes big-endian files with this predictor wrongly:
                   gdallocationinfo reads its own values back as tiny
                   numbers, so the big-endian order is tested apart)
  cog_mask.tif     tiled grey with an internal mask and overviews (each
                   with its mask), as cloud-optimised files come
  rgba_jpeg.tif    colour with alpha, JPEG-compressed (four components), tiled
  matrix_scale.tif ModelTransformationTag that only scales and moves
                   (GDAL writes no such file itself: written here byte by
                   byte, read by gdalinfo for the reference)
  rotated.tif      ModelTransformationTag with rotation (from a VRT)
"""
import os
import shutil
import struct
import subprocess
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ENV = dict(os.environ, GDAL_PAM_ENABLED="NO")
POINTS = [(0, 0), (5, 3), (17, 11), (59, 39), (30, 20)]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, env=ENV, capture_output=True, text=True, **kw).stdout


def envi(tmp, name, a, dt):
    path = os.path.join(tmp, name + ".raw")
    a.astype(a.dtype.newbyteorder("<")).tofile(path)
    h, w = a.shape
    with open(os.path.join(tmp, name + ".hdr"), "w") as f:
        f.write("ENVI\nsamples = %d\nlines = %d\nbands = 1\nheader offset = 0\n"
                "file type = ENVI Standard\ndata type = %d\ninterleave = bsq\nbyte order = 0\n"
                % (w, h, dt))
    return path


def matrix_tiff(path):
    """An 8-bit 60 x 40 grey image placed by a ModelTransformationTag of
    pixel 2 x 4 with the upper-left corner at (100, 200)."""
    w, h = 60, 40
    data = bytes((x * 3 + y * 5) % 256 for y in range(h) for x in range(w))
    matrix = [2.0, 0, 0, 100.0, 0, -4.0, 0, 200.0, 0, 0, 0, 0, 0, 0, 0, 1.0]
    keys = [1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 32633]  # projected, UTM 33N
    entries = []  # tag, type, count, payload bytes
    entries.append((256, 3, 1, struct.pack("<H", w)))
    entries.append((257, 3, 1, struct.pack("<H", h)))
    entries.append((258, 3, 1, struct.pack("<H", 8)))
    entries.append((259, 3, 1, struct.pack("<H", 1)))
    entries.append((262, 3, 1, struct.pack("<H", 1)))
    entries.append((273, 4, 1, None))
    entries.append((277, 3, 1, struct.pack("<H", 1)))
    entries.append((278, 3, 1, struct.pack("<H", h)))
    entries.append((279, 4, 1, struct.pack("<I", len(data))))
    entries.append((34264, 12, 16, struct.pack("<16d", *matrix)))
    entries.append((34735, 3, len(keys), struct.pack("<%dH" % len(keys), *keys)))
    dir_size = 2 + 12 * len(entries) + 4
    out = bytearray(b"II*\0" + struct.pack("<I", 8))
    extra = bytearray()
    extra_at = 8 + dir_size
    data_at = None
    body = bytearray(struct.pack("<H", len(entries)))
    for tag, typ, count, payload in entries:
        if payload is None:
            body += struct.pack("<HHI", tag, typ, count) + b"\0\0\0\0"
            data_pos = len(body) - 4
            continue
        if len(payload) <= 4:
            body += struct.pack("<HHI", tag, typ, count) + payload.ljust(4, b"\0")
        else:
            body += struct.pack("<HHII", tag, typ, count, extra_at + len(extra))
            extra += payload
    body += b"\0\0\0\0"
    data_at = extra_at + len(extra)
    body[data_pos:data_pos + 4] = struct.pack("<I", data_at)
    out += body + extra + data
    with open(path, "wb") as f:
        f.write(out)


def main():
    tmp = tempfile.mkdtemp()
    try:
        for f in os.listdir(HERE):
            if f.endswith(".tif"):
                os.remove(os.path.join(HERE, f))
        y, x = np.mgrid[0:40, 0:60]
        heights = (x * 17 + y * 29 + 300).astype(np.int16)
        heights[3, 5] = heights[11, 17] = heights[12, 17] = -32768
        hgt = envi(tmp, "hgt", heights, 2)
        # A 3" tile's posts: the first at 10 W, 40 N, pixel 1/1200 degree.
        d = 1.0 / 1200
        run(["gdal_translate", "-q", "-a_srs", "EPSG:4326", "-a_nodata", "-32768",
             "-mo", "AREA_OR_POINT=Point", "-a_ullr", str(-10 - d / 2), str(40 + d / 2),
             str(-10 - d / 2 + 60 * d), str(40 + d / 2 - 40 * d), hgt,
             os.path.join(HERE, "srtm_point.tif")])
        values = (x * 1.25 - y * 3.5 + 0.125).astype(np.float32)
        values[20, 30] = -9999
        flt = envi(tmp, "flt", values, 4)
        for name, opts in [("float_nodata.tif", ["-co", "TILED=YES", "-co", "BLOCKXSIZE=16",
                                                  "-co", "BLOCKYSIZE=16"]),
                           ("float_pred3_strip.tif", ["-co", "BLOCKYSIZE=7"])]:
            run(["gdal_translate", "-q", "-a_srs", "EPSG:32633", "-a_nodata", "-9999",
                 "-a_ullr", "500000", "4100000", "501800", "4098800", "-co", "COMPRESS=LZW",
                 "-co", "PREDICTOR=3"] + opts + [flt, os.path.join(HERE, name)])
        grey = ((x * 7 + y * 3) % 250 + 1).astype(np.uint8)
        grey[0:8, 0:8] = 0
        g = envi(tmp, "grey", grey, 1)
        cog = os.path.join(HERE, "cog_mask.tif")
        mask_env = dict(ENV, GDAL_TIFF_INTERNAL_MASK="YES")
        subprocess.run(["gdal_translate", "-q", "-a_srs", "EPSG:32633",
                        "-a_ullr", "500000", "4100000", "501800", "4098800", "-mask", "1",
                        "-co", "TILED=YES", "-co", "BLOCKXSIZE=16", "-co", "BLOCKYSIZE=16",
                        g, cog], check=True, env=mask_env)
        subprocess.run(["gdaladdo", "-q", "-r", "nearest", cog, "2", "4"], check=True,
                       env=mask_env)
        # Colour with alpha, JPEG-compressed (four components), tiled.
        bands = [((x * 9) % 256), ((y * 11) % 256), ((x * y) % 256), ((x + y) % 2) * 255]
        rgba = os.path.join(tmp, "rgba.raw")
        np.concatenate([b.astype(np.uint8).ravel() for b in bands]).tofile(rgba)
        with open(os.path.join(tmp, "rgba.hdr"), "w") as f:
            f.write("ENVI\nsamples = 60\nlines = 40\nbands = 4\nheader offset = 0\n"
                    "file type = ENVI Standard\ndata type = 1\ninterleave = bsq\nbyte order = 0\n")
        run(["gdal_translate", "-q", "-a_srs", "EPSG:32633", "-a_ullr", "500000", "4100000",
             "501800", "4098800", "-colorinterp", "red,green,blue,alpha", "-co", "COMPRESS=JPEG",
             "-co", "JPEG_QUALITY=90", "-co", "TILED=YES", "-co", "BLOCKXSIZE=16",
             "-co", "BLOCKYSIZE=16", rgba, os.path.join(HERE, "rgba_jpeg.tif")])
        matrix_tiff(os.path.join(HERE, "matrix_scale.tif"))
        vrt = os.path.join(tmp, "rot.vrt")
        run(["gdal_translate", "-q", "-of", "VRT", "-a_srs", "EPSG:32633", g, vrt])
        text = open(vrt).read()
        gt = "<GeoTransform>500000, 30, 5, 4100000, 5, -30</GeoTransform>"
        text = text.replace("</SRS>", "</SRS>" + gt, 1)
        open(vrt, "w").write(text)
        run(["gdal_translate", "-q", vrt, os.path.join(HERE, "rotated.tif")])

        with open(os.path.join(HERE, "refs.txt"), "w") as out:
            out.write("# file extent xmin ymin xmax ymax | file nodata v | file overviews w... |\n"
                      "# file rotated | file x y values, comma-separated (or 'void' where GDAL gives\n"
                      "# the no-data)\n")
            for name in ["srtm_point.tif", "float_nodata.tif", "float_pred3_strip.tif", "rgba_jpeg.tif", "cog_mask.tif",
                         "matrix_scale.tif", "rotated.tif"]:
                path = os.path.join(HERE, name)
                info = run(["gdalinfo", path])
                js = __import__("json").loads(run(["gdalinfo", "-json", path]))
                g = js["geoTransform"]
                if g[2] != 0 or g[4] != 0:
                    out.write("%s rotated\n" % name)
                    continue
                w, h = js["size"]
                xs = [g[0], g[0] + w * g[1]]
                ys = [g[3], g[3] + h * g[5]]
                out.write("%s extent %.9f %.9f %.9f %.9f\n" % (name, min(xs), min(ys), max(xs), max(ys)))
                band = js["bands"][0]
                nodata = band.get("noDataValue")
                if nodata is not None:
                    out.write("%s nodata %s\n" % (name, repr(float(nodata))))
                ovs = [o["size"][0] for o in band.get("overviews", [])]
                if ovs:
                    out.write("%s overviews %s\n" % (name, " ".join(str(o) for o in ovs)))
                for (px, py) in POINTS:
                    if px >= w or py >= h:
                        continue
                    v = ",".join(run(["gdallocationinfo", "-valonly", path, str(px), str(py)]).split())
                    if nodata is not None and float(v.split(",")[0]) == float(nodata):
                        v = "void"
                    out.write("%s %d %d %s\n" % (name, px, py, v))
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
