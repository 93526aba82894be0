// The interactive crop tool on a real image control, driven by mouse
// events; the confirmation is answered by the scripted dialogs.
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/effects/Teffects.h"
#include "platform/widgets/DialogsScripted.h"
#include "platform/vcl/Controls.h"

namespace {

// Every pixel differs from its neighbours, so any stray line shows.
Bitmap24 Pattern(int w, int h) {
  Bitmap24 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y, Bitmap24::RGB(uint8_t(x * 7 + y), uint8_t(y * 5 + 3), uint8_t(x ^ y)));
  return b;
}

uint32_t Inverted(uint32_t c) { return ~c & 0xFFFFFF; }

class CropTool : public ::testing::Test {
protected:
  void SetUp() override {
    auto d = std::make_unique<TDialogsScripted>();
    dialogs = d.get();
    previous_ = TDialogs::SetCurrent(std::move(d));
    image = std::make_unique<TImage>(nullptr, "Image1");
    image->SetAutoSize(true);
    image->AssignBitmap(original);
    image->OnClick = [this](QWidget*) { ++clicks; };
    fx.AttachCrop(*image, 1);
  }
  void TearDown() override { TDialogs::SetCurrent(std::move(previous_)); }

  Bitmap24 Shown() const { return image->Picture().ToBitmap(); }

  void Move(int x, int y) {
    QMouseEvent e(QEvent::MouseMove, QPointF(x, y), QPointF(image->mapToGlobal(QPoint(x, y))),
                  Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(image.get(), &e);
  }
  // The user's way: the crosshair comes to the point, then the press.
  void ClickAt(int x, int y, Qt::MouseButton button = Qt::LeftButton) {
    Move(x, y);
    QTest::mousePress(image.get(), button, {}, QPoint(x, y));
    QTest::mouseRelease(image.get(), button, {}, QPoint(x, y));
  }
  // The second corner: returns how often the click handler ran during the
  // press itself (the user's release may add one of its own).
  int SecondCorner(int x, int y) {
    Move(x, y);
    clicks = 0;
    QTest::mousePress(image.get(), Qt::LeftButton, {}, QPoint(x, y));
    const int during = clicks;
    QTest::mouseRelease(image.get(), Qt::LeftButton, {}, QPoint(x, y));
    return during;
  }
  void ExpectReset() const {
    EXPECT_FALSE(fx.CropPoint1.IsSet());
    EXPECT_FALSE(fx.CropPoint2.IsSet());
  }

  const Bitmap24 original = Pattern(160, 120);
  TDialogsScripted* dialogs = nullptr;
  std::unique_ptr<TImage> image;
  TEffects fx;
  int clicks = 0;

private:
  std::unique_ptr<TDialogs> previous_;
};

}  // namespace

// The crosshair runs across the whole picture in inverted pixels, follows
// the mouse, and erasing it gives back the picture exactly.
TEST_F(CropTool, CrosshairFollowsTheMouseAndErasesCleanly) {
  Move(30, 20);
  EXPECT_EQ(fx.Crosshair.X, 30);
  EXPECT_EQ(fx.Crosshair.Y, 20);
  const Bitmap24 one = Shown();
  for (int x : {0, 5, 159}) EXPECT_EQ(one.Pixel(x, 20), Inverted(original.Pixel(x, 20))) << x;
  for (int y : {0, 7, 119}) EXPECT_EQ(one.Pixel(30, y), Inverted(original.Pixel(30, y))) << y;
  // The crossing is inverted twice; pixels off the lines are untouched.
  EXPECT_EQ(one.Pixel(30, 20), original.Pixel(30, 20));
  EXPECT_EQ(one.Pixel(31, 21), original.Pixel(31, 21));

  Move(90, 70);
  const Bitmap24 two = Shown();
  EXPECT_EQ(two.Pixel(5, 20), original.Pixel(5, 20));
  EXPECT_EQ(two.Pixel(5, 70), Inverted(original.Pixel(5, 70)));
  EXPECT_EQ(two.Pixel(90, 5), Inverted(original.Pixel(90, 5)));

  fx.EraseCrosshair();
  EXPECT_FALSE(fx.Crosshair.IsSet());
  EXPECT_TRUE(Shown() == original);
  fx.EraseCrosshair();  // nothing drawn: nothing changes
  EXPECT_TRUE(Shown() == original);
}

// A rectangle cut either way round is the same pixels, asked with the
// system's texts; the picture and the control take the cut's size, the
// click handler runs and the tool starts afresh.
TEST_F(CropTool, RectangleCutIsTheSameInEitherClickOrder) {
  struct Case { int ax, ay, bx, by; };
  for (const Case c : {Case{20, 10, 120, 70}, Case{120, 70, 20, 10}, Case{120, 10, 20, 70}}) {
    SCOPED_TRACE(std::to_string(c.ax) + "," + std::to_string(c.ay));
    image->AssignBitmap(original);
    dialogs->ClearRecords();
    dialogs->QueueMessageBoxAnswer(TDialogs::IDYES);
    ClickAt(c.ax, c.ay);
    EXPECT_EQ(fx.CropPoint1.X, c.ax);
    EXPECT_EQ(SecondCorner(c.bx, c.by), 1);

    ASSERT_EQ(dialogs->Boxes.size(), 1u);
    EXPECT_EQ(dialogs->Boxes[0].text, "Deseja efetuar o corte na área selecionada?");
    EXPECT_EQ(dialogs->Boxes[0].title, "Confirmação de Corte");
    EXPECT_EQ(dialogs->Boxes[0].flags & 0xF, TDialogs::MB_YESNO);
    const Bitmap24 cut = Shown();
    ASSERT_EQ(cut.Width(), 100);
    ASSERT_EQ(cut.Height(), 60);
    EXPECT_EQ(image->size(), QSize(100, 60));
    Bitmap24 expected(100, 60);
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 100; ++x) expected.SetPixel(x, y, original.Pixel(x + 20, y + 10));
    EXPECT_TRUE(cut == expected);
    ExpectReset();
    EXPECT_FALSE(fx.Crosshair.IsSet());
  }
}

