/*
 * Carries out the engine's device-context style drawing calls with QPainter, on a QImage or on a
 * recording QPicture. QtBackend keeps pen, brush, font, clip, background and transform in the base
 * Backend's fields. It converts pens, brushes and fonts to Qt objects when their serial changes,
 * and opens one QPainter lazily, kept until Flush. On a 32-bit image with no world transform,
 * one-pixel lines, some polygons and bitmap copies write pixels directly. While a path is open,
 * figures add to a QPainterPath that StrokePath, WidenPath or PathToRegion consume. QtPicture
 * records through a QtBackend and saves, loads or exports SVG or PDF.
 */
#include "platform/qt/GdiQt.h"

#include "platform/qt/GdiQtStroke.h"
#include "platform/qt/GdiSurface.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPainterPathStroker>
#include <QPdfWriter>
#include <QSvgGenerator>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gdi {

namespace {

// Maps the pen's binary raster operation to Qt's matching raster composition mode. applyRop uses
// it for lines and figures drawn through the painter.
QPainter::CompositionMode compositionOf(Rop2 rop) {
  using C = QPainter::CompositionMode;
  switch (rop) {
    case Rop2::Black: return C::RasterOp_ClearDestination;
    case Rop2::NotMergePen: return C::RasterOp_NotSourceAndNotDestination;
    case Rop2::MaskNotPen: return C::RasterOp_NotSourceAndDestination;
    case Rop2::NotCopyPen: return C::RasterOp_NotSource;
    case Rop2::MaskPenNot: return C::RasterOp_SourceAndNotDestination;
    case Rop2::Not: return C::RasterOp_NotDestination;
    case Rop2::XorPen: return C::RasterOp_SourceXorDestination;
    case Rop2::NotMaskPen: return C::RasterOp_NotSourceOrNotDestination;
    case Rop2::MaskPen: return C::RasterOp_SourceAndDestination;
    case Rop2::NotXorPen: return C::RasterOp_NotSourceXorDestination;
    case Rop2::MergeNotPen: return C::RasterOp_NotSourceOrDestination;
    case Rop2::MergePenNot: return C::RasterOp_SourceOrNotDestination;
    case Rop2::MergePen: return C::RasterOp_SourceOrDestination;
    case Rop2::White: return C::RasterOp_SetDestination;
    case Rop2::Nop:
    case Rop2::CopyPen: break;
  }
  // Pens and brushes are opaque, so drawing over equals copying, and the
  // painter has its fast solid paths for it.
  return C::CompositionMode_SourceOver;
}

// Copy becomes Source, so bitmap pixels replace the destination, alpha included, instead of being
// blended over it.
QPainter::CompositionMode compositionOf(BlitOp op) {
  switch (op) {
    case BlitOp::And: return QPainter::RasterOp_SourceAndDestination;
    case BlitOp::Or: return QPainter::RasterOp_SourceOrDestination;
    case BlitOp::Copy: break;
  }
  return QPainter::CompositionMode_Source;
}

QPoint qp(Point p) { return QPoint(p.X, p.Y); }

QPolygon polygonOf(const Point* pts, size_t n) {
  QPolygon poly(static_cast<int>(n));
  for (size_t i = 0; i < n; ++i) poly[int(i)] = qp(pts[i]);
  return poly;
}

// Rectangle of a device-context primitive: corners in any order, right
// and bottom left out.
QRect innerRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The corners may come in any order and are put in order first.
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  // A QRect built from two points includes both, hence the -1. For example, (20,15)-(10,10) gives
  // columns 10..19 and rows 10..14, a 10 × 5 rectangle.
  return QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1));
}

// The pixel drawn before (x2, y2) on a line from (x1, y1).
QPoint beforeEnd(QPoint a, QPoint b) {
  // Steps n-1 of the n steps along the line, n being the longer axis distance, and rounds each
  // coordinate. For example, (0,0) to (10,4) gives n = 10 and t = 0.9, which yields (9, 3.6),
  // rounded to (9, 4).
  int dx = b.x() - a.x(), dy = b.y() - a.y();
  int n = std::max(std::abs(dx), std::abs(dy));
  if (n == 0) return b;
  double t = double(n - 1) / n;
  return QPoint(a.x() + int(std::lround(dx * t)), a.y() + int(std::lround(dy * t)));
}

// Operations whose second application changes nothing more.
bool idempotent(Rop2 r) {
  // Polyline uses this to decide whether a joint pixel drawn twice matters. XorPen, for example,
  // restores the pixel on its second pass, so it is not listed.
  switch (r) {
    case Rop2::Black: case Rop2::White: case Rop2::CopyPen: case Rop2::NotCopyPen:
    case Rop2::MergePen: case Rop2::MaskPen: case Rop2::MaskNotPen: case Rop2::MergeNotPen:
      return true;
    default: return false;
  }
}

// Turns three bytes B, G, R into an opaque 0xAARRGGBB word, the pixel layout of Format_RGB32 and
// ARGB32. For example, bytes 0A 14 1E give 0xFF1E140A.
inline uint32_t bgrToArgb(const uint8_t* p) {
  return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

}  // namespace

// ------------------------------------------------------------ images

