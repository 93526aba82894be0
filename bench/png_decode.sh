#!/usr/bin/env bash
# PNG decoding, ours against libpng on the same files: a 4096 x 4096 RGB
# picture (smooth shading with noise, as a photograph) and a 4096 x 4096
# 8-bit palette picture, both written by libpng with its default filters and
# compression. libpng decodes from memory with png_read_image in a small
# program compiled here against libpng-dev. Prints the best time of each and
# the ratio ours/libpng (below 1: ours is faster).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
bench_init bench_png_decode
RUNS=${RUNS:-7}
bench_tmp

cat >"$tmp/png_bench.c" <<'CEOF'
#include <math.h>
#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#define W 4096
#define H 4096
static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
static uint32_t seed = 12345;
static int noise(int amp) {
  seed = seed * 1103515245u + 12345u;
  return (int)((seed >> 16) % (2 * amp + 1)) - amp;
}
static int clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
static void write_png(const char* path, int palette) {
  FILE* f = fopen(path, "wb");
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, 0, 0, 0);
  png_infop info = png_create_info_struct(p);
  png_init_io(p, f);
  png_set_IHDR(p, info, W, H, 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (palette) {
    png_color pal[256];
    for (int i = 0; i < 256; ++i) {
      pal[i].red = (png_byte)i; pal[i].green = (png_byte)(255 - i); pal[i].blue = (png_byte)(i * 7);
    }
    png_set_PLTE(p, info, pal, 256);
  }
  png_write_info(p, info);
  png_bytep row = malloc(W * 3);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      double s = sin(x / 50.0) * cos(y / 70.0);
      if (palette) {
        row[x] = (png_byte)clamp((int)(128 + 100 * s) / 16 * 16 + ((x / 64 + y / 64) % 4) + (noise(20) == 0));
      } else {
        row[x * 3] = (png_byte)clamp((int)(128 + 80 * s) + noise(6));
        row[x * 3 + 1] = (png_byte)clamp((int)(100 + 60 * cos(x / 90.0)) + noise(6));
        row[x * 3 + 2] = (png_byte)clamp((int)(90 + 70 * sin(y / 40.0)) + noise(6));
      }
    }
    png_write_row(p, row);
  }
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  fclose(f);
  free(row);
}
typedef struct { const unsigned char* d; size_t n, pos; } src_t;
static void rd(png_structp p, png_bytep out, png_size_t n) {
  src_t* s = png_get_io_ptr(p);
  if (s->pos + n > s->n) png_error(p, "eof");
  memcpy(out, s->d + s->pos, n);
  s->pos += n;
}
static double time_decode(const char* path, int runs) {
  FILE* f = fopen(path, "rb");
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char* d = malloc(n);
  if (fread(d, 1, n, f) != (size_t)n) return -1;
  fclose(f);
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    double t0 = now_ms();
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, 0, 0, 0);
    png_infop info = png_create_info_struct(p);
    src_t s = {d, (size_t)n, 0};
    png_set_read_fn(p, &s, rd);
    png_read_info(p, info);
    size_t rb = png_get_rowbytes(p, info);
    png_uint_32 h = png_get_image_height(p, info);
    png_bytep img = malloc(rb * h);
    png_bytepp rows = malloc(h * sizeof(png_bytep));
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = img + y * rb;
    png_read_image(p, rows);
    png_read_end(p, NULL);
    png_destroy_read_struct(&p, &info, NULL);
    double t1 = now_ms();
    free(rows);
    free(img);
    if (t1 - t0 < best) best = t1 - t0;
  }
  free(d);
  return best;
}
int main(int argc, char** argv) {
  if (argc >= 3 && !strcmp(argv[1], "gen")) {
    char path[4096];
    snprintf(path, sizeof path, "%s/rgb.png", argv[2]);
    write_png(path, 0);
    snprintf(path, sizeof path, "%s/palette.png", argv[2]);
    write_png(path, 1);
    return 0;
  }
  if (argc >= 4 && !strcmp(argv[1], "time")) {
    printf("%.3f\n", time_decode(argv[2], atoi(argv[3])));
    return 0;
  }
  return 1;
}
CEOF
cc -O2 -o "$tmp/png_bench" "$tmp/png_bench.c" -lpng -lm
"$tmp/png_bench" gen "$tmp"

PNG_BENCH_DIR="$tmp" bench_run_ours
ours() { bench_ours "$1"; }
rgb=$(ours PngDecodeRgb)
pal=$(ours PngDecodePalette)
lrgb=$("$tmp/png_bench" time "$tmp/rgb.png" "$RUNS")
lpal=$("$tmp/png_bench" time "$tmp/palette.png" "$RUNS")

printf "%-26s %10s %10s %10s %8s\n" "4096 x 4096" "bytes" "ours ms" "libpng ms" ratio
printf "%-26s %10s %10.1f %10.1f %8.2f\n" "RGB 8-bit" "$(stat -c %s "$tmp/rgb.png")" "$rgb" "$lrgb" \
  "$(awk -v o="$rgb" -v t="$lrgb" 'BEGIN { print o / t }')"
printf "%-26s %10s %10.1f %10.1f %8.2f\n" "palette 8-bit" "$(stat -c %s "$tmp/palette.png")" "$pal" "$lpal" \
  "$(awk -v o="$pal" -v t="$lpal" 'BEGIN { print o / t }')"
echo "(best of $RUNS runs each, from memory; ratio < 1 means ours is faster)"
same_work "yes (the same files decoded whole from memory, one thread on both sides)"
