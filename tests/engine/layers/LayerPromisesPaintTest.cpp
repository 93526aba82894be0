// The promises of drawing: a layer paints where the peer says it has data
// (1), opaque black stays visible beside transparent pixels (7), and
// reading after a zoomed-out paint equals a fresh layer's reading (8).
#include <cmath>
#include <iostream>

#include "LayerPromises.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"
#include "engine/raster/wms/GisLayerWMS.h"

using namespace promises;

namespace {

// A background no fixture paints (the same in either byte order).
constexpr TColor kBackground = 0xFE01FE;
constexpr uint32_t kBackgroundRGB = 0xFE01FE;

// What GDAL shows of a raster file (gdal_rgb.py): colour and data mask per
// pixel; empty when GDAL cannot read it.
struct Peer {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;  // r, g, b, data
  uint32_t Rgb(int32_t x, int32_t y) const {
    const uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  bool Data(int32_t x, int32_t y) const { return px[(size_t(y) * size_t(w) + size_t(x)) * 4 + 3] != 0; }
};

Peer peerOf(const std::string& path, const fs::path& dir, int32_t w = 0, int32_t h = 0) {
  Peer p;
  const std::string out = (dir / "peer.rgb").string();
  std::string cmd = "/usr/bin/python3 '" + std::string(CC_SOURCE_DIR) + "/tests/engine/layers/gdal_rgb.py' '" + path +
                    "' '" + out + "'";
  if (w > 0) cmd += " " + std::to_string(w) + " " + std::to_string(h);
  if (!Run(cmd)) return p;
  const std::vector<uint8_t> bytes = exchange_test::ReadBytes(out);
  const auto nl = std::find(bytes.begin(), bytes.end(), uint8_t('\n'));
  if (nl == bytes.end()) return p;
  const std::string head(bytes.begin(), nl);
  if (std::sscanf(head.c_str(), "%d %d", &p.w, &p.h) != 2) return p;
  p.px.assign(nl + 1, bytes.end());
  if (p.px.size() != size_t(p.w) * size_t(p.h) * 4) p.w = p.h = 0;
  return p;
}

int channelDiff(uint32_t a, uint32_t b) {
  int d = 0;
  for (int s : {0, 8, 16}) d = std::max(d, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
  return d;
}

bool paintedNear(const BitmapViewer& bv, TPoint p, int32_t w, int32_t h) {
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      const int x = p.X + dx, y = p.Y + dy;
      if (x >= 0 && y >= 0 && x < w && y < h && bv.At(x, y) != kBackgroundRGB) return true;
    }
  return false;
}

// A vertex of the shape that its drawing covers (points, line vertices and
// polygon outlines are drawn).
TGIS_Point probeOf(const TGIS_Shape& s) {
  const int32_t n = s.GetNumParts() > 0 ? std::max(0, s.GetPartSize(0) / 2) : 0;
  return s.GetPoint(0, s.getShapeType() == gisShapeTypeArc ? n : 0);
}

void paintsVector(TGIS_LayerVector* layer) {
  constexpr int32_t W = 240, H = 240;
  BitmapViewer bv(W, H, kBackground);
  bv.v->Add(layer);
  // The extent with a margin: the shapes on its edges are in view too.
  const TGIS_Extent e = layer->ProjectedExtent;
  const double mx = std::max((e.XMax - e.XMin) / 10, 1e-9), my = std::max((e.YMax - e.YMin) / 10, 1e-9);
  bv.v->setVisibleExtent(GisExtent(e.XMin - mx, e.YMin - my, e.XMax + mx, e.YMax + my));
  bv.v->PaintFull();
  int shapes = 0;
  std::string missed;
  for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof() && shapes < 300; layer->MoveNext()) {
    TGIS_Shape* s = layer->Shape();
    if (!s || s->getIsEmpty() || s->GetNumPoints() == 0) continue;
    const TPoint sp = bv.v->MapToScreen(layer->Project(probeOf(*s)));
    if (sp.X < 2 || sp.Y < 2 || sp.X >= W - 2 || sp.Y >= H - 2) continue;
    ++shapes;
    if (!paintedNear(bv, sp, W, H)) missed += fmt::format(" {}@({},{})", s->getUid(), sp.X, sp.Y);
  }
  EXPECT_GT(shapes, 0) << "no shape lies in the view: extent " << layer->ProjectedExtent.XMin << " "
                       << layer->ProjectedExtent.YMin << " " << layer->ProjectedExtent.XMax << " "
                       << layer->ProjectedExtent.YMax << ", zoom " << bv.v->Zoom;
  EXPECT_EQ(missed, "") << "shapes not drawn where they lie";
}

// The viewer's pixel (x, y) as a pixel of the layer's file.
// (A layer made of several files, a table of contents of frames, has the
// size of what it shows: the peer's.)
bool filePixel(BitmapViewer& bv, TGIS_LayerPixel& l, int32_t w, int32_t h, int32_t x, int32_t y, int32_t& col,
               int32_t& row) {
  const TGIS_Point m = l.Unproject(bv.v->ScreenToMapEx(GisPoint(x + 0.5, y + 0.5)));
  const TGIS_Extent& e = l.Extent;
  col = int32_t(std::floor((m.X - e.XMin) / (e.XMax - e.XMin) * w));
  row = int32_t(std::floor((e.YMax - m.Y) / (e.YMax - e.YMin) * h));
  return col >= 0 && row >= 0 && col < w && row < h;
}

// A picture's colours within this many levels of GDAL's: decoders round
// their colour conversions by a level or two; a grid is drawn by the
// layer's own ramp, so only where it has data is compared.
constexpr int kColourTolerance = 6;

void paintsRaster(TGIS_LayerPixel* layer, const std::string& path, const fs::path& dir, bool havePeer) {
  const Peer peer = havePeer ? peerOf(path, dir) : Peer{};
  if (havePeer && HaveGdal() && layer->FileWidth > 0) {
    ASSERT_EQ(peer.w, layer->FileWidth) << "GDAL's size differs";
    ASSERT_EQ(peer.h, layer->FileHeight);
  }
  const int32_t fw = layer->FileWidth > 0 ? layer->FileWidth : peer.w;
  const int32_t fh = layer->FileHeight > 0 ? layer->FileHeight : peer.h;
  ASSERT_GT(fw, 0);
  // A screen pixel as large as the file's smaller pixel side (pixels need
  // not be square), so that the paint enlarges and never picks between
  // file pixels; large files are shown smaller.
  const TGIS_Extent pe = layer->ProjectedExtent;
  const double side = std::min((pe.XMax - pe.XMin) / fw, (pe.YMax - pe.YMin) / fh);
  const double cols = (pe.XMax - pe.XMin) / side, rows = (pe.YMax - pe.YMin) / side;
  const double scale = std::min(1.0, 300.0 / std::max(cols, rows));
  const int32_t W = std::max(1, int32_t(std::lround(cols * scale)));
  const int32_t H = std::max(1, int32_t(std::lround(rows * scale)));
  BitmapViewer bv(W, H, kBackground);
  bv.v->Add(layer);
  bv.v->setVisibleExtent(layer->ProjectedExtent);
  bv.v->PaintFull();
  // A viewer pixel's centre may fall on the edge of a file pixel: the
  // colour of a neighbour of the file pixel counts as well. Where the paint
  // shrinks the file, a viewer pixel stands for several file pixels, and
  // any of those may be the one drawn.
  const int reach = std::max(1, int(std::ceil(std::max(double(fw) / W, double(fh) / H))));
  auto near = [&](int32_t col, int32_t row, uint32_t ours) {
    for (int dy = -reach; dy <= reach; ++dy)
      for (int dx = -reach; dx <= reach; ++dx) {
        const int32_t c = col + dx, r = row + dy;
        if (c < 0 || r < 0 || c >= peer.w || r >= peer.h) continue;
        if (peer.Data(c, r) && channelDiff(ours, peer.Rgb(c, r)) <= kColourTolerance) return true;
      }
    return false;
  };
  const bool grid = layer->IsGridImage;
  int compared = 0;
  std::string wrong;
  const int32_t step = std::max(1, std::min(W, H) / 24);
  for (int32_t y = step / 2; y < H; y += step)
    for (int32_t x = step / 2; x < W; x += step) {
      int32_t col, row;
      if (!filePixel(bv, *layer, fw, fh, x, y, col, row)) continue;
      const uint32_t ours = bv.At(x, y);
      ++compared;
      if (peer.w == 0) {
        // No peer: the layer covers its extent.
        if (ours == kBackgroundRGB) wrong += fmt::format(" ({},{}) bare", x, y);
        continue;
      }
      if (!peer.Data(col, row)) {
        if (ours != kBackgroundRGB) wrong += fmt::format(" ({},{}) {:06x} where GDAL has no data", x, y, ours);
      } else if (grid) {
        if (ours == kBackgroundRGB) wrong += fmt::format(" ({},{}) bare where GDAL has data", x, y);
      } else if (!near(col, row, ours)) {
        wrong += fmt::format(" ({},{}) {:06x} GDAL {:06x}", x, y, ours, peer.Rgb(col, row));
      }
      if (wrong.size() > 400) break;
    }
  EXPECT_GT(compared, 0) << "the view of the layer's extent shows nothing of it";
  EXPECT_EQ(wrong, "") << "painted pixels differ from what the file holds";
}

// The layer of a loopback service, asking for pictures with transparency
// (PNG; the layer's default is JPEG).
std::unique_ptr<TGIS_LayerAbstract> serviceLayer(const PictureService& service) {
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", service.Url());
  if (auto* wms = dynamic_cast<TGIS_LayerWMS*>(l.get())) {
    wms->ImageFormat = gisLayerWMSImagePNG;
    wms->TimeoutSeconds = 5;
  }
  if (l) l->UseConfig = false;
  return l;
}

}  // namespace

