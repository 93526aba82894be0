// More of the paint pipeline: printer and export tiles, the selection,
// minimum paints, the refresh of the window during a long paint, paint
// events and subscribers, and Locate over vector layers.
#include <gtest/gtest.h>

#include "ViewerSupport.h"
#include "platform/qt/GdiSurface.h"

using namespace viewer_test;

namespace {

// The layers take colours as 0x00BBGGRR, while rgb() reads pixels back as 0x00RRGGBB, so the same
// red appears as 0x0000FF here and as 0xFF0000 in the pixel constants.
constexpr TColor RED = 0x0000FF, BLUE = 0xFF0000;
constexpr uint32_t PIX_RED = 0xFF0000, PIX_BLUE = 0x0000FF, PIX_WHITE = 0xFFFFFF;

// A big image that gathers the tiles the viewer writes into one picture and counts each Write; it
// starts opaque black, so any pixel no tile reached would not read as blue or red.
class TileSink : public IGIS_BigImage {
public:
  TileSink(int32_t w, int32_t h, int32_t tw, int32_t th) : image(w, h, 0xFF000000u), tw_(tw), th_(th) {}
  int32_t getWidth() const override { return image.Width; }
  int32_t getHeight() const override { return image.Height; }
  int32_t getTileWidth() const override { return tw_; }
  int32_t getTileHeight() const override { return th_; }
  // Each tile is clipped at the right and bottom edges: a 32-pixel tile written at x = 96 copies
  // only columns 96 to 99.
  void Write(int32_t x, int32_t y, const gdi::Image& tile) override {
    ++tiles;
    for (int32_t r = 0; r < tile.Height && y + r < image.Height; ++r)
      for (int32_t c = 0; c < tile.Width && x + c < image.Width; ++c)
        image.Row(y + r)[x + c] = tile.Row(r)[c];
  }
  gdi::Image image;
  int tiles = 0;

private:
  int32_t tw_, th_;
};

}  // namespace

TEST(ViewerPipeline, ExportTilesCoverTheImage) {
  TGIS_Viewer v;
  v.SetBounds(100, 100);
  v.BigExtentMargin = 0;
  v.Add(new PatternLayer("base", GisExtent(0, 0, 100, 100), BLUE));
  v.Add(new PatternLayer("spot", GisExtent(60, 0, 100, 40), RED));
  v.FullExtent();
  // Tiles of 32 on a 100 x 100 image need ceil(100 / 32) = 4 per axis, so 16 writes when the whole
  // image is covered.
  TileSink sink(100, 100, 32, 32);
  v.BigImage = &sink;
  v.Device = gisDeviceBigImage;
  v.PaintFull();
  v.Device = gisDeviceWindow;
  v.BigImage = nullptr;
  EXPECT_EQ(sink.tiles, 16);  // 4 x 4 tiles of 32 over 100
  EXPECT_EQ(rgb(sink.image, 10, 10), PIX_BLUE);
  EXPECT_EQ(rgb(sink.image, 70, 70), PIX_RED);   // across a tile border
  EXPECT_EQ(rgb(sink.image, 99, 99), PIX_RED);
  EXPECT_EQ(rgb(sink.image, 59, 99), PIX_BLUE);
  // The busy text and hourglass count are back to their idle values once the tiled export ends.
  EXPECT_EQ(v.getBusyText(), "");
  EXPECT_EQ(v.HourglassCount, 0);
}

TEST(ViewerPipeline, PrinterTilesOnlyForBlendedLayers) {
  // Unblended layers are drawn straight onto the printer; only the run with a transparent layer
  // goes through tiles, which the OnBusy count tells apart.
  for (bool blended : {false, true}) {
    gdi::Image paper(200, 200);
    auto printer = gdi::CreateImageBackend(paper);
    TGIS_GDI dc(*printer);
    TGIS_Viewer v;
    v.SetBounds(100, 100);
    v.BigExtentMargin = 0;
    auto* base = new PatternLayer("base", GisExtent(0, 0, 100, 100), BLUE);
    v.Add(base);
    auto* spot = new PatternLayer("spot", GisExtent(0, 50, 50, 100), RED);
    v.Add(spot);
    v.FullExtent();
    if (blended) spot->setTransparency(50);
    // With tiles of 128 on a 200 x 200 print, 2 x 2 = 4 tiles are drawn, each reported once
    // through OnBusy with a position above zero.
    v.setPrinterTileSize(128);
    // Print the whole map on 200 x 200 pixels at (0, 0).
    v.setDCDevice(&dc, TPoint{200, 200}, TPoint{0, 0});
    v.RestrictedDrag = false;
    v.setVisibleExtent(GisExtent(0, 0, 100, 100));
    int busy = 0;
    v.OnBusy = [&](TObject*, int32_t pos, int32_t, bool&) {
      if (pos > 0) ++busy;
    };
    v.PaintFull();
    printer->Flush();
    EXPECT_EQ(busy, blended ? 4 : 0) << "tiles of 128 over 200";
    EXPECT_EQ(v.Device, gisDeviceDC);
    EXPECT_EQ(rgb(paper, 150, 150), PIX_BLUE);
    // Half-transparent red over blue keeps 127 of the red and leaves 255 - 127 = 128 of the blue,
    // giving 0x7F0080.
    EXPECT_EQ(rgb(paper, 50, 50), blended ? 0x7F0080u : PIX_RED);
  }
}

