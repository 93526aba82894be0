/* GDAL's side of raster_cadrg.sh: reads every pixel of the first frame
   group of a CADRG table of contents row by row through the C API (colour
   indices looked up in the group's colour table, the transparent index as
   the layer's key colour), printing seconds, the pixels read, a checksum of
   the blue, green, red bytes and the peak resident memory (KB). Built by
   the script. */
#include <cpl_string.h>
#include <gdal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

int main(int argc, char** argv) {
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  GDALAllRegister();
  GDALDatasetH toc = GDALOpen(argv[1], GA_ReadOnly);
  if (!toc) return 1;
  const char* name = CSLFetchNameValue(GDALGetMetadata(toc, "SUBDATASETS"), "SUBDATASET_1_NAME");
  if (!name) return 1;
  GDALDatasetH ds = GDALOpen(name, GA_ReadOnly);
  if (!ds) return 1;
  GDALRasterBandH b = GDALGetRasterBand(ds, 1);
  GDALColorTableH ct = GDALGetRasterColorTable(b);
  unsigned char lut[256][3];
  for (int i = 0; i < 256; ++i) {
    const GDALColorEntry* e = ct && i < GDALGetColorEntryCount(ct) ? GDALGetColorEntry(ct, i) : NULL;
    lut[i][0] = e && e->c4 ? (unsigned char)e->c3 : 22;
    lut[i][1] = e && e->c4 ? (unsigned char)e->c2 : 8;
    lut[i][2] = e && e->c4 ? (unsigned char)e->c1 : 1;
  }
  int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
  unsigned char* row = malloc((size_t)w);
  unsigned long long sum = 0, pixels = 0;
  for (int r = 0; r < h; ++r) {
    if (GDALRasterIO(b, GF_Read, 0, r, w, 1, row, w, 1, GDT_Byte, 0, 0) != CE_None) return 1;
    for (int i = 0; i < w; ++i) sum += lut[row[i]][0] + lut[row[i]][1] + lut[row[i]][2];
    pixels += (unsigned long long)w;
  }
  GDALClose(ds);
  GDALClose(toc);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  printf("%.3f %llu %llu %ld\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9, pixels, sum,
         u.ru_maxrss);
  free(row);
  return 0;
}
