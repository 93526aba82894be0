// MapInfo pens, brushes, symbols and texts as the shapes' own drawing
// parameters, on tables and pairs written by ogr2ogr from OGR style strings
// (tests/data/exchange/mapinfo/*_styled, make_mapinfo_fixtures.py): the
// same table of expectations for the TAB and the MIF reading, the style
// fields (TAB_LINE/TAB_SYMBOL/TAB_LABEL, MIF_LINE/MIF_SYMBOL/MIF_LABEL),
// pen widths in points, pattern 193, IgnoreShapeParams and units.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "../ExchangeDump.h"
#include "../ExchangeTestSupport.h"
#include "engine/formats/exchange/mapinfo/GisLayerMIF.h"
#include "engine/formats/exchange/mapinfo/GisLayerTAB.h"
#include "engine/formats/exchange/mapinfo/GisFileTAB_MAP.h"
#include "engine/viewer/GisViewer.h"

using namespace exchange_test;
namespace fs = std::filesystem;

namespace {

std::string MapInfoDir() { return DataDir() + "/mapinfo"; }

constexpr TColor kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kMagenta = 0xFF00FF,
                 kBrown = 0x004080;
// Black as the parameters keep it (0 is no colour to them).
constexpr TColor kBlack = 0x010101;
constexpr TColor kNavy = 0x800000, kDarkGreen = 0x008000;

// One styled object, found by its NAME; -1 / no value where a rule leaves
// the layer's parameter.
struct StyleCase {
  const char* name;
  TGIS_ShapeType kind;
  // arc: line colour, width, style; polygon: area colour, pattern,
  // outline colour, outline width; point: marker colour
  TColor color;
  int32_t width;
  int pattern;  // TPenStyle for arcs, TBrushStyle for polygons
  TColor outline;
  int32_t outlineWidth;
  int32_t line;    // pen pattern in the LINE field, -1 none
  int32_t symbol;  // symbol number in the SYMBOL field, -1 none
};

const StyleCase kCases[] = {
    {"symbol", gisShapeTypePoint, kRed, 0, 0, 0, 0, -1, 35},
    {"no style", gisShapeTypePoint, kBlack, 0, 0, 0, 0, -1, 35},
    {"pen 5", gisShapeTypeArc, kBlue, -3, psDash, 0, 0, 5, -1},
    {"pen 2", gisShapeTypeArc, kGreen, -1, psSolid, 0, 0, 2, -1},
    {"pen 14", gisShapeTypeArc, kMagenta, -2, psDashDot, 0, 0, 14, -1},
    {"brush 2", gisShapeTypePolygon, kGreen, 0, bsSolid, kBlack, -1, -1, -1},
    {"brush 8", gisShapeTypePolygon, kBlue, 0, bsDiagCross, kRed, -2, -1, -1},
    {"brush 1", gisShapeTypePolygon, 0xFFFF, 0, bsClear, kBrown, -1, -1, -1},
    // the rest of the pen pattern table (193: width 30, style left)
    {"pen 3", gisShapeTypeArc, kNavy, -1, psDot, 0, 0, 3, -1},
    {"pen 4", gisShapeTypeArc, kNavy, -1, psDot, 0, 0, 4, -1},
    {"pen 10", gisShapeTypeArc, kNavy, -1, psDot, 0, 0, 10, -1},
    {"pen 15", gisShapeTypeArc, kNavy, -1, psDashDot, 0, 0, 15, -1},
    {"pen 20", gisShapeTypeArc, kNavy, -1, psDashDotDot, 0, 0, 20, -1},
    {"pen 21", gisShapeTypeArc, kNavy, -1, psDashDotDot, 0, 0, 21, -1},
    {"pen 23", gisShapeTypeArc, kNavy, -1, psDashDot, 0, 0, 23, -1},
    {"pen 24", gisShapeTypeArc, kNavy, -1, psDashDotDot, 0, 0, 24, -1},
    {"pen 25", gisShapeTypeArc, kNavy, -1, psDashDot, 0, 0, 25, -1},
    {"pen 193", gisShapeTypeArc, kNavy, 30, psSolid, 0, 1, 193, -1},
    // and of the brush pattern table
    {"brush 3", gisShapeTypePolygon, kDarkGreen, 0, bsHorizontal, kBlack, -1, -1, -1},
    {"brush 4", gisShapeTypePolygon, kDarkGreen, 0, bsVertical, kBlack, -1, -1, -1},
    {"brush 5", gisShapeTypePolygon, kDarkGreen, 0, bsBDiagonal, kBlack, -1, -1, -1},
    {"brush 6", gisShapeTypePolygon, kDarkGreen, 0, bsFDiagonal, kBlack, -1, -1, -1},
    {"brush 7", gisShapeTypePolygon, kDarkGreen, 0, bsCross, kBlack, -1, -1, -1},
};

TGIS_Shape* ByName(TGIS_LayerVector& layer, const std::string& name) {
  for (layer.MoveFirst(GisWholeWorld(), "", true); !layer.Eof(); layer.MoveNext())
    if (layer.GetFieldEx(layer.Shape(), "NAME").AsString() == name) return layer.Shape();
  return nullptr;
}

int32_t IntOr(const TGIS_Variant& v, int32_t none) { return v.IsEmptyOrNull() ? none : int32_t(v.AsInteger()); }

}  // namespace

