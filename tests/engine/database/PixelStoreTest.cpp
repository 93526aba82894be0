// The tile-store pyramid on SQLite and on a PostgreSQL server the test
// starts, through both back-ends: the levels FinalizeWrite builds, the
// cell cache, the extra byte of the ADO back-end's cells, a GeoTIFF made by
// GDAL imported into a pyramid and drawn from its level 4 as the GeoTIFF
// itself draws, and the view exported into a new ".kvzps" store. Rows are
// counted through a connection of the test's own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "engine/database/pixelstore/GisLayerPixelStore2.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/raster/GisPngImage.h"
#include "engine/raster/writers/GisPixelWriters.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "engine/viewer/GisViewer.h"
#include "engine/viewer/GisViewerHost.h"
#include "platform/dataaccess/DbSession.h"
#include "support/BoundedChild.h"
#include "support/PgServer.h"

namespace {

namespace fs = std::filesystem;

enum class Back { SqliteAdo, SqliteDbx, PgAdo, PgDbx };

std::string BackName(const testing::TestParamInfo<Back>& i) {
  switch (i.param) {
    case Back::SqliteAdo: return "SqliteAdo";
    case Back::SqliteDbx: return "SqliteDbx";
    case Back::PgAdo: return "PgAdo";
    case Back::PgDbx: return "PgDbx";
  }
  return "?";
}

bool IsPg(Back b) { return b == Back::PgAdo || b == Back::PgDbx; }
bool IsAdo(Back b) { return b == Back::SqliteAdo || b == Back::PgAdo; }

class PixelStore : public testing::TestWithParam<Back> {
protected:
  void SetUp() override {
    if (IsPg(GetParam())) {
      CC_PG_SERVER_OR_SKIP(pg_);
    }
    std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : test)
      if (c == '/') c = '_';
    dir_ = fs::temp_directory_path() / ("cc-pixelstore-" + std::to_string(::getpid()) + "-" + test);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Tables of one server are shared by the tests: one raster name each.
    layer_ = "PS_" + std::to_string(++counter_) + "_" + std::to_string(::getpid());
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A connection file of the back-end for a raster named layer.
  std::string Kvzps(const std::string& file, const std::string& layer, Back back) const {
    const std::string path = (dir_ / file).string();
    std::ofstream f(path);
    f << "[RodadUVO Layer]\nStorage=PixelStore2\nLayer=" << layer << "\n";
    switch (back) {
      case Back::SqliteAdo: f << "Dialect=SQLITE\nADO=Provider=SQLite;Data Source=store.sqlite\n"; break;
      case Back::SqliteDbx: f << "Dialect=SQLITE\nDriverName=Sqlite\nDatabase=store.sqlite\n"; break;
      case Back::PgAdo:
        f << "Dialect=POSTGRESQL\nADO=Provider=PostgreSQL;Host=" << pg_->Host() << ";Port=" << pg_->Port()
          << ";Database=" << pg_->Database() << ";User ID=" << pg_->User() << "\n";
        break;
      case Back::PgDbx:
        f << "Dialect=POSTGRESQL\nDriverName=PostgreSQL\nHostName=" << pg_->Host() << "\nPort=" << pg_->Port()
          << "\nDatabase=" << pg_->Database() << "\nUser_Name=" << pg_->User() << "\n";
        break;
    }
    return path;
  }
  std::string Kvzps() const { return Kvzps("store.kvzps", layer_, GetParam()); }

  std::unique_ptr<TGIS_FilePixelStoreAbstract2> Writer(const std::string& path, int32_t cols, int32_t rows,
                                                        int32_t subFormat, Back back) const {
    const TGIS_Extent e = GisExtent(1000, 5000 - rows * 512.0 * 2, 1000 + cols * 512.0 * 2, 5000);
    if (IsAdo(back))
      return std::make_unique<TGIS_FilePixelStoreAdo2>(path, e, cols * 512, rows * 512, 100, subFormat, 96);
    return std::make_unique<TGIS_FilePixelStoreDbx2>(path, e, cols * 512, rows * 512, 100, subFormat, 96);
  }
  std::unique_ptr<TGIS_FilePixelStoreAbstract2> Reader(const std::string& path, Back back) const {
    std::unique_ptr<TGIS_FilePixelStoreAbstract2> s;
    if (IsAdo(back)) s = std::make_unique<TGIS_FilePixelStoreAdo2>();
    else s = std::make_unique<TGIS_FilePixelStoreDbx2>();
    s->Path = path;
    s->Open();
    return s;
  }

  // A connection of the test's own to the database.
  std::unique_ptr<cc::db::DbSession> Session() const {
    if (!IsPg(GetParam())) return cc::db::OpenSqliteSession((dir_ / "store.sqlite").string());
    return cc::db::OpenPostgresSession({{"host", pg_->Host()},
                                        {"port", std::to_string(pg_->Port())},
                                        {"dbname", pg_->Database()},
                                        {"user", pg_->User()}});
  }
  // Rows of each level of the raster's cell table.
  std::map<int64_t, int64_t> LevelRows(const std::string& layer) const {
    auto s = Session();
    const auto r = s->Query("SELECT NLEVEL, COUNT(*) FROM " + layer + " GROUP BY NLEVEL", {});
    std::map<int64_t, int64_t> m;
    for (const auto& row : r.Rows) m[row[0].Int] = row[1].Int;
    return m;
  }
  int64_t MasterLevel(const std::string& layer) const {
    auto s = Session();
    const auto r = s->Query("SELECT NLEVEL FROM kvzGISPixelStore2 WHERE NAME='" + layer + "'", {});
    return r.Rows.empty() ? -1 : r.Rows[0][0].Int;
  }

  test_support::PgServer* pg_ = nullptr;
  fs::path dir_;
  std::string layer_;
  static inline int counter_ = 0;
};

// A 512 x 512 block whose pixels tell its place: red the block column,
// green the block row, blue 200.
Bitmap24 Block(int32_t col, int32_t row) {
  Bitmap24 b(512, 512);
  b.Fill(Bitmap24::RGB(uint8_t(40 + 60 * col), uint8_t(40 + 60 * row), 200));
  return b;
}

// The pixel (red, green, blue) of a bitmap.
std::array<int, 3> Px(const Bitmap24& b, int x, int y) {
  const uint8_t* p = b.ScanLine(y) + size_t(x) * 3;
  return {p[2], p[1], p[0]};
}

TEST_P(PixelStore, FinalizeWriteBuildsTheLevelsOfOneAndOfThreeByThreeCells) {
  // One cell: the level-2 parent holds it in its top-left quarter.
  {
    const std::string path = Kvzps("one.kvzps", layer_ + "A", GetParam());
    auto w = Writer(path, 1, 1, 100, GetParam());
    w->Write(0, 0, Block(0, 0));
    w->FinalizeWrite();
    EXPECT_EQ(w->TopLevel, 2);
    EXPECT_EQ(LevelRows(layer_ + "A"), (std::map<int64_t, int64_t>{{1, 1}, {2, 1}}));
    EXPECT_EQ(MasterLevel(layer_ + "A"), 2);
  }
  // Three by three: 2 x 2 parents, then one; the right and bottom parents
  // have missing children, black in their quarters.
  const std::string path = Kvzps("three.kvzps", layer_ + "B", GetParam());
  {
    auto w = Writer(path, 3, 3, 100, GetParam());
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 3; ++c) w->Write(c * 512, r * 512, Block(c, r));
    w->FinalizeWrite();
  }
  EXPECT_EQ(LevelRows(layer_ + "B"), (std::map<int64_t, int64_t>{{1, 9}, {2, 4}, {4, 1}}));
  EXPECT_EQ(MasterLevel(layer_ + "B"), 4);
  auto r = Reader(path, GetParam());
  EXPECT_EQ(r->TopLevel, 4);
  // Level 2, parent (1, 1): its top-left child is block (2, 2), the rest missing.
  r->SetScope(GisExtent(1000 + 2048 + 1, 5000 - 4096 + 1, 1000 + 4096 - 1, 5000 - 2048 - 1), -0.5);
  r->MoveFirst();
  ASSERT_FALSE(r->Eof());
  EXPECT_EQ(r->CurrentFactor, 2);
  EXPECT_EQ(r->CurrentCol, 1);
  EXPECT_EQ(r->CurrentRow, 1);
  const Bitmap24& b = *r->CurrentCell().Bitmap;
  EXPECT_EQ(Px(b, 10, 10), (std::array<int, 3>{160, 160, 200}));
  EXPECT_EQ(Px(b, 300, 10), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(Px(b, 10, 300), (std::array<int, 3>{0, 0, 0}));
  // Level 4: the four level-2 parents in its quarters, averaged again.
  r->SetScope(GisExtent(1000, 5000 - 3072, 1000 + 3072, 5000), -0.25);
  r->MoveFirst();
  ASSERT_FALSE(r->Eof());
  EXPECT_EQ(r->CurrentFactor, 4);
  const Bitmap24& top = *r->CurrentCell().Bitmap;
  // Its top-left 128 x 128 pixels come from block (0, 0) alone.
  EXPECT_EQ(Px(top, 5, 5), (std::array<int, 3>{40, 40, 200}));
  // Its top-right quarter: block (2, 0) in the left half, black (a missing
  // child) in the right.
  EXPECT_EQ(Px(top, 300, 5), (std::array<int, 3>{160, 40, 200}));
  EXPECT_EQ(Px(top, 400, 5), (std::array<int, 3>{0, 0, 0}));
}

TEST_P(PixelStore, GridCellsRoundTripAndMissingChildrenFillWith32768) {
  const std::string path = Kvzps();
  {
    auto w = Writer(path, 3, 3, 103, GetParam());
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 3; ++c) {
        TGIS_GridArray g(512, TGIS_SingleArray(512));
        for (int32_t y = 0; y < 512; ++y)
          for (int32_t x = 0; x < 512; ++x) g[size_t(y)][size_t(x)] = float(c * 1000 + r * 100) + x * 0.125f + y * 1e-3f;
        w->WriteGrid(c * 512, r * 512, g);
      }
    w->FinalizeWrite();
  }
  EXPECT_EQ(LevelRows(layer_), (std::map<int64_t, int64_t>{{1, 9}, {2, 4}, {4, 1}}));
  auto r = Reader(path, GetParam());
  ASSERT_TRUE(r->IsGrid);
  // Level 1, cell (2, 1): the same 32-bit floats.
  r->SetScope(GisExtent(1000 + 2048 + 1, 5000 - 2048 + 1, 1000 + 3072 - 1, 5000 - 1024 - 1), 1);
  r->MoveFirst();
  ASSERT_FALSE(r->Eof());
  const TGIS_GridClass& g = *r->CurrentCell().Grid;
  ASSERT_EQ(g.Rows, 512);
  EXPECT_EQ(g.Grid[7][9], 2100 + 9 * 0.125f + 7 * 1e-3f);
  EXPECT_EQ(g.Grid[511][511], 2100 + 511 * 0.125f + 511 * 1e-3f);
  // Level 2, parent (1, 1): every second sample of block (2, 2), 32768 where
  // the children are missing.
  r->SetScope(GisExtent(1000 + 2048 + 1, 5000 - 4096 + 1, 1000 + 4096 - 1, 5000 - 2048 - 1), -0.5);
  r->MoveFirst();
  ASSERT_FALSE(r->Eof());
  const TGIS_GridClass& p = *r->CurrentCell().Grid;
  EXPECT_EQ(p.Grid[3][5], 2200 + 10 * 0.125f + 6 * 1e-3f);
  EXPECT_EQ(p.Grid[3][300], 32768.0f);
  EXPECT_EQ(p.Grid[300][3], 32768.0f);
}