TEST_F(LayerPromises, ItPaintsWhereThePeerHasData) {
  ForEachCell(Paints, [&](const Row& r, const Cell& cell) {
    const fs::path dir = FreshDir(r.name + "_paints");
    const std::string path = cell.make(dir);
    if (path.empty()) {
      std::cout << "[  SKIPPED ] " << r.name << ": GDAL or the shared samples are missing\n";
      return;
    }
    if (r.format == "WMS") {
      PictureService service(path);
      ASSERT_TRUE(service.Ok());
      // (A service is asked for 11 x 11 pixels at least.)
      BitmapViewer bv(80, 20, kBackground);
      std::unique_ptr<TGIS_LayerAbstract> l = serviceLayer(service);
      ASSERT_NE(l, nullptr);
      TGIS_LayerAbstract* layer = l.get();
      bv.v->Add(l.release());
      bv.v->setVisibleExtent(layer->Extent);
      bv.v->PaintFull();
      const Peer peer = peerOf(path, dir, 80, 20);
      ASSERT_EQ(peer.w, 80);
      std::string wrong;
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 80; ++x)
          if (channelDiff(bv.At(x, y), peer.Rgb(x, y)) > kColourTolerance)
            wrong += fmt::format(" ({},{}) {:06x} GDAL {:06x}", x, y, bv.At(x, y), peer.Rgb(x, y));
      EXPECT_EQ(wrong.substr(0, 400), "") << dynamic_cast<TGIS_LayerWMS*>(bv.v->Layers[0])->LastUrl << " extent "
                                          << layer->Extent.XMin << " " << layer->Extent.YMin << " " << layer->Extent.XMax
                                          << " " << layer->Extent.YMax << " zoom " << bv.v->Zoom << " opened "
                                          << layer->IsOpened << " path " << layer->Path;
      return;
    }
    std::unique_ptr<TGIS_LayerAbstract> l = OpenLayer(path);
    if (auto* v = dynamic_cast<TGIS_LayerVector*>(l.get())) {
      l.release();
      paintsVector(v);
    } else if (auto* p = dynamic_cast<TGIS_LayerPixel*>(l.get())) {
      l.release();
      // GDAL has no reader for the tests' wrapper double nor for the tile
      // store: there the layer must cover its extent.
      paintsRaster(p, path, dir, r.format != "MRSID" && r.format != "KVZPS");
    } else {
      ADD_FAILURE() << "neither a vector nor a raster layer";
    }
  });
}

