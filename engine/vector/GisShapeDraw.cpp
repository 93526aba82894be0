// Marker figures and polygon rings on the drawing surface (see GisShapeDraw.h).
#include "engine/vector/GisShapeDraw.h"

#include <utility>

namespace {

// f(a, b) = (cx + S div a, cy - S div b); a divisor of 0 keeps the centre.
TPoint figurePoint(int32_t s, TPoint c, int32_t a, int32_t b) {
  // Integer division truncates toward zero, so with S = 16 and centre (100, 100) the pair (-8, -2)
  // gives (100 + 16 / -8, 100 - 16 / -2) = (98, 108). The minus on y makes a positive b point up
  // on the screen.
  return {a ? c.X + s / a : c.X, b ? c.Y - s / b : c.Y};
}

std::vector<TPoint> figure(int32_t s, TPoint c, std::initializer_list<std::pair<int, int>> ab) {
  std::vector<TPoint> pts;
  pts.reserve(ab.size());
  for (auto [a, b] : ab) pts.push_back(figurePoint(s, c, a, b));
  return pts;
}

}  // namespace

TGIS_MarkerFigure GisMarkerFigure(TGIS_MarkerStyle style, int32_t s, TPoint c) {
  TGIS_MarkerFigure f;
  // A size of 0 leaves kind None, so the drawing call returns before touching the surface; unknown
  // styles end the same way.
  if (s == 0) return f;
  switch (style) {
    case gisMarkerStyleBox:
    case gisMarkerStyleCircle:
      f.kind = style == gisMarkerStyleBox ? TGIS_MarkerFigure::Box : TGIS_MarkerFigure::Circle;
      // Each half is truncated separately: S = 5 around (50, 50) gives 5 / -2 = -2 and 5 / 2 = 2,
      // so the box is (48, 48, 52, 52).
      f.box = {c.X + s / -2, c.Y + s / -2, c.X + s / 2, c.Y + s / 2};
      return f;
    case gisMarkerStyleCross:
      f.points = figure(s, c, {{-8, -2}, {-8, -8}, {-2, -8}, {-2, 8}, {-8, 8}, {-8, 2},
                               {8, 2}, {8, 8}, {2, 8}, {2, -8}, {8, -8}, {8, -2}});
      break;
    case gisMarkerStyleDiagCross:
      f.points = figure(s, c, {{-4, -2}, {-2, -4}, {-4, 0}, {-2, 4}, {-4, 2}, {0, 4},
                               {4, 2}, {2, 4}, {4, 0}, {2, -4}, {4, -2}, {0, -4}});
      break;
    case gisMarkerStyleTriangleUp:
      f.points = figure(s, c, {{-2, -2}, {0, 2}, {2, -2}});
      break;
    case gisMarkerStyleTriangleDown:
      f.points = figure(s, c, {{0, -2}, {-2, 2}, {2, 2}});
      break;
    case gisMarkerStyleTriangleLeft:
      f.points = figure(s, c, {{-2, 0}, {2, 2}, {2, -2}});
      break;
    case gisMarkerStyleTriangleRight:
      f.points = figure(s, c, {{-2, 2}, {2, 0}, {-2, -2}});
      break;
    default:
      return f;
  }
  f.kind = TGIS_MarkerFigure::Polygon;
  return f;
}

void GisDrawMarkerFigure(TGIS_GDI& gdi, TGIS_MarkerStyle style, int32_t size, TPoint centre) {
  TGIS_MarkerFigure f = GisMarkerFigure(style, size, centre);
  if (f.kind == TGIS_MarkerFigure::None) return;
  // The previous background mode is put back at the end, so the transparent mode lasts only for
  // this figure.
  const int32_t oldBk = gdi.SetBkMode(gdi::TRANSPARENT);
  switch (f.kind) {
    case TGIS_MarkerFigure::Box: gdi.Rectangle(f.box); break;
    case TGIS_MarkerFigure::Circle:
      gdi.Ellipse(f.box.Left, f.box.Top, f.box.Right, f.box.Bottom);
      break;
    case TGIS_MarkerFigure::Polygon: gdi.Polygon(f.points); break;
    default: break;
  }
  gdi.SetBkMode(oldBk);
}