TEST_P(PixelStore, TheCacheKeepsFifteenCellsAndForgetsTheLeastRecent) {
  const std::string path = Kvzps();
  {
    auto w = Writer(path, 4, 4, 100, GetParam());
    for (int32_t r = 0; r < 4; ++r)
      for (int32_t c = 0; c < 4; ++c) w->Write(c * 512, r * 512, Block(c, r));
    w->FinalizeWrite();
  }
  // A NULL cell and a cell without a row, beside the raster's 16.
  Session()->Execute("UPDATE " + layer_ + " SET CELL=NULL WHERE NLEVEL=1 AND NCOL=3 AND NROW=3", {});
  auto r = Reader(path, GetParam());
  r->SetScope(GisExtent(1000, 5000 - 4096, 1000 + 4096, 5000), 1);
  std::vector<std::array<int, 3>> first;
  for (r->MoveFirst(); !r->Eof(); r->MoveNext()) first.push_back(Px(*r->CurrentCell().Bitmap, 0, 0));
  ASSERT_EQ(first.size(), 16u);
  EXPECT_EQ(r->CellQueries, 16);
  // The NULL cell reads as missing (black) and is cached.
  EXPECT_EQ(first[15], (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(first[5], (std::array<int, 3>{100, 100, 200}));
  EXPECT_EQ(r->cacheKeys().size(), 15u);
  EXPECT_EQ(r->cacheKeys().front(), (std::array<int32_t, 3>{1, 3, 3}));
  // The first cell read was evicted: reading it again queries; the second
  // is still there.
  auto readAt = [&](int c, int row) {
    r->SetScope(GisExtent(1000 + c * 1024 + 1, 5000 - (row + 1) * 1024 + 1, 1000 + (c + 1) * 1024 - 1,
                          5000 - row * 1024 - 1),
                1);
    r->MoveFirst();
    return Px(*r->CurrentCell().Bitmap, 0, 0);
  };
  EXPECT_EQ(readAt(1, 0), (std::array<int, 3>{100, 40, 200}));
  EXPECT_EQ(r->CellQueries, 16);
  EXPECT_EQ(readAt(0, 0), (std::array<int, 3>{40, 40, 200}));
  EXPECT_EQ(r->CellQueries, 17);
  // A key without a row reads as missing and leaves the cache as it was.
  Session()->Execute("DELETE FROM " + layer_ + " WHERE NLEVEL=1 AND NCOL=2 AND NROW=2", {});
  const auto keys = r->cacheKeys();
  bool had = false;
  for (auto k : keys) had |= k == std::array<int32_t, 3>{1, 2, 2};
  if (had) {
    // Still cached from the walk: drop it by reading 15 others first.
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        if (!(i == 2 && j == 2)) readAt(i, j);
  }
  const int64_t before = r->CellQueries;
  const auto cached = r->cacheKeys();
  EXPECT_EQ(readAt(2, 2), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(r->CellQueries, before + 1);
  EXPECT_EQ(r->cacheKeys(), cached);
}

TEST_P(PixelStore, CellsReadTheSameWhicheverBackEndWroteThem) {
  // The ADO back-end stores one zero byte after each cell; the other does
  // not. Both read both: the decoders stop at their own end, and no byte of
  // a cell is dropped on reading (PNG, JPEG and zlib cells alike).
  const Back other = IsPg(GetParam()) ? (IsAdo(GetParam()) ? Back::PgDbx : Back::PgAdo)
                                      : (IsAdo(GetParam()) ? Back::SqliteDbx : Back::SqliteAdo);
  for (int32_t sub : {100, 0, 103}) {
    SCOPED_TRACE(sub);
    const std::string layer = layer_ + "_" + std::to_string(sub);
    const std::string path = Kvzps("w" + std::to_string(sub) + ".kvzps", layer, GetParam());
    const std::string otherPath = Kvzps("r" + std::to_string(sub) + ".kvzps", layer, other);
    {
      auto w = Writer(path, 1, 1, sub, GetParam());
      if (sub == 103) {
        TGIS_GridArray g(512, TGIS_SingleArray(512, 1.5f));
        g[511][511] = 7.25f;
        w->WriteGrid(0, 0, g);
      } else {
        w->Write(0, 0, Block(2, 1));
      }
      w->FinalizeWrite();
    }
    // The stored value's length against the cell's own encoding.
    auto s = Session();
    const auto r = s->Query("SELECT CELL FROM " + layer + " WHERE NLEVEL=1", {});
    ASSERT_EQ(r.Rows.size(), 1u);
    const std::string stored = r.Rows[0][0].Text;
    if (IsAdo(GetParam())) {
      ASSERT_FALSE(stored.empty());
      EXPECT_EQ(stored.back(), '\0');
    }
    for (Back b : {GetParam(), other}) {
      auto rd = Reader(b == GetParam() ? path : otherPath, b);
      rd->SetScope(GisExtent(1001, 5000 - 1023, 1000 + 1023, 4999), 1);
      rd->MoveFirst();
      ASSERT_FALSE(rd->Eof());
      if (sub == 103) {
        EXPECT_EQ(rd->CurrentCell().Grid->Grid[511][511], 7.25f);
        EXPECT_EQ(rd->CurrentCell().Grid->Grid[0][0], 1.5f);
      } else {
        const auto px = Px(*rd->CurrentCell().Bitmap, 100, 100);
        for (int k = 0; k < 3; ++k)
          EXPECT_NEAR(px[size_t(k)], (std::array<int, 3>{160, 100, 200})[size_t(k)], sub == 0 ? 3 : 0);
      }
    }
  }
}

TEST_P(PixelStore, PaletteAndTwoColourCellsKeepTheirColoursWithinTheirPalettes) {
  // PNG of 8 bits: the nearest of the 6 x 6 x 6 cube and 40 greys; of 1 bit:
  // black or white by lightness.
  for (int32_t sub : {101, 102}) {
    SCOPED_TRACE(sub);
    const std::string layer = layer_ + "_" + std::to_string(sub);
    const std::string path = Kvzps("p" + std::to_string(sub) + ".kvzps", layer, GetParam());
    auto w = Writer(path, 1, 1, sub, GetParam());
    Bitmap24 b = Block(2, 1);  // (160, 100, 200)
    b.FillRect(0, 0, 256, 512, Bitmap24::RGB(20, 30, 40));
    w->Write(0, 0, b);
    w->FinalizeWrite();
    w.reset();
    auto r = Reader(path, GetParam());
    EXPECT_EQ(r->CellKind, sub == 101 ? gisPixelStoreTypePNG8 : gisPixelStoreTypePNG1);
    r->SetScope(GisExtent(1001, 5000 - 1023, 1000 + 1023, 4999), 1);
    r->MoveFirst();
    ASSERT_FALSE(r->Eof());
    const Bitmap24& got = *r->CurrentCell().Bitmap;
    if (sub == 101) {
      EXPECT_EQ(Px(got, 400, 10), (std::array<int, 3>{153, 102, 204}));
      EXPECT_EQ(Px(got, 10, 10), (std::array<int, 3>{31, 31, 31}));
    } else {
      EXPECT_EQ(Px(got, 400, 10), (std::array<int, 3>{255, 255, 255}));
      EXPECT_EQ(Px(got, 10, 10), (std::array<int, 3>{0, 0, 0}));
    }
  }
}

TEST_P(PixelStore, ACellWrittenTwiceKeepsOneRow) {
  const std::string path = Kvzps();
  auto w = Writer(path, 1, 1, 100, GetParam());
  w->Write(0, 0, Block(0, 0));
  w->Write(0, 0, Block(3, 3));
  w->FinalizeWrite();
  w.reset();
  EXPECT_EQ(LevelRows(layer_), (std::map<int64_t, int64_t>{{1, 1}, {2, 1}}));
  auto r = Reader(path, GetParam());
  r->SetScope(GisExtent(1001, 5000 - 1023, 1000 + 1023, 4999), 1);
  r->MoveFirst();
  EXPECT_EQ(Px(*r->CurrentCell().Bitmap, 1, 1), (std::array<int, 3>{220, 220, 200}));
}

TEST_P(PixelStore, WritesOfAnotherSizeAndReadOnlyStores) {
  const std::string path = Kvzps();
  auto w = Writer(path, 1, 1, 100, GetParam());
  try {
    w->Write(0, 0, Bitmap24(511, 512));
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 5), "0160 ");
  }
  try {
    Writer(path, 1, 1, 42, GetParam());
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 5), "0120 ");
  }
  w->Write(0, 0, Block(1, 1));
  w->FinalizeWrite();
  w.reset();
  // Read only: nothing is written.
  std::ofstream(path, std::ios::app) << "ReadOnly=1\n";
  auto r = Reader(path, GetParam());
  EXPECT_TRUE(r->ReadOnly);
  r->Write(0, 0, Block(0, 0));
  r->FinalizeWrite();
  EXPECT_EQ(LevelRows(layer_), (std::map<int64_t, int64_t>{{1, 1}, {2, 1}}));
}

