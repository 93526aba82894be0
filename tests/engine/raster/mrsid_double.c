/* A test double of the MrSID wrapper library (libkvzMrSID4.so), built in the
 * tests. It reads no MrSID: its "images" are one-line text files
 *
 *   msid double W H BANDS TYPE COLORSPACE RESX RESY ORIGINX ORIGINY NODATA MIN MAX MAXZOOM [PASSWORD]
 *
 * whose samples follow from a formula (so an image 10,000 pixels wide costs
 * nothing): band b at (x, y) is (x * 3 + y * 5 + b * 70) % 256 as an image
 * byte, and as a grid value (x * 7 + y * 13 + b * 100) % 1000 (less 500 for
 * signed types, plus 0.25 for floating types), the no-data value where
 * (x + y) % 17 == 0. At zoom level z, pixel (r, c) is the full image's
 * (r * 2^z, c * 2^z). Image strips hold 3 bytes a pixel: byte j is band
 * n - 1 - j (n = 3 for colour space 3, else the band count; past the
 * bands, band 0); after kvzMrSID_SetBands (colour space 8) they are the
 * blue, green and red bands. Calls are counted for the tests. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "engine/raster/mrsid/kvzMrSID4Api.h"

#define EXPORT __attribute__((visibility("default")))
#define MAX_IMAGES 64

typedef struct {
  int used;
  int32_t w, h, bands, type, cs, maxzoom, zoom, grid;
  int32_t sel[3]; /* blue, green, red after SetBands; -1 none */
  double resx, resy, ox, oy, nodata, min, max;
  uint8_t* buffer;
  uint64_t size;
} Image;

static Image images[MAX_IMAGES];

EXPORT int32_t kvzMrSIDDouble_LoadStripCalls = 0;
EXPORT int32_t kvzMrSIDDouble_LastStripRows = 0;
EXPORT int32_t kvzMrSIDDouble_LastZoom = 0;

static Image* get(int32_t h) { return h >= 0 && h < MAX_IMAGES && images[h].used ? &images[h] : NULL; }

EXPORT int32_t kvzMrSID_InitSID(const char* path, const char* password) {
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  char line[512] = {0};
  char pw[128] = {0};
  Image im;
  memset(&im, 0, sizeof im);
  const int ok = fgets(line, sizeof line, f) != NULL;
  fclose(f);
  if (!ok) return -2;
  const int n = sscanf(line, "msid double %d %d %d %d %d %lf %lf %lf %lf %lf %lf %lf %d %127s", &im.w, &im.h,
                       &im.bands, &im.type, &im.cs, &im.resx, &im.resy, &im.ox, &im.oy, &im.nodata, &im.min, &im.max,
                       &im.maxzoom, pw);
  if (n < 13 || im.w <= 0 || im.h <= 0 || im.bands <= 0) return -3;
  if (n == 14 && (!password || strcmp(password, pw) != 0)) return -4;
  for (int32_t i = 0; i < MAX_IMAGES; ++i)
    if (!images[i].used) {
      images[i] = im;
      images[i].used = 1;
      images[i].grid = -1;
      images[i].sel[0] = 0;
      images[i].sel[1] = 1;
      images[i].sel[2] = 2;
      return i;
    }
  return -5;
}

