// The CADRG layer on data sets of our own making (tests/data/cadrg/
// make_cadrg.py writes the table of contents and NITF frames), read row by
// row against GDAL's RPFTOC driver, and the decoder's own cases: byte
// order, colour tables, missing subframes, the frame cache, path records
// and damaged files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "support/ProcessFolder.h"
#include "engine/core/GisDefs.h"
#include "engine/raster/cadrg/GisLayerCADRG.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Bitmap24.h"
#include "RasterSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string kKeyBGR = std::string("\x16\x08\x01", 3);

std::string data(const std::string& rel) { return std::string(CC_TEST_DATA) + "/" + rel; }

// A fresh folder of this process's own.
fs::path freshDir(const std::string& name) {
  return test_support::FreshProcessFolder("cadrg", name);
}

// Writes a data set into a fresh folder; answers the path of its A.TOC.
std::string makeSet(const std::string& name, const std::string& options = "{}") {
  const fs::path d = freshDir(name);
  const std::string cmd = "/usr/bin/python3 '" + data("cadrg/make_cadrg.py") + "' '" + d.string() + "' '" +
                          options + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_cadrg.py failed: " + options);
  return (d / "A.TOC").string();
}

std::unique_ptr<TGIS_LayerCADRG> open(const std::string& toc) {
  GisRegisterLayerCADRG();
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", toc);
  if (!l) throw std::runtime_error("no layer for " + toc);
  auto* c = dynamic_cast<TGIS_LayerCADRG*>(l.get());
  if (!c) throw std::runtime_error("not a CADRG layer: " + toc);
  l.release();
  std::unique_ptr<TGIS_LayerCADRG> out(c);
  out->UseConfig = false;
  out->Open();
  return out;
}

// Row `row` of a child as blue, green, red bytes.
std::string row(T_LayerCADRG_Child& c, int32_t r, int32_t start = 0, int32_t bytes = -1) {
  if (bytes < 0) bytes = c.RowBytes - start;
  std::string out(size_t(bytes), '\0');
  (c.*(c.LineReader))(reinterpret_cast<uint8_t*>(out.data()), r, start, bytes);
  return out;
}

std::string pixel(T_LayerCADRG_Child& c, int32_t x, int32_t y) { return row(c, y, x * 3, 3); }

bool haveGdal() { return std::system("/usr/bin/python3 -c 'import osgeo' 2>/dev/null") == 0; }

