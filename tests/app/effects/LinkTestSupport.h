// What the linking tests share: the thresholds and the weak and strong
// values of their suppressed planes, the linking of a plane on one path
// (or word by word, as on a processor without vector instructions), the
// comparison of every tuned way against the plain path, and striped noisy
// pictures for whole runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/effects/TImageMatrix.h"
#include "app/effects/Teffects.h"
#include "platform/Bitmap24.h"
#include "tests/app/effects/KernelPathScope.h"

namespace link_test {

using effects_test::Path;
using effects_test::PathScope;

constexpr float kHigh = 0.5f, kLow = 0.1f;
constexpr float kWeak = 0.3f, kStrong = 0.9f;

// Rows go word by word whatever the processor has while this is alive;
// the switch is then put back as it was.
class WordRowsScope {
public:
  WordRowsScope() : before_(WordLinking()) { SetWordLinking(true); }
  ~WordRowsScope() { SetWordLinking(before_); }
  WordRowsScope(const WordRowsScope&) = delete;
  WordRowsScope& operator=(const WordRowsScope&) = delete;

private:
  bool before_;
};

inline TImageMatrix Link(const TImageMatrix& sup, Path path, bool words = false) {
  PathScope scope(path);
  std::optional<WordRowsScope> wordRows;
  if (words) wordRows.emplace();
  TEffects fx;
  fx.HighThreshold = kHigh;
  fx.LowThreshold = kLow;
  TImageMatrix edges;
  fx.CannyHysteresis(sup, edges);
  return edges;
}

inline int64_t Edges(const TImageMatrix& m) {
  int64_t n = 0;
  for (float v : m.R) n += v == 1.0f;
  return n;
}

// The tuned ways of doing a row: 512-bit and 256-bit vectors, and word by
// word.
struct Way {
  const char* name;
  Path path;
  bool words;
};
inline constexpr Way kTunedWays[] = {
    {"512-bit", Path::kTuned, false}, {"256-bit", Path::kTuned256, false}, {"words", Path::kTuned, true}};

// Expects every tuned way to give the plain path's edge map; returns
// theirs, in the order of kTunedWays.
inline std::vector<TImageMatrix> ExpectLinkedAlike(const TImageMatrix& sup, const std::string& what) {
  const TImageMatrix plain = Link(sup, Path::kPlain);
  std::vector<TImageMatrix> maps;
  for (const Way& way : kTunedWays) {
    maps.push_back(Link(sup, way.path, way.words));
    const TImageMatrix& tuned = maps.back();
    EXPECT_TRUE(tuned.R == plain.R) << what << ", " << way.name << ": " << Edges(tuned) << " edges, plain "
                                    << Edges(plain);
  }
  return maps;
}

// Gray stripes of the given periods across and down, level apart, with
// noise of up to `noise` levels added.
inline Bitmap24 Stripes(int w, int h, unsigned seed, int across, int down, int level, int noise) {
  std::mt19937 rng(seed);
  Bitmap24 bmp(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = uint8_t(((x / across + y / down) % 2) * level + int(rng() % unsigned(noise)));
      bmp.SetPixel(x, y, Bitmap24::RGB(v, v, v));
    }
  return bmp;
}

}  // namespace link_test
