// The pixel layer drawn into a viewer that turns it or converts its
// coordinates (another projection, other units): every screen pixel is
// mapped back to a file pixel (its centre to viewer map coordinates, then
// the layer's Unproject), nearest-neighbour, pixels off the layer left as they
// were. The mapping is computed exactly on a coarse lattice of screen
// points and interpolated between them; a lattice cell where interpolation
// would stray (a strongly curved conversion, or points that do not
// convert) is mapped pixel by pixel. The source is read once per drawing,
// at the pyramid level the screen needs, and only the rows and columns the
// screen shows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/raster/GisLayerPixel.h"

namespace {

// Screen pixels between two exactly mapped lattice points.
constexpr int32_t LatticeStep = 16;
// An interpolated position this far (in pixels of the level read) from the
// exact one makes the lattice cell be mapped pixel by pixel.
constexpr double LatticeTolerance = 0.125;
// Screen pixels mapped per pass (bounds the position and colour buffers).
constexpr int64_t WarpBandPixels = 2 * 1024 * 1024;
// Polls of an asynchronous source before a pass reads what it has.
constexpr int32_t WarpAsyncPolls = 1000;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

struct FilePos {
  double x = NaN, y = NaN;  // in file pixels of the full-resolution image
  bool ok() const { return std::isfinite(x) && std::isfinite(y); }
};

}  // namespace

bool TGIS_LayerPixel::drawsWarped() const {
  if (!Viewer) return false;
  if (Viewer->RotationAngle != 0) return true;
  if (projectionApplies()) return true;
  return Units.getUnits() != gisUnitsTypeUndefined &&
         Viewer->Units.getUnits() != gisUnitsTypeUndefined &&
         Units.getFactor() != Viewer->Units.getFactor();
}

void TGIS_LayerPixel::RecalcProjectedExtent() {
  // Unturned in the layer's own coordinates the picture lies at its extent;
  // otherwise where its edges (densified) convert to.
  if (drawsWarped()) TGIS_LayerAbstract::RecalcProjectedExtent();
  else ProjectedExtent = Extent;
}

TGIS_Extent TGIS_LayerPixel::extentInLayer(const TGIS_Extent& viewerExtent, double* zoom) const {
  if (zoom) *zoom = Viewer ? double(Viewer->Zoom) : 1.0;
  if (!drawsWarped() || GisIsNoWorld(viewerExtent)) return viewerExtent;
  const TGIS_Extent e = unprojectExtent(viewerExtent);
  // The zoom scaled by the ratio of the two extents' sides (their areas'
  // square root, so that a turn does not favour one axis).
  const double a = (viewerExtent.XMax - viewerExtent.XMin) * (viewerExtent.YMax - viewerExtent.YMin);
  const double b = (e.XMax - e.XMin) * (e.YMax - e.YMin);
  if (zoom && a > 0 && b > 0 && std::isfinite(a / b)) *zoom *= std::sqrt(a / b);
  return e;
}

