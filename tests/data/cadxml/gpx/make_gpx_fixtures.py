#!/usr/bin/python3
"""Writes the GPX and KML fixtures of the XML layer tests with OGR (the GPX
and KML drivers of GDAL, as ogr2ogr writes them), and the hostile documents
the readers and the fuzz target are fed:

  gpx/ogr_sample.gpx    waypoints, a route and a two-segment track by OGR
  kml/ogr_sample.kml    points, a line and a polygon with a hole by OGR
  gpx/billion_laughs.gpx  nested entities that expand to gigabytes
  gpx/long_text.gpx     a waypoint whose description is one 256 KiB text

usage: make_gpx_fixtures.py   (run from anywhere; writes beside tests/data/cadxml)
"""
import os

from osgeo import gdal, ogr

gdal.UseExceptions()
HERE = os.path.dirname(os.path.abspath(__file__))
CADXML = os.path.dirname(HERE)


def gpx():
    path = os.path.join(CADXML, "gpx", "ogr_sample.gpx")
    if os.path.exists(path):
        os.remove(path)
    ds = ogr.GetDriverByName("GPX").CreateDataSource(path)
    wpt = ds.CreateLayer("waypoints", geom_type=ogr.wkbPoint)
    for i, (x, y, name, ele, desc) in enumerate([
            (15.431, 47.065, "Start & Café", 405.7, "first <one>"),
            (15.5, 47.1, "Mid", 380.25, None),
            (-3.8779, 56.1348, "Far", None, "tab\there")]):
        f = ogr.Feature(wpt.GetLayerDefn())
        f.SetField("name", name)
        if ele is not None:
            f.SetField("ele", ele)
        if desc is not None:
            f.SetField("desc", desc)
        f.SetField("time", "2015/03/20 11:55:%02d+00" % (27 + i))
        f.SetGeometry(ogr.CreateGeometryFromWkt("POINT (%r %r)" % (x, y)))
        wpt.CreateFeature(f)
    rte = ds.CreateLayer("routes", geom_type=ogr.wkbLineString)
    f = ogr.Feature(rte.GetLayerDefn())
    f.SetField("name", "Route one")
    f.SetGeometry(ogr.CreateGeometryFromWkt("LINESTRING (1 2, 3 4, 5 6.5)"))
    rte.CreateFeature(f)
    trk = ds.CreateLayer("tracks", geom_type=ogr.wkbMultiLineString)
    f = ogr.Feature(trk.GetLayerDefn())
    f.SetField("name", "Track one")
    f.SetField("desc", "two segments")
    f.SetGeometry(ogr.CreateGeometryFromWkt(
        "MULTILINESTRING ((10 20, 10.5 20.5, 11 21), (12 22, 12.25 22.75))"))
    trk.CreateFeature(f)
    ds = None


def kml():
    path = os.path.join(CADXML, "kml", "ogr_sample.kml")
    if os.path.exists(path):
        os.remove(path)
    ds = ogr.GetDriverByName("KML").CreateDataSource(path)
    lyr = ds.CreateLayer("sample", geom_type=ogr.wkbUnknown)
    lyr.CreateField(ogr.FieldDefn("POP", ogr.OFTInteger))
    rows = [("Town & Co", "a <b>bold</b> town", 1200, "POINT (5.5 45.25)"),
            ("Road", None, None, "LINESTRING (0 0, 1 1, 2 0.5)"),
            ("Lake ]]> end", "water", 7,
             "POLYGON ((0 0, 4 0, 4 4, 0 4, 0 0), (1 1, 2 1, 2 2, 1 2, 1 1))")]
    for name, desc, pop, wkt in rows:
        f = ogr.Feature(lyr.GetLayerDefn())
        f.SetField("Name", name)
        if desc is not None:
            f.SetField("Description", desc)
        if pop is not None:
            f.SetField("POP", pop)
        f.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
        lyr.CreateFeature(f)
    ds = None


def hostile():
    laughs = ['<?xml version="1.0"?>', '<!DOCTYPE gpx [', ' <!ENTITY lol "lol">']
    for i in range(1, 10):
        prev = "lol" if i == 1 else "lol%d" % (i - 1)
        laughs.append(' <!ENTITY lol%d "%s">' % (i, ("&%s;" % prev) * 10))
    laughs += [']>', '<gpx version="1.1" creator="bomb" xmlns="http://www.topografix.com/GPX/1/1">',
               '<wpt lat="1" lon="2"><name>&lol9;</name></wpt>', '</gpx>', '']
    with open(os.path.join(CADXML, "gpx", "billion_laughs.gpx"), "w") as fh:
        fh.write("\n".join(laughs))
    with open(os.path.join(CADXML, "gpx", "long_text.gpx"), "w") as fh:
        fh.write('<?xml version="1.0"?>\n<gpx version="1.1" creator="long" '
                 'xmlns="http://www.topografix.com/GPX/1/1">\n<wpt lat="1.5" lon="2.5"><desc>')
        fh.write("x" * (256 * 1024))
        fh.write("</desc></wpt>\n</gpx>\n")


if __name__ == "__main__":
    gpx()
    kml()
    hostile()
