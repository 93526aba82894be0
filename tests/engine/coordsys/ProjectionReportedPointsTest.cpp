// Points that once went wrong, each with the parameters it was found with,
// against PROJ; and projections shared by several threads.

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CoordsysTestSupport.h"

using namespace cstest;

namespace {

// PROJ's forward of one point in degrees; NaN when PROJ refuses it.
std::array<double, 3> projForward(const std::string& op, double lon, double lat) {
  return runProj(degreesPipeline(op), {{lon, lat, 0.0}}, false)[0];
}

class ReportedPoints : public CoordsysTest {
protected:
  void SetUp() override {
    CoordsysTest::SetUp();
    if (!haveProj()) GTEST_SKIP() << "PROJ (libproj-dev or proj-bin) not installed";
  }

  // Forward equal to PROJ's within tol metres; our inverse of PROJ's
  // coordinates back to the point within 1e-9 degrees (0.1 mm) and without
  // a correction. At a pole the latitude is the arcsine of a number next to
  // 1, where the rounding of a northing moves it by its square root: 3e-6
  // degrees there.
  static void expectForwardAndBack(const TGIS_ProjectionAbstract& p, const std::string& op, double lon, double lat,
                                   double tol = 1e-6) {
    const auto ref = projForward(op, lon, lat);
    ASSERT_TRUE(std::isfinite(ref[0])) << op;
    const TGIS_Coordinate out = p.Projected(geo(lon, lat));
    EXPECT_NEAR(out.X, ref[0], tol) << op;
    EXPECT_NEAR(out.Y, ref[1], tol) << op;
    const TGIS_Coordinate back = p.Unprojected(xy(ref[0], ref[1]));
    EXPECT_EQ(p.getErrorMessage(), "") << op;
    const bool pole = std::fabs(lat) > 89.99;
    if (!pole) {
      EXPECT_NEAR(back.X / kDeg, lon, 1e-9) << op;
    }
    EXPECT_NEAR(back.Y / kDeg, lat, pole ? 3e-6 : 1e-9) << op;
  }
};

// The inverse's band was measured from a point that already carried the
// false northing, and clamped valid eastings.
TEST_F(ReportedPoints, PolarStereographicWithAFalseNorthing) {
  auto p = setUp("POL", "WGE", 0, 70, 0, 5000000);
  const TGIS_Coordinate out = p->Projected(geo(90, 10));
  EXPECT_NEAR(out.X, 10358460.197, 1e-3);
  EXPECT_NEAR(out.Y, 5000000.000, 1e-3);
  expectForwardAndBack(*p, "+proj=stere +lat_0=90 +lat_ts=70 +lon_0=0 +y_0=5000000 +ellps=WGS84", 90, 10);
}

// The inverse's northing band ignored the origin latitude.
TEST_F(ReportedPoints, TransverseMercatorWithASouthernOrigin) {
  auto p = setUp("TMR", "WGE", 0, -45);
  EXPECT_NEAR(p->Projected(geo(0, 50)).Y, 10525791.420, 1e-3);
  expectForwardAndBack(*p, "+proj=tmerc +lat_0=-45 +lon_0=0 +k_0=1 +ellps=WGS84", 0, 50);
}

// Robinson interpolates the published table by Stirling's formula; PROJ
// fits cubic splines to the same table. Ours is checked against the formula
// itself, and against PROJ only within the two interpolations' distance.
TEST_F(ReportedPoints, RobinsonFollowsItsTableAndStirlingsInterpolation) {
  // The published table (distance of the parallel from the equator, and its
  // length times 0.9858), rows 5 degrees apart, the first one at -5.
  static const double Y[20] = {-0.062, 0.0,    0.062,  0.124,  0.186,  0.248,  0.31,   0.372,  0.434,  0.4958,
                               0.5571, 0.6176, 0.6769, 0.7346, 0.7903, 0.8435, 0.8936, 0.9394, 0.9761, 1.0};
  static const double PLEN[20] = {0.9986, 1.0,    0.9986, 0.9954, 0.99,   0.9822, 0.973,  0.96,   0.9427, 0.9216,
                                  0.8962, 0.8679, 0.835,  0.7986, 0.7597, 0.7186, 0.6732, 0.6213, 0.5722, 0.5322};
  auto stirling = [](const double* t, int i, double p) {
    return t[i + 1] + p * (t[i + 2] - t[i]) / 2 + p * p * (t[i + 2] - 2 * t[i + 1] + t[i]) / 2;
  };
  double X[20];
  for (int i = 0; i < 20; ++i) X[i] = PLEN[i] * 0.9858;

  auto p = setUp("ROB", "WGE", 10, 0, 1000, 2000);
  const double a = p->getEllipsoid()->SemiMajor;
  for (double lat = -89.75; lat <= 89.75; lat += 0.25) {
    for (const double lon : {-180.0, -35.0, 10.0, 100.0, 180.0}) {
      const double pp = std::fabs(lat / 5 / 0.01745329252 * kDeg);  // the table's own degree
      const int i = static_cast<int>(std::trunc(pp - 1e-10));
      double dlam = (lon - 10) * kDeg;
      if (dlam < -gis_cs::kPi) dlam += 2 * gis_cs::kPi;
      const double x = 1000 + a * stirling(X, i, pp - i) * dlam;
      const double y = 2000 + (lat >= 0 ? 1 : -1) * a * stirling(Y, i, pp - i) * gis_cs::kHalfPi;
      const TGIS_Coordinate out = p->Projected(geo(lon, lat));
      ASSERT_NEAR(out.X, x, 1e-6) << lon << " " << lat;
      ASSERT_NEAR(out.Y, y, 1e-6) << lon << " " << lat;
      const TGIS_Coordinate back = p->Unprojected(out);
      ASSERT_NEAR(back.Y / kDeg, lat, 1e-9) << lon << " " << lat;
    }
  }
  // The reported point: PROJ's cubic splines part from the quadratic
  // interpolation by 9.4 km in x here, 0.08 % of the map's width.
  const TGIS_Coordinate out = p->Projected(geo(180, -78));
  EXPECT_NEAR(out.X, 11993558.308, 1e-3);
  EXPECT_NEAR(out.Y, -9231243.769, 1e-3);
  const auto ref = projForward("+proj=robin +lon_0=10 +x_0=1000 +y_0=2000 +R=" + num(a * 0.9858 / 0.8487), 180, -78);
  EXPECT_NEAR(out.X, ref[0], 10000);
  EXPECT_NEAR(out.Y, ref[1], 10000);
}

// Eckert VI took Mollweide's auxiliary angle at the poles.
TEST_F(ReportedPoints, EckertSixAtThePole) {
  auto p = setUp("EC6", "WGE", 140.25, 0);
  expectForwardAndBack(*p, "+proj=eck6 +lon_0=140.25 +ellps=WGS84 +R_A", -51.1429, 90, 1e-3);
  const TGIS_Coordinate out = p->Projected(geo(-51.1429, 90));
  EXPECT_NEAR(out.X, 8268228.832, 1e-3);
  EXPECT_NEAR(out.Y, 8826918.853, 1e-3);
}

// The world maps took their limits from WGS 84 whatever their ellipsoid, and
// clamped the poles and the antimeridian of larger ones.
TEST_F(ReportedPoints, WorldMapLimitsFollowTheirEllipsoid) {
  const struct {
    const char* code;
    const char* proj;
  } maps[] = {{"EC4", "eck4"}, {"EC6", "eck6"}, {"MOL", "moll"}, {"WA4", "wag4"}, {"MIL", "mill"}, {"SIN", "sinu"}};
  for (const auto& m : maps) {
    SCOPED_TRACE(m.code);
    auto p = setUp(m.code, "GEO", 10, 0);  // International 1924, larger than WGS 84
    const std::string surface = std::string(m.code) == "SIN" ? " +ellps=intl" : " +ellps=intl +R_A";
    const std::string op = std::string("+proj=") + m.proj + " +lon_0=10" + surface;
    // Wagner IV's and Eckert IV's constants are rounded: 100 m and 0.2 m
    // from PROJ.
    const double tol = std::string(m.code) == "WA4" ? 100 : (std::string(m.code) == "EC4" ? 0.25 : 1e-3);
    for (const auto& pt : {std::array<double, 2>{20, 89.9}, {-170, 0}, {-170, 89.9}, {-170, -60}}) {
      const auto ref = projForward(op, pt[0], pt[1]);
      const TGIS_Coordinate out = p->Projected(geo(pt[0], pt[1]));
      EXPECT_NEAR(out.X, ref[0], tol);
      EXPECT_NEAR(out.Y, ref[1], tol);
      const TGIS_Coordinate back = p->Unprojected(out);
      EXPECT_EQ(p->getErrorMessage(), "") << pt[0] << " " << pt[1];
      EXPECT_NEAR(back.X / kDeg, pt[0], 1e-9) << pt[0] << " " << pt[1];
      EXPECT_NEAR(back.Y / kDeg, pt[1], 1e-9) << pt[0] << " " << pt[1];
    }
  }
}

// Points more than 90 degrees from the central meridian landed on their
// mirror points.
TEST_F(ReportedPoints, TransverseEqualAreaBeyondNinetyDegrees) {
  if (!EllipsoidList->FindEx("CSTST-R6371"))
    EllipsoidList->AddEx("CSTST-R6371", "test sphere", 6371000.0, 1e12);
  if (!DatumList->FindEx("CSTST-R6371"))
    DatumList->AddEx(TGIS_DatumType::gisDatumTypeDATUM3, "CSTST-R6371", "test sphere", "CSTST-R6371", 0, 0, 0, 0, 0,
                     0, -90, 90, -180, 180);
  auto p = setUp("TCE", "CSTST-R6371", -97.5, 0);
  const std::string op = "+proj=tcea +lon_0=-97.5 +R=6371000";
  const TGIS_Coordinate out = p->Projected(geo(22.5, 30));
  EXPECT_NEAR(out.X, 4778250.0, 0.1);
  EXPECT_NEAR(out.Y, 14554681.4, 0.1);
  // The test sphere's flattening of 1e-12 moves points by a few micrometres.
  for (const auto& pt : {std::array<double, 2>{22.5, 30}, {82.5, -60}, {-150, 10}, {170, 80}, {-10, -45}}) {
    SCOPED_TRACE(pt[0]);
    expectForwardAndBack(*p, op, pt[0], pt[1], 1e-4);
  }
}

// The far hemisphere of an orthographic view got coordinates on the disc.
TEST_F(ReportedPoints, OrthographicRefusesTheFarSide) {
  auto p = setUp("ORT", "PUK", 140.25, -33);  // Krassovsky
  const std::string op = "+proj=ortho +lat_0=-33 +lon_0=140.25 +ellps=krass +R_A";
  EXPECT_FALSE(std::isfinite(projForward(op, -60, 20)[0]));
  EXPECT_EQ(raisedMessage([&] { p->Projected(geo(-60, 20)); }).substr(0, 4), "0210");
  expectForwardAndBack(*p, op, 160, 10, 1e-6);
}

// The polyconic inverse clamped everything north of about 73 degrees.
TEST_F(ReportedPoints, PolyconicNorthOfTheOldBand) {
  auto p = setUp("PLC", "WGE", 140.25, 52.5);
  const std::string op = "+proj=poly +lat_0=52.5 +lon_0=140.25 +ellps=WGS84";
  for (const auto& pt : {std::array<double, 2>{145, 80}, {200, 85}, {100, -85}, {230.25, 60}}) {
    SCOPED_TRACE(pt[0]);
    const TGIS_Coordinate out = p->Projected(geo(pt[0], pt[1]));
    const TGIS_Coordinate back = p->Unprojected(out);
    EXPECT_EQ(p->getErrorMessage(), "");
    EXPECT_NEAR(back.Y / kDeg, pt[1], 1e-9);
    double lon = pt[0] > 180 ? pt[0] - 360 : pt[0];
    EXPECT_NEAR(back.X / kDeg, lon, 1e-9);
  }
  expectForwardAndBack(*p, op, 145, 80, 1e-4);
}

// A standard parallel on the equator has no cone: refused at set-up, as
// PROJ refuses it.
TEST_F(ReportedPoints, BonneOnTheEquatorIsRefused) {
  EXPECT_FALSE(std::isfinite(projForward("+proj=bonne +lat_1=0 +ellps=WGS84", 20, 45)[0]));
  auto p = setUp("BON", "WGE", 0, 30);
  const TGIS_Coordinate before = p->Projected(geo(20, 45));
  TGIS_ProjectionParams q = p->getParams();
  q.OriginLatitude = 0;
  EXPECT_EQ(raisedMessage([&] { p->SetUp(q); }).substr(0, 4), "0235");
  EXPECT_EQ(p->OriginLatitude, 30 * kDeg);  // unchanged
  EXPECT_EQ(p->Projected(geo(20, 45)).X, before.X);
}

// The meridian distance series stopped at e^6: 1.6 mm at this point.
TEST_F(ReportedPoints, MeridianDistanceToATenthOfAMillimetre) {
  const struct {
    const char* code;
    const char* proj;
  } maps[] = {{"BON", "+proj=bonne +lat_1=45 +lon_0=10 +x_0=1000 +y_0=2000"},
              {"SIN", "+proj=sinu +lon_0=10 +x_0=1000 +y_0=2000"},
              {"PLC", "+proj=poly +lat_0=45 +lon_0=10 +x_0=1000 +y_0=2000"},
              {"CAS", "+proj=cass +lat_0=45 +lon_0=10 +x_0=1000 +y_0=2000"}};
  for (const auto& m : maps) {
    SCOPED_TRACE(m.code);
    for (const char* datum : {"WGE", "GEO", "NAS-C"}) {
      auto p = setUp(m.code, datum, 10, 45, 1000, 2000);
      const TGIS_Ellipsoid& e = *p->getEllipsoid();
      const std::string op = std::string(m.proj) + " +a=" + num(e.SemiMajor) + " +rf=" + num(1 / e.Flattening);
      const double lon = std::string(m.code) == "CAS" ? 12.0 : 76.71;
      for (const double lat : {-68.21, -45.0, 30.0, 85.0}) expectForwardAndBack(*p, op, lon, lat, 1e-4);
    }
  }
}

// Zone 0 kept the zone of the first point it saw.
TEST_F(ReportedPoints, UtmZoneZeroPicksEachPointsZone) {
  auto p = make("UTM");
  p->SetUp(TGIS_ProjectionParams());
  for (const auto& pt : {std::array<double, 3>{15, 45, 33}, {9, 45, 32}, {15, 45, 33}, {-75, -30, 18}}) {
    std::string op = "+proj=utm +zone=" + std::to_string(static_cast<int>(pt[2])) + " +ellps=WGS84";
    if (pt[1] < 0) op += " +south";
    const auto ref = projForward(op, pt[0], pt[1]);
    TGIS_Coordinate out;
    ASSERT_EQ(raisedMessage([&] { out = p->Projected(geo(pt[0], pt[1])); }), "") << pt[0];
    EXPECT_NEAR(out.X, ref[0], 1e-5);
    EXPECT_NEAR(out.Y, ref[1], 1e-5);
  }
  EXPECT_EQ(p->Zone, 0);
}

// One transverse Mercator and one UTM projection serve eight threads at once,
// each getting the single-thread results to the bit and its own warnings.
TEST(SharedProjections, EightThreadsGetTheSingleThreadResults) {
  initLists();
  auto tm = make("TMR");
  tm->SetUp(9 * kDeg, 10 * kDeg, 500000, 100000, 0, 0, 0, 0.9996, 0, 0, 0, 0, 0, 0, 0);
  auto utm = make("UTM");
  utm->SetUp(TGIS_ProjectionParams());  // zone 0: every point its own zone

  struct Result {
    TGIS_Coordinate tmOut, tmBack, utmOut;
    std::string tmWarnings;
  };
  std::vector<TGIS_Coordinate> pts;
  // Within 20 degrees of the transverse Mercator's meridian: some beyond the
  // 9 degrees where it warns of distortion, over several UTM zones.
  for (int i = 0; i < 400; ++i) pts.push_back(geo(-11 + 0.1 * i, -79 + 0.39 * i));
  auto run = [&](std::vector<Result>& out) {
    out.resize(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
      out[i].tmOut = tm->Projected(pts[i]);
      out[i].tmWarnings = tm->getErrorMessage();  // this thread's own conversion
      out[i].tmBack = tm->Unprojected(out[i].tmOut);
      try {
        out[i].utmOut = utm->Projected(pts[i]);
      } catch (const std::exception&) {
        out[i].utmOut = xy(-1, -1);
      }
    }
  };
  std::vector<Result> single;
  run(single);
  bool someWarned = false, someQuiet = false;
  for (const Result& r : single) (r.tmWarnings.empty() ? someQuiet : someWarned) = true;
  ASSERT_TRUE(someWarned && someQuiet);

  std::vector<std::vector<Result>> results(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) run(results[t]);
    });
  }
  for (auto& th : threads) th.join();
  auto same = [](const TGIS_Coordinate& a, const TGIS_Coordinate& b) {
    return std::memcmp(&a.X, &b.X, sizeof(double)) == 0 && std::memcmp(&a.Y, &b.Y, sizeof(double)) == 0;
  };
  for (int t = 0; t < 8; ++t)
    for (size_t i = 0; i < pts.size(); ++i) {
      ASSERT_TRUE(same(results[t][i].tmOut, single[i].tmOut)) << t << " " << i;
      ASSERT_TRUE(same(results[t][i].tmBack, single[i].tmBack)) << t << " " << i;
      ASSERT_TRUE(same(results[t][i].utmOut, single[i].utmOut)) << t << " " << i;
      ASSERT_EQ(results[t][i].tmWarnings, single[i].tmWarnings) << t << " " << i;
    }
}

// The warnings of a conversion belong to the calling thread (or to the
// caller's own record); a set-up's warnings come back once it is the latest.
TEST(SharedProjections, WarningsOfConversionsAndSetUps) {
  initLists();
  auto tm = make("TMR");
  tm->SetUp(0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0);  // scale corrected
  EXPECT_EQ(tm->getWarningCount(), 1);
  TGIS_ProjectionWarnings w;
  tm->Projected(geo(10, 50), w);  // distorted, reported to w only
  EXPECT_EQ(w.Count, 1);
  EXPECT_EQ(w.Text.substr(0, 4), "0236");
  EXPECT_EQ(tm->getErrorMessage().substr(0, 4), "0248");  // still the set-up's
  tm->Projected(geo(1, 50));
  EXPECT_EQ(tm->getErrorMessage(), "");
  std::string other;
  std::thread([&] { other = tm->getErrorMessage(); }).join();
  EXPECT_EQ(other.substr(0, 4), "0248");  // the other thread made no conversion
  tm->SetUp(0, 0, 0, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(tm->getErrorMessage().substr(0, 4), "0248");
}

}  // namespace