TEST_P(PixelStore, CellsThatDoNotDecodeToTheCellSizeReadAsMissing) {
  const std::string path = Kvzps();
  {
    auto w = Writer(path, 2, 1, 103, GetParam());
    TGIS_GridArray g(512, TGIS_SingleArray(512, 5.0f));
    w->WriteGrid(0, 0, g);
    w->FinalizeWrite();
  }
  auto zlib = [](const std::string& raw) {
    uLongf n = compressBound(uLong(raw.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 6);
    out.resize(n);
    return out;
  };
  // A grid of 256 x 256 by its header, and a stream that inflates far
  // beyond a cell (64 MB of zeros), each in place of a cell.
  std::string small(8 + 256 * 256 * 4, '\0');
  small[0] = 1;
  small[5] = 1;  // 256 rows
  small[7] = 1;  // 256 columns
  const std::string bomb = zlib(std::string(64 << 20, '\0'));
  auto s = Session();
  for (const std::string& cell : {zlib(small), bomb, std::string("not a zlib stream")}) {
    s->Execute("DELETE FROM " + layer_ + " WHERE NLEVEL=1 AND NCOL=1", {});
    s->Execute("INSERT INTO " + layer_ + " (NLEVEL, NROW, NCOL, CELL) VALUES (1, 0, 1, ?)", {cc::db::DbBlob(cell)});
    auto r = Reader(path, GetParam());
    r->SetScope(GisExtent(1000 + 1025, 5000 - 1023, 1000 + 2047, 4999), 1);
    r->MoveFirst();
    ASSERT_FALSE(r->Eof());
    EXPECT_EQ(r->CurrentCol, 1);
    EXPECT_EQ(r->CurrentCell().Grid->Rows, 512);
    EXPECT_EQ(r->CurrentCell().Grid->Grid[100][100], 32768.0f);
  }
}

// The cursor shows a cell as a picture and as a grid: both are whole
// cells, black and 0 where nothing filled them, before the first read and
// after reads of either kind of store.
TEST_P(PixelStore, BothFormsOfTheCurrentCellAreWholeCellsWhateverWasRead) {
  struct Case {
    const char* what;
    int32_t subFormat;
  } cases[] = {{"image", 100}, {"grid", 103}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Kvzps("store_" + std::string(c.what) + ".kvzps", layer_ + "_" + c.what, GetParam());
    {
      auto w = Writer(path, 1, 1, c.subFormat, GetParam());
      if (c.subFormat == 103) w->WriteGrid(0, 0, TGIS_GridArray(512, TGIS_SingleArray(512, 5.0f)));
      else w->Write(0, 0, Block(0, 0));
      w->FinalizeWrite();
    }
    auto check = [](const TGIS_PixelStoreCell2& cell, bool readGrid, bool readImage) {
      ASSERT_EQ(cell.Bitmap->Width(), 512);
      ASSERT_EQ(cell.Bitmap->Height(), 512);
      ASSERT_EQ(cell.Grid->Rows, 512);
      ASSERT_EQ(cell.Grid->Cols, 512);
      ASSERT_EQ(cell.Grid->Grid.size(), 512u);
      ASSERT_EQ(cell.Grid->Grid[511].size(), 512u);
      EXPECT_EQ(cell.Grid->Grid[300][200], readGrid ? 5.0f : 0.0f);
      EXPECT_EQ(Px(*cell.Bitmap, 200, 300), readImage ? (std::array<int, 3>{40, 40, 200}) : (std::array<int, 3>{0, 0, 0}));
    };
    auto r = Reader(path, GetParam());
    check(r->CurrentCell(), false, false);
    r->SetScope(GisExtent(1001, 5000 - 1023, 2023, 4999), 1);
    r->MoveFirst();
    ASSERT_FALSE(r->Eof());
    check(r->CurrentCell(), c.subFormat == 103, c.subFormat != 103);
  }
}

TEST_P(PixelStore, AGridLayersRangeLeavesTheFillOfMissingCellsOut) {
  // Three cells across: the coarse level the range is read from has a
  // parent whose right half had no children, filled with 32768.
  const std::string path = Kvzps();
  {
    auto w = Writer(path, 3, 1, 103, GetParam());
    for (int32_t c = 0; c < 3; ++c) {
      TGIS_GridArray g(512, TGIS_SingleArray(512, float(10 * (c + 1))));
      g[0][0] = -5;
      w->WriteGrid(c * 512, 0, g);
    }
    w->FinalizeWrite();
  }
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
  ASSERT_TRUE(l);
  l->Open();
  auto* p = dynamic_cast<TGIS_LayerPixelStoreAbstract2*>(l.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->FileInfo, "PixelStore2 Grid Layer\r\n1536 x 512");
  EXPECT_EQ(p->MinZ, -5.0f);
  EXPECT_EQ(p->MaxZ, 30.0f);
}

TEST_P(PixelStore, ALayerNameThatWouldChangeTheStatementsIsRefused) {
  const std::string path = Kvzps("bad.kvzps", "T1; DROP TABLE kvzGISPixelStore2", GetParam());
  try {
    Writer(path, 1, 1, 100, GetParam());
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 5), "0110 ") << e.what();
  }
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
  ASSERT_TRUE(l);
  try {
    l->Open();
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 5), "0031 ") << e.what();
    EXPECT_NE(std::string(e.what()).find("0110"), std::string::npos) << e.what();
  }
}

TEST_P(PixelStore, AFailedTableCreationInATransactionLeavesNothing) {
  // Engine option 4: the tables are made in one transaction, and the raster
  // built under another name takes its own in one more. A step that fails
  // (an index name another table holds) rolls back the steps before it
  // instead of committing them, on both engines alike.
  const std::string path = Kvzps();
  std::ofstream(path, std::ios::app) << "ENGINEOPTIONS=4\n";
  {
    auto s = Session();
    s->Execute("CREATE TABLE other_" + layer_ + " (A INTEGER)", {});
    s->Execute("CREATE INDEX " + layer_ + "_IDX_NROW ON other_" + layer_ + " (A)", {});
  }
  EXPECT_THROW(
      {
        auto w = Writer(path, 1, 1, 100, GetParam());
        w->Write(0, 0, Block(0, 0));
        w->FinalizeWrite();
      },
      std::exception);
  auto s = Session();
  EXPECT_THROW(s->Query("SELECT * FROM " + layer_, {}), std::exception);
  EXPECT_EQ(MasterLevel(layer_), -1);
  // Once the name is free the same file makes the raster.
  s->Execute("DROP TABLE other_" + layer_, {});
  {
    auto w = Writer(path, 1, 1, 100, GetParam());
    w->Write(0, 0, Block(0, 0));
    w->FinalizeWrite();
  }
  EXPECT_EQ(LevelRows(layer_), (std::map<int64_t, int64_t>{{1, 1}, {2, 1}}));
}

// Draws a layer alone into a picture of the given extent; the viewer takes
// the layer and frees it. after (when given) sees the layer drawn.
std::vector<uint32_t> Picture(std::unique_ptr<TGIS_LayerAbstract> layer, const TGIS_Extent& box,
                              const std::function<void(TGIS_LayerAbstract*)>& after = nullptr) {
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(200, 200));
  TGIS_Viewer v(bmp);
  TGIS_ViewerHostNull host;
  v.setHost(&host);
  v.BigExtentMargin = 0;
  TGIS_LayerAbstract* l = layer.release();
  v.Add(l);
  v.RecalcExtent();
  v.setVisibleExtent(box);
  v.PaintFull();
  if (after) after(l);
  return std::vector<uint32_t>(bmp.getImage().Pixels.begin(), bmp.getImage().Pixels.end());
}

