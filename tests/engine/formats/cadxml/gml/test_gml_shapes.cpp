// The GML 3 geometry the layer reads beyond points, line strings and
// polygons: surfaces of patches, multi and composite surfaces and curves,
// curves of segments, rings of curves, arcs and circles; the feature
// containers of GML 3 and WFS; and the axis order a srsName gives. The
// straight shapes and the axis order are compared with OGR's reading of the
// same documents (tests/data/cadxml/gml); arcs are stroked differently by
// OGR, so they are checked on the circle they lie on.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/formats/cadxml/gml/GisGmlAxisOrder.h"
#include "tests/engine/formats/cadxml/gml/GmlTestSupport.h"

using gml_test::Open;
using gml_test::Write;

namespace {

const std::string kData = std::string(CC_SOURCE_DIR) + "/tests/data/cadxml/gml";

std::vector<TGIS_Shape*> shapesOf(TGIS_LayerVector& l) {
  std::vector<TGIS_Shape*> out;
  for (l.MoveFirst(GisWholeWorld()); !l.Eof(); l.MoveNext()) out.push_back(l.Shape());
  return out;
}

std::vector<TGIS_Point> pointsOf(const TGIS_Shape& s, int32_t part) {
  std::vector<TGIS_Point> out;
  for (int32_t i = 0; i < s.GetPartSize(part); ++i) out.push_back(s.GetPoint(part, i));
  return out;
}

const char* const kHead3 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<t:C xmlns:gml=\"http://www.opengis.net/gml/3.2\" xmlns:t=\"http://example.com/t\">\n";

std::string feature(const std::string& name, const std::string& geometry) {
  return "<gml:featureMember><t:F><t:n>" + name + "</t:n><t:g>" + geometry + "</t:g></t:F></gml:featureMember>\n";
}

}  // namespace

// Surfaces (with one or two polygon patches, in multi and composite
// surfaces, given as surfaceMember or surfaceMembers), curves of line
// segments, multi and composite curves, a polygon whose ring is made of
// curve members, multi-points of pointMembers, rings of single positions
// and 3-D position lists, each in a WFS member: read as OGR reads them. The
// joint vertex where one segment or member ends and the next starts is one
// vertex.
TEST(GmlShapes, Gml3ShapesReadAsOgrReadsThem) {
  if (!exchange_test::HaveOgr()) GTEST_SKIP() << "OGR (python3-gdal) is not installed";
  gml_test::ExpectSameAsOgr(kData + "/gml3_shapes.gml", true, {{"F_id", "gml_id"}});
}

// Coordinates under a srsName in URN or OGC http form follow the EPSG
// axis order (latitude or northing first: swapped), the short "EPSG:" and
// ".../epsg.xml#" forms stay easting first; over a table of geographic and
// projected codes, in "featureMembers", with 3-D positions and with
// "gml:coordinates", against OGR.
TEST(GmlShapes, AxisOrderAsOgr) {
  if (!exchange_test::HaveOgr()) GTEST_SKIP() << "OGR (python3-gdal) is not installed";
  gml_test::ExpectSameAsOgr(kData + "/gml_axis_order.gml", true, {{"F_id", "gml_id"}});
}

