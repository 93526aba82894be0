// Loading an import's tables on PostgreSQL beside its transaction.
//
// An import creates its tables inside one transaction, which other
// connections cannot see, so one connection would load both tables and
// build every index in turn. Here each table is loaded instead into a
// staging table of the same columns (named cc_import_<pid>_<n>, pid being
// the import's own connection) by a connection of its own, in a
// transaction of its own; once both are committed, their indexes are
// built side by side on further connections. Then, in the import's
// transaction, the empty tables it created are dropped and the staging
// tables take their names, their indexes the names (and the keys the
// constraints) the import's tables had, so the result is the same table.
//
// Invariants:
// - A staging table exists committed only between the end of its load and
//   the end of the import's transaction; Discard (and the destructor) drop
//   it after a failure or an interruption, once the import's transaction
//   has been rolled back (its locks would keep the DROP waiting).
// - Staging tables left by an import whose connection is gone (a crash)
//   are dropped by the next one of the same schema (Prepare).
// - Prepare answers none, and nothing is changed, where the import's
//   tables are not plain enough to be made again from the catalogue
//   (defaults, identity or generated columns, other constraints than keys,
//   triggers, rules, options, privileges, comments, inheritance,
//   another tablespace than the database's): the
//   import then loads them itself.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataaccess/DbSession.h"

namespace cc::sqlimport {

// A name written as a quoted identifier.
std::string QuoteName(const std::string& name);

class BesideLoad {
public:
  // tables: the import's new tables as its statements name them, created
  // with their indexes (and empty) in the transaction open on main.
  static std::unique_ptr<BesideLoad> Prepare(cc::db::DbSession& main, const std::vector<std::string>& tables);
  ~BesideLoad();

  // The rows of table i (in Prepare's order), for the given columns.
  std::unique_ptr<cc::db::DbBulkInsert> Bulk(size_t table, const std::vector<std::string>& columns);
  // Commits the loads and builds the indexes; throws the first failure.
  void Finish();
  // In the import's transaction: the staging tables take the places of the
  // import's tables.
  void Swap();
  // After the import's transaction committed: the staging tables are the
  // import's tables now.
  void Kept();
  // After the import's transaction ended: drops what is left of the
  // staging tables (nothing after a commit). Never throws.
  void Discard() noexcept;

  // The staging table of table i (for tests).
  const std::string& StagingName(size_t table) const { return tables_.at(table).staging; }
  // Called when Finish is done, before Swap; tests make it throw to fail
  // an import whose staging tables are committed.
  static std::function<void()>& OnFinished();
  // Connections that build indexes at most at once.
  static constexpr size_t kIndexConnections = 7;

private:
  struct Index {
    std::string name;        // the import's index
    std::string staging;     // its staging name
    std::string create;      // the statement building it on the staging table
    std::string constraint;  // the key it stands for, if any
    std::string keyKind;     // "PRIMARY KEY" or "UNIQUE"
  };
  struct Table {
    std::string name;      // the import's table (the catalogue's name)
    std::string staging;   // its staging name
    std::string columns;   // the column list of CREATE TABLE
    std::vector<Index> indexes;
    std::unique_ptr<cc::db::DbSession> loader;
    bool created = false;  // the staging table may exist (committed)
  };
  explicit BesideLoad(cc::db::DbSession& main) : main_(main) {}
  // The tables as the catalogue shows them; none where one is not plain.
  static std::unique_ptr<BesideLoad> ReadCatalogue(cc::db::DbSession& main, const std::vector<std::string>& tables);
  static void DropLeftovers(cc::db::DbSession& s, const std::string& schema);
  std::string Qualified(const std::string& name) const { return QuoteName(schema_) + "." + QuoteName(name); }

  cc::db::DbSession& main_;
  std::string schema_;  // of the import's tables
  std::vector<Table> tables_;
};

}  // namespace cc::sqlimport
