// Database layers: imports a shapefile into the SQL layer named by a
// connection file (import; of any family, the own schema's on connections
// beside its own), and reads every shape and attribute of that layer back
// through its cursor (read), printing seconds, records, vertices, a
// checksum and the peak resident memory (KB).
// database_layer.sh runs it beside ogr2ogr and OGR's reader on the same
// data, database_families.sh over the other two families.
//   bench_database_layer import SHP KVZLS
//   bench_database_layer read KVZLS
#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/database/GisLayerSql.h"
#include "engine/database/GisLayerSqlGm.h"
#include "engine/database/GisLayerSqlOgis.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/viewer/GisRegistredLayers.h"

namespace {

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Processor seconds (user and system) of the process so far.
double processorSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int importLayer(const std::string& shp, const std::string& kvzls) {
  const auto t0 = std::chrono::steady_clock::now();
  auto src = GisCreateLayer("", shp);
  if (!src) return 1;
  src->Open();
  auto* source = dynamic_cast<TGIS_LayerVector*>(src.get());
  auto made = GisCreateLayer("", kvzls);
  auto* layer = dynamic_cast<TGIS_LayerVector*>(made.get());
  if (!layer) return 1;
  TGIS_LayerVector& target = *layer;
  // CC_BENCH_ONE_SESSION=1: the import's own connection loads and indexes
  // the tables (to compare).
  if (auto* own = dynamic_cast<TGIS_LayerSqlAbstract*>(layer); own && std::getenv("CC_BENCH_ONE_SESSION"))
    own->ImportBeside = false;
  target.ImportLayer(source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  // ogr2ogr's time ends with the import; the walk that checks the count
  // is not timed (reading is measured on its own).
  const double seconds = since(t0);
  long long count = 0;
  for (target.MoveFirst(GisWholeWorld(), "", true); !target.Eof(); target.MoveNext()) ++count;
  std::printf("%.3f %lld 0 0 %ld\n", seconds, count, peakKb());
  return 0;
}

int readLayer(const std::string& kvzls) {
  const auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = processorSeconds();
  auto l = GisCreateLayer("", kvzls);
  if (!l) return 1;
  l->Open();
  // CC_BENCH_OPEN=1: the seconds the open took (its extent with it), to
  // tell them from the walk's, and the extent it gave beside the one the
  // walk gathers (printed after the walk).
  const bool openTold = std::getenv("CC_BENCH_OPEN") != nullptr;
  if (openTold) std::fprintf(stderr, "open: %.3f s\n", since(t0));
  const TGIS_Extent opened = l->Extent;
  TGIS_Extent walked = GisNoWorld();
  auto* layer = dynamic_cast<TGIS_LayerVector*>(l.get());
  // CC_BENCH_PAGES=1: the walk reads in pages only (to compare).
  if (auto* sql = dynamic_cast<TGIS_LayerSqlAbstract*>(layer); sql && std::getenv("CC_BENCH_PAGES"))
    sql->CursorStreams = false;
  // CC_BENCH_LEAN=0: normalized pages read by their statement alone.
  if (auto* ogis = dynamic_cast<TGIS_LayerSqlOgisAbstract*>(layer); ogis && std::getenv("CC_BENCH_LEAN") &&
                                                                      std::string(std::getenv("CC_BENCH_LEAN")) == "0")
    ogis->CursorLeanPages = false;
  // CC_BENCH_ROW_ORDER=0: normalized pages read by the key's index alone,
  // never in the geometry table's stored order.
  if (auto* ogis = dynamic_cast<TGIS_LayerSqlOgisAbstract*>(layer);
      ogis && std::getenv("CC_BENCH_ROW_ORDER") && std::string(std::getenv("CC_BENCH_ROW_ORDER")) == "0")
    ogis->CursorRowOrder = false;
  // The fields bound once and read by their binding per shape, as OGR's
  // reader reads them by index (CC_BENCH_BY_NAME=1: by name per shape).
  const bool byName = std::getenv("CC_BENCH_BY_NAME") != nullptr;
  std::vector<std::string> names;
  std::vector<int32_t> bound;
  for (const TGIS_FieldInfo& f : layer->getFields())
    if (!f.Deleted && !f.Excluded) {
      names.push_back(f.Name);
      bound.push_back(layer->bindField(f.Name));
    }
  // CC_BENCH_WINDOW="xmin ymin xmax ymax": only the shapes in that window.
  TGIS_Extent window = GisWholeWorld();
  if (const char* w = std::getenv("CC_BENCH_WINDOW")) {
    double v[4];
    const char* p = w;
    const char* end = w + std::strlen(w);
    int got = 0;
    for (; got < 4; ++got) {
      while (p < end && *p == ' ') ++p;
      const auto r = std::from_chars(p, end, v[got]);
      if (r.ec != std::errc()) break;
      p = r.ptr;
    }
    if (got == 4) window = GisExtent(v[0], v[1], v[2], v[3]);
  }
  // CC_BENCH_DUMP=path: every shape written there exactly (uid, kind,
  // parts, points and field values, numbers in hexadecimal), the opened
  // extent first, to compare two builds' walks byte for byte.
  std::FILE* dump = nullptr;
  if (const char* d = std::getenv("CC_BENCH_DUMP")) dump = std::fopen(d, "w");
  if (dump)
    std::fprintf(dump, "extent %a %a %a %a\n", opened.XMin, opened.YMin, opened.XMax, opened.YMax);
  long long count = 0, vertices = 0;
  double sum = 0;
  for (layer->MoveFirst(window, "", true); !layer->Eof(); layer->MoveNext()) {
    TGIS_Shape* s = layer->Shape();
    ++count;
    if (dump) {
      std::fprintf(dump, "%d %d %d", s->getUid(), int(s->getShapeType()), s->GetNumParts());
      for (int32_t p = 0; p < s->GetNumParts(); ++p) {
        std::fprintf(dump, " |");
        for (int32_t i = 0; i < s->GetPartSize(p); ++i)
          std::fprintf(dump, " %a %a", s->GetPoint(p, i).X, s->GetPoint(p, i).Y);
      }
      for (size_t k = 0; k < names.size(); ++k) {
        const TGIS_Variant v = layer->getBindedField(s, bound[k]);
        double d = 0;
        if (v.IsNumeric() && v.TryAsDouble(d)) std::fprintf(dump, " ; %d %a", int(v.VarType()), d);
        else std::fprintf(dump, " ; %d %s", int(v.VarType()), v.AsString().c_str());
      }
      std::fprintf(dump, "\n");
    }
    if (openTold && !s->getIsEmpty())
      walked = GisIsNoWorld(walked) ? s->getExtent() : GisMaxExtent(walked, s->getExtent());
    for (int32_t p = 0; p < s->GetNumParts(); ++p)
      for (int32_t i = 0; i < s->GetPartSize(p); ++i) {
        sum += s->GetPoint(p, i).X;
        ++vertices;
      }
    for (size_t k = 0; k < names.size(); ++k) {
      const TGIS_Variant v = byName ? layer->GetField(s, names[k]) : layer->getBindedField(s, bound[k]);
      if (v.IsEmptyOrNull()) continue;
      if (v.IsString()) sum += double(v.AsString().size());
      else if (v.IsNumeric()) sum += v.AsDouble();
    }
  }
  if (dump) std::fclose(dump);
  std::printf("%.3f %lld %lld %.6g %ld\n", since(t0), count, vertices, sum, peakKb());
  // CC_BENCH_CPU=1: the processor seconds of the timed part alone (the
  // process's start and the registration of the formats left out), to
  // tell time spent waiting from time spent working.
  if (std::getenv("CC_BENCH_CPU")) std::fprintf(stderr, "processor seconds: %.3f\n", processorSeconds() - cpu0);
  if (openTold)
    std::fprintf(stderr, "extent opened %.17g %.17g %.17g %.17g, walked %.17g %.17g %.17g %.17g\n", opened.XMin,
                 opened.YMin, opened.XMax, opened.YMax, walked.XMin, walked.YMin, walked.XMax, walked.YMax);
  if (std::getenv("CC_BENCH_STREAMED")) {
    if (auto* sql = dynamic_cast<TGIS_LayerSqlAbstract*>(layer))
      std::fprintf(stderr, "rows read beside the pages: %lld\n", static_cast<long long>(sql->CursorStreamedRows()));
    if (auto* ogis = dynamic_cast<TGIS_LayerSqlOgisAbstract*>(layer))
      std::fprintf(stderr, "pages read lean: %lld, in stored order: %lld\n",
                   static_cast<long long>(ogis->CursorLeanPagesRead()),
                   static_cast<long long>(ogis->CursorRowOrderPagesRead()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  GisRegisterLayerFormats();
  if (!GisLayerFormats().Find("KVZLS")) GisRegisterLayerSql();
  GisRegisterLayerSqlOgis();
  GisRegisterLayerSqlGm();
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "import" && argc == 4) return importLayer(argv[2], argv[3]);
    if (mode == "read" && argc == 3) return readLayer(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s import SHP KVZLS | read KVZLS\n", argv[0]);
  return 2;
}
