#!/usr/bin/env bash
# Relations and constructions: ours against GEOS (C API) on the same input:
# P point-in-polygon tests against one prepared polygon of V vertices
# (ours: RelatePrepare and Contains; GEOS: GEOSPrepare and
# GEOSPreparedContains), the buffer of an L-vertex line (distance 15,
# 9 segments a quadrant on both sides), the convex hull of H points and the
# split of a comb-shaped polygon of C vertices by a line across all its
# teeth (ours: SplitByArc; GEOS: the polygon's boundary noded with the line
# by GEOSUnion, then GEOSPolygonize; the result is the count of pieces
# inside the polygon, GEOS's counted outside its time), and the same comb
# and line turned a quarter (teeth along x, the line across them along y),
# and turned 45 degrees (every edge on a diagonal).
# Within a pass each program runs the operation three times and its fastest
# run counts; PASSES passes (three by default) run ours and GEOS one after
# the other. Prints the median seconds of the passes, the result (points
# inside, or area), the median ratio ours / GEOS and the lowest and highest
# ratio of the passes, for wall time and for processor time (both sides run
# on one thread), and each row's target for the processor-time ratio where
# it has one. Beside the buffer, the page faults of each program's first
# buffer in its fresh process (the pages its memory first touches).
# OPS="buffer split splitturned splitdiagonal" runs only those rows.
#   bash bench/relate_build.sh [V] [P] [L] [H] [C]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_relate_build
V=${1:-1000}
P=${2:-100000}
L=${3:-10000}
H=${4:-1000000}
C=${5:-32000}
bench_tmp
"$bin" dump "$V" "$P" "$L" "$H" "$tmp" "$C"