// Pictures of 4 x 1 pixels: opaque black, transparent, red, opaque black,
// drawn over a white background 20 times larger.
TEST_F(LayerPromises, BlackStaysBlackUnderTransparency) {
  ForEachCell(Black, [&](const Row& r, const Cell& cell) {
    const fs::path dir = FreshDir(r.name + "_black");
    const std::string path = cell.make(dir);
    if (path.empty()) {
      std::cout << "[  SKIPPED ] " << r.name << ": GDAL is missing\n";
      return;
    }
    BitmapViewer bv(80, 20, 0xFFFFFF);
    std::unique_ptr<PictureService> service;
    std::unique_ptr<TGIS_LayerAbstract> l;
    if (r.format == "WMS") {
      service = std::make_unique<PictureService>(path);
      ASSERT_TRUE(service->Ok());
      l = serviceLayer(*service);
      ASSERT_NE(l, nullptr);
    } else {
      l = OpenLayer(path);
    }
    TGIS_LayerAbstract* layer = l.get();
    bv.v->Add(l.release());
    bv.v->setVisibleExtent(layer->Extent);
    bv.v->PaintFull();
    // The engine draws black as its safe black 0x010101 (the colour it
    // never uses as a transparent key): black to the eye, never the white
    // background.
    const uint32_t expect[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x000000};
    for (int i = 0; i < 4; ++i) {
      const uint32_t got = bv.At(20 * i + 10, 10);
      if (expect[i] == 0x000000)
        EXPECT_TRUE(got == 0x000000 || got == 0x010101) << "pixel " << i << std::hex << " " << got;
      else
        EXPECT_EQ(got, expect[i]) << "pixel " << i;
    }
  });
}

