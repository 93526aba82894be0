// Ellipsoids, datums and datum shifts: the built-in tables, the geocentric
// conversions, and the shifts against PROJ (standard Molodensky for the
// three-parameter datums, the coordinate-frame Helmert transformation for
// the seven-parameter ones).

#include <cmath>
#include <string>
#include <vector>

#include "CoordsysTestSupport.h"

using namespace cstest;

namespace {

class Datums : public CoordsysTest {};

// The counts pin the built-in tables exactly, so adding or dropping a row fails here first. Each
// datum must resolve its ellipsoid and carry a box whose minimum does not exceed its maximum.
TEST_F(Datums, BuiltInTablesAreComplete) {
  ASSERT_EQ(DatumList->getCount(), 227);
  ASSERT_EQ(EllipsoidList->getCount(), 23);
  int d7 = 0;
  for (int i = 0; i < DatumList->getCount(); ++i) {
    const TGIS_Datum* d = DatumList->getDatum(i);
    ASSERT_TRUE(d);
    EXPECT_NO_THROW(d->getEllipsoid()) << d->Code;
    EXPECT_LE(d->Validity.XMin, d->Validity.XMax) << d->Code;
    EXPECT_LE(d->Validity.YMin, d->Validity.YMax) << d->Code;
    // Validity longitudes are radians; the 1e-12 slack lets a bound of exactly 180 degrees pass
    // after its conversion from degrees.
    EXPECT_GE(d->Validity.XMin, -gis_cs::kPi - 1e-12) << d->Code;
    EXPECT_LE(d->Validity.XMax, gis_cs::kPi + 1e-12) << d->Code;
    if (d->DatumType == TGIS_DatumType::gisDatumTypeDATUM7) ++d7;
  }
  EXPECT_EQ(d7, 3);
  EXPECT_EQ(DatumList->getDatumWGS84()->Code, "WGE");
  EXPECT_EQ(DatumList->getDatumWGS72()->Code, "WGD");
  // A lowercase code finds the same object as the WGS 84 getter, so lookups by code ignore case.
  EXPECT_EQ(DatumList->FindEx("wge"), DatumList->getDatumWGS84());
  EXPECT_EQ(EllipsoidList->FindEx("we")->Description, "World Geodetic System 1984 (WGS 84)");
}

TEST_F(Datums, TellingRows) {
  const TGIS_Datum* adi = DatumList->FindEx("ADI-M");
  ASSERT_TRUE(adi);
  EXPECT_EQ(adi->Description, "ADINDAN, Mean");
  EXPECT_EQ(adi->EllipsoidCode, "CD");
  EXPECT_DOUBLE_EQ(adi->DeltaX, -166);
  EXPECT_DOUBLE_EQ(adi->SigmaX, 5);
  EXPECT_DOUBLE_EQ(adi->DeltaY, -15);
  EXPECT_DOUBLE_EQ(adi->DeltaZ, 204);
  EXPECT_DOUBLE_EQ(adi->SigmaZ, 3);
  // Validity bounds are held in radians, so the expected values multiply degrees by the same
  // factor as kDeg.
  EXPECT_DOUBLE_EQ(adi->Validity.YMin, -5 * 0.017453292519943295769);
  EXPECT_DOUBLE_EQ(adi->Validity.XMax, 55 * 0.017453292519943295769);

  const TGIS_Datum* eur7 = DatumList->FindEx("EUR-7");
  ASSERT_TRUE(eur7);
  EXPECT_EQ(eur7->DatumType, TGIS_DatumType::gisDatumTypeDATUM7);
  // Rotations are stored in radians: the table's 0.413 arc seconds divided by the arc seconds in
  // one radian.
  EXPECT_DOUBLE_EQ(eur7->RotationX, 0.413 / 206264.8062471);
  EXPECT_DOUBLE_EQ(eur7->Scale, 2.4664e-06);
  EXPECT_EQ(DatumList->FindEx("CH1903")->DatumType, TGIS_DatumType::gisDatumTypeDATUM7);
  EXPECT_EQ(DatumList->FindEx("GEO")->EllipsoidCode, "IN");
  EXPECT_DOUBLE_EQ(DatumList->FindEx("PUK")->Validity.XMax, gis_cs::kPi);

  // The published Mexico box has its south and north swapped; ours accepts
  // Mexico City.
  const TGIS_Datum* nard = DatumList->FindEx("NAR-D");
  // Mexico City at 19.4 N lies inside the box, while 40 N lies outside and must raise.
  EXPECT_NO_THROW(nard->checkValidity(geo(-99.1, 19.4)));
  EXPECT_NE(raisedMessage([&] { nard->checkValidity(geo(-99.1, 40)); }), "");
}

TEST_F(Datums, EllipsoidConstants) {
  const TGIS_Ellipsoid* we = EllipsoidList->FindEx("WE");
  // The minor axis and e squared follow from the semi-major axis and the flattening; the
  // tolerances hold them to the published digits.
  EXPECT_NEAR(we->SemiMinor, 6356752.3142451795, 1e-8);
  EXPECT_NEAR(we->Eccentricity2, 0.0066943799901413, 1e-15);
  const TGIS_Ellipsoid* cd = EllipsoidList->FindEx("CD");
  EXPECT_DOUBLE_EQ(cd->SemiMajor, 6378249.138);
  EXPECT_NEAR(1 / cd->Flattening, 293.466307656, 1e-9);
}

// Every pair must be refused: an inverse flattening of 0, 1, NaN or infinity, and a semi-major
// axis that is zero, negative or infinite.
TEST_F(Datums, EllipsoidsNeedSoundAxes) {
  struct Bad {
    double a, invf;
  };
  for (const Bad& b : {Bad{6378137, 0}, Bad{6378137, 1}, Bad{6378137, NAN}, Bad{0, 298}, Bad{-1, 298},
                       Bad{INFINITY, 298}, Bad{6378137, INFINITY}})
    EXPECT_NE(raisedMessage([&] { EllipsoidList->AddEx("CSTST-BAD", "bad", b.a, b.invf); }), "")
        << b.a << " " << b.invf;
  // A refused add leaves nothing behind under its code.
  EXPECT_EQ(EllipsoidList->FindEx("CSTST-BAD"), nullptr);
}

// Adding a code that already exists, in any case, replaces the entry without growing the list.
// Pointers to the replaced object stay readable.
TEST_F(Datums, ReaddingKeepsTheOldObjectAlive) {
  EllipsoidList->AddEx("CSTST-RE", "first", 6378000, 300);
  const TGIS_Ellipsoid* first = EllipsoidList->FindEx("CSTST-RE");
  const int count = EllipsoidList->getCount();
  EllipsoidList->AddEx("cstst-re", "second", 6379000, 299);
  EXPECT_EQ(EllipsoidList->getCount(), count);
  EXPECT_EQ(EllipsoidList->FindEx("CSTST-RE")->Description, "second");
  // Whoever held the first one still reads it as it was.
  EXPECT_EQ(first->Description, "first");
  EXPECT_DOUBLE_EQ(first->SemiMajor, 6378000);

  const TGIS_Datum* wge = DatumList->getDatumWGS84();
  const int count2 = DatumList->getCount();
  // Re-adding WGE swaps in a new WGS 84 object. The old pointer keeps its code, and the count is
  // unchanged.
  DatumList->AddEx(TGIS_DatumType::gisDatumTypeWGS84, "WGE", "World Geodetic System 1984", "WE", 0, 0, 0, 0, 0, 0,
                   0, 0, 0, 0);
  EXPECT_NE(DatumList->getDatumWGS84(), wge);
  EXPECT_EQ(DatumList->getDatumWGS84()->Code, "WGE");
  EXPECT_EQ(wge->Code, "WGE");
  EXPECT_EQ(DatumList->getCount(), count2);
}

// The earth's centre maps to the south pole at height minus b. A point on the axis above the north
// pole gets its height over b, here 1000 m.
TEST_F(Datums, GeodeticSpecialPoints) {
  const TGIS_Ellipsoid* we = EllipsoidList->FindEx("WE");
  TGIS_Coordinate zero;
  TGIS_Coordinate g = we->Geodetic(zero);
  EXPECT_EQ(g.X, 0);
  EXPECT_DOUBLE_EQ(g.Y, gis_cs::kHalfPi);
  EXPECT_DOUBLE_EQ(g.Z, -we->SemiMinor);

  TGIS_Coordinate axis;
  axis.Z = we->SemiMinor + 1000;
  g = we->Geodetic(axis);
  EXPECT_EQ(g.X, 0);
  EXPECT_DOUBLE_EQ(g.Y, gis_cs::kHalfPi);
  EXPECT_NEAR(g.Z, 1000, 1e-6);

  // geo converts back to 3.2 radians, beyond pi, which raises code 0211.
  EXPECT_NE(raisedMessage([&] { we->Geocentric(geo(3.2 / kDeg, 0)); }).find("0211"), std::string::npos);
  TGIS_Coordinate badLat;
  // 1.6 radians exceeds half pi, so the latitude is refused, and so is NaN.
  badLat.Y = 1.6;
  EXPECT_NE(raisedMessage([&] { we->Geocentric(badLat); }), "");
  badLat.Y = NAN;
  EXPECT_NE(raisedMessage([&] { we->Geocentric(badLat); }), "");
}

// There are four ellipsoids and 25 latitudes from -89.5 to 85.7 in steps of 7.3. The five heights
// range from 5 km below the surface to 1e7 m, giving 500 round trips that must agree to 1e-11
// degrees and a micrometre.
TEST_F(Datums, GeodeticInvertsGeocentricAtAllHeights) {
  for (const char* code : {"WE", "IN", "CC", "AA"}) {
    const TGIS_Ellipsoid* e = EllipsoidList->FindEx(code);
    for (double lat = -89.5; lat <= 89.5; lat += 7.3)
      for (double h : {-5000.0, 0.0, 1000.0, 1e5, 1e7}) {
        const TGIS_Coordinate back = e->Geodetic(e->Geocentric(geo(37.5, lat, h)));
        EXPECT_NEAR(back.Y / kDeg, lat, 1e-11) << code << " " << lat << " " << h;
        EXPECT_NEAR(back.X / kDeg, 37.5, 1e-11);
        EXPECT_NEAR(back.Z, h, 1e-6) << code << " " << lat << " " << h;
      }
  }
}

// Our shift of grid points against cct's; lat/lon in degrees, heights metres.
void compareShift(const std::vector<TGIS_Coordinate>& in, const std::vector<TGIS_Coordinate>& ours,
                  const std::string& op, double tolDeg, double tolH) {
  // With no PROJ present, the helper skips instead of failing.
  if (!haveProj()) GTEST_SKIP() << "PROJ (libproj-dev or proj-bin) not installed";
  std::vector<std::array<double, 3>> pts;
  // The points go to cct in degrees because every pipeline here starts with a degree-to-radian
  // conversion.
  for (const auto& p : in) pts.push_back({p.X / kDeg, p.Y / kDeg, p.Z});
  const auto ref = runProj(op, pts, false);
  for (size_t i = 0; i < in.size(); ++i) {
    // A NaN here means cct refused the point, and the helper stops at the first one.
    ASSERT_TRUE(std::isfinite(ref[i][0])) << op;
    EXPECT_NEAR(ours[i].X / kDeg, ref[i][0], tolDeg) << "lon at " << pts[i][0] << ", " << pts[i][1];
    EXPECT_NEAR(ours[i].Y / kDeg, ref[i][1], tolDeg) << "lat at " << pts[i][0] << ", " << pts[i][1];
    EXPECT_NEAR(ours[i].Z, ref[i][2], tolH) << "h at " << pts[i][0] << ", " << pts[i][1];
  }
}

// Each datum gets a 7 by 7 grid over its region, with heights rising 250 m per row up to 1500 m.
// The grid is checked against PROJ's standard Molodensky, which takes the source ellipsoid plus
// axis and flattening differences.
TEST_F(Datums, ThreeParameterShiftsMatchProjMolodensky) {
  struct Case {
    const char* datum;
    const char* src;  // PROJ ellipsoid of the datum
    double lon0, lon1, lat0, lat1;
  };
  const TGIS_Ellipsoid* w84 = EllipsoidList->FindEx("WE");
  for (const Case& c : {Case{"EUR-A", "+a=6378388 +rf=297", -14, 24, 31, 77},
                        Case{"NAS-C", "+a=6378206.4 +rf=294.9786982", -130, -65, 20, 50},
                        Case{"ARF-M", "+a=6378249.138 +rf=293.466307656", 5, 40, -35, 9}}) {
    const TGIS_Datum* d = DatumList->FindEx(c.datum);
    const TGIS_Ellipsoid* e = d->getEllipsoid();
    std::vector<TGIS_Coordinate> in, ours;
    for (int i = 0; i <= 6; ++i)
      for (int j = 0; j <= 6; ++j) {
        in.push_back(geo(c.lon0 + (c.lon1 - c.lon0) * i / 6, c.lat0 + (c.lat1 - c.lat0) * j / 6, 250.0 * j));
        ours.push_back(d->GeodeticToWGS84(in.back()));
        // And back within millimetres.
        const TGIS_Coordinate back = d->GeodeticFromWGS84(ours.back());
        // (first-order formulas: a few centimetres for shifts of hundreds of metres)
        EXPECT_NEAR(back.Y, in.back().Y, 1e-8);
        EXPECT_NEAR(back.X, in.back().X, 1e-8);
        // The height comes back within a decimetre only, because the inverse uses the same
        // first-order formulas.
        EXPECT_NEAR(back.Z, in.back().Z, 0.1);
      }
    // The differences run WGS 84 minus the datum's ellipsoid, the direction PROJ's da and df
    // expect.
    const double da = w84->SemiMajor - e->SemiMajor;
    const double df = w84->Flattening - e->Flattening;
    const std::string op = std::string("+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad ") +
                           "+step +proj=molodensky " + c.src + " +da=" + num(da) + " +df=" + num(df) +
                           " +dx=" + num(d->DeltaX) + " +dy=" + num(d->DeltaY) + " +dz=" + num(d->DeltaZ) +
                           " +step +proj=unitconvert +xy_in=rad +xy_out=deg";
    SCOPED_TRACE(c.datum);
    // A tolerance of 1e-10 degrees is about a centimetre on the ground; 1e-4 m is a tenth of a
    // millimetre in height.
    compareShift(in, ours, op, 1e-10, 1e-4);
  }
}

// A 6 by 6 grid spans 7 W to 2 E and 50 N to 59 N, with heights of 0 to 500 m.
TEST_F(Datums, SevenParameterShiftsApplyRotationsAndScale) {
  // Over Britain, where the rotations of OGB-7 move points by tens of metres.
  const TGIS_Datum* d = DatumList->FindEx("OGB-7");
  std::vector<TGIS_Coordinate> in, ours;
  for (int i = 0; i <= 5; ++i)
    for (int j = 0; j <= 5; ++j) {
      in.push_back(geo(-7 + 9.0 * i / 5, 50 + 9.0 * j / 5, 100.0 * i));
      ours.push_back(d->GeodeticToWGS84(in.back()));
      const TGIS_Coordinate back = d->GeodeticFromWGS84(ours.back());
      EXPECT_NEAR(back.Y, in.back().Y, 1e-9);
      EXPECT_NEAR(back.X, in.back().X, 1e-9);
    }
  // The reference runs through geocentric coordinates with the Helmert step in the
  // coordinate-frame convention. Rotations are in arc seconds and scale is in parts per million.
  const std::string op =
      "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=cart +a=6377563.396 "
      "+rf=299.3249646 +step +proj=helmert +x=446 +y=-99 +z=544 +rx=-0.945 +ry=-0.261 +rz=0.435 +s=-20.8927 "
      "+convention=coordinate_frame +step +inv +proj=cart +ellps=WGS84 +step +proj=unitconvert +xy_in=rad "
      "+xy_out=deg";
  // (small-angle rotations: within a millimetre or two of the exact matrix)
  compareShift(in, ours, op, 2e-8, 2e-3);

  // The three shifts alone would be off by far more than a metre.
  TGIS_Coordinate s;
  // A shift built from only the three translations ignores the rotations and scale.
  s.X = d->DeltaX;
  s.Y = d->DeltaY;
  s.Z = d->DeltaZ;
  const TGIS_Coordinate shiftsOnly =
      TGIS_Datum::Molodensky(in[10], *d->getEllipsoid(), *TGIS_Datum::getEllipsoidWGS84(), s);
  // Radian differences are multiplied by rough metres per radian in latitude and in longitude; the
  // gap must exceed 5 m.
  EXPECT_GT(std::fabs(shiftsOnly.Y - ours[10].Y) * 6.4e6 + std::fabs(shiftsOnly.X - ours[10].X) * 4e6, 5.0);
}

TEST_F(Datums, Wgs72AtTheEquator) {
  const TGIS_Datum* d = DatumList->getDatumWGS72();
  const TGIS_Coordinate r = d->GeodeticToWGS84(geo(10, 0, 0));
  // The differences are divided by radians per arc second: a longitude shift of 0.554 seconds and
  // a height change of -0.6 m.
  EXPECT_NEAR((r.X - 10 * kDeg) / 4.84813681109536e-06, 0.554, 1e-9);
  // The latitude shift equals 4.5 m on a 6378135 m radius expressed in arc seconds, about 0.1455.
  EXPECT_NEAR((r.Y) / 4.84813681109536e-06, 4.5 / (6378135 * 4.84813681109536e-06), 1e-6);
  EXPECT_NEAR(r.Y / 4.84813681109536e-06, 0.1455, 1e-4);
  EXPECT_NEAR(r.Z, -0.6, 1e-9);
  const TGIS_Coordinate back = d->GeodeticFromWGS84(r);
  EXPECT_NEAR(back.X, 10 * kDeg, 1e-9);
  EXPECT_NEAR(back.Z, 0, 0.01);
}

TEST_F(Datums, ValidityAndThePoles) {
  const TGIS_Datum* wge = DatumList->getDatumWGS84();
  TGIS_Coordinate odd;
  odd.Y = 2;
  // The WGS 84 datum returns input unchanged, so even a latitude of 2 radians passes through
  // without a check.
  EXPECT_EQ(wge->GeodeticToWGS84(odd).Y, 2);  // WGS 84 takes anything unchanged

  const TGIS_Datum* ocean = DatumList->FindEx("ADI-M");  // box -5..31 N, 15..55 E
  // A point exactly on the box corner is accepted. One 0.1 degree west of it raises 0230, and a
  // NaN latitude raises too.
  EXPECT_NO_THROW(ocean->GeodeticToWGS84(geo(15, -5)));  // the boundary is inside
  const std::string msg = raisedMessage([&] { ocean->GeodeticToWGS84(geo(14.9, 10)); });
  EXPECT_NE(msg.find("0230"), std::string::npos) << msg;
  TGIS_Coordinate nan = geo(20, 10);
  nan.Y = NAN;
  EXPECT_NE(raisedMessage([&] { ocean->GeodeticToWGS84(nan); }), "");

  // Across 89.75 degrees the three-parameter shift changes method; the two
  // agree to the first-order formulas' own error (decimetres there).
  if (!DatumList->FindEx("CSTST-POLE"))
    DatumList->AddEx(TGIS_DatumType::gisDatumTypeDATUM3, "CSTST-POLE", "test", "IN", -87, 3, -98, 8, -121, 5, -90,
                     90, -180, 180);
  const TGIS_Datum* puk = DatumList->FindEx("CSTST-POLE");
  // These two points lie either side of the 89.75 degree switch between shift methods.
  const TGIS_Coordinate below = puk->GeodeticToWGS84(geo(30, 89.75));
  const TGIS_Coordinate above = puk->GeodeticToWGS84(geo(30, 89.75000001));
  EXPECT_LT(std::fabs(below.Y - above.Y) * 6.4e6, 0.5);
  // Scaling the longitude difference by the cosine of the latitude turns it into distance along
  // the parallel.
  EXPECT_LT(std::fabs(below.X - above.X) * 6.4e6 * std::cos(89.75 * kDeg), 0.5);
  EXPECT_LT(std::fabs(below.Z - above.Z), 0.5);
}

TEST_F(Datums, EastwardShiftPastTheAntimeridianIsNotWrapped) {
  // A Y translation of -1000 m points east near 180 degrees, so the point moves about a kilometre
  // east.
  if (!DatumList->FindEx("CSTST-EAST"))
    DatumList->AddEx(TGIS_DatumType::gisDatumTypeDATUM3, "CSTST-EAST", "test", "WE", 0, 0, -1000, 0, 0, 0, -90, 90,
                     -180, 180);
  TGIS_Coordinate p;
  p.X = 3.1415;
  p.Y = 0;
  const TGIS_Coordinate r = DatumList->FindEx("CSTST-EAST")->GeodeticToWGS84(p);
  // The longitude is left past pi rather than wrapped to near -pi.
  EXPECT_GT(r.X, gis_cs::kPi);
}

}  // namespace
