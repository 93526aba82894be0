// Painting a 10,000 x 10,000 Float32 elevation grid with altitude zones and
// hill shading into a 1920 x 1080 view (the grid's width filling the view).
// With --write-grid=<base> the program writes the same grid as <base>.flt
// and an EHdr header <base>.hdr for the peer tool, and the zones as a
// colour table <base>.txt for gdaldem color-relief, then exits. With
// --paint-file <base>.flt <picture>.bmp it opens that file through the
// format registry, paints it once and writes the picture: the whole work of
// one process, timed from outside beside the peer's processes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/layers/GisLayerFormats.h"
#include "engine/raster/GisLayerPixel.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/viewer/GisViewer.h"
#include "platform/qt/GdiSurface.h"

namespace {

constexpr int32_t GridSize = 10000;
constexpr int32_t ViewW = 1920, ViewH = 1080;
constexpr int ZoneCount = 12;
constexpr double ZoneLow = 300, ZoneStep = 120;

float terrain(int32_t x, int32_t y) {
  return float(1000 + 500 * std::sin(x / 700.0) * std::cos(y / 900.0) +
               60 * std::sin(x / 37.0 + y / 53.0));
}

uint32_t zoneColour(int i) {  // TColor
  const uint8_t r = uint8_t(40 + i * 18), g = uint8_t(200 - i * 12), b = uint8_t(60 + (i * 37) % 150);
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

class BenchGrid : public TGIS_LayerPixel {
public:
  BenchGrid() {
    Name = "dem";
    UseConfig = false;
  }
  void setUp() override {
    IsGridImage = true;
    BitWidth = GridSize;
    BitHeight = GridSize;
    setBitHeight(GridSize);
    MinZ = 3.4e38f;
    MaxZ = -3.4e38f;
    for (int32_t r = 0; r < GridSize; ++r) {
      float* row = InMemoryGrid[size_t(r)].data();
      for (int32_t c = 0; c < GridSize; ++c) {
        row[c] = terrain(c, r);
        MinZ = std::min(MinZ, row[c]);
        MaxZ = std::max(MaxZ, row[c]);
      }
    }
    setExtent(GisExtent(0, 0, GridSize * 30.0, GridSize * 30.0));
    TGIS_LayerPixel::setUp();
  }
};

struct Scene {
  TGIS_Bitmap bmp;
  std::unique_ptr<TGIS_Viewer> v;
  TGIS_LayerPixel* grid = nullptr;
  // The grid made in memory, or (a path given) read from its file.
  explicit Scene(const std::string& path = {}) {
    bmp.getImage() = gdi::Image(ViewW, ViewH);  // made in place, not copied
    v = std::make_unique<TGIS_Viewer>(bmp);
    v->BigExtentMargin = 0;
    if (path.empty()) {
      grid = new BenchGrid;
      v->Add(grid);
    } else {
      auto layer = GisCreateLayer("", path);
      grid = dynamic_cast<TGIS_LayerPixel*>(layer.get());
      if (!grid) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
      }
      v->Add(std::move(layer));
    }
    auto& p = *grid->getPixelParams()->getPixel();
    for (int i = 0; i < ZoneCount; ++i)
      p.getAltitudeMapZones().Add(std::to_string(ZoneLow + i * ZoneStep) + "," +
                                  std::to_string(ZoneLow + (i + 1) * ZoneStep) + "," +
                                  std::to_string(zoneColour(i)) + ",zone " + std::to_string(i));
    p.setGridShadow(true);
    v->setFullPaint(true);
    v->FullExtent();
    // The grid's width fills the view's width.
    v->setZoom(double(ViewW) / (GridSize * 30.0));
    v->setCenter(GisPoint(GridSize * 15.0, GridSize * 15.0));
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_PaintGridZonesHillshade(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    s.v->PaintFull();
    benchmark::DoNotOptimize(s.bmp.getImage().Pixels.data());
  }
  state.counters["strips"] = s.grid->StripCount;
}
BENCHMARK(BM_PaintGridZonesHillshade)->Unit(benchmark::kMillisecond)->Iterations(5);

int writeGrid(const std::string& base) {
  FILE* f = std::fopen((base + ".flt").c_str(), "wb");
  if (!f) return 1;
  std::vector<float> row(GridSize);
  for (int32_t r = 0; r < GridSize; ++r) {
    for (int32_t c = 0; c < GridSize; ++c) row[size_t(c)] = terrain(c, r);
    std::fwrite(row.data(), sizeof(float), row.size(), f);
  }
  std::fclose(f);
  FILE* h = std::fopen((base + ".hdr").c_str(), "w");
  std::fprintf(h,
               "BYTEORDER I\nLAYOUT BIL\nNROWS %d\nNCOLS %d\nNBANDS 1\nNBITS 32\n"
               "PIXELTYPE FLOAT\nULXMAP 15\nULYMAP %d\nXDIM 30\nYDIM 30\n",
               GridSize, GridSize, GridSize * 30 - 15);
  std::fclose(h);
  FILE* t = std::fopen((base + ".txt").c_str(), "w");
  for (int i = 0; i < ZoneCount; ++i) {
    const uint32_t c = zoneColour(i);
    std::fprintf(t, "%g %u %u %u\n", ZoneLow + (i + 0.5) * ZoneStep, c & 0xFF, (c >> 8) & 0xFF,
                 (c >> 16) & 0xFF);
  }
  std::fclose(t);
  return 0;
}

// The whole work of one process, as a peer tool does it: open the grid file,
// paint it once, write the picture uncompressed.
int paintFile(const std::string& grid, const std::string& picture) {
  GisRegisterLayerFormats();
  Scene s(grid);
  s.v->PaintFull();
  return gdi::SaveImageFile(s.bmp.getImage(), picture, "BMP") ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strncmp(argv[1], "--write-grid=", 13) == 0) return writeGrid(argv[1] + 13);
  if (argc > 3 && std::strcmp(argv[1], "--paint-file") == 0) return paintFile(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
