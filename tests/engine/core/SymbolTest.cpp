// Symbols: the shared list (keys and kinds), hot spots, preparation,
// positions and orientation, font and picture drawing through the recording
// backend.
#include "engine/core/GisSymbol.h"

#include "engine/core/GisCore.h"
#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisPaths.h"
#include "platform/Limits.h"
#include "platform/GdiRecorder.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using core_test::freshDir;
using core_test::writeFile;

// A viewer at 96 pixels per inch drawing on a recording surface.
struct SymbolFixture {
  gdi::RecorderBackend rec;
  TGIS_GDI gdi{rec};
  TGIS_SymbolViewer viewer;
  SymbolFixture() { viewer.Canvas = &gdi; }
  std::vector<gdi::RecordedOp> ops(const std::string& name) const {
    std::vector<gdi::RecordedOp> out;
    for (const auto& o : rec.Ops)
      if (o.Name == name) out.push_back(o);
    return out;
  }
};

// Makes the current folder the given one while it lives.
struct InFolder {
  std::string saved;
  explicit InFolder(const fs::path& dir) : saved(GetCurrentDirEx()) {
    SetCurrentDirEx(dir.string());
  }
  ~InFolder() { SetCurrentDirEx(saved); }
};

std::string writePicture(const fs::path& p, int32_t w, int32_t h) {
  TGIS_Bitmap bmp;
  gdi::Image img(w, h, 0xFFFFFFFFu);
  img.Row(h - 1)[0] = 0xFF00FF00u;
  bmp.setImage(img);
  bmp.SaveToFile(p.string());
  return p.string();
}

}  // namespace

TEST(Symbol, ListKeysAndKinds) {
  TGIS_SymbolList list;
  EXPECT_EQ(list.Prepare(""), nullptr);

  struct Case {
    const char* Name;
    const char* Face;
    int Char;
    TFontStyles Styles;
  } fonts[] = {
      {"Wingdings:74", "Wingdings", 74, 0},
      {"Wingdings:J", "Wingdings", 74, 0},
      {"Arial:AB", "Arial", 0, 0},
      {"Arial", "Arial", 0, 0},
      {"Arial:330", "Arial", 330 & 0xFF, 0},
      {"Arial:65:BOLD:italic", "Arial", 65, TFontStyles(GisFontStyleBit(fsBold) |
                                                        GisFontStyleBit(fsItalic))},
  };
  for (const auto& c : fonts) {
    SCOPED_TRACE(c.Name);
    auto* f = dynamic_cast<TGIS_SymbolFont*>(list.Prepare(c.Name));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getFont().getName(), c.Face);
    EXPECT_EQ(f->getChar(), c.Char);
    EXPECT_EQ(f->getFont().getStyle(), c.Styles);
  }
  // Keys compare without case.
  EXPECT_EQ(list.Prepare("WINGDINGS:74"), list.Prepare("Wingdings:74"));

  auto* line = dynamic_cast<TGIS_SymbolLine*>(list.Prepare("<[8T 4W]>"));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->Pattern, (std::vector<int32_t>{8, -4}));

  // A missing picture or CGM gives none, and nothing is kept.
  const size_t before = list.Count();
  EXPECT_EQ(list.Prepare("/nonexistent/folder/pin.bmp"), nullptr);
  EXPECT_EQ(list.Prepare("/nonexistent/folder/sign.cgm"), nullptr);
  EXPECT_EQ(list.Count(), before);
}