namespace {

struct Reading {
  bool gridOk = false;
  TGIS_GridArray grid;
  std::vector<std::string> located;
  bool bitmapOk = false;
  std::vector<uint8_t> bitmap;
};

Reading readingOf(TGIS_LayerPixel& l) {
  Reading out;
  const TGIS_Extent e = l.Extent;
  out.grid.assign(30, TGIS_SingleArray(40, -12345.0f));
  out.gridOk = l.GetGrid(e, out.grid);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      const TGIS_Point p{e.XMin + (e.XMax - e.XMin) * (0.1 + 0.2 * i), e.YMin + (e.YMax - e.YMin) * (0.1 + 0.2 * j)};
      out.located.push_back(LocatedAt(l, p));
    }
  Bitmap24 bmp(40, 30);
  out.bitmapOk = l.GetBitmap(e, bmp);
  for (int y = 0; y < bmp.Height(); ++y) out.bitmap.insert(out.bitmap.end(), bmp.ScanLine(y), bmp.ScanLine(y) + 40 * 3);
  return out;
}

}  // namespace

TEST_F(LayerPromises, ReadingAfterAPaintEqualsAFreshRead) {
  ForEachCell(AfterPaint, [&](const Row& r, const Cell& cell) {
    const fs::path dir = FreshDir(r.name + "_after");
    const std::string path = cell.make(dir);
    if (path.empty()) {
      std::cout << "[  SKIPPED ] " << r.name << ": GDAL is missing\n";
      return;
    }
    std::unique_ptr<TGIS_LayerAbstract> fresh = OpenLayer(path);
    auto* f = dynamic_cast<TGIS_LayerPixel*>(fresh.get());
    ASSERT_NE(f, nullptr);
    const Reading want = readingOf(*f);

    std::unique_ptr<TGIS_LayerAbstract> painted = OpenLayer(path);
    auto* p = dynamic_cast<TGIS_LayerPixel*>(painted.get());
    BitmapViewer bv(50, 40, kBackground);
    bv.v->Add(painted.release());
    bv.v->FullExtent();
    bv.v->setZoom(bv.v->Zoom / 8);  // zoomed out: an overview or a coarse read
    bv.v->PaintFull();
    const Reading got = readingOf(*p);
    EXPECT_EQ(got.gridOk, want.gridOk);
    if (got.gridOk && want.gridOk) {
      int differ = 0;
      for (size_t y = 0; y < want.grid.size(); ++y)
        for (size_t x = 0; x < want.grid[y].size(); ++x)
          if (!(got.grid[y][x] == want.grid[y][x] || (std::isnan(got.grid[y][x]) && std::isnan(want.grid[y][x]))))
            ++differ;
      EXPECT_EQ(differ, 0) << "cells of GetGrid differ after the paint";
    }
    EXPECT_EQ(got.located, want.located);
    EXPECT_EQ(got.bitmapOk, want.bitmapOk);
    EXPECT_TRUE(got.bitmap == want.bitmap) << "GetBitmap differs after the paint";
  });
}