// The largest difference of one channel between two pictures, inside a
// border of the given width.
int MaxChannelDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int size, int border) {
  int worst = 0;
  for (int y = border; y < size - border; ++y)
    for (int x = border; x < size - border; ++x) {
      const uint32_t p = a[size_t(y * size + x)], q = b[size_t(y * size + x)];
      for (int s = 0; s < 24; s += 8)
        worst = std::max(worst, std::abs(int((p >> s) & 0xFF) - int((q >> s) & 0xFF)));
    }
  return worst;
}

TEST_P(PixelStore, AGeoTiffImportedIntoAPyramidDrawsAsTheGeoTiff) {
  // A smooth 2048 x 2048 colour GeoTIFF made by GDAL, one metre a pixel.
  const std::string tif = (dir_ / "src.tif").string();
  const std::string cmd =
      "/usr/bin/python3 -c \"from osgeo import gdal; import numpy as np; "
      "d = gdal.GetDriverByName('GTiff').Create('" + tif + "', 2048, 2048, 3, gdal.GDT_Byte); "
      "d.SetGeoTransform((1000, 1, 0, 5000, 0, -1)); "
      "y, x = np.mgrid[0:2048, 0:2048]; "
      "d.GetRasterBand(1).WriteArray((x * 255 // 2047).astype(np.uint8)); "
      "d.GetRasterBand(2).WriteArray((y * 255 // 2047).astype(np.uint8)); "
      "d.GetRasterBand(3).WriteArray(((x + y) * 255 // 4094).astype(np.uint8)); d = None\" 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "python3-gdal cannot write the GeoTIFF here";
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> src = GisCreateLayer("", tif);
  ASSERT_TRUE(src);
  src->Open();
  auto* pixel = dynamic_cast<TGIS_LayerPixel*>(src.get());
  ASSERT_NE(pixel, nullptr);
  const TGIS_Extent whole = GisExtent(1000, 5000 - 2048, 3048, 5000);
  ASSERT_NEAR(src->Extent.XMin, 1000, 1e-9);
  ASSERT_NEAR(src->Extent.YMax, 5000, 1e-9);

  const std::string path = Kvzps();
  {
    std::unique_ptr<TGIS_FilePixelStoreAbstract2> w;
    if (IsAdo(GetParam())) w = std::make_unique<TGIS_FilePixelStoreAdo2>(path, whole, 2048, 2048, 100, 100, 96);
    else w = std::make_unique<TGIS_FilePixelStoreDbx2>(path, whole, 2048, 2048, 100, 100, 96);
    for (int32_t r = 0; r < 4; ++r)
      for (int32_t c = 0; c < 4; ++c) {
        Bitmap24 b(512, 512);
        ASSERT_TRUE(pixel->GetBitmap(GisExtent(1000 + c * 512, 5000 - (r + 1) * 512, 1000 + (c + 1) * 512,
                                               5000 - r * 512),
                                     b));
        w->Write(c * 512, r * 512, b);
      }
    w->FinalizeWrite();
    EXPECT_EQ(w->TopLevel, 4);
  }
  // The factory picks the back-end's layer class.
  auto open = [](const std::string& p) {
    std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", p);
    if (l) l->Open();
    return l;
  };
  std::unique_ptr<TGIS_LayerAbstract> store = open(path);
  ASSERT_TRUE(store);
  if (IsAdo(GetParam())) EXPECT_NE(dynamic_cast<TGIS_LayerPixelStoreAdo2*>(store.get()), nullptr);
  else EXPECT_NE(dynamic_cast<TGIS_LayerPixelStoreDbx2*>(store.get()), nullptr);
  auto* ps = dynamic_cast<TGIS_LayerPixelStoreAbstract2*>(store.get());
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(store->FileInfo, "PixelStore2 Image Layer\r\n2048 x 2048");

  // Locate answers the level's pixel (no viewer: full resolution).
  {
    std::array<uint8_t, 3> rgb{};
    TGIS_DoubleArray values;
    bool transparent = false;
    ASSERT_TRUE(ps->Locate(GisPoint(1000 + 1024.5, 5000 - 100.5), rgb, values, transparent));
    EXPECT_NEAR(rgb[2], 1024 * 255 / 2047, 1);  // red follows x
    EXPECT_NEAR(rgb[1], 100 * 255 / 2047, 1);   // green follows y
  }

  // The whole raster into 200 x 200 pixels: a screen pixel spans 10.24
  // stored pixels, so level 4 is drawn. Its 4 x 4 box means against the
  // GeoTIFF's nearest samples: on this gradient the sampled places lie at
  // most 4 stored pixels apart, under 2 levels of a channel; 3 allows for
  // the rounding of both.
  const std::vector<uint32_t> fromTif = Picture(std::move(src), whole);
  int32_t factor = 0;
  const std::vector<uint32_t> fromStore = Picture(std::move(store), whole, [&](TGIS_LayerAbstract* l) {
    factor = static_cast<TGIS_LayerPixelStoreAbstract2*>(l)->Store().CurrentFactor;
  });
  EXPECT_EQ(factor, 4);
  EXPECT_LE(MaxChannelDifference(fromTif, fromStore, 200, 0), 3);

  // The view exported into a new ".kvzps" store (its database made beside
  // it) reopens and draws the same.
  GisInstallPixelStoreWriters();
  const std::string exported = (dir_ / "export.kvzps").string();
  {
    TGIS_Bitmap bmp;
    bmp.setImage(gdi::Image(200, 200));
    TGIS_Viewer v(bmp);
    TGIS_ViewerHostNull host;
    v.setHost(&host);
    v.BigExtentMargin = 0;
    v.Add(open(path).release());
    v.RecalcExtent();
    v.setVisibleExtent(whole);
    v.ExportToImage(exported, whole, 200, 200, 100, 100, 96);
  }
  GisInstallPixelWriters();
  ASSERT_TRUE(fs::exists(exported));
  EXPECT_TRUE(fs::exists(dir_ / "export.sqlite"));
  std::unique_ptr<TGIS_LayerAbstract> again = open(exported);
  ASSERT_TRUE(again);
  // The export fits the extent with a margin of one pixel: the pictures
  // agree within a pixel's step of the gradient (10 stored pixels, under 2
  // levels), the outermost pixels aside.
  EXPECT_LE(MaxChannelDifference(Picture(std::move(again), whole), fromStore, 200, 2), 3);
}

// A re-export that ends before a completed FinalizeWrite (the drawing of
// the view failed, or nothing was drawn) never takes the old raster's
// place: the old one stays whole and what was built is dropped.
TEST_P(PixelStore, AnExportEndedBeforeFinalizeWriteLeavesTheOldRaster) {
  // A long name (56 characters, where the staging ending would pass the
  // 63 an identifier may have) is built under a shorter name of its own.
  // (Longer ones leave PostgreSQL no room for the index names.)
  const std::string longName = layer_ + "_" + std::string(55 - layer_.size(), 'L');
  ASSERT_EQ(longName.size(), 56u);
  for (const std::string& layer : {layer_, longName}) {
    SCOPED_TRACE(layer);
    const std::string path = Kvzps(layer == layer_ ? "store.kvzps" : "long.kvzps", layer, GetParam());
    {
      auto w = Writer(path, 3, 1, 100, GetParam());
      for (int32_t c = 0; c < 3; ++c) w->Write(c * 512, 0, Block(1, 1));
      w->FinalizeWrite();
    }
    const std::map<int64_t, int64_t> old{{1, 3}, {2, 2}, {4, 1}};
    ASSERT_EQ(LevelRows(layer), old);
    const struct {
      const char* what;
      int32_t blocks;  // blocks written before the writer ends
      bool fails;      // the export fails after them
      bool finalize;   // FinalizeWrite is called
    } cases[] = {
        {"made and freed", 0, false, false},
        {"one block, then the drawing fails", 1, true, false},
        {"every block, FinalizeWrite never called", 2, false, false},
        {"no block, then FinalizeWrite", 0, false, true},
    };
    for (const auto& c : cases) {
      try {
        auto w = Writer(path, 2, 1, 100, GetParam());
        for (int32_t k = 0; k < c.blocks; ++k) w->Write(k * 512, 0, Block(3, 3));
        if (c.fails) throw std::runtime_error("the drawing failed");
        if (c.finalize) w->FinalizeWrite();
      } catch (const std::runtime_error&) {
      }
      EXPECT_EQ(LevelRows(layer), old) << c.what;
      auto r = Reader(path, GetParam());
      EXPECT_EQ(r->StoreExtent.XMax - r->StoreExtent.XMin, 3072) << c.what;
      r->SetScope(GisExtent(1001, 5000 - 1023, 1000 + 1023, 4999), 1);
      r->MoveFirst();
      EXPECT_EQ(Px(*r->CurrentCell().Bitmap, 1, 1)[0], 40 + 60 * 1) << c.what;
      // Nothing built is left beside it.
      auto s = Session();
      EXPECT_EQ(s->Query("SELECT NAME FROM kvzGISPixelStore2 WHERE NAME LIKE '" + layer_ + "%'", {}).Rows.size(),
                layer == layer_ ? 1u : 2u)
          << c.what;
      EXPECT_EQ(s->Query("SELECT NAME FROM kvzGISPixelStore2 WHERE UPPER(NAME) LIKE '%CCBUILD%'", {}).Rows.size(), 0u)
          << c.what;
    }
    // A completed export takes the old raster's place.
    {
      auto w = Writer(path, 2, 1, 100, GetParam());
      for (int32_t k = 0; k < 2; ++k) w->Write(k * 512, 0, Block(3, 3));
      w->FinalizeWrite();
    }
    EXPECT_EQ(LevelRows(layer), (std::map<int64_t, int64_t>{{1, 2}, {2, 1}}));
  }
}

