// Screen and map transforms: zoom and scale, conversions between map units
// and device pixels, rotation, viewport moves, twips and device geometry.
#include <charconv>
#include <cmath>

#include "engine/viewer/GisViewer.h"

namespace {

// setZoom clamps any larger zoom to this value.
constexpr double MAX_ZOOM = 1e10;
// Bound for every screen coordinate produced here, well inside the int32_t range.
constexpr double SCREEN_LIMIT = 1073741824.0;  // 2^30

// Delphi's "%.0f": halves away from zero (glibc would go to even).
std::string formatWhole(double v) {
  // Adding 0.5 before floor sends a half upward, so 2.5 gives "3". Fixed format with precision 0
  // prints no decimal point, and 400 characters hold any finite double written out in full.
  const double r = std::floor(v + 0.5);
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, 0);
  return std::string(buf, res.ptr);
}

}  // namespace

// NaN gives 0, and values beyond ±2^30, including infinities, are clamped first, so the int32_t
// conversion is always defined. nearbyint follows the current rounding mode; under the default
// mode a half rounds to even, so 2.5 gives 2.
int32_t GisScreenRound(double v) {
  if (std::isnan(v)) return 0;
  if (v > SCREEN_LIMIT) v = SCREEN_LIMIT;
  if (v < -SCREEN_LIMIT) v = -SCREEN_LIMIT;
  return int32_t(std::nearbyint(v));
}

namespace {
// Sum of a screen coordinate and an offset, kept within the screen limit.
int32_t addOffset(int32_t v, int32_t off) {
  // The sum is formed in 64 bits so it cannot overflow before clamping; 2^30 + 2^30 would exceed
  // INT32_MAX.
  int64_t s = int64_t(v) + off;
  if (s > int64_t(SCREEN_LIMIT)) s = int64_t(SCREEN_LIMIT);
  if (s < -int64_t(SCREEN_LIMIT)) s = -int64_t(SCREEN_LIMIT);
  return int32_t(s);
}
}  // namespace

// ------------------------------------------------------------ zoom

void TGIS_Viewer::setZoom(double z) {
  // A zoom that is no positive number would stop every conversion.
  if (!std::isfinite(z) || z <= 0) return;
  if (z > MAX_ZOOM) z = MAX_ZOOM;
  // With no layers only the value is stored: no viewport reset and no repositioning.
  if (Layers.empty()) {
    Zoom = z;
    return;
  }
  // Under a restricted drag, a zoom more than 1% below the full-extent zoom is raised to it. With
  // a full-extent zoom of 2.0, a request of 1.5 becomes 2.0 (2.0 > 1.515), while 1.99 is kept (2.0
  // < 2.0099).
  if (getRestrictedDrag()) {
    const double full = FullExtentZoom();
    if (full > z * 1.01) z = full;
  }
  // The viewport is reset to zero, and Reposition then moves it so Center lands at the client
  // middle.
  Viewport = GisPoint(0, 0);
  Zoom = z;
  LabelsArea->Reset();
  Reposition();
}

// Converts pixels per map unit into twips per map unit: at 96 PPI, a zoom of 2 gives 2 / 96 × 1440
// = 30. setZoomEx is its inverse.
double TGIS_Viewer::getZoomEx() { return Zoom / getPPI() * 1440.0; }

void TGIS_Viewer::setZoomEx(double v) { setZoom(getPPI() / 1440.0 * v); }

