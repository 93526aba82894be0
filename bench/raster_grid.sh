#!/usr/bin/env bash
# A 10,000 x 10,000 Float32 grid with altitude zones and hill shading drawn
# into a 1920 x 1080 view, ours against gdaldem on the same grid at the same
# output size: gdaldem color-relief (nearest colour entry) and gdaldem
# hillshade, each reading the grid through a 1920 x 1080 VRT (GDAL reads
# only the rows it needs) and writing an uncompressed GeoTIFF. Ours colours
# and shades in one paint; gdaldem needs both runs, so their times are
# summed. Best of RUNS runs each; ratio < 1 means ours is faster.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_raster_grid
command -v gdaldem >/dev/null || { echo "gdaldem not installed (gdal-bin)" >&2; exit 1; }
RUNS=${RUNS:-3}
bench_tmp

"$bin" --write-grid="$tmp/dem"
export GDAL_PAM_ENABLED=NO
gdal_translate -q -of VRT -outsize 1920 1080 "$tmp/dem.flt" "$tmp/view.vrt"

best() {  # best wall time in ms of RUNS runs of the command
  local b="" t0 t1 ms
  for _ in $(seq "$RUNS"); do
    t0=$(date +%s%N); "$@" >/dev/null 2>&1; t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$b" ] || [ "$ms" -lt "$b" ]; then b=$ms; fi
  done
  echo "$b"
}
# Warm the page cache for both sides alike.
cat "$tmp/dem.flt" >/dev/null
cr=$(best gdaldem color-relief -q -nearest_color_entry "$tmp/view.vrt" "$tmp/dem.txt" "$tmp/cr.tif")
hs=$(best gdaldem hillshade -q "$tmp/view.vrt" "$tmp/hs.tif")

ours=$("$bin" --benchmark_format=csv 2>/dev/null |
  awk -F, '$1 ~ /BM_PaintGridZonesHillshade/ { printf "%.1f", $3 }')
# The grid is built in memory before the first paint; that is not timed.
printf "%-40s %10s\n" "1920 x 1080 from 10,000 x 10,000 Float32" "ms"
printf "%-40s %10s\n" "ours: zones + hill shading, one paint" "$ours"
printf "%-40s %10s\n" "gdaldem color-relief" "$cr"
printf "%-40s %10s\n" "gdaldem hillshade" "$hs"
printf "%-40s %10.2f\n" "ratio ours / (color-relief + hillshade)" \
  "$(awk -v o="$ours" -v a="$cr" -v b="$hs" 'BEGIN { print o / (a + b) }')"
printf "%-40s %10.2f\n" "ratio ours / color-relief alone" \
  "$(awk -v o="$ours" -v a="$cr" 'BEGIN { print o / a }')"