TEST(GmlShapes, AxisOrderNames) {
  const struct {
    const char* srs;
    int32_t code;
    bool swap;
  } cases[] = {
      {"urn:ogc:def:crs:EPSG::4326", 4326, true},
      {"URN:OGC:DEF:CRS:EPSG::4326", 4326, true},
      {" urn:ogc:def:crs:EPSG:6.6:4258 ", 4258, true},
      {"urn:x-ogc:def:crs:EPSG:31468", 31468, true},
      {"http://www.opengis.net/def/crs/EPSG/0/3035", 3035, true},
      {"http://www.opengis.net/def/crs/EPSG/0/3857", 3857, false},
      {"urn:ogc:def:crs:EPSG::32633", 32633, false},
      {"EPSG:4326", 0, false},
      {"http://www.opengis.net/gml/srs/epsg.xml#4326", 0, false},
      {"urn:ogc:def:crs:OGC:1.3:CRS84", 0, false},
      {"urn:ogc:def:crs:EPSG::", 0, false},
      {"urn:ogc:def:crs:EPSG::43x26", 0, false},
      {"urn:ogc:def:crs:EPSG::99999999999999", 0, false},
      {"http://www.opengis.net/def/crs/EPSG/0/", 0, false},
      {"http://www.opengis.net/def/crs/EPSG/4326", 0, false},
      {"", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.srs);
    EXPECT_EQ(GisGmlUrnEpsgCode(c.srs), c.code);
    EXPECT_EQ(GisGmlSwapAxes(c.srs), c.swap);
  }
  // The ends of the table and codes beyond it.
  EXPECT_FALSE(GisGmlEpsgIsLatLongOrder(0));
  EXPECT_FALSE(GisGmlEpsgIsLatLongOrder(-4326));
  EXPECT_FALSE(GisGmlEpsgIsLatLongOrder(1));
  EXPECT_FALSE(GisGmlEpsgIsLatLongOrder(2147483647));
}

