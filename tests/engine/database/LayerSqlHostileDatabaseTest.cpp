// A database shipped beside a connection file is input like any file: in
// every SQL layer family, over both back-ends, a table replaced by a view
// that never ends, a geometry a view makes of any size and a huge stored
// text neither hang the program nor take its memory. Each case runs in a
// child bounded in time (and its memory measured), so a fault fails the
// test instead of stopping it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/GisResource.h"
#include "engine/formats/exchange/ExchangeDump.h"
#include "engine/viewer/GisViewer.h"
#include "engine/viewer/GisViewerHost.h"
#include "platform/Limits.h"
#include "platform/dataaccess/DbSession.h"
#include "support/BoundedChild.h"
#include "support/SqlLayerFixture.h"

namespace {

using test_support::SqlEngine;
using test_support::SqlFamilyTest;

class SqlHostileDatabase : public SqlFamilyTest {
protected:
  // The layer opened and walked in a child bounded in memory and time, after
  // `before` (a lowered bound): exit code 0 with the engine's error as the
  // message, 1 when the walk ended ("walked"), 2 for an error not the
  // engine's.
  test_support::ChildResult OpenAndWalkInChild(const std::string& kvzls, uint64_t memoryBytes, int seconds,
                                                 const std::function<void()>& before) const {
    return test_support::RunBoundedChild(memoryBytes, seconds, [&](std::string& m) {
      before();
      try {
        auto l = Open(kvzls);
        for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext()) {
        }
        m = "walked";
        return 1;
      } catch (const EGIS_Exception& e) {
        m = e.what();
        return 0;
      } catch (const std::exception& e) {
        m = std::string("not the engine's error: ") + e.what();
        return 2;
      }
    });
  }

  // The layer's tables as another program names them.
  struct Tables {
    std::string attributes, key, geometry;
  };
  Tables TablesOf(const std::string& kvzls) const {
    auto l = Open(kvzls);
    Tables t;
    t.attributes = AttributeTable(*l);
    t.key = KeyColumn(*l);
    if (auto* n = dynamic_cast<TGIS_LayerSqlAbstract*>(l.get())) t.geometry = n->Commands().getTableGeometry();
    else if (auto* o = dynamic_cast<TGIS_LayerSqlOgisAbstract*>(l.get())) t.geometry = o->Commands().getTableGeometry();
    else t.geometry = t.attributes;
    return t;
  }
  // The table renamed and a view of the name in its place, selecting the
  // select list (with "o" for the old table) from `from`.
  void ReplaceByView(const std::string& table, const std::string& select, const std::string& from) const {
    auto s = Other();
    s->Execute("ALTER TABLE " + table + " RENAME TO " + table + "_OLD");
    s->Execute("CREATE VIEW " + table + " AS SELECT " + select + " FROM " + from);
  }
  // The columns of a table and whether the first row holds a blob there.
  std::vector<std::pair<std::string, bool>> Columns(const std::string& table) const {
    auto s = Other();
    const cc::db::DbResult r = s->Query("SELECT * FROM " + table + " LIMIT 1", {});
    std::vector<std::pair<std::string, bool>> out;
    for (size_t i = 0; i < r.Columns.size(); ++i)
      out.push_back({r.Columns[i].Name, !r.Rows.empty() && r.Rows[0][i].Type == cc::db::DbType::Blob});
    return out;
  }
};

// Resident memory of this process, in megabytes (VmRSS or VmHWM).
long MemoryMb(const char* what) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string key = std::string(what) + ":";
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size())) / 1024;
  return -1;
}

// A walk of the whole layer and a read of every attribute, in a child: its
// exit code 0 when the walk ended, the message the shapes walked and the
// growth of its peak memory in megabytes.
test_support::ChildResult WalkInChild(const std::function<std::unique_ptr<TGIS_LayerVector>()>& open) {
  return test_support::RunBoundedChild(uint64_t(4) << 30, 120, [&](std::string& message) {
    const long before = MemoryMb("VmRSS");
    int64_t shapes = 0;
    try {
      auto l = open();
      for (l->MoveFirst(GisWholeWorld(), "", true); !l->Eof(); l->MoveNext()) {
        ++shapes;
        for (const TGIS_FieldInfo& f : l->getFields()) (void)l->GetField(l->Shape(), f.Name);
      }
    } catch (const std::exception& e) {
      message = std::string("error: ") + e.what() + "; ";
    }
    message += std::to_string(shapes) + " shapes, " + std::to_string(MemoryMb("VmHWM") - before) + " MB";
    return 0;
  });
}

// The growth in megabytes a walk message tells.
long GrowthMb(const std::string& message) {
  const size_t mb = message.rfind(" MB");
  const size_t comma = message.rfind(", ", mb);
  if (mb == std::string::npos || comma == std::string::npos) return -1;
  return std::stol(message.substr(comma + 2, mb - comma - 2));
}

// A walk's message (WalkInChild) tells the engine's error naming the
// connection file and the bound on a value.
void ExpectRefusal(const std::string& message, const std::string& kvzls) {
  EXPECT_EQ(0u, message.rfind("error: ", 0)) << "the walk ended without an error: " << message;
  EXPECT_NE(std::string::npos, message.find(kvzls)) << "the connection file is not named: " << message;
  const std::string bound = "at most " + std::to_string(cc::limits::MaxSqlValueBytes >> 20) + " MB";
  EXPECT_NE(std::string::npos, message.find(bound)) << "the cause is not told: " << message;
}

// A table of the layer replaced by a recursive view that never ends: the
// open (which reads the table's columns) fails with the engine's error
// naming the connection file instead of never returning. The bound on a
// statement's work is lowered here so that the case takes a second.
TEST_P(SqlHostileDatabase, ATableReplacedByAViewThatNeverEndsFailsTheOpen) {
  if (GetParam().engine != SqlEngine::Sqlite) GTEST_SKIP() << "a SQLite database beside the connection file";
  const std::string kvzls = Kvzls(Table("RV"));
  Import(kvzls, "polygons");
  const Tables t = TablesOf(kvzls);
  ReplaceByView(t.attributes, "o.*",
                "(WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r) CROSS JOIN " +
                    t.attributes + "_OLD o");
  const test_support::ChildResult r = OpenAndWalkInChild(kvzls, uint64_t(4) << 30, 60, [] { cc::db::SetSqliteStepBound(int64_t(200) << 20); });
  ASSERT_EQ(r.Signal, 0) << "the open did not return: " << r.Message;
  EXPECT_EQ(r.Code, 0) << r.Message;
  EXPECT_NE(std::string::npos, r.Message.find(kvzls)) << "the connection file is not named: " << r.Message;
}

