// Version 7 design files: elements built here decode to the shapes and
// values the format gives them; damaged files end the cursor without
// reading past an element; files written by ogr2ogr and the sample files
// read as OGR reads them, with the differences named beside each
// comparison.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

#include "../../exchange/ExchangeDump.h"
#include "../../exchange/ExchangeTestSupport.h"
#include "../../exchange/FormatTestHelpers.h"
#include "DgnTestWriter.h"
#include "engine/formats/cadxml/dgn/GisFileDGN.h"
#include "engine/formats/cadxml/dgn/GisLayerDGN.h"
#include "engine/viewer/GisViewer.h"

using namespace exchange_test;
using namespace dgn_test;
namespace fs = std::filesystem;

namespace {

const bool kRegistered = (format_test::RegisterFormats(), true);

std::string GeoData() { return std::string(CC_SOURCE_DIR) + "/../shared/geodata/dgn"; }

std::string write(const std::string& name, const Bytes& bytes) {
  const std::string path = TempDir() + "/" + name;
  WriteBytes(path, bytes);
  return path;
}

std::unique_ptr<TGIS_LayerVector> open(const std::string& path) { return exchange_dump::OpenLayer(path); }

// The dump without the shapes that have no geometry (cell headers, empty
// elements): the tests here look at the drawn elements.
std::string dumpOf(const std::string& path) {
  auto l = open(path);
  return exchange_test::WithoutNullShapes(exchange_dump::Layer(*l));
}

// Vertices of a "MULTILINESTRING ((...))" / "POLYGON ((...))" text.
size_t vertexCount(const std::string& g) {
  if (g == "null") return 0;
  return size_t(std::count(g.begin(), g.end(), ',')) + 1;
}

}  // namespace

TEST(DgnV7, ScalarConversions) {
  // DGN integers put the high word first; VAX doubles have the exponent
  // bias 128 and the same word order.
  struct IntCase {
    Bytes bytes;
    int32_t value;
  } ints[] = {{{0x00, 0x00, 0x01, 0x00}, 1},
              {{0x01, 0x00, 0x00, 0x00}, 65536},
              {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
              {{0x34, 0x12, 0x78, 0x56}, 0x12345678}};
  for (const IntCase& c : ints) EXPECT_EQ(GisDgnInt32(c.bytes.data()), c.value);
  const uint8_t one[8] = {0x80, 0x40, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(GisDgnVaxDouble(one), 1.0);
  for (double v : {1.0, -2.5, 1234567.891, 1e-10, 3.0e19}) {
    Bytes b;
    Vax(b, v);
    EXPECT_DOUBLE_EQ(GisDgnVaxDouble(b.data()), v) << v;
  }
  // Beyond 1e20 a value is no coordinate: it reads as 0.
  Bytes big;
  Vax(big, 5e20);
  EXPECT_EQ(GisDgnVaxDouble(big.data()), 0.0);
}

TEST(DgnV7, RecognisesVersionsByTheFirstFourBytes) {
  struct Case {
    Bytes head;
    bool v7;
  } cases[] = {{{0x08, 0x09, 0xFE, 0x02}, true}, {{0xC8, 0x09, 0xFE, 0x02}, true},
               {{0x08, 0x05, 0x17, 0x00}, true}, {{0x08, 0x09, 0xFE, 0x03}, false},
               {{0xD0, 0xCF, 0x11, 0xE0}, false}};
  for (const Case& c : cases) EXPECT_EQ(GisDgnIsV7(c.head.data()), c.v7);
}

TEST(DgnV7, ElementsDecodeToShapes) {
  // One file per case: a design header (scale 1/1000) and one element.
  struct Case {
    const char* what;
    std::function<void(V7&)> add;
    const char* geometryStart;  // "" for no shape
    size_t vertices;
  };
  auto arc = [](int32_t start, uint32_t sweep) {
    return [=](V7& f) {
      Bytes b = V7::Display(2);
      Dgn32(b, start);
      Dgn32(b, int32_t(sweep));
      Vax(b, 1000);
      Vax(b, 500);
      Dgn32(b, 0);
      Vax(b, 0);
      Vax(b, 0);
      f.Element(16, 1, b);
    };
  };
  const Case cases[] = {
      {"line", [](V7& f) { f.Line(1, 1000, 2000, 3000, 4000); }, "\"MULTILINESTRING ((1 2, 3 4))", 2},
      {"line with equal ends is a point", [](V7& f) { f.Line(1, 1000, 2000, 1000, 2000); }, "\"POINT (1 2)", 1},
      {"line on level 0 is drawn", [](V7& f) { f.Line(0, 1000, 2000, 3000, 4000); }, "\"MULTILINESTRING ((1 2, 3 4))", 2},
      {"deleted line makes nothing",
       [](V7& f) {
         Bytes b = V7::Display(1);
         f.Point(b, 0, 0);
         f.Point(b, 1000, 0);
         f.Element(3, 1, b, false, true);
       },
       "", 0},
      {"line string", [](V7& f) { f.Poly(4, 1, {{0, 0}, {1000, 0}, {1000, 1000}}); }, "\"MULTILINESTRING ((0 0, 1 0, 1 1))", 3},
      {"shape", [](V7& f) { f.Poly(6, 1, {{0, 0}, {1000, 0}, {1000, 1000}, {0, 0}}); }, "\"POLYGON ((0 0, 1 0, 1 1, 0 0))", 4},
      {"curve drops two vertices at each end",
       [](V7& f) { f.Poly(11, 1, {{0, 0}, {1000, 0}, {2000, 0}, {3000, 0}, {4000, 0}, {5000, 0}, {6000, 0}, {7000, 0}}); },
       "\"MULTILINESTRING ((2 0, 3 0, 4 0, 5 0))", 4},
      {"vertex count beyond the element reads what it holds",
       [](V7& f) { f.Poly(4, 1, {{0, 0}, {1000, 0}}, false, 60000); }, "\"MULTILINESTRING ((0 0, 1 0))", 2},
      {"ellipse: 16 vertices, closed",
       [](V7& f) {
         Bytes b = V7::Display(2);
         Vax(b, 2000);
         Vax(b, 1000);
         Dgn32(b, 0);
         Vax(b, 5000);
         Vax(b, 5000);
         f.Element(15, 1, b);
       },
       "\"MULTILINESTRING ((7 5, ", 16},
      {"arc of 40 degrees", arc(0, 40 * 360000), "\"MULTILINESTRING ((1 0, ", 3},
      {"arc of 60 degrees", arc(0, 60 * 360000), "\"MULTILINESTRING ((1 0, ", 5},
      {"arc of sweep 0 is a full turn", arc(0, 0), "\"MULTILINESTRING ((1 0, ", 16},
      {"arc of negative sweep (sign and size)", arc(0, 0x80000000u | 90 * 360000), "\"MULTILINESTRING ((1 0, ", 9},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    V7 f;
    f.Header();
    c.add(f);
    f.End();
    const std::string path = write("el" + std::to_string(n++) + ".dgn", f.file);
    const auto [fields, features] = format_test::Parse(dumpOf(path));
    if (!*c.geometryStart) {
      EXPECT_TRUE(features.empty());
      continue;
    }
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0].geometry.rfind(c.geometryStart, 0), 0u) << features[0].geometry;
    EXPECT_EQ(vertexCount(features[0].geometry), c.vertices) << features[0].geometry;
    if (std::string(c.what).rfind("ellipse", 0) == 0) {
      const std::string& g = features[0].geometry;
      const std::string first = g.substr(19, g.find(',') - 19);
      EXPECT_NE(g.find(", " + first + ")"), std::string::npos) << g;
    }
  }
}

