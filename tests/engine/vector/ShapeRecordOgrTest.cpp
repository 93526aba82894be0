// The geometry buffer is a shapefile record body: shapes built point by
// point give the same bytes as the records ogr2ogr wrote for the same
// geometries (tests/data/vector, made by make_shapes.sh from shapes.csv).
// When ogr2ogr is present the fixture is also made again and compared.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "engine/vector/GisShape.h"

namespace {

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Record bodies (without the type word) of a .shp file.
std::vector<std::vector<uint8_t>> bodies(const std::vector<uint8_t>& shp, int32_t& type) {
  std::vector<std::vector<uint8_t>> out;
  size_t off = 100;
  while (off + 8 <= shp.size()) {
    const uint32_t words = uint32_t(shp[off + 4]) << 24 | uint32_t(shp[off + 5]) << 16 |
                           uint32_t(shp[off + 6]) << 8 | uint32_t(shp[off + 7]);
    const size_t len = size_t(words) * 2;
    if (off + 8 + len > shp.size() || len < 4) break;
    std::memcpy(&type, &shp[off + 8], 4);
    out.emplace_back(shp.begin() + long(off + 12), shp.begin() + long(off + 8 + len));
    off += 8 + len;
  }
  return out;
}

using Geometry = std::vector<std::vector<TGIS_Point>>;

struct KindCase {
  const char* file;
  TGIS_ShapeType kind;
  int32_t shpType;
  std::vector<Geometry> shapes;  // as in shapes.csv
};

std::vector<KindCase> kindCases() {
  return {
      {"point", gisShapeTypePoint, 1, {{{{1.5, -2.25}}}, {{{-1000.125, 4000000.5}}}}},
      {"multipoint",
       gisShapeTypeMultiPoint,
       8,
       {{{{0, 0}, {10, 5}, {-3.5, 7.25}}}, {{{123456.789, -0.001}}}}},
      {"arc",
       gisShapeTypeArc,
       3,
       {{{{0, 0}, {10, 0}, {10, 10}}},
        {{{0, 0}, {1, 1}}, {{5, 5}, {6, 7}, {8, 9}, {10, 10}}, {{-1, -1}, {-2, -3}}}}},
      {"polygon",
       gisShapeTypePolygon,
       5,
       {{{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}, {{2, 2}, {8, 2}, {8, 8}, {2, 8}, {2, 2}}},
        {{{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}},
         {{20, 20}, {20, 30}, {35, 30}, {35, 20}, {20, 20}}}}},
  };
}

}  // namespace

TEST(ShapeRecord, GeometryBytesEqualOgrRecordBodies) {
  const std::string dir = std::string(CC_TEST_DATA) + "/vector/";
  for (const auto& c : kindCases()) {
    SCOPED_TRACE(c.file);
    int32_t type = 0;
    const auto recs = bodies(readFile(dir + c.file + ".shp"), type);
    ASSERT_EQ(recs.size(), c.shapes.size());
    EXPECT_EQ(type, c.shpType);
    for (size_t i = 0; i < recs.size(); ++i) {
      auto s = GisCreateShape(c.kind);
      for (const auto& part : c.shapes[i]) {
        s->AddPart();
        for (const auto& p : part) s->AddPoint(p);
      }
      EXPECT_EQ(s->getGeometry(), recs[i]) << "record " << i + 1;
      // And back: the record read as a mapped shape gives the same points.
      auto m = GisCreateShape(c.kind, nullptr, {recs[i].data(), recs[i].size()}, true, 1);
      EXPECT_EQ(m->getGeometry(), recs[i]);
      EXPECT_EQ(m->GetNumParts(), s->GetNumParts());
    }
  }
}

TEST(ShapeRecord, FixtureMatchesOgr2ogrWhenPresent) {
  if (std::system("command -v ogr2ogr >/dev/null 2>&1") != 0) {
    std::printf("[  SKIPPED ] ogr2ogr not found: the committed shapefiles stand alone\n");
    GTEST_SKIP();
  }
  // A folder of this process: two test runs at once must not share it.
  const std::string out = ::testing::TempDir() + "/shape_records_" + std::to_string(::getpid());
  std::filesystem::create_directories(out);
  const std::string cmd = "bash '" + std::string(CC_TEST_DATA) + "/vector/make_shapes.sh' '" + out +
                          "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const char* kind : {"point", "multipoint", "arc", "polygon"}) {
    int32_t t1 = 0, t2 = 0;
    EXPECT_EQ(bodies(readFile(out + "/" + kind + ".shp"), t1),
              bodies(readFile(std::string(CC_TEST_DATA) + "/vector/" + kind + ".shp"), t2))
        << kind;
  }
  std::filesystem::remove_all(out);
}
