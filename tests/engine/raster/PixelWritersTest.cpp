// The raster writers: files that libtiff, libpng (pngcheck) and GDAL read
// back to the pixels written, the georeference beside them, the writers'
// formats and qualities, failures that leave the old file whole, and the
// viewer's export through them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>
#include <sstream>

#include "support/ProcessFolder.h"
#include "engine/core/GisResource.h"
#include "engine/raster/writers/GisFilePictures.h"
#include "engine/raster/writers/GisFileTIFF.h"
#include "engine/viewer/GisPrinters.h"
#include "RasterSupport.h"
#include "engine/raster/png/GisLayerPNG.h"
#include "tests/platform/ReplaceInjector.h"

namespace fs = std::filesystem;

namespace {

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int s = pclose(p);
  if (status) *status = s;
  return out;
}

// What tiffinfo says on its error stream besides the GeoTIFF tags, which
// libtiff alone does not know (it names them "unknown" for any GeoTIFF).
std::string tiffComplaints(const std::string& path, int* status) {
  std::istringstream in(run("tiffinfo -D '" + path + "' 2>&1 >/dev/null", status));
  std::string line, rest;
  while (std::getline(in, line)) {
    if (line.find("Unknown field with tag 33550") != std::string::npos ||
        line.find("Unknown field with tag 33922") != std::string::npos ||
        line.find("Unknown field with tag 34735") != std::string::npos)
      continue;
    rest += line + "\n";
  }
  return rest;
}

// The checksums of every band in gdalinfo's output, in order.
std::string checksums(const std::string& path) {
  std::istringstream in(run("GDAL_PAM_ENABLED=NO gdalinfo -checksum '" + path + "' 2>&1"));
  std::string line, all;
  while (std::getline(in, line)) {
    const size_t k = line.find("Checksum=");
    if (k != std::string::npos) all += line.substr(k) + " ";
  }
  return all;
}

std::string tempDir(const std::string& name) {
  return test_support::FreshProcessFolder("cc_writers", name).string();
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A picture with detail everywhere (so LZW tables fill and clear).
Bitmap24 pattern(int w, int h) {
  Bitmap24 b(w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = b.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      p[x * 3] = uint8_t(x * 7 + y);
      p[x * 3 + 1] = uint8_t((x * y) >> 3);
      p[x * 3 + 2] = uint8_t(y * 5 + (x >> 4) + ((x * 131 + y * 71) % 17));
    }
  }
  return b;
}

// Sends the picture as an export does: tiles of the writer's tile size,
// row by row from the top left, whole tiles even at the edges.
void sendTiles(TGIS_FilePixel& w, const Bitmap24& picture) {
  const int tw = w.TileWidth, th = w.TileHeight;
  for (int y = 0; y < w.Height; y += th)
    for (int x = 0; x < w.Width; x += tw) {
      Bitmap24 tile(tw, th);
      for (int r = 0; r < th && y + r < picture.Height(); ++r)
        for (int c = 0; c < tw && x + c < picture.Width(); ++c)
          std::memcpy(tile.ScanLine(r) + c * 3, picture.ScanLine(y + r) + (x + c) * 3, 3);
      w.Write(x, y, tile);
    }
  w.FinalizeWrite();
}

}  // namespace

