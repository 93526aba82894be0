#!/usr/bin/env bash
# A 10,000 x 10,000 Float32 grid with altitude zones and hill shading drawn
# into a 1920 x 1080 view, ours against gdaldem on the same grid at the same
# output size: gdaldem color-relief (nearest colour entry) and gdaldem
# hillshade, each reading the grid through a 1920 x 1080 VRT (GDAL reads
# only the rows it needs) and writing an uncompressed GeoTIFF. Ours, a whole
# process too, opens the same grid file, colours and shades in one paint and
# writes an uncompressed BMP; gdaldem needs both runs, so their times are
# summed. RUNS passes (three by default), the three processes side by side in
# each; ratio < 1 means ours is faster. Our paint
# of the grid already in memory is shown apart, without a ratio.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_raster_grid
command -v gdaldem >/dev/null || { echo "gdaldem not installed (gdal-bin)" >&2; exit 1; }
RUNS=${RUNS:-3}
bench_tmp

"$bin" --write-grid="$tmp/dem"
export GDAL_PAM_ENABLED=NO
# The same grid as a GeoTIFF (uncompressed strips), the TIFF layer's path.
gdal_translate -q -of GTiff "$tmp/dem.flt" "$tmp/dem.tif"

# One whole process: "<wall s> <processor s>" (user + system).
timed() {
  /usr/bin/time -f "%e %U %S" -o "$tmp/t" "$@" >/dev/null 2>&1
  awk '{ printf "%.2f %.2f", $1, $2 + $3 }' "$tmp/t"
}

# passes <grid file>: RUNS passes, each running ours and both gdaldem steps
# one after the other, so that the three meet about the same load of a
# shared machine; the ratios are taken pass by pass. Ours opens the file
# through its format registry, paints zones and shading once and writes a
# BMP; gdaldem reads the file through a 1920 x 1080 VRT.
passes() {
  local grid=$1 vrt="$tmp/view_${1##*.}.vrt" o c h
  gdal_translate -q -of VRT -outsize 1920 1080 "$grid" "$vrt"
  # Warm the page cache for both sides alike.
  cat "$grid" >/dev/null
  "$bin" --paint-file "$grid" "$tmp/ours.bmp"
  gdaldem color-relief -q -nearest_color_entry "$vrt" "$tmp/dem.txt" "$tmp/cr.tif"
  echo "${grid##*/}:"
  printf "%-6s %-22s %-22s %-22s %-12s %s\n" "pass" "ours wall/cpu s" "color-relief wall/cpu" \
    "hillshade wall/cpu" "ratio wall" "ratio cpu"
  : >"$tmp/passes"
  for pass in $(seq "$RUNS"); do
    o=$(timed "$bin" --paint-file "$grid" "$tmp/ours.bmp")
    c=$(timed gdaldem color-relief -q -nearest_color_entry "$vrt" "$tmp/dem.txt" "$tmp/cr.tif")
    h=$(timed gdaldem hillshade -q "$vrt" "$tmp/hs.tif")
    echo "$o $c $h" | awk -v p="$pass" '{ printf "%-6s %-22s %-22s %-22s %-12.2f %.2f\n", p,
      $1 " / " $2, $3 " / " $4, $5 " / " $6, $1 / ($3 + $5), $2 / ($4 + $6) }'
    echo "$o $c $h" >>"$tmp/passes"
  done
  awk -v n="$RUNS" -v f="${grid##*/}" '{ w = $1 / ($3 + $5); c = $2 / ($4 + $6)
         if (NR == 1 || w < w0) w0 = w; if (NR == 1 || w > w1) w1 = w
         if (NR == 1 || c < c0) c0 = c; if (NR == 1 || c > c1) c1 = c }
       END { printf "grid coloured and shaded to 1920 x 1080 (%s), whole process, ratio ours / (color-relief + hillshade)\n", f
             printf "  (min-max of %d passes): wall %.2f-%.2f, processor %.2f-%.2f; target <= 1\n", n, w0, w1, c0, c1 }' \
    "$tmp/passes"
}
passes "$tmp/dem.flt"
passes "$tmp/dem.tif"

ours=$("$bin" --benchmark_format=csv 2>/dev/null |
  awk -F, '$1 ~ /BM_PaintGridZonesHillshade/ { printf "%.1f", $3 }')
printf "%-48s %10s\n" "ours: the paint alone, grid already in memory, ms" "$ours"
echo "  (not the same work as gdaldem: no start-up, no file read, no picture written; shown"
echo "   to see where the time goes, no ratio)"
same_work "yes, whole processes from the same grid file (float grid, then GeoTIFF) to 1920 x 1080 pictures (ours one" \
  "picture coloured and shaded in one paint, GDAL two pictures; GDAL through a VRT reading only" \
  "the rows it needs, ours choosing its own rows); ours on one thread, as gdaldem; wall and" \
  "processor time of each run."
