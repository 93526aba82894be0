#!/usr/bin/env bash
# TIFF LZW decoding, ours against libtiff on the same files: an 8192 x 8192
# UInt16 elevation grid (smooth relief with noise, as a DEM), written by
# libtiff in strips of 8 rows with LZW, once without and once with the
# horizontal predictor; and a 2880 x 1200 8-bit grey photograph-like page in
# strips of 2 rows, as GDAL writes such pages. libtiff decodes every strip with
# TIFFReadEncodedStrip in a small program compiled here against libtiff-dev.
# Prints the best processor time of each (both sides measure the process's
# CPU time, so that other work on the machine does not count) and the ratio
# ours/libtiff (below 1: ours is faster).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_tiff_decode
RUNS=${RUNS:-5}
bench_tmp

cat >"$tmp/tiff_bench.c" <<'CEOF'
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>
#include <time.h>
#define W 8192
#define H 8192
#define RPS 8
static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
static uint32_t seed = 12345;
static int noise(int amp) {
  seed = seed * 1103515245u + 12345u;
  return (int)((seed >> 16) % (2 * amp + 1)) - amp;
}
/* An 8-bit grey photograph-like page as GDAL writes it (2880 x 1200, LZW,
   strips of 2 rows): smooth shading, edges and sensor noise. */
static void write_tiff8(const char* path) {
  const int w = 2880, h = 1200;
  TIFF* t = TIFFOpen(path, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
  uint8_t* row = malloc(w);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double v = 120 + 60 * sin(x / 150.0) * cos(y / 90.0) + ((x / 240 + y / 200) % 2) * 40 + noise(3);
      row[x] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    TIFFWriteScanline(t, row, y, 0);
  }
  free(row);
  TIFFClose(t);
}
static void write_tiff(const char* path, int predictor) {
  TIFF* t = TIFFOpen(path, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  if (predictor) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, RPS);
  uint16_t* row = malloc(W * 2);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x)
      row[x] = (uint16_t)(1500 + 700 * sin(x / 300.0) * cos(y / 410.0) + 200 * sin((x + y) / 97.0) + noise(2));
    TIFFWriteScanline(t, row, y, 0);
  }
  free(row);
  TIFFClose(t);
}
static double time_decode(const char* path, int runs) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    TIFF* t = TIFFOpen(path, "r");
    tmsize_t n = TIFFStripSize(t);
    uint8_t* buf = malloc(n);
    double t0 = now_ms();
    uint32_t strips = TIFFNumberOfStrips(t);
    volatile uint8_t sink = 0;
    for (uint32_t s = 0; s < strips; ++s) {
      if (TIFFReadEncodedStrip(t, s, buf, -1) < 0) return -1;
      sink ^= buf[0];
    }
    double t1 = now_ms();
    free(buf);
    TIFFClose(t);
    if (t1 - t0 < best) best = t1 - t0;
  }
  return best;
}
int main(int argc, char** argv) {
  char path[4096];
  if (argc >= 3 && !strcmp(argv[1], "gen")) {
    snprintf(path, sizeof path, "%s/lzw.tif", argv[2]);
    write_tiff(path, 0);
    snprintf(path, sizeof path, "%s/lzw_pred.tif", argv[2]);
    write_tiff(path, 1);
    snprintf(path, sizeof path, "%s/lzw8.tif", argv[2]);
    write_tiff8(path);
    return 0;
  }
  if (argc >= 4 && !strcmp(argv[1], "time")) {
    printf("%.3f\n", time_decode(argv[2], atoi(argv[3])));
    return 0;
  }
  return 1;
}
CEOF
cc -O2 -o "$tmp/tiff_bench" "$tmp/tiff_bench.c" -ltiff -lm
"$tmp/tiff_bench" gen "$tmp"

TIFF_BENCH_DIR="$tmp" bench_run_ours
ours() { bench_ours "$1" 4; }
plain=$(ours TiffLzwRows)
pred=$(ours TiffLzwPredictorRows)
vals=$(ours TiffLzwGridValues)
lplain=$("$tmp/tiff_bench" time "$tmp/lzw.tif" "$RUNS")
lpred=$("$tmp/tiff_bench" time "$tmp/lzw_pred.tif" "$RUNS")
grey=$(ours TiffLzw8BitRows)
lgrey=$("$tmp/tiff_bench" time "$tmp/lzw8.tif" "$RUNS")

printf "%-34s %10s %10s %10s %8s\n" "8192 x 8192 UInt16" "bytes" "ours ms" "libtiff ms" ratio
printf "%-34s %10s %10.1f %10.1f %8.2f\n" "LZW" "$(stat -c %s "$tmp/lzw.tif")" "$plain" "$lplain" \
  "$(awk -v o="$plain" -v t="$lplain" 'BEGIN { print o / t }')"
printf "%-34s %10s %10.1f %10.1f %8.2f\n" "LZW, predictor 2" "$(stat -c %s "$tmp/lzw_pred.tif")" "$pred" "$lpred" \
  "$(awk -v o="$pred" -v t="$lpred" 'BEGIN { print o / t }')"
printf "%-34s %10s %10.1f %10.1f %8.2f\n" "LZW, rows as grid values (ours)" "" "$vals" "$lplain" \
  "$(awk -v o="$vals" -v t="$lplain" 'BEGIN { print o / t }')"
printf "%-34s %10s %10.1f %10.1f %8.2f\n" "2880 x 1200 8-bit grey, LZW" "$(stat -c %s "$tmp/lzw8.tif")" "$grey" "$lgrey" \
  "$(awk -v o="$grey" -v t="$lgrey" 'BEGIN { print o / t }')"
echo "(best of $RUNS runs each, CPU time, from the file; ratio < 1 means ours is faster)"
same_work "yes (every strip of the same files decoded; processor times, one thread on both sides)"