TEST(Symbol, PicturesByPathWithTheirOwnCase) {
  auto dir = freshDir("symbol-pictures");
  writePicture(dir / "Pin.bmp", 20, 10);
  InFolder in(dir);
  TGIS_SymbolList list;

  auto* p = dynamic_cast<TGIS_SymbolPicture*>(list.Prepare("Pin.bmp"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->getName(), (dir / "Pin.bmp").string());  // opened under its own case
  EXPECT_EQ(p->getNaturalSize(), 10);
  EXPECT_TRUE(p->getTransparent());
  // The same relative name, or the name in another case, is the same symbol.
  EXPECT_EQ(list.Prepare("Pin.bmp"), p);
  EXPECT_EQ(list.Prepare((dir / "PIN.BMP").string()), p);
  EXPECT_EQ(TGIS_SymbolList::KeyOf("Pin.bmp"), TGIS_SymbolList::KeyOf((dir / "PIN.BMP").string()));

  // "?no" makes the picture opaque; the key keeps the flag.
  auto* opaque = dynamic_cast<TGIS_SymbolPicture*>(list.Prepare("Pin.bmp?no"));
  ASSERT_NE(opaque, nullptr);
  EXPECT_NE(opaque, p);
  EXPECT_FALSE(opaque->getTransparent());
  EXPECT_FALSE(opaque->getPicture().getImage().HasAlpha);
  std::string key = (dir / "Pin.bmp?no").string();
  for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(TGIS_SymbolList::KeyOf("Pin.bmp?no"), key);
  // The transparent one is clear where it has its bottom-left colour.
  const gdi::Image& img = p->getPicture().getImage();
  EXPECT_TRUE(img.HasAlpha);
  EXPECT_EQ(img.Row(9)[0] >> 24, 0u);
  EXPECT_EQ(img.Row(0)[0] >> 24, 0xFFu);

  // A name that cannot be made now is tried again later.
  EXPECT_EQ(list.Prepare("Later.bmp"), nullptr);
  writePicture(dir / "Later.bmp", 4, 4);
  EXPECT_NE(list.Prepare("Later.bmp"), nullptr);
}

TEST(Symbol, PicturesOnlyFromRegularFilesOfASymbolsSize) {
  auto dir = freshDir("symbol-picture-files");
  TGIS_SymbolList list;
  // A FIFO would block a plain open: it is refused at once.
  const std::string fifo = (dir / "pipe.bmp").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(list.Prepare(fifo), nullptr);
  // A folder named like a picture, and a file above the cap.
  fs::create_directories(dir / "folder.png");
  EXPECT_EQ(list.Prepare((dir / "folder.png").string()), nullptr);
  const fs::path big = dir / "big.bmp";
  writePicture(big, 2, 2);
  fs::resize_file(big, cc::limits::MaxSymbolFileBytes + 1);
  EXPECT_EQ(list.Prepare(big.string()), nullptr);
  // A picture larger than a symbol's (only its header is there).
  {
    std::string h = "BM";
    auto le32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) h.push_back(char((v >> (8 * i)) & 0xFF));
    };
    auto le16 = [&](uint16_t v) {
      h.push_back(char(v & 0xFF));
      h.push_back(char(v >> 8));
    };
    le32(54 + 5000u * 4000u * 3u), le32(0), le32(54);
    le32(40), le32(5000), le32(4000), le16(1), le16(24), le32(0), le32(0);
    le32(2835), le32(2835), le32(0), le32(0);
    h += std::string(64, '\0');
    writeFile(dir / "huge.bmp", h);
    EXPECT_EQ(list.Prepare((dir / "huge.bmp").string()), nullptr);
  }
  // Content that is no picture.
  writeFile(dir / "text.bmp", "not a picture");
  EXPECT_EQ(list.Prepare((dir / "text.bmp").string()), nullptr);
  EXPECT_EQ(list.Count(), 0u);
}

TEST(Symbol, HotSpotMovesTheAnchorBeforeRotation) {
  auto dir = freshDir("symbol-hotspot");
  const std::string pic = writePicture(dir / "pin.bmp", 20, 20);
  writeFile(dir / "pin.bmp.ini", "[RodadUVO Symbol]\r\nCenter.X=50\r\nCenter.Y=-25\r\n");
  SymbolFixture f;
  TGIS_SymbolList list;
  auto* p = list.Prepare(pic);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->getCenterX(), 50);
  EXPECT_EQ(p->getCenterY(), -25);
  p->Prepare(&f.viewer, -20, 0, 0, 0.7, 0, gisLabelPositionMiddleCenter, nullptr);
  EXPECT_EQ(p->getPreparedSize(), 20);
  EXPECT_EQ(p->getOffsetX(), 10);  // a picture is never turned
  EXPECT_EQ(p->getOffsetY(), -5);

  // Turned with a font symbol: the hot spot turns with it.
  InFolder in(dir);
  writeFile(dir / "Face:J.ini", "[RodadUVO Symbol]\nCenter.X=50\n");
  auto* s = list.Prepare("Face:J");
  ASSERT_NE(s, nullptr);
  s->Prepare(&f.viewer, -20, 0, 0, M_PI / 2, 0, gisLabelPositionMiddleCenter, nullptr);
  // Width 10, height 20: size 20, so 10 pixels right, then a quarter turn.
  EXPECT_EQ(s->getOffsetX(), 0);
  EXPECT_EQ(s->getOffsetY(), 10);

  // A hot spot that is no number makes no symbol.
  writeFile(dir / "bad.bmp.ini", "[RodadUVO Symbol]\nCenter.X=abc\n");
  writePicture(dir / "bad.bmp", 2, 2);
  EXPECT_EQ(list.Prepare((dir / "bad.bmp").string()), nullptr);
}

