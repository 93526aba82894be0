// Design file reading: writes a version 7 file of N elements (line strings
// of 2 to 9 vertices, every tenth a text; level 1, with symbology) (make)
// and opens it as a layer, walking every shape, vertex and attribute
// (read), printing seconds, count, vertices, a checksum and the peak
// resident memory (KB). cadxml_dgn.sh runs it beside OGR's C API on the
// same file.
//   bench_cadxml_dgn make N PATH
//   bench_cadxml_dgn read PATH
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/LayerRead.h"
#include "tests/engine/formats/cadxml/dgn/DgnTestWriter.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "make" && argc == 4) {
    make(std::stoll(argv[2]), argv[3]);
    return 0;
  }
  if (cmd == "read" && argc == 3) {
    bench_layer::Read(argv[2]);
    return 0;
  }
  std::fprintf(stderr, "usage: bench_cadxml_dgn make N PATH | read PATH\n");
  return 2;
}
