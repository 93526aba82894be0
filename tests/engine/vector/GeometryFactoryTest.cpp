// Geometry encodings: WKT, WKB, GDO and VAR, their byte sizes, the readers'
// grammar, and hostile input (truncation, huge counts, deep nesting).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>

#include "engine/core/GisDefs.h"
#include "engine/core/GisFormat.h"
#include "engine/vector/GisGeometryFactory.h"
#include "engine/vector/GisLayerVector.h"
#include "tests/engine/vector/VectorTestLayer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a shape by calling AddPart once per inner vector and AddPoint for each of its points, so
// part boundaries in the result match the nesting of the argument exactly; an empty list leaves a
// shape with no parts.
std::unique_ptr<TGIS_Shape> make(TGIS_ShapeType t, const std::vector<std::vector<TGIS_Point>>& parts) {
  auto s = GisCreateShape(t);
  for (const auto& part : parts) {
    s->AddPart();
    for (const auto& p : part) s->AddPoint(p);
  }
  return s;
}

using Parts = std::vector<std::vector<std::pair<double, double>>>;
// Flattens a shape into plain (X, Y) pairs per part, so one EXPECT_EQ on two Parts values checks
// part count, part sizes and every coordinate for exact equality.
Parts partsOf(const TGIS_Shape& s) {
  Parts r;
  for (int32_t p = 0; p < s.GetNumParts(); ++p) {
    r.emplace_back();
    for (int32_t i = 0; i < s.GetPartSize(p); ++i) {
      const TGIS_Point q = s.GetPoint(p, i);
      r.back().emplace_back(q.X, q.Y);
    }
  }
  return r;
}

// Clockwise square (outer ring in the record's convention) and its reverse.
std::vector<TGIS_Point> cw(double x, double y, double d) {
  // Runs up, right, down and back, repeating the first vertex to close: five points, so one such
  // ring is 4 + 5*16 = 84 bytes of WKB.
  return {{x, y}, {x, y + d}, {x + d, y + d}, {x + d, y}, {x, y}};
}
// The same square run right first; ccw(2, 2, 2) gives (2 2, 4 2, 4 4, 2 4, 2 2), the hole text
// used in the WKT tests.
std::vector<TGIS_Point> ccw(double x, double y, double d) {
  return {{x, y}, {x + d, y}, {x + d, y + d}, {x, y + d}, {x, y}};
}

// Little-endian emits the low byte first (shifts 0, 8, 16, 24), big-endian the high byte first; 5
// big-endian gives 00 00 00 05.
void putU32(Bytes& b, uint32_t v, bool le = true) {
  for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (le ? 8 * k : 8 * (3 - k))));
}
// The eight bytes are the host's representation, written in index order when le is true and
// reversed otherwise.
void putF64(Bytes& b, double v, bool le = true) {
  uint8_t t[8];
  std::memcpy(t, &v, 8);
  for (int k = 0; k < 8; ++k) b.push_back(t[le ? k : 7 - k]);
}
// Reads four bytes in host order; callers first assert the buffer holds at least the 9-byte WKB
// header before reading offsets 1 and 5.
uint32_t u32At(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

// Maps the outcome of f to one number: 0 when nothing is thrown, -1 for a silent abort, or the
// catalogue number parsed from the first four characters of an engine error's message.
int errorNumber(const std::function<void()>& f) {
  try {
    f();
  } catch (const EGIS_Exception& e) {
    // The catalogue number that opens the message.
    return std::stoi(e.Message().substr(0, 4));
  } catch (const EAbort&) {
    return -1;
  }
  return 0;
}

}  // namespace

// ------------------------------------------------------------ WKT reading

