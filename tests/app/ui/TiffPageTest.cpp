// The tools window's TIFF page end to end, headless: grids made by GDAL
// (tests/data/tiffgrids/make_grids.sh) opened through the scripted open
// dialog, coloured by altitude zones, shaded and exported.
#include <QApplication>
#include <QProcess>
#include <QImage>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cstdio>

#include <cmath>
#include <functional>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <algorithm>
#include <string>
#include <vector>

#include "app/ui/Languages.h"
#include "app/ui/Unit4.h"
#include "platform/Picture.h"
#include "app/ui/support/TiffEngineAccess.h"
#include "support/UiFixture.h"

using namespace ui_test;

namespace {

const std::string kGrids = CC_TEST_DATA "/tiffgrids/";

class TiffPageTest : public MainWindowTestBase {
protected:
  TiffPageTest() : MainWindowTestBase("cc_tiffpage") {}

  void SetUp() override {
    MainWindowTestBase::SetUp();
    tiff_test::RegisterLayerFormats();
    tools = std::make_unique<TForm4>(*form);
    tools->show();
    tools->PageControl1->SetActivePageIndex(2);
    QApplication::processEvents();
    dialogs->ClearRecords();
  }

  void TearDown() override {
    tools.reset();
    UnregisterLanguageWindow(4);
    MainWindowTestBase::TearDown();
  }

  void Open(const std::string& file) {
    dialogs->QueueOpenFiles({file});
    tools->Button2->Click();
    QApplication::processEvents();
  }

  TGIS_ViewerWnd* Gis() { return tools->GIS; }
  std::vector<std::string> Zones() { return tiff_test::Zones(Gis()); }
  QImage View() { return tiff_test::View(Gis(), 640, 480); }
  bool Empty() const { return tools->TiffView->IsEmpty(); }
  int Layers() const { return tools->TiffView->LayerCount(); }
  double Zoom() const { return tools->TiffView->Zoom(); }
  QWidget* GisWidget() const { return tools->TiffView->Widget(); }

  void Wheel(QWidget* target, int delta) {
    const QPointF at(20, 20);
    QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
  }

  // The colour drawn at the centre of cell (c, r) of the first layer's
  // n x m grid, in a 640 x 480 view with the shading off.
  QRgb CellColour(const QImage& view, int c, int r, int n, int m) {
    const auto l = tiff_test::LayerExtent(Gis());
    const auto v = tiff_test::VisibleExtent(Gis());
    const double x = l[0] + (c + 0.5) * (l[2] - l[0]) / n;
    const double y = l[3] - (r + 0.5) * (l[3] - l[1]) / m;
    const int px = int((x - v[0]) / (v[2] - v[0]) * view.width());
    const int py = int((v[3] - y) / (v[3] - v[1]) * view.height());
    return view.pixel(px, py) & 0xFFFFFFu;
  }

  // The scale's colours over d positions as the view shows them.
  static std::vector<QRgb> ScaleRgb(const std::string& scale, int d) {
    std::vector<QRgb> out;
    for (uint32_t c : TForm4::ScaleColors(scale, d, d))
      out.push_back(qRgb(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)) & 0xFFFFFFu);
    return out;
  }

  // The 60 x 60 terrain of the void tests as drawn along `scale`: the
  // voids (22, 22), (25, 27) and (0, 0) take none of its colours, the
  // lowest height (1, 0) its first and the highest (59, 59) its last, and
  // the middle of the terrain, (30, 29), about entry `middle`.
  void ExpectTerrainAlongScale(const QImage& view, const std::vector<QRgb>& scale, double middle,
                               double tolerance) {
    for (auto [c, r] : {std::pair{22, 22}, {25, 27}, {0, 0}}) {
      const QRgb px = CellColour(view, c, r, 60, 60);
      EXPECT_EQ(std::find(scale.begin(), scale.end(), px), scale.end())
          << c << "," << r << " " << std::hex << px;
    }
    EXPECT_EQ(CellColour(view, 1, 0, 60, 60), scale.front());
    EXPECT_EQ(CellColour(view, 59, 59, 60, 60), scale.back());
    const auto at = std::find(scale.begin(), scale.end(), CellColour(view, 30, 29, 60, 60));
    ASSERT_NE(at, scale.end());
    EXPECT_NEAR(double(at - scale.begin()), middle, tolerance);
  }

  void ShadingOff() {
    if (tools->ShadowWanted) tools->Button4->Click();
    ASSERT_FALSE(tiff_test::Shadow(Gis()));
  }

  std::unique_ptr<TForm4> tools;
};

TEST(TiffScale, ColoursReadAsRedGreenBlue) {
  struct Case { const char* text; uint32_t colour; };
  for (const Case& c : {Case{"#FF7F00", 0x007FFFu}, {"#00bfbf", 0xBFBF00u}, {"#GG7F00", 0x007F00u},
                        {"#12", 0x000012u}, {"", 0u}, {"#1234567", 0x563412u}})
    EXPECT_EQ(TForm4::ParseScaleColor(c.text), c.colour) << c.text;
  EXPECT_EQ(TForm4::ZoneLine(12, 0x007FFF), "12,12,$007FFF,Ponto12");
  EXPECT_EQ(TForm4::ZoneLine(-3, 0x0A0B0C), "-3,-3,$0A0B0C,Ponto-3");
  // One position: the first and the last colour; spaces around colours.
  EXPECT_EQ(TForm4::ScaleColors(" #010203 | #040506|#070809 ", 1),
            (std::vector<uint32_t>{0x030201, 0x090807}));
  EXPECT_EQ(TForm4::ScaleColors("#FF0000|#0000FF", 3),
            (std::vector<uint32_t>{0x0000FF, 0x7F007F, 0xFF0000}));
}

