// The data access over its back-ends: SQLite natively, SQLite through the
// ODBC driver, and a PostgreSQL server the test starts itself. The same
// cases run on each: parameters with blobs, column types, field look-up by
// name, the one-way query's First, the updatable recordset (AddNew, Update,
// CancelUpdate, a failed Update keeping its row), chunks, and hostile names
// and values.
#include <gtest/gtest.h>

#include <thread>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/DbCursor.h"
#include "platform/dataaccess/Ado.h"
#include "platform/dataaccess/Dbx.h"
#include "support/PgServer.h"

namespace {

using cc::db::DbError;
using cc::db::DbType;
using cc::db::DbValue;
namespace ado = cc::ado;
namespace dbx = cc::dbx;

const char* kSqliteOdbcDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

constexpr auto Int = cc::db::DbInt;
constexpr auto Float = cc::db::DbFloat;
constexpr auto Text = cc::db::DbText;
constexpr auto Blob = cc::db::DbBlob;

std::string AllBytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 256) & 0xff);
  return s;
}

enum class Backend { Sqlite, SqliteOdbc, Postgres };

std::string BackendName(const testing::TestParamInfo<Backend>& info) {
  switch (info.param) {
    case Backend::Sqlite: return "Sqlite";
    case Backend::SqliteOdbc: return "SqliteOdbc";
    case Backend::Postgres: return "Postgres";
  }
  return "?";
}

class DataAccess : public testing::TestWithParam<Backend> {
protected:
  void SetUp() override {
    if (GetParam() == Backend::Postgres) {
      CC_PG_SERVER_OR_SKIP(pg_);
    } else {
      if (GetParam() == Backend::SqliteOdbc && !std::filesystem::exists(kSqliteOdbcDriver))
        GTEST_SKIP() << "no SQLite ODBC driver at " << kSqliteOdbcDriver;
      file_ = (std::filesystem::temp_directory_path() /
               ("cc-dataaccess-" + std::to_string(::getpid()) + "-" +
                Clean(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".sqlite"))
                  .string();
      std::filesystem::remove(file_);
    }
  }
  void TearDown() override {
    if (!file_.empty()) std::filesystem::remove(file_);
  }

  bool IsPg() const { return GetParam() == Backend::Postgres; }
  std::string BlobType() const { return IsPg() ? "BYTEA" : "BLOB"; }

  std::string AdoString() const {
    switch (GetParam()) {
      case Backend::Sqlite: return "Provider=SQLite;Data Source=" + file_;
      case Backend::SqliteOdbc: return std::string("Driver=") + kSqliteOdbcDriver + ";Database=" + file_;
      case Backend::Postgres:
        return "Provider=PostgreSQL;Host=" + pg_->Host() + ";Port=" + std::to_string(pg_->Port()) +
               ";Database=" + pg_->Database() + ";User ID=" + pg_->User();
    }
    return {};
  }
  void SetupDbx(dbx::TSQLConnection& c) const {
    switch (GetParam()) {
      case Backend::Sqlite:
        c.DriverName = "Sqlite";
        c.Params = {"Database=" + file_};
        break;
      case Backend::SqliteOdbc:
        c.DriverName = "ODBC";
        c.Params = {std::string("Database=Driver=") + kSqliteOdbcDriver + ";Database=" + file_};
        break;
      case Backend::Postgres:
        c.DriverName = "PostgreSQL";
        c.Params = {"HostName=" + pg_->Host(), "Port=" + std::to_string(pg_->Port()),
                    "Database=" + pg_->Database(), "User_Name=" + pg_->User()};
        break;
    }
  }
  // A table name of this test's own (the PostgreSQL database is shared).
  std::string Table(const std::string& base) const {
    return base + "_" + testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // Lower case, so that quoted and unquoted uses name the same table on
  // PostgreSQL, which folds unquoted names.
  static std::string Clean(std::string t) {
    for (char& c : t) {
      if (c == '/') c = '_';
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return t;
  }
  void Fresh(ado::Connection& c, const std::string& table, const std::string& columns) {
    c.Execute("DROP TABLE IF EXISTS " + cc::db::detail::QuoteName(table));
    c.Execute("CREATE TABLE " + cc::db::detail::QuoteName(table) + " (" + columns + ")");
  }

  test_support::PgServer* pg_ = nullptr;
  std::string file_;
};

// Values of every kind go in as parameters and come back the same through
// both faces; a blob holding every byte value and 1 MB of data included.
TEST_P(DataAccess, ParametersRoundTripWithBlobs) {
  ado::Connection c;
  c.Open(AdoString());
  const std::string t = Clean(Table("params"));
  Fresh(c, t, "id INTEGER PRIMARY KEY, i BIGINT, f DOUBLE PRECISION, s VARCHAR(40), b " + BlobType());
  const std::string q = cc::db::detail::QuoteName(t);
  struct Row {
    int64_t id;
    DbValue i, f, s, b;
  };
  const Row rows[] = {
      {1, Int(-9007199254740993LL), Float(0.1), Text("plain"), Blob(AllBytes(256))},
      {2, Int(0), Float(-1e300), Text(""), Blob(AllBytes(1 << 20))},
      {3, DbValue{}, DbValue{}, DbValue{}, DbValue{}},
      {4, Int(INT64_MAX), Float(5e-324), Text("it's; --"), Blob(std::string("\0\0x", 3))},
  };
  for (const Row& r : rows)
    c.Execute("INSERT INTO " + q + " (id, i, f, s, b) VALUES (?, ?, ?, ?, ?)", {Int(r.id), r.i, r.f, r.s, r.b});

  dbx::TSQLConnection dc;
  SetupDbx(dc);
  dc.Open();
  dbx::TSQLQuery query;
  query.SQLConnection = &dc;
  query.setSQL("SELECT id, i, f, s, b FROM " + q + " WHERE id = :ID");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    query.Close();
    query.Params.ParamByName("id").setValue(Int(r.id));
    query.Open();
    ASSERT_FALSE(query.Eof());
    auto same = [](const DbValue& want, const DbValue& got) {
      EXPECT_EQ(want.Type == DbType::Null, got.Type == DbType::Null);
      if (want.Type == DbType::Integer) {
        EXPECT_EQ(want.Int, got.Int);
      }
      if (want.Type == DbType::Float) {
        EXPECT_EQ(want.Float, got.Float);
      }
      if (want.Type == DbType::Text || want.Type == DbType::Blob) {
        EXPECT_TRUE(want.Text == got.Text) << got.Text.size();
      }
    };
    same(r.i, query.FieldByName("i").AsVariant());
    same(r.f, query.FieldByName("f").AsVariant());
    same(r.s, query.FieldByName("s").AsVariant());
    same(r.b, query.FieldByName("b").AsVariant());
    if (r.b.Type == DbType::Blob) {
      auto in = query.CreateBlobStream(query.FieldByName("B"));
      std::stringstream all;
      all << in->rdbuf();
      EXPECT_TRUE(all.str() == r.b.Text);
    }
  }
  // A blob parameter loaded from a stream, through the query face.
  query.setSQL("UPDATE " + q + " SET b = :B WHERE id = :ID");
  std::istringstream src(AllBytes(70000));
  query.Params.ParamByName("B").LoadFromStream(src, dbx::ftBlob);
  query.Params.ParamByName("ID").setValue(Int(3));
  EXPECT_EQ(1, query.ExecSQL());
  auto cur = cc::db::OpenSessionCursor(cc::ado::OpenConnectionString(AdoString()),
                                       "SELECT b FROM " + q + " WHERE id = 3");
  ASSERT_FALSE(cur->Eof());
  EXPECT_TRUE(cur->Value(0).Text == AllBytes(70000));
}

// Statements of many rows (as imports send them, again and again, with
// other values and other NULLs each time) store every value exactly; one the
// server refuses reports the server's own reason.
TEST_P(DataAccess, InsertsOfManyRowsKeepEveryValue) {
  ado::Connection c;
  c.Open(AdoString());
  const std::string t = Clean(Table("many"));
  Fresh(c, t, "id INTEGER PRIMARY KEY, i BIGINT, f DOUBLE PRECISION");
  const std::string q = cc::db::detail::QuoteName(t);
  const double inf = std::numeric_limits<double>::infinity();
  // SQLite keeps no NaN (it stores NULL), so NaN goes to PostgreSQL only.
  // The SQLite ODBC driver passes doubles through text of 15 digits: values
  // come back within that, and the largest double overflows to infinity.
  const bool fifteenDigits = GetParam() == Backend::SqliteOdbc;
  std::vector<DbValue> floats = {Float(-0.0), Float(inf), Float(-inf), Float(1.0 / 3), DbValue{}};
  if (!fifteenDigits) floats.push_back(Float(-1.7976931348623157e308));
  if (!fifteenDigits) floats.push_back(Float(5e-324));
  if (IsPg()) floats.push_back(Float(std::numeric_limits<double>::quiet_NaN()));
  const std::vector<DbValue> ints = {Int(INT64_MIN), Int(INT64_MAX), Int(0), Int(-1), DbValue{}};
  constexpr int kRows = 40;  // 120 parameters a statement
  std::string sql = "INSERT INTO " + q + " (id, i, f) VALUES ";
  for (int r = 0; r < kRows; ++r) sql += r ? ", (?, ?, ?)" : "(?, ?, ?)";
  std::vector<DbValue> want_i, want_f;
  for (int batch = 0; batch < 3; ++batch) {
    std::vector<DbValue> params;
    for (int r = 0; r < kRows; ++r) {
      const int n = batch * kRows + r;
      params.push_back(Int(n));
      params.push_back(ints[size_t(n * (batch + 1)) % ints.size()]);
      params.push_back(floats[size_t(n * (batch + 2)) % floats.size()]);
      want_i.push_back(params[params.size() - 2]);
      want_f.push_back(params.back());
    }
    EXPECT_EQ(kRows, c.Execute(sql, params));
  }
  auto cur = cc::db::OpenSessionCursor(cc::ado::OpenConnectionString(AdoString()),
                                       "SELECT id, i, f FROM " + q + " ORDER BY id");
  for (size_t n = 0; n < want_i.size(); ++n, cur->MoveNext()) {
    SCOPED_TRACE(n);
    ASSERT_FALSE(cur->Eof());
    const DbValue i = cur->Value(1), f = cur->Value(2);
    ASSERT_EQ(want_i[n].Type == DbType::Null, i.Type == DbType::Null);
    if (want_i[n].Type != DbType::Null) {
      EXPECT_EQ(want_i[n].Int, i.Int);
    }
    ASSERT_EQ(want_f[n].Type == DbType::Null, f.Type == DbType::Null);
    if (want_f[n].Type == DbType::Null) continue;
    if (std::isnan(want_f[n].Float)) {
      EXPECT_TRUE(std::isnan(f.Float));
    } else {
      if (fifteenDigits && std::isfinite(want_f[n].Float)) {
        EXPECT_NEAR(want_f[n].Float, f.Float, 1e-14 * std::fabs(want_f[n].Float));
      } else {
        EXPECT_EQ(want_f[n].Float, f.Float);
      }
      // SQLite keeps a REAL of integral value as an integer: -0 comes back 0.
      if (IsPg()) {
        EXPECT_EQ(std::signbit(want_f[n].Float), std::signbit(f.Float));
      }
    }
  }
  EXPECT_TRUE(cur->Eof());

  // A refused statement of as many parameters: the error names the cause.
  std::string bad = sql;
  bad.replace(bad.find(q), q.size(), cc::db::detail::QuoteName(t + "_absent"));
  std::vector<DbValue> params(size_t(kRows) * 3, Int(1));
  try {
    c.Execute(bad, params);
    ADD_FAILURE() << "an insert into an absent table passed";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("absent"), std::string::npos) << e.what();
  }

  // Parameters found by name without letter case, the first of a name
  // serving every mark of it, also after a parameter took another's name.
  dbx::TSQLConnection dc;
  SetupDbx(dc);
  dc.Open();
  dbx::TSQLQuery query;
  query.SQLConnection = &dc;
  query.setSQL("SELECT :a + :B + :A");
  ASSERT_EQ(2, query.Params.Count());
  query.Params.ParamByName("A").setValue(Int(1));
  query.Params.ParamByName("b").setValue(Int(10));
  query.Open();
  EXPECT_EQ(12, query.Fields(0).AsVariant().Int);
  query.Close();
  dbx::TParam other;
  other.Name = "Z";
  query.Params.ParamByName("b").Assign(other);
  EXPECT_NE(nullptr, query.Params.FindParam("z"));
  EXPECT_EQ(nullptr, query.Params.FindParam("b"));
}

// Declared column types reach both faces as their type codes.
TEST_P(DataAccess, ColumnTypes) {
  ado::Connection c;
  c.Open(AdoString());
  const std::string t = Clean(Table("types"));
  Fresh(c, t,
        "a SMALLINT, b INTEGER, c BIGINT, d DOUBLE PRECISION, e NUMERIC(10,2), f CHAR(1), "
        "g VARCHAR(40), h TEXT, k " + BlobType());
  c.Execute("INSERT INTO " + cc::db::detail::QuoteName(t) +
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {Int(1), Int(2), Int(3), Float(4.5), Float(6.25), Text("Y"), Text("g"), Text("h"), Blob("k")});
  struct Case {
    const char* name;
    int32_t ad;
    int32_t definedSize;  // 0: not checked
    dbx::TFieldType ft;
    int32_t ftSize;
  };
  // NUMERIC(10,2) keeps its scale; CHAR(1) and VARCHAR(40) their widths.
  std::vector<Case> cases = {
      {"a", ado::adSmallInt, 2, dbx::ftSmallint, 0},
      {"b", ado::adInteger, 4, dbx::ftInteger, 0},
      {"c", ado::adBigInt, 8, dbx::ftLargeint, 0},
      {"d", ado::adDouble, 8, dbx::ftFloat, 0},
      {"e", ado::adNumeric, 0, dbx::ftFMTBcd, 2},
      {"f", ado::adChar, 1, dbx::ftFixedChar, 1},
      {"g", ado::adVarChar, 40, dbx::ftString, 40},
      {"h", ado::adLongVarChar, 0, dbx::ftMemo, 0},
      {"k", ado::adLongVarBinary, 0, dbx::ftBlob, 0},
  };
  if (GetParam() == Backend::SqliteOdbc) {
    // The SQLite ODBC driver describes NUMERIC(10,2) as a double, CHAR(n)
    // as VARCHAR(n) and BLOB as VARBINARY with a width: the faces pass on
    // what the driver reports.
    cases[4] = {"e", ado::adDouble, 8, dbx::ftFloat, 0};
    cases[5] = {"f", ado::adVarChar, 1, dbx::ftString, 1};
    cases[8] = {"k", ado::adVarBinary, 0, dbx::ftBlob, 0};
  }
  ado::Recordset rs;
  rs.Open("SELECT * FROM " + cc::db::detail::QuoteName(t), &c, ado::adOpenStatic, ado::adLockReadOnly);
  dbx::TSQLConnection dc;
  SetupDbx(dc);
  dbx::TSQLQuery query;
  query.SQLConnection = &dc;
  query.setSQL("SELECT * FROM " + cc::db::detail::QuoteName(t));
  query.Open();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ado::Field f = rs.GetFields().Item(k.name);
    EXPECT_EQ(k.ad, f.Type());
    if (k.definedSize) {
      EXPECT_EQ(k.definedSize, f.DefinedSize());
    }
    dbx::TField& df = query.FieldByName(k.name);
    EXPECT_EQ(k.ft, df.DataType);
    if (k.ftSize) {
      EXPECT_EQ(k.ftSize, df.Size);
    }
  }
  if (GetParam() != Backend::SqliteOdbc) {
    EXPECT_EQ(2, rs.GetFields().Item("e").NumericScale());
  }
  EXPECT_EQ(6.25, rs.GetFields().Item("e").Value().Type == DbType::Float
                      ? rs.GetFields().Item("e").Value().Float
                      : double(rs.GetFields().Item("e").Value().Int));
}

