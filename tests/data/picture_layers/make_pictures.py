#!/usr/bin/python3
"""Pictures for the picture layers' tests, made by GDAL (python bindings)
and ImageMagick (convert), each with a world file, and GDAL's reading of
them as the oracle.

    make_pictures.py OUT_DIR          every variant, oracle in OUT_DIR/oracle.txt
    make_pictures.py OUT_DIR --small  the few committed fixtures (tests/data/picture_layers)

Oracle lines:
    extent NAME xmin ymin xmax ymax        (GDAL's geotransform)
    px NAME col row red green blue T TOL   (T: 1 where the picture is transparent;
                                            TOL: how far a channel may differ)
Values are GDAL's, 16-bit samples cut to their high byte (the layers show
8 bits a channel). Run with /usr/bin/python3 (Debian's osgeo).
"""
import os
import shutil
import struct
import subprocess
import sys

from osgeo import gdal

gdal.UseExceptions()
gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")

W, H = 37, 23  # odd sizes: rows are padded, bits do not fill bytes
WORLD = {"png": ".pgw", "jpg": ".jgw", "bmp": ".bpw", "gif": ".gfw"}


def pattern(x, y, band):
    return (x * 7 + y * 11 + band * 50 + (x * y) % 13) % 256


def mem(bands, dtype=gdal.GDT_Byte, fn=pattern, table=None, nodata=None):
    ds = gdal.GetDriverByName("MEM").Create("", W, H, bands, dtype)
    for b in range(bands):
        data = bytearray()
        for y in range(H):
            for x in range(W):
                v = fn(x, y, b)
                data += struct.pack("<H", v) if dtype == gdal.GDT_UInt16 else bytes([v])
        ds.GetRasterBand(b + 1).WriteRaster(0, 0, W, H, bytes(data))
        if nodata is not None:
            ds.GetRasterBand(b + 1).SetNoDataValue(nodata)
    if table:
        ct = gdal.ColorTable()
        for i, e in enumerate(table):
            ct.SetColorEntry(i, e)
        ds.GetRasterBand(1).SetRasterColorTable(ct)
    return ds


def world(path):
    ext = os.path.splitext(path)[1][1:].lower()
    with open(os.path.splitext(path)[0] + WORLD[ext], "w") as f:
        # pixel 2 x 3 map units, upper-left corner at (1000, 5000)
        f.write("2\n0\n0\n-3\n1001\n4998.5\n")


def gdal_copy(driver, src, path, options=()):
    gdal.GetDriverByName(driver).CreateCopy(path, src, options=list(options))
    for extra in (path + ".aux.xml",):
        if os.path.exists(extra):
            os.remove(extra)
    world(path)


def magick(args, path, fmt=""):
    subprocess.run(["convert"] + args + [fmt + path], check=True)
    world(path)
    return path


def palette(n):
    return [((i * 37) % 256, (i * 91 + 17) % 256, (i * 53 + 101) % 256, 255) for i in range(n)]


