// The rows of a PostgreSQL statement read one at a time (as a walk reads
// its pages) are held as the server sent them and read in place: they give
// what the same statement's result read whole gives, value for value, in
// the binary forms and in the text forms (a column of a type without a
// binary form read here sends every column as text), for an early query
// too, with their count and their last row's values told before the first
// row is read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dataaccess/DbSession.h"
#include "support/PgServer.h"
#include "support/SqlLayerFixture.h"

namespace {

std::string Show(const cc::db::DbValue& v) {
  std::string bytes;
  for (char c : v.Text) bytes += std::to_string(int(static_cast<unsigned char>(c))) + ".";
  double f = v.Float;
  uint64_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return std::to_string(int(v.Type)) + "|" + std::to_string(v.Int) + "|" + std::to_string(bits) + "|" + bytes;
}

std::vector<std::string> ShowRow(const std::vector<cc::db::DbValue>& row) {
  std::vector<std::string> out;
  for (const auto& v : row) out.push_back(Show(v));
  return out;
}

struct HeldCase {
  const char* what;
  const char* sql;
  bool early;  // asked for early (Prefetch) first
};

}  // namespace

TEST(PostgresRows, RowsHeldAsTheyComeGiveWhatAResultReadWholeGives) {
  test_support::PgServer* pg = nullptr;
  CC_PG_SERVER_OR_SKIP(pg);
  auto db = test_support::OtherSession(pg, "");
  db->Execute("DROP TABLE IF EXISTS held_rows");
  db->Execute(
      "CREATE TABLE held_rows (k int4, s int2, b int8, r real, d double precision, t text, v varchar(5), "
      "c char(3), y bytea, o boolean, a date, m timestamp, n numeric(30,10))");
  // Values of every kind, Nulls in every column, empty texts and bytes, a
  // blob of zero and high bytes and one of backslashes.
  db->Execute(
      "INSERT INTO held_rows VALUES "
      "(1, -7, 9007199254740993, 1.5, -0.1, 'a''b', 'abcde', 'xy', '\\x00ff5c00'::bytea, true, '2024-02-29', "
      "'2001-02-03 04:05:06.5', 12345678901234567890.0123456789),"
      "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
      "(3, 0, 0, 0, 1e300, '', '', '', ''::bytea, false, '0001-01-01', '1999-12-31 23:59:59', 0.5),"
      "(4, 32767, -1, -2.25, 2.5e-300, 'zwölf \\ ä', 'ü', 'q', '\\x5c5c'::bytea, NULL, NULL, NULL, -3)");
  const std::vector<HeldCase> cases = {
      {"binary forms", "SELECT k, s, b, r, d, t, v, c, y, o, a, m FROM held_rows ORDER BY k", false},
      // numeric has no binary form read here: every column comes as text
      {"text forms", "SELECT * FROM held_rows ORDER BY k", false},
      {"binary forms, early", "SELECT k, s, b, r, d, t, v, c, y, o, a, m FROM held_rows ORDER BY k DESC", true},
      {"text forms, early", "SELECT * FROM held_rows ORDER BY k DESC", true},
      {"no row", "SELECT * FROM held_rows WHERE k < 0", false},
      {"no row, early", "SELECT k, y FROM held_rows WHERE k < 0", true},
  };
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.what);
    const cc::db::DbResult whole = db->Query(c.sql);
    // Twice: the second reads into the memory the first let go.
    for (int pass = 0; pass < 2; ++pass) {
      if (c.early) db->Prefetch(c.sql);
      std::unique_ptr<cc::db::DbRows> rows = db->Rows(c.sql);
      ASSERT_EQ(whole.Columns.size(), rows->Columns().size());
      for (size_t i = 0; i < whole.Columns.size(); ++i) {
        EXPECT_EQ(whole.Columns[i].Name, rows->Columns()[i].Name);
        EXPECT_EQ(int(whole.Columns[i].Kind), int(rows->Columns()[i].Kind)) << whole.Columns[i].Name;
        EXPECT_EQ(whole.Columns[i].Size, rows->Columns()[i].Size) << whole.Columns[i].Name;
        EXPECT_EQ(whole.Columns[i].Scale, rows->Columns()[i].Scale) << whole.Columns[i].Name;
      }
      EXPECT_EQ(int64_t(whole.Rows.size()), rows->Size());
      for (size_t i = 0; i < whole.Columns.size(); ++i) {
        cc::db::DbValue last;
        ASSERT_EQ(!whole.Rows.empty(), rows->LastValue(int32_t(i), last));
        if (!whole.Rows.empty()) {
          EXPECT_EQ(Show(whole.Rows.back()[i]), Show(last)) << whole.Columns[i].Name;
        }
      }
      size_t n = 0;
      while (rows->Next()) {
        ASSERT_LT(n, whole.Rows.size());
        EXPECT_EQ(ShowRow(whole.Rows[n]), ShowRow(rows->Row())) << "row " << n;
        ++n;
      }
      EXPECT_EQ(whole.Rows.size(), n);
      EXPECT_FALSE(rows->Next());
    }
  }
  db->Execute("DROP TABLE held_rows");
}
