# Set-up and result reading shared by the bench scripts. A script sources it
# first thing, before changing folder:
#   . "$(dirname "$0")/lib.sh"
#   bench_init bench_<name>     # repository root, BUILD_DIR, bin
#   bench_tmp                   # scratch folder $tmp, removed on exit

# Goes to the repository root and sets BUILD_DIR and bin, the benchmark
# program of that name, which must have been built.
bench_init() {
  cd "$(dirname "$0")/.."
  BUILD_DIR=${BUILD_DIR:-build-bench}
  bin="$BUILD_DIR/bench/$1"
  [ -x "$bin" ] || { echo "missing $bin (build with -DCC_BUILD_BENCH=ON)" >&2; exit 1; }
}

# A scratch folder in $tmp, removed when the script ends.
bench_tmp() {
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
}

# Runs the benchmark program RUNS times over (extra options after), its
# aggregates as CSV into $tmp/ours.csv.
bench_run_ours() {
  "$bin" --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true \
    --benchmark_format=csv "$@" 2>/dev/null >"$tmp/ours.csv"
}

# Our time for BM_<name> from $tmp/ours.csv: the minimum of the runs, or the
# mean where the benchmark library has no "min" aggregate. The column is 3
# (real time, the default) or 4 (processor time).
bench_ours() {
  local v col=${2:-3}
  v=$(awk -F, -v n="\"BM_$1_min\"" -v c="$col" '$1 == n { printf "%.3f", $c }' "$tmp/ours.csv")
  [ -n "$v" ] || v=$(awk -F, -v n="\"BM_$1_mean\"" -v c="$col" '$1 == n { printf "%.3f", $c }' "$tmp/ours.csv")
  echo "$v"
}

# The value of key=<number> in a result line: field "<line>" key.
field() { sed -n "s/.*$2=\([0-9.]*\).*/\1/p" <<<"$1"; }
# a / b to two places, "-" where b is not above 0 (a script may define its own).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# The fastest of RUNS runs (three by default) of a command whose output
# line starts with its seconds: that line.
best() {
  local line best_line="" best_t=""
  for _ in $(seq "${RUNS:-3}"); do
    line=$("$@")
    t=${line%% *}
    if [ -z "$best_t" ] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t; best_line=$line; fi
  done
  echo "$best_line"
}

# RUNS runs (three by default) of a command whose line reads "<seconds>
# <records> <vertices> <checksum> <peak KB>": the smallest time and the
# smallest peak, with the counts and checksum of the first run, then the
# range of all runs for each.
runs_spread() {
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

# The ratios ours / peer of two such lines: runs_report <name> <ours>
# <peer> [<target>], the time's target (the most it may be) beside it.
runs_report() {
  awk -v a="$2" -v b="$3" -v n="$1" -v t="${4:-}" 'BEGIN{split(a,x," "); split(b,y," ");
    printf "%s ratio ours/OGR: time %.2f%s, peak memory %.2f\n", n, x[1]/(y[1]>0?y[1]:0.001),
      (t == "" ? "" : " (target <= " t ")"), x[5]/y[5]}'
}

# For the plate photograph benchmarks: PY, a python3 with cv2 (exits
# without it), and CC_BENCH_PLATE, where unset, plates/plate2.jpg of the
# shared folder.
bench_plate_cv() {
  PY=/usr/bin/python3
  "$PY" -c 'import cv2' 2>/dev/null || { echo "python3-opencv is needed (/usr/bin/python3)" >&2; exit 1; }
  if [ -z "${CC_BENCH_PLATE:-}" ]; then
    for d in ../shared /work/shared; do
      [ -f "$d/plates/plate2.jpg" ] && { export CC_BENCH_PLATE="$d/plates/plate2.jpg"; break; }
    done
  fi
}

# Writes the photograph as $tmp/plate.bmp for the peer tool, and runs our
# circle counting once: its edge pixels in edges, its circles in circles.
bench_plate_hough() {
  CC_BENCH_WRITE_IMAGE="$tmp/plate.bmp" "$bin"
  CC_BENCH_ONLY=hough "$bin" >"$tmp/ours_hough.txt"
  edges=$(awk '$1 == "edges:" { print $2 }' "$tmp/ours_hough.txt")
  circles=$(awk '$1 == "circles:" { print $2 }' "$tmp/ours_hough.txt")
}