TEST(GeometryWkt, GrammarTable) {
  // One row per accepted text: the shape type the reader must choose and the exact parts it must
  // build.
  struct Case {
    const char* text;
    TGIS_ShapeType type;
    std::vector<std::vector<TGIS_Point>> parts;
  };
  // The rows cover keywords in any case, free whitespace around parentheses, commas and tabs,
  // exponents and an explicit plus sign, multipoints with and without inner parentheses, and
  // MULTILINESTRING and MULTIPOLYGON folded into one arc or polygon shape with a part per line or
  // ring.
  const std::vector<Case> cases = {
      {"POINT (10 20)", gisShapeTypePoint, {{{10, 20}}}},
      {"point(10 20)", gisShapeTypePoint, {{{10, 20}}}},
      {"  POINT ( 10   20 ) ", gisShapeTypePoint, {{{10, 20}}}},
      {"LINESTRING(1 2, 3 4)", gisShapeTypeArc, {{{1, 2}, {3, 4}}}},
      {"LINESTRING(1 2,3 4)", gisShapeTypeArc, {{{1, 2}, {3, 4}}}},
      {"LINESTRING (1.5e2 -2 ,\t3 +4 )", gisShapeTypeArc, {{{150, -2}, {3, 4}}}},
      {"MULTIPOINT(1 2, 3 4)", gisShapeTypeMultiPoint, {{{1, 2}, {3, 4}}}},
      {"MULTIPOINT ((1 2),(3 4))", gisShapeTypeMultiPoint, {{{1, 2}, {3, 4}}}},
      {"MULTIPOINT ( ( 1 2 ) , ( 3 4 ) )", gisShapeTypeMultiPoint, {{{1, 2}, {3, 4}}}},
      {"MULTILINESTRING((0 0, 1 1), (2 2, 3 3, 4 4))", gisShapeTypeArc,
       {{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}, {4, 4}}}},
      {"POLYGON((0 0, 0 10, 10 10, 10 0, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2))", gisShapeTypePolygon,
       {cw(0, 0, 10), ccw(2, 2, 2)}},
      {"POLYGON ((0 0,0 10,10 10,10 0,0 0) ,(2 2,4 2,4 4,2 4,2 2))", gisShapeTypePolygon,
       {cw(0, 0, 10), ccw(2, 2, 2)}},
      {"MULTIPOLYGON(((0 0, 0 1, 1 1, 1 0, 0 0)), ((5 5, 5 6, 6 6, 6 5, 5 5)))", gisShapeTypePolygon,
       {cw(0, 0, 1), cw(5, 5, 1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = GisCreateShapeFromWKT(c.text, TGIS_ShapeOrigin{});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->getShapeType(), c.type);
    const auto got = partsOf(*s);
    // Asserting the counts first stops the case before c.parts is indexed out of range.
    ASSERT_EQ(got.size(), c.parts.size());
    for (size_t p = 0; p < got.size(); ++p) {
      ASSERT_EQ(got[p].size(), c.parts[p].size()) << "part " << p;
      for (size_t i = 0; i < got[p].size(); ++i) {
        // Exact comparison holds because every literal in the table, such as 1.5e2 = 150, is
        // exactly representable.
        EXPECT_EQ(got[p][i].first, c.parts[p][i].X);
        EXPECT_EQ(got[p][i].second, c.parts[p][i].Y);
      }
    }
  }
}

TEST(GeometryWkt, BadTexts) {
  // 141: unsupported type; -1: malformed text (silent abort).
  const std::vector<std::pair<std::string, int>> cases = {
      {"POINTZ(1 2 3)", 141},     {"GEOMETRYCOLLECTION(POINT(1 2))", 141},
      {"POINT Z (1 2 3)", -1},    {"POINT EMPTY", -1},
      {"POINT(1)", -1},           {"POINT(1 2", -1},
      {"LINESTRING(1 2, 3", -1},  {"POINT(1e400 2)", -1},
      {"POINT(nan 2)", -1},       {"POINT(inf 2)", -1},
      {"POINT(0x10 2)", -1},      {"POLYGON((0 0, 1 1, 0 1)", -1},
      {"", 141},                  {"POLYGON(", -1},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(errorNumber([&] { GisCreateShapeFromWKT(text, TGIS_ShapeOrigin{}); }), want);
    // Called without an origin the reader must return an empty pointer instead of throwing; an
    // exception here would fail the test.
    EXPECT_FALSE(GisCreateShapeFromWKT(text));
  }
  try {
    GisCreateShapeFromWKT("POINTZ(1 2 3)", TGIS_ShapeOrigin{});
  } catch (const EGIS_Exception& e) {
    // The unsupported-type error carries the offending keyword in ErrorDetail.
    EXPECT_EQ(e.ErrorDetail, "POINTZ");
  }
}

// A million opening parentheses, then a keyword, one opening and a million closing ones, for three
// keywords: all six texts must end in the silent abort, and together within two seconds, so
// nesting depth and text length cannot drive the reader into unbounded recursion or repeated
// rescans.
TEST(GeometryWkt, DeepNestingAndHugeTextsFailFast) {
  const auto t0 = std::chrono::steady_clock::now();
  for (const char* key : {"POINT", "MULTIPOLYGON", "MULTILINESTRING"}) {
    std::string t = key + std::string(1000000, '(');
    EXPECT_EQ(errorNumber([&] { GisCreateShapeFromWKT(t, TGIS_ShapeOrigin{}); }), -1) << key;
    t = key + std::string("(") + std::string(1000000, ')');
    EXPECT_EQ(errorNumber([&] { GisCreateShapeFromWKT(t, TGIS_ShapeOrigin{}); }), -1) << key;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

// ------------------------------------------------------------ WKT writing

TEST(GeometryWkt, WritesEveryKind) {
  // Whole numbers print without a decimal part while 20.5 keeps its fraction; coordinates are
  // joined by ", " and no space follows the keyword.
  EXPECT_EQ(GisExportToWKT(*make(gisShapeTypePoint, {{{10, 20.5}}})), "POINT(10 20.5)");
  EXPECT_EQ(GisExportToWKT(*make(gisShapeTypeMultiPoint, {{{1, 2}, {3, 4}}})),
            "MULTIPOINT(1 2, 3 4)");
  EXPECT_EQ(GisExportToWKT(*make(gisShapeTypeArc, {{{1, 2}, {3, 4}}})), "LINESTRING(1 2, 3 4)");
  // An arc of two parts is written as MULTILINESTRING, one of one part as LINESTRING.
  EXPECT_EQ(GisExportToWKT(*make(gisShapeTypeArc, {{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}}})),
            "MULTILINESTRING((1 2, 3 4), (5 6, 7 8))");
  EXPECT_EQ(GisExportToWKT(*make(gisShapeTypePolygon, {cw(0, 0, 10), ccw(2, 2, 2)})),
            "POLYGON((0 0, 0 10, 10 10, 10 0, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2))");
  // A shape without points exports as the empty string.
  EXPECT_EQ(GisExportToWKT(*GisCreateShape(gisShapeTypeArc)), "");
}

TEST(GeometryWkt, SeveralOuterRingsAreAMultiPolygon) {
  // Two islands, the second with a hole listed before it.
  auto s = make(gisShapeTypePolygon, {cw(0, 0, 1), ccw(21, 21, 2), cw(20, 20, 10)});
  EXPECT_EQ(GisExportToWKT(*s),
            "MULTIPOLYGON(((0 0, 0 1, 1 1, 1 0, 0 0)), "
            "((20 20, 20 30, 30 30, 30 20, 20 20), (21 21, 23 21, 23 23, 21 23, 21 21)))");
  const Bytes wkb = GisExportToWKB(*s);
  ASSERT_GE(wkb.size(), 9u);
  // Offset 1 holds the WKB type (6, multipolygon) and offset 5 its member count.
  EXPECT_EQ(u32At(wkb, 1), 6u);
  EXPECT_EQ(u32At(wkb, 5), 2u);
  // 9 + (9 + 4 + 5*16) + (9 + 2*(4 + 5*16))
  EXPECT_EQ(wkb.size(), 9u + 93u + 177u);
  // The three rings come back as three parts of one polygon shape; area is compared rather than
  // parts because the written ring order differs from the source order.
  auto back = GisCreateShapeFromWKB(wkb, TGIS_ShapeOrigin{});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetNumParts(), 3);
  EXPECT_NEAR(back->Area(), s->Area(), 1e-12);
}

// Outer rings and holes are told apart by nesting, whichever way the rings
// run: a counter-clockwise donut is one polygon of two rings, outer ring
// first; an island inside a hole is an outer ring again.
TEST(GeometryWkt, RingsNestWhicheverWayTheyRun) {
  struct Case {
    const char* name;
    std::vector<std::vector<TGIS_Point>> rings;
    const char* wkt;
  };
  // The expected texts show that ring direction is written as given (no ring is reversed) while
  // order follows nesting: the outer ring first, and an island inside a hole starts a second
  // polygon.
  const Case cases[] = {
      {"donut drawn counter-clockwise",
       {ccw(0, 0, 10), cw(2, 2, 6)},
       "POLYGON((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 2 8, 8 8, 8 2, 2 2))"},
      {"both rings counter-clockwise, hole first",
       {ccw(2, 2, 6), ccw(0, 0, 10)},
       "POLYGON((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 8 2, 8 8, 2 8, 2 2))"},
      {"island in a hole",
       {ccw(0, 0, 10), ccw(2, 2, 6), ccw(4, 4, 2)},
       "MULTIPOLYGON(((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 8 2, 8 8, 2 8, 2 2)), "
       "((4 4, 6 4, 6 6, 4 6, 4 4)))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = make(gisShapeTypePolygon, c.rings);
    EXPECT_EQ(GisExportToWKT(*s), c.wkt);
    const Bytes wkb = GisExportToWKB(*s);
    ASSERT_GE(wkb.size(), 9u);
    // The expected WKB type is taken from the expected text: 6 for a MULTI form, 3 otherwise.
    EXPECT_EQ(u32At(wkb, 1), std::string(c.wkt).starts_with("MULTI") ? 6u : 3u);
    auto fromText = GisCreateShapeFromWKT(c.wkt, TGIS_ShapeOrigin{});
    auto fromWkb = GisCreateShapeFromWKB(wkb, TGIS_ShapeOrigin{});
    ASSERT_TRUE(fromText);
    ASSERT_TRUE(fromWkb);
    // WKB is checked against the WKT reading rather than the source shape, since both follow the
    // written ring order.
    EXPECT_EQ(partsOf(*fromWkb), partsOf(*fromText));
  }
}

// 0.1 + 0.2 needs 17 significant digits to read back, while 1e20 and 0.1 already read back at 15,
// so the 15-digit form is the one written.
TEST(GeometryWkt, NumbersAreShortestThatReadBack) {
  EXPECT_EQ(GisWktNumber(0.1), "0.1");
  EXPECT_EQ(GisWktNumber(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(GisWktNumber(1e20), GisFloatToStrGeneral(1e20, 15));
  EXPECT_EQ(GisWktNumber(-0.5), "-0.5");
  // Fifty thousand values in plus or minus 1e7, every third scaled by 2 to a power from -300 to
  // 299, every fifth rounded to thousandths; each text must read back to the same double, and
  // whenever the 15-digit general form reads back exactly the writer must have chosen that form.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1e7, 1e7);
  for (int k = 0; k < 50000; ++k) {
    double v = u(rng);
    if (k % 3 == 0) v = std::ldexp(v, int(rng() % 600) - 300);
    if (k % 5 == 0) v = std::round(v * 1000) / 1000;  // 15 digits read back here
    const std::string t = GisWktNumber(v);
    double back = 0;
    ASSERT_TRUE(GisTryStrToFloat(t, '.', back)) << t;
    ASSERT_EQ(back, v) << t;
    double b15 = 0;
    const std::string s15 = GisFloatToStrGeneral(v, 15);
    if (GisTryStrToFloat(s15, '.', b15) && b15 == v) {
      ASSERT_EQ(t, s15);
    }
  }
}

// ------------------------------------------------------------ WKB

TEST(GeometryWkb, ByteSizes) {
  // A point is 1 byte-order byte, a 4-byte type and two 8-byte doubles: 21 bytes; a multipoint
  // adds a 4-byte count to the 5-byte header and nests one full point per member.
  EXPECT_EQ(GisExportToWKB(*make(gisShapeTypePoint, {{{1, 2}}})).size(), 21u);
  EXPECT_EQ(GisExportToWKB(*make(gisShapeTypeMultiPoint, {{{1, 2}, {3, 4}, {5, 6}}})).size(),
            9u + 21u * 3);
  // A linestring is the 9-byte header (order, type, count) plus 16 bytes a point: 9 + 3*16 = 57.
  EXPECT_EQ(GisExportToWKB(*make(gisShapeTypeArc, {{{0, 0}, {1, 1}, {2, 0}}})).size(), 9u + 48);
  const auto arc = make(gisShapeTypeArc, {{{0, 0}, {1, 1}, {2, 0}},
                                          {{5, 5}, {6, 6}, {7, 5}, {8, 6}, {9, 5}}});
  // 9 for the multilinestring header, then 9 + 3*16 = 57 and 9 + 5*16 = 89 for its members: 155.
  EXPECT_EQ(GisExportToWKB(*arc).size(), 155u);
  // A polygon ring is a 4-byte point count plus 16 bytes a point: 9 + 2*(4 + 80) = 177.
  EXPECT_EQ(GisExportToWKB(*make(gisShapeTypePolygon, {cw(0, 0, 10), ccw(2, 2, 2)})).size(),
            9u + 2 * (4 + 80));
  // A polygon without rings yields no bytes at all.
  EXPECT_TRUE(GisExportToWKB(*GisCreateShape(gisShapeTypePolygon)).empty());
}

// Type 1 is a plain point; 1001, 2001 and 3001 are the ISO Z, M and ZM codes; the high bits
// 0x80000000 and 0x40000000 flag Z and M. dims counts the ordinates written, and the reader must
// keep X and Y exactly and step over the rest.
TEST(GeometryWkb, BothByteOrdersAndZMTypes) {
  struct Case {
    bool le;
    uint32_t type;
    int dims;
  };
  for (const Case c : {Case{true, 1, 2}, Case{false, 1, 2}, Case{true, 1001, 3}, Case{false, 2001, 3},
                       Case{true, 3001, 4}, Case{true, 0x80000001u, 3}, Case{false, 0xC0000001u, 4},
                       Case{true, 0x40000001u, 3}}) {
    SCOPED_TRACE(c.type);
    Bytes b{uint8_t(c.le ? 1 : 0)};
    putU32(b, c.type, c.le);
    putF64(b, 10.25, c.le);
    putF64(b, -20.5, c.le);
    // The extra ordinates are filled with 99 so that reading them as X or Y would fail the checks
    // below.
    for (int d = 2; d < c.dims; ++d) putF64(b, 99, c.le);
    auto s = GisCreateShapeFromWKB(b, TGIS_ShapeOrigin{});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->getShapeType(), gisShapeTypePoint);
    EXPECT_EQ(s->GetPoint(0, 0).X, 10.25);
    EXPECT_EQ(s->GetPoint(0, 0).Y, -20.5);
  }
  // A big-endian multilinestring whose members are little-endian.
  Bytes b{0};
  // Big-endian outer header (type 5, two members), while each member declares little-endian
  // itself, so the reader must honour the byte order of every nested geometry.
  putU32(b, 5, false);
  putU32(b, 2, false);
  for (int part = 0; part < 2; ++part) {
    b.push_back(1);
    putU32(b, 2);
    putU32(b, 2);
    // Part 1 gets 10, 11, 12, 13, so its second point is (12, 13) and its Y is 13.
    for (int i = 0; i < 4; ++i) putF64(b, part * 10 + i);
  }
  auto s = GisCreateShapeFromWKB(b, TGIS_ShapeOrigin{});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetNumParts(), 2);
  EXPECT_EQ(s->GetPoint(1, 1).Y, 13);
}

// A member without points (an empty line, ring or polygon, as other
// programs write them in collections) adds no part, wherever it stands.
TEST(GeometryWkb, EmptyMembersAddNoPart) {
  // Writes a little-endian linestring member whose count is xy.size() / 2; an empty vector gives a
  // member with count 0.
  auto line = [](Bytes& b, std::vector<double> xy) {
    b.push_back(1);
    putU32(b, 2);
    putU32(b, uint32_t(xy.size() / 2));
    for (double v : xy) putF64(b, v);
  };
  // Writes a polygon member: zero rings when empty, otherwise a 4-by-4 square ring of five points
  // followed by a ring of zero points.
  auto square = [](Bytes& b, bool empty) {
    b.push_back(1);
    putU32(b, 3);
    putU32(b, empty ? 0 : 2);
    if (empty) return;
    for (int ring = 0; ring < 2; ++ring) {
      putU32(b, ring == 0 ? 5 : 0);  // the hole is an empty ring
      if (ring == 0)
        for (double v : {0.0, 0.0, 0.0, 4.0, 4.0, 4.0, 4.0, 0.0, 0.0, 0.0}) putF64(b, v);
    }
  };
  // Five members with the empty ones first, between and last, so the reader is checked for
  // skipping them at every position.
  Bytes lines{1};
  putU32(lines, 5);
  putU32(lines, 4);
  line(lines, {});
  line(lines, {0, 0, 1, 1});
  line(lines, {});
  line(lines, {5, 5, 6, 6, 7, 5});
  line(lines, {});
  auto arc = GisCreateShapeFromWKB(lines, TGIS_ShapeOrigin{});
  ASSERT_TRUE(arc);
  EXPECT_EQ(partsOf(*arc), (Parts{{{0, 0}, {1, 1}}, {{5, 5}, {6, 6}, {7, 5}}}));

  Bytes polys{1};
  putU32(polys, 6);
  putU32(polys, 3);
  square(polys, true);
  square(polys, false);
  square(polys, true);
  // Only the square ring survives: one part, five points, area 16.
  auto poly = GisCreateShapeFromWKB(polys, TGIS_ShapeOrigin{});
  ASSERT_TRUE(poly);
  EXPECT_EQ(poly->GetNumParts(), 1);
  EXPECT_EQ(poly->GetNumPoints(), 5);
  EXPECT_NEAR(poly->Area(), 16, 1e-12);
}

TEST(GeometryWkb, HostileInputFailsWithTheEngineError) {
  // Little-endian byte-order byte followed by the type, with nothing after it.
  auto header = [](uint32_t type) {
    Bytes b{1};
    putU32(b, type);
    return b;
  };
  std::vector<std::pair<Bytes, int>> cases;
  // For linestring, polygon and the three multi types, a count of 2^31-1 or 2^32-1 with no data
  // after it must fail with error 40.
  for (uint32_t t : {2u, 3u, 4u, 5u, 6u}) {
    Bytes b = header(t);
    putU32(b, 0x7FFFFFFF);
    cases.push_back({b, 40});
    b = header(t);
    putU32(b, 0xFFFFFFFF);
    cases.push_back({b, 40});
  }
  {
    Bytes b = header(3);  // one ring claiming 2^31-1 points
    putU32(b, 1);
    putU32(b, 0x7FFFFFFF);
    cases.push_back({b, 40});
  }
  {
    Bytes b = header(4);  // a multipoint whose member is a linestring
    putU32(b, 1);
    b.push_back(1);
    putU32(b, 2);
    putU32(b, 1);
    putF64(b, 1);
    putF64(b, 2);
    putF64(b, 3);
    cases.push_back({b, 40});
  }
  // Type 7, its Z form 1007 and type 0 are unsupported types (140), unlike the truncations, which
  // give 40.
  cases.push_back({header(7), 140});
  cases.push_back({header(1001 + 6), 140});
  cases.push_back({header(0), 140});
  // Three bytes: the header itself is cut short.
  cases.push_back({Bytes{1, 1, 0}, 40});
  {
    Bytes b = header(1);
    putF64(b, 1);  // Y missing
    cases.push_back({b, 40});
  }
  // All cases together must fail within a second, so a huge count cannot cause a matching
  // allocation or a long read before the error.
  const auto t0 = std::chrono::steady_clock::now();
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(errorNumber([&] { GisCreateShapeFromWKB(cases[k].first, TGIS_ShapeOrigin{}); }),
              cases[k].second);
    // Without an origin every case must give an empty pointer instead of an exception, and so must
    // empty input.
    EXPECT_FALSE(GisCreateShapeFromWKB(cases[k].first));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_FALSE(GisCreateShapeFromWKB(Bytes{}));
}

// ------------------------------------------------------------ GDO

namespace {
// Reads a 16-bit little-endian word, independent of the host's byte order.
uint16_t gdoWord(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
}  // namespace

TEST(GeometryGdo, WrittenFormsAndSizes) {
  // A point is a 16-byte header (a 4-byte type word and a fixed 12-byte tail) then X, Y and Z as
  // doubles, with Z written as zero: 40 bytes.
  const Bytes pt = GisExportToGDO(*make(gisShapeTypePoint, {{{1, 2}}}));
  ASSERT_EQ(pt.size(), 40u);
  EXPECT_EQ(u32At(pt, 0), 0x0FD2FFC0u);
  const uint8_t tail[12] = {0xBC, 0x8C, 0xCF, 0x11, 0xAB, 0xDE, 0x08, 0x00, 0x36, 0x01, 0xB7, 0x69};
  EXPECT_EQ(std::memcmp(&pt[4], tail, 12), 0);
  double z = 1;
  std::memcpy(&z, &pt[32], 8);
  EXPECT_EQ(z, 0.0);

  // A collection is its 16-byte header and a 4-byte count, then per item a 4-byte length and the
  // item: 20 + 3*(4 + 40).
  EXPECT_EQ(GisExportToGDO(*make(gisShapeTypeMultiPoint, {{{1, 2}, {3, 4}, {5, 6}}})).size(),
            20u + 44 * 3);
  const Bytes arc1 = GisExportToGDO(*make(gisShapeTypeArc, {{{0, 0}, {1, 1}, {2, 0}}}));
  // A single polyline is 16 header bytes, a 4-byte count and 24 bytes (X, Y, Z) a point: 20 +
  // 3*24.
  EXPECT_EQ(arc1.size(), 20u + 72);
  EXPECT_EQ(gdoWord(arc1, 0), 0xFFC2);
  const Bytes arc2 =
      GisExportToGDO(*make(gisShapeTypeArc, {{{0, 0}, {1, 1}, {2, 0}}, {{5, 5}, {6, 6}}}));
  // Each part is an item of its own: 4 length bytes, 16 header, 4 count and its points, the 24 +
  // 72 and 24 + 48 here.
  EXPECT_EQ(arc2.size(), 20u + (24 + 72) + (24 + 48));
  EXPECT_EQ(gdoWord(arc2, 0), 0xFFCB);

  const Bytes ring = GisExportToGDO(*make(gisShapeTypePolygon, {cw(0, 0, 10)}));
  EXPECT_EQ(ring.size(), 20u + 24 * 5);
  EXPECT_EQ(gdoWord(ring, 0), 0xFFC3);

  // One ring with one hole: a boundary; read back as two rings.
  const auto holed = make(gisShapeTypePolygon, {cw(0, 0, 10), ccw(2, 2, 2)});
  const Bytes b = GisExportToGDO(*holed);
  EXPECT_EQ(gdoWord(b, 0), 0xFFC5);
  // At offset 16 is the 140-byte outer ring item (16 + 4 + 5*24); at 16 + 4 + 140 = 160 comes the
  // holes item, a collection of one ring, 20 + 4 + 140 long.
  EXPECT_EQ(b.size(), 16u + 4 + 140 + 4 + 20 + 4 + 140);
  EXPECT_EQ(u32At(b, 16), 140u);
  EXPECT_EQ(u32At(b, 160), 20u + 4 + 140);
  auto back = GisCreateShapeFromGDO(b, TGIS_ShapeOrigin{});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->getShapeType(), gisShapeTypePolygon);
  EXPECT_EQ(partsOf(*back), partsOf(*holed));

  // Two islands without holes: a collection of plain rings.
  const Bytes two = GisExportToGDO(*make(gisShapeTypePolygon, {cw(0, 0, 1), cw(5, 5, 1)}));
  EXPECT_EQ(gdoWord(two, 0), 0xFFC6);
  EXPECT_EQ(u32At(two, 16), 2u);
  // Two plain rings in a collection: 20 + 2*(4 + 140) = 308 bytes.
  EXPECT_EQ(two.size(), 20u + 2 * (4 + 140));
}

TEST(GeometryGdo, HolesOfALaterOuterRingAreKept) {
  // The first island has no hole, the second has one: the form is chosen by
  // any outer ring, so the hole is written inside a boundary.
  const auto s = make(gisShapeTypePolygon, {cw(0, 0, 1), cw(20, 20, 10), ccw(21, 21, 2)});
  const Bytes b = GisExportToGDO(*s);
  ASSERT_EQ(gdoWord(b, 0), 0xFFC6);
  ASSERT_EQ(u32At(b, 16), 2u);  // two outer rings
  // The first item is the hole-free island, 4 + 140 bytes after the 20-byte collection header; at
  // 164 starts the second item, whose type word sits 4 bytes on and whose length must reach
  // exactly the end of the buffer.
  const size_t second = 20 + 4 + 140;
  EXPECT_EQ(gdoWord(b, second + 4), 0xFFC5);
  EXPECT_EQ(b.size(), second + 4 + u32At(b, second));
  auto back = GisCreateShapeFromGDO(b, TGIS_ShapeOrigin{});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetNumParts(), 3);
  EXPECT_NEAR(back->Area(), s->Area(), 1e-12);
}

namespace {
// Counts calls of the hook below so the test can check normalisation ran once.
int g_fixCalls = 0;
// Rebuilds the shape from its own parts, rotating the first ring to start at its second vertex:
// the closing point is dropped, the rest rotated, and the ring closed again, so cw(0, 0, 10)
// becomes (0 10, 10 10, 10 0, 0 0, 0 10).
void rotateFirstRing(TGIS_Shape& s) {
  ++g_fixCalls;
  auto rings = partsOf(s);
  s.Reset();
  for (size_t r = 0; r < rings.size(); ++r) {
    s.AddPart();
    if (r == 0) {  // start the ring at its second vertex
      rings[r].pop_back();
      std::rotate(rings[r].begin(), rings[r].begin() + 1, rings[r].end());
      rings[r].push_back(rings[r].front());
    }
    for (const auto& p : rings[r]) s.AddPoint({p.first, p.second});
  }
}
}  // namespace

TEST(GeometryGdo, WritingNormalisesAPrivateCopy) {
  TestLayer layer;
  const auto src = make(gisShapeTypePolygon, {cw(0, 0, 10), ccw(2, 2, 2)});
  const Bytes rec = src->getGeometry();
  // A mapped shape in a layer: normalising it in place would have to edit it.
  TGIS_ShapePolygon mapped(nullptr, {rec.data(), rec.size()}, true, 5, &layer);
  // The hook is set only around the export and cleared right after, so no other test sees it.
  GisSetFixShapeHook(rotateFirstRing);
  g_fixCalls = 0;
  Bytes b;
  EXPECT_NO_THROW(b = GisExportToGDO(mapped));
  GisSetFixShapeHook(nullptr);
  EXPECT_EQ(g_fixCalls, 1);
  EXPECT_FALSE(b.empty());
  // The source must stay mapped with its record bytes unchanged, and its layer neither marked
  // modified nor given stored shapes.
  EXPECT_TRUE(mapped.getMapped());
  EXPECT_FALSE(layer.Modified);
  EXPECT_TRUE(layer.Store.empty());
  EXPECT_EQ(mapped.getGeometry(), rec);
  // The written ring is the normalised one.
  double y0, x1;
  // The first ring vertex sits after the 16-byte boundary header, the 4-byte item length, and the
  // ring's 16-byte header and 4-byte count (offset 40); its Y is 8 bytes on, the next vertex's X
  // 24 bytes on.
  std::memcpy(&y0, &b[16 + 4 + 20 + 8], 8);
  std::memcpy(&x1, &b[16 + 4 + 20 + 24], 8);
  EXPECT_EQ(y0, 10);  // the ring now starts at (0,10), then (10,10)
  EXPECT_EQ(x1, 10);
}

TEST(GeometryGdo, ReaderKindsAndCollections) {
  // A collection of three points for a layer of points: a multipoint.
  Bytes c;
  // Writes type word 0x0FD2FFC0 plus k followed by the same 12-byte tail the point writer emits.
  auto id = [](Bytes& b, uint32_t k) {
    putU32(b, 0x0FD2FFC0u + k);
    const uint8_t tail[12] = {0xBC, 0x8C, 0xCF, 0x11, 0xAB, 0xDE, 0x08, 0x00, 0x36, 0x01, 0xB7, 0x69};
    b.insert(b.end(), tail, tail + 12);
  };
  id(c, 6);
  putU32(c, 3);
  // Point k has X = k, Y = 2k and Z = 7, each behind a 40-byte item length.
  for (int k = 0; k < 3; ++k) {
    putU32(c, 40);
    id(c, 0);
    putF64(c, k);
    putF64(c, 2 * k);
    putF64(c, 7);
  }
  // A layer whose default type is point makes the reader read the collection as one multipoint;
  // the origin's uid 3 carries over.
  struct PointLayer : TestLayer {
    TGIS_ShapeType getDefaultShapeType() const override { return gisShapeTypePoint; }
  } pl;
  auto mp = GisCreateShapeFromGDO(c, TGIS_ShapeOrigin{nullptr, {}, false, 3, &pl});
  ASSERT_TRUE(mp);
  EXPECT_EQ(mp->getShapeType(), gisShapeTypeMultiPoint);
  EXPECT_EQ(mp->GetNumPoints(), 3);
  EXPECT_EQ(mp->GetPoint(0, 2).Y, 4);
  EXPECT_EQ(mp->getUid(), 3);
  // Without a layer the same collection is a polygon.
  auto pg = GisCreateShapeFromGDO(c, TGIS_ShapeOrigin{});
  ASSERT_TRUE(pg);
  EXPECT_EQ(pg->getShapeType(), gisShapeTypePolygon);

  // Rectangle: four corners of a polygon.
  Bytes r;
  id(r, 7);
  for (double v : {1.0, 2.0, 0.0, 3.0, 4.0}) putF64(r, v);
  // The rectangle comes back as a polygon of area 12; its sign depends on corner order, so the
  // absolute value is compared.
  auto rect = GisCreateShapeFromGDO(r, TGIS_ShapeOrigin{});
  ASSERT_TRUE(rect);
  EXPECT_NEAR(std::fabs(rect->Area()), 12, 1e-12);

  // "No shape" and unsupported type words.
  Bytes none;
  id(none, 0xA);
  // Type word 0xA reads as no shape: an empty pointer and no error, while 4 is rejected with 142.
  EXPECT_EQ(GisCreateShapeFromGDO(none, TGIS_ShapeOrigin{}), nullptr);
  Bytes bad;
  id(bad, 4);
  EXPECT_EQ(errorNumber([&] { GisCreateShapeFromGDO(bad, TGIS_ShapeOrigin{}); }), 142);
}

// A text point is a point with its label: rotation (degrees, turned into
// the label's clockwise radians), the text and its alignment, set on the
// shape's own parameters when the layer's label has no value of its own
// and the layer does not ignore shape parameters. Every other point of the
// layer keeps the layer's label.
TEST(GeometryGdo, TextPointCarriesItsLabel) {
  // Type word 0x0FD2FFC9 and the fixed tail, then X 12.5, Y -3, Z 0 and a rotation of 30 degrees,
  // 26 zero bytes, a format byte, a 32-bit text length, the text and an alignment byte.
  auto textPoint = [](uint8_t format, const std::string& text, uint8_t align) {
    Bytes b;
    putU32(b, 0x0FD2FFC9u);
    const uint8_t tail[12] = {0xBC, 0x8C, 0xCF, 0x11, 0xAB, 0xDE, 0x08, 0x00, 0x36, 0x01, 0xB7, 0x69};
    b.insert(b.end(), tail, tail + 12);
    for (double v : {12.5, -3.0, 0.0, 30.0}) putF64(b, v);
    b.insert(b.end(), 26, 0);
    b.push_back(format);
    putU32(b, uint32_t(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(align);
    return b;
  };
  struct Case {
    uint8_t align;
    TGIS_LabelPosition position;
  };
  // Alignment codes run in groups of three for middle, up and down rows, each as center, left,
  // right; 3, 7 and 11 are not listed.
  const Case cases[] = {{0, gisLabelPositionMiddleCenter}, {1, gisLabelPositionMiddleLeft},
                        {2, gisLabelPositionMiddleRight},  {4, gisLabelPositionUpCenter},
                        {5, gisLabelPositionUpLeft},       {6, gisLabelPositionUpRight},
                        {8, gisLabelPositionDownCenter},   {9, gisLabelPositionDownLeft},
                        {10, gisLabelPositionDownRight}};
  TGIS_LayerVector layer;
  // Captured before any read, so the end of the test can show the layer's own label position was
  // never changed.
  const TGIS_LabelPositions layerPosition = layer.getParamsVector()->getLabels()->getPosition();
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.align));
    auto s = GisCreateShapeFromGDO(textPoint(1, "Main street", c.align),
                                   TGIS_ShapeOrigin{nullptr, {}, false, 7, &layer});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->getShapeType(), gisShapeTypePoint);
    EXPECT_EQ(s->GetPoint(0, 0).X, 12.5);
    ASSERT_TRUE(s->getLocalParams());
    const TGIS_ParamsLabel* label = s->getParams()->getLabels();
    EXPECT_EQ(label->getValue(), "Main street");
    // 30 degrees become -30π/180, about -0.5236 radians, the negative sign giving the label's
    // clockwise turn.
    EXPECT_NEAR(label->Rotate, -30 * std::numbers::pi / 180, 1e-15);
    EXPECT_EQ(label->getWidth(), -1000);
    EXPECT_EQ(label->getPosition(), GisLabelPositionBit(c.position));
  }
  // The layer's own label is untouched.
  EXPECT_EQ(layer.getParamsVector()->getLabels()->getValue(), "");
  EXPECT_EQ(layer.getParamsVector()->getLabels()->getPosition(), layerPosition);

  // An unknown alignment keeps the position; another format, no layer, a
  // layer ignoring shape parameters or with a label value of its own: a
  // plain point. A cut-off text still gives the point.
  auto other = GisCreateShapeFromGDO(textPoint(1, "x", 3), TGIS_ShapeOrigin{nullptr, {}, false, 7, &layer});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->getParams()->getLabels()->getPosition(), layerPosition);
  EXPECT_EQ(other->getParams()->getLabels()->getValue(), "x");
  // A plain point keeps its coordinates and gets no local parameters.
  auto plain = [&](const Bytes& b, TGIS_LayerVector* l) {
    auto s = GisCreateShapeFromGDO(b, TGIS_ShapeOrigin{nullptr, {}, false, 7, l});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetPoint(0, 0).Y, -3);
    EXPECT_FALSE(s->getLocalParams());
  };
  plain(textPoint(0, "x", 0), &layer);
  plain(textPoint(1, "x", 0), nullptr);
  Bytes cut = textPoint(1, "Main street", 0);
  // Dropping the last six bytes cuts into the text and its alignment byte.
  cut.resize(cut.size() - 6);
  plain(cut, &layer);
  TGIS_LayerVector ignoring;
  ignoring.IgnoreShapeParams = true;
  plain(textPoint(1, "x", 0), &ignoring);
  TGIS_LayerVector valued;
  valued.getParamsVector()->getLabels()->setValue("Layer text");
  plain(textPoint(1, "x", 0), &valued);
}

