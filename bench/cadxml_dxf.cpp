// DXF reading: writes a text drawing of N entities (lines, light-weight
// polylines with a bulge, circles, texts and every fifth a block reference
// of a three-entity block, turned and scaled) with plain text output (make)
// and reads it through the layer, taking every shape's vertices and every
// attribute (read), printing seconds, shapes, vertices, a checksum and the
// peak resident memory (KB). cadxml_dxf.sh runs it beside OGR's C API on
// the same file.
//   bench_cadxml_dxf make N FILE
//   bench_cadxml_dxf read FILE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/formats/cadxml/dxf/GisLayerDXF.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/viewer/GisRegistredLayers.h"

namespace {

// Peak resident set size of this process as getrusage reports it (kilobytes on Linux); it is read
// after the walk, so it covers the whole read.
long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Writes the header, two layers ("A" and "B"), a block "MARK" of two crossing unit lines and a
// text, then n entities; the program ends with status 1 when the file cannot be created.
void make(long n, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::exit(1);
  std::fputs("0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n"
             "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n"
             "0\nLAYER\n2\nA\n70\n0\n62\n1\n6\nCONTINUOUS\n"
             "0\nLAYER\n2\nB\n70\n0\n62\n5\n6\nCONTINUOUS\n0\nENDTAB\n0\nENDSEC\n"
             "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n8\n0\n2\nMARK\n70\n0\n10\n0.0\n20\n0.0\n30\n0.0\n"
             "0\nLINE\n8\n0\n10\n-1.0\n20\n0.0\n30\n0.0\n11\n1.0\n21\n0.0\n31\n0.0\n"
             "0\nLINE\n8\n0\n10\n0.0\n20\n-1.0\n30\n0.0\n11\n0.0\n21\n1.0\n31\n0.0\n"
             "0\nTEXT\n8\n0\n10\n0.5\n20\n0.5\n30\n0.0\n40\n0.2\n1\nmark\n0\nENDBLK\n8\n0\n0\nENDSEC\n"
             "0\nSECTION\n2\nENTITIES\n",
             f);
  // A linear congruential step with a fixed seed, so the same n always writes the same file; the
  // top 53 bits over 2^53 give [0, 1), scaled to [0, 1000).
  uint64_t seed = 12345;
  auto rnd = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return double(seed >> 11) / double(1ULL << 53) * 1000;
  };
  for (long i = 0; i < n; ++i) {
    // Odd entities go on layer "A" and even ones on "B".
    const char* layer = i % 2 ? "A" : "B";
    const double x = rnd(), y = rnd();
    switch (i % 5) {
      case 0:
        // The handle (group 5) is i + 16 in hex: for example, i = 0 gives "10" and i = 26 gives
        // "2A". Each i gets its own handle.
        std::fprintf(f, "0\nLINE\n5\n%lX\n8\n%s\n10\n%.6f\n20\n%.6f\n30\n0.0\n11\n%.6f\n21\n%.6f\n31\n0.0\n", i + 16,
                     layer, x, y, x + 3, y + 1);
        break;
      case 1:
        // Four vertices with colour 3; the bulge 0.3 follows the second vertex, so only the
        // second-to-third segment is an arc.
        std::fprintf(f,
                     "0\nLWPOLYLINE\n5\n%lX\n8\n%s\n62\n3\n90\n4\n70\n0\n10\n%.6f\n20\n%.6f\n10\n%.6f\n20\n%.6f\n42\n0.3\n"
                     "10\n%.6f\n20\n%.6f\n10\n%.6f\n20\n%.6f\n",
                     i + 16, layer, x, y, x + 1, y, x + 1, y + 1, x + 2, y + 1);
        break;
      case 2:
        // The radius 1 + x / 500 runs from 1 to just under 3.
        std::fprintf(f, "0\nCIRCLE\n5\n%lX\n8\n%s\n10\n%.6f\n20\n%.6f\n30\n0.0\n40\n%.6f\n", i + 16, layer, x, y,
                     1 + x / 500);
        break;
      case 3:
        std::fprintf(f, "0\nTEXT\n5\n%lX\n8\n%s\n10\n%.6f\n20\n%.6f\n30\n0.0\n40\n1.5\n50\n30\n1\nlabel %ld\n", i + 16,
                     layer, x, y, i);
        break;
      default:
        // Each insert draws "MARK" twice as large and turned 45 degrees at (x, y).
        std::fprintf(f, "0\nINSERT\n5\n%lX\n8\n%s\n2\nMARK\n10\n%.6f\n20\n%.6f\n30\n0.0\n41\n2.0\n42\n2.0\n50\n45\n",
                     i + 16, layer, x, y);
        break;
    }
  }
  std::fputs("0\nENDSEC\n0\nEOF\n", f);
  std::fclose(f);
}

// Timing includes format registration and opening. Unlike bench_layer::Read, this takes every
// field name, deleted or excluded too, and adds every non-string value through AsDouble. It
// returns 1 when the file is no vector layer.
int read(const std::string& path) {
  const auto t0 = std::chrono::steady_clock::now();
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
  auto* v = dynamic_cast<TGIS_LayerVector*>(l.get());
  if (!v) return 1;
  // Set before Open, so the open already sees it.
  v->UseConfig = false;
  v->Open();
  long long count = 0, vertices = 0;
  double sum = 0;
  std::vector<std::string> names;
  for (const TGIS_FieldInfo& fi : v->getFields()) names.push_back(fi.Name);
  for (v->MoveFirst(GisWholeWorld(), "", true); !v->Eof(); v->MoveNext()) {
    TGIS_Shape* s = v->Shape();
    ++count;
    for (int32_t p = 0; p < s->GetNumParts(); ++p)
      for (int32_t i = 0; i < s->GetPartSize(p); ++i) {
        sum += s->GetPoint(p, i).X;
        ++vertices;
      }
    for (const std::string& n : names) {
      const TGIS_Variant val = v->GetFieldEx(s, n);
      if (val.IsEmptyOrNull()) continue;
      if (val.IsString()) sum += double(val.AsString().size());
      else sum += val.AsDouble();
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.3f %lld %lld %.6g %ld\n", secs, count, vertices, sum, peakKb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // atol yields 0 for a non-numeric N, which writes an empty entities section.
  if (argc == 4 && std::string(argv[1]) == "make") {
    make(std::atol(argv[2]), argv[3]);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "read") return read(argv[2]);
  std::fprintf(stderr, "usage: %s make N FILE | read FILE\n", argv[0]);
  // Status 2 for a wrong command line, apart from 1 for an unreadable or non-vector file.
  return 2;
}
