// Relations and constructions beside GEOS: point-in-polygon tests through a
// prepared polygon (RelatePrepare), the buffer of a long line and the
// convex hull of many points, and the split of a comb-shaped polygon by a
// line across its teeth. relate_build.sh runs it beside GEOS (C API:
// prepared geometry, buffer, convex hull, noding and polygonize) on the
// input this program writes.
//
//   bench_relate_build dump <polygon vertices> <points> <line vertices> <hull points> <folder> [comb vertices]
//   bench_relate_build pip|buffer|hull|split|splitturned|splitdiagonal <folder>
//
// Files (little-endian doubles): each holds a count followed by x, y pairs.
// polygon.bin: a clockwise star ring; points.bin: the points to test;
// line.bin: a random walk; cloud.bin: the hull's points; comb.bin: a
// clockwise comb ring (teeth one wide, one apart, ten high on a base one
// high); cut.bin: a line across every tooth at mid height; combturned.bin,
// cutturned.bin: the same turned a quarter; combdiagonal.bin,
// cutdiagonal.bin: the same turned 45 degrees (its edges then lie on both
// diagonals).
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/vector/GisShape.h"
#include "engine/vector/GisTopology.h"

namespace {

struct Lcg {
  uint64_t s;
  double next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return double(s >> 11) / double(1ull << 53);
  }
};

using Xy = std::vector<double>;
constexpr int REPEAT = 3;

void write(const std::string& path, const Xy& v) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::exit(1);
  const double n = double(v.size() / 2);
  std::fwrite(&n, sizeof n, 1, f);
  std::fwrite(v.data(), sizeof(double), v.size(), f);
  std::fclose(f);
}

Xy read(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) std::exit(1);
  double n = 0;
  if (std::fread(&n, sizeof n, 1, f) != 1) std::exit(1);
  Xy v(2 * static_cast<size_t>(n));
  if (std::fread(v.data(), sizeof(double), v.size(), f) != v.size()) std::exit(1);
  std::fclose(f);
  return v;
}

// A one-part shape of the coordinates (x, y, x, y, ...); a polygon takes
// its points as given.
std::unique_ptr<TGIS_Shape> shapeOf(TGIS_ShapeType kind, const Xy& xy) {
  auto s = GisCreateShape(kind);
  s->Lock(gisLockExtent);
  s->AddPart();
  for (size_t i = 0; i < xy.size(); i += 2) {
    if (kind == gisShapeTypePolygon)
      static_cast<TGIS_ShapePolygon*>(s.get())->AddPointUnconditional({xy[i], xy[i + 1]});
    else
      s->AddPoint({xy[i], xy[i + 1]});
  }
  s->Unlock();
  return s;
}

// FNV-1a over the part sizes and the bits of every vertex of a shape: two
// builds that give the same polygon give the same number.
uint64_t shapeSum(const TGIS_Shape* s) {
  uint64_t h = 1469598103934665603ull;
  auto eat = [&h](const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      h ^= static_cast<const unsigned char*>(p)[i];
      h *= 1099511628211ull;
    }
  };
  if (!s) return 0;
  for (int32_t part = 0; part < s->GetNumParts(); ++part) {
    const int32_t n = s->GetPartSize(part);
    eat(&n, sizeof n);
    for (int32_t i = 0; i < n; ++i) {
      const TGIS_Point p = s->GetPoint(part, i);
      eat(&p.X, sizeof p.X);
      eat(&p.Y, sizeof p.Y);
    }
  }
  return h;
}

double cpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// The page faults of the first run (the first operation in a fresh
// process: its memory is new pages).
long firstFaults = -1;

// The fastest of REPEAT runs (wall time); cpu gets that run's processor
// time, all threads together. after runs untimed after each run.
template <class F, class G> double best(F&& f, double& cpu, G&& after) {
  double b = 1e300;
  const char* runs = std::getenv("BENCH_RUNS");
  const int repeat = runs ? std::max(1, std::atoi(runs)) : REPEAT;
  for (int k = 0; k < repeat; ++k) {
    const double c0 = cpuNow();
    const long f0 = minorFaults();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (k == 0) firstFaults = minorFaults() - f0;
    if (std::getenv("BENCH_FAULTS")) std::fprintf(stderr, "run %d: %.5f s, %ld page faults\n", k, w, minorFaults() - f0);
    if (w < b) {
      b = w;
      cpu = cpuNow() - c0;
    }
    after();
  }
  return b;
}

