// The WKT and WKB encodings against OGR (python3-gdal under /usr/bin/python3),
// both ways, on seeded random shapes of every kind (RandomGeometry.h). One
// Python run reads every shape's WKT and WKB and answers with OGR's own
// WKB (both byte orders), its ISO WKT, whether the two readings are equal,
// the geometry's name, validity and area. OGR's WKB carries the exact
// doubles, so what reads back here must be the very same coordinates; its
// WKT has 15 significant digits, so those coordinates are compared within
// 1e-14 of their size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "engine/vector/GisGeometryFactory.h"
#include "tests/engine/vector/RandomGeometry.h"

namespace {

const char* kScript = R"(
import sys
from osgeo import ogr
ogr.UseExceptions()
out = open(sys.argv[2], 'w')
for line in open(sys.argv[1]):
    wkt, wkbhex = line.rstrip('\n').split('\t')
    a = ogr.CreateGeometryFromWkt(wkt)
    b = ogr.CreateGeometryFromWkb(bytes.fromhex(wkbhex))
    out.write('\t'.join([
        a.ExportToWkb(ogr.wkbNDR).hex(),
        b.ExportToWkb(ogr.wkbXDR).hex(),
        b.ExportToIsoWkt(),
        '1' if a.Equals(b) else '0',
        b.GetGeometryName(),
        '1' if b.IsValid() else '0',
        repr(b.GetArea()) if b.GetDimension() == 2 else '0',
    ]) + '\n')
)";

std::string hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) {
    s += d[v >> 4];
    s += d[v & 15];
  }
  return s;
}
std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> f;
  std::stringstream ss(line);
  std::string x;
  while (std::getline(ss, x, '\t')) f.push_back(x);
  return f;
}

bool ogrAvailable() {
  return std::system("/usr/bin/python3 -c 'from osgeo import ogr' >/dev/null 2>&1") == 0;
}

}  // namespace

TEST(GeometryCodecOgr, RandomShapesBothWays) {
  if (!ogrAvailable()) {
    std::printf("SKIPPED: OGR round trips need python3-gdal (scripts/install-deps.sh --tests)\n");
    GTEST_SKIP();
  }
  const auto dir = std::filesystem::temp_directory_path() /
                   ("codec_ogr_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto script = dir / "ogr.py", in = dir / "in.txt", out = dir / "out.txt";
  std::ofstream(script) << kScript;

  std::mt19937_64 rng(1212);
  std::vector<std::unique_ptr<TGIS_Shape>> shapes;
  {
    std::ofstream f(in);
    for (int k = 0; k < 350; ++k) {
      shapes.push_back(random_geometry::make(rng, k % random_geometry::KINDS));
      f << GisExportToWKT(*shapes.back()) << '\t' << hex(GisExportToWKB(*shapes.back())) << '\n';
    }
  }
  const std::string cmd = "/usr/bin/python3 " + script.string() + " " + in.string() + " " + out.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  std::ifstream f(out);
  std::string line;
  size_t k = 0;
  for (; std::getline(f, line) && k < shapes.size(); ++k) {
    SCOPED_TRACE("shape " + std::to_string(k));
    const int kind = int(k) % random_geometry::KINDS;
    const auto fields = split(line);
    ASSERT_EQ(fields.size(), 7u);
    const auto want = random_geometry::partsOf(*shapes[k]);

    auto fromNdr = GisCreateShapeFromWKB(unhex(fields[0]), TGIS_ShapeOrigin{});
    ASSERT_TRUE(fromNdr);
    EXPECT_EQ(random_geometry::partsOf(*fromNdr), want);
    auto fromXdr = GisCreateShapeFromWKB(unhex(fields[1]), TGIS_ShapeOrigin{});
    ASSERT_TRUE(fromXdr);
    EXPECT_EQ(random_geometry::partsOf(*fromXdr), want);

    auto fromText = GisCreateShapeFromWKT(fields[2], TGIS_ShapeOrigin{});
    ASSERT_TRUE(fromText) << fields[2];
    EXPECT_EQ(fromText->getShapeType(), shapes[k]->getShapeType());
    const auto got = random_geometry::partsOf(*fromText);
    ASSERT_EQ(got.size(), want.size()) << fields[2];
    for (size_t p = 0; p < got.size(); ++p) {
      ASSERT_EQ(got[p].size(), want[p].size());
      for (size_t i = 0; i < got[p].size(); ++i) {
        EXPECT_NEAR(got[p][i].first, want[p][i].first, 1e-14 * std::fabs(want[p][i].first));
        EXPECT_NEAR(got[p][i].second, want[p][i].second, 1e-14 * std::fabs(want[p][i].second));
      }
    }

    EXPECT_EQ(fields[3], "1") << "OGR reads our WKT and WKB as different geometries";
    if (kind >= 4) {
      EXPECT_EQ(fields[4], kind == 6 ? "MULTIPOLYGON" : "POLYGON");
      EXPECT_EQ(fields[5], "1") << fields[2];
      const double area = std::stod(fields[6]);
      EXPECT_NEAR(area, std::fabs(shapes[k]->Area()), 1e-9 * area);
    }
  }
  EXPECT_EQ(k, shapes.size());
  std::filesystem::remove_all(dir);
}