// GDAL's pixels of the n-th frame group as blue, green, red rows. GDAL
// gives the transparent index no colour (0, 0, 0 with alpha 0); it is
// written as the key colour the layer shows there.
std::string gdalRows(const std::string& toc, int n) {
  const std::string out = (fs::path(toc).parent_path() / "gdal.bgr").string();
  const std::string script =
      "import sys\n"
      "from osgeo import gdal\n"
      "import numpy as np\n"
      "ds = gdal.Open(sys.argv[1])\n"
      "ds = gdal.Open(ds.GetMetadata('SUBDATASETS')['SUBDATASET_%d_NAME' % int(sys.argv[3])])\n"
      "b = ds.GetRasterBand(1)\n"
      "a = b.ReadAsArray()\n"
      "ct = b.GetColorTable()\n"
      "lut = np.zeros((256, 3), np.uint8)\n"
      "for i in range(ct.GetCount()):\n"
      "    e = ct.GetColorEntry(i)\n"
      "    lut[i] = (e[2], e[1], e[0]) if e[3] else (22, 8, 1)\n"
      "lut[ct.GetCount():] = (22, 8, 1)\n"
      "open(sys.argv[2], 'wb').write(lut[a].tobytes())\n";
  const std::string py = (fs::path(toc).parent_path() / "rows.py").string();
  std::ofstream(py) << script;
  const std::string cmd =
      "/usr/bin/python3 '" + py + "' '" + toc + "' '" + out + "' " + std::to_string(n + 1) + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return "";
  std::ifstream in(out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(CadrgLayer, RowsEqualGdal) {
  if (!haveGdal()) GTEST_SKIP() << "no GDAL for python3";
  // GDAL lists the groups as sub-datasets in the table's order; the layer
  // keeps its children coarsest first, so each child is matched by its
  // rectangle number.
  const struct {
    const char* name;
    const char* options;
  } sets[] = {
      {"two_frames", "{}"},
      {"groups",
       R"({"rects": [{"scale": "1:250K", "ns": 2, "ew": 2, "nw": [46.0, 7.0], "size": [0.5, 0.5], "skip": [[1, 0]]},)"
       R"( {"scale": "1:1M", "ns": 1, "ew": 1, "nw": [47.0, 6.0], "size": [2.0, 2.0], "seed": 9}]})"},
      {"transparent_index", R"({"colors": 217, "index": 216})"},
  };
  for (const auto& s : sets) {
    SCOPED_TRACE(s.name);
    const std::string toc = makeSet(s.name, s.options);
    auto l = open(toc);
    for (auto& child : l->Children) {
      const std::string peer = gdalRows(toc, child->Boundary);
      ASSERT_EQ(peer.size(), size_t(child->RowBytes) * size_t(child->BitHeight)) << "GDAL failed on " << toc;
      int32_t differing = 0;
      for (int32_t r = 0; r < child->BitHeight; ++r)
        if (row(*child, r) != peer.substr(size_t(r) * size_t(child->RowBytes), size_t(child->RowBytes))) {
          if (differing++ == 0) ADD_FAILURE() << "rectangle " << child->Boundary << ": row " << r << " differs";
        }
      EXPECT_EQ(differing, 0);
    }
  }
}

TEST(CadrgLayer, ByteOrderAndWrappingReadTheSame) {
  // The same frames big-endian in NITF files, little-endian, and as bare
  // RPF files, and the table bare or in a NITF file: the rows are the same
  // bytes.
  const std::string reference = makeSet("order_big");
  auto ref = open(reference);
  std::vector<std::string> rows;
  for (int32_t r : {0, 1, 255, 256, 777, 1535}) rows.push_back(row(*ref->Children[0], r));
  for (const char* options : {R"({"little": true})", R"({"bare": true})", R"({"little": true, "bare": true})",
                              R"({"nitf_toc": true})", R"({"nitf_toc": true, "little": true})"}) {
    SCOPED_TRACE(options);
    auto l = open(makeSet("order_variant", options));
    EXPECT_EQ(l->Decoder->Swap, std::string(options).find("little") == std::string::npos);
    size_t i = 0;
    for (int32_t r : {0, 1, 255, 256, 777, 1535}) EXPECT_EQ(row(*l->Children[0], r), rows[i++]) << "row " << r;
  }
}

TEST(CadrgLayer, ColourTableCases) {
  // Pixels of the first frame and their colour index: index(x, y) of the
  // generator's formula, so that the cases know which pixels hold what.
  auto index = [](int32_t x, int32_t y, int32_t seed, int32_t forced) {
    const int32_t sf = (y / 256) * 6 + x / 256, r = (y % 256) / 4, j = (x % 256) / 4;
    const int32_t code = (sf * 131 + r * 64 + j * 17 + seed * 29) % 4096;
    const int32_t t = y % 4, k = x % 4;
    if (forced >= 0 && t == 0 && (code * 4 + k) % 5 == 0) return forced;
    return (code * 7 + t * 13 + k * 31 + seed * 11) % 200;
  };
  auto colour = [](int32_t i) {
    return std::string{char((i * 5) % 256), char((i * 11 + 40) % 256), char((i * 37) % 256)};
  };
  struct Case {
    const char* name;
    const char* options;
    int32_t forced;      // the index forced into table 0, -1 for none
    std::string expect;  // colour of pixels of the forced index
  };
  const Case cases[] = {
      // Index 216 of a 217-colour table is the key colour: transparent.
      {"key_index", R"({"colors": 217, "index": 216})", 216, kKeyBGR},
      // An index past the colour table (fault: the table has 216 entries)
      // is transparent too, never a colour read past the table.
      {"index_past_table", R"({"index": 230})", 230, kKeyBGR},
      {"index_past_217", R"({"colors": 217, "index": 250})", 250, kKeyBGR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = open(makeSet(c.name, c.options));
    auto& child = *l->Children[0];
    int32_t forced = 0;
    for (int32_t y = 0; y < 1536; y += 97)
      for (int32_t x = 0; x < 1536; x += 13) {
        const int32_t i = index(x, y, 0, c.forced);
        const std::string want = i == c.forced ? c.expect : colour(i);
        forced += i == c.forced;
        ASSERT_EQ(pixel(child, x, y), want) << x << ", " << y;
      }
    EXPECT_GT(forced, 0);
    // The whole frame agrees with the rows.
    std::vector<TGIS_FileCADRG_RGBMRec> frame;
    ASSERT_TRUE(l->Decoder->GetFrameBitmap(0, frame));
    for (int32_t y : {0, 4, 800})
      for (int32_t x : {0, 5, 1535}) {
        const TGIS_FileCADRG_RGBMRec& e = frame[size_t(y) * 1536 + size_t(x)];
        EXPECT_EQ(pixel(child, x, y), (std::string{char(e.B), char(e.G), char(e.R)}));
      }
  }
  // A real colour equal to the key colour is kept visible: blue 21.
  auto l = open(makeSet("clash", R"({"clash": true})"));
  EXPECT_EQ(l->Decoder->slot(l->Decoder->currentSlot()).Key, -1);
  row(*l->Children[0], 0);
  const auto& s = l->Decoder->slot(l->Decoder->currentSlot());
  EXPECT_EQ(int(s.Colors[7].R), 1);
  EXPECT_EQ(int(s.Colors[7].G), 8);
  EXPECT_EQ(int(s.Colors[7].B), 21);
}

TEST(CadrgLayer, MissingSubframesAndFramesAreTransparent) {
  auto l = open(makeSet("missing", R"({"missing": [[0, 1], [5, 5]],)"
                                   R"( "rects": [{"scale": "1:250K", "ns": 1, "ew": 2, "nw": [46, 7],)"
                                   R"( "size": [0.5, 1], "skip": [[0, 1]]}]})"));
  auto& child = *l->Children[0];
  const std::string r0 = row(child, 10);
  // Subframe (0, 1): pixels 256-511 of rows 0-255; the missing frame (0, 1):
  // pixels 1536-3071 of every row.
  for (int32_t x : {256, 300, 511, 1536, 2000, 3071}) EXPECT_EQ(r0.substr(size_t(x) * 3, 3), kKeyBGR) << x;
  for (int32_t x : {0, 255, 512, 1535}) EXPECT_NE(r0.substr(size_t(x) * 3, 3), kKeyBGR) << x;
  const std::string last = row(child, 1535);
  EXPECT_EQ(last.substr(size_t(1400) * 3, 3), kKeyBGR);
  EXPECT_NE(last.substr(size_t(1200) * 3, 3), kKeyBGR);
  // A part of a row from inside a missing subframe, across into a present one.
  EXPECT_EQ(row(child, 10, 500 * 3, 24), r0.substr(500 * 3, 24));
  // The whole frame agrees with the rows: the key colour in the missing
  // subframes, and each present one's own codes, those after a missing one
  // included.
  std::vector<TGIS_FileCADRG_RGBMRec> frame;
  ASSERT_TRUE(l->Decoder->GetFrameBitmap(0, frame));
  ASSERT_EQ(frame.size(), size_t(1536) * 1536);
  for (int32_t y : {0, 10, 255, 256, 700, 1279, 1280, 1535}) {
    const std::string r = row(child, y);
    for (int32_t x : {0, 255, 256, 400, 511, 512, 1000, 1279, 1280, 1400, 1535}) {
      const TGIS_FileCADRG_RGBMRec& e = frame[size_t(y) * 1536 + size_t(x)];
      EXPECT_EQ(r.substr(size_t(x) * 3, 3), (std::string{char(e.B), char(e.G), char(e.R)})) << x << ", " << y;
    }
  }
}

TEST(CadrgDecoder, CacheReplacesTheEarliestFilledSlot) {
  // 52 frames (one file named by 52 index records): after the 52nd, the
  // first is decoded again; a hit decodes nothing and keeps its stamp.
  auto l = open(makeSet("cache", R"({"rects": [{"scale": "1:250K", "ns": 1, "ew": 52, "nw": [46, 7],)"
                                 R"( "size": [0.5, 26], "one_file": true}]})"));
  TGIS_FileCADRGDecoder& d = *l->Decoder;
  ASSERT_EQ(d.Frames.size(), 52u);
  std::vector<uint8_t> buf(1536 * 3);
  auto get = [&](int32_t f) { return d.GetFrameRowRGB(f, 0, buf.data(), int32_t(buf.size()), 0); };
  for (int32_t f = 0; f < 51; ++f) get(f);
  EXPECT_EQ(d.DecodeCount, 51);
  get(0);  // a hit: its stamp stays the earliest
  EXPECT_EQ(d.DecodeCount, 51);
  get(51);  // replaces frame 0's slot
  EXPECT_EQ(d.DecodeCount, 52);
  get(1);
  EXPECT_EQ(d.DecodeCount, 52);
  get(0);  // decoded again, in the slot of frame 1 (now the earliest)
  EXPECT_EQ(d.DecodeCount, 53);
  get(1);
  EXPECT_EQ(d.DecodeCount, 54);
  // Rows outside the frame give nothing.
  EXPECT_EQ(d.GetFrameRowRGB(0, 1536, buf.data(), 30, 0), 0);
  EXPECT_EQ(d.GetFrameRowRGB(0, -1, buf.data(), 30, 0), 0);
  EXPECT_EQ(d.GetFrameRowRGB(0, 0, buf.data(), 30, 1536), 0);
  EXPECT_EQ(d.GetFrameRowRGB(0, 0, buf.data(), 0, 0), 0);
  EXPECT_EQ(d.GetFrameRowRGB(0, 0, buf.data(), 30, 1530), 18);
}

TEST(CadrgLayer, PathRecordsStayInTheTablesFolder) {
  // Path records are joined under the folder of the table of contents,
  // their names matched without case; a ".." step would leave it, so such a
  // frame shows transparent even when a file lies there.
  const struct {
    const char* name;
    const char* path;
    const char* folderOnDisk;  // where the frame is put
    bool found;
  } cases[] = {
      {"subfolder", "./RPF/TL/", "RPF/TL", true},
      {"backslashes", ".\\RPF\\TL\\", "RPF/TL", true},
      {"other_case", "./rpf/Tl/", "RPF/TL", true},
      {"leading_separator", "/RPF/", "RPF", true},
      {"parent", "../outside/", "../outside", false},
      {"parent_inside", "./RPF/../../outside/", "../outside", false},
  };
  const std::string frames = makeSet("path_source");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string toc = makeSet(std::string("path_") + c.name, std::string(R"({"path": ")") +
                                                                        (c.path[1] == '\\' ? ".\\\\RPF\\\\TL\\\\" : c.path) +
                                                                        "\"}");
    const fs::path dir = fs::path(toc).parent_path();
    // The frames where the case wants them.
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".TL1") fs::remove(e.path());
    fs::create_directories(dir / c.folderOnDisk);
    for (const char* n : {"F0000000.TL1", "F0000001.TL1"})
      fs::copy_file(fs::path(frames).parent_path() / n, dir / c.folderOnDisk / n, fs::copy_options::overwrite_existing);
    auto l = open(toc);
    EXPECT_EQ(l->Decoder->frameFilePath(0).empty(), !c.found) << l->Decoder->frameFilePath(0);
    const std::string p = pixel(*l->Children[0], 5, 5);
    if (c.found) EXPECT_NE(p, kKeyBGR);
    else EXPECT_EQ(p, kKeyBGR);
  }
}

TEST(CadrgLayer, ChildrenSortCoarsestFirst) {
  auto l = open(makeSet("scales", R"({"rects": [)"
                                  R"({"scale": "1:250K", "ns": 1, "ew": 1, "nw": [46, 7], "size": [0.5, 0.5]},)"
                                  R"({"scale": "1:5M", "ns": 1, "ew": 1, "nw": [50, 0], "size": [10, 10]},)"
                                  R"({"scale": "1:1M", "ns": 1, "ew": 1, "nw": [48, 5], "size": [3, 3]}]})"));
  ASSERT_EQ(l->Children.size(), 3u);
  EXPECT_EQ(l->Children[0]->ScaleDenominator, 5e6);
  EXPECT_EQ(l->Children[1]->ScaleDenominator, 1e6);
  EXPECT_EQ(l->Children[2]->ScaleDenominator, 2.5e5);
  // The parent's extent holds every group.
  EXPECT_DOUBLE_EQ(l->Extent.XMin, 0);
  EXPECT_DOUBLE_EQ(l->Extent.YMin, 40);
  EXPECT_DOUBLE_EQ(l->Extent.XMax, 10);
  EXPECT_DOUBLE_EQ(l->Extent.YMax, 50);
  EXPECT_EQ(l->FileInfo.rfind("CADRG - Compressed ARC Digitized Raster Graphics (TOC)\r\n", 0), 0u);
  const struct {
    const char* text;
    bool gray;
    double want;
  } scales[] = {{" 1:5m ", false, 5e6}, {"1:100K", false, 1e5}, {"1:25K", false, 2.5e4}, {"10M", false, 10},
                {"5M", true, 5},        {"1M", false, 1},      {"CIB 10", true, 42},   {"other", false, 1e9}};
  for (const auto& s : scales) EXPECT_EQ(T_LayerCADRG_Child::ScaleOf(s.text, s.gray, 42), s.want) << s.text;
}

TEST(CadrgLayer, DamagedFilesRaiseTheirErrors) {
  const std::string toc = makeSet("damaged");
  const fs::path dir = fs::path(toc).parent_path();
  std::ifstream in(toc, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), {});
  // Every prefix of the table that loses a structure: the bad-format error
  // naming the table.
  for (size_t n = 0; n + 2 < whole.size(); n += 7) {
    SCOPED_TRACE(n);
    std::ofstream(toc, std::ios::binary | std::ios::trunc) << whole.substr(0, n);
    try {
      open(toc);
      ADD_FAILURE() << "opened";
    } catch (const EGIS_Exception& e) {
      EXPECT_NE(std::string(e.what()).find("A.TOC"), std::string::npos) << e.what();
    }
  }
  std::ofstream(toc, std::ios::binary | std::ios::trunc) << whole;
  // A frame cut short, or whose lookup tables are shorter than 4096
  // records: the read error naming the frame, and the layer goes on.
  const fs::path frame = dir / "F0000000.TL1";
  std::ifstream fin(frame, std::ios::binary);
  const std::string f((std::istreambuf_iterator<char>(fin)), {});
  const size_t lookup = f.find(std::string("\x00\x00\x00\x06\x00\x0e\x00\x01\x00\x00\x10\x00", 12));
  ASSERT_NE(lookup, std::string::npos);
  std::string shortTable = f;
  shortTable[lookup + 10] = 0x00;
  shortTable[lookup + 11] = 0x64;  // 100 records
  // Cut inside the codes of the last subframe present (the last bytes
  // of the frame), too.
  for (const std::string& bytes : {f.substr(0, f.size() / 2), f.substr(0, 600), shortTable,
                                   f.substr(0, f.size() - 1), f.substr(0, f.size() - 3000)}) {
    std::ofstream(frame, std::ios::binary | std::ios::trunc) << bytes;
    auto l = open(toc);
    try {
      row(*l->Children[0], 0);
      ADD_FAILURE() << "read";
    } catch (const EGIS_Exception& e) {
      EXPECT_NE(std::string(e.what()).find("F0000000.TL1"), std::string::npos) << e.what();
    }
    // The other frame still reads.
    EXPECT_NE(pixel(*l->Children[0], 2000, 0), kKeyBGR);
  }
}

