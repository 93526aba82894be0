// Transverse Mercator forward and inverse of one million points (UTM zone 32
// on WGS 84), one thread. bench/coordsys_tm.sh runs PROJ on the same points
// and prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/coordsys/GisProjections.h"

namespace {

constexpr int kPoints = 1000000;
constexpr double kDeg = 0.017453292519943295769;

// The same points as the PROJ program of coordsys_tm.sh: longitudes 6 to 12
// degrees, latitudes -80 to 84 degrees, from one linear congruential stream.
const std::vector<TGIS_Coordinate>& Points() {
  static const std::vector<TGIS_Coordinate> pts = [] {
    std::vector<TGIS_Coordinate> v(kPoints);
    uint64_t seed = 42;
    auto next = [&seed] {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      return double(seed >> 11) / double(1ull << 53);
    };
    for (auto& c : v) {
      c.X = (6 + 6 * next()) * kDeg;
      c.Y = (-80 + 164 * next()) * kDeg;
    }
    return v;
  }();
  return pts;
}

TGIS_ProjectionPtr Zone32() {
  GisProjectionsInit();
  auto p = ProjectionList->FindEx("TMR")->CreateCopy();
  p->SetUp(9 * kDeg, 0, 500000, 0, 0, 0, 0, 0.9996, 0, 0, 0, 0, 0, 0, 0);
  return p;
}

void BM_TmForward(benchmark::State& state) {
  auto p = Zone32();
  const auto& in = Points();
  std::vector<TGIS_Coordinate> out(in.size());
  for (auto _ : state) {
    for (size_t i = 0; i < in.size(); ++i) out[i] = p->Projected(in[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_TmForward)->Unit(benchmark::kMillisecond);

void BM_TmInverse(benchmark::State& state) {
  auto p = Zone32();
  const auto& in = Points();
  std::vector<TGIS_Coordinate> xy(in.size()), out(in.size());
  for (size_t i = 0; i < in.size(); ++i) xy[i] = p->Projected(in[i]);
  for (auto _ : state) {
    for (size_t i = 0; i < xy.size(); ++i) out[i] = p->Unprojected(xy[i]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_TmInverse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
