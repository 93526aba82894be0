// Text layout and drawing, and the graphic wrappers (bitmap, recorded
// picture, pixel capabilities, outside stream).
#include "engine/core/GisDefs.h"
#include "engine/core/GisGraphics.h"
#include "engine/core/GisPaths.h"

#include <gtest/gtest.h>

#include <QImage>

#include "platform/qt/GdiQt.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/TestFiles.h"

namespace fs = std::filesystem;
using namespace core_test;

namespace {

// Every character 10 pixels wide (wide ones 30), lines 20 pixels high.
struct FixedMeasure : TGIS_TextMeasure {
  // Widths are given per character (char32_t), so the layout decodes UTF-8 before measuring; every
  // case below can be traced as 10 pixels a character, 30 for 'W'.
  double CharWidth(char32_t c) const override { return c == U'W' ? 30 : 10; }
  int32_t LineHeight() const override { return 20; }
};

// Start and Length are byte offsets into s, not character counts. LayoutPositions checks this: two
// two-byte characters give Length 4.
std::vector<std::string> texts(const std::string& s, const std::vector<TGIS_TextLine>& lines) {
  std::vector<std::string> out;
  for (auto& l : lines) out.push_back(s.substr(l.Start, l.Length));
  return out;
}

// The folder is made canonical so the expected path in BitmapKeepsItsSource is written the same
// way as a path built from the current directory.
fs::path tempDir(const std::string& name) { return fs::canonical(freshDir(name)); }

// Only the low 24 bits are compared, so the alpha byte is ignored. A null area means the whole
// image. QRect's bottom and right are inclusive, hence the <= bounds.
int countColor(const QImage& img, QRgb c, QRect area = QRect()) {
  if (area.isNull()) area = img.rect();
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) == (c & 0xFFFFFF)) ++n;
  return n;
}

// The box is the union of one-pixel rectangles for every pixel that differs from the background.
// It stays null when nothing was drawn, which the callers assert against.
QRect inkBox(const QImage& img, QRgb background) {
  QRect box;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF)) box |= QRect(x, y, 1, 1);
  return box;
}

}  // namespace

TEST(DrawText, LayoutWrapsAtBlanksAndBreaks) {
  FixedMeasure m;
  struct Case {
    std::string text;
    int32_t width, alignment;
    std::vector<std::string> lines;
  };
  // Worked case for alignment 1 at width 75: "aaa bbb" is 70 and adding " ccc" would reach 110, so
  // the cut falls at the second blank. For "word   " at width 60, "word" plus two blanks is
  // exactly 60 and a third blank would be 70.
  const Case cases[] = {
      {"aaa bbb ccc", 75, 1, {"aaa bbb", "ccc"}},
      {"aaa bbb ccc", 75, 0, {"aaa bbb"}},
      {"aaa bbb ccc", 75, 4, {"aaa bbb ccc"}},
      {"ab cd\r\nef\ngh", 20, 4, {"ab cd"}},  // Follow: one unwrapped line, up to the break
      {"ab\r\ncd", 100, 0, {"ab"}},
      {"ab\r\ncd\ref\ngh", 100, 1, {"ab", "cd", "ef", "gh"}},
      {"a\n\nb", 100, 1, {"a", "", "b"}},
      {"a\n  b", 100, 1, {"a", "b"}},
      {"word   \r\nnext", 60, 1, {"word  ", "next"}},  // blanks and one break after the cut go
      {"abcdefgh", 35, 1, {"abc", "def", "gh"}},       // no blank: cut before the overflow
      {"aWb", 20, 1, {"a", "W", "b"}},                 // wider than the box: alone on its line
      {" lead", 30, 1, {" le", "ad"}},                 // a blank at the very start does not count
      {"", 50, 1, {}},
  };
  for (auto& c : cases)
    EXPECT_EQ(texts(c.text, GisLayoutText(c.text, m, c.width, c.alignment)), c.lines) << c.text;
}

