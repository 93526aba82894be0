/* GDAL's side of raster_grid_formats.sh: reads every value of band 1 row by
   row through the C API as 32-bit floats, printing seconds, the cells read,
   a checksum of the valid values, the peak resident memory (KB) and the
   processor seconds. Built by the script. */
#include <gdal.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

int main(int argc, char** argv) {
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  GDALAllRegister();
  GDALDatasetH ds = GDALOpen(argv[1], GA_ReadOnly);
  if (!ds) return 1;
  GDALRasterBandH b = GDALGetRasterBand(ds, 1);
  int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds), has = 0;
  double nd = GDALGetRasterNoDataValue(b, &has);
  float* row = malloc(sizeof(float) * (size_t)w);
  double sum = 0;
  long long cells = 0;
  for (int r = 0; r < h; ++r) {
    if (GDALRasterIO(b, GF_Read, 0, r, w, 1, row, w, 1, GDT_Float32, 0, 0) != CE_None) return 1;
    for (int i = 0; i < w; ++i)
      if (!(has && row[i] == (float)nd) && !isnan(row[i])) sum += row[i];
    cells += w;
  }
  GDALClose(ds);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  printf("%.3f %lld %.6g %ld %.3f\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9, cells, sum,
         u.ru_maxrss,
         (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6);
  free(row);
  return 0;
}