namespace {

// A text element (2-D): justification, rotation in 1/360000 degree, origin
// and the characters.
void addText(V7& f, int level, const std::string& text, int32_t rotation, int32_t x, int32_t y,
             int justification = 0) {
  Bytes b = V7::Display(5);
  b.push_back(1);  // font
  b.push_back(uint8_t(justification));
  Dgn32(b, 1000);
  Dgn32(b, 1000);
  Dgn32(b, rotation);
  f.Point(b, x, y);
  b.push_back(uint8_t(text.size()));
  b.push_back(0);
  b.insert(b.end(), text.begin(), text.end());
  f.Element(17, level, b);
}

// A cell header (2-D) with its origin at element offset 84.
void addCell(V7& f, int32_t x, int32_t y) {
  Bytes b = V7::Display(4);
  b.resize(84 - 4, 0);
  f.Point(b, x, y);
  f.Element(2, 1, b);
}

// A line carrying DMRS linkages (entity, MSLINK).
void addLinkedLine(V7& f, const std::vector<std::pair<int, int>>& links) {
  Bytes b = V7::Display(3, 0, 0, 0x0800, 0);
  f.Point(b, 0, 0);
  f.Point(b, 1000, 1000);
  // The linkage area starts at 32 + 2 * (offset word): here right after
  // the vertices (element offset 52).
  const uint16_t offsetWords = uint16_t((52 - 32) / 2);
  b[30 - 4] = uint8_t(offsetWords);
  for (auto [entity, mslink] : links) {
    Word(b, 0);
    Word(b, uint16_t(entity));
    Word(b, uint16_t(mslink & 0xFFFF));
    Word(b, uint16_t((mslink >> 16) & 0xFF));
  }
  f.Element(3, 1, b);
}

std::string file(const std::string& name, const std::function<void(V7&)>& add, bool threeD = false) {
  V7 f(threeD);
  f.Header();
  add(f);
  f.End();
  return write(name, f.file);
}

std::map<std::string, std::string> valuesOf(const std::vector<std::string>& fields, const format_test::Feature& f) {
  std::map<std::string, std::string> m;
  for (size_t i = 0; i < fields.size() && i < f.values.size(); ++i) {
    std::string name = fields[i];
    if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
    m[name] = f.values[i];
  }
  return m;
}

}  // namespace

TEST(DgnV7, TextsCellsAndValues) {
  const std::string path = file("texts.dgn", [](V7& f) {
    addText(f, 2, "ABC", 359999, 1000, 2000, 1);  // under one degree: angle 0
    addText(f, 2, "D", 90 * 360000, 3000, 4000);
    addCell(f, 7000, 8000);
    addText(f, 3, "in cell", 0, 100, 100);  // sits at the cell's origin
    addText(f, 3, "after", 0, 100, 100);    // the cell is over: its own origin
  });
  const auto [fields, features] = format_test::Parse(dumpOf(path));
  // The cell header is a point without a vertex: left out of the dump
  // here.
  ASSERT_EQ(features.size(), 4u);
  struct Expect {
    const char* geometry;
    const char* label;
    const char* angle;
    const char* level;
  } expect[] = {{"\"POINT (1 2)\"", "\"ABC\"", "0", "2"},
                {"\"POINT (3 4)\"", "\"D\"", "-90", "2"},
                {"\"POINT (7 8)\"", "\"in cell\"", "0", "3"},
                {"\"POINT (0.1 0.1)\"", "\"after\"", "0", "3"}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    auto v = valuesOf(fields, features[i]);
    EXPECT_EQ(features[i].geometry, expect[i].geometry);
    EXPECT_EQ(v["DGN_LABEL"], expect[i].label);
    EXPECT_EQ(v["DGN_LABEL_ANGLE"], expect[i].angle);
    EXPECT_EQ(v["DGN_LEVEL"], expect[i].level);
    EXPECT_EQ(v["DGN_ELEVATION"], "0");
  }
  // Colour index is the file's colour plus one, weight plus one.
  EXPECT_EQ(valuesOf(fields, features[0])["DGN_COLOR"], "6");
  EXPECT_EQ(valuesOf(fields, features[0])["DGN_WEIGHT"], "1");
}

TEST(DgnV7, LinkagesAddFieldPairsOnce) {
  const std::string path = file("links.dgn", [](V7& f) {
    addLinkedLine(f, {{7, 70000}, {8, 80}, {9, 90}});
    addLinkedLine(f, {{1, 10}});
    f.Line(1, 0, 0, 5000, 5000);
  });
  auto layer = open(path);
  const auto [fields, features] = format_test::Parse(exchange_dump::Layer(*layer));
  const std::vector<std::string> expectFields = {
      "\"DGN_LEVEL\"",  "\"DGN_ELEVATION\"", "\"DGN_LABEL\"",  "\"DGN_LABEL_ANGLE\"", "\"DGN_COLOR\"",
      "\"DGN_STYLE\"",  "\"DGN_WEIGHT\"",    "\"DGN_ENT_00\"", "\"DGN_LNK_00\"",      "\"DGN_ENT_01\"",
      "\"DGN_LNK_01\"", "\"DGN_ENT_02\"",    "\"DGN_LNK_02\""};
  EXPECT_EQ(fields, expectFields);
  ASSERT_EQ(features.size(), 3u);
  auto a = valuesOf(fields, features[0]), b = valuesOf(fields, features[1]), c = valuesOf(fields, features[2]);
  EXPECT_EQ(a["DGN_ENT_00"], "7");
  EXPECT_EQ(a["DGN_LNK_00"], "70000");
  EXPECT_EQ(a["DGN_LNK_02"], "90");
  EXPECT_EQ(b["DGN_ENT_00"], "1");
  EXPECT_EQ(b["DGN_ENT_01"], "null");
  EXPECT_EQ(c["DGN_ENT_00"], "null");
  // Opening again adds nothing more.
  layer->Open();
  EXPECT_EQ(layer->getFields().size(), expectFields.size());
}

