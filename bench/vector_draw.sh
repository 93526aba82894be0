#!/usr/bin/env bash
# Vector drawing: a layer of 100,000 polygons of 20 vertices drawn by its
# own shape pass into a 1920 x 1080 bitmap viewer, beside gdal_rasterize of
# the same polygons to the same size. The polygons go into a shapefile
# beforehand (untimed). Ours is timed twice: the layer in memory, and the
# shapefile opened through the format registry (read while drawing, as
# gdal_rasterize reads it). Each time is the best of three; the ratio is
# ours / gdal_rasterize (below 1: ours is faster). The shapes alone (draw
# buffer and surface, no layer or viewer, best of three) are shown too.
#   bash bench/vector_draw.sh [polygons]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_vector_draw
N=${1:-100000}
bench_tmp
export QT_QPA_PLATFORM=offscreen

"$bin" write "$N" "$tmp/polys.csv"
ogr2ogr -q -f "ESRI Shapefile" "$tmp/polys.shp" "$tmp/polys.csv" \
  -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -nln polys -nlt POLYGON

gdal_s=
for _ in 1 2 3; do
  t0=$(date +%s.%N)
  gdal_rasterize -q -burn 255 -ts 1920 1080 -te 0 0 1920 1080 -ot Byte -of GTiff \
    "$tmp/polys.shp" "$tmp/polys.tif"
  t1=$(date +%s.%N)
  gdal_s=$(awk -v a="$t0" -v b="$t1" -v m="$gdal_s" \
    'BEGIN { d = b - a; if (m == "" || d < m) m = d; printf "%.3f", m }')
done

echo "$N polygons of 20 vertices, 1920 x 1080"
echo "  gdal_rasterize (shapefile): $gdal_s s"
for mode in outline fill; do
  for src in memory shapefile; do
    arg=memory
    [ "$src" = shapefile ] && arg="$tmp/polys.shp"
    out=$("$bin" draw "$N" "$mode" "$arg")
    s=$(field "$out" draw_s)
    printf '  ours, layer %-10s %-8s %s s (%s)  ratio %s\n' "$src," "$mode:" "$s" "$out" \
      "$(ratio "$s" "$gdal_s")"
  done
  out=$("$bin" shapes "$N" "$mode")
  s=$(field "$out" draw_s)
  printf '  ours, shapes alone     %-8s %s s (%s)  ratio %s\n' "$mode:" "$s" "$out" \
    "$(ratio "$s" "$gdal_s")"
done