QImage WrapImage(Image& img) {
  // Nothing is copied: the QImage points at img's pixel vector with a stride of four bytes a
  // pixel. It stays valid only while img keeps those pixels without resizing them.
  if (img.Empty()) return QImage();
  return QImage(reinterpret_cast<uchar*>(img.Pixels.data()), img.Width, img.Height,
                qsizetype(img.Width) * 4,
                img.HasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

// Built over a const buffer, this QImage is read-only in Qt's terms: a write through it copies the
// pixels instead of touching img.
QImage WrapImage(const Image& img) {
  if (img.Empty()) return QImage();
  return QImage(reinterpret_cast<const uchar*>(img.Pixels.data()), img.Width, img.Height,
                qsizetype(img.Width) * 4,
                img.HasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

// Converts any format to 32 bits, ARGB32 when the source has alpha and RGB32 otherwise. Each row
// is copied through constScanLine, so the result does not depend on the converted image's stride.
Image FromQImage(const QImage& src) {
  Image out;
  if (src.isNull()) return out;
  bool alpha = src.hasAlphaChannel();
  QImage c = src.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  out.Width = c.width();
  out.Height = c.height();
  out.HasAlpha = alpha;
  out.Pixels.resize(size_t(out.Width) * size_t(out.Height));
  for (int y = 0; y < out.Height; ++y)
    std::memcpy(out.Row(y), c.constScanLine(y), size_t(out.Width) * 4);
  return out;
}

// The backend draws straight into target's pixels through a wrapper that copies nothing. Target
// must outlive the backend and keep its size while it exists.
std::unique_ptr<Backend> CreateImageBackend(Image& target) {
  // A wrapper image over the engine's pixels, owned with the backend.
  struct Holder : QtBackend {
    explicit Holder(std::unique_ptr<QImage> img) : QtBackend(img.get()), image(std::move(img)) {}
    // Flushes in the derived destructor so the painter ends while `image` is still alive. The base
    // destructor's Flush then has nothing left to end.
    ~Holder() override { Flush(); }
    std::unique_ptr<QImage> image;
  };
  return std::make_unique<Holder>(std::make_unique<QImage>(WrapImage(target)));
}

// ------------------------------------------------------------ backend

QtBackend::QtBackend(QImage* image) : image_(image), device_(image) {
  if (image_) {
    width_ = image_->width();
    height_ = image_->height();
  }
}

// Other devices, such as a QPicture being recorded, take their size from the caller and may be
// marked as a metafile.
QtBackend::QtBackend(QPaintDevice* device, int32_t width, int32_t height, bool metafile)
    : device_(device), width_(width), height_(height), metafile_(metafile) {}

QtBackend::~QtBackend() { Flush(); }

// Falls back to 96 when there is no device.
int32_t QtBackend::LogPixelsY() const { return device_ ? device_->logicalDpiY() : 96; }

// Direct pixel writes address pixels by device coordinates. They are allowed only on a QImage in
// one of the two 32-bit formats and only with the identity world transform.
bool QtBackend::rawTarget() const {
  return image_ && (image_->format() == QImage::Format_RGB32 ||
                    image_->format() == QImage::Format_ARGB32) && xform_ == XForm{};
}

// Opens the single painter on the first drawing call and applies all of the cached state to it.
// Later calls only refresh the background if it went stale. Returns false when there is no device,
// the image is null, or begin fails; drawing calls then do nothing.
bool QtBackend::beginPainter() {
  if (painter_) {
    if (backgroundStale_) {
      // The background set since the last painter drawing, given now: many
      // figures set it and set it back around fills that never need it.
      painter_->setBackgroundMode(bkMode_ == OPAQUE ? Qt::OpaqueMode : Qt::TransparentMode);
      painter_->setBackground(ToQColor(bkColor_));
      backgroundStale_ = false;
    }
    return true;
  }
  // A new painter gets the current background set below, so there is nothing stale to refresh.
  backgroundStale_ = false;
  if (!device_ || (image_ && image_->isNull())) return false;
  painter_ = std::make_unique<QPainter>();
  if (!painter_->begin(device_)) {
    painter_.reset();
    return false;
  }
  // Drawing is hard-edged: no antialiasing of shapes or text, and no smoothing of scaled pixmaps.
  painter_->setRenderHint(QPainter::Antialiasing, false);
  painter_->setRenderHint(QPainter::TextAntialiasing, false);
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter_->setWorldTransform(QTransform(xform_.M11, xform_.M12, xform_.M21, xform_.M22,
                                         xform_.Dx, xform_.Dy));
  ApplyClip();
  painter_->setBackgroundMode(bkMode_ == OPAQUE ? Qt::OpaqueMode : Qt::TransparentMode);
  painter_->setBackground(ToQColor(bkColor_));
  painter_->setBrushOrigin(brushOrg_.X, brushOrg_.Y);
  return true;
}

// Gives the painter to callers that need it directly; it stays open until Flush.
QPainter& QtBackend::Painter() {
  beginPainter();
  return *painter_;
}

// Ends the painter so everything painted reaches the device, and the next drawing call opens a new
// one with the state reapplied. Direct writes to image_'s bits call this first so that earlier
// painting lands before them.
void QtBackend::Flush() {
  if (painter_) {
    painter_->end();
    painter_.reset();
  }
}

// Needs an open painter. Runs f under the identity transform, then puts the world transform back.
template <class F> void QtBackend::inDeviceSpace(F&& f) {
  QTransform t = painter_->worldTransform();
  painter_->resetTransform();
  f();
  painter_->setWorldTransform(t);
}

// Clip rectangles are in device pixels, so they are set with the world transform removed. With no
// painter open, beginPainter applies the clip later.
void QtBackend::ApplyClip() {
  if (!painter_) return;
  inDeviceSpace([&] {
    if (!hasClip_) {
      painter_->setClipping(false);
      return;
    }
    QRegion r;
    for (const Rect& rc : clip_.Rects())
      r += QRect(rc.Left, rc.Top, rc.Right - rc.Left, rc.Bottom - rc.Top);
    painter_->setClipRegion(r);
  });
}

// Only marks the background stale when the mode changes; the painter receives it at the next
// beginPainter.
int32_t QtBackend::SetBkMode(int32_t mode) {
  int32_t old = Backend::SetBkMode(mode);
  if (bkMode_ != old) backgroundStale_ = true;
  return old;
}

Color QtBackend::SetBkColor(Color c) {
  Color old = Backend::SetBkColor(c);
  if (bkColor_ != old) backgroundStale_ = true;
  return old;
}

// Nothing is needed here, because each drawing call sets the composition mode through applyRop.
Rop2 QtBackend::SetRop2(Rop2 rop) { return Backend::SetRop2(rop); }

// Applied at once if a painter is open; otherwise beginPainter applies it.
void QtBackend::SetBrushOrg(int32_t x, int32_t y) {
  Backend::SetBrushOrg(x, y);
  if (painter_) painter_->setBrushOrigin(x, y);
}

// A non-identity transform also turns rawTarget off, so every later drawing call goes through the
// painter.
bool QtBackend::SetWorldTransform(const XForm& x) {
  Backend::SetWorldTransform(x);
  if (painter_) painter_->setWorldTransform(QTransform(x.M11, x.M12, x.M21, x.M22, x.Dx, x.Dy));
  return true;
}

// Maps device-context brush styles to a QBrush. Hatch indices 0..5 give Qt's six hatch patterns in
// that order, and a larger index gives a solid brush. An unknown style is solid.
QBrush QtBackend::makeBrush(uint32_t style, Color colour, uint32_t hatch,
                            const std::shared_ptr<const Image>& pattern) const {
  switch (style) {
    case BS_NULL: return QBrush(Qt::NoBrush);
    case BS_HATCHED: {
      static const Qt::BrushStyle hatches[] = {Qt::HorPattern,   Qt::VerPattern,
                                               Qt::FDiagPattern, Qt::BDiagPattern,
                                               Qt::CrossPattern, Qt::DiagCrossPattern};
      return QBrush(ToQColor(colour), hatch < 6 ? hatches[hatch] : Qt::SolidPattern);
    }
    case BS_PATTERN:
      // The copy detaches the brush from the pattern's pixels, which WrapImage only points at.
      if (pattern && !pattern->Empty()) return QBrush(WrapImage(*pattern).copy());
      return QBrush(Qt::NoBrush);
    default: return QBrush(ToQColor(colour));
  }
}

// The base class keeps the description in pen_ for the direct-pixel paths. The Qt pen is rebuilt
// only when the serial differs, and serial 0 always rebuilds.
void QtBackend::SelectPen(const PenDesc& pen) {
  Backend::SelectPen(pen);
  if (pen.Serial == penSerial_ && pen.Serial != 0) return;
  penSerial_ = pen.Serial;
  // A null pen, or a geometric pen with a null brush, draws no line at all.
  if (pen.Style == PS_NULL || (pen.Geometric && pen.BrushStyle == BS_NULL)) {
    qpen_ = QPen(Qt::NoPen);
    return;
  }
  const bool thin = pen.Width <= 1;
  QPen q;
  // Wide geometric pens paint with their brush and use flat or round caps. The other branch makes
  // one-pixel pens cosmetic, so they stay one pixel wide under any transform.
  if (pen.Geometric && !thin) {
    q = QPen(makeBrush(pen.BrushStyle, pen.Colour, pen.BrushHatch, pen.BrushPattern),
             pen.Width, Qt::SolidLine,
             pen.EndCap == PS_ENDCAP_FLAT ? Qt::FlatCap : Qt::RoundCap, Qt::RoundJoin);
  } else {
    q = QPen(ToQColor(pen.Colour), thin ? 1 : pen.Width);
    q.setCapStyle(thin ? Qt::SquareCap : Qt::RoundCap);
    q.setJoinStyle(Qt::RoundJoin);
    q.setCosmetic(thin);
  }
  // Dash lengths in pen widths; one-pixel pens keep the device's pixel
  // lengths, wide pens scale with their width.
  QList<qreal> dashes;
  switch (pen.Style) {
    // For example, a width-4 PS_DASH pen gets dashes of 3 × 4 = 12 pixels and gaps of 4 pixels.
    case PS_DASH: dashes = thin ? QList<qreal>{18, 6} : QList<qreal>{3, 1}; break;
    case PS_DOT: dashes = thin ? QList<qreal>{3, 3} : QList<qreal>{1, 1}; break;
    case PS_DASHDOT: dashes = thin ? QList<qreal>{9, 6, 3, 6} : QList<qreal>{3, 1, 1, 1}; break;
    case PS_DASHDOTDOT:
      dashes = thin ? QList<qreal>{9, 3, 3, 3, 3, 3} : QList<qreal>{3, 1, 1, 1, 1, 1};
      break;
    default: break;
  }
  if (!dashes.isEmpty()) q.setDashPattern(dashes);
  qpen_ = q;
}

void QtBackend::SelectBrush(const BrushDesc& brush) {
  Backend::SelectBrush(brush);
  // Same serial rule as SelectPen.
  if (brush.Serial == brushSerial_ && brush.Serial != 0) return;
  brushSerial_ = brush.Serial;
  qbrush_ = makeBrush(brush.Style, brush.Colour, brush.Hatch, brush.Pattern);
}

// Face "Default" keeps Qt's default family. A height of 0 becomes 12 pixels, and any other height
// uses its magnitude, at least 1. A weight of 0 becomes 400, and all weights are clamped to
// 100..900.
QFont QtBackend::ToQFont(const FontDesc& f) {
  QFont q;
  if (!f.Face.empty() && f.Face != "Default") q.setFamily(QString::fromStdString(f.Face));
  q.setPixelSize(f.Height == 0 ? 12 : std::max(1, std::abs(f.Height)));
  q.setWeight(QFont::Weight(std::clamp(f.Weight == 0 ? 400 : f.Weight, 100, 900)));
  q.setItalic(f.Italic);
  q.setUnderline(f.Underline);
  q.setStrikeOut(f.StrikeOut);
  // With kerning off, a string's width stays close to the sum of single-character advances that
  // GetTextExtents adds up.
  q.setKerning(false);
  // Low two bits equal to 1 ask for a fixed-pitch font.
  if ((f.PitchAndFamily & 3) == 1) {
    q.setFixedPitch(true);
    q.setStyleHint(QFont::Monospace);
  }
  q.setStyleStrategy(f.Antialiased ? QFont::PreferDefault : QFont::NoAntialias);
  return q;
}

// A new font drops the cached metrics and the per-character advance cache.
void QtBackend::SelectFont(const FontDesc& font) {
  Backend::SelectFont(font);
  if (font.Serial == fontSerial_ && font.Serial != 0) return;
  fontSerial_ = font.Serial;
  qfont_ = ToQFont(font);
  fm_.reset();
  advances_.clear();
}

// Built on first use for the current font and device, so the device's DPI is taken into account.
const QFontMetricsF& QtBackend::metrics() {
  if (!fm_) fm_ = std::make_unique<QFontMetricsF>(qfont_, device_);
  return *fm_;
}

// These helpers apply the cached Qt state to the open painter, so callers must run beginPainter
// first.
void QtBackend::applyPen() { painter_->setPen(qpen_); }
void QtBackend::applyBrush() { painter_->setBrush(qbrush_); }
void QtBackend::applyRop() { painter_->setCompositionMode(compositionOf(rop_)); }

// ---- primitives

void QtBackend::LineTo(int32_t x, int32_t y) {
  QPoint a = qp(position_), b(x, y);
  // The current position moves even when nothing is drawn.
  position_ = {x, y};
  if (pathOpen_) {
    // Starts a new subpath when the path is empty or its pen is elsewhere, for example after a
    // MoveTo.
    if (path_->elementCount() == 0 || path_->currentPosition() != QPointF(a)) path_->moveTo(a);
    path_->lineTo(b);
    return;
  }
  if (skipDraw()) return;
  const Point seg[2] = {{a.x(), a.y()}, {b.x(), b.y()}};
  // The direct path draws the segment itself, or returns false when it does not apply.
  if (fastLines(seg, 2)) return;
  if (!beginPainter()) return;
  applyPen();
  applyRop();
  if (thinPen()) {
    // The painter draws both ends of a one-pixel line: it is drawn to the
    // pixel before its end.
    if (a != b) painter_->drawLine(a, beforeEnd(a, b));
  } else {
    painter_->drawLine(a, b);
  }
}

void QtBackend::Polyline(const Point* pts, size_t count) {
  // Fewer than two points draw nothing.
  if (count < 2) return;
  if (pathOpen_) {
    // In a path, each polyline starts its own subpath.
    path_->moveTo(qp(pts[0]));
    for (size_t i = 1; i < count; ++i) path_->lineTo(qp(pts[i]));
    return;
  }
  if (skipDraw()) return;
  if (fastLines(pts, count)) return;
  if (!beginPainter()) return;
  applyPen();
  applyRop();
  if (!thinPen()) {
    painter_->drawPolyline(polygonOf(pts, count));
    return;
  }
  if (idempotent(rop_)) {
    // Pixels drawn twice at the joints do not matter here.
    QPolygon poly = polygonOf(pts, count);
    // Only the last point is pulled back. For example, (0,0),(5,0),(5,5) ends at (5,4), while the
    // interior joint is drawn by both segments.
    QPoint& last = poly[poly.size() - 1];
    last = beforeEnd(poly[poly.size() - 2], last);
    painter_->drawPolyline(poly);
    return;
  }
  // Exclusive-or and the like: every pixel once, each segment without its end.
  for (size_t i = 1; i < count; ++i) {
    QPoint a = qp(pts[i - 1]), b = qp(pts[i]);
    if (a != b) painter_->drawLine(a, beforeEnd(a, b));
  }
}

namespace {

// A pen's raster operation on one pixel (alpha kept opaque).
inline uint32_t rop2(Rop2 r, uint32_t p, uint32_t d) {
  // Applies the same operations that compositionOf hands to the painter, but bitwise on 32-bit
  // pixels; the default, CopyPen, writes the pen. The forced alpha byte keeps results such as
  // Black (0) opaque.
  uint32_t v;
  switch (r) {
    case Rop2::Black: v = 0; break;
    case Rop2::NotMergePen: v = ~(p | d); break;
    case Rop2::MaskNotPen: v = ~p & d; break;
    case Rop2::NotCopyPen: v = ~p; break;
    case Rop2::MaskPenNot: v = p & ~d; break;
    case Rop2::Not: v = ~d; break;
    case Rop2::XorPen: v = p ^ d; break;
    case Rop2::NotMaskPen: v = ~(p & d); break;
    case Rop2::MaskPen: v = p & d; break;
    case Rop2::NotXorPen: v = ~(p ^ d); break;
    case Rop2::Nop: v = d; break;
    case Rop2::MergeNotPen: v = ~p | d; break;
    case Rop2::MergePenNot: v = p | ~d; break;
    case Rop2::MergePen: v = p | d; break;
    case Rop2::White: v = ~0u; break;
    default: v = p; break;
  }
  return v | 0xFF000000u;
}

// Pixels of a one-pixel line from a towards b, b left out, inside the box.
template <class Plot>
void walkLine(Point a, Point b, const Rect& box, Plot&& plot) {
  // Bresenham's walk. The differences are taken in 64 bits so that coordinates near the int32
  // limits cannot overflow.
  int64_t dx = int64_t(b.X) - a.X, dy = int64_t(b.Y) - a.Y;
  int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  // n steps: a is included and b is not. For example, (0,0) to (4,2) plots (0,0), (1,0), (2,1) and
  // (3,1).
  int64_t n = std::max(adx, ady);
  if (n == 0) return;
  // Whole line outside the box: nothing to walk.
  if (std::max(a.X, b.X) < box.Left || std::min(a.X, b.X) >= box.Right ||
      std::max(a.Y, b.Y) < box.Top || std::min(a.Y, b.Y) >= box.Bottom)
    return;
  const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  int64_t x = a.X, y = a.Y;
  if (adx >= ady) {
    int64_t err = adx / 2;
    for (int64_t i = 0; i < n; ++i) {
      // Pixels outside the box are skipped, but the walk still takes all n steps.
      if (x >= box.Left && x < box.Right && y >= box.Top && y < box.Bottom)
        plot(int32_t(x), int32_t(y));
      x += sx;
      err -= ady;
      if (err < 0) {
        y += sy;
        err += adx;
      }
    }
  } else {
    int64_t err = ady / 2;
    for (int64_t i = 0; i < n; ++i) {
      if (x >= box.Left && x < box.Right && y >= box.Top && y < box.Bottom)
        plot(int32_t(x), int32_t(y));
      y += sy;
      err -= adx;
      if (err < 0) {
        x += sx;
        err += ady;
      }
    }
  }
}

}  // namespace

bool QtBackend::fastLines(const Point* pts, size_t count) {
  // Solid one-pixel pens on a 32-bit picture with at most one clip
  // rectangle are drawn here, exactly and every pixel once.
  if (!rawTarget() || pen_.Style != PS_SOLID || pen_.Width > 1 || pen_.Geometric ||
      (hasClip_ && clip_.Rects().size() > 1))
    return false;
  // The box starts as the image bounds and, with a clip, is cut to the single clip rectangle.
  Rect box{0, 0, width_, height_};
  if (hasClip_) {
    // An empty clip hides everything, so the lines count as drawn.
    if (clip_.Empty()) return true;
    const Rect& c = clip_.Rects().front();
    box = {std::max(box.Left, c.Left), std::max(box.Top, c.Top), std::min(box.Right, c.Right),
           std::min(box.Bottom, c.Bottom)};
    if (box.Empty()) return true;
  }
  // The pen colour holds red in its low byte and is rearranged into ARGB. For example, 0x00332211
  // becomes 0xFF112233.
  const uint32_t pen = 0xFF000000u | (pen_.Colour & 0xFF) << 16 | (pen_.Colour & 0xFF00) |
                       (pen_.Colour >> 16 & 0xFF);
  uchar* base = image_->bits();
  const qsizetype bpl = image_->bytesPerLine();
  const Rop2 r = rop_;
  // Each segment leaves out its end point, so every joint pixel is written once, which matters for
  // XorPen and the other operations that read the destination.
  for (size_t i = 1; i < count; ++i) {
    // CopyPen writes without reading the destination pixel.
    if (r == Rop2::CopyPen) {
      walkLine(pts[i - 1], pts[i], box, [&](int32_t x, int32_t y) {
        reinterpret_cast<uint32_t*>(base + bpl * y)[x] = pen;
      });
    } else {
      walkLine(pts[i - 1], pts[i], box, [&](int32_t x, int32_t y) {
        uint32_t& d = reinterpret_cast<uint32_t*>(base + bpl * y)[x];
        d = rop2(r, pen, d);
      });
    }
  }
  return true;
}

// The counts are consumed in order. A part with fewer than two points draws nothing, but its
// points are still skipped past.
void QtBackend::PolyPolyline(const Point* pts, const int32_t* counts, size_t parts) {
  size_t at = 0;
  for (size_t i = 0; i < parts; ++i) {
    Polyline(pts + at, size_t(counts[i]));
    at += size_t(counts[i]);
  }
}

// The painter set up for a filled figure (pen, brush and raster operation),
// or false when nothing is to be drawn.
bool QtBackend::beginFigure() {
  if (skipDraw() || !beginPainter()) return false;
  applyPen();
  applyBrush();
  applyRop();
  return true;
}

// True when a figure may be written straight into pixels: a direct target, CopyPen, and no clip or
// a single clip rectangle. `clip` receives the image bounds cut by that rectangle, which may be
// empty.
bool QtBackend::rawFigure(Rect& clip) const {
  if (!rawTarget() || rop_ != Rop2::CopyPen) return false;
  clip = {0, 0, width_, height_};
  if (!hasClip_) return true;
  if (clip_.Rects().size() != 1) return false;
  const Rect& c = clip_.Rects().front();
  clip = {std::max(clip.Left, c.Left), std::max(clip.Top, c.Top), std::min(clip.Right, c.Right),
          std::min(clip.Bottom, c.Bottom)};
  return true;
}

void QtBackend::Polygon(const Point* pts, size_t count) {
  if (count < 2) return;
  if (pathOpen_) {
    // In a path, each polygon is closed.
    path_->addPolygon(QPolygonF(polygonOf(pts, count)));
    path_->closeSubpath();
    return;
  }
  const Qt::FillRule rule = fillMode_ == WINDING ? Qt::WindingFill : Qt::OddEvenFill;
  Rect clip;
  // Both the pen description and the converted Qt pen must be a solid, cosmetic, one-pixel line.
  const bool thinSolidPen = pen_.Style == PS_SOLID && pen_.Width <= 1 && !pen_.Geometric &&
                            qpen_.style() == Qt::SolidLine && qpen_.isCosmetic();
  if (!skipDraw() && (thinSolidPen || qpen_.style() == Qt::NoPen) && rawFigure(clip)) {
    // Many small polygons (a map's fields or parcels) cost the painter more
    // in setting up than in pixels: a solid fill and a one-pixel outline are
    // written here, with the painter's very pixels; other brushes, and fills
    // reaching out of the clip, are left to the painter.
    StrokeTarget t;
    // Stride counts 32-bit pixels, not bytes.
    t.Bits = reinterpret_cast<uint32_t*>(image_->bits());
    t.Stride = image_->bytesPerLine() / 4;
    t.Width = width_;
    t.Height = height_;
    t.Clip = clip;
    // The painter fills, without a pen, when there is a brush that could not be filled directly.
    // That happens when the brush is not solid, the clip is empty, or FillPolygon declines.
    if (qbrush_.style() != Qt::NoBrush &&
        !(qbrush_.style() == Qt::SolidPattern && !clip.Empty() &&
          FillPolygon(t, pts, count, rule == Qt::WindingFill, qbrush_.color().rgba()))) {
      if (!beginPainter()) return;
      painter_->setPen(Qt::NoPen);
      applyBrush();
      applyRop();
      // points_ is a buffer reused across calls, so each polygon does not allocate one.
      points_.resize(count);
      for (size_t i = 0; i < count; ++i) points_[i] = qp(pts[i]);
      painter_->drawPolygon(points_.data(), int(count), rule);
    }
    // The outline is drawn after the fill so it lies on top.
    if (thinSolidPen && !clip.Empty()) StrokeClosedPolygon(t, pts, count, qpen_.color().rgba());
    return;
  }
  if (!beginFigure()) return;
  painter_->drawPolygon(polygonOf(pts, count), rule);
}

// All parts go into one path, so the fill rule works across them and can cut holes. Parts with
// fewer than two points are skipped, but their points are still consumed.
void QtBackend::PolyPolygon(const Point* pts, const int32_t* counts, size_t parts) {
  QPainterPath path;
  path.setFillRule(fillMode_ == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
  size_t at = 0;
  for (size_t i = 0; i < parts; ++i) {
    if (counts[i] >= 2) {
      path.addPolygon(QPolygonF(polygonOf(pts + at, size_t(counts[i]))));
      path.closeSubpath();
    }
    at += size_t(counts[i]);
  }
  if (pathOpen_) {
    path_->addPath(path);
    return;
  }
  if (!beginFigure()) return;
  painter_->drawPath(path);
}

void QtBackend::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  QRect r = innerRect(x1, y1, x2, y2);
  if (pathOpen_) {
    path_->addRect(r);
    return;
  }
  if (r.isEmpty() || !beginFigure()) return;
  // With a pen the outline covers the last column and row; without one the
  // fill stops one pixel short, as on the device context.
  painter_->drawRect(r.adjusted(0, 0, -1, -1));
}

// Shrunk like Rectangle, so the outline stays inside the box.
void QtBackend::Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  QRect r = innerRect(x1, y1, x2, y2);
  if (pathOpen_) {
    path_->addEllipse(r);
    return;
  }
  if (r.isEmpty() || !beginFigure()) return;
  painter_->drawEllipse(r.adjusted(0, 0, -1, -1));
}

void QtBackend::Pie(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                    int32_t x4, int32_t y4) {
  QRect r = innerRect(x1, y1, x2, y2);
  if (r.isEmpty() || !beginFigure()) return;
  // The centre comes from the corners as given, before innerRect put them in order.
  const double cx = (x1 + x2) / 2.0, cy = (y1 + y2) / 2.0;
  // Counter-clockwise on the screen from the start radial to the end one;
  // equal radials give the whole disc.
  double a0 = std::atan2(-(y3 - cy), x3 - cx) * 180.0 / M_PI;
  double a1 = std::atan2(-(y4 - cy), x4 - cx) * 180.0 / M_PI;
  // Qt's angles are in sixteenths of a degree.
  int s0 = int(std::lround(a0 * 16)), s1 = int(std::lround(a1 * 16));
  // The span is taken modulo a full turn, 5760, so the sweep always runs counter-clockwise. For
  // example, a start at 90° (1440) and an end at 0° give 4320, three quarters of the disc.
  int span = ((s1 - s0) % 5760 + 5760) % 5760;
  if (span == 0) span = 5760;
  painter_->drawPie(r.adjusted(0, 0, -1, -1), s0, span);
}

void QtBackend::FillRect(const Rect& rc, const BrushDesc& brush) {
  // The corners may come in either order, and right and bottom are excluded. For example,
  // (4,3,0,0) fills the 4 × 3 pixels from (0,0).
  QRect r(QPoint(std::min(rc.Left, rc.Right), std::min(rc.Top, rc.Bottom)),
            QSize(std::abs(rc.Right - rc.Left), std::abs(rc.Bottom - rc.Top)));
  if (r.isEmpty() || brush.Style == BS_NULL || !beginPainter()) return;
  // Fills are opaque (a hatch lays its background first when asked), so
  // drawing over is copying.
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (brush.Style == BS_HATCHED && bkMode_ == OPAQUE) painter_->fillRect(r, ToQColor(bkColor_));
  painter_->fillRect(r, makeBrush(brush.Style, brush.Colour, brush.Hatch, brush.Pattern));
}

// Frames with four one-pixel strips along the inside edges, using FillRect. The corners are filled
// twice, which changes nothing since fills are opaque. For example, (0,0,4,3) gives rows 0 and 2
// and columns 0 and 3.
void QtBackend::FrameRect(const Rect& rc, const BrushDesc& brush) {
  int32_t l = std::min(rc.Left, rc.Right), r = std::max(rc.Left, rc.Right);
  int32_t t = std::min(rc.Top, rc.Bottom), b = std::max(rc.Top, rc.Bottom);
  if (r <= l || b <= t) return;
  FillRect({l, t, r, t + 1}, brush);
  FillRect({l, b - 1, r, b}, brush);
  FillRect({l, t, l + 1, b}, brush);
  FillRect({r - 1, t, r, b}, brush);
}

// Cuts the destination to the surface, then to each clip rectangle, and drops the empty pieces. An
// empty result means nothing to draw.
std::vector<Rect> QtBackend::blitRects(const Rect& dst) const {
  Rect surf{0, 0, width_, height_};
  auto cut = [](Rect a, const Rect& b) {
    a.Left = std::max(a.Left, b.Left);
    a.Top = std::max(a.Top, b.Top);
    a.Right = std::min(a.Right, b.Right);
    a.Bottom = std::min(a.Bottom, b.Bottom);
    return a;
  };
  Rect d = cut(dst, surf);
  std::vector<Rect> out;
  if (d.Empty()) return out;
  if (!hasClip_) {
    out.push_back(d);
    return out;
  }
  for (const Rect& c : clip_.Rects()) {
    Rect x = cut(d, c);
    if (!x.Empty()) out.push_back(x);
  }
  return out;
}

namespace {

template <class Src>
void blit(QImage& target, const std::vector<Rect>& rects, const Rect& dst, int32_t srcX,
          int32_t srcW, int32_t srcH, BlitOp op, Src&& rowOf) {
  // A nearest-neighbour stretch: StretchIndex picks the source column and row for each destination
  // one. xmap covers the whole destination, so each clipped piece reads it from its offset to
  // dst.Left.
  const int32_t dw = dst.Right - dst.Left, dh = dst.Bottom - dst.Top;
  std::vector<int32_t> xmap(static_cast<size_t>(dw));
  for (int32_t i = 0; i < dw; ++i) xmap[size_t(i)] = srcX + StretchIndex(i, dw, srcW);
  uchar* base = target.bits();
  const qsizetype bpl = target.bytesPerLine();
  for (const Rect& r : rects) {
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
      int32_t sy = StretchIndex(y - dst.Top, dh, srcH);
      auto src = rowOf(sy);
      uint32_t* out = reinterpret_cast<uint32_t*>(base + bpl * y);
      const int32_t* xm = xmap.data() + (r.Left - dst.Left);
      const int32_t n = r.Right - r.Left;
      uint32_t* o = out + r.Left;
      switch (op) {
        case BlitOp::Copy:
          for (int32_t i = 0; i < n; ++i) o[i] = src(xm[i]);
          break;
        case BlitOp::And:
          for (int32_t i = 0; i < n; ++i) o[i] &= src(xm[i]);
          break;
        case BlitOp::Or:
          // Or forces the result opaque, while And and Copy take whatever alpha the source
          // accessor gives.
          for (int32_t i = 0; i < n; ++i) o[i] |= src(xm[i]) | 0xFF000000u;
          break;
      }
    }
  }
}

}  // namespace

template <class RowOf>
void QtBackend::copy24(const Rect& d, SourceArea src, RowOf&& memRow, int64_t topRow,
                       int32_t bitmapWidth) {
  // The plain copy of 24-bit pixels: byte offsets of the source columns,
  // four-byte loads where a byte after the pixel exists, a row copied
  // again when the next one reads the same source row.
  const int32_t dw = d.Right - d.Left, dh = d.Bottom - d.Top;
  std::vector<uint32_t> xoff(static_cast<size_t>(dw));
  int32_t safe = dw;
  for (int32_t i = 0; i < dw; ++i) {
    int32_t sx = src.X + StretchIndex(i, dw, src.Width);
    xoff[size_t(i)] = uint32_t(sx) * 3;
    // `safe` becomes the first destination column whose source pixel is the bitmap's last column.
    // For example, a 10-pixel bitmap copied 1:1 uses four-byte loads for columns 0..8 and three
    // single bytes for column 9.
    if (sx >= bitmapWidth - 1 && safe == dw) safe = i;
  }
  uchar* base = image_->bits();
  const qsizetype bpl = image_->bytesPerLine();
  for (const Rect& r : blitRects(d)) {
    int32_t prevSy = -1;
    const uint32_t* prevOut = nullptr;
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
      int32_t sy = StretchIndex(y - d.Top, dh, src.Height);
      uint32_t* o = reinterpret_cast<uint32_t*>(base + bpl * y) + r.Left;
      const int32_t n = r.Right - r.Left;
      // When consecutive destination rows map to the same source row, as in a vertical
      // enlargement, the row just written is copied again.
      if (sy == prevSy) {
        std::memcpy(o, prevOut, size_t(n) * 4);
        continue;
      }
      const uint8_t* row = memRow(topRow + sy);
      const uint32_t* xo = xoff.data() + (r.Left - d.Left);
      // Only the columns of this piece that lie before `safe` take the four-byte load.
      const int32_t fast = std::clamp(safe - (r.Left - d.Left), 0, n);
      for (int32_t i = 0; i < fast; ++i) {
        uint32_t v;
        std::memcpy(&v, row + xo[i], 4);
        // On a little-endian machine the fourth byte, which belongs to the next pixel, lands in
        // the alpha position and is replaced by 0xFF.
        o[i] = v | 0xFF000000u;
      }
      for (int32_t i = fast; i < n; ++i) o[i] = bgrToArgb(row + xo[i]);
      prevSy = sy;
      prevOut = o;
    }
  }
}

// Accepts only 24-bit bitmaps. Returns the number of source rows drawn, or 0 when an argument is
// rejected.
int32_t QtBackend::StretchDIBits(DestArea dst, SourceArea src, const void* bits,
                                 const DibInfo& info, BlitOp op) {
  if (!bits || info.BitCount != 24 || info.Width <= 0 || info.Height == 0) return 0;
  // A negative height marks a top-down bitmap; the row count is its magnitude.
  const int64_t rows = std::abs(int64_t(info.Height));
  const size_t stride = DibInfo::Stride(info.Width, 24);
  // The buffer must hold every padded row: rows × stride bytes.
  if (uint64_t(rows) * stride > info.SizeImage) return 0;
  if (dst.Width <= 0 || dst.Height <= 0 || src.Width <= 0 || src.Height <= 0) return 0;
  // The source rectangle must lie inside the bitmap. The sums are taken in 64 bits so they cannot
  // overflow.
  if (src.X < 0 || src.Y < 0 || int64_t(src.X) + src.Width > info.Width ||
      int64_t(src.Y) + src.Height > rows)
    return 0;
  const bool bottomUp = info.Height > 0;
  // The source rectangle of a bottom-up bitmap counts from its last row.
  const int64_t topRow = bottomUp ? rows - src.Y - src.Height : src.Y;
  const uint8_t* data = static_cast<const uint8_t*>(bits);
  auto memRow = [&](int64_t topDownRow) {
    // Bottom-up bitmaps store their top row last. For example, with 100 rows, top-down row 70 is
    // memory row 29.
    int64_t m = bottomUp ? rows - 1 - topDownRow : topDownRow;
    return data + size_t(m) * stride;
  };
  // Right and bottom are clamped to INT32_MAX, so X + Width cannot overflow.
  Rect d{dst.X, dst.Y, int32_t(std::min<int64_t>(INT32_MAX, int64_t(dst.X) + dst.Width)),
         int32_t(std::min<int64_t>(INT32_MAX, int64_t(dst.Y) + dst.Height))};
  if (rawTarget() && op == BlitOp::Copy) {
    // Painter output must reach the pixels before they are written directly.
    Flush();
    copy24(d, src, memRow, topRow, info.Width);
    return src.Height;
  }
  if (rawTarget()) {
    Flush();
    blit(*image_, blitRects(d), d, src.X, src.Width, src.Height, op, [&](int32_t sy) {
      const uint8_t* row = memRow(topRow + sy);
      return [row](int32_t sx) { return bgrToArgb(row + 3 * size_t(sx)); };
    });
    return src.Height;
  }
  if (!beginPainter()) return 0;
  // The caller's bits are wrapped without copying. mirrored makes a top-down copy, so the source
  // rectangle below uses top-down rows.
  QImage img(data, info.Width, int(rows), qsizetype(stride), QImage::Format_BGR888);
  if (bottomUp) img = img.mirrored(false, true);
  painter_->setCompositionMode(compositionOf(op));
  painter_->drawImage(QRect(dst.X, dst.Y, dst.Width, dst.Height), img,
                      QRect(src.X, int(topRow), src.Width, src.Height));
  return src.Height;
}

void QtBackend::DrawImage(const Rect& dst, const Image& img, const Rect& src, BlitOp op) {
  if (img.Empty() || dst.Empty() || src.Empty()) return;
  if (src.Left < 0 || src.Top < 0 || src.Right > img.Width || src.Bottom > img.Height) return;
  // An image with alpha under Copy must be blended over the destination, so it goes through the
  // painter. Every other case is written directly, with alpha forced opaque.
  if (rawTarget() && !(img.HasAlpha && op == BlitOp::Copy)) {
    Flush();
    blit(*image_, blitRects(dst), dst, src.Left, src.Right - src.Left, src.Bottom - src.Top, op,
         [&](int32_t sy) {
           const uint32_t* row = img.Row(src.Top + sy);
           return [row](int32_t sx) { return row[sx] | 0xFF000000u; };
         });
    return;
  }
  if (!beginPainter()) return;
  painter_->setCompositionMode(img.HasAlpha && op == BlitOp::Copy
                                   ? QPainter::CompositionMode_SourceOver
                                   : compositionOf(op));
  painter_->drawImage(QRect(dst.Left, dst.Top, dst.Right - dst.Left, dst.Bottom - dst.Top),
                      WrapImage(img),
                      QRect(src.Left, src.Top, src.Right - src.Left, src.Bottom - src.Top));
}

// Only a finished QtPicture can be played; anything else, or a picture still recording, is
// ignored. The recording is scaled from its own size to dst, and save/restore keeps the backend's
// painter state.
void QtBackend::DrawPicture(const Picture& pic, const Rect& dst) {
  auto* q = dynamic_cast<const QtPicture*>(&pic);
  if (!q || q->Recording() || !beginPainter()) return;
  painter_->save();
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_->translate(dst.Left, dst.Top);
  if (q->Width() > 0 && q->Height() > 0 && !dst.Empty())
    painter_->scale(double(dst.Right - dst.Left) / q->Width(),
                    double(dst.Bottom - dst.Top) / q->Height());
  painter_->drawPicture(0, 0, q->Recorded());
  painter_->restore();
}

void QtBackend::TextOut(int32_t x, int32_t y, const std::string& utf8) {
  QString s = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
  const QFontMetricsF& fm = metrics();
  double w = fm.horizontalAdvance(s);
  double dx = 0, dy = 0;
  // The masks select the horizontal and the vertical alignment fields.
  switch (textAlign_ & TA_CENTER) {
    case TA_RIGHT: dx = -w; break;
    // The centre offset is truncated to whole pixels. For example, a width of 51.4 shifts the text
    // by -51.
    case TA_CENTER: dx = -std::trunc(w / 2); break;
    default: break;
  }
  switch (textAlign_ & TA_BASELINE) {
    case TA_BOTTOM: dy = -fm.descent(); break;
    case TA_BASELINE: dy = 0; break;
    // Top alignment moves the baseline down by the ascent.
    default: dy = fm.ascent(); break;
  }
  // The orientation is in tenths of a degree, counter-clockwise, while Qt rotates clockwise on
  // screen. For example, 900 becomes -90, text reading upward.
  const double degrees = -font_.Orientation / 10.0;
  if (pathOpen_) {
    QPainterPath p;
    // In a path, the text outline is added, placed and rotated just like drawn text.
    p.addText(QPointF(dx, dy), qfont_, s);
    QTransform t;
    t.translate(x, y);
    t.rotate(degrees);
    path_->addPath(t.map(p));
    return;
  }
  if (!beginPainter()) return;
  painter_->save();
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_->translate(x, y);
  if (degrees != 0) painter_->rotate(degrees);
  // An opaque background is a box as wide as the string, from the ascent above the baseline to the
  // descent below it.
  if (bkMode_ == OPAQUE)
    painter_->fillRect(QRectF(dx, dy - fm.ascent(), w, fm.ascent() + fm.descent()),
                       ToQColor(bkColor_));
  painter_->setFont(qfont_);
  painter_->setPen(ToQColor(textColor_));
  painter_->drawText(QPointF(dx, dy), s);
  painter_->restore();
}

TextMetrics QtBackend::GetTextMetrics() {
  const QFontMetricsF& fm = metrics();
  TextMetrics m;
  // The metrics are rounded up to whole pixels.
  m.Ascent = int32_t(std::ceil(fm.ascent()));
  m.Descent = int32_t(std::ceil(fm.descent()));
  m.Height = int32_t(std::ceil(fm.height()));
  // Every font here is scalable: the outline bit is set.
  m.PitchAndFamily = uint8_t(4 | (font_.PitchAndFamily & 3));
  m.Charset = 0;
  return m;
}

// Cached per code point for the current font; SelectFont clears the cache.
double QtBackend::GetCharAdvance(char32_t c) {
  auto it = advances_.find(c);
  if (it != advances_.end()) return it->second;
  double a = metrics().horizontalAdvance(QString::fromUcs4(&c, 1));
  advances_.emplace(c, a);
  return a;
}

// Entry i is the rounded total advance up to and including the i-th code point. For example, three
// advances of 6.4 give 6, 13 and 19. The byte count reserves enough room, since no code point is
// shorter than one byte.
std::vector<int32_t> QtBackend::GetTextExtents(const std::string& utf8) {
  std::vector<int32_t> out;
  out.reserve(utf8.size());
  double w = 0;
  for (size_t i = 0; i < utf8.size();) {
    w += GetCharAdvance(NextCodePoint(utf8, i));
    out.push_back(int32_t(std::lround(w)));
  }
  return out;
}

// ---- paths

void QtBackend::BeginPath() {
  // Discards any earlier path. While pathOpen_ is set, figure calls add to path_ instead of
  // drawing.
  path_.emplace();
  pathOpen_ = true;
}

// The recorded path is kept for StrokePath, WidenPath or PathToRegion.
void QtBackend::EndPath() { pathOpen_ = false; }

// Replaces the closed path with the outline of its stroke. A cosmetic pen is widened at width 1,
// and no pen counts as a one-pixel black pen.
void QtBackend::WidenPath() {
  if (!path_ || pathOpen_) return;
  QPainterPathStroker st(qpen_.style() == Qt::NoPen ? QPen(Qt::black, 1) : qpen_);
  if (qpen_.isCosmetic()) st.setWidth(1);
  *path_ = st.createStroke(*path_);
}

// Draws with the current pen and raster operation, then discards the path, even when nothing was
// drawn.
void QtBackend::StrokePath() {
  if (!path_ || pathOpen_) return;
  if (!skipDraw() && beginPainter()) {
    applyRop();
    painter_->strokePath(*path_, qpen_);
  }
  path_.reset();
}

// Fills the path, mapped to device space, into an 8-bit mask without antialiasing. Each horizontal
// run of set pixels becomes a one-row rectangle. The path is used up either way.
Region QtBackend::PathToRegion() {
  Region out;
  if (!path_ || pathOpen_) return out;
  QPainterPath p = *path_;
  path_.reset();
  p.setFillRule(fillMode_ == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
  QTransform t(xform_.M11, xform_.M12, xform_.M21, xform_.M22, xform_.Dx, xform_.Dy);
  p = t.map(p);
  QRect box = p.boundingRect().toAlignedRect().intersected(QRect(-(1 << 20), -(1 << 20), 1 << 21, 1 << 21));
  // The box is cut to ±2^20 pixels, and a mask over 2^28 pixels gives an empty region instead of
  // being allocated.
  if (box.isEmpty() || int64_t(box.width()) * box.height() > (int64_t(1) << 28)) return out;
  QImage mask(box.size(), QImage::Format_Grayscale8);
  mask.fill(0);
  {
    QPainter mp(&mask);
    mp.setRenderHint(QPainter::Antialiasing, false);
    mp.translate(-box.left(), -box.top());
    mp.fillPath(p, Qt::white);
  }
  std::vector<Rect> runs;
  for (int y = 0; y < mask.height(); ++y) {
    const uchar* row = mask.constScanLine(y);
    for (int x = 0; x < mask.width();) {
      if (!row[x]) {
        ++x;
        continue;
      }
      int s = x;
      while (x < mask.width() && row[x]) ++x;
      runs.push_back({box.left() + s, box.top() + y, box.left() + x, box.top() + y + 1});
    }
  }
  return Region::FromRects(runs);
}

// ------------------------------------------------------------ pictures

Backend* QtPicture::Begin(int32_t width, int32_t height) {
  // Ends any recording and starts an empty picture; negative sizes become 0. The returned backend
  // belongs to the picture and lasts until End or the next Begin.
  End();
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  picture_ = QPicture();
  picture_.setBoundingRect(QRect(0, 0, width_, height_));
  backend_ = std::make_unique<QtBackend>(&picture_, width_, height_, true);
  return backend_.get();
}

// Flushing puts the recorded commands into picture_ before the backend goes.
void QtPicture::End() {
  if (backend_) {
    backend_->Flush();
    backend_.reset();
  }
}

// Writes Qt's own picture format, after ending any recording.
bool QtPicture::Save(std::string& bytes) {
  End();
  QByteArray data;
  QBuffer buf(&data);
  buf.open(QIODevice::WriteOnly);
  if (!picture_.save(&buf)) return false;
  bytes.assign(data.constData(), size_t(data.size()));
  return true;
}

// On failure the current picture stays as it was. On success the size comes from the loaded
// picture's bounding rectangle.
bool QtPicture::Load(const std::string& bytes) {
  End();
  QByteArray data(bytes.data(), qsizetype(bytes.size()));
  QBuffer buf(&data);
  buf.open(QIODevice::ReadOnly);
  QPicture pic;
  if (!pic.load(&buf)) return false;
  picture_ = pic;
  width_ = pic.boundingRect().width();
  height_ = pic.boundingRect().height();
  return true;
}

bool QtPicture::Export(const std::string& format, std::string& bytes) {
  End();
  QByteArray data;
  QBuffer buf(&data);
  buf.open(QIODevice::WriteOnly);
  // The canvas is at least 1 × 1, even for an empty picture.
  const QSize size(std::max(1, width_), std::max(1, height_));
  if (format == "svg") {
    QSvgGenerator svg;
    svg.setOutputDevice(&buf);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    QPainter p;
    if (!p.begin(&svg)) return false;
    p.drawPicture(0, 0, picture_);
    p.end();
  } else if (format == "pdf") {
    QPdfWriter pdf(&buf);
    pdf.setResolution(96);
    pdf.setPageSize(QPageSize(QSizeF(size), QPageSize::Point));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p;
    if (!p.begin(&pdf)) return false;
    p.drawPicture(0, 0, picture_);
    p.end();
  } else {
    // Any format other than "svg" or "pdf" is refused.
    return false;
  }
  bytes.assign(data.constData(), size_t(data.size()));
  return true;
}

// The copy has no backend, so it is never recording, even when the source is.
std::unique_ptr<Picture> QtPicture::Clone() const {
  auto c = std::make_unique<QtPicture>();
  c->picture_ = picture_;
  c->width_ = width_;
  c->height_ = height_;
  return c;
}

std::unique_ptr<Picture> CreatePicture() { return std::make_unique<QtPicture>(); }

}  // namespace gdi