// Arcs: a line segment followed by an arc continues from the line's end
// through the arc's own three points; an arc string is two arcs; a circle
// through three points closes on its first; a circle by centre and radius
// after a line segment keeps the line. Every stroked vertex lies on its
// circle and the given points are kept exactly.
TEST(GmlShapes, ArcsAfterOtherSegments) {
  const std::string path = Write(
      "arcs3.gml",
      std::string(kHead3) +
          feature("line_arc",
                  "<gml:Curve><gml:segments><gml:LineStringSegment><gml:posList>-3 0 -1 0</gml:posList>"
                  "</gml:LineStringSegment><gml:Arc><gml:posList>-1 0 0 1 1 0</gml:posList></gml:Arc>"
                  "<gml:LineStringSegment><gml:posList>1 0 3 0</gml:posList></gml:LineStringSegment>"
                  "</gml:segments></gml:Curve>") +
          feature("arcstring",
                  "<gml:Curve><gml:segments><gml:ArcString><gml:posList>-1 0 0 1 1 0 2 -1 3 0</gml:posList>"
                  "</gml:ArcString></gml:segments></gml:Curve>") +
          feature("circle",
                  "<gml:Curve><gml:segments><gml:Circle><gml:pos>1 0</gml:pos><gml:pos>0 1</gml:pos>"
                  "<gml:pos>-1 0</gml:pos></gml:Circle></gml:segments></gml:Curve>") +
          feature("line_circle",
                  "<gml:Curve><gml:segments><gml:LineStringSegment><gml:posList>20 0 12 0</gml:posList>"
                  "</gml:LineStringSegment><gml:CircleByCenterPoint numArc=\"1\"><gml:pos>10 0</gml:pos>"
                  "<gml:radius uom=\"m\">2</gml:radius></gml:CircleByCenterPoint></gml:segments></gml:Curve>") +
          feature("curve_polygon",
                  "<gml:Polygon><gml:exterior><gml:Ring><gml:curveMember><gml:Curve><gml:segments>"
                  "<gml:Arc><gml:posList>-1 0 0 -1 1 0</gml:posList></gml:Arc>"
                  "<gml:LineStringSegment><gml:posList>1 0 -1 0</gml:posList></gml:LineStringSegment>"
                  "</gml:segments></gml:Curve></gml:curveMember></gml:Ring></gml:exterior></gml:Polygon>") +
          feature("collinear", "<gml:Curve><gml:segments><gml:Arc><gml:posList>0 0 1 1 2 2</gml:posList></gml:Arc>"
                               "</gml:segments></gml:Curve>") +
          "</t:C>\n");
  auto l = Open(path);
  const std::vector<TGIS_Shape*> s = shapesOf(*l);
  ASSERT_EQ(s.size(), 6u);
  auto onCircle = [](const std::vector<TGIS_Point>& pts, size_t from, size_t to, double cx, double cy, double r) {
    for (size_t i = from; i < to; ++i) EXPECT_NEAR(std::hypot(pts[i].X - cx, pts[i].Y - cy), r, 1e-9) << i;
  };
  {
    const std::vector<TGIS_Point> p = pointsOf(*s[0], 0);
    ASSERT_GT(p.size(), 8u);
    EXPECT_EQ(s[0]->GetNumParts(), 1);
    // -3 0, then the arc from -1 0 over 0 1 to 1 0 (upper half), then 3 0.
    EXPECT_EQ(p.front().X, -3);
    EXPECT_EQ(p[1].X, -1);
    EXPECT_EQ(p[1].Y, 0);
    EXPECT_EQ(p.back().X, 3);
    EXPECT_EQ(p[p.size() - 2].X, 1);
    onCircle(p, 1, p.size() - 1, 0, 0, 1);
    for (const TGIS_Point& q : p) EXPECT_GE(q.Y, -1e-12);
    // No vertex repeated at the joints.
    for (size_t i = 1; i < p.size(); ++i) EXPECT_FALSE(p[i].X == p[i - 1].X && p[i].Y == p[i - 1].Y) << i;
  }
  {
    const std::vector<TGIS_Point> p = pointsOf(*s[1], 0);
    // Two half circles: over (0 1) around (0 0), then under (2 -1) around (2 0).
    EXPECT_EQ(p.front().X, -1);
    EXPECT_EQ(p.back().X, 3);
    size_t joint = 0;
    for (size_t i = 0; i < p.size(); ++i)
      if (p[i].X == 1 && p[i].Y == 0) ++joint, onCircle(p, 0, i + 1, 0, 0, 1), onCircle(p, i, p.size(), 2, 0, 1);
    EXPECT_EQ(joint, 1u);
  }
  {
    const std::vector<TGIS_Point> p = pointsOf(*s[2], 0);
    ASSERT_GT(p.size(), 30u);
    EXPECT_EQ(p.front().X, 1);
    EXPECT_EQ(p.back().X, 1);
    EXPECT_EQ(p.back().Y, 0);
    onCircle(p, 0, p.size(), 0, 0, 1);
  }
  {
    const std::vector<TGIS_Point> p = pointsOf(*s[3], 0);
    ASSERT_GT(p.size(), 30u);
    EXPECT_EQ(p[0].X, 20);
    EXPECT_EQ(p[1].X, 12);
    EXPECT_NE(p[2].X, 12);
    EXPECT_EQ(p.back().X, 12);
    EXPECT_EQ(p.back().Y, 0);
    onCircle(p, 1, p.size(), 10, 0, 2);
  }
  {
    ASSERT_EQ(s[4]->getShapeType(), gisShapeTypePolygon);
    EXPECT_EQ(s[4]->GetNumParts(), 1);
    const std::vector<TGIS_Point> p = pointsOf(*s[4], 0);
    ASSERT_GT(p.size(), 8u);
    // The lower half circle closed by the diameter.
    EXPECT_EQ(p.front().X, -1);
    for (const TGIS_Point& q : p) EXPECT_LE(q.Y, 1e-12);
    EXPECT_NEAR(std::fabs(s[4]->Area()), std::acos(-1.0) / 2, 0.01);
  }
  {
    const std::vector<TGIS_Point> p = pointsOf(*s[5], 0);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[1].X, 1);
    EXPECT_EQ(p[2].X, 2);
  }
}