TEST(GeometryGdo, HostileInput) {
  // Like the earlier id, but with a zero tail.
  auto id = [](Bytes& b, uint32_t k) {
    putU32(b, 0x0FD2FFC0u + k);
    b.insert(b.end(), 12, 0);
  };
  std::vector<Bytes> cases;
  {
    // Every case below must fail with error 40 and, without an origin, give an empty pointer.
    Bytes b;  // a polyline claiming 2^31-1 points
    id(b, 2);
    putU32(b, 0x7FFFFFFF);
    cases.push_back(b);
  }
  {
    Bytes b;  // a collection whose item length runs past the end
    id(b, 6);
    putU32(b, 1);
    putU32(b, 1000);
    id(b, 0);
    cases.push_back(b);
  }
  {
    Bytes b;  // a length that is negative as a 32-bit integer
    id(b, 6);
    putU32(b, 1);
    putU32(b, 0xFFFFFFF0u);
    cases.push_back(b);
  }
  {
    // Collections nested far deeper than any writer makes.
    Bytes inner;
    id(inner, 0);
    for (int k = 0; k < 3; ++k) putF64(inner, 1);
    // Wraps the point from the inside out: each round puts the current bytes in a new collection
    // of one item with their length, so 100 rounds nest 100 collections around the point.
    for (int d = 0; d < 100; ++d) {
      Bytes outer;
      id(outer, 6);
      putU32(outer, 1);
      putU32(outer, uint32_t(inner.size()));
      outer.insert(outer.end(), inner.begin(), inner.end());
      inner.swap(outer);
    }
    cases.push_back(inner);
  }
  // Three bytes, too short for even the type word.
  cases.push_back(Bytes{0xC0, 0xFF, 0xD2});
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(errorNumber([&] { GisCreateShapeFromGDO(cases[k], TGIS_ShapeOrigin{}); }), 40);
    EXPECT_FALSE(GisCreateShapeFromGDO(cases[k]));
  }
}

