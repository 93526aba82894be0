// The own-schema SQL layer on SQLite and on a PostgreSQL server of the
// test's own, over both back-ends, in a temporary folder of the test's:
// connection files, tables named per set-up, layers imported from the
// polygons shapefile with squares added, and what a layer shows (a walk,
// or GetShape of one uid) as text.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "engine/core/GisDefs.h"
#include "engine/database/GisLayerSql.h"
#include "engine/formats/exchange/ExchangeDump.h"
#include "support/SqlLayerFixture.h"

namespace sql_window {

struct Setup {
  bool pg;
  bool dbx;
};

inline std::string SetupName(const testing::TestParamInfo<Setup>& i) {
  return std::string(i.param.pg ? "Postgres" : "Sqlite") + (i.param.dbx ? "Dbx" : "Ado");
}

class Fixture : public testing::TestWithParam<Setup> {
protected:
  // stem: the start of the temporary folder's name.
  explicit Fixture(std::string stem) : stem_(std::move(stem)) {}

  void SetUp() override {
    if (GetParam().pg) {
      CC_PG_SERVER_OR_SKIP(pg_);
    }
    dir_ = test_support::TestTempRoot() /
           (stem_ + "-" + std::to_string(::getpid()) + "-" + SetupName({GetParam(), 0}) + "-" +
            test_support::SafeTestName());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    GisRegisterLayerFormats();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The parameter lines of a layer of the test's database (an absolute
  // SQLite file, so that they hold as a text given in place of a path).
  std::string Lines(const std::string& storage, const std::string& table) const {
    return "Storage=" + storage + "\nLayer=" + table + "\n" +
           (GetParam().pg ? "Dialect=POSTGRESQL\n" : "Dialect=SQLITE\n") +
           test_support::ConnectionLines(GetParam().pg ? pg_ : nullptr, GetParam().dbx, db(), db());
  }
  // A connection file of the given name holding the lines.
  std::string File(const std::string& lines, const std::string& name) const {
    const std::string path = (dir_ / name).string();
    std::ofstream(path) << "[RodadUVO Layer]\n" << lines;
    return path;
  }
  std::string Table(const std::string& stem) const {
    return test_support::UniqueTableName(stem, SetupName({GetParam(), 0}), 50);
  }
  std::string db() const { return (dir_ / "layers.sqlite").string(); }
  std::unique_ptr<cc::db::DbSession> Other() const {
    return test_support::OtherSession(GetParam().pg ? pg_ : nullptr, db());
  }
  std::unique_ptr<TGIS_LayerSqlAbstract> Open(const std::string& path) const {
    return test_support::OpenLayerAs<TGIS_LayerSqlAbstract>(path);
  }
  // An own-schema layer from the polygons shapefile with `more` squares
  // added and saved (uids 1 .. 4 + more); its connection file.
  std::string Layer(const std::string& table, int32_t more) const {
    const std::string path = File(Lines("Native", table), table + ".kvzls");
    test_support::ImportShapefile<TGIS_LayerSqlAbstract>(path, "polygons");
    if (more > 0) {
      auto layer = Open(path);
      for (int32_t k = 0; k < more; ++k) AddSquare(*layer, 1000 + 20 * k, 2000);
      layer->SaveData();
    }
    return path;
  }
  static TGIS_Shape* AddSquare(TGIS_LayerVector& layer, double x, double y) {
    TGIS_Shape* s = layer.CreateShape(gisShapeTypePolygon);
    s->AddPart();
    for (auto p : {TGIS_Point{x, y}, TGIS_Point{x, y + 10}, TGIS_Point{x + 10, y + 10}, TGIS_Point{x, y}})
      s->AddPoint(p);
    return s;
  }

  test_support::PgServer* pg_ = nullptr;
  std::filesystem::path dir_;

private:
  std::string stem_;
};

// A shape as its WKT and the values of its fields (empty for none).
inline std::string Describe(TGIS_LayerVector& layer, TGIS_Shape* s) {
  if (!s) return {};
  std::string v = GisExportToWKT(*s);
  for (const TGIS_FieldInfo& f : layer.getFields())
    if (!f.Deleted && !f.Hidden) v += " | " + exchange_dump::Value(layer.GetField(s, f.Name));
  return v;
}

// What a layer shows: every shape of a walk by its uid.
inline std::map<int32_t, std::string> Shown(TGIS_LayerVector& layer) {
  std::map<int32_t, std::string> out;
  for (layer.MoveFirst(GisWholeWorld(), "", true); !layer.Eof(); layer.MoveNext())
    out[layer.Shape()->getUid()] = Describe(layer, layer.Shape());
  return out;
}

// The same of one shape GetShape gives (empty for none).
inline std::string ByUid(TGIS_LayerVector& layer, int32_t uid) { return Describe(layer, layer.GetShape(uid)); }

}  // namespace sql_window
