// Spatial data transfers of our own making (tools/make_sdts.py, written
// with the tests' ISO 8211 writer): the elevation layer reads the values,
// extent, no-data value and statistics GDAL's SDTS raster driver reads; the
// vector layer reads the points, lines and attributes OGR's SDTS driver
// reads. Origins are applied (X = SFAX x + XORG) as both peers apply them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>

#include "../ExchangeDump.h"
#include "../ExchangeTestSupport.h"
#include "../FormatTestHelpers.h"
#include "../RasterDump.h"
#include "engine/core/GisDefs.h"
#include "engine/formats/exchange/sdts/GisLayerSDTS.h"
#include "platform/Limits.h"
#include "platform/OpenInfo.h"

using namespace exchange_test;
namespace fs = std::filesystem;

namespace {

std::string toolsDir() { return std::string(CC_TEST_DATA) + "/../engine/formats/exchange/tools"; }

// The transfers, written once per test program.
const std::string& transfers() {
  static const std::string dir = [] {
    const std::string d = TempDir() + "/sdts";
    const std::string cmd = "/usr/bin/python3 '" + toolsDir() + "/make_sdts.py' '" + d + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return d;
  }();
  return dir;
}

std::string run(const std::string& cmd) {
  const std::string out = TempDir() + "/sdts_cmd.out";
  if (std::system((cmd + " > '" + out + "' 2>/dev/null").c_str()) != 0) return "";
  return ReadText(out);
}

bool haveGdal() { return std::system("gdalinfo --version >/dev/null 2>&1") == 0; }

std::unique_ptr<TGIS_LayerAbstract> openLayer(const std::string& path,
                                              std::shared_ptr<const cc::files::FileSource> src = nullptr) {
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path, std::move(src));
  if (l) {
    l->UseConfig = false;
    l->Open();
  }
  return l;
}

std::string trimQuotes(std::string v) {
  if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

}  // namespace

TEST(LayerSdts, ProfileChoosesTheLayer) {
  const struct {
    const char* path;
    bool raster;
  } cases[] = {
      {"/dem16/TESTCATD.DDF", true},
      // Any module of the transfer opens it.
      {"/dem16/TESTCEL0.DDF", true},
      {"/dem32/TESTRSDF.DDF", true},
      {"/vec/TVECCATD.DDF", false},
      {"/vec/TVECLE01.DDF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto l = openLayer(transfers() + c.path);
    ASSERT_TRUE(l);
    EXPECT_EQ(dynamic_cast<TGIS_LayerSDTS_RPE*>(l.get()) != nullptr, c.raster);
    EXPECT_EQ(dynamic_cast<TGIS_LayerSDTS_TVP*>(l.get()) != nullptr, !c.raster);
  }
}

TEST(LayerSdts, ElevationsEqualGdal) {
  if (!haveGdal()) GTEST_SKIP() << "no gdalinfo";
  // dem16z numbers its rows and columns from 0 (its layer definition's
  // SORI and SOCI): a cell's place is ROWI - SORI, COLI - SOCI, as GDAL
  // reads it, and the grid equals dem16's.
  for (const char* set : {"dem16", "dem32", "dem16z"}) {
    SCOPED_TRACE(set);
    const std::string path = transfers() + "/" + set + "/TESTCATD.DDF";
    auto l = openLayer(path);
    auto* p = dynamic_cast<TGIS_LayerSDTS_RPE*>(l.get());
    ASSERT_TRUE(p);
    ASSERT_EQ(p->BitWidth, 7);
    ASSERT_EQ(p->BitHeight, 5);
    // Every cell, as gdallocationinfo reads it (pixel, line on stdin).
    std::string in;
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 7; ++c) in += std::to_string(c) + " " + std::to_string(r) + "\n";
    WriteBytes(TempDir() + "/cells.txt", std::vector<uint8_t>(in.begin(), in.end()));
    std::istringstream peer(run("gdallocationinfo -valonly '" + path + "' < '" + TempDir() + "/cells.txt'"));
    double sum = 0, sum2 = 0, mn = 1e300, mx = -1e300;
    int n = 0;
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 7; ++c) {
        std::string want;
        std::getline(peer, want);
        std::vector<double> v;
        // No value for a void cell (the value is still given).
        const bool valid = p->getNativeValue(TPoint{c, r}, v);
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(valid, v[0] != p->NoDataValue);
        double g = 0;
        ASSERT_TRUE(GisTryStrToFloat(want, '.', g)) << want;
        // The 16-bit set's fill value differs from nothing; the float set
        // holds one fill cell (-32767) that the layer turns into the void
        // value, GDAL keeps it.
        if (std::string(set) == "dem32" && c == 0 && r == 3) {
          EXPECT_EQ(g, -32767);
          EXPECT_EQ(v[0], -32766);
          continue;
        }
        EXPECT_EQ(v[0], g) << c << " " << r;
        if (v[0] == p->NoDataValue) continue;
        sum += v[0], sum2 += v[0] * v[0], mn = std::min(mn, v[0]), mx = std::max(mx, v[0]), ++n;
      }
    // Statistics of the valid cells as gdalinfo -stats prints them.
    fs::remove(path + ".aux.xml");
    const std::string info = run("gdalinfo -stats '" + path + "'");
    fs::remove(path + ".aux.xml");
    const double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
    const auto stat = [&](const char* key) {
      const size_t at = info.find(key);
      double v = std::nan("");
      if (at != std::string::npos) {
        const size_t e = info.find_first_of(",\n", at);
        GisTryStrToFloat(info.substr(at + strlen(key), e - at - strlen(key)), '.', v);
      }
      return v;
    };
    if (std::string(set) != "dem32") {
      EXPECT_NEAR(stat("Minimum="), mn, 5e-4);
      EXPECT_NEAR(stat("Maximum="), mx, 5e-4);
      EXPECT_NEAR(stat("Mean="), mean, 5e-4);
      EXPECT_NEAR(stat("StdDev="), sd, 5e-4);
    }
    EXPECT_NE(info.find("NoData Value=-32766"), std::string::npos);
    EXPECT_EQ(p->NoDataValue, -32766);
  }
}