// Names are found without regard to case (PostgreSQL folds them); a missing
// name raises through FieldByName and Fields.Item, and FindField answers none.
TEST_P(DataAccess, FieldLookupIgnoresCase) {
  ado::Connection c;
  c.Open(AdoString());
  const std::string t = Clean(Table("names"));
  c.Execute("DROP TABLE IF EXISTS " + t);
  c.Execute("CREATE TABLE " + t + " (Uid INTEGER, ShapeType INTEGER)");
  c.Execute("INSERT INTO " + t + " VALUES (?, ?)", {Int(7), Int(5)});
  dbx::TSQLConnection dc;
  SetupDbx(dc);
  dbx::TSQLQuery query;
  query.SQLConnection = &dc;
  query.setSQL("SELECT * FROM " + t);
  query.Open();
  ado::Recordset rs;
  rs.Open("SELECT * FROM " + t, &c);
  for (const char* name : {"UID", "uid", "Uid", "SHAPETYPE", "shapetype"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(nullptr, query.FindField(name));
    EXPECT_NO_THROW(query.FieldByName(name));
    EXPECT_NO_THROW(rs.GetFields().Item(name));
  }
  EXPECT_EQ(7, query.FieldByName("UID").AsVariant().Int);
  EXPECT_EQ(5, rs.GetFields().Item("SHAPETYPE").Value().Int);
  EXPECT_EQ(nullptr, query.FindField("GEOMETRY"));
  EXPECT_THROW(query.FieldByName("GEOMETRY"), DbError);
  EXPECT_THROW(rs.GetFields().Item("GEOMETRY"), DbError);
  EXPECT_THROW(rs.GetFields().Item(2), DbError);
}

// The query runs one way: First at the first row keeps the result, First
// after Next runs the query again and sees rows added meanwhile.
TEST_P(DataAccess, FirstRunsTheQueryAgain) {
  ado::Connection c;
  c.Open(AdoString());
  const std::string t = Clean(Table("first"));
  Fresh(c, t, "id INTEGER");
  c.Execute("INSERT INTO " + t + " VALUES (1)");
  dbx::TSQLConnection dc;
  SetupDbx(dc);
  dbx::TSQLQuery query;
  query.SQLConnection = &dc;
  query.setSQL("SELECT COUNT(*) AS n FROM " + t);
  query.Open();
  EXPECT_TRUE(query.Bof());
  c.Execute("INSERT INTO " + t + " VALUES (2)");
  query.First();  // at Bof: nothing runs
  EXPECT_EQ(1, query.FieldByName("N").AsVariant().Int);
  query.Next();
  EXPECT_TRUE(query.Eof());
  query.First();
  EXPECT_FALSE(query.Eof());
  EXPECT_EQ(2, query.FieldByName("n").AsVariant().Int);
  // The recordset's Requery does the same.
  ado::Recordset rs;
  rs.Open("SELECT COUNT(*) AS n FROM " + t, &c);
  c.Execute("INSERT INTO " + t + " VALUES (3)");
  EXPECT_EQ(2, rs.GetFields().Item("n").Value().Int);
  rs.Requery(-1);
  EXPECT_EQ(3, rs.GetFields().Item("n").Value().Int);
}

// AddNew then Update stores a row, CancelUpdate drops it, an edit of a
// value updates the row by its key; a failed Update raises and keeps the
// pending row, which posts once the clash is mended.
TEST_P(DataAccess, UpdatableRecordset) {
  ado::Connection c;
  c.Open(AdoString());
  const std::string t = Clean(Table("edit"));
  Fresh(c, t, "uid INTEGER PRIMARY KEY, name VARCHAR(20), geometry " + BlobType());
  const std::string src = "SELECT * FROM " + t + " WHERE uid = -1";
  ado::Recordset rs;
  rs.Open(src, &c, ado::adOpenDynamic, ado::adLockOptimistic);
  EXPECT_TRUE(rs.Eof());
  EXPECT_TRUE(rs.Bof());

  rs.AddNew();
  rs.GetFields().Item("UID").setValue(Int(1));
  rs.GetFields().Item("name").setValue(Text("first"));
  rs.GetFields().Item("geometry").AppendChunk(AllBytes(1000));
  rs.GetFields().Item("geometry").AppendChunk(AllBytes(5));
  rs.Update();
  EXPECT_FALSE(rs.EditPending());

  rs.AddNew();
  rs.GetFields().Item("uid").setValue(Int(2));
  rs.CancelUpdate();

  // Uid 1 again: the post fails and the pending row stays.
  rs.AddNew();
  rs.GetFields().Item("uid").setValue(Int(1));
  rs.GetFields().Item("name").setValue(Text("second"));
  EXPECT_THROW(rs.Update(), DbError);
  EXPECT_TRUE(rs.EditPending());
  EXPECT_EQ("second", rs.GetFields().Item("name").Value().Text);
  rs.GetFields().Item("uid").setValue(Int(3));
  EXPECT_NO_THROW(rs.Update());

  ado::Recordset all;
  all.Open("SELECT * FROM " + t + " ORDER BY uid", &c, ado::adOpenStatic, ado::adLockOptimistic);
  ASSERT_FALSE(all.Eof());
  EXPECT_EQ(1, all.GetFields().Item("uid").Value().Int);
  ado::Field g = all.GetFields().Item("GEOMETRY");
  EXPECT_EQ(1005, g.ActualSize());
  // Chunks read the value in pieces, in order.
  std::string got = g.GetChunk(300);
  got += g.GetChunk(300);
  got += g.GetChunk(1000);
  EXPECT_EQ(AllBytes(1000) + AllBytes(5), got);
  EXPECT_EQ("", g.GetChunk(10));
  // Edit the first row in place.
  all.GetFields().Item("name").setValue(Text("renamed"));
  all.Update();
  all.MoveNext();
  ASSERT_FALSE(all.Eof());
  EXPECT_EQ(3, all.GetFields().Item("uid").Value().Int);
  EXPECT_EQ("second", all.GetFields().Item("name").Value().Text);
  all.MoveNext();
  EXPECT_TRUE(all.Eof());

  auto cur = cc::db::OpenSessionCursor(cc::ado::OpenConnectionString(AdoString()),
                                       "SELECT name FROM " + t + " ORDER BY uid");
  std::vector<std::string> names;
  for (; !cur->Eof(); cur->MoveNext()) names.push_back(cur->Value(0).Text);
  EXPECT_EQ((std::vector<std::string>{"renamed", "second"}), names);
}

// Hostile names and values: quotes, semicolons, a statement hidden in a
// value, 1 MB of text, names in several scripts. Values come back byte for
// byte and nothing else runs; a second statement in one call is refused.
TEST_P(DataAccess, HostileNamesAndValues) {
  ado::Connection c;
  c.Open(AdoString());
  const std::vector<std::string> tables = {"t'q\"u;o--te", "Карта_слоя", "Χάρτης", "地図レイヤ", "خريطة"};
  const std::string big(1 << 20, 'x');
  const std::vector<std::string> values = {
      "'); DROP TABLE victim; --", "a\"b'c;d", "\\x00\\'", "Ünïcödé ☃ 𝄞", big, "semi;colon;;", ""};
  c.Execute("DROP TABLE IF EXISTS victim");
  c.Execute("CREATE TABLE victim (x INTEGER)");
  for (const auto& base : tables) {
    const std::string t = base + Clean(Table(""));
    SCOPED_TRACE(t);
    const std::string q = cc::db::detail::QuoteName(t);
    const std::string col = cc::db::detail::QuoteName("név \"" + base + "\"");
    c.Execute("DROP TABLE IF EXISTS " + q);
    c.Execute("CREATE TABLE " + q + " (id INTEGER PRIMARY KEY, " + col + " TEXT)");
    for (size_t i = 0; i < values.size(); ++i)
      c.Execute("INSERT INTO " + q + " (id, " + col + ") VALUES (?, ?)", {Int(int64_t(i)), Text(values[i])});
    ado::Recordset rs;
    rs.Open("SELECT * FROM " + q + " ORDER BY id", &c);
    for (size_t i = 0; i < values.size(); ++i, rs.MoveNext()) {
      ASSERT_FALSE(rs.Eof());
      EXPECT_TRUE(values[i] == rs.GetFields().Item(1).Value().Text) << i;
      EXPECT_EQ("név \"" + base + "\"", rs.GetFields().Item(1).Name());
    }
  }
  // NUL: kept in blobs everywhere, in SQLite text too; PostgreSQL text cannot
  // hold it, and the SQLite ODBC driver reads such a text back cut at the
  // NUL: there the write is refused with a message, never cut short.
  const std::string t = Clean(Table("nul"));
  Fresh(c, t, "id INTEGER PRIMARY KEY, s TEXT, b " + BlobType());
  const std::string nul("a\0b\0", 4);
  c.Execute("INSERT INTO " + t + " (id, b) VALUES (?, ?)", {Int(1), Blob(nul)});
  if (IsPg() || GetParam() == Backend::SqliteOdbc) {
    EXPECT_THROW(c.Execute("UPDATE " + t + " SET s = ? WHERE id = 1", {Text(nul)}), DbError);
  } else {
    c.Execute("UPDATE " + t + " SET s = ? WHERE id = 1", {Text(nul)});
  }
  ado::Recordset rs;
  rs.Open("SELECT * FROM " + t, &c);
  EXPECT_TRUE(nul == rs.GetFields().Item("b").Value().Text);
  if (!IsPg() && GetParam() != Backend::SqliteOdbc) {
    EXPECT_TRUE(nul == rs.GetFields().Item("s").Value().Text);
  }

  // One statement per call.
  EXPECT_THROW(c.Execute("SELECT 1; DROP TABLE victim"), DbError);
  EXPECT_THROW(c.Execute("INSERT INTO victim VALUES (?); DROP TABLE victim", {Int(1)}), DbError);
  EXPECT_NO_THROW(c.Execute("INSERT INTO victim VALUES (?);  -- trailing", {Int(1)}));
  ado::Recordset v;
  v.Open("SELECT COUNT(*) AS n FROM victim", &c);
  EXPECT_EQ(1, v.GetFields().Item("n").Value().Int);
}

// Transactions: a rolled back unit leaves nothing; on PostgreSQL a commit
// of a transaction that failed reports the failure instead of passing for
// a stored change.
TEST_P(DataAccess, TransactionsRollBackAndReportFailedCommit) {
  ado::Connection c;
  c.Open(AdoString());
  const std::string t = Clean(Table("tx"));
  Fresh(c, t, "id INTEGER PRIMARY KEY");
  c.BeginTrans();
  c.Execute("INSERT INTO " + t + " VALUES (?)", {Int(1)});
  c.RollbackTrans();
  c.BeginTrans();
  c.Execute("INSERT INTO " + t + " VALUES (?)", {Int(2)});
  EXPECT_THROW(c.Execute("INSERT INTO " + t + " VALUES (?)", {Int(2)}), DbError);
  if (IsPg()) {
    EXPECT_THROW(c.CommitTrans(), DbError);
  } else {
    c.CommitTrans();
  }
  ado::Recordset rs;
  rs.Open("SELECT COUNT(*) AS n FROM " + t, &c);
  EXPECT_EQ(IsPg() ? 0 : 1, rs.GetFields().Item("n").Value().Int);
}

// Two results are the same: columns (names and kinds) and every value.
void ExpectSameRows(const cc::db::DbResult& want, cc::db::DbRows& rows) {
  ASSERT_EQ(want.Columns.size(), rows.Columns().size());
  size_t n = 0;
  while (rows.Next()) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, want.Rows.size());
    const auto& got = rows.Row();
    ASSERT_EQ(want.Rows[n].size(), got.size());
    for (size_t c = 0; c < got.size(); ++c) {
      EXPECT_EQ(want.Rows[n][c].Type, got[c].Type) << c;
      EXPECT_EQ(want.Rows[n][c].Int, got[c].Int) << c;
      EXPECT_EQ(want.Rows[n][c].Text, got[c].Text) << c;
      if (!std::isnan(want.Rows[n][c].Float)) {
        EXPECT_EQ(want.Rows[n][c].Float, got[c].Float) << c;
      }
    }
    ++n;
  }
  EXPECT_EQ(want.Rows.size(), n);
  EXPECT_FALSE(rows.Next());  // stays at the end
  for (size_t c = 0; c < want.Columns.size(); ++c) {
    EXPECT_EQ(want.Columns[c].Name, rows.Columns()[c].Name);
    EXPECT_EQ(want.Columns[c].Kind, rows.Columns()[c].Kind) << want.Columns[c].Name;
  }
}

