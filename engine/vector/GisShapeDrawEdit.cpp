// Tracking dots, editing vertices and the contour picture (see GisShapeDrawEdit.h).
#include "engine/vector/GisShapeDrawEdit.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/vector/GisShape.h"

namespace {

// Dots fill a 2 * kDot square, and a vertex closer than 2 * kDot Manhattan pixels to the last dot
// is skipped.
constexpr int32_t kDot = 3;  // radius of tracking and editing dots, pixels
constexpr TColor kYellow = 0x00FFFF, kGreen = 0x008000, kRed = 0x0000FF, kBlack = 0x000000;

bool inside(const TGIS_Extent& e, const TGIS_Point& p) {
  return p.X >= e.XMin && p.X <= e.XMax && p.Y >= e.YMin && p.Y <= e.YMax;
}

void dotColours(TGIS_GDI& g, TColor brush, TColor pen, TPenStyle style) {
  g.Brush.Reset();
  g.Pen.Reset();
  g.Brush.setStyle(bsSolid);
  g.Brush.setColor(GisSafeColor(brush));
  g.Pen.setStyle(style);
  g.Pen.setColor(GisSafeColor(pen));
}

int32_t manhattan(TPoint a, TPoint b) { return std::abs(a.X - b.X) + std::abs(a.Y - b.Y); }

}  // namespace

void GisDrawTrackingPoints(TGIS_GDI& g, const TGIS_Shape& shape, const TGIS_DrawTransform& tr,
                           const TGIS_Extent& visible) {
  if (shape.getHidden() || shape.getDeleted() || shape.getIsEmpty()) return;
  tr.checkZoom();
  dotColours(g, kYellow, kBlack, psSolid);
  // Starting far off-screen lets the first visible vertex be drawn unless it lies within 6 pixels
  // of (-1000, -1000).
  TPoint last{-1000, -1000};
  for (int32_t part = 0; part < shape.GetNumParts(); ++part) {
    for (int32_t i = 0; i < shape.GetPartSize(part); ++i) {
      const TGIS_Point p = shape.GetPoint(part, i);
      if (!inside(visible, p)) continue;
      const TPoint s = tr.toScreen(p);
      // Skipped vertices do not move last, so spacing is measured from the last dot actually
      // drawn.
      if (manhattan(s, last) < 2 * kDot) continue;
      g.Ellipse(s.X - kDot, s.Y - kDot, s.X + kDot, s.Y + kDot);
      last = s;
    }
  }
}

