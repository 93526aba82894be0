#!/usr/bin/python3
# Builds the tile-store fixture with Python's own sqlite3, zlib and struct
# (no code of ours): a grid raster of 512 x 512 cells of 30 m at level 1
# and its level-2 parent, as the ADO back-end stores them (each cell
# followed by one zero byte). Run from this folder:  python3 make_store.py
import os
import sqlite3
import struct
import zlib

DB = "store.sqlite"
if os.path.exists(DB):
    os.remove(DB)
db = sqlite3.connect(DB)
db.execute("CREATE TABLE kvzGISPixelStore2 ( NAME VARCHAR(64),XMIN DOUBLE, XMAX DOUBLE,YMIN DOUBLE, "
           "YMAX DOUBLE,PIXELSIZE DOUBLE, IMAGETYPE SMALLINT,NCOMPRESS SMALLINT, NLEVEL SMALLINT,SRTEXT TEXT)")
db.execute("CREATE UNIQUE INDEX kvzGISPixelStore2_IDX_NAME ON kvzGISPixelStore2 (NAME)")
db.execute("CREATE TABLE DEMO (NLEVEL INTEGER, NROW INTEGER, NCOL INTEGER,CELL BLOB )")
for c in ("NLEVEL", "NROW", "NCOL"):
    db.execute("CREATE INDEX DEMO_IDX_%s ON DEMO (%s)" % (c, c))
db.execute("INSERT INTO kvzGISPixelStore2 VALUES('DEMO',500000,515360,4484640,4500000,30,6,100,2,'')")


def cell(values):
    raw = struct.pack("<iHH", 1, 512, 512) + struct.pack("<%df" % (512 * 512), *values)
    return zlib.compress(raw) + b"\0"


level1 = [float((r // 64) * 10 + (c // 64)) for r in range(512) for c in range(512)]
level2 = [float((2 * r // 64) * 10 + (2 * c // 64)) if r < 256 and c < 256 else 32768.0
          for r in range(512) for c in range(512)]
db.execute("INSERT INTO DEMO VALUES (1, 0, 0, ?)", (cell(level1),))
db.execute("INSERT INTO DEMO VALUES (2, 0, 0, ?)", (cell(level2),))
db.commit()
db.close()
