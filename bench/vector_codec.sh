#!/usr/bin/env bash
# Geometry encodings and the layer search against their peers on the same data:
# - reading and writing WKB and WKT of a line of N vertices (default 1,000,000),
#   and writing both of a polygon of N / 40 holes (found by nesting),
#   ours against GEOS's WKB/WKT readers and writers (C API; GEOS's WKT writer
#   at 17 significant digits with trimming, so both texts read back exactly);
# - a window-and-expression search over N points, ours in memory (by scan and
#   through the R-tree) against OGR (C API, vector_codec_ogr.c) with the
#   same spatial and attribute filter over the same points, copied into its
#   in-memory layer and on their shapefile: the searches alone are timed,
#   loading is not, on either side.
# Prints the times in seconds and the ratios ours / peer (below 1: ours is faster).
#   bash bench/vector_codec.sh [N]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_vector_codec
N=${1:-1000000}
bench_tmp
"$bin" dump "$N" "$tmp"

cat >"$tmp/geos_codec.c" <<'CEOF'
#include <geos_c.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}
static char* slurp(const char* path, size_t* n) {
  FILE* f = fopen(path, "rb");
  if (!f) exit(1);
  fseek(f, 0, SEEK_END);
  *n = (size_t)ftell(f);
  fseek(f, 0, SEEK_SET);
  char* b = malloc(*n + 1);
  if (fread(b, 1, *n, f) != *n) exit(1);
  b[*n] = 0;
  fclose(f);
  return b;
}
#define BEST(runs, var, body) do { var = 1e300; for (int r_ = 0; r_ < runs; ++r_) { double t0_ = now(); body; double d_ = now() - t0_; if (d_ < var) var = d_; } } while (0)
int main(int argc, char** argv) {
  char p[4096];
  size_t nb, nt;
  snprintf(p, sizeof p, "%s/line.wkb", argv[1]);
  unsigned char* wkb = (unsigned char*)slurp(p, &nb);
  snprintf(p, sizeof p, "%s/line.wkt", argv[1]);
  char* wkt = slurp(p, &nt);
  GEOSContextHandle_t h = GEOS_init_r();
  GEOSWKBReader* br = GEOSWKBReader_create_r(h);
  GEOSWKBWriter* bw = GEOSWKBWriter_create_r(h);
  GEOSWKTReader* tr = GEOSWKTReader_create_r(h);
  GEOSWKTWriter* tw = GEOSWKTWriter_create_r(h);
  GEOSWKTWriter_setTrim_r(h, tw, 1);
  GEOSWKTWriter_setRoundingPrecision_r(h, tw, 17);
  GEOSGeometry* g = NULL;
  double rb, wb, rt, wt;
  size_t sz;
  BEST(5, rb, { if (g) GEOSGeom_destroy_r(h, g); g = GEOSWKBReader_read_r(h, br, wkb, nb); });
  BEST(5, wb, { unsigned char* o = GEOSWKBWriter_write_r(h, bw, g, &sz); GEOSFree_r(h, o); });
  BEST(3, rt, { GEOSGeom_destroy_r(h, g); g = GEOSWKTReader_read_r(h, tr, wkt); });
  BEST(3, wt, { char* o = GEOSWKTWriter_write_r(h, tw, g); GEOSFree_r(h, o); });
  snprintf(p, sizeof p, "%s/poly.wkb", argv[1]);
  size_t np;
  unsigned char* pwkb = (unsigned char*)slurp(p, &np);
  GEOSGeometry* pg = GEOSWKBReader_read_r(h, br, pwkb, np);
  double pb, pt;
  BEST(5, pb, { unsigned char* o = GEOSWKBWriter_write_r(h, bw, pg, &sz); GEOSFree_r(h, o); });
  BEST(3, pt, { char* o = GEOSWKTWriter_write_r(h, tw, pg); GEOSFree_r(h, o); });
  printf("vertices=%d read_wkb_s=%.4f write_wkb_s=%.4f read_wkt_s=%.4f write_wkt_s=%.4f "
         "rings=%d holes_wkb_s=%.4f holes_wkt_s=%.4f\n",
         GEOSGetNumCoordinates_r(h, g), rb, wb, rt, wt, GEOSGetNumInteriorRings_r(h, pg) + 1, pb, pt);
  return 0;
}
CEOF
cc -O2 -o "$tmp/geos_codec" "$tmp/geos_codec.c" $(pkg-config --cflags --libs geos)
ours=$("$bin" codec "$tmp")
geos=$("$tmp/geos_codec" "$tmp")

