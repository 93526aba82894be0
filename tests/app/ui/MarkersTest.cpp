// Manual colony markers on the tools window's count page: placing, removing,
// dragging and resizing markers with the mouse, the count, the settings and
// the marker pictures with their alpha.
#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/ui/Unit4.h"
#include "support/UiFixture.h"

using namespace ui_test;

namespace {

Bitmap24 Pattern(int w, int h) {
  Bitmap24 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y, Bitmap24::RGB(uint8_t(x * 3 + y), uint8_t(y * 2 + 40), uint8_t(x ^ y)));
  return b;
}

// One channel of a colour drawn with alpha a over another.
int Over(int src, int dst, int a) { return (src * a + dst * (255 - a)) / 255; }

void ExpectNear(uint32_t got, uint32_t want, const std::string& what) {
  for (int shift : {0, 8, 16})
    EXPECT_LE(std::abs(int(got >> shift & 0xFF) - int(want >> shift & 0xFF)), 1)
        << what << " channel " << shift << ": " << std::hex << got << " vs " << want;
}

uint32_t Blended(uint32_t src, uint32_t dst, int a) {
  return Bitmap24::RGB(uint8_t(Over(int(src & 0xFF), int(dst & 0xFF), a)),
                       uint8_t(Over(int(src >> 8 & 0xFF), int(dst >> 8 & 0xFF), a)),
                       uint8_t(Over(int(src >> 16 & 0xFF), int(dst >> 16 & 0xFF), a)));
}

class MarkersTest : public MainWindowTestBase {
protected:
  MarkersTest() : MainWindowTestBase("cc_markers") {}

  void SetUp() override {
    MainWindowTestBase::SetUp();
    const std::string path = Tmp("plate.bmp");
    SaveBitmapFile(image, path);
    OpenFiles({path});
    window = std::make_unique<TForm4>(*form);
    window->show();
    QApplication::processEvents();
    handler = window->MarkerHandler.get();
  }

  void TearDown() override {
    window.reset();
    MainWindowTestBase::TearDown();
  }

  void Press(QWidget* w, Qt::MouseButton b, QPoint p) { QTest::mousePress(w, b, {}, p); }
  void Release(QWidget* w, Qt::MouseButton b, QPoint p) { QTest::mouseRelease(w, b, {}, p); }
  // Moves with the left button held.
  void Drag(QWidget* w, QPoint p) { MoveMouse(w, p, Qt::LeftButton); }
  void ClickImage(int x, int y, Qt::MouseButton b = Qt::LeftButton) {
    Press(window->Image6, b, QPoint(x, y));
    Release(window->Image6, b, QPoint(x, y));
  }
  std::vector<TMarkerImage*> Markers() const { return handler->LiveMarkers(); }

  const Bitmap24 image = Pattern(200, 160);
  std::unique_ptr<TForm4> window;
  TCompHandle* handler = nullptr;
};

}  // namespace

// Three left clicks place three markers centred on the clicks and the label
// shows 3; each marker draws its cross in red with alpha 204 (80 %) over
// the picture, and is clear elsewhere.
TEST_F(MarkersTest, ThreeClicksCountThreeAndDrawWithAlpha) {
  EXPECT_EQ(window->Image6->pos(), QPoint(6, 6));
  EXPECT_EQ(handler->Radius, 16);
  EXPECT_EQ(handler->Transparency, 80);
  EXPECT_EQ(handler->MarkerColor, 0x0000FFu);
  ClickImage(100, 80);
  ClickImage(30, 30);
  ClickImage(150, 120);
  EXPECT_EQ(window->Label29->Caption(), "3");
  ASSERT_EQ(Markers().size(), 3u);
  Snapshot(window.get(), "tools-markers");
  EXPECT_EQ(Markers()[0]->geometry(), QRect(90, 70, 33, 33));
  EXPECT_EQ(handler->Selected, Markers()[2]);

  const Bitmap24 shown = Markers()[0]->Composite();
  ASSERT_EQ(shown.Width(), 33);
  // The centre is the click: picture pixel (100, 80) under red at 204.
  ExpectNear(shown.Pixel(16, 16), Blended(0x0000FF, image.Pixel(100, 80), 204), "centre");
  ExpectNear(shown.Pixel(15, 2), Blended(0x0000FF, image.Pixel(99, 66), 204), "cross arm");
  EXPECT_EQ(shown.Pixel(2, 2), image.Pixel(86, 66));      // clear
  EXPECT_EQ(shown.Pixel(30, 30), image.Pixel(114, 94));   // clear
  // The handles surround the last marker.
  const QRect last = Markers()[2]->geometry();
  EXPECT_TRUE(handler->Handles[0]->isVisible());
  EXPECT_EQ(handler->Handles[0]->pos(), last.topLeft() - QPoint(2, 2));
  EXPECT_EQ(handler->Handles[4]->pos(), QPoint(last.left() + 33 - 2, last.top() + 33 - 2));
  EXPECT_EQ(handler->Handles[3]->pos(), QPoint(last.left() + 33 - 2, last.top() + 14));
}