TEST(LayerSdts, RasterDumpEqualsGdalFromDiskAndMemory) {
  if (!HaveOgr()) GTEST_SKIP() << "no python3-gdal";
  const std::string dir = transfers() + "/dem16/";
  const std::string script = std::string(CC_TEST_DATA) + "/../engine/formats/exchange/gdal_raster_dump.py";
  const std::string peer = run("/usr/bin/python3 '" + script + "' '" + dir + "TESTCATD.DDF'");
  ASSERT_FALSE(peer.empty());
  EXPECT_EQ(raster_dump::Path(dir + "TESTCATD.DDF"), peer);
  // The same transfer from memory, the catalog named in lower case.
  auto mem = std::make_shared<cc::files::MemoryFiles>();
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.find(".aux") != std::string::npos) continue;
    if (name == "TESTCATD.DDF") name = "testcatd.ddf";
    mem->Add("/m/" + name, ReadBytes(e.path().string()));
  }
  EXPECT_EQ(raster_dump::Path("/m/testcatd.ddf", mem), peer);
}

TEST(LayerSdts, VectorEqualsOgr) {
  if (!HaveOgr()) GTEST_SKIP() << "no python3-gdal";
  // vecb: a point and a line refer to a secondary attribute module, whose
  // values they carry as OGR gives them.
  const struct {
    const char* set;
    std::vector<std::string> fields;
  } sets[] = {
      {"vec", {"\"ENTITY_LABEL\"", "\"NAME\"", "\"DEPTH\""}},
      {"vecb", {"\"ENTITY_LABEL\"", "\"NAME\"", "\"DEPTH\"", "\"SURFACE\"", "\"WIDTH\""}},
  };
  for (const auto& set : sets) {
    SCOPED_TRACE(set.set);
    const std::string path = transfers() + "/" + set.set + "/TVECCATD.DDF";
    const auto [fields, features] = format_test::Parse(exchange_dump::Layer(path));
    // Points first, then lines, each in module order; OGR gives one layer per
    // module with its own record columns (RCID, SNID, ENID) before the
    // attributes.
    std::vector<format_test::Feature> peerFeatures;
    std::vector<std::vector<std::string>> peerFields;
    for (const char* module : {"NO01", "LE01"}) {
      const std::string dump = run("/usr/bin/python3 '" + std::string(CC_SOURCE_DIR) +
                                   "/tests/engine/formats/exchange/ogr_dump.py' '" + path + "' " + module);
      ASSERT_FALSE(dump.empty()) << module;
      const auto [pf, pfeat] = format_test::Parse(dump);
      for (const auto& f : pfeat) {
        peerFeatures.push_back(f);
        peerFields.push_back(pf);
      }
    }
    ASSERT_EQ(features.size(), peerFeatures.size());
    EXPECT_EQ(fields, set.fields);
    for (size_t k = 0; k < features.size(); ++k) {
      SCOPED_TRACE("feature " + std::to_string(k));
      EXPECT_EQ(features[k].geometry, peerFeatures[k].geometry);
      for (size_t i = 0; i < fields.size(); ++i) {
        const auto& pf = peerFields[k];
        const size_t j = size_t(std::find(pf.begin(), pf.end(), fields[i]) - pf.begin());
        ASSERT_LT(j, pf.size());
        // OGR keeps the blanks that pad a fixed-width text; the layer trims
        // them.
        EXPECT_EQ(trimQuotes(features[k].values[i]), trimQuotes(peerFeatures[k].values[j])) << fields[i];
      }
    }
  }
}