EXPORT void kvzMrSID_FreeSID(int32_t h) {
  if (get(h)) images[h].used = 0;
}
EXPORT int32_t kvzMrSID_ImageWidth(int32_t h) { return get(h) ? get(h)->w : 0; }
EXPORT int32_t kvzMrSID_ImageHeight(int32_t h) { return get(h) ? get(h)->h : 0; }
EXPORT int32_t kvzMrSID_NumBands(int32_t h) { return get(h) ? get(h)->bands : 0; }
EXPORT int32_t kvzMrSID_DataType(int32_t h) { return get(h) ? get(h)->type : 0; }
EXPORT int32_t kvzMrSID_ColorSpace(int32_t h) { return get(h) ? get(h)->cs : 0; }
EXPORT double kvzMrSID_ImageResX(int32_t h) { return get(h) ? get(h)->resx : 0; }
EXPORT double kvzMrSID_ImageResY(int32_t h) { return get(h) ? get(h)->resy : 0; }
EXPORT double kvzMrSID_ImageOriginX(int32_t h) { return get(h) ? get(h)->ox : 0; }
EXPORT double kvzMrSID_ImageOriginY(int32_t h) { return get(h) ? get(h)->oy : 0; }
EXPORT int32_t kvzMrSID_MaxZoomLevel(int32_t h) { return get(h) ? get(h)->maxzoom : 0; }
EXPORT int32_t kvzMrSID_SetZoom(int32_t h, int32_t level) {
  Image* im = get(h);
  if (!im) return 0;
  im->zoom = level < 0 ? 0 : level > im->maxzoom ? im->maxzoom : level;
  kvzMrSIDDouble_LastZoom = im->zoom;
  return im->zoom;
}
EXPORT int32_t kvzMrSID_SetBuffer(int32_t h, uint8_t* buffer, uint64_t size) {
  Image* im = get(h);
  if (!im) return 1;
  im->buffer = buffer;
  im->size = size;
  return 0;
}
EXPORT int32_t kvzMrSID_SetBands(int32_t h, int32_t red, int32_t green, int32_t blue) {
  Image* im = get(h);
  if (!im) return 1;
  im->sel[0] = blue;
  im->sel[1] = green;
  im->sel[2] = red;
  return 0;
}
EXPORT int32_t kvzMrSID_SetGridBand(int32_t h, int32_t band) {
  Image* im = get(h);
  if (!im) return 1;
  im->grid = band;
  return 0;
}
EXPORT double kvzMrSID_MinValue(int32_t h) { return get(h) ? get(h)->min : 0; }
EXPORT double kvzMrSID_MaxValue(int32_t h) { return get(h) ? get(h)->max : 0; }
EXPORT double kvzMrSID_NoDataValue(int32_t h) { return get(h) ? get(h)->nodata : 0; }
EXPORT const char* kvzMrSID_GetMetadata(int32_t h) {
  (void)h;
  return "";
}

static int valueSize(int32_t type) { return type <= 2 ? 1 : type <= 4 ? 2 : type <= 7 ? 4 : 8; }

static void putValue(uint8_t* p, int32_t type, double v) {
  switch (type) {
    case 1: { uint8_t x = (uint8_t)v; memcpy(p, &x, 1); break; }
    case 2: { int8_t x = (int8_t)v; memcpy(p, &x, 1); break; }
    case 3: { uint16_t x = (uint16_t)v; memcpy(p, &x, 2); break; }
    case 4: { int16_t x = (int16_t)v; memcpy(p, &x, 2); break; }
    case 5: { uint32_t x = (uint32_t)v; memcpy(p, &x, 4); break; }
    case 6: { int32_t x = (int32_t)v; memcpy(p, &x, 4); break; }
    case 7: { float x = (float)v; memcpy(p, &x, 4); break; }
    default: memcpy(p, &v, 8);
  }
}

EXPORT int32_t kvzMrSID_LoadStrip(int32_t h, int32_t row, int32_t rows, int32_t col, int32_t cols) {
  Image* im = get(h);
  if (!im || !im->buffer || rows <= 0 || cols <= 0 || row < 0 || col < 0) return 1;
  const int32_t z = 1 << im->zoom;
  const int32_t pb = im->grid >= 0 ? valueSize(im->type) : 3;
  if ((uint64_t)rows * (uint64_t)cols * (uint64_t)pb > im->size) return 2; /* would overrun the buffer */
  ++kvzMrSIDDouble_LoadStripCalls;
  kvzMrSIDDouble_LastStripRows = rows;
  const int signedType = im->type == 2 || im->type == 4 || im->type == 6;
  const int floatType = im->type >= 7;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      const int64_t x = (int64_t)(col + c) * z, y = (int64_t)(row + r) * z;
      uint8_t* p = im->buffer + ((uint64_t)r * cols + c) * pb;
      if (x >= im->w || y >= im->h) {
        memset(p, 0, pb);
        continue;
      }
      if (im->grid >= 0) {
        double v = (double)((x * 7 + y * 13 + im->grid * 100) % 1000);
        if (signedType) v -= 500;
        if (floatType) v += 0.25;
        if ((x + y) % 17 == 0) v = im->nodata;
        putValue(p, im->type, v);
      } else {
        const int32_t n = im->cs == 3 ? 3 : im->bands;
        for (int32_t j = 0; j < 3; ++j) {
          int32_t b = im->cs == 8 ? im->sel[j] : n - 1 - j;
          if (b < 0 || b >= im->bands) b = 0;
          p[j] = (uint8_t)((x * 3 + y * 5 + b * 70) % 256);
        }
      }
    }
  return 0;
}