TEST(DgnV7, ClassFilterDropsClassesAndShiftsUids) {
  const std::string path = file("classes.dgn", [](V7& f) {
    f.Line(1, 0, 0, 1000, 0);
    Bytes b = V7::Display(1, 0, 0, 7);  // class 7
    f.Point(b, 0, 0);
    f.Point(b, 2000, 0);
    f.Element(3, 1, b);
    f.Line(1, 0, 0, 3000, 0);
  });
  struct Case {
    bool active;
    std::vector<std::string> geometries;
  } cases[] = {{false, {"(0 0, 1 0)", "(0 0, 2 0)", "(0 0, 3 0)"}}, {true, {"(0 0, 1 0)", "(0 0, 3 0)"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.active);
    TGIS_LayerDGN layer;
    layer.Path = path;
    layer.ClassFilterActive = c.active;
    layer.Open();
    std::vector<std::string> got;
    int32_t uid = 0;
    for (layer.MoveFirst(GisWholeWorld(), "", true); !layer.Eof(); layer.MoveNext()) {
      EXPECT_EQ(layer.Shape()->getUid(), ++uid);
      const std::string g = exchange_dump::Geometry(layer.Shape());
      got.push_back(g.substr(g.find("((") + 1, g.rfind("))") - g.find("((")));
    }
    EXPECT_EQ(got, c.geometries);
  }
  // Switched on after opening: uids shift at the next walk, and a shape by
  // uid is the one the filtered walk gives.
  TGIS_LayerDGN layer;
  layer.Path = path;
  layer.Open();
  ASSERT_NE(layer.GetShape(2), nullptr);
  EXPECT_EQ(exchange_dump::Geometry(layer.GetShape(2)), "\"MULTILINESTRING ((0 0, 2 0))\"");
  layer.ClassFilterActive = true;
  layer.MoveFirst(GisWholeWorld(), "", true);
  ASSERT_NE(layer.GetShape(2), nullptr);
  EXPECT_EQ(exchange_dump::Geometry(layer.GetShape(2)), "\"MULTILINESTRING ((0 0, 3 0))\"");
  // A class put back into the filter shows again.
  layer.SetClassFilter(true, 7);
  layer.MoveFirst(GisWholeWorld(), "", true);
  EXPECT_EQ(exchange_dump::Geometry(layer.GetShape(2)), "\"MULTILINESTRING ((0 0, 2 0))\"");
}

TEST(DgnV7, GetShapeStartsFromTheRestartBlock) {
  // 1100 lines: uid u ends at (u, 0). Block 2 (uids from 1024) records the
  // position of the 1024th element.
  const std::string path = file("many.dgn", [](V7& f) {
    for (int32_t u = 1; u <= 1100; ++u) f.Line(1, 0, 0, u * 1000, 0);
  });
  TGIS_LayerDGN layer;
  layer.Path = path;
  layer.Open();
  layer.MoveFirst(GisWholeWorld(), "", true);
  layer.MoveNext();  // the cursor stands on uid 2
  for (int32_t uid : {1025, 512, 1100, 1, 1024}) {
    SCOPED_TRACE(uid);
    TGIS_Shape* s = layer.GetShape(uid);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getUid(), uid);
    EXPECT_EQ(exchange_dump::Geometry(s), "\"MULTILINESTRING ((0 0, " + std::to_string(uid) + " 0))\"");
    EXPECT_EQ(layer.GetFieldEx(s, "DGN_LEVEL").AsInt64(), 1);
  }
  EXPECT_EQ(layer.GetShape(1101), nullptr);
  EXPECT_EQ(layer.GetShape(0), nullptr);
  // The cursor goes on from where it stood.
  layer.MoveNext();
  ASSERT_FALSE(layer.Eof());
  EXPECT_EQ(layer.Shape()->getUid(), 3);
  EXPECT_EQ(layer.GetLastUid(), 1100);
}

TEST(DgnV7, ComplexChainGivesComponentsThenTheChain) {
  // A chain of two line strings and a line: the components come as single
  // shapes, then the whole chain (with the uid taken at its header).
  const std::string path = file("chain.dgn", [](V7& f) {
    Bytes h = V7::Display(1, 0, 0, 0x0800);
    Word(h, 20);  // total length
    Word(h, 3);   // components
    // One DMRS linkage right after the counts (element offset 40).
    h[30 - 4] = uint8_t((40 - 32) / 2);
    Word(h, 0);
    Word(h, 12);
    Word(h, 345);
    Word(h, 0);
    f.Element(12, 4, h);
    f.Poly(4, 1, {{0, 0}, {1000, 0}}, true);
    f.Poly(4, 1, {{1000, 0}, {2000, 1000}}, true);
    f.Line(1, 2000, 1000, 3000, 1000, 3, true);
    f.Line(1, 9000, 9000, 9500, 9500);
  });
  auto layer = open(path);
  const auto [fields, features] = format_test::Parse(exchange_dump::Layer(*layer));
  std::vector<std::string> got;
  for (const auto& f : features) got.push_back(f.geometry);
  const std::vector<std::string> expect = {
      "\"MULTILINESTRING ((0 0, 1 0))\"", "\"MULTILINESTRING ((1 0, 2 1))\"", "\"MULTILINESTRING ((2 1, 3 1))\"",
      "\"MULTILINESTRING ((0 0, 1 0, 1 0, 2 1, 2 1, 3 1))\"", "\"MULTILINESTRING ((9 9, 9.5 9.5))\""};
  EXPECT_EQ(got, expect);
  ASSERT_EQ(features.size(), 5u);
  auto chain = valuesOf(fields, features[3]);
  EXPECT_EQ(chain["DGN_LEVEL"], "4");  // the header's level
  EXPECT_EQ(chain["DGN_LNK_00"], "345");
  EXPECT_EQ(chain["DGN_COLOR"], "null");
  std::vector<int32_t> uids;
  for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext())
    uids.push_back(layer->Shape()->getUid());
  EXPECT_EQ(uids, (std::vector<int32_t>{2, 3, 4, 1, 5}));
}