TEST(LayerSdts, FillBecomesVoidAndUnitsFollowTheSchema) {
  auto l = openLayer(transfers() + "/dem32/TESTCATD.DDF");
  auto* p = dynamic_cast<TGIS_LayerSDTS_RPE*>(l.get());
  ASSERT_TRUE(p);
  std::vector<float> row(7);
  p->getNativeLine(row, 3, 0, 7);
  ASSERT_GE(row.size(), 7u);
  EXPECT_EQ(row[0], -32766.0f);
  EXPECT_EQ(p->Units.getUnits(), gisUnitsTypeMeter);
  // The value range is the dictionary's MIN and MAX.
  EXPECT_EQ(p->MinZ, 1000);
  EXPECT_EQ(p->MaxZ, 1200);
}

namespace {

// The dem16 transfer in memory, with one module's bytes changed.
std::shared_ptr<cc::files::MemoryFiles> demWith(const std::string& module,
                                                const std::function<void(std::vector<uint8_t>&)>& change) {
  auto mem = std::make_shared<cc::files::MemoryFiles>();
  for (const auto& e : fs::directory_iterator(transfers() + "/dem16")) {
    const std::string name = e.path().filename().string();
    if (name.find(".aux") != std::string::npos) continue;
    std::vector<uint8_t> b = ReadBytes(e.path().string());
    if (name == module) {
      if (!change) continue;  // left out
      change(b);
    }
    mem->Add("/m/" + name, std::move(b));
  }
  return mem;
}

// Replaces the first `from` in the bytes by `to` (of the same length).
std::function<void(std::vector<uint8_t>&)> replacing(const std::string& from, const std::string& to) {
  return [from, to](std::vector<uint8_t>& b) {
    const std::string s(b.begin(), b.end());
    const size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ASSERT_EQ(from.size(), to.size());
    std::copy(to.begin(), to.end(), b.begin() + long(at));
  };
}

}  // namespace

