#!/usr/bin/python3
"""Writes GML documents with OGR (the peer) for the GML layer's tests: one
source of mixed features (points, lines, polygons with holes, multi
geometries, a feature without geometry, texts with markup characters)
translated to GML 2 and GML 3, each with its schema beside it and without.

With --conformance, writes only things.gml and things.xsd: the GML 2
document with schema kept in tests/data/cadxml/gml for the layer
conformance test (field names in capitals, as the layer writes them, so
that a saved copy reads back to the same dump).

usage: make_gml_fixtures.py OUTDIR [--conformance]
"""
import json
import os
import sys

from osgeo import gdal, ogr

gdal.UseExceptions()

FEATURES = [
    ({"type": "Point", "coordinates": [10.5, 20.25]},
     {"name": "first", "pop": 120, "area": 1.5, "day": "2021-03-04"}),
    ({"type": "LineString", "coordinates": [[0, 0], [10, 0], [10, 10.125]]},
     {"name": "a <b> & 'c'", "pop": 7, "area": -2.75, "day": None}),
    ({"type": "Polygon", "coordinates": [[[0, 0], [0, 10], [10, 10], [10, 0], [0, 0]],
                                         [[2, 2], [4, 2], [4, 4], [2, 4], [2, 2]]]},
     {"name": "holed", "pop": None, "area": 100.0, "day": "1999-12-31"}),
    ({"type": "MultiPolygon", "coordinates": [[[[20, 20], [20, 25], [25, 25], [25, 20], [20, 20]]],
                                              [[[30, 30], [30, 35], [35, 35], [35, 30], [30, 30]]]]},
     {"name": "two parts", "pop": 3, "area": 50.0, "day": None}),
    ({"type": "MultiLineString", "coordinates": [[[0, 50], [5, 55]], [[6, 56], [7, 58], [9, 59]]]},
     {"name": "multi line", "pop": 4, "area": 0.0, "day": None}),
    ({"type": "MultiPoint", "coordinates": [[1, 1], [2, 2], [3, 3]]},
     {"name": "dots", "pop": 5, "area": 0.5, "day": None}),
    (None, {"name": "no geometry", "pop": 9, "area": 9.5, "day": "2000-01-01"}),
]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    # A source without a coordinate system (GML 3 would swap the axes of a
    # geographic one). Values that are None stay unset: OGR marks null
    # values with an xsi prefix it declares only beside a schema.
    conformance = "--conformance" in sys.argv[2:]
    mem = gdal.GetDriverByName("Memory").Create("src", 0, 0, 0, gdal.GDT_Unknown)
    lyr = mem.CreateLayer("things", None, ogr.wkbUnknown)
    for name, kind in (("name", ogr.OFTString), ("pop", ogr.OFTInteger), ("area", ogr.OFTReal),
                       ("day", ogr.OFTDate)):
        lyr.CreateField(ogr.FieldDefn(name.upper() if conformance else name, kind))
    for geometry, props in FEATURES:
        f = ogr.Feature(lyr.GetLayerDefn())
        if geometry is not None:
            g = ogr.CreateGeometryFromJson(json.dumps(geometry))
            g.AssignSpatialReference(None)
            f.SetGeometry(g)
        for k, v in props.items():
            if v is not None:
                f.SetField(k.upper() if conformance else k, v)
        lyr.CreateFeature(f)
    if conformance:
        gdal.VectorTranslate(os.path.join(out, "things.gml"), mem, format="GML",
                             datasetCreationOptions=["FORMAT=GML2", "XSISCHEMA=EXTERNAL"])
        return 0
    for fmt in ("GML2", "GML3"):
        for schema in ("EXTERNAL", "OFF"):
            name = "%s_%s.gml" % (fmt.lower(), "xsd" if schema == "EXTERNAL" else "plain")
            path = os.path.join(out, name)
            gdal.VectorTranslate(path, mem, format="GML",
                                 datasetCreationOptions=["FORMAT=" + fmt, "XSISCHEMA=" + schema])
    return 0


if __name__ == "__main__":
    sys.exit(main())