// Measures the map distance covered by a 10-pixel horizontal step at the client centre, after
// Units' factor, and returns the physical length of those 10 pixels in metres divided by it. At 96
// PPI, 10 px is 150 twips, or 0.002646 m; a map distance of 26.46 gives 1e-4, that is 1:10000.
double TGIS_Viewer::getScale() {
  if (getIsEmpty()) return 1.0;
  try {
    const double w = getClientWidth(), h = getClientHeight();
    TGIS_Point a = ScreenToMapEx(GisPoint(w / 2, h / 2));
    TGIS_Point b = ScreenToMapEx(GisPoint(w / 2 + 10, h / 2));
    const double f = double(Units.getFactor());
    a = GisPoint(a.X * f, a.Y * f);
    b = GisPoint(b.X * f, b.Y * f);
    // When the unit type comes after nautical miles and both values are below 2π, the values are
    // projected through a copy of the "GEC" projection before measuring.
    if (Units.getUnits() > gisUnitsTypeMileNautical && a.X < 2 * M_PI && a.Y < 2 * M_PI) {
      if (ProjectionList) {
        if (const TGIS_ProjectionAbstract* gec = ProjectionList->FindEx("GEC")) {
          try {
            TGIS_ProjectionPtr p = gec->CreateCopy();
            TGIS_Coordinate ca = p->Projected(TGIS_Coordinate{a.X, a.Y, 0});
            TGIS_Coordinate cb = p->Projected(TGIS_Coordinate{b.X, b.Y, 0});
            a = GisPoint(ca.X, ca.Y);
            b = GisPoint(cb.X, cb.Y);
          } catch (...) {
            // the radians stay
          }
        }
      }
    }
    const double d = GisPoint2Point(a, b);
    // A zero or non-finite distance gives 1.0, as do an empty viewer and any exception.
    if (d == 0 || !std::isfinite(d)) return 1.0;
    const double s = PixelsToTwips(10) / 1440.0 * 2.54 / 100.0 / d;
    return std::isfinite(s) ? s : 1.0;
  } catch (...) {
    return 1.0;
  }
}

void TGIS_Viewer::setScale(double s) {
  // Zoom and scale need not be exactly proportional, so this repeats up to 10 times. Each step
  // multiplies the zoom by the target/current ratio and stops once the relative error is at most
  // 1e-7; going from 5e-5 to 1e-4 doubles the zoom.
  for (int i = 0; i < 10; ++i) {
    const double cur = getScale();
    if (std::fabs(cur - s) / cur <= 1e-7) break;
    const double before = Zoom;
    setZoom(s * Zoom / cur);
    if (Zoom == before) break;  // refused or already at a limit
  }
}

std::string TGIS_Viewer::getScaleAsText() {
  const double s = getScale();
  if (s == 0 || s > 1e300 || !std::isfinite(s)) return {};
  // Below 1 the text reads "1:N" with N = 1/s, so 1e-4 gives "1:10000"; otherwise "N:1", so 2.4
  // gives "2:1".
  if (s < 1) return std::isfinite(1 / s) ? "1:" + formatWhole(1 / s) : std::string();
  return formatWhole(s) + ":1";
}

void TGIS_Viewer::setScaleAsText(const std::string& t) {
  // A colon is looked for first, then a slash, so "1:5000" and "1/5000" both give 0.0002; text
  // with neither separator is parsed as the plain number.
  size_t k = t.find(':');
  if (k == std::string::npos) k = t.find('/');
  if (k == std::string::npos) {
    setScale(DotStrToFloat(t));
    return;
  }
  const double num = DotStrToFloat(t.substr(0, k));
  const double den = DotStrToFloat(t.substr(k + 1, 1024));
  setScale(num / den);
}

// ------------------------------------------------------------ centre, viewport

void TGIS_Viewer::setCenter(const TGIS_Point& p) {
  Center = p;
  Reposition();
}

void TGIS_Viewer::Reposition() {
  // Skipped when the zoom is not positive or the extent is no world, which also keeps
  // ScreenToMapEx from throwing. The Y difference is reversed because screen Y grows downward
  // while map Y grows upward.
  if (!(Zoom > 0) || GisIsNoWorld(Extent)) return;
  const TGIS_Point m =
      ScreenToMapEx(GisPoint(getClientWidth() / 2.0, getClientHeight() / 2.0));
  double dx = Center.X - m.X, dy = m.Y - Center.Y;
  if (dx == 0 && dy == 0) return;
  MoveViewportEx(dx, dy);
  Update();
}

