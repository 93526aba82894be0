#!/usr/bin/env bash
# A 10,000 x 10,000 Float32 grid with altitude zones and hill shading drawn
# into a 1920 x 1080 view, ours against gdaldem on the same grid at the same
# output size: gdaldem color-relief (nearest colour entry) and gdaldem
# hillshade, each reading the grid through a 1920 x 1080 VRT (GDAL reads
# only the rows it needs) and writing an uncompressed GeoTIFF. Ours, a whole
# process too, opens the same grid file, colours and shades in one paint and
# writes an uncompressed BMP; gdaldem needs both runs, so their times are
# summed. Best of RUNS runs each; ratio < 1 means ours is faster. Our paint
# of the grid already in memory is shown apart, without a ratio.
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

# Whole process against whole processes: ours opens dem.flt through its
# format registry, paints zones and shading once and writes a BMP.
ourfile=$(best "$bin" --paint-file "$tmp/dem.flt" "$tmp/ours.bmp")
/usr/bin/time -f "%U %S" -o "$tmp/cpu_ours" "$bin" --paint-file "$tmp/dem.flt" "$tmp/ours.bmp"
/usr/bin/time -f "%U %S" -o "$tmp/cpu_cr" gdaldem color-relief -q -nearest_color_entry \
  "$tmp/view.vrt" "$tmp/dem.txt" "$tmp/cr.tif"
/usr/bin/time -f "%U %S" -o "$tmp/cpu_hs" gdaldem hillshade -q "$tmp/view.vrt" "$tmp/hs.tif"
cpu() { awk '{ printf "%.0f", 1000 * ($1 + $2) }' "$1"; }

ours=$("$bin" --benchmark_format=csv 2>/dev/null |
  awk -F, '$1 ~ /BM_PaintGridZonesHillshade/ { printf "%.1f", $3 }')
printf "%-48s %10s %10s\n" "1920 x 1080 from 10,000 x 10,000 Float32" "wall ms" "cpu ms"
printf "%-48s %10s %10s\n" "ours: whole process, file to BMP" "$ourfile" "$(cpu "$tmp/cpu_ours")"
printf "%-48s %10s %10s\n" "gdaldem color-relief (whole process)" "$cr" "$(cpu "$tmp/cpu_cr")"
printf "%-48s %10s %10s\n" "gdaldem hillshade (whole process)" "$hs" "$(cpu "$tmp/cpu_hs")"
printf "%-48s %10.2f\n" "ratio ours / (color-relief + hillshade), wall" \
  "$(awk -v o="$ourfile" -v a="$cr" -v b="$hs" 'BEGIN { print o / (a + b) }')"
printf "%-48s %10.2f\n" "ratio ours / (color-relief + hillshade), cpu" \
  "$(awk -v o="$(cpu "$tmp/cpu_ours")" -v a="$(cpu "$tmp/cpu_cr")" -v b="$(cpu "$tmp/cpu_hs")" \
    'BEGIN { print o / (a + b) }')"
echo "same work: yes, whole processes from the same grid file to 1920 x 1080 pictures (ours one"
echo " picture coloured and shaded in one paint, GDAL two pictures; GDAL through a VRT reading only"
echo " the rows it needs, ours choosing its own rows); wall and processor time (one a single run)."
printf "%-48s %10s\n" "ours: the paint alone, grid already in memory" "$ours"
echo "  (not the same work as gdaldem: no start-up, no file read, no picture written; shown"
echo "   to see where the time goes, no ratio)"