# For the readers beside OGR: bench_pairs FILE reads the file with ours
# ($bin read) and with $tmp/ogr_read one after the other RUNS times (three
# by default), so that each pair meets about the same load of a shared machine; prints every
# run (seconds, shapes, vertices, checksum, peak KB, processor seconds) and
# the ratios ours / OGR of each pair, their minimum and maximum (below 1:
# ours is faster or smaller); then the user and system seconds of both
# sides over all runs.
bench_timed() {
  /usr/bin/time -f "%U %S" -o "$tmp/cpu" "$@" >"$tmp/line"
  awk 'NR == FNR { line = $0; next } { printf "%s %.2f\n", line, $(NF - 1) + $NF }' "$tmp/line" "$tmp/cpu"
}
# bench_pair_runs FILE: the runs alone, each pair's lines in $tmp/pairs
# (ours then OGR's line) and their user and system seconds in $tmp/cpus.
bench_pair_runs() {
  local i o g
  : >"$tmp/pairs"
  : >"$tmp/cpus"
  for i in $(seq "${RUNS:-3}"); do
    o=$(bench_timed "$bin" read "$1")
    ou=$(cat "$tmp/cpu")
    g=$(bench_timed "$tmp/ogr_read" "$1")
    gu=$(cat "$tmp/cpu")
    echo "run $i ours: $o (user ${ou% *} s, system ${ou#* } s)"
    echo "run $i OGR:  $g (user ${gu% *} s, system ${gu#* } s)"
    echo "$o $g" >>"$tmp/pairs"
    echo "$ou $gu" >>"$tmp/cpus"
  done
}
bench_pairs() {
  bench_pair_runs "$1"
  awk '{ w = $1 / $7; c = $6 / $12; m = $5 / $11
         if (NR == 1 || w < w0) w0 = w; if (NR == 1 || w > w1) w1 = w
         if (NR == 1 || c < c0) c0 = c; if (NR == 1 || c > c1) c1 = c
         if (NR == 1 || m < m0) m0 = m; if (NR == 1 || m > m1) m1 = m }
       END { printf "ratio ours/OGR (min-max of %d runs): wall time %.2f-%.2f, processor time %.2f-%.2f, peak memory %.2f-%.2f\n", NR, w0, w1, c0, c1, m0, m1 }' "$tmp/pairs"
  # The processor time split: user and system seconds of each side, summed
  # over the runs, and their ratios.
  awk '{ ou += $1; os += $2; gu += $3; gs += $4 }
       END { printf "processor time of the %d runs: ours user %.2f s + system %.2f s = %.2f s, OGR user %.2f s + system %.2f s = %.2f s; ratio user %.2f, system %.2f, total %.2f\n",
             NR, ou, os, ou + os, gu, gs, gu + gs, (gu > 0 ? ou / gu : 0), (gs > 0 ? os / gs : 0), (gu + gs > 0 ? (ou + os) / (gu + gs) : 0) }' "$tmp/cpus"
}

# A PostgreSQL server of the script's own in $tmp/pg, on 127.0.0.1 and a
# free port, run as the user postgres when the script runs as root; stopped
# (and $tmp removed) when the script ends. Sets PGC, the libpq connection
# text, and writes $tmp/sqlite.kvzls and $tmp/pg.kvzls, the own-schema
# layer POINTS on a SQLite file ours.sqlite beside them and on the server.
bench_postgres() {
  PGBIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
  as_pg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
  pgdir="$tmp/pg"
  mkdir -p "$pgdir"
  chmod 755 "$tmp"
  [ "$(id -u)" = 0 ] && chown postgres "$pgdir"
  PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  PGUSER_NAME=$([ "$(id -u)" = 0 ] && echo postgres || id -un)
  as_pg "$PGBIN/initdb" -D "$pgdir/data" -A trust -U "$PGUSER_NAME" -E UTF8 --locale=C --no-sync >/dev/null
  as_pg "$PGBIN/pg_ctl" -D "$pgdir/data" -l "$pgdir/log" -w \
    -o "-c listen_addresses=127.0.0.1 -p $PORT -k $pgdir -c fsync=off" start >/dev/null
  trap 'as_pg "$PGBIN/pg_ctl" -D "$pgdir/data" stop -m immediate >/dev/null 2>&1; rm -rf "$tmp"' EXIT
  PGC="host=127.0.0.1 port=$PORT user=$PGUSER_NAME dbname=postgres"
  cat >"$tmp/sqlite.kvzls" <<INI
[RodadUVO Layer]
Storage=Native
Dialect=SQLITE
Layer=POINTS
ADO=Provider=SQLite;Data Source=ours.sqlite
INI
  cat >"$tmp/pg.kvzls" <<INI
[RodadUVO Layer]
Storage=Native
Dialect=POSTGRESQL
Layer=POINTS
DriverName=PostgreSQL
HostName=127.0.0.1
Port=$PORT
Database=postgres
User_Name=$PGUSER_NAME
INI
}

# For work spread over threads or side connections: one more run of a
# command (a program, not a shell function) with its wall and processor
# seconds (user + system of all its threads; a database server's own
# processes are not counted), then one pinned to a single processor
# (taskset), which shows what the threads win. Prints
# "<label>: wall W s, processor P s; on one processor: wall W1 s".
bench_threads() {
  local label=$1 cpu one first
  shift
  first=$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')
  cpu=$(/usr/bin/time -f "%e %U %S" "$@" 2>&1 >/dev/null | tail -1)
  one=$(/usr/bin/time -f "%e" taskset -c "$first" "$@" 2>&1 >/dev/null | tail -1)
  awk -v c="$cpu" -v o="$one" -v l="$label" 'BEGIN { split(c, x, " ")
    printf "%s: wall %.2f s, processor %.2f s; on one processor: wall %.2f s\n", l, x[1], x[2] + x[3], o }'
}

# The median, minimum and maximum of numbers, one a line: "median (min-max)";
# and the median alone.
spread() { sort -g | awk '{ v[NR] = $1 } END { printf "%s (%s-%s)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The line every script ends with: whether both sides do the same work.
same_work() { echo "same work: $*"; }
