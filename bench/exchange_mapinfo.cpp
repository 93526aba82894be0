// MapInfo reading through the layer (the factory, the cursor, every
// attribute by field name, the shapes' own parameters made from their
// styles): reads every shape and every attribute of a .tab or .mif file,
// printing seconds, records, vertices, checksum and peak memory (KB), as
// exchange_shp_ogr.c prints them for OGR.
//   bench_exchange_mapinfo read FILE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "engine/layers/GisLayerFormats.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/viewer/GisRegistredLayers.h"

namespace {

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int read(const std::string& path) {
  const auto t0 = std::chrono::steady_clock::now();
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
  auto* layer = dynamic_cast<TGIS_LayerVector*>(l.get());
  if (!layer) return 1;
  layer->Open();
  std::vector<std::string> names;
  for (const TGIS_FieldInfo& f : layer->getFields())
    if (!f.Deleted && f.Name.rfind("TAB_", 0) != 0 && f.Name.rfind("MIF_", 0) != 0) names.push_back(f.Name);
  double sum = 0;
  long long count = 0, vertices = 0;
  for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
    TGIS_Shape* s = layer->Shape();
    ++count;
    for (int32_t p = 0; p < s->GetNumParts(); ++p)
      for (int32_t i = 0; i < s->GetPartSize(p); ++i) {
        sum += s->GetPoint(p, i).X;
        ++vertices;
      }
    for (const std::string& n : names) {
      const TGIS_Variant v = layer->GetFieldEx(s, n);
      if (v.IsString()) sum += double(v.AsString().size());
      else if (!v.IsEmptyOrNull()) sum += v.AsDouble();
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f %lld %lld %.6g %ld\n", secs, count, vertices, sum, peakKb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "read") return read(argv[2]);
  std::fprintf(stderr, "usage: %s read FILE\n", argv[0]);
  return 2;
}