TEST(MapInfoStyles, OgrStyleStringsBecomeShapeParameters) {
  for (const char* format : {"tab", "mif"}) {
    SCOPED_TRACE(format);
    const bool tab = std::string(format) == "tab";
    auto layer = exchange_dump::OpenLayer(MapInfoDir() + "/" + format + "_styled." + format);
    const std::string lineField = tab ? "TAB_LINE" : "MIF_LINE";
    const std::string symbolField = tab ? "TAB_SYMBOL" : "MIF_SYMBOL";
    for (const StyleCase& c : kCases) {
      SCOPED_TRACE(c.name);
      TGIS_Shape* s = ByName(*layer, c.name);
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(s->getShapeType(), c.kind);
      ASSERT_TRUE(s->getLocalParams());
      TGIS_ParamsSectionVector* p = s->getParamsEx();
      switch (c.kind) {
        case gisShapeTypePoint:
          EXPECT_EQ(p->getMarker()->getColor(), c.color);
          // A symbol's size: the MIF clause's points as twips; the TAB
          // rule leaves the layer's size.
          if (!tab) {
            EXPECT_EQ(p->getMarker()->getSize(), 12 * 20);
          }
          break;
        case gisShapeTypeArc:
          EXPECT_EQ(p->getLine()->getColor(), c.color);
          EXPECT_EQ(p->getLine()->getWidth(), c.width);
          EXPECT_EQ(p->getLine()->getStyle(), TPenStyle(c.pattern));
          EXPECT_EQ(p->getLine()->getOutlineWidth(), c.outlineWidth);
          break;
        default:
          EXPECT_EQ(p->getArea()->getColor(), c.color);
          EXPECT_EQ(p->getArea()->getPattern(), TBrushStyle(c.pattern));
          EXPECT_EQ(p->getArea()->getOutlineColor(), c.outline);
          // The TAB rule gives the outline the pen's width; the MIF Pen
          // clause sets the line width only.
          if (tab) EXPECT_EQ(p->getArea()->getOutlineWidth(), c.outlineWidth);
          else EXPECT_EQ(p->getLine()->getWidth(), c.outlineWidth);
          break;
      }
      EXPECT_EQ(IntOr(layer->GetFieldEx(s, lineField), -1), c.kind == gisShapeTypePolygon && !tab ? 2 : c.line);
      EXPECT_EQ(IntOr(layer->GetFieldEx(s, symbolField), -1), c.symbol);
    }
  }
}

