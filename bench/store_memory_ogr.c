/* OGR's in-memory side of store_memory.sh: copies every feature of a file
   into a layer of the Memory driver (the C API, one process), so that OGR
   too holds every feature at once as our store does, then reads every
   feature of the copy (geometry points and every field), printing seconds,
   count, vertices, a checksum and the peak resident memory, as the
   streaming readers exchange_shp_ogr.c and cadxml_gpx_ogr.c print them.
   The first layer only, as exchange_shp_ogr.c; with -a every layer, as
   cadxml_gpx_ogr.c (date-times then count as their text, as it counts
   them). The source stays open until the copy was read (the copied
   geometries still refer to its spatial reference). Built by the script.
     store_memory_ogr [-a] FILE */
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
  int all = argc == 3 && strcmp(argv[1], "-a") == 0;
  if (argc != 2 && !all) {
    fprintf(stderr, "usage: store_memory_ogr [-a] FILE\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  GDALAllRegister();
  GDALDatasetH src = GDALOpenEx(path, GDAL_OF_VECTOR, NULL, NULL, NULL);
  if (!src) return 1;
  GDALDriverH mem = GDALGetDriverByName("Memory");
  GDALDatasetH ds = mem ? GDALCreate(mem, "copy", 0, 0, 0, GDT_Unknown, NULL) : NULL;
  if (!ds) return 1;
  int layers = all ? GDALDatasetGetLayerCount(src) : 1;
  for (int l = 0; l < layers; ++l) {
    OGRLayerH in = GDALDatasetGetLayer(src, l);
    if (!in || !GDALDatasetCopyLayer(ds, in, OGR_L_GetName(in), NULL)) return 1;
  }

  long long count = 0, vertices = 0;
  double sum = 0;
  for (int l = 0; l < GDALDatasetGetLayerCount(ds); ++l) {
    OGRLayerH lyr = GDALDatasetGetLayer(ds, l);
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(lyr);
    int nf = OGR_FD_GetFieldCount(defn);
    OGRFeatureH f;
    OGR_L_ResetReading(lyr);
    while ((f = OGR_L_GetNextFeature(lyr)) != NULL) {
      ++count;
      OGRGeometryH g = OGR_F_GetGeometryRef(f);
      if (g) vertices += walk(g, &sum);
      for (int i = 0; i < nf; ++i) {
        if (!OGR_F_IsFieldSetAndNotNull(f, i)) continue;
        OGRFieldType t = OGR_Fld_GetType(OGR_FD_GetFieldDefn(defn, i));
        if (t == OFTString || (all && t == OFTDateTime)) sum += (double)strlen(OGR_F_GetFieldAsString(f, i));
        else if (t == OFTDate) {
          int y, m, d, h, mi, tz;
          float s;
          OGR_F_GetFieldAsDateTimeEx(f, i, &y, &m, &d, &h, &mi, &s, &tz);
          sum += d;
        } else sum += OGR_F_GetFieldAsDouble(f, i);
      }
      OGR_F_Destroy(f);
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  GDALClose(ds);
  GDALClose(src);
  printf("%.3f %lld %lld %.6g %ld\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9, count, vertices,
         sum, u.ru_maxrss);
  return 0;
}