// ------------------------------------------------------------ round trips, imports, VAR

TEST(GeometryCodec, RoundTripsAndImports) {
  // Includes values that have no short decimal form, 1/3, 2/3 and -1e-300, so each round trip must
  // restore the exact doubles.
  const std::vector<std::unique_ptr<TGIS_Shape>> shapes = [] {
    std::vector<std::unique_ptr<TGIS_Shape>> v;
    v.push_back(make(gisShapeTypePoint, {{{0.1, -1e-300}}}));
    v.push_back(make(gisShapeTypeMultiPoint, {{{1, 2}, {3, 4}, {1.0 / 3, 2.0 / 3}}}));
    v.push_back(make(gisShapeTypeArc, {{{0, 0}, {1, 1}}, {{5, 5}, {6, 6}, {7, 7}}}));
    v.push_back(make(gisShapeTypePolygon, {cw(0, 0, 10), ccw(2, 2, 2.5)}));
    return v;
  }();
  for (const auto& s : shapes) {
    SCOPED_TRACE(s->getShapeType());
    const auto want = partsOf(*s);
    auto a = GisCreateShapeFromWKT(GisExportToWKT(*s), TGIS_ShapeOrigin{});
    EXPECT_EQ(partsOf(*a), want);
    auto b = GisCreateShapeFromWKB(GisExportToWKB(*s), TGIS_ShapeOrigin{});
    EXPECT_EQ(partsOf(*b), want);
    // Multipoints are left out of the GDO round trip.
    if (s->getShapeType() != gisShapeTypeMultiPoint) {
      auto c = GisCreateShapeFromGDO(GisExportToGDO(*s), TGIS_ShapeOrigin{});
      EXPECT_EQ(partsOf(*c), want);
    }
    // VAR is the record verbatim, exactly GeometrySize long.
    const Bytes var = GisExportToVAR(*s);
    EXPECT_EQ(var.size(), s->GeometrySize());
    auto d = GisCreateShape(s->getShapeType());
    GisImportFromVAR(*d, var);
    EXPECT_EQ(partsOf(*d), want);
    // Imports into a shape of the same kind replace its geometry; another
    // kind leaves it reset.
    auto e = make(s->getShapeType(), {{{100, 100}}});
    GisImportFromWKB(*e, GisExportToWKB(*s));
    EXPECT_EQ(partsOf(*e), want);
    GisImportFromWKT(*e, GisExportToWKT(*s));
    EXPECT_EQ(partsOf(*e), want);
    // A point goes into an arc and every other kind into a point, so the import always meets a
    // different kind.
    auto other = make(s->getShapeType() == gisShapeTypePoint ? gisShapeTypeArc : gisShapeTypePoint,
                      {{{1, 1}, {2, 2}}});
    GisImportFromWKB(*other, GisExportToWKB(*s));
    EXPECT_TRUE(other->getIsEmpty());
  }
}