// A right click on a marker removes it; a middle click changes nothing but
// the label; right and middle clicks on the picture place nothing.
TEST_F(MarkersTest, RightClickRemovesAndOtherButtonsPlaceNothing) {
  ClickImage(100, 80);
  ClickImage(40, 40);
  TMarkerImage* first = Markers()[0];
  Press(first, Qt::MiddleButton, QPoint(5, 5));
  EXPECT_EQ(window->Label29->Caption(), "2");
  Press(first, Qt::RightButton, QPoint(5, 5));
  Release(first, Qt::RightButton, QPoint(5, 5));
  QApplication::processEvents();
  EXPECT_EQ(window->Label29->Caption(), "1");
  ASSERT_EQ(Markers().size(), 1u);
  EXPECT_EQ(Markers()[0]->geometry().center(), QPoint(46, 46));
  // The release shows the handles again, around the marker still selected.
  EXPECT_EQ(handler->Handles[0]->pos(), Markers()[0]->pos() - QPoint(2, 2));
  ClickImage(10, 10, Qt::RightButton);
  ClickImage(10, 10, Qt::MiddleButton);
  EXPECT_EQ(Markers().size(), 1u);
  // The last marker selected is removed: nothing is selected afterwards.
  TMarkerImage* second = Markers()[0];
  Press(second, Qt::LeftButton, QPoint(3, 3));
  Release(second, Qt::LeftButton, QPoint(3, 3));
  EXPECT_EQ(handler->Selected, second);
  Press(second, Qt::RightButton, QPoint(3, 3));
  QApplication::processEvents();
  EXPECT_EQ(handler->Selected, nullptr);
  EXPECT_EQ(window->Label29->Caption(), "0");
}

// The radius, colour and transparency boxes apply to later markers; radii
// and transparencies of 1 or less are ignored, large ones are limited.
TEST_F(MarkersTest, SettingsApplyToLaterMarkersAndAreClamped) {
  struct Case { const char* text; int radius; };
  for (const Case c : {Case{"1", 16}, Case{"0", 16}, Case{"8", 8}, Case{"x", 8},
                       Case{"100000", TCompHandle::MaxRadius}, Case{"12", 12}}) {
    window->Edit4->SetText(c.text);
    EXPECT_EQ(handler->Radius, c.radius) << c.text;
  }
  ClickImage(60, 60);
  EXPECT_EQ(Markers().back()->size(), QSize(25, 25));
  window->Edit4->SetText("8");
  ClickImage(60, 60);
  EXPECT_EQ(Markers().back()->size(), QSize(17, 17));
  EXPECT_EQ(Markers().front()->size(), QSize(25, 25));

  dialogs->QueueColor(Bitmap24::RGB(0, 0, 255));
  Press(window->Shape11, Qt::LeftButton, QPoint(2, 2));
  EXPECT_EQ(handler->MarkerColor, Bitmap24::RGB(0, 0, 255));
  EXPECT_EQ(window->Shape11->BrushColor, Bitmap24::RGB(0, 0, 255));

  struct Alpha { const char* text; int percent; int alpha; };
  int x = 20;
  for (const Alpha a : {Alpha{"100", 100, 255}, Alpha{"1", 100, 255}, Alpha{"50", 50, 127},
                        Alpha{"300", 100, 255}, Alpha{"80", 80, 204}}) {
    window->Edit5->SetText(a.text);
    EXPECT_EQ(handler->Transparency, a.percent) << a.text;
    ClickImage(x, 130);
    const Bitmap24 shown = Markers().back()->Composite();
    ExpectNear(shown.Pixel(8, 8), Blended(Bitmap24::RGB(0, 0, 255), image.Pixel(x, 130), a.alpha),
               a.text);
    x += 30;
  }
  EXPECT_TRUE(dialogs->Exceptions.empty());
}

