// The own-schema SQL layer on SQLite and on a PostgreSQL server of the
// test's own, over both back-ends: the factory makes the SQL layers from a
// connection's parameter text given in place of a path; a save shows the
// viewer busy, reports its progress and may be interrupted, which leaves
// the database as it was and the edits in memory; GetShape reads the
// shapes around a uid at once and gives what a walk gives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "engine/core/GisDefs.h"
#include "engine/database/GisLayerSql.h"
#include "engine/database/GisLayerSqlOgis.h"
#include "engine/database/pixelstore/GisLayerPixelStore2.h"
#include "engine/viewer/GisViewer.h"
#include "engine/viewer/GisViewerHost.h"
#include "engine/formats/exchange/ExchangeDump.h"
#include "SqlWindowFixture.h"
#include "support/SqlLayerFixture.h"

namespace {

namespace fs = std::filesystem;

using sql_window::ByUid;
using sql_window::Setup;
using sql_window::SetupName;
using sql_window::Shown;

class LayerSqlSaveAndWindow : public sql_window::Fixture {
protected:
  LayerSqlSaveAndWindow() : Fixture("cc-sqlsave") {}
};

// ---- the factory and parameter texts

// A connection's parameter text given in place of a path makes the layer
// its Storage names, which reads what the same layer opened through its
// connection file reads; the file still opens as before.
TEST_P(LayerSqlSaveAndWindow, ParameterTextOpensTheLayerItsFileOpens) {
  GisRegisterLayerSqlOgis();
  const struct {
    std::string storage;
    bool simpleFeatures;
  } cases[] = {{"Native", false}, {"OpenGisBlob", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storage);
    const std::string table = Table(c.simpleFeatures ? "SF" : "OWN");
    const std::string lines = Lines(c.storage, table);
    const std::string path = File(lines, table + ".kvzls");
    if (c.simpleFeatures)
      test_support::ImportShapefile<TGIS_LayerSqlOgisAbstract>(path, "polygons");
    else
      test_support::ImportShapefile<TGIS_LayerSqlAbstract>(path, "polygons");

    std::map<int32_t, std::string> want;
    // The file; its lines; the same with CR LF line ends.
    std::string crlf;
    for (char ch : lines) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    for (const std::string& given : {path, lines, crlf}) {
      std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", given);
      ASSERT_TRUE(l) << given;
      auto* v = dynamic_cast<TGIS_LayerVector*>(l.get());
      ASSERT_TRUE(v);
      EXPECT_EQ(c.simpleFeatures, dynamic_cast<TGIS_LayerSqlOgisAbstract*>(l.get()) != nullptr);
      EXPECT_EQ(!c.simpleFeatures, dynamic_cast<TGIS_LayerSqlAbstract*>(l.get()) != nullptr);
      // The back-end the parameters name.
      if (!c.simpleFeatures) {
        EXPECT_EQ(GetParam().dbx, dynamic_cast<TGIS_LayerSqlDbx*>(l.get()) != nullptr);
      } else {
        EXPECT_EQ(GetParam().dbx, dynamic_cast<TGIS_LayerSqlOgisDbx*>(l.get()) != nullptr);
      }
      // A text stays the layer's path as it was given.
      if (given != path) {
        EXPECT_EQ(given, l->Path);
      }
      l->Open();
      const std::map<int32_t, std::string> got = Shown(*v);
      EXPECT_FALSE(got.empty());
      if (want.empty()) want = got;
      EXPECT_EQ(want, got);
    }
  }
  // A text naming a pixel store goes to the tile stores' entry.
  std::unique_ptr<TGIS_LayerAbstract> store = GisCreateLayer("", Lines("PixelStore2", "TILES"));
  ASSERT_TRUE(store);
  EXPECT_EQ(nullptr, dynamic_cast<TGIS_LayerVector*>(store.get()));
  EXPECT_NE(nullptr, dynamic_cast<TGIS_LayerPixelStoreAbstract2*>(store.get()));
}

// A text whose connection fails names its storage, dialect and layer in the
// error, not the whole text (which may hold a password).
TEST_P(LayerSqlSaveAndWindow, ParameterTextThatCannotConnectIsReportedByItsNames) {
  std::string lines = "Storage=Native\nLayer=L\nPassword=secret\n";
  lines += GetParam().pg ? "Dialect=POSTGRESQL\nDriverName=PostgreSQL\nHostName=127.0.0.1\nPort=1\nDatabase=none\n"
                         : "Dialect=SQLITE\nADO=Provider=SQLite;Data Source=" + (dir_ / "absent.sqlite").string() + "\n";
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", lines);
  ASSERT_TRUE(l);
  try {
    l->Open();
    ADD_FAILURE() << "opened";
  } catch (const EGIS_Exception& e) {
    const std::string what = e.what();
    EXPECT_NE(std::string::npos, what.find("Native")) << what;
    EXPECT_EQ(std::string::npos, what.find("secret")) << what;
  }
}

// ---- SaveData: busy state, progress, interruption

// Busy events a viewer passes on while the layer saves, and the busy text
// at each.
struct BusyLog {
  std::vector<std::tuple<int32_t, int32_t, std::string>> events;
  int32_t abortAt = -1;  // a progress position at which the user interrupts
};

TEST_P(LayerSqlSaveAndWindow, SaveShowsBusyReportsProgressAndMayBeInterrupted) {
  const std::string table = Table("SAVE");
  const std::string path = Layer(table, 0);
  auto layer = Open(path);
  ASSERT_TRUE(layer);
  const std::map<int32_t, std::string> before = Shown(*layer);
  const std::string nameField = layer->getFields().at(1).Name;
  const std::string fea = layer->Commands().getTableFeatures(), geo = layer->Commands().getTableGeometry(),
                    type = layer->Commands().getCmdSHAPETYPE();
  // Rows of the feature table, and of the geometry table other than the
  // placeholders of reserved uids.
  auto rows = [&] {
    auto o = Other();
    const cc::db::DbResult a = o->Query("SELECT COUNT(*) FROM " + fea);
    const cc::db::DbResult b = o->Query("SELECT COUNT(*) FROM " + geo + " WHERE " + type + " <> 0");
    return std::make_pair(a.Rows.at(0).at(0).Int, b.Rows.at(0).at(0).Int);
  };
  const auto rowsBefore = rows();

  // Edits: one shape moved, one renamed, 230 added, one deleted, and a new
  // field (its column is added by the save) set on some of them.
  TGIS_Shape* moved = layer->GetShape(1)->MakeEditable();
  moved->Reset();
  moved->AddPart();
  for (auto p : {TGIS_Point{5, 5}, TGIS_Point{5, 6}, TGIS_Point{6, 6}, TGIS_Point{5, 5}}) moved->AddPoint(p);
  layer->SetField(layer->GetShape(3)->MakeEditable(), nameField, TGIS_Variant(std::string("renamed")));
  layer->Delete(2);
  layer->AddField("EXTRA", gisFieldTypeNumber, 6, 0);
  for (int32_t k = 0; k < 230; ++k) {
    TGIS_Shape* s = AddSquare(*layer, 1000 + 20 * k, 2000);
    if (k % 50 == 0) layer->SetField(s, "EXTRA", TGIS_Variant(k + 1));
  }
  const std::map<int32_t, std::string> edited = Shown(*layer);
  ASSERT_EQ(233u, edited.size());
  const int32_t storeSize = layer->getStoreCount();

  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(50, 50));
  TGIS_Viewer v(bmp);
  TGIS_ViewerHostNull host;
  v.setHost(&host);
  BusyLog log;
  v.OnBusy = [&](TObject*, int32_t pos, int32_t end, bool& abort) {
    log.events.emplace_back(pos, end, v.BusyTexts.empty() ? std::string() : v.BusyTexts.back());
    if (pos == log.abortAt) abort = true;
  };
  TGIS_LayerSqlAbstract* l = layer.get();
  v.Add(layer.release());
  ASSERT_EQ(&v, l->Viewer);
  const std::string text = "Saving \"" + table + "\"";