// Rows read one at a time are the rows of the whole result, with their
// columns; an early query answers as the plain one, also when another
// statement comes between.
TEST_P(DataAccess, RowsOneAtATimeEqualTheWholeResult) {
  ado::Connection c;
  c.Open(AdoString());
  const std::string t = Clean(Table("rows"));
  Fresh(c, t, "id INTEGER PRIMARY KEY, i BIGINT, f DOUBLE PRECISION, s VARCHAR(20), b " + BlobType());
  c.BeginTrans();
  constexpr int kRows = 2500;
  for (int n = 0; n < kRows; ++n) {
    c.Execute("INSERT INTO " + t + " (id, i, f, s, b) VALUES (?, ?, ?, ?, ?)",
              {Int(n), n % 7 ? Int(int64_t(n) * 1000003) : DbValue{}, Float(n / 3.0),
               n % 5 ? Text("r'" + std::to_string(n) + "\xc3\xa9") : DbValue{},
               n % 3 ? Blob(AllBytes(size_t(n % 300))) : DbValue{}});
  }
  c.CommitTrans();
  cc::db::DbSession& s = c.Session();
  const std::string all = "SELECT id, i, f, s, b, i * 2 AS twice FROM " + t + " WHERE id >= ? ORDER BY id";
  const cc::db::DbResult want = s.Query(all, {Int(0)});
  ASSERT_EQ(size_t(kRows), want.Rows.size());
  {
    auto rows = s.Rows(all, {Int(0)});
    ExpectSameRows(want, *rows);
  }
  {
    auto rows = s.Rows(all, {Int(kRows)});  // none
    EXPECT_FALSE(rows->Next());
    EXPECT_TRUE(rows->Row().empty());
  }
  {
    // Other statements run while rows are open.
    auto rows = s.Rows(all, {Int(0)});
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(1, s.Query("SELECT COUNT(*) FROM " + t + " WHERE id = ?", {Int(5)}).Rows.at(0).at(0).Int);
    EXPECT_EQ(0, rows->Row()[0].Int);
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(1, rows->Row()[0].Int);
    // Where the whole result is at hand, its size and last row are known.
    cc::db::DbValue last;
    if (rows->Size() >= 0) {
      EXPECT_EQ(kRows, rows->Size());
    }
    if (rows->LastValue(0, last)) {
      EXPECT_EQ(kRows - 1, last.Int);
    }
  }
  // Asked for early: the same rows; the same when another statement came
  // first (the early answer is dropped and the query runs again).
  const std::string page = "SELECT id, i, f, s, b, i * 2 AS twice FROM " + t + " WHERE id > ? ORDER BY id LIMIT 100";
  s.Prefetch(page, {Int(1000)});
  const cc::db::DbResult plain = s.Query(page, {Int(1000)});
  ASSERT_EQ(100u, plain.Rows.size());
  s.Prefetch(page, {Int(1000)});
  ExpectSameRows(plain, *s.Rows(page, {Int(1000)}));
  s.Prefetch(page, {Int(1000)});
  c.Execute("UPDATE " + t + " SET s = ? WHERE id = ?", {Text("changed"), Int(1001)});
  const cc::db::DbResult changed = s.Query(page, {Int(1000)});
  EXPECT_EQ("changed", changed.Rows.at(0).at(3).Text);
  s.Prefetch(page, {Int(1000)});
  {
    // Asked for something else: that, not the early rows.
    auto other = s.Rows(page, {Int(999)});
    ASSERT_TRUE(other->Next());
    EXPECT_EQ(1000, other->Row()[0].Int);
  }
  ExpectSameRows(changed, *s.Rows(page, {Int(1000)}));
  // A transaction after an early query commits as usual.
  s.Prefetch(page, {Int(0)});
  c.BeginTrans();
  c.Execute("DELETE FROM " + t + " WHERE id = ?", {Int(1)});
  c.CommitTrans();
  EXPECT_EQ(0u, s.Query("SELECT id FROM " + t + " WHERE id = ?", {Int(1)}).Rows.size());
}

