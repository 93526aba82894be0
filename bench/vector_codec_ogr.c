/* OGR's side of the search in vector_codec.sh: the same window and
   attribute filter over the points of a shapefile, timed as the search
   alone (opening the file and copying its features into OGR's in-memory
   layer happen before the clock). Prints the best of five searches over the
   in-memory copy (as ours searches its layer in memory) and over the open
   shapefile, and the features found.
     vector_codec_ogr <file.shp> <x0> <y0> <x1> <y1> <where> */
#include <gdal.h>
#include <ogr_api.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* Best seconds of five filtered passes over the layer; the hits in *hits. */
static double search(OGRLayerH l, double x0, double y0, double x1, double y1, const char* where,
                     long* hits) {
  double best = 1e300;
  for (int r = 0; r < 5; ++r) {
    double t0 = now();
    OGR_L_SetSpatialFilterRect(l, x0, y0, x1, y1);
    if (OGR_L_SetAttributeFilter(l, where) != OGRERR_NONE) exit(1);
    OGR_L_ResetReading(l);
    long n = 0;
    OGRFeatureH f;
    while ((f = OGR_L_GetNextFeature(l)) != NULL) {
      ++n;
      OGR_F_Destroy(f);
    }
    double d = now() - t0;
    if (d < best) best = d;
    *hits = n;
  }
  return best;
}

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  const double x0 = atof(argv[2]), y0 = atof(argv[3]), x1 = atof(argv[4]), y1 = atof(argv[5]);
  GDALAllRegister();
  GDALDatasetH ds = GDALOpenEx(argv[1], GDAL_OF_VECTOR, NULL, NULL, NULL);
  if (!ds) return 1;
  OGRLayerH file = GDALDatasetGetLayer(ds, 0);
  GDALDriverH mem = GDALGetDriverByName("Memory");
  GDALDatasetH mds = mem ? GDALCreate(mem, "mem", 0, 0, 0, GDT_Unknown, NULL) : NULL;
  if (!mds) return 1;
  OGRLayerH copy = GDALDatasetCopyLayer(mds, file, "points", NULL);
  if (!copy) return 1;
  long hm = 0, hf = 0;
  const double m = search(copy, x0, y0, x1, y1, argv[6], &hm);
  const double f = search(file, x0, y0, x1, y1, argv[6], &hf);
  printf("memory_s=%.4f file_s=%.4f hits=%ld hits_file=%ld\n", m, f, hm, hf);
  GDALClose(mds);
  GDALClose(ds);
  return hm == hf ? 0 : 1;
}
