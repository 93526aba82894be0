// The projections at the limits of their maps, on several ellipsoids,
// against PROJ: grids that run to the poles, the antimeridian and the edges
// of each map, other central meridians, origins and false offsets, and the
// ellipsoids Clarke 1866, International 1924, Krassovsky and Bessel beside
// WGS 84. Each point goes forward (compared with PROJ), back through our
// inverse of PROJ's coordinates, and round trip.
//
// Every tolerance above a millimetre has its reason beside it.

#include <cmath>
#include <string>
#include <vector>

#include "CoordsysTestSupport.h"

using namespace cstest;

namespace {

struct Surface {
  const char* name;
  const char* datum;  // a datum on that ellipsoid
};

// WGS 84 first; then the largest (International 1924), one with a larger
// flattening (Clarke 1866), Krassovsky and the smallest (Bessel 1841).
const Surface kSurfaces[] = {{"WGS84", "WGE"},      {"Intl1924", "GEO"}, {"Clarke1866", "NAS-C"},
                             {"Krassovsky", "PUK"}, {"Bessel", "BUR"}};

// How PROJ is told the surface: the ellipsoid itself, its sphere of equal
// surface, or Robinson's sphere (our table's X scale over PROJ's).
enum class On { Ellipsoid, AuthalicSphere, RobinsonSphere };

struct LimitCase {
  const char* name;
  const char* code;
  double cm, ol, fe, fn, k0;
  const char* proj;  // the PROJ operation without the surface
  On on;
  double lonMin, lonMax, latMin, latMax;
  double fwdTol;     // metres
  double invTolDeg;  // our inverse of PROJ's coordinates, degrees; < 0: PROJ has no inverse
  bool pointedPoles = false;  // the poles are points, not lines
};

constexpr double kPoleLatTolDeg = 3e-6;

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

const std::vector<LimitCase>& limitCases() {
  static const std::vector<LimitCase> all = {
      // Polar stereographic with a false northing far from zero, both poles,
      // from the pole to the equator all round.
      {"POL_N", "POL", -45, 70, 1000, 5000000, 1,
       "+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +x_0=1000 +y_0=5000000", On::Ellipsoid, -180, 180, 0, 90, 1e-6,
       1e-10, true},
      {"POL_S", "POL", 30, -71, -2000, -3000000, 1,
       "+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=30 +x_0=-2000 +y_0=-3000000", On::Ellipsoid, -180, 180, -90, 0,
       1e-6, 1e-10, true},
      // Transverse Mercator with a southern origin, pole to pole in its zone.
      {"TMR_south_origin", "TMR", 0, -45, 0, 0, 1, "+proj=tmerc +lat_0=-45 +lon_0=0 +k_0=1", On::Ellipsoid, -3, 3,
       -90, 90, 1e-5, 1e-10, true},
      // A scale well above one and a northern origin.
      {"TMR_scaled", "TMR", 100, 60, 200000, -1000000, 1.5,
       "+proj=tmerc +lat_0=60 +lon_0=100 +k_0=1.5 +x_0=200000 +y_0=-1000000", On::Ellipsoid, 97, 103, -90, 90,
       1e-5, 1e-10, true},
      // The world maps pole to pole and across the whole antimeridian.
      {"MOL", "MOL", 140.25, 0, 1000, 2000, 1, "+proj=moll +lon_0=140.25 +x_0=1000 +y_0=2000", On::AuthalicSphere,
       -180, 180, -90, 90, 1e-3, 1e-9, true},
      // Its constants are rounded to seven digits (0.4222382, 1.3265004):
      // 0.2 m at the poles, 3e-5 degrees of longitude there.
      {"EC4", "EC4", 140.25, 0, 1000, 2000, 1, "+proj=eck4 +lon_0=140.25 +x_0=1000 +y_0=2000", On::AuthalicSphere,
       -180, 180, -90, 90, 0.25, 3e-5},
      {"EC6", "EC6", 140.25, 0, 1000, 2000, 1, "+proj=eck6 +lon_0=140.25 +x_0=1000 +y_0=2000", On::AuthalicSphere,
       -180, 180, -90, 90, 1e-3, 1e-9},
      // Its constants are rounded (0.8631, 1.56548, 2.9604205062): about 100 m.
      {"WA4", "WA4", -60, 0, 1000, 2000, 1, "+proj=wag4 +lon_0=-60 +x_0=1000 +y_0=2000", On::AuthalicSphere, -180,
       180, -90, 90, 110, 2e-3},
      // Its constants are rounded (0.90631, 2.66723, 1.24104): about 90 m.
      // PROJ has no inverse of Wagner VII: only our own round trip.
      {"WA7", "WA7", -60, 0, 1000, 2000, 1, "+proj=wag7 +lon_0=-60 +x_0=1000 +y_0=2000", On::AuthalicSphere, -180,
       180, -90, 90, 100, -1},
      {"SIN", "SIN", -60, 0, 1000, 2000, 1, "+proj=sinu +lon_0=-60 +x_0=1000 +y_0=2000", On::Ellipsoid, -180, 180,
       -90, 90, 1e-4, 1e-9, true},
      {"MIL", "MIL", 140.25, 0, 1000, 2000, 1, "+proj=mill +lon_0=140.25 +x_0=1000 +y_0=2000", On::AuthalicSphere,
       -180, 180, -90, 90, 1e-5, 1e-9},
      {"EQC", "EQC", -60, 30, 1000, 2000, 1, "+proj=eqc +lat_ts=30 +lon_0=-60 +x_0=1000 +y_0=2000",
       On::AuthalicSphere, -180, 180, -90, 90, 1e-5, 1e-9},
      {"CEA", "CEA", 140.25, 30, 1000, 2000, 1, "+proj=cea +lat_ts=30 +lon_0=140.25 +x_0=1000 +y_0=2000",
       On::Ellipsoid, -180, 180, -90, 90, 1e-3, 1e-8},
      {"MER", "MER", -60, 20, 1000, 2000, 1, "+proj=merc +lat_ts=20 +lon_0=-60 +x_0=1000 +y_0=2000", On::Ellipsoid,
       -180, 180, -89.75, 89.75, 1e-3, 1e-9},
      // Cassini's series drift from PROJ's (also a series) with the distance
      // from the central meridian: within a millimetre to 3 degrees.
      {"CAS", "CAS", 10, 45, 1000, 2000, 1, "+proj=cass +lat_0=45 +lon_0=10 +x_0=1000 +y_0=2000", On::Ellipsoid, 7,
       13, -89, 89, 1e-3, 1e-8, true},
      {"BON", "BON", 10, 30, 1000, 2000, 1, "+proj=bonne +lat_1=30 +lon_0=10 +x_0=1000 +y_0=2000", On::Ellipsoid,
       -180, 180, -90, 90, 1e-4, 1e-9, true},
      {"BON_south", "BON", -100, -60, 0, 0, 1, "+proj=bonne +lat_1=-60 +lon_0=-100", On::Ellipsoid, -180, 180, -90,
       90, 1e-4, 2e-9, true},
      // Up to 90 degrees from the central meridian, where the forward stops.
      {"PLC", "PLC", 140.25, 52.5, 1000, 2000, 1, "+proj=poly +lat_0=52.5 +lon_0=140.25 +x_0=1000 +y_0=2000",
       On::Ellipsoid, 50.25, 230.25, -90, 90, 1e-4, 1e-9, true},
      {"GRI", "GRI", -60, 0, 1000, 2000, 1, "+proj=vandg +lon_0=-60 +x_0=1000 +y_0=2000", On::AuthalicSphere, -180,
       180, -89, 89, 1e-5, 1e-8, true},
      // The near hemisphere of an oblique view; points PROJ refuses (the far
      // side) must be refused by ours too.
      {"ORT", "ORT", 140.25, -33, 1000, 2000, 1, "+proj=ortho +lat_0=-33 +lon_0=140.25 +x_0=1000 +y_0=2000",
       On::AuthalicSphere, -180, 180, -90, 90, 1e-5, 1e-8, true},
      // Robinson: our map interpolates the published table with Stirling's
      // quadratic, PROJ with cubic splines fitted to the same table: the
      // maps part by up to 9.8 km near 78 degrees (0.08 % of the map's
      // width), 0.1 degrees in the inverse. Our own interpolation is checked
      // exactly against the table in ProjectionReportedPointsTest.
      {"ROB", "ROB", 10, 0, 1000, 2000, 1, "+proj=robin +lon_0=10 +x_0=1000 +y_0=2000", On::RobinsonSphere, -180, 180,
       -89.75, 89.75, 10000, 0.1},
  };
  return all;
}

std::string surfaceText(const TGIS_Ellipsoid& e, On on) {
  std::string s = " +a=" + num(e.SemiMajor) + " +rf=" + num(1 / e.Flattening);
  if (on == On::AuthalicSphere) s += " +R_A";
  if (on == On::RobinsonSphere) s = " +R=" + num(e.SemiMajor * 0.9858 / 0.8487);
  return s;
}

class ProjectionLimits : public ::testing::TestWithParam<LimitCase> {
protected:
  void SetUp() override { initLists(); }
};

TEST_P(ProjectionLimits, GridToTheLimitsOnFiveEllipsoidsMatchesProj) {
  const LimitCase& c = GetParam();
  if (!haveProj()) GTEST_SKIP() << "PROJ (libproj-dev or proj-bin) not installed";
  constexpr int kSteps = 16;
  for (const Surface& s : kSurfaces) {
    SCOPED_TRACE(s.name);
    TGIS_ProjectionPtr prj = setUp(c.code, s.datum, c.cm, c.ol, c.fe, c.fn, c.k0);
    ASSERT_EQ(prj->getErrorMessage(), "");

    std::vector<std::array<double, 3>> pts;
    for (int i = 0; i <= kSteps; ++i)
      for (int j = 0; j <= kSteps; ++j)
        pts.push_back({c.lonMin + (c.lonMax - c.lonMin) * i / kSteps, c.latMin + (c.latMax - c.latMin) * j / kSteps,
                       0.0});
    for (auto& p : pts)
      if (p[0] > 180) p[0] -= 360;
    const auto ref = runProj(degreesPipeline(c.proj + surfaceText(*prj->getEllipsoid(), c.on)), pts, false);

    for (size_t i = 0; i < pts.size(); ++i) {
      const double lon = pts[i][0], lat = pts[i][1];
      const bool atPole = std::fabs(lat) > 89.99;
      if (!std::isfinite(ref[i][0])) {
        // PROJ has no coordinates for it: neither may we.
        EXPECT_NE(raisedMessage([&] { prj->Projected(geo(lon, lat)); }), "") << c.name << " at " << lon << ", " << lat;
        continue;
      }
      TGIS_Coordinate out;
      ASSERT_EQ(raisedMessage([&] { out = prj->Projected(geo(lon, lat)); }), "") << c.name << " at " << lon << ", " << lat;
      if (atPole && c.pointedPoles) {
        // All longitudes meet in one point: PROJ's iterations stop short of it
        // (by 25 m in x for Mollweide); ours is the point itself.
        EXPECT_NEAR(out.X, c.fe, 1e-6) << c.name << " x at " << lon << ", " << lat;
      } else {
        EXPECT_NEAR(out.X, ref[i][0], c.fwdTol) << c.name << " x at " << lon << ", " << lat;
      }
      EXPECT_NEAR(out.Y, ref[i][1], c.fwdTol) << c.name << " y at " << lon << ", " << lat;

      // Round trip, with no correction on the way back. At a pole several
      // inverses take the latitude as the arcsine of a number next to 1,
      // where a rounding of the northing moves it by its square root: up to
      // 3e-6 degrees (0.3 m along the meridian, none across it).
      const double latTol = atPole ? kPoleLatTolDeg : 1e-9;
      TGIS_Coordinate back;
      ASSERT_EQ(raisedMessage([&] { back = prj->Unprojected(out); }), "") << c.name << " back at " << lon << ", " << lat;
      EXPECT_EQ(prj->getErrorMessage().find("024"), std::string::npos)
          << c.name << " round trip corrected at " << lon << ", " << lat << ": " << prj->getErrorMessage();
      EXPECT_NEAR(back.Y / kDeg, lat, latTol) << c.name << " round trip lat at " << lon << ", " << lat;
      if (!atPole) {
        EXPECT_LE(lonDiffDeg(back.X / kDeg, lon), 1e-9) << c.name << " round trip lon at " << lon << ", " << lat;
      }

      // Our inverse of PROJ's coordinates.
      if (c.invTolDeg < 0) continue;
      TGIS_Coordinate g;
      ASSERT_EQ(raisedMessage([&] { g = prj->Unprojected(xy(ref[i][0], ref[i][1])); }), "")
          << c.name << " inverse at " << lon << ", " << lat;
      EXPECT_NEAR(g.Y / kDeg, lat, std::fmax(c.invTolDeg, latTol)) << c.name << " inverse lat at " << lon << ", " << lat;
      if (!atPole) {
        EXPECT_LE(lonDiffDeg(g.X / kDeg, lon), c.invTolDeg) << c.name << " inverse lon at " << lon << ", " << lat;
      }
    }
  }
}

// PROJ's transverse cylindrical equal-area is spherical only: spheres of
// three radii (ellipsoids of flattening 1e-12), all longitudes round the
// central meridian, those more than 90 degrees from it included.
TEST(ProjectionLimitsOnSpheres, TransverseEqualAreaAllRound) {
  initLists();
  if (!haveProj()) GTEST_SKIP() << "PROJ (libproj-dev or proj-bin) not installed";
  for (const double radius : {6371000.0, 6378388.0, 6356752.0}) {
    const std::string code = "CSTST-S" + std::to_string(static_cast<int>(radius));
    if (!EllipsoidList->FindEx(code)) EllipsoidList->AddEx(code, "test sphere", radius, 1e12);
    if (!DatumList->FindEx(code))
      DatumList->AddEx(TGIS_DatumType::gisDatumTypeDATUM3, code, "test sphere", code, 0, 0, 0, 0, 0, 0, -90, 90, -180,
                       180);
    for (const double k0 : {1.0, 0.5}) {
      SCOPED_TRACE(code + " k0 " + std::to_string(k0));
      TGIS_ProjectionPtr p = setUp("TCE", code.c_str(), -97.5, 20, 1000, 2000, k0);
      std::vector<std::array<double, 3>> pts;
      for (int i = 0; i <= 24; ++i)
        for (int j = 0; j <= 16; ++j) pts.push_back({-180.0 + 15 * i, -88.0 + 11 * j, 0.0});
      // On and next to the meridians 90 degrees from the central one, which
      // pass through the transverse poles.
      for (const double off : {90.0, 90 - 1e-7, 90 + 1e-7, -90.0, -90 + 1e-6})
        for (const double lat : {-60.0, -0.001, 0.0, 0.3, 45.0, 89.0})
          pts.push_back({off > 0 ? -97.5 + off : 262.5 + off, lat, 0.0});
      const auto ref = runProj(
          degreesPipeline("+proj=tcea +lat_0=20 +lon_0=-97.5 +x_0=1000 +y_0=2000 +k_0=" + num(k0) + " +R=" + num(radius)),
          pts, false);
      for (size_t i = 0; i < pts.size(); ++i) {
        const double lon = pts[i][0], lat = pts[i][1];
        ASSERT_TRUE(std::isfinite(ref[i][0])) << lon << ", " << lat;
        // The test sphere's flattening of 1e-12 moves points by micrometres.
        const TGIS_Coordinate out = p->Projected(geo(lon, lat));
        EXPECT_NEAR(out.X, ref[i][0], 1e-4) << "x at " << lon << ", " << lat;
        EXPECT_NEAR(out.Y, ref[i][1], 1e-4) << "y at " << lon << ", " << lat;
        const TGIS_Coordinate g = p->Unprojected(xy(ref[i][0], ref[i][1]));
        EXPECT_EQ(p->getErrorMessage(), "") << lon << ", " << lat;
        // At a transverse pole the scale is infinite one way: there the
        // easting saturates and the distance from the pole is the arc cosine
        // of a number next to 1, which turns a rounding of the easting into
        // its square root (3e-6 degrees within a degree of the pole).
        const double fromPole = std::fmin(lonDiffDeg(lon, -97.5 + 90), lonDiffDeg(lon, -97.5 - 90));
        const double tol = fromPole < 1 && std::fabs(lat) < 1 ? kPoleLatTolDeg : 1e-9;
        EXPECT_NEAR(g.Y / kDeg, lat, tol) << "inverse lat at " << lon << ", " << lat;
        // Longitudes as distances along the parallel: 1e-9 degrees is 0.1 mm.
        EXPECT_LE(lonDiffDeg(g.X / kDeg, lon) * std::cos(lat * kDeg), tol) << "inverse lon at " << lon << ", " << lat;
      }
    }
  }
}

// On the real ellipsoids (where PROJ has no formula) the transverse
// equal-area map goes all round and comes back, and keeps areas: the
// Jacobian of the forward is the ellipsoid's area element.
TEST(ProjectionLimitsOnSpheres, TransverseEqualAreaOnEllipsoidsRoundTrips) {
  initLists();
  for (const Surface& s : kSurfaces) {
    SCOPED_TRACE(s.name);
    TGIS_ProjectionPtr p = setUp("TCE", s.datum, 60, -30, 0, 0, 0.8);
    const TGIS_Ellipsoid& e = *p->getEllipsoid();
    // Across the meridian through the transverse poles the map is smooth (and
    // symmetric about it): a point on it lies midway between its neighbours
    // 1e-7 degrees to either side, although near the pole these are metres
    // apart in the stretched northings.
    for (const double lat : {-70.0, -10.0, 0.01, 0.5, 30.0, 85.0})
      for (const double side : {1.0, -1.0}) {
        const TGIS_Coordinate on = p->Projected(geo(60 + side * 90, lat));
        const TGIS_Coordinate west = p->Projected(geo(60 + side * (90 - 1e-7), lat));
        const TGIS_Coordinate east = p->Projected(geo(60 + side * (90 + 1e-7), lat));
        EXPECT_NEAR(on.X, (west.X + east.X) / 2, 1e-3) << side << " " << lat;
        EXPECT_NEAR(on.Y, (west.Y + east.Y) / 2, 1e-3) << side << " " << lat;
      }
    for (double lon = -179; lon <= 180; lon += 17)
      for (double lat = -87; lat <= 87; lat += 12) {
        const TGIS_Coordinate out = p->Projected(geo(lon, lat));
        const TGIS_Coordinate back = p->Unprojected(out);
        EXPECT_EQ(p->getErrorMessage(), "") << lon << ", " << lat;
        EXPECT_NEAR(back.Y / kDeg, lat, 1e-9) << lon << ", " << lat;
        EXPECT_LE(lonDiffDeg(back.X / kDeg, lon), 1e-9) << lon << ", " << lat;
        // Area element: |J| = M N cos(phi) (meridian and prime vertical radii).
        // Central differences over 1e-6 radians.
        const double h = 1e-6, hd = h / kDeg;
        const TGIS_Coordinate xe = p->Projected(geo(lon + hd, lat)), xw = p->Projected(geo(lon - hd, lat));
        const TGIS_Coordinate xn = p->Projected(geo(lon, lat + hd)), xs = p->Projected(geo(lon, lat - hd));
        const double j =
            std::fabs((xe.X - xw.X) * (xn.Y - xs.Y) - (xe.Y - xw.Y) * (xn.X - xs.X)) / (4 * h * h);
        const double phi = lat * kDeg, w = 1 - e.Eccentricity2 * std::sin(phi) * std::sin(phi);
        const double area = e.SemiMajor * (1 - e.Eccentricity2) / (w * std::sqrt(w)) * e.SemiMajor / std::sqrt(w) *
                            std::cos(phi);
        EXPECT_NEAR(j / area, 1, 1e-6) << lon << ", " << lat;
      }
  }
}

// UTM with zone 0 over the whole band it covers: each point in its own zone,
// as PROJ's UTM of that zone gives it.
TEST(ProjectionLimitsOnSpheres, UtmZoneZeroOverTheWorldOnFiveEllipsoids) {
  initLists();
  if (!haveProj()) GTEST_SKIP() << "PROJ (libproj-dev or proj-bin) not installed";
  for (const Surface& s : kSurfaces) {
    SCOPED_TRACE(s.name);
    auto p = make("UTM");
    p->setDatum(DatumList->FindEx(s.datum));
    const TGIS_Ellipsoid& e = *p->getEllipsoid();
    for (double lon = -179.75; lon < 180; lon += 7.3)
      for (const double lat : {-80.5, -61.2, -20.0, -0.5, 0.0, 33.3, 61.0, 75.0, 84.5}) {
        double lam = lon * kDeg;
        if (lam < 0) lam += 2 * gis_cs::kPi;
        const int zone = TGIS_ProjectionUTM::calculateZone(lam, lat * kDeg);
        std::string op = "+proj=utm +zone=" + std::to_string(std::abs(zone)) + " +a=" + num(e.SemiMajor) +
                         " +rf=" + num(1 / e.Flattening);
        if (zone < 0) op += " +south";
        const auto ref = runProj(degreesPipeline(op), {{lon, lat, 0.0}}, false)[0];
        TGIS_Coordinate out;
        ASSERT_EQ(raisedMessage([&] { out = p->Projected(geo(lon, lat)); }), "") << lon << ", " << lat;
        // The Norway and Svalbard zones reach up to 9 degrees from their
        // central meridians, where the eighth-order series stays within a
        // millimetre of PROJ's exact formulas (1e-5 m within 3.5 degrees).
        const int z = std::abs(zone);
        const double cm = z <= 30 ? 6.0 * z + 177 : 6.0 * z - 183;
        const bool wide = lonDiffDeg(lon, cm) > 3.5;
        EXPECT_NEAR(out.X, ref[0], wide ? 1e-3 : 1e-5) << lon << ", " << lat;
        EXPECT_NEAR(out.Y, ref[1], wide ? 1e-3 : 1e-5) << lon << ", " << lat;
        // Back through a projection of that zone (inside the band: at its
        // very edge a rounding may put the latitude just outside).
        if (lat <= -80.5 || lat >= 84.5) continue;
        auto zoned = make("UTM");
        zoned->setDatum(DatumList->FindEx(s.datum));
        TGIS_ProjectionParams q;
        q.Zone = zone;
        zoned->SetUp(q);
        const TGIS_Coordinate back = zoned->Unprojected(xy(ref[0], ref[1]));
        EXPECT_NEAR(back.Y / kDeg, lat, wide ? 1e-8 : 1e-9) << lon << ", " << lat;
        EXPECT_LE(lonDiffDeg(back.X / kDeg, lon), wide ? 1e-8 : 1e-9) << lon << ", " << lat;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, ProjectionLimits, ::testing::ValuesIn(limitCases()),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

}  // namespace