TEST(Symbol, PositionsAndTheirTurn) {
  SymbolFixture f;
  TGIS_SymbolFont s("Face:J");
  // The recorder's characters are 10 wide and 20 high.
  struct Case {
    TGIS_LabelPosition Pos;
    int32_t X, Y;
  } cases[] = {
      {gisLabelPositionUpLeft, -5, -10},   {gisLabelPositionUpCenter, 0, -10},
      {gisLabelPositionUpRight, 5, -10},   {gisLabelPositionMiddleLeft, -5, 0},
      {gisLabelPositionMiddleCenter, 0, 0}, {gisLabelPositionMiddleRight, 5, 0},
      {gisLabelPositionDownLeft, -5, 10},  {gisLabelPositionDownCenter, 0, 10},
      {gisLabelPositionDownRight, 5, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.Pos));
    s.Prepare(&f.viewer, -16, 0, 0, 0, 0, c.Pos, nullptr);
    EXPECT_EQ(s.getPreparedWidth(), 10);
    EXPECT_EQ(s.getPreparedHeight(), 20);
    EXPECT_EQ(s.getPreparedSize(), 20);
    EXPECT_EQ(s.getOffsetX(), c.X);
    EXPECT_EQ(s.getOffsetY(), c.Y);
    // A quarter turn clockwise on the screen: (x, y) becomes (-y, x).
    s.Prepare(&f.viewer, -16, 0, 0, M_PI / 2, 0, c.Pos, nullptr);
    EXPECT_EQ(s.getOffsetX(), -c.Y);
    EXPECT_EQ(s.getOffsetY(), c.X);
  }
  // The flow position keeps what was there.
  s.Prepare(&f.viewer, -16, 0, 0, 0, 0, gisLabelPositionDownRight, nullptr);
  s.Prepare(&f.viewer, -16, 0, 0, 0, 0, gisLabelPositionFlow, nullptr);
  EXPECT_EQ(s.getOffsetX(), 5);
  EXPECT_EQ(s.getOffsetY(), 10);
}

TEST(Symbol, PreparationSizesAndTwips) {
  SymbolFixture f;
  EXPECT_EQ(f.viewer.TwipsToPixels(0), 0);
  EXPECT_EQ(f.viewer.TwipsToPixels(-7), 7);
  EXPECT_EQ(f.viewer.TwipsToPixels(8), 1);     // less than a pixel counts as one
  EXPECT_EQ(f.viewer.TwipsToPixels(1440), 96);
  EXPECT_EQ(f.viewer.TwipsToPixels(225), 15);
  EXPECT_EQ(f.viewer.PixelsToTwips(16), 240);

  TGIS_SymbolFont s("Face:J");
  // 16 pixels at 96 per inch: 240 twips, a 12-point font.
  s.Prepare(&f.viewer, -16, 0, 0, 0, 0, gisLabelPositionMiddleCenter, nullptr);
  EXPECT_EQ(s.getPixelSize(), 16);
  EXPECT_EQ(f.gdi.Font.getSize(), 12);
  EXPECT_EQ(f.gdi.Font.getName(), "Face");
  // The symbol's font is the one sized.
  EXPECT_EQ(s.getFont().getSize(), 12);
  EXPECT_EQ(s.getFont().getName(), "Face");
  s.Prepare(&f.viewer, -1, 0, 0, 0, 0, gisLabelPositionMiddleCenter, nullptr);
  EXPECT_EQ(f.gdi.Font.getSize(), 2);  // never below 2 points
  EXPECT_EQ(s.getFont().getSize(), 2);
  // Twips: 300 twips at 96 per inch are 20 pixels; the gap likewise.
  s.Prepare(&f.viewer, 300, 0, 0, 0, 150, gisLabelPositionMiddleCenter, nullptr);
  EXPECT_EQ(s.getPixelSize(), 20);
  EXPECT_EQ(s.getGap(), 10);
  EXPECT_EQ(s.getScale(), 20);  // natural size 1

  // Size 0: nothing drawn.
  s.Prepare(&f.viewer, 0, 0, 0, 0, 0, gisLabelPositionMiddleCenter, nullptr);
  EXPECT_EQ(s.getPixelSize(), 0);
  EXPECT_EQ(s.getScale(), 0);
  f.rec.Ops.clear();
  s.Draw(100, 100);
  EXPECT_TRUE(f.rec.Ops.empty());

  // Colours are made safe (pure black is not drawn as "none").
  s.Prepare(&f.viewer, -16, 0, 0xFF, 0, 0, gisLabelPositionMiddleCenter, nullptr);
  EXPECT_EQ(s.getColor1(), 0x010101u);
  EXPECT_EQ(s.getColor2(), 0xFFu);
  EXPECT_EQ(s.realizeColor1(0x123456), 0x010101u);
  s.Prepare(&f.viewer, -16, GIS_RENDER_COLOR, GIS_RENDER_COLOR, 0, 0,
            gisLabelPositionMiddleCenter, nullptr);
  EXPECT_EQ(s.realizeColor1(0x123456), 0x123456u);
  EXPECT_EQ(s.realizeColor2(0x654321), 0x654321u);
}

