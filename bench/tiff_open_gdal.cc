// GDAL's side of tiff_open.sh: opens a grid and computes its approximate
// statistics (ComputeStatistics with bApproxOK), then closes it;
// RUNS passes, each printed as
//   "wall-ms cpu-ms min max blocks rows stored-bytes decoded-bytes"
// (wall time, and processor time of the process). The drivers are
// registered once, before the first pass. After the statistics, before the
// close, the band's block cache is asked which blocks it holds: those are
// the blocks the statistics decoded (GDAL reads a block only through its
// cache, and the cache, 5 % of memory by default, holds them all at these
// sizes); their rows, and their bytes as stored (the TIFF domain's
// BLOCK_SIZE_x_y) and decoded, are the work done. Built by the script; C++
// (the block cache has no C interface), named .cc so that the bench folder's
// programs (every .cpp) leave it out.
#include <gdal_priv.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

static double ms_of(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const int runs = atoi(argv[2]);
  GDALAllRegister();
  for (int r = 0; r < runs; ++r) {
    const double w0 = ms_of(CLOCK_MONOTONIC), c0 = ms_of(CLOCK_PROCESS_CPUTIME_ID);
    GDALDataset* ds = GDALDataset::Open(argv[1], GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (!ds) return 1;
    GDALRasterBand* band = ds->GetRasterBand(1);
    double mn = 0, mx = 0, mean = 0, sd = 0;
    if (band->ComputeStatistics(TRUE, &mn, &mx, &mean, &sd, nullptr, nullptr) != CE_None) return 1;
    const double w1 = ms_of(CLOCK_MONOTONIC), c1 = ms_of(CLOCK_PROCESS_CPUTIME_ID);
    // The blocks decoded (outside the clock, which stops again for the close).
    int bx = 0, by = 0;
    band->GetBlockSize(&bx, &by);
    const int across = (band->GetXSize() + bx - 1) / bx, down = (band->GetYSize() + by - 1) / by;
    const long long blockBytes = (long long)bx * by * GDALGetDataTypeSizeBytes(band->GetRasterDataType());
    long long blocks = 0, rows = 0, stored = 0, decoded = 0;
    for (int y = 0; y < down; ++y)
      for (int x = 0; x < across; ++x) {
        GDALRasterBlock* b = band->TryGetLockedBlockRef(x, y);
        if (!b) continue;
        b->DropLock();
        ++blocks;
        decoded += blockBytes;
        if (x == 0) rows += by;
        char key[64];
        snprintf(key, sizeof key, "BLOCK_SIZE_%d_%d", x, y);
        if (const char* s = band->GetMetadataItem(key, "TIFF")) stored += atoll(s);
      }
    const double w2 = ms_of(CLOCK_MONOTONIC), c2 = ms_of(CLOCK_PROCESS_CPUTIME_ID);
    GDALClose(ds);
    const double w3 = ms_of(CLOCK_MONOTONIC), c3 = ms_of(CLOCK_PROCESS_CPUTIME_ID);
    printf("%.3f %.3f %.9g %.9g %lld %lld %lld %lld\n", (w1 - w0) + (w3 - w2), (c1 - c0) + (c3 - c2), mn,
           mx, blocks, rows, stored, decoded);
  }
  return 0;
}