TEST(LayerSdts, DamagedTransfersRaiseTheirErrors) {
  const struct {
    const char* what;
    const char* module;
    std::function<void(std::vector<uint8_t>&)> change;
    bool openError;  // the file error rather than bad format
  } cases[] = {
      // A cell record beyond the grid's rows, or more values than columns
      // from its column: refused before anything is copied.
      {"row out of range", "TESTCEL0.DDF", replacing("CEL01     1     1     ", "CEL01     99    1     "), false},
      {"row zero", "TESTCEL0.DDF", replacing("CEL01     1     1     ", "CEL01     0     1     "), false},
      {"column out of range", "TESTCEL0.DDF", replacing("CEL02     2     1     ", "CEL02     2     3     "), false},
      // A cell format nobody defines takes no bytes per cell: refused.
      {"unknown cell format", "TESTDDSH.DDF", replacing("BI16", "BX16"), false},
      {"no rows", "TESTRSDF.DDF", replacing("GRID\x1f" "5", "GRID\x1f" "0"), false},
      {"cell module cut short", "TESTCEL0.DDF", [](std::vector<uint8_t>& b) { b.resize(b.size() - 7); }, false},
      {"cell leader garbage", "TESTCEL0.DDF", [](std::vector<uint8_t>& b) { b[0] = 'x'; }, false},
      {"missing cell module", "TESTCEL0.DDF", nullptr, true},
      {"missing layer definitions", "TESTLDEF.DDF", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto mem = demWith(c.module, c.change);
    try {
      openLayer("/m/TESTCATD.DDF", mem);
      ADD_FAILURE() << "no error";
    } catch (const EGIS_Exception& e) {
      EXPECT_FALSE(c.openError) << e.what();
      EXPECT_NE(e.Message().find("wrong format"), std::string::npos) << e.Message();
    } catch (const EFOpenError& e) {
      EXPECT_TRUE(c.openError) << e.what();
      EXPECT_NE(std::string(e.what()).find("TEST"), std::string::npos) << e.what();
    }
  }
  // A transfer without its catalog is no layer of this kind: opening the
  // module names the catalog it misses.
  auto mem = demWith("TESTCATD.DDF", nullptr);
  EXPECT_THROW(openLayer("/m/TESTCEL0.DDF", mem), EFOpenError);
}

TEST(LayerSdts, CoordinatesTakeScaleAndOrigin) {
  // X = SFAX x + XORG: the first point is stored as (12345, 67890) with
  // SFAX = SFAY = 0.01, XORG = 300000, YORG = 4000000.
  auto l = openLayer(transfers() + "/vec/TVECNO01.DDF");
  auto* v = dynamic_cast<TGIS_LayerSDTS_TVP*>(l.get());
  ASSERT_TRUE(v);
  TGIS_Shape* s = v->GetShape(1);
  ASSERT_TRUE(s);
  const TGIS_Point p = s->GetPoint(0, 0);
  EXPECT_NEAR(p.X, 300123.45, 1e-6);
  EXPECT_NEAR(p.Y, 4000678.90, 1e-6);
  // The point without attribute reference has no values.
  EXPECT_EQ(format_test::FieldText(*v, 2, "NAME"), "");
  EXPECT_EQ(format_test::FieldText(*v, 3, "NAME"), "POND");
}

TEST(LayerSdts, SecondaryAttributesAreValuesToo) {
  // A feature that refers to a record of a secondary attribute module
  // takes its values; the fields follow the first point's and the first
  // line's lists.
  auto l = openLayer(transfers() + "/vecb/TVECCATD.DDF");
  auto* v = dynamic_cast<TGIS_LayerSDTS_TVP*>(l.get());
  ASSERT_TRUE(v);
  EXPECT_EQ(format_test::FieldText(*v, 2, "SURFACE"), "GRAVEL");
  EXPECT_EQ(format_test::FieldText(*v, 2, "WIDTH"), "12");
  EXPECT_EQ(format_test::FieldText(*v, 2, "NAME"), "");
  EXPECT_EQ(format_test::FieldText(*v, 6, "SURFACE"), "ROCK");
  EXPECT_EQ(v->FieldInfo(v->FindField("WIDTH"))->FieldType, gisFieldTypeNumber);
  EXPECT_EQ(v->FieldInfo(v->FindField("DEPTH"))->FieldType, gisFieldTypeFloat);
  EXPECT_EQ(v->FieldInfo(v->FindField("SURFACE"))->FieldType, gisFieldTypeString);
}

TEST(LayerSdts, ProgressCountsTheModulesRecords) {
  // vecb's statistics: 3 points, 3 lines, 1 polygon, 3 primary and 2
  // secondary attribute records. Progress comes before the first module of
  // each pass and after every module, by its record count.
  cc::files::OpenInfo info(transfers() + "/vecb/TVECCATD.DDF", cc::limits::MaxWholeFileBytes);
  TGIS_FileSDTS sd;
  sd.Open(info);
  TGIS_FileSDTS_TVP tvp(sd);
  std::vector<std::pair<int32_t, int32_t>> calls;
  tvp.OnBusy = [&](int32_t pos, int32_t total) { calls.emplace_back(pos, total); };
  tvp.InitializeBusy();
  tvp.LoadVectorData();
  tvp.LoadVectorAttr();
  EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{
                       {0, 12}, {3, 12}, {6, 12}, {7, 12}, {7, 12}, {10, 12}, {12, 12}}));
  EXPECT_EQ(tvp.getPointsCount(), 3);
  ASSERT_NE(tvp.GetAttributesList(), nullptr);
  EXPECT_EQ(tvp.GetAttributesList()->at(1).Name, "NAME");
  ASSERT_NE(tvp.GetLineAttributesList(), nullptr);
  EXPECT_EQ(tvp.GetLineAttributesList()->at(0).Value, "0500415");
}