namespace {

// One axis of a restricted drag: the move the viewport origin has to make
// instead of the asked one, or none when the asked one keeps the view
// within the big extent. A big extent no wider than the view keeps the
// extent centred.
std::optional<double> restrictedMove(double move, double origin, double bigMin, double bigMax,
                                     double extMin, double extMax, double view) {
  // The allowed origin range is [bigMin − extMin, bigMax − extMin − view]. With big 0..100, extMin
  // 0 and view 40 the range is 0..60, so origin 50 asked to move 20 moves only 10. When the big
  // extent is no wider than the view, the asked move is ignored and the origin goes to −(view −
  // extent width) / 2; with view 40 and width 20 that is −10.
  if (bigMax - bigMin > view) {
    const double lo = bigMin - extMin, hi = bigMax - extMin - view;
    if (origin + move < lo) return lo - origin;
    if (origin + move > hi) return hi - origin;
    return std::nullopt;
  }
  return -(view - (extMax - extMin)) / 2 - origin;
}

}  // namespace

std::array<std::optional<double>, 2> TGIS_Viewer::restrictedMoves(double mx, double my) {
  // The view size in map units is the client size in pixels divided by the zoom.
  const double vw = getClientWidth() / Zoom, vh = getClientHeight() / Zoom;
  const TGIS_Extent B = getBigExtent();
  return {restrictedMove(mx, Viewport.X, B.XMin, B.XMax, Extent.XMin, Extent.XMax, vw),
          restrictedMove(my, Viewport.Y, B.YMin, B.YMax, Extent.YMin, Extent.YMax, vh)};
}

// dx and dy are map units and are passed by reference, so the caller sees the move actually made.
// A window device with cached paint switches to direct paint.
void TGIS_Viewer::MoveViewportEx(double& dx, double& dy) {
  if (getRestrictedDrag()) {
    const auto m = restrictedMoves(dx, dy);
    if (m[0]) dx = *m[0];
    if (m[1]) dy = *m[1];
  }
  Viewport.X += dx;
  Viewport.Y += dy;
  if (Device == gisDeviceWindow && CachedPaint) setDirectPaint();
}

void TGIS_Viewer::MoveViewport(int32_t& dx, int32_t& dy) {
  if (getRestrictedDrag()) {
    // The pixel move is converted to map units for the check, and the corrected move is rounded
    // back to pixels.
    const auto m = restrictedMoves(dx / Zoom, dy / Zoom);
    if (m[0]) dx = GisScreenRound(*m[0] * Zoom);
    if (m[1]) dy = GisScreenRound(*m[1] * Zoom);
  }
  Viewport.X += dx / Zoom;
  Viewport.Y += dy / Zoom;
  if (Device == gisDeviceWindow && CachedPaint) setDirectPaint();
}

void TGIS_Viewer::SetViewport(double x, double y) {
  // An unchanged position does nothing; any change switches to direct paint whatever the device.
  if (x == Viewport.X && y == Viewport.Y) return;
  Viewport = GisPoint(x, y);
  setDirectPaint();
}

// ------------------------------------------------------------ conversions

TPoint TGIS_Viewer::MapToScreen(const TGIS_Point& p) {
  // !(Zoom > 0) also catches NaN. X counts from the extent's left edge and Y from its top, so
  // screen Y grows downward. With zoom 2, XMin 100, YMax 50 and zero viewport and offset, the
  // point (110, 40) maps to (20, 20).
  if (!(Zoom > 0)) throw EAbort();
  const double z = Zoom;
  return TPoint{addOffset(GisScreenRound(z * (p.X - Extent.XMin - Viewport.X)), PrintOffset.X),
                addOffset(GisScreenRound(z * (Extent.YMax - p.Y - Viewport.Y)), PrintOffset.Y)};
}

// Inverse of MapToScreen, without rounding.
TGIS_Point TGIS_Viewer::ScreenToMap(const TPoint& s) {
  if (!(Zoom > 0)) throw EAbort();
  return GisPoint((double(s.X) - PrintOffset.X) / Zoom + Viewport.X + Extent.XMin,
                  Extent.YMax - ((double(s.Y) - PrintOffset.Y) / Zoom + Viewport.Y));
}

// The Ex variants keep fractional pixels and do not clamp.
TGIS_Point TGIS_Viewer::MapToScreenEx(const TGIS_Point& p) {
  if (!(Zoom > 0)) throw EAbort();
  return GisPoint(Zoom * (p.X - Extent.XMin - Viewport.X) + PrintOffset.X,
                  Zoom * (Extent.YMax - p.Y - Viewport.Y) + PrintOffset.Y);
}