// The shape's own encoding operations: created shapes take the shape's
// layer and uid -1 and raise the readers' errors; imports and exports
// round-trip every kind.
TEST(GeometryCodec, ShapeOperations) {
  TestLayer layer;
  auto s = GisCreateShape(gisShapeTypePolygon, nullptr, {}, false, 5, &layer);
  // Points are added inside a projection lock and unlocked afterwards.
  s->Lock(gisLockProjection);
  s->AddPart();
  for (const TGIS_Point& p : cw(0, 0, 10)) s->AddPoint(p);
  s->Unlock();
  const auto want = partsOf(*s);
  // Shapes created from each of the three encodings must take the source's layer and uid -1.
  for (const auto& made : {s->CreateFromWKT(s->ExportToWKT()), s->CreateFromWKB(s->ExportToWKB()),
                           s->CreateFromGDO(s->ExportToGDO())}) {
    ASSERT_TRUE(made);
    EXPECT_EQ(made->getLayer(), &layer);
    EXPECT_EQ(made->getUid(), -1);
    EXPECT_EQ(partsOf(*made), want);
  }
  // An unknown keyword raises the unsupported-type error through the shape's own operation.
  EXPECT_EQ(errorNumber([&] { s->CreateFromWKT("CIRCLE(1 2)"); }), 141);
  auto t = GisCreateShape(gisShapeTypePolygon, nullptr, {}, false, 6, &layer);
  t->ImportFromWKB(s->ExportToWKB());
  EXPECT_EQ(partsOf(*t), want);
  t->ImportFromGDO(s->ExportToGDO());
  EXPECT_EQ(partsOf(*t), want);
  t->ImportFromWKT(s->ExportToWKT());
  EXPECT_EQ(partsOf(*t), want);
  // Cleared before the VAR import, which still restores the parts and keeps the shape's uid 6.
  t->Reset();
  t->ImportFromVAR(s->ExportToVAR());
  EXPECT_EQ(partsOf(*t), want);
  EXPECT_EQ(t->getUid(), 6);
  EXPECT_EQ(GisCreateShape(gisShapeTypeArc)->ExportToWKT(), "");
}

