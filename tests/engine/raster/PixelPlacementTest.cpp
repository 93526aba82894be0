// Placement of a pixel layer: defaults, world files, MapInfo raster tables
// (and their ".id" indexes), checked against known values and against
// what gdalinfo reports for the same files when GDAL is installed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "RasterSupport.h"
#include "engine/raster/GisFileTAB.h"

using namespace raster_test;
namespace fs = std::filesystem;

namespace {

// Gives each test a scratch directory of its own and deletes it, with everything in it, when the
// object goes out of scope.
struct TempDir {
  fs::path dir;
  TempDir() {
    // The process id keeps concurrent test runs apart, and the post-incremented counter keeps
    // apart TempDirs made one after another in the same process.
    dir = fs::temp_directory_path() / ("raster_place_" + std::to_string(::getpid()) + "_" +
                                       std::to_string(counter()++));
    fs::create_directories(dir);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload of remove_all reports failure instead of throwing, so a file left
    // locked cannot make the destructor throw.
    fs::remove_all(dir, ec);
  }
  // The function-local static is shared by every TempDir in the process, so no two of them get the
  // same number.
  static int& counter() {
    static int n = 0;
    return n;
  }
  // Writes in binary mode so that "\r\n" line ends and embedded zero or high bytes reach the disk
  // unchanged. The stream is a temporary, so it is closed and flushed before the path is returned.
  std::string file(const std::string& name, const std::string& text) const {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

// A 24-bit bottom-up BMP of w x h grey pixels.
std::string bmpBytes(int32_t w, int32_t h) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 10 needs 30 bytes, padded to 32, and
  // a width of 33 needs 99, padded to 100.
  const int32_t stride = (w * 3 + 3) & ~3;
  std::string d(size_t(stride) * size_t(h), '\x40');
  std::string out = "BM";
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [&](uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
  };
  // The 54-byte header is a 14-byte file header followed by a 40-byte info header. A positive
  // height marks the rows as stored bottom-up, and compression 0 means the pixel data is raw.
  u32(uint32_t(54 + d.size()));
  u32(0);
  u32(54);
  u32(40);
  u32(uint32_t(w));
  u32(uint32_t(h));
  u16(1);
  u16(24);
  u32(0);
  u32(uint32_t(d.size()));
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  return out + d;
}

// Path and worldExt are set before Open because every test reads Extent straight after it, so
// placement must be settled when the layer opens.
std::unique_ptr<MemImage> openImage(const std::string& path, int32_t w, int32_t h,
                                    const std::string& worldExt) {
  auto im = std::make_unique<MemImage>(w, h, [](int, int) { return 0x404040u; });
  im->Path = path;
  im->worldExt = worldExt;
  im->Open();
  return im;
}

void expectExtent(const TGIS_Extent& e, double xmin, double ymin, double xmax, double ymax,
                  double tol = 1e-9) {
  EXPECT_NEAR(e.XMin, xmin, tol);
  EXPECT_NEAR(e.YMin, ymin, tol);
  EXPECT_NEAR(e.XMax, xmax, tol);
  EXPECT_NEAR(e.YMax, ymax, tol);
}

// Both tools are needed: gdal_translate turns the BMP into the GeoTIFF that the table cases refer
// to, and gdalinfo reports the geotransform.
bool haveGdal() {
  return std::system("gdalinfo --version >/dev/null 2>&1") == 0 &&
         std::system("gdal_translate --version >/dev/null 2>&1") == 0;
}

// Returns the command's standard output, or an empty string when popen fails. The pclose deleter
// closes the pipe on every return path.
std::string run(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

// The six numbers of "geoTransform" in gdalinfo's JSON; false when absent.
bool gdalGeoTransform(const std::string& file, double gt[6]) {
  // GDAL_PAM_ENABLED=NO stops gdalinfo from reading or writing auxiliary metadata files, so only
  // the image and its registration decide the answer. Messages on standard error are dropped.
  const std::string j = run("GDAL_PAM_ENABLED=NO gdalinfo -json '" + file + "' 2>/dev/null");
  const size_t k = j.find("\"geoTransform\"");
  if (k == std::string::npos) return false;
  size_t pos = j.find('[', k);
  for (int i = 0; i < 6; ++i) {
    while (pos < j.size() && !(isdigit(uint8_t(j[pos])) || j[pos] == '-' || j[pos] == '.')) ++pos;
    size_t end = pos;
    while (end < j.size() && (isdigit(uint8_t(j[end])) || strchr("-+.eE", j[end]))) ++end;
    // A token that does not parse makes the whole transform unavailable rather than leaving gt
    // partly filled with guesses.
    if (!DotTryStrToFloat(j.substr(pos, end - pos), gt[i])) return false;
    pos = end;
  }
  return true;
}

}  // namespace

// With no world file or table beside the image, pixel centres fall on whole units and y runs
// downward. For 10 x 5 pixels that gives x from -0.5 to 9.5 and y from -4.5 to 0.5.
TEST(PixelPlacement, WithoutRegistrationThePixelsAreUnits) {
  TempDir t;
  const std::string img = t.file("plain.bmp", bmpBytes(10, 5));
  auto im = openImage(img, 10, 5, ".bpw");
  expectExtent(im->Extent, -0.5, -4.5, 9.5, 0.5);
  EXPECT_EQ(im->PixelSizeX, 1);
  EXPECT_EQ(im->PixelSizeY, -1);
}

// A world file's six lines are x size, two rotation terms, y size, then the centre of the
// upper-left pixel. In the first case, the centre at 100 with a size of 2 puts xmin at 99 and xmax
// at 99 + 10 x 2 = 119.
TEST(PixelPlacement, WorldFiles) {
  struct Case {
    const char* text;
    double xmin, ymin, xmax, ymax, psx;
  } cases[] = {
      {"2\n0\n0\n-2\n100\n200\n", 99, 191, 119, 201, 2},
      {" 0,5\r\n0\r\n0\r\n -0.25 \r\n-10.3\r\n45.7", -10.55, 44.575, -5.55, 45.825, 0.5},
      // The fourth line is no number: default placement.
      {"2\n0\n0\nminus two\n100\n200\n", -0.5, -4.5, 9.5, 0.5, 1},
      // Too short.
      {"2\n0\n0\n-2\n100\n", -0.5, -4.5, 9.5, 0.5, 1},
  };
  // A fresh directory per case keeps one case's world file from being found by the next.
  for (const auto& c : cases) {
    TempDir t;
    const std::string img = t.file("w.bmp", bmpBytes(10, 5));
    t.file("w.bpw", c.text);
    auto im = openImage(img, 10, 5, ".bpw");
    SCOPED_TRACE(c.text);
    expectExtent(im->Extent, c.xmin, c.ymin, c.xmax, c.ymax);
    EXPECT_DOUBLE_EQ(im->PixelSizeX, c.psx);
  }
}

// The first grid is 1 unit wide and is taken as degrees: its 0.01 pixel size is scaled by
// 40,000,000 / 360. The second grid is 1000 units wide, so its pixel size is used as it stands.
TEST(PixelPlacement, ShadowFactorTakesNarrowExtentsAsDegrees) {
  MemGrid g(100, 10, GisExtent(0, 0, 1, 1), [](int, int) { return 0.0f; });
  g.Open();
  EXPECT_DOUBLE_EQ(g.ShadowFactor, 0.01 * 40000000.0 / 360.0);
  MemGrid m(100, 10, GisExtent(0, 0, 1000, 1), [](int, int) { return 0.0f; });
  m.Open();
  EXPECT_DOUBLE_EQ(m.ShadowFactor, m.PixelSizeX);
}

// Table pixel coordinates are corner-based, unlike world files: pixel (0,0) is the extent's
// top-left corner itself. In the third case, 100 units over 500 pixels gives 0.2, so xmin = 120 -
// 100 x 0.2 = 100 and ymax = 190 + 50 x 0.2 = 200.
TEST(PixelPlacement, RasterTablesGiveTheExtentOfTheControlPoints) {
  const std::string head =
      "!table\n!version 300\n!charset WindowsLatin1\n\nDefinition Table\n  File \"r.bmp\"\n"
      "  Type \"RASTER\"\n";
  const std::string tail = "  CoordSys Earth Projection 1, 104\n  Units \"degree\"\n";
  struct Case {
    std::string points;
    double xmin, ymin, xmax, ymax;
  } cases[] = {
      {"  (100.0,200.0) (0,0) Label \"Pt 1\",\n  (300.0,200.0) (1000,0) Label \"Pt 2\",\n"
       "  (300.0,100.0) (1000,500) Label \"Pt 3\",\n  (100.0,100.0) (0,500) Label \"Pt 4\"\n",
       100, 100, 300, 200},
      // The first point sets minimum and maximum alike.
      {"  (300.0,100.0) (1000,500) Label \"a\",\n  (100.0,200.0) (0,0) Label \"b\",\n"
       "  (100.0,100.0) (0,500) Label \"c\"\n",
       100, 100, 300, 200},
      // Points inside the image: the edges are extrapolated.
      {"  (120,190) (100,50) Label \"a\",\n  (220,140) (600,300) Label \"b\"\n", 100, 100, 300,
       200},
  };
  for (const auto& c : cases) {
    TempDir t;
    const std::string img = t.file("r.bmp", bmpBytes(1000, 500));
    t.file("r.tab", head + c.points + tail);
    auto im = openImage(img, 1000, 500, ".bpw");
    SCOPED_TRACE(c.points);
    expectExtent(im->Extent, c.xmin, c.ymin, c.xmax, c.ymax);
    EXPECT_DOUBLE_EQ(im->PixelSizeX, 0.2);
    EXPECT_DOUBLE_EQ(im->PixelSizeY, -0.2);
  }
}

// Both points share pixel column 5, so no x scale can be derived.
TEST(PixelPlacement, RasterTableFaults) {
  TempDir t;
  // All points in one column: no extent, a structure error with the line.
  const std::string tab = t.file(
      "bad.tab",
      "Definition Table\n File \"bad.bmp\"\n Type \"RASTER\"\n (1,2) (5,0) Label \"a\"\n"
      " (3,4) (5,9) Label \"b\"\n");
  TGIS_FileTAB f(tab, 0);
  EXPECT_EQ(f.Prerecognize(), 3);
  EXPECT_EQ(f.getDataFileName(), "bad.bmp");
  MemImage im(10, 10, [](int, int) { return 0u; });
  // Set by hand because im is never opened here.
  im.BitWidth = 10;
  im.BitHeight = 10;
  try {
    f.ReadRaster(im);
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_NE(std::string(e.what()).find("0090"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("line 5"), std::string::npos) << e.what();
  }
  // The failed read leaves no placement behind.
  EXPECT_TRUE(GisIsNoWorld(im.Extent));
  // A number that is none.
  const std::string tab2 = t.file(
      "bad2.tab", "Definition Table\n Type RASTER\n (1,2) (0,0) Label \"a\"\n (x,4) (5,9)\n");
  TGIS_FileTAB f2(tab2, 0);
  EXPECT_EQ(f2.Prerecognize(), 3);
  EXPECT_THROW(f2.ReadRaster(im), EGIS_Exception);
}

// In these cases Prerecognize gives 3 for raster tables, 2 for DBF, 0 for seamless, and 1 for
// native tables or tables with no type. A charset that is absent or not Windows-specific reads as
// 65001.
TEST(PixelPlacement, TableKindsAndCodePages) {
  struct Case {
    const char* text;
    int32_t type, codePage;
    const char* file;
  } cases[] = {
      {"!table\nDefinition Table\n File \"x.dat\"\n", 1, 65001, "x.dat"},
      {"Definition Table\n Type DBF Charset \"WindowsLatin2\"\n Fields 1\n  A Char (10) ;\n", 2,
       1250, ""},
      {"Definition Table\n Type NATIVE Charset \"Neutral\"\n Fields 2\n  A Char (10) ;\n  B "
       "Integer ;\n",
       1, 65001, ""},
      {"Definition Table\n Type NATIVE Charset \"WindowsLatin1\"\n", 1, 1252, ""},
      {"Definition Table\n Type SEAMLESS\n", 0, 65001, ""},
  };
  for (const auto& c : cases) {
    TempDir t;
    TGIS_FileTAB f(t.file("k.tab", c.text), 0);
    EXPECT_EQ(f.Prerecognize(), c.type) << c.text;
    EXPECT_EQ(f.getCodePage(), c.codePage) << c.text;
    EXPECT_EQ(f.getDataFileName(), c.file) << c.text;
  }
  TempDir t;
  // The table lists three definitions but declares Fields 2, so only two are kept, with their
  // leading spaces stripped.
  TGIS_FileTAB f(t.file("f.tab", "Definition Table\n Type NATIVE\n Fields 2\n  A Char (10) ;\n"
                                 "  B Decimal (12, 3) ;\n  C Integer ;\n"),
                 0);
  f.Prerecognize();
  ASSERT_EQ(f.getDefinitionLines().size(), 2u);
  EXPECT_EQ(f.getDefinitionLines()[1], "B Decimal (12, 3) ;");
}

// The record count is the file size divided by 4, rounded down, so the thirteenth byte is ignored.
// Records are numbered from 1, and one past the count reads as 0.
TEST(PixelPlacement, IdFilesMapRecordsToOffsets) {
  TempDir t;
  const std::string id = t.file("x.id", std::string("\x01\0\0\0\x02\0\0\0\x10\x27\0\0\x05", 13));
  TGIS_FileTAB_ID f(id, false);
  EXPECT_EQ(f.getRecordCount(), 3);
  EXPECT_EQ(f.ReadRecord(3), 10000u);  // bytes 8 to 11
  EXPECT_EQ(f.ReadRecord(1), 1u);
  EXPECT_EQ(f.ReadRecord(4), 0u);
}

TEST(PixelPlacement, EqualsGdalinfo) {
  if (!haveGdal()) {
    // Printed as well as skipped, so the reason shows in the plain console output.
    std::printf("[  SKIPPED ] gdalinfo not installed: placement not compared with GDAL\n");
    GTEST_SKIP();
  }
  struct Case {
    const char* world;  // world file text, or null for a table
    const char* tab;
    int32_t w, h;
  } cases[] = {
      {"2\n0\n0\n-2\n100\n200\n", nullptr, 10, 5},
      {"0.5\r\n0\r\n0\r\n-0.25\r\n-10.3\r\n45.7\r\n", nullptr, 33, 17},
      {"30.0\n0.0\n0.0\n-30.0\n440720.0\n3751320.0\n", nullptr, 20, 20},
      {nullptr,
       "  (100.0,200.0) (0,0) Label \"Pt 1\",\n  (300.0,200.0) (10,0) Label \"Pt 2\",\n"
       "  (300.0,100.0) (10,5) Label \"Pt 3\"\n",
       10, 5},
      {nullptr,
       "  (440720,3751320) (0,0) Label \"a\",\n  (441320,3751320) (20,0) Label \"b\",\n"
       "  (441320,3750720) (20,20) Label \"c\",\n  (440720,3750720) (0,20) Label \"d\"\n",
       20, 20},
  };
  for (const auto& c : cases) {
    TempDir t;
    const std::string bmp = t.file("g.bmp", bmpBytes(c.w, c.h));
    std::string img = bmp;
    if (c.world) {
      t.file("g.bpw", c.world);
    } else {
      // GDAL reads MapInfo tables beside GeoTIFF files.
      img = t.path("g.tif");
      // The table is written beside the GeoTIFF and names g.tif, so GDAL and the layer both read
      // the same control points.
      run("GDAL_PAM_ENABLED=NO gdal_translate -q -of GTiff '" + bmp + "' '" + img + "'");
      t.file("g.tab", std::string("!table\n!version 300\n\nDefinition Table\n  File \"g.tif\"\n"
                                  "  Type \"RASTER\"\n") +
                          c.tab + "  CoordSys NonEarth Units \"m\"\n");
    }
    double gt[6];
    ASSERT_TRUE(gdalGeoTransform(img, gt)) << img;
    auto im = openImage(img, c.w, c.h, ".bpw");
    SCOPED_TRACE(c.world ? c.world : c.tab);
    // GDAL fits the points by least squares; exact points agree to rounding.
    expectExtent(im->Extent, gt[0], gt[3] + c.h * gt[5], gt[0] + c.w * gt[1], gt[3], 1e-6);
    EXPECT_NEAR(im->PixelSizeX, gt[1], 1e-9);
    EXPECT_NEAR(im->PixelSizeY, gt[5], 1e-9);
  }
}

TEST(PixelPlacement, HostileRegistrationFilesFailCleanly) {
  struct Case {
    const char* world;
    const char* tab;
  } cases[] = {
      {"nan\n0\n0\nnan\n1\n2\n", nullptr},
      {"1e300\n0\n0\n-1e300\n1e300\n1e300\n", nullptr},
      {"\x01\x02\xff\xfe\n\n\n", nullptr},
      {nullptr, "Definition Table\n Type RASTER\n (1e308,1e308) (0,0)\n (-1e308,-1e308) (1,1)\n"},
      {nullptr, "Definition Table\n Type RASTER\n (1,1) (4e9,0)\n (2,2) (1,1)\n"},
      {nullptr, "Definition Table\n Type RASTER\n (\"1,1) (0,0) Label \"x\n"},
      {nullptr, "Definition Table\n Type RASTER\n"},
      {nullptr, "\xff\xfe\x00\x01 binary"},
      {nullptr, "Definition Table\n Type NATIVE\n Fields 99999999\n"},
  };
  // Each case writes either a world file or a table, never both, so each parser is exercised
  // alone.
  for (const auto& c : cases) {
    TempDir t;
    const std::string img = t.file("h.bmp", bmpBytes(10, 5));
    if (c.world) t.file("h.bpw", c.world);
    if (c.tab) t.file("h.tab", c.tab);
    // Only EGIS_Exception is caught; any other exception escapes the loop and fails the test.
    try {
      auto im = openImage(img, 10, 5, ".bpw");
      // Whatever placement was taken is made of sane numbers.
      EXPECT_TRUE(std::isfinite(im->Extent.XMin) && std::isfinite(im->Extent.YMax));
      EXPECT_LT(im->Extent.XMin, im->Extent.XMax);
      EXPECT_LT(im->Extent.YMin, im->Extent.YMax);
    } catch (const EGIS_Exception&) {
      // A clear error is fine.
    }
  }
}

TEST(PixelPlacement, TableFieldDefinitions) {
  // Collects the fields in order and throws when a name matches one already held, as judged by
  // GisSameText.
  struct Sink : IGIS_TabFieldSink {
    struct F {
      std::string name;
      TGIS_FieldType type;
      int32_t width, decimals, binary;
    };
    std::vector<F> fields;
    void ClearFields() override { fields.clear(); }
    void AddFieldInternal(const std::string& name, TGIS_FieldType type, int32_t width,
                          int32_t decimals, int32_t binary) override {
      for (const auto& f : fields)
        if (GisSameText(f.name, name)) throw std::runtime_error("duplicate");
      fields.push_back({name, type, width, decimals, binary});
    }
  };
  TempDir t;
  TGIS_FileTAB f(t.file("f.tab", "!table\nDefinition Table\n Type NATIVE Charset \"WindowsLatin1\"\n"
                                 " Fields 8\n  A Decimal (12, 3) ;\n  B Decimal ;\n  C Char (25) ;\n"
                                 "  D Time ;\n  \"E F\" Smallint ;\n  G Integer ;\n  H Float ;\n"
                                 "  I Date ;\n"),
                 0);
  ASSERT_EQ(f.Prerecognize(), 1);
  Sink s;
  f.ReadFieldsStructure(s);
  struct Want {
    const char* name;
    TGIS_FieldType type;
    int32_t width, decimals, binary;
  } want[] = {{"A", gisFieldTypeNumber, 12, 3, 0}, {"B", gisFieldTypeNumber, 10, 2, 0},
              {"C", gisFieldTypeString, 25, 0, 0}, {"D", gisFieldTypeString, 12, 0, 4},
              {"E F", gisFieldTypeNumber, 4, 0, 2},
              {"G", gisFieldTypeNumber, 10, 0, 4}, {"H", gisFieldTypeFloat, 20, 5, 8},
              {"I", gisFieldTypeDate, 10, 0, 4}};
  ASSERT_EQ(s.fields.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(s.fields[i].name, want[i].name);
    EXPECT_EQ(s.fields[i].type, want[i].type) << want[i].name;
    EXPECT_EQ(s.fields[i].width, want[i].width) << want[i].name;
    EXPECT_EQ(s.fields[i].decimals, want[i].decimals) << want[i].name;
    EXPECT_EQ(s.fields[i].binary, want[i].binary) << want[i].name;
  }
  // A duplicate name: the structure error names the line, counted without
  // the "Fields" line.
  TGIS_FileTAB d(t.file("d.tab", "Definition Table\n Type NATIVE\n Fields 2\n  A Char (5) ;\n"
                                 "  a Integer ;\n"),
                 0);
  d.Prerecognize();
  try {
    // The sink is reused from above; here the second definition, "a", matches "A" already held,
    // and the error must name its line.
    d.ReadFieldsStructure(s);
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_NE(std::string(e.what()).find("line 4"), std::string::npos) << e.what();
  }
}
