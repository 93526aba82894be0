/* The geometry walk the OGR side of the read benches share: the points of
   a geometry and its parts, their X summed into the checksum. */
#ifndef BENCH_OGR_WALK_H
#define BENCH_OGR_WALK_H
#include <ogr_api.h>

static long long walk(OGRGeometryH g, double* sum) {
  long long n = 0;
  int sub = OGR_G_GetGeometryCount(g);
  if (sub > 0) {
    for (int i = 0; i < sub; ++i) n += walk(OGR_G_GetGeometryRef(g, i), sum);
    return n;
  }
  int pts = OGR_G_GetPointCount(g);
  for (int i = 0; i < pts; ++i) *sum += OGR_G_GetX(g, i);
  return pts;
}
#endif