// Centred: (75 - 70) / 2 = 2.5 becomes 2, and (75 - 30) / 2 = 22.5 becomes 22. Right-aligned: 75 -
// 70 = 5 and 75 - 30 = 45. The second line's Y equals one LineHeight of 20.
TEST(DrawText, LayoutPositions) {
  FixedMeasure m;
  auto centred = GisLayoutText("aaa bbb ccc", m, 75, 2);
  ASSERT_EQ(centred.size(), 2u);
  EXPECT_EQ(centred[0].X, 2);
  EXPECT_EQ(centred[1].X, 22);
  EXPECT_EQ(centred[1].Y, 20);
  auto right = GisLayoutText("aaa bbb ccc", m, 75, 3);
  EXPECT_EQ(right[0].X, 5);
  EXPECT_EQ(right[1].X, 45);
  EXPECT_EQ(right[1].Width, 30);
  // UTF-8 text is laid out by characters, not bytes.
  auto u = GisLayoutText("\xC3\xA9\xC3\xA9\xC3\xA9", m, 25, 1);
  ASSERT_EQ(u.size(), 2u);
  EXPECT_EQ(u[0].Length, 4u);
}

// At width 95 a line holds 9 characters (90 pixels). 100000 / 9 = 11111.1, which needs 11112
// lines. The two-second limit covers both layouts together.
TEST(DrawText, LongTextWithoutBlanksEndsQuickly) {
  FixedMeasure m;
  std::string s(100000, 'x');
  auto t0 = std::chrono::steady_clock::now();
  auto lines = GisLayoutText(s, m, 95, 1);
  EXPECT_EQ(lines.size(), 11112u);
  auto zero = GisLayoutText(s, m, 0, 1);  // a box of no width: one character a line
  EXPECT_EQ(zero.size(), s.size());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

// With the last argument false, DrawText only measures and rewrites the rectangle to the area
// used. Traced: lines of 70 and 30 pixels give right 10 + 70 = 80 and bottom 20 + 2 * 20 = 60.
// Alignment 0 keeps one 110-pixel line, giving right 120 and bottom 40.
TEST(DrawText, MeasuringGivesTheUsedRectangle) {
  FixedMeasure m;
  TGIS_TextCanvas canvas;
  canvas.Measure = &m;
  TRect r{10, 20, 85, 100};
  DrawText(canvas, "aaa bbb ccc", r, 1, 0, 0, false, false);
  EXPECT_EQ(r, (TRect{10, 20, 80, 60}));
  TRect single{10, 20, 30, 100};
  DrawText(canvas, "aaa bbb ccc", single, 0, 0, 0, false, false);  // no width limit
  EXPECT_EQ(single, (TRect{10, 20, 120, 40}));
  // Follow measures one line, unwrapped, and stops at the first line break.
  TRect follow{10, 20, 30, 100};
  DrawText(canvas, "aaa bbb\r\nccc ddd eee", follow, 4, 0, 0, false, false);
  EXPECT_EQ(follow, (TRect{10, 20, 80, 40}));
}

// Colours here keep red in the low byte, so PenColor 0x0000FF is read back as qRgb(255, 0, 0).
// With the outline flag (sixth argument) false, no red may appear. The text fits two 20-pixel
// lines, so everything below y 40 must stay white.
TEST(DrawText, DrawingStopsAtTheBottomAndOutlines) {
  FixedMeasure m;
  QImage img(120, 80, QImage::Format_RGB32);
  img.fill(Qt::white);
  gdi::QtBackend p(&img);
  TGIS_TextCanvas canvas;
  canvas.Surface = &p;
  canvas.Measure = &m;
  canvas.Font.Face = "DejaVu Sans";
  canvas.Font.Height = -12;
  canvas.FontColor = 0x000000;
  canvas.PenColor = 0x0000FF;
  TRect r{0, 0, 75, 45};  // room for two lines of 20
  DrawText(canvas, "aaa bbb ccc ddd", r, 1, 0, 0, false, true);
  p.Flush();
  EXPECT_GT(countColor(img, qRgb(0, 0, 0), QRect(0, 0, 120, 40)), 0);
  EXPECT_EQ(countColor(img, qRgb(0, 0, 0), QRect(0, 41, 120, 39)), 0);
  EXPECT_EQ(countColor(img, qRgb(255, 0, 0)), 0);

  // Both the scalable and the bitmap font path must draw an outline of pen colour around black
  // glyphs.
  for (bool bitmapFont : {false, true}) {
    QImage halo(120, 40, QImage::Format_RGB32);
    halo.fill(Qt::white);
    gdi::QtBackend q(&halo);
    canvas.Surface = &q;
    canvas.BitmapFont = bitmapFont;
    canvas.PixelsPerInch = 192;  // outline of width 2
    TRect hr{5, 5, 115, 35};
    DrawText(canvas, "Hi", hr, 1, 0, 0, true, true);
    q.Flush();
    EXPECT_GT(countColor(halo, qRgb(255, 0, 0)), 20) << bitmapFont;
    EXPECT_GT(countColor(halo, qRgb(0, 0, 0)), 5) << bitmapFont;
  }
}

// Follow alignment draws one line starting at the rectangle's left edge, x 40. With both angles at
// a quarter turn, the ink box must run downward and stay at or left of x 41.
TEST(DrawText, SecondAngleTurnsLinesClockwise) {
  QImage img(80, 80, QImage::Format_RGB32);
  img.fill(Qt::white);
  gdi::QtBackend p(&img);
  TGIS_TextCanvas canvas;
  canvas.Surface = &p;
  canvas.Font.Face = "DejaVu Sans";
  canvas.Font.Height = -12;
  TRect r{40, 5, 80, 80};
  DrawText(canvas, "MMMM", r, 4, M_PI / 2, M_PI / 2, false, true);
  p.Flush();
  QRect box = inkBox(img, qRgb(255, 255, 255));
  ASSERT_FALSE(box.isNull());
  EXPECT_GT(box.height(), 2 * box.width());  // runs downwards
  EXPECT_LE(box.right(), 41);                // clockwise: the glyphs lie left of the start
}

// One real-font picture, checked by eye once and kept as a golden image
// (UPDATE_GOLDENS=1 writes it again).
TEST(DrawText, GoldenPicture) {
  // Up to 40 of the 120 * 64 = 7680 pixels may differ. With UPDATE_GOLDENS set, the image is saved
  // first and then compared against itself. On a failing run, the actual picture is written to the
  // binary folder for inspection.
  QImage img(120, 64, QImage::Format_RGB32);
  img.fill(qRgb(40, 90, 160));
  gdi::QtBackend p(&img);
  TGIS_TextCanvas canvas;
  canvas.Surface = &p;
  canvas.Font.Face = "DejaVu Sans";
  canvas.Font.Height = -14;
  canvas.FontColor = 0x000000;
  canvas.PenColor = 0x00FFFF;
  TRect r{4, 4, 116, 60};
  DrawText(canvas, "Colony count 42", r, 2, 0, 0, true, true);
  p.Flush();
  std::string golden = std::string(CC_TEST_DATA) + "/core2/drawtext_golden.png";
  if (getenv("UPDATE_GOLDENS")) {
    ASSERT_TRUE(img.save(QString::fromStdString(golden)));
  }
  QImage want(QString::fromStdString(golden));
  ASSERT_FALSE(want.isNull()) << golden;
  want = want.convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(want.size(), img.size());
  int differ = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) != (want.pixel(x, y) & 0xFFFFFF)) ++differ;
  if (differ > 40) img.save(QString::fromStdString(std::string(CC_BINARY_DIR) + "/drawtext_actual.png"));
  EXPECT_LE(differ, 40);
}

