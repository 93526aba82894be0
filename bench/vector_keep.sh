#!/usr/bin/env bash
# Keeping point shapes in memory, ours against OGR: N points (default
# 1,000,000) with a text, an integer, a real and a date each, made one by one
# in an in-memory layer as an import adds them, then walked once (every point
# and value). Ours: the in-memory vector layer (bench_vector_keep); OGR: a
# layer of its memory driver through the C API (vector_keep_ogr.c). Three
# passes of each, alternating; prints each side's seconds and peak resident
# memory (KB) as median [min, max], the bytes kept per point (peak less the
# peak of an empty run, over N), and the ratios ours / OGR of the medians
# (below 1: ours is faster or smaller).
#   bash bench/vector_keep.sh [N]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_vector_keep
N=${1:-1000000}
RUNS=${RUNS:-3}
bench_tmp
gcc -O2 -o "$tmp/ogr_keep" bench/vector_keep_ogr.c $(gdal-config --cflags) $(gdal-config --libs)

: >"$tmp/ours"; : >"$tmp/ogr"
for _ in $(seq "$RUNS"); do
  "$bin" "$N" >>"$tmp/ours"
  "$tmp/ogr_keep" "$N" >>"$tmp/ogr"
done
ours0=$("$bin" 0 | awk '{print $4}')
ogr0=$("$tmp/ogr_keep" 0 | awk '{print $4}')
counts=$(awk '{print $2}' "$tmp/ours" "$tmp/ogr" | sort -u | tr '\n' ' ')
[ "$counts" = "$N " ] || { echo "counts differ: $counts" >&2; exit 1; }

# median [min, max] of column c of a file of RUNS lines
stat3() { awk -v c="$2" '{print $c}' "$1" | sort -g | awk '{v[NR]=$1} END {
  printf "%s [%s, %s]", v[int((NR + 1) / 2)], v[1], v[NR]}'; }
med() { awk -v c="$2" '{print $c}' "$1" | sort -g | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'; }

echo "keeping $N points with 4 attributes, median [min, max] of $RUNS passes"
printf "%-6s %-28s %-34s %s\n" "" "seconds" "peak memory (KB)" "bytes a point"
for side in ours ogr; do
  base=$([ "$side" = ours ] && echo "$ours0" || echo "$ogr0")
  printf "%-6s %-28s %-34s %.0f\n" "$side" "$(stat3 "$tmp/$side" 1)" "$(stat3 "$tmp/$side" 4)" \
    "$(awk -v p="$(med "$tmp/$side" 4)" -v b="$base" -v n="$N" 'BEGIN{print (p - b) * 1024 / n}')"
done
printf "ratio ours/OGR: time %s, peak memory %s\n" \
  "$(ratio "$(med "$tmp/ours" 1)" "$(med "$tmp/ogr" 1)")" "$(ratio "$(med "$tmp/ours" 4)" "$(med "$tmp/ogr" 4)")"
same_work "yes (the same points and values made one by one and walked once; one thread on both sides)"