// The same view behind the walk's ORDER BY, with the bound on a statement's
// work as it stands: the rows the engine sorts would fill its temporary
// storage (gigabytes) long before that bound; the temporary storage's own
// bound ends the open within the child's time, with the engine's error
// naming the connection file and why.
TEST_P(SqlHostileDatabase, AViewThatNeverEndsBehindTheOrderFailsWithinTheTemporaryStorageBound) {
  if (GetParam().engine != SqlEngine::Sqlite) GTEST_SKIP() << "a SQLite database beside the connection file";
  // The other families read the table without an order first (its
  // extent, its columns): the bound on a statement's work ends those.
  if (GetParam().family != test_support::SqlFamily::Native) GTEST_SKIP() << "the walk's order is met first here only";
  const std::string kvzls = Kvzls(Table("RO"));
  Import(kvzls, "polygons");
  const Tables t = TablesOf(kvzls);
  ReplaceByView(t.geometry, "o.*",
                "(WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r) CROSS JOIN " +
                    t.geometry + "_OLD o");
  const test_support::ChildResult r = OpenAndWalkInChild(kvzls, uint64_t(2) << 30, 60, [] {});
  ASSERT_EQ(r.Signal, 0) << "the open did not end within the child's time: " << r.Message;
  EXPECT_EQ(r.Code, 0) << r.Message;
  EXPECT_NE(std::string::npos, r.Message.find(kvzls)) << "the connection file is not named: " << r.Message;
  EXPECT_NE(std::string::npos, r.Message.find("temporary storage")) << r.Message;
}

// A geometry column made by a view of 900 million zero bytes, and a stored
// text of 300 MB: a walk over the layer (reading every attribute) takes no
// more memory than a value may have, and ends at the value with the SQL
// layer's error naming the connection file and why (the value's bound), as
// a read error ends a walk over a file.
TEST_P(SqlHostileDatabase, HugeValuesAreRefusedWithoutTakingTheirMemory) {
  if (GetParam().engine != SqlEngine::Sqlite) GTEST_SKIP() << "a SQLite database beside the connection file";
  if (test_support::kSanitized) GTEST_SKIP() << "memory is not measured under the address sanitizer";
  const long capMb = long(cc::limits::MaxSqlValueBytes >> 20);
  {
    // A text of 300 MB in the first row's first text column, written by
    // another program (the engine's own sessions refuse to make it).
    const std::string kvzls = Kvzls(Table("HT"));
    Import(kvzls, "polygons");
    const Tables t = TablesOf(kvzls);
    std::string text;
    for (const auto& [name, blob] : Columns(t.attributes))
      if (!blob && (name == "NAME" || name == "name" || name == "Name")) text = name;
    ASSERT_FALSE(text.empty());
    const std::string py = "/usr/bin/python3 -c \"import sqlite3; c = sqlite3.connect('" + Db() +
                           "'); c.execute(\\\"UPDATE " + t.attributes + " SET " + text +
                           " = printf('%.*c', 300000000, 'x') WHERE " + t.key + " = (SELECT MIN(" + t.key +
                           ") FROM " + t.attributes + ")\\\"); c.commit()\"";
    ASSERT_EQ(0, std::system(py.c_str()));
    const test_support::ChildResult r = WalkInChild([&] { return Open(kvzls); });
    ASSERT_EQ(r.Signal, 0) << r.Message;
    EXPECT_EQ(r.Code, 0) << r.Message;
    EXPECT_LT(GrowthMb(r.Message), capMb + 100) << "a text of 300 MB: " << r.Message;
    ExpectRefusal(r.Message, kvzls);
  }
  {
    const std::string kvzls = Kvzls(Table("ZB"));
    Import(kvzls, "polygons");
    const Tables t = TablesOf(kvzls);
    std::string select;
    bool any = false;
    for (const auto& [name, blob] : Columns(t.geometry)) {
      if (!select.empty()) select += ", ";
      select += blob ? "zeroblob(900000000) AS \"" + name + "\"" : "o.\"" + name + "\"";
      any |= blob;
    }
    ASSERT_TRUE(any);
    ReplaceByView(t.geometry, select, t.geometry + "_OLD o");
    const test_support::ChildResult r = WalkInChild([&] { return Open(kvzls); });
    ASSERT_EQ(r.Signal, 0) << r.Message;
    EXPECT_EQ(r.Code, 0) << r.Message;
    EXPECT_LT(GrowthMb(r.Message), capMb + 100) << "a blob of 900 MB: " << r.Message;
    ExpectRefusal(r.Message, kvzls);
  }
}

// On PostgreSQL likewise: a stored text of 200 MB (past the bound on a
// value) is refused as its row comes, before it is copied, and the walk
// ends with the SQL layer's error naming the connection file and the
// bound. (libpq holds that one row while it is checked: the memory is
// not measured here.)
TEST_P(SqlHostileDatabase, OnPostgresValuesPastTheBoundAreRefused) {
  if (GetParam().engine != SqlEngine::Postgres) GTEST_SKIP() << "the server's rows";
  const std::string kvzls = Kvzls(Table("HP"));
  Import(kvzls, "polygons");
  const Tables t = TablesOf(kvzls);
  {
    auto o = Other();
    std::string text;
    for (const auto& [name, blob] : Columns(t.attributes))
      if (!blob && (name == "NAME" || name == "name" || name == "Name")) text = name;
    ASSERT_FALSE(text.empty());
    o->Execute("ALTER TABLE " + t.attributes + " ALTER COLUMN " + text + " TYPE TEXT");
    o->Execute("UPDATE " + t.attributes + " SET " + text + " = repeat('x', 200000000) WHERE " + t.key +
               " = (SELECT MIN(" + t.key + ") FROM " + t.attributes + ")");
  }
  const test_support::ChildResult r = WalkInChild([&] { return Open(kvzls); });
  ASSERT_EQ(r.Signal, 0) << r.Message;
  EXPECT_EQ(r.Code, 0) << r.Message;
  ExpectRefusal(r.Message, kvzls);
}

