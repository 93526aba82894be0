#!/bin/sh
# Makes the grids of the value-range tests with gdal_translate: 24 columns
# and 1000 rows, more than the 900 rows the layer samples for its value
# range (every row but 4, 14, 24, ...), so that the range depends on which
# rows are sampled. Every row r holds terrain of 100..400, a spike of
# 5000 + (7919 r mod 1000) and a pit of -3000 - (4001 r mod 1000): the
# range's ends name the sampled rows with the highest spike and the
# deepest pit. Rows 14 and 24, never sampled, hold 9000 and -9000.
#   i16_strip_lzw.tif       Int16, strips, LZW
#   i16_tile_lzwp2_be.tif   Int16, 16 x 16 tiles, LZW with predictor 2,
#                           big-endian, -32767 cells (the grids' default
#                           no-data value)
#   u16_strip_lzwp2.tif     UInt16 (no pits), strips, LZW with predictor 2
#   f32_tile_lzwp3.tif      Float32, 16 x 16 tiles, LZW with predictor 3,
#                           not-a-number cells, and one row holding
#                           -3.4028235e38 between cells of -32767
#   f32_strip_nodata.tif    Float32, strips, LZW, no-data value -9999 named
#                           by the file, with -9999 cells
# Run from this folder: sh make_grids.sh
set -e
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
/usr/bin/python3 - "$tmp" <<'PY'
import sys
import numpy as np
d = sys.argv[1]
w, h = 24, 1000
y, x = np.mgrid[0:h, 0:w]
base = 250 + 150 * np.sin(x / 7.0) * np.cos(y / 90.0)
def grid(dtype, pits=True):
    a = np.round(base).astype(np.float64)
    r = np.arange(h)
    a[r, r % w] = 5000 + (7919 * r) % h
    if pits:
        a[r, (r + 11) % w] = -3000 - (4001 * r) % h
        a[24, 1] = -9000
    a[14, 0] = 9000
    return a.astype(dtype)
def write(name, a, code):
    a.tofile(f"{d}/{name}.raw")
    with open(f"{d}/{name}.hdr", "w") as f:
        f.write(f"ENVI\nsamples = {w}\nlines = {h}\nbands = 1\nheader offset = 0\n"
                f"file type = ENVI Standard\ndata type = {code}\ninterleave = bsq\nbyte order = 0\n")
write("i16_strip_lzw", grid(np.int16), 2)
a = grid(np.int16)
a[::37, 5] = -32767
write("i16_tile_lzwp2_be", a, 2)
write("u16_strip_lzwp2", grid(np.uint16, pits=False), 12)
a = grid(np.float32) + np.float32(0.25)
a[::53, 9] = np.nan
a[501, 3] = -32767
a[501, 14] = -3.4028235e38
a[501, 20] = -32767
a[700:710, 7] = -32767
write("f32_tile_lzwp3", a, 4)
a = grid(np.float32) + np.float32(0.5)
a[::11, 2] = -9999
write("f32_strip_nodata", a, 4)
PY
gdal_translate -q -of GTiff -co COMPRESS=LZW "$tmp/i16_strip_lzw.raw" i16_strip_lzw.tif
gdal_translate -q -of GTiff -co COMPRESS=LZW -co PREDICTOR=2 -co TILED=YES -co BLOCKXSIZE=16 \
  -co BLOCKYSIZE=16 -co ENDIANNESS=BIG "$tmp/i16_tile_lzwp2_be.raw" i16_tile_lzwp2_be.tif
gdal_translate -q -of GTiff -co COMPRESS=LZW -co PREDICTOR=2 "$tmp/u16_strip_lzwp2.raw" \
  u16_strip_lzwp2.tif
gdal_translate -q -of GTiff -co COMPRESS=LZW -co PREDICTOR=3 -co TILED=YES -co BLOCKXSIZE=16 \
  -co BLOCKYSIZE=16 "$tmp/f32_tile_lzwp3.raw" f32_tile_lzwp3.tif
gdal_translate -q -of GTiff -co COMPRESS=LZW -a_nodata -9999 "$tmp/f32_strip_nodata.raw" \
  f32_strip_nodata.tif
