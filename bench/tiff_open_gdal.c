/* GDAL's side of tiff_open.sh: opens a grid and computes its approximate
   statistics (GDALComputeRasterStatistics with bApproxOK), then closes it;
   RUNS passes, each printed as "wall-ms cpu-ms min max" (wall time, and
   processor time of the process). The drivers are registered once, before
   the first pass. Built by the script. */
#include <gdal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double ms_of(clockid_t clock) {
  struct timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int runs = atoi(argv[2]);
  GDALAllRegister();
  for (int r = 0; r < runs; ++r) {
    const double w0 = ms_of(CLOCK_MONOTONIC), c0 = ms_of(CLOCK_PROCESS_CPUTIME_ID);
    GDALDatasetH ds = GDALOpen(argv[1], GA_ReadOnly);
    if (!ds) return 1;
    double mn = 0, mx = 0, mean = 0, sd = 0;
    if (GDALComputeRasterStatistics(GDALGetRasterBand(ds, 1), TRUE, &mn, &mx, &mean, &sd, NULL,
                                    NULL) != CE_None)
      return 1;
    GDALClose(ds);
    printf("%.3f %.3f %.9g %.9g\n", ms_of(CLOCK_MONOTONIC) - w0,
           ms_of(CLOCK_PROCESS_CPUTIME_ID) - c0, mn, mx);
  }
  return 0;
}
