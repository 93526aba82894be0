// The own-schema SQL layer on SQLite and on a PostgreSQL server of the
// test's own, over both back-ends, at the edges of GetShape's window and of
// a save the user may interrupt: GetShape in the middle of a walk, uids at
// both ends of their range, edits in memory, another layer of the same
// table saving; interruptions at the first and last progress report, a
// viewer whose busy handler throws; a connection file whose name reads
// like a parameter line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "engine/core/GisDefs.h"
#include "engine/database/GisLayerSql.h"
#include "engine/formats/exchange/ExchangeDump.h"
#include "engine/viewer/GisViewer.h"
#include "engine/viewer/GisViewerHost.h"
#include "SqlWindowFixture.h"
#include "support/SqlLayerFixture.h"

namespace {

namespace fs = std::filesystem;

using sql_window::ByUid;
using sql_window::Describe;
using sql_window::Setup;
using sql_window::SetupName;
using sql_window::Shown;

class LayerSqlWindowEdges : public sql_window::Fixture {
protected:
  LayerSqlWindowEdges() : Fixture("cc-sqledges") {}
  static void MoveTo(TGIS_Shape* s, double x) {
    s->Reset();
    s->AddPart();
    for (auto p : {TGIS_Point{x, x}, TGIS_Point{x, x + 1}, TGIS_Point{x + 1, x + 1}, TGIS_Point{x, x}})
      s->AddPoint(p);
  }
};

// ---- GetShape's window

// GetShape between the steps of a walk (near, far, below, at the top of
// the uid range) gives what a walk gives, and the walk goes on from where
// it was, over one page or many.
TEST_P(LayerSqlWindowEdges, GetShapeInTheMiddleOfAWalkLeavesTheWalkAlone) {
  const std::string path = Layer(Table("MIDWALK"), 296);  // uids 1 .. 300
  {
    auto layer = Open(path);
    for (int32_t uid = 1; uid <= 300; ++uid)
      if (uid % 9 == 0) layer->Delete(uid);
    layer->SaveData();
  }
  for (int32_t page : {10000, 37}) {
    SCOPED_TRACE(page);
    auto layer = Open(path);
    layer->CursorPageSize = page;
    const std::map<int32_t, std::string> walk = Shown(*layer);
    std::map<int32_t, std::string> again;
    int32_t steps = 0;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
      const int32_t uid = layer->Shape()->getUid();
      again[uid] = Describe(*layer, layer->Shape());
      for (int32_t other : {uid + 150, uid - 1, uid + 1, 2147483647, 1}) {
        const auto it = walk.find(other);
        EXPECT_EQ(it == walk.end() ? std::string() : it->second, ByUid(*layer, other)) << uid << " " << other;
      }
      ASSERT_LT(++steps, 1000);
    }
    EXPECT_EQ(walk, again);
  }
}

// Uids at both ends of their range: windows clamped at 1 and at
// 2147483647, read upwards and downwards.
TEST_P(LayerSqlWindowEdges, WindowsAtBothEndsOfTheUidRange) {
  const std::string table = Table("ENDS");
  const std::string path = Layer(table, 6);  // uids 1 .. 10
  {
    auto layer = Open(path);
    const auto& k = layer->Commands();
    auto other = Other();
    const struct {
      int32_t from;
      int64_t to;
    } moves[] = {{10, 2147483647}, {9, 2147483646}, {8, 2147483546}, {7, 2147483545}, {6, 2147483446}};
    for (const auto& m : moves)
      for (const std::string& t : {k.getTableGeometry(), k.getTableFeatures()})
        other->Execute("UPDATE " + t + " SET " + k.getCmdGEOUID(0) + " = " + std::to_string(m.to) + " WHERE " +
                       k.getCmdGEOUID(0) + " = " + std::to_string(m.from));
  }
  auto layer = Open(path);
  const std::map<int32_t, std::string> walk = Shown(*layer);
  ASSERT_EQ(10u, walk.size());
  ASSERT_EQ(1u, walk.count(2147483647));
  auto expect = [&](int32_t uid) {
    const auto it = walk.find(uid);
    EXPECT_EQ(it == walk.end() ? std::string() : it->second, ByUid(*layer, uid)) << uid;
  };
  for (int32_t uid = 2147483647; uid >= 2147483400; --uid) expect(uid);
  for (int32_t uid = 2147483400; uid > 0 && uid <= 2147483647; ++uid) {
    expect(uid);
    if (uid == 2147483647) break;
  }
  for (int32_t uid = 12; uid >= 1; --uid) expect(uid);
  for (int32_t uid : {1, 2147483647, 2, 2147483546, 2147483545, 3, 2147483446, 2147483447, 1}) expect(uid);
}

