// Edge cases of the projection classes: corrections and their warnings,
// the UTM zones and hemispheres, bounded iterations, and hostile input that
// must end in a result or an exception, never a hang or a crash.

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CoordsysTestSupport.h"

using namespace cstest;

namespace {

TGIS_Coordinate pt(double x, double y, double z = 0) {
  TGIS_Coordinate c;
  c.X = x;
  c.Y = y;
  c.Z = z;
  return c;
}

TGIS_Coordinate deg(double lon, double lat) { return pt(lon * kDeg, lat * kDeg); }

class ProjectionEdges : public CoordsysTest {};

TGIS_ProjectionPtr utm(int zone) {
  auto p = make("UTM");
  TGIS_ProjectionParams q;
  q.Zone = zone;
  p->SetUp(q);
  return p;
}

// ------------------------------------------------------------------- UTM

TEST_F(ProjectionEdges, UtmZoneZeroLetsEachPointChooseItsZoneAndNoInverseBias) {
  auto p = utm(0);
  const TGIS_Coordinate x = p->Projected(deg(10, 50));
  EXPECT_EQ(p->Zone, 0);  // a conversion never changes the projection
  EXPECT_NEAR(x.X, 571666.45, 0.01);
  EXPECT_NEAR(x.Y, 5539109.82, 0.01);
  auto z32 = utm(32);
  const TGIS_Coordinate g = z32->Unprojected(x);
  EXPECT_NEAR(g.X / kDeg, 10, 1e-10);  // exactly back, no offset east
  EXPECT_NEAR(g.Y / kDeg, 50, 1e-10);
  // (15, 45) lies in zone 33 and (9, 45) in zone 32: each point is projected
  // in its own zone, in either order.
  struct Own {
    double lon;
    int zone;
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const Own& o : {Own{15, 33}, Own{9, 32}, Own{-75, 18}, Own{20, 34}}) {
      const TGIS_Coordinate own = p->Projected(deg(o.lon, 45));
      const TGIS_Coordinate ref = utm(o.zone)->Projected(deg(o.lon, 45));
      EXPECT_EQ(own.X, ref.X) << o.lon;
      EXPECT_EQ(own.Y, ref.Y) << o.lon;
    }
  }
  EXPECT_EQ(p->Zone, 0);
  // A fixed zone still refuses points too far from it.
  EXPECT_EQ(raisedMessage([&] { z32->Projected(deg(20, 50)); }).substr(0, 4), "0225");
}

TEST_F(ProjectionEdges, UtmZonesOfNorwayAndSvalbard) {
  struct Case {
    double lon, lat;
    int zone;
  };
  for (const Case& c : {Case{2.5, 61, 32}, Case{1, 61, 31}, Case{5, 75, 31}, Case{15, 75, 33}, Case{25, 75, 35},
                        Case{35, 75, 37}, Case{10, 50, 32}, Case{-177, 10, 1}, Case{179, 10, 60},
                        Case{15, -30, -33}}) {
    double lam = c.lon * kDeg;
    if (lam < 0) lam += gis_cs::kTwoPi;
    EXPECT_EQ(TGIS_ProjectionUTM::calculateZone(lam, c.lat * kDeg), c.zone) << c.lon << " " << c.lat;
  }
}

TEST_F(ProjectionEdges, UtmHemisphereFollowsTheZone) {
  // A southern point in a southern zone goes and comes back in the south.
  auto south = utm(-33);
  const TGIS_Coordinate s = south->Projected(deg(15, -10));
  EXPECT_NEAR(s.Y, 10000000 - 0.9996 * 1105854.83, 0.01);  // meridian arc of 10 degrees
  const TGIS_Coordinate back = south->Unprojected(s);
  EXPECT_NEAR(back.Y / kDeg, -10, 1e-10);
  EXPECT_NEAR(back.X / kDeg, 15, 1e-10);

  // A southern point in a northern zone is out of the zone: it raises
  // instead of coming back as a northern latitude.
  auto north = utm(33);
  EXPECT_EQ(raisedMessage([&] { north->Projected(deg(15, -10)); }).substr(0, 4), "0225");

  // Zone 0 takes the hemisphere of each point.
  auto any = utm(0);
  const TGIS_Coordinate f = any->Projected(deg(15, -10));
  EXPECT_EQ(f.Y, s.Y);
  EXPECT_EQ(f.X, s.X);
  EXPECT_EQ(any->Zone, 0);
}

