#!/usr/bin/env bash
# R-tree index: ours (file and memory) against libspatialindex's disk R*-tree
# (python3-rtree, one insert at a time, counting with its C-level count) and
# GEOS's STRtree (bulk-built in memory on first query, through the C API) on
# the same 1,000,000 random boxes and 10,000 windows of 0.1 % of the area.
# Prints build and query seconds, hits, index file size and peak memory
# (the process's maximum resident set, the boxes themselves included), and
# the ratios ours / peer (below 1: ours is faster).
#   bash bench/rtree_index.sh [boxes] [windows]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_rtree_index
N=${1:-1000000}
W=${2:-10000}
bench_tmp

"$bin" dump "$N" "$W" "$tmp"
ours_file=$("$bin" file "$N" "$W" "$tmp")
ours_mem=$("$bin" memory "$N" "$W")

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
  double t0 = now();
  GEOSSTRtree* tree = GEOSSTRtree_create_r(h, 10);
  GEOSGeometry** g = malloc(n * sizeof *g);
  for (long i = 0; i < n; ++i) {
    g[i] = GEOSGeom_createRectangle_r(h, b[4 * i], b[4 * i + 1], b[4 * i + 2], b[4 * i + 3]);
    GEOSSTRtree_insert_r(h, tree, g[i], (void*)(i + 1));
  }
  /* STRtree builds on the first query: build time includes one empty query. */
  GEOSGeometry* e = GEOSGeom_createRectangle_r(h, -2, -2, -1, -1);
  long hits = 0;
  GEOSSTRtree_query_r(h, tree, e, count, &hits);
  double t1 = now();
  hits = 0;
  for (long j = 0; j < w; ++j) {
    GEOSGeometry* r = GEOSGeom_createRectangle_r(h, q[4 * j], q[4 * j + 1], q[4 * j + 2], q[4 * j + 3]);
    GEOSSTRtree_query_r(h, tree, r, count, &hits);
    GEOSGeom_destroy_r(h, r);
  }
  double t2 = now();
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  printf("build_s=%.3f query_s=%.3f hits=%ld file_bytes=0 peak_kb=%ld\n", t1 - t0, t2 - t1, hits,
         ru.ru_maxrss);
  return 0;
}
CEOF
cc -O2 -o "$tmp/geos_str" "$tmp/geos_str.c" $(pkg-config --cflags --libs geos)
geos=$("$tmp/geos_str" "$tmp" "$N" "$W")

printf "%-30s %9s %9s %10s %12s %10s\n" "$N boxes, $W windows" build_s query_s hits file_bytes peak_kb
for row in "ours, file:$ours_file" "ours, memory:$ours_mem" "libspatialindex R*, disk:$lsi" "GEOS STRtree, memory:$geos"; do
  name=${row%%:*}; r=${row#*:}
  printf "%-30s %9s %9s %10s %12s %10s\n" "$name" "$(field "$r" build_s)" "$(field "$r" query_s)" \
    "$(field "$r" hits)" "$(field "$r" file_bytes)" "$(field "$r" peak_kb)"
done
echo "ratios ours(file) / peer: build, query"
echo "  libspatialindex: $(ratio "$(field "$ours_file" build_s)" "$(field "$lsi" build_s)"), $(ratio "$(field "$ours_file" query_s)" "$(field "$lsi" query_s)")"
echo "  GEOS STRtree:    $(ratio "$(field "$ours_file" build_s)" "$(field "$geos" build_s)"), $(ratio "$(field "$ours_file" query_s)" "$(field "$geos" query_s)")"
echo "(libspatialindex runs under Python: its build includes a Python call per insert)"
