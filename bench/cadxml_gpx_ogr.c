/* OGR's side of cadxml_gpx.sh: reads every feature of every layer of a GPX
   file (waypoints, routes, tracks, route and track points) through the C
   API, geometry points and every field, printing seconds, count, vertices,
   a checksum and the peak resident memory. Built by the script. */
#include <gdal.h>
#include <ogr_api.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include "ogr_walk.h"

int main(int argc, char** argv) {
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  if (argc < 2) return 2;
  GDALAllRegister();
  GDALDatasetH ds = GDALOpenEx(argv[1], GDAL_OF_VECTOR, NULL, NULL, NULL);
  if (!ds) return 1;
  long long count = 0, vertices = 0;
  double sum = 0;
  for (int l = 0; l < GDALDatasetGetLayerCount(ds); ++l) {
    OGRLayerH lyr = GDALDatasetGetLayer(ds, l);
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(lyr);
    int nf = OGR_FD_GetFieldCount(defn);
    OGRFeatureH f;
    while ((f = OGR_L_GetNextFeature(lyr)) != NULL) {
      ++count;
      OGRGeometryH g = OGR_F_GetGeometryRef(f);
      if (g) vertices += walk(g, &sum);
      for (int i = 0; i < nf; ++i) {
        if (!OGR_F_IsFieldSetAndNotNull(f, i)) continue;
        OGRFieldType t = OGR_Fld_GetType(OGR_FD_GetFieldDefn(defn, i));
        if (t == OFTString || t == OFTDateTime) sum += (double)strlen(OGR_F_GetFieldAsString(f, i));
        else sum += OGR_F_GetFieldAsDouble(f, i);
      }
      OGR_F_Destroy(f);
    }
  }
  GDALClose(ds);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  printf("%.3f %lld %lld %.6g %ld\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9, count, vertices,
         sum, u.ru_maxrss);
  return 0;
}