TEST(DgnV7, DamagedFilesEndTheCursor) {
  // Each file holds a good line, then a damaged element: the cursor ends
  // (or skips what the element lacks) without reading past the element.
  // A file whose last element runs past its end is cut short: the open
  // fails with the bad-format error naming the file (it used to end the
  // layer there as if whole).
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    size_t shapes;
    bool refused = false;
  } cases[] = {
      {"words to follow past the end", [](Bytes& b) { b.insert(b.end(), {0x01, 0x03, 0xFF, 0x7F, 0, 0}); }, 0, true},
      {"last line cut in half", [](Bytes& b) { b.resize(b.size() - 6); }, 0, true},
      {"header cut short", [](Bytes& b) { b.insert(b.end(), {0x01, 0x03}); }, 1},
      {"no end mark", [](Bytes&) {}, 1},
      {"linkage area offset past the element",
       [](Bytes& b) {
         Bytes e = V7::Display(1, 0, 0, 0x0800, 0xFFFF);
         V7 w;
         w.Point(e, 0, 0);
         w.Point(e, 1000, 0);
         w.Element(3, 1, e);
         b.insert(b.end(), w.file.begin(), w.file.end());
       },
       2},
      {"text longer than its element",
       [](Bytes& b) {
         V7 w;
         addText(w, 1, "xy", 0, 0, 0);
         w.file[w.file.size() - 4] = 200;  // character count
         b.insert(b.end(), w.file.begin(), w.file.end());
       },
       2},
      // An empty line: a shape without geometry, left out of the dump here.
      {"element too short for its display header",
       [](Bytes& b) { b.insert(b.end(), {0x01, 0x04, 0x01, 0x00, 0xAA, 0xBB}); }, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    V7 f;
    f.Header();
    f.Line(1, 0, 0, 1000, 1000);
    c.damage(f.file);
    const std::string path = write("bad" + std::to_string(n++) + ".dgn", f.file);
    if (c.refused) {
      std::string err;
      try {
        open(path);
      } catch (const EGIS_Exception& e) {
        err = e.Message();
      }
      EXPECT_NE(err.find(path), std::string::npos) << err;
      continue;
    }
    const auto [fields, features] = format_test::Parse(dumpOf(path));
    EXPECT_EQ(features.size(), c.shapes);
  }
}

TEST(DgnV7, ExtentReadsRangesAsUnsigned) {
  // Ranges are stored unsigned, offset by 2^31: read as signed, every
  // range near the origin would lie near -2^32.
  const std::string path = file("extent.dgn", [](V7& f) {
    f.Line(1, -2000, -1000, 3000, 4000);
    f.Line(1, 0, 0, 1000, 1000);
  });
  auto layer = open(path);
  const TGIS_Extent e = layer->getExtent();
  EXPECT_DOUBLE_EQ(e.XMin, -2);
  EXPECT_DOUBLE_EQ(e.YMin, -2);  // the test writer's range: low X for both lows
  EXPECT_DOUBLE_EQ(e.XMax, 4);
  EXPECT_DOUBLE_EQ(e.YMax, 4);
}

namespace {

std::string unquote(const std::string& s) {
  return s.size() >= 2 && s.front() == '"' ? s.substr(1, s.size() - 2) : s;
}

std::vector<std::pair<double, double>> pointsOf(const std::string& g) {
  std::vector<std::pair<double, double>> pts;
  const std::regex pair("(-?[0-9.e+-]+) (-?[0-9.e+-]+)");
  for (auto it = std::sregex_iterator(g.begin(), g.end(), pair); it != std::sregex_iterator(); ++it)
    pts.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
  return pts;
}

// Our dump against OGR's, feature by feature, with OGR's reading mapped to
// ours: a zero-length line is a point;
// a complex chain is one line through its components' vertices (OGR keeps
// one part per component); colour and weight are one more here; ellipses
// and arcs are stroked with 16 vertices at most (OGR: one per 4 degrees),
// so they are compared by their end points and their box (a 15-gon reaches
// within cos(12 degrees) of the curve).
void expectLikeOgr(const std::string& ours, const std::string& theirs) {
  const auto [of, ofs] = format_test::Parse(ours);
  const auto [tf, tfs] = format_test::Parse(theirs);
  std::vector<format_test::Feature> expected;
  std::map<std::string, size_t> t;
  for (size_t i = 0; i < tf.size(); ++i) t[unquote(tf[i])] = i;
  for (const auto& f : tfs) expected.push_back(f);
  ASSERT_EQ(ofs.size(), expected.size()) << ours << theirs;
  for (size_t i = 0; i < ofs.size(); ++i) {
    SCOPED_TRACE(i);
    auto v = valuesOf(of, ofs[i]);
    const auto& e = expected[i];
    const int type = std::stoi(e.values[t["Type"]]);
    std::string g = e.geometry;
    const auto ep = pointsOf(g), op = pointsOf(ofs[i].geometry);
    if (type == 3 && ep.size() == 2 && ep[0] == ep[1]) g = "\"POINT (" + g.substr(19, g.find(',') - 19) + ")\"";
    if (type == 12) g = std::regex_replace(g, std::regex("\\), \\("), ", ");
    if (type == 15 || type == 16) {
      ASSERT_FALSE(op.empty());
      EXPECT_NEAR(op.front().first, ep.front().first, 1e-6);
      EXPECT_NEAR(op.front().second, ep.front().second, 1e-6);
      EXPECT_NEAR(op.back().first, ep.back().first, 1e-6);
      EXPECT_NEAR(op.back().second, ep.back().second, 1e-6);
      auto box = [](const std::vector<std::pair<double, double>>& p) {
        std::array<double, 4> b{1e300, 1e300, -1e300, -1e300};
        for (auto [x, y] : p) b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
        return b;
      };
      const auto ob = box(op), eb = box(ep);
      const double size = std::max(eb[2] - eb[0], eb[3] - eb[1]);
      for (int k = 0; k < 4; ++k) EXPECT_NEAR(ob[size_t(k)], eb[size_t(k)], size * (1 - std::cos(12 * M_PI / 180)));
    } else {
      EXPECT_EQ(ofs[i].geometry, g);
    }
    if (type == 12 || type == 14) {
      EXPECT_EQ(v["DGN_LEVEL"], e.values[t["Level"]]);
      continue;
    }
    EXPECT_EQ(v["DGN_LEVEL"], e.values[t["Level"]]);
    EXPECT_EQ(v["DGN_COLOR"], std::to_string(std::stoi(e.values[t["ColorIndex"]]) + 1));
    EXPECT_EQ(v["DGN_WEIGHT"], std::to_string(std::stoi(e.values[t["Weight"]]) + 1));
    EXPECT_EQ(v["DGN_STYLE"], e.values[t["Style"]]);
    if (type == 17) {
      EXPECT_EQ(v["DGN_LABEL"], e.values[t["Text"]]);
    }
  }
}

}  // namespace