TEST(PixelWriters, LzwTiffsOfExportSizesEqualTheirSourceForGdalAndLibtiff) {
  if (!have("gdalinfo") || !have("tiffinfo")) {
    std::printf("[  SKIPPED ] gdalinfo or tiffinfo missing: written TIFFs not checked\n");
    GTEST_SKIP();
  }
  const std::string dir = tempDir("sizes");
  const struct {
    int w, h;
  } sizes[] = {{800, 600}, {3000, 800}, {3000, 3000}, {500, 1400}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
    const Bitmap24 picture = pattern(s.w, s.h);
    const TGIS_Extent ext = GisExtent(1000, 2000, 1000 + s.w * 2.0, 2000 + s.h * 2.0);
    const std::string stem = dir + "/v" + std::to_string(s.w) + "x" + std::to_string(s.h);
    // The source: an uncompressed bitmap of the same pixels.
    TGIS_FileBMP bmp(stem + ".bmp", ext, s.w, s.h, 100, 0, 96);
    sendTiles(bmp, picture);
    const std::string source = checksums(stem + ".bmp");
    ASSERT_NE(source, "");
    for (int sub : {100, 0}) {
      SCOPED_TRACE(sub);
      const std::string path = stem + "_" + std::to_string(sub) + ".tif";
      TGIS_FileTIFF tif(path, ext, s.w, s.h, 100, sub, 96);
      sendTiles(tif, picture);
      EXPECT_EQ(checksums(path), source);
      int status = 0;
      const std::string info = tiffComplaints(path, &status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(info, "") << "libtiff complains";
    }
    // Palette depths: LZW and uncompressed hold the same indexes.
    for (int depth : {1, 2, 3}) {
      SCOPED_TRACE(depth);
      TGIS_FileTIFF plain(stem + "_p.tif", ext, s.w, s.h, 100, depth, 96);
      sendTiles(plain, picture);
      TGIS_FileTIFF lzw(stem + "_l.tif", ext, s.w, s.h, 100, 100 + depth, 96);
      sendTiles(lzw, picture);
      EXPECT_EQ(checksums(stem + "_l.tif"), checksums(stem + "_p.tif"));
      int status = 0;
      EXPECT_EQ(tiffComplaints(stem + "_l.tif", &status), "");
      EXPECT_EQ(status, 0);
    }
  }
  fs::remove_all(dir);
}

TEST(PixelWriters, PngJpegAndBmpReadBackThroughPeers) {
  if (!have("gdalinfo") || !have("pngcheck")) {
    std::printf("[  SKIPPED ] gdalinfo or pngcheck missing: written pictures not checked\n");
    GTEST_SKIP();
  }
  const std::string dir = tempDir("pictures");
  const Bitmap24 picture = pattern(700, 300);
  const TGIS_Extent ext = GisExtent(0, 0, 700, 300);
  TGIS_FileBMP bmp(dir + "/a.bmp", ext, 700, 300, 100, 0, 96);
  sendTiles(bmp, picture);
  const std::string source = checksums(dir + "/a.bmp");
  // Width 5: rows of 16 bytes.
  TGIS_FileBMP five(dir + "/five.bmp", GisExtent(0, 0, 5, 3), 5, 3, 100, 0, 96);
  sendTiles(five, pattern(5, 3));
  EXPECT_EQ(fs::file_size(dir + "/five.bmp"), 54u + 16u * 3u);

  TGIS_FilePNG png(dir + "/a.png", ext, 700, 300, 100, 1, 96);
  sendTiles(png, picture);
  EXPECT_EQ(checksums(dir + "/a.png"), source);
  for (int sub : {0, 2}) {
    TGIS_FilePNG p(dir + "/p" + std::to_string(sub) + ".png", ext, 700, 300, 50, sub, 96);
    sendTiles(p, picture);
  }
  int status = 0;
  const std::string check =
      run("pngcheck '" + dir + "/a.png' '" + dir + "/p0.png' '" + dir + "/p2.png' 2>&1", &status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_NE(check.find("p0.png (700x300, 8-bit palette"), std::string::npos) << check;
  EXPECT_NE(check.find("p2.png (700x300, 1-bit palette"), std::string::npos) << check;

  // JPEG: GDAL reads it back at the size written, colour and grey, every
  // pixel within the loss of quality 95 of a smooth picture.
  Bitmap24 smooth(64, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      uint8_t* p = smooth.ScanLine(y) + x * 3;
      p[0] = uint8_t(x * 4);
      p[1] = uint8_t(y * 5);
      p[2] = uint8_t(128);
    }
  for (int sub : {0, 1}) {
    const std::string path = dir + "/j" + std::to_string(sub) + ".jpg";
    TGIS_FileJPEG j(path, GisExtent(0, 0, 64, 48), 64, 48, 95, sub, 96);
    sendTiles(j, smooth);
    const std::string info = run("GDAL_PAM_ENABLED=NO gdalinfo '" + path + "' 2>&1");
    EXPECT_NE(info.find("Size is 64, 48"), std::string::npos) << info;
    EXPECT_EQ(info.find("Band 2") != std::string::npos, sub == 0) << info;
    const std::string v = run("gdallocationinfo -valonly '" + path + "' 40 30 2>&1");
    std::istringstream vs(v);
    int a = -1, b = -1, c = -1;
    vs >> a >> b >> c;
    if (sub == 0) {
      EXPECT_NEAR(a, 128, 4);  // red
      EXPECT_NEAR(b, 150, 4);  // green
      EXPECT_NEAR(c, 160, 4);  // blue
    } else {
      EXPECT_NEAR(a, (128 * 299 + 150 * 587 + 160 * 114) / 1000, 4);
    }
  }
  fs::remove_all(dir);
}

TEST(PixelWriters, GeoreferenceBesideTheImage) {
  const std::string dir = tempDir("world");
  TGIS_FilePNG png(dir + "/g.png", GisExtent(0, 0, 100, 50), 100, 50, 100, 1, 96);
  sendTiles(png, pattern(100, 50));
  EXPECT_EQ(readText(dir + "/g.pgw"), "1\r\n0\r\n0\r\n-1\r\n0.5\r\n49.5\r\n");
  // The registration pairs the image's corners with the extent's.
  EXPECT_EQ(readText(dir + "/g.tab"),
            "!table\r\n!version 300\r\n!charset WindowsLatin1\r\n\r\nDefinition Table\r\n"
            "  File \"g.png\"\r\n  Type \"RASTER\"\r\n"
            "  (0,50) (0,0) Label \"Pt1\",\r\n"
            "  (100,50) (100,0) Label \"Pt2\",\r\n"
            "  (100,0) (100,50) Label \"Pt3\"\r\n"
            "  CoordSys Earth Projection 0, 0\r\n");
  // Our own reader places the picture by the registration alone.
  fs::remove(dir + "/g.pgw");
  raster_test::MemImage placed(100, 50, [](int32_t, int32_t) { return 0u; });
  placed.Path = dir + "/g.png";
  placed.worldExt = ".pgw";
  placed.Open();
  EXPECT_NEAR(placed.Extent.XMin, 0, 1e-9);
  EXPECT_NEAR(placed.Extent.YMin, 0, 1e-9);
  EXPECT_NEAR(placed.Extent.XMax, 100, 1e-9);
  EXPECT_NEAR(placed.Extent.YMax, 50, 1e-9);
  if (have("gdalinfo")) {
    // GDAL reads a TIFF's registration when told to take it alone.
    TGIS_FileTIFF tif(dir + "/t.tif", GisExtent(0, 0, 100, 50), 100, 50, 100, 0, 96);
    sendTiles(tif, pattern(100, 50));
    const std::string info = run("GDAL_PAM_ENABLED=NO gdalinfo --config GDAL_GEOREF_SOURCES TABFILE '" +
                                 dir + "/t.tif' 2>&1");
    // Points at pixel centres paired with corners would give a pixel of
    // 0.99 and an origin half a pixel off.
    EXPECT_NE(info.find("Origin = (0.000000000000000,50.000000000000000)"), std::string::npos) << info;
    EXPECT_NE(info.find("Pixel Size = (1.000000000000000,-1.000000000000000)"), std::string::npos) << info;
  } else {
    std::printf("[  SKIPPED ] gdalinfo missing: registration not read by GDAL\n");
  }
  fs::remove_all(dir);
}

TEST(PixelWriters, FormatsQualitiesAndSizes) {
  const std::string dir = tempDir("formats");
  const struct {
    std::unique_ptr<TGIS_FilePixel> probe;
    std::vector<int> subFormats;
  } writers[] = {
      {std::make_unique<TGIS_FileTIFF>(), {0, 1, 2, 3, 100, 101, 102, 103}},
      {std::make_unique<TGIS_FilePNG>(), {0, 1, 2}},
      {std::make_unique<TGIS_FileJPEG>(), {0, 1}},
      {std::make_unique<TGIS_FileBMP>(), {0}},
  };
  for (const auto& w : writers) {
    std::vector<int> got;
    for (const auto& c : w.probe->Capabilities) got.push_back(c->getSubFormat());
    EXPECT_EQ(got, w.subFormats);
    EXPECT_EQ(w.probe->TileWidth, 0);
  }
  // An unknown sub-format: the pixel-format error, no file.
  try {
    TGIS_FileTIFF t(dir + "/x.tif", GisExtent(0, 0, 1, 1), 10, 10, 50, 7, 96);
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 5), "0120 ");
  }
  EXPECT_FALSE(fs::exists(dir + "/x.tif"));
  // Tiles, quality and resolution bounds; PNG levels from the quality.
  TGIS_FilePNG a(dir + "/a.png", GisExtent(0, 0, 1, 1), 300, 2000, 150, 1, 0);
  EXPECT_EQ(a.TileWidth, 300);
  EXPECT_EQ(a.TileHeight, 300);
  EXPECT_EQ(a.Quality, 100);
  EXPECT_EQ(a.Resolution, 10);
  TGIS_FilePNG b(dir + "/b.png", GisExtent(0, 0, 1, 1), 4000, 10, -5, 1, 96);
  EXPECT_EQ(b.TileWidth, 1024);
  EXPECT_EQ(b.Quality, 0);
  const std::pair<int, int> levels[] = {{100, 0}, {91, 0}, {90, 1}, {10, 9}, {0, 9}};
  for (auto [q, level] : levels) {
    TGIS_FilePNG p(dir + "/q.png", GisExtent(0, 0, 1, 1), 4, 4, q, 1, 96);
    EXPECT_EQ(p.CompressionLevel(), level) << q;
  }
  fs::remove_all(dir);
}