bool TGIS_LayerPixel::drawWarped(const TGIS_Extent& extent) {
  if (GisIsNoWorld(ProjectedExtent) || !GisIsCommonExtent(extent, ProjectedExtent)) return false;
  Alive();
  if (PixelSizeX == 0 || PixelSizeY == 0 || FileWidth <= 0 || FileHeight <= 0 || !LineReader)
    return false;
  TGIS_Viewer& v = *Viewer;
  const TRect clip = v.getClipRect(true);
  TRect scr = v.MapToScreenRect(GisCommonExtent(extent, ProjectedExtent));
  scr = TRect{std::max(clip.Left, scr.Left - 2), std::max(clip.Top, scr.Top - 2),
              std::min(clip.Right - 1, scr.Right + 2), std::min(clip.Bottom - 1, scr.Bottom + 2)};
  const int32_t width = scr.Right - scr.Left + 1;
  if (width < 1 || scr.Bottom < scr.Top) return false;

  const bool gray = getPixelParams() && getPixelParams()->getPixel()->getGrayScale();
  const bool bandGrid = IsGridImage && !IsNativeGrid;
  const bool safe24 = !IsGridImage && BitsPerPixel >= 24;
  if (TransparencyActive && !masksReady_) prepTransparent();

  // The file position under the centre of screen pixel (sx, sy).
  auto fileOf = [&](double sx, double sy) {
    FilePos f;
    TGIS_Point q;
    if (TryUnproject(v.ScreenToMapEx(GisPoint(sx + 0.5, sy + 0.5)), q)) {
      f.x = (q.X - Extent.XMin) / PixelSizeX;
      f.y = (q.Y - Extent.YMax) / PixelSizeY;
    }
    return f;
  };

  bool drawn = false;
  const int32_t bandRows = int32_t(std::clamp<int64_t>(
      WarpBandPixels / width / LatticeStep * LatticeStep, LatticeStep, int64_t(INT32_MAX) / 2));
  for (int32_t top = scr.Top; top <= scr.Bottom; top += bandRows) {
    const int32_t rows = std::min(bandRows, scr.Bottom - top + 1);
    // The lattice: columns 0, 16, ... and the last one, rows likewise.
    auto nodes = [](int32_t n) {
      std::vector<int32_t> k;
      for (int32_t i = 0; i < n - 1; i += LatticeStep) k.push_back(i);
      k.push_back(n - 1);
      return k;
    };
    const std::vector<int32_t> kx = nodes(width), ky = nodes(rows);
    std::vector<FilePos> lattice(kx.size() * ky.size());
    for (size_t j = 0; j < ky.size(); ++j)
      for (size_t i = 0; i < kx.size(); ++i)
        lattice[j * kx.size() + i] = fileOf(scr.Left + kx[i], top + ky[j]);

    // The file pixels per screen pixel the band needs: the median of the
    // cells' linear scale.
    std::vector<double> scales;
    for (size_t j = 0; j + 1 < ky.size(); ++j)
      for (size_t i = 0; i + 1 < kx.size(); ++i) {
        const FilePos& a = lattice[j * kx.size() + i];
        const FilePos& b = lattice[j * kx.size() + i + 1];
        const FilePos& c = lattice[(j + 1) * kx.size() + i];
        if (!a.ok() || !b.ok() || !c.ok()) continue;
        const double dx = kx[i + 1] - kx[i], dy = ky[j + 1] - ky[j];
        const double det = std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
        if (det > 0 && dx > 0 && dy > 0) scales.push_back(std::sqrt(det / (dx * dy)));
      }
    double perScreen = 1;
    if (!scales.empty()) {
      std::nth_element(scales.begin(), scales.begin() + std::ptrdiff_t(scales.size() / 2),
                       scales.end());
      perScreen = scales[scales.size() / 2];
    }
    FileScale = 1.0;
    double scale = setFileScale(double(width), double(width) * perScreen);
    if (!(scale > 0) || scale > 1) scale = 1.0;
    const int32_t fw = std::max(1, int32_t(FileWidth * scale));
    const int32_t fh = std::max(1, int32_t(FileHeight * scale));

    // Every pixel's column and row of the level (-1 off the layer).
    std::vector<int32_t> col(size_t(width) * size_t(rows), -1), row(col.size(), -1);
    auto put = [&](int32_t x, int32_t y, double fx, double fy) {
      const double c = GisPixelUnder(fx * scale), r = GisPixelUnder(fy * scale);
      if (!(c >= 0 && c < fw && r >= 0 && r < fh)) return;
      const size_t at = size_t(y) * size_t(width) + size_t(x);
      col[at] = int32_t(c);
      row[at] = int32_t(r);
    };
    for (size_t j = 0; j + 1 < ky.size() || (ky.size() == 1 && j == 0); ++j) {
      const int32_t y0 = ky[j], y1 = ky.size() == 1 ? y0 : ky[j + 1];
      const size_t j1 = ky.size() == 1 ? j : j + 1;
      for (size_t i = 0; i + 1 < kx.size() || (kx.size() == 1 && i == 0); ++i) {
        const int32_t x0 = kx[i], x1 = kx.size() == 1 ? x0 : kx[i + 1];
        const size_t i1 = kx.size() == 1 ? i : i + 1;
        const FilePos& a = lattice[j * kx.size() + i];
        const FilePos& b = lattice[j * kx.size() + i1];
        const FilePos& c = lattice[j1 * kx.size() + i];
        const FilePos& d = lattice[j1 * kx.size() + i1];
        // The last cell of a row or column takes its far edge too.
        const int32_t xe = i + 2 >= kx.size() ? x1 : x1 - 1;
        const int32_t ye = j + 2 >= ky.size() ? y1 : y1 - 1;
        bool exact = !a.ok() || !b.ok() || !c.ok() || !d.ok();
        if (!exact && (x1 > x0 || y1 > y0)) {
          const FilePos m = fileOf(scr.Left + (x0 + x1) / 2.0, top + (y0 + y1) / 2.0);
          const double ix = (a.x + b.x + c.x + d.x) / 4, iy = (a.y + b.y + c.y + d.y) / 4;
          exact = !m.ok() || std::hypot(m.x - ix, m.y - iy) * scale > LatticeTolerance;
        }
        for (int32_t y = y0; y <= ye; ++y) {
          const double ty = y1 > y0 ? double(y - y0) / (y1 - y0) : 0;
          for (int32_t x = x0; x <= xe; ++x) {
            if (exact) {
              const FilePos f = fileOf(scr.Left + x, top + y);
              if (f.ok()) put(x, y, f.x, f.y);
              continue;
            }
            const double tx = x1 > x0 ? double(x - x0) / (x1 - x0) : 0;
            const double fx = (a.x + (b.x - a.x) * tx) * (1 - ty) + (c.x + (d.x - c.x) * tx) * ty;
            const double fy = (a.y + (b.y - a.y) * tx) * (1 - ty) + (c.y + (d.y - c.y) * tx) * ty;
            put(x, y, fx, fy);
          }
        }
      }
    }

    // The level's rows and columns the band shows, numbered compactly.
    int32_t c0 = fw, c1 = -1, r0 = fh, r1 = -1;
    for (size_t k = 0; k < col.size(); ++k) {
      if (col[k] < 0) continue;
      c0 = std::min(c0, col[k]);
      c1 = std::max(c1, col[k]);
      r0 = std::min(r0, row[k]);
      r1 = std::max(r1, row[k]);
    }
    if (c1 < c0) continue;
    const int32_t span = c1 - c0 + 1;
    std::vector<int32_t> colAt(size_t(span), -1), rowAt(size_t(r1 - r0 + 1), -1);
    for (size_t k = 0; k < col.size(); ++k)
      if (col[k] >= 0) {
        colAt[size_t(col[k] - c0)] = 0;
        rowAt[size_t(row[k] - r0)] = 0;
      }
    std::vector<uint8_t> sampled(size_t(span), 0);
    int32_t nCols = 0, nRows = 0;
    for (int32_t k = 0; k < span; ++k)
      if (colAt[size_t(k)] == 0) {
        colAt[size_t(k)] = nCols++;
        sampled[size_t(k)] = 1;
      }
    for (auto& r : rowAt)
      if (r == 0) r = nRows++;

    // The shown source pixels, as drawn (bands, tables, alpha).
    const TRect view{c0, r0, c1, r1};
    setFileView(view);
    for (int32_t poll = 0; poll < WarpAsyncPolls; ++poll) {
      bool interrupted = false, complete = true, pending = false;
      if (hourglassShake()) interrupted = true;
      getAsyncState(interrupted, complete, pending);
      if (interrupted || (!pending && (complete || v.getInScreenContext()))) break;
      if (!KeepsFileView) setFileView(view);
    }
    std::vector<uint8_t> source(size_t(nCols) * size_t(nRows) * 3, 0);
    std::vector<uint8_t> alpha(HasAlpha ? size_t(nCols) * size_t(nRows) : 0, 255);
    std::vector<uint8_t> line(size_t(span) * 3 + 4), alphaRow(HasAlpha ? size_t(span) : 0);
    for (int32_t r = r0; r <= r1; ++r) {
      const int32_t at = rowAt[size_t(r - r0)];
      if (at < 0) continue;
      resetShadow();
      std::fill(line.begin(), line.end(), 0);
      readShownCells(line.data(), r, c0 * 3, span * 3, PlainRowPath ? nullptr : sampled.data());
      if (bandGrid) bandToGrid(line.data(), span);
      uint8_t* out = &source[size_t(at) * size_t(nCols) * 3];
      for (int32_t k = 0; k < span; ++k) {
        const int32_t to = colAt[size_t(k)];
        if (to < 0) continue;
        uint8_t* s = &line[size_t(k) * 3];
        if (safe24 && s[0] == 0 && s[1] == 0 && s[2] == 0) s[0] = s[1] = s[2] = 1;
        uint8_t* d = out + size_t(to) * 3;
        d[0] = s[BandMap[0]];
        d[1] = s[BandMap[1]];
        d[2] = s[BandMap[2]];
      }
      if (gray || CorrectionActive) applyCorrection(out, nCols);
      if (FullRGBMapActive) applyFullRGB(out, nCols);
      if (HasAlpha) {
        std::fill(alphaRow.begin(), alphaRow.end(), 255);
        getAlphaLine(alphaRow.data(), r, c0, span);
        for (int32_t k = 0; k < span; ++k)
          if (colAt[size_t(k)] >= 0)
            alpha[size_t(at) * size_t(nCols) + size_t(colAt[size_t(k)])] = alphaRow[size_t(k)];
      }
    }

    // The band's picture: a bottom-up buffer, and where it is not drawn
    // (off the layer, transparent) a mask or an alpha of 0.
    // Alpha is blended straight into the viewer's bitmap; a surface without
    // one (a recorded picture) takes the picture masked instead.
    const bool blend = HasAlpha && v.getCanvas() && v.getCanvas()->getImage();
    const size_t stride = gdi::DibInfo::Stride(width, 24);
    std::vector<uint8_t> buffer(stride * size_t(rows), 0), mask;
    if (blend) AlphaBuffer.assign(size_t(width) * size_t(rows), 0);
    else mask.assign(buffer.size(), 0);
    bool hidden = false;
    for (int32_t y = 0; y < rows; ++y) {
      uint8_t* p = buffer.data() + size_t(rows - 1 - y) * stride;
      uint8_t* m = blend ? nullptr : mask.data() + size_t(rows - 1 - y) * stride;
      for (int32_t x = 0; x < width; ++x, p += 3) {
        const size_t k = size_t(y) * size_t(width) + size_t(x);
        bool shown = col[k] >= 0;
        size_t from = 0;
        if (shown) {
          from = size_t(rowAt[size_t(row[k] - r0)]) * size_t(nCols) + size_t(colAt[size_t(col[k] - c0)]);
          const uint8_t* s = &source[from * 3];
          shown = !(TransparencyActive && MaskBlue[s[0]] && MaskGreen[s[1]] && MaskRed[s[2]]);
          if (shown) std::memcpy(p, s, 3);
        }
        if (blend) {
          AlphaBuffer[k] = shown ? alpha[from] : 0;
        } else if (!shown || (HasAlpha && alpha[from] == 0)) {
          p[0] = p[1] = p[2] = 0;
          m[size_t(x) * 3] = m[size_t(x) * 3 + 1] = m[size_t(x) * 3 + 2] = 255;
          hidden = true;
        }
      }
    }
    const TRect screen{scr.Left, top, scr.Right, top + rows - 1};
    if (blend) {
      blendStrip(buffer.data(), stride, screen, width, rows);
    } else {
      putStrip(buffer.data(), hidden ? mask.data() : nullptr, stride, screen, width, rows);
    }
    drawn = true;
  }
  FileScale = 1.0;
  WidenZRange = false;
  if (IsRemote) Dormant();
  AlphaBuffer.clear();
  return drawn;
}