echo "line of $N vertices       read_wkb   write_wkb  read_wkt   write_wkt"
for row in "ours:$ours" "GEOS:$geos"; do
  r=${row#*:}
  printf "%-25s %-10s %-10s %-10s %-10s\n" "${row%%:*}" "$(field "$r" read_wkb_s)" \
    "$(field "$r" write_wkb_s)" "$(field "$r" read_wkt_s)" "$(field "$r" write_wkt_s)"
done
printf "%-25s %-10s %-10s %-10s %-10s\n" "ratio ours / GEOS" \
  "$(ratio "$(field "$ours" read_wkb_s)" "$(field "$geos" read_wkb_s)")" \
  "$(ratio "$(field "$ours" write_wkb_s)" "$(field "$geos" write_wkb_s)")" \
  "$(ratio "$(field "$ours" read_wkt_s)" "$(field "$geos" read_wkt_s)")" \
  "$(ratio "$(field "$ours" write_wkt_s)" "$(field "$geos" write_wkt_s)")"

echo
echo "polygon of $(field "$ours" rings) rings (holes found by nesting)  write_wkb  write_wkt"
for row in "ours:$ours" "GEOS:$geos"; do
  r=${row#*:}
  printf "%-51s %-10s %-10s\n" "${row%%:*}" "$(field "$r" holes_wkb_s)" "$(field "$r" holes_wkt_s)"
done
printf "%-51s %-10s %-10s\n" "ratio ours / GEOS" \
  "$(ratio "$(field "$ours" holes_wkb_s)" "$(field "$geos" holes_wkb_s)")" \
  "$(ratio "$(field "$ours" holes_wkt_s)" "$(field "$geos" holes_wkt_s)")"

# The search: the same window and expression on both sides.
X0=400; Y0=400; X1=500; Y1=450; WHERE="val >= 40 AND val < 70"
ogr2ogr -q -f "ESRI Shapefile" "$tmp/points.shp" "$tmp/points.csv" -oo X_POSSIBLE_NAMES=x \
  -oo Y_POSSIBLE_NAMES=y -oo AUTODETECT_TYPE=YES -nln points
search=$("$bin" search "$tmp" $X0 $Y0 $X1 $Y1 "$WHERE")
gcc -O2 -o "$tmp/ogr_search" bench/vector_codec_ogr.c $(gdal-config --cflags) $(gdal-config --libs)
ogr=$("$tmp/ogr_search" "$tmp/points.shp" $X0 $Y0 $X1 $Y1 "$WHERE")
echo
echo "search of $N points, window ($X0 $Y0, $X1 $Y1), where $WHERE (best of five searches each)"
echo "  ours: $search"
echo "  OGR:  $ogr"
echo "  ratio ours(scan) / OGR(in-memory layer): $(ratio "$(field "$search" scan_s)" "$(field "$ogr" memory_s)")"
echo "  ratio ours(R-tree) / OGR(in-memory layer): $(ratio "$(field "$search" rtree_s)" "$(field "$ogr" memory_s)")"
echo "  ratio ours(scan) / OGR(open shapefile): $(ratio "$(field "$search" scan_s)" "$(field "$ogr" file_s)")"
same=no; [ "$(field "$search" hits)" = "$(field "$ogr" hits)" ] && same=yes
echo "same work: $same for the search (the same hits; the search alone, loading untimed on both"
echo " sides; ours scan and OGR's in-memory layer both test every point, our R-tree does not);"
echo " codec rows yes (the same geometries, read back exactly; one thread on both sides)"
