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

spread() {  # RUNS runs: the smallest time and peak, the first run's counts, the ranges
  local line first="" times="" kbs=""
  for _ in $(seq "${RUNS:-3}"); do
    line=$("$@")
    [ -n "$first" ] || first=$line
    times="$times ${line%% *}"; kbs="$kbs ${line##* }"
  done
  awk -v t="$times" -v k="$kbs" -v f="$first" 'BEGIN{n=split(t,a," "); split(k,b," "); split(f,c," ");
    mt=a[1]; Mt=a[1]; mk=b[1]; Mk=b[1];
    for(i=2;i<=n;i++){ if(a[i]+0<mt+0)mt=a[i]; if(a[i]+0>Mt+0)Mt=a[i]; if(b[i]+0<mk+0)mk=b[i]; if(b[i]+0>Mk+0)Mk=b[i] }
    printf "%s %s %s %s %s (time %s..%s s, peak %s..%s KB)\n", mt, c[2], c[3], c[4], mk, mt, Mt, mk, Mk}'
}
report() {
  awk -v a="$2" -v b="$3" -v n="$1" 'BEGIN{split(a,x," "); split(b,y," ");
    printf "%s ratio ours/OGR: time %.2f, peak memory %.2f\n", n, x[1]/y[1], x[5]/y[5]}'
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
  if [ $engine = sqlite ]; then ogr=$(spread "$tmp/ogr_read" "$tmp/ogr.gpkg")
  else ogr=$(spread "$tmp/ogr_read" PG:"$PGC tables=ogr_points"); fi
  echo "read $engine OGR: $ogr"
  for storage in OpenGisBlob OpenGisNormalized Geomedia; do
    ours=$(spread "$bin" read "$tmp/$storage-$engine.kvzls")
    echo "read $engine $storage ours: $ours"
    report "read $engine $storage" "$ours" "$ogr"
  done
done
same_work "yes (the same points in, the same records and vertices read back; the checksums of the two"
echo " sides differ as each sums the attributes as its reader gives them; OGR's SQLite target is"
echo " GeoPackage, ours each family's own tables on SQLite)"
