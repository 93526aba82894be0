#!/usr/bin/python3
"""Writes the fixtures with heights (Z) of the GPX, KML and GML tests: the
documents OGR writes from a 3-D source (ogr2ogr of the GDAL drivers), and a
few small documents written here whose heights OGR reads in a way worth a
test (heights on some points only, tuples of two and three numbers in one
geometry):

  gpx/heights_ogr.gpx     waypoints (ele from their field), a route and a
                          two-segment track (ele from Z) by OGR
  gpx/heights_some.gpx    ele on some waypoints, route and track points only
  kml/heights_ogr.kml     point, line, polygon with a hole, multipoint by OGR
  kml/heights_mixed.kml   tuples of two and three numbers in one geometry
  gml/heights_gml3.gml    the same as heights_ogr.kml as GML 3 by OGR
                          (pos, posList with srsDimension="3"), and its .xsd
  gml/heights_gml2.gml    the same as GML 2 by OGR ("x,y,z" coordinates),
                          and its .xsd
  gml/heights_mixed.gml   mixed tuples, srsDimension on the geometry, a pos
                          of three numbers without srsDimension

Not made here: gpx/saved_*.gpx, the files the GPX layer's writer wrote (at
commit 18475e4, before it kept heights) for ogr_sample.gpx, heights_ogr.gpx,
heights_some.gpx and a layer without heights (test_gpx_heights.cpp): later
writers must write the same bytes.

usage: make_heights_fixtures.py   (run from anywhere; writes beside itself)
"""
import json
import os

from osgeo import gdal, ogr

gdal.UseExceptions()
HERE = os.path.dirname(os.path.abspath(__file__))

# One feature of every kind of shape, with heights that are not all equal,
# one of them negative and one 0.
SOURCE = {"type": "FeatureCollection", "features": [
    {"type": "Feature", "properties": {"name": "peak", "v": 1},
     "geometry": {"type": "Point", "coordinates": [15.25, 47.125, 405.75]}},
    {"type": "Feature", "properties": {"name": "path", "v": 2},
     "geometry": {"type": "LineString", "coordinates": [[15, 47, 10.5], [15.5, 47.5, -11.75], [16, 47.25, 0]]}},
    {"type": "Feature", "properties": {"name": "field", "v": 3},
     "geometry": {"type": "Polygon", "coordinates": [
         [[0, 0, 1], [4, 0, 2], [4, 4, 3], [0, 4, 4], [0, 0, 1]],
         [[1, 1, 5], [2, 1, 5], [2, 2, 6.5], [1, 1, 5]]]}},
    {"type": "Feature", "properties": {"name": "posts", "v": 4},
     "geometry": {"type": "MultiPoint", "coordinates": [[5, 5, 1], [6, 6, 2.5]]}},
]}


def source(features):
    path = "/vsimem/heights_source.geojson"
    gdal.FileFromMemBuffer(path, json.dumps({"type": "FeatureCollection", "features": features}))
    return path


def fresh(*paths):
    for p in paths:
        if os.path.exists(p):
            os.remove(p)


def gpx():
    path = os.path.join(HERE, "gpx", "heights_ogr.gpx")
    fresh(path)
    ds = ogr.GetDriverByName("GPX").CreateDataSource(path)
    wpt = ds.CreateLayer("waypoints", geom_type=ogr.wkbPoint25D)
    for name, wkt in (("Top", "POINT Z (15.25 47.125 405.75)"), ("Low", "POINT Z (15.5 47.5 -3.5)")):
        f = ogr.Feature(wpt.GetLayerDefn())
        f.SetField("name", name)
        # OGR writes a waypoint's ele from the field, not from Z.
        f.SetField("ele", ogr.CreateGeometryFromWkt(wkt).GetZ())
        f.SetGeometry(ogr.CreateGeometryFromWkt(wkt))
        wpt.CreateFeature(f)
    rte = ds.CreateLayer("routes", geom_type=ogr.wkbLineString25D)
    f = ogr.Feature(rte.GetLayerDefn())
    f.SetField("name", "Climb")
    f.SetGeometry(ogr.CreateGeometryFromWkt("LINESTRING Z (15 47 10.5, 15.5 47.5 120.25, 16 47.25 0)"))
    rte.CreateFeature(f)
    trk = ds.CreateLayer("tracks", geom_type=ogr.wkbMultiLineString25D)
    f = ogr.Feature(trk.GetLayerDefn())
    f.SetField("name", "Walk")
    f.SetGeometry(ogr.CreateGeometryFromWkt(
        "MULTILINESTRING Z ((10 20 100, 10.5 20.5 101.5, 11 21 99.25), (12 22 -2, 12.25 22.75 0.125))"))
    trk.CreateFeature(f)
    ds = None

    with open(os.path.join(HERE, "gpx", "heights_some.gpx"), "w") as fh:
        fh.write("""<?xml version="1.0"?>
<gpx version="1.1" creator="heights" xmlns="http://www.topografix.com/GPX/1/1">
<wpt lat="1.5" lon="2.5"><ele>12.5</ele><name>high</name></wpt>
<wpt lat="3.5" lon="4.5"><name>flat</name></wpt>
<rte><name>half</name>
<rtept lat="1" lon="1"><ele>5.25</ele><name>r1</name></rtept>
<rtept lat="2" lon="2"><name>r2</name></rtept>
<rtept lat="3" lon="3"><name>r3</name></rtept>
</rte>
<rte><name>none</name>
<rtept lat="1" lon="1"></rtept>
<rtept lat="2" lon="2"></rtept>
</rte>
<trk><name>second segment only</name>
<trkseg><trkpt lat="1" lon="1"></trkpt><trkpt lat="2" lon="2"></trkpt></trkseg>
<trkseg><trkpt lat="3" lon="3"><ele>-7</ele></trkpt><trkpt lat="4" lon="4"></trkpt></trkseg>
</trk>
<trk><name>flat track</name>
<trkseg><trkpt lat="5" lon="5"></trkpt><trkpt lat="6" lon="6"></trkpt></trkseg>
</trk>
</gpx>
""")


