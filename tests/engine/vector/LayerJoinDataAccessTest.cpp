// A vector layer joined to an outside table through the data access objects:
// a recordset (JoinADO) or a dataset query (JoinDB).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisLayerVector.h"
#include "platform/dataaccess/Ado.h"
#include "platform/dataaccess/Dbx.h"

namespace {

// Opens the database file, runs every statement in sql, and closes it again. The error text is
// copied before sqlite3_free so the assertion can still print it. An ASSERT in a void helper
// returns only from the helper, so the calling test goes on.
void Exec(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  const std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// Each test gets its own database file and a layer of four points with KEY 1 to 4, joined to the
// towns table on CODE. The table has no row for code 3, so shape 3 never has joined values until a
// test inserts one.
class JoinDataAccess : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and separate tests apart. The file is
    // removed first so that rows left by an earlier run do not add to the table.
    path_ = (std::filesystem::temp_directory_path() /
             ("joinda_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db"))
                .string();
    std::filesystem::remove(path_);
    // The doubled quote and the Cyrillic name check that quoting and non-ASCII text come through
    // the join unchanged.
    Exec(path_,
         "CREATE TABLE towns(CODE INTEGER, POP INTEGER, NAME TEXT);"
         "INSERT INTO towns VALUES (1, 100, 'one'), (2, 250, 'it''s two'), (4, 4000, 'четыре');");
    layer_.Open();
    layer_.AddField("KEY", gisFieldTypeNumber, 5, 0);
    for (int32_t k = 1; k <= 4; ++k) {
      TGIS_Shape* s = layer_.CreateShape(gisShapeTypePoint);
      s->AddPart();
      s->AddPoint({double(k), double(k)});
      layer_.SetField(s, "KEY", k);
    }
    layer_.setJoinPrimary("KEY");
    layer_.setJoinForeign("code");  // any case
  }
  void TearDown() override { std::filesystem::remove(path_); }

  // "POP/NAME" of every shape in a walk.
  std::vector<std::string> Walk(const std::string& query = "") {
    std::vector<std::string> out;
    // A shape with no joined row gives an empty POP and an empty NAME, so its entry reads "/".
    for (layer_.MoveFirst(GisWholeWorld(), query, true); !layer_.Eof(); layer_.MoveNext())
      out.push_back(layer_.GetField(layer_.Shape(), "db.POP").AsString() + "/" +
                    layer_.GetField(layer_.Shape(), "NAME").AsString());
    return out;
  }

  std::string path_;
  TGIS_LayerVector layer_;
};

// Pairs a label with a function that attaches one kind of join, so the same test body runs against
// both kinds.
struct JoinKind {
  const char* name;
  // Sets the join on the layer; the returned holder keeps the objects alive.
  std::function<std::shared_ptr<void>(TGIS_LayerVector&, const std::string&)> attach;
};

const JoinKind kKinds[] = {
    {"recordset",
     [](TGIS_LayerVector& l, const std::string& path) -> std::shared_ptr<void> {
       // The connection goes into the returned holder with the recordset, because the layer is
       // handed only the recordset and the connection must outlive it.
       auto conn = std::make_shared<cc::ado::Connection>();
       conn->Open("Provider=SQLite;Data Source=" + path);
       auto rs = std::make_shared<cc::ado::Recordset>();
       rs->Open("SELECT * FROM towns ORDER BY CODE", conn.get());
       l.setJoinADO(rs);
       EXPECT_EQ(l.getJoinADO(), rs);
       return std::make_shared<std::pair<std::shared_ptr<cc::ado::Connection>, std::shared_ptr<cc::ado::Recordset>>>(
           conn, rs);
     }},
    {"dataset",
     [](TGIS_LayerVector& l, const std::string& path) -> std::shared_ptr<void> {
       // query.SQLConnection points at conn, so both live in one heap object whose address stays
       // fixed while the holder is alive.
       struct Holder {
         cc::dbx::TSQLConnection conn;
         cc::dbx::TSQLQuery query;
       };
       auto h = std::make_shared<Holder>();
       h->conn.DriverName = "Sqlite";
       h->conn.Params = {"Database=" + path};
       h->conn.Open();
       h->query.SQLConnection = &h->conn;
       h->query.setSQL("SELECT * FROM towns WHERE CODE >= :LO ORDER BY CODE");
       // With LO at 0 every row passes, so this kind sees the same rows as the recordset kind.
       h->query.Params.ParamByName("LO").setValue(cc::db::DbInt(0));
       h->query.Open();
       l.setJoinDB(&h->query);
       EXPECT_EQ(l.getJoinDB(), &h->query);
       return h;
     }},
};