TEST(PixelWriters, AFailedWriteLeavesTheOldFileWhole) {
  const std::string dir = tempDir("fail");
  const std::string path = dir + "/keep.tif";
  {
    std::ofstream(path) << "old content";
  }
  // A writer destroyed without FinalizeWrite writes no image.
  {
    TGIS_FileTIFF t(path, GisExtent(0, 0, 10, 10), 10, 10, 100, 100, 96);
    t.Write(0, 0, pattern(10, 10));
  }
  EXPECT_EQ(readText(path), "old content");
  // The folder made read-only: the file cannot be replaced; the write
  // error names it and the old file stays.
  if (::geteuid() != 0) {
    TGIS_FileTIFF t(path, GisExtent(0, 0, 10, 10), 10, 10, 100, 100, 96);
    t.Write(0, 0, pattern(10, 10));
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    try {
      t.FinalizeWrite();
      ADD_FAILURE() << "no error";
    } catch (const EGIS_Exception& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, 5), "0032 ");
      EXPECT_NE(std::string(e.what()).find("keep.tif"), std::string::npos);
    }
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(readText(path), "old content");
  }
  // A folder that does not exist: the georeference cannot be written.
  try {
    TGIS_FileBMP t(dir + "/nowhere/x.bmp", GisExtent(0, 0, 10, 10), 10, 10, 100, 0, 96);
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 5), "0032 ");
  }
  fs::remove_all(dir);
}

