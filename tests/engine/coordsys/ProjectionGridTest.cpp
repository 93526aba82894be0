// Every projection against PROJ (cct) over a grid of points across its valid
// area, forward and inverse, and forward-then-inverse round trips.
//
// Tolerances follow the known differences between our formulas and PROJ's:
// the transverse Mercator is an eighth-order series (PROJ's is exact), the
// Robinson map interpolates its table by Stirling's formula (PROJ by cubic
// splines), Eckert IV, Wagner IV and VII round their constants, and PROJ's
// transverse cylindrical equal-area is spherical only (compared on a nearly
// spherical test ellipsoid). The meridian distance of the ellipsoidal maps
// (Cassini, sinusoidal, Bonne, polyconic) agrees with PROJ's to 10
// micrometres. ProjectionLimitsTest takes every map to its limits on five
// ellipsoids.

#include <cmath>
#include <string>
#include <vector>

#include "CoordsysTestSupport.h"

using namespace cstest;

namespace {

// One row of the grid table: the projection code and its parameters, the PROJ operation it is
// compared with, the rectangle of longitudes and latitudes that is sampled, and the tolerances for
// that map.
struct GridCase {
  const char* name;
  const char* code;
  TGIS_ProjectionParams params;  // angles in degrees here, converted below
  const char* proj;              // the PROJ operation, degrees in
  // Bounds of the sampled rectangle in degrees; grid() takes both edges, so the poles and the
  // rectangle's corner meridians are sampled whenever they are bounds.
  double lonMin, lonMax, latMin, latMax;
  // Applied separately to x and y, and to z for the geocentric case only.
  double fwdTol;      // metres
  double invTolDeg;   // degrees
  // When false the test ends after the forward comparison; every row in the table sets it true.
  bool compareInverse;
  // Looked up with DatumList->FindEx and passed to setDatum; "CSTST-SPH" exists only after
  // registerTestSphere has run.
  const char* datum;  // nullptr: WGS 84
  // Tolerance on our own forward-then-inverse round trip; only TMR-wide overrides it, with 5e-7,
  // because its points reach 9 degrees from the central meridian.
  double roundTripDeg = 1e-9;
};

// Lets GoogleTest print a failing parameter as its name rather than as raw struct bytes.
void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

// Builds parameters with angles in degrees, in the order of the fields below; trailing arguments
// default to zero and the scale to one. LongitudeOfCenter and LatitudeOfCenter are not set and
// keep their values from construction.
TGIS_ProjectionParams deg(double cm, double ol, double fe, double fn, double sp1 = 0, double sp2 = 0,
                          double k0 = 1.0, double az = 0, double lon1 = 0, double lat1 = 0, double lon2 = 0,
                          double lat2 = 0, int zone = 0) {
  TGIS_ProjectionParams p;
  p.CentralMeridian = cm;
  p.OriginLatitude = ol;
  p.FalseEasting = fe;
  p.FalseNorthing = fn;
  p.StandardParallel_1 = sp1;
  p.StandardParallel_2 = sp2;
  p.ScaleFactor = k0;
  p.Azimuth = az;
  p.LongitudeOfPoint_1 = lon1;
  p.LatitudeOfPoint_1 = lat1;
  p.LongitudeOfPoint_2 = lon2;
  p.LatitudeOfPoint_2 = lat2;
  p.Zone = zone;
  return p;
}

// Only the zone is set; the table pairs a negative zone (utm(-33)) with PROJ's +south, so the sign
// selects the southern hemisphere.
TGIS_ProjectionParams utm(int zone) { return deg(0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, zone); }

// Works on a copy and converts every angle field, these two centre fields included, from degrees
// to radians; offsets, scale and zone are left alone, since SetUp receives the parameters in
// radians.
TGIS_ProjectionParams toRadians(TGIS_ProjectionParams p) {
  p.CentralMeridian *= kDeg;
  p.OriginLatitude *= kDeg;
  p.StandardParallel_1 *= kDeg;
  p.StandardParallel_2 *= kDeg;
  p.Azimuth *= kDeg;
  p.LongitudeOfPoint_1 *= kDeg;
  p.LatitudeOfPoint_1 *= kDeg;
  p.LongitudeOfPoint_2 *= kDeg;
  p.LatitudeOfPoint_2 *= kDeg;
  p.LongitudeOfCenter *= kDeg;
  p.LatitudeOfCenter *= kDeg;
  return p;
}

// A function-local static, so the table is built once, on the first call made by
// INSTANTIATE_TEST_SUITE_P, and the returned reference stays valid for the whole run.
const std::vector<GridCase>& cases() {
  static const std::vector<GridCase> all = {
      {"GEC", "GEC", deg(0, 0, 0, 0), "+proj=cart +ellps=WGS84", -180, 180, -90, 90, 1e-6, 1e-8, true, nullptr},
      {"TMR", "TMR", deg(9, 10, 500000, 100000, 0, 0, 0.9996),
       "+proj=tmerc +lat_0=10 +lon_0=9 +k_0=0.9996 +x_0=500000 +y_0=100000 +ellps=WGS84", 6, 12, -80, 80, 1e-5,
       1e-9, true, nullptr},
      // Outside its zone the series drifts from PROJ's exact formulas: 1 cm
      // at 9 degrees from the central meridian.
      {"TMR-wide", "TMR", deg(9, 10, 500000, 100000, 0, 0, 0.9996),
       "+proj=tmerc +lat_0=10 +lon_0=9 +k_0=0.9996 +x_0=500000 +y_0=100000 +ellps=WGS84", 0, 18, -80, 80, 1e-2,
       5e-7, true, nullptr, 5e-7},
      {"TMR-near", "TMR", deg(-75, 0, 0, 0, 0, 0, 1.0),
       "+proj=tmerc +lat_0=0 +lon_0=-75 +k_0=1 +x_0=0 +y_0=0 +ellps=WGS84", -78, -72, -80, 80, 1e-5, 1e-10, true,
       nullptr},
      {"UTM-32N", "UTM", utm(32), "+proj=utm +zone=32 +ellps=WGS84", 6, 12, 0, 84, 1e-5, 1e-10, true, nullptr},
      {"UTM-33S", "UTM", utm(-33), "+proj=utm +zone=33 +south +ellps=WGS84", 12, 18, -80, -0.5, 1e-5, 1e-10, true,
       nullptr},
      {"UTM-60N", "UTM", utm(60), "+proj=utm +zone=60 +ellps=WGS84", 174, 180, 0, 80, 1e-5, 1e-10, true, nullptr},
      {"MER", "MER", deg(10, 20, 1000, 2000),
       "+proj=merc +lat_ts=20 +lon_0=10 +x_0=1000 +y_0=2000 +ellps=WGS84", -160, 180, -85, 85, 1e-3, 1e-9, true,
       nullptr},
      {"MIL", "MIL", deg(10, 0, 1000, 2000), "+proj=mill +lon_0=10 +x_0=1000 +y_0=2000 +ellps=WGS84 +R_A", -160,
       180, -90, 90, 1e-5, 1e-9, true, nullptr},
      {"CEA", "CEA", deg(-20, 30, 1000, 2000),
       "+proj=cea +lat_ts=30 +lon_0=-20 +x_0=1000 +y_0=2000 +ellps=WGS84", -180, 150, -89, 89, 1e-3, 2e-8, true,
       nullptr},
      {"EQC", "EQC", deg(15, 30, 1000, 2000),
       "+proj=eqc +lat_ts=30 +lat_0=0 +lon_0=15 +x_0=1000 +y_0=2000 +ellps=WGS84 +R_A", -160, 180, -90, 90, 1e-5,
       1e-9, true, nullptr},
      {"CAS", "CAS", deg(10, 45, 1000, 2000), "+proj=cass +lat_0=45 +lon_0=10 +x_0=1000 +y_0=2000 +ellps=WGS84",
       8.5, 11.5, 30, 60, 1e-4, 1e-8, true, nullptr},
      // Our inverse is corrected through the forward series, so it stays
      // exact away from the central meridian too.
      {"CAS-wide", "CAS", deg(10, 45, 1000, 2000), "+proj=cass +lat_0=45 +lon_0=10 +x_0=1000 +y_0=2000 +ellps=WGS84",
       6, 14, 30, 60, 1e-4, 3e-8, true, nullptr},
      // The test sphere's flattening of 1e-12 moves points by micrometres.
      {"TCE", "TCE", deg(10, 20, 1000, 2000, 0, 0, 1.0),
       "+proj=tcea +lat_0=20 +lon_0=10 +k_0=1 +x_0=1000 +y_0=2000 +R=6378137", -50, 70, -80, 80, 1e-4, 1e-9,
       true, "CSTST-SPH"},
      {"TCE-scaled", "TCE", deg(10, 20, 1000, 2000, 0, 0, 0.9),
       "+proj=tcea +lat_0=20 +lon_0=10 +k_0=0.9 +x_0=1000 +y_0=2000 +R=6378137", -30, 50, -80, 80, 1e-4, 1e-9,
       true, "CSTST-SPH"},
      {"ALB", "ALB", deg(-96, 23, 1000, 2000, 29.5, 45.5),
       "+proj=aea +lat_0=23 +lon_0=-96 +lat_1=29.5 +lat_2=45.5 +x_0=1000 +y_0=2000 +ellps=WGS84", -130, -60, 10,
       70, 1e-3, 1e-9, true, nullptr},
      {"LAM", "LAM", deg(3, 46.5, 700000, 6600000, 44, 49),
       "+proj=lcc +lat_0=46.5 +lon_0=3 +lat_1=44 +lat_2=49 +x_0=700000 +y_0=6600000 +ellps=WGS84", -10, 15, 35,
       60, 1e-3, 1e-9, true, nullptr},
      {"LAM-south", "LAM", deg(25, -35, 0, 0, -30, -40),
       "+proj=lcc +lat_0=-35 +lon_0=25 +lat_1=-30 +lat_2=-40 +ellps=WGS84", 0, 50, -60, -10, 1e-3, 1e-9, true,
       nullptr},
      {"POL-N", "POL", deg(-45, 70, 1000, 2000),
       "+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +x_0=1000 +y_0=2000 +ellps=WGS84", -180, 180, 1, 89, 1e-6,
       1e-9, true, nullptr},
      {"POL-N90", "POL", deg(0, 90, 0, 0), "+proj=stere +lat_0=90 +lat_ts=90 +lon_0=0 +ellps=WGS84", -180, 180, 1,
       89, 1e-6, 1e-9, true, nullptr},
      {"POL-S", "POL", deg(0, -71, 1000, 2000),
       "+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +x_0=1000 +y_0=2000 +ellps=WGS84", -180, 180, -89, -1, 1e-6,
       1e-9, true, nullptr},
      {"NZMG", "NZMG", deg(0, 0, 0, 0), "+proj=nzmg +ellps=intl", 166, 179, -47, -34, 1e-3, 1e-9, true, "GEO"},
      {"HOT", "HOT", deg(10, 45, 1000, 2000, 0, 0, 0.9996, 30),
       "+proj=omerc +lat_0=45 +lonc=10 +alpha=30 +k_0=0.9996 +x_0=1000 +y_0=2000 +ellps=WGS84", 0, 20, 35, 55,
       1e-6, 1e-9, true, nullptr},
      {"HOT-south", "HOT", deg(-60, -30, 0, 0, 0, 0, 1.0, -20),
       "+proj=omerc +lat_0=-30 +lonc=-60 +alpha=-20 +k_0=1 +ellps=WGS84", -70, -50, -40, -20, 1e-6, 1e-9, true,
       nullptr},
      {"HT2", "HT2", deg(0, 45, 1000, 2000, 0, 0, 0.9996, 0, 5, 40, 15, 50),
       "+proj=omerc +lat_0=45 +lon_1=5 +lat_1=40 +lon_2=15 +lat_2=50 +k_0=0.9996 +x_0=1000 +y_0=2000 "
       "+ellps=WGS84",
       0, 20, 35, 55, 1e-6, 1e-9, true, nullptr},
      {"HT2-south", "HT2", deg(0, -35, 0, 0, 0, 0, 1.0, 0, -60, -30, -50, -40),
       "+proj=omerc +lat_0=-35 +lon_1=-60 +lat_1=-30 +lon_2=-50 +lat_2=-40 +k_0=1 +ellps=WGS84", -65, -45, -45,
       -25, 1e-6, 1e-9, true, nullptr},
      // Stirling's quadratic against PROJ's cubic splines on the same table:
      // up to 9.8 km near 78 degrees (0.08 % of the map's width).
      {"ROB", "ROB", deg(10, 0, 1000, 2000), "+proj=robin +lon_0=10 +x_0=1000 +y_0=2000 +R=7408468.781194768", -180, 180,
       -89.75, 89.75, 10000, 0.1, true, nullptr},
      {"MOL", "MOL", deg(10, 0, 1000, 2000), "+proj=moll +lon_0=10 +x_0=1000 +y_0=2000 +ellps=WGS84 +R_A", -160,
       180, -89, 89, 1e-3, 1e-9, true, nullptr},
      // Its constants are rounded to seven decimals: 0.2 m at the poles.
      {"EC4", "EC4", deg(10, 0, 1000, 2000), "+proj=eck4 +lon_0=10 +x_0=1000 +y_0=2000 +ellps=WGS84 +R_A", -160,
       180, -85, 85, 0.2, 5e-5, true, nullptr},
      {"EC6", "EC6", deg(10, 0, 1000, 2000), "+proj=eck6 +lon_0=10 +x_0=1000 +y_0=2000 +ellps=WGS84 +R_A", -160,
       180, -89, 89, 1e-3, 1e-8, true, nullptr},
      // Its constants are rounded (0.8631, 1.56548): about 100 m.
      {"WA4", "WA4", deg(10, 0, 1000, 2000), "+proj=wag4 +lon_0=10 +x_0=1000 +y_0=2000 +ellps=WGS84 +R_A", -160,
       180, -85, 85, 100, 2e-3, true, nullptr},
      // PROJ has no inverse of Wagner VII; its constants are rounded too.
      {"WA7", "WA7", deg(10, 0, 1000, 2000), "+proj=wag7 +lon_0=10 +x_0=1000 +y_0=2000 +ellps=WGS84 +R_A", -160,
       180, -85, 85, 90, 2e-3, true, nullptr},
      {"SIN", "SIN", deg(10, 0, 1000, 2000), "+proj=sinu +lon_0=10 +x_0=1000 +y_0=2000 +ellps=WGS84", -160, 180,
       -85, 85, 1e-4, 1e-9, true, nullptr},
      {"GRI", "GRI", deg(10, 0, 1000, 2000), "+proj=vandg +lon_0=10 +x_0=1000 +y_0=2000 +ellps=WGS84 +R_A", -160,
       180, -80, 80, 1e-5, 1e-8, true, nullptr},
      {"ORT", "ORT", deg(10, 40, 1000, 2000), "+proj=ortho +lat_0=40 +lon_0=10 +x_0=1000 +y_0=2000 +ellps=WGS84 +R_A",
       -40, 60, 0, 89, 1e-5, 1e-8, true, nullptr},
      {"ORT-polar", "ORT", deg(0, 90, 0, 0), "+proj=ortho +lat_0=90 +lon_0=0 +ellps=WGS84 +R_A", -179, 179, 5, 89,
       1e-5, 1e-8, true, nullptr},
      {"BON", "BON", deg(10, 45, 1000, 2000), "+proj=bonne +lat_1=45 +lon_0=10 +x_0=1000 +y_0=2000 +ellps=WGS84",
       -100, 120, -80, 85, 1e-4, 1e-9, true, nullptr},
      {"BON-south", "BON", deg(10, -30, 0, 0), "+proj=bonne +lat_1=-30 +lon_0=10 +ellps=WGS84", -100, 120, -85, 80,
       1e-4, 1e-9, true, nullptr},
      {"PLC", "PLC", deg(-90, 0, 1000, 2000), "+proj=poly +lat_0=0 +lon_0=-90 +x_0=1000 +y_0=2000 +ellps=WGS84",
       -120, -60, -70, 70, 1e-4, 1e-9, true, nullptr},
      {"PLC-origin", "PLC", deg(-90, 30, 1000, 2000), "+proj=poly +lat_0=30 +lon_0=-90 +x_0=1000 +y_0=2000 +ellps=WGS84",
       -120, -60, -35, 70, 1e-4, 1e-9, true, nullptr},
  };
  return all;
}

// A nearly spherical datum for the spherical-only PROJ transverse cylindrical
// equal-area.
void registerTestSphere() {
  // Each TCE case calls this, so both registrations are guarded to avoid adding the same code
  // twice; the last argument is the inverse flattening, giving the flattening of 1e-12 mentioned
  // at the TCE rows.
  if (!EllipsoidList->FindEx("CSTST")) EllipsoidList->AddEx("CSTST", "test sphere", 6378137.0, 1e12);
  // The datum has zero shifts and a validity area covering the whole globe, so it only ties the
  // test ellipsoid to a datum code.
  if (!DatumList->FindEx("CSTST-SPH"))
    DatumList->AddEx(TGIS_DatumType::gisDatumTypeDATUM3, "CSTST-SPH", "test sphere", "CSTST", 0, 0, 0, 0, 0, 0,
                     -90, 90, -180, 180);
}

std::vector<std::array<double, 3>> grid(const GridCase& c) {
  constexpr int kSteps = 12;
  std::vector<std::array<double, 3>> pts;
  for (int i = 0; i <= kSteps; ++i)
    for (int j = 0; j <= kSteps; ++j) {
      const double lon = c.lonMin + (c.lonMax - c.lonMin) * i / kSteps;
      const double lat = c.latMin + (c.latMax - c.latMin) * j / kSteps;
      // Only the geocentric case gets heights, 100 m per latitude step (0 to 1200 m), so PROJ's
      // cart checks the height term too; every other map gets zero.
      pts.push_back({lon, lat, std::string(c.code) == "GEC" ? 100.0 * j : 0.0});
    }
  return pts;
}

// SetUp calls initLists before each case, so EllipsoidList and DatumList are filled before the
// test looks anything up.
class ProjectionGrid : public ::testing::TestWithParam<GridCase> {
protected:
  void SetUp() override { initLists(); }
};

TEST_P(ProjectionGrid, MatchesProjAndRoundTrips) {
  const GridCase& c = GetParam();
  // The test sphere must be registered before the datum lookup below, which finds "CSTST-SPH" by
  // name.
  if (std::string(c.code) == "TCE") registerTestSphere();
  TGIS_ProjectionPtr prj = make(c.code);
  ASSERT_TRUE(prj);
  if (c.datum) prj->setDatum(DatumList->FindEx(c.datum));
  // The datum is set before SetUp receives the parameters, converted to radians.
  prj->SetUp(toRadians(c.params));

  const auto pts = grid(c);
  // Our forward results are kept for the comparison with PROJ further down; the round trips run
  // before the PROJ check, so they still run when PROJ is missing.
  std::vector<std::array<double, 3>> ours(pts.size());
  for (size_t i = 0; i < pts.size(); ++i) {
    TGIS_Coordinate in;
    in.X = pts[i][0] * kDeg;
    in.Y = pts[i][1] * kDeg;
    in.Z = pts[i][2];
    const TGIS_Coordinate out = prj->Projected(in);
    ours[i] = {out.X, out.Y, out.Z};
    // Round trip.
    const TGIS_Coordinate back = prj->Unprojected(out);
    const double rtTol = c.roundTripDeg;
    EXPECT_NEAR(back.Y / kDeg, pts[i][1], rtTol) << c.name << " round trip lat at " << pts[i][0] << ", " << pts[i][1];
    // Within 0.1 degrees of a pole the longitude barely affects the position, so only the latitude
    // is checked there; GEC, MIL, EQC and the GRI-like rows with latitude bounds of plus or minus
    // 90 hit this case.
    if (std::fabs(pts[i][1]) < 89.9) {
      EXPECT_LE(lonDiffDeg(back.X / kDeg, pts[i][0]), rtTol)
          << c.name << " round trip lon at " << pts[i][0] << ", " << pts[i][1];
    }
  }

  // Skipping here keeps the round-trip results above; only the comparisons with PROJ depend on it.
  if (!haveProj()) GTEST_SKIP() << "PROJ (libproj-dev or proj-bin) not installed";
  // ref is index-aligned with pts, one PROJ output per grid point.
  const auto ref = runProj(degreesPipeline(c.proj), pts, false);
  for (size_t i = 0; i < pts.size(); ++i) {
    // ASSERT stops at the first point where PROJ gives no finite coordinates, so that no
    // comparisons are made against NaN.
    ASSERT_TRUE(std::isfinite(ref[i][0])) << c.name << " PROJ failed at " << pts[i][0] << ", " << pts[i][1];
    EXPECT_NEAR(ours[i][0], ref[i][0], c.fwdTol) << c.name << " x at " << pts[i][0] << ", " << pts[i][1];
    EXPECT_NEAR(ours[i][1], ref[i][1], c.fwdTol) << c.name << " y at " << pts[i][0] << ", " << pts[i][1];
    // Only the geocentric map has a meaningful third coordinate to compare.
    if (std::string(c.code) == "GEC") {
      EXPECT_NEAR(ours[i][2], ref[i][2], c.fwdTol);
    }
  }
  if (!c.compareInverse) return;

  // Our inverse of PROJ's projected points gives back the grid.
  for (size_t i = 0; i < pts.size(); ++i) {
    // Feeds PROJ's projected coordinates to our inverse, which checks our inverse independently of
    // our own forward series; PROJ's z passes through unchanged.
    TGIS_Coordinate in;
    in.X = ref[i][0];
    in.Y = ref[i][1];
    in.Z = ref[i][2];
    const TGIS_Coordinate g = prj->Unprojected(in);
    // Tolerances vary widely by map: 1e-10 degrees for UTM, but 0.1 degrees for Robinson, where
    // the two interpolations of the table differ by kilometres.
    EXPECT_NEAR(g.Y / kDeg, pts[i][1], c.invTolDeg) << c.name << " inverse lat at " << pts[i][0] << ", "
                                                    << pts[i][1];
    if (std::fabs(pts[i][1]) < 89.9) {
      EXPECT_LE(lonDiffDeg(g.X / kDeg, pts[i][0]), c.invTolDeg)
          << c.name << " inverse lon at " << pts[i][0] << ", " << pts[i][1];
    }
  }
}

// Instantiates one test per table row; the name generator turns '-' into '_' because GoogleTest
// parameter names may contain only letters, digits and underscores, so "TMR-wide" becomes
// "TMR_wide".
INSTANTIATE_TEST_SUITE_P(AllProjections, ProjectionGrid, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<GridCase>& info) {
                           std::string n = info.param.name;

                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
