#!/usr/bin/env bash
# Point filters, ours against ImageMagick on the same 12-megapixel image.
# The benchmark program writes its image as a bitmap file; ImageMagick's
# operations are timed inside one process through its MagickWand library:
# the image decoded and copied before the clock, then the operation alone on
# the copy, the best of RUNS copies (ours likewise: best of its runs, each on
# a fresh copy). ImageMagick runs once with its default threads and once with
# one thread (MAGICK_THREAD_LIMIT=1); ours is one thread. Prints, per
# operation, our time, ImageMagick's and the ratio ours/theirs.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_point_filters
CONVERT=convert
[ -x /usr/bin/convert ] && CONVERT=/usr/bin/convert
command -v "$CONVERT" >/dev/null || { echo "ImageMagick convert not found" >&2; exit 1; }
RUNS=${RUNS:-5}

bench_tmp
CC_BENCH_WRITE_IMAGE="$tmp/plate.bmp" "$bin"

# The few MagickWand calls needed, declared here (the run-time library is
# installed with ImageMagick, its headers need not be): enums are int-sized,
# GRAYColorspace is 2, the quantum range is 65535 (Q16); convert reads
# "50%" of the range plus one.
cat >"$tmp/im_ops.c" <<'CEOF'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
typedef struct MagickWand MagickWand;
typedef int MagickBooleanType;
void MagickWandGenesis(void);
MagickWand* NewMagickWand(void);
MagickWand* CloneMagickWand(const MagickWand*);
MagickWand* DestroyMagickWand(MagickWand*);
MagickBooleanType MagickReadImage(MagickWand*, const char*);
MagickBooleanType MagickNegateImage(MagickWand*, MagickBooleanType);
MagickBooleanType MagickSetImageColorspace(MagickWand*, int);
MagickBooleanType MagickTransformImageColorspace(MagickWand*, int);
MagickBooleanType MagickThresholdImage(MagickWand*, double);
MagickBooleanType MagickWriteImage(MagickWand*, const char*);
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
/* im_ops <image> <negate|gray|threshold> <runs> [out]: best ms of the
   operation alone, each run on a fresh copy made before the clock. */
int main(int argc, char** argv) {
  MagickWandGenesis();
  MagickWand* src = NewMagickWand();
  if (!MagickReadImage(src, argv[1])) return 1;
  int runs = atoi(argv[3]);
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    MagickWand* w = CloneMagickWand(src);
    MagickSetImageColorspace(w, 13); /* sRGB, as "-set colorspace sRGB" */
    double t0 = now();
    MagickBooleanType ok = 0;
    if (!strcmp(argv[2], "negate")) ok = MagickNegateImage(w, 0);
    else if (!strcmp(argv[2], "gray")) ok = MagickTransformImageColorspace(w, 2);
    else if (!strcmp(argv[2], "threshold")) ok = MagickThresholdImage(w, 65536 * 0.5);
    double t1 = now();
    if (!ok) return 1;
    if (t1 - t0 < best) best = t1 - t0;
    if (argc > 4 && r == 0) MagickWriteImage(w, argv[4]);
    DestroyMagickWand(w);
  }
  printf("%.1f\n", best);
  return 0;
}
CEOF
WANDLIB=$(ls /usr/lib/*/libMagickWand-6.Q16.so.6 2>/dev/null | head -1)
[ -n "$WANDLIB" ] || { echo "libMagickWand-6.Q16 not found" >&2; exit 1; }
cc -O2 -o "$tmp/im_ops" "$tmp/im_ops.c" "$WANDLIB"

# Our times (ms) from the benchmark program's CSV output.
bench_run_ours --benchmark_filter='BM_(InvertColors|ConvertToGray|ApplyThreshold)$'
# Older benchmark libraries have no "min" aggregate: falls back to the mean.
ours_or_mean() { bench_ours "$1"; }

# Checks once that the library calls give what convert gives for the same
# operation (the pixels' signature), so that both sides do the same work.
same=yes
for op in "negate:-negate" "gray:-colorspace Gray" "threshold:-threshold 50%"; do
  "$tmp/im_ops" "$tmp/plate.bmp" "${op%%:*}" 1 "$tmp/lib.miff" >/dev/null
  # shellcheck disable=SC2086
  "$CONVERT" "$tmp/plate.bmp" ${op#*:} "$tmp/cli.miff"
  [ "$(identify -format '%#' "$tmp/lib.miff")" = "$(identify -format '%#' "$tmp/cli.miff")" ] || same="no (${op%%:*} differs from convert ${op#*:})"
done
im_op_ms() {  # im_op_ms <threads> <operation>
  if [ "$1" = one ]; then MAGICK_THREAD_LIMIT=1 "$tmp/im_ops" "$tmp/plate.bmp" "$2" "$RUNS"
  else "$tmp/im_ops" "$tmp/plate.bmp" "$2" "$RUNS"; fi
}
printf "%-30s %9s %13s %7s %13s %7s\n" operation "ours ms" "IM ms (all)" ratio "IM ms (1 thr)" ratio
row() {  # row <our benchmark name> <label> <ImageMagick operation>
  local name=$1 label=$2 op=$3
  local o a b
  o=$(ours_or_mean "$name")
  a=$(im_op_ms all "$op")
  b=$(im_op_ms one "$op")
  printf "%-30s %9.1f %13s %7.2f %13s %7.2f\n" "$label" "$o" "$a" \
    "$(awk -v o="$o" -v t="$a" 'BEGIN { print o / t }')" "$b" \
    "$(awk -v o="$o" -v t="$b" 'BEGIN { print o / t }')"
}
row InvertColors "InvertColors / -negate" negate
row ConvertToGray "ConvertToGray / -colorspace Gray" gray
row ApplyThreshold "ApplyThreshold / -threshold" threshold
echo "(the operations alone, decoding and copying untimed on both sides; ratio < 1 means ours"
echo " is faster; the 1-thread column compares one thread with one thread)"
echo "same work: $same (ImageMagick's library calls give the pixels its convert command gives;"
echo " ImageMagick works in 16-bit quanta, ours in 8-bit bytes; its threshold is 50 %, ours 127)"