// Edits in memory win over the window: a shape deleted in memory is not
// given as stored, a new shape not saved yet (its placeholder row in the
// window) is given as edited, and neighbours stay as stored.
TEST_P(LayerSqlWindowEdges, EditsInMemoryWinOverTheWindow) {
  const std::string path = Layer(Table("MEM"), 46);  // uids 1 .. 50
  auto layer = Open(path);
  const std::map<int32_t, std::string> stored = Shown(*layer);
  EXPECT_EQ(stored.at(20), ByUid(*layer, 20));  // the window 20 .. 120
  layer->Delete(21);
  TGIS_Shape* added = AddSquare(*layer, 5, 5);
  const int32_t uid = added->getUid();
  const std::string wkt = GisExportToWKT(*added);
  TGIS_Shape* moved = layer->GetShape(22)->MakeEditable();
  MoveTo(moved, 3);
  const std::string movedWkt = GisExportToWKT(*moved);
  for (int32_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TGIS_Shape* d = layer->GetShape(21);
    EXPECT_TRUE(d == nullptr || d->getDeleted());
    ASSERT_NE(nullptr, layer->GetShape(uid));
    EXPECT_EQ(wkt, GisExportToWKT(*layer->GetShape(uid)));
    EXPECT_EQ(movedWkt, GisExportToWKT(*layer->GetShape(22)));
    for (int32_t u : {20, 23, 50}) EXPECT_EQ(stored.at(u), ByUid(*layer, u)) << u;
    EXPECT_EQ(std::string(), ByUid(*layer, 51 + 100 * round + 7));
  }
}

// Another layer of the same table, in this process, saves: what it wrote
// shows through GetShape at once, as a read of the row would show it.
TEST_P(LayerSqlWindowEdges, AnotherLayerSavingShowsAtOnce) {
  const std::string path = Layer(Table("TWO"), 46);  // uids 1 .. 50
  auto a = Open(path);
  auto b = Open(path);
  ASSERT_NE(nullptr, a->GetShape(10));  // a's window 10 .. 110
  MoveTo(b->GetShape(20)->MakeEditable(), 9);
  b->Delete(30);
  b->SaveData();
  const std::map<int32_t, std::string> now = Shown(*b);
  EXPECT_EQ(now.at(20), ByUid(*a, 20));
  EXPECT_EQ(std::string(), ByUid(*a, 30));
  EXPECT_EQ(now.at(31), ByUid(*a, 31));
}

// ---- SaveData: interruption at the first and the last progress report,
// a viewer whose busy handler throws

struct SaveRig {
  TGIS_Bitmap bmp;
  TGIS_ViewerHostNull host;
  std::unique_ptr<TGIS_Viewer> viewer;
  TGIS_LayerSqlAbstract* layer = nullptr;
  SaveRig() {
    bmp.setImage(gdi::Image(50, 50));
    viewer = std::make_unique<TGIS_Viewer>(bmp);
    viewer->setHost(&host);
  }
};

