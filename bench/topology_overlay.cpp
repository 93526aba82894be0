// Topology overlays: intersection and union of two large star-shaped
// polygons, and the union of a list of many small overlapping polygons.
// Prints seconds (wall and processor), the result's area and the peak
// memory of the process;
// topology_overlay.sh runs it beside GEOS (C API) on the same input, which
// this program writes for it.
//
//   bench_topology_overlay dump <vertices> <polygons> <folder>
//   bench_topology_overlay intersection|union <folder>
//   bench_topology_overlay list <folder>
//   bench_topology_overlay phases <folder>   (where one intersection's time goes)
//
// Input files (little-endian doubles): pair.bin holds two rings, list.bin
// many rings; each ring is its vertex count followed by x, y pairs, without
// a closing point, clockwise.
#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "engine/vector/GisShape.h"
#include "engine/vector/GisTopology.h"
#include "engine/vector/GisTopologyModel.h"

namespace {

struct Lcg {
  uint64_t s;
  double next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return double(s >> 11) / double(1ull << 53);
  }
};

using Ring = std::vector<double>;  // x, y, x, y ...

// One cold call a process on shapes made just before it: the topology
// object keeps state between calls on the same shapes, which a repeated
// call would reuse, and the peer has no such state. The script runs the
// process several times instead.
constexpr int REPEAT = 1;

// A star-shaped ring around (cx, cy): radius r times a wave, plus noise of
// about half the spacing of the vertices, at even angles, clockwise.
Ring star(Lcg& g, double cx, double cy, double r, int n, double phase) {
  Ring out;
  out.reserve(2 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double t = -2 * std::numbers::pi * i / n;
    const double rr = r * (1 + 0.25 * std::sin(7 * t + phase) + std::numbers::pi / n * g.next());
    out.push_back(cx + rr * std::cos(t));
    out.push_back(cy + rr * std::sin(t));
  }
  return out;
}

void write(const std::string& path, const std::vector<Ring>& rings) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::exit(1);
  for (const Ring& r : rings) {
    const double n = double(r.size() / 2);
    std::fwrite(&n, sizeof n, 1, f);
    std::fwrite(r.data(), sizeof(double), r.size(), f);
  }
  std::fclose(f);
}

std::vector<Ring> read(const std::string& path) {
  std::vector<Ring> rings;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) std::exit(1);
  double n;
  while (std::fread(&n, sizeof n, 1, f) == 1) {
    Ring r(2 * static_cast<size_t>(n));
    if (std::fread(r.data(), sizeof(double), r.size(), f) != r.size()) std::exit(1);
    rings.push_back(std::move(r));
  }
  std::fclose(f);
  return rings;
}

std::unique_ptr<TGIS_Shape> polygon(const Ring& r) {
  auto s = GisCreateShape(gisShapeTypePolygon);
  auto* p = static_cast<TGIS_ShapePolygon*>(s.get());
  s->Lock(gisLockExtent);
  s->AddPart();
  for (size_t i = 0; i < r.size(); i += 2) p->AddPointUnconditional({r[i], r[i + 1]});
  s->Unlock();
  return s;
}

long peakKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s dump|intersection|union|list ...\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "dump") {
    if (argc < 5) return 2;
    const int n = std::atoi(argv[2]);
    const int m = std::atoi(argv[3]);
    const std::string folder = argv[4];
    Lcg g{27};
    write(folder + "/pair.bin", {star(g, 0, 0, 1000, n, 0), star(g, 300, 200, 1000, n, 1.3)});
    std::vector<Ring> list;
    for (int i = 0; i < m; ++i) {
      const double cx = 1000 * g.next(), cy = 1000 * g.next();
      const int k = 12 + static_cast<int>(g.next() * 28);
      list.push_back(star(g, cx, cy, 6 + 10 * g.next(), k, 6 * g.next()));
    }
    write(folder + "/list.bin", list);
    return 0;
  }
  const std::string folder = argv[2];
  const long before = peakKb();
  // Processor time of the process: on a loaded machine steadier than wall
  // time, and the same measure for a one-thread call.
  auto cpuNow = [] {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
  };
  double cpu = 0;
  long shapesKb = 0;
  double secs = 0, area = 0;
  if (mode == "intersection" || mode == "union") {
    const auto rings = read(folder + "/pair.bin");
    auto a = polygon(rings[0]);
    auto b = polygon(rings[1]);
    shapesKb = peakKb();
    for (int k = 0; k < REPEAT; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = cpuNow();
      TGIS_Topology t;
      auto r = mode == "union" ? t.Union(a.get(), b.get()) : t.Intersection(a.get(), b.get());
      const double c = cpuNow() - c0;
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (!k || s < secs) cpu = c;
      secs = k ? std::min(secs, s) : s;
      area = r ? r->Area() : 0;
    }
  } else if (mode == "phases") {
    // Where the time of one intersection goes.
    const auto rings = read(folder + "/pair.bin");
    auto a = polygon(rings[0]);
    auto b = polygon(rings[1]);
    auto now = [] { return std::chrono::steady_clock::now(); };
    auto sec = [](auto d) { return std::chrono::duration<double>(d).count(); };
    const auto t0 = now();
    TGIS_Topology t;
    t.ShapeA = a.get();
    t.ShapeB = b.get();
    t.computeTolerance();
    const auto t05 = now();
    auto ca = t.CreatePolygon(a.get(), false, false);
    std::printf("tolerance=%.4f one contour=%.4f\n", sec(t05 - t0), sec(now() - t05));
    auto cb = t.CreatePolygon(b.get(), false, false);
    const auto t1 = now();
    t.ContourA = ca.get();
    t.ContourB = cb.get();
    t.fixCrossVertices();
    const auto t15 = now();
    std::printf("noding=%.4f nodes=%d\n", sec(t15 - t1), t.CrossingCount);
    t.ContourA = t.ContourB = nullptr;
    auto r = t.combineCPolygons(ca.get(), cb.get(), gisTopologyCombineTypeIntersection);
    const auto t2 = now();
    auto shape = GisCreateShape(gisShapeTypePolygon);
    r->WriteToShape(shape.get());
    const auto t3 = now();
    ca.reset();
    cb.reset();
    r.reset();
    const auto t4 = now();
    std::printf("contours=%.4f overlay=%.4f write=%.4f free=%.4f\n", sec(t1 - t0), sec(t2 - t1),
                sec(t3 - t2), sec(t4 - t3));
    secs = sec(t4 - t0);
    area = shape->Area();
  } else if (mode == "list") {
    const auto rings = read(folder + "/list.bin");
    std::vector<std::unique_ptr<TGIS_Shape>> shapes;
    std::vector<TGIS_Shape*> list;
    for (const Ring& r : rings) {
      shapes.push_back(polygon(r));
      list.push_back(shapes.back().get());
    }
    shapesKb = peakKb();
    for (int k = 0; k < REPEAT; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = cpuNow();
      TGIS_Topology t;
      auto r = t.UnionOnList(list);
      const double c = cpuNow() - c0;
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (!k || s < secs) cpu = c;
      secs = k ? std::min(secs, s) : s;
      area = r ? r->Area() : 0;
    }
  } else {
    return 2;
  }
  std::printf("secs=%.4f cpu=%.4f area=%.6f peak_kb=%ld base_kb=%ld shapes_kb=%ld\n", secs, cpu, area,
              peakKb(), before, shapesKb);
  return 0;
}
