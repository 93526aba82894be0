// Vector drawing: a layer of polygons of 20 vertices drawn by its own shape
// pass into a 1920 x 1080 bitmap viewer, one map unit a pixel, blue fill
// with a black one-pixel outline (or no outline: gdal_rasterize burns the
// areas only). vector_draw.sh runs it beside gdal_rasterize of the same
// polygons at the same size.
//
//   bench_vector_draw write <polygons> <csv>
//       writes the polygons (id, WKT) for ogr2ogr; nothing drawn
//   bench_vector_draw draw <polygons> <outline|fill> <memory|file.shp> [picture.png]
//       memory: the polygons made in an in-memory layer beforehand;
//       a shapefile: the layer opened through the format registry (its
//       shapes read while drawing, as gdal_rasterize reads its file).
//       Prints the time of the viewer's paint (best of three, or of
//       CC_BENCH_ROUNDS) and the number of pixels painted; saves the
//       picture when asked (BMP where its name ends in .bmp, else PNG).
//   bench_vector_draw shapes <polygons> <outline|fill>
//       the shapes alone: draw buffer and surface without a layer or
//       viewer (best of three).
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
#include "engine/layers/GisLayerFormats.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/vector/GisShape.h"
#include "engine/vector/GisShapeDraw.h"
#include "engine/vector/GisShapeDrawBuf.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/viewer/GisViewer.h"
#include "platform/qt/GdiSurface.h"

namespace {

struct Lcg {
  uint64_t s;
  double next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return double(s >> 11) / double(1ull << 53);
  }
};

constexpr int32_t W = 1920, H = 1080, VERTICES = 20;

// The rings of the polygons: random centres over the view, radii 2 to 12
// pixels, each vertex at 60 to 100 % of the radius.
std::vector<std::vector<TGIS_Point>> makeRings(int n) {
  Lcg rng{7};
  std::vector<std::vector<TGIS_Point>> rings(size_t(std::max(0, n)));
  for (auto& ring : rings) {
    const double cx = rng.next() * W, cy = rng.next() * H, r = 2 + rng.next() * 10;
    for (int k = 0; k < VERTICES; ++k) {
      const double a = 2 * M_PI * k / VERTICES, rr = r * (0.6 + 0.4 * rng.next());
      ring.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
    }
  }
  return rings;
}

int writeCsv(int n, const char* path) {
  FILE* out = std::fopen(path, "w");
  if (!out) return 1;
  std::fputs("id,WKT\n", out);
  int id = 0;
  for (const auto& ring : makeRings(n)) {
    std::fprintf(out, "%d,\"POLYGON((", ++id);
    for (const TGIS_Point& p : ring) std::fprintf(out, "%.6f %.6f,", p.X, p.Y);
    std::fprintf(out, "%.6f %.6f))\"\n", ring.front().X, ring.front().Y);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

int64_t painted(const gdi::Image& img) {
  int64_t n = 0;
  for (uint32_t px : img.Pixels)
    if ((px & 0xFFFFFF) != 0xFFFFFF) ++n;
  return n;
}

int drawLayer(int n, bool outline, const std::string& source, const char* picture) {
  GisRegisterLayerFormats();
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(W, H));
  TGIS_Viewer v(bmp);
  v.BigExtentMargin = 0;
  std::unique_ptr<TGIS_LayerAbstract> owned;
  TGIS_LayerVector* layer = nullptr;
  if (source == "memory") {
    auto l = std::make_unique<TGIS_LayerVector>();
    layer = l.get();
    layer->Open();
    for (const auto& ring : makeRings(n)) {
      TGIS_Shape* s = layer->CreateShape(gisShapeTypePolygon);
      s->AddPart();
      for (const TGIS_Point& p : ring) s->AddPoint(p);
    }
    owned = std::move(l);
  } else {
    owned = GisCreateLayer("", source);
    layer = dynamic_cast<TGIS_LayerVector*>(owned.get());
  }
  if (!layer) {
    std::fprintf(stderr, "cannot open %s\n", source.c_str());
    return 1;
  }
  v.Add(std::move(owned));
  auto* area = layer->getParamsVector()->getArea();
  area->setColor(TColor(0xFF0000));  // blue (0x00BBGGRR)
  area->setPattern(bsSolid);
  area->setOutlineColor(TColor(0x000000));
  area->setOutlineWidth(outline ? -1 : 0);  // negative: pixels
  v.setVisibleExtent(GisExtent(0, 0, W, H));
  if (std::fabs(v.Zoom - 1) > 1e-9) {
    std::fprintf(stderr, "unexpected zoom %g\n", v.Zoom);
    return 1;
  }
  // CC_BENCH_ROUNDS=1 paints once, for timing the whole process.
  const char* roundsText = std::getenv("CC_BENCH_ROUNDS");
  const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 3;
  double best = 1e9;
  for (int round = 0; round < rounds; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    v.PaintFull();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  std::printf("draw_s=%.3f painted=%lld\n", best,
              static_cast<long long>(painted(bmp.getImage())));
  const std::string pic = picture ? picture : "";
  const bool asBmp = pic.size() > 4 && pic.compare(pic.size() - 4, 4, ".bmp") == 0;
  if (picture && !gdi::SaveImageFile(bmp.getImage(), pic, asBmp ? "BMP" : "PNG")) return 1;
  return 0;
}

// The shapes alone: draw buffer, thinning and surface, no layer or viewer.
int drawShapes(int n, bool outline) {
  std::vector<std::unique_ptr<TGIS_Shape>> shapes;
  for (const auto& ring : makeRings(n)) {
    auto s = GisCreateShape(gisShapeTypePolygon);
    s->AddPart();
    for (const TGIS_Point& p : ring) s->AddPoint(p);
    shapes.push_back(std::move(s));
  }
  TGIS_DrawTransform tr;
  tr.Zoom = 1;
  tr.ExtentYMax = H;
  TGIS_DrawBuffer buf;
  double best = 1e9;
  int64_t count = 0;
  for (int round = 0; round < 3; ++round) {
    TGIS_GDI g(W, H);
    const auto t0 = std::chrono::steady_clock::now();
    g.SetFillBrush(TColor(0xFF0000), nullptr, bsSolid);
    g.SetOutlinePen(TColor(0x000000), outline ? psSolid : psClear, nullptr, bsSolid,
                    outline ? 1 : 0, false);
    g.SetPolyFillMode(gdi::WINDING);
    for (const auto& s : shapes) {
      buf.sizeFor(*s);
      int32_t parts = 0;
      const bool filled = GisPrepareDrawBuf(*s, tr, 0, buf, parts);
      GisDrawRings(g, buf, parts, filled);
    }
    g.getCanvas().Flush();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    count = painted(*g.getImage());
  }
  std::printf("draw_s=%.3f painted=%lld\n", best, static_cast<long long>(count));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  const int n = argc > 2 ? std::atoi(argv[2]) : 100000;
  const bool outline = !(argc > 3 && std::string(argv[3]) == "fill");
  if (what == "write" && argc > 3) return writeCsv(n, argv[3]);
  if (what == "draw" && argc > 4)
    return drawLayer(n, outline, argv[4], argc > 5 ? argv[5] : nullptr);
  if (what == "shapes") return drawShapes(n, outline);
  std::fprintf(stderr,
               "usage: bench_vector_draw write N csv | draw N outline|fill memory|file.shp "
               "[picture] | shapes N outline|fill\n");
  return 2;
}
