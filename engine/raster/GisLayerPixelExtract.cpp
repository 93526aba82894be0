// The pixel layer's read services besides drawing: the pixel under a map
// point, a bitmap of any extent, an in-memory copy of another layer and
// counting pixels within value ranges. They read rows through the same row
// operations as drawing, at full resolution.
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
  setFileScale(BitWidth, BitWidth);
  const bool shadow = ShadowActive;
  ShadowActive = false;
  setFileView(TRect{0, row, FileWidth - 1, row});
  waitForRows(*this);
  std::vector<uint8_t> line(size_t(FileWidth) * 3 + 3, 0);
  resetShadow();
  const int32_t got = LineReader ? (this->*LineReader)(line.data(), row, 0, FileWidth * 3) : 0;
  ShadowActive = shadow;
  FileScale = 1.0;
  if (got < (col + 1) * 3) return false;
  uint8_t* px = &line[size_t(col) * 3];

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
  return true;
}

bool TGIS_LayerPixel::GetBitmapInternal(const TGIS_Extent& extent, Bitmap24& bitmap) {
  if (bitmap.Empty() || !GisIsCommonExtent(extent, Extent)) return false;
  if (FileWidth <= 0 || FileHeight <= 0 || PixelSizeX == 0 || PixelSizeY == 0) return false;
  const double dx = (extent.XMax - extent.XMin) / bitmap.Width();
  const double dy = (extent.YMax - extent.YMin) / bitmap.Height();
  if (!(dx > 0) || !(dy > 0)) return false;
  Alive();
  setFileScale(FileWidth, FileWidth);
  StripCount = 1;
  setFileView(TRect{0, 0, FileWidth - 1, FileHeight - 1});
  // The source column of every target column (-1 off the layer).
  std::vector<int32_t> cols(size_t(bitmap.Width()));
  for (int32_t i = 0; i < bitmap.Width(); ++i) {
    const double c = std::floor((extent.XMin + (i + 0.5) * dx - Extent.XMin) / PixelSizeX);
    cols[size_t(i)] = c >= 0 && c < FileWidth ? int32_t(c) : -1;
  }
  std::vector<uint8_t> line(size_t(FileWidth) * 3 + 3, 0);
  int32_t held = -1, got = 0;
  for (int32_t j = 0; j < bitmap.Height(); ++j) {
    const double r = std::floor((extent.YMax - (j + 0.5) * dy - Extent.YMax) / PixelSizeY);
    if (!(r >= 0 && r < FileHeight)) continue;
    if (int32_t(r) != held) {
      held = int32_t(r);
      waitForRows(*this);
      resetShadow();
      std::fill(line.begin(), line.end(), 0);
      got = LineReader ? (this->*LineReader)(line.data(), held, 0, FileWidth * 3) / 3 : 0;
    }
    uint8_t* out = bitmap.ScanLine(j);
    for (int32_t i = 0; i < bitmap.Width(); ++i) {
      const int32_t c = cols[size_t(i)];
      if (c < 0 || c >= got) continue;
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
  const double step = 1.0 / fraction;
  Alive();
  setFileScale(FileWidth, FileWidth);
  setFileView(TRect{c0, r0, c1 - 1, r1 - 1});
  const bool shadow = ShadowActive;
  ShadowActive = false;
  int32_t count = 0;
  std::vector<float> values(size_t(c1 - c0));
  std::vector<uint8_t> line(size_t(c1 - c0) * 3 + 3);
  for (double fy = r0; fy < r1; fy += step) {
    const int32_t row = int32_t(fy);
    waitForRows(*this);
    if (IsGridImage) {
      const int32_t got = getNativeLine(values, row, c0, c1 - c0);
      for (double fx = 0; fx < got; fx += step) {
        const double v = values[size_t(fx)];
        if (v != NoDataValue && low[0] <= v && v <= high[0]) ++count;
      }
    } else {
      resetShadow();
      const int32_t got =
          LineReader ? (this->*LineReader)(line.data(), row, c0 * 3, (c1 - c0) * 3) / 3 : 0;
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