namespace {

// The writer of each exported format, with the world files it puts beside
// the picture.
struct Exported {
  const char* ext;
  std::vector<std::string> worlds;
  int subFormat;
};
const Exported kExported[] = {
    {".png", {".pgw"}, 1}, {".jpg", {".jfw", ".jgw"}, 0}, {".tif", {".tfw"}, 100}, {".bmp", {".bpw"}, 0}};

// One export of a 64 x 48 picture over the extent x0..x0 + 64 (its world
// files and registration differ from another x0's).
void exportPicture(const std::string& path, const Exported& f, double x0, int shade) {
  std::unique_ptr<TGIS_FilePixel> w =
      GisCreatePixelWriter(path, GisExtent(x0, 0, x0 + 64, 48), 64, 48, 90, f.subFormat, 96);
  ASSERT_TRUE(w);
  Bitmap24 b(64, 48);
  b.Fill(Bitmap24::RGB(uint8_t(shade), 90, 30));
  sendTiles(*w, b);
}

// The picture, its world files and its registration, by name.
std::map<std::string, std::string> exportedFiles(const std::string& stem, const Exported& f) {
  std::map<std::string, std::string> m;
  for (const std::string& e : f.worlds) m[e] = readText(stem + e);
  m[".tab"] = readText(stem + ".tab");
  m[f.ext] = readText(stem + f.ext);
  return m;
}

}  // namespace

