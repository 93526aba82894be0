/* A test double of the ECW decoding library (libNCSEcw.so), built in the
 * tests, for the layer's streamed path. It opens addresses only
 * ("http://host/NAME.ecw"): an image of 64 x 32 pixels, 3 bands, cells of
 * 10 metres from (1000, 5000), whose pixel (x, y) is blue x * 4, green
 * y * 8, red (x + y) % 256. A view request is answered from a thread of
 * the library's own, in two steps of half the blocks each, calling the
 * layer back after each; an address naming "silent" never answers. View
 * requests and callbacks are counted for the tests. */
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "engine/raster/ecw/NCSEcwApi.h"

#define EXPORT __attribute__((visibility("default")))

struct NCSFileView {
  NCSFileViewFileInfo info;
  NCSFileViewSetInfo set;
  NCSRefreshCallback callback;
  int silent;
  uint32_t x0, y0, x1, y1, width, height, next;
  pthread_t thread;
  int running;
};

EXPORT int NCSEcwDouble_SetViewCalls = 0;
EXPORT int NCSEcwDouble_Callbacks = 0;

EXPORT int NCScbmOpenFileView(const char* path, NCSFileView** view, NCSRefreshCallback callback) {
  if (!path || !view || !strstr(path, "://")) return 2;
  NCSFileView* v = calloc(1, sizeof *v);
  if (!v) return 5;
  v->info.nSizeX = 64;
  v->info.nSizeY = 32;
  v->info.nBands = 3;
  v->info.eCellSizeUnits = 1;
  v->info.fCellIncrementX = 10;
  v->info.fCellIncrementY = 10;
  v->info.fOriginX = 1000;
  v->info.fOriginY = 5000;
  v->callback = callback;
  v->silent = strstr(path, "silent") != NULL;
  *view = v;
  return 0;
}

static void join(NCSFileView* v) {
  if (v->running) pthread_join(v->thread, NULL);
  v->running = 0;
}

EXPORT int NCScbmCloseFileViewEx(NCSFileView* view, int freeCache) {
  (void)freeCache;
  if (!view) return 1;
  join(view);
  free(view);
  return 0;
}

EXPORT int NCScbmGetViewFileInfo(NCSFileView* view, NCSFileViewFileInfo** info) {
  if (!view || !info) return 1;
  *info = &view->info;
  return 0;
}

EXPORT int NCScbmGetViewInfo(NCSFileView* view, NCSFileViewSetInfo** info) {
  if (!view || !info) return 1;
  *info = &view->set;
  return 0;
}

static void* deliver(void* arg) {
  NCSFileView* v = arg;
  for (uint32_t step = 1; step <= 2; ++step) {
    struct timespec t = {0, 5 * 1000 * 1000};
    nanosleep(&t, NULL);
    v->set.nBlocksAvailable = step;
    v->next = 0;
    __atomic_add_fetch(&NCSEcwDouble_Callbacks, 1, __ATOMIC_SEQ_CST);
    if (v->callback) v->callback(v);
  }
  return NULL;
}

EXPORT int NCScbmSetFileView(NCSFileView* v, uint32_t bands, uint32_t* list, uint32_t x0, uint32_t y0, uint32_t x1,
                             uint32_t y1, uint32_t width, uint32_t height) {
  (void)bands;
  (void)list;
  if (!v || x1 >= v->info.nSizeX || y1 >= v->info.nSizeY || x0 > x1 || y0 > y1 || !width || !height) return 1;
  join(v);
  ++NCSEcwDouble_SetViewCalls;
  v->x0 = x0;
  v->y0 = y0;
  v->x1 = x1;
  v->y1 = y1;
  v->width = width;
  v->height = height;
  v->next = 0;
  v->set.nBlocksInView = 2;
  v->set.nBlocksAvailable = 0;
  if (!v->silent && pthread_create(&v->thread, NULL, deliver, v) == 0) v->running = 1;
  return 0;
}

EXPORT int NCScbmReadViewLineBGR(NCSFileView* v, uint8_t* line) {
  if (!v || v->next >= v->height || v->set.nBlocksAvailable == 0) return 1;
  const uint32_t y = v->y0 + (uint32_t)((uint64_t)v->next * (v->y1 - v->y0 + 1) / v->height);
  for (uint32_t i = 0; i < v->width; ++i) {
    const uint32_t x = v->x0 + (uint32_t)((uint64_t)i * (v->x1 - v->x0 + 1) / v->width);
    line[i * 3] = (uint8_t)(x * 4);
    line[i * 3 + 1] = (uint8_t)(y * 8);
    line[i * 3 + 2] = (uint8_t)((x + y) % 256);
  }
  ++v->next;
  return 0;
}