TEST(DgnV7, OgrWrittenFilesReadLikeOgr) {
  if (!HaveOgr()) GTEST_SKIP() << "files written by ogr2ogr: no python3-gdal";
  // Points, lines (one long enough to become a complex chain), polygons and
  // texts, on several levels and with symbology; one line on level 0.
  std::string features;
  auto add = [&](const std::string& props, const std::string& geometry) {
    features += std::string(features.empty() ? "" : ",\n") + "{\"type\":\"Feature\",\"properties\":{" + props +
                "},\"geometry\":" + geometry + "}";
  };
  add("\"Level\":3,\"ColorIndex\":5,\"Weight\":2,\"Style\":1",
      "{\"type\":\"LineString\",\"coordinates\":[[1.5,2.25],[3,4],[5.125,-6]]}");
  add("\"Level\":1,\"ColorIndex\":0", "{\"type\":\"Point\",\"coordinates\":[10,20]}");
  add("\"Level\":7,\"ColorIndex\":9,\"Weight\":1,\"Style\":2",
      "{\"type\":\"Polygon\",\"coordinates\":[[[0,0],[10,0],[10,10],[0,0]]]}");
  add("\"Level\":2,\"ColorIndex\":1,\"Text\":\"Hello\"", "{\"type\":\"Point\",\"coordinates\":[-5,7.5]}");
  add("\"Level\":0,\"ColorIndex\":1", "{\"type\":\"LineString\",\"coordinates\":[[0,0],[1,1]]}");
  std::string longLine;
  for (int i = 0; i < 150; ++i)
    longLine += (i ? "," : "") + fmt::format("[{},{}]", i * 0.5, (i % 7) * 0.25);
  add("\"Level\":5,\"ColorIndex\":2", "{\"type\":\"LineString\",\"coordinates\":[" + longLine + "]}");
  add("\"Level\":63,\"ColorIndex\":254,\"Weight\":31,\"Style\":7",
      "{\"type\":\"LineString\",\"coordinates\":[[-1000.125,-2000.5],[3000.75,4000.25]]}");
  const std::string src = TempDir() + "/ogr_src.geojson";
  WriteBytes(src, Bytes(0));
  {
    const std::string text = "{\"type\":\"FeatureCollection\",\"features\":[\n" + features + "\n]}\n";
    WriteBytes(src, Bytes(text.begin(), text.end()));
  }
  const std::string dgn = TempDir() + "/ogr_written.dgn";
  fs::remove(dgn);
  ASSERT_EQ(std::system(("ogr2ogr -f DGN '" + dgn + "' '" + src + "' 2>/dev/null").c_str()), 0);
  expectLikeOgr(dumpOf(dgn), OgrDump(dgn));
}

// A shapefile of one line written by ogr2ogr, in 2-D and in 3-D: the line
// (on level 0, where ogr2ogr puts every element) reads as OGR reads it;
// in 3-D its height is less the global origin's Z, as X and Y are.
TEST(DgnV7, OgrWrittenShapefileLineReads) {
  if (!HaveOgr()) GTEST_SKIP() << "files written by ogr2ogr: no python3-gdal";
  for (const bool threeD : {false, true}) {
    SCOPED_TRACE(threeD ? "3-D" : "2-D");
    const std::string dir = TempDir() + (threeD ? "/shp3" : "/shp2");
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string json = dir + "/line.geojson";
    const std::string coords = threeD ? "[[0,0,1],[10,5,2],[20,0,3]]" : "[[0,0],[10,5],[20,0]]";
    const std::string text = "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":{},"
                             "\"geometry\":{\"type\":\"LineString\",\"coordinates\":" + coords + "}}]}\n";
    WriteBytes(json, Bytes(text.begin(), text.end()));
    ASSERT_EQ(std::system(("ogr2ogr -f 'ESRI Shapefile' '" + dir + "/line.shp' '" + json + "' 2>/dev/null").c_str()), 0);
    const std::string dgn = dir + "/line.dgn";
    ASSERT_EQ(std::system(("ogr2ogr -f DGN " + std::string(threeD ? "-dsco 3D=YES " : "") + "'" + dgn + "' '" + dir +
                           "/line.shp' >/dev/null 2>&1").c_str()),
              0);
    expectLikeOgr(dumpOf(dgn), OgrDump(dgn));
    auto l = open(dgn);
    l->MoveFirst(GisWholeWorld(), "", true);
    ASSERT_FALSE(l->Eof());
    EXPECT_EQ(l->GetFieldEx(l->Shape(), "DGN_LEVEL").AsInteger(), 0);
    const double z = l->GetFieldEx(l->Shape(), "DGN_ELEVATION").AsDouble();
    const std::string info = dir + "/ogrinfo.txt";
    ASSERT_EQ(std::system(("ogrinfo -ro -al '" + dgn + "' > '" + info + "' 2>/dev/null").c_str()), 0);
    std::smatch m;
    const std::string out = ReadText(info);
    if (threeD) {
      // ogr2ogr's writer clamps the heights it cannot store; what the file
      // holds reads as OGR reads it.
      ASSERT_TRUE(std::regex_search(out, m, std::regex("LINESTRING Z \\(.* ([-0-9.e+]+)\\)")));
      EXPECT_NEAR(z, std::stod(m[1]), 1e-6);
    } else {
      EXPECT_EQ(z, 0);
    }
  }
}

// A deleted element ends a cell as any element does: a text after it
// stands at its own origin.
TEST(DgnV7, DeletedElementEndsTheCell) {
  const std::string path = file("deleted_after_cell.dgn", [](V7& f) {
    addCell(f, 7000, 8000);
    Bytes b = V7::Display(1);
    f.Point(b, 0, 0);
    f.Point(b, 1000, 0);
    f.Element(3, 3, b, false, true);
    addText(f, 3, "placed", 0, 100, 100);
  });
  const auto [fields, features] = format_test::Parse(dumpOf(path));
  ASSERT_EQ(features.size(), 1u);
  EXPECT_EQ(features[0].geometry, "\"POINT (0.1 0.1)\"");
}

// 3-D heights and arc centres are less the global origin's Z.
TEST(DgnV7, HeightsLessTheGlobalOrigin) {
  V7 f(true);
  f.Header();
  // The header's origin Z (offset 1256): -5000 UORs, 5 master units.
  {
    Bytes o;
    Vax(o, -5000);
    std::memcpy(&f.file[1256], o.data(), 8);
  }
  Bytes b = V7::Display(1);
  f.Point(b, 0, 0, 1000);
  f.Point(b, 1000, 0, 2000);
  f.Element(3, 1, b);
  f.End();
  const std::string path = write("heights3d.dgn", f.file);
  auto l = open(path);
  l->MoveFirst(GisWholeWorld(), "", true);
  ASSERT_FALSE(l->Eof());
  EXPECT_DOUBLE_EQ(l->GetFieldEx(l->Shape(), "DGN_ELEVATION").AsDouble(), 7);
}

TEST(DgnV7, SampleFilesReadLikeOgr) {
  if (!fs::exists(GeoData())) GTEST_SKIP() << "sample design files: " << GeoData() << " absent";
  if (!HaveOgr()) GTEST_SKIP() << "sample design files against OGR: no python3-gdal";
  for (const char* name : {"smalltest.dgn", "seed_2d.dgn"}) {
    SCOPED_TRACE(name);
    const std::string path = GeoData() + "/" + name;
    expectLikeOgr(dumpOf(path), OgrDump(path));
    // The extent from the element ranges is OGR's.
    auto layer = open(path);
    const std::string info = TempDir() + "/ogrinfo.txt";
    ASSERT_EQ(std::system(("ogrinfo -ro -so -al '" + path + "' > '" + info + "' 2>/dev/null").c_str()), 0);
    const std::string text = ReadText(info);
    std::smatch m;
    if (std::regex_search(text, m, std::regex("Extent: \\((\\S+), (\\S+)\\) - \\((\\S+), (\\S+)\\)"))) {
      const TGIS_Extent e = layer->getExtent();
      EXPECT_NEAR(e.XMin, std::stod(m[1]), 1e-4);
      EXPECT_NEAR(e.YMin, std::stod(m[2]), 1e-4);
      EXPECT_NEAR(e.XMax, std::stod(m[3]), 1e-4);
      EXPECT_NEAR(e.YMax, std::stod(m[4]), 1e-4);
    }
  }
}