// Aggregates nested in aggregates add to the one shape; two geometries of
// one kind in one MultiGeometry stay two shapes; a standalone surface
// outside features is a shape of its own.
TEST(GmlShapes, NestedAggregates) {
  const std::string path = Write(
      "nested3.gml",
      std::string(kHead3) +
          feature("ms_cs",
                  "<gml:MultiSurface><gml:surfaceMember><gml:CompositeSurface><gml:surfaceMember><gml:Polygon>"
                  "<gml:exterior><gml:LinearRing><gml:posList>0 0 1 0 1 1 0 0</gml:posList></gml:LinearRing>"
                  "</gml:exterior></gml:Polygon></gml:surfaceMember><gml:surfaceMember><gml:Polygon><gml:exterior>"
                  "<gml:LinearRing><gml:posList>1 0 2 0 2 1 1 0</gml:posList></gml:LinearRing></gml:exterior>"
                  "</gml:Polygon></gml:surfaceMember></gml:CompositeSurface></gml:surfaceMember><gml:surfaceMember>"
                  "<gml:Polygon><gml:exterior><gml:LinearRing><gml:posList>5 5 6 5 6 6 5 5</gml:posList>"
                  "</gml:LinearRing></gml:exterior></gml:Polygon></gml:surfaceMember></gml:MultiSurface>") +
          feature("mc_cc",
                  "<gml:MultiCurve><gml:curveMember><gml:CompositeCurve><gml:curveMember><gml:LineString>"
                  "<gml:posList>0 0 1 1</gml:posList></gml:LineString></gml:curveMember><gml:curveMember>"
                  "<gml:LineString><gml:posList>1 1 2 0</gml:posList></gml:LineString></gml:curveMember>"
                  "</gml:CompositeCurve></gml:curveMember><gml:curveMember><gml:LineString><gml:posList>5 5 6 6"
                  "</gml:posList></gml:LineString></gml:curveMember></gml:MultiCurve>") +
          "<gml:Surface><gml:patches><gml:PolygonPatch><gml:exterior><gml:LinearRing><gml:posList>7 7 8 7 8 8 7 7"
          "</gml:posList></gml:LinearRing></gml:exterior></gml:PolygonPatch></gml:patches></gml:Surface>\n"
          "</t:C>\n");
  auto l = Open(path);
  const std::vector<TGIS_Shape*> s = shapesOf(*l);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0]->GetNumParts(), 3);
  EXPECT_EQ(l->GetFieldEx(s[0], "n").AsString(), "ms_cs");
  ASSERT_EQ(s[1]->GetNumParts(), 2);
  EXPECT_EQ(pointsOf(*s[1], 0).size(), 3u);
  EXPECT_EQ(pointsOf(*s[1], 1).size(), 2u);
  EXPECT_EQ(l->GetFieldEx(s[1], "n").AsString(), "mc_cc");
  EXPECT_EQ(s[2]->getShapeType(), gisShapeTypePolygon);
  EXPECT_EQ(s[2]->GetNumParts(), 1);
}

// Arcs, arc strings, circles (by three points and by centre), arcs by
// centre and angles (either way round, one after a line), a curve of a
// line and an arc, a polygon bounded by an arc and a line, and a composite
// of an arc and a line in a multi-curve: every vertex lies within the
// chords' sagitta of OGR's stroking of the same curve, and OGR's within
// ours (40 segments a turn here, 90 there: r (1 - cos(pi / 40)) is 0.0062
// for the largest radius, 2).
TEST(GmlShapes, ArcsFollowOgrsCurves) {
  if (!exchange_test::HaveOgr()) GTEST_SKIP() << "OGR (python3-gdal) is not installed";
  const std::string doc = kData + "/gml3_arcs.gml";
  const std::string dump = Write("arcs3.dump.json", gml_test::Dump(doc));
  const std::string out = gml_test::Dir() + "/arcs3.distance";
  const std::string cmd = "/usr/bin/python3 '" + std::string(CC_SOURCE_DIR) +
                          "/tests/engine/formats/cadxml/gml/ogr_curve_distance.py' '" + doc + "' '" + dump + "' > '" +
                          out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::istringstream lines(exchange_test::ReadText(out));
  std::string line;
  int32_t n = 0;
  while (std::getline(lines, line)) {
    ++n;
    ASSERT_NE(line, "-") << "feature " << n;
    EXPECT_LT(std::stod(line), 0.0065) << "feature " << n;
  }
  EXPECT_EQ(n, 8);
}

