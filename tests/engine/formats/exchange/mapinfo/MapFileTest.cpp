// MapInfo .map object file: header conversions, block chains, tool
// definitions, sections, the points of an ogr2ogr-made table, and hostile
// chains and counts.
#include <gtest/gtest.h>

#include <regex>

#include "../ExchangeDump.h"
#include "../ExchangeTestSupport.h"
#include "engine/formats/exchange/mapinfo/GisFileTAB_MAP.h"

using namespace exchange_test;

namespace {

void Put16(std::vector<uint8_t>& b, size_t at, int32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v & 0xFF);
  b[at + 1] = uint8_t((v >> 8) & 0xFF);
}

// A header block: version, quadrant, scales and displacements, tool list.
std::vector<uint8_t> Header(int version, int quadrant, double xs = 1, double ys = 1,
                            double xd = 0, double yd = 0) {
  std::vector<uint8_t> b(512, 0);
  Put16(b, 260, version);
  b[352] = 3;  // precision
  b[353] = uint8_t(quadrant);
  PutF(b, 368, xs);
  PutF(b, 376, ys);
  PutF(b, 384, xd);
  PutF(b, 392, yd);
  return b;
}

std::string Save(const std::string& name, const std::vector<uint8_t>& b) {
  const std::string path = TempDir() + "/" + name;
  WriteBytes(path, b);
  return path;
}

}  // namespace

TEST(MapFile, QuadrantsScalesAndExtent) {
  const struct {
    int quadrant;
    double x, y;
  } cases[] = {{3, -10, -20}, {1, 10, 20}, {2, -10, 20}, {4, 10, -20}, {0, -10, -20}, {7, 10, 20}};
  for (const auto& c : cases) {
    std::vector<uint8_t> b = Header(300, c.quadrant);
    TGIS_FileTAB_MAP map(Save("q.map", b));
    map.ReadHeader();
    const TGIS_Point p = map.ConvertCoordinate(10, 20);
    EXPECT_EQ(p.X, c.x) << c.quadrant;
    EXPECT_EQ(p.Y, c.y) << c.quadrant;
    // No bounds and no displacement: no extent.
    EXPECT_EQ(map.Extent.XMin, GisNoWorld().XMin);
  }
  // Version 100: scales from the precision; the box is converted and ordered.
  std::vector<uint8_t> b = Header(100, 3, 7, 7, 5, 5);
  PutLE(b, 272, 1000);
  PutLE(b, 276, 2000);
  PutLE(b, 280, 3000);
  PutLE(b, 284, 4000);
  TGIS_FileTAB_MAP map(Save("v100.map", b));
  map.ReadHeader();
  EXPECT_EQ(map.XScale, 1000);
  EXPECT_EQ(map.YScale, 1000);
  EXPECT_EQ(map.XDisplacement, 0);
  EXPECT_DOUBLE_EQ(map.Extent.XMin, -3);
  EXPECT_DOUBLE_EQ(map.Extent.XMax, -1);
  EXPECT_DOUBLE_EQ(map.Extent.YMin, -4);
  EXPECT_DOUBLE_EQ(map.Extent.YMax, -2);
}