TEST(CadrgLayer, FinerGroupsLeaveTheirGapsToCoarserOnes) {
  // A 1:1M group under a 1:250K group whose second frame is missing: the
  // whole extent rendered shows the fine group where it has a frame and
  // the coarse one in its gap, the key colour nowhere inside the coarse
  // group.
  auto l = open(makeSet("layers", R"({"rects": [)"
                                  R"({"scale": "1:250K", "ns": 1, "ew": 2, "nw": [46, 7], "size": [0.5, 1], "skip": [[0, 1]]},)"
                                  R"({"scale": "1:1M", "ns": 1, "ew": 1, "nw": [46.25, 6.5], "size": [1, 2], "seed": 9}]})"));
  ASSERT_EQ(l->Children.size(), 2u);
  Bitmap24 bmp(80, 40);
  ASSERT_TRUE(l->GetBitmapInternal(GisExtent(6.5, 45.25, 8.5, 46.25), bmp));
  const uint32_t key = Bitmap24::RGB(1, 8, 22);
  Bitmap24 coarse(80, 40), fine(80, 40);
  coarse.Fill(key);
  fine.Fill(key);
  l->Children[0]->GetBitmapInternal(GisExtent(6.5, 45.25, 8.5, 46.25), coarse);
  l->Children[1]->GetBitmapInternal(GisExtent(6.5, 45.25, 8.5, 46.25), fine);
  int32_t fromFine = 0, fromCoarse = 0;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 80; ++x) {
      EXPECT_NE(bmp.Pixel(x, y), key) << x << ", " << y;
      const uint32_t want = fine.Pixel(x, y) != key ? fine.Pixel(x, y) : coarse.Pixel(x, y);
      EXPECT_EQ(bmp.Pixel(x, y), want) << x << ", " << y;
      (fine.Pixel(x, y) != key ? fromFine : fromCoarse) += 1;
    }
  EXPECT_GT(fromFine, 0);
  EXPECT_GT(fromCoarse, 0);
}

