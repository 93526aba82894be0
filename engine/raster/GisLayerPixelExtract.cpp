// The pixel layer's read services besides drawing: a grid of values and a
// bitmap of any extent at any size, the pixel under a map point, an
// in-memory copy of another layer and counting pixels within value ranges.
// They read rows through the same row operations as drawing, and only what
// they return: the level of a pyramid that the request's size calls for,
// and of it the rectangle the request covers, told to the source first
// (setFileView) so that a source that decodes views decodes no more.
// Whatever scale a drawing left behind, each starts from the level it
// chooses itself, so that a read after a paint equals a read of a freshly
// opened layer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/raster/GisLayerPixel.h"

namespace {

// The no-data value of in-memory grid cells.
constexpr float InMemoryNoData = 32768.0f;
// Polls of a remote layer's state before a row is read, at most.
constexpr int32_t MaxAsyncPolls = 1000;

}  // namespace

namespace {

void waitForRows(TGIS_LayerPixel& l) {
  bool interrupted = false, complete = true, pending = false;
  for (int32_t i = 0; i < MaxAsyncPolls; ++i) {
    l.getAsyncState(interrupted, complete, pending);
    if (!pending) break;
  }
}

// Chooses the level for reading `wanted` pixels across where the request
// spans `span` file pixels, and answers its scale (at most 1). The rows are
// read at that level's own size: the drawing's scale is not applied to
// them (FileScale 1).
double chooseLevel(TGIS_LayerPixel& l, double wanted, double span) {
  l.FileScale = 1.0;
  const double s = l.setFileScale(wanted, span);
  return s > 0 && s < 1 ? s : 1.0;
}

// The columns [c0, c1) and rows [r0, r1) of the layer's pixels that the
// extent touches; false when it touches none.
bool pixelSpan(const TGIS_LayerPixel& l, const TGIS_Extent& e, int32_t& c0, int32_t& c1,
               int32_t& r0, int32_t& r1) {
  if (l.FileWidth <= 0 || l.FileHeight <= 0 || !(l.PixelSizeX > 0) || !(l.PixelSizeY < 0))
    return false;
  if (!GisIsCommonExtent(e, l.Extent)) return false;
  const TGIS_Extent c = GisCommonExtent(e, l.Extent);
  const double x0 = (c.XMin - l.Extent.XMin) / l.PixelSizeX;
  const double x1 = (c.XMax - l.Extent.XMin) / l.PixelSizeX;
  const double y0 = (c.YMax - l.Extent.YMax) / l.PixelSizeY;
  const double y1 = (c.YMin - l.Extent.YMax) / l.PixelSizeY;
  c0 = int32_t(std::clamp(std::floor(x0), 0.0, double(l.FileWidth)));
  c1 = int32_t(std::clamp(std::ceil(x1), 0.0, double(l.FileWidth)));
  r0 = int32_t(std::clamp(std::floor(y0), 0.0, double(l.FileHeight)));
  r1 = int32_t(std::clamp(std::ceil(y1), 0.0, double(l.FileHeight)));
  if (c1 == c0 && c0 < l.FileWidth) ++c1;
  if (r1 == r0 && r0 < l.FileHeight) ++r1;
  return c0 < c1 && r0 < r1;
}

}  // namespace

