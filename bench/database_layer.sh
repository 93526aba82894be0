#!/usr/bin/env bash
# Database layers against OGR: a 1,000,000-point shapefile (written by our
# writer, four attributes) imported into the own-schema layer on SQLite and
# on PostgreSQL, beside ogr2ogr to GeoPackage and to PostgreSQL; then every
# shape and attribute read back, beside OGR's C API reader on the same
# targets (both read the fields by position: ours binds each field once;
# a run reading them by name per shape is printed too). Prints seconds,
# records, vertices, checksum and peak memory (KB),
# fastest of three runs (RUNS), and the ratios ours / OGR (below 1: ours is
# faster). The reads run once the server has vacuumed and analysed what the
# imports wrote (both sides alike: a fresh table's first scans otherwise
# pay for the vacuum that starts on its own meanwhile). Our reads are also
# run in pages only (CC_BENCH_PAGES=1), the way walks read before they read
# the two tables apart, for comparison; and our PostgreSQL import in one
# session (CC_BENCH_ONE_SESSION=1), the way it loaded and indexed the tables
# before it did so on connections beside its own. The script starts its own
# PostgreSQL on 127.0.0.1 (as the user postgres when run as root) and stops
# it on exit; TARGETS=sqlite runs the SQLite rows alone, without a server.
#   bash bench/database_layer.sh [points]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_database_layer
N=${1:-1000000}
bench_tmp
gcc -O2 -o "$tmp/ogr_read" bench/exchange_shp_ogr.c $(gdal-config --cflags) $(gdal-config --libs)
"$BUILD_DIR/bench/bench_exchange_shp" make points "$N" "$tmp/points"

TARGETS=${TARGETS:-sqlite pg}
with_pg() { case " $TARGETS " in *" pg "*) return 0;; *) return 1;; esac; }
if with_pg; then
  bench_postgres
else
  printf '[RodadUVO Layer]\nStorage=Native\nDialect=SQLITE\nLayer=POINTS\nADO=Provider=SQLite;Data Source=ours.sqlite\n' \
    >"$tmp/sqlite.kvzls"
fi

timed() {  # seconds and peak KB of a command, as "<s> 0 0 0 <kb>"
  /usr/bin/time -f "%e 0 0 0 %M" "$@" 2>&1 >/dev/null | tail -1
}
ogr_gpkg() { rm -f "$tmp/ogr.gpkg"; timed ogr2ogr -f GPKG "$tmp/ogr.gpkg" "$tmp/points.shp"; }
ogr_pg() { timed ogr2ogr -overwrite -f PostgreSQL PG:"$PGC" "$tmp/points.shp" -nln ogr_points; }
ours_sqlite() { rm -f "$tmp/ours.sqlite"; "$bin" import "$tmp/points.shp" "$tmp/sqlite.kvzls"; }
ours_pg() { "$bin" import "$tmp/points.shp" "$tmp/pg.kvzls"; }

# The fastest of RUNS runs, with the ranges (runs_spread, lib.sh).
best() { runs_spread "$@"; }

for target in $TARGETS; do
  if [ $target = sqlite ]; then ours=$(best ours_sqlite); ogr=$(best ogr_gpkg);
  else ours=$(best ours_pg); ogr=$(best ogr_pg); fi
  echo "insert $target ours: $ours"
  echo "insert $target OGR:  $ogr"
  runs_report "insert $target" "$ours" "$ogr"
