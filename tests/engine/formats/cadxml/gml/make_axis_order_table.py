#!/usr/bin/python3
"""Prints the table of EPSG codes whose coordinates a GML document gives
latitude (or northing) first, for engine/formats/cadxml/gml/GisGmlAxisOrder.cpp.

Every geographic and projected EPSG code of PROJ's database is asked of OGR
(EPSGTreatsAsLatLong, EPSGTreatsAsNorthingEasting); runs of such codes with
no other known code between them become one range.

usage: /usr/bin/python3 make_axis_order_table.py [/usr/share/proj/proj.db]
"""
import sqlite3
import sys

from osgeo import gdal, osr

gdal.UseExceptions()
db = sqlite3.connect(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/proj/proj.db")
codes = set()
for table in ("geodetic_crs", "projected_crs"):
    for (code,) in db.execute("select code from %s where auth_name = 'EPSG'" % table):
        if str(code).isdigit():
            codes.add(int(code))
swapped = set()
for c in sorted(codes):
    s = osr.SpatialReference()
    try:
        s.ImportFromEPSG(c)
    except Exception:
        continue
    if s.EPSGTreatsAsLatLong() or s.EPSGTreatsAsNorthingEasting():
        swapped.add(c)
ranges = []
for c in sorted(swapped):
    if ranges and all(k not in codes or k in swapped for k in range(ranges[-1][1] + 1, c)):
        ranges[-1][1] = c
    else:
        ranges.append([c, c])
line = ""
for a, b in ranges:
    item = "{%d, %d}, " % (a, b)
    if len(line) + len(item) > 110:
        print("    " + line.rstrip())
        line = ""
    line += item
if line:
    print("    " + line.rstrip())