template <class F> double best(F&& f, double& cpu) {
  return best(f, cpu, [] {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s dump|pip|buffer|hull|split|splitturned|splitdiagonal ...\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "dump") {
    if (argc < 7) return 2;
    const int nv = std::atoi(argv[2]), np = std::atoi(argv[3]), nl = std::atoi(argv[4]),
              nh = std::atoi(argv[5]);
    const std::string dir = argv[6];
    const int nc = argc > 7 ? std::atoi(argv[7]) : 32000;
    Lcg g{41};
    Xy poly, pts, line, cloud;
    for (int i = 0; i < nv; ++i) {
      const double t = -2 * std::numbers::pi * i / nv;
      const double r = 1000 * (1 + 0.3 * std::sin(9 * t) + 0.02 * g.next());
      poly.push_back(r * std::cos(t));
      poly.push_back(r * std::sin(t));
    }
    for (int i = 0; i < np; ++i) {
      pts.push_back(-1400 + 2800 * g.next());
      pts.push_back(-1400 + 2800 * g.next());
    }
    double x = 0, y = 0, a = 0;
    for (int i = 0; i < nl; ++i) {
      line.push_back(x);
      line.push_back(y);
      a += (g.next() - 0.5) * 1.2;
      x += 10 * std::cos(a);
      y += 10 * std::sin(a);
    }
    for (int i = 0; i < nh; ++i) {
      const double r = 1000 * std::sqrt(g.next()), t = 2 * std::numbers::pi * g.next();
      cloud.push_back(r * std::cos(t));
      cloud.push_back(r * std::sin(t));
    }
    write(dir + "/polygon.bin", poly);
    write(dir + "/points.bin", pts);
    write(dir + "/line.bin", line);
    write(dir + "/cloud.bin", cloud);
    // The comb: teeth of four vertices each between the base's corners.
    const int teeth = std::max(1, nc / 4);
    Xy comb{0, 0};
    for (int k = 0; k < teeth; ++k) {
      const double x = 2.0 * k;
      for (double v : {x, 10.0, x + 1, 10.0}) comb.push_back(v);
      if (k + 1 < teeth)
        for (double v : {x + 1, 1.0, x + 2, 1.0}) comb.push_back(v);
    }
    comb.push_back(2.0 * teeth - 1);
    comb.push_back(0);
    write(dir + "/comb.bin", comb);
    write(dir + "/cut.bin", {-1, 5, 2.0 * teeth, 5});
    // The same comb and cut turned a quarter (exactly: (x, y) -> (-y, x)):
    // teeth lying along x, the cut along y.
    auto turned = [](const Xy& v) {
      Xy o;
      for (size_t i = 0; i + 1 < v.size(); i += 2) {
        o.push_back(-v[i + 1]);
        o.push_back(v[i]);
      }
      return o;
    };
    write(dir + "/combturned.bin", turned(comb));
    write(dir + "/cutturned.bin", turned({-1, 5, 2.0 * teeth, 5}));
    auto diagonal = [](const Xy& v) {
      const double c = std::cos(std::numbers::pi / 4), s = std::sin(std::numbers::pi / 4);
      Xy o;
      for (size_t i = 0; i + 1 < v.size(); i += 2) {
        o.push_back(v[i] * c - v[i + 1] * s);
        o.push_back(v[i] * s + v[i + 1] * c);
      }
      return o;
    };
    write(dir + "/combdiagonal.bin", diagonal(comb));
    write(dir + "/cutdiagonal.bin", diagonal({-1, 5, 2.0 * teeth, 5}));
    return 0;
  }
  const std::string dir = argv[2];
  double secs = 0, cpu = 0, result = 0;
  uint64_t sum = 0;
  if (mode == "pip") {
    const Xy ring = read(dir + "/polygon.bin"), p = read(dir + "/points.bin");
    auto poly = shapeOf(gisShapeTypePolygon, ring);
    std::vector<std::unique_ptr<TGIS_Shape>> shapes;
    for (size_t i = 0; i < p.size(); i += 2) {
      shapes.push_back(GisCreateShape(gisShapeTypePoint));
      shapes.back()->AddPoint({p[i], p[i + 1]});
    }
    secs = best(
        [&] {
      TGIS_Topology t;
      t.RelatePrepare(poly.get());
      int64_t inside = 0;
      for (const auto& s : shapes) inside += t.Contains(poly.get(), s.get()) ? 1 : 0;
      result = double(inside);
    },
        cpu);
  } else if (mode == "buffer") {
    const Xy l = read(dir + "/line.bin");
    auto line = shapeOf(gisShapeTypeArc, l);
    // Like GEOS's side: the buffer is timed, its area, checksum and
    // freeing are not.
    std::unique_ptr<TGIS_Shape> r;
    secs = best(
        [&] {
      TGIS_Topology t;
      r = t.MakeBuffer(line.get(), 9, false, 15);
    },
        cpu,
        [&] {
      result = r ? r->Area() : 0;
      sum = shapeSum(r.get());
      r.reset();
    });
  } else if (mode == "split" || mode == "splitturned" || mode == "splitdiagonal") {
    const std::string suffix = mode == "split" ? "" : mode == "splitturned" ? "turned" : "diagonal";
    const Xy ring = read(dir + "/comb" + suffix + ".bin"), cut = read(dir + "/cut" + suffix + ".bin");
    auto comb = shapeOf(gisShapeTypePolygon, ring);
    auto line = shapeOf(gisShapeTypeArc, cut);
    // The pieces are timed with their making; their count is the result.
    secs = best(
        [&] {
      TGIS_Topology t;
      result = double(t.SplitByArc(comb.get(), line.get(), false).size());
    },
        cpu);
  } else if (mode == "hull") {
    const Xy c = read(dir + "/cloud.bin");
    auto m = shapeOf(gisShapeTypeMultiPoint, c);
    secs = best(
        [&] {
      TGIS_Topology t;
      auto r = t.ConvexHull(m.get(), nullptr, false);
      result = r ? r->Area() : 0;
    },
        cpu);
  } else {
    return 2;
  }
  if (sum)
    std::printf("secs=%.5f cpu=%.5f result=%.6f faults=%ld sum=%016llx\n", secs, cpu, result, firstFaults,
                static_cast<unsigned long long>(sum));
  else
    std::printf("secs=%.5f cpu=%.5f result=%.6f faults=%ld\n", secs, cpu, result, firstFaults);
  return 0;
}
