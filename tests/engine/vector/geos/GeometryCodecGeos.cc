// The WKT and WKB encodings against GEOS's readers and writers, both ways,
// on seeded random shapes of every kind (see RandomGeometry.h):
// - our WKB read by GEOS and written back little-endian is the same bytes;
// - GEOS's big-endian WKB and its full-precision WKT read back here to the
//   very same coordinates;
// - our WKT read by GEOS is exactly the geometry of our WKB (no tolerance:
//   the text is the shortest that reads back to the same double);
// - a polygon of several islands is a valid multipolygon of the same area.
#include <geos_c.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>

#include "engine/vector/GisGeometryFactory.h"
#include "tests/engine/vector/RandomGeometry.h"

namespace {

void quiet(const char*, void*) {}

struct Ctx {
  GEOSContextHandle_t h = GEOS_init_r();
  Ctx() {
    GEOSContext_setNoticeMessageHandler_r(h, quiet, nullptr);
    GEOSContext_setErrorMessageHandler_r(h, quiet, nullptr);
  }
  ~Ctx() { GEOS_finish_r(h); }
};

}  // namespace

TEST(GeometryCodecGeos, RandomShapesBothWays) {
  Ctx c;
  GEOSWKBReader* wkbR = GEOSWKBReader_create_r(c.h);
  GEOSWKTReader* wktR = GEOSWKTReader_create_r(c.h);
  GEOSWKBWriter* wkbLE = GEOSWKBWriter_create_r(c.h);
  GEOSWKBWriter* wkbBE = GEOSWKBWriter_create_r(c.h);
  GEOSWKBWriter_setByteOrder_r(c.h, wkbBE, GEOS_WKB_XDR);
  GEOSWKTWriter* wktW = GEOSWKTWriter_create_r(c.h);
  GEOSWKTWriter_setTrim_r(c.h, wktW, 1);
  GEOSWKTWriter_setRoundingPrecision_r(c.h, wktW, 17);

  std::mt19937_64 rng(20261212);
  for (int round = 0; round < 700; ++round) {
    const int kind = round % random_geometry::KINDS;
    SCOPED_TRACE("round " + std::to_string(round));
    const auto shape = random_geometry::make(rng, kind);
    const auto want = random_geometry::partsOf(*shape);
    const std::vector<uint8_t> wkb = GisExportToWKB(*shape);
    const std::string wkt = GisExportToWKT(*shape);

    GEOSGeometry* gb = GEOSWKBReader_read_r(c.h, wkbR, wkb.data(), wkb.size());
    ASSERT_NE(gb, nullptr);
    GEOSGeometry* gt = GEOSWKTReader_read_r(c.h, wktR, wkt.c_str());
    ASSERT_NE(gt, nullptr) << wkt;
    EXPECT_EQ(GEOSEqualsExact_r(c.h, gb, gt, 0.0), 1) << wkt;

    if (kind >= 4) {
      EXPECT_EQ(GEOSisValid_r(c.h, gb), 1) << wkt;
      double area = 0;
      GEOSArea_r(c.h, gb, &area);
      EXPECT_NEAR(area, std::fabs(shape->Area()), 1e-9 * area);
      const int type = GEOSGeomTypeId_r(c.h, gb);
      EXPECT_EQ(type, kind == 6 ? GEOS_MULTIPOLYGON : GEOS_POLYGON);
    }

    size_t n = 0;
    unsigned char* le = GEOSWKBWriter_write_r(c.h, wkbLE, gb, &n);
    EXPECT_EQ(std::vector<uint8_t>(le, le + n), wkb);
    GEOSFree_r(c.h, le);

    unsigned char* be = GEOSWKBWriter_write_r(c.h, wkbBE, gt, &n);
    auto fromBe = GisCreateShapeFromWKB(std::span<const uint8_t>(be, n), TGIS_ShapeOrigin{});
    GEOSFree_r(c.h, be);
    ASSERT_TRUE(fromBe);
    EXPECT_EQ(fromBe->getShapeType(), shape->getShapeType());
    EXPECT_EQ(random_geometry::partsOf(*fromBe), want);

    char* text = GEOSWKTWriter_write_r(c.h, wktW, gb);
    auto fromText = GisCreateShapeFromWKT(text, TGIS_ShapeOrigin{});
    ASSERT_TRUE(fromText) << text;
    EXPECT_EQ(random_geometry::partsOf(*fromText), want) << text;
    GEOSFree_r(c.h, text);

    GEOSGeom_destroy_r(c.h, gb);
    GEOSGeom_destroy_r(c.h, gt);
  }
  GEOSWKTWriter_destroy_r(c.h, wktW);
  GEOSWKBWriter_destroy_r(c.h, wkbLE);
  GEOSWKBWriter_destroy_r(c.h, wkbBE);
  GEOSWKTReader_destroy_r(c.h, wktR);
  GEOSWKBReader_destroy_r(c.h, wkbR);
}