TEST(MapInfoStyles, TextObjectsAreLabelledPoints) {
  // TAB: the text's point, its text in TAB_LABEL (the layer's label field),
  // angle, colours, justification, italic and the size clamp.
  {
    auto layer = exchange_dump::OpenLayer(MapInfoDir() + "/tab_styled.tab");
    EXPECT_EQ(layer->getParamsVector()->getLabels()->getField(), "TAB_LABEL");
    TGIS_Shape* s = ByName(*layer, "label");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(layer->GetFieldEx(s, "TAB_LABEL").AsString(), "Hello");
    const TGIS_ParamsLabel* l = s->getParamsEx()->getLabels();
    EXPECT_NEAR(l->Rotate, -M_PI / 4, 1e-12);
    EXPECT_EQ(l->getColor(), TColor(0x00FFFF));   // background: yellow
    EXPECT_EQ(l->getFont().Color, kRed);          // foreground
    EXPECT_EQ(l->getFont().Size, 8);              // a text far below 8 points
    EXPECT_EQ(l->getFont().Style, 0);
    EXPECT_FALSE(l->getAllocator());
    EXPECT_EQ(l->getAlignment(), gisLabelAlignmentLeftJustify);
    EXPECT_EQ(l->getWidth(), int32_t(std::lround(8 * 12.5 * 5)));
    // OGR's centred text: a justification value outside the table.
    EXPECT_EQ(l->getPosition(), GisLabelPositionBit(gisLabelPositionMiddleCenter));
    TGIS_Shape* left = ByName(*layer, "label 2");
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(layer->GetFieldEx(left, "TAB_LABEL").AsString(), "Left");
    EXPECT_EQ(left->getParamsEx()->getLabels()->getPosition(), GisLabelPositionBit(gisLabelPositionUpLeft));
    EXPECT_EQ(left->getParamsEx()->getLabels()->Rotate, 0);
    // Other objects have no text.
    EXPECT_TRUE(layer->GetFieldEx(ByName(*layer, "pen 5"), "TAB_LABEL").IsEmptyOrNull());
  }
  // MIF: the top left of the text box, the text in MIF_LABEL, no marker.
  {
    auto layer = exchange_dump::OpenLayer(MapInfoDir() + "/mif_styled.mif");
    TGIS_Shape* s = ByName(*layer, "label");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(layer->GetFieldEx(s, "MIF_LABEL").AsString(), "Hello");
    const TGIS_ParamsLabel* l = s->getParamsEx()->getLabels();
    EXPECT_EQ(l->getField(), "MIF_LABEL");
    EXPECT_EQ(l->getAlignment(), gisLabelAlignmentLeftJustify);
    EXPECT_EQ(l->getPosition(), GisLabelPositionBit(gisLabelPositionDownRight));
    EXPECT_EQ(s->getParamsEx()->getMarker()->getSize(), 0);
  }
}

TEST(MapInfoStyles, PenWidthsInPointsAndPattern193) {
  // MIF: a width above 10 is 10 more than tenths of a point, as twips.
  const std::string dir = TempDir() + "/mapinfo_pens";
  fs::remove_all(dir);
  fs::create_directories(dir);
  WriteBytes(dir + "/pens.mif", [] {
    const std::string t = "Version 300\nColumns 1\n  N Integer\nData\n\n"
                          "Pline 2\n0 0\n1 1\n    Pen (30,2,255)\n"
                          "Pline 2\n0 0\n1 1\n    Pen (11,2,0)\n"
                          "Pline 2\n0 0\n1 1\n    Pen (2,193,0)\n";
    return std::vector<uint8_t>(t.begin(), t.end());
  }());
  WriteBytes(dir + "/pens.mid", {'1', '\n', '2', '\n', '3', '\n'});
  auto mif = exchange_dump::OpenLayer(dir + "/pens.mif");
  const struct {
    int32_t uid, width, outline;
    TColor color;
  } kMif[] = {{1, 40, 0, kBlue}, {2, 2, 0, kBlack}, {3, 30, 1, kBlack}};
  for (const auto& c : kMif) {
    SCOPED_TRACE(c.uid);
    TGIS_Shape* s = mif->GetShape(c.uid);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getParamsEx()->getLine()->getWidth(), c.width);
    EXPECT_EQ(s->getParamsEx()->getLine()->getOutlineWidth(), c.outline);
    EXPECT_EQ(s->getParamsEx()->getLine()->getColor(), c.color);
  }

  // TAB: the "pen 14" definition (2 pixels, magenta) given a point width of
  // 20 tenths: 40 twips.
  for (const char* ext : {".tab", ".map", ".id", ".dat"})
    fs::copy_file(MapInfoDir() + "/tab_styled" + ext, dir + "/styled" + ext, fs::copy_options::overwrite_existing);
  std::vector<uint8_t> map = ReadBytes(dir + "/styled.map");
  size_t found = 0;
  for (size_t i = 0; i + 11 <= map.size(); ++i)
    if (map[i] == 1 && map[i + 5] == 2 && map[i + 6] == 14 && map[i + 7] == 0 && map[i + 8] == 0xFF &&
        map[i + 9] == 0 && map[i + 10] == 0xFF) {
      map[i + 5] = 1;
      map[i + 7] = 20;
      ++found;
    }
  ASSERT_EQ(found, 1u);
  WriteBytes(dir + "/styled.map", map);
  auto tab = exchange_dump::OpenLayer(dir + "/styled.tab");
  TGIS_Shape* s = ByName(*tab, "pen 14");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getParamsEx()->getLine()->getWidth(), 40);
  EXPECT_EQ(s->getParamsEx()->getLine()->getStyle(), psDashDot);
}