TGIS_Point TGIS_Viewer::ScreenToMapEx(const TGIS_Point& s) {
  if (!(Zoom > 0)) throw EAbort();
  return GisPoint((s.X - PrintOffset.X) / Zoom + Viewport.X + Extent.XMin,
                  Extent.YMax - ((s.Y - PrintOffset.Y) / Zoom + Viewport.Y));
}

TRect TGIS_Viewer::MapToScreenRect(const TGIS_Extent& e) {
  // The top-left corner comes from (XMin, YMax) and the bottom-right from (XMax, YMin).
  const TPoint tl = MapToScreen(GisPoint(e.XMin, e.YMax));
  const TPoint br = MapToScreen(GisPoint(e.XMax, e.YMin));
  return TRect{tl.X, tl.Y, br.X, br.Y};
}

TGIS_Extent TGIS_Viewer::ScreenToMapRect(const TRect& r) {
  const TGIS_Point tl = ScreenToMap(TPoint{r.Left, r.Top});
  const TGIS_Point br = ScreenToMap(TPoint{r.Right, r.Bottom});
  // The screen rectangle's bottom edge gives the extent's lower Y and its top edge the upper Y.
  return GisExtent(tl.X, br.Y, br.X, tl.Y);
}

// ------------------------------------------------------------ rotation

void TGIS_Viewer::setRotationAngle(double a) {
  // The angle is in radians. Cosine and sine are cached for both directions, so rotatePtg and
  // unrotatePtg need no trigonometry; a non-finite angle is ignored.
  if (!std::isfinite(a)) return;
  RotationAngle = a;
  RotateCosNeg = std::cos(-a);
  RotateSinNeg = std::sin(-a);
  RotateCos = std::cos(a);
  RotateSin = std::sin(a);
  RecalcExtent();
}

// The viewport shifts by how far Center's rotated position moves when the pivot changes, so the
// view does not jump; reapplying the angle recomputes the extent.
void TGIS_Viewer::setRotationPoint(const TGIS_Point& p) {
  const TGIS_Point n = unrotatePtg(p);
  const TGIS_Point c1 = rotatePtg(Center);
  RotationPoint = n;
  const TGIS_Point c2 = rotatePtg(Center);
  SetViewport(c2.X - c1.X + Viewport.X, c1.Y - c2.Y + Viewport.Y);
  setRotationAngle(RotationAngle);
}

TGIS_Point TGIS_Viewer::rotatePtg(const TGIS_Point& p) const {
  // Rotates by −angle about RotationPoint; unrotatePtg turns by +angle and undoes it. With angle
  // π/2 and the pivot at the origin, (1, 0) becomes (0, −1), and unrotatePtg returns it to (1, 0).
  const double x = p.X - RotationPoint.X, y = p.Y - RotationPoint.Y;
  return GisPoint(RotationPoint.X + x * RotateCosNeg - y * RotateSinNeg,
                  RotationPoint.Y + x * RotateSinNeg + y * RotateCosNeg);
}

TGIS_Point TGIS_Viewer::unrotatePtg(const TGIS_Point& p) const {
  const double x = p.X - RotationPoint.X, y = p.Y - RotationPoint.Y;
  return GisPoint(RotationPoint.X + x * RotateCos - y * RotateSin,
                  RotationPoint.Y + x * RotateSin + y * RotateCos);
}

TGIS_Point3D TGIS_Viewer::rotatePtg3D(const TGIS_Point3D& p) const {
  // Only X and Y turn; Z and M pass through unchanged.
  const TGIS_Point r = rotatePtg(GisPoint(p.X, p.Y));
  return GisPoint3D(r.X, r.Y, p.Z, p.M);
}

TGIS_Point3D TGIS_Viewer::unrotatePtg3D(const TGIS_Point3D& p) const {
  const TGIS_Point r = unrotatePtg(GisPoint(p.X, p.Y));
  return GisPoint3D(r.X, r.Y, p.Z, p.M);
}

// ------------------------------------------------------------ twips, device

int32_t TGIS_Viewer::getPPI() {
  TGIS_GDI* c = getCanvas();
  // Falls back to 96 when there is no canvas or the canvas reports a non-positive value.
  const int32_t ppi = c ? c->Font.getPixelsPerInch() : 96;
  return ppi > 0 ? ppi : 96;
}

