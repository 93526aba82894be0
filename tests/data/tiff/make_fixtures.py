#!/usr/bin/python3
"""Makes the TIFF test fixtures with gdal_translate and writes the reference
values the tests compare with (gdalinfo's extent, gdallocationinfo's values
at sample points) into refs.txt. Run from anywhere:
    /usr/bin/python3 tests/data/tiff/make_fixtures.py
Needs gdal-bin and python3-numpy. The sources are raw ENVI images made here
(or VRTs over them for the palette), placed at a UTM-like origin.
"""
import os
import shutil
import subprocess
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 37, 29
ORIGIN = (500000.0, 4100000.0)  # upper-left corner
PIXEL = (30.0, 20.0)
POINTS = [(0, 0), (36, 28), (17, 13), (5, 27), (31, 2)]


def sources(tmp):
    y, x = np.mgrid[0:H, 0:W]
    imgs = {
        "gray8": (x * 7 + y * 3) % 256,
        "u16": (x * 1000 + y * 777) % 65536,
        "i16": x * 300 - y * 450 - 2000,
        "f32": (x * 1.25 - y * 3.5 + 0.125),
        "bit1": ((x // 3 + y // 2) % 2) * (x % 11 != 0),
        "pal": (x + y * 5) % 9,
    }
    types = {"gray8": ("Byte", np.uint8), "u16": ("UInt16", np.uint16),
             "i16": ("Int16", np.int16), "f32": ("Float32", np.float32),
             "bit1": ("Byte", np.uint8), "pal": ("Byte", np.uint8)}
    out = {}
    for name, a in imgs.items():
        gtype, nt = types[name]
        out[name] = envi(tmp, name, [a.astype(nt)], gtype)
    rgb = [((x * 9) % 256), ((y * 11) % 256), ((x * y) % 256)]
    out["rgb"] = envi(tmp, "rgb", [b.astype(np.uint8) for b in rgb], "Byte")
    # A palette: a VRT over the index image with a colour table.
    entries = "".join('<Entry c1="%d" c2="%d" c3="%d" c4="255"/>' % (i * 25, 255 - i * 20, (i * 77) % 256)
                      for i in range(9))
    vrt = os.path.join(tmp, "pal.vrt")
    subprocess.run(["gdal_translate", "-q", "-of", "VRT", out["pal"], vrt], check=True)
    text = open(vrt).read()
    text = text.replace("<ColorInterp>Gray</ColorInterp>", "")
    text = text.replace("<SimpleSource>", "<ColorInterp>Palette</ColorInterp><ColorTable>%s</ColorTable><SimpleSource>" % entries, 1)
    open(vrt, "w").write(text)
    out["pal"] = vrt
    return out


def envi(tmp, name, bands, gtype):
    path = os.path.join(tmp, name + ".raw")
    with open(path, "wb") as f:
        for b in bands:
            f.write(b.astype(b.dtype.newbyteorder("<")).tobytes())
    dt = {"Byte": 1, "Int16": 2, "UInt16": 12, "Float32": 4}[gtype]
    with open(os.path.join(tmp, name + ".hdr"), "w") as f:
        f.write("ENVI\nsamples = %d\nlines = %d\nbands = %d\nheader offset = 0\n"
                "file type = ENVI Standard\ndata type = %d\ninterleave = bsq\nbyte order = 0\n"
                % (W, H, len(bands), dt))
    return path


def translate(src, dst, opts):
    cmd = ["gdal_translate", "-q", "-a_ullr", str(ORIGIN[0]), str(ORIGIN[1]),
           str(ORIGIN[0] + W * PIXEL[0]), str(ORIGIN[1] - H * PIXEL[1]),
           "-a_srs", "EPSG:32633", "-co", "PROFILE=GeoTIFF"] + opts + [src, dst]
    env = dict(os.environ, GDAL_PAM_ENABLED="NO")
    subprocess.run(cmd, check=True, env=env)


def main():
    tmp = tempfile.mkdtemp()
    try:
        src = sources(tmp)
        for f in os.listdir(HERE):
            if f.endswith(".tif"):
                os.remove(os.path.join(HERE, f))
        made = []
        comps = {"none": ["-co", "COMPRESS=NONE"], "lzw": ["-co", "COMPRESS=LZW"],
                 "lzwp": ["-co", "COMPRESS=LZW", "-co", "PREDICTOR=2"],
                 "packbits": ["-co", "COMPRESS=PACKBITS"]}
        layouts = {"strip": ["-co", "BLOCKYSIZE=5"],
                   "tile": ["-co", "TILED=YES", "-co", "BLOCKXSIZE=16", "-co", "BLOCKYSIZE=16"]}
        for kind in ["gray8", "u16", "i16", "f32", "rgb", "pal", "pal4", "bit1"]:
            extra = {"bit1": ["-co", "NBITS=1"], "pal4": ["-co", "NBITS=4"]}.get(kind, [])
            if kind == "pal4":
                src["pal4"] = src["pal"]
            for c, copts in comps.items():
                if kind in ("pal", "pal4", "bit1") and c == "lzwp":
                    continue
                for l, lopts in layouts.items():
                    orders = ["le", "be"] if c in ("none", "lzwp") or kind == "i16" else ["le"]
                    for o in orders:
                        name = "%s_%s_%s_%s.tif" % (kind, c, l, o)
                        eopts = ["-co", "ENDIANNESS=BIG"] if o == "be" else ["-co", "ENDIANNESS=LITTLE"]
                        translate(src[kind], os.path.join(HERE, name), copts + lopts + eopts + extra)
                        made.append(name)
        # JPEG: grey and colour, RGB and YCbCr, strips and tiles.
        for kind, ph in [("gray8", None), ("rgb", "RGB"), ("rgb", "YCBCR")]:
            for l, lopts in layouts.items():
                if l == "strip":
                    lopts = ["-co", "BLOCKYSIZE=16"]  # JPEG strips: whole MCU rows
                p = ["-co", "PHOTOMETRIC=" + ph] if ph else []
                name = "%s_jpeg%s_%s_le.tif" % (kind, (ph or "").lower(), l)
                translate(src[kind], os.path.join(HERE, name),
                          ["-co", "COMPRESS=JPEG", "-co", "JPEG_QUALITY=80"] + p + lopts)
                made.append(name)
        # CCITT on 1-bit pages.
        for c in ["CCITTRLE", "CCITTFAX4"]:
            for l, lopts in layouts.items():
                for o in ["le", "be"]:
                    name = "bit1_%s_%s_%s.tif" % (c.lower(), l, o)
                    eopts = ["-co", "ENDIANNESS=BIG"] if o == "be" else []
                    translate(src["bit1"], os.path.join(HERE, name),
                              ["-co", "NBITS=1", "-co", "COMPRESS=" + c] + lopts + eopts)
                    made.append(name)
        # A pyramid: internal overviews (pages 2 and 3 at halves).
        pyr = os.path.join(HERE, "pyramid_lzw.tif")
        translate(src["u16"], pyr, ["-co", "COMPRESS=LZW"])
        subprocess.run(["gdaladdo", "-q", "-r", "nearest", pyr, "2", "4"], check=True,
                       env=dict(os.environ, GDAL_PAM_ENABLED="NO", COMPRESS_OVERVIEW="LZW"))
        made.append("pyramid_lzw.tif")
        # JPEG pages each with their own tables: a colour image and its
        # JPEG overviews.
        pyr = os.path.join(HERE, "pyramid_jpeg.tif")
        translate(src["rgb"], pyr, ["-co", "COMPRESS=JPEG", "-co", "PHOTOMETRIC=YCBCR",
                                    "-co", "TILED=YES", "-co", "BLOCKXSIZE=16",
                                    "-co", "BLOCKYSIZE=16"])
        subprocess.run(["gdaladdo", "-q", "-r", "nearest", pyr, "2", "4"], check=True,
                       env=dict(os.environ, GDAL_PAM_ENABLED="NO", COMPRESS_OVERVIEW="JPEG",
                                PHOTOMETRIC_OVERVIEW="YCBCR"))
        made.append("pyramid_jpeg.tif")
        with open(os.path.join(HERE, "refs.txt"), "w") as out:
            out.write("# file extent xmin ymin xmax ymax (gdalinfo); file x y values... (gdallocationinfo)\n")
            for name in sorted(made):
                path = os.path.join(HERE, name)
                info = subprocess.run(["gdalinfo", path], capture_output=True, text=True,
                                      check=True).stdout
                ul = parse_corner(info, "Upper Left")
                lr = parse_corner(info, "Lower Right")
                out.write("%s extent %.6f %.6f %.6f %.6f\n" % (name, ul[0], lr[1], lr[0], ul[1]))
                for (x, y) in POINTS:
                    v = subprocess.run(["gdallocationinfo", "-valonly", path, str(x), str(y)],
                                       capture_output=True, text=True, check=True).stdout.split()
                    out.write("%s %d %d %s\n" % (name, x, y, " ".join(v)))
    finally:
        shutil.rmtree(tmp)


def parse_corner(info, label):
    for line in info.splitlines():
        if line.startswith(label):
            a = line[line.index("(") + 1:line.index(")")]
            return [float(t) for t in a.split(",")]
    raise SystemExit("no corner " + label)


if __name__ == "__main__":
    main()
