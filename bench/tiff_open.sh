#!/usr/bin/env bash
# Opening an 8192 x 8192 LZW elevation grid, ours against GDAL, in Int16,
# UInt16 and Float32. The grids (smooth relief with a little noise, as a
# DEM) are written by gdal_translate with COMPRESS=LZW and its default
# layout (strips of one row at this width). Our open reads the directory
# and takes the grid's value range from rows sampled evenly down the grid;
# GDAL opens the file and computes approximate statistics (bApproxOK, which
# samples blocks). Two comparisons, each of RUNS (3) passes:
#   in process: our layer's Open against GDALOpen + GDALComputeRasterStatistics
#     + GDALClose (drivers registered once beforehand), as wall time and as
#     processor time of the whole process (all its threads: our open decodes
#     the sampled rows on several threads, GDAL's statistics run on one);
#   whole process: a program of ours that opens the grid and prints its
#     range, against gdalinfo -approx_stats, wall time of each process.
# Prints the median of the passes with their min and max, the ratio of the
# medians ours/GDAL (below 1: ours is faster) with the ratio's range (ours
# least / GDAL most .. ours most / GDAL least), and each side's range.
# TIFF_OPEN_THREADS=1 runs our value-range pass on one thread (default: the
# layer's choice, no more threads than the processors the process may run
# on, the idle ones (two at least), the work and the decoded strips' memory
# allow).
#   SIZE=4096 bash bench/tiff_open.sh
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_tiff_open
SIZE=${SIZE:-8192}
RUNS=${RUNS:-3}
bench_tmp
export GDAL_PAM_ENABLED=NO
gcc -O2 -o "$tmp/gdal_open" bench/tiff_open_gdal.c $(gdal-config --cflags) $(gdal-config --libs)

/usr/bin/python3 - "$tmp" "$SIZE" <<'PY'
import sys
import numpy as np
tmp, n = sys.argv[1], int(sys.argv[2])
y, x = np.ogrid[0:n, 0:n]
rng = np.random.default_rng(7)
z = (1500 + 700 * np.sin(x / 300.0) * np.cos(y / 410.0) + 200 * np.sin((x + y) / 97.0)).astype(np.float32)
for name, t, code in (("i16", np.int16, 2), ("u16", np.uint16, 12), ("f32", np.float32, 4)):
    a = z + rng.integers(-2, 3, (n, n)).astype(np.float32)
    a = (np.round(a * 4) / 4 if t == np.float32 else np.round(a)).astype(t)
    a.tofile(f"{tmp}/{name}.raw")
    with open(f"{tmp}/{name}.hdr", "w") as f:
        f.write(f"ENVI\nsamples = {n}\nlines = {n}\nbands = 1\nheader offset = 0\n"
                f"file type = ENVI Standard\ndata type = {code}\ninterleave = bsq\nbyte order = 0\n")
PY
files=""
for g in i16 u16 f32; do
  gdal_translate -q -of GTiff -co COMPRESS=LZW "$tmp/$g.raw" "$tmp/$g.tif"
  rm -f "$tmp/$g.raw" "$tmp/$g.hdr"
  cat "$tmp/$g.tif" >/dev/null
  files="$files:$tmp/$g.tif"
done

# Ours on one thread first (beside the threaded figures), then as the
# layer chooses.
TIFF_OPEN_THREADS=1 TIFF_OPEN_FILES="$files" bench_run_ours
mv "$tmp/ours.csv" "$tmp/ours1.csv"
TIFF_OPEN_FILES="$files" bench_run_ours
# aggregate $2 of grid $1 from column $3 (3 real time, 4 processor time),
# of the run $4 (ours: threads as chosen, ours1: one thread)
agg() { awk -F, -v n="\"BM_TiffOpenGrid/$1/iterations:1/process_time/real_time_$2\"" -v c="$3" '$1 == n { printf "%.2f", $c }' "$tmp/${4:-ours}.csv"; }
# median, least and most of a column of numbers
stats() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f %.2f %.2f", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
ms_of() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N); awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f\n", (b - a) / 1e6 }'; }
line() {  # label, ours med lo hi, GDAL med lo hi
  printf "%-22s %8.2f (%7.2f-%7.2f) %8.2f (%7.2f-%7.2f) %6s (%s-%s)\n" "$1" "$2" "$3" "$4" "$5" "$6" "$7" \
    "$(ratio "$2" "$5")" "$(ratio "$3" "$7")" "$(ratio "$4" "$6")"
}

printf "%-22s %26s %26s %18s\n" "$SIZE x $SIZE LZW" "ours ms: med (min-max)" "GDAL ms: med (min-max)" "ratio (range)"
i=0
for g in i16 u16 f32; do
  f="$tmp/$g.tif"
  "$tmp/gdal_open" "$f" "$RUNS" >"$tmp/gdal.txt"
  read -r gm gl gh <<<"$(awk '{ print $1 }' "$tmp/gdal.txt" | stats)"
  line "$g in process, wall" "$(agg $i med 3)" "$(agg $i least 3)" "$(agg $i most 3)" "$gm" "$gl" "$gh"
  read -r gm gl gh <<<"$(awk '{ print $2 }' "$tmp/gdal.txt" | stats)"
  line "$g in process, CPU" "$(agg $i med 4)" "$(agg $i least 4)" "$(agg $i most 4)" "$gm" "$gl" "$gh"
  read -r gm gl gh <<<"$(awk '{ print $1 }' "$tmp/gdal.txt" | stats)"
  line "$g 1 thread, wall" "$(agg $i med 3 ours1)" "$(agg $i least 3 ours1)" "$(agg $i most 3 ours1)" "$gm" "$gl" "$gh"
  i=$((i + 1))
done
for g in i16 u16 f32; do
  f="$tmp/$g.tif"
  read -r om ol oh <<<"$(for _ in $(seq "$RUNS"); do ms_of "$bin" open "$f"; done | stats)"
  read -r gm gl gh <<<"$(for _ in $(seq "$RUNS"); do ms_of gdalinfo -approx_stats "$f"; done | stats)"
  line "$g whole process" "$om" "$ol" "$oh" "$gm" "$gl" "$gh"
done
echo "value ranges (ours: rows sampled evenly; GDAL: approximate statistics):"
for g in i16 u16 f32; do
  echo "  $g ours $("$bin" open "$tmp/$g.tif"), GDAL $("$tmp/gdal_open" "$tmp/$g.tif" 1 | awk '{ print "min " $3 " max " $4 }')"
done
echo "(RUNS=$RUNS passes each; in process: wall time and processor time of all threads, GDAL's drivers registered beforehand; whole process: wall time; $(nproc) processors)"
echo "same work: yes in kind (open and a value range), not in method: ours samples rows evenly, GDAL"
echo " samples blocks for approximate statistics (ranges printed above); GDAL on one thread, ours"
echo " threaded (wall and processor time) and on one thread (TIFF_OPEN_THREADS=1, the '1 thread' rows)"
