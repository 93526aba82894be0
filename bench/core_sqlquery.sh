#!/usr/bin/env bash
# The evaluator and SQLite on one million rows with the same filter, three
# passes each: prints the median time of each with the fastest and slowest
# pass, and the ratio ours/SQLite of the medians with the lowest and highest
# ratio of one pass (above 1: ours is slower). Times are processor times, so
# that other work on the machine does not count, and the passes of the two
# are interleaved so that a busy moment weighs on both alike.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_core_sqlquery
"$bin" --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true --benchmark_format=csv 2>/dev/null | awk -F, '
  function med(a) { return a[1] < a[2] ? (a[2] < a[3] ? a[2] : (a[1] < a[3] ? a[3] : a[1])) \
                                       : (a[1] < a[3] ? a[1] : (a[2] < a[3] ? a[3] : a[2])) }
  function lo(a) { return a[1] < a[2] ? (a[1] < a[3] ? a[1] : a[3]) : (a[2] < a[3] ? a[2] : a[3]) }
  function hi(a) { return a[1] > a[2] ? (a[1] > a[3] ? a[1] : a[3]) : (a[2] > a[3] ? a[2] : a[3]) }
  $1 == "\"BM_OursFilter\"" { ours[++n] = $4 }
  $1 == "\"BM_SqliteFilter\"" { lite[++m] = $4 }
  END {
    if (n != 3 || m != 3) { print "filter over 1e6 rows: missing passes" > "/dev/stderr"; exit 1 }
    for (i = 1; i <= 3; ++i) r[i] = ours[i] / lite[i]
    printf "filter over 1e6 rows: ours %.1f ms (%.1f-%.1f), SQLite %.1f ms (%.1f-%.1f), ratio %.2f (%.2f-%.2f)\n",
      med(ours), lo(ours), hi(ours), med(lite), lo(lite), hi(lite), med(ours) / med(lite), lo(r), hi(r)
  }'
same_work "yes (the same rows and filter, the same count; processor times, one thread on both sides)"
