#!/usr/bin/env bash
# R-tree index: ours against GEOS's STRtree (bulk-built in memory on first
# query, through the C API) and libspatialindex's disk R*-tree
# (python3-rtree, one insert at a time, counting with its C-level count) on
# the same 1,000,000 random boxes and 10,000 windows of 0.1 % of the area.
# Ours runs built the way a layer builds its index in one go (packed), on
# file and in memory, and built one insert at a time on file (as edits
# grow it). Prints build and query seconds, hits, index file size and peak
# memory (the process's maximum resident set, the boxes themselves
# included), each the median of RUNS passes (three by default), and the
# ratios ours / peer (below 1: ours is faster) as the median of the passes'
# ratios with their minimum and maximum. GEOS and ours run in every pass;
# libspatialindex, slow under Python, once. GEOS's rectangle geometries are
# made before its clock (ours is given plain boxes).
#   bash bench/rtree_index.sh [boxes] [windows]
# BEFORE_BIN=<an older bench_rtree_index> adds its "file" run to every pass
# (a before-and-after figure from one run).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_rtree_index
N=${1:-1000000}
W=${2:-10000}
RUNS=${RUNS:-3}
bench_tmp

"$bin" dump "$N" "$W" "$tmp"

cat >"$tmp/lsi.py" <<'PYEOF'
import resource, sys, time
from array import array
from rtree import index
folder, n, w = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
boxes = array('d'); boxes.frombytes(open(folder + '/boxes.bin', 'rb').read())
wins = array('d'); wins.frombytes(open(folder + '/windows.bin', 'rb').read())
p = index.Property()
p.variant = index.RT_Star
p.storage = index.RT_Disk
p.overwrite = True
p.pagesize = 4096
t0 = time.perf_counter()
idx = index.Index(folder + '/lsi', properties=p)
for i in range(n):
    k = 4 * i
    idx.insert(i + 1, (boxes[k], boxes[k + 1], boxes[k + 2], boxes[k + 3]))
idx.flush()
t1 = time.perf_counter()
hits = 0
for j in range(w):
    k = 4 * j
    hits += idx.count((wins[k], wins[k + 1], wins[k + 2], wins[k + 3]))
t2 = time.perf_counter()
idx.close()
import os
size = os.path.getsize(folder + '/lsi.dat') + os.path.getsize(folder + '/lsi.idx')
print("build_s=%.3f query_s=%.3f hits=%d file_bytes=%d peak_kb=%d" % (
    t1 - t0, t2 - t1, hits, size, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))
PYEOF
lsi=$(/usr/bin/python3 "$tmp/lsi.py" "$tmp" "$N" "$W")

cat >"$tmp/geos_str.c" <<'CEOF'
#include <geos_c.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}
static double* load(const char* path, long count) {
  double* v = malloc(count * 4 * sizeof(double));
  FILE* f = fopen(path, "rb");
  if (!f || fread(v, sizeof(double) * 4, count, f) != (size_t)count) exit(1);
  fclose(f);
  return v;
}
static void count(void* item, void* data) { (void)item; ++*(long*)data; }
int main(int argc, char** argv) {
  char p[4096];
  long n = atol(argv[2]), w = atol(argv[3]);
  snprintf(p, sizeof p, "%s/boxes.bin", argv[1]);
  double* b = load(p, n);
  snprintf(p, sizeof p, "%s/windows.bin", argv[1]);
  double* q = load(p, w);
  GEOSContextHandle_t h = GEOS_init_r();
  /* The rectangles and the query windows are made before the clock: ours
     is given plain boxes, so only the index's own work is timed. */
  GEOSGeometry** g = malloc(n * sizeof *g);
  for (long i = 0; i < n; ++i)
    g[i] = GEOSGeom_createRectangle_r(h, b[4 * i], b[4 * i + 1], b[4 * i + 2], b[4 * i + 3]);
  GEOSGeometry** qg = malloc(w * sizeof *qg);
  for (long j = 0; j < w; ++j)
    qg[j] = GEOSGeom_createRectangle_r(h, q[4 * j], q[4 * j + 1], q[4 * j + 2], q[4 * j + 3]);
  double t0 = now();
  GEOSSTRtree* tree = GEOSSTRtree_create_r(h, 10);
  for (long i = 0; i < n; ++i) GEOSSTRtree_insert_r(h, tree, g[i], (void*)(i + 1));
  /* STRtree builds on the first query: build time includes one empty query. */
  GEOSGeometry* e = GEOSGeom_createRectangle_r(h, -2, -2, -1, -1);
  long hits = 0;
  GEOSSTRtree_query_r(h, tree, e, count, &hits);
  double t1 = now();
  hits = 0;
  for (long j = 0; j < w; ++j) GEOSSTRtree_query_r(h, tree, qg[j], count, &hits);
  double t2 = now();
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  printf("build_s=%.3f query_s=%.3f hits=%ld file_bytes=0 peak_kb=%ld\n", t1 - t0, t2 - t1, hits,
         ru.ru_maxrss);
  return 0;
}
CEOF
cc -O2 -o "$tmp/geos_str" "$tmp/geos_str.c" $(pkg-config --cflags --libs geos)


