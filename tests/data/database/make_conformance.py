#!/usr/bin/python3
"""Writes conformance.sqlite, the database of conformance.kvzls: the shapes
and values of ../exchange/polygons.shp in the program's own layer schema
(SQLITE dialect), written by Python's sqlite3 module, not by the program.
The geometry records are the .shp record bodies after the shape type
(bounding box, counts, part starts, points), the null shape left out.
Booleans are one-character texts (Y, N), dates ISO texts.
usage: tests/data/database/make_conformance.py
"""
import os
import sqlite3
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, "..", "exchange", "polygons")
OUT = os.path.join(HERE, "conformance.sqlite")
LAYER = "CONFORMANCE"
# Shape types of the program: point 2, multipoint 3, arc 4, polygon 5.
TYPES = {1: 2, 8: 3, 3: 4, 5: 5}


def shp_records(path):
    b = open(path, "rb").read()
    at = 100
    out = []
    while at + 12 <= len(b):
        length = struct.unpack(">I", b[at + 4:at + 8])[0] * 2
        stype = struct.unpack("<I", b[at + 8:at + 12])[0]
        out.append((stype, b[at + 12:at + 8 + length]))
        at += 8 + length
    return out


def dbf_rows(path, encoding):
    b = open(path, "rb").read()
    count = struct.unpack("<I", b[4:8])[0]
    header, rec = struct.unpack("<HH", b[8:12])
    fields = []
    at = 32
    while b[at] != 0x0D:
        name = b[at:at + 11].split(b"\0")[0].decode()
        fields.append((name, chr(b[at + 11]), b[at + 16], b[at + 17]))
        at += 32
    rows = []
    for r in range(count):
        raw = b[header + r * rec:header + (r + 1) * rec]
        pos = 1
        row = {}
        for name, kind, width, dec in fields:
            text = raw[pos:pos + width].decode(encoding)
            pos += width
            t = text.strip()
            if kind == "C":
                row[name] = text.rstrip(" ") or None
            elif kind in "NF":
                if not t or t.startswith("*"):
                    row[name] = None
                elif kind == "N" and dec == 0:
                    row[name] = int(t)
                else:
                    row[name] = float(t)
            elif kind == "L":
                row[name] = {"T": "Y", "t": "Y", "Y": "Y", "y": "Y", "F": "N", "f": "N", "N": "N", "n": "N"}.get(t)
            elif kind == "D":
                row[name] = None if t in ("", "00000000") else "%s-%s-%s 00:00:00" % (t[0:4], t[4:6], t[6:8])
        rows.append(row)
    return fields, rows


def main():
    if os.path.exists(OUT):
        os.remove(OUT)
    fields, rows = dbf_rows(SRC + ".dbf", "cp1252")
    records = shp_records(SRC + ".shp")
    db = sqlite3.connect(OUT)
    c = db.cursor()
    c.execute("CREATE TABLE kvzGISLayerSQL ( NAME VARCHAR(64),_XMIN DOUBLE, _XMAX DOUBLE,_YMIN DOUBLE, "
              "_YMAX DOUBLE,SHAPETYPE SMALLINT)")
    c.execute("CREATE UNIQUE INDEX kvzGISLayerSQL_IDX_NAME ON kvzGISLayerSQL (NAME)")
    geo, fea = LAYER + "_GEO", LAYER + "_FEA"
    c.execute("CREATE TABLE %s (UID INTEGER NOT NULL PRIMARY KEY,_XMIN DOUBLE, _XMAX DOUBLE,_YMIN DOUBLE, "
              "_YMAX DOUBLE,SHAPETYPE SMALLINT,GEOMETRY BLOB)" % geo)
    for col in ("_XMIN", "_XMAX", "_YMIN", "_YMAX"):
        c.execute("CREATE INDEX %s_IDX%s ON %s (%s)" % (geo, col, geo, col))
    types = {"C": lambda w, d: "VARCHAR(%d)" % w, "N": lambda w, d: "DOUBLE" if d else ("BIGINT" if w > 9 else "INTEGER"),
             "F": lambda w, d: "DOUBLE", "L": lambda w, d: "CHAR(1)", "D": lambda w, d: "DATETIME"}
    cols = ", ".join("%s %s" % (n, types[k](w, d)) for n, k, w, d in fields)
    c.execute("CREATE TABLE %s (UID INTEGER NOT NULL PRIMARY KEY, %s)" % (fea, cols))
    box = None
    uid = 0
    for (stype, body), row in zip(records, rows):
        if stype == 0:
            continue
        uid += 1
        if stype == 1:
            x, y = struct.unpack("<2d", body[:16])
            e, geometry = (x, y, x, y), None
        else:
            e, geometry = struct.unpack("<4d", body[:32]), body
        box = e if box is None else (min(box[0], e[0]), min(box[1], e[1]), max(box[2], e[2]), max(box[3], e[3]))
        c.execute("INSERT INTO %s VALUES (?,?,?,?,?,?,?)" % geo, (uid, e[0], e[2], e[1], e[3], TYPES[stype], geometry))
        c.execute("INSERT INTO %s VALUES (?, %s)" % (fea, ",".join("?" * len(fields))),
                  [uid] + [row[n] for n, _, _, _ in fields])
    c.execute("INSERT INTO kvzGISLayerSQL VALUES (?,?,?,?,?,?)", (LAYER, box[0], box[2], box[1], box[3], 5))
    db.commit()
    db.close()


if __name__ == "__main__":
    main()
