#include "app/ui/Contours.h"

#include <algorithm>

namespace {

constexpr uint8_t kWhite = 255;
constexpr uint8_t kBlack = 0;

// Neighbours the tracer tries from each direction, in order: the offset and
// the direction taken when it is followed. Directions: 2 down, 4 left,
// 6 right, 8 up (rows grow downward).
struct Step {
  int dx, dy, dir;
};
const Step kDown[5] = {{0, 1, 2}, {-1, 1, 4}, {1, 1, 6}, {-1, 0, 4}, {1, 0, 6}};
const Step kLeft[5] = {{-1, 0, 4}, {-1, -1, 8}, {-1, 1, 2}, {0, 1, 2}, {0, -1, 8}};
const Step kRight[5] = {{1, 0, 6}, {1, 1, 2}, {0, 1, 2}, {1, -1, 8}, {0, -1, 8}};
const Step kUp[5] = {{-1, 0, 4}, {-1, -1, 4}, {0, -1, 8}, {1, -1, 6}, {1, 0, 6}};

const Step* StepsFor(int dir) {
  switch (dir) {
    case 2: return kDown;
    case 4: return kLeft;
    case 8: return kUp;
    default: return kRight;
  }
}

// A window's geometry at (x, y): columns [left, right), rows [top, bottom);
// either range may be empty.
struct Window {
  int64_t left, right, top, bottom;
};

// Half-sizes beyond the image's larger side give the same windows as the
// larger side itself, and every negative one gives empty windows.
int64_t ClampHalfSize(int64_t n, int w, int h) {
  return std::clamp<int64_t>(n, -1, int64_t(std::max(w, h)) + 1);
}

int64_t WindowLeft(int64_t x, int64_t n) { return std::max<int64_t>(0, x - n - 1); }
int64_t WindowRight(int64_t x, int64_t n, int w) {
  const int64_t r = x + n + 1;
  return r >= w ? w - 1 : r;
}
int64_t WindowBottom(int64_t y, int64_t n, int h) {
  const int64_t b = 2 * n + y + 1;
  return b >= h ? h - 1 : b;
}
Window WindowAt(int64_t x, int64_t y, int64_t n, int w, int h) {
  return {WindowLeft(x, n), WindowRight(x, n, w), y, WindowBottom(y, n, h)};
}

// One row of a window: black, then white at `first`, then black again at
// last + 1. counts: the whole pattern was met.
struct RowRun {
  int64_t first = -1;
  int64_t last = -1;
  bool counts = false;
};

RowRun ScanRow(const uint8_t* row, int64_t left, int64_t right) {
  RowRun run;
  int stage = 0;
  for (int64_t c = left; c < right; ++c) {
    const uint8_t b = row[c * 3];
    if (stage == 0) {
      if (b == kBlack) stage = 1;
    } else if (stage == 1) {
      if (b == kWhite) {
        run.first = c;
        stage = 2;
      }
    } else if (b == kBlack) {
      run.last = c - 1;
      run.counts = true;
      break;
    }
  }
  return run;
}

// Blackens the window and marks each row's first and last red; runs holds
// the rows as scanned before.
void BlankWindow(Bitmap24& bmp, const Window& win, const std::vector<RowRun>& runs) {
  for (int64_t r = win.top; r < win.bottom; ++r) {
    uint8_t* row = bmp.ScanLine(int(r));
    if (win.right > win.left)
      std::fill(row + win.left * 3, row + win.right * 3, uint8_t(0));
    const RowRun& run = runs[size_t(r - win.top)];
    for (int64_t c : {run.first, run.last})
      if (c != -1) {
        row[c * 3] = 0;
        row[c * 3 + 1] = 0;
        row[c * 3 + 2] = 255;
      }
  }
}

// For the columns [lo, hi) of one row: the first column at or after each
// one whose first byte is 0 (next0) and 255 (next255); hi when there is
// none. Both arrays have hi - lo + 1 entries, the last one hi.
void NextColumns(const uint8_t* row, int64_t lo, int64_t hi, std::vector<int64_t>& next0,
                 std::vector<int64_t>& next255) {
  const size_t n = size_t(hi - lo + 1);
  next0.resize(n);
  next255.resize(n);
  next0[n - 1] = next255[n - 1] = hi;
  for (int64_t c = hi - 1; c >= lo; --c) {
    const size_t i = size_t(c - lo);
    const uint8_t b = row[c * 3];
    next0[i] = b == kBlack ? c : next0[i + 1];
    next255[i] = b == kWhite ? c : next255[i + 1];
  }
}

// Whether the row counts in the columns [left, right), from the row's next
// arrays over [lo, hi) with lo <= left and right <= hi.
bool RowCounts(const std::vector<int64_t>& next0, const std::vector<int64_t>& next255, int64_t lo,
               int64_t left, int64_t right) {
  if (left >= right) return false;
  const int64_t a = next0[size_t(left - lo)];
  if (a >= right) return false;
  const int64_t b = next255[size_t(a + 1 - lo)];
  if (b >= right) return false;
  return next0[size_t(b + 1 - lo)] < right;
}

}  // namespace

// ---- Contour count --------------------------------------------------------------------

void TTraceGrid::LoadFromBitmap(const Bitmap24& bmp) {
  Width = bmp.Width();
  Height = bmp.Height();
  Cells.assign(size_t(std::max(Width, 0)) * size_t(std::max(Height, 0)), 0);
  for (int y = 0; y < Height; ++y) {
    const uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < Width; ++x) Cells[size_t(y) * size_t(Width) + size_t(x)] = row[x * 3] == kWhite;
  }
}

