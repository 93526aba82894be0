#!/usr/bin/env bash
# Vector drawing: a layer of 100,000 polygons of 20 vertices drawn by its
# own shape pass into a 1920 x 1080 bitmap viewer, beside gdal_rasterize of
# the same polygons to the same size. The polygons go into a shapefile
# beforehand (untimed). The ratio that compares the same work is whole
# process against whole process (shapefile in, picture file out); ours / GDAL,
# below 1: ours is faster. Then, for where our time goes, our paint alone:
# the layer in memory and the shapefile through the format registry, best of
# three paints, and the shapes alone (draw buffer and surface, no layer or
# viewer).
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

RUNS=${RUNS:-3}
# Whole process against whole process, the same work on both sides: open the
# shapefile, fill the polygons (gdal_rasterize burns areas only) into a
# 1920 x 1080 picture once, write it uncompressed (GDAL: one-band GeoTIFF,
# 2 MB; ours: a 32-bit BMP, 8 MB). Run in turn RUNS times: wall and
# processor seconds, each pair's ratio ours / GDAL.
: >"$tmp/pairs"
for _ in $(seq "$RUNS"); do
  /usr/bin/time -f "%e %U %S" -o "$tmp/t_ours" env CC_BENCH_ROUNDS=1 \
    "$bin" draw "$N" fill "$tmp/polys.shp" "$tmp/ours.bmp" >/dev/null
  /usr/bin/time -f "%e %U %S" -o "$tmp/t_gdal" gdal_rasterize -q -burn 255 -ts 1920 1080 \
    -te 0 0 1920 1080 -ot Byte -of GTiff "$tmp/polys.shp" "$tmp/polys.tif"
  echo "$(cat "$tmp/t_ours") $(cat "$tmp/t_gdal")" >>"$tmp/pairs"
done
echo "$N polygons of 20 vertices, 1920 x 1080"
echo "whole process, fill, shapefile to picture file; median (min-max) of $RUNS pairs:"
echo "  ours wall s:          $(awk '{ print $1 }' "$tmp/pairs" | spread)"
echo "  gdal_rasterize wall s: $(awk '{ print $4 }' "$tmp/pairs" | spread)"
echo "  ratio ours / GDAL, wall:      $(awk '{ printf "%.2f\n", $1 / $4 }' "$tmp/pairs" | spread)"
echo "  ratio ours / GDAL, processor: $(awk '{ printf "%.2f\n", ($2 + $3) / ($5 + $6) }' "$tmp/pairs" | spread)"
echo "  same work: yes (one shapefile read, one fill, one uncompressed picture written; one"
echo "  thread on both sides; ours loads Qt and its format registry inside its time, as GDAL its drivers)"

gdal_s=$(awk '{ print $4 }' "$tmp/pairs" | sort -g | head -1)
echo "our paint alone (best of three paints of an open layer, the file opened and the"
echo "first paint's caching not timed) beside the fastest whole gdal_rasterize: not the same"
echo "work (ours without start-up, file opening or writing), shown to see where our time goes:"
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