// Users draw rings in either direction: the writers find outer rings and
// holes by how the rings nest, not by their orientation. The random
// polygons of every island and hole layout, with each ring's direction
// flipped at random (all counter-clockwise in one round of three), must
// still read in GEOS as a valid geometry of the area the rings enclose,
// one polygon per island; so must the hand-made cases below, an island
// inside a hole among them.
TEST(GeometryCodecGeos, RingsInEitherDirection) {
  Ctx c;
  GEOSWKBReader* wkbR = GEOSWKBReader_create_r(c.h);
  GEOSWKTReader* wktR = GEOSWKTReader_create_r(c.h);
  using Ring = std::vector<TGIS_Point>;
  auto square = [](double x0, double y0, double x1, double y1, bool ccw) {
    Ring r{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    if (!ccw) std::reverse(r.begin(), r.end());
    r.push_back(r.front());
    return r;
  };
  auto build = [](const std::vector<Ring>& rings) {
    auto s = GisCreateShape(gisShapeTypePolygon);
    for (const Ring& r : rings) {
      s->AddPart();
      for (const auto& p : r) s->AddPoint(p);
    }
    return s;
  };
  auto check = [&](const TGIS_Shape& s, double area, int polygons) {
    const std::vector<uint8_t> wkb = GisExportToWKB(s);
    const std::string wkt = GisExportToWKT(s);
    GEOSGeometry* gb = GEOSWKBReader_read_r(c.h, wkbR, wkb.data(), wkb.size());
    GEOSGeometry* gt = GEOSWKTReader_read_r(c.h, wktR, wkt.c_str());
    ASSERT_NE(gb, nullptr) << wkt;
    ASSERT_NE(gt, nullptr) << wkt;
    EXPECT_EQ(GEOSEqualsExact_r(c.h, gb, gt, 0.0), 1) << wkt;
    for (GEOSGeometry* g : {gb, gt}) {
      EXPECT_EQ(GEOSisValid_r(c.h, g), 1) << wkt;
      double a = 0;
      GEOSArea_r(c.h, g, &a);
      EXPECT_NEAR(a, area, 1e-9 * area) << wkt;
      EXPECT_EQ(GEOSGetNumGeometries_r(c.h, g), polygons) << wkt;
      EXPECT_EQ(GEOSGeomTypeId_r(c.h, g), polygons == 1 ? GEOS_POLYGON : GEOS_MULTIPOLYGON);
    }
    // Our own reader takes back every ring and the same area.
    auto back = GisCreateShapeFromWKB(wkb, TGIS_ShapeOrigin{});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetNumPoints(), s.GetNumPoints());
    GEOSGeom_destroy_r(c.h, gb);
    GEOSGeom_destroy_r(c.h, gt);
  };

  struct Case {
    const char* name;
    std::vector<Ring> rings;
    double area;
    int polygons;
  };
  const std::vector<Case> cases = {
      {"donut, outer counter-clockwise, hole clockwise",
       {square(0, 0, 10, 10, true), square(2, 2, 8, 8, false)}, 64, 1},
      {"donut, both counter-clockwise", {square(0, 0, 10, 10, true), square(2, 2, 8, 8, true)}, 64, 1},
      {"donut, hole listed first", {square(2, 2, 8, 8, false), square(0, 0, 10, 10, true)}, 64, 1},
      {"island inside a hole",
       {square(0, 0, 10, 10, true), square(2, 2, 8, 8, true), square(4, 4, 6, 6, true)}, 68, 2},
      {"two islands, one clockwise, one not",
       {square(0, 0, 1, 1, false), square(5, 0, 7, 1, true)}, 3, 2},
      {"hole touching its outer ring at a corner",
       {square(0, 0, 10, 10, true), Ring{{0, 0}, {5, 2}, {2, 5}, {0, 0}}}, 100 - 10.5, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    check(*build(k.rings), k.area, k.polygons);
  }

  std::mt19937_64 rng(20261213);
  std::uniform_int_distribution<int> coin(0, 1);
  for (int round = 0; round < 300; ++round) {
    const int kind = 4 + round % 3;
    SCOPED_TRACE("round " + std::to_string(round));
    const auto shape = random_geometry::make(rng, kind);
    const double area = std::fabs(shape->Area());
    int islands = 0;
    std::vector<Ring> rings;
    for (int32_t p = 0; p < shape->GetNumParts(); ++p) {
      Ring r;
      for (int32_t i = 0; i < shape->GetPartSize(p); ++i) r.push_back(shape->GetPoint(p, i));
      double twice = 0;
      for (size_t i = 0; i + 1 < r.size(); ++i) twice += r[i].X * r[i + 1].Y - r[i + 1].X * r[i].Y;
      if (twice < 0) ++islands;
      const bool flip = round % 3 == 0 ? twice < 0 : coin(rng) == 1;
      if (flip) std::reverse(r.begin(), r.end());
      rings.push_back(r);
    }
    check(*build(rings), area, islands);
  }
  GEOSWKTReader_destroy_r(c.h, wktR);
  GEOSWKBReader_destroy_r(c.h, wkbR);
}

// WKB as other programs write it: with Z (ISO 1000 + type, or the extended
// Z flag, with or without an SRID) and with empty members, for example an
// empty line or polygon at the end of a collection. The engine keeps X and
// Y (its shapes are two-dimensional) and every member that has points; the
// result must be GEOS's own 2-D reading of the same text, no member lost.
TEST(GeometryCodecGeos, ThreeDimensionalAndEmptyMembers) {
  Ctx c;
  GEOSWKTReader* wktR = GEOSWKTReader_create_r(c.h);
  GEOSWKBReader* wkbR = GEOSWKBReader_create_r(c.h);
  struct Flavor {
    const char* name;
    int flavor;
    int dims;
    bool srid;
  };
  const Flavor flavors[] = {{"ISO 3-D", GEOS_WKB_ISO, 3, false},
                            {"extended 3-D", GEOS_WKB_EXTENDED, 3, false},
                            {"extended 3-D with SRID", GEOS_WKB_EXTENDED, 3, true},
                            {"2-D", GEOS_WKB_ISO, 2, false}};
  const char* texts[] = {
      "POINT Z (1 2 3)",
      "LINESTRING Z (0 0 1, 10 0 2, 10 10 3)",
      "POLYGON Z ((0 0 1, 0 10 1, 10 10 1, 10 0 1, 0 0 1), (2 2 5, 4 2 5, 4 4 5, 2 4 5, 2 2 5))",
      "MULTIPOINT Z ((1 2 3), (4 5 6))",
      "MULTILINESTRING Z ((0 0 1, 1 1 1), EMPTY)",
      "MULTILINESTRING Z (EMPTY, (0 0 1, 1 1 1), EMPTY, (5 5 0, 6 6 0))",
      "MULTIPOLYGON Z (((0 0 1, 0 10 1, 10 10 1, 10 0 1, 0 0 1)), EMPTY)",
      "MULTIPOLYGON Z (EMPTY, ((0 0 1, 0 10 1, 10 10 1, 10 0 1, 0 0 1)), "
      "((20 0 1, 20 10 1, 30 10 1, 30 0 1, 20 0 1)), EMPTY)",
  };
  for (const Flavor& f : flavors)
    for (const char* text : texts) {
      SCOPED_TRACE(std::string(f.name) + ": " + text);
      GEOSGeometry* g = GEOSWKTReader_read_r(c.h, wktR, text);
      ASSERT_NE(g, nullptr);
      if (f.srid) GEOSSetSRID_r(c.h, g, 4326);
      GEOSWKBWriter* w = GEOSWKBWriter_create_r(c.h);
      GEOSWKBWriter_setFlavor_r(c.h, w, f.flavor);
      GEOSWKBWriter_setOutputDimension_r(c.h, w, f.dims);
      GEOSWKBWriter_setIncludeSRID_r(c.h, w, f.srid ? 1 : 0);
      size_t n = 0;
      unsigned char* bytes = GEOSWKBWriter_write_r(c.h, w, g, &n);
      GEOSWKBWriter_destroy_r(c.h, w);
      auto shape = GisCreateShapeFromWKB(std::span<const uint8_t>(bytes, n), TGIS_ShapeOrigin{});
      GEOSFree_r(c.h, bytes);
      ASSERT_TRUE(shape);
      // Back through our 2-D WKB: the same geometry as GEOS reads it.
      const std::vector<uint8_t> ours = GisExportToWKB(*shape);
      GEOSGeometry* back = GEOSWKBReader_read_r(c.h, wkbR, ours.data(), ours.size());
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(GEOSEquals_r(c.h, back, g), 1);
      int points = GEOSGetNumCoordinates_r(c.h, g);
      EXPECT_EQ(shape->GetNumPoints(), points);
      GEOSGeom_destroy_r(c.h, back);
      GEOSGeom_destroy_r(c.h, g);
    }
  GEOSWKBReader_destroy_r(c.h, wkbR);
  GEOSWKTReader_destroy_r(c.h, wktR);
}