// On PostgreSQL a table replaced by a view that never ends fails the open
// at the bound on a statement's time (lowered here so that the case takes
// a second or two), with the error naming the connection file and why.
TEST_P(SqlHostileDatabase, OnPostgresAViewThatNeverEndsFailsAtTheStatementBound) {
  if (GetParam().engine != SqlEngine::Postgres) GTEST_SKIP() << "the server's statements";
  const std::string kvzls = Kvzls(Table("RP"));
  Import(kvzls, "polygons");
  const Tables t = TablesOf(kvzls);
  // (Rows of a view that never ends come at once where a statement has a
  // LIMIT: the server then stops early. A count over it never ends.)
  ReplaceByView(t.attributes, "o.*",
                t.attributes + "_OLD o WHERE (SELECT COUNT(*) FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL "
                               "SELECT n + 1 FROM r) SELECT n FROM r) AS r) > 0");
  const test_support::ChildResult r = OpenAndWalkInChild(kvzls, uint64_t(4) << 30, 60, [] { cc::db::SetPostgresStatementBound(1500); });
  ASSERT_EQ(r.Signal, 0) << "the open did not end within the child's time: " << r.Message;
  EXPECT_EQ(r.Code, 0) << r.Message;
  EXPECT_NE(std::string::npos, r.Message.find(kvzls)) << "the connection file is not named: " << r.Message;
  EXPECT_NE(std::string::npos, r.Message.find("time a statement may take")) << r.Message;
}

// A save on a full disk, and on a file system mounted read-only, fails with
// the engine's error naming the connection file and the system's reason
// (not the engine's bare "database or disk is full"); with room again the
// edit is saved.
TEST_P(SqlHostileDatabase, ASaveTheDiskRefusesNamesTheConnectionFileAndWhy) {
  if (GetParam().engine != SqlEngine::Sqlite) GTEST_SKIP() << "the server's disk is not the test's";
  const std::string dir = Dir().string();
  if (std::system(("mount -t tmpfs -o size=8m tmpfs '" + dir + "' 2>/dev/null").c_str()) != 0) {
    std::printf("[  SKIPPED ] no small file system could be mounted\n");
    GTEST_SKIP();
  }
  struct Unmount {
    std::string dir;
    ~Unmount() { (void)std::system(("mount -o remount,rw '" + dir + "' 2>/dev/null; umount '" + dir + "'").c_str()); }
  } unmount{dir};
  const std::string kvzls = Kvzls(Table("FD"));
  Import(kvzls, "polygons");
  auto layer = Open(kvzls);
  int32_t uid = -1;
  {
    layer->MoveFirst(GisWholeWorld(), "", true);
    ASSERT_FALSE(layer->Eof());
    uid = layer->Shape()->getUid();
  }
  auto edit = [&](const std::string& value) {
    TGIS_Shape* s = layer->GetShape(uid)->MakeEditable();
    layer->SetField(s, "NAME", TGIS_Variant(value));
  };
  auto failure = [&]() -> std::string {
    try {
      layer->SaveData();
    } catch (const EGIS_Exception& e) {
      return e.what();
    } catch (const std::exception& e) {
      return std::string("not the engine's error: ") + e.what();
    }
    return "saved";
  };
  const std::string other = Kvzls(Table("FI"));
  const std::string fresh = Kvzls(Table("NB"));
  // The disk filled up to its last byte.
  const std::string filler = dir + "/filler";
  {
    std::ofstream f(filler, std::ios::binary);
    const std::string chunk(4096, 'f');
    while (f.write(chunk.data(), std::streamsize(chunk.size())) && f.flush()) {
    }
  }
  edit(std::string(200000, 'n'));
  const std::string full = failure();
  EXPECT_NE(std::string::npos, full.find(kvzls)) << full;
  EXPECT_NE(std::string::npos, full.find("No space left on device")) << full;
  // An import into another layer of the database, likewise.
  std::string imported = "imported";
  try {
    auto source = exchange_dump::OpenLayer(std::string(CC_TEST_DATA) + "/exchange/polygons.shp");
    auto target = Make(other);
    target->ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
  } catch (const std::exception& e) {
    imported = e.what();
  }
  EXPECT_NE(std::string::npos, imported.find(other)) << imported;
  EXPECT_NE(std::string::npos, imported.find("No space left on device")) << imported;
  EXPECT_EQ(std::string::npos, imported.find("already exists")) << imported;
  // A new layer built on the full disk, likewise.
  std::string built = "built";
  try {
    auto target = Make(fresh);
    target->Build(target->Path, GisExtent(0, 0, 1, 1), gisShapeTypePolygon);
  } catch (const EGIS_Exception& e) {
    built = e.what();
  } catch (const std::exception& e) {
    built = std::string("not the engine's error: ") + e.what();
  }
  EXPECT_NE(std::string::npos, built.find(fresh)) << built;
  EXPECT_NE(std::string::npos, built.find("No space left on device")) << built;
  std::filesystem::remove(filler);
  EXPECT_EQ("saved", failure());
  // Read-only (the file system cannot be remounted while the database is
  // open for writing: the layer is opened again on it).
  layer.reset();
  ASSERT_EQ(0, std::system(("mount -o remount,ro '" + dir + "'").c_str()));
  layer = Open(kvzls);
  edit("read-only");
  const std::string readOnly = failure();
  EXPECT_NE(std::string::npos, readOnly.find(kvzls)) << readOnly;
  EXPECT_NE(std::string::npos, readOnly.find("Read-only file system")) << readOnly;
}

