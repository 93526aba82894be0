#!/usr/bin/env bash
# Extraction that reads only what it returns, ours beside gdal_translate
# -srcwin: a 100 x 100 grid (GetGrid) and bitmap (GetBitmap) of a window of
# a 4000 x 4000 JPEG 2000 picture (opj_compress, lossless) and of a 20000 x
# 20000 tiled GeoTIFF (LZW, 256 x 256 tiles, no overviews), both made
# here; each window once at full resolution (100 x 100 pixels) and once
# reduced (the whole picture into 100 x 100). Each side is one process; the
# script prints the seconds and peak memory (KB, /usr/bin/time) of each,
# fastest of RUNS runs, and the ratios ours / GDAL (below 1: ours is faster
# or smaller).
#   RUNS=3 BUILD_DIR=build bash bench/raster_extract.sh
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_raster_extract
RUNS=${RUNS:-3}
bench_tmp
export GDAL_PAM_ENABLED=NO
export CC_LIBRARY_PATH=${CC_LIBRARY_PATH:-$PWD/$BUILD_DIR/app/ui}

# The pictures: every pixel differs from its neighbours.
/usr/bin/python3 - "$tmp" <<'PY'
import sys
import numpy as np
out = sys.argv[1]
y, x = np.mgrid[0:4000, 0:4000]
rgb = np.dstack([(x * 3 + y) % 256, (y * 5 + x) % 256, ((x ^ y) * 7) % 256]).astype(np.uint8)
with open(out + "/big.ppm", "wb") as f:
    f.write(b"P6\n4000 4000\n255\n")
    f.write(rgb.tobytes())
y, x = np.mgrid[0:2000, 0:2000]
with open(out + "/small.pgm", "wb") as f:
    f.write(b"P5\n2000 2000\n255\n")
    f.write(((x * 7 + y * 3) % 251).astype(np.uint8).tobytes())
PY
opj_compress -i "$tmp/big.ppm" -o "$tmp/big.jp2" >/dev/null
rm "$tmp/big.ppm"
gdal_translate -q -outsize 20000 20000 -r nearest -co TILED=YES -co COMPRESS=LZW \
  "$tmp/small.pgm" "$tmp/huge.tif"
rm "$tmp/small.pgm"

# One run: "seconds peak-KB" of a command.
timed() {
  /usr/bin/time -f "%e %M" -o "$tmp/t" "$@" >/dev/null
  cat "$tmp/t"
}
fastest() {
  local best="" line
  for _ in $(seq "$RUNS"); do
    line=$(timed "$@")
    if [ -z "$best" ] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN{exit !(a < b)}'; then best=$line; fi
  done
  echo "$best"
}

for file in big.jp2 huge.tif; do
  size=$([ "$file" = big.jp2 ] && echo 4000 || echo 20000)
  for win in "1200 1700 100 100" "0 0 $size $size"; do
    read -r x y w h <<<"$win"
    peer=$(fastest gdal_translate -q -srcwin "$x" "$y" "$w" "$h" -outsize 100 100 -r nearest -of GTiff \
      "$tmp/$file" "$tmp/peer.tif")
    for kind in grid bitmap; do
      ours=$(fastest "$bin" "$kind" "$tmp/$file" "$x" "$y" "$w" "$h" 100 100)
      printf "%-9s window %-22s %-6s ours %s s %s KB; gdal_translate %s s %s KB; ratio time %s, peak memory %s\n" \
        "$file" "$x,$y ${w}x$h" "$kind" ${ours} ${peer} \
        "$(ratio "${ours%% *}" "${peer%% *}")" "$(ratio "${ours##* }" "${peer##* }")"
    done
  done
done
same_work "nearly: both are whole processes that read the window and take it to 100 x 100 by nearest neighbour; gdal_translate also writes the result as a GeoTIFF of about 10-30 KB, ours keeps it in memory (grid: values, bitmap: colours)"
