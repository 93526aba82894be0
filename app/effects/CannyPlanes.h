// The working planes of edge detection (gradient magnitudes, then the
// suppressed ones, and the direction sectors), kept by the TEffects object
// between runs: a preview runs edge detection again and again on images of
// one size, and fresh planes of that size cost the system as much to hand
// out (page by page, each cleared) as a good part of the detection itself.
// They are released with the object, or replaced when an image needs more
// or much less.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/effects/TImageMatrix.h"

struct TCannyPlanes {
  TLargeBuffer<float> Magnitude;
  TLargeBuffer<uint8_t> Direction;
  // Bit rows of the linking (candidates, edges), their contents undefined
  // between runs.
  std::vector<uint64_t> Cand, Edge;

  // Planes for n pixels at least, their contents undefined.
  void Reserve(size_t n) {
    if (Magnitude.size() < n || Magnitude.size() / 4 > n) Magnitude = TLargeBuffer<float>();
    if (Direction.size() < n || Direction.size() / 4 > n) Direction = TLargeBuffer<uint8_t>();
    if (!Magnitude) Magnitude = TLargeBuffer<float>(n);
    if (!Direction) Direction = TLargeBuffer<uint8_t>(n);
  }
};
