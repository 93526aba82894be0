/* libtiff's side of the per-row comparison of tiff_open.sh: decodes, with
   TIFFReadEncodedStrip, the strips holding the rows our open samples for a
   grid's value range (min(height, 900) rows at even steps, starting half a
   step in), each strip once, in order; RUNS passes, each printed as
   "cpu-ms strips rows stored-bytes decoded-bytes" (processor time of the
   decoding loop alone; the file is opened before the clock, as ours is).
   With a third argument "gdal", the strips are those GDAL's approximate
   statistics read instead (every sqrt(strips)-th, as the GDAL peer counts
   them), to show what its decoding costs within its open. Built by the
   script against libtiff-dev. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>
#include <time.h>

static double cpu_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int runs = atoi(argv[2]);
  const int gdal = argc > 3 && strcmp(argv[3], "gdal") == 0;
  TIFFSetWarningHandler(NULL);
  TIFF* t = TIFFOpen(argv[1], "r");
  if (!t) return 1;
  uint32_t height = 0, rps = 0;
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
  if (!TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rps) || rps == 0 || rps > height) rps = height;
  const uint32_t nstrips = TIFFNumberOfStrips(t);
  uint32_t* strips = malloc(sizeof(uint32_t) * (nstrips + 1));
  uint32_t n = 0;
  if (gdal) {
    const uint32_t rate = (uint32_t)fmax(1.0, sqrt((double)nstrips));
    for (uint32_t s = 0; s < nstrips; s += rate) strips[n++] = s;
  } else {
    const uint32_t count = height < 900 ? height : 900;
    const double step = (double)height / count;
    for (uint32_t i = 0; i < count; ++i) {
      int64_t r = (int64_t)(step / 2 + i * step);
      if (r > (int64_t)height - 1) r = height - 1;
      const uint32_t s = (uint32_t)r / rps;
      if (n == 0 || strips[n - 1] != s) strips[n++] = s;
    }
  }
  uint64_t* counts = NULL;
  TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
  uint64_t stored = 0;
  for (uint32_t i = 0; i < n; ++i) stored += counts ? counts[strips[i]] : 0;
  const tmsize_t size = TIFFStripSize(t);
  uint8_t* buf = malloc((size_t)size);
  for (int r = 0; r < runs; ++r) {
    uint64_t decoded = 0, rows = 0;
    volatile uint8_t sink = 0;
    const double c0 = cpu_ms();
    for (uint32_t i = 0; i < n; ++i) {
      const tmsize_t got = TIFFReadEncodedStrip(t, strips[i], buf, -1);
      if (got < 0) return 1;
      decoded += (uint64_t)got;
      sink ^= buf[0];
    }
    const double c1 = cpu_ms();
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t first = strips[i] * rps;
      rows += first + rps > height ? height - first : rps;
    }
    printf("%.3f %u %llu %llu %llu\n", c1 - c0, n, (unsigned long long)rows,
           (unsigned long long)stored, (unsigned long long)decoded);
  }
  free(buf);
  free(strips);
  TIFFClose(t);
  return 0;
}