done
if with_pg; then
one=$(best env CC_BENCH_ONE_SESSION=1 "$bin" import "$tmp/points.shp" "$tmp/pg.kvzls")
echo "insert pg ours in one session: $one"; runs_report "insert pg in one session" "$one" "$ogr"
psql "$PGC" -q -c "VACUUM ANALYZE" >/dev/null
fi
pages() { CC_BENCH_PAGES=1 "$@"; }
ours=$(best "$bin" read "$tmp/sqlite.kvzls"); ogr=$(best "$tmp/ogr_read" "$tmp/ogr.gpkg")
paged=$(best pages "$bin" read "$tmp/sqlite.kvzls")
echo "read sqlite ours: $ours"; echo "read sqlite OGR (GPKG): $ogr"; runs_report "read sqlite" "$ours" "$ogr" 1.2
echo "read sqlite ours in pages only: $paged"; runs_report "read sqlite in pages only" "$paged" "$ogr" 1.2
named=$(best pages env CC_BENCH_BY_NAME=1 "$bin" read "$tmp/sqlite.kvzls")
echo "read sqlite ours in pages only, fields by name: $named"; runs_report "read sqlite in pages only, by name" "$named" "$ogr"
if with_pg; then
ours=$(best "$bin" read "$tmp/pg.kvzls"); ogr=$(best "$tmp/ogr_read" PG:"$PGC tables=ogr_points")
paged=$(best pages "$bin" read "$tmp/pg.kvzls")
echo "read pg ours: $ours"; echo "read pg OGR: $ogr"; runs_report "read pg" "$ours" "$ogr" 1.2
echo "read pg ours in pages only: $paged"; runs_report "read pg in pages only" "$paged" "$ogr"
named=$(best pages env CC_BENCH_BY_NAME=1 "$bin" read "$tmp/pg.kvzls")
echo "read pg ours in pages only, fields by name: $named"; runs_report "read pg in pages only, by name" "$named" "$ogr"
fi
# A window search: the features of a window in the middle of the layer
# (a tenth of its width and height, about 1 % of the points), ours through
# the layer's cursor with that extent, OGR's through its spatial filter;
# both use the database's spatial index (the database tests read the
# EXPLAIN of our statements: on SQLite the R-tree beside the geometry
# table, then the rows by their key). The issue's bound: within 2 x OGR.
# Then a window of 90 % of the layer's area, where our walk reads the
# table in uid order instead (it must not be slower than before the index).
window_of() {  # the middle of the layer, a share of its width and height
  ogrinfo -ro -so -al "$tmp/points.shp" | awk -v f="$1" -F'[(), ]+' '/^Extent:/{
    w=$5-$2; h=$6-$3; m=(1-f)/2; printf "%.6f %.6f %.6f %.6f", $2+m*w, $3+m*h, $5-m*w, $6-m*h}'
}
window=$(window_of 0.1)
echo "window: $window"
ours=$(best env CC_BENCH_WINDOW="$window" "$bin" read "$tmp/sqlite.kvzls")
ogr=$(best env CC_BENCH_WINDOW="$window" "$tmp/ogr_read" "$tmp/ogr.gpkg")
echo "window sqlite ours: $ours"; echo "window sqlite OGR (GPKG): $ogr"; runs_report "window sqlite" "$ours" "$ogr"
large=$(window_of 0.948683)
echo "window of 90 %: $large"
ours=$(best env CC_BENCH_WINDOW="$large" "$bin" read "$tmp/sqlite.kvzls")
ogr=$(best env CC_BENCH_WINDOW="$large" "$tmp/ogr_read" "$tmp/ogr.gpkg")
echo "window sqlite 90 % ours: $ours"; echo "window sqlite 90 % OGR (GPKG): $ogr"
runs_report "window sqlite 90 %" "$ours" "$ogr"
if with_pg; then
ours=$(best env CC_BENCH_WINDOW="$window" "$bin" read "$tmp/pg.kvzls")
ogr=$(best env CC_BENCH_WINDOW="$window" "$tmp/ogr_read" PG:"$PGC tables=ogr_points")
echo "window pg ours: $ours"; echo "window pg OGR: $ogr"; runs_report "window pg" "$ours" "$ogr"
fi
# Our imports and reads use connections beside the main one (threads of
# ours; PostgreSQL's server processes are not in our processor time).
if with_pg; then bench_threads "insert pg ours, threads" "$bin" import "$tmp/points.shp" "$tmp/pg.kvzls"; fi
bench_threads "read sqlite ours, threads" "$bin" read "$tmp/sqlite.kvzls"
if with_pg; then bench_threads "read pg ours, threads" "$bin" read "$tmp/pg.kvzls"; fi
same_work "yes (the same shapefile in, the same records and vertices read back; the checksums of"
echo " the two sides differ (each side sums the attributes as its reader gives them; each is the"
echo " same on both back-ends); OGR's SQLite target is GeoPackage, ours its own schema; OGR one connection and"
echo " one thread, ours with side connections: processor time and a one-processor run above)"
