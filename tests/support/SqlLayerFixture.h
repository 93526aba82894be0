// Helpers of the end-to-end tests of the SQL layers: unique table names,
// the connection lines of a layer file for SQLite or PostgreSQL over either
// back-end, a plain session to the same database, a layer opened through
// the factory, a shapefile imported, and two processes writing at once.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/database/GisLayerSql.h"
#include "engine/database/GisLayerSqlGm.h"
#include "engine/database/GisLayerSqlOgis.h"
#include "engine/formats/exchange/ExchangeDump.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/vector/GisGeometryFactory.h"
#include "engine/vector/GisLayerVector.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/dataaccess/DbSession.h"
#include "support/PgServer.h"

namespace test_support {

// A table name unique across the tests sharing one PostgreSQL database:
// stem, setup and test name, other characters than letters and digits as
// '_', upper case, cut to `keep` characters.
inline std::string UniqueTableName(const std::string& stem, const std::string& setup, size_t keep) {
  std::string t = stem + "_" + setup + "_" + testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : t)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return GisUpperCase(t.substr(0, keep));
}

// The folder the database tests make their folders in: a memory file
// system where there is one (every SQLite commit is a synchronised write,
// some 15 ms on a disk: the tests would spend most of their time waiting
// on it), else the temporary folder. CC_TEST_TMPDIR names another.
inline std::filesystem::path TestTempRoot() {
  namespace fs = std::filesystem;
  static const fs::path root = [] {
    std::error_code ec;
    if (const char* d = std::getenv("CC_TEST_TMPDIR"); d && *d && fs::is_directory(d, ec)) return fs::path(d);
    if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK | X_OK) == 0) return fs::path("/dev/shm");
    return fs::temp_directory_path();
  }();
  return root;
}

// The running test's name made fit for a folder name: a parametrised
// test's name holds a '/', which would make a folder within a folder (and
// leave the outer one behind).
inline std::string SafeTestName() {
  std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  return name;
}

// The connection lines of a layer file: on SQLite the file `dbPath` (dbx)
// or `adoFile` relative to the layer file's folder (ADO); on PostgreSQL
// the server `pg`.
inline std::string ConnectionLines(const PgServer* pg, bool dbx, const std::string& dbPath,
                                   const std::string& adoFile) {
  if (!pg) {
    if (dbx) return "DriverName=Sqlite\nDatabase=" + dbPath + "\n";
    return "ADO=Provider=SQLite;Data Source=" + adoFile + "\n";  // relative: the file's folder
  }
  if (dbx)
    return "DriverName=PostgreSQL\nHostName=" + pg->Host() + "\nPort=" + std::to_string(pg->Port()) +
           "\nDatabase=" + pg->Database() + "\nUser_Name=" + pg->User() + "\n";
  return "ADO=Provider=PostgreSQL;Host=" + pg->Host() + ";Port=" + std::to_string(pg->Port()) +
         ";Database=" + pg->Database() + ";User ID=" + pg->User() + "\n";
}

// A plain connection to the same database, as another program has: the
// SQLite file `dbPath`, or the server `pg`.
inline std::unique_ptr<cc::db::DbSession> OtherSession(const PgServer* pg, const std::string& dbPath) {
  if (!pg) return cc::db::OpenSqliteSession(dbPath, false);
  return cc::db::OpenPostgresSession({{"host", pg->Host()},
                                      {"port", std::to_string(pg->Port())},
                                      {"dbname", pg->Database()},
                                      {"user", pg->User()}});
}

// The layer the factory makes of a file, opened; null when it is not a Layer.
template <class Layer>
std::unique_ptr<Layer> OpenLayerAs(const std::string& path) {
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
  auto* v = dynamic_cast<Layer*>(l.get());
  if (!v) return nullptr;
  l.release();
  std::unique_ptr<Layer> layer(v);
  layer->Open();
  return layer;
}

