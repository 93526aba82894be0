#include "engine/database/GisLayerSqlImportBeside.h"

#include <atomic>
#include <charconv>
#include <mutex>
#include <thread>

namespace cc::sqlimport {

using cc::db::DbResult;
using cc::db::DbSession;
using cc::db::DbType;
using cc::db::DbValue;

namespace {

constexpr const char* kPrefix = "cc_import_";
// The comment every staging table carries until it takes its table's
// place: only a table named and marked so is ever dropped as a leftover
// (a user's table may be named like one).
constexpr const char* kMark = "cc staging table of an import";

std::string Text(const DbValue& v) {
  if (v.Type == DbType::Integer) return std::to_string(v.Int);
  return v.Text;
}
int64_t Int(const DbValue& v) {
  if (v.Type == DbType::Integer) return v.Int;
  int64_t n = 0;
  std::from_chars(v.Text.data(), v.Text.data() + v.Text.size(), n);
  return n;
}

// Settings last for one transaction only: a connection through a pooler
// goes back to other clients with none of ours.

// One index built in a transaction of its own, in one process, sorting in
// memory up to a point (the builds run side by side).
void BuildIndex(DbSession& s, const std::string& create) {
  s.Begin();
  s.Execute("SET LOCAL maintenance_work_mem = '128MB'");
  s.Execute("SET LOCAL max_parallel_maintenance_workers = 0");
  s.Execute(create);
  s.Commit();
}

// Drops a table unless somebody holds it (it is then left for later);
// false when it was not dropped.
bool DropUnlessHeld(DbSession& s, const std::string& table) {
  try {
    s.Begin();
    s.Execute("SET LOCAL lock_timeout = '2s'");
    s.Execute("DROP TABLE IF EXISTS " + table);
    s.Commit();
    return true;
  } catch (const std::exception&) {
    try {
      s.Rollback();
    } catch (const std::exception&) {
    }
    return false;
  }
}

}  // namespace

std::string QuoteName(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

void BesideLoad::DropLeftovers(DbSession& s, const std::string& schema) {
  // Staging tables of the schema whose import's connection is gone.
  const DbResult r = s.Query(
      "SELECT c.relname::text FROM pg_class c WHERE c.relkind = 'r' AND c.relnamespace = "
      "(SELECT oid FROM pg_namespace WHERE nspname = ?) AND c.relname ~ '^cc_import_[0-9]+_[0-9]+$' AND "
      "obj_description(c.oid, 'pg_class') = ?",
      {cc::db::DbText(schema), cc::db::DbText(kMark)});
  if (r.Rows.empty()) return;
  const DbResult alive = s.Query("SELECT pid::text FROM pg_stat_activity WHERE pid IS NOT NULL");
  for (const auto& row : r.Rows) {
    const std::string name = Text(row[0]);
    const std::string rest = name.substr(std::string(kPrefix).size());
    const size_t cut = rest.find('_');
    const std::string pid = rest.substr(0, cut);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    bool live = false;
    for (const auto& a : alive.Rows) live = live || Text(a[0]) == pid;
    if (live) continue;
    // One that somebody reads is left for a later import.
    DropUnlessHeld(s, QuoteName(schema) + "." + QuoteName(name));
  }
}

std::unique_ptr<BesideLoad> BesideLoad::Prepare(DbSession& main, const std::vector<std::string>& tables) {
  if (main.Driver() != cc::db::DbDriver::Postgres) return nullptr;
  // The catalogue is read in the import's transaction: a query the server
  // refuses (a name it cannot take, a catalogue of another version) must
  // not leave that transaction aborted, the import going on without this.
  main.Execute("SAVEPOINT cc_import_catalogue");
  std::unique_ptr<BesideLoad> load;
  try {
    load = ReadCatalogue(main, tables);
  } catch (const std::exception&) {
    main.Execute("ROLLBACK TO SAVEPOINT cc_import_catalogue");
    main.Execute("RELEASE SAVEPOINT cc_import_catalogue");
    return nullptr;
  }
  main.Execute("RELEASE SAVEPOINT cc_import_catalogue");
  if (!load) return nullptr;
  // Connections of the import's own; none (another engine, a refused
  // connection): the import loads the tables itself.
  for (Table& table : load->tables_) {
    try {
      table.loader = main.OpenSibling();
    } catch (const std::exception&) {
      return nullptr;
    }
    if (!table.loader) return nullptr;
  }
  DropLeftovers(*load->tables_[0].loader, load->schema_);
  for (Table& table : load->tables_) {
    table.loader->Begin();
    table.loader->Execute("CREATE TABLE " + load->Qualified(table.staging) + " (" + table.columns + ")");
    table.loader->Execute("COMMENT ON TABLE " + load->Qualified(table.staging) + " IS '" + kMark + "'");
  }
  return load;
}

std::unique_ptr<BesideLoad> BesideLoad::ReadCatalogue(DbSession& main, const std::vector<std::string>& tables) {
  std::unique_ptr<BesideLoad> load(new BesideLoad(main));
  const DbResult me = main.Query("SELECT pg_backend_pid()::text, current_schema()::text");
  if (me.Rows.size() != 1 || me.Rows[0][1].Type == DbType::Null) return nullptr;
  const std::string pid = Text(me.Rows[0][0]);
  // The staging tables are named with the schema of the import's tables:
  // the connections beside it may have another search path.
  load->schema_ = Text(me.Rows[0][1]);
  for (size_t t = 0; t < tables.size(); ++t) {
    Table table;
    // The table as the import's statements name it, read from the
    // catalogue its transaction sees.
    const DbResult rel = main.Query(
        "SELECT c.oid::text, c.relname::text, (c.relkind = 'r' AND c.relpersistence = 'p' AND "
        "c.reloptions IS NULL AND c.relacl IS NULL AND c.reltablespace = 0 AND NOT c.relhastriggers AND NOT c.relhasrules AND "
        "NOT c.relrowsecurity AND NOT c.relhassubclass AND NOT c.relispartition AND "
        "NOT EXISTS (SELECT 1 FROM pg_inherits WHERE inhrelid = c.oid) AND "
        "NOT EXISTS (SELECT 1 FROM pg_description WHERE objoid = c.oid) AND "
        "c.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema()))::int "
        "FROM pg_class c WHERE c.oid = to_regclass(?)",
        {cc::db::DbText(tables[t])});
    if (rel.Rows.size() != 1 || Int(rel.Rows[0][2]) != 1) return nullptr;
    const std::string oid = Text(rel.Rows[0][0]);
    table.name = Text(rel.Rows[0][1]);
    table.staging = kPrefix + pid + "_" + std::to_string(t);
    const DbResult cols = main.Query(
        "SELECT a.attname::text, format_type(a.atttypid, a.atttypmod), a.attnotnull::int, "
        "(a.atthasdef OR a.attidentity <> '' OR a.attgenerated <> '' OR a.attcollation <> ty.typcollation "
        "OR a.attstattarget <> -1 OR a.attstorage <> ty.typstorage OR a.attcompression <> '' OR "
        "a.attoptions IS NOT NULL OR a.attacl IS NOT NULL)::int "
        "FROM pg_attribute a JOIN pg_type ty ON ty.oid = a.atttypid "
        "WHERE a.attrelid = " + oid + "::oid AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum");
    if (cols.Rows.empty()) return nullptr;
    for (const auto& c : cols.Rows) {
      if (Int(c[3]) != 0) return nullptr;
      if (!table.columns.empty()) table.columns += ", ";
      table.columns += QuoteName(Text(c[0])) + " " + Text(c[1]) + (Int(c[2]) ? " NOT NULL" : "");
    }
    // Keys only, each over an index; any other constraint is not made here.
    const DbResult cons = main.Query(
        "SELECT conname::text, contype::text, (condeferrable OR NOT convalidated)::int, conindid::text "
        "FROM pg_constraint WHERE conrelid = " + oid + "::oid");
    const DbResult idx = main.Query(
        "SELECT i.relname::text, pg_get_indexdef(x.indexrelid), x.indexrelid::text, "
        "(i.reloptions IS NULL AND i.reltablespace = 0 AND x.indisvalid AND NOT EXISTS (SELECT 1 FROM pg_description "
        "WHERE objoid = x.indexrelid))::int FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid "
        "WHERE x.indrelid = " + oid + "::oid ORDER BY i.relname");
    for (const auto& c : cons.Rows) {
      const std::string kind = Text(c[1]);
      if ((kind != "p" && kind != "u") || Int(c[2]) != 0) return nullptr;
    }
    for (size_t k = 0; k < idx.Rows.size(); ++k) {
      const auto& x = idx.Rows[k];
      if (Int(x[3]) != 1) return nullptr;
      Index index;
      index.name = Text(x[0]);
      index.staging = table.staging + "_" + std::to_string(k);
      // "CREATE [UNIQUE] INDEX name ON schema.table USING method (...)"
      const std::string def = Text(x[1]);
      const size_t using_ = def.find(" USING ");
      if (using_ == std::string::npos) return nullptr;
      const bool unique = def.rfind("CREATE UNIQUE INDEX ", 0) == 0;
      if (!unique && def.rfind("CREATE INDEX ", 0) != 0) return nullptr;
      index.create = std::string(unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") + QuoteName(index.staging) +
                     " ON " + load->Qualified(table.staging) + def.substr(using_);
      for (const auto& c : cons.Rows)
        if (Text(c[3]) == Text(x[2])) {
          index.constraint = Text(c[0]);
          index.keyKind = Text(c[1]) == "p" ? "PRIMARY KEY" : "UNIQUE";
        }
      table.indexes.push_back(std::move(index));
    }
    for (const auto& c : cons.Rows) {
      bool found = false;
      for (const Index& i : table.indexes) found = found || i.constraint == Text(c[0]);
      if (!found) return nullptr;
    }
    load->tables_.push_back(std::move(table));
  }
  return load;
}

BesideLoad::~BesideLoad() { Discard(); }

std::unique_ptr<cc::db::DbBulkInsert> BesideLoad::Bulk(size_t table, const std::vector<std::string>& columns) {
  Table& t = tables_.at(table);
  return t.loader->BulkInsert(Qualified(t.staging), columns);
}

void BesideLoad::Finish() {
  for (Table& t : tables_) {
    t.created = true;
    t.loader->Commit();
  }
  // Every index on a connection of its own, a few at once; the largest
  // tables' first (they come first).
  std::vector<std::string> jobs;
  for (const Table& t : tables_)
    for (const Index& i : t.indexes) jobs.push_back(i.create);
  std::vector<std::unique_ptr<DbSession>> sessions;
  for (Table& t : tables_) sessions.push_back(std::move(t.loader));
  while (sessions.size() < std::min(jobs.size(), kIndexConnections)) {
    // A server that refuses more connections: the ones there are build all.
    std::unique_ptr<DbSession> s;
    try {
      s = main_.OpenSibling();
    } catch (const std::exception&) {
    }
    if (!s) break;
    sessions.push_back(std::move(s));
  }
  std::atomic<size_t> next{0};
  std::mutex lock;
  std::string error;
  std::vector<std::thread> workers;
  for (size_t w = 0; w < std::min(jobs.size(), sessions.size()); ++w)
    workers.emplace_back([&, w] {
      try {
        for (size_t j = next++; j < jobs.size(); j = next++) {
          {
            std::lock_guard g(lock);
            if (!error.empty()) return;
          }
          BuildIndex(*sessions[w], jobs[j]);
        }
      } catch (const std::exception& e) {
        std::lock_guard g(lock);
        if (error.empty()) error = e.what()[0] ? e.what() : "an index of the import could not be built";
      }
    });
  for (auto& w : workers) w.join();
  if (!error.empty()) throw cc::db::DbError(error);
  if (OnFinished()) OnFinished()();
}

std::function<void()>& BesideLoad::OnFinished() {
  static std::function<void()> hook;
  return hook;
}

void BesideLoad::Swap() {
  for (const Table& t : tables_) {
    main_.Execute("DROP TABLE " + Qualified(t.name));
    main_.Execute("ALTER TABLE " + Qualified(t.staging) + " RENAME TO " + QuoteName(t.name));
    main_.Execute("COMMENT ON TABLE " + Qualified(t.name) + " IS NULL");
    for (const Index& i : t.indexes) {
      if (!i.constraint.empty()) {
        // The key takes over its index, which takes the key's name.
        // (the server keeps a key's index named as the key)
        main_.Execute("ALTER TABLE " + Qualified(t.name) + " ADD CONSTRAINT " + QuoteName(i.constraint) + " " +
                      i.keyKind + " USING INDEX " + QuoteName(i.staging));
      } else {
        main_.Execute("ALTER INDEX " + Qualified(i.staging) + " RENAME TO " + QuoteName(i.name));
      }
    }
  }
}

void BesideLoad::Kept() {
  for (Table& t : tables_) t.created = false;
}

void BesideLoad::Discard() noexcept {
  bool any = false;
  for (Table& t : tables_) {
    // A load not committed goes with its connection.
    t.loader.reset();
    any = any || t.created;
  }
  if (!any) return;
  try {
    std::unique_ptr<DbSession> s = main_.OpenSibling();
    if (!s) return;
    // A transaction that still holds them (its rollback failed, its
    // connection is lost but not yet ended) leaves them for later rather
    // than keeping this one waiting.
    for (Table& t : tables_)
      if (t.created && DropUnlessHeld(*s, Qualified(t.staging))) t.created = false;
  } catch (const std::exception&) {
    // left for the next import (its connection is gone by then)
  }
}

}  // namespace cc::sqlimport
