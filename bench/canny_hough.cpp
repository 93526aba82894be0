// Edge detection and circle counting on a 2448 x 2448 plate photograph,
// single-threaded.
//
// Environment:
//   CC_BENCH_PLATE=<jpeg>        the photograph (default: plate2.jpg of the
//                                shared plates)
//   CC_BENCH_WRITE_IMAGE=<path>  only writes the photograph as a bitmap file
//                                and exits, so that a peer tool can work on
//                                the same pixels (bench/canny_hough.sh)
//   CC_BENCH_ONLY=canny|hough    runs one stage once and prints its result
//                                (used to measure the peak memory of each)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/effects/TImageMatrix.h"
#include "app/effects/Teffects.h"
#include "platform/Picture.h"

namespace {

// Thresholds and radii of the benchmark: the identification window's
// sliders at their initial 93 and 20, colonies of 4 to 30 pixels (radii
// tried: 4 .. 30).
constexpr float kHighFraction = 0.93f;
constexpr float kLowRatio = 0.20f;
constexpr int kMinRadius = 3;
constexpr int kMaxRadius = 31;

std::string PlatePath() {
  const char* p = std::getenv("CC_BENCH_PLATE");
  return p && *p ? p : std::string(CC_SHARED_DIR) + "/plates/plate2.jpg";
}

const Bitmap24& Plate() {
  static const Bitmap24 bmp = [] {
    InitPictureFormats();
    TPicture pic;
    pic.LoadFromFile(PlatePath());
    return pic.ToBitmap();
  }();
  return bmp;
}

const TImageMatrix& EdgeMatrix() {
  static const TImageMatrix m = [] {
    TEffects fx;
    Bitmap24 edges;
    fx.DetectCannyEdgesGray(Plate(), edges, kHighFraction, kLowRatio);
    TImageMatrix mat;
    TEffects::BitmapToMatrix(edges, mat);
    return mat;
  }();
  return m;
}

void BM_CannyGray(benchmark::State& state) {
  const Bitmap24& src = Plate();
  TEffects fx;
  Bitmap24 out(src.Width(), src.Height());
  for (auto _ : state) {
    fx.DetectCannyEdgesGray(src, out, kHighFraction, kLowRatio);
    benchmark::DoNotOptimize(out.Bits());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(src.Width()) * src.Height());
}
BENCHMARK(BM_CannyGray)->Unit(benchmark::kMillisecond);

void BM_Canny(benchmark::State& state) {
  const Bitmap24& src = Plate();
  TEffects fx;
  Bitmap24 out(src.Width(), src.Height());
  for (auto _ : state) {
    fx.DetectCannyEdges(src, out, kHighFraction, kLowRatio);
    benchmark::DoNotOptimize(out.Bits());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(src.Width()) * src.Height());
}
BENCHMARK(BM_Canny)->Unit(benchmark::kMillisecond);

// The counter changes its matrix, so each iteration counts on a fresh copy;
// the copy is not timed.
void BM_CountCircles(benchmark::State& state) {
  const TImageMatrix& edges = EdgeMatrix();
  TImageMatrix work;
  int32_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    work = edges;
    state.ResumeTiming();
    count = TEffects::CountCircles(work, kMinRadius, kMaxRadius);
    benchmark::DoNotOptimize(count);
  }
  state.counters["circles"] = count;
  int64_t edgePixels = 0;
  for (float v : edges.R) edgePixels += v == 1.0f;
  state.counters["edge_pixels"] = double(edgePixels);
}
BENCHMARK(BM_CountCircles)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (const char* out = std::getenv("CC_BENCH_WRITE_IMAGE"); out && *out) {
    SaveBitmapFile(Plate(), out);
    return 0;
  }
  if (const char* only = std::getenv("CC_BENCH_ONLY"); only && *only) {
    const std::string stage = only;
    const auto t0 = std::chrono::steady_clock::now();
    if (stage == "canny") {
      TEffects fx;
      Bitmap24 out;
      fx.DetectCannyEdgesGray(Plate(), out, kHighFraction, kLowRatio);
      std::printf("canny done: %d x %d\n", out.Width(), out.Height());
    } else if (stage == "hough") {
      TImageMatrix work = EdgeMatrix();
      int64_t edgePixels = 0;
      for (float v : work.R) edgePixels += v == 1.0f;
      std::printf("edges: %lld\n", static_cast<long long>(edgePixels));
      std::printf("circles: %d\n", TEffects::CountCircles(work, kMinRadius, kMaxRadius));
    } else {
      std::fprintf(stderr, "CC_BENCH_ONLY must be canny or hough\n");
      return 2;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("elapsed ms: %.1f\n", ms);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