void GisDrawEditingPoints(TGIS_GDI& g, const TGIS_Shape& shape, const TGIS_DrawTransform& tr,
                          const TGIS_Extent& visible, TGIS_DrawBuffer& buf, const TGIS_Shape* lines,
                          int32_t activePart, int32_t activePoint, bool numbers) {
  if (shape.getHidden() || shape.getDeleted() || shape.getIsEmpty()) return;
  tr.checkZoom();
  const bool withLines = lines != nullptr;
  if (lines) {
    buf.sizeFor(*lines);
    size_t start = 0;
    int32_t parts = 0;
    for (int32_t part = 0; part < lines->GetNumParts(); ++part) {
      if (lines->GetPartSize(part) <= 0) continue;
      // Tolerance 0 drops only points on the same pixel as the last kept one. Parts are packed as
      // in GisPrepareDrawBuf, without flags.
      const int32_t kept = GisThinPartLimited(*lines, part, tr, 0, buf.DrawPoints.data() + start);
      buf.DrawPartSizes[size_t(parts++)] = kept;
      start += size_t(kept);
    }
    dotColours(g, kYellow, kYellow, psDot);
    g.PolyPolyline(buf.DrawPoints, buf.DrawPartSizes, TGIS_PartCount(parts));
  }
  g.Font.setName("Arial");
  g.Font.setSize(withLines ? 7 : 6);
  g.Font.setColor(TColor(0xFFFFFF));
  // The absolute value sets the label spacing below: a height of 12 puts labels at least 24
  // Manhattan pixels apart.
  const int32_t fontHeight = std::abs(g.TextHeight("0"));
  const bool polygon = shape.getShapeType() == gisShapeTypePolygon;
  for (int32_t part = 0; part < shape.GetNumParts(); ++part) {
    const int32_t size = shape.GetPartSize(part);
    if (size <= 0) continue;
    // For polygons the ring's closing point is not drawn. A polygon part of one point draws
    // nothing, since last is then -1.
    const int32_t last = polygon ? size - 2 : size - 1;
    TPoint drawn{-1000, -1000}, numbered{-1000, -1000};
    for (int32_t i = 0; i <= last; ++i) {
      const TGIS_Point p = shape.GetPoint(part, i);
      if (!inside(visible, p)) continue;
      const TPoint s = tr.toScreen(p);
      dotColours(g, kGreen, kBlack, psSolid);  // active and inactive parts alike
      // A vertex too close to the last dot is skipped whole, number included. numbered still
      // advances when numbers is off, though nothing is written.
      if (manhattan(s, drawn) < 2 * kDot) continue;
      g.Ellipse(s.X - kDot, s.Y - kDot, s.X + kDot, s.Y + kDot);
      drawn = s;
      if (manhattan(s, numbered) >= 2 * fontHeight) {
        numbered = s;
        if (numbers) {
          const int32_t bk = g.SetBkMode(gdi::TRANSPARENT);
          // The label is the vertex's index within the part, not a count of drawn dots. It sits
          // below right of the dot on a transparent background.
          g.TextOut(s.X + kDot, s.Y + kDot, std::to_string(i));
          g.SetBkMode(bk);
        }
      }
    }
  }
  // The active vertex is drawn last, in 0x0000FF over any green dot, only when both indices fall
  // inside the shape. It is not checked against the visible extent.
  if (activePoint >= 0 && activePart >= 0 && activePart < shape.GetNumParts() &&
      activePoint < shape.GetPartSize(activePart)) {
    dotColours(g, kRed, kBlack, psSolid);
    const TPoint s = tr.toScreen(shape.GetPoint(activePart, activePoint));
    g.Ellipse(s.X - kDot, s.Y - kDot, s.X + kDot, s.Y + kDot);
  }
}

TGIS_Point GisPrepareContour(const TGIS_Shape& shape, TGIS_Bitmap& bitmap, int32_t margin) {
  const TGIS_Extent e = shape.getProjectedExtent();
  const double w = e.XMax - e.XMin, h = e.YMax - e.YMin;
  if (!(w != 0 && h != 0) || bitmap.Empty()) return {0, 0};
  // The scales fit the extent into the bitmap less a margin on each side: width 100, margin 5 and
  // w = 45 give sx = 90 / 45 = 2.
  const double sx = (bitmap.getWidth() - 2.0 * margin) / w;
  const double sy = (bitmap.getHeight() - 2.0 * margin) / h;
  std::vector<TPoint> pts;
  std::vector<int32_t> sizes;
  for (int32_t part = 0; part < shape.GetNumParts(); ++part) {
    const int32_t n = std::max(shape.GetPartSize(part), 0);
    sizes.push_back(n);
    for (int32_t i = 0; i < n; ++i) {
      const TGIS_Point p = shape.GetPoint(part, i);
      // Y grows from YMin at the top edge downward, so the picture is flipped against the map.
      // Coordinates are rounded to nearest.
      pts.push_back({int32_t(std::lround((p.X - e.XMin) * sx)) + margin,
                     int32_t(std::lround((p.Y - e.YMin) * sy)) + margin});
    }
  }
  TGIS_GDI g(bitmap);
  g.Pen.setColor(TColor(0xC0C0C0));
  g.Pen.setWidth(3);
  g.Pen.setStyle(psSolid);
  g.Brush.setStyle(bsSolid);
  g.Brush.setColor(TColor(0x000000));
  // Polygons are filled black inside the grey 3-pixel pen; arcs take only the pen.
  if (shape.getShapeType() == gisShapeTypePolygon)
    g.PolyPolygonEx(pts, sizes, TGIS_PartCount(int32_t(sizes.size())));
  else
    g.PolyPolyline(pts, sizes, TGIS_PartCount(int32_t(sizes.size())));
  return {sx, sy};
}
