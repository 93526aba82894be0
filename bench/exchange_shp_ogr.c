/* OGR's side of exchange_shp.sh: reads every feature of a shapefile through
   the C API (geometry points and every field), printing seconds, count,
   vertices, a checksum and the peak resident memory. Built by the script. */
#include <ogr_api.h>
#include <gdal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include "ogr_walk.h"

int main(int argc, char** argv) {
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  struct rusage r0;
  getrusage(RUSAGE_SELF, &r0);
  GDALAllRegister();
  GDALDatasetH ds = GDALOpenEx(argv[1], GDAL_OF_VECTOR, NULL, NULL, NULL);
  if (!ds) return 1;
  OGRLayerH lyr = GDALDatasetGetLayer(ds, 0);
  /* CC_BENCH_WINDOW="xmin ymin xmax ymax": only the features in that window
     (the layer's spatial filter). */
  const char* win = getenv("CC_BENCH_WINDOW");
  double w[4];
  if (win && sscanf(win, "%lf %lf %lf %lf", &w[0], &w[1], &w[2], &w[3]) == 4)
    OGR_L_SetSpatialFilterRect(lyr, w[0], w[1], w[2], w[3]);
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(lyr);
  int nf = OGR_FD_GetFieldCount(defn);
  long long count = 0, vertices = 0;
  double sum = 0;
  OGRFeatureH f;
  while ((f = OGR_L_GetNextFeature(lyr)) != NULL) {
    ++count;
    OGRGeometryH g = OGR_F_GetGeometryRef(f);
    if (g) vertices += walk(g, &sum);
    for (int i = 0; i < nf; ++i) {
      if (!OGR_F_IsFieldSetAndNotNull(f, i)) continue;
      OGRFieldType t = OGR_Fld_GetType(OGR_FD_GetFieldDefn(defn, i));
      if (t == OFTString) sum += (double)strlen(OGR_F_GetFieldAsString(f, i));
      else if (t == OFTDate) { int y, m, d, h, mi, tz; float s; OGR_F_GetFieldAsDateTimeEx(f, i, &y, &m, &d, &h, &mi, &s, &tz); sum += d; }
      else sum += OGR_F_GetFieldAsDouble(f, i);
    }
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  /* CC_BENCH_CPU=1: the processor seconds of the timed part alone (the
     loading of the libraries before main left out), on the error output. */
  if (getenv("CC_BENCH_CPU"))
    fprintf(stderr, "processor seconds: %.3f\n",
            (double)(u.ru_utime.tv_sec - r0.ru_utime.tv_sec + u.ru_stime.tv_sec - r0.ru_stime.tv_sec) +
                (double)(u.ru_utime.tv_usec - r0.ru_utime.tv_usec + u.ru_stime.tv_usec - r0.ru_stime.tv_usec) / 1e6);
  printf("%.3f %lld %lld %.6g %ld\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9,
         count, vertices, sum, u.ru_maxrss);
  return 0;
}
