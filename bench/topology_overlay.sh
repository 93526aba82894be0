#!/usr/bin/env bash
# Topology overlays: ours against GEOS (C API, OverlayNG) on the same input:
# intersection and union of two star-shaped polygons of N vertices each, and
# the union of a list of M small overlapping polygons (GEOS: unary union of
# their collection). Each run is a process of its own making its shapes
# afresh and timing one cold call, so peak memory (the process's maximum
# resident set, input included) belongs to one operation and no state of an
# earlier call is reused; ours and GEOS run in turn RUNS times (three by
# default) so each pair meets about the same load.
# Prints seconds (median of the runs), result area, peak memory and the
# ratios ours / GEOS of wall time, processor time and peak memory as the
# median (min-max) of the pairs' ratios; then
# the intersection of two polygons of L vertices each for its peak memory.
#   bash bench/topology_overlay.sh [vertices] [polygons] [large vertices]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_topology_overlay
N=${1:-100000}
M=${2:-10000}
L=${3:-500000}
bench_tmp
"$bin" dump "$N" "$M" "$tmp"
mkdir "$tmp/large"
"$bin" dump "$L" 1 "$tmp/large"

cat >"$tmp/geos_overlay.c" <<'CEOF'
#include <geos_c.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}
static double cpu_now(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}
static GEOSContextHandle_t h;
static GEOSGeometry* next_ring(FILE* f) {
  double n;
  if (fread(&n, sizeof n, 1, f) != 1) return NULL;
  unsigned k = (unsigned)n;
  double* v = malloc(sizeof(double) * 2 * k);
  if (fread(v, sizeof(double) * 2, k, f) != k) exit(1);
  GEOSCoordSequence* cs = GEOSCoordSeq_create_r(h, k + 1, 2);
  for (unsigned i = 0; i <= k; ++i) GEOSCoordSeq_setXY_r(h, cs, i, v[2 * (i % k)], v[2 * (i % k) + 1]);
  free(v);
  return GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, cs), NULL, 0);
}
int main(int argc, char** argv) {
  char p[4096];
  h = GEOS_init_r();
  GEOSGeometry* r = NULL;
  double best = 1e300, best_cpu = 0;
  /* One cold call on fresh shapes, as for ours. */
  {
  double t0 = 0, t1 = 0, c0 = 0, c1 = 0;
  if (!strcmp(argv[1], "list")) {
    snprintf(p, sizeof p, "%s/list.bin", argv[2]);
    FILE* f = fopen(p, "rb");
    size_t cap = 1024, n = 0;
    GEOSGeometry** g = malloc(cap * sizeof *g);
    GEOSGeometry* q;
    while ((q = next_ring(f))) {
      if (n == cap) g = realloc(g, (cap *= 2) * sizeof *g);
      g[n++] = q;
    }
    fclose(f);
    t0 = now();
    c0 = cpu_now();
    GEOSGeometry* coll = GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, g, (unsigned)n);
    r = GEOSUnaryUnion_r(h, coll);
    c1 = cpu_now();
    t1 = now();
    GEOSGeom_destroy_r(h, coll);
    free(g);
  } else {
    snprintf(p, sizeof p, "%s/pair.bin", argv[2]);
    FILE* f = fopen(p, "rb");
    GEOSGeometry* a = next_ring(f);
    GEOSGeometry* b = next_ring(f);
    fclose(f);
    t0 = now();
    c0 = cpu_now();
    r = !strcmp(argv[1], "union") ? GEOSUnion_r(h, a, b) : GEOSIntersection_r(h, a, b);
    c1 = cpu_now();
    t1 = now();
    GEOSGeom_destroy_r(h, a);
    GEOSGeom_destroy_r(h, b);
  }
  if (t1 - t0 < best) {
    best = t1 - t0;
    best_cpu = c1 - c0;
  }
  }
  double area = 0;
  if (r) GEOSArea_r(h, r, &area);
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  printf("secs=%.4f cpu=%.4f area=%.6f peak_kb=%ld\n", best, best_cpu, area, ru.ru_maxrss);
  return 0;
}
CEOF
cc -O2 -o "$tmp/geos_overlay" "$tmp/geos_overlay.c" $(pkg-config --cflags --libs geos)

RUNS=${RUNS:-3}

printf "%-34s %9s %9s %18s %18s %10s %10s %s\n" "operation" ours_s geos_s ours_area geos_area ours_kb geos_kb \
  "t_ratio, cpu_ratio, m_ratio: median (min-max) of $RUNS"
for op in intersection union list large; do
  dir=$tmp
  run=$op
  case $op in
    list) name="UnionOnList of $M polygons" ;;
    large) name="intersection, two $L-vertex" dir=$tmp/large run=intersection ;;
    *) name="$op of two $N-vertex polygons" ;;
  esac
  : >"$tmp/pairs"
  for _ in $(seq "$RUNS"); do
    ours=$("$bin" "$run" "$dir")
    geos=$("$tmp/geos_overlay" "$run" "$dir")
    echo "$(field "$ours" secs) $(field "$geos" secs) $(field "$ours" area) $(field "$geos" area)" \
      "$(field "$ours" peak_kb) $(field "$geos" peak_kb) $(field "$ours" cpu) $(field "$geos" cpu)" >>"$tmp/pairs"
  done
  printf "%-34s %9s %9s %18s %18s %10s %10s %s, %s, %s\n" "$name" \
    "$(awk '{ print $1 }' "$tmp/pairs" | median)" "$(awk '{ print $2 }' "$tmp/pairs" | median)" \
    "$(awk 'END { print $3 }' "$tmp/pairs")" "$(awk 'END { print $4 }' "$tmp/pairs")" \
    "$(awk '{ print $5 }' "$tmp/pairs" | median)" "$(awk '{ print $6 }' "$tmp/pairs" | median)" \
    "$(while read -r a b _ _ _ _ _ _; do ratio "$a" "$b"; echo; done <"$tmp/pairs" | spread)" \
    "$(while read -r _ _ _ _ _ _ a b; do ratio "$a" "$b"; echo; done <"$tmp/pairs" | spread)" \
    "$(while read -r _ _ _ _ a b _ _; do ratio "$a" "$b"; echo; done <"$tmp/pairs" | spread)"
done
echo "(ratios ours / GEOS: below 1 is faster or smaller; peak memory includes the input shapes"
echo " and the program itself: ours $("$bin" list "$tmp" | sed -n 's/.*base_kb=\([0-9]*\).*/\1/p') kB before reading anything)"
echo "same work: yes (the same rings, one cold call each on shapes made in that process, the"
echo " result's area printed beside; one thread on both sides: cpu_ratio is the processor time"
echo " of the call, steadier than wall time on a loaded machine)"