TEST(Symbol, FontOrientationFollowsAngleAndViewer) {
  SymbolFixture f;
  TGIS_SymbolFont s("Face:J");
  struct Case {
    double Viewer, Angle;
    int32_t Orientation;
  } cases[] = {
      {M_PI / 2, 0, 2700}, {0, 0, 0}, {0, M_PI / 2, 2700}, {0, -M_PI / 2, 900}, {0, M_PI / 6, 3300},
  };
  for (const auto& c : cases) {
    f.viewer.RotationAngle = c.Viewer;
    s.Prepare(&f.viewer, -16, 0, 0, c.Angle, 0, gisLabelPositionMiddleCenter, nullptr);
    EXPECT_EQ(f.gdi.Font.getOrientation(), c.Orientation) << c.Viewer << " " << c.Angle;
  }
}

TEST(Symbol, FontDrawsItsCharacterCentredWithAnOutline) {
  SymbolFixture f;
  TGIS_SymbolFont s("Face:74");
  s.Prepare(&f.viewer, -16, 0x0000FF, 0x00FF00, 0, 0, gisLabelPositionMiddleCenter, nullptr);
  f.rec.Ops.clear();
  s.Draw(100, 100);
  auto texts = f.ops("TextOut");
  ASSERT_EQ(texts.size(), 5u);
  // Origin bottom-left: 100 - 10/2, 100 + 20/2.
  const gdi::Point outline[] = {{94, 110}, {96, 110}, {95, 109}, {95, 111}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(texts[i].Points[0], outline[i]);
    EXPECT_EQ(texts[i].TextColor, 0x00FF00u);
  }
  EXPECT_EQ(texts[4].Points[0], (gdi::Point{95, 110}));
  EXPECT_EQ(texts[4].TextColor, 0x0000FFu);
  for (const auto& t : texts) {
    EXPECT_EQ(t.Text, "J");
    EXPECT_EQ(t.TextAlign, gdi::TA_BOTTOM);
    EXPECT_EQ(t.BkMode, gdi::TRANSPARENT);
  }
  EXPECT_EQ(f.rec.GetTextAlign(), gdi::TA_TOP);  // restored

  // Printing thickens the outline by the resolution and adds diagonals.
  f.viewer.Device = gisDeviceDC;
  f.gdi.Font.setPixelsPerInch(192);
  s.Prepare(&f.viewer, -32, 0x0000FF, 0x00FF00, 0, 0, gisLabelPositionMiddleCenter, nullptr);
  f.rec.Ops.clear();
  s.Draw(100, 100);
  EXPECT_EQ(f.ops("TextOut").size(), 2u * 8u + 1u);

  // One colour: no outline. A code above 127 is its Latin-1 character.
  f.viewer.Device = gisDeviceWindow;
  TGIS_SymbolFont high("Face:233");
  high.Prepare(&f.viewer, -16, 0xFF, 0xFF, 0, 0, gisLabelPositionMiddleCenter, nullptr);
  f.rec.Ops.clear();
  high.Draw(0, 0);
  ASSERT_EQ(f.ops("TextOut").size(), 1u);
  EXPECT_EQ(f.ops("TextOut")[0].Text, "\xC3\xA9");
}

TEST(Symbol, PictureDrawsStretchedAroundTheAnchorUnturned) {
  auto dir = freshDir("symbol-picture-draw");
  const std::string pic = writePicture(dir / "p.bmp", 20, 10);
  SymbolFixture f;
  TGIS_SymbolPicture p(pic);
  // 20 pixels high from a 10-pixel picture: scale 2.
  p.Prepare(&f.viewer, -20, 0, 0, 1.0, 0, gisLabelPositionUpLeft, nullptr);
  EXPECT_EQ(p.getScale(), 2);
  EXPECT_EQ(p.getPreparedWidth(), 40);
  EXPECT_EQ(p.getPreparedHeight(), 20);
  EXPECT_EQ(p.getOffsetX(), -20);  // unturned despite the angle
  EXPECT_EQ(p.getOffsetY(), -10);
  f.rec.Ops.clear();
  p.Draw(100, 100);
  auto imgs = f.ops("DrawImage");
  ASSERT_EQ(imgs.size(), 1u);
  EXPECT_EQ(imgs[0].Area, (gdi::Rect{60, 80, 100, 100}));
  p.Unprepare();
}

TEST(Symbol, ProcessListMadeAtStartAndFreedAtEnd) {
  GisCoreInit();
  ASSERT_NE(SymbolList(), nullptr);
  EXPECT_NE(SymbolList()->Prepare("Face:65"), nullptr);
  SymbolList()->ClearCache();
  EXPECT_NE(SymbolList()->Prepare("face:65"), nullptr);
}