TEST(ViewerPipeline, SelectionIsFilledInItsColourAndOpacity) {
  struct Case {
    int transparency;
    uint32_t expect;
  } cases[] = {{100, 0x00FF00}, {50, 0x007F80}};
  for (const auto& c : cases) {
    TGIS_Bitmap bmp;
    bmp.setImage(gdi::Image(100, 100));
    TGIS_Viewer v(bmp);
    v.BigExtentMargin = 0;
    auto* l = new PatternLayer("a", GisExtent(0, 0, 100, 100), BLUE);
    // The region is built during the layer's own paint; the viewer then fills it after the layers,
    // in SelectionColor and the set transparency.
    l->beforePaint = [&] {
      v.getCanvas()->BuildSelectionRegion(false, TGIS_GDI::CreateRectRgn(10, 10, 20, 20), true);
    };
    v.Add(l);
    v.FullExtent();
    v.SelectionColor = 0x00FF00;
    v.setSelectionTransparency(c.transparency);
    v.PaintFull();
    EXPECT_EQ(rgb(bmp.getImage(), 15, 15), c.expect) << c.transparency;
    EXPECT_EQ(rgb(bmp.getImage(), 25, 25), PIX_BLUE);
    EXPECT_EQ(v.getCanvas()->SelectionRegion, nullptr);  // reset after drawing
  }
}

TEST(ViewerPipeline, MinimumPaintDrawsIncrementalLayersOnly) {
  gdi::Image window(50, 50);
  auto surface = gdi::CreateImageBackend(window);
  TGIS_Viewer v;
  v.setWindowSurface(surface.get());
  auto* slow = new PatternLayer("slow", GisExtent(0, 0, 50, 50), BLUE);
  auto* quick = new PatternLayer("quick", GisExtent(0, 0, 10, 10), RED);
  // Only layers marked incremental are drawn by PaintMinimum; the slow layer keeps its single
  // paint.
  quick->IncrementalPaint = true;
  v.Add(slow);
  v.Add(quick);
  v.FullExtent();
  v.PaintFull();
  // A quick repaint while the user pans.
  v.RestrictedDrag = false;
  double dx = 2, dy = 0;
  // A pan of 2 map units changes the view, so the minimum paint has something to redraw.
  v.MoveViewportEx(dx, dy);
  v.PaintMinimum();
  EXPECT_EQ(slow->paints, 1);
  EXPECT_EQ(quick->paints, 2);
  EXPECT_FALSE(v.MinimumPaint);
  // Not while busy.
  v.BusyPrepare(&v, "x");
  v.PaintMinimum();
  // PaintMinimum between BusyPrepare and BusyRelease draws nothing, so the quick layer's count
  // stays at 2.
  v.BusyRelease(&v);
  EXPECT_EQ(quick->paints, 2);
}

TEST(ViewerPipeline, LongPaintShowsItsProgressOnTheWindow) {
  // The window starts black, so a blue pixel proves the first layer was copied to the window.
  gdi::Image window(40, 40, 0xFF000000u);
  auto surface = gdi::CreateImageBackend(window);
  FakeHost host;
  TGIS_Viewer v;
  v.setHost(&host);
  v.setWindowSurface(surface.get());
  v.BigExtentMargin = 0;
  auto* first = new PatternLayer("first", GisExtent(0, 0, 40, 40), BLUE);
  auto* second = new PatternLayer("second", GisExtent(0, 0, 10, 10), RED);
  v.Add(first);
  v.Add(second);
  v.FullExtent();
  uint32_t seen = 0;
  // Advancing the host's clock by 2600 during the first layer makes the paint long, which makes
  // the viewer show its progress on the window before the second layer draws.
  first->beforePaint = [&] { host.tick += 2600; };
  second->beforePaint = [&] {
    surface->Flush();
    // The second layer covers only pixels x 0..9, y 30..39, so (30, 5) lies on the first layer
    // alone.
    seen = rgb(window, 30, 5);
  };
  v.HourglassPrepare();
  v.PaintFull();
  v.HourglassRelease();
  EXPECT_EQ(seen, PIX_BLUE);  // the first layer was on the window before the second drew
  EXPECT_EQ(host.polls, 1);
}

