// The paint pipeline: layers drawn bottom-up onto the caller's bitmap and
// through the ghost onto a window surface, blending, caches, the paint
// state after a failing layer, the lock protocol, and the label register.
#include <gtest/gtest.h>

#include "ViewerSupport.h"
#include "platform/qt/GdiSurface.h"

using namespace viewer_test;

namespace {

// 0x00BBGGRR colours of the layers; pictures read back as 0x00RRGGBB.
constexpr TColor RED = 0x0000FF, BLUE = 0xFF0000, GREEN = 0x00FF00;
constexpr uint32_t PIX_RED = 0xFF0000, PIX_BLUE = 0x0000FF, PIX_GREEN = 0x00FF00,
                   PIX_WHITE = 0xFFFFFF, PIX_BLACK = 0;

// A viewer on a 100 x 100 bitmap showing the map (0,0)-(100,100) at zoom
// 1: the map point (x, y) lies at the pixel (x, 100 - y).
struct BitmapViewer {
  TGIS_Bitmap bmp;
  std::unique_ptr<TGIS_Viewer> v;
  BitmapViewer(TColor background = 0xFFFFFF) {
    bmp.setImage(gdi::Image(100, 100));
    v = std::make_unique<TGIS_Viewer>(bmp);
    v->Color = background;
    v->BigExtentMargin = 0;
  }
  PatternLayer* add(const char* name, TGIS_Extent e, TColor c) {
    auto* l = new PatternLayer(name, e, c);
    v->Add(l);
    return l;
  }
  void full() { v->FullExtent(); }
  uint32_t at(int x, int y) { return rgb(bmp.getImage(), x, y); }
};

}  // namespace

TEST(ViewerPaint, LayersDrawBottomUpAtTheirPlace) {
  BitmapViewer b;
  auto* base = b.add("base", GisExtent(0, 0, 100, 100), BLUE);
  auto* top = b.add("top", GisExtent(20, 20, 40, 40), RED);
  b.full();
  ASSERT_DOUBLE_EQ(b.v->Zoom, 1.0);
  b.v->PaintFull();
  EXPECT_EQ(base->paints, 1);
  EXPECT_EQ(top->paints, 1);
  // (20..40, 20..40) covers the pixels x 20..39, y 60..79.
  struct Probe {
    int x, y;
    uint32_t colour;
  } probes[] = {{20, 60, PIX_RED},  {39, 79, PIX_RED},  {40, 70, PIX_BLUE}, {30, 80, PIX_BLUE},
                {19, 70, PIX_BLUE}, {30, 59, PIX_BLUE}, {0, 0, PIX_BLUE},   {99, 99, PIX_BLUE}};
  for (const auto& p : probes) EXPECT_EQ(b.at(p.x, p.y), p.colour) << p.x << "," << p.y;
  // Reordered, the small layer lies under the big one.
  top->setZOrder(1);
  b.v->PaintFull();
  EXPECT_EQ(b.at(30, 70), PIX_BLUE);
  // An inactive layer is not drawn: the background shows.
  base->Active = false;
  b.v->PaintFull();
  EXPECT_EQ(b.at(30, 70), PIX_RED);
  EXPECT_EQ(b.at(5, 5), PIX_WHITE);
  EXPECT_EQ(b.v->InPaintCount, 0);
  EXPECT_EQ(b.v->Device, gisDeviceBitmap);
}

TEST(ViewerPaint, WindowPaintsThroughTheGhost) {
  gdi::Image window(100, 100);
  auto surface = gdi::CreateImageBackend(window);
  TGIS_Viewer v;
  v.setWindowSurface(surface.get());
  v.BigExtentMargin = 0;
  auto* cached = new PatternLayer("cached", GisExtent(0, 0, 100, 100), BLUE);
  auto* live = new PatternLayer("live", GisExtent(50, 50, 60, 60), RED);
  live->CachedPaint = false;
  v.Add(cached);
  v.Add(live);
  v.FullExtent();
  v.PaintFull();
  surface->Flush();
  EXPECT_EQ(rgb(window, 55, 45), PIX_RED);
  EXPECT_EQ(rgb(window, 10, 10), PIX_BLUE);
  // The ghost keeps the cached layer only.
  const gdi::Image& ghost = *v.getDeviceGhostBitmap();
  EXPECT_EQ(rgb(ghost, 55, 45), PIX_BLUE);
  EXPECT_EQ(cached->paints, 1);
  EXPECT_EQ(live->paints, 1);
  // A repaint with the view unchanged reuses the ghost: only the top
  // layer is drawn again.
  v.PaintFull();
  EXPECT_EQ(cached->paints, 1);
  EXPECT_EQ(live->paints, 2);
  // A viewport move redraws everything.
  double dx = 0, dy = 0;
  v.RestrictedDrag = false;
  dx = 1;
  v.MoveViewportEx(dx, dy);
  v.PaintFull();
  EXPECT_EQ(cached->paints, 2);
  EXPECT_EQ(v.Device, gisDeviceWindow);
  EXPECT_EQ(v.PreviousDevice, gisDeviceUnknown);
}

