#!/usr/bin/python3
"""Writes the seeds of the layer fuzz target (fuzz/seeds/layer_formats) for
the exchange, grid and raster layer formats from the test fixtures. A seed is one byte
choosing the format (its place among the registered formats that open files,
in the order of GisRegisterLayerFormats), the main file, then each file
beside it as "\\0FILE:" + its extension or name + "\\n" + its bytes.

Keep FORMATS in the registration order; run after changing it. The seeds
mif_*, tab_*, shp_*, kvzls_* (connection files made by hand), pic_* (pictures
made by other programs) and dgn_v8 (a version 8 design file, a compound file
laid out by `gsf createole`) are kept by hand: their first byte is set here
from HAND_KEPT.
usage: fuzz/make_layer_seeds.py [SEED...]   (only the seeds named, when any)
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "tests", "data")
OUT = os.path.join(HERE, "seeds", "layer_formats")
FRAME_SEEDS = os.path.join(HERE, "seeds", "cadrg_frames")
FORMATS = ["MIF", "TAB", "E00", "DGN", "DLG", "DXF", "GPX", "KML", "GML", "TIGER", "GDF", "SHP", "ADF", "BT", "DEM", "DTED", "GRD", "FLT",
           "TIFF", "IMG", "BIL", "PNG", "JPG", "BMP", "GIF", "JP2", "CADRG", "MRSID", "SDTS", "VPF", "KVZPS", "KVZLS"]

SEEDS = {
    # name: (format, main file, [(extension or name, file)])
    "e00_cover": ("E00", "exchange/e00/cover.e00", []),
    "e00_compressed": ("E00", "exchange/e00/coverz.e00", []),
    "dgn_sample": ("DGN", "cadxml/dgn/sample.dgn", []),
    "dlg_optional": ("DLG", "exchange/dlg/roads.opt", []),
    "dxf_drawing": ("DXF", "cadxml/dxf/drawing.dxf", []),
    "gpx_sample": ("GPX", "cadxml/gpx/ogr_sample.gpx", []),
    "gpx_links": ("GPX", "cadxml/gpx/links.gpx", []),
    "kml_sample": ("KML", "cadxml/kml/ogr_sample.kml", []),
    "gml_things": ("GML", "cadxml/gml/things.gml", [(".xsd", "cadxml/gml/things.xsd")]),
    "gml3_shapes": ("GML", "cadxml/gml/gml3_shapes.gml", []),
    "gml3_arcs": ("GML", "cadxml/gml/gml3_arcs.gml", []),
    "gml3_orientable": ("GML", "cadxml/gml/gml3_orientable.gml", []),
    "gml_axis_order": ("GML", "cadxml/gml/gml_axis_order.gml", []),
    "gml_collections": ("GML", "cadxml/gml/gml_collections.gml", []),
    "tiger_set": ("TIGER", "exchange/tiger/TGR99001.RT1", [(".RT2", "exchange/tiger/TGR99001.RT2"),
                                                           (".RTC", "exchange/tiger/TGR99001.RTC"),
                                                           (".RTZ", "exchange/tiger/TGR99001.RTZ")]),
    "gdf_roads": ("GDF", "exchange/gdf/roads.gdf", []),
    "gdf_nobreak": ("GDF", "exchange/gdf/roads_nobreak.gdf", []),
    "grd_ascii": ("GRD", "grids/aai_int.grd", []),
    "grd_surfer": ("GRD", "grids/surfer.grd", []),
    "flt_arc": ("FLT", "grids/arc_float.flt", [(".hdr", "grids/arc_float.hdr")]),
    "bil_int16": ("BIL", "grids/bil_int16.bil", [(".hdr", "grids/bil_int16.hdr")]),
    "bil_rgb": ("BIL", "grids/bil_rgb.bil", [(".hdr", "grids/bil_rgb.hdr")]),
    "dted": ("DTED", "grids/n10w004.dt0", []),
    "bt_float": ("BT", "grids/bt_float.bt", []),
    "dem_utm": ("DEM", "grids/usgs_utm.dem", []),
    "adf_ints": ("ADF", "aig/ints2/hdr.adf", [("/hdr.adf", "aig/ints2/hdr.adf"),
                                            ("/dblbnd.adf", "aig/ints2/dblbnd.adf"),
                                            ("/sta.adf", "aig/ints2/sta.adf"),
                                            ("/w001001.adf", "aig/ints2/w001001.adf"),
                                            ("/w001001x.adf", "aig/ints2/w001001x.adf")]),
    "img_rle": ("IMG", "hfa/float_rle.img", []),
    "img_rgb": ("IMG", "hfa/rgb_rle.img", []),
    "img_palette": ("IMG", "hfa/palette.img", []),
    "tif_rgb": ("TIFF", "tiff/rgb_lzw_strip_le.tif", []),
    # A spatial data transfer opened at one module; the catalog is found by
    # the first four letters of the main name ("laye").
    "sdts_vector": ("SDTS", "exchange/sdts/TVECNO01.DDF",
                    [("/layeCATD.DDF", "exchange/sdts/TVECCATD.DDF")] +
                    [("/TVEC%s.DDF" % m, "exchange/sdts/TVEC%s.DDF" % m)
                     for m in ("IDEN", "IREF", "XREF", "NO01", "LE01", "PC01", "AHYD")]),
    "vpf_roads": ("VPF", "exchange/vpf/roadl.lft", [(".lfx", "exchange/vpf/roadl.lfx"),
                                                   ("/edg", "exchange/vpf/edg"), ("/edx", "exchange/vpf/edx"),
                                                   ("/char.vdt", "exchange/vpf/char.vdt")]),
    # The frame of the conformance table is 290 KB; the frame fuzz target's
    # seed of 31 KB (one shared lookup table, one subframe) loads the same.
    "cadrg_toc": ("CADRG", "cadrg/conformance/A.TOC", [("/F0000000.TL1", FRAME_SEEDS + "/nitf.TL1")]),
    # A tile store's connection file (its database is read from the disk).
    "kvzps_store": ("KVZPS", "pixelstore/store.kvzps", []),
    "mrsid_double": ("MRSID", "mrsid/double.sid", [(".sdw", "mrsid/double.sdw")]),
}


# A piece of text just longer than the one the XML reader parses at a time
# (64 KiB), so that a text node runs across two pieces.
LONG_TEXT_BYTES = 72 * 1024


def xml_hostile():
    """XML documents made here, for each of GML, GPX and KML: an entity bomb
    (10^10 copies of a 1000-byte text, which the reader refuses once the
    expansion passes the parser's bound) and one text node longer than a
    parsed piece (the KML one partly made of entity references). The bombs'
    one long entity reaches the bound in a few thousand expansions: a bomb
    of three-letter entities costs about fifteen times as much per input
    and reaches no other code."""
    bomb_dtd = b'<!DOCTYPE x [\n<!ENTITY a0 "' + b"x" * 1000 + b'">\n'
    for i in range(1, 11):
        bomb_dtd += b"<!ENTITY a%d \"%s\">\n" % (i, b"&a%d;" % (i - 1) * 10)
    bomb_dtd += b"]>\n"
    docs = {
        "GML": (b'<g:C xmlns:gml="http://www.opengis.net/gml" xmlns:g="http://www.rodaduvo.com/gml">'
                b"<gml:featureMember><g:F><g:N>%s</g:N><gml:Point><gml:pos>1 2</gml:pos></gml:Point>"
                b"</g:F></gml:featureMember></g:C>"),
        "GPX": (b'<gpx version="1.1" creator="seed" xmlns="http://www.topografix.com/GPX/1/1">\n'
                b'<wpt lat="1.5" lon="2.5"><desc>%s</desc></wpt>\n</gpx>\n'),
        "KML": (b'<kml xmlns="http://www.opengis.net/kml/2.2"><Document><Placemark><name>%s</name>'
                b"<Point><coordinates>1,2</coordinates></Point></Placemark></Document></kml>\n"),
    }
    texts = {
        "GML": b"long text " * (LONG_TEXT_BYTES // 10),
        "GPX": b"x" * LONG_TEXT_BYTES,
        "KML": b"x" * (LONG_TEXT_BYTES - 24000) + b"y&amp;" * 4000,
    }
    head = b'<?xml version="1.0"?>\n'
    seeds = {}
    for fmt, doc in docs.items():
        seeds[fmt.lower() + "_entity_bomb"] = (fmt, head + bomb_dtd + doc % b"&a10;")
        seeds[fmt.lower() + "_long_text"] = (fmt, head + doc % texts[fmt])
    return seeds


# Hand-kept seeds: the format of each by its name's start or end.
HAND_KEPT = [("mif_", "MIF"), ("tab_", "TAB"), ("shp_", "SHP"), ("kvzls_", "KVZLS"), ("dgn_v8", "DGN"),
             ("_png", "PNG"), ("_jpg", "JPG"), ("_bmp", "BMP"), ("_gif", "GIF")]


def small_jp2():
    """The JPEG 2000 seed, made here: the picture of the fixture jp2/rgb.jp2
    (300 x 200, three 8-bit components, six resolution levels) compressed
    forty times instead of losslessly, beside the fixture's world file. It
    reaches the same code of the layer and its decoder in a fifteenth of
    the bytes, and decodes some three times faster (the lossless 73 KB cost
    every run mutating it tens of milliseconds). Needs opj_compress."""
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as tmp:
        ppm = os.path.join(tmp, "rgb.ppm")
        jp2 = os.path.join(tmp, "rgb.jp2")
        w, h = 300, 200
        with open(ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (w, h))
            for y in range(h):
                f.write(bytes(v for x in range(w) for v in ((x * 3 + y) % 256, (y * 5) % 256, ((x ^ y) * 7) % 256)))
        subprocess.run(["opj_compress", "-i", ppm, "-o", jp2, "-n", "6", "-r", "40"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(jp2, "rb") as f:
            data = f.read()
    return {"jp2_rgb": ("JP2", data + b"\0FILE:.j2w\n" + read("jp2/rgb.j2w"))}


def hand_kept_format(name):
    for part, fmt in HAND_KEPT:
        if name.startswith(part) or name.endswith(part):
            return fmt
    return None


def read(rel):
    with open(os.path.join(DATA, rel), "rb") as fh:
        return fh.read()


def main():
    os.makedirs(OUT, exist_ok=True)
    wanted = set(sys.argv[1:])
    for name, (fmt, main_file, others) in SEEDS.items():
        if wanted and name not in wanted:
            continue
        if fmt not in FORMATS or not os.path.exists(os.path.join(DATA, main_file)):
            continue
        seed = bytes([FORMATS.index(fmt)]) + read(main_file)
        for ext, rel in others:
            seed += b"\0FILE:" + ext.encode() + b"\n" + read(rel)
        with open(os.path.join(OUT, name), "wb") as fh:
            fh.write(seed)
    made = dict(xml_hostile())
    if not wanted or "jp2_rgb" in wanted:
        made.update(small_jp2())
    for name, (fmt, data) in made.items():
        if wanted and name not in wanted:
            continue
        with open(os.path.join(OUT, name), "wb") as fh:
            fh.write(bytes([FORMATS.index(fmt)]) + data)
    for name in sorted(os.listdir(OUT)):
        fmt = hand_kept_format(name)
        if (wanted and name not in wanted) or name in SEEDS or fmt is None:
            continue
        path = os.path.join(OUT, name)
        with open(path, "rb") as fh:
            seed = bytearray(fh.read())
        if seed and seed[0] != FORMATS.index(fmt):
            seed[0] = FORMATS.index(fmt)
            with open(path, "wb") as fh:
                fh.write(seed)


if __name__ == "__main__":
    main()