// A relative name is resolved against the current directory at load time, and the recorded path is
// absolute. The directory is restored right after the load so that later tests see the usual one.
// Assign carries the path, while loading from a stream clears it.
TEST(GraphicWrappers, BitmapKeepsItsSource) {
  fs::path d = tempDir("bitmap");
  QImage img(4, 3, QImage::Format_RGB32);
  img.fill(Qt::green);
  ASSERT_TRUE(img.save(QString::fromStdString((d / "g.png").string())));
  std::string saved = GetCurrentDirEx();
  ASSERT_TRUE(SetCurrentDirEx(d.string()));
  TGIS_Bitmap b;
  b.LoadFromFile("g.png");
  SetCurrentDirEx(saved);
  EXPECT_EQ(b.getPath(), (d / "g.png").string());
  TGIS_Bitmap c;
  c.Assign(b);
  EXPECT_EQ(c.getPath(), b.getPath());
  TMemoryStream ms;
  ms.LoadFromFile((d / "g.png").string());
  b.LoadFromStream(ms);
  EXPECT_EQ(b.getPath(), "");
  EXPECT_EQ(b.getWidth(), 4);
  TMemoryStream junk;
  junk.Write("not a picture", 13);
  junk.setPosition(0);
  EXPECT_THROW(b.LoadFromStream(junk), EGIS_Exception);
  EXPECT_THROW(b.LoadFromFile((d / "missing.png").string()), EStreamError);
}