// On PostgreSQL a save the server's disk refuses (the layer's tables moved
// to a table space on a small file system, filled to its last byte) fails
// with the engine's error naming the connection file and the system's
// reason; with room again the edit is saved.
TEST_P(SqlHostileDatabase, OnPostgresASaveTheServersDiskRefusesNamesTheConnectionFileAndWhy) {
  if (GetParam().engine != SqlEngine::Postgres) GTEST_SKIP() << "the server's disk";
  const std::string table = Table("PD");
  const std::string kvzls = Kvzls(table);
  Import(kvzls, "polygons");
  const Tables t = TablesOf(kvzls);
  const std::string dir = pg()->Dir() + "/space-" + table;
  std::filesystem::create_directories(dir);
  const std::string owner = pg()->User();
  if (std::system(("mount -t tmpfs -o size=4m tmpfs '" + dir + "' 2>/dev/null").c_str()) != 0) {
    std::printf("[  SKIPPED ] no small file system could be mounted\n");
    GTEST_SKIP();
  }
  auto other = Other();
  const std::string space = "cc_space_" + std::to_string(::getpid());
  struct Undo {
    cc::db::DbSession& s;
    std::string dir, space;
    std::vector<std::string> tables;
    ~Undo() {
      std::error_code ec;
      std::filesystem::remove(dir + "/filler", ec);
      for (const std::string& t : tables) {
        try {
          s.Execute("ALTER TABLE " + t + " SET TABLESPACE pg_default");
        } catch (const std::exception&) {
        }
      }
      try {
        s.Execute("DROP TABLESPACE " + space);
      } catch (const std::exception&) {
      }
      (void)std::system(("umount '" + dir + "'").c_str());
    }
  } undo{*other, dir, space, {}};
  (void)std::system(("chown '" + owner + "' '" + dir + "' 2>/dev/null; chmod 700 '" + dir + "'").c_str());
  other->Execute("CREATE TABLESPACE " + space + " LOCATION '" + dir + "'");
  for (const std::string& name : {t.attributes, t.geometry}) {
    if (std::find(undo.tables.begin(), undo.tables.end(), name) != undo.tables.end()) continue;
    other->Execute("ALTER TABLE " + name + " SET TABLESPACE " + space);
    undo.tables.push_back(name);
  }
  auto layer = Open(kvzls);
  layer->MoveFirst(GisWholeWorld(), "", true);
  ASSERT_FALSE(layer->Eof());
  const int32_t uid = layer->Shape()->getUid();
  // The disk filled up to its last byte.
  {
    std::ofstream f(dir + "/filler", std::ios::binary);
    const std::string chunk(4096, 'f');
    while (f.write(chunk.data(), std::streamsize(chunk.size())) && f.flush()) {
    }
  }
  // A geometry of many points that do not compress: its row needs new
  // pages.
  uint32_t x = 12345;
  std::string full = "saved";
  try {
    TGIS_Shape* s = layer->GetShape(uid)->MakeEditable();
    s->Reset();
    s->AddPart();
    for (int i = 0; i < 20000; ++i) s->AddPoint(TGIS_Point{double(x = x * 1103515245u + 12345u) / 1e6, double(i)});
    layer->SaveData();
  } catch (const std::exception& e) {
    full = e.what();
  }
  EXPECT_NE(std::string::npos, full.find(kvzls)) << full;
  EXPECT_NE(std::string::npos, full.find("No space left on device")) << full;
  std::filesystem::remove(dir + "/filler");
  std::string again = "saved";
  try {
    layer->SaveData();
  } catch (const std::exception& e) {
    again = e.what();
  }
  EXPECT_EQ("saved", again);
}

// Esc while an import reads a SQL source (shown in a viewer, whose busy
// period lets its statements stop) cancels the import: the walk it stopped
// is not the source's end. A SQL target keeps its old shapes and says the
// import was cancelled, naming its connection file (on PostgreSQL too,
// where source and target share a session and the stop aborted the
// import's transaction); a layer in memory is not left with a cut-short
// copy said to be whole. Each source statement is made slow by a view, so
// that Esc, asked after a varying number of polls, meets the walk at its
// start, in its middle and near its end.
TEST_P(SqlHostileDatabase, EscDuringAnImportFromASqlSourceCancelsIt) {
  const bool postgres = GetParam().engine == SqlEngine::Postgres;
  const std::string source = Kvzls(Table("ES"));
  Import(source, "polygons");
  const std::string target = Kvzls(Table("ET"));
  Import(target, "polygons");
  auto count = [&](TGIS_LayerVector& l) {
    int64_t n = 0;
    for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) ++n;
    return n;
  };
  const int64_t total = count(*Open(source));
  const int64_t before = count(*Open(target));
  ASSERT_GT(total, 2);
  const Tables t = TablesOf(source);
  ReplaceByView(t.attributes, "o.*",
                t.attributes + (postgres ? "_OLD o WHERE pg_sleep(0.3) IS NOT NULL"
                                         : "_OLD o WHERE (SELECT COUNT(*) FROM (WITH RECURSIVE r(n) AS (SELECT 1 "
                                           "UNION ALL SELECT n + 1 FROM r LIMIT 3000) SELECT n FROM r) AS r) > 0"));
  for (const bool intoSql : {false, true}) {
    for (const int escAt : {1, 3, 6, 10}) {
      SCOPED_TRACE(std::string(intoSql ? "into the SQL layer" : "into memory") + ", Esc at poll " +
                   std::to_string(escAt));
      struct EscHost : TGIS_ViewerHostNull {
        uint32_t now = 0;
        int polls = 0;
        int at = 1;
        uint32_t TickCount() override { return now += 1000; }
        bool PollEsc() override { return ++polls >= at; }
      } host;
      host.at = escAt;
      TGIS_Bitmap bmp;
      bmp.setImage(gdi::Image(10, 10));
      TGIS_Viewer v(bmp);
      v.setHost(&host);
      auto src = Open(source);
      ASSERT_TRUE(src);
      auto* family = dynamic_cast<TGIS_LayerSqlFamily*>(src.get());
      ASSERT_TRUE(family);
      // A statement a row: Esc meets the walk between its rows.
      family->CursorPageSize = 1;
      family->CursorStreams = false;
      TGIS_LayerVector* s = src.release();
      v.Add(s);  // the viewer owns it
      std::string outcome = "returned normally";
      int64_t got = -1;
      if (intoSql) {
        auto tl = Open(target);
        ASSERT_TRUE(tl);
        try {
          tl->ImportLayer(s, GisWholeWorld(), gisShapeTypeUnknown, "", false);
        } catch (const std::exception& e) {
          outcome = e.what();
        }
        tl.reset();
        got = count(*Open(target));
        if (outcome == "returned normally" && escAt > 1) {
          // Esc came after the walk's end: a whole copy.
          EXPECT_EQ(total, got);
        } else {
          EXPECT_EQ(before, got);
          EXPECT_NE(std::string::npos, outcome.find("cancelled")) << outcome;
          EXPECT_NE(std::string::npos, outcome.find(target)) << outcome;
          EXPECT_EQ(std::string::npos, outcome.find("aborted")) << outcome;
        }
      } else {
        TGIS_LayerVector memory;
        bool cancelled = false;
        try {
          memory.ImportLayer(s, GisWholeWorld(), gisShapeTypeUnknown, "", false);
        } catch (const EAbort&) {
          cancelled = true;
        }
        got = count(memory);
        // A copy of every shape (the Esc came after the walk's end) is a
        // whole one; anything less is cancelled.
        EXPECT_TRUE(cancelled || got == total) << got << " of " << total << " shapes copied";
        // Esc at the first look is met by the walk's first statement.
        if (escAt == 1) {
          EXPECT_TRUE(cancelled) << "Esc was not met: the case shows nothing";
        }
      }
    }
  }
}

