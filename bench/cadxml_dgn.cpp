// Design file reading: writes a version 7 file of N elements (line strings
// of 2 to 9 vertices, every tenth a text; level 1, with symbology) (make)
// and opens it as a layer, walking every shape, vertex and attribute
// (read), printing seconds, count, vertices, a checksum and the peak
// resident memory (KB). cadxml_dgn.sh runs it beside OGR's C API on the
// same file.
//   bench_cadxml_dgn make N PATH
//   bench_cadxml_dgn read PATH
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "engine/layers/GisLayerFormats.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "tests/engine/formats/cadxml/dgn/DgnTestWriter.h"

namespace {

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void make(int64_t n, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  dgn_test::V7 f;
  f.Header();
  out.write(reinterpret_cast<const char*>(f.file.data()), std::streamsize(f.file.size()));
  for (int64_t i = 0; i < n; ++i) {
    f.file.clear();
    const int32_t x = int32_t(i % 100000) * 10, y = int32_t(i / 100000) * 1000;
    if (i % 10 == 9) {
      dgn_test::Bytes b = dgn_test::V7::Display(int(i % 250), 1, 0, 0, 0, x, y);
      b.push_back(1);
      b.push_back(0);
      dgn_test::Dgn32(b, 1000);
      dgn_test::Dgn32(b, 1000);
      dgn_test::Dgn32(b, int32_t(i % 360) * 360000);
      f.Point(b, x, y);
      const std::string text = "T" + std::to_string(i);
      b.push_back(uint8_t(text.size()));
      b.push_back(0);
      b.insert(b.end(), text.begin(), text.end());
      f.Element(17, 1, b);
    } else {
      std::vector<std::pair<int32_t, int32_t>> pts;
      for (int k = 0; k < 2 + int(i % 8); ++k) pts.push_back({x + k * 7, y + (k % 3) * 5});
      f.Poly(4, 1, pts);
    }
    out.write(reinterpret_cast<const char*>(f.file.data()), std::streamsize(f.file.size()));
  }
  const uint8_t end[2] = {0xFF, 0xFF};
  out.write(reinterpret_cast<const char*>(end), 2);
}

void read(const std::string& path) {
  const auto t0 = std::chrono::steady_clock::now();
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
  auto* layer = dynamic_cast<TGIS_LayerVector*>(l.get());
  if (!layer) std::exit(1);
  layer->Open();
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
      else sum += v.AsDouble();
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f %lld %lld %.6g %ld\n", secs, (long long)count, (long long)vertices, sum, peakKb());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "make" && argc == 4) {
    make(std::stoll(argv[2]), argv[3]);
    return 0;
  }
  if (cmd == "read" && argc == 3) {
    read(argv[2]);
    return 0;
  }
  std::fprintf(stderr, "usage: bench_cadxml_dgn make N PATH | read PATH\n");
  return 2;
}