TEST(ViewerPaint, NoCachedLayerLeavesTheGhostBare) {
  gdi::Image window(50, 50);
  auto surface = gdi::CreateImageBackend(window);
  TGIS_Viewer v;
  v.setWindowSurface(surface.get());
  v.BigExtentMargin = 0;
  auto* a = new PatternLayer("a", GisExtent(0, 0, 50, 50), GREEN);
  a->CachedPaint = false;
  v.Add(a);
  v.FullExtent();
  v.PaintFull();
  surface->Flush();
  EXPECT_EQ(rgb(window, 25, 25), PIX_GREEN);
  EXPECT_EQ(rgb(*v.getDeviceGhostBitmap(), 25, 25), PIX_WHITE);
}

TEST(ViewerPaint, TransparencyBlendsAndAdditionAdds) {
  struct Case {
    TColor background;
    int transparency, addition;
    uint32_t expect;
  } cases[] = {
      {0xFFFFFF, 50, 0, 0xFF8080},   // B[255] = 127: 255 + 127 - 127, 255 + 0 - 127
      {0xFFFFFF, 100, 50, 0xFFFFFF},  // min(255, 127 + 255)
      {0x000000, 100, 50, 0x7F0000},  // 127 + 0 over black
      {0xFFFFFF, 0, 0, 0xFFFFFF},     // fully transparent
      {0x000000, 50, 0, 0x7F0000},    // 0 + 127 - 0
  };
  for (const auto& c : cases) {
    BitmapViewer b(c.background);
    auto* l = b.add("red", GisExtent(0, 0, 50, 100), RED);
    b.add("edge", GisExtent(99, 99, 100, 100), RED);  // widens the extent
    l->setTransparency(c.transparency);
    l->setAddition(c.addition);
    b.full();
    b.v->PaintFull();
    EXPECT_EQ(b.at(10, 50), c.expect) << c.transparency << "/" << c.addition;
    EXPECT_EQ(b.at(70, 50), c.background == 0 ? PIX_BLACK : PIX_WHITE);
    EXPECT_EQ(b.v->Device, gisDeviceBitmap);
  }
}

TEST(ViewerPaint, FailingLayerLeavesTheViewerPaintable) {
  gdi::Image window(100, 100);
  auto surface = gdi::CreateImageBackend(window);
  TGIS_Viewer v;
  v.setWindowSurface(surface.get());
  v.BigExtentMargin = 0;
  auto* good = new PatternLayer("good", GisExtent(0, 0, 100, 100), BLUE);
  auto* bad = new PatternLayer("bad", GisExtent(10, 10, 20, 20), RED);
  bad->setTransparency(50);
  bad->throwInPaint = true;
  v.Add(good);
  v.Add(bad);
  v.FullExtent();
  EXPECT_THROW(v.PaintFull(), std::runtime_error);
  // Every paint field is back; the failing layer is switched off.
  EXPECT_EQ(v.Device, gisDeviceWindow);
  EXPECT_EQ(v.PreviousDevice, gisDeviceUnknown);
  EXPECT_EQ(v.InPaintCount, 0);
  EXPECT_EQ(v.DrawMode, gisDrawAll);
  EXPECT_FALSE(v.MinimumPaint);
  EXPECT_FALSE(bad->Active);
  // The next paint draws everything again instead of reusing a ghost the
  // failure left half drawn.
  v.PaintFull();
  surface->Flush();
  EXPECT_EQ(good->paints, 2);
  EXPECT_EQ(rgb(window, 15, 85), PIX_BLUE);
}