namespace {
// Counts the notifications a subscriber receives from the viewer.
struct Counter : IGIS_Subscribe {
  int paints = 0, destroys = 0;
  void NotifyPaint() override { ++paints; }
  void NotifyDestroy() override { ++destroys; }
};
}  // namespace

TEST(ViewerPipeline, PaintEventsAndSubscribers) {
  Counter sub;
  {
    TGIS_Bitmap bmp;
    bmp.setImage(gdi::Image(50, 50));
    TGIS_Viewer v(bmp);
    v.Add(new PatternLayer("a", GisExtent(0, 0, 100, 100), BLUE));
    v.FullExtent();
    // Subscribing twice and subscribing null must not double the calls: three paints give three
    // notifications, and the one destruction gives one.
    v.Subscribe(&sub);
    v.Subscribe(&sub);
    v.Subscribe(nullptr);
    std::vector<std::string> events;
    // The first paint after FullExtent reports the zoom change; the second reports nothing new;
    // the move reports a pan, each before its paint's before/after pair.
    v.OnZoomChange = [&](TObject*) { events.push_back("zoom"); };
    v.OnVisibleExtentChange = [&](TObject*) { events.push_back("pan"); };
    v.OnBeforePaint = [&](TObject*) { events.push_back("before"); };
    v.OnAfterPaint = [&](TObject*) { events.push_back("after"); };
    v.PaintFull();
    v.PaintFull();
    v.RestrictedDrag = false;
    double dx = 5, dy = 0;
    v.MoveViewportEx(dx, dy);
    v.PaintFull();
    EXPECT_EQ(events, (std::vector<std::string>{"zoom", "before", "after", "before", "after",
                                                "pan", "before", "after"}));
    EXPECT_EQ(sub.paints, 3);
  }
  // The viewer was destroyed at the end of the block above, and it told the subscriber once.
  EXPECT_EQ(sub.destroys, 1);
}

namespace {
// A shape the locate stub hands back: nothing asks it for parameters.
struct Shape : TGIS_ShapeAbstract {
  TGIS_ParamsSectionVector* getParams() override { return nullptr; }
  bool getLocalParams() const override { return false; }
  void SetParamsInternal(std::unique_ptr<TGIS_ParamsSectionVector>) override {}
};

// A pattern layer that also answers as a vector layer: LocateEx hands back its one shape at the
// fixed distance d, or throws when fail is set, and setUseRTree counts its calls.
class VectorStub : public PatternLayer, public IGIS_LayerVectorHooks {
public:
  VectorStub(const char* name, double distance) : PatternLayer(name, GisExtent(0, 0, 1, 1)), d(distance) {}
  IGIS_LayerVectorHooks* asVector() override { return this; }
  bool getUseRTree() const override { return rtree; }
  void setUseRTree(bool use) override {
    rtree = use;
    ++rtreeCalls;
  }
  TGIS_ShapeAbstract* LocateEx(const TGIS_Point&, double, int32_t, double& distance, int32_t&,
                               TGIS_Point&, bool) override {
    if (fail) throw std::runtime_error("broken");
    distance = d;
    return &shape;
  }
  bool HasSelectedShapes() const override { return false; }
  Shape shape;
  double d;
  bool rtree = false, fail = false;
  int rtreeCalls = 0;
};
}  // namespace

TEST(ViewerPipeline, LocateTakesTheNearestShapeAndTheLowerLayerOnATie) {
  TGIS_Viewer v;
  auto* low = new VectorStub("low", 2.0);
  auto* mid = new VectorStub("mid", 2.0);
  auto* high = new VectorStub("high", 3.0);
  v.Add(low);
  v.Add(mid);
  v.Add(high);
  v.Add(new PatternLayer("raster", GisExtent(0, 0, 1, 1)));
  EXPECT_EQ(low->rtreeCalls, 2);  // on open and after joining the viewer
  // low and mid tie at distance 2 and low, added first, wins; high at 3 is farther.
  EXPECT_EQ(v.Locate(GisPoint(0, 0), 1, false), &low->shape);
  low->fail = true;
  // A layer whose LocateEx throws is passed over, and the next nearest shape is returned.
  EXPECT_EQ(v.Locate(GisPoint(0, 0), 1, false), &mid->shape);
  mid->Active = false;
  EXPECT_EQ(v.Locate(GisPoint(0, 0), 1, false), &high->shape);
}

