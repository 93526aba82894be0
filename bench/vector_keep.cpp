// Keeping point shapes in memory: makes N point shapes with four attributes
// (a text, an integer, a real and a date) in an in-memory vector layer, one
// by one as an import adds them (AddShape of a point, then SetField of each
// value by name), then walks the layer once, every point and every value.
// Prints seconds (making and walking), count, a checksum and the peak
// resident memory (KB). vector_keep.sh runs it beside OGR's memory driver.
//   bench_vector_keep N
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/vector/GisLayerVector.h"

namespace {

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Days since 1899-12-30 of a calendar date.
double dateNumber(int y, int m, int d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return double(era * 146097 + doe - 719468) + 25569.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_vector_keep N\n");
    return 2;
  }
  const long n = std::atol(argv[1]);
  const auto t0 = std::chrono::steady_clock::now();
  auto layer = std::make_unique<TGIS_LayerVector>();
  layer->Open();
  layer->AddField("NAME", gisFieldTypeString, 32, 0);
  layer->AddField("ID", gisFieldTypeNumber, 10, 0);
  layer->AddField("VALUE", gisFieldTypeFloat, 19, 8);
  layer->AddField("DAY", gisFieldTypeDate, 8, 0);
  TGIS_ShapePoint point;
  char text[32];
  for (long i = 0; i < n; ++i) {
    point.Reset();
    point.AddPoint({1000.0 + double(i % 1000) * 0.5, 2000.0 + double(i / 1000) * 0.5});
    TGIS_Shape* s = layer->AddShape(&point);
    std::snprintf(text, sizeof text, "point %ld", i + 1);
    layer->SetField(s, "NAME", TGIS_Variant(text));
    layer->SetField(s, "ID", TGIS_Variant(int32_t(i * 7 % 1000003)));
    layer->SetField(s, "VALUE", TGIS_Variant(double(i) * 0.25));
    layer->SetField(s, "DAY", TGIS_Variant::Date(dateNumber(2000 + int(i % 20), 1 + int(i % 12), 1 + int(i % 28))));
  }
  long long count = 0;
  double sum = 0;
  for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
    TGIS_Shape* s = layer->Shape();
    ++count;
    const TGIS_Point p = s->GetPoint(0, 0);
    sum += p.X + p.Y;
    sum += double(layer->GetField(s, "NAME").AsString().size());
    sum += layer->GetField(s, "ID").AsDouble();
    sum += layer->GetField(s, "VALUE").AsDouble();
    sum += layer->GetField(s, "DAY").AsDouble();
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f %lld %.9g %ld\n", secs, count, sum, peakKb());
  return 0;
}