void GisDrawMarkerSelection(TGIS_GDI& gdi, int32_t size, TPoint c, TColor selectionColor,
                            int32_t selectionWidth, bool outlineOnly) {
  if (size == 0) return;
  // The frame lies half the selection width outside the marker: size 10 and width 3 give d = 5 + 1
  // = 6, a square 12 pixels wide around the centre.
  const int32_t d = size / 2 + selectionWidth / 2;
  TRect r{c.X - d, c.Y - d, c.X + d, c.Y + d};
  // A selection colour of exactly 0xFFFFFF is replaced by 0x0000FF for the frame's pen.
  gdi.Pen.setColor(selectionColor == TColor(0xFFFFFF) ? TColor(0x0000FF) : selectionColor);
  gdi.SetSelectionPen(1, psDot);
  gdi.Brush.setStyle(bsClear);
  gdi.Rectangle(r);
  // The region's rectangle starts one pixel inside the frame at the left and top. Winding fill
  // mode is set only while the path is turned into that region.
  r.Left += 1;
  r.Top += 1;
  const int32_t oldFill = gdi.SetPolyFillMode(gdi::WINDING);
  const TPoint box[5] = {{r.Left, r.Top}, {r.Right, r.Top}, {r.Right, r.Bottom},
                         {r.Left, r.Bottom}, {r.Left, r.Top}};
  gdi.BeginPath();
  gdi.Polygon(box);
  gdi.EndPath();
  HRGN region = gdi.PathToRegion();
  gdi.BuildSelectionRegion(outlineOnly, region, true);
  gdi.SetPolyFillMode(oldFill);
}

HRGN GisRingsRegion(TGIS_GDI& gdi, const TGIS_DrawBuffer& buf, int32_t parts) {
  HRGN result;
  size_t start = 0;
  for (int32_t i = 0; i < parts; ++i) {
    const int32_t n = buf.DrawPartSizes[size_t(i)];
    // Unflagged or empty parts add no ring, but start still moves by n, so later rings keep their
    // offsets into DrawPoints.
    if (buf.DrawPartFlags[size_t(i)] && n > 0) {
      gdi.BeginPath();
      gdi.PolygonEx(buf.DrawPoints, TGIS_PointStart(int32_t(start)), TGIS_PointCount(n));
      gdi.EndPath();
      HRGN ring = gdi.PathToRegion();
      TRect box;
      gdi.GetRgnBox(ring, box);
      // A ring whose region box has no extent adds nothing. Exclusive or makes a ring lying inside
      // another cut a hole: an outer and an inner ring leave only the band between them.
      if (!(box.Left == box.Right && box.Top == box.Bottom)) {
        if (!result) result = ring;
        else TGIS_GDI::CombineRgn(result, result, ring, gdi::RGN_XOR);
      }
    }
    start += size_t(n);
  }
  return result;
}

void GisDrawRings(TGIS_GDI& gdi, const TGIS_DrawBuffer& buf, int32_t parts, bool filled) {
  auto outlineEach = [&] {
    size_t start = 0;
    for (int32_t i = 0; i < parts; ++i) {
      const int32_t n = buf.DrawPartSizes[size_t(i)];
      if (buf.DrawPartFlags[size_t(i)] && n > 0)
        gdi.PolygonEx(buf.DrawPoints, TGIS_PointStart(int32_t(start)), TGIS_PointCount(n));
      start += size_t(n);
    }
  };
  // A single ring, an unfilled shape or a clear brush needs no region: PolygonEx draws each ring
  // with the current brush and pen.
  if (!filled || parts <= 1 || gdi.Brush.getStyle() == bsClear) {
    outlineEach();
    return;
  }
  // Fill through the exclusive-or region, so holes stay open, then outline.
  TGIS_Pen savedPen;
  savedPen.Assign(gdi.Pen);
  const TRect r0 = gdi.getClipRect();
  HRGN region = GisRingsRegion(gdi, buf, parts);
  if (region) {
    HRGN clip = TGIS_GDI::CreateRectRgn(r0.Left, r0.Top, r0.Right, r0.Bottom);
    // The clip becomes the saved clip rectangle intersected with the rings' region, so FillRect
    // over the whole clip box paints only inside the region. The clip is then cleared and the
    // saved rectangle put back.
    TGIS_GDI::CombineRgn(clip, clip, region, gdi::RGN_AND);
    gdi.SelectClipRgn(clip);
    gdi.FillRect(gdi.getClipRect());
    gdi.SelectClipRgn(HRGN());
    gdi.IntersectClipRect(r0.Left, r0.Top, r0.Right, r0.Bottom);
  }
  gdi.Pen.Assign(savedPen);
  const TBrushStyle oldStyle = gdi.Brush.getStyle();
  // Outlines use a clear brush so the ring polygons do not repaint the holes the region left open;
  // the brush style is restored afterwards.
  gdi.Brush.setStyle(bsClear);
  outlineEach();
  gdi.Brush.setStyle(oldStyle);
}