TEST(GeometryCodec, ImportKeepsTheShapesLayerAndProjection) {
  TestLayer layer;
  // The layer shifts viewed X by 1000, so raw and viewed coordinates can be told apart.
  layer.ShiftX = 1000;
  TGIS_ShapeArc arc(nullptr, {}, false, 9, &layer);
  const Bytes wkb = GisExportToWKB(*make(gisShapeTypeArc, {{{1, 2}, {3, 4}}}));
  GisImportFromWKB(arc, wkb);
  // Coordinates are taken raw: the viewer sees them shifted.
  EXPECT_EQ(arc.GetPoint(0, 0).X, 1001);
  arc.Lock(gisLockProjection);
  EXPECT_EQ(arc.GetPoint(0, 0).X, 1);
  arc.Unlock();
  // Export writes the raw coordinates, not the shifted ones.
  EXPECT_EQ(GisExportToWKT(arc), "LINESTRING(1 2, 3 4)");
}

TEST(GeometryCodec, ReadersFollowTheShapesBuildingRules) {
  // Each text against the same points given to AddPart / AddPoint.
  struct Case {
    const char* wkt;
    TGIS_ShapeType type;
    std::vector<std::vector<TGIS_Point>> parts;
  };
  // Readers keep one-point lines and rings, repeated points and an unclosed ring exactly as
  // AddPart and AddPoint would, neither dropping nor closing anything.
  const std::vector<Case> cases = {
      {"LINESTRING(1 1)", gisShapeTypeArc, {{{1, 1}}}},
      {"LINESTRING(0 0, 0 0, 1 1, 1 1)", gisShapeTypeArc, {{{0, 0}, {0, 0}, {1, 1}, {1, 1}}}},
      {"MULTILINESTRING((0 0, 1 1), (5 5), (2 2, 2 2, 2 2))", gisShapeTypeArc,
       {{{0, 0}, {1, 1}}, {{5, 5}}, {{2, 2}, {2, 2}, {2, 2}}}},
      {"POLYGON((0 0, 0 1, 1 1))", gisShapeTypePolygon, {{{0, 0}, {0, 1}, {1, 1}}}},
      {"POLYGON((0 0, 0 1, 1 1, 0 0), (5 5))", gisShapeTypePolygon,
       {{{0, 0}, {0, 1}, {1, 1}, {0, 0}}, {{5, 5}}}},
      {"MULTIPOINT(1 1, 1 1, 2 2)", gisShapeTypeMultiPoint, {{{1, 1}, {1, 1}, {2, 2}}}},
      {"POINT(3 4)", gisShapeTypePoint, {{{3, 4}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wkt);
    auto got = GisCreateShapeFromWKT(c.wkt, TGIS_ShapeOrigin{});
    auto want = make(c.type, c.parts);
    // The record bytes are compared, so any extra point, closing vertex or part would show.
    EXPECT_EQ(got->getGeometry(), want->getGeometry());
    // A lone degenerate ring makes a second polygon of a multipolygon,
    // which the topology's repair drops when it is read back.
    if (std::string(c.wkt).find("(5 5))") != std::string::npos) continue;
    // Writing WKB and reading it back must reproduce the record byte for byte.
    EXPECT_EQ(GisCreateShapeFromWKB(GisExportToWKB(*want), TGIS_ShapeOrigin{})->getGeometry(),
              want->getGeometry());
  }
}