rows=("ours, file, packed:file" "ours, memory, packed:memory" "ours, file, inserts:file-inserts")
[ -n "${BEFORE_BIN:-}" ] && rows+=("before, file:before")
rows+=("GEOS STRtree, memory:geos")
declare -A out
for pass in $(seq "$RUNS"); do
  for row in "${rows[@]}"; do
    key=${row#*:}
    case $key in
      geos) line=$("$tmp/geos_str" "$tmp" "$N" "$W") ;;
      before) line=$("$BEFORE_BIN" file "$N" "$W" "$tmp") ;;
      *) line=$("$bin" "$key" "$N" "$W" "$tmp") ;;
    esac
    out[$key,$pass]=$line
  done
done
out[lsi,1]=$lsi
rows+=("libspatialindex R*, disk:lsi")

# Column of a row over the passes it ran.
col() { for p in $(seq "$RUNS"); do [ -n "${out[$1,$p]:-}" ] && field "${out[$1,$p]}" "$2"; done; }
printf "%-30s %9s %9s %10s %12s %10s\n" "$N boxes, $W windows" build_s query_s hits file_bytes peak_kb
for row in "${rows[@]}"; do
  name=${row%%:*}; key=${row#*:}
  printf "%-30s %9s %9s %10s %12s %10s\n" "$name" "$(col "$key" build_s | median)" \
    "$(col "$key" query_s | median)" "$(col "$key" hits | median)" "$(col "$key" file_bytes | median)" \
    "$(col "$key" peak_kb | median)"
done
# Ratio of a row to GEOS within each pass: median (min-max).
vs_geos() {
  for p in $(seq "$RUNS"); do
    ratio "$(field "${out[$1,$p]}" "$2")" "$(field "${out[geos,$p]}" "$2")"; echo
  done | spread
}
echo "ratios ours / GEOS STRtree, median (min-max) of $RUNS passes: build, query"
for row in "${rows[@]}"; do
  key=${row#*:}
  case $key in geos | lsi) continue ;; esac
  printf "  %-28s %s, %s\n" "${row%%:*}" "$(vs_geos "$key" build_s)" "$(vs_geos "$key" query_s)"
done
echo "ratios ours (file, packed; median) / libspatialindex (one pass): build, query"
echo "  $(ratio "$(col file build_s | median)" "$(field "$lsi" build_s)"), $(ratio "$(col file query_s | median)" "$(field "$lsi" query_s)")"
echo "(libspatialindex runs under Python: its build includes a Python call per insert)"
echo "same work: ours / GEOS yes (the same boxes and windows, the same hits; GEOS's rectangle"
echo " geometries made before its clock, as ours gets its boxes ready-made; GEOS in memory, ours"
echo " on file and in memory; one thread on both sides); ours / libspatialindex no (Python per call)"
