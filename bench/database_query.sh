#!/usr/bin/env bash
# Walks with an attribute query against OGR: a point shapefile (written by
# our writer: NAME "feature <i>", ID i, VALUE, DAY) imported into the
# own-schema layer on SQLite and on PostgreSQL, and by ogr2ogr into
# GeoPackage and PostgreSQL; then the shapes of each query counted through
# our layer's cursor and through OGR's reader with the same attribute
# filter. Each query also runs written so that the database is given none
# of it ("(NAME + '') LIKE ..." and the like: the layer alone evaluates it).
# The filters keep from one row to nine in ten (the last one evenly).
# Prints seconds, records, checksum and peak memory (KB), fastest of three
# runs (RUNS) with the range, and the ratios ours / OGR and pushed / alone
# (below 1: the first is faster), each beside its target (a filter sent to
# the database must not be slower than the layer alone). Starts its own
# PostgreSQL on 127.0.0.1
# and stops it on exit.
#   bash bench/database_query.sh [points]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_database_query
N=${1:-200000}
bench_tmp
gcc -O2 -o "$tmp/ogr_query" bench/database_query_ogr.c $(gdal-config --cflags) $(gdal-config --libs)
"$BUILD_DIR/bench/bench_exchange_shp" make points "$N" "$tmp/points"
import="$BUILD_DIR/bench/bench_database_layer"

bench_postgres
"$import" import "$tmp/points.shp" "$tmp/sqlite.kvzls" >/dev/null
"$import" import "$tmp/points.shp" "$tmp/pg.kvzls" >/dev/null
ogr2ogr -f GPKG "$tmp/ogr.gpkg" "$tmp/points.shp"
ogr2ogr -overwrite -f PostgreSQL PG:"$PGC" "$tmp/points.shp" -nln ogr_points
# One untimed walk of each layer first: the first reads of freshly written
# tables pay once for what the database settles on them (PostgreSQL marks
# the rows' visibility as it reads), and would be charged to whichever
# query came first.
for target in sqlite pg; do "$bin" walk "$tmp/$target.kvzls" "ID > 0" >/dev/null; done

# The fastest of RUNS runs, with the ranges (runs_spread, lib.sh).
best() { runs_spread "$@"; }
# ratio <name> <line> <line> <target>: the time's ratio beside its target.
ratio() {
  awk -v a="$2" -v b="$3" -v n="$1" -v t="$4" 'BEGIN{split(a,x," "); split(b,y," ");
    printf "%s: time %.2f (target <= %s), peak memory %.2f\n", n, x[1]/(y[1]>0?y[1]:0.001), t, x[5]/y[5]}'
}

# query for us | the same query written for the layer alone | OGR's filter
queries=(
  "NAME LIKE 'feature 1%'|(NAME + '') LIKE 'feature 1%'|NAME LIKE 'feature 1%'"
  "NAME = 'feature 4242'|(NAME + '') = 'feature 4242'|NAME = 'feature 4242'"
  "ID IN (5, 50, 500, 5000)|(ID + 0) IN (5, 50, 500, 5000)|ID IN (5, 50, 500, 5000)"
  "ID BETWEEN 1000 AND 2000|(ID + 0) BETWEEN 1000 AND 2000|ID BETWEEN 1000 AND 2000"
  "NOT NAME LIKE 'feature 1%'|NOT (NAME + '') LIKE 'feature 1%'|NOT NAME LIKE 'feature 1%'"
  "NOT NAME LIKE '%0'|NOT (NAME + '') LIKE '%0'|NOT NAME LIKE '%0'"
)
for target in sqlite pg; do
  for q in "${queries[@]}"; do
    IFS='|' read -r ours alone ogrq <<<"$q"
    if [ $target = sqlite ]; then src="$tmp/ogr.gpkg"; else src="PG:$PGC tables=ogr_points"; fi
    a=$(best "$bin" walk "$tmp/$target.kvzls" "$ours")
    b=$(best "$bin" walk "$tmp/$target.kvzls" "$alone")
    o=$(best "$tmp/ogr_query" "$src" "$ogrq")
    echo "$target [$ours] ours: $a"
    echo "$target [$ours] alone: $b"
    echo "$target [$ours] OGR: $o"
    ratio "$target [$ours] ours/OGR" "$a" "$o" 1.2
    ratio "$target [$ours] pushed/alone" "$a" "$b" 1.0
  done
done
# Inside a transaction the program began on its own connection (no
# streams beside it; a page that sends a condition goes under a
# savepoint): pushed against alone there.
for q in "NAME LIKE '%7'|(NAME + '') LIKE '%7'" "NAME LIKE 'feature 1%'|(NAME + '') LIKE 'feature 1%'"; do
  IFS='|' read -r ours alone <<<"$q"
  a=$(best "$bin" walk-in-transaction "$tmp/pg.kvzls" "$ours")
  b=$(best "$bin" walk-in-transaction "$tmp/pg.kvzls" "$alone")
  echo "pg in a transaction [$ours] ours: $a"
  echo "pg in a transaction [$ours] alone: $b"
  ratio "pg in a transaction [$ours] pushed/alone" "$a" "$b" 1.0
done
# Our walks read on a connection beside the main one where they can.
bench_threads "sqlite walk ours [NAME LIKE], threads" "$bin" walk "$tmp/sqlite.kvzls" "NAME LIKE 'feature 1%'"
bench_threads "pg walk ours [NAME LIKE], threads" "$bin" walk "$tmp/pg.kvzls" "NAME LIKE 'feature 1%'"
same_work "yes (the same records and checksum for the same filter; OGR reads GeoPackage and its own"
echo " PostgreSQL table on one connection; ours may read beside: processor time and a"
echo " one-processor run above; 'alone' rows are ours without the database's help, not OGR's)"