TEST(ViewerPaint, LabelCacheLiesOverTheLayers) {
  BitmapViewer b;
  auto* l = b.add("a", GisExtent(0, 0, 100, 100), BLUE);
  l->beforePaint = [&] {
    TGIS_Viewer& v = *b.v;
    ASSERT_TRUE(v.CachesPrepared);
    const TGIS_Device d = v.LockCacheLabel();
    TGIS_GDI* c = v.getCanvas();
    c->Brush.setStyle(bsSolid);
    c->Brush.setColor(GREEN);
    c->FillRect(TRect{0, 0, 10, 10});
    v.UnlockCache(d);
    EXPECT_EQ(v.Device, gisDeviceBitmap);
  };
  b.full();
  b.v->PaintFull();
  EXPECT_EQ(b.at(5, 5), PIX_GREEN);  // label over the layer
  EXPECT_EQ(b.at(50, 50), PIX_BLUE);
}

TEST(ViewerPaint, DormantPolicyKeepsOneLayerPerClass) {
  BitmapViewer b;
  auto* a = b.add("a", GisExtent(0, 0, 50, 50), BLUE);
  auto* c = b.add("c", GisExtent(50, 50, 100, 100), BLUE);
  auto* hidden = b.add("h", GisExtent(0, 0, 1, 1), BLUE);
  hidden->Active = false;
  b.full();
  b.v->PaintFull();
  // Drawing a layer sends the other layers of its class to sleep; the
  // inactive layer also sleeps at once.
  EXPECT_EQ(a->dormants, 1);
  EXPECT_EQ(c->dormants, 1);
  EXPECT_EQ(hidden->dormants, 3);
  // An aggressive layer sleeps after its own drawing too.
  c->DormantMode = gisLayerDormantAgressive;
  b.v->PaintFull();
  EXPECT_EQ(a->dormants, 2);
  EXPECT_EQ(c->dormants, 3);
  // A layer that never sleeps stops the scan.
  a->DormantMode = gisLayerDormantOff;
  b.v->PaintFull();
  EXPECT_EQ(a->dormants, 2);
  EXPECT_EQ(c->dormants, 4);
  EXPECT_EQ(hidden->dormants, 7);
}

namespace {
class WindowLog : public TGIS_Viewer {
public:
  void invalidateWindow(const TRect* r, bool) override {
    rects.push_back(r ? *r : TRect{-1, -1, -1, -1});
  }
  void updateWindow() override {}
  std::vector<TRect> rects;
};
}  // namespace

TEST(ViewerPaint, LockCollectsInvalidationsIntoOne) {
  WindowLog v;
  v.SetBounds(100, 100);
  v.Add(new PatternLayer("a", GisExtent(0, 0, 100, 100)));
  v.Extent = GisExtent(0, 0, 100, 100);
  v.Viewport = GisPoint(0, 0);
  v.Zoom = 1;
  for (bool redraw : {true, false}) {
    v.rects.clear();
    v.Lock();
    v.InvalidateExtent(GisExtent(0, 0, 10, 10), false);
    v.InvalidateExtent(GisExtent(50, 50, 60, 60), false);
    v.InvalidateExtent(GisExtent(20, 80, 30, 90), false);
    EXPECT_EQ(v.rects.size(), 3u);  // the window is still told at once
    EXPECT_TRUE(v.getIsLocked());
    if (redraw)
      v.Unlock();
    else
      v.unlockAndNotRedraw();
    if (redraw) {
      ASSERT_EQ(v.rects.size(), 4u);
      EXPECT_EQ(v.rects.back(), (TRect{-2, 8, 62, 102}));  // the union, grown by 2
    } else {
      EXPECT_EQ(v.rects.size(), 3u);
    }
    EXPECT_FALSE(v.PendingValid);
  }
  // Nested locks: what the outer lock collected is replayed by the
  // outermost Unlock, not dropped by an inner Unlock or discarded by an
  // inner unlockAndNotRedraw.
  for (bool innerRedraw : {true, false}) {
    v.rects.clear();
    v.Lock();
    v.InvalidateExtent(GisExtent(0, 0, 10, 10), false);
    v.Lock();
    v.InvalidateExtent(GisExtent(50, 50, 60, 60), false);
    if (innerRedraw)
      v.Unlock();
    else
      v.unlockAndNotRedraw();
    EXPECT_EQ(v.rects.size(), 2u) << innerRedraw << ": still locked, nothing replayed";
    EXPECT_TRUE(v.PendingValid) << innerRedraw;
    v.InvalidateExtent(GisExtent(20, 80, 30, 90), false);
    v.Unlock();
    ASSERT_EQ(v.rects.size(), 4u) << innerRedraw;
    EXPECT_EQ(v.rects.back(), (TRect{-2, 8, 62, 102})) << innerRedraw;
    EXPECT_FALSE(v.PendingValid);
  }
  // Extra unlocks do nothing.
  v.Unlock();
  v.unlockAndNotRedraw();
  EXPECT_EQ(v.LockCount, 0);
}