// Rows of every column type come as the whole result gives them: the
// binary forms PostgreSQL sends for rows read one at a time read as the
// text forms do (dates before year 1, infinities, fractions of seconds,
// a REAL's shortest digits, padded CHAR, bytes of every value), and types
// without such a form keep their text.
TEST_P(DataAccess, RowsOfEveryColumnTypeEqualTheWholeResult) {
  if (!IsPg()) GTEST_SKIP() << "the forms of PostgreSQL's own types";
  ado::Connection c;
  c.Open(AdoString());
  cc::db::DbSession& s = c.Session();
  struct Case {
    const char* type;
    std::vector<const char*> literals;
  };
  const std::vector<Case> cases = {
      {"BOOLEAN", {"true", "false"}},
      {"SMALLINT", {"-32768", "32767", "0"}},
      {"INTEGER", {"-2147483648", "2147483647"}},
      {"BIGINT", {"-9223372036854775808", "9223372036854775807"}},
      {"REAL", {"1.1", "-3.4e38", "1e-45", "'NaN'", "'-Infinity'", "16777217"}},
      {"DOUBLE PRECISION", {"0.1", "-0.0", "1.7976931348623157e308", "'Infinity'", "5e-324"}},
      {"CHAR(5)", {"'ab'", "'abcde'"}},
      {"VARCHAR(8)", {"'\xc3\xa9t\xc3\xa9'", "''"}},
      {"TEXT", {"'line\nbreak'", "'x'"}},
      {"BYTEA", {"'\\x00ff10'", "''"}},
      {"DATE", {"'2000-01-01'", "'1999-12-31'", "'2000-02-29'", "'0044-03-15 BC'", "'0001-01-01'",
                "'9999-12-31'", "'20000-01-01'", "'infinity'", "'-infinity'", "'4713-01-01 BC'"}},
      {"TIME", {"'00:00:00'", "'23:59:59.999999'", "'12:00:00.5'", "'24:00:00'", "'01:02:03.000010'"}},
      {"TIMESTAMP", {"'2020-02-29 23:59:59.5'", "'1999-12-31 23:59:59.999999'", "'2000-01-01 00:00:00'",
                     "'1900-03-01 12:00:00.25'", "'0001-01-01 00:00:00 BC'", "'infinity'", "'-infinity'",
                     "'1970-01-01 00:00:00.000001'", "'294276-12-31 23:59:59'"}},
      {"NUMERIC(12,3)", {"1.5", "-0.001"}},
      {"TIMESTAMPTZ", {"'2020-06-01 12:00:00+02'"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.type);
    std::string sql = "SELECT n, v FROM (VALUES ";
    for (size_t i = 0; i < k.literals.size(); ++i)
      sql += (i ? ", (" : "(") + std::to_string(i) + ", CAST(" + k.literals[i] + " AS " + k.type + "))";
    sql += ", (" + std::to_string(k.literals.size()) + ", CAST(NULL AS " + k.type + "))) AS t(n, v) WHERE n >= ? ORDER BY n";
    const cc::db::DbResult want = s.Query(sql, {Int(0)});
    ASSERT_EQ(k.literals.size() + 1, want.Rows.size());
    auto rows = s.Rows(sql, {Int(0)});
    ExpectSameRows(want, *rows);
  }
  // A few forms as they must read, whichever way they came.
  const cc::db::DbResult r =
      s.Query("SELECT CAST('0044-03-15 BC' AS DATE), CAST('2020-02-29 23:59:59.5' AS TIMESTAMP), "
              "CAST(1.1 AS REAL), CAST('12:00:00.5' AS TIME) WHERE 1 = ?", {Int(1)});
  auto rows = s.Rows("SELECT CAST('0044-03-15 BC' AS DATE), CAST('2020-02-29 23:59:59.5' AS TIMESTAMP), "
                     "CAST(1.1 AS REAL), CAST('12:00:00.5' AS TIME) WHERE 1 = ?", {Int(1)});
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ("0044-03-15 BC", rows->Row()[0].Text);
  EXPECT_EQ("2020-02-29 23:59:59.5", rows->Row()[1].Text);
  EXPECT_EQ(1.1, rows->Row()[2].Float);
  EXPECT_EQ("12:00:00.5", rows->Row()[3].Text);
  EXPECT_EQ(r.Rows.at(0).at(0).Text, rows->Row()[0].Text);

  // A table made again with a column of another type under the same
  // statement: its rows as the whole result gives them, also when asked
  // for early.
  const std::string t = Clean(Table("forms"));
  const std::string all = "SELECT * FROM " + t + " WHERE id >= ? ORDER BY id";
  for (const char* type : {"DOUBLE PRECISION", "NUMERIC(12,3)", "TIMESTAMPTZ", "DATE", "NUMERIC(12,3)"}) {
    SCOPED_TRACE(type);
    Fresh(c, t, std::string("id INTEGER, v ") + type);
    c.Execute("INSERT INTO " + t + " (id, v) VALUES (1, CAST(? AS " + type + "))",
              {Text(std::string(type).find("DATE") == 0 || std::string(type) == "TIMESTAMPTZ" ? "2001-02-03" : "2.5")});
    const cc::db::DbResult want = s.Query(all, {Int(0)});
    ExpectSameRows(want, *s.Rows(all, {Int(0)}));
    s.Prefetch(all, {Int(0)});
    ExpectSameRows(want, *s.Rows(all, {Int(0)}));
  }
}

// Rows streamed with values for the statement's marks (PostgreSQL writes
// them into its COPY as literals) are the rows the bound statement gives:
// texts with quotes, backslashes, marks and comments of SQL, other
// scripts, a very long one; integers at their bounds, floats at theirs,
// Nulls; a mark beside a minus sign or a quoted '?'. A text with a NUL is
// refused, as a bound one is.
TEST_P(DataAccess, StreamedRowsWithValuesAreTheBoundOnes) {
  if (!IsPg()) GTEST_SKIP() << "values written into the statement: PostgreSQL only";
  ado::Connection c;
  c.Open(AdoString());
  cc::db::DbSession& s = c.Session();
  const std::string t = Clean(Table("streamed"));
  Fresh(c, t, "id INTEGER, s TEXT, f DOUBLE PRECISION, n BIGINT");
  const std::string longText = std::string(200000, 'x') + "'\\";
  const std::vector<std::string> texts = {"it's", "back\\slash", "\\'", "'; DROP TABLE " + t + "; --",
                                          "E'x'", "$1", "?", "\xC3\x84rger", "\xE6\x97\xA5\xE6\x9C\xAC",
                                          "a%b_c", longText, "\\x41", "", "/* c */", "$$q$$"};
  for (size_t i = 0; i < texts.size(); ++i)
    c.Execute("INSERT INTO " + t + " (id, s, f, n) VALUES (?, ?, ?, ?)",
              {Int(int64_t(i)), Text(texts[i]), Float(double(i) - 5.5), Int(int64_t(i) - 7)});
  c.Execute("INSERT INTO " + t + " (id) VALUES (?)", {Int(99)});
  struct Case {
    std::string sql;
    std::vector<DbValue> values;
  };
  std::vector<Case> cases;
  for (const std::string& x : texts) cases.push_back({"SELECT id, s FROM " + t + " WHERE s = ? ORDER BY id", {Text(x)}});
  for (const char* pattern : {"%'%", "back\\\\%", "%\\\\%", "%\\%", "\xC3\x84%", "_", "%$%", "%?%"})
    cases.push_back({"SELECT id FROM " + t + " WHERE NOT s LIKE ? ORDER BY id", {Text(pattern)}});
  cases.push_back({"SELECT id FROM " + t + " WHERE s LIKE ? ORDER BY id", {Text(std::string(200000, 'x') + "'%")}});
  cases.push_back({"SELECT id, ? FROM " + t + " WHERE s <> '?' AND n > -? ORDER BY id", {Text("a'b"), Int(-5)}});
  for (int64_t n : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), int64_t(-3), int64_t(0)})
    cases.push_back({"SELECT id FROM " + t + " WHERE n >= ? ORDER BY id", {Int(n)}});
  for (double f : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), -0.0, 5e-324, 0.1, -2.5, 1.7976931348623157e308})
    cases.push_back({"SELECT id, ? FROM " + t + " WHERE f < ? ORDER BY id", {Float(f), Float(f)}});
  cases.push_back({"SELECT id FROM " + t + " WHERE s IS NOT DISTINCT FROM ? ORDER BY id", {DbValue{}}});
  cases.push_back({"SELECT id FROM " + t + " WHERE COALESCE(s, ?) = ? ORDER BY id", {Text("none"), Text("none")}});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql.substr(0, 120));
    SCOPED_TRACE(k.values.at(0).Text.substr(0, 40));
    const cc::db::DbResult want = s.Query(k.sql, k.values);
    auto rows = s.StreamWith(k.sql, k.values);
    ASSERT_NE(nullptr, rows);
    ExpectSameRows(want, *rows);
  }
  EXPECT_EQ(int64_t(texts.size() + 1), s.Query("SELECT COUNT(*) FROM " + t).Rows.at(0).at(0).Int);
  EXPECT_THROW(s.StreamWith("SELECT id FROM " + t + " WHERE s = ?", {Text(std::string("a\0b", 3))}), DbError);
  EXPECT_EQ(1u, s.Query("SELECT id FROM " + t + " WHERE s = ?", {Text("it's")}).Rows.size());  // the session goes on
}