def top_down(src, dst):
    """A copy of a 24-bit bottom-up BMP with its rows stored top-down."""
    b = bytearray(open(src, "rb").read())
    off = struct.unpack_from("<I", b, 10)[0]
    w, h = struct.unpack_from("<ii", b, 18)
    bits = struct.unpack_from("<H", b, 28)[0]
    stride = ((bits * w + 31) // 32) * 4
    rows = [b[off + i * stride: off + (i + 1) * stride] for i in range(h)]
    struct.pack_into("<i", b, 22, -h)
    b[off: off + stride * h] = b"".join(reversed(rows))
    open(dst, "wb").write(b)
    world(dst)


def make_all(out, small):
    src_rgb = mem(3)
    src_gray = mem(1)
    pal = palette(256)
    src_pal = mem(1, table=pal)
    files = []
    refs = {}

    def add(name, ref=None):
        """ref: a picture of the same pixels that GDAL reads, for one it
        does not (GDAL 3.6 reads no 32-bit bit-field BMP)."""
        files.append(name)
        if ref:
            refs[name] = ref
        return os.path.join(out, name)

    gdal_copy("PNG", src_rgb, add("rgb8.png"))
    gdal_copy("JPEG", src_rgb, add("rgb.jpg"))
    gdal_copy("BMP", src_pal, add("pal8.bmp"))
    gdal_copy("GIF", src_pal, add("pal8.gif"))
    if small:
        return files, refs
    # PNG: grey of every depth, 16-bit, alpha, palettes, transparent colours
    gdal_copy("PNG", src_gray, add("gray8.png"))
    for nbits in (1, 2, 4):
        g = mem(1, fn=lambda x, y, b, n=nbits: (x + y * 3) % (1 << n))
        gdal_copy("PNG", g, add("gray%d.png" % nbits), ["NBITS=%d" % nbits])
    gdal_copy("PNG", mem(1, gdal.GDT_UInt16, fn=lambda x, y, b: pattern(x, y, b) * 256 + x),
              add("gray16.png"))
    gdal_copy("PNG", mem(3, gdal.GDT_UInt16, fn=lambda x, y, b: pattern(x, y, b) * 256 + y),
              add("rgb16.png"))
    gdal_copy("PNG", mem(4, fn=lambda x, y, b: 0 if b == 3 and (x + y) % 5 == 0 else pattern(x, y, b) if b < 3 else 255),
              add("rgba8.png"))
    gdal_copy("PNG", mem(2, fn=lambda x, y, b: 0 if b == 1 and x % 4 == 0 else pattern(x, y, b) if b == 0 else 255),
              add("graya8.png"))
    gdal_copy("PNG", src_pal, add("pal8.png"))
    pal_t = [(r, g, b, 0 if i % 7 == 0 else 255) for i, (r, g, b, _) in enumerate(pal)]
    gdal_copy("PNG", mem(1, table=pal_t), add("pal8_trns.png"))
    # the colour of the top-left pixel made transparent: a tRNS grey
    gdal_copy("PNG", mem(1, nodata=pattern(0, 0, 0)), add("gray8_trns.png"))
    # RGB with a transparent colour, the top-left pixel opaque
    magick([os.path.join(out, "rgb8.png"), "-transparent", "rgb(%d,%d,%d)" % (pattern(3, 2, 0), pattern(3, 2, 1), pattern(3, 2, 2)),
            "-define", "png:exclude-chunk=gAMA,cHRM,bKGD,tIME,tEXt,zTXt,iTXt,vpAg,oFFs,pHYs",
            "-define", "png:color-type=2"], add("rgb8_trns.png"))
    magick([os.path.join(out, "rgb8.png"), "-interlace", "PNG",
            "-define", "png:exclude-chunk=gAMA,cHRM,bKGD,tIME,tEXt,zTXt,iTXt,vpAg,oFFs,pHYs"],
           add("rgb8_adam7.png"))
    # JPEG grey
    gdal_copy("JPEG", src_gray, add("gray.jpg"))
    # BMP: every depth ImageMagick writes; top-down by hand
    gdal_copy("BMP", src_rgb, add("rgb24.bmp"))
    bmp_src = os.path.join(out, "rgb8.png")
    magick([bmp_src, "-monochrome", "-type", "bilevel"], add("bit1.bmp"), "BMP3:")
    magick([bmp_src, "-colors", "16", "-type", "palette", "-depth", "4", "-compress", "none"], add("pal4.bmp"), "BMP3:")
    magick([bmp_src, "-colors", "200", "-type", "palette", "-compress", "none"], add("pal8_im.bmp"), "BMP3:")
    # GDAL 3.6 takes this file's first pixels for channel masks (the writer
    # leaves the masks out): it is checked against its source within the
    # 5-bit step.
    magick([bmp_src, "-define", "bmp:subtype=RGB555"], add("rgb16.bmp", "rgb8.png"), "BMP3:")
    magick([bmp_src, "-alpha", "set", "-define", "bmp:format=bmp4"], add("rgb32.bmp", "rgb8.png"), "BMP:")
    top_down(os.path.join(out, "rgb24.bmp"), add("rgb24_topdown.bmp"))
    top_down(os.path.join(out, "pal8.bmp"), add("pal8_topdown.bmp"))
    # GIF: interlaced, transparent, small palettes, ImageMagick's
    gdal_copy("GIF", src_pal, add("pal8_interlaced.gif"), ["INTERLACING=YES"])
    gdal_copy("GIF", mem(1, table=pal, nodata=pattern(0, 0, 0)), add("pal8_transparent.gif"))
    g16 = mem(1, fn=lambda x, y, b: (x + y) % 16, table=palette(16))
    gdal_copy("GIF", g16, add("pal4.gif"))
    magick([bmp_src, "-colors", "64", "-interlace", "GIF"], add("im_interlaced.gif"))
    magick([bmp_src, "-transparent", "rgb(%d,%d,%d)" % tuple(pattern(0, 0, b) for b in range(3)), "-colors", "32"], add("im_transparent.gif"))
    # Kinds the files above leave out: PNG 2-bit palette and 16-bit grey
    # with a transparent value, progressive JPEG, OS/2 BMP, several GIF frames with their own colours.
    gdal_copy("PNG", mem(1, fn=lambda x, y, b: (x + 2 * y) % 4, table=palette(4)), add("pal2.png"), ["NBITS=2"])
    gdal_copy("PNG", mem(1, gdal.GDT_UInt16, fn=lambda x, y, b: pattern(x, y, b) * 256 + x,
                         nodata=pattern(0, 0, 0) * 256), add("gray16_trns.png"))
    magick([bmp_src, "-interlace", "JPEG", "-quality", "95"], add("progressive.jpg"))
    magick([bmp_src, "-colors", "200", "-type", "palette"], add("os2.bmp"), "BMP2:")
    magick([bmp_src, "-colors", "32", "(", bmp_src, "-negate", "-colors", "8", ")", "(", bmp_src, "-crop", "10x7+3+2", "-colors", "4", ")"],
           add("frames.gif"))
    return files, refs


def oracle(out, files, refs):
    lines = []
    for name in files:
        path = os.path.join(out, refs.get(name, name))
        ds = gdal.Open(path)
        gt = ds.GetGeoTransform()
        xmin, ymax = gt[0], gt[3]
        xmax, ymin = xmin + gt[1] * ds.RasterXSize, ymax + gt[5] * ds.RasterYSize
        lines.append("extent %s %.6f %.6f %.6f %.6f" % (name, xmin, ymin, xmax, ymax))
        n = ds.RasterCount
        bands = [ds.GetRasterBand(i + 1) for i in range(n)]
        ct = bands[0].GetRasterColorTable()
        nodata = [b.GetNoDataValue() for b in bands]
        shift = 8 if bands[0].DataType == gdal.GDT_UInt16 else 0
        ext = os.path.splitext(name)[1]
        if name in refs:
            n = min(n, 3)  # the alpha the BMP keeps is not shown
        shows_transparency = ext in (".png", ".gif")
        w, h = ds.RasterXSize, ds.RasterYSize
        points = sorted({(x * (w - 1) // 6, y * (h - 1) // 4) for x in range(7) for y in range(5)} |
                        {(3, 2), (5, 5), (w - 1, h - 1)})
        for x, y in points:
            v = [struct.unpack("<d", b.ReadRaster(x, y, 1, 1, buf_type=gdal.GDT_Float64))[0]
                 for b in bands]
            t = 0
            if ct is not None:
                e = ct.GetColorEntry(int(v[0]))
                rgb = e[:3]
                t = 1 if (e[3] < 128 or (nodata[0] is not None and v[0] == nodata[0])) else 0
            elif n in (1, 2):
                # GDAL gives the samples of 1-, 2- and 4-bit grey as they
                # are stored; they show at full scale.
                nbits = bands[0].GetMetadataItem("NBITS", "IMAGE_STRUCTURE")
                scale = 255 // ((1 << int(nbits)) - 1) if nbits else 1
                g = (int(v[0]) >> shift) * scale
                rgb = (g, g, g)
                if n == 2:
                    t = 1 if v[1] < 128 else 0
                elif nodata[0] is not None and v[0] == nodata[0]:
                    t = 1
            else:
                rgb = tuple(int(c) >> shift for c in v[:3])
                if n >= 4 and ext != ".bmp":
                    t = 1 if v[3] < 128 else 0
                nd = ds.GetMetadataItem("NODATA_VALUES")
                if nd and [float(s) for s in nd.split()][:3] == v[:3]:
                    t = 1
                elif all(nodata[i] is not None and v[i] == nodata[i] for i in range(3)):
                    t = 1
            if not shows_transparency:
                t = 0
            tol = 8 if name == "rgb16.bmp" else 0
            lines.append("px %s %d %d %d %d %d %d %d" % (name, x, y, rgb[0], rgb[1], rgb[2], t, tol))
    return lines


def main():
    out = sys.argv[1]
    small = "--small" in sys.argv
    os.makedirs(out, exist_ok=True)
    files, refs = make_all(out, small)
    lines = oracle(out, files, refs)
    with open(os.path.join(out, "refs.txt" if small else "oracle.txt"), "w") as f:
        f.write("# made by make_pictures.py from GDAL's reading of the files\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