TEST(DgnV7, ModifiedLayerRefusesToSave) {
  // Nothing is written to a design file: a save after an edit is an error,
  // not a success that kept nothing. Unmodified, a save does nothing.
  const std::string path = file("save.dgn", [](V7& f) { f.Line(1, 0, 0, 1000, 0); });
  const std::vector<uint8_t> before = ReadBytes(path);
  TGIS_LayerDGN layer;
  layer.Path = path;
  layer.Open();
  EXPECT_EQ(ErrorOf([&] { layer.SaveData(); }), "");
  layer.AddField("NOTE", gisFieldTypeString, 10, 0);
  EXPECT_TRUE(layer.IsModified);
  EXPECT_NE(ErrorOf([&] { layer.SaveData(); }), "");
  EXPECT_EQ(ReadBytes(path), before);
}

// ---------------------------------------------------------------- symbology

namespace {

// The colour table of the symbology files: entry i (colour-table index i,
// the file's colour i - 1) is (i, 7i mod 256, 255 - i); index 4 is near
// black and index 8 black itself.
std::array<uint8_t, 3> tableEntry(int i) {
  if (i == 4) return {2, 2, 2};
  if (i == 8) return {0, 0, 0};
  return {uint8_t(i), uint8_t((7 * i) % 256), uint8_t(255 - i)};
}
TColor tableColor(int i) {
  const auto e = tableEntry(i);
  return RGBToColor(e[0], e[1], e[2]);
}
void addColorTable(V7& f) {
  Bytes b = V7::Display(0);
  Word(b, 0);
  for (int i = 0; i < 256; ++i) {
    const auto e = tableEntry(i);
    b.insert(b.end(), e.begin(), e.end());
  }
  f.Element(5, 1, b);
}
// A closed shape drawn in one colour, with a fill linkage of another (or
// none when fill < 0).
void addShape(V7& f, int color, int fill, int weight = 0, int style = 0) {
  const std::vector<std::pair<int32_t, int32_t>> pts = {{0, 0}, {1000, 0}, {1000, 1000}, {0, 0}};
  // Linkages start after the vertex count and the vertices.
  const size_t linkAt = 38 + 8 * pts.size();
  Bytes b = V7::Display(color, weight, style, fill >= 0 ? 0x0800 : 0, uint16_t((linkAt - 32) / 2));
  Word(b, uint16_t(pts.size()));
  for (auto [x, y] : pts) f.Point(b, x, y);
  if (fill >= 0) {
    Word(b, 0x1007);
    Word(b, 0x0041);
    Word(b, 0);
    Word(b, 0);
    b.push_back(uint8_t(fill));
    b.push_back(0);
    for (int i = 0; i < 3; ++i) Word(b, 0);
  }
  f.Element(6, 1, b);
}
void addStyledLine(V7& f, int color, int weight, int style) {
  Bytes b = V7::Display(color, weight, style);
  f.Point(b, 0, 0);
  f.Point(b, 1000, 1000);
  f.Element(3, 1, b);
}

}  // namespace

namespace {

// OGR's reading of each element: type, colour index, weight, style and its
// style string, one line each.
std::string ogrStyles(const std::string& path) {
  const std::string out = TempDir() + "/ogr_sym.txt";
  const std::string py =
      "from osgeo import ogr\nimport sys\nds=ogr.Open(sys.argv[1])\nl=ds.GetLayer(0)\n"
      "for f in l: print(f.GetField('Type'), f.GetField('ColorIndex'), f.GetField('Weight'), f.GetField('Style'), "
      "f.GetStyleString())\n";
  const std::string script = TempDir() + "/ogr_sym.py";
  WriteBytes(script, Bytes(py.begin(), py.end()));
  if (std::system(("/usr/bin/python3 '" + script + "' '" + path + "' > '" + out + "' 2>/dev/null").c_str()) != 0)
    return "";
  return ReadText(out);
}

}  // namespace

TEST(DgnV7, SymbologyRules) {
  // Weights are weight + 1 pixels, 15 twips each without a viewer.
  TGIS_LayerDGN layer;
  EXPECT_EQ(layer.getWeight(0), 15);
  EXPECT_EQ(layer.getWeight(3), 60);
  EXPECT_EQ(layer.getWeight(31), 480);
  const std::pair<int32_t, TPenStyle> styles[] = {{0, psSolid}, {1, psDot}, {2, psDash}, {3, psDash},
                                                  {4, psDashDot}, {5, psDash}, {6, psDashDotDot},
                                                  {7, psDashDot}, {8, psSolid}, {-1, psSolid}};
  for (auto [style, pen] : styles) EXPECT_EQ(TGIS_LayerDGN::getStyle(style), pen) << style;
  const std::pair<int32_t, TGIS_LabelPosition> positions[] = {
      {0, gisLabelPositionUpLeft},       {1, gisLabelPositionMiddleLeft},   {2, gisLabelPositionDownLeft},
      {6, gisLabelPositionUpCenter},     {7, gisLabelPositionMiddleCenter}, {8, gisLabelPositionDownCenter},
      {12, gisLabelPositionUpRight},     {13, gisLabelPositionMiddleRight}, {14, gisLabelPositionDownRight},
      {3, gisLabelPositionMiddleCenter}, {-1, gisLabelPositionMiddleCenter}};
  for (auto [j, position] : positions) EXPECT_EQ(TGIS_LayerDGN::getPosition(j), position) << j;

  // Colours come from the file's colour table; without a viewer the
  // background is black: a colour equal to it gives entry 0's, one within
  // the tolerance counts as near.
  const std::string path = file("colortable.dgn", [](V7& f) {
    addColorTable(f);
    f.Line(1, 0, 0, 1000, 0);
  });
  TGIS_LayerDGN dgn;
  dgn.Path = path;
  dgn.Open();
  EXPECT_EQ(dgn.getColor(6), tableColor(6));
  EXPECT_EQ(dgn.getColor(8), tableColor(0));
  EXPECT_EQ(dgn.getColor(256), tableColor(0));  // black, the background
  EXPECT_EQ(dgn.getColor(-1), tableColor(0));
  EXPECT_TRUE(dgn.isColorNearBackground(4, 8));
  EXPECT_FALSE(dgn.isColorNearBackground(4, 2));
  EXPECT_FALSE(dgn.isColorNearBackground(6, 8));
  EXPECT_TRUE(dgn.isColorNearBackground(300, 1));
  // With a viewer its colour is the background, and widths follow its
  // resolution.
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(20, 20));
  TGIS_Viewer viewer(bmp);
  viewer.Color = tableColor(6);
  dgn.Viewer = &viewer;
  EXPECT_EQ(dgn.getColor(6), tableColor(0));
  EXPECT_EQ(dgn.getColor(8), tableColor(8));
  EXPECT_TRUE(dgn.isColorNearBackground(6, 1));
  EXPECT_TRUE(dgn.isColorNearBackground(7, 16));  // (7, 49, 248) against (6, 42, 249)
  EXPECT_FALSE(dgn.isColorNearBackground(4, 8));
  EXPECT_EQ(dgn.getWeight(2), viewer.PixelsToTwips(3));
  dgn.Viewer = nullptr;
}