// While a viewer is busy, a SQLite statement that reads looks for Esc as a
// long paint does (the viewer's hourglass shake) and ends on it with an
// error that says so; after the busy period it is not asked any more.
TEST(SqlBusyViewer, AReadingStatementStopsOnEscWhileTheViewerIsBusy) {
  struct EscHost : TGIS_ViewerHostNull {
    uint32_t now = 0;
    int polls = 0;
    uint32_t TickCount() override { return now += 1000; }
    bool PollEsc() override { return ++polls >= 2; }
  } host;
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(10, 10));
  TGIS_Viewer v(bmp);
  v.setHost(&host);
  auto s = cc::db::OpenSqliteSession(":memory:");
  const std::string endless =
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r WHERE n = 0";
  v.BusyPrepare(&v, "busy");
  std::string message = "no error";
  try {
    s->Query(endless);
  } catch (const cc::db::DbError& e) {
    message = e.what();
  }
  v.BusyRelease(&v);
  EXPECT_NE(std::string::npos, message.find("stopped by the user")) << message;
  EXPECT_GE(host.polls, 2);
  // Not busy: the viewer is not asked (the statement ends at its bound).
  const int polls = host.polls;
  const int64_t old = cc::db::SetSqliteStepBound(int64_t(20) << 20);
  message = "no error";
  bool overBound = false;
  try {
    s->Query(endless);
  } catch (const cc::db::DbError& e) {
    message = e.what();
    // Its own kind: a walk does not run the statement again to meet the
    // bound a second time.
    overBound = dynamic_cast<const cc::db::DbOverBound*>(&e) != nullptr;
  }
  cc::db::SetSqliteStepBound(old);
  EXPECT_NE(std::string::npos, message.find("past the work")) << message;
  EXPECT_TRUE(overBound);
  EXPECT_EQ(polls, host.polls);
}

// On PostgreSQL too, a statement that reads while the viewer is busy is
// stopped on Esc: the server is told to cancel it, the error says so (and
// is the stop's own kind, which a walk takes as its end), and the session
// serves the next statement.
TEST(SqlBusyViewer, APostgresStatementStopsOnEscWhileTheViewerIsBusy) {
  test_support::PgServer* pg = nullptr;
  CC_PG_SERVER_OR_SKIP(pg);
  struct EscHost : TGIS_ViewerHostNull {
    uint32_t now = 0;
    int polls = 0;
    uint32_t TickCount() override { return now += 1000; }
    bool PollEsc() override { return ++polls >= 3; }
  } host;
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(10, 10));
  TGIS_Viewer v(bmp);
  v.setHost(&host);
  auto s = cc::db::OpenPostgresSession(
      {{"host", pg->Host()}, {"port", std::to_string(pg->Port())}, {"dbname", pg->Database()}, {"user", pg->User()}});
  v.BusyPrepare(&v, "busy");
  std::string message = "no error";
  bool stopped = false;
  try {
    s->Query("SELECT pg_sleep(30)");
  } catch (const cc::db::DbStopped& e) {
    message = e.what();
    stopped = true;
  } catch (const cc::db::DbError& e) {
    message = e.what();
  }
  v.BusyRelease(&v);
  EXPECT_TRUE(stopped) << message;
  EXPECT_NE(std::string::npos, message.find("stopped by the user")) << message;
  EXPECT_GE(host.polls, 3);
  EXPECT_EQ(1, s->Query("SELECT 1").Rows.at(0).at(0).Int);
}

