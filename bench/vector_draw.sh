#!/usr/bin/env bash
# Vector drawing: 100,000 polygons of 20 vertices into a 1920 x 1080 view,
# ours (draw buffer and drawing surface, shapes already in memory) beside
# gdal_rasterize of the same polygons to the same size (from a GeoPackage
# made beforehand, untimed; its time includes reading the file). Prints both
# times and the ratio ours / gdal_rasterize (below 1: ours is faster).
#   bash bench/vector_draw.sh [polygons]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_vector_draw
N=${1:-100000}
bench_tmp

ours=$(QT_QPA_PLATFORM=offscreen "$bin" "$N" "$tmp/polys.csv" outline)
fill=$(QT_QPA_PLATFORM=offscreen "$bin" "$N" "" fill)
layer=$(QT_QPA_PLATFORM=offscreen "$bin" "$N" "" layer)
ogr2ogr -q -f GPKG "$tmp/polys.gpkg" "$tmp/polys.csv" -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -nln polys
t0=$(date +%s.%N)
gdal_rasterize -q -burn 255 -ts 1920 1080 -te 0 0 1920 1080 -ot Byte -of GTiff \
  "$tmp/polys.gpkg" "$tmp/polys.tif"
t1=$(date +%s.%N)
gdal_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
ours_s=$(sed -n 's/.*draw_s=\([0-9.]*\).*/\1/p' <<<"$ours")
fill_s=$(sed -n 's/.*draw_s=\([0-9.]*\).*/\1/p' <<<"$fill")
layer_s=$(sed -n 's/.*draw_s=\([0-9.]*\).*/\1/p' <<<"$layer")
echo "$N polygons of 20 vertices, 1920 x 1080"
echo "  ours, outlined: $ours_s s ($ours)"
echo "  ours, fill:     $fill_s s ($fill)"
echo "  layer pass:     $layer_s s ($layer)"
echo "  gdal_rasterize: $gdal_s s"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "ratio ours / gdal_rasterize: outlined $(ratio "$ours_s" "$gdal_s"), fill only $(ratio "$fill_s" "$gdal_s"), layer pass $(ratio "$layer_s" "$gdal_s")"
