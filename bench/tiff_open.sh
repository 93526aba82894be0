#!/usr/bin/env bash
# Opening an 8192 x 8192 LZW elevation grid, ours against GDAL, in Int16,
# UInt16 and Float32, and Float32 with the floating-point predictor (f32p). The grids (smooth relief with a little noise, as a
# DEM) are written by gdal_translate with COMPRESS=LZW and its default
# layout (strips of one row at this width). Our open reads the directory
# and takes the grid's value range from min(height, 900) rows sampled evenly
# down the grid; GDAL opens the file and computes approximate statistics
# (bApproxOK), which decode only every sqrt(blocks)-th block (92 one-row
# strips here). The two do not decode the same rows, so the script counts
# what each decodes (ours: the rows and strips the open samples; GDAL: the
# blocks its cache holds after the statistics) and prints:
#   work: rows, strips and bytes (stored -> decoded) each side decodes;
#   decode per row, the fair row: our decoder on the strips of our sampled
#     rows against libtiff's TIFFReadEncodedStrip on the same strips, both
#     on one thread, processor time of the decoding alone (files opened
#     before the clock);
#   in process: our layer's Open against GDALOpen + ComputeStatistics +
#     close (drivers registered once beforehand), wall and processor time of
#     the whole process (our open decodes on several threads, GDAL's on
#     one), and ours on one thread; marked "not the same work";
#   per decoded row: each side's one-thread open processor time divided by
#     the rows it decodes;
#   whole process: a program of ours that opens the grid and prints its
#     range, against gdalinfo -approx_stats, wall time of each process.
# Each of RUNS (3) passes; prints the median with min and max, the ratio of
# the medians ours/peer (below 1: ours is faster) with the ratio's range
# (ours least / peer most .. ours most / peer least).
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
g++ -O2 -o "$tmp/gdal_open" bench/tiff_open_gdal.cc $(gdal-config --cflags) $(gdal-config --libs)
gcc -O2 -o "$tmp/libtiff_rows" bench/tiff_open_libtiff.c -ltiff -lm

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
grids="i16 u16 f32 f32p"
for g in $grids; do
  [ "$g" = f32p ] && continue
  gdal_translate -q -of GTiff -co COMPRESS=LZW "$tmp/$g.raw" "$tmp/$g.tif"
  if [ "$g" = f32 ]; then
    gdal_translate -q -of GTiff -co COMPRESS=LZW -co PREDICTOR=3 "$tmp/$g.raw" "$tmp/f32p.tif"
  fi
  rm -f "$tmp/$g.raw" "$tmp/$g.hdr"
done
for g in $grids; do
  cat "$tmp/$g.tif" >/dev/null
  files="$files:$tmp/$g.tif"
done

# Ours on one thread first (beside the threaded figures), then as the
# layer chooses.
TIFF_OPEN_THREADS=1 TIFF_OPEN_FILES="$files" bench_run_ours
mv "$tmp/ours.csv" "$tmp/ours1.csv"
TIFF_OPEN_FILES="$files" bench_run_ours --benchmark_filter=BM_TiffOpenGrid
# aggregate $2 of grid $1 from column $3 (3 real time, 4 processor time),
# of the run $4 (ours: threads as chosen, ours1: one thread)
agg() { awk -F, -v n="\"BM_TiffOpenGrid/$1/iterations:1/process_time/real_time_$2\"" -v c="$3" '$1 == n { printf "%.2f", $c }' "$tmp/${4:-ours}.csv"; }
# aggregate $2 of our decoding of the sampled rows of grid $1 (processor time)
aggrows() { awk -F, -v n="\"BM_TiffSampledRows/$1/iterations:1/process_time_$2\"" '$1 == n { printf "%.2f", $4 }' "$tmp/ours1.csv"; }
# a / b (ms a row as microseconds: us_per)
per() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
us_per() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a * 1000 / b }'; }
# median, least and most of a column of numbers
stats() { sort -g | awk '{ v[NR] = $1 } END { printf "%.2f %.2f %.2f", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
ms_of() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N); awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f\n", (b - a) / 1e6 }'; }
line() {  # label, ours med lo hi, GDAL med lo hi
  printf "%-27s %8.2f (%7.2f-%7.2f) %8.2f (%7.2f-%7.2f) %6s (%s-%s)\n" "$1" "$2" "$3" "$4" "$5" "$6" "$7" \
    "$(ratio "$2" "$5")" "$(ratio "$3" "$7")" "$(ratio "$4" "$6")"
}