// A 100 x 60 circular cut keeps the disc of radius 50 around the
// selection's centre, clipped to its 60 rows; the corners are black.
TEST_F(CropTool, CircularCutBlackensOutsideTheDisc) {
  fx.AttachCrop(*image, 0);
  dialogs->QueueMessageBoxAnswer(TDialogs::IDYES);
  ClickAt(30, 40);
  ClickAt(130, 100);
  const Bitmap24 cut = Shown();
  ASSERT_EQ(cut.Width(), 100);
  ASSERT_EQ(cut.Height(), 60);
  // Centre (80, 70) in picture coordinates, r² = 2500.
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) {
      const int dx = 80 - (x + 30), dy = 70 - (y + 40);
      const uint32_t want = dx * dx + dy * dy > 2500 ? 0 : original.Pixel(x + 30, y + 40);
      ASSERT_EQ(cut.Pixel(x, y), want) << x << "," << y;
    }
  for (auto [x, y] : {std::pair{0, 0}, {99, 0}, {0, 59}, {99, 59}}) EXPECT_EQ(cut.Pixel(x, y), 0u);
  EXPECT_NE(cut.Pixel(50, 30), 0u);
  EXPECT_NE(cut.Pixel(0, 30), 0u);  // (30, 70): 50 from the centre, on the circle
}

// No leaves the picture as it was (bar the crosshair, which erases), resets
// the corners and still runs the click handler.
TEST_F(CropTool, AnsweringNoCutsNothing) {
  dialogs->QueueMessageBoxAnswer(TDialogs::IDNO);
  ClickAt(10, 10);
  EXPECT_EQ(SecondCorner(60, 50), 1);
  EXPECT_EQ(dialogs->Boxes.size(), 1u);
  ExpectReset();
  fx.EraseCrosshair();
  EXPECT_TRUE(Shown() == original);
}

// Two clicks on one point, or on one row or column, select no area: nothing
// is asked, nothing is cut (the picture never becomes empty), the marks go.
TEST_F(CropTool, SelectionWithoutAreaCutsNothing) {
  struct Case { int ax, ay, bx, by; };
  dialogs->QueueMessageBoxAnswer(TDialogs::IDYES);
  for (const Case c : {Case{40, 40, 40, 40}, Case{40, 10, 40, 90}, Case{10, 40, 90, 40}}) {
    ClickAt(c.ax, c.ay);
    EXPECT_EQ(SecondCorner(c.bx, c.by), 1);
    EXPECT_TRUE(dialogs->Boxes.empty());
    ExpectReset();
    fx.EraseCrosshair();
    EXPECT_TRUE(Shown() == original);
    dialogs->ClearRecords();
  }
}

// With one corner chosen the picture carries its mark; resetting the tool
// (as the window does before it takes the picture) removes every line.
// Attaching again changes the mode but keeps the chosen corner.
TEST_F(CropTool, ResetRemovesTheFirstCornersMark) {
  ClickAt(50, 30);
  Move(70, 80);
  Bitmap24 marked = Shown();
  EXPECT_EQ(marked.Pixel(5, 30), Inverted(original.Pixel(5, 30)));  // the corner's mark
  EXPECT_EQ(marked.Pixel(5, 80), Inverted(original.Pixel(5, 80)));  // the crosshair

  fx.AttachCrop(*image, 0);
  EXPECT_EQ(fx.CropMode, 0);
  EXPECT_EQ(fx.CropPoint1.X, 50);

  fx.ResetCrop();
  ExpectReset();
  EXPECT_FALSE(fx.Crosshair.IsSet());
  EXPECT_TRUE(Shown() == original);
}

// Any button marks a corner; an empty control ignores the tool.
TEST_F(CropTool, AnyButtonAndEmptyPicture) {
  dialogs->QueueMessageBoxAnswer(TDialogs::IDYES);
  ClickAt(10, 20, Qt::RightButton);
  ClickAt(30, 50, Qt::MiddleButton);
  EXPECT_EQ(Shown().Width(), 20);
  EXPECT_EQ(Shown().Height(), 30);

  image->ClearPicture();
  ClickAt(5, 5);
  Move(6, 6);
  EXPECT_FALSE(fx.CropPoint1.IsSet());
  EXPECT_FALSE(fx.Crosshair.IsSet());
  EXPECT_TRUE(image->Picture().Empty());
}

// The cut alone: pixels outside the source are black, selections without
// area give an empty bitmap.
TEST(CropBitmap, EdgesAndEmptySelections) {
  const Bitmap24 src = Pattern(10, 10);
  const Bitmap24 part = TEffects::CropBitmap(src, 8, 8, 12, 12, 1);
  ASSERT_EQ(part.Width(), 4);
  EXPECT_EQ(part.Pixel(1, 1), src.Pixel(9, 9));
  EXPECT_EQ(part.Pixel(2, 2), 0u);
  EXPECT_TRUE(TEffects::CropBitmap(src, 3, 3, 3, 8, 1).Empty());
  EXPECT_TRUE(TEffects::CropBitmap(src, 5, 5, 2, 8, 0).Empty());
}