// The same through the viewer: a layer whose file is cut after it was
// opened fails while the view is drawn into the store.
TEST_P(PixelStore, AViewExportWhoseDrawingFailsLeavesTheOldRaster) {
  GisRegisterLayerFormats();
  GisInstallPixelStoreWriters();
  struct Writers {
    ~Writers() { GisInstallPixelWriters(); }
  } writers;
  for (const char* ext : {".flt", ".hdr"})
    fs::copy_file(std::string(CC_TEST_DATA) + "/grids/arc_float" + ext, dir_ / (std::string("g") + ext));
  const std::string path = Kvzps();
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(200, 200));
  TGIS_ViewerHostNull host;
  TGIS_Viewer v(bmp);
  v.setHost(&host);
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", (dir_ / "g.flt").string());
  ASSERT_TRUE(l);
  v.Add(l.release());
  v.FullExtent();
  v.ExportToImage(path, v.Extent, 1500, 1000, 90, 100, 96);
  const std::map<int64_t, int64_t> old = LevelRows(layer_);
  ASSERT_EQ(old.at(1), 6);
  fs::resize_file(dir_ / "g.flt", 8);
  EXPECT_THROW(v.ExportToImage(path, v.Extent, 1500, 1000, 90, 100, 96), EGIS_Exception);
  EXPECT_EQ(LevelRows(layer_), old);
  auto r = Reader(path, GetParam());
  EXPECT_GT(r->PixelSize, 0);
  auto s = Session();
  EXPECT_EQ(s->Query("SELECT NAME FROM kvzGISPixelStore2 WHERE NAME LIKE '" + layer_ + "%'", {}).Rows.size(), 1u);
}

// Esc during a view export (the busy event asks to stop halfway through
// the tiles): a re-export leaves the old raster whole, and a first export
// into a connection file that does not exist yet leaves no connection file
// (none that would open as an empty raster).
TEST_P(PixelStore, AViewExportStoppedByEscLeavesTheOldRasterOrNoConnectionFile) {
  GisRegisterLayerFormats();
  GisInstallPixelStoreWriters();
  struct Writers {
    ~Writers() { GisInstallPixelWriters(); }
  } writers;
  for (const char* ext : {".flt", ".hdr"})
    fs::copy_file(std::string(CC_TEST_DATA) + "/grids/arc_float" + ext, dir_ / (std::string("g") + ext));
  const std::string path = Kvzps();
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(200, 200));
  TGIS_ViewerHostNull host;
  TGIS_Viewer v(bmp);
  v.setHost(&host);
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", (dir_ / "g.flt").string());
  ASSERT_TRUE(l);
  v.Add(l.release());
  v.FullExtent();
  v.ExportToImage(path, v.Extent, 1500, 1000, 90, 100, 96);
  const std::map<int64_t, int64_t> old = LevelRows(layer_);
  ASSERT_EQ(old.at(1), 6);
  // Esc at the third of the six tiles.
  int32_t tiles = 0;
  v.OnBusy = [&](TObject*, int32_t pos, int32_t end, bool& abort) {
    if (end == 6 && pos > 0) tiles = pos;
    if (end == 6 && pos == 3) abort = true;
  };
  v.ExportToImage(path, v.Extent, 1500, 1000, 90, 100, 96);
  EXPECT_EQ(tiles, 3);
  EXPECT_EQ(LevelRows(layer_), old);
  {
    auto r = Reader(path, GetParam());
    EXPECT_GT(r->PixelSize, 0);
    EXPECT_EQ(r->TopLevel, 4);
  }
  auto s = Session();
  EXPECT_EQ(s->Query("SELECT NAME FROM kvzGISPixelStore2 WHERE NAME LIKE '" + layer_ + "%'", {}).Rows.size(), 1u);
  EXPECT_EQ(s->Query("SELECT NAME FROM kvzGISPixelStore2 WHERE UPPER(NAME) LIKE '%CCBUILD%'", {}).Rows.size(), 0u);
  s.reset();
  // A first export into a new connection file (its SQLite database made
  // beside it) stopped the same way.
  if (GetParam() != Back::SqliteAdo) return;
  const std::string first = (dir_ / "first.kvzps").string();
  tiles = 0;
  v.ExportToImage(first, v.Extent, 1500, 1000, 90, 100, 96);
  EXPECT_EQ(tiles, 3);
  EXPECT_FALSE(fs::exists(first));
  // Completed, it is written and opens with the raster.
  v.OnBusy = nullptr;
  v.ExportToImage(first, v.Extent, 1500, 1000, 90, 100, 96);
  ASSERT_TRUE(fs::exists(first));
  auto r = Reader(first, GetParam());
  EXPECT_EQ(r->TopLevel, 4);
  EXPECT_GT(r->StoreExtent.XMax - r->StoreExtent.XMin, 0);
}

// A first export into a connection file that does not exist yet, killed at
// any statement, leaves either no connection file or the whole raster.
TEST_P(PixelStore, AFirstExportKilledAtAnyStatementLeavesNoConnectionFileOrTheWholeRaster) {
  if (GetParam() != Back::SqliteAdo) GTEST_SKIP() << "a connection file is made for the embedded engine only";
  const std::string path = (dir_ / "first.kvzps").string();
  auto exportStore = [&] {
    auto w = Writer(path, 2, 1, 100, GetParam());
    for (int32_t c = 0; c < 2; ++c) w->Write(c * 512, 0, Block(1, 1));
    w->FinalizeWrite();
  };
  static int statements = 0, stopAt = 0;
  TGIS_FilePixelStoreAbstract2::StatementHook = [] {
    if (++statements == stopAt) ::raise(SIGKILL);
  };
  struct Unhook {
    ~Unhook() { TGIS_FilePixelStoreAbstract2::StatementHook = nullptr; }
  } unhook;
  statements = 0;
  stopAt = 0;
  exportStore();
  const int total = statements;
  ASSERT_GT(total, 5);
  int whole = 0;
  for (int k = 1; k <= total + 1; ++k) {
    fs::remove(path);
    fs::remove(dir_ / "first.sqlite");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      statements = 0;
      stopAt = k;
      try {
        exportStore();
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (!fs::exists(path)) continue;
    ++whole;
    auto r = Reader(path, GetParam());
    EXPECT_EQ(r->StoreExtent.XMax - r->StoreExtent.XMin, 2048) << "killed at statement " << k;
    EXPECT_EQ(r->TopLevel, 2) << "killed at statement " << k;
  }
  EXPECT_GE(whole, 1);
}

// Steps of a walk, stopped at a bound far past any view's cells (a walk
// that would never end fails instead of hanging).
template <typename Store>
int64_t WalkSteps(Store& s, int64_t bound = 20000) {
  int64_t n = 0;
  for (s.MoveFirst(); !s.Eof() && n < bound; s.MoveNext()) ++n;
  return n;
}

// A master row whose extent is absurd for its pixel size and levels (a
// billion map units at a pixel of 1, one level): a view of the whole
// raster walks the cells the table holds, not the trillions its extent
// spans, and a level holding more cells than a view can show is refused
// with the read error naming the connection file.
TEST_P(PixelStore, ADamagedMasterRowWalksOnlyTheStoredCells) {
  const std::string path = Kvzps();
  {
    auto w = Writer(path, 3, 1, 100, GetParam());
    for (int32_t c = 0; c < 3; ++c) w->Write(c * 512, 0, Block(c, 0));
    w->FinalizeWrite();
  }
  {
    // The master table's column names as the engine's dialect gives them.
    auto names = Reader(path, GetParam());
    Session()->Execute("UPDATE " + names->getTableMaster() + " SET " + names->getCmd(23) + "=1e9, " +
                           names->getCmd(25) + "=1e9, " + names->getCmd(26) + "=1, " + names->getCmd(29) +
                           "=1 WHERE " + names->getCmd(21) + "='" + layer_ + "'",
                       {});
  }
  {
    auto r = Reader(path, GetParam());
    r->SetScope(r->StoreExtent, 200 / 1e9);
    EXPECT_EQ(WalkSteps(*r), 3);
    // The cells walked are the stored ones, in their places.
    r->SetScope(r->StoreExtent, 200 / 1e9);
    r->MoveFirst();
    ASSERT_FALSE(r->Eof());
    EXPECT_EQ(r->CurrentCol, 0);
    EXPECT_EQ(Px(*r->CurrentCell().Bitmap, 5, 5)[0], 40);
  }
  // Drawn in a viewer of 200 x 200 pixels.
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
  ASSERT_TRUE(l);
  l->Open();
  int64_t queries = -1;
  Picture(std::move(l), GisExtent(1000, 0, 1e9, 1e9), [&](TGIS_LayerAbstract* drawn) {
    queries = static_cast<TGIS_LayerPixelStoreAbstract2*>(drawn)->Store().CellQueries;
  });
  EXPECT_GE(queries, 0);
  EXPECT_LE(queries, 3);

  // More stored cells in the level than a view can show.
  std::string rows;
  for (int32_t c = 3; c < 4200; ++c) rows += (rows.empty() ? "" : ",") + std::string("(1,0,") + std::to_string(c) + ",NULL)";
  Session()->Execute("INSERT INTO " + layer_ + " (NLEVEL, NROW, NCOL, CELL) VALUES " + rows, {});
  auto r = Reader(path, GetParam());
  try {
    r->SetScope(r->StoreExtent, 200 / 1e9);
    ADD_FAILURE() << "no error, " << WalkSteps(*r) << " steps";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 5), "0031 ") << e.what();
    EXPECT_NE(std::string(e.what()).find("store.kvzps"), std::string::npos) << e.what();
  }
}