TEST(MapFile, ObjectsChainsAndTools) {
  std::vector<uint8_t> b = Header(300, 1);
  b.resize(512 * 5, 0);
  // Block 1 (object block, centre 5000, 7000): a compressed symbol at byte 8.
  PutLE(b, 512 + 4, 5000);
  PutLE(b, 512 + 8, 7000);
  b[512 + 20] = 1;  // type
  PutLE(b, 512 + 21, 42);
  Put16(b, 512 + 25, -100);
  Put16(b, 512 + 27, 50);
  // Block 2: coordinate block whose last byte starts a 16-bit value; the
  // chain goes on at block 3.
  PutLE(b, 1024 + 4, 1536);
  b[1535] = 0x34;
  Put16(b, 1536 + 8, 0x1234);
  // Block 4: tool block with a pen of pixel width 9, a brush, a font and a symbol.
  PutLE(b, 312, 2048);
  Put16(b, 360, 1);
  size_t t = 2048 + 8;
  b[t++] = 1;
  PutLE(b, t, 3); t += 4;
  b[t++] = 9; b[t++] = 2; b[t++] = 0;
  b[t++] = 0x30; b[t++] = 0x20; b[t++] = 0x10;
  b[t++] = 2;
  PutLE(b, t, 1); t += 4;
  b[t++] = 2; b[t++] = 0;
  b[t++] = 0xFF; b[t++] = 0; b[t++] = 0;
  b[t++] = 0; b[t++] = 0; b[t++] = 0xFF;
  b[t++] = 3;
  t += 4 + 32;
  b[t++] = 4;
  PutLE(b, t, 1); t += 4;
  Put16(b, t, 35); t += 2;
  Put16(b, t, 12); t += 2;
  t += 1;
  b[t++] = 1; b[t++] = 2; b[t++] = 3;
  b[t++] = 99;  // unknown: the list ends

  TGIS_FileTAB_MAP map(Save("objects.map", b));
  map.ReadHeader();
  ASSERT_EQ(map.Pens.size(), 1u);
  EXPECT_EQ(map.Pens[0].PixelWidth, 1);
  EXPECT_EQ(map.Pens[0].Color, 0x102030u);
  ASSERT_EQ(map.Brushes.size(), 1u);
  EXPECT_EQ(map.Brushes[0].ForeColor, 0x0000FFu);
  EXPECT_EQ(map.Brushes[0].BackColor, 0xFF0000u);
  ASSERT_EQ(map.Symbols.size(), 1u);
  EXPECT_EQ(map.Symbols[0].Symbol, 35);
  EXPECT_EQ(map.Symbols[0].Color, 0x030201u);
  // Reading the header again leaves the tool lists as they were.
  map.ReadHeader();
  EXPECT_EQ(map.Pens.size(), 1u);

  map.Seek(512 + 20, soBeginning);
  map.ReadRecord();
  EXPECT_EQ(map.ObjectType, 1);
  EXPECT_EQ(map.RowId, 42);
  map.ReadCenterFromBlock();
  const TGIS_Point p = map.ReadCoordinate(true);
  EXPECT_EQ(p.X, 4900);
  EXPECT_EQ(p.Y, 7050);

  map.Seek(1535, soBeginning);
  map.StartChain();
  // The 16-bit read that starts 1 byte before the block's end continues at
  // byte 8 of the next block of the chain.
  EXPECT_EQ(map.ReadWord(), 0x1234);
}

TEST(MapFile, RegionSections) {
  // Type 14 (normal), 2 sections of 5 and 4 vertices, offsets 48 and 88.
  std::vector<uint8_t> b = Header(300, 1);
  b.resize(1024, 0);
  size_t at = 512 + 8;
  const int counts[2] = {5, 4}, offsets[2] = {48, 88};
  for (int s = 0; s < 2; ++s) {
    Put16(b, at, counts[s]);
    Put16(b, at + 2, 0);
    PutLE(b, at + 20, offsets[s]);
    at += 24;
  }
  for (int i = 0; i < 9; ++i) {
    PutLE(b, at + 8 * size_t(i), 100 + i);
    PutLE(b, at + 8 * size_t(i) + 4, 200 + i);
  }
  TGIS_FileTAB_MAP map(Save("region.map", b));
  map.ReadHeader();
  map.Seek(512 + 8, soBeginning);
  map.StartChain();
  const auto sections = map.ReadSections(14, 2);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].VertexStart, 0);
  EXPECT_EQ(sections[1].VertexStart, 40);
  const int64_t after = map.getPosition();
  const auto first = map.ReadSectionVertices(14, sections[0], after);
  const auto second = map.ReadSectionVertices(14, sections[1], after);
  ASSERT_EQ(first.size(), 5u);
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(first[0].X, 100);
  EXPECT_EQ(second[0].X, 105);
  EXPECT_EQ(second[3].Y, 208);
}

