// The own-schema statements: every template expands for every dialect, the
// documented expansions come out as written, and the expanded statements
// run on SQLite and on a PostgreSQL server the test starts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "engine/core/GisDefs.h"
#include "engine/core/GisSqlDialect.h"
#include "engine/database/GisSqlCommands.h"
#include "platform/dataaccess/Dbx.h"
#include "support/PgServer.h"

namespace {

const char* const kDialects[] = {"MSJET", "MSSQL",     "INTERBASE", "MYSQL",      "DB2",
                                 "ORACLE", "ADVANTAGE", "SAPDB",     "POSTGRESQL", "SQLITE"};

TGIS_SqlCommandList Commands(const std::string& dialect, const TGIS_Strings& params = {},
                             const std::string& layer = "ROADS") {
  TGIS_SqlCommandList c;
  c.LayerName = layer;
  c.prepareCommandList(params, GetSQLDialect(dialect));
  return c;
}

// Runs every one of the ten dialects through every command index, so a new template or dialect
// that leaves a placeholder unexpanded or an entry empty fails here.
TEST(SqlCommands, EveryTemplateExpandsForEveryDialect) {
  for (const char* d : kDialects) {
    const auto c = Commands(d);
    // Indexes run from 0 up to COMMAND_COUNT - 1. Any "<#" or "#>" left in an expanded entry means
    // a template marker was not replaced.
    for (int32_t i = 0; i < TGIS_SqlCommandList::COMMAND_COUNT; ++i) {
      SCOPED_TRACE(std::string(d) + " #" + std::to_string(i));
      const std::string& s = c.getCmd(i);
      EXPECT_EQ(std::string::npos, s.find("<#")) << s;
      EXPECT_EQ(std::string::npos, s.find("#>")) << s;
      EXPECT_FALSE(s.empty());
    }
    EXPECT_GT(c.MaxNameLength(), 0);
  }
}

TEST(SqlCommands, DocumentedExpansions) {
  struct Case {
    const char* dialect;
    TGIS_Strings params;
    int32_t index;
    // When args is empty, the case compares getCmd(index), the entry as expanded. Otherwise fill
    // substitutes args in order into that entry.
    std::initializer_list<TGIS_FormatArg> args;  // empty: the expanded entry itself
    const char* want;
  };
  const std::string quoted = SqlText("it's");  // outlives the cases' views
  // The params of a case are NAME=VALUE overrides given to prepareCommandList. With "UID=GID",
  // entry 16 filled with ROADS_FEA, ROADS_GEO, 7 names GEO.GID where the plain MSJET case names
  // GEO.UID.
  const Case cases[] = {
      {"MSJET", {}, 16, {"ROADS_FEA", "ROADS_GEO", int32_t(7)},
       "SELECT * FROM ROADS_FEA FEA, ROADS_GEO GEO WHERE (GEO.UID=7) AND (GEO.UID=FEA.UID)"},
      {"MSJET", {"UID=GID"}, 16, {"ROADS_FEA", "ROADS_GEO", int32_t(7)},
       "SELECT * FROM ROADS_FEA FEA, ROADS_GEO GEO WHERE (GEO.GID=7) AND (GEO.GID=FEA.GID)"},
      {"MSJET", {}, 1, {"T"},
       "CREATE TABLE T (UID INTEGER NOT NULL PRIMARY KEY,XMIN DOUBLE, XMAX DOUBLE,YMIN DOUBLE, "
       "YMAX DOUBLE,SHAPETYPE SMALLINT,GEOMETRY LONGBINARY)"},
      {"POSTGRESQL", {}, 17, {"V", "G", "1", "2", "3", "4", "GEO.UID"},
       "SELECT * FROM V FEA, G GEO WHERE GEO.UID>0 AND  _XMAX>1 AND _XMIN<2 AND  _YMAX>3 AND "
       "_YMIN<4 AND (GEO.UID=FEA.UID) ORDER BY GEO.UID"},
      {"ORACLE", {}, 21, {"T"}, "SELECT MAX(FUID)   MAX_UID FROM T"},
      {"DB2", {}, 4, {}, "CREATE UNIQUE INDEX kvzGIS_NAME ON kvzGIS (NAME)"},
      {"SQLITE", {}, 23, {"T", int32_t(5)}, "DELETE FROM T WHERE UID=5"},
      {"SQLITE", {}, 10, {quoted, "1", "2", "3", "4", int32_t(5)},
       "INSERT INTO kvzGISLayerSQL VALUES('it''s',1,2,3,4,5)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.dialect) + " #" + std::to_string(k.index));
    const auto c = Commands(k.dialect, k.params);
    EXPECT_EQ(k.want, k.args.size() ? c.fill(k.index, k.args) : c.getCmd(k.index));
  }
  // Names of the layer's tables, the uid column and builders.
  const auto ora = Commands("ORACLE");
  EXPECT_EQ("ROADS_GEO", ora.getTableGeometry());
  EXPECT_EQ("ROADS_FEA", ora.getTableFeatures());
  // For Oracle, getCmdGEOUID(1) is the qualified uid column "GEO.FUID". Index 2 gives an empty
  // string.
  EXPECT_EQ("GEO.FUID", ora.getCmdGEOUID(1));
  EXPECT_EQ("", ora.getCmdGEOUID(2));
  // The Oracle append binds every column except GEOMETRY, which is inserted as empty_blob() and
  // handed back through "returning GEOMETRY into :GEOMETRY".
  EXPECT_EQ(
      "INSERT INTO ROADS_GEO ( FUID,XMIN,XMAX,YMIN,YMAX,SHAPETYPE,GEOMETRY ) VALUES ( "
      ":FUID,:XMIN,:XMAX,:YMIN,:YMAX,:SHAPETYPE,empty_blob() ) returning GEOMETRY into :GEOMETRY",
      ora.prepareAppendCommand("ROADS_GEO"));
  // FieldNames supplies the attribute columns of the feature builders, with UID put first. Append
  // and update both name them as :NAME-style parameters.
  auto fea = Commands("SQLITE");
  fea.FieldNames = {"NAME", "LANES"};
  EXPECT_EQ("INSERT INTO ROADS_FEA ( UID,NAME,LANES ) VALUES ( :UID,:NAME,:LANES ) ",
            fea.prepareAppendCommand("ROADS_FEA"));
  EXPECT_EQ("UPDATE ROADS_FEA SET NAME=:NAME,LANES=:LANES WHERE UID=:UID ",
            fea.prepareUpdateCommand("ROADS_FEA", "UID"));
  TGIS_Strings list;
  fea.prepareParamsCommand("ROADS_GEO", list);
  ASSERT_EQ(1u, list.size());
  // For the geometry table, the parameter list is a single item whose names are joined by the
  // literal text "#13#10". The feature table below gives one item per field instead.
  EXPECT_EQ("UID=#13#10XMIN=#13#10XMAX=#13#10YMIN=#13#10YMAX=#13#10SHAPETYPE=#13#10GEOMETRY=#13#10",
            list[0]);
  fea.prepareParamsCommand("ROADS_FEA", list);
  EXPECT_EQ((TGIS_Strings{"UID=", "NAME=", "LANES="}), list);
  // Excluded removes LANES from the Ex builders even though the list supplies it. The UPDATE's
  // WHERE reuses the UID=3 item from that same list.
  fea.Excluded = {"LANES"};
  EXPECT_EQ("UPDATE ROADS_FEA SET UID=3,NAME='x' WHERE UID=3",
            fea.prepareUpdateCommandEx("ROADS_FEA", {"UID=3", "NAME='x'", "LANES=2"}));
  EXPECT_EQ("INSERT INTO ROADS_FEA ( UID,NAME ) VALUES ( 3,'x' )",
            fea.prepareAppendCommandEx("ROADS_FEA", {"UID=3", "NAME='x'"}));
  EXPECT_EQ("SELECT * FROM T WHERE UID=4", fea.prepareSelectCommand("T", fea.prepareFilterUid(4)));
  EXPECT_EQ("SELECT * FROM T", fea.prepareSelectCommand("T", ""));
  // A MAX_NAMELENGTH that is not a number counts as 16.
  EXPECT_EQ(16, Commands("SQLITE", {"MAX_NAMELENGTH=long"}).MaxNameLength());
  // Without a MAX_NAMELENGTH override, PostgreSQL reports 63, while the non-numeric override on
  // SQLite above falls back to 16.
  EXPECT_EQ(63, Commands("POSTGRESQL").MaxNameLength());
}

TEST(SqlCommands, UnsafeNamesAreRefused) {
  // Each refused name holds a quote, bracket, separator, whitespace, comment opener, operator,
  // backslash or nothing at all.
  for (const char* bad : {"", "a'b", "a;b", "a b", "a]b", "a[b", "a\"b", "a\tb", "a\nb",
                          "a--", "a/*", "a-b", "a,b", "a(b", "a=b", "a*/", "a\\b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsSafeSqlName(bad));
    EXPECT_THROW(CheckSqlName(bad), EGIS_Exception);
  }
  // Non-Latin letters, digits, underscore, a dot between schema and table, and '$' all pass.
  for (const char* good : {"ROADS", "drogi_2024", "Дороги", "道路", "gis.ROADS", "a$b"}) EXPECT_TRUE(IsSafeSqlName(good));
  // SqlText doubles each quote and adds no enclosing quotes, so a'b'' becomes a''b''''. The
  // templates supply the outer quotes, as in VALUES('it''s',...).
  EXPECT_EQ("a''b''''", SqlText("a'b''"));
}

// The whole life of a layer's tables through the expanded statements.
void RunSchema(cc::dbx::TSQLConnection& conn, const std::string& dialect, const std::string& layer) {
  using cc::db::DbType;
  using cc::db::DbValue;
  // A fresh list for the given layer name, so the tables here are <layer>_GEO and <layer>_FEA.
  auto c = Commands(dialect, {}, layer);
  const std::string geo = c.getTableGeometry();
  const std::string fea = c.getTableFeatures();
  auto exec = [&](const std::string& sql) {
    SCOPED_TRACE(sql);
    EXPECT_NO_THROW(conn.ExecuteDirect(sql)) << sql;
  };
  auto count = [&](const std::string& sql) -> int64_t {
    cc::dbx::TSQLQuery q;
    q.SQLConnection = &conn;
    q.setSQL(sql);
    q.Open();
    int64_t n = 0;
    for (; !q.Eof(); q.Next()) ++n;
    return n;
  };
  // Entry 4 builds the unique index on kvzGIS (NAME), so it runs after entry 0 and before any
  // layer row is written.
  exec(c.getCmd(0));
  exec(c.getCmd(4));
  exec(c.fill(1, {geo}));
  exec(c.fill(5, {geo, geo}));
  for (int32_t i = 6; i <= 9; ++i) exec(c.fill(i, {geo, geo}));
  exec(c.fill(2, {fea}));
  exec(c.fill(5, {fea, fea}));
  // Adds NAME as a text column of width 20. The five columns after it later receive a null, "Y",
  // an integer, 2^40 and 2.5.
  exec(c.fill(36, {fea, "NAME", int32_t(20)}));
  exec(c.fill(38, {fea, "BORN"}));
  exec(c.fill(39, {fea, "OK"}));
  exec(c.fill(40, {fea, "LANES"}));
  exec(c.fill(41, {fea, "BIG"}));
  exec(c.fill(42, {fea, "LEN"}));
  // Registers the layer in kvzGISLayerSQL under the quoted name ROADS''s. The extent uses
  // DotFloatToStr values, 1e300 among them; entry 12 then updates this row and entry 13 finds it.
  exec(c.fill(10, {SqlText(layer + "'s"), DotFloatToStr(0.5), DotFloatToStr(10), DotFloatToStr(-1),
                   DotFloatToStr(1e300), int32_t(4)}));
  exec(c.fill(12, {DotFloatToStr(0), DotFloatToStr(10), DotFloatToStr(0), DotFloatToStr(10),
                   int32_t(5), SqlText(layer + "'s")}));
  EXPECT_EQ(1, count(c.fill(13, {SqlText(layer + "'s")})));
  // FieldNames is set only now that all six columns exist, so prepareAppendCommand(fea) lists
  // exactly these.
  c.FieldNames = {"NAME", "BORN", "OK", "LANES", "BIG", "LEN"};

  // Parametrized rows.
  cc::dbx::TSQLQuery ins;
  ins.SQLConnection = &conn;
  for (int32_t uid = 1; uid <= 3; ++uid) {
    // The SQL is reset on every pass because the query alternates between geo and fea statements.
    // Each parameter is found by the name the getters return.
    ins.setSQL(c.prepareAppendCommand(geo));
    auto set = [&](const std::string& name, DbValue v) { ins.Params.ParamByName(name).setValue(v); };
    set(c.getCmdGEOUID(0), DbValue{DbType::Integer, uid, 0, {}});
    set(c.getCmdXMIN(), DbValue{DbType::Float, 0, double(uid), {}});
    set(c.getCmd(50), DbValue{DbType::Float, 0, double(uid) + 1, {}});
    set(c.getCmdYMIN(), DbValue{DbType::Float, 0, double(uid), {}});
    set(c.getCmd(52), DbValue{DbType::Float, 0, double(uid) + 1, {}});
    set(c.getCmdSHAPETYPE(), DbValue{DbType::Integer, 4, 0, {}});
    // The parameter is typed as a blob before its value is set. The four bytes hold a NUL and a
    // quote and are compared unchanged on read-back.
    ins.Params.ParamByName(c.getCmdGEOMETRY()).DataType = cc::dbx::ftBlob;
    set(c.getCmdGEOMETRY(), DbValue{DbType::Blob, 0, 0, std::string("\0\1\2'", 4)});
    EXPECT_EQ(1, ins.ExecSQL());
    ins.setSQL(c.prepareAppendCommand(fea));
    set(c.getCmdGEOUID(0), DbValue{DbType::Integer, uid, 0, {}});
    set("NAME", DbValue{DbType::Text, 0, 0, "road '" + std::to_string(uid) + "'; --"});
    set("BORN", DbValue{});
    set("OK", DbValue{DbType::Text, 0, 0, "Y"});
    set("LANES", DbValue{DbType::Integer, uid, 0, {}});
    set("BIG", DbValue{DbType::Integer, 1LL << 40, 0, {}});
    set("LEN", DbValue{DbType::Float, 0, 2.5, {}});
    EXPECT_EQ(1, ins.ExecSQL());
  }
  // Every parameter is nulled first, so uid 2 keeps only NAME and loses BORN through LEN, LANES
  // included.
  ins.setSQL(c.prepareUpdateCommand(fea, c.getCmdGEOUID(0)));
  for (int32_t i = 0; i < ins.Params.Count(); ++i) ins.Params.Items(i).setValue(DbValue{});
  ins.Params.ParamByName("NAME").setValue(DbValue{DbType::Text, 0, 0, "renamed"});
  ins.Params.ParamByName(c.getCmdGEOUID(0)).setValue(DbValue{DbType::Integer, 2, 0, {}});
  EXPECT_EQ(1, ins.ExecSQL());

  // Cursors.
  EXPECT_EQ(1, count(c.fill(16, {c.getViewFeatures(), geo, int32_t(2)})));
  EXPECT_EQ(3, count(c.fill(19, {c.getViewFeatures(), geo, c.getCmdGEOUID(1)})));
  // Each row spans uid to uid+1 on both axes. The box 2.5 to 3.5 meets uid 2 (2 to 3) and uid 3 (3
  // to 4) but not uid 1, whose maximum 2 lies below 2.5, so the count is 2.
  EXPECT_EQ(2, count(c.fill(17, {c.getViewFeatures(), geo, DotFloatToStr(2.5), DotFloatToStr(3.5),
                                 DotFloatToStr(2.5), DotFloatToStr(3.5), c.getCmdGEOUID(1)})));
  // The box 1.5 to 3.5 meets all three rows, but LANES=3 keeps only uid 3, since uid 2's LANES was
  // nulled.
  EXPECT_EQ(1, count(c.fill(18, {c.getViewFeatures(), geo, "LANES=3", DotFloatToStr(1.5),
                                 DotFloatToStr(3.5), DotFloatToStr(1.5), DotFloatToStr(3.5),
                                 c.getCmdGEOUID(1)})));
  EXPECT_EQ(1, count(c.fill(20, {c.getViewFeatures(), geo, "NAME='renamed'", c.getCmdGEOUID(1)})));
  // Entry 44 expands to a bare condition. Prefixing "SELECT 1 WHERE " makes it a query whose
  // single row shows the condition holds for these values.
  EXPECT_EQ(1, count(c.fill(44, {"1", int32_t(0), "1", int32_t(100)}).insert(0, "SELECT 1 WHERE ")));
  {
    cc::dbx::TSQLQuery q;
    q.SQLConnection = &conn;
    q.setSQL(c.fill(21, {geo}));
    q.Open();
    // Entry 21 returns the highest uid under the column name from entry 22, here 3.
    EXPECT_EQ(3, q.FieldByName(c.getCmd(22)).AsVariant().Int);
    q.setSQL(c.fill(16, {c.getViewFeatures(), geo, int32_t(1)}));
    q.Open();
    auto blob = q.CreateBlobStream(q.FieldByName(c.getCmdGEOMETRY()));
    std::string bytes((std::istreambuf_iterator<char>(*blob)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::string("\0\1\2'", 4), bytes);
    EXPECT_EQ("road '1'; --", q.FieldByName("name").AsVariant().Text);
  }
  // Literal path.
  TGIS_Strings lits = {c.getCmdGEOUID(0) + "=9", "NAME='lit''eral'", "LANES=9"};
  exec(c.prepareAppendCommandEx(fea, lits));
  lits[1] = "NAME='changed'";
  exec(c.prepareUpdateCommandEx(fea, lits));
  EXPECT_EQ(1, count(c.prepareSelectCommand(fea, "NAME='changed'")));
  exec(c.fill(23, {fea, int32_t(9)}));
  exec(c.fill(23, {geo, int32_t(3)}));
  // After deleting uid 3 from the geometry table, entry 14 still sees uids 1 and 2.
  EXPECT_EQ(2, count(c.fill(14, {geo})));
  exec(c.fill(35, {fea, "LEN"}));
  exec(c.fill(3, {fea}));
  exec(c.fill(3, {geo}));
  // Entry 24 removes the kvzGISLayerSQL row, which entry 13 then no longer finds.
  exec(c.fill(24, {SqlText(layer + "'s")}));
  EXPECT_EQ(0, count(c.fill(13, {SqlText(layer + "'s")})));
}

TEST(SqlCommands, ExpandedStatementsRunOnSqlite) {
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("cc-sqlcmd-" + std::to_string(::getpid()) + ".sqlite")).string();
  // Removing any file left by an earlier run lets the CREATE TABLE statements start from an empty
  // database.
  std::filesystem::remove(file);
  {
    cc::dbx::TSQLConnection conn;
    conn.DriverName = "Sqlite";
    conn.Params = {"Database=" + file};
    conn.Open();
    RunSchema(conn, "SQLITE", "ROADS");
    // The MSJET words run on SQLite too once the binary type is renamed, as
    // a connection file of a moved database does.
    auto c = Commands("MSJET", {"BLOB=BLOB"}, "JET");
    // The layer name JET keeps these tables apart from ROADS in the same file.
    EXPECT_NO_THROW(conn.ExecuteDirect(c.fill(1, {c.getTableGeometry()})));
  }
  std::filesystem::remove(file);
}

TEST(SqlCommands, ExpandedStatementsRunOnPostgres) {
  test_support::PgServer* pg = nullptr;
  // The test skips when no PostgreSQL server can be started.
  CC_PG_SERVER_OR_SKIP(pg);
  cc::dbx::TSQLConnection conn;
  conn.DriverName = "PostgreSQL";
  conn.Params = {"HostName=" + pg->Host(), "Port=" + std::to_string(pg->Port()),
                 "Database=" + pg->Database(), "User_Name=" + pg->User()};
  conn.Open();
  RunSchema(conn, "POSTGRESQL", "ROADS");
  // Widening a text column (SQLite has no statement for it).
  {
    auto w = Commands("POSTGRESQL", {}, "WIDE");
    const std::string fea = w.getTableFeatures();
    conn.ExecuteDirect(w.fill(2, {fea}));
    // NAME is created 4 wide, then entry 37 widens it to 40. The 16-character insert succeeds only
    // if the widening took effect.
    conn.ExecuteDirect(w.fill(36, {fea, "NAME", int32_t(4)}));
    EXPECT_NO_THROW(conn.ExecuteDirect(w.fill(37, {fea, "NAME", int32_t(40)})));
    EXPECT_NO_THROW(conn.ExecuteDirect("INSERT INTO " + fea + " VALUES (1, 'longer than four')"));
    conn.ExecuteDirect(w.fill(3, {fea}));
  }
  // The literal blob of the PostgreSQL path.
  auto c = Commands("POSTGRESQL");
  cc::dbx::TSQLQuery q;
  q.SQLConnection = &conn;
  // Entry 56 turns hex text into a PostgreSQL blob literal, so "00ff27" must read back as the
  // three bytes 0, 0xff and a quote.
  q.setSQL("SELECT " + c.fill(56, {"00ff27"}) + " AS b");
  q.Open();
  EXPECT_EQ(std::string("\0\xff'", 3), q.FieldByName("B").AsVariant().Text);
}

}  // namespace
