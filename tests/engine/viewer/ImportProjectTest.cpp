// Foreign projects: MapInfo workspaces, ArcView 3 and ArcExplorer projects
// written here with those programs' keys open through the viewer with
// every layer of the format registry placed, styled and drawn; damaged
// projects give the catalogue's errors; missing files are named while the
// rest opens. The data files are the exchange fixtures ogr2ogr wrote (a
// native MapInfo table, MIF, a shapefile) and a GeoTIFF gdal_translate
// wrote.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "engine/core/GisParams.h"
#include "engine/core/GisResource.h"
#include "engine/database/GisLayerSql.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/viewer/GisImportProject.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/viewer/GisViewer.h"
#include "engine/viewer/GisViewerHost.h"

namespace fs = std::filesystem;

namespace {

constexpr TColor kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kWhite = 0xFFFFFF;

class ImportProject : public ::testing::Test {
protected:
  void SetUp() override {
    GisRegisterLayerFormats();
    dir = fs::temp_directory_path() /
          ("cc_import_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    bmp.setImage(gdi::Image(200, 200));
    viewer = std::make_unique<TGIS_Viewer>(bmp);
    viewer->setHost(&host);
    viewer->BigExtentMargin = 0;
  }
  void TearDown() override {
    viewer.reset();
    fs::remove_all(dir);
  }
  std::string file(const std::string& name) const { return (dir / name).string(); }
  std::string write(const std::string& name, const std::string& text) const {
    fs::create_directories(fs::path(file(name)).parent_path());
    std::ofstream(file(name), std::ios::binary) << text;
    return file(name);
  }
  // Copies fixtures of tests/data/<sub> whose names start with stem into
  // the folder (or a subfolder of it).
  void copy(const std::string& sub, const std::string& stem, const std::string& to = "") const {
    fs::create_directories(dir / to);
    for (const auto& e : fs::directory_iterator(fs::path(CC_TEST_DATA) / sub))
      if (e.path().filename().string().rfind(stem + ".", 0) == 0)
        fs::copy_file(e.path(), dir / to / e.path().filename(), fs::copy_options::overwrite_existing);
  }
  TGIS_ParamsSectionVector& params(const std::string& name) {
    TGIS_LayerAbstract* l = viewer->Get(name);
    EXPECT_NE(l, nullptr) << name;
    auto* p = l ? dynamic_cast<TGIS_ParamsSectionVector*>(l->getParams()) : nullptr;
    if (!p) throw std::runtime_error("no vector layer " + name);
    return *p;
  }
  std::vector<std::string> order() const {  // top first
    std::vector<std::string> out;
    for (size_t i = viewer->Layers.size(); i-- > 0;) out.push_back(viewer->Layers[i]->Name);
    return out;
  }
  // The colour drawn at a map point of the extent shown.
  TColor drawnAt(const TGIS_Extent& shown, double x, double y) {
    viewer->setVisibleExtent(shown);
    viewer->PaintFull();
    const TPoint s = viewer->MapToScreen(GisPoint(x, y));
    return bmp.getImage().ColorAt(s.X, s.Y);
  }
  // The message of the error the open raises (empty when none).
  std::string openError(const std::string& path) {
    try {
      viewer->Open(path);
    } catch (const EGIS_Exception& e) {
      return e.Message();
    }
    return std::string();
  }
  static std::string catalogue(std::string_view tmpl, const std::string& detail, int32_t code) {
    return EGIS_Exception(tmpl, detail, code).Message();
  }

  fs::path dir;
  TGIS_Bitmap bmp;
  TGIS_ViewerHostNull host;
  std::unique_ptr<TGIS_Viewer> viewer;
};

// The GeoTIFF's pixel (x, y) holds red x * 9, green y * 11, blue x * y
// (modulo 256), 30 m x 20 m pixels from (500000, 4100000).
TColor tiffPixel(int x, int y) {
  return TColor((x * 9) % 256 | ((y * 11) % 256) << 8 | ((x * y) % 256) << 16);
}
TGIS_Point tiffPoint(int x, int y) { return GisPoint(500000 + 30 * (x + 0.5), 4100000 - 20 * (y + 0.5)); }

}  // namespace

// ------------------------------------------------------------ readers' pieces

TEST(ImportProjectPieces, TokenReaderSkipsTheFirstCharacterAndHonoursQuotes) {
  struct Case {
    const char* line;
    std::vector<std::string> tokens;
  } cases[] = {
      {"Open Table \"C:\\data\\roads.TAB\" As roads Interactive",
       {"pen", "Table", "C:\\data\\roads.TAB", "As", "roads", "Interactive"}},
      {" Map From roads,\"big lakes\",parcels", {"Map", "From", "roads", "big lakes", "parcels"}},
      {" Global Pen (1,2,0)  Brush (2,16777215,16777215)",
       {"Global", "Pen", "1", "2", "0", "Brush", "2", "16777215", "16777215"}},
      // Outside a quotation ":" separates; inside it stays before / and \.
      // A token ended inside a quotation leaves the line after its
      // separator, whose first character the next call skips ("d"); the
      // quote that follows opens a quotation for the rest of the call.
      {" a:b \"http://x/y (1)\" \"c:d\" e", {"a", "b", "http://x/y (1)", "c", " e"}},
      {" \tword\tnext", {"word", "next"}},
      {"x", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    std::vector<std::string> got;
    for (int guard = 0; guard < 50 && line.size() > 1; ++guard) {
      std::string t = TGIS_ImportProject::getToken(line);
      if (t.empty() && line.size() <= 1) break;
      got.push_back(t);
    }
    EXPECT_EQ(got, c.tokens);
  }
  // The line keeps the text from the separator that ended the token on.
  std::string line = " Pen (1,2)";
  EXPECT_EQ(TGIS_ImportProject::getToken(line), "Pen");
  EXPECT_EQ(line, " (1,2)");
}

TEST(ImportProjectPieces, ColoursOfTheForeignPrograms) {
  // MapInfo: red * 65536 + green * 256 + blue; ArcView: blue * 65536 + ...
  EXPECT_EQ(TGIS_ImportProject::mapInfoToRGBColor(0xFF0000), kRed);
  EXPECT_EQ(TGIS_ImportProject::mapInfoToRGBColor(0x00FF00), kGreen);
  EXPECT_EQ(TGIS_ImportProject::mapInfoToRGBColor(0x123456), TColor(0x563412));
  EXPECT_EQ(TGIS_ImportProject::arcViewToRGBColor(0x0000FF), kRed);
  EXPECT_EQ(TGIS_ImportProject::arcViewToRGBColor(0x123456), TColor(0x123456));
}

TEST(ImportProjectPieces, ExtensionsAndAMissingViewer) {
  TGIS_Viewer v;
  TGIS_ImportProject imp(&v);
  for (const char* p : {"a.WOR", "b.wor", "c/d.Apr", "e.AEP"}) EXPECT_TRUE(imp.IsSupported(p)) << p;
  for (const char* p : {"a.kvzgp", "b.shp", "WOR", "c.WOR.bak"}) EXPECT_FALSE(imp.IsSupported(p)) << p;
  try {
    TGIS_ImportProject none(nullptr);
    FAIL() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(e.Message(), "x");
  }
}

// ------------------------------------------------------------ MapInfo

TEST_F(ImportProject, MapInfoWorkspaceOpensEveryLayerStyledInItsOrder) {
  copy("exchange", "tab_polygons");
  copy("exchange", "mif_lines");
  copy("exchange", "polygons", "Data");
  const std::string wor = write("map.WOR",
                                "!Workspace\r\n"
                                "!Version 600\r\n"
                                "!Charset WindowsLatin1\r\n"
                                "Open Table \"tab_polygons\" As parcels Interactive\r\n"
                                "Open Table \"mif_lines.mif\" As roads Interactive\r\n"
                                "Open Table \"data\\POLYGONS.SHP\" As shapes Interactive\r\n"
                                "Map From roads,shapes,\r\n"
                                "  parcels\r\n"
                                "  Position (0.05,0.05) Units \"in\"\r\n"
                                "  Width 6 Units \"in\" Height 4 Units \"in\"\r\n"
                                "Set Window FrontWindow() ScrollBars Off Autoscroll On\r\n"
                                "Set Map\r\n"
                                "  CoordSys NonEarth Units \"m\"\r\n"
                                "  Zoom 200 Units \"m\"\r\n"
                                "Set Map\r\n"
                                "  Layer 1\r\n"
                                "    Display Global\r\n"
                                "    Global Line (30,5,16711680)\r\n"
                                "  Layer 2\r\n"
                                "    Display Global\r\n"
                                "    Global Pen (2,2,255)  Brush (2,65280,16777215)  Symbol (34,255,12)\r\n"
                                "    Label Line None Position Above Right Font (\"Arial\",257,9,255,16777215) Pen (1,2,0)\r\n"
                                "      With NAME\r\n"
                                "      Parallel On Auto On Overlap Off Duplicates On Offset 2\r\n"
                                "      Visibility On\r\n"
                                "  Layer 3\r\n"
                                "    Display Global\r\n"
                                "    Global Pen (3,2,255)  Brush (2,16711680,16777215)  Line (2,3,255)\r\n");
  viewer->Open(wor);
  EXPECT_FALSE(viewer->Modified);
  ASSERT_EQ(order(), (std::vector<std::string>{"roads", "shapes", "parcels"}));
  EXPECT_EQ(viewer->Get("parcels")->Path, file("tab_polygons.tab")) << "the table beside the workspace";
  EXPECT_EQ(viewer->Get("shapes")->Path, file("Data/polygons.shp")) << "'\\' and case of a Windows name";

  // Layer 1: a line width above 9 is tenths (twips here), pattern 5 dashed.
  TGIS_ParamsLine& roads = *params("roads").getLine();
  EXPECT_EQ(roads.getWidth(), 3);
  EXPECT_EQ(roads.getStyle(), psDash);
  EXPECT_EQ(roads.getColor(), kRed);
  // Layer 2: brush, pen, symbol and labels.
  TGIS_ParamsSectionVector& shapes = params("shapes");
  EXPECT_EQ(shapes.getArea()->getPattern(), bsSolid);
  EXPECT_EQ(shapes.getArea()->getColor(), kGreen);
  EXPECT_EQ(shapes.getArea()->getOutlineWidth(), -2);
  EXPECT_EQ(shapes.getArea()->getOutlineColor(), kBlue);
  EXPECT_EQ(shapes.getMarker()->getStyle(), gisMarkerStyleBox);
  EXPECT_EQ(shapes.getMarker()->getSize(), -12);
  EXPECT_EQ(shapes.getMarker()->getColor(), kBlue);
  const TGIS_ParamsLabel& label = *shapes.getLabels();
  EXPECT_EQ(label.getField(), "NAME");
  EXPECT_EQ(label.getFont().Name, "Arial");
  EXPECT_EQ(label.getFont().Size, -9);
  EXPECT_EQ(label.getFont().Style, GisFontStyleBit(fsBold)) << "257 modulo 256";
  EXPECT_EQ(label.getFont().Color, kBlue);
  EXPECT_EQ(label.getPattern(), bsSolid) << "a halo's back colour";
  EXPECT_EQ(label.getColor(), kWhite);
  EXPECT_EQ(label.getOutlineStyle(), psClear);
  EXPECT_EQ(label.getAlignment(), gisLabelAlignmentFollow);
  EXPECT_EQ(label.getPosition(), GisLabelPositionBit(gisLabelPositionUpRight));
  // Layer 3: a width of 9 or less is pixels.
  TGIS_ParamsSectionVector& parcels = params("parcels");
  EXPECT_EQ(parcels.getArea()->getColor(), kRed);
  EXPECT_EQ(parcels.getArea()->getOutlineWidth(), -3);
  EXPECT_EQ(parcels.getLine()->getWidth(), -2);
  EXPECT_EQ(parcels.getLine()->getStyle(), psDot);

  // Placed: the full extent holds every layer; drawn: the shapefile's
  // polygon (100..200 with holes) lies green on the table's, which draws
  // with the workspace's global style instead of its objects' own (hollow,
  // black outlines).
  EXPECT_NEAR(viewer->Extent.XMin, 0, 1e-6);
  EXPECT_NEAR(viewer->Extent.XMax, 200.01, 1e-6);
  EXPECT_NEAR(viewer->Extent.YMax, 200, 1e-6);
  const TGIS_Extent shown = GisExtent(100, 100, 200, 200);
  EXPECT_EQ(drawnAt(shown, 135, 185), kGreen);
  EXPECT_EQ(drawnAt(shown, 115, 115), kWhite) << "a hole of both";
  viewer->Get("shapes")->Active = false;
  EXPECT_EQ(drawnAt(shown, 135, 185), kRed) << "the table's global brush";
  const auto& px = bmp.getImage().Pixels;
  EXPECT_GT(std::count_if(px.begin(), px.end(), [](uint32_t p) { return (p & 0xFFFFFF) == 0xFF; }), 100)
      << "the table's blue outlines, 3 pixels wide";
}

TEST_F(ImportProject, MapInfoNamesMissingTablesAndRenamesRepeatedLayers) {
  copy("exchange", "mif_lines");
  const std::string wor = write("twice.wor",
                                "!Workspace\n"
                                "Open Table \"nothere\" As a\n"
                                "Open Table \"mif_lines\" As b\n"
                                "Open Table \"notes.xyz\" As c\n"
                                "Open Table \"mif_lines.mif\" As d\n"
                                "Map From b, b, a, c, d, nosuchtable\n"
                                "  Position (0,0) Units \"in\"\n"
                                "Set Map\n"
                                "Set Map\n"
                                "  Layer 1\n"
                                "    Display Value\n"
                                "  Layer 2\n"
                                "    Display Global\n"
                                "    Global Line (2,2,255)\n"
                                "  Layer 3\n"
                                "    Display Global\n"
                                "    Global Line (3,2,255)\n"
                                "  Layer 5\n"
                                "    Display Global\n"
                                "    Global Pen (4,2,0)  Line (2,2,255)\n");
  const std::string error = openError(wor);
  // A table without extension: ".tab" beside the workspace, else ".mif".
  EXPECT_NE(error.find(catalogue(GIS_RS_ERR_LAYERMISSED, "", 0)), std::string::npos) << error;
  EXPECT_NE(error.find(file("nothere.mif")), std::string::npos) << error;
  EXPECT_NE(error.find(catalogue(GIS_RS_ERR_FILEEXTENSION, file("notes.xyz"), 0)), std::string::npos)
      << "a file no registered format takes is named: " << error;
  EXPECT_EQ(std::count(error.begin(), error.end(), '\r'), 2) << error;
  // The later of two equal names gets its place in the list.
  ASSERT_EQ(order(), (std::vector<std::string>{"b", "b_2", "d"}));
  EXPECT_EQ(viewer->Get("b_2")->Path, file("mif_lines.mif"));
  // "Display Value" keeps the defaults of its layer; the next layer reads
  // its own clause.
  EXPECT_EQ(params("b").getLine()->getWidth(), 1);
  EXPECT_EQ(params("b_2").getLine()->getWidth(), -2);
  // A clause of its own for each later layer; a pen whose colour is
  // written "0" gives no outline.
  EXPECT_EQ(params("d").getLine()->getWidth(), -2);
  EXPECT_EQ(params("d").getArea()->getOutlineWidth(), 0);
  EXPECT_FALSE(viewer->Modified);
}

// "Display Value" is a thematic layer's clause. Where the "Set Map"
// statement counts one clause more than the "Map From" list per such
// clause, the theme was inserted above its base table (it has no name in
// the list): the clause after it is that table's, and each later clause
// belongs to the name one place earlier. Otherwise every clause is its own
// layer's: the "Value" one keeps its layer's defaults and the next clause
// is read as usual.
TEST_F(ImportProject, MapInfoDisplayValueClausesKeepTheOtherLayersSettings) {
  copy("exchange", "mif_lines");
  struct Case {
    const char* what;
    const char* clauses;
    int32_t a, b, c;  // line widths
  } cases[] = {
      {"a clause per name",
       "  Layer 1\n    Display Value\n"
       "  Layer 2\n    Display Global\n    Global Line (2,2,255)\n"
       "  Layer 3\n    Display Global\n    Global Line (3,2,255)\n",
       1, -2, -3},
      {"a theme above the first name",
       "  Layer 1\n    Display Value\n"
       "  Layer 2\n    Display Global\n    Global Line (2,2,255)\n"
       "  Layer 3\n    Display Global\n    Global Line (3,2,255)\n"
       "  Layer 4\n    Display Global\n    Global Line (4,2,255)\n",
       -2, -3, -4},
      {"a theme above the second name",
       "  Layer 1\n    Display Global\n    Global Line (2,2,255)\n"
       "  Layer 2\n    Display Value\n"
       "  Layer 3\n    Display Global\n    Global Line (3,2,255)\n"
       "  Layer 4\n    Display Global\n    Global Line (4,2,255)\n",
       -2, -3, -4},
      // A number not given keeps its layer's defaults; a number below one
      // already read is passed over.
      {"a clause missing",
       "  Layer 1\n    Display Global\n    Global Line (2,2,255)\n"
       "  Layer 3\n    Display Global\n    Global Line (3,2,255)\n",
       -2, 1, -3},
      {"a clause going back",
       "  Layer 2\n    Display Global\n    Global Line (2,2,255)\n"
       "  Layer 1\n    Display Global\n    Global Line (5,2,255)\n"
       "  Layer 3\n    Display Global\n    Global Line (3,2,255)\n",
       1, -2, -3},
  };
  for (const Case& c : cases) {
    const std::string wor = write("v.wor", std::string("!Workspace\n"
                                                       "Open Table \"mif_lines.mif\" As a\n"
                                                       "Open Table \"mif_lines.mif\" As b\n"
                                                       "Open Table \"mif_lines.mif\" As c\n"
                                                       "Map From a, b, c\n"
                                                       "  Position (0,0) Units \"in\"\n"
                                                       "Set Map\n"
                                                       "Set Map\n") +
                                               c.clauses);
    ASSERT_EQ(openError(wor), "") << c.what;
    ASSERT_EQ(order(), (std::vector<std::string>{"a", "b", "c"})) << c.what;
    EXPECT_EQ(params("a").getLine()->getWidth(), c.a) << c.what;
    EXPECT_EQ(params("b").getLine()->getWidth(), c.b) << c.what;
    EXPECT_EQ(params("c").getLine()->getWidth(), c.c) << c.what;
  }
}

// ------------------------------------------------------------ ArcView

namespace {

// An ArcView 3 project: the view of the active document lists the themes.
std::string aprText(const std::string& themes, const std::string& objects,
                    const std::string& project = "(Project.2\n\tName:\t\"t.apr\"\n\tActiveDoc:\t4\n)\n") {
  return "/3.1\n(ODB.1\n\tFirstRootClassName:\t\"Project\"\n\tRoots:\t2\n)\n" + project +
         "(View.3\n\tName:\t\"Not active\"\n\tTheme:\t90\n)\n"
         "(View.4\n\tName:\t\"View1\"\n" + themes + ")\n" + objects;
}

// One feature theme t whose source is t + 1 and whose file name is the
// block FN t + 3, then its symbol blocks.
std::string ftheme(int t, const std::string& name, const std::string& path, const std::string& symbols,
                   const char* cls = "FTheme") {
  return "(" + std::string(cls) + "." + std::to_string(t) + "\n\tName:\t\"" + name + "\"\n\tSource:\t" +
         std::to_string(t + 1) + "\n)\n(SrcName." + std::to_string(t + 1) + "\n\tName:\t\"" + name +
         "\"\n)\n(FN." + std::to_string(t + 3) + "\n\tPath:\t\"" + path + "\"\n)\n" + symbols;
}

std::string tclr(int n, const char* r, const char* g, const char* b) {
  return "(TClr." + std::to_string(n) + "\n\tRed:\t" + r + "\n\tGreen:\t" + g + "\n\tBlue:\t" + b + "\n)\n";
}

}  // namespace

TEST_F(ImportProject, ArcViewProjectOpensTheActiveViewsThemesStyled) {
  copy("exchange", "polygons");
  copy("exchange", "mif_lines");
  copy("exchange", "points");
  copy("tiff", "rgb_none_strip_le");
  const std::string objects =
      ftheme(10, "polygons.shp", "polygons.shp",
             "(Legend.14\n\tSymbols:\t15\n)\n(BShSym.15\n\tColor:\t16\n\tStyle:\t0x01\n)\n" +
                 tclr(16, "0xffff", "0x0000", "0x0000") + tclr(17, "0x0000", "0x0000", "0xff00")) +
      ftheme(20, "lines", "mif_lines.mif",
             "(BLnSym.25\n\tWidth:\t0.5\n)\n" + tclr(26, "0x0000", "0xffff", "0x0000")) +
      ftheme(30, "points", "./points.shp", "(BMkSym.35\n\tSize:\t2.4\n)\n" + tclr(36, "0x0000", "0x0000", "0xffff")) +
      ftheme(40, "picture", "rgb_none_strip_le.tif", "", "ITheme") +
      // A theme of a file that is not there.
      ftheme(50, "gone", "c:/nowhere/gone.shp", "(BLnSym.55\n\tWidth:\t2.4\n)\n");
  const std::string apr = write("p.apr", aprText("\tTheme:\t10\n\tTheme:\t20\n\tTheme:\t30\n\tTheme:\t40\n"
                                                 "\tTheme:\t50\n\tTheme:\t77\n",
                                                 objects));
  const std::string error = openError(apr);
  EXPECT_NE(error.find("gone.shp"), std::string::npos) << error;
  EXPECT_EQ(std::count(error.begin(), error.end(), '\r'), 1) << "theme 77 is not there: passed over; " << error;
  ASSERT_EQ(order(), (std::vector<std::string>{"polygons", "mif_lines", "points", "rgb_none_strip_le"}))
      << "the first theme on top";

  TGIS_ParamsArea& area = *params("polygons").getArea();
  EXPECT_EQ(area.getPattern(), bsSolid);
  EXPECT_EQ(area.getColor(), kRed) << "the high byte of 16-bit channels";
  EXPECT_EQ(area.getOutlineColor(), kBlue);
  EXPECT_TRUE(area.getShowLegend());
  TGIS_ParamsLine& line = *params("mif_lines").getLine();
  EXPECT_EQ(line.getWidth(), -1) << "a width between 0 and 1";
  EXPECT_EQ(line.getColor(), kGreen);
  TGIS_ParamsMarker& marker = *params("points").getMarker();
  EXPECT_EQ(marker.getSize(), -2) << "2.4";
  EXPECT_EQ(marker.getStyle(), gisMarkerStyleCircle);
  EXPECT_EQ(marker.getColor(), kBlue);

  // Placed and drawn: the picture where its GeoTIFF puts it, pixel for
  // pixel, and the polygons red.
  TGIS_LayerAbstract* picture = viewer->Get("rgb_none_strip_le");
  EXPECT_NEAR(picture->Extent.XMin, 500000, 1e-6);
  EXPECT_NEAR(picture->Extent.YMin, 4099420, 1e-6);
  const TGIS_Extent tiffArea = GisExtent(500000, 4099420, 501110, 4100000);
  for (auto [x, y] : {std::pair{10, 10}, std::pair{30, 20}, std::pair{3, 25}}) {
    const TGIS_Point p = tiffPoint(x, y);
    EXPECT_EQ(drawnAt(tiffArea, p.X, p.Y), tiffPixel(x, y)) << x << "," << y;
  }
  EXPECT_EQ(drawnAt(GisExtent(100, 100, 200, 200), 135, 185), kRed);
}

TEST_F(ImportProject, ArcViewWithoutActiveDocumentTakesTheFirstView) {
  copy("exchange", "mif_lines");
  const std::string apr = write("q.APR", aprText("\tTheme:\t20\n", ftheme(20, "l", "mif_lines.mif", ""),
                                                 "(Project.2\n\tName:\t\"t.apr\"\n)\n"));
  // The first view lists theme 90 only, which is not there.
  EXPECT_EQ(openError(apr), "");
  EXPECT_TRUE(viewer->Layers.empty());
  // An active document that is no view: the first view too.
  const std::string table = write("r.APR", aprText("\tTheme:\t20\n", ftheme(90, "l", "mif_lines.mif", ""),
                                                   "(Project.2\n\tActiveDoc:\t7\n)\n(Table.7\n)\n"));
  EXPECT_EQ(openError(table), "");
  EXPECT_EQ(order(), std::vector<std::string>{"mif_lines"});
}

// ArcView writes every colour channel as four hexadecimal digits of 16
// bits: the high two give the 8-bit value, whatever the low two hold.
TEST_F(ImportProject, ArcViewChannelsAreTheirHighByte) {
  copy("exchange", "polygons");
  const std::string apr = write(
      "c.apr", aprText("\tTheme:\t10\n",
                       ftheme(10, "polygons", "polygons.shp",
                              "(BShSym.15\n\tColor:\t16\n\tStyle:\t0x01\n)\n" +
                                  tclr(16, "0x00ff", "0x80ff", "0x0040"))));
  ASSERT_EQ(openError(apr), "");
  EXPECT_EQ(params("polygons").getArea()->getColor(), TColor(0x008000));
}

// The second colour outlines an area unless it is the transparent one,
// whether that says so by its name or by its "Transparent" key.
TEST_F(ImportProject, ArcViewTransparentOutlineKeepsTheLayersOwn) {
  copy("exchange", "polygons");
  const std::string fill = "(BShSym.15\n\tColor:\t16\n\tStyle:\t0x01\n)\n" + tclr(16, "0xffff", "0x0000", "0x0000");
  const auto outline = [&](const std::string& second) {
    const std::string apr =
        write("t.apr", aprText("\tTheme:\t10\n", ftheme(10, "polygons", "polygons.shp", fill + second)));
    EXPECT_EQ(openError(apr), "");
    return params("polygons").getArea()->getOutlineColor();
  };
  const TColor own = outline("");
  ASSERT_NE(own, kBlue);
  EXPECT_EQ(outline(tclr(17, "0x0000", "0x0000", "0xffff")), kBlue);
  EXPECT_EQ(outline("(TClr.17\n\tName:\t\"Transparent\"\n\tRed:\t0x0000\n\tGreen:\t0x0000\n\tBlue:\t0xffff\n)\n"),
            own);
  EXPECT_EQ(outline("(TClr.17\n\tTransparent:\t1\n\tRed:\t0x0000\n\tGreen:\t0x0000\n\tBlue:\t0xffff\n)\n"),
            own);
}

// ------------------------------------------------------------ ArcExplorer

TEST_F(ImportProject, ArcExplorerProjectOpensSectionsBottomUpWithLabels) {
  copy("exchange", "polygons", "gis");
  copy("exchange", "mif_lines");
  copy("exchange", "points");
  const std::string aep = write("m.aep",
                                "[MAP]\r\nLAYERCOUNT=4\r\n"
                                "[MAPLAYER0]\r\nBASE=0^polygons.shp^Parcels\r\nWORKSPACE=gis\r\n"
                                "SYMBOL=65280^0^0^2^0^16711680^3^0^0^0\r\nVISIBLE=1\r\n"
                                "RENDERERTYPE=4\r\nRENDERERFIELD=NAME\r\n"
                                "RENDERER=Arial^10^1^0^16777215^1^0^0^0^0^255\r\n"
                                "[MAPLAYER1]\r\nBASE=0^missing.shp^Gone\r\n"
                                "[MAPLAYER2]\r\nBASE=0^mif_lines.mif^Roads\r\nWORKSPACE=\r\n"
                                "SYMBOL=255^0^0^1^2^0^4^0^0^0\r\n"
                                "[MAPLAYER3]\r\nBASE=0^points.shp^Wells\r\n"
                                "SYMBOL=16711680^0^0^0^2^0^5^0^0^0\r\n"
                                "RENDERERTYPE=3\r\nRENDERERFIELD=NAME\r\n"
                                "RENDERER=Tahoma^8^0^1^0^0^65280\r\n"
                                // Past LAYERCOUNT: not read.
                                "[MAPLAYER4]\r\nBASE=0^other.shp^Other\r\n");
  const std::string error = openError(aep);
  EXPECT_NE(error.find(file("missing.shp")), std::string::npos) << error;
  ASSERT_EQ(order(), (std::vector<std::string>{"Parcels", "Roads", "Wells"}));
  EXPECT_EQ(viewer->Get("Parcels")->Path, file("gis/polygons.shp")) << "under its workspace";

  TGIS_ParamsSectionVector& parcels = params("Parcels");
  EXPECT_EQ(parcels.getArea()->getColor(), kGreen);
  EXPECT_EQ(parcels.getArea()->getOutlineColor(), kBlue);
  EXPECT_EQ(parcels.getArea()->getOutlineWidth(), -3);
  EXPECT_EQ(parcels.getArea()->getPattern(), bsSolid);
  const TGIS_ParamsLabel& pl = *parcels.getLabels();
  EXPECT_EQ(pl.getField(), "NAME");
  EXPECT_EQ(pl.getFont().Size, -10);
  EXPECT_EQ(pl.getFont().Style, GisFontStyleBit(fsBold));
  EXPECT_EQ(pl.getFont().Color, kRed) << "the 11th value of a type 4 renderer";
  EXPECT_EQ(pl.getPattern(), bsSolid) << "background on";
  EXPECT_EQ(pl.getColor(), kWhite);
  TGIS_ParamsLine& roads = *params("Roads").getLine();
  EXPECT_EQ(roads.getWidth(), -4);
  EXPECT_EQ(roads.getColor(), kRed);
  EXPECT_EQ(roads.getStyle(), psDot);
  TGIS_ParamsSectionVector& wells = params("Wells");
  EXPECT_EQ(wells.getMarker()->getSize(), -5);
  EXPECT_EQ(wells.getMarker()->getStyle(), gisMarkerStyleTriangleUp);
  EXPECT_EQ(wells.getMarker()->getColor(), kBlue);
  EXPECT_EQ(wells.getMarker()->getOutlineWidth(), -1);
  EXPECT_EQ(wells.getLabels()->getFont().Name, "Tahoma");
  EXPECT_EQ(wells.getLabels()->getFont().Style, GisFontStyleBit(fsItalic));
  EXPECT_EQ(wells.getLabels()->getFont().Color, kGreen) << "the 7th value of a type 3 renderer";
  EXPECT_EQ(wells.getLabels()->getPattern(), bsClear);

  EXPECT_EQ(drawnAt(GisExtent(100, 100, 200, 200), 135, 185), kGreen);
}

// ------------------------------------------------------------ errors

TEST_F(ImportProject, DamagedProjectsGiveTheCatalogueErrors) {
  struct Case {
    const char* name;
    std::string text;
    int32_t line;
  } cases[] = {
      {"binary.wor", std::string("!Workspace\n\0\x01\x02", 14), 1},
      {"noheader.wor", "\n\nOpen Table \"a\" As a\nMap From a\n", 3},
      {"noview.apr", "(Project.2\n\tActiveDoc:\t4\n)\n(FTheme.5\n)\n", 5},
      {"noproject.apr", "(View.4\n\tTheme:\t5\n)\n", 3},
      {"nomap.aep", "[MAPLAYER0]\nBASE=0^a.shp^a\n", 2},
      {"twice.aep", "[MAP]\nLAYERCOUNT=1\n[MAP]\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name, c.text);
    EXPECT_EQ(openError(path), catalogue(GIS_RS_ERR_TXTFILESTRUCT, path, c.line));
  }
  // A missing project: the read error naming it; the importer refuses
  // other extensions.
  const std::string missing = file("none.WOR");
  EXPECT_NE(openError(missing).find(catalogue(GIS_RS_ERR_FILEREAD, missing, 2)), std::string::npos);
  TGIS_ImportProject imp(viewer.get());
  const std::string other = write("x.txt", "!Workspace\n");
  try {
    imp.Import(other);
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(e.Message(), catalogue(GIS_RS_ERR_FILEEXTENSION, ".txt", 0));
  }
}

TEST_F(ImportProject, HostileProjectsReachOnlyTheFilesTheyName) {
  copy("exchange", "mif_lines");
  // Addresses and database texts are not taken from a foreign project; a
  // folder and a FIFO named as tables are refused by the reading layer. (A
  // huge layer count without its sections is refused whole: see
  // ProjectsShorterThanTheirDeclarationsAreRefused.)
  fs::create_directories(dir / "folder.mif");
  ASSERT_EQ(::mkfifo(file("pipe.mif").c_str(), 0600), 0);
  const std::string aep = write("h.aep",
                                "[MAP]\nLAYERCOUNT=5\n"
                                "[MAPLAYER0]\nBASE=0^mif_lines.mif^ok\n"
                                "[MAPLAYER1]\nBASE=0^http://127.0.0.1:9/wms?x^web\n"
                                "[MAPLAYER2]\nBASE=0^folder.mif^f\n"
                                "[MAPLAYER3]\nBASE=0^pipe.mif^p\n"
                                "[MAPLAYER4]\nBASE=0^[Storage=Native]^db\n");
  const std::string error = openError(aep);
  EXPECT_EQ(std::count(error.begin(), error.end(), '\r'), 4) << error;
  EXPECT_NE(error.find(catalogue(GIS_RS_ERR_FILEREAD, "http://127.0.0.1:9/wms?x", 0)), std::string::npos)
      << error;
  EXPECT_EQ(order(), std::vector<std::string>{"ok"});
  // Long lines and unbalanced quotes end in the layers that are there.
  const std::string wor = write("long.wor", "!Workspace\nOpen Table \"mif_lines.mif As x\n" +
                                                std::string(100000, '(') + "\nMap From \"" +
                                                std::string(50000, ',') + "x\n");
  openError(wor);
  EXPECT_TRUE(viewer->Layers.empty());
  // A million lines at most.
  const std::string many = write("many.wor", "!Workspace" + std::string(1000001, '\n'));
  EXPECT_EQ(openError(many), catalogue(GIS_RS_ERR_TXTFILESTRUCT, many, 1000001));
}

TEST_F(ImportProject, ProjectsShorterThanTheirDeclarationsAreRefused) {
  // An ArcExplorer project promises LAYERCOUNT sections: one without them
  // was cut, and is refused naming it before any layer is added (opening
  // the layers before the gap would lose the rest unseen). A section there
  // without BASE still ends the list.
  copy("exchange", "points");
  copy("exchange", "mif_lines");
  const std::string layer0 = "[MAPLAYER0]\nBASE=0^points.shp^points\n";
  const std::string layer1 = "[MAPLAYER1]\nBASE=0^mif_lines.mif^lines\n";
  const struct {
    const char* what;
    std::string text;
    bool refused;
    std::vector<std::string> layers;  // top first, when opened
  } cases[] = {
      {"3 layers counted, 2 sections", "[MAP]\nLAYERCOUNT=3\n" + layer0 + layer1, true, {}},
      {"cut inside the third section's name", "[MAP]\nLAYERCOUNT=3\n" + layer0 + layer1 + "[MAPLAY", true, {}},
      {"3 layers counted, the second section missing",
       "[MAP]\nLAYERCOUNT=3\n" + layer0 + "[MAPLAYER2]\nBASE=0^mif_lines.mif^lines\n", true, {}},
      {"a huge count", "[MAP]\nLAYERCOUNT=2147483647\n" + layer0, true, {}},
      {"2 layers counted, 2 sections", "[MAP]\nLAYERCOUNT=2\n" + layer0 + layer1, false, {"points", "lines"}},
      // The text ends inside, or right after, a counted section without
      // BASE: cut before its BASE line.
      {"cut after the third section's name", "[MAP]\nLAYERCOUNT=3\n" + layer0 + layer1 + "[MAPLAYER2]", true, {}},
      {"cut after the third section's line", "[MAP]\nLAYERCOUNT=3\n" + layer0 + layer1 + "[MAPLAYER2]\n", true, {}},
      {"cut inside the third section's BASE", "[MAP]\nLAYERCOUNT=3\n" + layer0 + layer1 + "[MAPLAYER2]\nBAS", true,
       {}},
      {"cut inside the third section's BASE, CR LF", "[MAP]\r\nLAYERCOUNT=3\r\n" + layer0 + layer1 + "[MAPLAYER2]\r\nBA",
       true, {}},
      {"the last section counted without BASE", "[MAP]\nLAYERCOUNT=3\n" + layer0 + "[MAPLAYER1]\nVISIBLE=1\n", true,
       {}},
      // The text ends inside a counted section's BASE line before its file
      // name is whole, or inside an empty count.
      {"cut after the third section's BASE key", "[MAP]\nLAYERCOUNT=3\n" + layer0 + layer1 + "[MAPLAYER2]\nBASE=", true,
       {}},
      {"cut inside the third section's BASE value", "[MAP]\nLAYERCOUNT=3\n" + layer0 + layer1 + "[MAPLAYER2]\nBASE=0",
       true, {}},
      {"cut after the third section's first BASE value",
       "[MAP]\nLAYERCOUNT=3\n" + layer0 + layer1 + "[MAPLAYER2]\nBASE=0^", true, {}},
      {"cut inside the third section's file name",
       "[MAP]\r\nLAYERCOUNT=3\r\n" + layer0 + layer1 + "[MAPLAYER2]\r\nBASE=0^mif_li", true, {}},
      {"cut after the count's key", "[MAP]\nLAYERCOUNT=", true, {}},
      // An empty BASE on a line of its own names no file: the layer is left
      // out; an empty count counts no layer; a last line without its line
      // end is whole where its value is.
      {"an empty BASE", "[MAP]\nLAYERCOUNT=3\n" + layer0 + "[MAPLAYER1]\nBASE=\n" +
                            "[MAPLAYER2]\nBASE=0^mif_lines.mif^lines\n",
       false, {"points", "lines"}},
      {"an empty BASE last", "[MAP]\nLAYERCOUNT=3\n" + layer0 + layer1 + "[MAPLAYER2]\nBASE=\n", false,
       {"points", "lines"}},
      {"an empty count", "[MAP]\nLAYERCOUNT=\n" + layer0, false, {}},
      {"the last BASE without its line end", "[MAP]\nLAYERCOUNT=2\n" + layer0 + layer1.substr(0, layer1.size() - 1),
       false, {"points", "lines"}},
      // A section without BASE inside the text ends the list.
      {"a section without BASE ends the list",
       "[MAP]\nLAYERCOUNT=3\n" + layer0 + "[MAPLAYER1]\nVISIBLE=1\n[MAPLAYER2]\nBASE=0^mif_lines.mif^lines\n", false,
       {"points"}},
      {"a section without BASE before [MAP] ends the list",
       layer0 + "[MAPLAYER1]\nVISIBLE=1\n[MAP]\nLAYERCOUNT=3\n", false, {"points"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    viewer = std::make_unique<TGIS_Viewer>(bmp);
    viewer->setHost(&host);
    const std::string aep = write("cut" + std::to_string(n++) + ".aep", c.text);
    const std::string error = openError(aep);
    if (c.refused) {
      EXPECT_EQ(error, catalogue(GIS_RS_ERR_FILEBADFORMAT, aep, 0));
      EXPECT_TRUE(viewer->Layers.empty());
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(order(), c.layers);
    }
  }
}

TEST_F(ImportProject, ProjectsNamingACutMifPairReportItsError) {
  // The three importers open a MIF pair through the one reader: a .mid cut
  // inside a row is refused with the bad-format error naming it, reported
  // among the layers missed; the other layer opens.
  copy("exchange", "mif_polygons");
  copy("exchange", "points");
  const std::string mid = file("mif_polygons.mid");
  std::ifstream in(mid, std::ios::binary);
  const std::string rows{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  write("mif_polygons.mid", rows.substr(0, rows.find(",999999999")));
  const struct {
    const char* kind;
    std::string name, text;
  } projects[] = {
      {"MapInfo", "c.wor", "!Workspace\nOpen Table \"mif_polygons.mif\" As cut\n"
                           "Open Table \"points.shp\" As points\nMap From points, cut\n"},
      {"ArcView", "c.apr", aprText("\tTheme:\t10\n\tTheme:\t20\n",
                                   ftheme(10, "cut", "mif_polygons.mif", "") + ftheme(20, "points", "points.shp", ""))},
      {"ArcExplorer", "c.aep", "[MAP]\nLAYERCOUNT=2\n[MAPLAYER0]\nBASE=0^points.shp^points\n"
                               "[MAPLAYER1]\nBASE=0^mif_polygons.mif^cut\n"},
  };
  for (const auto& p : projects) {
    SCOPED_TRACE(p.kind);
    viewer = std::make_unique<TGIS_Viewer>(bmp);
    viewer->setHost(&host);
    const std::string error = openError(write(p.name, p.text));
    EXPECT_NE(error.find(catalogue(GIS_RS_ERR_FILEBADFORMAT, mid, 0)), std::string::npos) << error;
    ASSERT_EQ(viewer->Layers.size(), 1u);
    EXPECT_EQ(viewer->Layers[0]->Path, file("points.shp"));
  }
}

// A connection file of the SQL layer is a database text too: a foreign
// project naming one is refused without connecting (nothing is made).
TEST_F(ImportProject, HostileProjectsOpenNoDatabaseConnectionFile) {
  if (!GisLayerFormats().Find("KVZLS")) GisRegisterLayerSql();
  write("db.kvzls", "[RodadUVO Layer]\nStorage=Native\nLayer=L\nDialect=SQLITE\n"
                    "ADO=Provider=SQLite;Data Source=made.sqlite\n");
  const std::string aep = write("d.aep", "[MAP]\nLAYERCOUNT=1\n[MAPLAYER0]\nBASE=0^db.kvzls^db\n");
  const std::string error = openError(aep);
  EXPECT_NE(error.find(catalogue(GIS_RS_ERR_FILEREAD, "db.kvzls", 0)), std::string::npos) << error;
  EXPECT_TRUE(viewer->Layers.empty());
  EXPECT_FALSE(fs::exists(dir / "made.sqlite"));
}

// Connection files of database layers in foreign projects: neither the SQL
// layer's nor the tile store's is opened, so no host is reached (a
// listener on loopback sees no connection) and no database file is made,
// not even at the absolute path one names.
TEST_F(ImportProject, ProjectsNamingDatabaseLayersConnectNowhere) {
  if (!GisLayerFormats().Find("KVZLS")) GisRegisterLayerSql();
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 4), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  // Every connection is taken and closed at once (so that a client that
  // comes fails instead of waiting), and counted.
  std::atomic<int> reached{0};
  std::atomic<bool> stop{false};
  std::thread listener([&] {
    while (!stop) {
      const int c = ::accept(s, nullptr, nullptr);
      if (c >= 0) {
        ++reached;
        ::close(c);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    int socket;
    ~Join() {
      stop = true;
      t.join();
      ::close(socket);
    }
  } join{stop, listener, s};
  const std::string port = std::to_string(ntohs(a.sin_port));
  const std::string made = file("elsewhere/made.sqlite");
  fs::create_directories(dir / "elsewhere");
  write("pg.kvzps", "[RodadUVO Layer]\nStorage=PixelStore2\nLayer=L\nDialect=POSTGRESQL\n"
                    "ADO=Provider=PostgreSQL;Host=127.0.0.1;Port=" + port + ";Database=d;User ID=u\n");
  write("file.kvzps", "[RodadUVO Layer]\nStorage=PixelStore2\nLayer=L\nDialect=SQLITE\n"
                      "ADO=Provider=SQLite;Data Source=" + made + "\n");
  write("pg.kvzls", "[RodadUVO Layer]\nStorage=Native\nLayer=L\nDialect=POSTGRESQL\n"
                    "ADO=Provider=PostgreSQL;Host=127.0.0.1;Port=" + port + ";Database=d;User ID=u\n");
  // A raster table whose picture is the tile store's connection file.
  write("store.tab", "!table\n!version 300\n!charset WindowsLatin1\n\nDefinition Table\n  File \"pg.kvzps\"\n"
                     "  Type \"RASTER\"\n  (0,0) (0,0) Label \"a\",\n  (10,0) (100,0) Label \"b\",\n"
                     "  (0,10) (0,100) Label \"c\"\n  CoordSys NonEarth Units \"m\"\n  Units \"m\"\n");
  copy("exchange", "mif_lines");
  for (const std::string conn : {"pg.kvzps", "file.kvzps", "pg.kvzls", "store.tab"}) {
    const struct {
      const char* kind;
      std::string name, text;
    } projects[] = {
        {"ArcExplorer", "p.aep", "[MAP]\nLAYERCOUNT=2\n[MAPLAYER0]\nBASE=0^" + conn +
                                     "^db\n[MAPLAYER1]\nBASE=0^mif_lines.mif^lines\n"},
        {"MapInfo", "p.wor", "!Workspace\nOpen Table \"" + conn + "\" As db\n"
                             "Open Table \"mif_lines.mif\" As lines\nMap From db, lines\n"},
        {"ArcView", "p.apr", aprText("\tTheme:\t10\n\tTheme:\t20\n",
                                     ftheme(10, "db", conn, "", "ITheme") + ftheme(20, "lines", "mif_lines.mif", ""))},
    };
    for (const auto& p : projects) {
      viewer = std::make_unique<TGIS_Viewer>(bmp);
      viewer->setHost(&host);
      openError(write(p.name, p.text));
      // The other layer opens; the database layer is not there.
      ASSERT_EQ(viewer->Layers.size(), 1u) << p.kind << " naming " << conn;
      EXPECT_EQ(viewer->Layers[0]->Path, file("mif_lines.mif")) << p.kind << " naming " << conn;
      EXPECT_FALSE(fs::exists(made)) << p.kind << " naming " << conn;
      EXPECT_EQ(reached.exchange(0), 0) << p.kind << " naming " << conn << " reached the host";
    }
  }
  // Opened directly, a tile store's connection file naming a database that
  // is not there is refused naming it, and makes none.
  try {
    viewer->Open(file("file.kvzps"));
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_NE(e.Message().find("made.sqlite"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(fs::exists(made));
}

// A journal beside a layer that is not one our save left for exactly this
// set (here one naming other files of the folder to be removed or moved
// over the table) refuses the open, naming the journal, and nothing of the
// folder changes: for every format that replaces file sets and through a
// project naming such a layer.
TEST_F(ImportProject, AJournalNotOursBesideALayerTouchesNothing) {
  copy("exchange", "polygons");
  copy("exchange", "mif_lines");
  copy("cadxml/gml", "heights_gml2");
  write("tax-return.pdf", "pdf");
  write("thesis.odt", "odt");
  write("p.wor", "!Workspace\nOpen Table \"polygons.shp\" As polygons\nMap From polygons\n");
  write("m.wor", "!Workspace\nOpen Table \"mif_lines.mif\" As lines\nMap From lines\n");
  write("g.wor", "!Workspace\nOpen Table \"heights_gml2.gml\" As heights\nMap From heights\n");
  auto entry = [](const std::string& name, const std::string& backup, char kept) {
    return name + std::string(1, '\0') + backup + std::string(1, '\0') + kept + "\n";
  };
  const struct {
    const char* what;
    std::string open, first, second;
  } layers[] = {
      {"shapefile", "polygons.shp", "polygons.shp", "polygons.dbf"},
      {"MIF", "mif_lines.mif", "mif_lines.mif", "mif_lines.mid"},
      {"GML", "heights_gml2.gml", "heights_gml2.gml", "heights_gml2.xsd"},
      {"a workspace naming a shapefile", "p.wor", "polygons.shp", "polygons.dbf"},
      {"a workspace naming a MIF set", "m.wor", "mif_lines.mif", "mif_lines.mid"},
      {"a workspace naming a GML set", "g.wor", "heights_gml2.gml", "heights_gml2.xsd"},
  };
  auto folder = [&] {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::ifstream f(e.path(), std::ios::binary);
      m[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(f), {});
    }
    return m;
  };
  for (const auto& l : layers)
    for (const std::string header : {"file set journal 1\n",
                                     "file set journal 2\nwritten by the set replacement of this program\n"}) {
      const std::string journal = file(l.first + "~set");
      write(l.first + "~set", header + entry(l.first, l.first + ".orig", '1') + entry("tax-return.pdf", "", '0') +
                                  entry(l.second, "thesis.odt", '1'));
      const auto before = folder();
      viewer = std::make_unique<TGIS_Viewer>(bmp);
      viewer->setHost(&host);
      std::string error = "no error";
      try {
        viewer->Open(file(l.open));
      } catch (const std::exception& e) {
        error = e.what();
      }
      EXPECT_NE(error.find(journal), std::string::npos) << l.what << ": " << error;
      EXPECT_TRUE(viewer->Layers.empty()) << l.what;
      EXPECT_EQ(folder(), before) << l.what;
      fs::remove(journal);
    }
}

// Projects name their data beside them, up the tree ("..\data", as MapInfo
// writes relative names) or by full path: each is the file it names,
// opened read-only like any layer the user opens.
TEST_F(ImportProject, ProjectsNameFilesUpTheTreeAndByFullPath) {
  copy("exchange", "mif_lines", "up");
  copy("exchange", "points", "up");
  const std::string aep = write("proj/u.aep", "[MAP]\nLAYERCOUNT=2\n"
                                              "[MAPLAYER0]\nBASE=0^..\\UP\\MIF_LINES.MIF^lines\n"
                                              "[MAPLAYER1]\nBASE=0^" + file("up/points.shp") + "^points\n");
  EXPECT_EQ(openError(aep), "");
  ASSERT_EQ(order(), (std::vector<std::string>{"lines", "points"}));
  EXPECT_EQ(viewer->Get("lines")->Path, file("up/mif_lines.mif"));
  EXPECT_EQ(viewer->Get("points")->Path, file("up/points.shp"));
}

// A raster table a project names whose picture is a web address: the
// address is not contacted (a listener on loopback sees no connection).
TEST_F(ImportProject, HostileRasterTableReachesNoServer) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(s, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s, 4), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/wms?x";
  write("web.tab", "!table\n!version 300\n!charset WindowsLatin1\n\nDefinition Table\n  File \"" + url +
                       "\"\n  Type \"RASTER\"\n  (0,0) (0,0) Label \"a\",\n  (10,0) (100,0) Label \"b\",\n"
                       "  (0,10) (0,100) Label \"c\"\n  CoordSys NonEarth Units \"m\"\n  Units \"m\"\n");
  const std::string wor = write("web.wor", "!Workspace\nOpen Table \"web.tab\" As web\nMap From web\n");
  openError(wor);
  const int c = ::accept(s, nullptr, nullptr);
  EXPECT_LT(c, 0) << "the project reached " << url;
  if (c >= 0) ::close(c);
  ::close(s);
}

// A project held in memory with its data finds the files it names in
// another case (its folders' and its files' names) as the same project on
// the disk does: the name held, spelled as held.
TEST_F(ImportProject, ProjectsInMemoryFindNamesInAnotherCaseAsOnTheDisk) {
  copy("exchange", "mif_lines", "Up");
  copy("exchange", "points", "Data");
  write("proj/u.aep", "[MAP]\nLAYERCOUNT=2\n"
                     "[MAPLAYER0]\nBASE=0^..\\UP\\MIF_LINES.MIF^lines\n"
                     "[MAPLAYER1]\nBASE=0^..\\data\\Points.SHP^points\n");
  // The same tree in memory, under a folder the disk does not have.
  auto memory = std::make_shared<cc::files::MemoryFiles>();
  const std::string held = "/held_in_memory/" + dir.filename().string();
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      memory->Add(held + "/" + fs::relative(e.path(), dir).string(),
                  std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    }
  ASSERT_FALSE(fs::exists("/held_in_memory"));
  struct Case {
    const char* name;
    std::string folder;
    std::shared_ptr<const cc::files::FileSource> source;
  };
  for (const Case& c : {Case{"disk", dir.string(), nullptr}, Case{"memory", held, memory}}) {
    SCOPED_TRACE(c.name);
    viewer->Close();
    TGIS_ImportProject import(viewer.get(), c.source);
    ASSERT_NO_THROW(import.Import(c.folder + "/proj/u.aep"));
    ASSERT_EQ(order(), (std::vector<std::string>{"lines", "points"}));
    EXPECT_EQ(viewer->Get("lines")->Path, c.folder + "/Up/mif_lines.mif");
    EXPECT_EQ(viewer->Get("points")->Path, c.folder + "/Data/points.shp");
    EXPECT_FALSE(GisIsNoWorld(viewer->Get("points")->Extent));
    EXPECT_FALSE(GisIsNoWorld(viewer->Get("lines")->Extent));
  }
}
