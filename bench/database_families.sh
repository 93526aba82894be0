#!/usr/bin/env bash
# The simple-features (blob and normalized storage) and warehouse SQL layers
# against OGR: a point shapefile (200,000 points by default, written by our
# writer, four attributes) imported into each family's layer on SQLite and
# on PostgreSQL, then every shape and attribute read back through the
# layer's cursor, beside OGR's C API reader on the same points written by
# ogr2ogr (GeoPackage; a PostgreSQL table). Prints seconds, records,
# vertices, checksum and peak memory (KB), fastest of three runs (RUNS),
# and the ratios ours / OGR. The walk holds one page of rows at a time
# (CursorPageSize, 10,000), so our peak memory does not grow with the
# layer. BIN=path runs another build of bench_database_layer (to compare
# with an earlier one). The script starts its own PostgreSQL on 127.0.0.1
# and stops it on exit.
#   bash bench/database_families.sh [points]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_database_layer
bin=${BIN:-$bin}
N=${1:-200000}
bench_tmp
gcc -O2 -o "$tmp/ogr_read" bench/exchange_shp_ogr.c $(gdal-config --cflags) $(gdal-config --libs)
"$BUILD_DIR/bench/bench_exchange_shp" make points "$N" "$tmp/points"
bench_postgres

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
ogr2ogr -overwrite -f PostgreSQL PG:"$PGC" "$tmp/points.shp" -nln ogr_points
for engine in sqlite pg; do
  for storage in OpenGisBlob OpenGisNormalized Geomedia; do
    f=$(kvzls "$storage" "$engine")
    "$bin" import "$tmp/points.shp" "$f" >/dev/null
  done
done
psql "$PGC" -q -c "VACUUM ANALYZE" >/dev/null
for engine in sqlite pg; do
  if [ $engine = sqlite ]; then ogr=$(runs_spread "$tmp/ogr_read" "$tmp/ogr.gpkg")
  else ogr=$(runs_spread "$tmp/ogr_read" PG:"$PGC tables=ogr_points"); fi
  echo "read $engine OGR: $ogr"
  for storage in OpenGisBlob OpenGisNormalized Geomedia; do
    ours=$(runs_spread "$bin" read "$tmp/$storage-$engine.kvzls")
    echo "read $engine $storage ours: $ours"
    runs_report "read $engine $storage" "$ours" "$ogr" 1.2
  done
done
same_work "yes (the same points in, the same records and vertices read back; the checksums of the two"
echo " sides differ as each sums the attributes as its reader gives them; OGR's SQLite target is"
echo " GeoPackage, ours each family's own tables on SQLite)"