TEST(LayerSdts, ConformanceFlagsAndUnits) {
  const struct {
    const char *ffyn, *vgyn, *gtyn, *rcyn;
    bool vector, raster;
  } flags[] = {
      {"N", "N", "N", "Y", false, true},
      {"N", "Y", "N", "N", true, false},
      {"N", "N", "Y", "N", true, false},
      {"Y", "N", "N", "N", false, false},
      // Both tests hold: the factory opens it as vector.
      {"N", "Y", "N", "Y", false, false},
      // Comparisons are exact.
      {"n", "n", "n", "y", false, false},
  };
  for (const auto& f : flags) {
    SCOPED_TRACE(std::string(f.ffyn) + f.vgyn + f.gtyn + f.rcyn);
    TGIS_FileSDTS sd;
    sd.Ident.FFYN = f.ffyn, sd.Ident.VGYN = f.vgyn, sd.Ident.GTYN = f.gtyn, sd.Ident.RCYN = f.rcyn;
    EXPECT_EQ(sd.IsSTVP(), f.vector);
    EXPECT_EQ(sd.IsSRPE(), f.raster);
  }
  const struct {
    const char* unit;
    TGIS_UnitsType type;
  } units[] = {{"FEET", gisUnitsTypeFootUS}, {"METERS", gisUnitsTypeMeter}, {"feet", gisUnitsTypeUndefined}};
  for (const auto& u : units) {
    TGIS_FileSDTS sd;
    EXPECT_EQ(sd.getUnitType(), gisUnitsTypeUndefined);
    sd.DDSH.emplace_back();
    sd.DDSH.back().UNIT = u.unit;
    EXPECT_EQ(sd.getUnitType(), u.type) << u.unit;
  }
}

TEST(LayerSdts, ModulesOfOtherTransfersAreNotOpened) {
  // A catalog entry whose EXTR is "Y" names a module of another transfer:
  // its file (absent here) is never opened.
  auto mem = std::make_shared<cc::files::MemoryFiles>();
  for (const auto& e : fs::directory_iterator(transfers() + "/vec")) {
    if (e.path().extension() != ".DDF") continue;
    mem->Add("/m/" + e.path().filename().string(), ReadBytes(e.path().string()));
  }
  const std::string script = TempDir() + "/extr.py";
  {
    std::ofstream f(script);
    f << "import sys\nsys.path.insert(0, '" << toolsDir() << "')\nimport iso8211 as iso, make_sdts as m\n"
      << "desc = [('CATD', '1600;&', 'CATALOG/DIRECTORY', 'MODN!RCID!NAME!TYPE!FILE!EXTR', '(A(4),I(6),4A)')]\n"
      << "rows = [('IDEN','TVECIDEN.DDF','N'), ('IREF','TVECIREF.DDF','N'), ('NO01','TVECNO01.DDF','N'),\n"
      << "        ('LE02','ELSEWHERE.DDF','Y'), ('AHYD','TVECAHYD.DDF','N')]\n"
      << "recs = [[('CATD', ['CATD', i + 1, n, 'x', f, e])] for i, (n, f, e) in enumerate(rows)]\n"
      << "sys.stdout.buffer.write(iso.module(desc, recs))\n";
  }
  const std::string out = TempDir() + "/extr.ddf";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' > '" + out + "'").c_str()), 0);
  mem->Add("/m/TVECCATD.DDF", ReadBytes(out));
  auto l = openLayer("/m/TVECCATD.DDF", mem);
  auto* v = dynamic_cast<TGIS_LayerSDTS_TVP*>(l.get());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->GetLastUid(), 3);  // the points only
}