// getCanvas creates the recording canvas on first use. SetWidth and SaveToFile post what was drawn
// and drop that canvas, and a later getCanvas starts a new one. The replayed red square covers
// 0..10, so pixel (5, 5) must be red.
TEST(GraphicWrappers, MetafileRecordsAndPosts) {
  fs::path d = tempDir("metafile");
  TGIS_Metafile mf;
  mf.SetWidth(50);
  mf.SetHeight(40);
  gdi::BrushDesc red;
  red.Colour = 0x0000FF;
  mf.getCanvas()->FillRect({0, 0, 10, 10}, red);
  EXPECT_TRUE(mf.hasCanvas());
  mf.SetWidth(60);  // posts the drawing so far
  EXPECT_FALSE(mf.hasCanvas());
  EXPECT_GT(mf.getPicture().Size(), 0u);
  QImage replay(50, 40, QImage::Format_RGB32);
  replay.fill(Qt::white);
  {
    gdi::QtBackend p(&replay);
    p.DrawPicture(mf.getPicture(), {0, 0, 50, 40});
  }
  EXPECT_EQ(replay.pixel(5, 5) & 0xFFFFFF, 0xFF0000u);
  mf.getCanvas();
  EXPECT_TRUE(mf.hasCanvas());
  mf.SaveToFile((d / "m.pic").string());  // saving posts first
  EXPECT_FALSE(mf.hasCanvas());
  TGIS_Metafile other;
  other.Assign(mf);
  EXPECT_EQ(other.getWidth(), 60);
  // Windows metafiles cannot be read here.
  std::ofstream(d / "x.wmf") << "\xD7\xCD\xC6\x9A";
  EXPECT_THROW(other.LoadFromFile((d / "x.wmf").string()), EGIS_Exception);
}

// CreateCopy must carry each of the four constructor values into the new object.
TEST(GraphicWrappers, PixelCapabilitiesCopy) {
  TGIS_PixelCapabilities c(pf24bit, true, 100, gisCompressionTypeLZW);
  auto copy = c.CreateCopy();
  EXPECT_EQ(copy->getPixelFormat(), pf24bit);
  EXPECT_TRUE(copy->getFlag());
  EXPECT_EQ(copy->getSubFormat(), 100);
  EXPECT_EQ(copy->getCompression(), gisCompressionTypeLZW);
}

// The fake serves at most the bytes left: 8 are asked for and 5 remain, so Read returns 5. Seek
// ignores the origin and reports the new position. Write always returns a negative status, which
// the wrapper must raise as EOleError.
TEST(GraphicWrappers, OleStreamForwardsAndRaises) {
  struct Fake : IGIS_Stream {
    std::string data = "hello";
    int64_t pos = 0;
    int32_t Read(void* b, uint32_t n, uint32_t* done) override {
      uint32_t k = uint32_t(std::min<int64_t>(n, int64_t(data.size()) - pos));
      memcpy(b, data.data() + pos, k);
      pos += k;
      *done = k;
      return 0;
    }
    int32_t Write(const void*, uint32_t, uint32_t*) override { return int32_t(0x80030005); }
    int32_t Seek(int64_t off, int32_t, uint64_t* np) override {
      pos = off;
      *np = uint64_t(pos);
      return 0;
    }
  };
  TGIS_OleStream s(std::make_shared<Fake>());
  char buf[8];
  EXPECT_EQ(s.Read(buf, 8), 5);
  EXPECT_EQ(s.Seek(1, soBeginning), 1);
  EXPECT_THROW(s.Write("x", 1), EOleError);
}

// The same four-stroke text is drawn upright and with the first angle at a quarter turn, keeping
// the line itself horizontal. The two ink boxes are then compared: turning the characters should
// flatten the box without shrinking its width below half.
TEST(DrawText, FirstAngleTurnsTheCharacters) {
  auto draw = [](double angle) {
    QImage img(120, 60, QImage::Format_RGB32);
    img.fill(Qt::white);
    gdi::QtBackend p(&img);
    TGIS_TextCanvas canvas;
    canvas.Surface = &p;
    canvas.Font.Face = "DejaVu Sans";
    canvas.Font.Height = -14;
    TRect r{10, 20, 120, 60};
    DrawText(canvas, "IIII", r, 4, angle, 0, false, true);
    p.Flush();
    return inkBox(img, qRgb(255, 255, 255));
  };
  QRect upright = draw(0), turned = draw(M_PI / 2);
  ASSERT_FALSE(upright.isNull());
  ASSERT_FALSE(turned.isNull());
  // Upright strokes are tall; turned a quarter they lie flat along the line.
  EXPECT_GT(upright.height(), 8);
  EXPECT_LT(turned.height(), upright.height() / 2 + 2);
  EXPECT_GE(turned.width(), upright.width() / 2);
}
