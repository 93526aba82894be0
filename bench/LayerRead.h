// The read side of the vector layer benchmarks: opens a file through the
// layer factory and walks every shape, vertex and attribute, printing
// seconds, count, vertices, a checksum and the peak resident memory (KB)
// on one line, the form the bench scripts compare with OGR's.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/layers/GisLayerFormats.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/viewer/GisRegistredLayers.h"

namespace bench_layer {

inline long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The file's layer through the factory, opened; the program ends (status 1)
// where the file is no vector layer.
inline std::unique_ptr<TGIS_LayerVector> Open(const std::string& path) {
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
  auto* layer = dynamic_cast<TGIS_LayerVector*>(l.get());
  if (!layer) std::exit(1);
  l.release();
  std::unique_ptr<TGIS_LayerVector> opened(layer);
  opened->Open();
  return opened;
}

inline void Read(const std::string& path) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::unique_ptr<TGIS_LayerVector> layer = Open(path);
  std::vector<std::string> fields;
  for (const TGIS_FieldInfo& f : layer->getFields())
    if (!f.Deleted && !f.Excluded) fields.push_back(f.Name);
  int64_t count = 0, vertices = 0;
  double sum = 0;
  for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
    TGIS_Shape* s = layer->Shape();
    ++count;
    for (int32_t p = 0; p < s->GetNumParts(); ++p)
      for (int32_t i = 0; i < s->GetPartSize(p); ++i) {
        sum += s->GetPoint(p, i).X;
        ++vertices;
      }
    for (const std::string& f : fields) {
      const TGIS_Variant v = layer->GetFieldEx(s, f);
      if (v.IsEmptyOrNull()) continue;
      if (v.IsString()) sum += double(v.AsString().size());
      else if (v.VarType() != TGIS_VariantType::Boolean) sum += v.AsDouble();
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f %lld %lld %.6g %ld\n", secs, (long long)count, (long long)vertices, sum, PeakKb());
}

}  // namespace bench_layer
