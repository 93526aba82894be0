/* OGR's side of vector_keep.sh: keeps N point features with four
   attributes (a text, an integer, a real and a date) in a layer of the
   memory driver, made one by one through the C API as an import makes
   them, then walks every feature once, its point and every field. Prints
   seconds (making and walking), count, a checksum and the peak resident
   memory (KB). Built by the script.
     vector_keep_ogr N */
#include <gdal.h>
#include <ogr_api.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const long n = atol(argv[1]);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  GDALAllRegister();
  GDALDriverH drv = GDALGetDriverByName("Memory");
  if (!drv) return 1;
  GDALDatasetH ds = GDALCreate(drv, "keep", 0, 0, 0, GDT_Unknown, NULL);
  if (!ds) return 1;
  OGRLayerH lyr = GDALDatasetCreateLayer(ds, "points", NULL, wkbPoint, NULL);
  static const char* names[] = {"NAME", "ID", "VALUE", "DAY"};
  static const OGRFieldType types[] = {OFTString, OFTInteger, OFTReal, OFTDate};
  for (int i = 0; i < 4; ++i) {
    OGRFieldDefnH fd = OGR_Fld_Create(names[i], types[i]);
    if (OGR_L_CreateField(lyr, fd, 1) != OGRERR_NONE) return 1;
    OGR_Fld_Destroy(fd);
  }
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(lyr);
  char text[32];
  for (long i = 0; i < n; ++i) {
    OGRFeatureH f = OGR_F_Create(defn);
    OGRGeometryH g = OGR_G_CreateGeometry(wkbPoint);
    OGR_G_SetPoint_2D(g, 0, 1000.0 + (double)(i % 1000) * 0.5, 2000.0 + (double)(i / 1000) * 0.5);
    OGR_F_SetGeometryDirectly(f, g);
    snprintf(text, sizeof text, "point %ld", i + 1);
    OGR_F_SetFieldString(f, 0, text);
    OGR_F_SetFieldInteger(f, 1, (int)(i * 7 % 1000003));
    OGR_F_SetFieldDouble(f, 2, (double)i * 0.25);
    OGR_F_SetFieldDateTime(f, 3, 2000 + (int)(i % 20), 1 + (int)(i % 12), 1 + (int)(i % 28), 0, 0, 0, 0);
    if (OGR_L_CreateFeature(lyr, f) != OGRERR_NONE) return 1;
    OGR_F_Destroy(f);
  }
  long long count = 0;
  double sum = 0;
  OGRFeatureH f;
  OGR_L_ResetReading(lyr);
  while ((f = OGR_L_GetNextFeature(lyr)) != NULL) {
    ++count;
    OGRGeometryH g = OGR_F_GetGeometryRef(f);
    if (g) sum += OGR_G_GetX(g, 0) + OGR_G_GetY(g, 0);
    sum += (double)strlen(OGR_F_GetFieldAsString(f, 0));
    sum += OGR_F_GetFieldAsInteger(f, 1);
    sum += OGR_F_GetFieldAsDouble(f, 2);
    int y, m, d, hh, mm, ss, tz;
    OGR_F_GetFieldAsDateTime(f, 3, &y, &m, &d, &hh, &mm, &ss, &tz);
    sum += y + m + d;
    OGR_F_Destroy(f);
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  printf("%.3f %lld %.9g %ld\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9, count, sum,
         u.ru_maxrss);
  fflush(stdout);
  GDALClose(ds);
  return 0;
}