  // Interrupted by the user at the second report, or by OnImportProgress
  // at the third: not done, the database as it was, every edit kept, and
  // the busy state released.
  struct Interrupt {
    const char* how;
    int32_t viewerAt, progressAt;
  } interrupts[] = {{"viewer", 102, -1}, {"OnImportProgress", -1, 202}};
  for (const Interrupt& i : interrupts) {
    SCOPED_TRACE(i.how);
    log = BusyLog{};
    log.abortAt = i.viewerAt;
    std::vector<int32_t> heard;
    l->OnImportProgress = [&](int32_t pos, int32_t end) {
      EXPECT_EQ(storeSize, end);
      heard.push_back(pos);
      return pos == i.progressAt;
    };
    EXPECT_THROW(l->SaveData(), EAbort);
    EXPECT_TRUE(l->IsModified);
    EXPECT_TRUE(v.BusyTexts.empty());
    EXPECT_EQ(rowsBefore, rows());
    EXPECT_EQ(before, Shown(*Open(path)));
    EXPECT_EQ(edited, Shown(*l));
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(std::make_tuple(-1, -1, std::string()), log.events.back());
    EXPECT_EQ(std::make_tuple(0, 100, text), log.events.front());
    const std::vector<int32_t> told = i.viewerAt > 0 ? std::vector<int32_t>{1, 102} : std::vector<int32_t>{1, 102, 202};
    EXPECT_EQ(told, heard);
  }