TEST_F(ProjectionEdges, UtmLimits) {
  auto p = utm(32);
  EXPECT_EQ(raisedMessage([&] { p->Projected(deg(10, 85)); }).substr(0, 4), "0210");
  EXPECT_EQ(raisedMessage([&] { p->Projected(pt(7, 0.5)); }).substr(0, 4), "0211");
  EXPECT_EQ(raisedMessage([&] { p->Unprojected(pt(50000, 100)); }).substr(0, 4), "0215");
  EXPECT_EQ(raisedMessage([&] { p->Unprojected(pt(500000, -1)); }).substr(0, 4), "0216");
  auto s = utm(-33);
  // A northing that maps beyond 80.5 degrees south.
  EXPECT_EQ(raisedMessage([&] { s->Unprojected(pt(500000, 10000000 - 9000000)); }).substr(0, 4), "0225");
  // Zone 0 inverts in the zone of the central meridian 177 E.
  auto z0 = utm(0);
  EXPECT_NEAR(z0->Unprojected(pt(500000, 1000)).X / kDeg, 177, 1e-9);
}

TEST_F(ProjectionEdges, UtmEdgeZonesWrapAcrossTheAntimeridian) {
  auto p = utm(60);
  const TGIS_Coordinate x = p->Projected(deg(-179.5, 10));  // 3.5 degrees east of 177 E
  const TGIS_Coordinate g = p->Unprojected(x);
  EXPECT_NEAR(g.X / kDeg, -179.5, 1e-9);
}

// -------------------------------------------------------------------- TMR

