// The thresholds of edge detection as the rule states them, for the tests
// to hold the kernels to: 64 bins between the smallest and largest value
// (bin 64 counted as 63), the high threshold at the lower edge of the first
// bin at which the running count exceeds fraction * W * H (64 when none
// does), the low one ratio times the high one; 0 and 0 for a flat field.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace effects_test {

struct RuleThresholds {
  float high = 0, low = 0;
  int bin = -1;  // the threshold's bin, -1 for a flat field
};

inline RuleThresholds ThresholdsByRule(const std::vector<float>& v, int w, int h, float fraction, float ratio) {
  if (v.empty()) return {};
  const auto [mnIt, mxIt] = std::minmax_element(v.begin(), v.end());
  const double mn = *mnIt, span = double(*mxIt) - mn;
  if (!(span > 0.0)) return {};
  uint64_t bins[64] = {};
  for (float x : v) {
    const double q = (double(x) - mn) / span * 64.0;
    ++bins[q < 63.0 ? int(q) : 63];
  }
  const double limit = double(fraction) * double(w) * double(h);
  int i = 64;
  uint64_t running = 0;
  for (int b = 0; b < 64; ++b) {
    running += bins[b];
    if (double(running) > limit) {
      i = b;
      break;
    }
  }
  RuleThresholds t;
  t.high = float(span / 64.0 * i);
  t.low = float(double(t.high) * double(ratio));
  t.bin = i;
  return t;
}

}  // namespace effects_test
