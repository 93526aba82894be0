#!/bin/sh
# Makes the elevation grids of the tools window's TIFF page tests with GDAL:
#   grid10.tif    10 x 10 Int16, column x holds the value x (values 0..9)
#   grid1000.tif  1000 x 1000 Int16, a smooth surface of values 0..1998,
#                 LZW-compressed with a predictor so it stays small
# Run from this folder: sh make_grids.sh
set -e
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# An ASCII grid is the simplest source gdal_translate reads.
python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
def write(name, n, value):
    with open(f"{d}/{name}.asc", "w") as f:
        f.write(f"ncols {n}\nnrows {n}\nxllcorner 0\nyllcorner 0\ncellsize 1\n")
        for y in range(n):
            f.write(" ".join(str(value(x, y)) for x in range(n)) + "\n")
write("grid10", 10, lambda x, y: x)
write("grid1000", 1000, lambda x, y: x + y)
PY
gdal_translate -q -ot Int16 -of GTiff "$tmp/grid10.asc" grid10.tif
gdal_translate -q -ot Int16 -of GTiff -co COMPRESS=LZW -co PREDICTOR=2 \
  "$tmp/grid1000.asc" grid1000.tif