namespace {

// The colour GDAL shows at (column, row) of a group's rows, as 0x00RRGGBB;
// the key colour where GDAL shows nothing.
uint32_t peerColour(const std::string& rows, int32_t width, int32_t col, int32_t row) {
  const size_t at = (size_t(row) * size_t(width) + size_t(col)) * 3;
  return uint32_t(uint8_t(rows[at + 2])) << 16 | uint32_t(uint8_t(rows[at + 1])) << 8 | uint8_t(rows[at]);
}

}  // namespace

TEST(CadrgLayer, PaintsInAViewerAsGdalShowsIt) {
  if (!haveGdal()) GTEST_SKIP() << "no GDAL for python3";
  // Two frames of one group, subframe (0, 1) of each missing.
  const std::string toc = makeSet("paint", R"({"missing": [[0, 1]]})");
  const std::string peer = gdalRows(toc, 0);
  const int32_t width = 3072, height = 1536;
  ASSERT_EQ(peer.size(), size_t(width) * height * 3);
  const uint32_t key = 0x010816, background = 0x00FF00;
  const double step = 1.0 / 3072;  // degrees a pixel, both ways

  GisRegisterLayerCADRG();
  std::unique_ptr<TGIS_LayerAbstract> made = GisCreateLayer("", toc);
  auto* layer = dynamic_cast<TGIS_LayerCADRG*>(made.get());
  ASSERT_NE(layer, nullptr);
  made.release();
  layer->UseConfig = false;
  raster_test::BitmapViewer bv(512, 128, background);
  bv.v->Add(layer);
  ASSERT_FALSE(GisIsNoWorld(layer->ProjectedExtent));

  // Each screen pixel shows the group's pixel under its centre: GDAL's
  // colour, or the background where GDAL shows nothing. Tolerance: the
  // colour exactly, its place within one file pixel (the drawing's nearest
  // pixel may round either way at a pixel's edge).
  auto check = [&](bool inverted) {
    int32_t wrong = 0, shown = 0, through = 0;
    const double z = bv.v->Zoom;
    for (int32_t y = 0; y < 128; ++y)
      for (int32_t x = 0; x < 512; ++x) {
        const TGIS_Point p = bv.v->ScreenToMap(TPoint{x, y});
        const double fc = (p.X + 0.5 / z - 7.0) / step, fr = (46.0 - (p.Y - 0.5 / z)) / step;
        const uint32_t got = bv.at(x, y);
        bool ok = false;
        for (int32_t dy = -1; dy <= 1 && !ok; ++dy)
          for (int32_t dx = -1; dx <= 1 && !ok; ++dx) {
            const int32_t c = std::clamp(int32_t(fc) + dx, 0, width - 1), r = std::clamp(int32_t(fr) + dy, 0, height - 1);
            const uint32_t want = peerColour(peer, width, c, r);
            ok = want == key ? got == background : got == (inverted ? want ^ 0xFFFFFFu : want);
          }
        wrong += !ok;
        (got == background ? through : shown) += 1;
        if (!ok && wrong <= 3) ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << got;
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(shown, 0);
    return through;
  };

  // At the file's own resolution, across the two frames' seam and into
  // the missing subframe of the second frame (columns 1792-2047, rows
  // 0-255): file columns 1408-1919, rows 192-319.
  bv.v->setVisibleExtent(GisExtent(7 + 1408 * step, 46 - 320 * step, 7 + 1920 * step, 46 - 192 * step));
  ASSERT_NEAR(bv.v->Zoom, 3072, 1e-6);
  bv.v->PaintFull();
  EXPECT_TRUE(layer->DrawResult);
  // The missing subframe's part (128 x 64 pixels) lets the background through.
  EXPECT_NEAR(check(false), 128 * 64, 128 + 64);
  // The layer's rendering parameters reach the groups that draw.
  layer->getPixelParams()->getPixel()->setInversion(true);
  bv.v->PaintFull();
  EXPECT_NEAR(check(true), 128 * 64, 128 + 64);
  layer->getPixelParams()->getPixel()->setInversion(false);

  // Zoomed out over the whole layer, each pixel shows a colour of the file
  // within its footprint widened by a screen pixel on each side (the
  // drawing's nearest pixel of a zoomed-out strip may lie up to one screen
  // pixel off), and only the missing subframes (1/36 of the picture) let
  // the background through.
  bv.v->FullExtent();
  bv.v->PaintFull();
  const double z = bv.v->Zoom;
  const int32_t foot = int32_t(std::ceil(1 / (z * step))) + 1;
  int32_t painted = 0, inside = 0, wrong = 0;
  for (int32_t y = 0; y < 128; y += 3)
    for (int32_t x = 0; x < 512; x += 3) {
      const TGIS_Point p = bv.v->ScreenToMap(TPoint{x, y});
      const int32_t c0 = int32_t((p.X - 7.0) / step), r0 = int32_t((46.0 - p.Y) / step);
      if (c0 < 0 || r0 < 0 || c0 >= width || r0 >= height) continue;
      ++inside;
      const uint32_t got = bv.at(x, y);
      if (got == background) continue;
      ++painted;
      bool ok = false;
      for (int32_t r = std::max(0, r0 - foot); r <= std::min(height - 1, r0 + 2 * foot) && !ok; ++r)
        for (int32_t c = std::max(0, c0 - foot); c <= std::min(width - 1, c0 + 2 * foot) && !ok; ++c)
          ok = peerColour(peer, width, c, r) == got;
      wrong += !ok;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(inside, 1000);
  EXPECT_GE(painted, inside * 9 / 10);
}

TEST(CadrgLayer, LocateThroughThePixelLayerAsksTheGroups) {
  // Called through the pixel layer's interface, Locate is the layer's own
  // (over its groups), not the pixel layer's over a layer of no pixels.
  const std::string toc = makeSet("locate");
  auto l = open(toc);
  TGIS_LayerPixel& base = *l;
  const double step = 1.0 / 3072;
  for (const auto& [col, row] : std::vector<std::pair<int32_t, int32_t>>{{5, 5}, {1600, 700}, {3071, 1535}}) {
    SCOPED_TRACE(std::to_string(col) + ", " + std::to_string(row));
    std::array<uint8_t, 3> rgb{};
    TGIS_DoubleArray values;
    bool transparent = true;
    ASSERT_TRUE(base.Locate(GisPoint(7 + (col + 0.5) * step, 46 - (row + 0.5) * step), rgb, values, transparent));
    const std::string want = pixel(*l->Children[0], col, row);
    EXPECT_EQ(std::string(rgb.begin(), rgb.end()), want);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], uint8_t(want[0]));
    EXPECT_FALSE(transparent);
  }
}

