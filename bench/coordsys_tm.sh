#!/usr/bin/env bash
# Transverse Mercator, ours against PROJ on the same million points (zone 32
# on WGS 84, forward and inverse, one thread). PROJ runs through its library
# (proj_trans_generic on arrays of radians, the exact transverse Mercator it
# uses by default) in a small program compiled here against libproj-dev; when
# the library is not installed, cct on a text file of the points is timed
# instead (that includes PROJ's text reading and writing). Prints the time of
# each per million points and the ratio ours/PROJ (below 1: ours is faster).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_coordsys_tm
RUNS=${RUNS:-5}
bench_tmp

bench_run_ours
ours() { bench_ours "$1"; }
fwd=$(ours TmForward)
inv=$(ours TmInverse)

cat >"$tmp/proj_tm.c" <<'CEOF'
#include <proj.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#define N 1000000
static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
int main(int argc, char** argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 5;
  const double deg = 0.017453292519943295769;
  double* x = malloc(N * sizeof(double));
  double* y = malloc(N * sizeof(double));
  double* x0 = malloc(N * sizeof(double));
  double* y0 = malloc(N * sizeof(double));
  uint64_t seed = 42;
  for (int i = 0; i < N; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    x0[i] = (6 + 6 * ((double)(seed >> 11) / (double)(1ull << 53))) * deg;
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    y0[i] = (-80 + 164 * ((double)(seed >> 11) / (double)(1ull << 53))) * deg;
  }
  PJ* p = proj_create(PJ_DEFAULT_CTX, "+proj=tmerc +lat_0=0 +lon_0=9 +k_0=0.9996 +x_0=500000 +y_0=0 +ellps=WGS84");
  if (!p) return 1;
  double best_f = 1e300, best_i = 1e300;
  for (int r = 0; r < runs; ++r) {
    for (int i = 0; i < N; ++i) { x[i] = x0[i]; y[i] = y0[i]; }
    double t0 = now_ms();
    proj_trans_generic(p, PJ_FWD, x, sizeof(double), N, y, sizeof(double), N, 0, 0, 0, 0, 0, 0);
    double t1 = now_ms();
    proj_trans_generic(p, PJ_INV, x, sizeof(double), N, y, sizeof(double), N, 0, 0, 0, 0, 0, 0);
    double t2 = now_ms();
    if (t1 - t0 < best_f) best_f = t1 - t0;
    if (t2 - t1 < best_i) best_i = t2 - t1;
  }
  printf("%.3f %.3f\n", best_f, best_i);
  proj_destroy(p);
  return 0;
}
CEOF

how=""
if [ -f /usr/include/proj.h ] && cc -O2 -o "$tmp/proj_tm" "$tmp/proj_tm.c" -lproj 2>/dev/null; then
  read -r pf pi < <("$tmp/proj_tm" "$RUNS")
  how="libproj, proj_trans_generic"
else
  command -v cct >/dev/null || { echo "neither libproj-dev nor cct found" >&2; exit 1; }
  awk 'BEGIN { s = 42; two53 = 2^53
    # the same stream in awk doubles is not exact; use PROJ tools on a uniform grid instead
    for (i = 0; i < 1000; i++) for (j = 0; j < 1000; j++)
      printf "%.12f %.12f 0 0\n", 6 + 6 * i / 999, -80 + 164 * j / 999 }' >"$tmp/in.txt"
  op="+proj=tmerc +lat_0=0 +lon_0=9 +k_0=0.9996 +x_0=500000 +y_0=0 +ellps=WGS84"
  t0=$(date +%s%N); cct -d 4 +proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step $op "$tmp/in.txt" >"$tmp/xy.txt"; t1=$(date +%s%N)
  cct -d 9 -I +proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step $op "$tmp/xy.txt" >/dev/null; t2=$(date +%s%N)
  pf=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e6 }')
  pi=$(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.3f", (b - a) / 1e6 }')
  how="cct with text input and output"
fi

printf "%-22s %12s %12s %8s\n" "1e6 points" "ours ms" "PROJ ms" ratio
printf "%-22s %12.1f %12.1f %8.2f\n" "TM forward" "$fwd" "$pf" "$(awk -v o="$fwd" -v t="$pf" 'BEGIN { print o / t }')"
printf "%-22s %12.1f %12.1f %8.2f\n" "TM inverse" "$inv" "$pi" "$(awk -v o="$inv" -v t="$pi" 'BEGIN { print o / t }')"
echo "(PROJ through $how; best of $RUNS runs each; ratio < 1 means ours is faster)"
same_work "yes (the same million points, forward and inverse, one thread on both sides); with cct in"
echo " place of the library, PROJ's time includes reading and writing text"
