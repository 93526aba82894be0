#!/usr/bin/env bash
# Two processes adding 10,000 shapes each to one own-schema layer at once,
# on SQLite and on PostgreSQL, over both back-ends: every shape stored once
# under a uid of its own (the suite runs the same test with 1,000 each).
# Prints the test's lines with the seconds each run took; no peer tool
# does this, so there is no ratio.
#   bash bench/database_uids.sh [shapes per process]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
bin="$BUILD_DIR/tests/engine/database/test_database"
[ -x "$bin" ] || { echo "missing $bin (build the tests first)" >&2; exit 1; }
CC_SQL_WRITER_SHAPES=${1:-10000} "$bin" --gtest_filter='*TwoProcessesAddingShapesGetDistinctUids*'
same_work "no peer: no ratio (two processes at once on each back-end, wall time of the test)"
