#!/usr/bin/env bash
# The evaluator and SQLite on one million rows with the same filter; prints
# both times and the ratio ours/SQLite (above 1: ours is slower).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_core_sqlquery
"$bin" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_format=csv \
  2>/dev/null | awk -F, '
  $1 == "\"BM_OursFilter_mean\"" { ours = $3 }
  $1 == "\"BM_SqliteFilter_mean\"" { lite = $3 }
  END { printf "filter over 1e6 rows: ours %.1f ms, SQLite %.1f ms, ratio %.2f\n", ours, lite, ours / lite }'