// The opacity byte and the marker file: RGB with alpha at 16 bits per
// sample, the cross three pixels wide in the colour, the rest clear white.
TEST_F(MarkersTest, MarkerPictureIsA16BitPngWithTheCrossInAlpha) {
  struct Case { int percent; int alpha; };
  for (const Case c : {Case{80, 204}, Case{100, 255}, Case{0, 0}, Case{50, 127}, Case{300, 255},
                       Case{-5, 0}, Case{256, 255}})
    EXPECT_EQ(TCompHandle::MarkerAlpha(c.percent), c.alpha) << c.percent;

  const std::string path = (tmp / "marker.png").string();
  TCompHandle::WriteMarkerPng(path, 4, Bitmap24::RGB(10, 20, 30), 80);
  std::ifstream in(path, std::ios::binary);
  std::string head(26, '\0');
  in.read(head.data(), 26);
  EXPECT_EQ(head.substr(12, 4), "IHDR");
  EXPECT_EQ(uint8_t(head[24]), 16);  // bit depth
  EXPECT_EQ(uint8_t(head[25]), 6);   // RGB with alpha

  QImage img;
  ASSERT_TRUE(QImageReader(QString::fromStdString(path)).read(&img));
  ASSERT_EQ(img.size(), QSize(9, 9));
  img = img.convertToFormat(QImage::Format_RGBA64);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) {
      const QRgba64 p = reinterpret_cast<const QRgba64*>(img.constScanLine(y))[x];
      const bool cross = (x >= 3 && x <= 5) || (y >= 3 && y <= 5);
      EXPECT_EQ(p.alpha(), cross ? 204 * 257 : 0) << x << "," << y;
      if (cross) {
        EXPECT_EQ(p.red8(), 10);
        EXPECT_EQ(p.blue8(), 30);
      } else {
        EXPECT_EQ(p.red8(), 255);
      }
    }
}

// Dragging a marker past the picture's right edge stops with the marker's
// right edge on it; dragging the bottom-right handle grows the marker, and
// the handles follow.
TEST_F(MarkersTest, DragStopsAtTheEdgeAndHandlesResize) {
  ClickImage(100, 80);
  TMarkerImage* m = Markers()[0];
  // The pointer moves 10 pixels at a time: relative to the marker, which
  // follows it, each move is 10 pixels right of the press.
  Press(m, Qt::LeftButton, QPoint(16, 16));
  for (int i = 0; i < 15; ++i) Drag(m, QPoint(26, 16));
  EXPECT_FALSE(handler->Handles[0]->isVisible());
  Release(m, Qt::LeftButton, QPoint(16, 16));
  EXPECT_EQ(m->x() + m->width(), 6 + 200);
  EXPECT_EQ(m->y(), 70);
  EXPECT_TRUE(handler->Handles[0]->isVisible());

  // Back to a free spot, then the bottom-right handle 10 pixels out.
  Press(m, Qt::LeftButton, QPoint(16, 16));
  Drag(m, QPoint(16 - 100, 16));
  Release(m, Qt::LeftButton, QPoint(16 - 100, 16));
  const QRect before = m->geometry();
  TShape* h4 = handler->Handles[4];
  Press(h4, Qt::LeftButton, QPoint(2, 2));
  Drag(h4, QPoint(12, 12));
  Release(h4, Qt::LeftButton, QPoint(12, 12));
  EXPECT_EQ(m->geometry(), QRect(before.topLeft(), before.size() + QSize(10, 10)));
  EXPECT_EQ(handler->Handles[4]->pos(),
            QPoint(before.left() + 43 - 2, before.top() + 43 - 2));
  // The picture is stretched to the new size.
  ExpectNear(m->Composite().Pixel(21, 21),
             Blended(0x0000FF, image.Pixel(before.left() - 6 + 21, before.top() - 6 + 21), 204),
             "stretched centre");
}