// A re-export into a store that holds the raster already: the new raster is
// built under another name and takes the old one's place in one
// transaction, so that a writer stopped at any statement (a killed
// process) leaves the whole old raster or the whole new one, and a second
// re-export finds nothing in its way.
TEST_P(PixelStore, AReExportLeavesTheOldRasterOrTheNewAfterAKillAtEveryStatement) {
  const std::string path = Kvzps();
  // Old: two by one cells and their parent; new: one cell and its parent.
  auto exportStore = [&](int32_t cols, int32_t shade) {
    auto w = Writer(path, cols, 1, 100, GetParam());
    for (int32_t c = 0; c < cols; ++c) w->Write(c * 512, 0, Block(shade, shade));
    w->FinalizeWrite();
  };
  // "old", "new" or what the store holds when it is neither.
  auto state = [&]() -> std::string {
    const std::map<int64_t, int64_t> rows = LevelRows(layer_);
    auto r = Reader(path, GetParam());
    r->SetScope(GisExtent(1001, 5000 - 1023, 1000 + 1023, 4999), 1);
    r->MoveFirst();
    const std::array<int, 3> px = Px(*r->CurrentCell().Bitmap, 1, 1);
    const double width = r->StoreExtent.XMax - r->StoreExtent.XMin;
    if (rows == std::map<int64_t, int64_t>{{1, 2}, {2, 1}} && width == 2048 && px[0] == 40 + 60 * 1)
      return "old";
    if (rows == std::map<int64_t, int64_t>{{1, 1}, {2, 1}} && width == 1024 && px[0] == 40 + 60 * 3)
      return "new";
    return "rows " + std::to_string(rows.size()) + ", width " + std::to_string(width) + ", red " +
           std::to_string(px[0]);
  };
  exportStore(2, 1);
  ASSERT_EQ(state(), "old");
  exportStore(1, 3);
  ASSERT_EQ(state(), "new");
  // A second re-export over the first.
  exportStore(2, 1);
  ASSERT_EQ(state(), "old");
  // The master table holds one row for the raster, and only it.
  {
    auto s = Session();
    const auto r = s->Query("SELECT NAME FROM kvzGISPixelStore2 WHERE NAME LIKE '" + layer_ + "%'", {});
    ASSERT_EQ(r.Rows.size(), 1u);
  }
  if (IsPg(GetParam())) return;  // the kills below on the embedded engine

  static int statements = 0, stopAt = 0;
  TGIS_FilePixelStoreAbstract2::StatementHook = [] {
    if (++statements == stopAt) ::raise(SIGKILL);
  };
  statements = 0;
  stopAt = 0;
  exportStore(1, 3);
  const int total = statements;
  exportStore(2, 1);
  ASSERT_GT(total, 5);
  const fs::path db = dir_ / "store.sqlite", saved = dir_ / "old.sqlite";
  fs::copy_file(db, saved, fs::copy_options::overwrite_existing);
  bool sawOld = false, sawNew = false;
  // The last round stops nowhere: the export runs to its end.
  for (int k = 1; k <= total + 1; ++k) {
    fs::copy_file(saved, db, fs::copy_options::overwrite_existing);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      statements = 0;
      stopAt = k;
      try {
        exportStore(1, 3);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (k <= total) ASSERT_TRUE(WIFSIGNALED(status)) << "statement " << k << " never sent";
    else ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    const std::string now = state();
    EXPECT_TRUE(now == "old" || now == "new") << "killed at statement " << k << ": " << now;
    sawOld |= now == "old";
    sawNew |= now == "new";
    // The next export clears what the killed one left.
    if (k == total / 2) {
      exportStore(1, 3);
      EXPECT_EQ(state(), "new");
    }
  }
  TGIS_FilePixelStoreAbstract2::StatementHook = nullptr;
  EXPECT_TRUE(sawOld && sawNew);
}

// A disk that fills during a re-export (a small memory file system, where
// one can be mounted) leaves the old raster whole, and the error names the
// connection file and the engine's reason instead of a table left behind.
TEST_P(PixelStore, AReExportOnAFullDiskLeavesTheOldRaster) {
  if (IsPg(GetParam())) GTEST_SKIP() << "the server's disk is not the test's";
  if (std::system(("mount -t tmpfs -o size=4m tmpfs '" + dir_.string() + "' 2>/dev/null").c_str()) != 0) {
    std::printf("[  SKIPPED ] no small file system could be mounted\n");
    GTEST_SKIP();
  }
  struct Unmount {
    std::string dir;
    ~Unmount() { (void)std::system(("umount '" + dir + "'").c_str()); }
  } unmount{dir_.string()};
  const std::string path = Kvzps();
  {
    auto w = Writer(path, 1, 1, 100, GetParam());
    w->Write(0, 0, Block(1, 1));
    w->FinalizeWrite();
  }
  // Cells of noise do not compress: a few of them fill the disk.
  Bitmap24 noise(512, 512);
  uint32_t seed = 7;
  for (int32_t y = 0; y < 512; ++y)
    for (int32_t x = 0; x < 512 * 3; ++x) noise.ScanLine(y)[x] = uint8_t((seed = seed * 1103515245 + 12345) >> 24);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      auto w = Writer(path, 4, 4, 100, GetParam());
      for (int32_t r = 0; r < 4; ++r)
        for (int32_t c = 0; c < 4; ++c) w->Write(c * 512, r * 512, noise);
      w->FinalizeWrite();
      ADD_FAILURE() << "no error";
    } catch (const EGIS_Exception& e) {
      const std::string m = e.what();
      EXPECT_EQ(m.substr(0, 5), "0032 ") << m;
      EXPECT_NE(m.find(path), std::string::npos) << m;
      EXPECT_NE(m.find("full"), std::string::npos) << m;
      EXPECT_EQ(m.find("already exists"), std::string::npos) << m;
    }
    EXPECT_EQ(LevelRows(layer_), (std::map<int64_t, int64_t>{{1, 1}, {2, 1}})) << "attempt " << attempt;
    auto r = Reader(path, GetParam());
    EXPECT_EQ(r->StoreExtent.XMax - r->StoreExtent.XMin, 1024);
  }
  // A first export into a new connection file (its database made beside
  // it) on the full disk: the same error, and no connection file.
  if (GetParam() != Back::SqliteAdo) return;
  const std::string fresh = (dir_ / "fresh.kvzps").string();
  try {
    auto w = Writer(fresh, 4, 4, 100, GetParam());
    for (int32_t r = 0; r < 4; ++r)
      for (int32_t c = 0; c < 4; ++c) w->Write(c * 512, r * 512, noise);
    w->FinalizeWrite();
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find(fresh), std::string::npos) << m;
    EXPECT_NE(m.find("full"), std::string::npos) << m;
    EXPECT_EQ(m.find("no such table"), std::string::npos) << m;
  }
  EXPECT_FALSE(fs::exists(fresh));
}

// A re-export into a store whose folder cannot be written (a file system
// mounted read-only, or a folder the user may not write, tried by a child
// that gives up the superuser's rights) fails naming the connection file
// and why, in the engine's words, and the old raster stays whole.
TEST_P(PixelStore, AReExportIntoAFolderThatCannotBeWrittenNamesTheFileAndWhy) {
  if (IsPg(GetParam())) GTEST_SKIP() << "the server's folder is not the test's";
  auto reExport = [&](const std::string& path) -> std::string {
    try {
      auto w = Writer(path, 2, 1, 100, GetParam());
      w->Write(0, 0, Block(0, 0));
      w->Write(512, 0, Block(1, 0));
      w->FinalizeWrite();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  };
  auto expectReason = [&](const std::string& m, const std::string& path, int error) {
    const std::string reason = std::generic_category().message(error);
    EXPECT_EQ(m.substr(0, 5), "0032 ") << m;
    EXPECT_NE(m.find(path), std::string::npos) << m;
    EXPECT_NE(m.find(reason), std::string::npos) << m;
    EXPECT_EQ(m.find("readonly database"), std::string::npos) << "the database's own words: " << m;
  };
  auto storeOfOne = [&] {
    const std::string path = Kvzps();
    auto w = Writer(path, 1, 1, 100, GetParam());
    w->Write(0, 0, Block(1, 1));
    w->FinalizeWrite();
    return path;
  };
  auto oldRasterIsWhole = [&](const std::string& path) {
    auto r = Reader(path, GetParam());
    EXPECT_EQ(r->StoreExtent.XMax - r->StoreExtent.XMin, 1024);
  };

  // A file system mounted read-only.
  if (std::system(("mount -t tmpfs -o size=8m tmpfs '" + dir_.string() + "' 2>/dev/null").c_str()) != 0) {
    std::printf("[  SKIPPED ] no file system could be mounted: the read-only mount is not tried\n");
  } else {
    struct Unmount {
      std::string dir;
      ~Unmount() { (void)std::system(("umount '" + dir + "'").c_str()); }
    } unmount{dir_.string()};
    const std::string path = storeOfOne();
    ASSERT_EQ(std::system(("mount -o remount,ro '" + dir_.string() + "'").c_str()), 0);
    expectReason(reExport(path), path, EROFS);
    oldRasterIsWhole(path);
    // A new store there (the ADO writer makes the database and the
    // connection file): the file error names the database it cannot make.
    if (IsAdo(GetParam())) {
      const std::string fresh = (dir_ / "fresh.kvzps").string();
      expectReason(reExport(fresh), (dir_ / "fresh.sqlite").string(), EROFS);
      EXPECT_FALSE(fs::exists(fresh));
      EXPECT_FALSE(fs::exists(dir_ / "fresh.sqlite"));
    }
  }

  // A folder the user may not write: the child is the superuser no more.
  const std::string path = storeOfOne();
  fs::permissions(dir_ / "store.sqlite", fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                             ~fs::perms::others_exec);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  const test_support::ChildResult child = test_support::RunBoundedChild(uint64_t(1) << 30, 60, [&](std::string& m) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      m = "setuid failed";
      return 2;
    }
    if (::access(dir_.c_str(), W_OK) == 0) {
      m = "the folder can be written";
      return 3;
    }
    m = reExport(path);
    return 0;
  });
  fs::permissions(dir_, fs::perms::owner_all);
  if (child.Code == 2 || child.Code == 3) {
    std::printf("[  SKIPPED ] %s: the unwritable folder is not tried\n", child.Message.c_str());
    return;
  }
  ASSERT_EQ(child.Code, 0) << child.Message;
  expectReason(child.Message, path, EACCES);
  oldRasterIsWhole(path);
}