TEST_F(ProjectionEdges, TransverseMercatorCorrections) {
  auto p = make("TMR");
  p->SetUp(0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(p->ScaleFactor, 3.0);
  EXPECT_EQ(p->getErrorMessage(), "0248 Scale factor out of scope - corrected.");
  p->SetUp(0.2, 0.3, 1000, 2000, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(p->getErrorMessage(), "");

  p->Projected(pt(0.2 + 10 * kDeg, 0.5));
  EXPECT_EQ(p->getErrorMessage(), "0236 Result will be distorted for current parameters");
  const TGIS_Coordinate far = p->Projected(pt(0.2 + 100 * kDeg, 0.5));
  EXPECT_NE(p->getErrorMessage().find("0241"), std::string::npos);
  const TGIS_Coordinate at90 = p->Projected(pt(0.2 + 90 * kDeg, 0.5));
  EXPECT_EQ(far.X, at90.X);

  const TGIS_Coordinate origin = p->Unprojected(pt(1000, 2000));
  EXPECT_NEAR(origin.X, 0.2, 1e-12);
  EXPECT_NEAR(origin.Y, 0.3, 1e-12);
  EXPECT_EQ(raisedMessage([&] { p->Unprojected(pt(1000 + p->EastingRange + 1, 2000)); }).substr(0, 4), "0215");
}

// ------------------------------------------------- corrections by class

TEST_F(ProjectionEdges, ParameterCorrections) {
  auto lam = make("LAM");
  lam->SetUp(0, 0.5, 0, 0, 1.56, 0.9, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_DOUBLE_EQ(lam->StandardParallel_1, 1.5533430342749532);
  EXPECT_EQ(lam->getErrorMessage(), "0246 First standard parallel out of scope - corrected.");
  auto alb = make("ALB");
  alb->SetUp(0, 0.5, 0, 0, 1.56, 0.9, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_DOUBLE_EQ(alb->StandardParallel_1, 1.56);
  alb->SetUp(4.0, 0.5, 0, 0, 0.6, 0.9, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_DOUBLE_EQ(alb->CentralMeridian, 4.0 - gis_cs::kTwoPi);
  alb->SetUp(-4.0, 0.5, 0, 0, 0.6, 0.9, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_DOUBLE_EQ(alb->CentralMeridian, gis_cs::kPi);  // below -pi becomes pi

  auto mil = make("MIL");
  mil->SetUp(-4.0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(mil->getErrorMessage(), "0245 Standard meridian out of scope - corrected.");
  auto rob = make("ROB");
  rob->SetUp(-4.0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_DOUBLE_EQ(rob->CentralMeridian, -gis_cs::kPi);

  auto mer = make("MER");
  mer->SetUp(4.0, 95 * kDeg, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_DOUBLE_EQ(mer->OriginLatitude, 1.5664330036649108);
  EXPECT_DOUBLE_EQ(mer->CentralMeridian, 4.0 - gis_cs::kTwoPi);
  mer->SetUp(0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(mer->ScaleFactor, 1.0);

  // A transverse equal-area scale factor of zero has no meaning.
  auto tce = make("TCE");
  tce->SetUp(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(tce->ScaleFactor, 1.0);
  EXPECT_EQ(tce->getErrorMessage(), "0248 Scale factor out of scope - corrected.");
  tce->SetUp(0, 0, 0, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0, 0, 0);
  const TGIS_Coordinate half = tce->Projected(deg(10, 20));
  tce->SetUp(0, 0, 0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 0, 0, 0);
  const TGIS_Coordinate one = tce->Projected(deg(10, 20));
  EXPECT_NEAR(half.X, 2 * one.X, 1e-6);
  EXPECT_NEAR(half.Y, one.Y / 2, 1e-6);
}

TEST_F(ProjectionEdges, CoordinateCorrections) {
  auto mer = make("MER");
  const TGIS_Coordinate pole = mer->Projected(deg(0, 90));
  EXPECT_EQ(mer->getErrorMessage(), "0240 Latitude out of scope - corrected.");
  EXPECT_NEAR(mer->Unprojected(pole).Y, 1.5664330036649108, 1e-12);
  EXPECT_EQ(mer->getErrorMessage(), "");

  auto pol = make("POL");
  pol->SetUp(0, -70 * kDeg, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  const TGIS_Coordinate northern = pol->Projected(deg(20, 10));
  EXPECT_EQ(pol->getErrorMessage(), "0240 Latitude out of scope - corrected.");
  const TGIS_Coordinate equator = pol->Projected(deg(20, 0));
  EXPECT_EQ(northern.X, equator.X);
  pol->SetUp(0, -70 * kDeg, 1000, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  const TGIS_Coordinate g = pol->Unprojected(pol->Projected(pt(0.5, -1.2)));
  EXPECT_NEAR(g.X, 0.5, 1e-12);
  EXPECT_NEAR(g.Y, -1.2, 1e-12);

  auto plc = make("PLC");
  plc->SetUp(170 * kDeg, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  const TGIS_Coordinate clamped = plc->Projected(deg(-90, 30));  // 100 degrees east
  EXPECT_EQ(plc->getErrorMessage(), "0241 Longitude out of scope - corrected.");
  const TGIS_Coordinate at90 = plc->Projected(deg(-100, 30));
  EXPECT_EQ(clamped.X, at90.X);
  plc->Projected(deg(-170, 30));  // 20 degrees east after the reduction
  EXPECT_EQ(plc->getErrorMessage(), "");

  auto cas = make("CAS");
  cas->Unprojected(cas->Projected(deg(5, 40)));
  EXPECT_EQ(cas->getErrorMessage(), "0241 Longitude out of scope - corrected.");
  cas->Unprojected(cas->Projected(deg(3, 40)));
  EXPECT_EQ(cas->getErrorMessage(), "");

  auto gri = make("GRI");
  const TGIS_Coordinate edge = gri->Projected(deg(180, 0));
  gri->Unprojected(pt(edge.X + 0.005, 0));
  EXPECT_EQ(gri->getErrorMessage(), "");
  gri->Unprojected(pt(edge.X + 0.02, 0));
  EXPECT_EQ(gri->getErrorMessage(), "0243 Easting out of scope - corrected.");

  auto ged = make("GED");
  EXPECT_EQ(ged->Projected(pt(7, 3)).X, 7);
  EXPECT_EQ(ged->getErrorMessage(), "");
}

TEST_F(ProjectionEdges, SpecialPoints) {
  auto gec = make("GEC");
  EXPECT_DOUBLE_EQ(gec->Projected(pt(0, 0)).X, 6378137);
  EXPECT_EQ(raisedMessage([&] { gec->Projected(pt(0, 2)); }).substr(0, 4), "0210");

  auto nz = make("NZMG");
  const TGIS_Coordinate o = nz->Projected(deg(173, -41));
  EXPECT_NEAR(o.X, 2510000, 1e-6);
  EXPECT_NEAR(o.Y, 6023150, 1e-6);
  const TGIS_Coordinate g = nz->Unprojected(nz->Projected(pt(174.76 * kDeg, -36.85 * kDeg, 12)));
  EXPECT_NEAR(g.X, 174.76 * kDeg, 1e-9);
  EXPECT_NEAR(g.Y, -36.85 * kDeg, 1e-9);
  EXPECT_EQ(g.Z, 12);

  auto alb = make("ALB");
  const TGIS_Coordinate a = alb->Projected(pt(0.1, 0.8));
  EXPECT_NEAR(a.X, 443107.48, 0.01);
  EXPECT_NEAR(a.Y, 108948.48, 0.01);

  auto lam = make("LAM");
  const TGIS_Coordinate apex = lam->Projected(pt(0, gis_cs::kHalfPi));
  const TGIS_Coordinate origin = lam->Projected(pt(0, gis_cs::kPi / 4));
  EXPECT_NEAR(apex.X, 0, 1e-6);
  EXPECT_GT(apex.Y, origin.Y);
  // The pole opposite the apex is at infinity: corrected, with a warning.
  const TGIS_Coordinate far = lam->Projected(pt(0, -gis_cs::kHalfPi));
  EXPECT_EQ(lam->getErrorMessage(), "0240 Latitude out of scope - corrected.");
  EXPECT_TRUE(std::isfinite(far.X) && std::isfinite(far.Y));

  auto rob = make("ROB");
  const double a0 = rob->getEllipsoid()->SemiMajor;
  EXPECT_NEAR(rob->Projected(deg(90, 0)).X, a0 * 0.9858 * gis_cs::kHalfPi, 1e-6);
  const TGIS_Coordinate top = rob->Projected(deg(30, 89.75));
  EXPECT_NEAR(rob->Unprojected(top).Y / kDeg, 89.75, 1e-6);

  auto wa7 = make("WA7");
  const TGIS_Coordinate w = wa7->Unprojected(pt(0, 0));
  EXPECT_EQ(w.X, 0);
  EXPECT_EQ(w.Y, 0);
  // Its map reaches past the other world maps' band near the poles.
  const TGIS_Coordinate corner = wa7->Projected(deg(179, 89));
  const TGIS_Coordinate back = wa7->Unprojected(corner);
  EXPECT_NEAR(back.Y / kDeg, 89, 1e-9);
  EXPECT_EQ(wa7->getErrorMessage(), "");

  auto mol = make("MOL");
  const TGIS_Coordinate mp = mol->Projected(deg(0, 90));
  EXPECT_NEAR(mp.Y, std::sqrt(2.0) * 6371007.18, 1.0);

  auto hot = make("HOT");
  const TGIS_Coordinate c = hot->Projected(pt(0, gis_cs::kPi / 4));
  EXPECT_NEAR(c.X, 0, 1e-6);
  EXPECT_NEAR(c.Y, 0, 1e-6);
  const TGIS_Coordinate hp = hot->Projected(pt(0.3, gis_cs::kHalfPi));
  EXPECT_TRUE(std::isfinite(hp.X) && std::isfinite(hp.Y));

  // A polar orthographic view gives back longitudes beyond 90 degrees from
  // its central meridian.
  auto ort = make("ORT");
  ort->SetUp(0, gis_cs::kHalfPi, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  const TGIS_Coordinate op = ort->Unprojected(ort->Projected(deg(120, 60)));
  EXPECT_NEAR(op.X / kDeg, 120, 1e-9);
  EXPECT_NEAR(op.Y / kDeg, 60, 1e-9);
  EXPECT_NEAR(ort->Unprojected(pt(0, 0)).Y, gis_cs::kHalfPi, 1e-15);
}

TEST_F(ProjectionEdges, InversesThatCannotConvergeReportIt) {
  // Points of the New Zealand grid far outside the country: the Newton
  // steps either settle (the grid's series only hold near the country, so
  // the point is what the polynomials give) or the inverse says it cannot
  // solve; it never hands back (0, 0) as if it had.
  auto nz = make("NZMG");
  int refused = 0;
  for (double dx = -6e7; dx <= 6e7; dx += 1e7)
    for (double dy = -6e7; dy <= 6e7; dy += 1e7) {
      try {
        const TGIS_Coordinate g = nz->Unprojected(pt(2510000 + dx, 6023150 + dy));
        EXPECT_TRUE(std::isfinite(g.X) && std::isfinite(g.Y));
        EXPECT_FALSE(g.X == 0 && g.Y == 0);
      } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, 4), "0235");
        ++refused;
      }
    }
  EXPECT_GT(refused, 0);
  // A polyconic point the series cannot reach.
  auto plc = make("PLC");
  const std::string m = raisedMessage([&] { plc->Unprojected(pt(19e6, 15e6)); });
  EXPECT_TRUE(m.empty() || m.substr(0, 4) == "0235") << m;
}

TEST_F(ProjectionEdges, ClassParticulars) {
  // Miller: the pole has a finite northing, and inverts to the pole.
  auto mil = make("MIL");
  const TGIS_Coordinate mp = mil->Projected(deg(0, 90));
  EXPECT_TRUE(std::isfinite(mp.Y));
  EXPECT_NEAR(mil->Unprojected(mp).Y, gis_cs::kHalfPi, 1e-12);

  // CEA: with a positive central meridian the east side is one degree short.
  auto cea = dynamic_cast<TGIS_ProjectionCEA*>(make("CEA").release());
  std::unique_ptr<TGIS_ProjectionCEA> ceaOwner(cea);
  EXPECT_DOUBLE_EQ(cea->EastingMax, -cea->EastingMin);
  cea->SetUp(0.5, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_NEAR(-cea->EastingMin - cea->EastingMax, cea->getEllipsoid()->SemiMajor * kDeg, 1e-6);

  // EQC with origin latitude 0 is the plate carree of the authalic radius.
  auto eqc = make("EQC");
  const TGIS_Coordinate e = eqc->Projected(deg(90, 45));
  EXPECT_NEAR(e.X, 2 * e.Y, 1e-6);

  // Sinusoidal: the pole's northing returns the central meridian.
  auto sin = make("SIN");
  sin->SetUp(0.3, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  const TGIS_Coordinate sp = sin->Projected(deg(50, 90));
  EXPECT_NEAR(sin->Unprojected(pt(sp.X + 12345, sp.Y)).X, 0.3, 1e-12);

  // Wagner VII: on the central meridian the longitude is the central meridian.
  auto wa7 = make("WA7");
  wa7->SetUp(0.3, 0, 100, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_NEAR(wa7->Unprojected(pt(100, 3e6)).X, 0.3, 1e-12);

  // Eckert IV on the equator: x = 2 K1 dlam.
  auto ec4 = make("EC4");
  const TGIS_Coordinate q = ec4->Projected(deg(10, 0));
  EXPECT_NEAR(q.Y, 0, 1e-9);
  EXPECT_NEAR(ec4->Unprojected(q).X / kDeg, 10, 1e-9);

  // Bonne: the standard parallel on the central meridian is the false origin.
  auto bon = make("BON");
  bon->SetUp(0.2, gis_cs::kPi / 4, 500, 600, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  const TGIS_Coordinate b = bon->Projected(pt(0.2, gis_cs::kPi / 4));
  EXPECT_NEAR(b.X, 500, 1e-6);
  EXPECT_NEAR(b.Y, 600, 1e-6);
  bon->SetUp(0.2, gis_cs::kHalfPi, 500, 600, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  const TGIS_Coordinate bp = bon->Projected(pt(1.0, gis_cs::kHalfPi));
  EXPECT_EQ(bp.X, 500);
  EXPECT_EQ(bp.Y, 600);

  // Van der Grinten: the equator is true to scale, the poles at +-P.
  auto gri = make("GRI");
  const TGIS_Coordinate g90 = gri->Projected(deg(90, 0));
  const TGIS_Coordinate gp = gri->Projected(deg(0, 90));
  EXPECT_NEAR(gp.Y, 2 * g90.X, 1e-6);  // P = pi R, and R pi / 2 at 90 degrees
  const TGIS_Coordinate gs = gri->Projected(deg(-90, -30));
  EXPECT_LT(gs.X, 0);
  EXPECT_LT(gs.Y, 0);

  // Hotine: an azimuth of 0 leaves the central meridian as the origin's.
  auto hot = make("HOT");
  hot->SetUp(0.3, 0.8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  const TGIS_Coordinate h = hot->Unprojected(pt(0, 0));
  EXPECT_NEAR(h.X, 0.3, 1e-9);
  EXPECT_NEAR(h.Y, 0.8, 1e-9);

  // Two-point form: the second point's longitude follows the first across
  // the antimeridian.
  auto ht2 = make("HT2");
  ht2->SetUp(0, 0.7, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 0.6, -3, 0.8);
  EXPECT_NEAR(ht2->LongitudeOfPoint_2, -3 + gis_cs::kTwoPi, 1e-12);
}

// Every class that corrects (all but the identity, the geocentric, the
// grids that raise and the ones without corrections) moves out-of-range
// input to its limit and says so.
TEST_F(ProjectionEdges, OutOfRangeInputIsCorrectedWithAWarning) {
  const std::set<std::string> raising = {"GED", "GEC", "UTM", "HOT", "HT2", "NZMG"};
  for (int i = 0; i < ProjectionList->getCount(); ++i) {
    auto p = ProjectionList->getProjection(i)->CreateCopy();
    const std::string code = p->getCode();
    if (raising.count(code)) continue;
    try {
    const double limit = (code == "MER" || code == "ROB") ? 1.5664330036649108 : gis_cs::kHalfPi;
    const double lon = code == "POL" ? 0.1 : 0.2;
    const TGIS_Coordinate over = p->Projected(pt(lon, 2.0));
    EXPECT_NE(p->getErrorMessage().find("0240 Latitude out of scope - corrected."), std::string::npos) << code;
    const TGIS_Coordinate at = p->Projected(pt(lon, limit));
    EXPECT_EQ(over.X, at.X) << code;
    EXPECT_EQ(over.Y, at.Y) << code;
    if (code != "TMR") {
      p->Projected(pt(7.5, 0.3));
      EXPECT_NE(p->getErrorMessage().find("0241"), std::string::npos) << code;
    }
    if (code == "TMR") continue;  // its inverse raises instead
    if (code == "PLC") {
      // Its easting band reaches beyond its map: there the inverse has no
      // point to give and says so.
      EXPECT_EQ(raisedMessage([&] { p->Unprojected(pt(1e9, 1000)); }).substr(0, 4), "0235");
    } else {
      const TGIS_Coordinate e1 = p->Unprojected(pt(1e9, 1000));
      EXPECT_NE(p->getErrorMessage().find("0243 Easting out of scope - corrected."), std::string::npos) << code;
      const TGIS_Coordinate e2 = p->Unprojected(pt(2e9, 1000));
      EXPECT_EQ(e1.X, e2.X) << code;
      EXPECT_EQ(e1.Y, e2.Y) << code;
    }
    const TGIS_Coordinate n1 = p->Unprojected(pt(1000, -1e9));
    EXPECT_NE(p->getErrorMessage().find("0242 Northing out of scope - corrected."), std::string::npos) << code;
    const TGIS_Coordinate n2 = p->Unprojected(pt(1000, -2e9));
    EXPECT_EQ(n1.X, n2.X) << code;
    EXPECT_EQ(n1.Y, n2.Y) << code;
    } catch (const std::exception& e) {
      ADD_FAILURE() << code << ": " << e.what();
    }
  }
}

// -------------------------------------------------------- hostile input

TEST_F(ProjectionEdges, NonFiniteAndHugeInputNeverHangs) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> values = {nan, inf, -inf, 1e308, -1e308, 0.0, 1e-300, 7.0, -7.0};
  for (int i = 0; i < ProjectionList->getCount(); ++i) {
    auto p = ProjectionList->getProjection(i)->CreateCopy();
    const std::string code = p->getCode();
    for (double x : values)
      for (double y : values) {
        for (int dir = 0; dir < 2; ++dir) {
          try {
            const TGIS_Coordinate r = dir == 0 ? p->Projected(pt(x, y)) : p->Unprojected(pt(x, y));
            if (code != "GED") {
              EXPECT_TRUE(std::isfinite(r.X) && std::isfinite(r.Y))
                  << code << (dir ? " inverse " : " forward ") << x << " " << y;
            }
          } catch (const std::exception&) {
            // A clear error is fine.
          }
        }
      }
  }
}

TEST_F(ProjectionEdges, RandomSetUpsAndPointsEndCleanly) {
  std::mt19937_64 rng(20261212);
  std::uniform_real_distribution<double> angle(-7, 7), metres(-3e7, 3e7), scale(-1, 4);
  std::uniform_int_distribution<int> zone(-70, 70);
  for (int i = 0; i < ProjectionList->getCount(); ++i) {
    auto p = ProjectionList->getProjection(i)->CreateCopy();
    for (int k = 0; k < 60; ++k) {
      TGIS_ProjectionParams q;
      q.CentralMeridian = angle(rng);
      q.OriginLatitude = angle(rng) / 3;
      q.FalseEasting = metres(rng) / 10;
      q.FalseNorthing = metres(rng) / 10;
      q.StandardParallel_1 = angle(rng) / 3;
      q.StandardParallel_2 = angle(rng) / 3;
      q.Zone = zone(rng);
      q.ScaleFactor = scale(rng);
      q.Azimuth = angle(rng);
      q.LongitudeOfPoint_1 = angle(rng);
      q.LatitudeOfPoint_1 = angle(rng) / 3;
      q.LongitudeOfPoint_2 = angle(rng);
      q.LatitudeOfPoint_2 = angle(rng) / 3;
      try {
        p->SetUp(q);
      } catch (const std::exception&) {
      }
      for (int n = 0; n < 20; ++n) {
        try {
          p->Projected(pt(angle(rng), angle(rng) / 3));
        } catch (const std::exception&) {
        }
        try {
          p->Unprojected(pt(metres(rng), metres(rng)));
        } catch (const std::exception&) {
        }
      }
    }
  }
  SUCCEED();
}

}  // namespace