// The test data shapefile `stem` imported into a new Layer of the file `path`.
template <class Layer>
void ImportShapefile(const std::string& path, const std::string& stem) {
  auto source = exchange_dump::OpenLayer(std::string(CC_TEST_DATA) + "/exchange/" + stem + ".shp");
  Layer target;
  target.Path = path;
  target.ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
}

// The uid of the last shape of a walk over the whole layer other than
// the shapes `a` and `b`; -1 when there is none.
template <class Layer>
int32_t UidOtherThan(Layer& layer, int32_t a, int32_t b) {
  int32_t other = -1;
  for (layer.MoveFirst(GisWholeWorld(), "", true); !layer.Eof(); layer.MoveNext())
    if (layer.Shape()->getUid() != a && layer.Shape()->getUid() != b) other = layer.Shape()->getUid();
  return other;
}

// A walk over the whole layer meets each shape once, the edited shape
// `edited` and the added one `added` as the WKT texts given, and not the
// deleted shape.
template <class Layer>
void ExpectEditsKept(Layer& layer, int32_t edited, const std::string& editedWkt, int32_t added,
                     const std::string& addedWkt, int32_t deleted) {
  std::set<int32_t> seen;
  for (layer.MoveFirst(GisWholeWorld(), "", true); !layer.Eof(); layer.MoveNext()) {
    TGIS_Shape* s = layer.Shape();
    EXPECT_TRUE(seen.insert(s->getUid()).second) << s->getUid();
    if (s->getUid() == edited) {
      EXPECT_EQ(editedWkt, GisExportToWKT(*s));
    }
    if (s->getUid() == added) {
      EXPECT_EQ(addedWkt, GisExportToWKT(*s));
    }
  }
  EXPECT_TRUE(seen.count(edited));
  EXPECT_TRUE(seen.count(added));
  EXPECT_FALSE(seen.count(deleted));
}

// Two processes, started at once, each open a layer through `open` and add
// `each` points (k, i), saving after every 50 and at the end. A save that
// fails (SQLite: the other writer held the database past the busy
// time-out, or SQLite refused at once to wait for a lock it could deadlock
// on) keeps the edits; it is tried again after a pause of its own length,
// so the two writers fall out of step. Expects both processes to end well.
template <class Open>
void RunTwoPointWriters(int32_t each, Open open) {
  int go[2];
  ASSERT_EQ(0, ::pipe(go));
  std::vector<pid_t> kids;
  for (int32_t k = 0; k < 2; ++k) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char c;
      if (::read(go[0], &c, 1) < 0) ::_exit(3);
      int rc = 0;
      auto save = [k](auto& l) {
        for (int32_t attempt = 0;; ++attempt) {
          try {
            l.SaveData();
            return;
          } catch (const std::exception& e) {
            if (attempt == 40) throw;
            std::fprintf(stderr, "writer %d: save tried again: %s\n", k, e.what());
            std::this_thread::sleep_for(std::chrono::milliseconds(10 + 37 * ((attempt + k) % 5)));
          }
        }
      };
      const char* step = "open";
      try {
        auto layer = open();
        for (int32_t i = 0; i < each; ++i) {
          step = "new shape";
          TGIS_Shape* s = layer->CreateShape(gisShapeTypePoint);
          s->AddPart();
          s->AddPoint({double(k), double(i)});
          step = "save";
          if (i % 50 == 49) save(*layer);
        }
        save(*layer);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "writer %d (%s): %s\n", k, step, e.what());
        rc = 1;
      }
      ::_exit(rc);
    }
    kids.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // both start
  for (pid_t pid : kids) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
}


// ------------------------------------------------------------ the families
// One fixture for what every SQL layer family owes its users: the
// own schema, the simple-features (blob) schema and the warehouse, each
// over both back-ends, on SQLite and on the program's PostgreSQL server.
enum class SqlFamily { Native, Ogis, Warehouse };
enum class SqlEngine { Sqlite, Postgres };
struct SqlSetup {
  SqlFamily family;
  SqlEngine engine;
  bool dbx;
};

