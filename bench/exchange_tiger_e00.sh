#!/usr/bin/env bash
# TIGER/Line and Arc/Info export reading, ours against OGR's C API: a
# 1,000,000-chain TIGER/Line set (one shape-point record, a place and a ZIP+4
# add-on each) and an export file of 300,000 arcs with their attribute
# table, both written by the bench program. Each side reads every shape and
# every attribute of the chains or arcs layer; the script prints seconds,
# records, vertices, checksum and peak memory (KB) of each (TIGER: every
# run of three pairs with its processor time, and the lowest and highest
# ratios; the export file: the fastest of three runs), and the ratios
# ours / OGR (below 1: ours is faster or smaller). The checksums
# differ: OGR reads TIGER's address flags, ZIP and place codes with other
# types, and has no place names and add-ons on its chains.
#   bash bench/exchange_tiger_e00.sh [chains] [arcs]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_exchange_tiger_e00
NT=${1:-1000000}
NE=${2:-300000}
bench_tmp
gcc -O2 -o "$tmp/ogr_read" bench/exchange_shp_ogr.c $(gdal-config --cflags) $(gdal-config --libs)

"$bin" make tiger "$NT" "$tmp/TGR99001"
"$bin" make e00 "$NE" "$tmp/cover.e00"

# TIGER: RUNS pairs (three by default), each side in turn, with processor
# time, and the ratios' lowest and highest.
echo "tiger:"
bench_pairs "$tmp/TGR99001.RT1"
for pair in "e00 cover.e00?arc cover.e00"; do
  set -- $pair
  ours=$(best "$bin" read "$tmp/$2")
  ogr=$(best "$tmp/ogr_read" "$tmp/$3" 2>/dev/null)
  echo "$1 ours: $ours"
  echo "$1 OGR:  $ogr"
  awk -v a="$ours" -v b="$ogr" -v n="$1" 'BEGIN{split(a,x," "); split(b,y," ");
    printf "%s ratio ours/OGR: time %.2f, peak memory %.2f\n", n, x[1]/y[1], x[5]/y[5]}'
done
same_work "yes in reading (every chain or arc with its attributes, one thread on both sides); the"
echo " TIGER checksums differ because OGR types some fields otherwise and has no place names"