// A statement another session stops (pg_cancel_backend) is no stop of the
// user's: its error is an error like any other, which a walk reports
// rather than ending quietly; the session serves the next statement.
TEST(SqlBusyViewer, APostgresStatementAnotherSessionStopsIsAnError) {
  test_support::PgServer* pg = nullptr;
  CC_PG_SERVER_OR_SKIP(pg);
  const std::vector<std::pair<std::string, std::string>> keywords = {
      {"host", pg->Host()}, {"port", std::to_string(pg->Port())}, {"dbname", pg->Database()}, {"user", pg->User()}};
  auto s = cc::db::OpenPostgresSession(keywords);
  auto other = cc::db::OpenPostgresSession(keywords);
  const int64_t pid = s->Query("SELECT pg_backend_pid()").Rows.at(0).at(0).Int;
  // Twice: the session's second statement is told apart likewise.
  for (const char* sql : {"SELECT pg_sleep(30)", "SELECT 2 FROM pg_sleep(30)"}) {
    SCOPED_TRACE(sql);
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      // Until the statement runs, then once.
      for (int i = 0; i < 600 && !done; ++i) {
        const cc::db::DbResult r = other->Query(
            "SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE pid = ? AND state = 'active' AND "
            "query LIKE '%pg_sleep%'",
            {cc::db::DbInt(pid)});
        if (!r.Rows.empty()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    std::string message = "no error";
    bool stopped = false;
    try {
      s->Query(sql);
    } catch (const cc::db::DbStopped& e) {
      message = e.what();
      stopped = true;
    } catch (const cc::db::DbError& e) {
      message = e.what();
    }
    done = true;
    stopper.join();
    EXPECT_FALSE(stopped) << message;
    EXPECT_NE(std::string::npos, message.find("another session")) << message;
    EXPECT_EQ(1, s->Query("SELECT 1").Rows.at(0).at(0).Int);
  }
}

// How a PostgreSQL statement ended does not depend on the language the
// server speaks (its lc_messages): in English as in German, the user's
// stop (Esc in a busy viewer) is a stop, another session's cancel an error
// that says so (no stop, and no refusal of the statement's text), a read
// past the server's own bound on a statement's time (set by the
// connection's options, or by the session later) one past the bound in
// force, which it names, and a write behind another session's lock one
// past the bound on a lock wait.
TEST(SqlBusyViewer, APostgresStatementsEndIsToldAlikeInEveryLanguage) {
  test_support::PgServer* pg = nullptr;
  CC_PG_SERVER_OR_SKIP(pg);
  const std::vector<std::pair<std::string, std::string>> base = {
      {"host", pg->Host()}, {"port", std::to_string(pg->Port())}, {"dbname", pg->Database()}, {"user", pg->User()}};
  std::vector<std::string> languages = {"C"};
  std::string why;
  const std::string german = pg->GermanMessages(&why);
  if (german.empty()) std::printf("[  SKIPPED ] the server speaks no German here: %s\n", why.c_str());
  else languages.push_back(german);
  struct Ending {
    std::string message = "no error";
    bool stopped = false, overBound = false, interrupted = false;
  };
  const auto ending = [](const std::function<void()>& step) {
    Ending e;
    try {
      step();
    } catch (const cc::db::DbError& x) {
      e.message = x.what();
      e.stopped = dynamic_cast<const cc::db::DbStopped*>(&x) != nullptr;
      e.overBound = dynamic_cast<const cc::db::DbOverBound*>(&x) != nullptr;
      e.interrupted = dynamic_cast<const cc::db::DbInterrupted*>(&x) != nullptr;
    }
    return e;
  };
  for (const std::string& language : languages) {
    SCOPED_TRACE("lc_messages " + language);
    auto keywords = [&](const std::string& more) {
      auto kw = base;
      kw.emplace_back("options", "-c lc_messages=" + language + more);
      return kw;
    };
    auto s = cc::db::OpenPostgresSession(keywords(""));
    // The server speaks the language: an error of its own in it.
    const Ending division = ending([&] { s->Query("SELECT 1 / 0"); });
    ASSERT_NE("no error", division.message);
    if (language != "C" && division.message.find("division by zero") != std::string::npos) {
      std::printf("[  SKIPPED ] the server has no German messages: %s\n", division.message.c_str());
      continue;
    }
    // The user's stop.
    {
      struct EscHost : TGIS_ViewerHostNull {
        uint32_t now = 0;
        int polls = 0;
        uint32_t TickCount() override { return now += 1000; }
        bool PollEsc() override { return ++polls >= 3; }
      } host;
      TGIS_Bitmap bmp;
      bmp.setImage(gdi::Image(10, 10));
      TGIS_Viewer v(bmp);
      v.setHost(&host);
      v.BusyPrepare(&v, "busy");
      const Ending esc = ending([&] { s->Query("SELECT pg_sleep(30)"); });
      v.BusyRelease(&v);
      EXPECT_TRUE(esc.stopped) << esc.message;
      EXPECT_NE(std::string::npos, esc.message.find("stopped by the user")) << esc.message;
    }
    // Another session's cancel.
    {
      auto other = cc::db::OpenPostgresSession(base);
      const int64_t pid = s->Query("SELECT pg_backend_pid()").Rows.at(0).at(0).Int;
      std::atomic<bool> done{false};
      std::thread stopper([&] {
        for (int i = 0; i < 600 && !done; ++i) {
          const cc::db::DbResult r = other->Query(
              "SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE pid = ? AND state = 'active' AND "
              "query LIKE '%pg_sleep%'",
              {cc::db::DbInt(pid)});
          if (!r.Rows.empty()) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      });
      const Ending cancel = ending([&] { s->Query("SELECT pg_sleep(30)"); });
      done = true;
      stopper.join();
      EXPECT_FALSE(cancel.stopped) << cancel.message;
      EXPECT_FALSE(cancel.overBound) << cancel.message;
      EXPECT_TRUE(cancel.interrupted) << cancel.message;
      EXPECT_NE(std::string::npos, cancel.message.find("another session")) << cancel.message;
    }
    // The server's bound on a statement's time, shorter than the
    // session's own: from the connection's options, then set anew.
    {
      auto bound = cc::db::OpenPostgresSession(keywords(" -c statement_timeout=700"));
      const Ending first = ending([&] { bound->Query("SELECT pg_sleep(5)"); });
      EXPECT_TRUE(first.overBound) << first.message;
      EXPECT_NE(std::string::npos, first.message.find("time a statement may take (700 ms)")) << first.message;
      bound->Execute("SET statement_timeout = 2000");
      const Ending second = ending([&] { bound->Query("SELECT 2 FROM pg_sleep(5)"); });
      EXPECT_TRUE(second.overBound) << second.message;
      EXPECT_NE(std::string::npos, second.message.find("time a statement may take (2 s)")) << second.message;
      EXPECT_EQ(1, bound->Query("SELECT 1").Rows.at(0).at(0).Int);
    }
    // A write behind another session's lock.
    {
      struct Wait {
        int64_t old = cc::db::SetPostgresLockWaitBound(1000);
        ~Wait() { cc::db::SetPostgresLockWaitBound(old); }
      } wait;
      const std::string table = "lang_lock_" + std::to_string(::getpid());
      auto holder = cc::db::OpenPostgresSession(base);
      holder->Execute("DROP TABLE IF EXISTS " + table);
      holder->Execute("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, v INTEGER)");
      holder->Execute("INSERT INTO " + table + " VALUES (1, 0)");
      auto waiter = cc::db::OpenPostgresSession(keywords(""));
      holder->Begin();
      holder->Execute("UPDATE " + table + " SET v = 1 WHERE id = 1");
      const Ending blocked = ending([&] { waiter->Execute("UPDATE " + table + " SET v = 2 WHERE id = 1"); });
      holder->Rollback();
      EXPECT_TRUE(blocked.overBound) << blocked.message;
      EXPECT_NE(std::string::npos, blocked.message.find("another session's lock (1 s)")) << blocked.message;
      holder->Execute("DROP TABLE " + table);
    }
    EXPECT_EQ(1, s->Query("SELECT 1").Rows.at(0).at(0).Int);
  }
}

// On PostgreSQL the bound on a statement's time holds for statements that
// read (a view that never ends) and never for writes, which are bound only
// in how long they wait for another session's lock: an UPDATE waiting on
// another writer's row, longer than the bound, goes through when that
// writer commits (a large import's index build likewise takes its time).
// The bound is lowered to a second here.
// A bound on a statement's time set within a transaction block (SET LOCAL,
// SET, set_config) names the statement it stops there, though the failed
// transaction answers no question about it; once the block ends (a
// rollback takes back both, a commit SET LOCAL) the bound before it holds
// again: another session's cancel after a while is told as such, in a
// block too. In English as in German.
TEST(SqlBusyViewer, APostgresBoundSetInATransactionIsToldByIt) {
  test_support::PgServer* pg = nullptr;
  CC_PG_SERVER_OR_SKIP(pg);
  const std::vector<std::pair<std::string, std::string>> base = {
      {"host", pg->Host()}, {"port", std::to_string(pg->Port())}, {"dbname", pg->Database()}, {"user", pg->User()}};
  std::vector<std::string> languages = {"C"};
  std::string why;
  const std::string german = pg->GermanMessages(&why);
  if (german.empty()) std::printf("[  SKIPPED ] the server speaks no German here: %s\n", why.c_str());
  else languages.push_back(german);
  struct Ending {
    std::string message = "no error";
    bool overBound = false, interrupted = false;
  };
  const auto ending = [](const std::function<void()>& step) {
    Ending e;
    try {
      step();
    } catch (const cc::db::DbError& x) {
      e.message = x.what();
      e.overBound = dynamic_cast<const cc::db::DbOverBound*>(&x) != nullptr;
      e.interrupted = dynamic_cast<const cc::db::DbInterrupted*>(&x) != nullptr;
    }
    return e;
  };
  auto other = cc::db::OpenPostgresSession(base);
  for (const std::string& language : languages) {
    SCOPED_TRACE("lc_messages " + language);
    auto kw = base;
    kw.emplace_back("options", "-c lc_messages=" + language);
    auto s = cc::db::OpenPostgresSession(kw);
    const int64_t pid = s->Query("SELECT pg_backend_pid()").Rows.at(0).at(0).Int;
    // Another session cancels the statement once it has run past 900 ms.
    const auto cancelled = [&](const std::string& sql) {
      std::atomic<bool> done{false};
      std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        for (int i = 0; i < 600 && !done; ++i) {
          const cc::db::DbResult r = other->Query(
              "SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE pid = ? AND state = 'active' AND "
              "query LIKE '%pg_sleep%'",
              {cc::db::DbInt(pid)});
          if (!r.Rows.empty()) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      });
      const Ending e = ending([&] { s->Query(sql); });
      done = true;
      stopper.join();
      return e;
    };
    struct Case {
      const char* name;
      std::vector<std::string> before;  // within the block
      const char* bound;                // named by the statement the bound stops
    };
    const Case cases[] = {
        {"SET LOCAL", {"SET LOCAL statement_timeout = 600"}, "(600 ms)"},
        {"SET", {"SET statement_timeout = 700"}, "(700 ms)"},
        {"set_config", {"SELECT set_config('statement_timeout', '800', true)"}, "(800 ms)"},
        {"set, then reset", {"SET LOCAL statement_timeout = 50", "RESET statement_timeout",
                             "SET LOCAL statement_timeout = '1s'"}, "(1 s)"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "ended by a commit" : "ended by a rollback");
        s->Begin();
        for (const std::string& sql : c.before) s->Execute(sql);
        const Ending stopped = ending([&] { s->Query("SELECT 3 FROM pg_sleep(5)"); });
        EXPECT_TRUE(stopped.overBound) << stopped.message;
        EXPECT_NE(std::string::npos, stopped.message.find(std::string("time a statement may take ") + c.bound))
            << stopped.message;
        // Committed, the failed block is rolled back all the same.
        if (commit) EXPECT_THROW(s->Commit(), cc::db::DbError);
        else s->Rollback();
        // The bound set in the block is gone with it: another session's
        // cancel past it, in a block and outside one.
        s->Begin();
        const Ending inBlock = cancelled("SELECT pg_sleep(30)");
        s->Rollback();
        EXPECT_FALSE(inBlock.overBound) << inBlock.message;
        EXPECT_TRUE(inBlock.interrupted) << inBlock.message;
        EXPECT_NE(std::string::npos, inBlock.message.find("another session")) << inBlock.message;
      }
    }
    // A SET LOCAL committed with a block that ran well is gone with it too.
    s->Begin();
    s->Execute("SET LOCAL statement_timeout = 600");
    EXPECT_EQ(1, s->Query("SELECT 1").Rows.at(0).at(0).Int);
    s->Commit();
    s->Begin();
    const Ending afterCommit = cancelled("SELECT 4 FROM pg_sleep(30)");
    s->Rollback();
    EXPECT_FALSE(afterCommit.overBound) << afterCommit.message;
    EXPECT_NE(std::string::npos, afterCommit.message.find("another session")) << afterCommit.message;
    // A session's SET outside a block holds in the blocks after it.
    s->Execute("SET statement_timeout = 900");
    s->Begin();
    const Ending session = ending([&] { s->Query("SELECT 5 FROM pg_sleep(5)"); });
    s->Rollback();
    EXPECT_TRUE(session.overBound) << session.message;
    EXPECT_NE(std::string::npos, session.message.find("time a statement may take (900 ms)")) << session.message;
    s->Execute("RESET statement_timeout");
    s->Begin();
    const Ending reset = cancelled("SELECT 6 FROM pg_sleep(30)");
    s->Rollback();
    EXPECT_FALSE(reset.overBound) << reset.message;
    EXPECT_NE(std::string::npos, reset.message.find("another session")) << reset.message;
    EXPECT_EQ(1, s->Query("SELECT 1").Rows.at(0).at(0).Int);
    // A rollback to a savepoint takes back the bound set since it, at
    // once: a tighter one set there no longer names another session's
    // cancel, a looser one no longer hides the session's own bound.
    s->Begin();
    s->Execute("SAVEPOINT a");
    s->Execute("SET LOCAL statement_timeout = 300");
    s->Execute("ROLLBACK TO SAVEPOINT a");
    const Ending tighter = cancelled("SELECT 7 FROM pg_sleep(30)");
    s->Rollback();
    EXPECT_FALSE(tighter.overBound) << tighter.message;
    EXPECT_NE(std::string::npos, tighter.message.find("another session")) << tighter.message;
    s->Execute("SET statement_timeout = 500");
    s->Begin();
    s->Execute("SAVEPOINT a");
    s->Execute("SET LOCAL statement_timeout = 0");
    s->Execute("ROLLBACK TO SAVEPOINT a");
    const Ending looser = ending([&] { s->Query("SELECT 8 FROM pg_sleep(5)"); });
    s->Rollback();
    s->Execute("RESET statement_timeout");
    EXPECT_TRUE(looser.overBound) << looser.message;
    EXPECT_NE(std::string::npos, looser.message.find("time a statement may take (500 ms)")) << looser.message;
  }
  // Reading the bound after a statement that sets it takes no snapshot: a
  // repeatable-read block still sees what another session committed
  // before the block's first query.
  auto s = cc::db::OpenPostgresSession(base);
  other->Execute("DROP TABLE IF EXISTS cc_bound_snapshot");
  other->Execute("CREATE TABLE cc_bound_snapshot (x integer)");
  // (A bound set by a query, set_config, takes the snapshot itself.)
  for (const char* set : {"SET LOCAL statement_timeout = '10s'", "SET LOCAL statement_timeout = 0", "RESET ALL"}) {
    SCOPED_TRACE(set);
    other->Execute("DELETE FROM cc_bound_snapshot");
    s->Execute("BEGIN ISOLATION LEVEL REPEATABLE READ");
    s->Execute(set);
    other->Execute("INSERT INTO cc_bound_snapshot VALUES (1)");
    EXPECT_EQ(1, s->Query("SELECT count(*) FROM cc_bound_snapshot").Rows.at(0).at(0).Int);
    s->Rollback();
  }
  other->Execute("DROP TABLE cc_bound_snapshot");
}

TEST(SqlStatementBound, OnPostgresReadsAreBoundWritesAreNot) {
  test_support::PgServer* pg = nullptr;
  CC_PG_SERVER_OR_SKIP(pg);
  struct Bound {
    int64_t old = cc::db::SetPostgresStatementBound(1000);
    ~Bound() { cc::db::SetPostgresStatementBound(old); }
  } bound;
  const std::vector<std::pair<std::string, std::string>> kw = {
      {"host", pg->Host()}, {"port", std::to_string(pg->Port())}, {"dbname", pg->Database()}, {"user", pg->User()}};
  auto a = cc::db::OpenPostgresSession(kw);
  auto b = cc::db::OpenPostgresSession(kw);
  a->Execute("DROP TABLE IF EXISTS bound_rows");
  a->Execute("CREATE TABLE bound_rows (id INTEGER PRIMARY KEY, v INTEGER)");
  a->Execute("INSERT INTO bound_rows VALUES (1, 0)");
  std::string read = "no error";
  bool overBound = false;
  try {
    a->Query("SELECT pg_sleep(3)");
  } catch (const std::exception& e) {
    read = e.what();
    overBound = dynamic_cast<const cc::db::DbOverBound*>(&e) != nullptr;
  }
  EXPECT_NE(std::string::npos, read.find("time a statement may take")) << read;
  EXPECT_TRUE(overBound);  // a walk does not wait it out a second time
  b->Begin();
  b->Execute("UPDATE bound_rows SET v = 2 WHERE id = 1");
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    b->Commit();
  });
  std::string write = "no error";
  try {
    a->Execute("UPDATE bound_rows SET v = v + 1 WHERE id = 1");
  } catch (const std::exception& e) {
    write = e.what();
  }
  other.join();
  EXPECT_EQ("no error", write);
  EXPECT_EQ(3, a->Query("SELECT v FROM bound_rows WHERE id = 1").Rows.at(0).at(0).Int);
  // Behind another login's open transaction on the row, a write fails once
  // it has waited past the bound on a lock wait (lowered to a second here)
  // instead of hanging the program; the other's value stays.
  {
    struct Wait {
      int64_t old = cc::db::SetPostgresLockWaitBound(1000);
      ~Wait() { cc::db::SetPostgresLockWaitBound(old); }
    } wait;
    auto holder = cc::db::OpenPostgresSession(kw);
    auto waiter = cc::db::OpenPostgresSession(kw);
    holder->Begin();
    holder->Execute("UPDATE bound_rows SET v = 10 WHERE id = 1");
    std::thread commit([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5000));
      holder->Commit();
    });
    std::string blocked = "no error";
    try {
      waiter->Execute("UPDATE bound_rows SET v = 20 WHERE id = 1");
    } catch (const std::exception& e) {
      blocked = e.what();
    }
    commit.join();
    EXPECT_NE(std::string::npos, blocked.find("another session's lock")) << blocked;
    EXPECT_EQ(10, a->Query("SELECT v FROM bound_rows WHERE id = 1").Rows.at(0).at(0).Int);
  }
  a->Execute("DROP TABLE bound_rows");
}