TEST_F(JoinDataAccess, JoinedFieldsReadThroughTheLayerAndARewindRunsTheQueryAgain) {
  for (const JoinKind& k : kKinds) {
    SCOPED_TRACE(k.name);
    // The previous pass inserted code 3, so each pass deletes it again to start from three rows.
    Exec(path_, "DELETE FROM towns WHERE CODE = 3");
    auto holder = k.attach(layer_, path_);
    EXPECT_EQ(Walk(), (std::vector<std::string>{"100/one", "250/it's two", "/", "4000/четыре"}));
    // Going back rewinds the table.
    EXPECT_EQ(layer_.GetField(layer_.GetShape(2), "db.pop").AsInteger(), 250);
    EXPECT_EQ(layer_.GetField(layer_.GetShape(1), "DB.POP").AsInteger(), 100);
    // A row added since is seen after the next rewind (the walk starts
    // below the row the table stands on): the query ran again.
    EXPECT_EQ(layer_.GetField(layer_.GetShape(4), "NAME").AsString(), "четыре");
    // The row is added after the table was opened. Seeing "3000/three" in the next walk shows that
    // the query was run again.
    Exec(path_, "INSERT INTO towns VALUES (3, 3000, 'three')");
    EXPECT_EQ(Walk(), (std::vector<std::string>{"100/one", "250/it's two", "3000/three", "4000/четыре"}));
    // Joined columns in a query.
    std::vector<int32_t> found;
    // db.POP > 200 keeps uids 2, 3 and 4; NAME <> 'three' then drops 3, which leaves 2 and 4.
    for (layer_.MoveFirst(GisWholeWorld(), "db.POP > 200 AND NAME <> 'three'", true); !layer_.Eof();
         layer_.MoveNext())
      found.push_back(layer_.Shape()->getUid());
    EXPECT_EQ(found, (std::vector<int32_t>{2, 4}));
    // Cleared before the holder frees its objects at the end of the pass, so the layer is left
    // pointing at nothing freed.
    layer_.setJoin(nullptr);
  }
}

TEST_F(JoinDataAccess, TheDatasetServesWhenBothAreSetAndAnyOtherJoinClearsBoth) {
  cc::ado::Connection conn;
  conn.Open("Provider=SQLite;Data Source=" + path_);
  auto rs = std::make_shared<cc::ado::Recordset>();
  // Each source tags its rows with a constant SRC, 'ado' or 'dbx', so the value read names the
  // source that served it.
  rs->Open("SELECT CODE, 'ado' AS SRC FROM towns ORDER BY CODE", &conn);
  cc::dbx::TSQLConnection dconn;
  dconn.DriverName = "SQLITE";
  dconn.Params = {"Database=" + path_};
  dconn.Open();
  cc::dbx::TSQLQuery q;
  q.SQLConnection = &dconn;
  q.setSQL("SELECT CODE, 'dbx' AS SRC FROM towns ORDER BY CODE");
  q.Open();

  auto src = [&](int32_t uid) { return layer_.GetField(layer_.GetShape(uid), "SRC").AsString(); };
  layer_.setJoinADO(rs);
  EXPECT_EQ(src(1), "ado");
  layer_.setJoinDB(&q);
  EXPECT_EQ(src(2), "dbx");
  layer_.setJoinADO(rs);  // the dataset still wins
  EXPECT_EQ(src(4), "dbx");
  layer_.setJoinDB(nullptr);  // back to the recordset
  EXPECT_EQ(src(1), "ado");
  EXPECT_EQ(layer_.getJoinADO(), rs);

  // After the clear, SRC is neither a layer field nor a joined one, so it reads empty.
  layer_.setJoin(nullptr);
  EXPECT_EQ(layer_.getJoinADO(), nullptr);
  EXPECT_EQ(layer_.getJoinDB(), nullptr);
  EXPECT_TRUE(layer_.GetField(layer_.GetShape(1), "SRC").IsEmpty());
}

TEST_F(JoinDataAccess, AClosedTableSwitchesTheJoinOffQuietly) {
  cc::ado::Connection conn;
  conn.Open("Provider=SQLite;Data Source=" + path_);
  auto rs = std::make_shared<cc::ado::Recordset>();
  rs->Open("SELECT * FROM towns ORDER BY CODE", &conn);
  layer_.setJoinADO(rs);
  EXPECT_EQ(layer_.GetField(layer_.GetShape(4), "POP").AsInteger(), 4000);
  rs->Close();
  // Setting the closed recordset again makes every joined field empty, yet walks still visit all
  // four shapes.
  layer_.setJoinADO(rs);
  EXPECT_TRUE(layer_.GetField(layer_.GetShape(1), "POP").IsEmpty());
  EXPECT_EQ(Walk(), (std::vector<std::string>{"/", "/", "/", "/"}));

  cc::dbx::TSQLConnection dconn;
  dconn.DriverName = "Sqlite";
  dconn.Params = {"Database=" + path_};
  dconn.Open();
  cc::dbx::TSQLQuery q;  // never opened
  q.SQLConnection = &dconn;
  q.setSQL("SELECT * FROM towns ORDER BY CODE");
  layer_.setJoinDB(&q);
  EXPECT_TRUE(layer_.GetField(layer_.GetShape(2), "POP").IsEmpty());
  EXPECT_EQ(Walk(), (std::vector<std::string>{"/", "/", "/", "/"}));
  // Cleared before q and dconn are destroyed at the end of the test, because the fixture's layer
  // outlives them.
  layer_.setJoinDB(nullptr);
}

}  // namespace
