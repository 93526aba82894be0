// Helpers of the shape drawing tests: a shape made of parts of points, a
// box ring, the colour of a pixel, and a 100 x 100 surface with its draw
// buffer and a context whose map units are pixels (screen y = 100 - Y).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/GisGdi.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeDrawBuf.h"
#include "engine/vector/GisShapeDrawKinds.h"

namespace {

inline std::unique_ptr<TGIS_Shape> shapeOf(TGIS_ShapeType type,
                                           const std::vector<std::vector<TGIS_Point>>& parts) {
  auto s = GisCreateShape(type);
  for (const auto& part : parts) {
    s->AddPart();
    for (const auto& p : part) s->AddPoint(p);
  }
  return s;
}

// A closed ring around the box, clockwise.
inline std::vector<TGIS_Point> box(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
}

// The pixel's colour as 0xRRGGBB.
inline uint32_t pixelAt(TGIS_GDI& g, int x, int y) {
  return g.getImage()->Pixels[size_t(y * g.getImage()->Width + x)] & 0xFFFFFF;
}

struct Canvas {
  static constexpr int32_t W = 100, H = 100;
  TGIS_GDI g{W, H};
  TGIS_DrawBuffer buf;
  TGIS_ShapeDrawContext ctx;
  Canvas() {
    ctx.Gdi = &g;
    ctx.Buffer = &buf;
    ctx.Transform.Zoom = 1;
    ctx.Transform.ExtentYMax = H;
    ctx.TwipsToPixels = [](int32_t v) { return v < 0 ? -v : v * 96 / 1440; };
  }
  uint32_t at(int x, int y) { return pixelAt(g, x, y); }
};

}  // namespace
