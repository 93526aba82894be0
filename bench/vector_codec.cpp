// Geometry encodings and the layer search, our side of two comparisons
// (bench/vector_codec.sh runs the peers on the same data):
//   bench_vector_codec dump N DIR     writes DIR/line.wkb and DIR/line.wkt, a
//                                     line of N vertices, and DIR/points.csv,
//                                     N points with an attribute VAL
//   bench_vector_codec codec DIR      reads and writes that line as WKB and WKT
//   bench_vector_codec search DIR X0 Y0 X1 Y1 WHERE
//                                     loads the points into a layer and runs
//                                     the window-and-expression search, by
//                                     scan and through the R-tree
// Times are the best of five runs, in seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisGeometryFactory.h"
#include "engine/vector/GisLayerVector.h"

namespace {

// Seconds on the steady clock as a double; its epoch is arbitrary, so only the difference between
// two calls means anything.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs f the given number of times and returns the shortest elapsed time, since the 1e300 start is
// always replaced by the first run. Anything f stores by reference comes from its last run.
template <class F> double best(F f, int runs = 5) {
  double b = 1e300;
  for (int i = 0; i < runs; ++i) {
    const double t0 = now();
    f();
    b = std::min(b, now() - t0);
  }
  return b;
}

// Reads the whole file as raw bytes; binary mode keeps the WKB bytes unchanged. A file that cannot
// be opened reads as an empty string.
std::string readAll(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

int dump(long n, const std::string& dir) {
  // A fixed seed makes every dump with the same N write the same files, so our runs and the peers'
  // read identical data.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(-1, 1);
  auto line = GisCreateShape(gisShapeTypeArc);
  line->Lock(gisLockInternal);
  line->AddPart();
  // The start coordinates carry nine decimals, so the writers must handle long fractions. Each
  // step then moves x by -10..10 plus 0.001 and y by -10..10.
  double x = 500000.123456789, y = 6000000.987654321;
  for (long i = 0; i < n; ++i) {
    line->AddPoint({x, y});
    x += 10 * u(rng) + 0.001;
    y += 10 * u(rng);
  }
  line->Unlock();
  const auto wkb = GisExportToWKB(*line);
  std::ofstream(dir + "/line.wkb", std::ios::binary).write(reinterpret_cast<const char*>(wkb.data()),
                                                           std::streamsize(wkb.size()));
  std::ofstream(dir + "/line.wkt") << GisExportToWKT(*line);
  // A polygon of one outer ring and a grid of square holes (about N / 10
  // vertices), every ring drawn counter-clockwise: the writers find the
  // holes by nesting.
  const long g = std::max(1L, long(std::sqrt(double(n) / 40)));
  auto poly = GisCreateShape(gisShapeTypePolygon);
  poly->Lock(gisLockInternal);
  // Adds one part of four corners, counter-clockwise from (x0, y0) with side d, without repeating
  // the first corner.
  auto ring = [&](double x0, double y0, double d) {
    poly->AddPart();
    for (TGIS_Point p : {TGIS_Point{x0, y0}, {x0 + d, y0}, {x0 + d, y0 + d}, {x0, y0 + d}}) poly->AddPoint(p);
  };
  ring(0, 0, 1e4);
  // Each hole has side 0.4 of a grid cell and starts 0.3 into it, so it stays inside its cell and
  // the outer square. With g from the line above, N = 1,000,000 gives g = 158: 24,964 holes and
  // 99,856 hole vertices. N below 160 gives g = 1.
  for (long i = 0; i < g; ++i)
    for (long j = 0; j < g; ++j) ring(1e4 / g * (i + 0.3), 1e4 / g * (j + 0.3), 1e4 / g * 0.4);
  poly->Unlock();
  const auto pwkb = GisExportToWKB(*poly);
  std::ofstream(dir + "/poly.wkb", std::ios::binary).write(reinterpret_cast<const char*>(pwkb.data()),
                                                           std::streamsize(pwkb.size()));
  // The points continue the same random sequence after the line's draws, so they change with N.
  // Val cycles through 0..99, so a WHERE on val picks a fixed share of them.
  std::ofstream csv(dir + "/points.csv");
  csv << "x,y,val\n";
  std::uniform_real_distribution<double> c(0, 1000);
  char buf[96];
  for (long i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%.6f,%.6f,%ld\n", c(rng), c(rng), i % 100);
    csv << buf;
  }
  return 0;
}

// Needs the files of an earlier dump. The shape read from WKT replaces the one read from WKB, so
// the WKT write and the printed vertex count use it. Bytes collects every export size, which gives
// each export a result.
int codec(const std::string& dir) {
  const std::string wkbText = readAll(dir + "/line.wkb");
  const std::vector<uint8_t> wkb(wkbText.begin(), wkbText.end());
  const std::string wkt = readAll(dir + "/line.wkt");
  std::unique_ptr<TGIS_Shape> s;
  const double rb = best([&] { s = GisCreateShapeFromWKB(wkb, TGIS_ShapeOrigin{}); });
  size_t bytes = 0;
  const double wb = best([&] { bytes = GisExportToWKB(*s).size(); });
  const double rt = best([&] { s = GisCreateShapeFromWKT(wkt, TGIS_ShapeOrigin{}); }, 3);
  const double wt = best([&] { bytes += GisExportToWKT(*s).size(); }, 3);
  const std::string polyText = readAll(dir + "/poly.wkb");
  // The polygon is read once, outside any timing; only its two exports are measured.
  auto poly = GisCreateShapeFromWKB(std::vector<uint8_t>(polyText.begin(), polyText.end()), TGIS_ShapeOrigin{});
  const double pb = best([&] { bytes += GisExportToWKB(*poly).size(); });
  const double pt = best([&] { bytes += GisExportToWKT(*poly).size(); }, 3);
  std::printf("vertices=%d read_wkb_s=%.4f write_wkb_s=%.4f read_wkt_s=%.4f write_wkt_s=%.4f "
              "rings=%d holes_wkb_s=%.4f holes_wkt_s=%.4f\n",
              s->GetNumPoints(), rb, wb, rt, wt, poly->GetNumParts(), pb, pt);
  // Returns exit status 1 when every export came out empty.
  return bytes > 0 ? 0 : 1;
}

// Times the load once, then the same search five times by scan and five times after the R-tree is
// switched on. Returns 0 only when both searches count the same points.
int search(const std::string& dir, const TGIS_Extent& w, const std::string& where) {
  TGIS_LayerVector l;
  l.Open();
  l.AddField("val", gisFieldTypeNumber, 10, 0);
  std::ifstream csv(dir + "/points.csv");
  std::string line;
  std::getline(csv, line);
  const double t0 = now();
  while (std::getline(csv, line)) {
    // Splits the line on its first two commas. For "12.5,40.25,7", a = 4 and b = 10, which gives
    // "12.5", "40.25" and "7".
    const size_t a = line.find(','), b = line.find(',', a + 1);
    double x = 0, y = 0, v = 0;
    GisTryStrToFloat(line.substr(0, a), '.', x);
    GisTryStrToFloat(line.substr(a + 1, b - a - 1), '.', y);
    GisTryStrToFloat(line.substr(b + 1), '.', v);
    TGIS_Shape* s = l.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({x, y});
    l.SetField(s, "val", int32_t(v));
  }
  l.RecalcExtent();
  const double load = now() - t0;
  long hits = 0;
  const double scan = best([&] {
    hits = 0;
    for (auto* s = l.FindFirst(w, where, true); s; s = l.FindNext()) ++hits;
  });
  const double t1 = now();
  // The time taken to switch the R-tree on is reported as its build time; the searches after it
  // run with the tree.
  l.setUseRTree(true);
  const double build = now() - t1;
  long hits2 = 0;
  const double tree = best([&] {
    hits2 = 0;
    for (auto* s = l.FindFirst(w, where, true); s; s = l.FindNext()) ++hits2;
  });
  std::printf("load_s=%.3f scan_s=%.4f rtree_build_s=%.3f rtree_s=%.4f hits=%ld hits_rtree=%ld\n", load,
              scan, build, tree, hits, hits2);
  return hits == hits2 ? 0 : 1;
}

}  // namespace

// Dispatches on the mode word and an exact argument count; anything else prints the usage and
// returns 2.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "dump" && argc == 4) return dump(std::atol(argv[2]), argv[3]);
  if (mode == "codec" && argc == 3) return codec(argv[2]);
  // The four numbers go to the extent in command-line order, X0 Y0 X1 Y1. Atof turns unreadable
  // text into 0.
  if (mode == "search" && argc == 8)
    return search(argv[2], {std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5]), std::atof(argv[6])},
                  argv[7]);
  std::fprintf(stderr, "usage: %s dump N DIR | codec DIR | search DIR X0 Y0 X1 Y1 WHERE\n", argv[0]);
  return 2;
}