// A ".tab" beside the picture that is not a registration this writer made
// (a MapInfo table, another program's registration, ours with a line
// added) is never replaced: the export is refused naming it, before
// anything is written. Our own registration is replaced, also when it was
// made for a picture of another format.
TEST(PixelWriters, ATableNotOurRegistrationIsNeverReplaced) {
  const std::string dir = tempDir("tab");
  const std::string mapinfo =
      "!table\n!version 300\n!charset WindowsLatin1\n\nDefinition Table\n  Type NATIVE Charset \"WindowsLatin1\"\n"
      "  Fields 1\n    ID Integer ;\n";
  const std::string otherRaster =
      "!table\r\n!version 300\r\n!charset WindowsLatin1\r\n\r\nDefinition Table\r\n  File \"roads.png\"\r\n"
      "  Type \"RASTER\"\r\n  (0,0) (0,0) Label \"a\",\r\n  (1,0) (1,0) Label \"b\",\r\n"
      "  (0,1) (0,1) Label \"c\"\r\n  CoordSys NonEarth Units \"m\"\r\n  Units \"m\"\r\n";
  for (const Exported& f : kExported) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    exportPicture(dir + "/other" + f.ext, f, 0, 10);
    std::string edited = readText(dir + "/other.tab");
    edited.insert(edited.find("  CoordSys"), "  Units \"m\"\r\n");
    for (const std::string& text : {mapinfo, otherRaster, edited}) {
      SCOPED_TRACE(std::string(f.ext) + " beside " + text.substr(0, 60));
      fs::remove_all(dir + "/roads.tab");
      std::ofstream(dir + "/roads.tab", std::ios::binary) << text;
      try {
        exportPicture(dir + "/roads" + f.ext, f, 0, 10);
        ADD_FAILURE() << "no error";
      } catch (const EGIS_Exception& e) {
        EXPECT_EQ(std::string(e.what()).substr(0, 5), "0033 ") << e.what();
        EXPECT_NE(std::string(e.what()).find(dir + "/roads.tab"), std::string::npos) << e.what();
      }
      EXPECT_EQ(readText(dir + "/roads.tab"), text);
      EXPECT_FALSE(fs::exists(dir + "/roads" + f.ext));
      for (const std::string& w : f.worlds) EXPECT_FALSE(fs::exists(dir + "/roads" + w));
    }
    // Neither a folder nor a link at the name is taken for ours.
    fs::remove_all(dir + "/roads.tab");
    fs::create_directory(dir + "/roads.tab");
    EXPECT_THROW(exportPicture(dir + "/roads" + f.ext, f, 0, 10), EGIS_Exception);
    fs::remove_all(dir + "/roads.tab");
    // Ours is replaced by the next export, of this format or another.
    exportPicture(dir + "/roads" + f.ext, f, 0, 10);
    exportPicture(dir + "/roads" + f.ext, f, 100, 20);
    EXPECT_NE(readText(dir + "/roads.tab").find("(164,48)"), std::string::npos) << readText(dir + "/roads.tab");
    const Exported& next = &f == &kExported[0] ? kExported[1] : kExported[0];
    exportPicture(dir + "/roads" + next.ext, next, 0, 10);
    EXPECT_NE(readText(dir + "/roads.tab").find(std::string("roads") + next.ext), std::string::npos);
    fs::remove_all(dir + "/roads.tab");
  }
  fs::remove_all(dir);
}