int32_t TGIS_Viewer::PixelsToTwips(int32_t p) {
  // At 96 PPI, 10 px gives 150 twips.
  return GisScreenRound(double(p) * 1440.0 / getPPI());
}

int32_t TGIS_Viewer::TwipsToPixels(int32_t t) {
  if (t < 0) return t == INT32_MIN ? INT32_MAX : -t;
  if (t == 0) return 0;
  // A positive twip count never becomes 0 pixels: at 96 PPI, 10 twips gives 960 ≤ 1440, so 1
  // pixel, and 150 twips gives 10.
  const double v = double(getPPI()) * t;
  return v > 1440 ? GisScreenRound(v / 1440.0) : 1;
}

int32_t TGIS_Viewer::getClientWidth() { return clientExtent(false); }

int32_t TGIS_Viewer::getClientHeight() { return clientExtent(true); }

// The ghost and transparent devices answer for the device they stand in for.
int32_t TGIS_Viewer::clientExtent(bool height) {
  auto of = [height](const auto* target) {
    return target ? (height ? target->getHeight() : target->getWidth()) : 0;
  };
  auto through = [&](TGIS_Device stand) {
    const TGIS_Device d = Device;
    Device = stand;
    const int32_t v = clientExtent(height);
    Device = d;
    return v;
  };
  switch (Device) {
    case gisDeviceWindow: return height ? getHeight() : getWidth();
    case gisDeviceDC: return height ? DCSize.Y : DCSize.X;
    case gisDeviceBitmap: return of(DeviceBitmap);
    case gisDeviceGhost:
    case gisDeviceGhostLabel:
    case gisDeviceGhostChart:
      if (PreviousDevice == gisDeviceUnknown || PreviousDevice == gisDeviceGhost) return 0;
      return through(PreviousDevice);
    case gisDeviceTransparent:
      if (TransparencyBaseDevice == gisDeviceTransparent) return 0;
      return through(TransparencyBaseDevice);
    case gisDeviceBigImage: return of(BigImage);
    case gisDeviceMetafile: return of(Metafile);
    default: return 0;
  }
}

TRect TGIS_Viewer::getClipRect(bool withPrintOffset) {
  // Only the DC device applies PrintOffset when asked. The other devices return their GDI's clip
  // or their size from the origin, and a missing bitmap, big image or metafile gives an empty
  // rectangle.
  switch (Device) {
    case gisDeviceDC:
      if (withPrintOffset)
        return TRect{PrintOffset.X, PrintOffset.Y, PrintOffset.X + DCSize.X,
                     PrintOffset.Y + DCSize.Y};
      return TRect{0, 0, DCSize.X, DCSize.Y};
    case gisDeviceBitmap:
      return DeviceBitmap ? TRect{0, 0, DeviceBitmap->getWidth(), DeviceBitmap->getHeight()}
                          : TRect{};
    case gisDeviceGhost:
      // A ghost over a DC or a big image uses the ghost GDI's own clip.
      if (PreviousDevice == gisDeviceDC || PreviousDevice == gisDeviceBigImage)
        return GhostGdi->getClipRect();
      // A window here always counts as covered (the window system gives no
      // coverage), so only a minimum paint limits itself to the window's clip.
      if (MinimumPaint && WindowGdi) return WindowGdi->getClipRect();
      return GhostGdi->getClipRect();
    case gisDeviceTransparent:
      if (PreviousDevice == gisDeviceDC || PreviousDevice == gisDeviceBigImage)
        return GhostGdi->getClipRect();
      return TransparentGdi->getClipRect();
    case gisDeviceWindow:
      if (WindowGdi) return WindowGdi->getClipRect();
      return TRect{0, 0, getWidth(), getHeight()};
    case gisDeviceGhostLabel: return GhostLabelGdi->getClipRect();
    case gisDeviceGhostChart: return GhostChartGdi->getClipRect();
    case gisDeviceBigImage:
      return BigImage ? TRect{0, 0, BigImage->getWidth(), BigImage->getHeight()} : TRect{};
    case gisDeviceMetafile:
      return Metafile ? TRect{0, 0, Metafile->getWidth(), Metafile->getHeight()} : TRect{};
    default: return TRect{};
  }
}