// Rows written in bulk are stored as INSERT stores them, value for value,
// also where the fast path cannot take a value (an integer for a float
// column, a float for an integer column, a date text of another form), and
// a row the database refuses is refused in bulk too.
TEST_P(DataAccess, BulkInsertStoresWhatInsertStores) {
  ado::Connection c;
  c.Open(AdoString());
  const std::string columns =
      "id INTEGER PRIMARY KEY, s2 SMALLINT, i4 INTEGER, i8 BIGINT, f DOUBLE PRECISION, "
      "v VARCHAR(8), ch CHAR(1), t TEXT, b " + BlobType() + ", d TIMESTAMP";
  const std::string a = Clean(Table("plain")), b = Clean(Table("bulk"));
  Fresh(c, a, columns);
  Fresh(c, b, columns);
  const std::vector<std::string> names = {"id", "s2", "i4", "i8", "f", "v", "ch", "t", "b", "d"};
  using Row = std::vector<DbValue>;
  std::vector<Row> rows = {
      {Int(1), Int(-32768), Int(INT32_MIN), Int(INT64_MIN), Float(-0.0), Text("8 chars!"), Text("Y"),
       Text("it's \xe2\x82\xac"), Blob(AllBytes(256)), Text("2020-02-29")},
      {Int(2), Int(32767), Int(INT32_MAX), Int(INT64_MAX), Float(1e-300), Text(""), Text("N"), Text(""),
       Blob(""), Text("2020-02-29 13:14:15")},
      {Int(3), DbValue{}, DbValue{}, DbValue{}, DbValue{}, DbValue{}, DbValue{}, DbValue{}, DbValue{},
       DbValue{}},
      {Int(4), Int(7), Int(8), Int(9), Int(123456789), Text("short"), Text("Y"), Text("x"),
       Blob(std::string(1, '\0')), Text("1999-12-31T23:59:59.999999")},
      {Int(5), Int(1), Float(2.5), Int(3), Float(1.0 / 3), Text("a"), Text("N"), Text("y"), Blob("z"),
       Text("1900-01-01 00:00:00.5")},
      {Int(6), Int(1), Int(2), Int(3), Float(4), Text("b"), Text("Y"), Text("z"), Blob("w"),
       Text("2001-01-01 00:00:00")},
  };
  for (int n = 7; n < 3000; ++n)
    rows.push_back({Int(n), Int(n % 300), Int(n * 7), Int(int64_t(n) << 33), Float(n * 0.1),
                    Text(std::to_string(n)), Text(n % 2 ? "Y" : "N"), Text("row " + std::to_string(n)),
                    Blob(AllBytes(size_t(n % 50))), Text("2024-0" + std::to_string(1 + n % 9) + "-1" +
                                                          std::to_string(n % 10) + " 0" +
                                                          std::to_string(n % 10) + ":30:00")});
  cc::db::DbSession& s = c.Session();
  const std::string insert = cc::db::detail::InsertStatement(a, names);
  c.BeginTrans();
  for (const Row& r : rows) s.Execute(insert, r);
  c.CommitTrans();
  {
    // Over ODBC rows go one INSERT at a time: a transaction of the
    // caller's spares a disk sync per row (SQLite and PostgreSQL make
    // their own or need none).
    const bool odbc = GetParam() == Backend::SqliteOdbc;
    if (odbc) c.BeginTrans();
    auto bulk = s.BulkInsert(b, names);
    for (Row r : rows) bulk->Add(std::move(r));
    bulk->Finish();
    if (odbc) c.CommitTrans();
  }
  const std::string order = " ORDER BY id";
  const cc::db::DbResult want = s.Query("SELECT * FROM " + a + order);
  ASSERT_EQ(rows.size(), want.Rows.size());
  auto got = s.Rows("SELECT * FROM " + b + order);
  ExpectSameRows(want, *got);
  got.reset();

  // Refused alike: a text too long for its column (PostgreSQL; SQLite
  // keeps it), an integer out of the column's range (PostgreSQL), a
  // duplicate key (both).
  std::vector<Row> refused = {{Int(1), Int(0), Int(0), Int(0), Float(0), Text("x"), Text("Y"), Text(""),
                               Blob(""), DbValue{}}};
  if (IsPg()) {
    refused.push_back({Int(9001), Int(0), Int(0), Int(0), Float(0), Text("123456789"), Text("Y"),
                       Text(""), Blob(""), DbValue{}});
    refused.push_back({Int(9002), Int(40000), Int(0), Int(0), Float(0), Text("x"), Text("Y"), Text(""),
                       Blob(""), DbValue{}});
  }
  for (const Row& r : refused) {
    SCOPED_TRACE(r[0].Int);
    EXPECT_THROW(s.Execute(insert, r), DbError);
    EXPECT_THROW(
        {
          auto bulk = s.BulkInsert(b, names);
          bulk->Add(Row(r));
          bulk->Finish();
        },
        DbError);
  }
  EXPECT_EQ(int64_t(rows.size()), s.Query("SELECT COUNT(*) FROM " + b).Rows.at(0).at(0).Int);
}