bool TraceContour(TTraceGrid& grid, int32_t x0, int32_t y0) {
  if (!grid.Contains(x0, y0)) return false;
  int64_t cx = x0, cy = y0;
  int dir = 6;
  for (;;) {
    // The start is open again at every step, so that the chain can close
    // on it.
    grid.At(x0, y0) = 1;
    const Step* steps = StepsFor(dir);
    const Step* taken = nullptr;
    for (int k = 0; k < 5; ++k) {
      const int64_t nx = cx + steps[k].dx, ny = cy + steps[k].dy;
      if (grid.Contains(nx, ny) && grid.At(nx, ny) == 1) {
        taken = &steps[k];
        break;
      }
    }
    if (!taken) {
      grid.At(x0, y0) = 2;
      return false;
    }
    grid.At(cx, cy) = 2;
    cx += taken->dx;
    cy += taken->dy;
    dir = taken->dir;
    if (cx == x0 && cy == y0) {
      grid.At(x0, y0) = 2;
      return true;
    }
  }
}

int32_t CountContours(Bitmap24& bmp) {
  TTraceGrid grid;
  grid.LoadFromBitmap(bmp);
  int32_t count = 0;
  for (int y = 0; y < grid.Height; ++y)
    for (int x = 0; x < grid.Width; ++x)
      if (grid.At(x, y) == 1 && TraceContour(grid, x, y)) ++count;
  for (int y = 0; y < grid.Height; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < grid.Width; ++x)
      if (grid.At(x, y) == 2) row[x * 3] = row[x * 3 + 1] = 0;
  }
  return count;
}

// ---- Large-area removal -----------------------------------------------------------------

bool RemoveLargeAreaAt(Bitmap24& bmp, int32_t x, int32_t y, int64_t n, int64_t t) {
  const int w = bmp.Width(), h = bmp.Height();
  n = ClampHalfSize(n, w, h);
  const Window win = WindowAt(x, y, n, w, h);
  std::vector<RowRun> runs;
  int64_t rows = 0;
  for (int64_t r = win.top; r < win.bottom; ++r) {
    runs.push_back(ScanRow(bmp.ScanLine(int(r)), win.left, win.right));
    rows += runs.back().counts;
  }
  if (!(double(rows) > 0.75 * double(t))) return false;
  BlankWindow(bmp, win, runs);
  return true;
}

// The test of every window needs the number of its rows that count. A row's
// verdict depends only on the row and the window's columns, which depend
// only on x; so each row's verdicts for every x are worked out once (in
// time linear in the row, from the next black and next white column of
// each column), and the verdicts of the window's rows are kept summed per x
// while the window slides down. A blackened window changes the verdicts of
// its own rows for the windows that overlap its columns: those are worked
// out again, at a cost of the order of the window's area, and blackened
// windows never overlap much: the centre of a later one lies outside every
// earlier one.
int64_t RemoveLargeAreas(Bitmap24& bmp, int64_t n, int64_t t) {
  const int w = bmp.Width(), h = bmp.Height();
  if (w < 3 || h < 3) return 0;
  n = ClampHalfSize(n, w, h);
  const double limit = 0.75 * double(t);
  const size_t W = size_t(w);

  std::vector<uint8_t> verdict(W * size_t(h), 0);  // row r, window x: does r count
  std::vector<int64_t> sum(W, 0);                   // counting rows of window x
  std::vector<int64_t> next0, next255;
  std::vector<RowRun> runs;

  auto rowVerdicts = [&](int64_t r, int64_t xa, int64_t xb) {
    // Verdicts of row r for the windows xa .. xb; sum follows the changes.
    const int64_t lo = WindowLeft(xa, n), hi = std::max(lo, WindowRight(xb, n, w));
    NextColumns(bmp.ScanLine(int(r)), lo, hi, next0, next255);
    uint8_t* v = verdict.data() + size_t(r) * W;
    for (int64_t x = xa; x <= xb; ++x) {
      const uint8_t q = RowCounts(next0, next255, lo, WindowLeft(x, n), WindowRight(x, n, w));
      sum[size_t(x)] += int64_t(q) - int64_t(v[x]);
      v[x] = q;
    }
  };

  int64_t removed = 0;
  int64_t ylo = 1, yhi = 1;  // sum holds the verdicts of rows [ylo, yhi)
  for (int64_t y = 1; y <= h - 2; ++y) {
    const int64_t top = y, bottom = std::max(WindowBottom(y, n, h), y);
    for (; ylo < top; ++ylo)
      if (ylo < yhi) {
        const uint8_t* v = verdict.data() + size_t(ylo) * W;
        for (size_t x = 0; x < W; ++x) sum[x] -= v[x];
      }
    yhi = std::max(yhi, ylo);
    for (; yhi < bottom; ++yhi) rowVerdicts(yhi, 1, w - 2);

    uint8_t* row = bmp.ScanLine(int(y));
    for (int64_t x = 1; x <= w - 2; ++x) {
      if (row[x * 3] != kWhite || !(double(sum[size_t(x)]) > limit)) continue;
      const Window win = WindowAt(x, y, n, w, h);
      runs.clear();
      for (int64_t r = win.top; r < win.bottom; ++r)
        runs.push_back(ScanRow(bmp.ScanLine(int(r)), win.left, win.right));
      BlankWindow(bmp, win, runs);
      ++removed;
      // Windows whose columns meet the blackened ones see new rows.
      const int64_t xa = std::max<int64_t>(1, x - 2 * n - 2);
      const int64_t xb = std::min<int64_t>(w - 2, x + 2 * n + 2);
      if (xa <= xb)
        for (int64_t r = win.top; r < win.bottom; ++r) rowVerdicts(r, xa, xb);
    }
  }
  return removed;
}
