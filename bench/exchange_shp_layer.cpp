// Shapefile reading through the layer: opens a shapefile through the layer
// factory and walks its cursor, reading every vertex of every shape and
// every attribute by field name, as a program using the layer does. Prints
// seconds, records, vertices, a checksum (summed as OGR's side sums it, so
// that the two agree) and the peak resident memory (KB).
// exchange_shp_layer.sh runs it beside OGR's C API on a table made by
// ogr2ogr; exchange_mapinfo.sh on MapInfo tables and pairs (any vector file
// the factory opens will do).
//   bench_exchange_shp_layer FILE.shp
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/formats/exchange/shapefile/GisFileDBF.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/viewer/GisRegistredLayers.h"

namespace {

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.shp\n", argv[0]);
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> base = GisCreateLayer("", argv[1]);
  auto* layer = dynamic_cast<TGIS_LayerVector*>(base.get());
  if (!layer) return 1;
  layer->Open();
  std::vector<std::string> names;
  // The style fields the MapInfo layers add (TAB_*, MIF_*) are not in the
  // file's table: OGR has no such fields.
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
    for (const std::string& name : names) {
      const TGIS_Variant v = layer->GetFieldEx(s, name);
      // As OGR's side sums them: a text's length, a date's day, a number.
      if (v.IsString()) {
        sum += double(v.AsString().size());
      } else if (v.VarType() == TGIS_VariantType::Date) {
        int32_t y, m, d;
        GisDbfDecodeDate(v.AsDate(), y, m, d);
        sum += d;
      } else if (!v.IsEmptyOrNull()) {
        sum += v.AsDouble();
      }
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f %lld %lld %.6g %ld\n", secs, count, vertices, sum, peakKb());
  return 0;
}