TEST(DgnV7, SymbologyBecomesShapeParameters) {
  const std::string path = file("symbology.dgn", [](V7& f) {
    addColorTable(f);
    addStyledLine(f, 5, 2, 1);   // colour index 6, 3 pixels, dotted
    addStyledLine(f, 3, 0, 6);   // near the background
    addShape(f, 4, 9, 1, 4);     // outline index 5, filled with index 10
    addShape(f, 4, 0, 0, 0);     // filled with the file's colour 0: a fill too
    addShape(f, 4, -1, 0, 0);    // no fill
    addText(f, 2, "T", 90 * 360000, 1000, 1000, 12);
    Bytes b = V7::Display(3);    // a text near the background
    b.push_back(1);
    b.push_back(0);
    Dgn32(b, 1000);
    Dgn32(b, 1000);
    Dgn32(b, 0);
    f.Point(b, 0, 0);
    b.push_back(1);
    b.push_back(0);
    b.push_back('U');
    f.Element(17, 2, b);
    addCell(f, 0, 0);
  });
  TGIS_LayerDGN layer;
  layer.Path = path;
  layer.Open();
  std::vector<std::function<void(TGIS_Shape*)>> checks = {
      [](TGIS_Shape* s) {
        TGIS_ParamsLine* l = s->getParamsEx()->getLine();
        EXPECT_EQ(l->getColor(), tableColor(6));
        EXPECT_EQ(l->getWidth(), 45);
        EXPECT_EQ(l->getStyle(), psDot);
        EXPECT_EQ(l->getSmartSize(), 0);
      },
      [](TGIS_Shape* s) {
        TGIS_ParamsLine* l = s->getParamsEx()->getLine();
        EXPECT_EQ(l->getColor(), GisSafeColor(0));
        EXPECT_EQ(l->getOutlineColor(), tableColor(4));
        EXPECT_EQ(l->getOutlineWidth(), 1);
        EXPECT_EQ(l->getStyle(), psDashDotDot);
      },
      [](TGIS_Shape* s) {
        TGIS_ParamsArea* a = s->getParamsEx()->getArea();
        EXPECT_EQ(a->getOutlineColor(), tableColor(5));
        EXPECT_EQ(a->getOutlineWidth(), 30);
        EXPECT_EQ(a->getOutlineStyle(), psDashDot);
        EXPECT_EQ(a->getPattern(), bsSolid);
        EXPECT_EQ(a->getColor(), tableColor(10));
        EXPECT_EQ(a->getSmartSize(), 0);
      },
      [](TGIS_Shape* s) {
        EXPECT_EQ(s->getParamsEx()->getArea()->getPattern(), bsSolid);
        EXPECT_EQ(s->getParamsEx()->getArea()->getColor(), tableColor(1));
      },
      [](TGIS_Shape* s) { EXPECT_EQ(s->getParamsEx()->getArea()->getPattern(), bsClear); },
      [](TGIS_Shape* s) {
        TGIS_ParamsLabel* l = s->getParamsEx()->getLabels();
        EXPECT_EQ(l->getField(), "DGN_LABEL");
        EXPECT_EQ(l->getWidth(), -1000);
        EXPECT_EQ(l->getColor(), tableColor(6));
        EXPECT_EQ(l->getFont().Color, tableColor(6));
        EXPECT_EQ(l->getPosition(), GisLabelPositionBit(gisLabelPositionUpRight));
        EXPECT_EQ(l->getAlignment(), gisLabelAlignmentLeftJustify);
        EXPECT_NEAR(l->Rotate, -M_PI / 2, 1e-12);
        EXPECT_EQ(l->getPattern(), bsClear);
        EXPECT_EQ(s->getParamsEx()->getMarker()->getSize(), 90);
      },
      [](TGIS_Shape* s) {
        TGIS_ParamsLabel* l = s->getParamsEx()->getLabels();
        EXPECT_EQ(l->getColor(), tableColor(4));
        EXPECT_EQ(l->getFont().Color, GisSafeColor(0));
      },
  };
  size_t i = 0;
  for (layer.MoveFirst(GisWholeWorld(), "", true); !layer.Eof(); layer.MoveNext()) {
    // The cell header, a shape without geometry, is checked by uid below.
    if (layer.Shape()->getIsEmpty()) continue;
    SCOPED_TRACE(i);
    ASSERT_LT(i, checks.size());
    EXPECT_TRUE(layer.Shape()->getLocalParams());
    checks[i++](layer.Shape());
  }
  EXPECT_EQ(i, checks.size());
  // A shape read by uid carries its parameters too; the cell header (a
  // point without a vertex) a smaller marker.
  EXPECT_EQ(layer.GetShape(1)->getParamsEx()->getLine()->getColor(), tableColor(6));
  ASSERT_NE(layer.GetShape(8), nullptr);
  EXPECT_EQ(layer.GetShape(8)->getParamsEx()->getMarker()->getSize(), 45);
  // A layer that draws every shape alike leaves them without their own.
  TGIS_LayerDGN plain;
  plain.Path = path;
  plain.IgnoreShapeParams = true;
  plain.Open();
  plain.MoveFirst(GisWholeWorld(), "", true);
  ASSERT_FALSE(plain.Eof());
  EXPECT_FALSE(plain.Shape()->getLocalParams());
}