TEST(ViewerPaint, PaintStateRestoresItself) {
  BitmapViewer b;
  b.add("a", GisExtent(0, 0, 100, 100), BLUE);
  b.full();
  b.v->PaintFull();
  auto state = b.v->storePaintState();
  const TGIS_Extent before = b.v->getVisibleExtent();
  b.v->RestrictedDrag = false;
  b.v->setZoom(4);
  b.v->PrintOffset = TPoint{7, 7};
  b.v->Lock();
  b.v->restorePaintState(state);
  EXPECT_EQ(state, nullptr);
  EXPECT_EQ(b.v->PrintOffset, (TPoint{0, 0}));
  const TGIS_Extent after = b.v->getVisibleExtent();
  EXPECT_DOUBLE_EQ(after.XMin, before.XMin);
  EXPECT_DOUBLE_EQ(after.XMax, before.XMax);
  EXPECT_EQ(b.v->LockCount, 1);  // the caller's lock stays
  b.v->Unlock();
  std::unique_ptr<T_paintState> none;
  b.v->restorePaintState(none);
  EXPECT_EQ(b.v->LockCount, 0);
}

// ------------------------------------------------------------ labels

TEST(ViewerLabels, AllocateRules) {
  TGIS_Viewer v;
  v.SetBounds(100, 100);
  v.Add(new PatternLayer("a", GisExtent(0, 0, 100, 100)));
  v.Extent = GisExtent(0, 0, 100, 100);
  v.Viewport = GisPoint(0, 0);
  v.Zoom = 1;  // half a pixel = 0.5 map units
  TGIS_LabelsArea& a = *v.LabelsArea;
  struct Step {
    TGIS_Extent e;
    bool result;
    const char* why;
  } steps[] = {
      {{10, 10, 20, 20}, true, "free"},
      {{20, 10, 30, 20}, false, "shares an edge"},
      {{10.4, 10, 20.4, 20}, true, "the same label within half a pixel"},
      {{10.6, 10, 20, 20}, false, "more than half a pixel off"},
      {{40, 40, 50, 50}, true, "free again"},
      {{45, 15, 55, 39.7}, true, "free, just below the second"},
      // Equal to the third area within half a pixel, but it touches the
      // second, which was allocated earlier and decides.
      {{45, 15, 55, 40.1}, false, "an earlier area decides"},
  };
  for (const auto& s : steps) EXPECT_EQ(a.Allocate(s.e), s.result) << s.why;
  EXPECT_EQ(a.getExtents().size(), 3u);
  EXPECT_TRUE(a.AllocateEx({60, 60}, {70, 60}, {70, 70}, {60, 70}));
  EXPECT_FALSE(a.AllocateEx({65, 75}, {75, 65}, {80, 70}, {68, 78}));

  a.AddDuplicated("Main Street");
  EXPECT_TRUE(a.IsDuplicated("MAIN STREET"));
  EXPECT_FALSE(a.IsDuplicated("Main"));
  a.Reset();
  EXPECT_FALSE(a.IsDuplicated("Main Street"));
  EXPECT_TRUE(a.Allocate(GisExtent(20, 10, 30, 20)));

  // A full paint refuses labels crossing the window; a minimum paint takes them.
  a.Reset();
  v.setFullPaint(true);
  EXPECT_FALSE(a.Allocate(GisExtent(95, 50, 105, 60)));
  v.MinimumPaint = true;
  EXPECT_TRUE(a.Allocate(GisExtent(95, 50, 105, 60)));
  v.MinimumPaint = false;
  v.setFullPaint(false);
  a.Reset();
  EXPECT_TRUE(a.Allocate(GisExtent(95, 50, 105, 60)));
}

TEST(ViewerLabels, ZoomResetsTheRegister) {
  TGIS_Viewer v;
  v.SetBounds(100, 100);
  v.Add(new PatternLayer("a", GisExtent(0, 0, 100, 100)));
  v.LabelsArea->Allocate(GisExtent(1, 1, 2, 2));
  v.LabelsArea->AddDuplicated("x");
  v.setZoom(3);
  EXPECT_TRUE(v.LabelsArea->getExtents().empty());
  EXPECT_FALSE(v.LabelsArea->IsDuplicated("x"));
}