def kml():
    path = os.path.join(HERE, "kml", "heights_ogr.kml")
    fresh(path)
    gdal.VectorTranslate(path, source(SOURCE["features"]), format="KML", layerName="things", dim="XYZ")
    with open(os.path.join(HERE, "kml", "heights_mixed.kml"), "w") as fh:
        fh.write("""<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document>
<Placemark><name>mixed line</name><LineString><coordinates>1,2 3,4,5 6,7</coordinates></LineString></Placemark>
<Placemark><name>flat line</name><LineString><coordinates>1,2 3,4 6,7</coordinates></LineString></Placemark>
<Placemark><name>zero height</name><Point><coordinates>1,2,0</coordinates></Point></Placemark>
<Placemark><name>flat point</name><Point><coordinates>8,9</coordinates></Point></Placemark>
<Placemark><name>raised hole</name><Polygon>
<outerBoundaryIs><LinearRing><coordinates>0,0 1,0 1,1 0,0</coordinates></LinearRing></outerBoundaryIs>
<innerBoundaryIs><LinearRing><coordinates>0.1,0.1,9 0.2,0.1,9 0.2,0.2,9.5 0.1,0.1,9</coordinates></LinearRing></innerBoundaryIs>
</Polygon></Placemark>
</Document></kml>
""")


def gml():
    for fmt, name in (("GML3", "heights_gml3"), ("GML2", "heights_gml2")):
        path = os.path.join(HERE, "gml", name + ".gml")
        fresh(path, os.path.join(HERE, "gml", name + ".xsd"))
        gdal.VectorTranslate(path, source(SOURCE["features"]), format="GML", layerName="things", dim="XYZ",
                             datasetCreationOptions=["FORMAT=" + fmt])
    with open(os.path.join(HERE, "gml", "heights_mixed.gml"), "w") as fh:
        fh.write("""<?xml version="1.0" encoding="utf-8" ?>
<ogr:FeatureCollection xmlns:ogr="http://ogr.maptools.org/" xmlns:gml="http://www.opengis.net/gml">
<gml:featureMember><ogr:t fid="t.0"><ogr:geometryProperty><gml:LineString><gml:coordinates>1,2 3,4,5 6,7</gml:coordinates></gml:LineString></ogr:geometryProperty><ogr:name>mixed</ogr:name></ogr:t></gml:featureMember>
<gml:featureMember><ogr:t fid="t.1"><ogr:geometryProperty><gml:LineString srsDimension="3"><gml:posList>1 2 3 4 5 6</gml:posList></gml:LineString></ogr:geometryProperty><ogr:name>on the line</ogr:name></ogr:t></gml:featureMember>
<gml:featureMember><ogr:t fid="t.2"><ogr:geometryProperty><gml:Point><gml:pos>1 2 3</gml:pos></gml:Point></ogr:geometryProperty><ogr:name>three numbers</ogr:name></ogr:t></gml:featureMember>
<gml:featureMember><ogr:t fid="t.3"><ogr:geometryProperty><gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>0 0 1 0 1 1 0 0</gml:posList></gml:LinearRing></gml:exterior><gml:interior><gml:LinearRing><gml:posList srsDimension="3">0.1 0.1 9 0.2 0.1 9 0.2 0.2 9.5 0.1 0.1 9</gml:posList></gml:LinearRing></gml:interior></gml:Polygon></ogr:geometryProperty><ogr:name>raised hole</ogr:name></ogr:t></gml:featureMember>
<gml:featureMember><ogr:t fid="t.4"><ogr:geometryProperty><gml:Point><gml:coordinates>1,2</gml:coordinates></gml:Point></ogr:geometryProperty><ogr:name>flat</ogr:name></ogr:t></gml:featureMember>
</ogr:FeatureCollection>
""")


if __name__ == "__main__":
    gpx()
    kml()
    gml()