// With groups of several scales, a pick and a grid answer what the map
// shows: the finest group whose pixel is not transparent there (not the key
// colour of a missing frame, nor a colour of the layer's transparent
// zones), at full view and zoomed in alike, and the colour a pick answers
// is the one the layer's bitmap shows at that point.
TEST(CadrgLayer, PicksAndGridsAnswerTheGroupTheMapShows) {
  // A 1:1M group under a 1:250K group whose second frame is missing.
  auto owned = open(makeSet("picks", R"({"rects": [)"
                                     R"({"scale": "1:250K", "ns": 1, "ew": 2, "nw": [46, 7], "size": [0.5, 1], "skip": [[0, 1]]},)"
                                     R"({"scale": "1:1M", "ns": 1, "ew": 1, "nw": [46.25, 6.5], "size": [1, 2], "seed": 9}]})"));
  ASSERT_EQ(owned->Children.size(), 2u);
  T_LayerCADRG_Child& coarse = *owned->Children[0];
  T_LayerCADRG_Child& fine = *owned->Children[1];
  ASSERT_GT(fine.ScaleDenominator, 0);
  ASSERT_LT(fine.ScaleDenominator, coarse.ScaleDenominator);
  struct Answer {
    bool ok = false;
    std::array<uint8_t, 3> rgb{};
    TGIS_DoubleArray values;
    bool transparent = true;
  };
  auto ask = [](TGIS_LayerPixel& l, const TGIS_Point& p) {
    Answer a;
    a.ok = l.Locate(p, a.rgb, a.values, a.transparent);
    return a;
  };
  // Where only the coarse group lies, in the fine group's missing frame,
  // and on its frame.
  const struct {
    const char* where;
    TGIS_Point point;
    bool fromFine;
  } points[] = {
      {"coarse only", GisPoint(6.7123, 45.4321), false},
      {"missing fine frame", GisPoint(7.7531, 45.7642), false},
      {"fine frame", GisPoint(7.2468, 45.7135), true},
  };
  TGIS_LayerCADRG* layer = owned.get();
  raster_test::BitmapViewer bv(200, 100);
  bv.v->Add(owned.release());
  auto checkPicks = [&](bool zoomIn) {
    for (const auto& p : points) {
      SCOPED_TRACE(std::string(p.where) + (zoomIn ? ", zoomed in" : ", full view"));
      if (zoomIn) {
        bv.v->setVisibleExtent(GisExtent(p.point.X - 0.01, p.point.Y - 0.01, p.point.X + 0.01, p.point.Y + 0.01));
      } else {
        bv.v->FullExtent();
      }
      const Answer want = ask(p.fromFine ? fine : coarse, p.point);
      ASSERT_TRUE(want.ok);
      ASSERT_FALSE(want.transparent);
      const Answer got = ask(*layer, p.point);
      ASSERT_TRUE(got.ok);
      EXPECT_FALSE(got.transparent);
      EXPECT_EQ(got.rgb, want.rgb);
      EXPECT_EQ(got.values, want.values);
      // The colour the layer shows there.
      Bitmap24 one(1, 1);
      const double e = 1e-7;
      ASSERT_TRUE(layer->GetBitmapInternal(GisExtent(p.point.X - e, p.point.Y - e, p.point.X + e, p.point.Y + e), one));
      EXPECT_EQ(one.Pixel(0, 0), Bitmap24::RGB(got.rgb[2], got.rgb[1], got.rgb[0]));
    }
  };
  checkPicks(false);
  checkPicks(true);

  // The grid over the whole layer: the fine group's values on its frame,
  // the coarse group's elsewhere, never no-data inside the coarse group.
  // Cells within a cell of a group's edge mix both and are left out.
  bv.v->FullExtent();
  const TGIS_Extent all = GisExtent(6.5, 45.25, 8.5, 46.25);
  const int32_t cols = 80, rows = 40;
  const double cw = 2.0 / cols, ch = 1.0 / rows;
  constexpr float Void = 32768.0f;
  TGIS_GridArray grid(rows, TGIS_SingleArray(cols, -1.0f)), fromCoarse = grid, fromFine = grid;
  ASSERT_TRUE(layer->GetGrid(all, grid));
  ASSERT_TRUE(coarse.GetGrid(all, fromCoarse));
  ASSERT_TRUE(fine.GetGrid(all, fromFine));
  int32_t fineCells = 0, coarseCells = 0;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) {
      const double x = 6.5 + (c + 0.5) * cw, y = 46.25 - (r + 0.5) * ch;
      auto near = [&](double v, double edge, double cell) { return std::fabs(v - edge) < 1.5 * cell; };
      if (near(x, 6.5, cw) || near(x, 7, cw) || near(x, 7.5, cw) || near(x, 8, cw) || near(x, 8.5, cw) ||
          near(y, 45.25, ch) || near(y, 45.5, ch) || near(y, 46, ch) || near(y, 46.25, ch))
        continue;
      const bool onFineFrame = x > 7 && x < 7.5 && y > 45.5 && y < 46;
      const float want = onFineFrame ? fromFine[size_t(r)][size_t(c)] : fromCoarse[size_t(r)][size_t(c)];
      ASSERT_NE(want, Void) << c << ", " << r;
      EXPECT_EQ(grid[size_t(r)][size_t(c)], want) << c << ", " << r;
      (onFineFrame ? fineCells : coarseCells) += 1;
    }
  EXPECT_GT(fineCells, 50);
  EXPECT_GT(coarseCells, 500);

  // A colour of the fine group made transparent by a zone of the layer:
  // the bitmap and a pick show the coarse group there.
  const TGIS_Point p = points[2].point;
  const Answer fineHere = ask(fine, p), coarseHere = ask(coarse, p);
  ASSERT_NE(fineHere.rgb, coarseHere.rgb);
  const uint32_t hidden = uint32_t(fineHere.rgb[2]) << 16 | uint32_t(fineHere.rgb[1]) << 8 | fineHere.rgb[0];
  layer->getPixelParams()->getPixel()->getTransparentZones().Add(fmt::format("${:06X},${:06X}", hidden, hidden));
  const Answer got = ask(*layer, p);
  ASSERT_TRUE(got.ok);
  EXPECT_FALSE(got.transparent);
  EXPECT_EQ(got.rgb, coarseHere.rgb);
  Bitmap24 one(1, 1);
  const double e = 1e-7;
  ASSERT_TRUE(layer->GetBitmapInternal(GisExtent(p.X - e, p.Y - e, p.X + e, p.Y + e), one));
  EXPECT_EQ(one.Pixel(0, 0), Bitmap24::RGB(coarseHere.rgb[2], coarseHere.rgb[1], coarseHere.rgb[0]));
}