INSTANTIATE_TEST_SUITE_P(Backs, PixelStore,
                         testing::Values(Back::SqliteAdo, Back::SqliteDbx, Back::PgAdo, Back::PgDbx), BackName);

// The viewer's grid export into a ".kvzps" path with no file yet: an SQLite
// store is made beside it, and reopens as a grid layer.
TEST(PixelStoreExport, AGridExportedToAStoreReopensWithTheGridsValues) {
  const fs::path dir = fs::temp_directory_path() / ("cc-pixelstore-grid-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  GisRegisterLayerFormats();
  GisInstallPixelStoreWriters();
  const std::string exported = (dir / "grid.kvzps").string();
  auto open = [](const std::string& p) {
    std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", p);
    if (l) l->Open();
    return l;
  };
  TGIS_Extent e;
  {
    TGIS_Bitmap bmp;
    bmp.setImage(gdi::Image(200, 200));
    TGIS_Viewer v(bmp);
    TGIS_ViewerHostNull host;
    v.setHost(&host);
    auto src = open(std::string(CC_TEST_DATA) + "/grids/aai_int.grd");
    ASSERT_TRUE(src);
    e = src->Extent;
    v.Add(src.release());
    v.RecalcExtent();
    // Two cells across, so that FinalizeWrite builds a parent.
    v.ExportToGrid(exported, e, 740, 580, 100, 0);
  }
  GisInstallPixelWriters();
  auto store = open(exported);
  ASSERT_TRUE(store);
  auto* p = dynamic_cast<TGIS_LayerPixelStoreAbstract2*>(store.get());
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->Store().IsGrid);
  EXPECT_EQ(p->Store().TopLevel, 2);
  // The value at a point inside the grid lies within the values of the
  // grid's cells around it: the export samples the grid with the pixel
  // layer's smooth weights between neighbouring cells.
  auto src = open(std::string(CC_TEST_DATA) + "/grids/aai_int.grd");
  const TGIS_Point at = GisPoint(e.XMin + 15 * 30 + 15, e.YMax - 10 * 30 - 15);
  std::array<uint8_t, 3> rgb{};
  TGIS_DoubleArray got;
  bool transparent = false;
  double lo = 1e30, hi = -1e30;
  for (double dx : {-30.0, 0.0, 30.0})
    for (double dy : {-30.0, 0.0, 30.0}) {
      TGIS_DoubleArray v;
      ASSERT_TRUE(static_cast<TGIS_LayerPixel*>(src.get())->Locate(GisPoint(at.X + dx, at.Y + dy), rgb, v, transparent));
      lo = std::min(lo, v[0]);
      hi = std::max(hi, v[0]);
    }
  ASSERT_TRUE(p->Locate(at, rgb, got, transparent));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_GE(got[0], lo);
  EXPECT_LE(got[0], hi);
  fs::remove_all(dir);
}