namespace {

// The widened path of the part, with the widened 3 x 3 square around its
// first point united when the part is smaller than 2a either way.
HRGN widenedPart(TGIS_GDI& gdi, const TGIS_DrawBuffer& buf, size_t start, int32_t n, int32_t a) {
  gdi.BeginPath();
  gdi.PolylineEx(buf.DrawPoints, TGIS_PointStart(int32_t(start)), TGIS_PointCount(n));
  gdi.EndPath();
  gdi.WidenPath();
  HRGN region = gdi.PathToRegion();
  TRect box;
  gdi.GetRgnBox(region, box);
  // Example with a = 4: a part whose widened region is 5 pixels wide, less than 8, also gets the
  // widened square around its first point, so short or thin parts still select around their start.
  if (box.Right - box.Left < 2 * a || box.Bottom - box.Top < 2 * a) {
    const TPoint f = buf.DrawPoints[start];
    const TPoint sq[5] = {{f.X - 1, f.Y - 1}, {f.X + 1, f.Y - 1}, {f.X + 1, f.Y + 1},
                          {f.X - 1, f.Y + 1}, {f.X - 1, f.Y - 1}};
    gdi.BeginPath();
    gdi.Polyline(sq, TGIS_PointCount(5));
    gdi.EndPath();
    gdi.WidenPath();
    HRGN square = gdi.PathToRegion();
    TGIS_GDI::CombineRgn(region, region, square, gdi::RGN_OR);
  }
  return region;
}

}  // namespace

void GisBuildArcSelection(TGIS_GDI& gdi, const TGIS_DrawBuffer& buf, int32_t parts, int32_t a) {
  // The pen is at least 2 pixels wide whatever a is. Every part with points is widened; flags are
  // not consulted.
  gdi.SetSelectionPen(std::max(2, a), psSolid);
  size_t start = 0;
  for (int32_t i = 0; i < parts; ++i) {
    const int32_t n = buf.DrawPartSizes[size_t(i)];
    if (n > 0) {
      HRGN region = widenedPart(gdi, buf, start, n, a);
      gdi.BuildSelectionRegion(true, region, true);
    }
    start += size_t(n);
  }
}

void GisBuildPolygonSelection(TGIS_GDI& gdi, const TGIS_DrawBuffer& buf, int32_t parts,
                              int32_t a, bool outlineOnly) {
  // The area goes first with a clear pen of width 0 and false as the last argument. The widened
  // outline follows with true, and only when a > 0.
  gdi.SetSelectionPen(0, psClear);
  HRGN area = GisRingsRegion(gdi, buf, parts);
  if (area) gdi.BuildSelectionRegion(outlineOnly, area, false);
  if (a <= 0) return;
  gdi.SetSelectionPen(a, psSolid);
  HRGN outline;
  size_t start = 0;
  for (int32_t i = 0; i < parts; ++i) {
    const int32_t n = buf.DrawPartSizes[size_t(i)];
    if (buf.DrawPartFlags[size_t(i)] && n > 0) {
      HRGN ring = widenedPart(gdi, buf, start, n, a);
      TRect box;
      gdi.GetRgnBox(ring, box);
      if (!(box.Left == box.Right && box.Top == box.Bottom)) {
        // Outlines are united, not combined by exclusive or, so where the rings' borders overlap
        // the outline stays selected.
        if (!outline) outline = ring;
        else TGIS_GDI::CombineRgn(outline, outline, ring, gdi::RGN_OR);
      }
    }
    start += size_t(n);
  }
  if (outline) gdi.BuildSelectionRegion(outlineOnly, outline, true);
}