TEST_P(LayerSqlWindowEdges, InterruptAtTheFirstOrLastReportOrAThrowingHandlerSavesNothing) {
  const std::string path = Layer(Table("STOP"), 0);
  auto fresh = Open(path);
  const std::map<int32_t, std::string> before = Shown(*fresh);
  fresh.reset();

  SaveRig rig;
  {
    auto layer = Open(path);
    rig.layer = layer.get();
    rig.viewer->Add(layer.release());
  }
  TGIS_LayerSqlAbstract* l = rig.layer;
  MoveTo(l->GetShape(1)->MakeEditable(), 4);
  for (int32_t k = 0; k < 150; ++k) AddSquare(*l, 1000 + 20 * k, 2000);  // written: 151; reports at 1, 101
  const std::map<int32_t, std::string> edited = Shown(*l);

  enum class Act { None, Abort, Throw, ThrowInt };
  const struct {
    const char* what;
    int32_t viewerAt;  // position (0: prepare, -1: release) at which the handler acts
    Act viewerAct;
    int32_t progressAt;  // OnImportProgress asks to stop here
    bool thrown;         // the save raises
  } cases[] = {
      {"the user stops at the first report", 1, Act::Abort, -2, true},
      {"OnImportProgress stops at the first report", -2, Act::None, 1, true},
      {"the user stops at the last report", 101, Act::Abort, -2, true},
      {"the handler throws at the start", 0, Act::Throw, -2, true},
      {"the handler throws at a report", 101, Act::Throw, -2, true},
      {"the handler throws something else when released after a stop", -1, Act::ThrowInt, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rig.viewer->OnBusy = [&](TObject*, int32_t pos, int32_t, bool& abort) {
      if (pos != c.viewerAt) return;
      if (c.viewerAct == Act::Abort) abort = true;
      if (c.viewerAct == Act::Throw) throw std::runtime_error("handler");
      if (c.viewerAct == Act::ThrowInt) throw 42;
    };
    l->OnImportProgress = [&](int32_t pos, int32_t) { return pos == c.progressAt; };
    bool raised = false;
    try {
      l->SaveData();
    } catch (...) {
      raised = true;
    }
    EXPECT_EQ(c.thrown, raised);
    EXPECT_TRUE(l->IsModified);
    EXPECT_TRUE(rig.viewer->BusyTexts.empty());
    EXPECT_EQ(before, Shown(*Open(path)));
    EXPECT_EQ(edited, Shown(*l));
  }
  // A handler that throws once the save is done does not undo it.
  rig.viewer->OnBusy = [&](TObject*, int32_t pos, int32_t, bool&) {
    if (pos == -1) throw std::runtime_error("handler");
  };
  l->OnImportProgress = nullptr;
  try {
    l->SaveData();
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(l->IsModified);
  EXPECT_TRUE(rig.viewer->BusyTexts.empty());
  EXPECT_EQ(edited, Shown(*Open(path)));
  rig.viewer->OnBusy = nullptr;
}

// ---- the factory

// A connection file whose name reads like a parameter line
// ("Storage=..."), given by its full path, is a file: it opens as the
// layer the file names, under its own path.
TEST_P(LayerSqlWindowEdges, AFileNamedLikeAParameterLineIsAFile) {
  const std::string table = Table("EQ");
  const std::string real = Layer(table, 0);
  const std::string named = (dir_ / ("Storage=" + table + ".kvzls")).string();
  fs::copy_file(real, named);
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", named);
  ASSERT_TRUE(l);
  EXPECT_EQ(named, l->Path);
  l->Open();
  EXPECT_EQ(Shown(*Open(real)), Shown(dynamic_cast<TGIS_LayerVector&>(*l)));
}

INSTANTIATE_TEST_SUITE_P(Engines, LayerSqlWindowEdges,
                         testing::Values(Setup{false, false}, Setup{false, true}, Setup{true, false},
                                         Setup{true, true}),
                         SetupName);

}  // namespace