// A failure at every system call of an export over an earlier one, and a
// kill at every one of them, leave the old picture with its old world files
// and registration, or the new picture with the new ones, once the
// picture is opened; a reported failure names the file and the system's
// reason and leaves the old set.
TEST(PixelWriters, AnExportIsReplacedAsOneSetAfterFailuresAndKills) {
  using namespace replace_injector;
  const std::string dir = tempDir("sets");
  // Every export of the test through the counting calls, which skip the
  // disk syncs (no power is cut here).
  Inject(0, false, false);
  for (const Exported& f : kExported) {
    const std::string stem = dir + "/map", path = stem + f.ext;
    fs::remove_all(dir);
    fs::create_directories(dir);
    exportPicture(path, f, 100, 20);
    const auto fresh = exportedFiles(stem, f);
    fs::remove_all(dir);
    fs::create_directories(dir);
    exportPicture(path, f, 0, 200);
    const auto old = exportedFiles(stem, f);
    ASSERT_NE(old, fresh);
    // The calls one export makes.
    Inject(0, false, false);
    exportPicture(path, f, 100, 20);
    const int calls = Injector::count;
    ASSERT_GT(calls, 10) << f.ext;
    bool sawOld = false, sawNew = false;
    for (int k = 1; k <= calls; ++k) {
      for (const bool kill : {false, true}) {
        SCOPED_TRACE(std::string(f.ext) + (kill ? ", killed" : ", failed") + " at call " + std::to_string(k));
        fs::remove_all(dir);
        fs::create_directories(dir);
        exportPicture(path, f, 0, 200);
        std::string error;
        if (kill) {
          const pid_t child = ::fork();
          ASSERT_GE(child, 0);
          if (child == 0) {
            Inject(k, true, false);
            try {
              exportPicture(path, f, 100, 20);
            } catch (...) {
              ::_exit(2);
            }
            ::_exit(3);
          }
          int status = 0;
          ASSERT_EQ(::waitpid(child, &status, 0), child);
          ASSERT_TRUE(WIFSIGNALED(status)) << "call " << k << " never made";
        } else {
          Inject(k, false, false);
          try {
            exportPicture(path, f, 100, 20);
          } catch (const EGIS_Exception& e) {
            error = e.what();
          }
          Inject(0, false, false);
        }
        // What the picture's open does first.
        GisRecoverExportedPicture(path);
        const auto now = exportedFiles(stem, f);
        EXPECT_TRUE(now == old || now == fresh);
        if (!error.empty()) {
          EXPECT_EQ(now, old);
          EXPECT_EQ(error.substr(0, 5), "0032 ") << error;
          EXPECT_NE(error.find(dir + "/map."), std::string::npos) << error;
          EXPECT_EQ(error.find("~tmp"), std::string::npos) << error;
        }
        sawOld |= now == old;
        sawNew |= now == fresh;
      }
    }
    EXPECT_TRUE(sawOld && sawNew) << f.ext;
  }
  // The open of the picture itself puts the old set back: a kill after the
  // picture took its name leaves it new with the old world file until then.
  const Exported& png = kExported[0];
  const std::string path = dir + "/map.png";
  bool midway = false;
  for (int k = 1; !midway && k < 200; ++k) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    exportPicture(path, png, 0, 200);
    const std::string oldPicture = readText(path);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Inject(k, true, false);
      exportPicture(path, png, 100, 20);
      ::_exit(3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    midway = readText(path) != oldPicture && fs::exists(path + "~set");
  }
  ASSERT_TRUE(midway);
  TGIS_LayerPNG layer;
  layer.Path = path;
  layer.Open();
  EXPECT_NEAR(layer.Extent.XMin, 0, 1e-9);
  EXPECT_FALSE(fs::exists(path + "~set"));
  Restore();
  fs::remove_all(dir);
}