TEST(MapFile, HostileChainsAndCounts) {
  // A coordinate block naming itself as the next block: reading on ends in
  // the bad-format error instead of going round for ever.
  std::vector<uint8_t> b = Header(300, 1);
  b.resize(1024, 0);
  PutLE(b, 512 + 4, 512);
  TGIS_FileTAB_MAP map(Save("loop.map", b));
  map.ReadHeader();
  map.Seek(520, soBeginning);
  map.StartChain();
  EXPECT_NE(ErrorOf([&] {
              for (;;) map.ReadLongint();
            }).find("0034"),
            std::string::npos);
  map.Seek(520, soBeginning);
  map.StartChain();
  EXPECT_NE(ErrorOf([&] { map.Move(int64_t(1) << 40); }).find("0034"), std::string::npos);

  // A tool list in a chain that loops ends too.
  std::vector<uint8_t> tools = Header(300, 1);
  tools.resize(1024, 0);
  PutLE(tools, 312, 512);
  Put16(tools, 360, 1);
  PutLE(tools, 512 + 4, 512);
  for (size_t i = 512 + 8; i + 10 <= 1024; i += 10) {
    tools[i] = 1;  // pens, all the way to the block's end
  }
  TGIS_FileTAB_MAP looping(Save("toolloop.map", tools));
  const std::string err = ErrorOf([&] { looping.ReadHeader(); });
  EXPECT_TRUE(err.empty() || err.find("0034") != std::string::npos) << err;

  // Vertex count 2^32-1 (long sections) and section counts beyond the file.
  std::vector<uint8_t> r = Header(300, 1);
  r.resize(1024, 0);
  PutLE(r, 512 + 8, -1);
  PutLE(r, 512 + 8 + 24, 28);
  TGIS_FileTAB_MAP huge(Save("huge.map", r));
  huge.ReadHeader();
  huge.Seek(520, soBeginning);
  huge.StartChain();
  EXPECT_NE(ErrorOf([&] { huge.ReadSections(47, 1); }).find("0034"), std::string::npos);
  huge.Seek(520, soBeginning);
  EXPECT_NE(ErrorOf([&] { huge.ReadSections(14, 30000); }).find("0034"), std::string::npos);
  PutLE(r, 512 + 8, 0x10000000);
  TGIS_FileTAB_MAP many(Save("many.map", r));
  many.ReadHeader();
  many.Seek(520, soBeginning);
  many.StartChain();
  std::vector<TGIS_MapSection> s;
  EXPECT_EQ(ErrorOf([&] { s = many.ReadSections(47, 1); }), "");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_NE(ErrorOf([&] { many.ReadSectionVertices(47, s[0], many.getPosition()); }).find("0034"),
            std::string::npos);
  // A file shorter than its header block.
  TGIS_FileTAB_MAP shortFile(Save("short.map", std::vector<uint8_t>(100, 0)));
  EXPECT_NE(ErrorOf([&] { shortFile.ReadHeader(); }).find("0034"), std::string::npos);
}

TEST(MapFile, PointsOfAnOgrTableReadLikeOgr) {
  // tab_points.id gives each row's object; its points must be OGR's. OGR
  // rounds what it reads to a decimal precision of its own choosing (1.995
  // becomes 2), so points agree within half a stored unit (0.5 / scale).
  const std::string base = DataDir() + "/tab_points";
  const std::vector<uint8_t> id = ReadBytes(base + ".id");
  const std::string dump = ReadText(base + ".ogr.json");
  std::vector<std::string> expected;
  const std::regex geometry("\\{\"geometry\": (null|\"[^\"]*\")");
  for (auto it = std::sregex_iterator(dump.begin(), dump.end(), geometry); it != std::sregex_iterator(); ++it)
    expected.push_back((*it)[1]);
  ASSERT_EQ(expected.size(), id.size() / 4);
  TGIS_FileTAB_MAP map(base + ".map");
  map.ReadHeader();
  for (size_t row = 0; row < id.size() / 4; ++row) {
    int32_t offset;
    std::memcpy(&offset, &id[4 * row], 4);
    std::string got = "null";
    TGIS_Point p{};
    if (offset > 0) {
      map.Seek(offset, soBeginning);
      map.ReadRecord();
      if (map.ObjectType == 1 || map.ObjectType == 2) {
        const bool compressed = map.ObjectType == 1;
        if (compressed) map.ReadCenterFromBlock();
        p = map.ReadCoordinate(compressed);
        got = "POINT";
      }
      EXPECT_EQ(map.RowId, int32_t(row + 1));
    }
    if (got == "null") {
      EXPECT_EQ(expected[row], "null") << row;
      continue;
    }
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(expected[row].c_str(), "\"POINT (%lf %lf)", &x, &y), 2) << expected[row];
    EXPECT_NEAR(p.X, x, 0.5 / map.XScale + 1e-9) << row;
    EXPECT_NEAR(p.Y, y, 0.5 / map.YScale + 1e-9) << row;
  }
}