inline std::string SqlSetupName(const testing::TestParamInfo<SqlSetup>& i) {
  const char* f[] = {"Native", "Ogis", "Warehouse"};
  return std::string(f[int(i.param.family)]) + (i.param.engine == SqlEngine::Sqlite ? "Sqlite" : "Postgres") +
         (i.param.dbx ? "Dbx" : "Ado");
}

// Every family x back-end x engine.
inline std::vector<SqlSetup> AllSqlSetups() {
  std::vector<SqlSetup> out;
  for (SqlFamily f : {SqlFamily::Native, SqlFamily::Ogis, SqlFamily::Warehouse})
    for (SqlEngine e : {SqlEngine::Sqlite, SqlEngine::Postgres})
      for (bool dbx : {false, true}) out.push_back({f, e, dbx});
  return out;
}

// A temporary folder removed when the holder goes, whatever the test did.
class TempFolder {
public:
  explicit TempFolder(const std::string& stem) {
    std::string name = stem;
    for (char& c : name)
      if (!isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
    dir_ = TestTempRoot() / (name + "-" + std::to_string(::getpid()));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    std::filesystem::create_directories(dir_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& Path() const { return dir_; }

private:
  std::filesystem::path dir_;
};

class SqlFamilyTest : public testing::TestWithParam<SqlSetup> {
protected:
  void SetUp() override {
    if (GetParam().engine == SqlEngine::Postgres) {
      CC_PG_SERVER_OR_SKIP(pg_);
    }
    dir_ = std::make_unique<TempFolder>("cc-sqlfam-" + SafeTestName());
    GisRegisterLayerFormats();
    if (!GisLayerFormats().Find("KVZLS")) GisRegisterLayerSql();
    GisRegisterLayerSqlOgis();
    GisRegisterLayerSqlGm();
  }
  void TearDown() override { dir_.reset(); }

  // A layer name unique across the tests sharing the server; index names
  // hold it, and PostgreSQL cuts names at 63 bytes.
  std::string Table(const std::string& stem) const { return UniqueTableName(stem, SqlSetupName({GetParam(), 0}), 40); }
  std::string Db() const { return (dir_->Path() / "layers.sqlite").string(); }
  const std::filesystem::path& Dir() const { return dir_->Path(); }

  // The connection file of a layer (extra lines added; `connection` in
  // place of the database's lines when given).
  std::string Kvzls(const std::string& table, const std::string& extra = "", const std::string& connection = "") const {
    const std::string path = (dir_->Path() / (table + ".kvzls")).string();
    std::ofstream f(path);
    const char* storage[] = {"Native", "OpenGisBlob", "Geomedia"};
    f << "[RodadUVO Layer]\nStorage=" << storage[int(GetParam().family)] << "\nLayer=" << table << "\n"
      << "Dialect=" << (GetParam().family == SqlFamily::Warehouse ? "MSSQL"
                        : GetParam().engine == SqlEngine::Sqlite ? "SQLITE"
                                                                  : "POSTGRESQL")
      << "\n"
      << extra << (connection.empty() ? ConnectionLines(pg(), GetParam().dbx, Db(), "layers.sqlite") : connection);
    return path;
  }
  const PgServer* pg() const { return GetParam().engine == SqlEngine::Postgres ? pg_ : nullptr; }
  // A plain connection to the same database, as another program has.
  std::unique_ptr<cc::db::DbSession> Other() const { return OtherSession(pg(), Db()); }

  std::unique_ptr<TGIS_LayerVector> Open(const std::string& kvzls) const {
    return OpenLayerAs<TGIS_LayerVector>(kvzls);
  }
  // The layer the factory makes of the file, not opened.
  std::unique_ptr<TGIS_LayerVector> Make(const std::string& kvzls) const {
    std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", kvzls);
    auto* v = dynamic_cast<TGIS_LayerVector*>(l.get());
    if (v) l.release();
    return std::unique_ptr<TGIS_LayerVector>(v);
  }
  // The test data shapefile `stem` imported into the layer of the file.
  void Import(const std::string& kvzls, const std::string& stem) const {
    auto source = exchange_dump::OpenLayer(std::string(CC_TEST_DATA) + "/exchange/" + stem + ".shp");
    auto target = Make(kvzls);
    ASSERT_TRUE(target);
    target->ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }

  // The table holding the layer's attributes and the name of its key
  // column, as another program addresses them.
  std::string AttributeTable(TGIS_LayerVector& l) const {
    if (auto* n = dynamic_cast<TGIS_LayerSqlAbstract*>(&l)) return n->Commands().getTableFeatures();
    if (auto* o = dynamic_cast<TGIS_LayerSqlOgisAbstract*>(&l)) return o->Commands().getTableFeatures();
    if (auto* g = dynamic_cast<TGIS_LayerSqlGmAbstract*>(&l)) return g->LayerTable();
    return {};
  }
  std::string KeyColumn(TGIS_LayerVector& l) const {
    if (auto* n = dynamic_cast<TGIS_LayerSqlAbstract*>(&l)) return n->Commands().getCmd(54);
    if (auto* o = dynamic_cast<TGIS_LayerSqlOgisAbstract*>(&l)) return o->Commands().Key();
    if (auto* g = dynamic_cast<TGIS_LayerSqlGmAbstract*>(&l)) return g->KeyColumn();
    return {};
  }
  // The attribute table and key column of the layer of a connection file
  // (empty when it does not open).
  std::pair<std::string, std::string> TableAndKey(const std::string& kvzls) const {
    auto l = Open(kvzls);
    if (!l) return {};
    return {AttributeTable(*l), KeyColumn(*l)};
  }
  // Sets one SQL parameter of a layer of any family.
  static void SetParameter(TGIS_LayerVector& l, const std::string& name, const std::string& value) {
    if (auto* n = dynamic_cast<TGIS_LayerSqlAbstract*>(&l)) n->setSQLParameter(name, value);
    if (auto* o = dynamic_cast<TGIS_LayerSqlOgisAbstract*>(&l)) o->setSQLParameter(name, value);
    if (auto* g = dynamic_cast<TGIS_LayerSqlGmAbstract*>(&l)) g->setSQLParameter(name, value);
  }
  // Hands a dbExpress layer of any family the application's connection;
  // false when the layer is of no dbExpress class.
  static bool SetExternalConnection(TGIS_LayerVector& l, cc::dbx::TSQLConnection* c) {
    if (auto* n = dynamic_cast<TGIS_LayerSqlDbx*>(&l)) return n->ExternalConnection = c, true;
    if (auto* o = dynamic_cast<TGIS_LayerSqlOgisDbx*>(&l)) return o->ExternalConnection = c, true;
    if (auto* g = dynamic_cast<TGIS_LayerSqlGmDbx*>(&l)) return g->ExternalConnection = c, true;
    return false;
  }
  // The connection parameters of the layer file as NAME=VALUE lines.
  static std::vector<std::string> Parameters(const std::string& kvzls) {
    TGIS_Strings lines;
    ReadSQLParamsFromPath(kvzls, &lines);
    return {lines.begin(), lines.end()};
  }
  // An application's own dbExpress connection to a connection file's
  // database, opened.
  static void OpenOwnConnection(cc::dbx::TSQLConnection& own, const std::string& kvzls) {
    for (const std::string& p : Parameters(kvzls)) {
      const size_t eq = p.find('=');
      if (p.substr(0, eq) == "DriverName") own.DriverName = p.substr(eq + 1);
      else own.Params.push_back(p);
    }
    own.Open();
  }
  // A name as the engine keeps an unquoted one (PostgreSQL folds case).
  std::string Folded(const std::string& name) const {
    if (GetParam().engine == SqlEngine::Sqlite) return name;
    std::string out = name;
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }

  PgServer* pg_ = nullptr;
  std::unique_ptr<TempFolder> dir_;
};

}  // namespace test_support