bool TGIS_LayerPixel::Locate(const TGIS_Point& point, std::array<uint8_t, 3>& rgb,
                             TGIS_DoubleArray& values, bool& transparent) {
  values.clear();
  transparent = false;
  rgb = {0, 0, 0};
  // Edges count as inside; NaN is outside.
  if (!(point.X >= Extent.XMin && point.X <= Extent.XMax && point.Y >= Extent.YMin &&
        point.Y <= Extent.YMax))
    return false;
  if (PixelSizeX == 0 || PixelSizeY == 0) return false;
  const double cx = std::trunc((point.X - Extent.XMin) / PixelSizeX);
  const double cy = std::trunc((point.Y - Extent.YMax) / PixelSizeY);
  if (!(cx >= 0 && cx < FileWidth && cy >= 0 && cy < FileHeight)) return false;
  const int32_t col = int32_t(cx), row = int32_t(cy);

  Alive();
  chooseLevel(*this, BitWidth, BitWidth);
  const bool shadow = ShadowActive;
  ShadowActive = false;
  // The one pixel, at full resolution.
  setFileView(TRect{col, row, col, row});
  waitForRows(*this);
  uint8_t px[6] = {0, 0, 0, 0, 0, 0};
  resetShadow();
  const int32_t got = LineReader ? (this->*LineReader)(px, row, col * 3, 3) : 0;
  ShadowActive = shadow;
  FileScale = 1.0;
  if (got < 3) return false;

  if (IsGridImage || HasNativeValues) {
    if (!getNativeValue(TPoint{col, row}, values)) {
      values.clear();
      return false;
    }
  } else {
    values = {double(px[0]), double(px[1]), double(px[2])};
  }
  if (!IsGridImage) {
    // As drawn: black is kept apart from the transparency masks' black,
    // then the bands, the gray and correction tables and the colour zones.
    if (BitsPerPixel == 24 && px[0] == 0 && px[1] == 0 && px[2] == 0) px[0] = px[1] = px[2] = 1;
    const uint8_t s[3] = {px[0], px[1], px[2]};
    for (size_t k = 0; k < 3; ++k) px[k] = s[size_t(std::clamp(BandMap[k], 0, 2))];
    TGIS_ParamsSectionPixel* sp = getPixelParams();
    if ((sp && sp->getPixel()->getGrayScale()) || CorrectionActive) applyCorrection(px, 1);
    if (FullRGBMapActive) applyFullRGB(px, 1);
  }
  rgb = {px[0], px[1], px[2]};
  const bool hides = TransparencyActive || TransparentColor[3] == 255;
  if (hides && !masksReady_) prepTransparent();
  transparent = hides && MaskBlue[px[0]] && MaskGreen[px[1]] && MaskRed[px[2]];
  // A layer blended by alpha hides what it has no alpha for.
  uint8_t alpha = 255;
  if (HasAlpha && getAlphaLine(&alpha, row, col, 1) == 1 && alpha == 0) transparent = true;
  return true;
}

bool TGIS_LayerPixel::GetBitmapInternal(const TGIS_Extent& extent, Bitmap24& bitmap) {
  if (bitmap.Empty() || !GisIsCommonExtent(extent, Extent)) return false;
  if (FileWidth <= 0 || FileHeight <= 0 || PixelSizeX == 0 || PixelSizeY == 0) return false;
  const double dx = (extent.XMax - extent.XMin) / bitmap.Width();
  const double dy = (extent.YMax - extent.YMin) / bitmap.Height();
  if (!(dx > 0) || !(dy > 0)) return false;
  Alive();
  const double scale = chooseLevel(*this, bitmap.Width(), (extent.XMax - extent.XMin) / std::fabs(PixelSizeX));
  const int32_t fw = std::max(1, int32_t(FileWidth * scale));
  const int32_t fh = std::max(1, int32_t(FileHeight * scale));
  StripCount = 1;
  // The level's column of every target column and row of every target row
  // (-1 off the layer), and the rectangle they span.
  std::vector<int32_t> cols(size_t(bitmap.Width())), rows(size_t(bitmap.Height()));
  int32_t left = fw, right = -1, top = fh, bottom = -1;
  for (int32_t i = 0; i < bitmap.Width(); ++i) {
    const double c = std::floor((extent.XMin + (i + 0.5) * dx - Extent.XMin) / PixelSizeX * scale);
    cols[size_t(i)] = c >= 0 && c < fw ? int32_t(c) : -1;
    if (cols[size_t(i)] < 0) continue;
    left = std::min(left, cols[size_t(i)]);
    right = std::max(right, cols[size_t(i)]);
  }
  for (int32_t j = 0; j < bitmap.Height(); ++j) {
    const double r = std::floor((extent.YMax - (j + 0.5) * dy - Extent.YMax) / PixelSizeY * scale);
    rows[size_t(j)] = r >= 0 && r < fh ? int32_t(r) : -1;
    if (rows[size_t(j)] < 0) continue;
    top = std::min(top, rows[size_t(j)]);
    bottom = std::max(bottom, rows[size_t(j)]);
  }
  if (right < left || bottom < top) {
    FileScale = 1.0;
    return true;
  }
  setFileView(TRect{left, top, right, bottom});
  const int32_t span = right - left + 1;
  std::vector<uint8_t> line(size_t(span) * 3 + 3, 0);
  int32_t held = -1, got = 0;
  for (int32_t j = 0; j < bitmap.Height(); ++j) {
    const int32_t r = rows[size_t(j)];
    if (r < 0) continue;
    if (r != held) {
      held = r;
      waitForRows(*this);
      resetShadow();
      std::fill(line.begin(), line.end(), 0);
      got = LineReader ? (this->*LineReader)(line.data(), held, left * 3, span * 3) / 3 : 0;
    }
    uint8_t* out = bitmap.ScanLine(j);
    for (int32_t i = 0; i < bitmap.Width(); ++i) {
      const int32_t c = cols[size_t(i)] - left;
      if (cols[size_t(i)] < 0 || c >= got) continue;
      std::memcpy(out + size_t(i) * 3, &line[size_t(c) * 3], 3);
    }
  }
  FileScale = 1.0;
  return true;
}