TEST(LayerSdts, RealTransfersEqualGdal) {
  const fs::path geo = fs::path(CC_SOURCE_DIR) / "../shared/geodata";
  std::vector<fs::path> catalogs;
  if (fs::exists(geo))
    for (const auto& e : fs::recursive_directory_iterator(geo))
      if (e.is_regular_file() && GisUpperCase(e.path().filename().string()).find("CATD.DDF") != std::string::npos)
        catalogs.push_back(e.path());
  if (catalogs.empty()) GTEST_SKIP() << "no spatial data transfers under ../shared/geodata";
  if (!HaveOgr()) GTEST_SKIP() << "no python3-gdal";
  const std::string script = std::string(CC_TEST_DATA) + "/../engine/formats/exchange/gdal_raster_dump.py";
  for (const fs::path& c : catalogs) {
    SCOPED_TRACE(c.string());
    auto l = openLayer(c.string());
    if (auto* p = dynamic_cast<TGIS_LayerPixel*>(l.get())) {
      EXPECT_EQ(raster_dump::Layer(*p), run("/usr/bin/python3 '" + script + "' '" + c.string() + "'"));
    } else {
      ASSERT_TRUE(dynamic_cast<TGIS_LayerSDTS_TVP*>(l.get()));
    }
  }
}

TEST(LayerSdts, GlobalModulesAreRead) {
  cc::files::OpenInfo info(transfers() + "/dem16/TESTLDEF.DDF", cc::limits::MaxWholeFileBytes);
  TGIS_FileSDTS sd;
  sd.Open(info);
  EXPECT_EQ(sd.Catalog.size(), 11u);
  EXPECT_EQ(sd.Catalog[8].NAME, "CEL0");
  EXPECT_EQ(sd.Catalog[8].NREC, 5);  // from the statistics module
  EXPECT_EQ(sd.Ident.TITL, "TEST ELEVATION MODEL");
  EXPECT_EQ(sd.Ident.SCAL, 24000);
  ASSERT_EQ(sd.IntRefs.size(), 1u);
  EXPECT_EQ(sd.IntRefs[0].HFMT, "BI32");
  EXPECT_EQ(sd.IntRefs[0].XORG, 100.0);
  ASSERT_EQ(sd.ExtRefs.size(), 1u);
  EXPECT_EQ(sd.ExtRefs[0].RSNM, "UTM");
  EXPECT_EQ(sd.ExtRefs[0].ZONE, "12");
  ASSERT_EQ(sd.CatSpat.size(), 1u);
  EXPECT_EQ(sd.CatSpat[0].MAP, "TEST QUAD");
  ASSERT_EQ(sd.DDDF.size(), 1u);
  EXPECT_EQ(sd.DDDF[0].ADSC, "Height above datum");
  ASSERT_EQ(sd.DDOM.size(), 4u);
  EXPECT_EQ(sd.findDDOMIndexByDVDF("VOID"), 3);
  EXPECT_EQ(sd.DDOM[3].DVAL, -32766);
  EXPECT_EQ(sd.findDDSHIndex("CEL0"), 0);
  EXPECT_EQ(sd.findDDSHIndex("cel0"), -1);
  EXPECT_EQ(TGIS_FileSDTS::findRCIDIndex(sd.DDOM, 2), 1);
  EXPECT_EQ(sd.GetFullInfo(),
            "SPATIAL DATA TRANSFER STANDARD\r\nSDTS TEST PROFILE\r\n1.0 1999\r\nTEST ELEVATION MODEL\r\nTEST DATA\r\n");
}

