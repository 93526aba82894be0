#!/usr/bin/python3
"""Writes warehouse.mdb, the database of warehouse.kvzls: the shapes and
values of ../exchange/polygons.shp as one feature class of a warehouse in
the MSSQL dialect (key, box columns, GDO geometry blob, attributes) with
its metadata rows (GFeatures, FieldLookup, AttributeProperties,
GeometryProperties), written by Python's sqlite3 module, not by the
program. The GDO blobs are written here from the .shp records: a polygon
of one ring as a polygon geometry, of several rings as a collection of
polygon geometries (as other writers do); the null shape is left out.
Booleans are 1 or 0 (FieldType 1 in the metadata), dates ISO texts.
usage: tests/data/database/make_warehouse.py
"""
import os
import sqlite3
import struct

from make_conformance import dbf_rows, shp_records

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, "..", "exchange", "polygons")
OUT = os.path.join(HERE, "warehouse.mdb")
LAYER = "PARCELS"
CSGUID = "{090EBEC3-B278-4920-ACEE-1DAC2A55DCAF}"
GDO_TAIL = bytes([0xBC, 0x8C, 0xCF, 0x11, 0xAB, 0xDE, 0x08, 0x00, 0x36, 0x01, 0xB7, 0x69])


def gdo_id(k):
    return struct.pack("<I", 0x0FD2FFC0 + k) + GDO_TAIL


def gdo_ring(points):
    return gdo_id(3) + struct.pack("<I", len(points)) + b"".join(struct.pack("<3d", x, y, 0.0) for x, y in points)


def gdo_polygon(body):
    parts_n, points_n = struct.unpack("<2I", body[32:40])
    starts = list(struct.unpack("<%dI" % parts_n, body[40:40 + 4 * parts_n]))
    at = 40 + 4 * parts_n
    pts = [struct.unpack("<2d", body[at + 16 * i:at + 16 * i + 16]) for i in range(points_n)]
    rings = [pts[s:e] for s, e in zip(starts, starts[1:] + [points_n])]
    if len(rings) == 1:
        return gdo_ring(rings[0])
    out = gdo_id(6) + struct.pack("<I", len(rings))
    for r in rings:
        g = gdo_ring(r)
        out += struct.pack("<I", len(g)) + g
    return out


def main():
    if os.path.exists(OUT):
        os.remove(OUT)
    fields, rows = dbf_rows(SRC + ".dbf", "cp1252")
    records = shp_records(SRC + ".shp")
    db = sqlite3.connect(OUT)
    c = db.cursor()
    c.execute("CREATE TABLE GFeatures (FeatureName VARCHAR(255) NOT NULL PRIMARY KEY, GeometryType INTEGER, "
              "PrimaryGeometryFieldName VARCHAR(255), FeatureDescription VARCHAR(255))")
    c.execute("CREATE TABLE FieldLookup (IndexID INTEGER NOT NULL PRIMARY KEY, FeatureName VARCHAR(255) NOT NULL, "
              "FieldName VARCHAR(255) NOT NULL)")
    c.execute("CREATE TABLE AttributeProperties (IndexID INTEGER NOT NULL PRIMARY KEY, IsKeyField BIT, "
              "FieldDescription VARCHAR(255), FieldFormat VARCHAR(255), FieldType SMALLINT, IsFieldDisplayable BIT, "
              "FieldPrecision SMALLINT)")
    c.execute("CREATE TABLE GeometryProperties (IndexID INTEGER NOT NULL PRIMARY KEY, PrimaryGeometryFlag BIT, "
              "GeometryType INTEGER, GCoordSystemGUID VARCHAR(39), FieldDescription VARCHAR(255))")
    types = {"C": lambda w, d: "NVARCHAR(%d)" % w, "N": lambda w, d: "DOUBLE PRECISION" if d else "INTEGER",
             "F": lambda w, d: "DOUBLE PRECISION", "L": lambda w, d: "BIT", "D": lambda w, d: "DATETIME"}
    codes = {"C": (10, ""), "N": (4, "General Number"), "F": (7, "General Number"), "L": (1, ""), "D": (8, "Date")}
    cols = ", ".join("[%s] %s" % (n, types[k](w, d)) for n, k, w, d in fields)
    c.execute("CREATE TABLE %s (ID INTEGER NOT NULL PRIMARY KEY, Geometry_XLO DOUBLE PRECISION, "
              "Geometry_YLO DOUBLE PRECISION, Geometry_XHI DOUBLE PRECISION, Geometry_YHI DOUBLE PRECISION, "
              "Geometry IMAGE, %s)" % (LAYER, cols))
    index = 0

    def lookup(name):
        nonlocal index
        index += 1
        c.execute("INSERT INTO FieldLookup VALUES (?,?,?)", (index, LAYER, name))
        return index

    c.execute("INSERT INTO AttributeProperties VALUES (?,1,'','General Number',4,1,0)", (lookup("ID"),))
    c.execute("INSERT INTO GeometryProperties VALUES (?,1,2,?,'')", (lookup("Geometry"), CSGUID))
    for n, k, w, d in fields:
        code, fmt = codes[k]
        if k == "N" and d:
            code = 7
        c.execute("INSERT INTO AttributeProperties VALUES (?,0,'',?,?,1,?)", (lookup(n), fmt, code, 6 if code == 7 else 0))
    c.execute("INSERT INTO GFeatures VALUES (?,2,'Geometry','')", (LAYER,))
    uid = 0
    for (stype, body), row in zip(records, rows):
        if stype == 0:
            continue
        uid += 1
        e = struct.unpack("<4d", body[:32])
        values = [{"Y": 1, "N": 0}.get(row[n]) if k == "L" else row[n] for n, k, _, _ in fields]
        c.execute("INSERT INTO %s VALUES (?,?,?,?,?,?, %s)" % (LAYER, ",".join("?" * len(fields))),
                  [uid, e[0], e[1], e[2], e[3], gdo_polygon(body)] + values)
    db.commit()
    db.close()


if __name__ == "__main__":
    main()
