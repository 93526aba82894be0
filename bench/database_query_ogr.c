/* OGR's side of database_query.sh: counts the features of the first layer
   of a data source that an attribute filter (OGR SQL) selects, printing
   seconds, count, 0, a checksum of the feature ids and the peak resident
   memory. Built by the script. */
#include <gdal.h>
#include <ogr_api.h>
#include <stdio.h>
#include <sys/resource.h>
#include <time.h>

int main(int argc, char** argv) {
  struct timespec t0, t1;
  if (argc != 3) return 2;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  GDALAllRegister();
  GDALDatasetH ds = GDALOpenEx(argv[1], GDAL_OF_VECTOR, NULL, NULL, NULL);
  if (!ds) return 1;
  OGRLayerH lyr = GDALDatasetGetLayer(ds, 0);
  if (OGR_L_SetAttributeFilter(lyr, argv[2]) != OGRERR_NONE) return 1;
  long long count = 0;
  double sum = 0;
  OGRFeatureH f;
  while ((f = OGR_L_GetNextFeature(lyr)) != NULL) {
    ++count;
    sum += (double)OGR_F_GetFID(f);
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  printf("%.3f %lld 0 %.6g %ld\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9, count, sum,
         u.ru_maxrss);
  return 0;
}
