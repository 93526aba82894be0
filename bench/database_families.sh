#!/usr/bin/env bash
# The simple-features (blob and normalized storage) and warehouse SQL layers
# against OGR: a point shapefile (200,000 points by default, written by our
# writer, four attributes) imported into each family's layer on SQLite and
# on PostgreSQL, then every shape and attribute read back through the
# layer's cursor, beside OGR's C API reader on the same points written by
# ogr2ogr (GeoPackage; a PostgreSQL table). Prints seconds, records,
# vertices, checksum and peak memory (KB), fastest of five pairs of runs
# (RUNS; ours and OGR's one after the other), and the ratios ours / OGR
# (of the fastest, and the median of the pairs' time and processor time). The walk holds one page of rows at a time
# (CursorPageSize, 10,000), so our peak memory does not grow with the
# layer. BIN=path runs another build of bench_database_layer (to compare
# with an earlier one). The script starts its own PostgreSQL on 127.0.0.1
# and stops it on exit; ENGINES=sqlite runs the SQLite layers alone
# (no server started).
#   bash bench/database_families.sh [points]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_database_layer
bin=${BIN:-$bin}
N=${1:-200000}
ENGINES=${ENGINES:-sqlite pg}
bench_tmp
gcc -O2 -o "$tmp/ogr_read" bench/exchange_shp_ogr.c $(gdal-config --cflags) $(gdal-config --libs)
"$BUILD_DIR/bench/bench_exchange_shp" make points "$N" "$tmp/points"
pg=no
case " $ENGINES " in *" pg "*) pg=yes; bench_postgres ;; esac

# The connection file of a family's layer on an engine.
kvzls() {  # storage engine
  local dialect=$([ "$1" = Geomedia ] && echo MSSQL || ([ "$2" = sqlite ] && echo SQLITE || echo POSTGRESQL))
  local f="$tmp/$1-$2.kvzls"
  {
    printf '[RodadUVO Layer]\nStorage=%s\nDialect=%s\nLayer=P%s\n' "$1" "$dialect" "$(echo "$1" | tr a-z A-Z)"
    if [ "$2" = sqlite ]; then printf 'ADO=Provider=SQLite;Data Source=%s.sqlite\n' "$1"
    else printf 'DriverName=PostgreSQL\nHostName=127.0.0.1\nPort=%s\nDatabase=postgres\nUser_Name=%s\n' "$PORT" "$PGUSER_NAME"; fi
  } >"$f"
  echo "$f"
}


ogr2ogr -f GPKG "$tmp/ogr.gpkg" "$tmp/points.shp"
[ $pg = no ] || ogr2ogr -overwrite -f PostgreSQL PG:"$PGC" "$tmp/points.shp" -nln ogr_points
for engine in $ENGINES; do
  for storage in OpenGisBlob OpenGisNormalized Geomedia; do
    f=$(kvzls "$storage" "$engine")
    "$bin" import "$tmp/points.shp" "$f" >/dev/null
  done
done
[ $pg = no ] || psql "$PGC" -q -c "VACUUM ANALYZE" >/dev/null
# Ours and OGR's read one after the other, RUNS pairs (five by default),
# so that a change of the machine's load meets both sides of a pair alike:
# each side's fastest run with the ranges, then the ratio of the fastest,
# the pairs' ratios with their range and median, and the median of the
# pairs' ratios of processor seconds (user and system, every thread of the
# program; then of the timed part alone, the figure to set beside the
# time's). The same program runs at two speeds from run to run on a
# shared machine (a loop of fixed work takes 0.2 s or 0.4 s of processor
# time alike), so a single pair's ratio can be off by that much either
# way: the median of the pairs is the figure to read, the fastest beside
# it.
RUNS=${RUNS:-5}
# A command's line (its errors left out) with its processor seconds after it
# (the whole process's), then those of its timed part alone (CC_BENCH_CPU:
# each program tells them; OGR's process loads GDAL and its libraries
# before main, about a tenth of a second of processor time outside its
# timed part, which the whole process's seconds count against it).
with_cpu() {
  local TIMEFORMAT='%3U %3S' cpu part
  cpu=$( { time CC_BENCH_CPU=1 "$@" >"$tmp/line" 2>"$tmp/err"; } 2>&1 )
  part=$(sed -n 's/^processor seconds: //p' "$tmp/err" | tail -n 1)
  echo "$(cat "$tmp/line") $(awk '{ printf "%.3f", $1 + $2 }' <<<"$cpu") ${part:-0}"
}
pair_runs() {  # name ours-command... -- ogr-command...
  local name=$1 i o g ours=() ogr=()
  shift
  while [ "$1" != -- ]; do ours+=("$1"); shift; done
  shift
  : >"$tmp/pairs"
  for i in $(seq "$RUNS"); do
    o=$(with_cpu "${ours[@]}")
    g=$(with_cpu "$@")
    echo "$o|$g" >>"$tmp/pairs"
  done
  o=$(cut -d'|' -f1 "$tmp/pairs" | awk '{ if (NR == 1 || $1 < t) { t = $1; l = $0 }; m = (NR == 1 || $1 > m) ? $1 : m;
    k = (NR == 1 || $5 < k) ? $5 : k } END { split(l, a, " "); printf "%s %s %s %s %s (time %s..%s s)", t, a[2], a[3], a[4], k, t, m }')
  g=$(cut -d'|' -f2 "$tmp/pairs" | awk '{ if (NR == 1 || $1 < t) { t = $1; l = $0 }; m = (NR == 1 || $1 > m) ? $1 : m;
    k = (NR == 1 || $5 < k) ? $5 : k } END { split(l, a, " "); printf "%s %s %s %s %s (time %s..%s s)", t, a[2], a[3], a[4], k, t, m }')
  echo "$name ours: $o"
  echo "$name OGR:  $g"
  tr '|' ' ' <"$tmp/pairs" | awk -v n="$name" -v best="$(echo "$o" | cut -d' ' -f1,5) $(echo "$g" | cut -d' ' -f1,5)" '
    function median(a, k,   i, j, x) {
      for (i = 2; i <= k; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
      return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
    }
    { r = $1 / ($8 > 0 ? $8 : 0.001); w[NR] = r; c[NR] = $6 / ($13 > 0 ? $13 : 0.001)
      if ($7 > 0 && $14 > 0) p[++np] = $7 / $14
      if (NR == 1 || r < r0) r0 = r; if (NR == 1 || r > r1) r1 = r; v = v sprintf(" %.2f", r) }
    END { split(best, b, " "); printf "%s ratio ours/OGR: time %.2f (pairs%s; %.2f-%.2f; median %.2f) (target <= 1.2), processor time median %.2f (timed part %s), peak memory %.2f\n", n,
          b[1] / (b[3] > 0 ? b[3] : 0.001), v, r0, r1, median(w, NR), median(c, NR),
          np ? sprintf("%.2f", median(p, np)) : "-", b[2] / (b[4] > 0 ? b[4] : 1) }'
}
for engine in $ENGINES; do
  if [ $engine = sqlite ]; then src="$tmp/ogr.gpkg"; else src="PG:$PGC tables=ogr_points"; fi
  for storage in OpenGisBlob OpenGisNormalized Geomedia; do
    pair_runs "read $engine $storage" "$bin" read "$tmp/$storage-$engine.kvzls" -- "$tmp/ogr_read" "$src"
  done
done
same_work "yes (the same points in, the same records and vertices read back; the checksums of the two"
echo " sides differ as each sums the attributes as its reader gives them; OGR's SQLite target is"
echo " GeoPackage, ours each family's own tables on SQLite)"
