#!/usr/bin/python3
"""Prints the two tables of engine/coordsys/GisEpsgCodes.cpp, made from
PROJ's EPSG database:

- axes: the EPSG codes whose coordinates are given latitude (or northing)
  first. Every geographic and projected EPSG code of the database is asked
  of OGR (EPSGTreatsAsLatLong, EPSGTreatsAsNorthingEasting); runs of such
  codes with no other known code between them become one range.
- units: the unit of each code's first axis (metre, international foot,
  US survey foot, degree, or another unit), as ranges of codes of one unit
  with no code of another unit between them.

usage: /usr/bin/python3 make_epsg_tables.py axes|units [/usr/share/proj/proj.db]
"""
import sqlite3
import sys

db = sqlite3.connect(sys.argv[2] if len(sys.argv) > 2 else "/usr/share/proj/proj.db")


def print_items(items):
    line = ""
    for item in items:
        if len(line) + len(item) > 110:
            print("    " + line.rstrip())
            line = ""
        line += item
    if line:
        print("    " + line.rstrip())


def axes():
    from osgeo import gdal, osr

    gdal.UseExceptions()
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
    print_items("{%d, %d}, " % (a, b) for a, b in ranges)


# EPSG units of measure and the names of the table's kinds.
UNITS = {"9001": "Metre", "9002": "Foot", "9003": "FootUS", "9122": "Degree", "9102": "Degree", "9108": "Degree"}


def units():
    unit = {}
    for table in ("geodetic_crs", "projected_crs"):
        q = ("select c.code, a.uom_auth_name, a.uom_code from %s c join axis a"
             " on a.coordinate_system_auth_name = c.coordinate_system_auth_name"
             " and a.coordinate_system_code = c.coordinate_system_code and a.coordinate_system_order = 1"
             " where c.auth_name = 'EPSG'" % table)
        for code, auth, uom in db.execute(q):
            if str(code).isdigit():
                unit[int(code)] = UNITS.get(str(uom), "Other") if auth == "EPSG" else "Other"
    ranges = []
    for c in sorted(unit):
        if ranges and ranges[-1][2] == unit[c]:
            ranges[-1][1] = c
        else:
            ranges.append([c, c, unit[c]])
    print_items("{%d, %d, U::%s}, " % (a, b, u) for a, b, u in ranges)


{"axes": axes, "units": units}[sys.argv[1]]()