cat >"$tmp/geos_build.c" <<'CEOF'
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
static long minor_faults(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}
static GEOSContextHandle_t h;
static double* load(const char* dir, const char* name, unsigned* n) {
  char p[4096];
  snprintf(p, sizeof p, "%s/%s", dir, name);
  FILE* f = fopen(p, "rb");
  double k;
  if (!f || fread(&k, sizeof k, 1, f) != 1) exit(1);
  *n = (unsigned)k;
  double* v = malloc(sizeof(double) * 2 * *n);
  if (fread(v, sizeof(double) * 2, *n, f) != *n) exit(1);
  fclose(f);
  return v;
}
static GEOSCoordSequence* seq(const double* v, unsigned n, int close) {
  GEOSCoordSequence* cs = GEOSCoordSeq_create_r(h, n + (close ? 1 : 0), 2);
  for (unsigned i = 0; i < n + (close ? 1 : 0); ++i)
    GEOSCoordSeq_setXY_r(h, cs, i, v[2 * (i % n)], v[2 * (i % n) + 1]);
  return cs;
}
int main(int argc, char** argv) {
  h = GEOS_init_r();
  const char* mode = argv[1];
  const char* dir = argv[2];
  double best = 1e300, best_cpu = 0, result = 0;
  long first_faults = -1;
  for (int rep = 0; rep < 3; ++rep) {
    double t0 = 0, t1 = 0, c0 = 0, c1 = 0;
    long f0 = 0, f1 = 0;
    if (!strcmp(mode, "pip")) {
      unsigned nv, np;
      double* r = load(dir, "polygon.bin", &nv);
      double* p = load(dir, "points.bin", &np);
      GEOSGeometry* poly = GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq(r, nv, 1)), NULL, 0);
      GEOSGeometry** pts = malloc(sizeof *pts * np);
      for (unsigned i = 0; i < np; ++i) pts[i] = GEOSGeom_createPointFromXY_r(h, p[2 * i], p[2 * i + 1]);
      c0 = cpu_now();
      t0 = now();
      const GEOSPreparedGeometry* prep = GEOSPrepare_r(h, poly);
      long inside = 0;
      for (unsigned i = 0; i < np; ++i) inside += GEOSPreparedContains_r(h, prep, pts[i]) == 1;
      t1 = now();
      c1 = cpu_now();
      result = (double)inside;
      GEOSPreparedGeom_destroy_r(h, prep);
      for (unsigned i = 0; i < np; ++i) GEOSGeom_destroy_r(h, pts[i]);
      free(pts);
      GEOSGeom_destroy_r(h, poly);
      free(r);
      free(p);
    } else if (!strcmp(mode, "buffer")) {
      unsigned n;
      double* l = load(dir, "line.bin", &n);
      GEOSGeometry* line = GEOSGeom_createLineString_r(h, seq(l, n, 0));
      f0 = minor_faults();
      c0 = cpu_now();
      t0 = now();
      GEOSGeometry* b = GEOSBuffer_r(h, line, 15, 9);
      t1 = now();
      c1 = cpu_now();
      f1 = minor_faults();
      GEOSArea_r(h, b, &result);
      GEOSGeom_destroy_r(h, b);
      GEOSGeom_destroy_r(h, line);
      free(l);
    } else if (!strcmp(mode, "split") || !strcmp(mode, "splitturned") || !strcmp(mode, "splitdiagonal")) {
      unsigned nc, nl;
      const int turned = !strcmp(mode, "splitturned"), diagonal = !strcmp(mode, "splitdiagonal");
      double* r = load(dir, turned ? "combturned.bin" : diagonal ? "combdiagonal.bin" : "comb.bin", &nc);
      double* l = load(dir, turned ? "cutturned.bin" : diagonal ? "cutdiagonal.bin" : "cut.bin", &nl);
      GEOSGeometry* poly = GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, seq(r, nc, 1)), NULL, 0);
      GEOSGeometry* line = GEOSGeom_createLineString_r(h, seq(l, nl, 0));
      c0 = cpu_now();
      t0 = now();
      GEOSGeometry* b = GEOSBoundary_r(h, poly);
      GEOSGeometry* all = GEOSUnion_r(h, b, line);
      const GEOSGeometry* in[] = {all};
      GEOSGeometry* faces = GEOSPolygonize_r(h, in, 1);
      t1 = now();
      c1 = cpu_now();
      const GEOSPreparedGeometry* prep = GEOSPrepare_r(h, poly);
      long inside = 0;
      for (int i = 0; i < GEOSGetNumGeometries_r(h, faces); ++i) {
        GEOSGeometry* q = GEOSPointOnSurface_r(h, GEOSGetGeometryN_r(h, faces, i));
        inside += GEOSPreparedContains_r(h, prep, q) == 1;
        GEOSGeom_destroy_r(h, q);
      }
      result = (double)inside;
      GEOSPreparedGeom_destroy_r(h, prep);
      GEOSGeom_destroy_r(h, faces);
      GEOSGeom_destroy_r(h, all);
      GEOSGeom_destroy_r(h, b);
      GEOSGeom_destroy_r(h, line);
      GEOSGeom_destroy_r(h, poly);
      free(r);
      free(l);
    } else {
      unsigned n;
      double* c = load(dir, "cloud.bin", &n);
      GEOSGeometry** pts = malloc(sizeof *pts * n);
      for (unsigned i = 0; i < n; ++i) pts[i] = GEOSGeom_createPointFromXY_r(h, c[2 * i], c[2 * i + 1]);
      GEOSGeometry* m = GEOSGeom_createCollection_r(h, GEOS_MULTIPOINT, pts, n);
      c0 = cpu_now();
      t0 = now();
      GEOSGeometry* hull = GEOSConvexHull_r(h, m);
      t1 = now();
      c1 = cpu_now();
      GEOSArea_r(h, hull, &result);
      GEOSGeom_destroy_r(h, hull);
      GEOSGeom_destroy_r(h, m);
      free(pts);
      free(c);
    }
    if (rep == 0) first_faults = f1 - f0;
    if (t1 - t0 < best) {
      best = t1 - t0;
      best_cpu = c1 - c0;
    }
  }
  printf("secs=%.5f cpu=%.5f result=%.6f faults=%ld\n", best, best_cpu, result, first_faults);
  return 0;
}
CEOF
cc -O2 -o "$tmp/geos_build" "$tmp/geos_build.c" $(pkg-config --cflags --libs geos)

