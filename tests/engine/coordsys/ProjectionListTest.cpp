// The projection base and the prototype list: codes and parameter sets,
// warnings, copies, set-up that either succeeds whole or changes nothing,
// read-only prototypes, and the configuration keys.

#include <cmath>
#include <string>
#include <vector>

#include "CoordsysTestSupport.h"
#include "engine/core/GisIni.h"

using namespace cstest;

namespace {

// Builds a coordinate from radians, with Z left at 0 unless given; -4.0 is below -pi and 2.0 is
// above pi/2, which is why such points count as out of range below.
TGIS_Coordinate pt(double x, double y, double z = 0) {
  TGIS_Coordinate c;
  c.X = x;
  c.Y = y;
  c.Z = z;
  return c;
}

// An empty fixture, so every test here runs with whatever set-up CoordsysTest provides.
class Projections : public CoordsysTest {};

// gppBit turns each parameter enumerator into its own flag, so a parameter set is the bitwise OR
// of flags and 0 means the projection takes no parameters.
constexpr TGIS_ProjectionParameterSet CM = gppBit(gppCentralMeridian), OL = gppBit(gppOriginLatitude),
                                      FE = gppBit(gppFalseEasting), FN = gppBit(gppFalseNorthing),
                                      SP1 = gppBit(gppStandardParallel_1), SP2 = gppBit(gppStandardParallel_2),
                                      SF = gppBit(gppScaleFactor), ZN = gppBit(gppZone), AZ = gppBit(gppAzimuth),
                                      P1 = gppBit(gppPoint_1), P2 = gppBit(gppPoint_2);

// One expected row: the code FindEx looks up, the exact description string, and the parameter set
// the prototype must declare.
struct Registered {
  const char* code;
  const char* description;
  TGIS_ProjectionParameterSet params;
};

TEST_F(Projections, ListHoldsTheTwentySevenPrototypes) {
  const std::vector<Registered> table = {
      {"GED", "Geodetic (unprojected)", 0},
      {"GEC", "Geocentic (unprojected)", 0},
      {"ALB", "Albers Equal Area Conic", CM | OL | FE | FN | SP1 | SP2},
      {"MER", "Mercator", CM | OL | FE | FN},
      {"ROB", "Robinson", CM | FE | FN},
      {"BON", "Bonne", CM | OL | FE | FN},
      {"CAS", "Cassini", CM | OL | FE | FN},
      {"CEA", "Cylindrical Equal Area", CM | OL | FE | FN},
      {"TCE", "Transverse Cylindrical Equal Area", CM | OL | FE | FN | SF},
      {"EQC", "Equidistant Cylindrical", CM | OL | FE | FN},
      {"MIL", "Miller Cylindrical", CM | FE | FN},
      {"MOL", "Mollweide Pseudocylindrical", CM | FE | FN},
      {"EC4", "Eckert IV", CM | FE | FN},
      {"EC6", "Eckert VI", CM | FE | FN},
      {"WA4", "Wagner IV", CM | FE | FN},
      {"WA7", "Wagner VII", CM | FE | FN},
      {"GRI", "Van der Grinten", CM | FE | FN},
      {"LAM", "Lambert Conformal Conic", CM | OL | FE | FN | SP1 | SP2},
      {"ORT", "Orthographic", CM | OL | FE | FN},
      {"POL", "Polar Stereographic", CM | OL | FE | FN},
      {"PLC", "Polyconic", CM | OL | FE | FN},
      {"SIN", "Sinusoid", CM | FE | FN},
      {"TMR", "Transverse Mercator", CM | OL | FE | FN | SF},
      {"UTM", "Universal Transverse Mercator (UTM)", ZN},
      {"HOT", "Hotine Olique Mercator Azimuth Center", CM | OL | FE | FN | SF | AZ},
      {"HT2", "Hotine Olique Mercator Two Point", CM | OL | FE | FN | SF | P1 | P2},
      {"NZMG", "New Zealand Map Grid", 0},
  };
  // The count must equal the table's 27 rows, so the list holds no prototype beyond those checked
  // below.
  ASSERT_EQ(ProjectionList->getCount(), 27);
  for (const Registered& r : table) {
    const TGIS_ProjectionAbstract* p = ProjectionList->FindEx(r.code);
    // ASSERT stops at the first missing code and names it, so the dereferences after it never see
    // nullptr.
    ASSERT_TRUE(p) << r.code;
    EXPECT_EQ(p->getCode(), r.code);
    EXPECT_EQ(p->getDescription(), r.description);
    EXPECT_EQ(p->getParametersSet(), r.params) << r.code;
  }
  // Lookup ignores case: the lower-case code returns the very same prototype object, not an equal
  // one.
  EXPECT_EQ(ProjectionList->FindEx("utm"), ProjectionList->FindEx("UTM"));
  // An unknown code gives nullptr rather than raising.
  EXPECT_EQ(ProjectionList->FindEx("XYZ"), nullptr);
  // Sorted by code.
  for (int i = 1; i < ProjectionList->getCount(); ++i)
    EXPECT_LT(ProjectionList->getProjection(i - 1)->getCode(), ProjectionList->getProjection(i)->getCode());
  // Start-up twice keeps the same prototypes.
  const TGIS_ProjectionAbstract* utm = ProjectionList->FindEx("UTM");
  // A second start-up must not rebuild the list: the address taken before it is still what FindEx
  // returns.
  GisProjectionsInit();
  EXPECT_EQ(ProjectionList->FindEx("UTM"), utm);
}

TEST_F(Projections, RegisteringACodeAgainKeepsTheOldPrototypeIntact) {
  // A local list, so replacing a prototype here leaves the shared list untouched.
  TGIS_ProjectionList list;
  list.AddEx(std::make_unique<TGIS_ProjectionTransverseMercator>());
  list.AddEx(std::make_unique<TGIS_ProjectionGeodetic>());
  const TGIS_ProjectionAbstract* first = list.FindEx("TMR");
  const double cm = first->CentralMeridian;
  auto second = std::make_unique<TGIS_ProjectionTransverseMercator>();
  // The first positional argument is the central meridian, here 0.5 rad, which the check after the
  // add reads back.
  second->SetUp(0.5, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
  // Adding a code that is already there replaces that entry in place and returns its index: TMR
  // sorts after GED, so 1, and the count stays 2.
  EXPECT_EQ(list.AddEx(std::move(second)), 1);
  EXPECT_EQ(list.getCount(), 2);
  EXPECT_DOUBLE_EQ(list.FindEx("TMR")->CentralMeridian, 0.5);
  // A layer holding the first prototype still reads it as it was.
  EXPECT_EQ(first->getCode(), "TMR");
  // The replaced object is still readable and unchanged after the add.
  EXPECT_DOUBLE_EQ(first->CentralMeridian, cm);
}

TEST_F(Projections, WarningsJoinAndReset) {
  auto tm = make("TMR");
  tm->Projected(pt(-4.0, 2.0));  // latitude and longitude both out of range
  const std::string w = tm->getErrorMessage();
  EXPECT_EQ(tm->getWarningCount(), 3);  // and the distortion beyond 9 degrees
  // Warnings are joined with '\r' in the order they arose, latitude before longitude.
  EXPECT_NE(w.find("0240 Latitude out of scope - corrected.\r0241 Longitude out of scope - corrected."),
            std::string::npos)
      << w;
  // A clean conversion starts afresh: 0.01 rad is well inside the distortion limit, and the
  // earlier warnings and count are cleared.
  tm->Projected(pt(0.01, 0.5));
  EXPECT_EQ(tm->getErrorMessage(), "");
  EXPECT_EQ(tm->getWarningCount(), 0);

  // Each non-empty message is appended after a '\r'.
  tm->setErrorMessage("a");
  tm->setErrorMessage("b");
  EXPECT_EQ(tm->getErrorMessage(), "a\rb");
  // An empty message resets the text, so the next one stands alone.
  tm->setErrorMessage("");
  tm->setErrorMessage("c");
  EXPECT_EQ(tm->getErrorMessage(), "c");
}

TEST_F(Projections, CopiesConvertAlike) {
  auto ht2 = make("HT2");
  // Positional order as used here: central meridian, origin latitude, false easting, false
  // northing, then the scale factor eighth, and the four trailing values are longitude and
  // latitude of point 1, then of point 2.
  ht2->SetUp(0, 0.7, 1000, 2000, 0, 0, 0, 0.9996, 0, 0, 0, 0.1, 0.6, 0.3, 0.8);
  // The copy must carry every parameter, the second point included, and exact equality of X and Y
  // shows derived constants come across too.
  auto copy = ht2->CreateCopy();
  EXPECT_EQ(copy->getCode(), "HT2");
  EXPECT_DOUBLE_EQ(copy->LongitudeOfPoint_2, 0.3);
  EXPECT_DOUBLE_EQ(copy->LatitudeOfPoint_2, 0.8);
  const TGIS_Coordinate a = ht2->Projected(pt(0.2, 0.7));
  const TGIS_Coordinate b = copy->Projected(pt(0.2, 0.7));
  EXPECT_EQ(a.X, b.X);
  EXPECT_EQ(a.Y, b.Y);

  auto gec = make("GEC");
  gec->setDatum(DatumList->FindEx("EUR-A"));  // International 1924
  // At longitude 0, latitude 0 and height 0, geocentric X equals the semi-major axis, so this
  // shows that setting the datum also swapped the ellipsoid.
  EXPECT_NEAR(gec->Projected(pt(0, 0)).X, 6378388, 1e-6);
  EXPECT_EQ(gec->getEllipsoid()->Code, "IN");
}

// A set-up that raises changes nothing; the next one works.
TEST_F(Projections, FailedSetUpChangesNothing) {
  // Each case: a code, parameters its set-up must refuse, and the first four characters of the
  // raised message.
  struct Case {
    const char* code;
    TGIS_ProjectionParams bad;
    const char* message;
  };
  TGIS_ProjectionParams hotZero;
  hotZero.OriginLatitude = 0;
  // Both points on the same latitude, 0.5 rad.
  TGIS_ProjectionParams ht2Same;
  ht2Same.OriginLatitude = 0.7;
  ht2Same.LatitudeOfPoint_1 = 0.5;
  ht2Same.LatitudeOfPoint_2 = 0.5;
  ht2Same.LongitudeOfPoint_2 = 0.3;
  // Standard parallels at +0.5 and -0.5 rad, symmetric about the equator; the Lambert case reuses
  // them and expects the same message.
  TGIS_ProjectionParams albSym;
  albSym.OriginLatitude = 0.2;
  albSym.StandardParallel_1 = 0.5;
  albSym.StandardParallel_2 = -0.5;
  TGIS_ProjectionParams lamSym = albSym;
  TGIS_ProjectionParams utm61;
  utm61.Zone = 61;
  for (const Case& c : {Case{"HOT", hotZero, "0220"}, Case{"HT2", ht2Same, "0223"}, Case{"ALB", albSym, "0235"},
                        Case{"LAM", lamSym, "0235"}, Case{"UTM", utm61, "0225"}}) {
    auto p = make(c.code);
    // Projecting first fixes the state that must survive the failed set-up; the results are
    // compared bit for bit later.
    const TGIS_Coordinate x0 = p->Projected(pt(0.1, 0.8));  // (sets the UTM zone)
    const TGIS_ProjectionParams before = p->getParams();
    const std::string msg = raisedMessage([&] { p->SetUp(c.bad); });
    EXPECT_EQ(msg.substr(0, 4), c.message) << c.code << ": " << msg;
    // Only fields each bad set would change are compared, but the identical projection below shows
    // the derived state was kept too.
    const TGIS_ProjectionParams after = p->getParams();
    EXPECT_EQ(after.OriginLatitude, before.OriginLatitude) << c.code;
    EXPECT_EQ(after.StandardParallel_2, before.StandardParallel_2) << c.code;
    EXPECT_EQ(after.LatitudeOfPoint_1, before.LatitudeOfPoint_1) << c.code;
    EXPECT_EQ(after.Zone, before.Zone) << c.code;
    const TGIS_Coordinate x1 = p->Projected(pt(0.1, 0.8));
    EXPECT_EQ(x0.X, x1.X) << c.code;
    EXPECT_EQ(x0.Y, x1.Y) << c.code;
    // The object is not left broken: a sound set-up goes through.
    TGIS_ProjectionParams good = p->getParams();
    good.FalseEasting = 100;
    EXPECT_NO_THROW(p->SetUp(good)) << c.code;
  }
}

TEST_F(Projections, SetDatumWithTheSameDatumDoesNothing) {
  auto tm = make("TMR");
  tm->Projected(pt(-4.0, 2.0));
  const int warnings = tm->getWarningCount();
  // Setting the current datum again returns early: the last conversion's warnings are still
  // counted.
  tm->setDatum(tm->getDatum());
  EXPECT_EQ(tm->getWarningCount(), warnings);
  // A different datum brings its own ellipsoid along.
  tm->setDatum(DatumList->FindEx("OGB-7"));
  EXPECT_EQ(tm->getEllipsoid()->Code, "AA");
}

// ----------------------------------------------------------- configuration

TEST_F(Projections, ConfigurationRoundTrips) {
  struct Case {
    const char* code;
    const char* datum;
    TGIS_ProjectionParams p;
  };
  TGIS_ProjectionParams ht2;
  ht2.OriginLatitude = 0.7;
  ht2.FalseEasting = 1000.25;
  ht2.ScaleFactor = 0.9996;
  ht2.LongitudeOfPoint_1 = 0.1;
  ht2.LatitudeOfPoint_1 = 0.6;
  ht2.LongitudeOfPoint_2 = 0.3;
  ht2.LatitudeOfPoint_2 = 0.8;
  TGIS_ProjectionParams pol;
  // -70 degrees, so this case and the negative-zone case are checked at a southern latitude below.
  pol.OriginLatitude = -70 * kDeg;
  pol.CentralMeridian = 0.3;
  pol.FalseEasting = 1000;
  TGIS_ProjectionParams utm;
  utm.Zone = -33;
  TGIS_ProjectionParams lam;
  lam.CentralMeridian = 3 * kDeg;
  lam.OriginLatitude = 46.5 * kDeg;
  lam.StandardParallel_1 = 44 * kDeg;
  lam.StandardParallel_2 = 49 * kDeg;
  lam.FalseEasting = 700000;
  lam.FalseNorthing = 6600000;
  for (const Case& c : {Case{"HT2", "WGE", ht2}, Case{"POL", "NAS-C", pol}, Case{"UTM", "EUR-A", utm},
                        Case{"LAM", "RF" /* not a datum: stays WGE */, lam}}) {
    auto p = make(c.code);
    if (const TGIS_Datum* d = DatumList->FindEx(c.datum)) p->setDatum(d);
    p->SetUp(c.p);
    TGIS_Ini ini(nullptr, "");
    // SaveToIni writes the projection's code, datum and parameters; LoadFromIni builds a new
    // object from those keys.
    ProjectionList->SaveToIni(ini, p.get());
    auto back = ProjectionList->LoadFromIni(ini);
    ASSERT_TRUE(back) << c.code;
    EXPECT_EQ(back->getCode(), c.code);
    EXPECT_EQ(back->getDatum()->Code, p->getDatum()->Code);
    const TGIS_ProjectionParams a = p->getParams(), b = back->getParams();
    // Angles may drift by 1e-14 rad across save and load, while eastings, northings and zones must
    // come back exactly.
    EXPECT_NEAR(a.CentralMeridian, b.CentralMeridian, 1e-14) << c.code;
    EXPECT_NEAR(a.OriginLatitude, b.OriginLatitude, 1e-14) << c.code;
    EXPECT_EQ(a.FalseEasting, b.FalseEasting) << c.code;
    EXPECT_EQ(a.FalseNorthing, b.FalseNorthing) << c.code;
    EXPECT_EQ(a.Zone, b.Zone) << c.code;
    EXPECT_NEAR(a.LatitudeOfPoint_2, b.LatitudeOfPoint_2, 1e-14) << c.code;
    EXPECT_NEAR(a.LongitudeOfPoint_2, b.LongitudeOfPoint_2, 1e-14) << c.code;
    EXPECT_NEAR(a.StandardParallel_2, b.StandardParallel_2, 1e-14) << c.code;
    // -1.2 rad for the southern cases, 0.75 rad otherwise.
    const double lat = c.p.OriginLatitude < 0 || c.p.Zone < 0 ? -1.2 : 0.75;
    const TGIS_Coordinate x = p->Projected(pt(0.25, lat));
    const TGIS_Coordinate y = back->Projected(pt(0.25, lat));
    EXPECT_NEAR(x.X, y.X, 1e-6) << c.code;
    EXPECT_NEAR(x.Y, y.Y, 1e-6) << c.code;
  }
}

TEST_F(Projections, LoadingNeverTouchesThePrototypes) {
  const TGIS_ProjectionAbstract* proto = ProjectionList->FindEx("TMR");
  const TGIS_ProjectionParams before = proto->getParams();
  TGIS_Ini ini(nullptr, "");
  // Keys are named Projection.<field>; values not written fall back to the class defaults.
  ini.WriteString("Projection.Code", "tmr");  // lower case is accepted
  ini.WriteFloat("Projection.CentralMeridian", 0.3);
  auto loaded = ProjectionList->LoadFromIni(ini);
  ASSERT_TRUE(loaded);
  // Loading returns a new owned object, never the prototype itself.
  EXPECT_NE(loaded.get(), proto);
  EXPECT_DOUBLE_EQ(loaded->CentralMeridian, 0.3);
  EXPECT_EQ(proto->getParams().CentralMeridian, before.CentralMeridian);

  // A second layer's section without the key gets the class default, not
  // what the first layer loaded.
  TGIS_Ini other(nullptr, "");
  other.WriteString("Projection.Code", "TMR");
  auto second = ProjectionList->LoadFromIni(other);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->CentralMeridian, before.CentralMeridian);
}

TEST_F(Projections, BadSectionsRaiseAndChangeNothing) {
  struct Case {
    const char* key;
    const char* value;
  };
  // Each case spoils one key: a code other than the object's, an unknown datum, a non-numeric
  // angle, a non-integer zone, a garbage scale factor.
  for (const Case& c : {Case{"Projection.Code", "MER"}, Case{"Projection.Datum", "NOSUCH"},
                        Case{"Projection.CentralMeridian", "abc"}, Case{"Projection.Zone", "3.5"},
                        Case{"Projection.ScaleFactor", "x1"}}) {
    auto tm = make("TMR");
    tm->SetUp(0.1, 0, 500, 0, 0, 0, 0, 0.9996, 0, 0, 0, 0, 0, 0, 0);
    TGIS_Ini ini(nullptr, "");
    ini.WriteString("Projection.Code", "TMR");
    // Sound keys that would change the datum and false easting if any of the section were applied.
    ini.WriteString("Projection.Datum", "EUR-A");
    ini.WriteFloat("Projection.FalseEasting", 9999);
    // Written straight into the underlying file's section, so the raw string reaches the reader
    // without numeric formatting.
    ini.getIniFile().WriteString("RodadUVO Layer", c.key, c.value);
    const std::string msg = raisedMessage([&] { tm->LoadFromIni(ini); });
    EXPECT_EQ(msg, "0003 Ini params are incorrect") << c.key;
    EXPECT_EQ(tm->getDatum()->Code, "WGE") << c.key;  // not even the datum changed
    // The false easting set earlier is still 500, so loading is all or nothing.
    EXPECT_EQ(tm->FalseEasting, 500) << c.key;
  }
  // Every set-up error becomes the same message.
  auto hot = make("HOT");
  TGIS_Ini ini(nullptr, "");
  ini.WriteString("Projection.Code", "HOT");
  ini.WriteFloat("Projection.OriginLatitude", 0);
  EXPECT_EQ(raisedMessage([&] { hot->LoadFromIni(ini); }), "0003 Ini params are incorrect");
}

TEST_F(Projections, ListConfigurationDefaults) {
  TGIS_Ini empty(nullptr, "");
  // An empty section loads nothing, but CreateFromIni falls back to the geodetic prototype.
  EXPECT_EQ(ProjectionList->LoadFromIni(empty), nullptr);
  auto ged = ProjectionList->CreateFromIni(empty);
  ASSERT_TRUE(ged);
  EXPECT_EQ(ged->getCode(), "GED");

  TGIS_Ini unknown(nullptr, "");
  unknown.WriteString("Projection.Code", "XYZ");
  EXPECT_EQ(ProjectionList->LoadFromIni(unknown), nullptr);
  // An unknown code gets no fallback from either call.
  EXPECT_EQ(ProjectionList->CreateFromIni(unknown), nullptr);

  TGIS_Ini cleared(nullptr, "");
  // Saving nullptr clears the code key, and a cleared section loads as nothing.
  ProjectionList->SaveToIni(cleared, nullptr);
  EXPECT_EQ(cleared.ReadRaw("Projection.Code"), "");
  EXPECT_EQ(ProjectionList->LoadFromIni(cleared), nullptr);

  // The grid's fixed parameters stay whatever the section says.
  TGIS_Ini nz(nullptr, "");
  nz.WriteString("Projection.Code", "NZMG");
  nz.WriteFloat("Projection.CentralMeridian", 0.1);
  auto nzmg = ProjectionList->LoadFromIni(nz);
  ASSERT_TRUE(nzmg);
  // The grid ignores the section's central meridian and keeps its own 173 degrees.
  EXPECT_DOUBLE_EQ(nzmg->CentralMeridian, 173 * kDeg);
}

TEST_F(Projections, EllipsoidAndDatumSections) {
  {
    TGIS_Ini ini(nullptr, "");
    ini.WriteString("Ellipsoid.Code", "CSTST-ELL");
    ini.WriteString("Ellipsoid.Description", "test ellipsoid");
    ini.WriteFloat("Ellipsoid.SemiMajor", 6378000.5);
    // The key holds the inverse flattening; the object keeps 1/297.5, and saving writes 297.5
    // back.
    ini.WriteFloat("Ellipsoid.Flattering", 297.5);
    // Registering a new ellipsoid returns nullptr; a code already known returns the existing
    // entry.
    EXPECT_EQ(EllipsoidList->LoadFromIni(ini), nullptr);
    const TGIS_Ellipsoid* e = EllipsoidList->FindEx("CSTST-ELL");
    ASSERT_TRUE(e);
    EXPECT_DOUBLE_EQ(e->SemiMajor, 6378000.5);
    EXPECT_NEAR(1 / e->Flattening, 297.5, 1e-9);
    EXPECT_EQ(EllipsoidList->LoadFromIni(ini), e);  // known now

    TGIS_Ini out(nullptr, "");
    EllipsoidList->SaveToIni(out, "CSTST-ELL");
    EXPECT_EQ(out.ReadFloat("Ellipsoid.Flattering", 0), 297.5);
  }
  {
    // An ellipsoid that cannot be one is refused.
    TGIS_Ini ini(nullptr, "");
    ini.WriteString("Ellipsoid.Code", "CSTST-FLAT0");
    ini.WriteFloat("Ellipsoid.SemiMajor", 6378000);
    // An inverse flattening of 0 is refused and nothing is registered.
    ini.WriteFloat("Ellipsoid.Flattering", 0);
    EXPECT_EQ(raisedMessage([&] { EllipsoidList->LoadFromIni(ini); }), "0003 Ini params are incorrect");
    EXPECT_EQ(EllipsoidList->FindEx("CSTST-FLAT0"), nullptr);
  }
  {
    // No rotations: three shifts, and the scale is dropped; no validity keys:
    // valid everywhere.
    TGIS_Ini ini(nullptr, "");
    ini.WriteString("Datum.Code", "CSTST-D3");
    ini.WriteString("Datum.Ellipsoid", "IN");
    // Only a shift is given: with no rotations the datum becomes the three-parameter type and the
    // scale is forced to 1.
    ini.WriteFloat("Datum.Delta.X", -87);
    ini.WriteFloat("Datum.Scale", 0.5);
    EXPECT_EQ(DatumList->LoadFromIni(ini), nullptr);
    const TGIS_Datum* d = DatumList->FindEx("CSTST-D3");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->DatumType, TGIS_DatumType::gisDatumTypeDATUM3);
    EXPECT_EQ(d->Scale, 1.0);
    EXPECT_NO_THROW(d->GeodeticToWGS84(pt(2.5, -1.2)));
  }
  {
    // Rotations make it a seven-parameter datum; saved and read back under
    // another code it converts alike.
    TGIS_Ini ini(nullptr, "");
    DatumList->SaveToIni(ini, "OGB-7");
    EXPECT_NEAR(ini.ReadFloat("Datum.Rotation.Z", 0), 0.435, 1e-12);
    // The saved OGB-7 section is reloaded under a new code; the two must convert to within 1e-12.
    ini.WriteString("Datum.Code", "CSTST-OGB");
    DatumList->LoadFromIni(ini);
    const TGIS_Datum* d = DatumList->FindEx("CSTST-OGB");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->DatumType, TGIS_DatumType::gisDatumTypeDATUM7);
    const TGIS_Coordinate a = d->GeodeticToWGS84(pt(-0.05, 0.9));
    const TGIS_Coordinate b = DatumList->FindEx("OGB-7")->GeodeticToWGS84(pt(-0.05, 0.9));
    EXPECT_NEAR(a.X, b.X, 1e-12);
    EXPECT_NEAR(a.Y, b.Y, 1e-12);
  }
  {
    TGIS_Ini ini(nullptr, "");
    DatumList->SaveToIni(ini, "ADI-M");
    EXPECT_EQ(ini.ReadFloat("Datum.Validity.YMax", 0), 31);
    EXPECT_EQ(ini.ReadFloat("Datum.Validity.XMin", 0), 15);
    TGIS_Ini none(nullptr, "");
    DatumList->SaveToIni(none, "NOSUCH");
    // Saving an unknown datum code writes nil as the code.
    EXPECT_EQ(none.ReadRaw("Datum.Code"), "nil");
  }
}

}  // namespace
