// Version 7 design files: elements built here decode to the shapes and
// values the format gives them; damaged files end the cursor without
// reading past an element; files written by ogr2ogr and the sample files
// read as OGR reads them, with the differences named beside each
// comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "../../exchange/ExchangeDump.h"
#include "../../exchange/ExchangeTestSupport.h"
#include "../../exchange/FormatTestHelpers.h"
#include "DgnTestWriter.h"
#include "engine/formats/cadxml/dgn/GisFileDGN.h"
#include "engine/formats/cadxml/dgn/GisLayerDGN.h"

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

std::string dumpOf(const std::string& path) {
  auto l = open(path);
  return exchange_dump::Layer(*l);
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
      {"line on level 0 makes nothing", [](V7& f) { f.Line(0, 1000, 2000, 3000, 4000); }, "", 0},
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