TEST(MapInfoStyles, IgnoreShapeParamsKeepsTheLayersParameters) {
  auto layer = exchange_dump::OpenLayer(MapInfoDir() + "/tab_styled.tab");
  layer->IgnoreShapeParams = true;
  for (const StyleCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TGIS_Shape* s = ByName(*layer, c.name);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->getLocalParams());
  }
  // The pen and symbol numbers go with the style; the text stays.
  EXPECT_EQ(IntOr(layer->GetFieldEx(ByName(*layer, "pen 5"), "TAB_LINE"), -1), -1);
  EXPECT_EQ(IntOr(layer->GetFieldEx(ByName(*layer, "symbol"), "TAB_SYMBOL"), -1), -1);
  EXPECT_EQ(layer->GetFieldEx(ByName(*layer, "label"), "TAB_LABEL").AsString(), "Hello");
}

TEST(MapInfoStyles, UnitsFromTheMapHeader) {
  const struct {
    const char* name;
    TGIS_UnitsType units;
  } kUnits[] = {{"tab_degrees", gisUnitsTypeDegreeDecimal}, {"tab_styled", gisUnitsTypeMeter}};
  for (const auto& c : kUnits) {
    SCOPED_TRACE(c.name);
    auto layer = exchange_dump::OpenLayer(MapInfoDir() + "/" + c.name + ".tab");
    EXPECT_EQ(layer->Units.getUnits(), c.units);
  }
}

TEST(MapInfoStyles, TextAttributesByTheirRules) {
  // The "label" text object (record 3, type 17) of the OGR table rewritten
  // with each case's justification, angle, font style and height.
  const std::string dir = TempDir() + "/mapinfo_texts";
  const std::vector<uint8_t> id = ReadBytes(MapInfoDir() + "/tab_styled.id");
  const int32_t at = int32_t(id[8] | id[9] << 8 | id[10] << 16 | id[11] << 24);
  const std::vector<uint8_t> original = ReadBytes(MapInfoDir() + "/tab_styled.map");
  ASSERT_EQ(original[size_t(at)], 17);
  double yScale = 0;
  {
    TGIS_FileTAB_MAP m(MapInfoDir() + "/tab_styled.map");
    m.ReadHeader();
    yScale = m.YScale;
  }
  const struct {
    int justification, angle, fontStyle;
    double points;  // the height as a size before the clamp (the table's
                    // scale holds no height much above 25)
    TGIS_LabelPosition position;
    double rotate;
    int32_t size;
    bool italic;
  } kCases[] = {
      {0, 0, 0, 12, gisLabelPositionUpLeft, 0, 12, false},
      {1, 900, 2, 12, gisLabelPositionMiddleLeft, -M_PI / 2, 12, true},
      {2, 0, 1, 24.9, gisLabelPositionDownLeft, 0, 24, false},  // above 24: 24
      {6, 0, 0, 3, gisLabelPositionUpCenter, 0, 8, false},
      {8, 450, 0, 16, gisLabelPositionDownCenter, -M_PI / 4, 16, false},
      {12, -450, 0, 24, gisLabelPositionUpRight, M_PI / 4, 24, false},
      {13, 0, 0, 8, gisLabelPositionMiddleRight, 0, 8, false},
      {14, 0, 0, 10, gisLabelPositionDownRight, 0, 10, false},
      {7, 0, 0, 10, gisLabelPositionMiddleCenter, 0, 10, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.justification);
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* ext : {".tab", ".id", ".dat"})
      fs::copy_file(MapInfoDir() + "/tab_styled" + ext, dir + "/t" + ext);
    std::vector<uint8_t> map = original;
    auto put16 = [&](size_t off, int v) {
      map[size_t(at) + off] = uint8_t(v & 0xFF);
      map[size_t(at) + off + 1] = uint8_t((v >> 8) & 0xFF);
    };
    put16(11, c.justification);
    put16(13, c.angle);
    put16(15, c.fontStyle);
    const int32_t height = int32_t(std::lround(c.points * 8 * yScale));
    for (int k = 0; k < 4; ++k) map[size_t(at) + 31 + size_t(k)] = uint8_t(height >> (8 * k));
    WriteBytes(dir + "/t.map", map);
    auto layer = exchange_dump::OpenLayer(dir + "/t.tab");
    TGIS_Shape* s = layer->GetShape(3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(layer->GetFieldEx(s, "TAB_LABEL").AsString(), "Hello");
    const TGIS_ParamsLabel* l = s->getParamsEx()->getLabels();
    EXPECT_EQ(l->getPosition(), GisLabelPositionBit(c.position));
    EXPECT_NEAR(l->Rotate, c.rotate, 1e-12);
    EXPECT_EQ(l->getFont().Size, c.size);
    EXPECT_EQ(l->getFont().Style, c.italic ? GisFontStyleBit(fsItalic) : TFontStyles(0));
    EXPECT_EQ(l->getWidth(), int32_t(std::lround(c.size * 12.5 * 5)));
  }
}