// A transaction SQLite rolls back by itself (here after a write that ran
// past the bound on a statement's work; likewise after a full disk or an
// I/O error) is not taken for one still open: the caller's next write and
// its commit fail with the error that ended it, never SQLite's bare
// "cannot commit - no transaction is active" nor a write stored outside
// any transaction; after a rollback a new transaction works.
TEST(SqlLostTransaction, WritesAndTheCommitAfterTheEngineRolledBackSayWhy) {
  const test_support::TempFolder dir("lost");
  auto s = cc::db::OpenSqliteSession((dir.Path() / "lost.sqlite").string());
  s->Execute("CREATE TABLE t (v INTEGER)");
  auto count = [&] { return s->Query("SELECT COUNT(*) FROM t").Rows.at(0).at(0).Int; };
  auto failure = [&](const std::function<void()>& step) -> std::string {
    try {
      step();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  };
  s->Begin();
  s->Execute("INSERT INTO t VALUES (1)");
  {
    struct Bound {
      int64_t old = cc::db::SetSqliteStepBound(int64_t(1) << 20);
      ~Bound() { cc::db::SetSqliteStepBound(old); }
    } bound;
    const std::string stopped = failure([&] {
      s->Execute("INSERT INTO t WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r LIMIT 5000000) "
                 "SELECT n FROM r");
    });
    EXPECT_NE(std::string::npos, stopped.find("past the work")) << stopped;
  }
  for (const auto& [what, step] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"a write", [&] { s->Execute("INSERT INTO t VALUES (2)"); }},
           {"a bulk row",
            [&] {
              auto bulk = s->BulkInsert("t", {"v"});
              bulk->Add({cc::db::DbInt(2)});
              bulk->Finish();
            }},
           {"the commit", [&] { s->Commit(); }}}) {
    SCOPED_TRACE(what);
    const std::string m = failure(step);
    EXPECT_NE(std::string::npos, m.find("rolled back")) << m;
    EXPECT_NE(std::string::npos, m.find("past the work")) << m;
    EXPECT_EQ(std::string::npos, m.find("no transaction is active")) << m;
  }
  s->Rollback();
  EXPECT_EQ(0, count());
  s->Begin();
  s->Execute("INSERT INTO t VALUES (3)");
  s->Commit();
  EXPECT_EQ(1, count());
}

INSTANTIATE_TEST_SUITE_P(Families, SqlHostileDatabase, testing::ValuesIn(test_support::AllSqlSetups()),
                         test_support::SqlSetupName);

}  // namespace
