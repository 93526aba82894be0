// Drawing a shape with its parameters: points with their marker or symbol,
// lines with an optional wider outline under them or drawn with a line
// symbol, polygons filled (solid, clear, hatched, tiled with a bitmap or a
// symbol, holes open) and outlined (with the pen or an outline symbol), and
// the selection frames and regions. Lines and polygons are cut to the
// drawing window by the layer's pass before they come here.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/core/GisGdi.h"
#include "engine/core/GisParams.h"
#include "engine/core/GisSymbol.h"
#include "engine/vector/GisShapeDrawBuf.h"

class TGIS_Shape;

struct TGIS_ShapeDrawContext {
  TGIS_GDI* Gdi = nullptr;
  TGIS_DrawTransform Transform;
  TGIS_DrawBuffer* Buffer = nullptr;
  // Parameter sizes to pixels: twips when positive, pixels when negative.
  std::function<int32_t(int32_t)> TwipsToPixels;
  bool Selected = false;
  TColor SelectionColor = 0xFFFFFF;
  int32_t SelectionWidth = 0;  // pixels
  bool SelectionOutlineOnly = false;
  // What symbols need of the viewer: a quick paint of the viewer (the
  // outline under a symbol line is drawn only then), the map's rotation, the
  // background colour (gaps of dash patterns) and the device drawn to.
  bool MinimumPaint = false;
  double RotationAngle = 0;
  TColor BackgroundColor = 0xFFFFFF;
  TGIS_Device Device = gisDeviceWindow;
  // Labels and charts in a viewer's paint. In a full paint, line labels and
  // Flow points are taken from the shape cut to the visible extent.
  bool FullPaint = false;
  TGIS_Extent VisibleExtent{};
  // The layer's position event with its sender (the viewer); empty: none.
  TObject* Viewer = nullptr;
  std::function<void(TObject* _sender, TGIS_Shape* _shape, TGIS_LabelPosition _position,
                     TPoint& _point, TPoint& _inset)>
      OnLabelPosition;
};

// The viewer that symbols are prepared for while a shape draws: the
// context's surface, its draw buffer (the points DrawLine follows) and its
// twips. Lives only as long as the context it was made from.
class TGIS_ShapeSymbolViewer : public IGIS_SymbolViewer {
public:
  explicit TGIS_ShapeSymbolViewer(const TGIS_ShapeDrawContext& ctx) : ctx_(ctx) {}
  double getRotationAngle() const override { return ctx_.RotationAngle; }
  TColor getColor() const override { return ctx_.BackgroundColor; }
  TGIS_Device getDevice() const override { return ctx_.Device; }
  const std::vector<TPoint>& getDrawBuffer() const override;
  TGIS_GDI* getCanvas() const override { return ctx_.Gdi; }
  int32_t TwipsToPixels(int32_t twips) const override;
  // The inverse at the pixels per inch the context's twips give.
  int32_t PixelsToTwips(int32_t pixels) const override;

private:
  const TGIS_ShapeDrawContext& ctx_;
};

// Brush origin aligning an 8 x 8 pattern (or a tile w x h) with the shape's
// top-left corner r, s in unrounded screen units (arcs and polygons).
TPoint GisBrushOrigin(double r, double s, int32_t w, int32_t h, bool truncateY);

// The same for points and multipoints: the corner rounded to whole pixels,
// then its remainders by w and h (with the sign of the corner).
TPoint GisPointBrushOrigin(double r, double s, int32_t w, int32_t h);

// The rectangle that bitmap and symbol tiles of a polygon cover, from the
// shape's box in unrounded screen units (left, top, right, bottom) and a
// tile of w x h: it starts at the box's corner, or at the corner's phase
// (the last tile start at or before 0) when the corner lies left of or above
// the surface, and it ends at the box's far side or at the clip's, plus
// extra.
TRect GisTileRect(double left, double top, double right, double bottom, int32_t w, int32_t h,
                  bool roundPhaseY, const TRect& clip, int32_t extra);

// Points and multipoints. A multipoint that spans 16000 pixels or more is
// cut to the 16000-pixel window around the surface first.
void GisDrawPointShape(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape,
                       const TGIS_ParamsMarker& marker);
void GisDrawArcShape(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape,
                     const TGIS_ParamsLine& line);
void GisDrawPolygonShape(const TGIS_ShapeDrawContext& ctx, const TGIS_Shape& shape,
                         const TGIS_ParamsArea& area);
