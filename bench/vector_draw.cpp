// Vector drawing: 100,000 polygons of 20 vertices drawn into a 1920 x 1080
// picture through the draw buffer (thinning, the point limit) and the
// drawing surface, solid fill with an outline; or (layer) the same polygons
// held by a vector layer and drawn by its shape pass in a viewer. vector_draw.sh
// runs it beside gdal_rasterize of the same polygons at the same size; this
// program writes them as a CSV with a WKT column for it.
//
//   bench_vector_draw [polygons] [csv-to-write] [outline|fill|layer]
// (fill: no outline pen, as gdal_rasterize burns the areas only)
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisGdi.h"
#include "engine/core/GisParams.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeDraw.h"
#include "engine/vector/GisShapeDrawBuf.h"
#include "engine/viewer/GisViewer.h"

namespace {

struct Lcg {
  uint64_t s;
  double next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return double(s >> 11) / double(1ull << 53);
  }
};

constexpr int32_t W = 1920, H = 1080, VERTICES = 20;

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  const std::string csv = argc > 2 ? argv[2] : "";
  const std::string mode = argc > 3 ? argv[3] : "outline";
  const bool outline = mode != "fill";
  Lcg rng{7};
  std::vector<std::unique_ptr<TGIS_Shape>> shapes;
  shapes.reserve(size_t(n));
  FILE* out = csv.empty() ? nullptr : std::fopen(csv.c_str(), "w");
  if (out) std::fputs("id,WKT\n", out);
  for (int i = 0; i < n; ++i) {
    const double cx = rng.next() * W, cy = rng.next() * H, r = 2 + rng.next() * 10;
    auto s = GisCreateShape(gisShapeTypePolygon);
    s->AddPart();
    std::string wkt = "\"POLYGON((";
    TGIS_Point first{};
    for (int k = 0; k < VERTICES; ++k) {
      const double a = 2 * M_PI * k / VERTICES, rr = r * (0.6 + 0.4 * rng.next());
      const TGIS_Point p{cx + rr * std::cos(a), cy + rr * std::sin(a)};
      if (k == 0) first = p;
      s->AddPoint(p);
      if (out) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.6f %.6f,", p.X, p.Y);
        wkt += buf;
      }
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f %.6f))\"", first.X, first.Y);
    wkt += buf;
    if (out) std::fprintf(out, "%d,%s\n", i + 1, wkt.c_str());
    shapes.push_back(std::move(s));
  }
  if (out) std::fclose(out);

  if (mode == "layer") {
    // The layer's shape pass over the whole view: search, section choice,
    // cut to the window and drawing, outlined as above.
    TGIS_Bitmap bmp;
    bmp.setImage(gdi::Image(W, H));
    for (uint32_t& px : bmp.getImage().Pixels) px = 0xFFFFFFFFu;
    TGIS_Viewer v(bmp);
    v.BigExtentMargin = 0;
    auto owned = std::make_unique<TGIS_LayerVector>();
    TGIS_LayerVector* layer = owned.get();
    layer->Open();
    for (const auto& s : shapes) layer->AddShape(s.get());
    shapes.clear();
    v.Add(std::move(owned));
    v.setVisibleExtent(GisExtent(0, 0, W, H));
    auto* p = layer->getParamsVector();
    p->getArea()->setColor(TColor(0x0000FF));
    p->getArea()->setPattern(bsSolid);
    p->getArea()->setOutlineColor(TColor(0x000000));
    p->getArea()->setOutlineWidth(-1);
    const auto t0 = std::chrono::steady_clock::now();
    const bool drawn = layer->drawShapes();
    const auto t1 = std::chrono::steady_clock::now();
    int64_t painted = 0;
    for (uint32_t px : bmp.getImage().Pixels)
      if ((px & 0xFFFFFF) != 0xFFFFFF) ++painted;
    std::printf("draw_s=%.3f painted=%lld drawn=%d\n",
                std::chrono::duration<double>(t1 - t0).count(), static_cast<long long>(painted),
                int(drawn));
    return 0;
  }

  TGIS_DrawTransform tr;
  tr.Zoom = 1;
  tr.ExtentYMax = H;
  TGIS_GDI g(W, H);
  TGIS_DrawBuffer buf;
  const auto t0 = std::chrono::steady_clock::now();
  g.SetFillBrush(TColor(0x0000FF), nullptr, bsSolid);
  g.SetOutlinePen(TColor(0x000000), outline ? psSolid : psClear, nullptr, bsSolid, outline ? 1 : 0,
                  false);
  g.SetPolyFillMode(gdi::WINDING);
  for (const auto& s : shapes) {
    buf.sizeFor(*s);
    int32_t parts = 0;
    const bool filled = GisPrepareDrawBuf(*s, tr, 0, buf, parts);
    GisDrawRings(g, buf, parts, filled);
  }
  const auto t1 = std::chrono::steady_clock::now();
  int64_t painted = 0;
  for (uint32_t px : g.getImage()->Pixels)
    if ((px & 0xFFFFFF) != 0xFFFFFF) ++painted;
  std::printf("draw_s=%.3f painted=%lld\n", std::chrono::duration<double>(t1 - t0).count(),
              static_cast<long long>(painted));
  return 0;
}