TEST_F(TiffPageTest, ScaleChoiceDrawsItsPreview) {
  for (int index : {8, 0, 11}) {
    tools->ComboBox3->SetItemIndex(index);
    tools->ComboBox3Change(tools->ComboBox3);
    const std::string scale = TForm4::ColorScales()[size_t(index)].second;
    EXPECT_EQ(ColorScale, scale);
    const Bitmap24 preview = tools->Image3->Picture().ToBitmap();
    ASSERT_EQ(preview.Width(), tools->Image3->width());
    const std::vector<uint32_t> colours = TForm4::ScaleColors(scale, preview.Width());
    for (int x : {0, preview.Width() / 2, preview.Width() - 1})
      for (int y : {0, preview.Height() - 1})
        EXPECT_EQ(preview.Pixel(x, y), colours[size_t(x)]) << index << " " << x;
    EXPECT_EQ(preview.Pixel(0, 0), TForm4::ParseScaleColor(scale.substr(0, 7)));
    EXPECT_EQ(preview.Pixel(preview.Width() - 1, 0),
              TForm4::ParseScaleColor(scale.substr(scale.size() - 7)));
  }
}

TEST_F(TiffPageTest, OpensBothGridsFittedToTheView) {
  for (const char* name : {"grid10.tif", "grid1000.tif"}) {
    Open(kGrids + name);
    ASSERT_TRUE(dialogs->Messages.empty()) << dialogs->Messages.front();
    ASSERT_EQ(Layers(), 1) << name;
    ASSERT_TRUE(tools->TiffView->IsPixel(0)) << name;
    const auto layer = tiff_test::LayerExtent(Gis());
    const auto view = tiff_test::VisibleExtent(Gis());
    // The whole grid is in view, and it fills the view in one direction.
    EXPECT_LE(view[0], layer[0] + 1e-9) << name;
    EXPECT_LE(view[1], layer[1] + 1e-9) << name;
    EXPECT_GE(view[2], layer[2] - 1e-9) << name;
    EXPECT_GE(view[3], layer[3] - 1e-9) << name;
    const double fill = std::max((layer[2] - layer[0]) / (view[2] - view[0]),
                                 (layer[3] - layer[1]) / (view[3] - view[1]));
    EXPECT_GT(fill, 0.95) << name;
  }
  // Opening the second grid replaced the first.
  EXPECT_EQ(tiff_test::GridWidth(Gis()), 1000);
  EXPECT_EQ(tiff_test::MaxValue(Gis()), 1998.0f);
}