PASSES=${PASSES:-3}
# The median of numbers given one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.5f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf "%-40s %9s %9s %18s %18s %7s %11s %7s %11s %7s\n" operation ours_s geos_s ours_result geos_result ratio "min..max" \
  cpu "min..max" target
for op in ${OPS:-pip buffer hull split splitturned splitdiagonal}; do
  target=-
  case $op in
    pip) name="$P points in a $V-vertex polygon" ;;
    buffer) name="buffer of a $L-vertex line"; target="<=1.5" ;;
    hull) name="hull of $H points" ;;
    split) name="split of a $C-vertex comb"; target="<=2" ;;
    splitturned) name="the same, turned a quarter"; target="<=2" ;;
    splitdiagonal) name="the same, turned 45 degrees"; target="<=2" ;;
  esac
  : >"$tmp/ours_s" >"$tmp/geos_s" >"$tmp/ratios" >"$tmp/cpu_ratios" >"$tmp/faults"
  for _ in $(seq "$PASSES"); do
    ours=$("$bin" "$op" "$tmp")
    geos=$("$tmp/geos_build" "$op" "$tmp")
    echo "$(field "$ours" faults) $(field "$geos" faults)" >>"$tmp/faults"
    field "$ours" secs >>"$tmp/ours_s"
    field "$geos" secs >>"$tmp/geos_s"
    awk -v a="$(field "$ours" secs)" -v b="$(field "$geos" secs)" 'BEGIN { if (b > 0) printf "%.4f\n", a / b }' >>"$tmp/ratios"
    awk -v a="$(field "$ours" cpu)" -v b="$(field "$geos" cpu)" 'BEGIN { if (b > 0) printf "%.4f\n", a / b }' >>"$tmp/cpu_ratios"
  done
  printf "%-40s %9s %9s %18s %18s %7s %11s %7s %11s %7s\n" "$name" "$(median <"$tmp/ours_s")" "$(median <"$tmp/geos_s")" \
    "$(field "$ours" result)" "$(field "$geos" result)" \
    "$(median <"$tmp/ratios" | awk '{ printf "%.2f", $1 }')" \
    "$(sort -g "$tmp/ratios" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f..%.2f", lo, hi }')" \
    "$(median <"$tmp/cpu_ratios" | awk '{ printf "%.2f", $1 }')" \
    "$(sort -g "$tmp/cpu_ratios" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f..%.2f", lo, hi }')" \
    "$target"
  if [ "$op" = buffer ]; then
    # Each program's first buffer runs in a fresh process: every page it
    # touches is new.
    printf "%-40s %9s %9s %18s %18s %7s %11s\n" "first buffer in a process, page faults" \
      "$(awk '{ print $1 }' "$tmp/faults" | median)" "$(awk '{ print $2 }' "$tmp/faults" | median)" - - \
      "$(awk '$2 > 0 { printf "%.4f\n", $1 / $2 }' "$tmp/faults" | median | awk '{ printf "%.2f", $1 }')" \
      "$(awk '$2 > 0 { printf "%.4f\n", $1 / $2 }' "$tmp/faults" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f..%.2f", lo, hi }')"
  fi
  sum=$(sed -n 's/.*sum=\([0-9a-f]*\).*/\1/p' <<<"$ours")
  [ -n "$sum" ] && echo "  $name: checksum of our polygon $sum (every vertex bit and part size)"
done
echo "(ratio ours / GEOS: below 1 is faster; median of $PASSES passes, then the lowest and highest; the prepared time includes preparing)"
echo "(ratio: wall time; cpu: processor time; target: for the processor-time ratio)"
echo "same work: yes (the same input, results printed side by side, both on one thread; the buffers'"
echo " outlines differ by at most the sag of a circle step: GEOS fits its arc steps to each bend, ours"
echo " sit at fixed angles; the split: both node the ring with the line and build the faces, ours also"
echo " keeps those inside and writes them as shapes, GEOS's inside count is made outside its time)"