void TGIS_LayerPixel::ImportLayer(TGIS_LayerPixel& source, const TGIS_Extent& extent,
                                  int32_t width, int32_t height) {
  const double ew = extent.XMax - extent.XMin, eh = extent.YMax - extent.YMin;
  if (!(ew > 0) || !(eh > 0)) return;
  LineReader = &TGIS_LayerPixel::getLine;
  int64_t w = width, h = height;
  if (w <= 0) {
    if (h > 0) w = std::llround(ew / eh * double(h));
    else if (source.PixelSizeX != 0) w = std::llround(ew / source.PixelSizeX);
  }
  if (h <= 0) {
    if (width > 0) h = std::llround(eh / ew * double(width));
    else if (source.PixelSizeY != 0) h = std::llround(std::fabs(eh / source.PixelSizeY));
  }
  w = std::clamp<int64_t>(w, 1, Bitmap24::MaxSide);
  h = std::clamp<int64_t>(h, 1, Bitmap24::MaxSide);
  if (w * h > Bitmap24::MaxPixels) throw std::length_error("the imported raster is too large");

  IsGridImage = source.IsGridImage;
  BitWidth = FileWidth = int32_t(w);
  BitHeight = FileHeight = int32_t(h);
  if (source.IsGridImage) {
    NoDataValue = InMemoryNoData;
    MinZ = source.MinZ;
    MaxZ = source.MaxZ;
    ZUnits.Assign(source.ZUnits);
    NoDataColor = source.NoDataColor;
    HasInMemoryBitmap = false;
    InMemoryBitmap.clear();
    InMemoryGrid.assign(size_t(h), TGIS_SingleArray(size_t(w), NoDataValue));
    source.Alive();
    source.GetGrid(extent, InMemoryGrid);
  } else {
    InMemoryGrid.clear();
    Bitmap24 bmp{static_cast<int>(w), static_cast<int>(h)};
    source.Alive();
    source.GetBitmapInternal(extent, bmp);
    HasInMemoryBitmap = true;
    InMemoryBitmap.assign(size_t(h), std::vector<uint8_t>(size_t(w) * 3));
    for (int32_t y = 0; y < int32_t(h); ++y)
      std::memcpy(InMemoryBitmap[size_t(y)].data(), bmp.ScanLine(y), size_t(w) * 3);
  }
  DisplayRowBytes = int32_t(w) * 3;
  RowBytes = DisplayRowBytes;
  Extent = GisNoWorld();
  setExtent(extent);
  if (TGIS_ParamsSectionPixel* mine = getPixelParams())
    if (TGIS_ParamsSectionPixel* theirs = source.getPixelParams()) {
      mine->Assign(*theirs);
      mine->getPixel()->setGridNoValue(NoDataValue);
    }
  IsNativeGrid = source.IsNativeGrid;
  BitmapHeader = source.BitmapHeader;
  BitmapHeader.BitCount = 24;
  Palette = source.Palette;
  CorrectionActive = source.CorrectionActive;
  IsRemote = source.IsRemote;
  if (source.HistogramUnsupported) {
    HistogramReady = false;
  } else {
    if (!source.HistogramReady) source.makeHistogram(-1);
    HistogramBlue = source.HistogramBlue;
    HistogramGreen = source.HistogramGreen;
    HistogramRed = source.HistogramRed;
    HistogramGray = source.HistogramGray;
    HistogramReady = source.HistogramReady;
  }
  HistogramInverted = source.HistogramInverted;
  TransparencyActive = source.TransparencyActive;
  ShadowActive = source.ShadowActive;
  // Rows come out as three bytes a pixel whatever the source's depth.
  BitsPerPixel = 24;
  TransparentColor = source.TransparentColor;
  MaskRed = source.MaskRed;
  MaskGreen = source.MaskGreen;
  MaskBlue = source.MaskBlue;
  CorrectionTable = source.CorrectionTable;
  masksReady_ = source.masksReady_;
}