// Files of the user's at the names an export uses beside its files: the
// picture's "~old" stays as it was and the export goes on (the old picture
// is set aside under another name); a world file's "~tmp" refuses the
// export, naming it, with the old export in place.
TEST(PixelWriters, FilesOfTheUsersBesideAnExportAreLeftAlone) {
  const std::string dir = tempDir("users"), stem = dir + "/m";
  const Exported& png = kExported[0];
  exportPicture(stem + ".png", png, 0, 200);
  std::ofstream(stem + ".png~old") << "the user's picture";
  exportPicture(stem + ".png", png, 100, 20);
  EXPECT_EQ(readText(stem + ".png~old"), "the user's picture");
  const auto now = exportedFiles(stem, png);
  std::ofstream(stem + ".pgw~tmp") << "the user's world file";
  try {
    exportPicture(stem + ".png", png, 0, 200);
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    const std::string m = e.what();
    EXPECT_EQ(m.substr(0, 5), "0032 ") << m;
    EXPECT_NE(m.find(stem + ".pgw~tmp"), std::string::npos) << m;
  }
  EXPECT_EQ(exportedFiles(stem, png), now);
  EXPECT_EQ(readText(stem + ".png~old"), "the user's picture");
  EXPECT_EQ(readText(stem + ".pgw~tmp"), "the user's world file");
  fs::remove_all(dir);
}

// A disk that fills during the export (a small memory file system, where
// one can be mounted) leaves the old set and names the file and the
// system's reason.
TEST(PixelWriters, AFullDiskLeavesTheOldExport) {
  const std::string dir = tempDir("full");
  if (std::system(("mount -t tmpfs -o size=96k tmpfs '" + dir + "' 2>/dev/null").c_str()) != 0) {
    std::printf("[  SKIPPED ] no small file system could be mounted\n");
    fs::remove_all(dir);
    GTEST_SKIP();
  }
  struct Unmount {
    std::string dir;
    ~Unmount() { (void)std::system(("umount '" + dir + "'").c_str()); }
  } unmount{dir};
  const Exported& bmp = kExported[3];
  const std::string stem = dir + "/map";
  exportPicture(stem + ".bmp", bmp, 0, 200);
  const auto old = exportedFiles(stem, bmp);
  // 200 x 200 pixels of BMP need 120 KB.
  try {
    std::unique_ptr<TGIS_FilePixel> w =
        GisCreatePixelWriter(stem + ".bmp", GisExtent(100, 0, 300, 200), 200, 200, 90, 0, 96);
    sendTiles(*w, pattern(200, 200));
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    const std::string m = e.what();
    EXPECT_EQ(m.substr(0, 5), "0032 ") << m;
    EXPECT_NE(m.find(stem + ".bmp"), std::string::npos) << m;
    EXPECT_NE(m.find(std::generic_category().message(ENOSPC)), std::string::npos) << m;
  }
  GisRecoverExportedPicture(stem + ".bmp");
  EXPECT_EQ(exportedFiles(stem, bmp), old);
}