// Two tables filled row by row in one transaction, with batches that go to
// the server while the next ones are made: every row lands, in order; a
// batch the server refuses is reported (at a later Add or at Finish), the
// rollback leaves the tables as they were, and the session goes on.
TEST_P(DataAccess, BulkInsertOfTwoTablesInBatchesReportsALateRefusal) {
  if (!IsPg()) GTEST_SKIP() << "batches sent ahead: PostgreSQL only";
  ado::Connection c;
  c.Open(AdoString());
  const std::string a = Clean(Table("geo")), b = Clean(Table("fea"));
  Fresh(c, a, "id INTEGER PRIMARY KEY, pad TEXT");
  Fresh(c, b, "id INTEGER PRIMARY KEY, x DOUBLE PRECISION");
  cc::db::DbSession& s = c.Session();
  const std::string pad(200, 'p');  // about 3 MB per table: several batches each
  const int n = 15000;
  for (bool refuse : {true, false}) {
    SCOPED_TRACE(refuse);
    c.BeginTrans();
    bool thrown = false;
    try {
      auto ga = s.BulkInsert(a, {"id", "pad"});
      auto fb = s.BulkInsert(b, {"id", "x"});
      for (int i = 1; i <= n; ++i) {
        // The refused row is early, in the first batch of the first table.
        ga->Add({Int(refuse && i == 10 ? 1 : i), Text(pad)});
        fb->Add({Int(i), Float(i * 0.5)});
      }
      ga->Finish();
      fb->Finish();
      c.CommitTrans();
    } catch (const DbError&) {
      thrown = true;
      c.RollbackTrans();
    }
    EXPECT_EQ(refuse, thrown);
    const int64_t want = refuse ? 0 : n;
    EXPECT_EQ(want, s.Query("SELECT COUNT(*) FROM " + a).Rows.at(0).at(0).Int);
    EXPECT_EQ(want, s.Query("SELECT COUNT(*) FROM " + b).Rows.at(0).at(0).Int);
  }
  const cc::db::DbResult sum = s.Query("SELECT SUM(id), SUM(x), MIN(id), MAX(id) FROM " + b);
  EXPECT_EQ(int64_t(n) * (n + 1) / 2, sum.Rows[0][0].Int);
  EXPECT_DOUBLE_EQ(double(n) * (n + 1) / 4, sum.Rows[0][1].Float);
  EXPECT_EQ(1, sum.Rows[0][2].Int);
  EXPECT_EQ(n, sum.Rows[0][3].Int);
}

INSTANTIATE_TEST_SUITE_P(Backends, DataAccess,
                         testing::Values(Backend::Sqlite, Backend::SqliteOdbc, Backend::Postgres),
                         BackendName);

// Connection strings lead to their driver; unknown providers are refused.
TEST(DataAccessRouting, ConnectionStrings) {
  struct Case {
    const char* cs;
    cc::db::DbDriver driver;
    const char* detail;  // SQLite path, ODBC string, or a libpq keyword=value
  };
  const Case cases[] = {
      {"Provider=SQLite;Data Source=a.sqlite", cc::db::DbDriver::Sqlite, "/base/a.sqlite"},
      {"provider = sqlite ; data source = /abs/b.db ", cc::db::DbDriver::Sqlite, "/abs/b.db"},
      {"Provider=SQLite;Data Source=\"x;y.db\"", cc::db::DbDriver::Sqlite, "/base/x;y.db"},
      {"Provider=MSDASQL;DSN=maps", cc::db::DbDriver::Odbc, "DSN=maps;"},
      {"Driver=/lib/d.so;Database={a;b}", cc::db::DbDriver::Odbc, "Driver=/lib/d.so;Database={a;b};"},
      {"Provider=PostgreSQL;Host=127.0.0.1;Port=5999;Database=gis", cc::db::DbDriver::Postgres,
       "port=5999"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cs);
    const auto t = ado::RouteConnectionString(k.cs, {}, {}, "/base");
    EXPECT_EQ(k.driver, t.Driver);
    switch (t.Driver) {
      case cc::db::DbDriver::Sqlite: EXPECT_EQ(k.detail, t.Path); break;
      case cc::db::DbDriver::Odbc: EXPECT_EQ(k.detail, t.OdbcString); break;
      case cc::db::DbDriver::Postgres: {
        bool found = false;
        for (auto& [kk, v] : t.PgKeywords) found |= (kk + "=" + v) == k.detail;
        EXPECT_TRUE(found);
        break;
      }
    }
  }
  // The SQLite file a string opens, as it names it, for whoever checks it.
  EXPECT_EQ("a.sqlite", ado::RouteConnectionString("Provider=SQLite;Database=a.sqlite", {}, {}).SqliteFile);
  EXPECT_EQ("b.db", ado::RouteConnectionString("Driver=SQLite3;Database=b.db", {}, {}).SqliteFile);
  EXPECT_EQ("", ado::RouteConnectionString("Driver=PostgreSQL;Database=gis", {}, {}).SqliteFile);
  // An item named twice, or under two names of one meaning, has no one
  // reading: refused.
  for (const char* bad : {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb",
                          "Provider=SQLOLEDB;Data Source=srv", "Provider=SQLite", "Data Source=x",
                          "Provider=SQLite;Data Source=/any/x.sqlite;Data Source=a.sqlite",
                          "Provider=SQLite;data source=a.sqlite;DATA SOURCE=a.sqlite",
                          "Provider=SQLite;Database=/any/x.sqlite;Data Source=a.sqlite",
                          "Provider=SQLite;Provider=PostgreSQL;Data Source=a.sqlite",
                          "Provider=PostgreSQL;Host=a;Server=b;Database=gis",
                          "Driver=SQLite3;Database=a.db;Database=b.db"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ado::RouteConnectionString(bad, {}, {}), DbError);
  }
  dbx::TSQLConnection dc;
  dc.DriverName = "Oracle";
  EXPECT_THROW(dc.Open(), DbError);
}

