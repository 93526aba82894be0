// The drawing surface on a 1920 x 1080 picture: 100,000 polylines of 20
// points with a one-pixel pen, and a 4096 x 4096 picture of sixteen
// bottom-up 24-bit strips stretched onto the whole surface. Times are per
// call (one polyline, one strip). gdi_draw.sh runs the same work in cairo.
#include "engine/core/GisGdi.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kLines = 100000, kPoints = 20;
constexpr int kSide = 4096, kStrips = 16, kStripRows = kSide / kStrips;

// The same generator as the cairo program.
struct Lcg {
  uint64_t s = 42;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(s >> 33);
  }
};

std::vector<TPoint> makePoints() {
  Lcg r;
  std::vector<TPoint> pts(size_t(kLines) * kPoints);
  for (size_t l = 0; l < size_t(kLines); ++l) {
    int32_t x = int32_t(r.next() % kWidth), y = int32_t(r.next() % kHeight);
    for (size_t k = 0; k < size_t(kPoints); ++k) {
      x = std::clamp<int32_t>(x + int32_t(r.next() % 41) - 20, 0, kWidth - 1);
      y = std::clamp<int32_t>(y + int32_t(r.next() % 41) - 20, 0, kHeight - 1);
      pts[l * kPoints + k] = {x, y};
    }
  }
  return pts;
}

void BM_Polyline(benchmark::State& state) {
  static const std::vector<TPoint> pts = makePoints();
  TGIS_GDI g(kWidth, kHeight);
  g.Pen.setColor(0x336699);
  for (auto _ : state) {
    for (size_t l = 0; l < size_t(kLines); ++l)
      g.Polyline(std::span<const TPoint>(pts.data() + l * kPoints, kPoints),
                 TGIS_PointCount(kPoints));
    g.getCanvas().Flush();
    benchmark::DoNotOptimize(g.getImage()->Pixels.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLines);
  state.counters["ns_per_call"] = benchmark::Counter(
      double(state.iterations()) * kLines * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_StretchStrips(benchmark::State& state) {
  const size_t stride = gdi::DibInfo::Stride(kSide, 24);
  std::vector<uint8_t> bits(stride * kStripRows);
  Lcg r;
  for (auto& b : bits) b = uint8_t(r.next());
  gdi::DibInfo info{kSide, kStripRows, 24, bits.size()};
  TGIS_GDI g(kWidth, kHeight);
  for (auto _ : state) {
    for (int s = 0; s < kStrips; ++s) {
      // Strip s covers rows [s * 1080 / 16, (s + 1) * 1080 / 16).
      int32_t y0 = s * kHeight / kStrips, y1 = (s + 1) * kHeight / kStrips;
      g.StretchDIBits({0, y0, kWidth, y1 - y0}, {0, 0, kSide, kStripRows}, bits.data(), info,
                      DIB_RGB_COLORS, SRCCOPY);
    }
    benchmark::DoNotOptimize(g.getImage()->Pixels.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kStrips);
  state.counters["ns_per_call"] = benchmark::Counter(
      double(state.iterations()) * kStrips * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_Polyline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StretchStrips)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Fonts and pictures need no window application for these primitives.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
