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
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/GisDefs.h"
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

}  // namespace test_support