TEST(LayerSdts, TextCellsReadAtAnySize) {
  // Cells written as text (FMT "R" and "I", which GDAL does not read): the
  // values of the binary models, whatever the grid's size against the
  // module's bytes.
  auto cellOf = [](int r, int c, bool real) {
    double v = 1000 + r * 37 + c * 11 + (r * c) % 5;
    if ((r == 1 && c == 2) || (r == 4 && c == 6)) return -32766.0;
    return real ? v + 0.25 * (c % 3) : v;
  };
  const struct {
    const char* set;
    int rows, cols;
    bool real;
  } cases[] = {{"demi", 5, 7, false}, {"demr", 5, 7, true}, {"demr100", 100, 100, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    auto l = openLayer(transfers() + "/" + c.set + "/TESTCATD.DDF");
    auto* p = dynamic_cast<TGIS_LayerSDTS_RPE*>(l.get());
    ASSERT_TRUE(p);
    ASSERT_EQ(p->BitWidth, c.cols);
    ASSERT_EQ(p->BitHeight, c.rows);
    for (int r = 0; r < c.rows; r += (c.rows > 10 ? 33 : 1))
      for (int k = 0; k < c.cols; k += (c.cols > 10 ? 33 : 1)) {
        std::vector<double> v;
        p->getNativeValue(TPoint{k, r}, v);
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(v[0], cellOf(r, k, c.real)) << k << " " << r;
      }
    // The size line once, after the title.
    EXPECT_EQ(p->FileInfo, "SDTS (The Spatial Data Transfer Standard ) DEM Layer\r\n" + std::to_string(c.cols) + " x " +
                               std::to_string(c.rows));
  }
}

TEST(LayerSdts, StatisticsCountEveryModule) {
  // One record per module, and one record repeating its field per module:
  // each catalog entry takes its own counts.
  for (const char* set : {"vecb", "vecs"}) {
    SCOPED_TRACE(set);
    cc::files::OpenInfo info(transfers() + "/" + set + "/TVECCATD.DDF", cc::limits::MaxWholeFileBytes);
    TGIS_FileSDTS sd;
    sd.Open(info);
    std::map<std::string, int32_t> counts;
    for (const auto& c : sd.Catalog) counts[c.NAME] = c.NREC;
    EXPECT_EQ(counts, (std::map<std::string, int32_t>{{"AHYD", 3}, {"BHYD", 2}, {"IDEN", 0}, {"IREF", 0},
                                                      {"LE01", 3}, {"NO01", 3}, {"PC01", 1}, {"STAT", 0},
                                                      {"XREF", 0}}));
  }
}

TEST(LayerSdts, TruncatedCatalogRaisesTheBadFormatError) {
  // The catalog cut inside its last record's leader, and inside a record:
  // the open names the catalog, never reads the transfer as smaller.
  const std::vector<uint8_t> catd = ReadBytes(transfers() + "/vec/TVECCATD.DDF");
  for (size_t cut : {size_t(10), size_t(30)}) {
    SCOPED_TRACE(cut);
    auto mem = std::make_shared<cc::files::MemoryFiles>();
    for (const auto& e : fs::directory_iterator(transfers() + "/vec")) {
      const std::string name = e.path().filename().string();
      std::vector<uint8_t> b = ReadBytes(e.path().string());
      if (name == "TVECCATD.DDF") b.resize(b.size() - cut);
      mem->Add("/m/" + name, std::move(b));
    }
    std::string err;
    try {
      openLayer("/m/TVECCATD.DDF", mem);
    } catch (const EGIS_Exception& ex) {
      err = ex.Message();
    }
    EXPECT_EQ(err.substr(0, 4), "0034") << err;
    EXPECT_NE(err.find("TVECCATD"), std::string::npos) << err;
  }
}

TEST(LayerSdts, ALargeCellModuleReadsWholeFromDiskAndMemory) {
  // A cell module of some 330 KB: its records run across the reader's
  // windows of the file. Every cell holds (row x 7 + column x 3) mod 3000.
  constexpr int kRows = 200, kCols = 800;
  const std::string dir = TempDir() + "/sdts_large";
  const std::string cmd = "/usr/bin/python3 '" + toolsDir() + "/make_sdts.py' --dem " + std::to_string(kRows) + " " +
                          std::to_string(kCols) + " '" + dir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_GT(fs::file_size(dir + "/TESTCEL0.DDF"), uint64_t(300) << 10);
  auto mem = std::make_shared<cc::files::MemoryFiles>();
  for (const auto& e : fs::directory_iterator(dir)) mem->Add("/m/" + e.path().filename().string(), ReadBytes(e.path().string()));
  for (const bool fromMemory : {false, true}) {
    SCOPED_TRACE(fromMemory ? "memory" : "disk");
    auto l = fromMemory ? openLayer("/m/TESTCATD.DDF", mem) : openLayer(dir + "/TESTCATD.DDF");
    auto* p = dynamic_cast<TGIS_LayerSDTS_RPE*>(l.get());
    ASSERT_TRUE(p);
    ASSERT_EQ(p->BitWidth, kCols);
    ASSERT_EQ(p->BitHeight, kRows);
    int wrong = 0;
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        std::vector<double> v;
        p->getNativeValue(TPoint{c, r}, v);
        if (v.empty() || v[0] != double((r * 7 + c * 3) % 3000)) ++wrong;
      }
    EXPECT_EQ(wrong, 0);
  }
}