// A file that cannot be opened is reported, and the grid open before stays
// open, coloured as it was.
TEST_F(TiffPageTest, OpeningFailuresAreReportedAndKeepTheOpenGrid) {
  Open(kGrids + "grid10.tif");
  tools->Button6->Click();
  const std::vector<std::string> zones = Zones();
  const QImage before = View();
  // A missing file: the message, and the grid stays.
  Open(Tmp("none.tif"));
  ASSERT_EQ(dialogs->Messages.size(), 1u);
  EXPECT_EQ(dialogs->Messages[0], "Error: File not found: " + Tmp("none.tif"));
  EXPECT_EQ(Layers(), 1);
  {
    std::ofstream(Tmp("bad.tif")) << "not a picture at all";
  }
  // A TIFF cut short.
  {
    std::ifstream in(kGrids + "grid1000.tif", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(Tmp("cut.tif"), std::ios::binary) << bytes.substr(0, 64);
  }
  // A TIFF whose header reads but whose values are cut off: the layer
  // opens, and fails when its values are read.
  {
    std::ifstream in(kGrids + "grid1000.tif", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(Tmp("short.tif"), std::ios::binary) << bytes.substr(0, 4000);
  }
  for (const char* name : {"bad.tif", "cut.tif", "short.tif"}) {
    SCOPED_TRACE(name);
    dialogs->ClearRecords();
    Open(Tmp(name));
    ASSERT_EQ(dialogs->Messages.size(), 1u);
    EXPECT_EQ(dialogs->Messages[0].rfind("File can't be opened\n\r", 0), 0u) << dialogs->Messages[0];
    EXPECT_EQ(Layers(), 1);
    EXPECT_EQ(Zones(), zones);
    EXPECT_TRUE(View() == before);
  }
  EXPECT_TRUE(dialogs->Exceptions.empty());
}

// A TIFF of a compression the engine does not read: the message names it
// by number and name, and the open grid stays (the English text is checked
// with the other messages of the language tests).
TEST_F(TiffPageTest, UnreadCompressionIsNamedInTheLanguage) {
  const std::string deflate = Tmp("deflate.tif");
  if (std::system(("tiffcp -c zip '" + kGrids + "grid10.tif' '" + deflate + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
  Open(kGrids + "grid10.tif");
  Open(deflate);
  ASSERT_EQ(dialogs->Messages.size(), 1u);
  EXPECT_EQ(dialogs->Messages[0],
            "File can't be opened\n\rFormato TIFF não suportado: compression 8 (Deflate)");
  EXPECT_EQ(Layers(), 1);
}

TEST_F(TiffPageTest, ColouringWritesOneZonePerValueAlongTheScale) {
  EXPECT_EQ(tools->ComboBox3->ItemIndex(), 8);
  EXPECT_EQ(ColorScale, "#00BFBF|#00FF00|#FFFF00|#FF7F00|#BF7F3F|#141414");
  Open(kGrids + "grid10.tif");
  tools->Button6->Click();
  // Ten positions over six colours: knots 1, 2, 4, 6, 8, 10; position 3
  // lies half-way from #00FF00 to #FFFF00 (each half truncated).
  const std::vector<std::string> expected = {
      "0,0,$BFBF00,Ponto0", "1,1,$00FF00,Ponto1", "2,2,$00FE7F,Ponto2",
      "3,3,$00FFFF,Ponto3", "4,4,$00BEFE,Ponto4", "5,5,$007FFF,Ponto5",
      "6,6,$1F7EDE,Ponto6", "7,7,$3F7FBF,Ponto7", "8,8,$294969,Ponto8",
      "9,9,$141414,Ponto9"};
  EXPECT_EQ(Zones(), expected);
  EXPECT_TRUE(dialogs->Messages.empty());
}

TEST_F(TiffPageTest, CategorisingGroupsTheValues) {
  Open(kGrids + "grid10.tif");
  dialogs->QueueInput("3");
  tools->Button5->Click();
  // Width ceil(10 / 3) = 4: 0-3, 4-7 and 8-9 on a list of three colours.
  std::vector<std::string> expected;
  for (int v = 0; v <= 9; ++v) {
    const char* c = v <= 3 ? "BFBF00" : v <= 7 ? "3F7FBF" : "141414";
    expected.push_back(std::to_string(v) + "," + std::to_string(v) + ",$" + c + ",Ponto" +
                       std::to_string(v));
  }
  EXPECT_EQ(Zones(), expected);

  // The bigger grid, other scale: 1999 values in 3 groups of at most 667.
  Open(kGrids + "grid1000.tif");
  tools->ComboBox3->SetItemIndex(10);
  tools->ComboBox3Change(tools->ComboBox3);
  dialogs->QueueInput(" 3 ");
  tools->Button5->Click();
  const std::vector<std::string> zones = Zones();
  ASSERT_EQ(zones.size(), 1999u);
  EXPECT_EQ(zones[0], "0,0,$FF0000,Ponto0");         // #0000FF
  EXPECT_EQ(zones[666], "666,666,$FF0000,Ponto666");
  EXPECT_EQ(zones[1998], "1998,1998,$0000FF,Ponto1998");  // #FF0000
  EXPECT_NE(zones[667].substr(9, 6), zones[666].substr(9, 6));
}

TEST_F(TiffPageTest, BadCategoryCountsChangeNothing) {
  Open(kGrids + "grid10.tif");
  tools->Button6->Click();
  const std::vector<std::string> before = Zones();
  // Cancel, negative, zero-free text and nonsense leave the zones alone.
  dialogs->QueueInputCancel();
  tools->Button5->Click();
  EXPECT_EQ(Zones(), before);
  EXPECT_TRUE(dialogs->Messages.empty());
  for (const char* answer : {"-2", "0"}) {
    dialogs->ClearRecords();
    dialogs->QueueInput(answer);
    tools->Button5->Click();
    EXPECT_EQ(Zones(), before) << answer;
    EXPECT_EQ(dialogs->Messages.size(), 1u) << answer;
  }
  dialogs->ClearRecords();
  dialogs->QueueInput("três");
  tools->Button5->Click();
  EXPECT_EQ(Zones(), before);
  EXPECT_EQ(dialogs->Exceptions.size(), 1u);
  // Far more categories than values: the values take the first entries of
  // a very long list (all but the first a shade off the first colour),
  // made without holding the whole list.
  dialogs->ClearRecords();
  dialogs->QueueInput("2000000000");
  tools->Button5->Click();
  EXPECT_EQ(Zones().size(), 10u);
  EXPECT_EQ(Zones().front(), "0,0,$BFBF00,Ponto0");
  EXPECT_EQ(Zones().back(), "9,9,$BEBE00,Ponto9");
}

TEST_F(TiffPageTest, UnusableValueRangesAreRefusedOrCapped) {
  Open(kGrids + "grid10.tif");
  // The zones the open coloured the grid with stay as they are.
  const std::vector<std::string> opened = Zones();
  ASSERT_EQ(opened.size(), 10u);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (auto [lo, hi] : {std::pair{nan, 9.0f}, {0.0f, inf}, {-inf, 9.0f}}) {
    dialogs->ClearRecords();
    tiff_test::SetValueRange(Gis(), lo, hi);
    tools->Button6->Click();
    EXPECT_EQ(Zones(), opened);
    EXPECT_EQ(dialogs->Messages.size(), 1u);
  }
  // A range of a billion values: far too many for a zone each, so a
  // bounded number of zones of equal width spans all of it.
  dialogs->ClearRecords();
  tiff_test::SetValueRange(Gis(), 0, 1e9f);
  tools->Button6->Click();
  const std::vector<std::string> zones = Zones();
  ASSERT_EQ(zones.size(), size_t(TForm4::FloatZones));
  EXPECT_EQ(zones.front().rfind("-3.4e+38,3906250,", 0), 0u) << zones.front();
  EXPECT_NE(zones.back().find(",3.4e+38,$"), std::string::npos) << zones.back();
  EXPECT_TRUE(dialogs->Messages.empty());
}

TEST_F(TiffPageTest, ShadowSwitchChangesThePicture) {
  Open(kGrids + "grid1000.tif");
  tools->Button6->Click();
  const QImage shaded = View();
  EXPECT_EQ(tools->Button4->Caption(), "Remover sombra");
  tools->Button4->Click();
  EXPECT_EQ(tools->Button4->Caption(), "Ativar sombra");
  EXPECT_FALSE(tiff_test::Shadow(Gis()));
  const QImage flat = View();
  EXPECT_FALSE(flat == shaded);
  tools->Button4->Click();
  EXPECT_EQ(tools->Button4->Caption(), "Remover sombra");
  EXPECT_TRUE(View() == shaded);
}

TEST_F(TiffPageTest, WheelZoomsOnlyWithAGrid) {
  const double empty = Zoom();
  Wheel(tiff_test::Viewport(Gis()), 120);
  Wheel(tools.get(), -120);
  EXPECT_EQ(Zoom(), empty);
  Open(kGrids + "grid10.tif");
  const double z = Zoom();
  Wheel(tiff_test::Viewport(Gis()), 120);
  EXPECT_NEAR(Zoom(), z * 1.25, z * 1e-9);
  Wheel(tools.get(), -120);
  EXPECT_NEAR(Zoom(), z, z * 1e-9);
}

TEST_F(TiffPageTest, ExportWritesA300DpiBitmap) {
  ASSERT_EQ(GisWidget()->width(), 640);
  ASSERT_EQ(GisWidget()->height(), 480);
  // Nothing to export yet: said before any name is asked.
  tools->Button7->Click();
  EXPECT_EQ(dialogs->Messages, std::vector<std::string>{tools->Label36->Caption()});
  EXPECT_TRUE(dialogs->Unexpected.empty());

  Open(kGrids + "grid10.tif");
  tools->Button6->Click();
  dialogs->QueueSaveFile(Tmp("mapa"));
  tools->Button7->Click();
  // A name typed with its extension (any case) does not get it twice.
  dialogs->QueueSaveFile(Tmp("mapa.bmp"));
  tools->Button7->Click();
  EXPECT_FALSE(fs::exists(Tmp("mapa.bmp.bmp")));
  dialogs->QueueSaveFile(Tmp("MAPA2.BMP"));
  tools->Button7->Click();
  EXPECT_TRUE(fs::exists(Tmp("MAPA2.BMP")));
  EXPECT_FALSE(fs::exists(Tmp("MAPA2.BMP.bmp")));
  QImage out(QString::fromStdString(Tmp("mapa.bmp")));
  ASSERT_FALSE(out.isNull());
  EXPECT_EQ(out.width(), 2000);
  EXPECT_EQ(out.height(), 1500);

  // A small copy against the kept picture (CC_UPDATE_GOLDEN=1 rewrites it).
  const QImage small = out.convertToFormat(QImage::Format_RGB32)
                           .scaled(200, 150, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  const QString golden = QString::fromStdString(kGrids + "export_golden.png");
  if (qEnvironmentVariableIsSet("CC_UPDATE_GOLDEN")) small.save(golden);
  QImage kept(golden);
  ASSERT_FALSE(kept.isNull()) << "no golden picture; run with CC_UPDATE_GOLDEN=1";
  EXPECT_TRUE(kept.convertToFormat(QImage::Format_RGB32) == small);
}

}  // namespace

// Grids of values between whole numbers: every cell takes a colour of the
// scale, the lowest value its first colour and the highest its last.
TEST_F(TiffPageTest, FloatGridsColourEveryCellAlongTheScale) {
  struct Case {
    const char* file;
    int n, m;
    size_t minColours;  // distinct colours expected at least
  };
  const Case cases[] = {{"float6.tif", 3, 2, 6}, {"demfloat.tif", 30, 30, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Open(kGrids + c.file);
    ShadingOff();
    tools->Button6->Click();
    EXPECT_TRUE(dialogs->Messages.empty());
    const std::vector<std::string> zones = Zones();
    ASSERT_EQ(zones.size(), size_t(TForm4::FloatZones));
    // Open-ended first and last zones, contiguous ones between.
    EXPECT_EQ(zones.front().rfind("-3.4e+38,", 0), 0u) << zones.front();
    EXPECT_NE(zones.back().find(",3.4e+38,$"), std::string::npos) << zones.back();
    const std::vector<QRgb> scale = ScaleRgb(ColorScale, TForm4::FloatZones);
    const QImage view = View();
    std::set<QRgb> seen;
    for (int r = 0; r < c.m; ++r)
      for (int k = 0; k < c.n; ++k) {
        const QRgb px = CellColour(view, k, r, c.n, c.m);
        EXPECT_NE(std::find(scale.begin(), scale.end(), px), scale.end())
            << "cell " << k << "," << r << " " << std::hex << px;
        seen.insert(px);
      }
    EXPECT_GE(seen.size(), c.minColours);
    if (c.n == 3) {
      EXPECT_EQ(CellColour(view, 0, 0, 3, 2), scale.front());  // -1.88
      EXPECT_EQ(CellColour(view, 2, 1, 3, 2), scale.back());   // 1.41
    }
  }
  // Integer grids keep one zone per value.
  Open(kGrids + "grid10.tif");
  tools->Button6->Click();
  EXPECT_EQ(Zones().front(), "0,0,$BFBF00,Ponto0");
  EXPECT_EQ(Zones().size(), 10u);
}

// Without a grid the page's commands say so and change nothing: no index
// error, the shading button keeps its caption, no name or number is asked.
TEST_F(TiffPageTest, CommandsWithoutAGridSaySoAndChangeNothing) {
  const std::string caption = tools->Button4->Caption();
  for (TButton* b : {tools->Button6, tools->Button4, tools->Button5, tools->Button7}) {
    dialogs->ClearRecords();
    b->Click();
    SCOPED_TRACE(b->Caption());
    EXPECT_TRUE(dialogs->Exceptions.empty());
    ASSERT_EQ(dialogs->Calls.size(), 1u);
    EXPECT_EQ(dialogs->Calls[0].kind, "ShowMessage");
    EXPECT_EQ(dialogs->Messages[0], "Nenhuma grade aberta: abra um arquivo TIF primeiro.");
    EXPECT_EQ(tools->Button4->Caption(), caption);
    EXPECT_TRUE(Empty());
  }
}

// The shading the button shows is the shading drawn, across file opens.
TEST_F(TiffPageTest, ShadowButtonStaysInStepAcrossOpens) {
  Open(kGrids + "grid10.tif");
  EXPECT_TRUE(tiff_test::Shadow(Gis()));
  tools->Button4->Click();
  EXPECT_EQ(tools->Button4->Caption(), "Ativar sombra");
  Open(kGrids + "grid1000.tif");
  EXPECT_FALSE(tiff_test::Shadow(Gis()));
  EXPECT_EQ(tools->Button4->Caption(), "Ativar sombra");
  tools->Button6->Click();
  const QImage flat = View();
  // One click turns it on, and the picture changes with it.
  tools->Button4->Click();
  EXPECT_TRUE(tiff_test::Shadow(Gis()));
  EXPECT_EQ(tools->Button4->Caption(), "Remover sombra");
  EXPECT_FALSE(View() == flat);
  Open(kGrids + "grid10.tif");
  EXPECT_TRUE(tiff_test::Shadow(Gis()));
  EXPECT_EQ(tools->Button4->Caption(), "Remover sombra");
}

// An elevation grid with voids whose no-data value the pixel layer knows:
// "Colorir" spreads the scale over the valid heights only, and the voids
// take no colour of the scale.
TEST_F(TiffPageTest, VoidsAreLeftOutOfTheColouredRange) {
  Open(kGrids + "voids.tif");
  tiff_test::SetNoData(Gis(), -32768.0f);
  ShadingOff();
  tools->Button6->Click();
  EXPECT_TRUE(dialogs->Messages.empty());
  const std::vector<std::string> zones = Zones();
  ASSERT_EQ(zones.size(), 795u);  // 6 .. 800
  EXPECT_EQ(zones.front(), "6,6,$BFBF00,Ponto6");
  EXPECT_EQ(zones.back(), "800,800,$141414,Ponto800");
  const std::vector<QRgb> scale = ScaleRgb(ColorScale, 795);
  const QImage view = View();
  Snapshot(tools.get(), "tiff-voids");
  // The lowest and highest heights take the scale's ends; the middle of
  // the terrain lies well inside it.
  ExpectTerrainAlongScale(view, scale, 395.0, 20.0);

  // The file names its no-data value itself: opened afresh, the grid is
  // coloured over the same valid heights without being told.
  Open(kGrids + "voids.tif");
  tools->Button6->Click();
  EXPECT_EQ(Zones(), zones);
}

// "Exportar" adds ".bmp" to the name the dialog asked about: an existing
// file of that name is replaced only when the user says so.
TEST_F(TiffPageTest, ExportOverAFileTheDialogDidNotNameIsAsked) {
  Open(kGrids + "grid10.tif");
  const std::string existing = Tmp("mapa.bmp");
  std::ofstream(existing) << "kept";
  dialogs->ClearRecords();
  dialogs->QueueSaveFile(Tmp("mapa"));
  dialogs->QueueMessageBoxAnswer(TDialogs::IDNO);
  tools->Button7->Click();
  ASSERT_EQ(dialogs->Boxes.size(), 1u);
  EXPECT_EQ(dialogs->Boxes[0].text, existing + " já existe. Deseja substituí-lo?");
  EXPECT_EQ(fs::file_size(existing), 4u);
  dialogs->QueueSaveFile(Tmp("mapa"));
  dialogs->QueueMessageBoxAnswer(TDialogs::IDYES);
  tools->Button7->Click();
  EXPECT_EQ(QImage(QString::fromStdString(existing)).size(), QSize(2000, 1500));
  EXPECT_TRUE(dialogs->AllAnswered() && dialogs->Unexpected.empty());
}

// A 60 x 60 grid written with GDAL's Python bindings: `type` a GDAL type
// name, cells (x, y) in the void block 20..29 or on a scattered line are
// `nodata` ("none": no voids, no no-data value), the others height(x, y).
// False when the bindings are not installed.
bool WriteGrid60(const std::string& path, const char* type, const char* nodata,
                 const char* height) {
  const char* const kWrite = R"PY(
import sys
from osgeo import gdal
import numpy as np
path, kind, nodata, height = sys.argv[1:5]
f = eval("lambda x, y: " + height)
a = np.zeros((60, 60), np.float64)
for y in range(60):
    for x in range(60):
        void = (20 <= x < 30 and 20 <= y < 30) or (x * 7 + y * 3) % 97 == 0
        a[y, x] = float(nodata) if void and nodata != "none" else f(x, y)
d = gdal.GetDriverByName("GTiff").Create(path, 60, 60, 1, gdal.GetDataTypeByName(kind))
d.SetGeoTransform((0, 1, 0, 60, 0, -1))
b = d.GetRasterBand(1)
if nodata != "none":
    b.SetNoDataValue(float(nodata))
b.WriteArray(a)
d = None
)PY";
  QProcess py;
  py.start("/usr/bin/python3", {"-c", kWrite, QString::fromStdString(path), type, nodata, height});
  if (!py.waitForFinished(30000)) return false;
  if (py.exitCode() != 0) {
    std::printf("grid not written: %s\n", py.readAllStandardError().toStdString().c_str());
    return false;
  }
  return true;
}

// The TIFF page on a grid written for the test: opened, the shading off,
// "Colorir" pressed without a message. False when the grid could not be
// written.
class GeneratedGridTest : public TiffPageTest {
protected:
  bool OpenAndColour(const std::string& name, const char* type, const char* nodata,
                     const char* height) {
    const std::string file = Tmp(name + ".tif");
    if (!WriteGrid60(file, type, nodata, height)) return false;
    dialogs->ClearRecords();
    Open(file);
    ShadingOff();
    tools->Button6->Click();
    EXPECT_TRUE(dialogs->Messages.empty()) << dialogs->Messages.front();
    return true;
  }
};

// Floating-point elevation grids with voids, the voids marked by the file's
// no-data value (a number or NaN): the scale spreads over the valid
// heights, the voids take none of its colours.
TEST_F(GeneratedGridTest, FloatVoidsAreLeftOutOfTheColouredRange) {
  for (const char* nodata : {"-32768", "nan"}) {
    SCOPED_TRACE(nodata);
    if (!OpenAndColour(std::string("voids_") + nodata, "Float32", nodata,
                       "(x + y) * 800.0 / 118 + 0.25"))
      GTEST_SKIP() << "GDAL's Python bindings are not installed: float voids not checked";
    const std::vector<std::string> zones = Zones();
    ASSERT_EQ(zones.size(), size_t(TForm4::FloatZones));
    // The first zone starts at the lowest valid height, (1, 0): 7.03 m.
    EXPECT_NE(zones.front().find(",Ponto7.02"), std::string::npos) << zones.front();
    const std::vector<QRgb> scale = ScaleRgb(ColorScale, TForm4::FloatZones);
    const QImage view = View();
    ExpectTerrainAlongScale(view, scale, 128.0, 8.0);
  }
}

// A grid of whole numbers spanning more values than zones can be made one
// per value (heights in centimetres, counts): every cell still takes a
// colour of the scale, the lowest its first and the highest its last.
TEST_F(GeneratedGridTest, WideIntegerGridsColourEveryCell) {
  struct Case {
    const char* type;
    const char* height;
  };
  for (const Case& c : {Case{"Int32", "(x * 60 + y) * 30"}, Case{"UInt16", "(x * 60 + y) * 18"}}) {
    SCOPED_TRACE(c.type);
    if (!OpenAndColour(std::string("wide_") + c.type, c.type, "none", c.height))
      GTEST_SKIP() << "GDAL's Python bindings are not installed: wide grids not checked";
    const std::vector<std::string> zones = Zones();
    const std::vector<QRgb> scale = ScaleRgb(ColorScale, int(zones.size()));
    const QImage view = View();
    for (int r = 0; r < 60; ++r)
      for (int k = 0; k < 60; ++k) {
        const QRgb px = CellColour(view, k, r, 60, 60);
        EXPECT_NE(std::find(scale.begin(), scale.end(), px), scale.end())
            << "cell " << k << "," << r << " " << std::hex << px;
      }
    EXPECT_EQ(CellColour(view, 0, 0, 60, 60), scale.front());
    EXPECT_EQ(CellColour(view, 59, 59, 60, 60), scale.back());
    // The scale spans the whole range: the middle value, at (30, 0), takes
    // the middle of the scale, and the top of the range is not one colour.
    const auto middle = std::find(scale.begin(), scale.end(), CellColour(view, 30, 0, 60, 60));
    EXPECT_NEAR(double(middle - scale.begin()) / double(scale.size()), 0.5, 0.05);
    EXPECT_NE(CellColour(view, 50, 0, 60, 60), CellColour(view, 59, 59, 60, 60));
  }
}

// A grid is never shown as a flat square: opened with the shading on or
// off, before any colouring, its drawing tells its values apart.
TEST_F(TiffPageTest, AGridOpenedIsNeverAFlatSquare) {
  for (bool shading : {true, false}) {
    SCOPED_TRACE(shading);
    if (tools->ShadowWanted != shading) tools->Button4->Click();
    for (const char* grid : {"grid1000.tif", "grid10.tif", "demfloat.tif"}) {
      SCOPED_TRACE(grid);
      Open(kGrids + grid);
      ASSERT_EQ(Layers(), 1);
      const QImage view = View();
      const auto l = tiff_test::LayerExtent(Gis());
      const auto v = tiff_test::VisibleExtent(Gis());
      std::set<QRgb> colours;
      for (int k = 1; k < 10; ++k) {
        const double x = l[0] + (l[2] - l[0]) * k / 10.0, y = l[3] - (l[3] - l[1]) * k / 10.0;
        const int px = int((x - v[0]) / (v[2] - v[0]) * view.width());
        const int py = int((v[3] - y) / (v[3] - v[1]) * view.height());
        colours.insert(view.pixel(px, py) & 0xFFFFFFu);
      }
      EXPECT_GT(colours.size(), 2u);
    }
  }
}

// The page remembers for the user: its dialogs start in the folder of the
// last file chosen there; a new scale recolours a coloured grid at once, in
// the same zones; and a grid left open when the window closes is there, as
// coloured and shaded, when the window opens again.
TEST_F(TiffPageTest, ThePageKeepsItsFolderScaleAndGridAcrossWindows) {
  Open(kGrids + "grid10.tif");
  dialogs->QueueOpenCancel();
  tools->Button2->Click();
  ASSERT_EQ(dialogs->Calls.back().kind, "OpenFiles");
  EXPECT_EQ(dialogs->Calls.back().start, kGrids.substr(0, kGrids.size() - 1));
  dialogs->QueueSaveCancel();
  tools->Button7->Click();
  ASSERT_EQ(dialogs->Calls.back().kind, "SaveFile");
  EXPECT_EQ(dialogs->Calls.back().start, kGrids.substr(0, kGrids.size() - 1));

  dialogs->QueueInput("3");
  tools->Button5->Click();
  const std::vector<std::string> three = Zones();
  ASSERT_EQ(three.size(), 10u);
  tools->ComboBox3->SetItemIndex(10);
  tools->ComboBox3Change(tools->ComboBox3);
  const std::vector<std::string> recoloured = Zones();
  EXPECT_NE(recoloured, three);
  // Still three categories: values 0-3, 4-7 and 8-9 share a colour.
  auto colour = [](const std::string& zone) { return zone.substr(zone.find('$'), 7); };
  EXPECT_EQ(colour(recoloured[0]), colour(recoloured[3]));
  EXPECT_NE(colour(recoloured[3]), colour(recoloured[4]));
  tools->Button4->Click();  // shading off
  ASSERT_FALSE(tiff_test::Shadow(Gis()));
  // The colour of every column of the 10 x 10 grid (column x holds x).
  auto columns = [this] {
    const QImage view = View();
    std::vector<QRgb> c;
    for (int x = 0; x < 10; ++x) c.push_back(CellColour(view, x, 5, 10, 10));
    return c;
  };
  const std::vector<QRgb> shown = columns();

  tools.reset();
  tools = std::make_unique<TForm4>(*form);
  tools->show();
  tools->PageControl1->SetActivePageIndex(2);
  QApplication::processEvents();
  ASSERT_EQ(Layers(), 1);
  EXPECT_EQ(Zones(), recoloured);
  EXPECT_EQ(tools->ComboBox3->ItemIndex(), 10);
  EXPECT_FALSE(tiff_test::Shadow(Gis()));
  EXPECT_EQ(tools->Button4->Caption(), "Ativar sombra");
  EXPECT_EQ(columns(), shown);
}

namespace {

// Runs a shell command quietly; true when it succeeded.
bool RunQuietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A text grid of n x m cells, row 0 on top, with an optional no-data line.
void WriteAsciiGrid(const std::string& path, int n, int m, const std::string& noData,
                    const std::function<std::string(int, int)>& cell) {
  std::ofstream f(path);
  f << "ncols " << n << "\nnrows " << m << "\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
  if (!noData.empty()) f << "NODATA_value " << noData << "\n";
  for (int r = 0; r < m; ++r) {
    for (int c = 0; c < n; ++c) f << (c ? " " : "") << cell(c, r);
    f << "\n";
  }
}

std::string Decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

}  // namespace

// A float grid is coloured along the scale whatever format holds it: the
// same Float32 grid as a TIFF, and as GDAL writes it as an ASCII grid, an
// IMAGINE file and a float grid with its header, takes the same zones and
// shows the same colour in every cell.
TEST_F(TiffPageTest, FloatGridsOfEveryFormatAreColouredLikeTheirTiff) {
  if (!RunQuietly("gdal_translate --version")) GTEST_SKIP() << "gdal_translate is not installed";
  struct Grid {
    const char* name;
    int n, m;
    std::function<std::string(int, int)> cell;
  };
  const Grid grids[] = {
      {"halves", 10, 1, [](int c, int) { return Decimal(c + 0.5); }},
      {"slope", 30, 30, [](int c, int r) { return Decimal(100.25 + (c + r) * 7.3 / 58); }},
  };
  struct Format {
    const char* driver;
    const char* extension;
  };
  const Format formats[] = {{"AAIGrid", ".asc"}, {"HFA", ".img"}, {"EHdr", ".flt"}, {"EHdr", ".bil"}};
  for (const Grid& g : grids) {
    SCOPED_TRACE(g.name);
    const std::string source = Tmp(std::string(g.name) + "_source.asc");
    WriteAsciiGrid(source, g.n, g.m, "", g.cell);
    const std::string tif = Tmp(std::string(g.name) + ".tif");
    ASSERT_TRUE(RunQuietly("gdal_translate -q -ot Float32 -of GTiff '" + source + "' '" + tif + "'"));
    Open(tif);
    ShadingOff();
    tools->Button6->Click();
    const std::vector<std::string> zones = Zones();
    ASSERT_EQ(zones.size(), size_t(TForm4::FloatZones));
    const QImage tiffView = View();
    const std::vector<QRgb> scale = ScaleRgb(ColorScale, TForm4::FloatZones);
    for (const Format& f : formats) {
      SCOPED_TRACE(std::string(f.driver) + f.extension);
      const std::string file = Tmp(std::string(g.name) + "_" + f.driver + f.extension);
      ASSERT_TRUE(RunQuietly("gdal_translate -q -ot Float32 -of " + std::string(f.driver) + " '" + source +
                      "' '" + file + "'"));
      dialogs->ClearRecords();
      Open(file);
      ASSERT_TRUE(dialogs->Messages.empty()) << dialogs->Messages.front();
      ASSERT_EQ(Layers(), 1);
      tools->Button6->Click();
      EXPECT_TRUE(dialogs->Messages.empty());
      EXPECT_EQ(Zones(), zones);
      const QImage view = View();
      for (int r = 0; r < g.m; ++r)
        for (int c = 0; c < g.n; ++c) {
          const QRgb px = CellColour(view, c, r, g.n, g.m);
          EXPECT_EQ(px, CellColour(tiffView, c, r, g.n, g.m)) << c << "," << r;
          EXPECT_NE(std::find(scale.begin(), scale.end(), px), scale.end()) << c << "," << r;
        }
      EXPECT_EQ(CellColour(view, 0, 0, g.n, g.m), scale.front());
      EXPECT_EQ(CellColour(view, g.n - 1, g.m - 1, g.n, g.m), scale.back());
    }
  }
}

// ASCII grids whose voids are NaN, as GDAL writes them ("nan" as the
// no-data value and in the cells), open and are drawn: the voids take none
// of the scale's colours, every other cell one of them, shaded or not.
TEST_F(TiffPageTest, AsciiGridsWithNanVoidsOpenAndAreDrawn) {
  auto height = [](int c, int r) { return 10.0 + c * 3 + r * 2; };
  auto isVoid = [](int c, int r) { return (c == 0 && r == 0) || (c == 4 && r == 3) || c + r == 11; };
  struct Case {
    const char* name;
    const char* noData;
    bool voids;
  };
  for (const Case& k : {Case{"nan_header", "nan", false}, Case{"nan_cells", "nan", true},
                        Case{"NaN_cells", "NaN", true}}) {
    SCOPED_TRACE(k.name);
    const std::string file = Tmp(std::string(k.name) + ".asc");
    WriteAsciiGrid(file, 8, 6, k.noData, [&](int c, int r) {
      return k.voids && isVoid(c, r) ? std::string(k.noData) : Decimal(height(c, r));
    });
    dialogs->ClearRecords();
    Open(file);
    ASSERT_TRUE(dialogs->Messages.empty()) << dialogs->Messages.front();
    ASSERT_EQ(Layers(), 1);
    for (bool shading : {true, false}) {
      SCOPED_TRACE(shading);
      if (tools->ShadowWanted != shading) tools->Button4->Click();
      tools->Button6->Click();
      EXPECT_TRUE(dialogs->Messages.empty());
      const std::vector<std::string> zones = Zones();
      ASSERT_FALSE(zones.empty());
      // The lowest valid height starts the zones, the voids left out.
      double lowest = 1e9;
      for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 8; ++c)
          if (!(k.voids && isVoid(c, r))) lowest = std::min(lowest, height(c, r));
      EXPECT_NE(zones.front().find(",Ponto" + std::to_string(int(lowest))), std::string::npos)
          << zones.front();
      const QImage view = View();
      std::set<QRgb> colours;
      for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 8; ++c) {
          const QRgb px = CellColour(view, c, r, 8, 6);
          if (k.voids && isVoid(c, r)) {
            EXPECT_EQ(px, 0xFFFFFFu) << "void " << c << "," << r << " " << std::hex << px;
            continue;
          }
          EXPECT_NE(px & 0xFFFFFFu, 0u) << c << "," << r;
          colours.insert(px);
        }
      EXPECT_GT(colours.size(), 5u);
    }
  }
}

// The shading leaves NaN out when a grid's no-data value is NaN itself:
// the valid cells are drawn along the scale, not in one flat colour.
TEST_F(TiffPageTest, ShadingSkipsANanNoDataValue) {
  const std::string file = Tmp("plain.asc");
  WriteAsciiGrid(file, 8, 6, "", [](int c, int r) { return Decimal(10.0 + c * 3 + r * 2); });
  Open(file);
  ASSERT_EQ(Layers(), 1);
  if (!tools->ShadowWanted) tools->Button4->Click();
  tiff_test::SetNoData(Gis(), std::numeric_limits<float>::quiet_NaN());
  tools->Button6->Click();
  const QImage view = View();
  std::set<QRgb> colours;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 8; ++c) {
      EXPECT_NE(CellColour(view, c, r, 8, 6), 0u) << c << "," << r;
      colours.insert(CellColour(view, c, r, 8, 6));
    }
  // Shaded along the scale, not one flat colour.
  EXPECT_GT(colours.size(), 5u);
}

// "Colorir" and "Categorizar" on a colour picture say that it has no values
// to colour, and ask nothing; opening it says nothing.
TEST_F(TiffPageTest, ColouringAPictureSaysItHasNoValues) {
  if (!RunQuietly("gdal_translate --version")) GTEST_SKIP() << "gdal_translate is not installed";
  const std::string rgb = Tmp("rgb.tif");
  ASSERT_TRUE(RunQuietly("gdal_translate -q -ot Byte -scale 0 9 0 255 -b 1 -b 1 -b 1 -co PHOTOMETRIC=RGB '" +
                  kGrids + "grid10.tif' '" + rgb + "'"));
  Open(rgb);
  ASSERT_EQ(Layers(), 1);
  EXPECT_TRUE(dialogs->Messages.empty());
  for (TButton* b : {tools->Button6, tools->Button5}) {
    SCOPED_TRACE(b->Caption());
    dialogs->ClearRecords();
    b->Click();
    EXPECT_EQ(dialogs->Messages,
              std::vector<std::string>{"A imagem aberta é uma foto: não tem valores para colorir."});
    EXPECT_EQ(dialogs->Calls.size(), 1u);
    EXPECT_TRUE(Zones().empty());
  }
}

// A grid left open when the tools window closed comes back fitted to the
// view when its page is shown, though the window opens on another page.
TEST_F(TiffPageTest, AGridRestoredIsFittedWhenItsPageIsShown) {
  for (const char* name : {"grid1000.tif", "grid10.tif"}) {
    SCOPED_TRACE(name);
    Open(kGrids + name);
    tools.reset();
    tools = std::make_unique<TForm4>(*form);
    tools->show();
    QApplication::processEvents();
    ASSERT_NE(tools->PageControl1->ActivePageIndex(), 2);
    tools->PageControl1->SetActivePageIndex(2);
    QApplication::processEvents();
    ASSERT_EQ(Layers(), 1);
    const auto layer = tiff_test::LayerExtent(Gis());
    const auto view = tiff_test::VisibleExtent(Gis());
    EXPECT_LE(view[0], layer[0] + 1e-9);
    EXPECT_GE(view[2], layer[2] - 1e-9);
    const double fill = std::max((layer[2] - layer[0]) / (view[2] - view[0]),
                                 (layer[3] - layer[1]) / (view[3] - view[1]));
    EXPECT_GT(fill, 0.95);
  }
}