  // Not interrupted: progress at the 1st, 101st and 201st shape written
  // (positions in the store of 233 edits, 232 of them written), all saved.
  log = BusyLog{};
  std::vector<int32_t> heard;
  l->OnImportProgress = [&](int32_t pos, int32_t) {
    heard.push_back(pos);
    return false;
  };
  l->SaveData();
  EXPECT_FALSE(l->IsModified);
  EXPECT_TRUE(v.BusyTexts.empty());
  ASSERT_EQ(5u, log.events.size());
  EXPECT_EQ(std::make_tuple(0, 100, text), log.events[0]);
  // uid 1 first; uid 2 (deleted, not written) second; then 3, 5 ...
  EXPECT_EQ(std::make_tuple(1, storeSize, text), log.events[1]);
  EXPECT_EQ(std::make_tuple(102, storeSize, text), log.events[2]);
  EXPECT_EQ(std::make_tuple(202, storeSize, text), log.events[3]);
  EXPECT_EQ(std::make_tuple(-1, -1, std::string()), log.events[4]);
  EXPECT_EQ((std::vector<int32_t>{1, 102, 202}), heard);
  EXPECT_EQ(edited, Shown(*Open(path)));
  v.Delete(l->Name);
}

// ---- GetShape's window

// GetShape over uids in any order gives what a walk gives, over a table
// whose uids have gaps (deleted shapes, a deleted run longer than a
// window), with no shape for a uid of no row; edits in memory win; a save
// drops the window, so what others wrote meanwhile shows.
TEST_P(LayerSqlSaveAndWindow, GetShapeGivesWhatAWalkGives) {
  const std::string path = Layer(Table("WIN"), 396);  // uids 1 .. 400
  {
    auto layer = Open(path);
    for (int32_t uid = 1; uid <= 400; ++uid)
      if (uid % 7 == 0 || (uid >= 120 && uid <= 260) || uid == 398) layer->Delete(uid);
    layer->SaveData();
  }
  auto layer = Open(path);
  const std::map<int32_t, std::string> walk = Shown(*layer);
  ASSERT_EQ(400u - 57u - 141u + 20u - 1u, walk.size());
  auto expect = [&](int32_t uid) {
    const auto it = walk.find(uid);
    EXPECT_EQ(it == walk.end() ? std::string() : it->second, ByUid(*layer, uid)) << uid;
  };
  // Upwards, downwards, by steps that jump windows, and back and forth.
  for (int32_t uid = 0; uid <= 405; ++uid) expect(uid);
  for (int32_t uid = 405; uid >= 0; --uid) expect(uid);
  for (int32_t uid = 1; uid <= 405; uid += 97) expect(uid);
  for (int32_t uid : {300, 5, 299, 6, 101, 100, 102, 262, 261, 2147483647}) expect(uid);

  // Rows the window holds are not read again: a change another program
  // makes to uid 50 shows once the window is dropped (a save, Dormant).
  auto* sql = layer.get();
  const auto& k = sql->Commands();
  EXPECT_NE(nullptr, layer->GetShape(40));
  auto other = Other();
  other->Execute("UPDATE " + k.getTableGeometry() + " SET " + k.getCmdSHAPETYPE() + " = 0 WHERE " +
                 k.getCmdGEOUID(0) + " = 50");
  EXPECT_NE(nullptr, layer->GetShape(50));
  // An edit in memory wins over the window, and is saved.
  TGIS_Shape* e = layer->GetShape(60)->MakeEditable();
  e->Reset();
  e->AddPart();
  for (auto p : {TGIS_Point{7, 7}, TGIS_Point{7, 8}, TGIS_Point{8, 8}, TGIS_Point{7, 7}}) e->AddPoint(p);
  const std::string moved = GisExportToWKT(*e);
  EXPECT_EQ(moved, GisExportToWKT(*layer->GetShape(60)));
  layer->SaveData();
  EXPECT_EQ(moved, GisExportToWKT(*layer->GetShape(60)));
  EXPECT_EQ(nullptr, layer->GetShape(50));
  EXPECT_EQ(walk.at(61), ByUid(*layer, 61));
  // Dormant drops it too.
  other->Execute("UPDATE " + k.getTableGeometry() + " SET " + k.getCmdSHAPETYPE() + " = 0 WHERE " +
                 k.getCmdGEOUID(0) + " = 62");
  EXPECT_NE(nullptr, layer->GetShape(62));
  EXPECT_NE(nullptr, layer->GetShape(61));
  layer->Dormant();
  EXPECT_EQ(nullptr, layer->GetShape(62));
}

INSTANTIATE_TEST_SUITE_P(Engines, LayerSqlSaveAndWindow,
                         testing::Values(Setup{false, false}, Setup{false, true}, Setup{true, false},
                                         Setup{true, true}),
                         SetupName);

}  // namespace