// A SQLite database is input: a value past the cap is refused (made by a
// view or read from the file), a statement that would never end stops at
// the bound of its work, and the thread's stop test (a busy viewer's Esc)
// stops a statement that reads, never one that writes. Each error says why.
TEST(DataAccessSqliteBounds, HugeValuesEndlessStatementsAndTheStopTest) {
  auto s = cc::db::OpenSqliteSession(":memory:");
  auto message = [&](const std::string& sql) -> std::string {
    try {
      s->Query(sql);
    } catch (const DbError& e) {
      return e.what();
    }
    return "no error";
  };
  EXPECT_NE(std::string::npos, message("SELECT zeroblob(900000000)").find("too big"));
  EXPECT_NE(std::string::npos, message("SELECT length(replace(hex(zeroblob(100000000)), '0', 'xx'))").find("too big"));
  // Values up to the cap pass.
  EXPECT_EQ(s->Query("SELECT length(zeroblob(1000000))").Rows.at(0).at(0).Int, 1000000);

  const std::string endless =
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r WHERE n = 0";
  const int64_t old = cc::db::SetSqliteStepBound(int64_t(50) << 20);
  EXPECT_NE(std::string::npos, message(endless).find("past the work")) << message(endless);
  // Rows one at a time are bounded per row.
  {
    auto rows = s->Rows(endless);
    EXPECT_THROW(rows->Next(), DbError);
  }
  cc::db::SetSqliteStepBound(old);

  int asked = 0;
  const cc::db::StopTest before = cc::db::SetThreadStopTest([&] { return ++asked >= 3; });
  EXPECT_NE(std::string::npos, message(endless).find("stopped by the user"));
  EXPECT_GE(asked, 3);
  // A write runs to its end.
  s->Execute("CREATE TABLE t (n INTEGER)");
  asked = 0;
  EXPECT_EQ(100000, s->Execute("INSERT INTO t WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r "
                               "WHERE n < 100000) SELECT n FROM r"));
  // Another thread's statements are not this thread's to stop.
  std::thread other([&] {
    asked = 0;
    EXPECT_EQ(s->Query("SELECT COUNT(*) FROM t AS a, t AS b WHERE a.n < 30").Rows.at(0).at(0).Int, 2900000);
  });
  other.join();
  cc::db::SetThreadStopTest(before);
  EXPECT_EQ(s->Query("SELECT COUNT(*) FROM t AS a, t AS b WHERE a.n < 30").Rows.at(0).at(0).Int, 2900000);
}

// :NAME marks become parameters outside quotes; casts and quoted colons
// stay text.
TEST(DataAccessRouting, QueryParameterMarks) {
  dbx::TSQLQuery q;
  q.setSQL("SELECT ':NOT', x::text FROM t WHERE a = :A AND b = :b_2 AND c = :A -- :C");
  ASSERT_EQ(2, q.Params.Count());
  EXPECT_EQ("A", q.Params.Items(0).Name);
  EXPECT_EQ("b_2", q.Params.Items(1).Name);
  EXPECT_EQ(nullptr, q.Params.FindParam("NOT"));
  EXPECT_THROW(q.Params.ParamByName("C"), DbError);
  // Block comments and bracketed or back-quoted names hide their colons
  // too, as the drivers' own scan of the '?' marks skips them.
  q.setSQL("SELECT [a:b], `c:d` FROM t /* :NOTE */ WHERE x = :X");
  ASSERT_EQ(1, q.Params.Count());
  EXPECT_EQ("X", q.Params.Items(0).Name);
}

// Where the '?' marks are, per engine's quoting: each case gives the
// statement, the offsets of its marks under the generic and under
// PostgreSQL's rules (or a throw, written as {-1}).
TEST(DataAccessRouting, ParameterMarksPerSyntax) {
  using cc::db::detail::SqlSyntax;
  struct Case {
    const char* sql;
    std::vector<int> generic, pg;
  };
  const std::vector<Case> cases = {
      {"SELECT ? , '?' , \"?\"", {7}, {7}},
      // A backslash is an ordinary character in a standard text.
      {R"(SELECT 'a\' , ?)", {14}, {14}},
      // An escape string: \' keeps the text open, '' too.
      {R"(SELECT E'it\'s ?' , ?)", {-1}, {20}},
      {R"(SELECT e'x\\' , ?)", {16}, {16}},
      {R"(SELECT E'a''?\n' , ?)", {19}, {19}},
      // "E" ending a longer word is no escape-string prefix.
      {R"(SELECT 1 AS typE'a\' , ?)", {23}, {23}},
      // Dollar quotes, with and without a tag; a different tag inside.
      {"SELECT $$ ? ' $$ , ?", {-1}, {19}},
      {"SELECT $f$ ? $$ ? $f$ , ?", {11, 16, 24}, {24}},
      {"SELECT $f$ ? $g$", {11}, {-1}},
      // $1 and a '$' inside a word are not quotes.
      {"SELECT $1 , a$b$ , ?", {19}, {19}},
      // Names with '?' inside.
      {R"(SELECT "a?b" , "c""?" FROM t WHERE x = ?)", {39}, {39}},
      // Comments, nested ones on PostgreSQL.
      {"SELECT ? -- ?\n , ?", {7, 17}, {7, 17}},
      {"SELECT /* ? /* ? */ ? */ ?", {20, 25}, {25}},
      // Brackets and back quotes quote names elsewhere, not on PostgreSQL
      // (an array subscript, an operator).
      {"SELECT a[?] , `?`", {}, {9, 15}},
      {"SELECT '?", {-1}, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    for (SqlSyntax syntax : {SqlSyntax::Generic, SqlSyntax::Postgres}) {
      const std::vector<int>& want = syntax == SqlSyntax::Generic ? c.generic : c.pg;
      if (want == std::vector<int>{-1}) {
        EXPECT_THROW(cc::db::detail::ParameterMarksWhole(c.sql, syntax), DbError);
        continue;
      }
      std::vector<int> got;
      for (size_t at : cc::db::detail::ParameterMarksWhole(c.sql, syntax)) got.push_back(int(at));
      EXPECT_EQ(want, got) << (syntax == SqlSyntax::Generic ? "generic" : "postgres");
    }
  }
  // A ';' inside a dollar-quoted body does not end the statement.
  size_t end = 0;
  EXPECT_TRUE(cc::db::detail::ParameterMarks("DO $$ BEGIN; END $$; -- ?", &end, SqlSyntax::Postgres).empty());
  EXPECT_EQ(19u, end);
  EXPECT_THROW(cc::db::detail::ParameterMarks("SELECT E'\\';' ; SELECT 1", nullptr, SqlSyntax::Postgres), DbError);
  // Comments go, quoted pieces stay as they are.
  EXPECT_EQ("SELECT   $$--x$$, E'/*\\''  ",
            cc::db::detail::WithoutComments("SELECT /* a /* b */ c */ $$--x$$, E'/*\\'' --?", SqlSyntax::Postgres));
}

// The same on a real server, through libpq and through the PostgreSQL
// ODBC driver: the values land where the marks are.
TEST(DataAccessRouting, PostgresQuotingKeepsMarksInPlace) {
  test_support::PgServer* pg = nullptr;
  CC_PG_SERVER_OR_SKIP(pg);
  const std::string sql =
      "SELECT E'it\\'s ?' || $$ ? $$ || $t$ $$ ? $t$ || \"x?\" /* ? /* ? */ ? */ || ? FROM "
      "(SELECT 'v' AS \"x?\") AS s";
  const std::string want = "it's ? ?  $$ ? v!";
  std::vector<std::string> strings = {"Provider=PostgreSQL;Host=" + pg->Host() + ";Port=" + std::to_string(pg->Port()) +
                                      ";Database=" + pg->Database() + ";User ID=" + pg->User()};
  const char* odbc = "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so";
  if (std::filesystem::exists(odbc))
    strings.push_back(std::string("Driver=") + odbc + ";Server=" + pg->Host() + ";Port=" +
                      std::to_string(pg->Port()) + ";Database=" + pg->Database() + ";Uid=" + pg->User());
  else
    std::cout << "no PostgreSQL ODBC driver at " << odbc << ": libpq only\n";
  for (const std::string& cs : strings) {
    SCOPED_TRACE(cs);
    auto session = ado::OpenConnectionString(cs);
    cc::db::DbResult r = session->Query(sql, {Text("!")});
    ASSERT_EQ(1u, r.Rows.size());
    EXPECT_EQ(want, r.Rows[0][0].Text);
  }
}

}  // namespace

