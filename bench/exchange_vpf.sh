#!/usr/bin/env bash
# Vector product format reading over coverages of growing size: line
# feature classes of N roads (each with its edge of 2 to 6 points, a value
# description for f_code) written by tests/.../tools/make_vpf.py --big. Our
# layer is a cursor over the tables, so its peak memory should stay flat
# and its time grow linearly: the script prints each size's seconds and
# peak memory (KB), then the ratios of the largest coverage (100 times the
# smallest) to the smallest: time (linear: about 100) and memory (flat:
# about 1). OGR reads VPF only through OGDI, which needs a whole library
# (database and library headers, coverage catalogs) that these coverages do
# not have; where OGDI opens one (gltp:/vrf/...), its line is printed too.
#   SIZES="3000 30000 300000" bash bench/exchange_vpf.sh
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_exchange_vpf
SIZES=${SIZES:-"3000 30000 300000"}
bench_tmp
first="" last=""
for n in $SIZES; do
  /usr/bin/python3 tests/engine/formats/exchange/tools/make_vpf.py --big "$n" "$tmp/cov$n"
  cat "$tmp/cov$n"/* >/dev/null
  line=$(best "$bin" read "$tmp/cov$n/roadl.lft")
  echo "vpf ours N=$n: $line"
  [ -n "$first" ] || first=$line
  last=$line
  if ogrinfo -ro -q "gltp:/vrf$tmp/cov$n" >/dev/null 2>&1; then
    /usr/bin/time -f "%e s %M KB" ogrinfo -ro -q -al "gltp:/vrf$tmp/cov$n" 2>&1 >/dev/null | tail -1 |
      sed "s/^/vpf OGR N=$n: /"
  else
    echo "vpf OGR N=$n: not read (OGDI needs a whole library)"
  fi
done
awk -v a="$first" -v b="$last" 'BEGIN{split(a,x," "); split(b,y," ");
  printf "vpf largest/smallest: time %.1f, peak memory %.2f\n", y[1]/x[1], y[5]/x[5]}'
same_work "no peer figure: OGR reads VPF only through OGDI, which cannot open these coverages (no database or library headers); the ratios compare our largest coverage with our smallest"