// A token in a connection parameter: without a password event its own name
// stands for it and nothing is stored, so a later event is still asked; the
// event's answer is kept for the section once the connection is made.
TEST(PixelStoreTokens, AnAnswerIsKeptOnlyWhenAnEventGaveIt) {
  const fs::path dir = fs::temp_directory_path() / ("cc-pixelstore-token-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string plain = (dir / "plain.kvzps").string();
  std::ofstream(plain) << "[RodadUVO Layer]\nStorage=PixelStore2\nLayer=TOKENS\nDialect=SQLITE\n"
                          "DriverName=Sqlite\nDatabase=store.sqlite\n";
  {
    TGIS_FilePixelStoreDbx2 w(plain, GisExtent(0, 0, 1024, 1024), 512, 512, 100, 100, 96);
    w.Write(0, 0, Block(1, 1));
    w.FinalizeWrite();
  }
  const std::string tokens = (dir / "tokens.kvzps").string();
  std::ofstream(tokens) << "[RodadUVO Layer]\nStorage=PixelStore2\nLayer=TOKENS\nDialect=SQLITE\n"
                           "DriverName=Sqlite\nDatabase=<#DBFILE#>\n";
  GisPasswordList()->Clear();
  {
    TGIS_FilePixelStoreDbx2 s;
    s.Path = tokens;
    s.PasswordSection = "T";
    // The token's own name is the database: an empty one, without the tables.
    EXPECT_THROW(s.Open(), std::exception);
  }
  EXPECT_EQ(GisPasswordList()->Get("T", "DBFILE"), "");
  int asked = 0;
  {
    TGIS_FilePixelStoreDbx2 s;
    s.Path = tokens;
    s.PasswordSection = "T";
    s.OnPassword = [&](TObject*, const std::string& token, std::string& value) {
      ++asked;
      if (token == "DBFILE") value = "store.sqlite";
    };
    s.Open();
    EXPECT_EQ(s.PixelSize, 2);
  }
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(GisPasswordList()->Get("T", "DBFILE"), "store.sqlite");
  GisPasswordList()->Clear();
  fs::remove_all(dir);
}

// The factory's choice of class for a ".kvzps" file and the older store.
TEST(PixelStoreFactory, ConnectionFilesOpenAsTheirGeneration) {
  const fs::path dir = fs::temp_directory_path() / ("cc-pixelstore-factory-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  GisRegisterLayerFormats();
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream((dir / name).string()) << "[RodadUVO Layer]\n" << text;
    return (dir / name).string();
  };
  auto ado = GisCreateLayer("", write("a.kvzps", "Storage=PixelStore2\nADO=Provider=SQLite;Data Source=x.sqlite\n"));
  EXPECT_NE(dynamic_cast<TGIS_LayerPixelStoreAdo2*>(ado.get()), nullptr);
  auto dbx = GisCreateLayer("", write("d.kvzps", "Storage=PixelStore2\nDriverName=Sqlite\nDatabase=x.sqlite\n"));
  EXPECT_NE(dynamic_cast<TGIS_LayerPixelStoreDbx2*>(dbx.get()), nullptr);

  // The first generation: a master row and cells counted from the cardinal
  // point, built by SQL.
  {
    auto s = cc::db::OpenSqliteSession((dir / "old.sqlite").string());
    s->Execute("CREATE TABLE kvzGISPixelStore (XMin DOUBLE, XMax DOUBLE, YMin DOUBLE, YMax DOUBLE, CellWidth "
               "INTEGER, CellHeight INTEGER, PixelWidth DOUBLE, PixelHeight DOUBLE, Compress INTEGER, ImgType "
               "INTEGER, MaxFactor INTEGER)", {});
    s->Execute("INSERT INTO kvzGISPixelStore VALUES (100, 164, 200, 232, 32, 32, 1, 1, 0, 2, 1)", {});
    s->Execute("CREATE TABLE kvzGISPixelStore_CELL (Factor INTEGER, Col INTEGER, Row INTEGER, Img BLOB, ImgType "
               "INTEGER)", {});
    Bitmap24 red(32, 32);
    red.Fill(Bitmap24::RGB(255, 0, 0));
    TPNGObject png;
    png.Assign(red);
    TMemoryStream m;
    png.SaveToStream(m);
    s->Execute("INSERT INTO kvzGISPixelStore_CELL VALUES (1, 0, 0, ?, 2)",
               {cc::db::DbBlob(std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.getSize())))});
    s->Execute("INSERT INTO kvzGISPixelStore_CELL VALUES (1, 1, 0, X'', 2)", {});
  }
  auto old = GisCreateLayer("", write("o.kvzps", "PixelStore=\"Provider=SQLite;Data Source=old.sqlite\"\n"
                                                 "CardinalPoint.X=100\nCardinalPoint.Y=200\n"));
  auto* layer = dynamic_cast<TGIS_LayerPixelStore*>(old.get());
  ASSERT_NE(layer, nullptr);
  layer->Open();
  EXPECT_EQ(layer->Extent.XMax, 164);
  TGIS_PixelStore& s = *layer->Store();
  s.SetScope(GisExtent(100.5, 200.5, 163.5, 231.5), 1);
  std::vector<uint32_t> seen;
  for (s.MoveFirst(); !s.Eof(); s.MoveNext()) seen.push_back(s.CellBitmap().Pixel(3, 3));
  // Top row first: (0, 0) red, (1, 0) empty: white.
  EXPECT_EQ(seen, (std::vector<uint32_t>{Bitmap24::RGB(255, 0, 0), 0xFFFFFF}));
  // Walked again: the decoded cell comes from the cache, the one whose
  // image is empty is asked for again.
  {
    const int64_t before = s.CellQueries;
    s.SetScope(GisExtent(100.5, 200.5, 163.5, 231.5), 1);
    for (s.MoveFirst(); !s.Eof(); s.MoveNext()) {
    }
    EXPECT_EQ(s.CellQueries - before, 1);
  }
  // Drawn: the red cell on the left half of the raster.
  {
    auto again = GisCreateLayer("", (dir / "o.kvzps").string());
    ASSERT_TRUE(again);
    again->Open();
    const std::vector<uint32_t> px = Picture(std::move(again), GisExtent(100, 200, 164, 232));
    const uint32_t left = px[size_t(100 * 200 + 50)];
    EXPECT_EQ((left >> 16) & 0xFF, 255u);
    EXPECT_EQ((left >> 8) & 0xFF, 0u);
    EXPECT_EQ(left & 0xFF, 0u);
  }
  // Locating (blue, green, red bytes): the red cell's pixel, the empty
  // cell's white, nothing outside.
  {
    std::array<uint8_t, 3> rgb{};
    TGIS_DoubleArray values;
    bool transparent = true;
    ASSERT_TRUE(layer->Locate(GisPoint(110.5, 220.5), rgb, values, transparent));
    EXPECT_EQ(rgb, (std::array<uint8_t, 3>{0, 0, 255}));
    ASSERT_TRUE(layer->Locate(GisPoint(150.5, 220.5), rgb, values, transparent));
    EXPECT_EQ(rgb, (std::array<uint8_t, 3>{255, 255, 255}));
    ASSERT_TRUE(layer->Locate(GisPoint(131.5, 230.5), rgb, values, transparent));
    EXPECT_EQ(rgb, (std::array<uint8_t, 3>{0, 0, 255}));
    EXPECT_FALSE(layer->Locate(GisPoint(90, 220), rgb, values, transparent));
  }
  // Initialize stores both pixel sizes in the store and in the master row.
  s.Initialize(0.5, 0.25);
  EXPECT_EQ(s.PixelWidth, 0.5);
  EXPECT_EQ(s.PixelHeight, 0.25);
  {
    auto check = cc::db::OpenSqliteSession((dir / "old.sqlite").string());
    const cc::db::DbResult r = check->Query("SELECT PixelWidth, PixelHeight, CellWidth FROM kvzGISPixelStore", {});
    ASSERT_EQ(r.Rows.size(), 1u);
    EXPECT_EQ(r.Rows[0][0].Float, 0.5);
    EXPECT_EQ(r.Rows[0][1].Float, 0.25);
    EXPECT_EQ(r.Rows[0][2].Int, 32);
  }
  s.Initialize(1, 1);
  // The scope's size in cells: columns across, rows down, both inclusive.
  s.SetScope(GisExtent(100.5, 200.5, 163.5, 231.5), 1);
  EXPECT_EQ(s.getScopeInCells(), (TPoint{2, 1}));
  // Writing is not offered: every writing operation says so.
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"Build", [&] { s.Build(); }},
      {"Write", [&] { s.Write(); }},
      {"AddCell", [&] { s.AddCell(Bitmap24(32, 32), GisExtent(100, 200, 132, 232)); }},
      {"DeleteQuads", [&] { s.DeleteQuads(); }},
      {"PrepareQuads", [&] { s.PrepareQuads(); }},
      {"DeleteCell", [&] { s.DeleteCell(GisPoint(110, 210)); }},
      {"Convert", [&] { s.Convert(1, 2); }},
      {"ExportToImage", [&] { s.ExportToImage((dir / "x.png").string(), GisExtent(100, 200, 164, 232), 1, 0); }},
  };
  for (const auto& [name, op] : writes) {
    try {
      op();
      ADD_FAILURE() << name << ": no error";
    } catch (const EGIS_Exception& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, 5), "0001 ") << name;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "x.png"));
  // The fuzz seed of the connection file chooses this format (its first
  // byte is the format's place among the formats that open files).
  {
    std::vector<std::string> names;
    for (const TGIS_LayerFormat& f : GisLayerFormats().Entries())
      if (f.create && !f.serverPaths && !f.extensions.empty()) names.push_back(f.name);
    std::ifstream seed(std::string(CC_SOURCE_DIR) + "/fuzz/seeds/layer_formats/kvzps_store", std::ios::binary);
    const int first = seed.get();
    ASSERT_GE(first, 0);
    EXPECT_EQ(names[size_t(first) % names.size()], "KVZPS") << "KVZPS is at place "
        << (std::find(names.begin(), names.end(), "KVZPS") - names.begin());
  }
  // Opening never makes the database a connection file names: the error
  // names the file that is not there, for both generations and back-ends.
  for (const std::string text : {"PixelStore=\"Provider=SQLite;Data Source=gone.sqlite\"\n",
                                 "Storage=PixelStore2\nLayer=L\nDialect=SQLITE\nADO=Provider=SQLite;Data Source=gone.sqlite\n",
                                 "Storage=PixelStore2\nLayer=L\nDialect=SQLITE\nDriverName=Sqlite\nDatabase=gone.sqlite\n"}) {
    auto missing = GisCreateLayer("", write("m.kvzps", text));
    ASSERT_TRUE(missing) << text;
    try {
      missing->Open();
      ADD_FAILURE() << text << ": no error";
    } catch (const EGIS_Exception& e) {
      EXPECT_NE(std::string(e.what()).find("gone.sqlite"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "gone.sqlite")) << text;
  }
  // A text that names no store is not a connection file.
  auto junk = GisCreateLayer("", write("j.kvzps", "Nothing=here\n"));
  ASSERT_TRUE(junk);
  try {
    junk->Open();
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, 5), "0034 ");
  }
  fs::remove_all(dir);
}

// The first generation with a master row of a billion map units at a
// pixel of 1 and one level: a view of the whole raster walks the two
// stored cells.
TEST(PixelStoreFactory, AnOlderStoreWithAnAbsurdExtentWalksOnlyItsCells) {
  const fs::path dir = fs::temp_directory_path() / ("cc-pixelstore-absurd-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  GisRegisterLayerFormats();
  {
    auto s = cc::db::OpenSqliteSession((dir / "old.sqlite").string());
    s->Execute("CREATE TABLE kvzGISPixelStore (XMin DOUBLE, XMax DOUBLE, YMin DOUBLE, YMax DOUBLE, CellWidth "
               "INTEGER, CellHeight INTEGER, PixelWidth DOUBLE, PixelHeight DOUBLE, Compress INTEGER, ImgType "
               "INTEGER, MaxFactor INTEGER)", {});
    s->Execute("INSERT INTO kvzGISPixelStore VALUES (0, 1e9, 0, 1e9, 32, 32, 1, 1, 0, 2, 1)", {});
    s->Execute("CREATE TABLE kvzGISPixelStore_CELL (Factor INTEGER, Col INTEGER, Row INTEGER, Img BLOB, ImgType "
               "INTEGER)", {});
    s->Execute("INSERT INTO kvzGISPixelStore_CELL VALUES (1, 0, 0, X'', 2)", {});
    s->Execute("INSERT INTO kvzGISPixelStore_CELL VALUES (1, 5, 2, X'', 2)", {});
  }
  const std::string path = (dir / "o.kvzps").string();
  std::ofstream(path) << "[RodadUVO Layer]\nPixelStore=\"Provider=SQLite;Data Source=old.sqlite\"\n";
  auto l = GisCreateLayer("", path);
  auto* layer = dynamic_cast<TGIS_LayerPixelStore*>(l.get());
  ASSERT_NE(layer, nullptr);
  layer->Open();
  TGIS_PixelStore& s = *layer->Store();
  s.SetScope(GisExtent(0, 0, 1e9, 1e9), 200 / 1e9);
  EXPECT_EQ(WalkSteps(s), 2);
  // Top row first.
  s.SetScope(GisExtent(0, 0, 1e9, 1e9), 200 / 1e9);
  s.MoveFirst();
  ASSERT_FALSE(s.Eof());
  EXPECT_EQ(s.Row, 2);
  EXPECT_EQ(s.Col, 5);
  // Drawn in a viewer of 200 x 200 pixels: the empty cells are read again.
  const int64_t before = s.CellQueries;
  int64_t queries = -1;
  Picture(std::move(l), GisExtent(0, 0, 1e9, 1e9), [&](TGIS_LayerAbstract* drawn) {
    queries = static_cast<TGIS_LayerPixelStore*>(drawn)->Store()->CellQueries - before;
  });
  EXPECT_GE(queries, 0);
  EXPECT_LE(queries, 2);
  fs::remove_all(dir);
}

}  // namespace