namespace {

// Run only as the child of the test below: starts the test server, says
// where it is, and dies without any clean-up of its own.
TEST(PgServerHelper, DISABLED_StartThenCrash) {
  const char* out = std::getenv("CC_PG_CRASH_OUT");
  if (!out) GTEST_SKIP() << "run by PgServerFixture only";
  auto* pg = test_support::PgServer::Shared();
  if (!pg) std::_Exit(3);
  {
    std::ofstream f(out);
    f << pg->Port() << " " << pg->Dir() << "\n";
  }
  std::abort();
}

// Run only as the child of the test below: a test that needs the server.
TEST(PgServerHelper, DISABLED_NeedsServer) {
  test_support::PgServer* pg = nullptr;
  CC_PG_SERVER_OR_SKIP(pg);
}

// Where PostgreSQL cannot start, a test that needs it says so in one line
// and skips; in CI (CI=true) it fails, so a missing install step shows.
TEST(PgServerFixture, MissingServerFailsInCi) {
  const std::string out = (std::filesystem::temp_directory_path() /
                           ("cc-pg-missing-" + std::to_string(::getpid()) + ".txt")).string();
  for (const bool ci : {false, true}) {
    SCOPED_TRACE(ci ? "CI=true" : "no CI");
    std::filesystem::remove(out);
    const pid_t child = ::fork();
    if (child == 0) {
      if (ci) ::setenv("CI", "true", 1);
      else ::unsetenv("CI");
      ::setenv("CC_PG_BINDIR", "/nonexistent/pg/bin", 1);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execl("/proc/self/exe", "test", "--gtest_filter=PgServerHelper.DISABLED_NeedsServer",
              "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::ifstream f(out);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(ci ? 1 : 0, WEXITSTATUS(status)) << text;
    EXPECT_NE(std::string::npos,
              text.find("PostgreSQL cannot start here: no initdb/pg_ctl in CC_PG_BINDIR"))
        << text;
    EXPECT_NE(std::string::npos, text.find(ci ? "[  FAILED  ]" : "[  SKIPPED ]")) << text;
  }
  std::filesystem::remove(out);
}

// The server a test starts is stopped, and its folder removed, also when
// the test program crashes.
TEST(PgServerFixture, StopsWhenTheTestProcessCrashes) {
  test_support::PgServer* pg = nullptr;
  CC_PG_SERVER_OR_SKIP(pg);
  const std::string out = (std::filesystem::temp_directory_path() /
                           ("cc-pg-crash-" + std::to_string(::getpid()) + ".txt")).string();
  std::filesystem::remove(out);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv("CC_PG_CRASH_OUT", out.c_str(), 1);
    const int nul = ::open("/dev/null", O_WRONLY);
    if (nul >= 0) {
      ::dup2(nul, 1);
      ::dup2(nul, 2);
    }
    ::execl("/proc/self/exe", "test", "--gtest_filter=PgServerHelper.DISABLED_StartThenCrash",
            "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
  int port = 0;
  std::string dir;
  {
    std::ifstream f(out);
    f >> port >> dir;
  }
  std::filesystem::remove(out);
  ASSERT_GT(port, 0);
  ASSERT_FALSE(dir.empty());
  auto listening = [port] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  };
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {  // up to 20 s
    gone = !listening() && !std::filesystem::exists(dir);
    if (!gone) ::usleep(100000);
  }
  EXPECT_TRUE(gone) << "server on " << port << " or folder " << dir << " left behind";
}

}  // namespace

namespace {

// A walk over rows read one at a time meets the same rows when other
// statements of its session write and end transactions meanwhile, a
// rolled-back one included: the rows still to come are not lost, and an
// end the walk cannot go past is an error, never a silent end.
TEST_P(DataAccess, RowsSurviveTransactionsOfTheirSession) {
  ado::Connection c;
  c.Open(AdoString());
  const std::string t = Clean(Table("walked")), w = Clean(Table("written"));
  Fresh(c, t, "id INTEGER PRIMARY KEY, s VARCHAR(20)");
  Fresh(c, w, "id INTEGER");
  c.BeginTrans();
  for (int n = 0; n < 50; ++n) c.Execute("INSERT INTO " + t + " (id, s) VALUES (?, ?)", {Int(n), Text("r")});
  c.CommitTrans();
  cc::db::DbSession& s = c.Session();
  for (bool rollBack : {false, true}) {
    SCOPED_TRACE(rollBack);
    auto rows = s.Rows("SELECT id FROM " + t + " ORDER BY id");
    std::vector<int64_t> seen;
    try {
      while (rows->Next()) {
        seen.push_back(rows->Row()[0].Int);
        if (seen.size() == 10) {
          s.Begin();
          s.Execute("INSERT INTO " + w + " (id) VALUES (?)", {Int(1)});
          if (rollBack) s.Rollback();
          else s.Commit();
        }
      }
    } catch (const DbError& e) {
      ADD_FAILURE() << "the walk failed after " << seen.size() << " rows: " << e.what();
    }
    EXPECT_EQ(50u, seen.size());
  }
  // A walk begun inside a transaction that writes the walked table and is
  // rolled back before the walk ends.
  {
    s.Begin();
    auto rows = s.Rows("SELECT id FROM " + t + " ORDER BY id");
    size_t seen = 0;
    bool failed = false;
    try {
      while (rows->Next()) {
        if (++seen == 10) {
          s.Execute("UPDATE " + t + " SET s = ? WHERE id = ?", {Text("x"), Int(40)});
          s.Rollback();
        }
      }
    } catch (const DbError& e) {
      failed = true;
      (void)e;
    }
    EXPECT_TRUE(failed || seen == 50u) << seen;
  }
}

}  // namespace

namespace {

// Values at the edges of their kinds written in bulk come back as INSERT
// stores them: NaN and the infinities, minus zero, an empty blob and one
// of NULs, a text of several megabytes, timestamps from the first year to
// the last microsecond of the last. A text holding NUL is stored alike or
// refused alike.
TEST_P(DataAccess, BulkInsertOfEdgeValuesStoresWhatInsertStores) {
  ado::Connection c;
  c.Open(AdoString());
  const std::string columns = "id INTEGER PRIMARY KEY, f DOUBLE PRECISION, t TEXT, b " + BlobType() + ", d TIMESTAMP";
  const std::string a = Clean(Table("plain")), b = Clean(Table("bulk"));
  Fresh(c, a, columns);
  Fresh(c, b, columns);
  const std::vector<std::string> names = {"id", "f", "t", "b", "d"};
  using Row = std::vector<DbValue>;
  const double inf = std::numeric_limits<double>::infinity();
  std::string huge(3 << 20, 'x');
  for (size_t i = 0; i < huge.size(); i += 997) huge[i] = char('a' + i % 26);
  const std::vector<Row> rows = {
      {Int(1), Float(std::nan("")), Text(huge), Blob(""), Text("0001-01-01 00:00:00")},
      {Int(2), Float(inf), Text(""), Blob(std::string(5, '\0')), Text("9999-12-31 23:59:59.999999")},
      {Int(3), Float(-inf), Text("\xe2\x82\xac"), Blob(AllBytes(70000)), Text("1970-01-01")},
      {Int(4), Float(-0.0), Text(" "), Blob("\x01"), Text("2000-01-01 00:00:00.000001")},
      {Int(5), Float(5e-324), Text("y"), DbValue{}, Text("1999-12-31T23:59:59.5")},
      {Int(6), Float(1.7976931348623157e308), Text("z"), Blob("b"), Text("1600-02-29 12:00:00")},
  };
  cc::db::DbSession& s = c.Session();
  const std::string insert = cc::db::detail::InsertStatement(a, names);
  for (const Row& r : rows) s.Execute(insert, r);
  {
    auto bulk = s.BulkInsert(b, names);
    for (Row r : rows) bulk->Add(std::move(r));
    bulk->Finish();
  }
  const cc::db::DbResult want = s.Query("SELECT * FROM " + a + " ORDER BY id");
  const cc::db::DbResult got = s.Query("SELECT * FROM " + b + " ORDER BY id");
  ASSERT_EQ(rows.size(), want.Rows.size());
  ASSERT_EQ(want.Rows.size(), got.Rows.size());
  for (size_t n = 0; n < want.Rows.size(); ++n)
    for (size_t k = 0; k < names.size(); ++k) {
      SCOPED_TRACE(names[k] + " of row " + std::to_string(n + 1));
      const DbValue &w = want.Rows[n][k], &g = got.Rows[n][k];
      EXPECT_EQ(w.Type, g.Type);
      EXPECT_EQ(w.Int, g.Int);
      EXPECT_EQ(w.Text.size(), g.Text.size());
      EXPECT_TRUE(w.Text == g.Text);
      EXPECT_EQ(std::isnan(w.Float), std::isnan(g.Float));
      if (!std::isnan(w.Float)) {
        EXPECT_EQ(w.Float, g.Float);
        EXPECT_EQ(std::signbit(w.Float), std::signbit(g.Float));
      }
    }
  // A NUL inside a text.
  const Row nul = {Int(7), Float(0), Text(std::string("a\0b", 3)), DbValue{}, DbValue{}};
  bool plainRefused = false, bulkRefused = false;
  try {
    s.Execute(insert, nul);
  } catch (const DbError&) {
    plainRefused = true;
  }
  try {
    auto bulk = s.BulkInsert(b, names);
    bulk->Add(Row(nul));
    bulk->Finish();
  } catch (const DbError&) {
    bulkRefused = true;
  }
  EXPECT_EQ(plainRefused, bulkRefused);
  if (!plainRefused) {
    const auto w = s.Query("SELECT t FROM " + a + " WHERE id = 7"), g = s.Query("SELECT t FROM " + b + " WHERE id = 7");
    ASSERT_EQ(1u, w.Rows.size());
    ASSERT_EQ(1u, g.Rows.size());
    EXPECT_EQ(w.Rows[0][0].Text, g.Rows[0][0].Text);
  }
}

}  // namespace
