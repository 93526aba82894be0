// The expression evaluator against SQLite on the same million rows and the
// same filter: POP > 1000 AND NAME LIKE 'A%'. Ours evaluates per row through
// the field callbacks (as a vector layer does); SQLite scans an in-memory
// table. Run with scripts/bench.sh core_sqlquery.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

#include "engine/core/GisSqlQuery.h"

namespace {

constexpr int kRows = 1000000;

// Deriving from TObject lets a row's address be handed to ParseAsBoolean as the object that the
// field callback reads from.
struct Row : TObject {
  TGIS_Variant pop, name;
};

const std::vector<Row>& rows() {
  // Built once, with the generator seeded 5, so both benchmarks scan the same rows: pop is a whole
  // number from 0 to 4999 and name is six letters from A to Z.
  static std::vector<Row> r = [] {
    std::vector<Row> v(kRows);
    std::mt19937 rng(5);
    for (auto& row : v) {
      row.pop = TGIS_Variant(double(rng() % 5000));
      std::string n(6, 'a');
      for (auto& c : n) c = char('A' + rng() % 26);
      row.name = TGIS_Variant(n);
    }
    return v;
  }();
  return r;
}

void BM_OursFilter(benchmark::State& state) {
  const auto& data = rows();
  TGIS_SqlQuery q;
  q.Prepare("POP > 1000 AND NAME LIKE 'A%'");
  // find turns a field name into the index that get is later called with: POP gives 0 and any
  // other name gives 1, which get answers with the row's name.
  auto find = [](const std::string& n) { return n == "POP" ? 0 : 1; };
  auto get = [](TObject* o, int32_t i) {
    const Row* r = static_cast<const Row*>(o);
    return i == 0 ? r->pop : r->name;
  };
  for (auto _ : state) {
    int64_t hits = 0;
    // Each row adds 1 when the filter holds and 0 otherwise.
    for (const auto& r : data) hits += q.ParseAsBoolean(const_cast<Row*>(&r), get, find, false);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_OursFilter)->Unit(benchmark::kMillisecond);

void BM_SqliteFilter(benchmark::State& state) {
  const auto& data = rows();
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(POP REAL, NAME TEXT)", nullptr, nullptr, nullptr);
  // All the inserts go into one transaction, and this setup runs before the timed loop.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr);
  for (const auto& r : data) {
    sqlite3_bind_double(ins, 1, r.pop.AsDouble());
    const std::string n = r.name.AsString();
    // SQLITE_TRANSIENT makes SQLite copy the text, because n goes out of scope after this pass.
    sqlite3_bind_text(ins, 2, n.c_str(), int(n.size()), SQLITE_TRANSIENT);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE POP > 1000 AND NAME LIKE 'A%'", -1, &sel, nullptr);
  for (auto _ : state) {
    // One step returns the single count row, and the reset lets the statement run again on the
    // next iteration.
    sqlite3_step(sel);
    benchmark::DoNotOptimize(sqlite3_column_int64(sel, 0));
    sqlite3_reset(sel);
  }
  sqlite3_finalize(sel);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteFilter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