TEST(PixelWriters, TheViewerExportsThroughTheWriters) {
  if (!have("gdalinfo")) {
    std::printf("[  SKIPPED ] gdalinfo missing: exports not read back\n");
    GTEST_SKIP();
  }
  GisInstallPixelWriters();
  const std::string dir = tempDir("export");
  raster_test::BitmapViewer bv(400, 300);
  auto* img = new raster_test::MemImage(
      120, 80, [](int32_t c, int32_t r) { return uint32_t((c * 2) | (r * 3) << 8 | ((c + r) & 255) << 16); });
  bv.v->Add(img);
  bv.v->FullExtent();
  const TGIS_Extent e = img->Extent;
  const struct {
    int w, h;
  } sizes[] = {{800, 600}, {3000, 800}, {500, 1400}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
    bv.v->ExportToImage(dir + "/e.bmp", e, s.w, s.h, 100, 0, 96);
    bv.v->ExportToImage(dir + "/e.tif", e, s.w, s.h, 100, 100, 96);
    const std::string source = checksums(dir + "/e.bmp");
    EXPECT_NE(source, "");
    EXPECT_EQ(checksums(dir + "/e.tif"), source);
    const std::string info = run("GDAL_PAM_ENABLED=NO gdalinfo '" + dir + "/e.tif' 2>&1");
    EXPECT_NE(info.find("Size is " + std::to_string(s.w) + ", " + std::to_string(s.h)),
              std::string::npos);
    EXPECT_NE(info.find("COMPRESSION=LZW"), std::string::npos);
  }
  // The formats the writer of a path offers; none for another extension.
  const auto caps = bv.v->ExportToImageCapabilities(dir + "/x.TIF");
  EXPECT_EQ(caps.size(), 8u);
  try {
    bv.v->ExportToImageCapabilities(dir + "/x.tiff");
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& ex) {
    EXPECT_EQ(std::string(ex.what()).substr(0, 5), "0036 ");
  }
  GisSetPixelWriterFactory(nullptr, nullptr);
  fs::remove_all(dir);
}

namespace {

// A grid store that records what it is handed.
struct RecordingGridWriter : IGIS_GridWriter {
  std::vector<std::pair<int32_t, int32_t>>* tiles;
  std::vector<float>* firstCells;
  bool* finalized;
  void WriteGrid(int32_t x, int32_t y, const TGIS_GridArray& grid) override {
    tiles->push_back({x, y});
    firstCells->push_back(grid[0][0]);
  }
  void FinalizeWrite() override { *finalized = true; }
};

}  // namespace

TEST(PixelWriters, GridExportSendsTilesOf512CellsWithProgress) {
  std::vector<std::pair<int32_t, int32_t>> tiles;
  std::vector<float> cells;
  bool finalized = false;
  GisSetGridWriterFactory([&](const std::string& path, const TGIS_Extent&, int32_t, int32_t, int32_t,
                              int32_t, int32_t) -> std::unique_ptr<IGIS_GridWriter> {
    if (path.find(".store") == std::string::npos) return nullptr;
    auto w = std::make_unique<RecordingGridWriter>();
    w->tiles = &tiles;
    w->firstCells = &cells;
    w->finalized = &finalized;
    return w;
  });
  raster_test::BitmapViewer bv(200, 200);
  bv.v->Add(new raster_test::MemGrid(100, 100, GisExtent(0, 0, 1000, 1000),
                                     [](int32_t c, int32_t r) { return float(c + r); }));
  std::vector<std::pair<int32_t, int32_t>> progress;
  bool abortAt2 = false;
  bv.v->OnBusy = [&](TObject*, int32_t pos, int32_t end, bool& abort) {
    if (pos > 0) progress.push_back({pos, end});
    if (abortAt2 && pos == 2) abort = true;
  };
  bv.v->ExportToGrid("grids.store", GisExtent(0, 0, 1000, 1000), 1000, 1000, 100, 0);
  EXPECT_EQ(tiles, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {0, 512}, {512, 0}, {512, 512}}));
  EXPECT_EQ(progress, (std::vector<std::pair<int32_t, int32_t>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
  EXPECT_TRUE(finalized);
  // The upper-left cell holds the layer's value there (the fitted extent
  // has a margin of one cell: no value, 32768).
  EXPECT_EQ(cells[0], 32768.0f);
  // Aborted at the second tile: no more tiles and no finish.
  tiles.clear();
  finalized = false;
  abortAt2 = true;
  bv.v->ExportToGrid("grids.store", GisExtent(0, 0, 1000, 1000), 1000, 1000, 100, 0);
  EXPECT_EQ(tiles.size(), 2u);
  EXPECT_FALSE(finalized);
  // A path no store takes.
  try {
    bv.v->ExportToGrid("grid.xyz", GisExtent(0, 0, 1000, 1000), 100, 100, 100, 0);
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 5), "0036 ");
  }
  GisSetGridWriterFactory(nullptr);
}