// Orientable curves of orientation "-" run from their base curve's end to
// its start: in a ring, a composite curve (with a "+" member as it is), a
// multi-curve, as a feature's geometry and outside any feature; an
// orientable surface is its base surface. (OGR does not read orientable
// curves: the expected shapes are stated here.)
TEST(GmlShapes, OrientableCurves) {
  EXPECT_EQ(gml_test::Dump(kData + "/gml3_orientable.gml"),
            "{\"count\": 6, \"fields\": [\"N\"], \"features\": [\n"
            "{\"geometry\": \"POLYGON ((0 0, 4 0, 4 4, 0 4, 0 0))\", \"attributes\": [\"ring\"]},\n"
            "{\"geometry\": \"MULTILINESTRING ((0 0, 1 1, 2 2, 3 0))\", \"attributes\": [\"composite\"]},\n"
            "{\"geometry\": \"MULTILINESTRING ((2 2, 1 1, 0 0), (5 5, 6 6))\", \"attributes\": [\"multi\"]},\n"
            "{\"geometry\": \"MULTILINESTRING ((2 0, 1 1, 0 0))\", \"attributes\": [\"alone\"]},\n"
            "{\"geometry\": \"POLYGON ((0 0, 1 0, 1 1, 0 0))\", \"attributes\": [\"surface\"]},\n"
            "{\"geometry\": \"MULTILINESTRING ((8 8, 7 7))\", \"attributes\": [null]}\n"
            "]}\n");
}

// The table of the feature each shape came from answers as a plain table
// filled the same way would: shapes before any feature, one shape a
// feature, several shapes of one feature, shapes outside features in
// between, uids skipped and an entry set again.
TEST(GmlShapes, FeatureOfEachShapeAsSet) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, int32_t>> sets;  // (uid, feature)
  };
  const Case cases[] = {
      {"one shape a feature", {{1, 0}, {2, 1}, {3, 2}, {4, 3}}},
      {"shapes of no feature first", {{1, -1}, {2, -1}, {3, 0}, {4, 1}}},
      {"uids skipped before the first feature", {{3, -1}, {7, 0}, {8, 1}}},
      {"a feature of two shapes", {{1, 0}, {2, 1}, {3, 1}, {4, 2}}},
      {"a shape outside the features between", {{1, 0}, {2, 1}, {3, -1}, {4, 2}}},
      {"a uid skipped in the run", {{1, 0}, {2, 1}, {4, 3}, {5, 4}}},
      {"a later uid that follows on", {{1, 0}, {2, 1}, {3, 2}, {4, 4}}},
      {"an entry set again", {{1, 0}, {2, 1}, {3, 2}, {2, -1}, {4, 3}}},
      {"features not from the first", {{0, 5}, {1, 6}, {2, 7}}},
      {"no feature at all", {{1, -1}, {2, -1}}},
  };
  for (const Case& c : cases) {
    TGIS_GmlShapeFeatures table;
    table.reserve(3);
    std::vector<int32_t> plain;
    for (const auto& [uid, feature] : c.sets) {
      table.set(uid, feature);
      if (plain.size() <= uid) plain.resize(uid + 1, -1);
      plain[uid] = feature;
      ASSERT_EQ(table.size(), plain.size()) << c.name << " uid " << uid;
      for (size_t u = 0; u < plain.size(); ++u) EXPECT_EQ(table[u], plain[u]) << c.name << " uid " << u;
    }
    table.clear();
    EXPECT_EQ(table.size(), 0u) << c.name;
    table.set(2, 0);
    EXPECT_EQ(table[1], -1) << c.name;
    EXPECT_EQ(table[2], 0) << c.name;
  }
}