TEST(MapInfoStyles, SymbolIndicesOutsideTheDefinitionsDrawNoMarker) {
  // The "symbol" object (record 1, type 2) with its symbol index rewritten.
  const std::string dir = TempDir() + "/mapinfo_symbols";
  const std::vector<uint8_t> id = ReadBytes(MapInfoDir() + "/tab_styled.id");
  const int32_t at = int32_t(id[0] | id[1] << 8 | id[2] << 16 | id[3] << 24);
  const std::vector<uint8_t> original = ReadBytes(MapInfoDir() + "/tab_styled.map");
  ASSERT_EQ(original[size_t(at)], 2);
  const struct {
    uint8_t index;
    bool marker;
  } kCases[] = {{original[size_t(at) + 13], true}, {0, false}, {200, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(int(c.index));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* ext : {".tab", ".id", ".dat"})
      fs::copy_file(MapInfoDir() + "/tab_styled" + ext, dir + "/t" + ext);
    std::vector<uint8_t> map = original;
    map[size_t(at) + 13] = c.index;
    WriteBytes(dir + "/t.map", map);
    auto layer = exchange_dump::OpenLayer(dir + "/t.tab");
    TGIS_Shape* s = layer->GetShape(1);
    ASSERT_NE(s, nullptr);
    if (c.marker) {
      EXPECT_NE(s->getParamsEx()->getMarker()->getSize(), 0);
      EXPECT_EQ(IntOr(layer->GetFieldEx(s, "TAB_SYMBOL"), -1), 35);
    } else {
      EXPECT_EQ(s->getParamsEx()->getMarker()->getSize(), 0);
      EXPECT_EQ(IntOr(layer->GetFieldEx(s, "TAB_SYMBOL"), -1), -1);
    }
  }
}

TEST(MapInfoStyles, MifRegionsWithoutBrushTakeTheViewersBackground) {
  // Clause order does not matter: a Brush before a Pen keeps its colour.
  const std::string dir = TempDir() + "/mif_background";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string mif = "Version 300\nColumns 1\n  N Integer\nData\n\n"
                          "Region 1\n 4\n0 0\n0 1\n1 1\n0 0\n    Pen (1,2,0)\n"
                          "Region 1\n 4\n2 0\n2 1\n3 1\n2 0\n    Brush (2,65280,0)\n    Pen (1,2,0)\n"
                          "Region 1\n 4\n4 0\n4 1\n5 1\n4 0\n    Pen (1,2,0)\n    Brush (2,255,0)\n";
  WriteBytes(dir + "/b.mif", std::vector<uint8_t>(mif.begin(), mif.end()));
  WriteBytes(dir + "/b.mid", {'1', '\n', '2', '\n', '3', '\n'});
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(50, 50));
  TGIS_Viewer viewer(bmp);
  viewer.Color = 0x123456;
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("b", dir + "/b.mif");
  ASSERT_NE(l, nullptr);
  l->Viewer = &viewer;
  l->Open();
  auto* layer = dynamic_cast<TGIS_LayerVector*>(l.get());
  ASSERT_NE(layer, nullptr);
  const TColor kWant[] = {0x123456, kGreen, kBlue};
  for (int32_t uid = 1; uid <= 3; ++uid) {
    SCOPED_TRACE(uid);
    EXPECT_EQ(layer->GetShape(uid)->getParamsEx()->getArea()->getColor(), kWant[uid - 1]);
  }
  l->Viewer = nullptr;
}
