// Fuzzes the two readers of vector geometry: an .rtree index file (opened,
// walked, changed, committed and walked again) and a shape record body
// (mapped as each kind, then read and reshaped). Bad content must end in the
// engine's error or an empty answer, never a crash, a read past the buffer
// or an endless walk.
//
// Its options file turns libFuzzer's entropic schedule off: that
// bookkeeping (InputCorpus::UpdateFeatureFrequency, for every coverage
// feature of every run) took 16 % of a run over the grown corpus, libFuzzer's
// own time, not the readers'.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisRTree.h"
#include "engine/vector/GisShape.h"

namespace {

const std::string& indexPath() {
  static const std::string p = "/tmp/fuzz_vector_" + std::to_string(getpid()) + ".rtree";
  return p;
}

// Walks a window; a sound or damaged tree both end within the entries it can hold.
void walk(TGIS_RTree& t, const TGIS_Extent& e) {
  long n = 0;
  for (int32_t u = t.FindFirst(e); u >= 0; u = t.FindNext())
    if (++n > 14L * 1000000) abort();
}

void fuzzIndex(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(indexPath().c_str(), "wb");
  if (!f) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    TGIS_RTree t(indexPath());
    walk(t, {-1e308, -1e308, 1e308, 1e308});
    walk(t, {0, 0, 1, 1});
    for (int i = 1; i <= 30; ++i) t.Insert({double(i), double(i), i + 1.0, i + 1.0}, i);
    for (int i = 1; i <= 30; i += 2) t.Delete({double(i), double(i), i + 1.0, i + 1.0}, i);
    t.Commit(true);
    walk(t, {-1e308, -1e308, 1e308, 1e308});
  } catch (const EGIS_Exception&) {
  }
  try {
    TGIS_RTree again(indexPath());
    walk(again, {-1e308, -1e308, 1e308, 1e308});
  } catch (const EGIS_Exception&) {
  }
  std::remove(indexPath().c_str());
}

void exercise(TGIS_Shape& s) {
  const int32_t parts = s.GetNumParts();
  for (int32_t p = 0; p < parts; ++p)
    for (int32_t i = 0; i < s.GetPartSize(p); ++i) (void)s.GetPoint(p, i);
  (void)s.getExtent();
  (void)s.Area();
  (void)s.Length();
  (void)s.Centroid();
  (void)s.Distance({1, 2}, 1);
  (void)s.GetAngle(true);
  if (s.GetNumPoints() <= 2000) {
    (void)s.PointOnShape();
    (void)s.GetIntersect({-10, -10, 10, 10});
    (void)s.Simplify(0.5, true);
    (void)s.Smooth(2, true);
    (void)s.Reverse(true);
    (void)s.Split();
  }
  auto copy = s.CreateCopy();
  copy->AddPart();
  copy->AddPoint({3, 4});
  copy->AddPoint({5, 6});
  (void)copy->getGeometry();
}

void fuzzRecord(uint8_t kind, const uint8_t* data, size_t size) {
  static const TGIS_ShapeType kinds[] = {gisShapeTypePoint, gisShapeTypeMultiPoint,
                                          gisShapeTypeArc, gisShapeTypePolygon};
  // An exact-size heap copy, so any read past the body is caught.
  std::vector<uint8_t> body(data, data + size);
  try {
    auto s = GisCreateShape(kinds[kind % 4], nullptr, {body.data(), body.size()}, true, 1);
    exercise(*s);
  } catch (const EGIS_Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] < 64)
    fuzzIndex(data + 1, size - 1);
  else
    fuzzRecord(data[0], data + 1, size - 1);
  return 0;
}
