// Contour counting and large-region removal on a segmented image (white
// colonies on black). White and black are read from the first (blue) byte of
// each pixel: 255 is white, 0 is black; other values are neither.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Bitmap24.h"

// Trace grid of the contour count: one byte per pixel, row by row (column x
// of row y at y * width + x): 0 background, 1 white and not yet followed,
// 2 followed.
struct TTraceGrid {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Cells;

  // 1 where the pixel's first byte is 255, else 0.
  void LoadFromBitmap(const Bitmap24& bmp);
  bool Contains(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < Width && y < Height; }
  uint8_t& At(int64_t x, int64_t y) { return Cells[size_t(y) * size_t(Width) + size_t(x)]; }
};

// Follows the chain of white cells from (x0, y0), marking every cell it
// leaves as followed; true when the chain comes back to its start. Every
// step consumes a white cell, so a trace ends after at most width * height
// steps.
bool TraceContour(TTraceGrid& grid, int32_t x0, int32_t y0);

// Counts the closed white contours of the bitmap, and turns every followed
// pixel red (blue and green bytes 0). Returns the count.
int32_t CountContours(Bitmap24& bmp);

// The window test at a white pixel (x, y) with half-size n and threshold t:
// the window spans the columns max(0, x - n - 1) .. x + n (not past
// width - 2) and the rows y .. y + 2n (not past height - 2). A row counts
// when, scanned from the left, it meets black, then white (its "first"),
// then black again (its "last" is the column before). When more than
// 0.75 * t rows count, the window is blackened, each row's first and last
// become red, and the result is true.
bool RemoveLargeAreaAt(Bitmap24& bmp, int32_t x, int32_t y, int64_t n, int64_t t);

// Runs the window test at every white interior pixel (x from 1 to width - 2,
// y from 1 to height - 2, row by row), each test seeing the image as the
// earlier ones left it; returns the number of windows blackened. The result
// equals calling RemoveLargeAreaAt at each pixel in that order, in time
// that grows with the image size and not with the window's area.
int64_t RemoveLargeAreas(Bitmap24& bmp, int64_t n, int64_t t);