TEST(ViewerPipeline, DraftPrintingDrawsAtAHundredPixelsPerInch) {
  gdi::Image paper(600, 600);
  auto printer = gdi::CreateImageBackend(paper);
  TGIS_GDI dc(*printer);
  // At 600 pixels per inch on a 600 x 600 page the 100-unit map prints at zoom 6; a draft at 100
  // pixels per inch is 100 x 100 pixels, which fits one tile of 128.
  dc.Font.setPixelsPerInch(600);
  TGIS_Viewer v;
  v.SetBounds(100, 100);
  v.BigExtentMargin = 0;
  auto* base = new PatternLayer("base", GisExtent(0, 0, 100, 100), BLUE);
  auto* spot = new PatternLayer("spot", GisExtent(50, 0, 100, 50), RED);
  v.Add(base);
  v.Add(spot);
  v.FullExtent();
  v.setDCDevice(&dc, TPoint{600, 600}, TPoint{0, 0});
  v.RestrictedDrag = false;
  v.setVisibleExtent(GisExtent(0, 0, 100, 100));
  ASSERT_DOUBLE_EQ(v.Zoom, 6.0);
  v.PrinterModeForceBitmap = true;
  v.PrinterModeDraft = true;
  v.setPrinterTileSize(128);
  int tiles = 0;
  v.OnBusy = [&](TObject*, int32_t pos, int32_t, bool&) {
    if (pos > 0) ++tiles;
  };
  v.PaintFull();
  printer->Flush();
  EXPECT_EQ(tiles, 1);  // 100 x 100 draft pixels in one tile, stretched by 6
  // The draft drawing leaves the viewer's zoom as it was for the print.
  EXPECT_DOUBLE_EQ(v.Zoom, 6.0);
  EXPECT_EQ(rgb(paper, 100, 100), PIX_BLUE);
  EXPECT_EQ(rgb(paper, 500, 500), PIX_RED);
  // The spot starts at map x 50, which lands at paper x 300, so x 290 is still blue and x 310 is
  // red.
  EXPECT_EQ(rgb(paper, 290, 500), PIX_BLUE);
  EXPECT_EQ(rgb(paper, 310, 500), PIX_RED);
}

TEST(ViewerPipeline, TilePictureMovesWithTheMap) {
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(20, 20));
  TGIS_Viewer v(bmp);
  // A white 4 x 4 tile with one green pixel at its corner; repeated, it puts green at every fourth
  // pixel, so (4, 8) is green too.
  gdi::Image tile(4, 4, 0xFFFFFFFFu);
  tile.Row(0)[0] = 0xFF00FF00u;
  TGIS_Bitmap t;
  t.setImage(tile);
  v.setTilePicture(t);
  v.Zoom = 1;
  v.PaintFull();
  EXPECT_EQ(rgb(bmp.getImage(), 0, 0), 0x00FF00u);
  EXPECT_EQ(rgb(bmp.getImage(), 4, 8), 0x00FF00u);
  EXPECT_EQ(rgb(bmp.getImage(), 1, 0), PIX_WHITE);
  // One pixel of map to the right: the pattern goes one pixel left.
  v.Viewport.X = 1;
  v.PaintFull();
  // Shifted one pixel left, the corner pixel of the next repeat falls at x = 4 - 1 = 3.
  EXPECT_EQ(rgb(bmp.getImage(), 3, 0), 0x00FF00u);
  EXPECT_EQ(rgb(bmp.getImage(), 0, 0), PIX_WHITE);
}

TEST(ViewerPipeline, SelectionWithoutColourIsHatched) {
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(40, 40));
  TGIS_Viewer v(bmp);
  v.BigExtentMargin = 0;
  auto* l = new PatternLayer("a", GisExtent(0, 0, 40, 40), BLUE);
  l->beforePaint = [&] {
    v.getCanvas()->BuildSelectionRegion(false, TGIS_GDI::CreateRectRgn(8, 8, 24, 24), true);
  };
  v.Add(l);
  v.FullExtent();
  v.PaintFull();
  // Counts non-blue pixels inside the selection square (8..23 on both axes) and outside it;
  // hatching must stay inside.
  int hatched = 0, outside = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool in = x >= 8 && x < 24 && y >= 8 && y < 24;
      if (rgb(bmp.getImage(), x, y) != PIX_BLUE) (in ? hatched : outside) += 1;
    }
  EXPECT_GT(hatched, 16);   // a diagonal every fourth pixel
  EXPECT_LT(hatched, 256);  // over the blue, not instead of it
  EXPECT_EQ(outside, 0);
}