TEST(DgnV7, OgrWrittenSymbologyDrawsAsOgrReadsIt) {
  if (!HaveOgr()) GTEST_SKIP() << "files written by ogr2ogr: no python3-gdal";
  // Lines in every style and some weights and colours, a polygon and a
  // text, written by ogr2ogr; a colour table element is added before the
  // end mark (ogr2ogr writes none), which OGR reads as well.
  std::string features;
  auto add = [&](const std::string& props, const std::string& geometry) {
    features += std::string(features.empty() ? "" : ",\n") + "{\"type\":\"Feature\",\"properties\":{" + props +
                "},\"geometry\":" + geometry + "}";
  };
  for (int style = 0; style < 8; ++style)
    add(fmt::format("\"Level\":3,\"ColorIndex\":{},\"Weight\":{},\"Style\":{}", style * 2, style, style),
        fmt::format("{{\"type\":\"LineString\",\"coordinates\":[[0,0],[1,{}]]}}", style + 1));
  add("\"Level\":3,\"ColorIndex\":3", "{\"type\":\"LineString\",\"coordinates\":[[0,0],[2,2]]}");  // near black
  add("\"Level\":7,\"ColorIndex\":9,\"Weight\":1,\"Style\":2",
      "{\"type\":\"Polygon\",\"coordinates\":[[[0,0],[10,0],[10,10],[0,0]]]}");
  add("\"Level\":2,\"ColorIndex\":1,\"Text\":\"Hello\",\"OGR_STYLE\":\"LABEL(t:\\\"Hello\\\",a:30)\"",
      "{\"type\":\"Point\",\"coordinates\":[-5,7.5]}");
  const std::string src = TempDir() + "/ogr_sym.geojson";
  const std::string text = "{\"type\":\"FeatureCollection\",\"features\":[\n" + features + "\n]}\n";
  WriteBytes(src, Bytes(text.begin(), text.end()));
  const std::string written = TempDir() + "/ogr_sym_written.dgn";
  fs::remove(written);
  ASSERT_EQ(std::system(("ogr2ogr -f DGN '" + written + "' '" + src + "' 2>/dev/null").c_str()), 0);
  Bytes file = ReadBytes(written);
  size_t end = 0;
  while (end + 4 <= file.size() && !(file[end] == 0xFF && file[end + 1] == 0xFF))
    end += 4 + 2 * size_t(file[end + 2] + 256 * file[end + 3]);
  ASSERT_LT(end, file.size());
  V7 table;
  addColorTable(table);
  file.insert(file.begin() + std::ptrdiff_t(end), table.file.begin(), table.file.end());
  const std::string path = write("ogr_sym.dgn", file);

  std::istringstream in(ogrStyles(path));
  std::string line;
  TGIS_LayerDGN layer;
  layer.Path = path;
  layer.Open();
  layer.MoveFirst(GisWholeWorld(), "", true);
  // OGR's pen ids (0 solid, 2 dash, 3 short dash, 4 long dash, 5 dot, 6
  // dash-dot, 7 dash-dot-dot; style 7 as a dash-dot pattern) fall into
  // our five pens.
  const std::map<std::string, TPenStyle> pens = {{"ogr-pen-0", psSolid},  {"ogr-pen-2", psDash},
                                                 {"ogr-pen-3", psDash},   {"ogr-pen-4", psDash},
                                                 {"ogr-pen-5", psDot},    {"ogr-pen-6", psDashDot},
                                                 {"ogr-pen-7", psDashDotDot}, {"p:", psDashDot}};
  int n = 0;
  while (std::getline(in, line)) {
    SCOPED_TRACE(line);
    ASSERT_FALSE(layer.Eof());
    std::istringstream words(line);
    int type, color, weight, style;
    words >> type >> color >> weight >> style;
    std::string styleText;
    std::getline(words, styleText);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(styleText, m, std::regex("c:#([0-9a-f]{6})")));
    const uint32_t rgb = uint32_t(std::stoul(m[1], nullptr, 16));
    const TColor ogrColor = RGBToColor(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
    TGIS_ParamsSectionVector* p = layer.Shape()->getParamsEx();
    // Width: OGR draws weight w as w pixels (1 for 0), we as w + 1.
    if (type == 4 || type == 3) {
      if (layer.isColorNearBackground(color + 1, 8)) {
        // Drawn black, outlined in its own colour: OGR gives the colour.
        EXPECT_EQ(p->getLine()->getColor(), GisSafeColor(0));
        EXPECT_EQ(p->getLine()->getOutlineColor(), ogrColor);
      } else {
        EXPECT_EQ(p->getLine()->getColor(), ogrColor);
      }
      EXPECT_EQ(p->getLine()->getWidth(), (weight + 1) * 15);
      std::string pen = "ogr-pen-0";
      if (std::regex_search(styleText, m, std::regex("id:\"(ogr-pen-[0-9]+)\""))) pen = m[1];
      else if (styleText.find("p:") != std::string::npos) pen = "p:";
      ASSERT_TRUE(pens.count(pen)) << pen;
      EXPECT_EQ(p->getLine()->getStyle(), pens.at(pen));
    } else if (type == 6) {
      EXPECT_EQ(p->getArea()->getOutlineColor(), ogrColor);
      EXPECT_EQ(p->getArea()->getOutlineWidth(), (weight + 1) * 15);
      EXPECT_EQ(p->getArea()->getPattern(), bsClear);  // OGR: no BRUSH, no fill
    } else if (type == 17) {
      EXPECT_EQ(p->getLabels()->getColor(), ogrColor);
      ASSERT_TRUE(std::regex_search(styleText, m, std::regex("a:([-0-9.]+)")));
      EXPECT_NEAR(p->getLabels()->Rotate, -std::stod(m[1]) * M_PI / 180, 1e-9);
    }
    layer.MoveNext();
    ++n;
  }
  EXPECT_EQ(n, 11);
  EXPECT_TRUE(layer.Eof());
}

TEST(DgnV7, SampleFileFillsAsOgrReadsThem) {
  if (!fs::exists(GeoData())) GTEST_SKIP() << "sample design files: " << GeoData() << " absent";
  if (!HaveOgr()) GTEST_SKIP() << "sample design files against OGR: no python3-gdal";
  // A file written by the CAD program itself, with a fill linkage on its
  // shape: OGR gives it a BRUSH, we a solid pattern. (It has no colour
  // table: OGR then colours from a built-in table, we from the zeros of
  // none, so colours are not compared.)
  const std::string path = GeoData() + "/smalltest.dgn";
  std::istringstream in(ogrStyles(path));
  TGIS_LayerDGN layer;
  layer.Path = path;
  layer.Open();
  layer.MoveFirst(GisWholeWorld(), "", true);
  std::string line;
  int polygons = 0;
  while (std::getline(in, line)) {
    SCOPED_TRACE(line);
    ASSERT_FALSE(layer.Eof());
    std::istringstream words(line);
    int type, color, weight, style;
    words >> type >> color >> weight >> style;
    TGIS_ParamsSectionVector* p = layer.Shape()->getParamsEx();
    if (type == 6) {
      ++polygons;
      EXPECT_EQ(p->getArea()->getPattern(), line.find("BRUSH(") != std::string::npos ? bsSolid : bsClear);
      EXPECT_EQ(p->getArea()->getOutlineWidth(), (weight + 1) * 15);
    } else if (type != 17) {
      EXPECT_EQ(p->getLine()->getWidth(), (weight + 1) * 15);
      EXPECT_EQ(p->getLine()->getStyle(), TGIS_LayerDGN::getStyle(style));
    }
    layer.MoveNext();
  }
  EXPECT_EQ(polygons, 1);
  EXPECT_TRUE(layer.Eof());
}
