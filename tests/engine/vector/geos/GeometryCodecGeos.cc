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