int32_t TGIS_LayerPixel::CountPixels(const std::array<double, 3>& low,
                                     const std::array<double, 3>& high, const TGIS_Extent& extent,
                                     double fraction) {
  if (!(fraction > 0)) return 0;
  fraction = std::min(fraction, 1.0);
  int32_t c0, c1, r0, r1;
  if (!pixelSpan(*this, extent, c0, c1, r0, r1)) return 0;
  Alive();
  // The level that has the sampled pixels; its rectangle of the span,
  // sampled every 1/fraction file pixels (at least every pixel of it).
  const double scale = chooseLevel(*this, (c1 - c0) * fraction, c1 - c0);
  const int32_t fw = std::max(1, int32_t(FileWidth * scale));
  const int32_t fh = std::max(1, int32_t(FileHeight * scale));
  const int32_t lc0 = std::clamp(int32_t(c0 * scale), 0, fw - 1);
  const int32_t lc1 = std::clamp(int32_t(std::ceil(c1 * scale)), lc0 + 1, fw);
  const int32_t lr0 = std::clamp(int32_t(r0 * scale), 0, fh - 1);
  const int32_t lr1 = std::clamp(int32_t(std::ceil(r1 * scale)), lr0 + 1, fh);
  const double step = std::max(1.0, scale / fraction);
  setFileView(TRect{lc0, lr0, lc1 - 1, lr1 - 1});
  const bool shadow = ShadowActive;
  ShadowActive = false;
  int32_t count = 0;
  std::vector<float> values(size_t(lc1 - lc0));
  std::vector<uint8_t> line(size_t(lc1 - lc0) * 3 + 3);
  for (double fy = lr0; fy < lr1; fy += step) {
    const int32_t row = int32_t(fy);
    waitForRows(*this);
    if (IsGridImage) {
      const int32_t got = getNativeLine(values, row, lc0, lc1 - lc0);
      for (double fx = 0; fx < got; fx += step) {
        const double v = values[size_t(fx)];
        if (v != NoDataValue && low[0] <= v && v <= high[0]) ++count;
      }
    } else {
      resetShadow();
      const int32_t got =
          LineReader ? (this->*LineReader)(line.data(), row, lc0 * 3, (lc1 - lc0) * 3) / 3 : 0;
      for (double fx = 0; fx < got; fx += step) {
        const uint8_t* p = &line[size_t(fx) * 3];
        bool in = true;
        for (size_t k = 0; k < 3; ++k) in = in && low[k] <= p[k] && p[k] <= high[k];
        if (in) ++count;
      }
    }
  }
  ShadowActive = shadow;
  FileScale = 1.0;
  return count;
}

