#!/usr/bin/env bash
# Rows of a 20000 x 20000 uncompressed 8-bit grey TIFF of one strip, ours
# against GDAL on the same file: opening and reading one row in the middle,
# and opening and reading every tenth row. The file is sparse (400 MB of
# pixels, mostly never written), so the disk plays no part. GDAL reads with
# GDALRasterIO row by row in a small program compiled here against
# libgdal-dev. Prints the best wall time of each, each side's peak resident
# memory, and the ratios ours/GDAL (below 1: ours is faster or smaller).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_tiff_rows
RUNS=${RUNS:-5}
bench_tmp

file="$tmp/rows.tif"
/usr/bin/python3 - "$file" <<'PYEOF'
import struct, sys
w = h = 20000
entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
           (273, 4, 1, None), (277, 3, 1, 1), (278, 4, 1, h), (279, 4, 1, w * h)]
data_at = 8 + 2 + 12 * len(entries) + 4
out = bytearray(b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries)))
for tag, typ, count, value in entries:
    value = data_at if value is None else value
    out += struct.pack("<HHI", tag, typ, count)
    out += struct.pack("<HH", value, 0) if typ == 3 else struct.pack("<I", value)
out += b"\0\0\0\0"
with open(sys.argv[1], "wb") as f:
    f.write(out)
    # A few rows of pixels; the rest is a hole of the sparse file.
    for y in (0, 10000, 19990):
        f.seek(data_at + y * w)
        f.write(bytes((x * 7 + y) % 256 for x in range(w)))
    f.truncate(data_at + w * h)
PYEOF

cat >"$tmp/gdal_rows.c" <<'CEOF'
#include <gdal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
static double peak_kb(void) {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  double kb = 0;
  while (f && fgets(line, sizeof line, f))
    if (!strncmp(line, "VmHWM:", 6)) kb = atof(line + 6);
  if (f) fclose(f);
  return kb;
}
int main(int argc, char** argv) {
  const int step = atoi(argv[2]), runs = atoi(argv[3]);
  GDALAllRegister();
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    double t0 = now_ms();
    GDALDatasetH ds = GDALOpen(argv[1], GA_ReadOnly);
    if (!ds) return 1;
    GDALRasterBandH b = GDALGetRasterBand(ds, 1);
    const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
    unsigned char* row = malloc(w);
    volatile unsigned char sink = 0;
    for (int y = step ? 0 : h / 2; y < h; y += step ? step : h) {
      if (GDALRasterIO(b, GF_Read, 0, y, w, 1, row, w, 1, GDT_Byte, 0, 0) != CE_None) return 1;
      sink ^= row[0];
    }
    free(row);
    GDALClose(ds);
    double t1 = now_ms();
    if (t1 - t0 < best) best = t1 - t0;
  }
  printf("%.3f %.0f\n", best, peak_kb());
  return 0;
}
CEOF
gcc -O2 -o "$tmp/gdal_rows" "$tmp/gdal_rows.c" $(gdal-config --cflags) $(gdal-config --libs)

# Each case in a process of its own, so that each peak is the case's own.
ours_case() {
  TIFF_ROWS_FILE="$file" "$bin" --benchmark_filter="^BM_$1\$" --benchmark_repetitions="$RUNS" \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$tmp/ours.csv"
  local ms peak
  ms=$(bench_ours "$1")
  peak=$(awk -F, -v n="\"BM_$1_min\"" 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "\"peak_kb\"") c = i }
    $1 == n { printf "%.0f", $c }' "$tmp/ours.csv")
  echo "$ms $peak"
}
printf "%-30s %10s %10s %8s %12s %12s %8s\n" "20000 x 20000 uncompressed" "ours ms" "GDAL ms" ratio \
  "ours peak kB" "GDAL peak kB" ratio
for c in "TiffOneRow 0 open, one row" "TiffEveryTenthRow 10 open, every tenth row"; do
  read -r name step label <<<"$c"
  read -r oms opeak <<<"$(ours_case "$name")"
  read -r gms gpeak <<<"$(GDAL_PAM_ENABLED=NO "$tmp/gdal_rows" "$file" "$step" "$RUNS")"
  printf "%-30s %10.3f %10.3f %8s %12s %12s %8s\n" "$label" "$oms" "$gms" "$(ratio "$oms" "$gms")" \
    "$opeak" "$gpeak" "$(ratio "$opeak" "$gpeak")"
done
echo "(best of $RUNS runs each, wall time; peak resident memory of the process)"
same_work "yes (the same file opened and the same rows read, each case a process of its own; one"
echo " thread on both sides)"