echo "work (rows, strips, MB stored -> MB decoded):"
for g in $grids; do
  f="$tmp/$g.tif"
  read -r orows ostrips ostored odecoded <<<"$("$bin" rows "$f")"
  "$tmp/gdal_open" "$f" "$RUNS" >"$tmp/gdal_$g.txt"
  read -r _ _ _ _ gblocks grows gstored gdecoded <<<"$(head -1 "$tmp/gdal_$g.txt")"
  printf "  %s ours %d rows, %d strips, %.1f -> %.1f; GDAL %d rows, %d strips, %.1f -> %.1f\n" "$g" \
    "$orows" "$ostrips" "$(per "$ostored" 1e6)" "$(per "$odecoded" 1e6)" \
    "$grows" "$gblocks" "$(per "$gstored" 1e6)" "$(per "$gdecoded" 1e6)"
  eval "rows_$g=$orows grows_$g=$grows"
done
echo
printf "%-27s %26s %26s %18s\n" "$SIZE x $SIZE LZW" "ours ms: med (min-max)" "peer ms: med (min-max)" "ratio (range)"
i=0
for g in $grids; do
  f="$tmp/$g.tif"
  read -r lm ll lh <<<"$("$tmp/libtiff_rows" "$f" "$RUNS" | awk '{ print $1 }' | stats)"
  line "$g decode our rows" "$(aggrows $i med)" "$(aggrows $i least)" "$(aggrows $i most)" "$lm" "$ll" "$lh"
  i=$((i + 1))
done
echo "  (the fair row: the same strips, ours against libtiff's TIFFReadEncodedStrip, one thread each,"
echo "   processor time of the decoding alone)"
i=0
for g in $grids; do
  f="$tmp/$g.tif"
  eval "orows=\$rows_$g grows=\$grows_$g"
  read -r gm gl gh <<<"$(awk '{ print $1 }' "$tmp/gdal_$g.txt" | stats)"
  line "$g in process, wall" "$(agg $i med 3)" "$(agg $i least 3)" "$(agg $i most 3)" "$gm" "$gl" "$gh"
  read -r cm cl ch <<<"$(awk '{ print $2 }' "$tmp/gdal_$g.txt" | stats)"
  line "$g in process, CPU" "$(agg $i med 4)" "$(agg $i least 4)" "$(agg $i most 4)" "$cm" "$cl" "$ch"
  line "$g 1 thread, wall" "$(agg $i med 3 ours1)" "$(agg $i least 3 ours1)" "$(agg $i most 3 ours1)" "$gm" "$gl" "$gh"
  line "$g 1 thread, CPU" "$(agg $i med 4 ours1)" "$(agg $i least 4 ours1)" "$(agg $i most 4 ours1)" "$cm" "$cl" "$ch"
  echo "  (not the same work: we decode $orows rows, GDAL $grows)"
  line "$g 1 thread, CPU us a row" "$(us_per "$(agg $i med 4 ours1)" "$orows")" "$(us_per "$(agg $i least 4 ours1)" "$orows")" \
    "$(us_per "$(agg $i most 4 ours1)" "$orows")" "$(us_per "$cm" "$grows")" "$(us_per "$cl" "$grows")" "$(us_per "$ch" "$grows")"
  read -r lm ll lh <<<"$("$tmp/libtiff_rows" "$f" "$RUNS" gdal | awk '{ print $1 }' | stats)"
  echo "  (of GDAL's $cm ms, libtiff decoding its $grows strips alone takes $lm ms ($ll-$lh))"
  i=$((i + 1))
done
for g in $grids; do
  f="$tmp/$g.tif"
  read -r om ol oh <<<"$(for _ in $(seq "$RUNS"); do ms_of "$bin" open "$f"; done | stats)"
  read -r gm gl gh <<<"$(for _ in $(seq "$RUNS"); do ms_of gdalinfo -approx_stats "$f"; done | stats)"
  line "$g whole process" "$om" "$ol" "$oh" "$gm" "$gl" "$gh"
done
echo "  (not the same work: whole processes, ours decoding $rows_i16 rows, gdalinfo -approx_stats $grows_i16)"
echo "value ranges (ours: rows sampled evenly; GDAL: approximate statistics):"
for g in $grids; do
  echo "  $g ours $("$bin" open "$tmp/$g.tif"), GDAL $("$tmp/gdal_open" "$tmp/$g.tif" 1 | awk '{ print "min " $3 " max " $4 }')"
done
echo "(RUNS=$RUNS passes each; in process: wall time and processor time of all threads, GDAL's drivers"
echo " registered beforehand; whole process: wall time; $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg))"
echo "same work: decode per row yes (the same strips, libtiff against ours, one thread each); the opens"
echo " no: ours decodes min(height, 900) sampled rows, GDAL's approximate statistics every sqrt(blocks)-th"
echo " block (counts above); GDAL on one thread, ours threaded and on one thread (TIFF_OPEN_THREADS=1)"