bool TGIS_LayerPixel::GetGrid(const TGIS_Extent& extent, TGIS_GridArray& grid) {
  if (grid.empty() || grid[0].empty() || !GisIsCommonExtent(extent, Extent)) return false;
  if (FileWidth <= 0 || FileHeight <= 0) return false;
  const int32_t rows = int32_t(grid.size());
  const int32_t cols = int32_t(grid[0].size());
  const double dx = (extent.XMax - extent.XMin) / cols;
  const double dy = (extent.YMax - extent.YMin) / rows;
  const double px = (Extent.XMax - Extent.XMin) / FileWidth;
  const double py = (Extent.YMax - Extent.YMin) / FileHeight;
  if (!(dx > 0) || !(dy > 0) || !(px > 0) || !(py > 0)) return false;
  for (const TGIS_SingleArray& r : grid)
    if (int32_t(r.size()) < cols) return false;

  // Target cells that fall on the layer, and their source positions.
  const int32_t c0 = std::max(0, int32_t(std::ceil((Extent.XMin - extent.XMin) / dx - 0.5)));
  const int32_t c1 = std::min(cols, int32_t(std::floor((Extent.XMax - extent.XMin) / dx + 0.5)));
  const int32_t r0 = std::max(0, int32_t(std::ceil((extent.YMax - Extent.YMax) / dy - 0.5)));
  const int32_t r1 = std::min(rows, int32_t(std::floor((extent.YMax - Extent.YMin) / dy + 0.5)));
  if (c0 >= c1 || r0 >= r1) return false;
  Alive();
  const double scale = chooseLevel(*this, cols, (extent.XMax - extent.XMin) / px);
  const int32_t fw = std::max(1, int32_t(FileWidth * scale));
  const int32_t fh = std::max(1, int32_t(FileHeight * scale));
  auto sourceX = [&](int32_t c) {
    return std::clamp(((extent.XMin + c * dx - Extent.XMin) / px) * scale, 0.0, double(fw - 1));
  };
  // A target row whose top edge lies on a source row's (the usual case of
  // a grid read at its own size) may come out a hair above it: a millionth
  // of a row is taken as on it, never as the row above.
  auto sourceRow = [&](int32_t r) {
    const double at = ((Extent.YMax - (extent.YMax - r * dy)) / py) * scale;
    return std::clamp(int32_t(std::floor(at + 1e-6)), 0, fh - 1);
  };
  // The level's rectangle the cells read: the columns of the first and
  // last cells with a neighbour on each side, the rows of the first and
  // last rows.
  const int32_t left = std::max(0, int32_t(sourceX(c0)) - 1);
  const int32_t right = std::min(fw - 1, int32_t(sourceX(c1 - 1)) + 1);
  const int32_t top = sourceRow(r0), bottom = sourceRow(r1 - 1);
  setFileView(TRect{left, top, right, bottom});
  const int32_t span = right - left + 1;
  std::vector<float> line(static_cast<size_t>(span));
  int32_t lastRow = -1, got = 0;
  bool ok = true;
  for (int32_t r = r0; r < r1 && ok; ++r) {
    const int32_t srow = sourceRow(r);
    if (srow != lastRow) {
      waitForRows(*this);
      got = getNativeLine(line, srow, left, span);
      if (got <= 0) {
        ok = false;
        break;
      }
      lastRow = srow;
    }
    for (int32_t c = c0; c < c1; ++c) {
      const double x = sourceX(c);
      const int32_t ci = int32_t(x);
      const double f = x - ci;
      const double k = 2 * f * f * f - 3 * f * f + 1;
      int32_t other = ci + 1;
      if (other > fw - 1) other = ci - 1;
      double sum = 0, weight = 0;
      auto take = [&](int32_t i, double w) {
        if (i < left || i - left >= got || w <= 0) return;
        const float v = line[size_t(i - left)];
        if (v == NoDataValue) return;
        sum += w * v;
        weight += w;
      };
      take(ci, k);
      take(other, 1 - k);
      float out;
      if (weight <= 0) {
        out = NoDataValue;
      } else {
        // Renormalised by the weights used: a void neighbour does not pull
        // the value towards zero.
        double v = sum / weight;
        if (v < MinZ) v = MinZ;
        out = float(v);
      }
      grid[size_t(r)][size_t(c)] = out == NoDataValue ? InMemoryNoData : out;
    }
  }
  FileScale = 1.0;
  return ok;
}
