// The own-schema SQL layer end to end: shapefiles imported into SQLite and
// into a PostgreSQL server the test starts, reopened through their
// ".kvzls" connection files by the layer factory, read back the same as
// the shapefile (geometry and attributes) and drawn by a viewer into the
// same picture as the shapefile; a cancelled import leaves the old layer.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>

#include "engine/database/GisLayerSql.h"
#include "engine/database/GisSqlValues.h"
#include "engine/database/GisLayerSqlOgis.h"
#include "engine/core/GisSqlQuery.h"
#include "engine/viewer/GisViewer.h"
#include "engine/viewer/GisViewerHost.h"
#include "engine/formats/exchange/ExchangeDump.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"
#include "support/PgServer.h"
#include "support/SqlLayerFixture.h"
#include "TextQueryCases.h"

namespace {

namespace fs = std::filesystem;

// PostgresOdbc: the same server reached through its ODBC driver.
enum class Engine { Sqlite, SqliteOdbc, Postgres, PostgresOdbc };

class LayerSql : public testing::TestWithParam<Engine> {
protected:
  void SetUp() override {
    if (Pg()) {
      CC_PG_SERVER_OR_SKIP(pg_);
    }
    std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : test)
      if (c == '/') c = '_';
    dir_ = test_support::TestTempRoot() / ("cc-layersql-" + std::to_string(::getpid()) + "-" + test);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    GisRegisterLayerFormats();
    if (!GisLayerFormats().Find("KVZLS")) GisRegisterLayerSql();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A connection file for a layer of the engine's database.
  std::string Kvzls(const std::string& layer) const {
    const std::string path = (dir_ / (layer + ".kvzls")).string();
    std::ofstream f(path);
    f << "[RodadUVO Layer]\nStorage=Native\nLayer=" << layer << "\n";
    if (GetParam() == Engine::Sqlite) {
      // A relative Data Source: the folder of the connection file.
      f << "Dialect=SQLITE\nADO=Provider=SQLite;Data Source=layers.sqlite\n";
    } else if (GetParam() == Engine::SqliteOdbc) {
      f << "Dialect=SQLITE\nADO=Driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so;Database="
        << (dir_ / "layers.sqlite").string() << "\n";
    } else if (GetParam() == Engine::PostgresOdbc) {
      f << "Dialect=POSTGRESQL\nADO=Driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so;Server="
        << pg_->Host() << ";Port=" << pg_->Port() << ";Database=" << pg_->Database()
        << ";Uid=" << pg_->User() << "\n";
    } else {
      f << "Dialect=POSTGRESQL\nDriverName=PostgreSQL\nHostName=" << pg_->Host()
        << "\nPort=" << pg_->Port() << "\nDatabase=" << pg_->Database()
        << "\nUser_Name=" << pg_->User() << "\n";
    }
    return path;
  }

  // The layer of the connection file filled from a shapefile of the test
  // data.
  void Import(const std::string& kvzls, const std::string& stem) {
    auto source = exchange_dump::OpenLayer(std::string(CC_TEST_DATA) + "/exchange/" + stem + ".shp");
    TGIS_LayerSqlAbstract target;
    target.Path = kvzls;
    target.ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  bool Pg() const { return GetParam() == Engine::Postgres || GetParam() == Engine::PostgresOdbc; }
  // A second connection to the engine's database, as another program has.
  void Other(cc::dbx::TSQLConnection& c) const {
    if (!Pg()) {
      c.DriverName = "Sqlite";
      c.Params = {"Database=" + (dir_ / "layers.sqlite").string()};
    } else {
      c.DriverName = "PostgreSQL";
      c.Params = {"HostName=" + pg_->Host(), "Port=" + std::to_string(pg_->Port()),
                  "Database=" + pg_->Database(), "User_Name=" + pg_->User()};
    }
  }

  test_support::PgServer* pg_ = nullptr;
  fs::path dir_;
};

// Draws a layer alone into a 200 x 200 picture of the given extent.
std::vector<uint32_t> Picture(TGIS_LayerAbstract* layer, const TGIS_Extent& box) {
  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(200, 200));
  TGIS_Viewer v(bmp);
  TGIS_ViewerHostNull host;
  v.setHost(&host);
  v.BigExtentMargin = 0;
  v.Add(layer);
  v.RecalcExtent();
  v.setVisibleExtent(box);
  v.PaintFull();
  std::vector<uint32_t> px(bmp.getImage().Pixels.begin(), bmp.getImage().Pixels.end());
  v.Delete(layer->Name);
  return px;
}

TEST_P(LayerSql, ImportedShapefilesReopenAndDrawAsTheSource) {
  for (const char* stem : {"polygons", "lines", "points", "multipoints"}) {
    SCOPED_TRACE(stem);
    const std::string shp = std::string(CC_TEST_DATA) + "/exchange/" + stem + ".shp";
    auto source = exchange_dump::OpenLayer(shp);
    ASSERT_TRUE(source);
    // The schema keeps booleans as one-character texts (LOGICAL is CHAR(1)
    // in every dialect) and reads such a column back as a text field: Y, N.
    // A null record is passed over: the table's rows all have geometry.
    std::string want = exchange_test::WithoutNullShapes(exchange_dump::Layer(*source));
    for (auto [from, to] : {std::pair<std::string, std::string>{", true,", ", \"Y\","}, std::pair<std::string, std::string>{", false,", ", \"N\","}})
      for (size_t at = 0; (at = want.find(from, at)) != std::string::npos; at += to.size())
        want.replace(at, from.size(), to);

    const std::string layerName = std::string("L_") + stem;
    const std::string kvzls = Kvzls(layerName);
    {
      TGIS_LayerSqlAbstract target;
      target.Path = kvzls;
      target.Name = layerName;
      target.ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
    }
    // Through the factory, as the viewer opens a file.
    std::unique_ptr<TGIS_LayerAbstract> opened = GisCreateLayer("", kvzls);
    ASSERT_TRUE(opened);
    auto* layer = dynamic_cast<TGIS_LayerSqlAbstract*>(opened.get());
    ASSERT_NE(nullptr, layer);
    // The class of the back-end the connection file names.
    if (GetParam() != Engine::Postgres) {  // ADO
      EXPECT_NE(nullptr, dynamic_cast<TGIS_LayerSqlAdo*>(layer));
    } else {
      EXPECT_NE(nullptr, dynamic_cast<TGIS_LayerSqlDbx*>(layer));
    }
    layer->Open();
    std::string got = exchange_dump::Layer(*layer);
    if (Pg()) {
      // PostgreSQL folds the unquoted column names to lower case: compare
      // the field names without case.
      const size_t end = got.find("\"features\"");
      for (size_t k = got.find("\"fields\": [") + 11; k < end; ++k)
        if (got[k] >= 'a' && got[k] <= 'z') got[k] = char(got[k] - 'a' + 'A');
    }
    EXPECT_EQ(want, got);
    EXPECT_EQ(source->Extent.XMin, layer->Extent.XMin);
    EXPECT_EQ(source->Extent.YMax, layer->Extent.YMax);

    // The same picture as the shapefile's, over a window holding part of
    // the layer (the database selects by extent).
    const TGIS_Extent e = source->Extent;
    const double w = std::max(e.XMax - e.XMin, 1e-6), h = std::max(e.YMax - e.YMin, 1e-6);
    for (const TGIS_Extent& box :
         {GisExtent(e.XMin - w * 0.1, e.YMin - h * 0.1, e.XMax + w * 0.1, e.YMax + h * 0.1),
          GisExtent(e.XMin, e.YMin, e.XMin + w / 2, e.YMin + h / 2)}) {
      source->Name = "src";
      opened->Name = "db";
      const auto a = Picture(source.release(), box);
      source = exchange_dump::OpenLayer(shp);
      const auto b = Picture(opened.release(), box);
      opened = GisCreateLayer("", kvzls);
      opened->Open();
      size_t inked = 0;
      for (uint32_t p : a) inked += (p & 0xFFFFFF) != 0xFFFFFF;
      EXPECT_GT(inked, 0u);
      EXPECT_TRUE(a == b);
    }
  }
}

// An import that is cancelled half way leaves the layer as it was: the
// drop of the old tables, the new tables and the rows are one transaction.
TEST_P(LayerSql, CancelledImportKeepsTheOldLayer) {
  const std::string shp = std::string(CC_TEST_DATA) + "/exchange/polygons.shp";
  auto source = exchange_dump::OpenLayer(shp);
  const std::string kvzls = Kvzls("KEEP");
  {
    TGIS_LayerSqlAbstract target;
    target.Path = kvzls;
    target.ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  auto before = GisCreateLayer("", kvzls);
  before->Open();
  const std::string want = exchange_dump::Layer(*dynamic_cast<TGIS_LayerVector*>(before.get()));
  before.reset();

  auto lines = exchange_dump::OpenLayer(std::string(CC_TEST_DATA) + "/exchange/lines.shp");
  TGIS_LayerSqlAbstract target;
  target.Path = kvzls;
  target.OnImportProgress = [](int32_t, int32_t) { return true; };  // interrupt
  EXPECT_THROW(target.ImportLayer(lines.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false),
               EGIS_Exception);

  auto after = GisCreateLayer("", kvzls);
  after->Open();
  EXPECT_EQ(want, exchange_dump::Layer(*dynamic_cast<TGIS_LayerVector*>(after.get())));
}

// A layer name that would break the statements is refused before any
// statement runs; a connection that fails names the layer.
TEST_P(LayerSql, HostileLayerNamesAndFailedConnections) {
  for (const char* bad : {"a'b", "x; DROP TABLE kvzGISLayerSQL", "a b", "t]"}) {
    SCOPED_TRACE(bad);
    const std::string path = (dir_ / "bad.kvzls").string();
    {
      std::ofstream f(path);
      f << "[RodadUVO Layer]\nStorage=Native\nDialect=SQLITE\nLayer=" << bad
        << "\nADO=Provider=SQLite;Data Source=bad.sqlite\n";
    }
    TGIS_LayerSqlAbstract l;
    l.Path = path;
    EXPECT_THROW(l.Open(), EGIS_Exception);
  }
  // A name that ends the statement early by a comment would make the drop
  // of the layer's tables ("DROP TABLE <name>_GEO") drop another table.
  {
    auto db = cc::db::OpenSqliteSession((dir_ / "victim.sqlite").string());
    db->Execute("CREATE TABLE victim (x INTEGER)");
    db->Execute("INSERT INTO victim VALUES (1)");
  }
  for (const char* bad : {"victim--", "victim/*", "victim-x", "victim,x"}) {
    SCOPED_TRACE(bad);
    const std::string path = (dir_ / "victim.kvzls").string();
    {
      std::ofstream f(path);
      f << "[RodadUVO Layer]\nStorage=Native\nDialect=SQLITE\nLayer=" << bad
        << "\nADO=Provider=SQLite;Data Source=victim.sqlite\n";
    }
    TGIS_LayerSqlAbstract l;
    l.Path = path;
    EXPECT_THROW(l.Build(path, GisExtent(0, 0, 1, 1), gisShapeTypePolygon), EGIS_Exception);
  }
  {
    auto db = cc::db::OpenSqliteSession((dir_ / "victim.sqlite").string());
    EXPECT_EQ(1u, db->Query("SELECT x FROM victim").Rows.size());
  }
  const std::string path = (dir_ / "nowhere.kvzls").string();
  {
    std::ofstream f(path);
    f << "[RodadUVO Layer]\nStorage=Native\nDialect=SQLITE\nLayer=L\n"
         "ADO=Provider=SQLite;Data Source=no/such/folder/x.sqlite\n";
  }
  TGIS_LayerSqlAbstract l;
  l.Path = path;
  try {
    l.Open();
    ADD_FAILURE() << "opened";
  } catch (const EGIS_Exception& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("0085")) << e.what();
    EXPECT_NE(std::string::npos, std::string(e.what()).find(path)) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, LayerSql,
                         testing::Values(Engine::Sqlite, Engine::SqliteOdbc, Engine::Postgres,
                                         Engine::PostgresOdbc),
                         [](const testing::TestParamInfo<Engine>& i) {
                           return i.param == Engine::Sqlite         ? std::string("Sqlite")
                                  : i.param == Engine::SqliteOdbc   ? std::string("SqliteOdbc")
                                  : i.param == Engine::PostgresOdbc ? std::string("PostgresOdbc")
                                                                    : std::string("Postgres");
                         });

}  // namespace

namespace {

std::unique_ptr<TGIS_LayerVector> OpenKvzls(const std::string& path) {
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
  if (!l) return nullptr;
  l->Open();
  return std::unique_ptr<TGIS_LayerVector>(dynamic_cast<TGIS_LayerVector*>(l.release()));
}

// The layer of the connection file, imported from source, then opened
// through the factory.
std::unique_ptr<TGIS_LayerVector> ImportAndOpen(TGIS_LayerVector& source, const std::string& kvzls) {
  {
    TGIS_LayerSqlAbstract target;
    target.Path = kvzls;
    target.ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  return OpenKvzls(kvzls);
}

// Edits in memory reach the database at SaveData: a changed value, a moved
// shape, a new shape (its uid reserved by a placeholder row, which no
// cursor shows as a shape) and a deleted one.
TEST_P(LayerSql, EditsAreSavedAndReadBack) {
  const std::string kvzls = Kvzls("EDIT");
  Import(kvzls, "polygons");
  auto layer = OpenKvzls(kvzls);
  ASSERT_TRUE(layer);
  const std::string nameField = layer->getFields().at(1).Name;  // after the hidden uid
  TGIS_Shape* s1 = layer->GetShape(1);
  ASSERT_NE(nullptr, s1);
  layer->SetField(s1->MakeEditable(), nameField, TGIS_Variant(std::string("renamed 'one'; --")));
  layer->Delete(2);
  TGIS_Shape* fresh = layer->CreateShape(gisShapeTypePolygon);
  ASSERT_NE(nullptr, fresh);
  EXPECT_EQ(5, fresh->getUid());
  fresh->AddPart();
  for (auto p : {TGIS_Point{300, 300}, TGIS_Point{300, 310}, TGIS_Point{310, 310}, TGIS_Point{300, 300}})
    fresh->AddPoint(p);
  layer->SetField(fresh, nameField, TGIS_Variant(std::string("new")));
  // Before the save the placeholder of uid 5 is in the table, yet no
  // cursor returns it as a shape of its own.
  layer->SaveData();
  EXPECT_FALSE(layer->IsModified);

  auto again = OpenKvzls(kvzls);
  std::vector<std::pair<int32_t, std::string>> seen;
  for (again->MoveFirst(GisWholeWorld()); !again->Eof(); again->MoveNext())
    seen.emplace_back(again->Shape()->getUid(), again->GetField(again->Shape(), nameField).AsString());
  const std::vector<std::pair<int32_t, std::string>> want = {
      {1, "renamed 'one'; --"}, {3, "inner  spaces kept"}, {4, "quote \" and \\ backslash"}, {5, "new"}};
  EXPECT_EQ(want, seen);
  EXPECT_EQ(310, again->Extent.YMax);
}

// The layer's read query, reached from the test.
class QueryProbe : public TGIS_LayerSqlAbstract {
public:
  using TGIS_LayerSqlAbstract::macroFetchRecord;
  using TGIS_LayerSqlAbstract::queryColumns;
  using TGIS_LayerSqlAbstract::sqlQueryGetField;
  using TGIS_LayerSqlAbstract::sqlQueryGetFieldById;
  using TGIS_LayerSqlAbstract::sqlQueryGetGEOUID;
  using TGIS_LayerSqlAbstract::sqlQueryGetGeometry;
  using TGIS_LayerSqlAbstract::sqlQueryGetSHAPETYPE;
  using TGIS_LayerSqlAbstract::sqlQueryGetXMIN;
  using TGIS_LayerSqlAbstract::sqlQueryGetYMIN;
  using TGIS_LayerSqlAbstract::sqlQueryNameGEOUID;
  using TGIS_LayerSqlAbstract::sqlQueryStructure;
};

// The read query stands on a uid's row only when asked for another uid
// (a walk's own row counts), gives its values by name and by position,
// -1 as the uid and nothing else when it has no row, the geometry of its
// row, and marks the key column of a structure read from it; a walk goes
// on after a row was read for another uid.
TEST_P(LayerSql, ReadQueryStandsOnTheRowOfAUid) {
  const std::string kvzls = Kvzls("PROBE");
  Import(kvzls, "polygons");
  QueryProbe l;
  l.Path = kvzls;
  l.Open();
  // No query open: no uid, no value, no geometry.
  EXPECT_EQ(-1, l.sqlQueryGetGEOUID());
  EXPECT_TRUE(l.sqlQueryGetFieldById(0).IsEmpty());
  EXPECT_EQ(nullptr, l.sqlQueryGetGeometry(1, gisShapeTypePolygon));
  EXPECT_EQ(cc::db::DbType::Null, l.sqlQueryGetSHAPETYPE().Type);

  EXPECT_TRUE(l.macroFetchRecord(3));
  EXPECT_FALSE(l.macroFetchRecord(3));  // already there
  ASSERT_EQ(3, l.sqlQueryGetGEOUID());
  EXPECT_EQ(l.Commands().getCmdGEOUID(0), l.sqlQueryNameGEOUID());
  const std::vector<cc::db::DbColumn>* columns = l.queryColumns();
  ASSERT_NE(nullptr, columns);
  const std::string nameField = l.getFields().at(1).Name;  // after the hidden uid
  int32_t named = -1;
  for (size_t i = 0; i < columns->size(); ++i) {
    if (GisSameText((*columns)[i].Name, nameField)) named = int32_t(i);
    // Names may repeat (both tables have the uid column): by name is the
    // first of them.
    int32_t first = -1;
    for (size_t j = 0; j < columns->size() && first < 0; ++j)
      if (GisSameText((*columns)[j].Name, (*columns)[i].Name)) first = int32_t(j);
    if (first == int32_t(i)) {
      const TGIS_Variant byName = l.sqlQueryGetField((*columns)[i].Name);
      const TGIS_Variant byPosition = l.sqlQueryGetFieldById(int32_t(i));
      EXPECT_EQ(byName.IsNull(), byPosition.IsNull()) << (*columns)[i].Name;
      if (!byName.IsNull()) {
        EXPECT_EQ(byName.AsString(), byPosition.AsString()) << (*columns)[i].Name;
      }
    }
  }
  ASSERT_GE(named, 0);
  EXPECT_EQ("inner  spaces kept", l.sqlQueryGetFieldById(named).AsString());
  for (int32_t outside : {-1, int32_t(columns->size()), 1000})
    EXPECT_TRUE(l.sqlQueryGetFieldById(outside).IsEmpty()) << outside;
  EXPECT_TRUE(l.sqlQueryGetField("NO_SUCH_COLUMN").IsEmpty());

  // The row's geometry as the type asks; a placeholder's type gives none.
  EXPECT_EQ(gisShapeTypePolygon, l.sqlQueryGetSHAPETYPE().Int);
  TGIS_Shape* polygon = l.sqlQueryGetGeometry(3, gisShapeTypePolygon);
  ASSERT_NE(nullptr, polygon);
  EXPECT_EQ(3, polygon->getUid());
  EXPECT_GT(polygon->GetNumParts(), 0);
  double xmin = 0, ymin = 0;
  ASSERT_TRUE(GisSqlValues::AsDouble(l.sqlQueryGetXMIN(), xmin));
  ASSERT_TRUE(GisSqlValues::AsDouble(l.sqlQueryGetYMIN(), ymin));
  EXPECT_EQ(polygon->getExtent().XMin, xmin);
  EXPECT_EQ(polygon->getExtent().YMin, ymin);
  EXPECT_EQ(nullptr, l.sqlQueryGetGeometry(3, gisShapeTypeUnknown));

  // A uid without a row: the query is at its end.
  EXPECT_TRUE(l.macroFetchRecord(77));
  EXPECT_EQ(-1, l.sqlQueryGetGEOUID());
  EXPECT_TRUE(l.sqlQueryGetField(nameField).IsEmpty());
  EXPECT_TRUE(l.GetField(77, nameField).IsEmptyOrNull());

  // A walk's row is the query's: nothing to read for its uid; a row read
  // for another uid meanwhile does not stop the walk.
  std::map<int32_t, std::string> names;
  for (int32_t uid = 1; uid <= 4; ++uid) {
    l.macroFetchRecord(uid);
    names[uid] = l.sqlQueryGetField(nameField).AsString();
  }
  EXPECT_EQ("quote \" and \\ backslash", names[4]);
  std::vector<int32_t> walked;
  for (l.MoveFirst(GisWholeWorld()); !l.Eof(); l.MoveNext()) {
    const int32_t uid = l.Shape()->getUid();
    walked.push_back(uid);
    EXPECT_FALSE(l.macroFetchRecord(uid)) << uid;
    EXPECT_EQ(uid, l.sqlQueryGetGEOUID());
    const int32_t other = uid == 1 ? 4 : 1;
    EXPECT_TRUE(l.macroFetchRecord(other)) << uid;
    EXPECT_EQ(other, l.sqlQueryGetGEOUID());
    EXPECT_EQ(names[uid], l.GetField(l.Shape(), nameField).AsString()) << uid;
  }
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4}), walked);

  // The column named as the key takes the key's marks; the others none.
  l.ClearFields();
  ASSERT_TRUE(l.macroFetchRecord(2));
  l.sqlQueryStructure(nameField);
  bool seen = false;
  for (const TGIS_FieldInfo& f : l.getFields()) {
    const bool key = GisSameText(f.Name, nameField);
    seen = seen || key;
    EXPECT_EQ(key, f.Hidden) << f.Name;
    EXPECT_EQ(key, f.Excluded) << f.Name;
    if (key) {
      EXPECT_TRUE(f.ReadOnly);
    }
  }
  EXPECT_TRUE(seen);
  l.ReStructure();
  EXPECT_TRUE(l.getFields().at(0).Excluded);  // the uid again
  EXPECT_TRUE(GisSameText(l.getFields().at(0).Name, l.Commands().getCmdGEOUID(0)));
}

// A save the database refuses leaves the edits in memory and the layer
// modified, and writes nothing of them.
TEST_P(LayerSql, FailedSaveKeepsTheEdits) {
  const std::string kvzls = Kvzls("FAIL");
  Import(kvzls, "polygons");
  auto layer = OpenKvzls(kvzls);
  const std::string nameField = layer->getFields().at(1).Name;
  layer->SetField(layer->GetShape(1)->MakeEditable(), nameField, TGIS_Variant(std::string("kept")));
  layer->SetField(layer->GetShape(3)->MakeEditable(), nameField, TGIS_Variant(std::string("also")));
  // The feature table refuses every change from now on.
  {
    auto* sql = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get());
    const std::string fea = sql->Commands().getTableFeatures();
    cc::dbx::TSQLConnection c;
    Other(c);
    if (!Pg()) {
      c.ExecuteDirect("CREATE TRIGGER refuse_" + fea + " BEFORE UPDATE ON " + fea +
                      " WHEN NEW.UID = 3 BEGIN SELECT RAISE(ABORT, 'refused'); END");
    } else {
      c.ExecuteDirect("ALTER TABLE " + fea + " ADD CONSTRAINT refuse CHECK (UID <> 3 OR " +
                      nameField + " <> 'also') NOT VALID");
    }
  }
  EXPECT_ANY_THROW(layer->SaveData());
  EXPECT_TRUE(layer->IsModified);
  EXPECT_EQ("kept", layer->GetField(layer->GetShape(1), nameField).AsString());
  auto other = OpenKvzls(kvzls);
  EXPECT_EQ("Z\xC3\xBCrich", other->GetField(other->GetShape(1), nameField).AsString());
}

// Build with a path replaces the layer of that name; Build without one
// (the layer's own parameters) creates the tables and drops nothing, so on
// an existing layer it fails and the stored shapes stay.
TEST_P(LayerSql, BuildWithoutPathKeepsAnExistingLayer) {
  const std::string kvzls = Kvzls("KEEP");
  Import(kvzls, "polygons");
  auto count = [&] {
    auto l = OpenKvzls(kvzls);
    int32_t n = 0;
    for (l->MoveFirst(GisWholeWorld()); !l->Eof(); l->MoveNext()) ++n;
    return n;
  };
  const int32_t before = count();
  ASSERT_GT(before, 0);
  TGIS_LayerSqlAbstract l;
  TGIS_Strings params;
  ReadSQLParamsFromPath(kvzls, &params);
  for (const auto& line : params) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) l.setSQLParameter(line.substr(0, eq), line.substr(eq + 1));
  }
  if (GetParam() == Engine::Sqlite)
    l.setSQLParameter("ADO", "Provider=SQLite;Data Source=" + (dir_ / "layers.sqlite").string());
  EXPECT_ANY_THROW(l.Build("", GisExtent(0, 0, 1, 1), gisShapeTypePolygon));
  EXPECT_EQ(before, count());
}

// A column that another program gave a name no statement can carry
// unquoted (a blank, a quote) is read but never written: saving the other
// fields still works, and the odd column keeps its value.
TEST_P(LayerSql, ColumnsWithOddNamesAreReadNotWritten) {
  const std::string kvzls = Kvzls("ODD");
  Import(kvzls, "polygons");
  {
    auto layer = OpenKvzls(kvzls);
    auto* sql = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get());
    ASSERT_NE(nullptr, sql);
    const std::string fea = sql->Commands().getTableFeatures();
    cc::dbx::TSQLConnection c;
    Other(c);
    c.ExecuteDirect("ALTER TABLE " + fea + " ADD \"road name\" VARCHAR(20)");
    c.ExecuteDirect("ALTER TABLE " + fea + " ADD \"it's\" VARCHAR(20)");
    c.ExecuteDirect("UPDATE " + fea + " SET \"road name\" = 'kept', \"it's\" = 'too'");
    // "DROP COLUMN <name>--" would drop the column of the name before "--".
    c.ExecuteDirect("ALTER TABLE " + fea + " ADD \"" + layer->getFields().at(1).Name + "--\" INTEGER");
  }
  auto layer = OpenKvzls(kvzls);
  ASSERT_TRUE(layer);
  const std::string nameField = layer->getFields().at(1).Name;
  // Read only: the user cannot delete it either.
  EXPECT_THROW(layer->DeleteField(nameField + "--"), EGIS_Exception);
  const int32_t odd = layer->FindField("road name");
  ASSERT_GE(odd, 0);
  EXPECT_EQ("kept", layer->GetField(layer->GetShape(1), "road name").AsString());
  layer->SetField(layer->GetShape(1)->MakeEditable(), nameField, TGIS_Variant(std::string("saved")));
  EXPECT_NO_THROW(layer->SaveData());
  EXPECT_FALSE(layer->IsModified);
  auto again = OpenKvzls(kvzls);
  EXPECT_EQ("saved", again->GetField(again->GetShape(1), nameField).AsString());
  EXPECT_EQ("kept", again->GetField(again->GetShape(1), "road name").AsString());
  EXPECT_EQ("too", again->GetField(again->GetShape(1), "it's").AsString());
}

// The writing path's table cursors: a row appended and one written by uid
// (inserted when the uid has no row), read back through a filtered read
// cursor; a post the database refuses keeps its pending row, so that the
// same post succeeds once the cause is gone; the end of a run of writes
// drops what was not posted.
TEST_P(LayerSql, TableCursorsWriteReadAndRetry) {
  const std::string kvzls = Kvzls("CURSORS");
  Import(kvzls, "polygons");
  auto layer = OpenKvzls(kvzls);
  auto* sql = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get());
  ASSERT_NE(nullptr, sql);
  const TGIS_SqlCommandList& cmd = sql->Commands();
  const std::string geo = cmd.getTableGeometry(), uid = cmd.getCmdGEOUID(0), st = cmd.getCmdSHAPETYPE();
  const std::string xmin = cmd.getCmd(49);
  sql->macroUpdateStart();
  sql->sqlTableAppend(0, geo);
  sql->macroTableSetField(0, uid, cc::db::DbInt(50));
  sql->sqlTableSetField(0, st, cc::db::DbInt(0));
  sql->sqlTableSetField(0, xmin, cc::db::DbFloat(7.5));
  sql->sqlTablePost(0);
  // No row of uid 60 yet: the write inserts it; a second write updates it.
  for (double x : {1.25, 2.5}) {
    sql->sqlTableOpenWrite(0, geo, uid, 60);
    sql->sqlTableSetField(0, st, cc::db::DbInt(0));
    sql->sqlTableSetField(0, xmin, cc::db::DbFloat(x));
    sql->sqlTablePost(0);
  }
  // Refused while another program's constraint stands; kept and posted
  // again once it is gone.
  cc::dbx::TSQLConnection c;
  Other(c);
  if (!Pg()) {
    c.ExecuteDirect("CREATE TRIGGER refuse BEFORE INSERT ON " + geo +
                    " WHEN NEW.UID = 70 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  } else {
    c.ExecuteDirect("ALTER TABLE " + geo + " ADD CONSTRAINT refuse CHECK (UID <> 70)");
  }
  sql->sqlTableAppend(0, geo);
  sql->sqlTableSetField(0, uid, cc::db::DbInt(70));
  sql->sqlTableSetField(0, st, cc::db::DbInt(0));
  EXPECT_ANY_THROW(sql->sqlTablePost(0));
  c.ExecuteDirect(Pg() ? "ALTER TABLE " + geo + " DROP CONSTRAINT refuse" : "DROP TRIGGER refuse");
  EXPECT_NO_THROW(sql->sqlTablePost(0));
  // A pending row the run does not post is dropped at its end.
  sql->sqlTableAppend(0, geo);
  sql->sqlTableSetField(0, uid, cc::db::DbInt(80));
  sql->macroUpdateEnd();
  EXPECT_ANY_THROW(sql->sqlTablePost(0));

  sql->sqlTableOpenRead(0, geo, uid + " >= 50");
  std::map<int64_t, double> got;
  for (; !sql->sqlTableEof(0); sql->sqlTableMoveNext(0)) {
    // Column names compare without case.
    const TGIS_Variant x = sql->sqlTableGetField(0, xmin);
    got[sql->sqlTableGetField(0, GisLowerCase(uid)).AsInt64()] = x.IsEmptyOrNull() ? -1 : x.AsDouble();
    EXPECT_TRUE(sql->sqlTableGetField(0, "NO_SUCH_COLUMN").IsEmptyOrNull());
  }
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(7.5, got[50]);
  EXPECT_EQ(2.5, got[60]);
  EXPECT_EQ(-1, got[70]);  // its XMIN was never set
  EXPECT_TRUE(sql->sqlTableGetField(0, uid).IsEmptyOrNull());  // closed at its end
  EXPECT_FALSE(got.count(80));
  // The next uid is past every row, placeholders included.
  bool reserved = true;
  EXPECT_EQ(71, sql->macroUidNew(reserved));
  EXPECT_FALSE(reserved);
}

// A uid the database refuses is retried with the next one after a pause
// of 0 to 9 ms.
TEST_P(LayerSql, NewUidRetriesAfterAClash) {
  const std::string kvzls = Kvzls("UIDS");
  Import(kvzls, "polygons");
  auto layer = OpenKvzls(kvzls);
  auto* sql = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get());
  std::vector<int32_t> pauses;
  sql->OnUidRetrySleep = [&](int32_t ms) { pauses.push_back(ms); };
  EXPECT_EQ(5, sql->GetNewUid());
  EXPECT_TRUE(pauses.empty());
  // Another writer takes 6 and 7 between our MAX and our post.
  const std::string geo = sql->Commands().getTableGeometry();
  cc::dbx::TSQLConnection c;
  Other(c);
  if (!Pg()) {
    c.ExecuteDirect("CREATE TRIGGER clash BEFORE INSERT ON " + geo +
                    " WHEN NEW.UID IN (6, 7) BEGIN SELECT RAISE(ABORT, 'taken'); END");
  } else {
    c.ExecuteDirect("ALTER TABLE " + geo + " ADD CONSTRAINT clash CHECK (UID NOT IN (6, 7))");
  }
  EXPECT_EQ(8, sql->GetNewUid());
  ASSERT_EQ(2u, pauses.size());
  for (int32_t p : pauses) EXPECT_TRUE(p >= 0 && p <= 9) << p;
}

}  // namespace

namespace {

// Rows are input too: a placeholder row of a reserved uid, a geometry
// record cut short, one whose part count runs past its bytes and one of an
// unknown shape type give no shape, and the cursor goes on to the rows
// after them (they neither end the walk nor crash it).
TEST_P(LayerSql, RowsWithoutAShapeArePassedOver) {
  const std::string kvzls = Kvzls("ROWS");
  Import(kvzls, "polygons");
  // Six more polygons (uids 5 to 10), copies of the first.
  {
    auto layer = OpenKvzls(kvzls);
    for (int k = 0; k < 6; ++k) {
      TGIS_Shape* s = layer->CreateShape(gisShapeTypePolygon);
      s->AddPart();
      for (auto p : {TGIS_Point{0, 0}, TGIS_Point{0, 10}, TGIS_Point{10, 10}, TGIS_Point{0, 0}}) s->AddPoint(p);
    }
    layer->SaveData();
  }
  auto layer = OpenKvzls(kvzls);
  auto* sql = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get());
  const std::string geo = sql->Commands().getTableGeometry();
  const std::string g = sql->Commands().getCmdGEOMETRY();
  const std::string uid = sql->Commands().getCmdGEOUID(0);
  const std::string st = sql->Commands().getCmdSHAPETYPE();
  {
    cc::dbx::TSQLConnection c;
    Other(c);
    cc::dbx::TSQLQuery q;
    q.SQLConnection = &c;
    auto setBlob = [&](int32_t u, std::string bytes) {
      q.setSQL("UPDATE " + geo + " SET " + g + " = :G WHERE " + uid + " = :U");
      q.Params.ParamByName("G").DataType = cc::dbx::ftBlob;
      q.Params.ParamByName("G").setValue(cc::db::DbValue{cc::db::DbType::Blob, 0, 0, std::move(bytes)});
      q.Params.ParamByName("U").setValue(cc::db::DbValue{cc::db::DbType::Integer, u, 0, {}});
      EXPECT_EQ(1, q.ExecSQL());
    };
    setBlob(5, std::string(10, '\1'));  // shorter than any header
    std::string parts(40 + 4 + 16 * 4, '\0');
    const int32_t many = 1 << 30;
    std::memcpy(&parts[32], &many, 4);  // parts count far past the bytes
    setBlob(6, parts);
    c.ExecuteDirect("UPDATE " + geo + " SET " + st + " = 9 WHERE " + uid + " = 7");
    // A placeholder of a reserved uid: empty extent, type 0.
    const auto& k = sql->Commands();
    c.ExecuteDirect("UPDATE " + geo + " SET " + st + " = 0, " + k.getCmdXMIN() + " = 1, " + k.getCmd(50) +
                    " = -1, " + k.getCmdYMIN() + " = 1, " + k.getCmd(52) + " = -1 WHERE " + uid + " = 8");
  }
  // The window around the origin meets the bounding boxes of rows 5 to 8,
  // the placeholder's box (1, -1, 1, -1) included.
  const struct {
    TGIS_Extent extent;
    std::vector<int32_t> uids;
  } cases[] = {{GisWholeWorld(), {1, 2, 3, 4, 9, 10}}, {GisExtent(-5, -5, 5, 5), {1, 2, 3, 9, 10}}};
  // Pages of one row up to pages larger than the layer: the same walk.
  for (int32_t page : {1, 2, 3, 10000}) {
    sql->CursorPageSize = page;
    for (const auto& k : cases) {
      SCOPED_TRACE(page);
      std::vector<int32_t> seen;
      std::vector<std::string> names;
      for (layer->MoveFirst(k.extent); !layer->Eof(); layer->MoveNext()) {
        seen.push_back(layer->Shape()->getUid());
        names.push_back(layer->GetField(layer->Shape(), "NAME").AsString());
      }
      // Attributes read from the cursor's row are those a query by uid
      // gives once the cursor has moved on.
      for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(names[i], layer->GetField(seen[i], "NAME").AsString()) << seen[i];
      EXPECT_EQ("Z\xC3\xBCrich", names.front());
      EXPECT_EQ(k.uids, seen);
    }
  }
  EXPECT_EQ(nullptr, layer->GetShape(6));
  EXPECT_NE(nullptr, layer->GetShape(9));
}

}  // namespace

namespace {

// An import larger than one INSERT batch and one cursor page: every row
// arrives once, with its values, in uid order.
TEST_P(LayerSql, LargeImportCrossesBatchesAndPages) {
  constexpr int32_t kCount = 1201;  // two full batches of 500 and a part
  TGIS_LayerVector source;
  source.Name = "many";
  source.AddField("N", gisFieldTypeNumber, 10, 0);
  source.AddField("LABEL", gisFieldTypeString, 20, 0);
  for (int32_t i = 0; i < kCount; ++i) {
    TGIS_Shape* s = source.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({double(i), double(-i)});
    source.SetField(s, "N", TGIS_Variant(i * 3));
    source.SetField(s, "LABEL", TGIS_Variant(std::string("p'") + std::to_string(i)));
  }
  const std::string kvzls = Kvzls("MANY");
  auto layer = ImportAndOpen(source, kvzls);
  dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get())->CursorPageSize = 400;
  int32_t i = 0;
  for (layer->MoveFirst(GisWholeWorld()); !layer->Eof(); layer->MoveNext(), ++i) {
    TGIS_Shape* s = layer->Shape();
    ASSERT_EQ(i + 1, s->getUid());
    EXPECT_EQ(double(i), s->GetPoint(0, 0).X);
    EXPECT_EQ(i * 3, layer->GetField(s, "N").AsInteger());
    EXPECT_EQ("p'" + std::to_string(i), layer->GetField(s, "LABEL").AsString());
  }
  EXPECT_EQ(kCount, i);
}

// A walk over many pages reads each stored row about once: every page's
// condition bounds both tables, so that the engine starts the page where
// the last one ended instead of reading the feature table from its start
// again (quadratic in the pages). PostgreSQL's own counts of the rows its
// scans read tell; every engine gives each row once, in uid order.
TEST_P(LayerSql, PagesStartWhereTheLastEnded) {
  constexpr int32_t kCount = 6000;
  constexpr int32_t kPage = 250;  // 24 pages
  TGIS_LayerVector source;
  source.Name = "pages";
  source.AddField("N", gisFieldTypeNumber, 10, 0);
  for (int32_t i = 0; i < kCount; ++i) {
    TGIS_Shape* s = source.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({double(i), 1});
    source.SetField(s, "N", TGIS_Variant(i * 2));
  }
  const std::string kvzls = Kvzls("PAGES");
  auto layer = ImportAndOpen(source, kvzls);
  auto* sql = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get());
  ASSERT_NE(nullptr, sql);
  sql->CursorPageSize = kPage;
  const bool pg = GetParam() == Engine::Postgres;
  cc::dbx::TSQLConnection other;
  Other(other);
  // Rows the server's scans of the feature table have read so far.
  auto rowsRead = [&] {
    cc::dbx::TSQLQuery q;
    q.SQLConnection = &other;
    q.setSQL("SELECT COALESCE(seq_tup_read, 0) + COALESCE(idx_tup_fetch, 0) AS n FROM pg_stat_user_tables "
             "WHERE relname = 'pages_fea'");
    q.Open();
    return q.Eof() ? int64_t(-1) : q.FieldValues("n").Int;
  };
  const int64_t before = pg ? rowsRead() : 0;
  int32_t i = 0;
  for (layer->MoveFirst(GisWholeWorld()); !layer->Eof(); layer->MoveNext(), ++i) {
    TGIS_Shape* s = layer->Shape();
    ASSERT_EQ(i + 1, s->getUid());
    ASSERT_EQ(i * 2, layer->GetField(s, "N").AsInteger());
  }
  EXPECT_EQ(kCount, i);
  if (!pg) return;
  // The layer's session hands its counts to the server at once.
  sql->BackEnd()->Query("SELECT pg_stat_force_next_flush()");
  sql->BackEnd()->Query("SELECT 1");
  const int64_t read = rowsRead() - before;
  EXPECT_GE(read, kCount);
  EXPECT_LT(read, 3 * kCount);
}

}  // namespace

namespace {

// A token in a connection value is asked for once per layer name: the
// event's answer is remembered for the process; without an event the
// token stands for itself and nothing is remembered.
TEST(LayerSqlTokens, PasswordTokensAskedOnceAndFallbacksNotStored) {
  const fs::path dir = test_support::TestTempRoot() / ("cc-layersql-tokens-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string kvzls = (dir / "t.kvzls").string();
  {
    std::ofstream f(kvzls);
    f << "[RodadUVO Layer]\nStorage=Native\nDialect=SQLITE\nLayer=T\n"
         "ADO=Provider=SQLite;Data Source=<#DBFILE#>\n";
  }
  const std::string layerName = "tokens-" + std::to_string(::getpid());
  int asked = 0;
  {
    TGIS_LayerSqlAbstract l;
    l.Path = kvzls;
    l.Name = layerName;
    l.Build(kvzls, GisExtent(0, 0, 1, 1), gisShapeTypePoint);  // no event: Data Source "DBFILE"
    EXPECT_TRUE(fs::exists(dir / "DBFILE"));
    EXPECT_EQ("", GisPasswordList()->Get(layerName, "DBFILE"));
  }
  {
    TGIS_LayerSqlAbstract l;
    l.Path = kvzls;
    l.Name = layerName;
    l.OnPassword = [&](TObject*, const std::string& key, std::string& value) {
      ++asked;
      EXPECT_EQ("DBFILE", key);
      value = "real.sqlite";
    };
    l.Build(kvzls, GisExtent(0, 0, 1, 1), gisShapeTypePoint);
    EXPECT_TRUE(fs::exists(dir / "real.sqlite"));
  }
  {
    TGIS_LayerSqlAbstract l;
    l.Path = kvzls;
    l.Name = layerName;
    l.OnPassword = [&](TObject*, const std::string&, std::string&) { ++asked; };
    l.Open();  // the stored answer, no question: the layer built above
  }
  EXPECT_EQ(1, asked);
  EXPECT_EQ("real.sqlite", GisPasswordList()->Get(layerName, "DBFILE"));
  fs::remove_all(dir);
}

}  // namespace

namespace {

// The connection file of Kvzls with its storage changed and lines added.
std::string Rewrite(const std::string& path, const std::string& storage, const std::string& extra) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = text.find("Storage=Native");
  text.replace(at, 14, "Storage=" + storage);
  std::ofstream(path, std::ios::trunc) << text << extra;
  return path;
}

// Whether a table of the engine's database can be read.
bool TableExists(cc::dbx::TSQLConnection& c, const std::string& table) {
  try {
    cc::dbx::TSQLQuery q;
    q.SQLConnection = &c;
    q.setSQL("SELECT COUNT(*) FROM " + table);
    q.Open();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Engine option 4 makes each schema step of Build one transaction: when
// the feature table cannot be made (a view holds its name), the geometry
// table made just before is undone with it. Without the option the step
// is not a unit and the geometry table stays. The same for the own schema
// and the simple-features schema, whose tables are named alike.
TEST_P(LayerSql, SchemaStepsAreOneTransactionUnderEngineOption4) {
  struct Case {
    const char* storage;
    const char* options;
    bool geometryTableLeft;
  };
  const Case cases[] = {{"Native", "", true},
                        {"Native", "ENGINEOPTIONS=4\n", false},
                        {"OpenGisBlob", "", true},
                        {"OpenGisBlob", "ENGINEOPTIONS=4\n", false}};
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.storage) + " " + k.options);
    const std::string layer = "OPT" + std::to_string(n++);
    const bool native = std::string(k.storage) == "Native";
    const std::string geo = layer + (native ? "_GEO" : ""), fea = layer + "_FEA";
    const std::string path = Rewrite(Kvzls(layer), k.storage, k.options);
    cc::dbx::TSQLConnection c;
    Other(c);
    c.ExecuteDirect("CREATE VIEW " + fea + " AS SELECT 1 AS UID");
    std::unique_ptr<TGIS_LayerVector> l;
    if (native) {
      auto own = std::make_unique<TGIS_LayerSqlAbstract>();
      own->Path = path;
      EXPECT_ANY_THROW(own->Build(path, GisExtent(0, 0, 1, 1), gisShapeTypePolygon));
      EXPECT_EQ(k.options[0] != 0 ? 4 : 0, own->EngineOptions());
    } else {
      std::unique_ptr<TGIS_LayerSqlOgisAbstract> ogis;
      if (GetParam() == Engine::Postgres) ogis = std::make_unique<TGIS_LayerSqlOgisDbx>();
      else ogis = std::make_unique<TGIS_LayerSqlOgisAdo>();
      ogis->Path = path;
      EXPECT_ANY_THROW(ogis->Build(path, GisExtent(0, 0, 1, 1), gisShapeTypePolygon));
      EXPECT_EQ(k.options[0] != 0 ? 4 : 0, ogis->EngineOptions());
    }
    EXPECT_EQ(k.geometryTableLeft, TableExists(c, geo));
    c.ExecuteDirect("DROP VIEW " + fea);
  }
}

// Opening a connection file whose SQLite database is not there reports
// the missing file and makes no empty database in its place (the own
// schema and the simple-features schema alike); Build still makes it.
TEST_P(LayerSql, MissingDatabaseFileIsReportedNotCreated) {
  if (Pg()) GTEST_SKIP() << "a server database is no file";
  for (const char* storage : {"Native", "OpenGisBlob"}) {
    SCOPED_TRACE(storage);
    const std::string path = Rewrite(Kvzls("MISSING"), storage, "");
    const fs::path db = dir_ / "layers.sqlite";
    fs::remove(db);
    std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
    ASSERT_TRUE(l);
    try {
      l->Open();
      ADD_FAILURE() << "opened";
    } catch (const EGIS_Exception& e) {
      const std::string what = e.what();
      EXPECT_NE(std::string::npos, what.find("0085")) << what;
      EXPECT_NE(std::string::npos, what.find("layers.sqlite")) << what;
    }
    EXPECT_FALSE(fs::exists(db));
  }
  const std::string path = Kvzls("MADE");
  TGIS_LayerSqlAbstract l;
  l.Path = path;
  l.Build(path, GisExtent(0, 0, 1, 1), gisShapeTypePolygon);
  EXPECT_TRUE(fs::exists(dir_ / "layers.sqlite"));
}

// A master row holding infinities or NaN (another program wrote it) gives
// a finite layer extent: the empty one, as for a row that cannot be read.
TEST_P(LayerSql, NonFiniteMasterExtentGivesAFiniteLayerExtent) {
  const std::string kvzls = Kvzls("INF");
  Import(kvzls, "polygons");
  const std::string inf = Pg() ? "'Infinity'" : "9e999";
  const std::string minusInf = Pg() ? "'-Infinity'" : "-9e999";
  const std::string nan = Pg() ? "'NaN'" : "(9e999 - 9e999)";
  // Columns by their command entries: XMIN 49, XMAX 50, YMIN 51, YMAX 52.
  const std::vector<std::vector<std::pair<int32_t, std::string>>> sets = {
      {{49, minusInf}}, {{50, inf}, {52, nan}}, {{51, nan}}};
  for (const auto& set : sets) {
    SCOPED_TRACE(set.front().first);
    Import(kvzls, "polygons");
    {
      auto layer = OpenKvzls(kvzls);
      auto* sql = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get());
      ASSERT_NE(nullptr, sql);
      cc::dbx::TSQLConnection c;
      Other(c);
      std::string stmt = "UPDATE " + sql->Commands().getTableMaster() + " SET ";
      for (size_t i = 0; i < set.size(); ++i)
        stmt += (i ? ", " : "") + sql->Commands().getCmd(set[i].first) + " = " + set[i].second;
      c.ExecuteDirect(stmt);
    }
    auto layer = OpenKvzls(kvzls);
    const TGIS_Extent e = layer->Extent;
    EXPECT_TRUE(std::isfinite(e.XMin) && std::isfinite(e.XMax) && std::isfinite(e.YMin) && std::isfinite(e.YMax))
        << e.XMin << " " << e.XMax << " " << e.YMin << " " << e.YMax;
    int32_t n = 0;
    for (layer->MoveFirst(GisWholeWorld()); !layer->Eof(); layer->MoveNext()) ++n;
    EXPECT_EQ(4, n);
  }
}

}  // namespace

namespace {

std::vector<int32_t> Walk(TGIS_LayerVector& l, const TGIS_Extent& e, const std::string& query) {
  std::vector<int32_t> uids;
  for (l.MoveFirst(e, query); !l.Eof(); l.MoveNext()) uids.push_back(l.Shape()->getUid());
  return uids;
}

// An attribute query reaches the database as far as it can stand there
// (GIS_UID as the uid column, numeric and text fields as their columns),
// with its values as parameters; the rest is evaluated by the layer, so the answer
// is the same either way, texts and hostile texts included.
TEST_P(LayerSql, AttributeQueriesGoToTheDatabaseAsParameters) {
  const std::string kvzls = Kvzls("QUERY");
  Import(kvzls, "polygons");
  auto layer = OpenKvzls(kvzls);
  auto* sql = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get());
  ASSERT_NE(nullptr, sql);
  const std::string uid = sql->Commands().getCmdGEOUID(1);
  const std::string count = layer->getFields().at(2).Name;  // COUNT: 1, -42, 999999999, 0
  const std::string name = layer->getFields().at(1).Name;
  const struct {
    std::string query;
    std::vector<int32_t> uids;
    bool pushed;
  } cases[] = {
      {"GIS_UID > 2", {3, 4}, true},
      {"gis_uid = 2 OR GIS_UID = 4", {2, 4}, true},
      {count + " > 0", {1, 3}, true},
      {count + " < 0 AND GIS_UID < 3", {2}, true},
      // The language binds OR tighter than AND.
      {"GIS_UID = 1 AND " + count + " = 1 OR " + count + " = 0", {1}, true},
      {name + " = 'z\xC3\xBCRICH'", {1}, true},  // without case: the database keeps more rows
      {count + " > 0 AND " + name + " LIKE 'inner%'", {3}, true},
      {name + " = 'x''; DROP TABLE " + sql->Commands().getTableGeometry() + "; --'", {}, true},
      {"GIS_AREA > 50", {1, 2, 4}, false},  // areas 100, 96, 16, 9800
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.query);
    EXPECT_EQ(k.uids, Walk(*layer, GisWholeWorld(), k.query));
    EXPECT_EQ(k.pushed, !sql->CursorFilter().empty()) << sql->CursorFilter();
    if (k.pushed) {
      EXPECT_NE(std::string::npos, sql->CursorFilter().find('?'));
      EXPECT_FALSE(sql->CursorFilterParams().empty());
    }
    for (const char* pasted : {"'", ";", "999"}) EXPECT_EQ(std::string::npos, sql->CursorFilter().find(pasted));
  }
  EXPECT_NE(std::string::npos, [&] {
    Walk(*layer, GisWholeWorld(), "GIS_UID > 2");
    return sql->CursorFilter();
  }().find(uid));
  // The tables are all there.
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4}), Walk(*layer, GisWholeWorld(), ""));
}

// A shape edited in memory is returned in its edited form whether or not
// its stored row meets the cursor's extent and query: moved into a window
// its row lies outside of, or given a value the query asks for.
TEST_P(LayerSql, EditedShapesMeetTheCursorInTheirEditedForm) {
  const std::string kvzls = Kvzls("EDITED");
  Import(kvzls, "polygons");
  auto layer = OpenKvzls(kvzls);
  const std::string count = layer->getFields().at(2).Name;  // COUNT: 1, -42, 999999999, 0
  const TGIS_Extent window = GisExtent(140, 140, 170, 170);  // meets shape 4 only
  ASSERT_EQ((std::vector<int32_t>{4}), Walk(*layer, window, ""));
  ASSERT_EQ((std::vector<int32_t>{1, 3}), Walk(*layer, GisWholeWorld(), count + " > 0"));
  TGIS_Shape* moved = layer->GetShape(1)->MakeEditable();
  moved->Reset();
  moved->AddPart();
  for (auto p : {TGIS_Point{150, 150}, TGIS_Point{150, 155}, TGIS_Point{155, 155}, TGIS_Point{150, 150}})
    moved->AddPoint(p);
  layer->SetField(layer->GetShape(2)->MakeEditable(), count, TGIS_Variant(7));
  layer->SetField(layer->GetShape(3)->MakeEditable(), count, TGIS_Variant(-1));
  EXPECT_EQ((std::vector<int32_t>{1, 4}), Walk(*layer, window, ""));
  EXPECT_EQ((std::vector<int32_t>{1, 2}), Walk(*layer, GisWholeWorld(), count + " > 0"));
  EXPECT_EQ((std::vector<int32_t>{1}), Walk(*layer, window, count + " > 0"));
}

}  // namespace

namespace {

// Values that would break a statement pasted together (quotes, semicolons,
// comment marks, brackets), texts of several scripts and a text of a
// megabyte go as parameters and come back byte for byte, through the save
// and a new connection. A NUL inside a text either comes back as well or
// the save is refused whole (the edits stay): it is never cut short.
TEST_P(LayerSql, HostileValuesComeBackByteForByte) {
  const std::string kvzls = Kvzls("HOSTILE");
  Import(kvzls, "polygons");
  {
    auto layer = OpenKvzls(kvzls);
    auto* sql = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get());
    cc::dbx::TSQLConnection c;
    Other(c);
    c.ExecuteDirect("ALTER TABLE " + sql->Commands().getTableFeatures() + " ADD MEMO TEXT");
  }
  std::string big;
  while (big.size() < (1u << 20)) big += "\xCE\xA9 \xD0\xBC\xD0\xB8\xD1\x80 \xE4\xB8\xAD\xE6\x96\x87 \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A \xF0\x9F\x98\x80 ";
  const std::vector<std::string> values = {
      "it's; DROP TABLE kvzGISLayerSQL; --", "\"quoted\" [bracket] `tick` /* c */ ? :P1 $1 \\ %s %d", big,
      std::string("\x01\x1f\x7f tab\t cr\r lf\n end")};
  {
    auto layer = OpenKvzls(kvzls);
    for (size_t i = 0; i < values.size(); ++i)
      layer->SetField(layer->GetShape(int32_t(i) + 1)->MakeEditable(), "MEMO", TGIS_Variant(values[i]));
    layer->SaveData();
  }
  auto again = OpenKvzls(kvzls);
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string got = again->GetField(again->GetShape(int32_t(i) + 1), "MEMO").AsString();
    EXPECT_EQ(values[i].size(), got.size()) << i;
    size_t at = 0;
    while (at < std::min(got.size(), values[i].size()) && got[at] == values[i][at]) ++at;
    EXPECT_TRUE(values[i] == got) << "value " << i << " differs from byte " << at;
  }
  const std::string nul("before\0after", 12);
  again->SetField(again->GetShape(1)->MakeEditable(), "MEMO", TGIS_Variant(nul));
  bool saved = true;
  try {
    again->SaveData();
  } catch (const std::exception&) {
    saved = false;
    EXPECT_TRUE(again->IsModified);
  }
  auto third = OpenKvzls(kvzls);
  const std::string got = third->GetField(third->GetShape(1), "MEMO").AsString();
  if (saved) {
    EXPECT_TRUE(got == nul) << got.size();
  } else {
    EXPECT_TRUE(got == values[0]) << got;
  }
}

}  // namespace

namespace {

// A '?' inside a quoted text or a quoted name is no parameter mark, on
// every engine and driver (the ODBC drivers find the marks themselves, and
// the count given to them must be theirs).
TEST_P(LayerSql, QuestionMarksInsideQuotesAreNoParameters) {
  const std::string kvzls = Kvzls("MARKS");
  Import(kvzls, "points");
  auto layer = OpenKvzls(kvzls);
  auto* sql = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get());
  ASSERT_NE(nullptr, sql);
  TGIS_SqlBackEnd* db = sql->BackEnd();
  ASSERT_NE(nullptr, db);
  db->Exec("CREATE TABLE qmarks (\"a?\" VARCHAR(20), b VARCHAR(20))");
  EXPECT_EQ(1, db->Exec("INSERT INTO qmarks (\"a?\", b) VALUES ('it''s ?', ?)", {cc::db::DbText("x?'y")}));
  const auto r = db->Query("SELECT \"a?\", b FROM qmarks WHERE b = ? AND \"a?\" <> '?' -- ?\n",
                           {cc::db::DbText("x?'y")});
  ASSERT_EQ(1u, r.Rows.size());
  EXPECT_EQ("it's ?", r.Rows[0][0].Text);
  EXPECT_EQ("x?'y", r.Rows[0][1].Text);
  // A count that does not fit is refused, not sent.
  EXPECT_ANY_THROW(db->Exec("INSERT INTO qmarks (b) VALUES ('?')", {cc::db::DbText("extra")}));
  db->Exec("DROP TABLE qmarks");
}

}  // namespace

namespace {

// The simple-features layer gives the database its cursor's extent and
// query the same way (values as parameters, GIS_UID as its key column),
// and meets shapes edited in memory in their edited form.
TEST_P(LayerSql, SimpleFeaturesCursorFilterAndEditedShapes) {
  for (const char* storage : {"OpenGisBlob", "OpenGisNormalized"}) {
    SCOPED_TRACE(storage);
    const std::string layerName = std::string("SF") + (storage[8] == 'B' ? "B" : "N");
    const std::string kvzls = Rewrite(Kvzls(layerName), storage, "");
    {
      auto source = exchange_dump::OpenLayer(std::string(CC_TEST_DATA) + "/exchange/polygons.shp");
      std::unique_ptr<TGIS_LayerSqlOgisAbstract> target;
      if (GetParam() == Engine::Postgres) target = std::make_unique<TGIS_LayerSqlOgisDbx>();
      else target = std::make_unique<TGIS_LayerSqlOgisAdo>();
      target->Path = kvzls;
      target->ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
    }
    std::unique_ptr<TGIS_LayerSqlOgisAbstract> layer;
    if (GetParam() == Engine::Postgres) layer = std::make_unique<TGIS_LayerSqlOgisDbx>();
    else layer = std::make_unique<TGIS_LayerSqlOgisAdo>();
    layer->Path = kvzls;
    layer->Open();
    const std::string count = layer->getFields().at(1).Name;  // after the hidden key: NAME, COUNT
    const std::string countField = GisSameText(count, "NAME") ? layer->getFields().at(2).Name : count;
    // This layer keeps the source's shape without geometry too (uid 3):
    // COUNT is 1, -42, -, 999999999, 0, and uid 5 is the polygon near 150.
    EXPECT_EQ((std::vector<int32_t>{3, 4, 5}), Walk(*layer, GisWholeWorld(), "GIS_UID > 2"));
    EXPECT_NE(std::string::npos, layer->CursorFilter().find('?')) << layer->CursorFilter();
    EXPECT_EQ((std::vector<int32_t>{1, 4}), Walk(*layer, GisWholeWorld(), countField + " > 0"));
    const TGIS_Extent window = GisExtent(140, 140, 170, 170);
    EXPECT_EQ((std::vector<int32_t>{5}), Walk(*layer, window, ""));
    TGIS_Shape* moved = layer->GetShape(1)->MakeEditable();
    moved->Reset();
    moved->AddPart();
    for (auto p : {TGIS_Point{150, 150}, TGIS_Point{150, 155}, TGIS_Point{155, 155}, TGIS_Point{150, 150}})
      moved->AddPoint(p);
    layer->SetField(layer->GetShape(2)->MakeEditable(), countField, TGIS_Variant(7));
    EXPECT_EQ((std::vector<int32_t>{1, 5}), Walk(*layer, window, ""));
    EXPECT_EQ((std::vector<int32_t>{1, 2, 4}), Walk(*layer, GisWholeWorld(), countField + " > 0"));
  }
}

}  // namespace

namespace {

// The uids of a walk.
std::vector<int32_t> WalkUids(TGIS_LayerVector& l, const TGIS_Extent& e, const std::string& query) {
  std::vector<int32_t> out;
  for (l.MoveFirst(e, query); !l.Eof(); l.MoveNext()) out.push_back(l.Shape()->getUid());
  return out;
}

// A walk whose cursor has an extent and a query meets the shapes a walk
// over the same shapes held in memory meets: what the database is asked
// to filter never loses a row the layer itself would take. Points lie on
// the edges of the cursor's window (as the layer widens it) and Null,
// near-equal and far values stand in the numeric field.
TEST_P(LayerSql, WalkWithExtentAndQueryMeetsWhatMemoryMeets) {
  const double pad = 1.0 / 1e10;  // the layer widens a window of 1 by this on each side
  const struct {
    double x, y;
    std::optional<double> a;
  } points[] = {{0, 0, 1},           {1 + pad, 0.5, 2},       {0.5, 1 + pad, std::nullopt},
                {-pad, -pad, 5},     {1 + 2 * pad, 0.5, 5},   {0.5, 0.5, 5 + 1e-13},
                {0.25, 0.25, -1e300}, {0.75, 0.75, 1e300},    {3, 3, 4.999999999999}};
  TGIS_LayerVector source;
  source.Name = "walk";
  source.AddField("A", gisFieldTypeFloat, 20, 6);
  source.AddField("S", gisFieldTypeString, 10, 0);
  for (const auto& p : points) {
    TGIS_Shape* s = source.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({p.x, p.y});
    source.SetField(s, "A", p.a ? TGIS_Variant(*p.a) : TGIS_Variant::Null());
    source.SetField(s, "S", TGIS_Variant(std::string("x")));
  }
  const std::string kvzls = Kvzls("WALK");
  auto layer = ImportAndOpen(source, kvzls);
  ASSERT_TRUE(layer);
  for (const TGIS_Extent& e : {GisWholeWorld(), GisExtent(0, 0, 1, 1), GisExtent(-1, -1, 2, 2)})
    for (const char* q : {"", "A < 5", "A <= 2", "A = 5", "A <> 5", "A > 1", "A >= 5", "A = NULL",
                          "A <> NULL", "A < 5 AND S = 'x'", "A = 5 OR A < 0", "GIS_UID >= 2"}) {
      SCOPED_TRACE(std::string(q) + " in " + std::to_string(e.XMin));
      EXPECT_EQ(WalkUids(source, e, q), WalkUids(*layer, e, q));
    }
}

// Values a numeric column holds in forms of the engine's own (SQLite keeps
// a text that is no number as text, PostgreSQL keeps NaN and infinities):
// the walk with a query meets the shapes the layer's own evaluation of the
// query over a plain walk accepts.
TEST_P(LayerSql, QueryOverValuesOfTheEnginesOwnKeepsEveryAcceptedRow) {
  if (GetParam() == Engine::SqliteOdbc)
    GTEST_SKIP() << "the SQLite ODBC driver reads a text in a FLOAT column as Null or as 0 by the statement";
  TGIS_LayerVector source;
  source.Name = "odd";
  source.AddField("A", gisFieldTypeFloat, 20, 6);
  for (int32_t i = 0; i < 8; ++i) {
    TGIS_Shape* s = source.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({double(i), 0});
    source.SetField(s, "A", TGIS_Variant(double(i)));
  }
  const std::string kvzls = Kvzls("ODD");
  auto layer = ImportAndOpen(source, kvzls);
  ASSERT_TRUE(layer);
  auto* sql = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get());
  const auto& k = sql->Commands();
  const std::string fea = k.getTableFeatures(), uid = k.getCmd(54);
  const std::string col = Pg() ? "a" : "A";
  const std::vector<std::string> odd = Pg() ? std::vector<std::string>{"'NaN'", "'Infinity'", "'-Infinity'"}
                                            : std::vector<std::string>{"'FALSE'", "'TRUE'", "' 3 '", "'0x10'", "''"};
  for (size_t i = 0; i < odd.size(); ++i)
    sql->BackEnd()->Exec("UPDATE " + fea + " SET " + col + " = " + odd[i] + " WHERE " + uid + " = " +
                         std::to_string(i + 1));
  for (const char* q : {"A < 5", "A <= 0", "A = 0", "A = 3", "A > 5", "A >= 20", "A <> 2", "A = NULL", "A <> NULL"}) {
    SCOPED_TRACE(q);
    TGIS_SqlQuery query;
    query.Prepare(q);
    std::vector<int32_t> accepted;
    for (layer->MoveFirst(GisWholeWorld(), ""); !layer->Eof(); layer->MoveNext()) {
      TGIS_Shape* s = layer->Shape();
      auto field = [&](int32_t, const std::string& n) -> TGIS_Variant { return layer->GetField(s, n); };
      bool ok = false;
      try {
        ok = query.ParseAsBoolean(field, nullptr, nullptr, nullptr, false, s->getUid());
      } catch (const std::exception&) {
      }
      if (ok) accepted.push_back(s->getUid());
    }
    EXPECT_EQ(accepted, WalkUids(*layer, GisWholeWorld(), q));
  }
}

}  // namespace

namespace {

// A walk over pages (the next one asked for early where the engine can)
// meets every shape once when another layer of the same connection reads,
// edits and saves between two rows, and when the walk itself starts again
// midway.
TEST_P(LayerSql, WalkMeetsEveryShapeWhenItsConnectionIsBusyMeanwhile) {
  constexpr int32_t kCount = 300;
  TGIS_LayerVector source;
  source.Name = "busy";
  source.AddField("N", gisFieldTypeNumber, 10, 0);
  for (int32_t i = 0; i < kCount; ++i) {
    TGIS_Shape* s = source.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({double(i), 1});
    source.SetField(s, "N", TGIS_Variant(i));
  }
  const std::string kvzls = Kvzls("BUSY");
  auto layer = ImportAndOpen(source, kvzls);
  auto other = OpenKvzls(kvzls);
  ASSERT_TRUE(layer && other);
  dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get())->CursorPageSize = 40;
  for (const char* query : {"", "N >= 0"}) {
    SCOPED_TRACE(query);
    std::vector<int32_t> seen;
    int32_t n = 0;
    for (layer->MoveFirst(GisWholeWorld(), query); !layer->Eof(); layer->MoveNext(), ++n) {
      seen.push_back(layer->Shape()->getUid());
      EXPECT_EQ(layer->Shape()->getUid() - 1, layer->GetField(layer->Shape(), "N").AsInteger());
      if (n == 45 || n == 160) {
        // The other layer walks a little, edits and saves.
        other->MoveFirst(GisWholeWorld(), "N > 100");
        ASSERT_FALSE(other->Eof());
        TGIS_Shape* s = other->GetShape(other->Shape()->getUid())->MakeEditable();
        other->SetField(s, "N", other->GetField(s, "N"));
        other->SaveData();
      }
    }
    std::vector<int32_t> all(kCount);
    for (int32_t i = 0; i < kCount; ++i) all[size_t(i)] = i + 1;
    EXPECT_EQ(all, seen);
    // Started again midway: the whole walk once more.
    seen.clear();
    n = 0;
    for (layer->MoveFirst(GisWholeWorld(), query); !layer->Eof() && n < 90; layer->MoveNext(), ++n) {
    }
    for (layer->MoveFirst(GisWholeWorld(), query); !layer->Eof(); layer->MoveNext()) seen.push_back(layer->Shape()->getUid());
    EXPECT_EQ(all, seen);
  }
}

}  // namespace

namespace {

// A layer that stopped midway through a walk does not keep the import of
// new shapes into its tables (through another layer of the same
// connection) from replacing them.
TEST_P(LayerSql, ImportReplacesTablesAnOpenWalkStoppedIn) {
  const std::string kvzls = Kvzls("STOPPED");
  Import(kvzls, "points");
  auto layer = OpenKvzls(kvzls);
  ASSERT_TRUE(layer);
  layer->MoveFirst(GisWholeWorld(), "");
  ASSERT_FALSE(layer->Eof());
  TGIS_LayerVector source;
  source.Name = "stopped";
  source.AddField("N", gisFieldTypeNumber, 10, 0);
  TGIS_Shape* s = source.CreateShape(gisShapeTypePoint);
  s->AddPart();
  s->AddPoint({7, 7});
  source.SetField(s, "N", TGIS_Variant(7));
  {
    TGIS_LayerSqlAbstract target;
    target.Path = kvzls;
    EXPECT_NO_THROW(target.ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false));
  }
  auto reopened = OpenKvzls(kvzls);
  ASSERT_TRUE(reopened);
  std::vector<double> xs;
  for (reopened->MoveFirst(GisWholeWorld(), ""); !reopened->Eof(); reopened->MoveNext())
    xs.push_back(reopened->Shape()->GetPoint(0, 0).X);
  EXPECT_EQ(std::vector<double>{7}, xs);
}

}  // namespace

namespace {

// Texts, LIKE, IN, BETWEEN and NOT in a walk's query: the walk whose query
// goes partly to the database meets exactly the shapes the layer's own
// evaluation of the query accepts over a plain walk, with values of many
// scripts, quotes, wildcards and escapes in them, texts that look like
// numbers, blanks at the end and Nulls.
TEST_P(LayerSql, TextListRangeAndNegatedQueriesKeepEveryAcceptedRow) {
  TGIS_LayerVector source;
  text_query_cases::Fill(source);
  const std::string kvzls = Kvzls("TEXTS");
  auto layer = ImportAndOpen(source, kvzls);
  ASSERT_TRUE(layer);
  for (const std::string& text : text_query_cases::Queries()) {
    const char* q = text.c_str();
    SCOPED_TRACE(q);
    // (GetField answers 0 and "" for Null.)
    const std::vector<int32_t> accepted =
        text_query_cases::Accepted(*layer, q, [](TGIS_Shape* s) { return s->getUid(); });
    EXPECT_EQ(accepted, WalkUids(*layer, GisWholeWorld(), q));
    EXPECT_EQ(WalkUids(source, GisWholeWorld(), q), WalkUids(*layer, GisWholeWorld(), q));
  }
}

}  // namespace

namespace {

// The geometry of an import goes to the statement's geometry parameter
// whatever the schema's columns are called (in bulk and in batches); a
// statement with no geometry parameter fails the import instead of storing
// shapes without geometry.
TEST_P(LayerSql, ImportWithRenamedColumnsKeepsEveryGeometry) {
  struct Case {
    const char* lines;  // connection parameters added
    bool stored;        // false: the import must fail
  };
  const Case cases[] = {
      {"GEOMETRY=SHP\n", true},
      {"GEOMETRY=SHP\nUID=GID\n", true},
      {":GEOMETRY=:RECORD\n", true},
      {":GEOMETRY=NULL\n", false},
  };
  auto source = exchange_dump::OpenLayer(std::string(CC_TEST_DATA) + "/exchange/polygons.shp");
  // Points of each shape of the source, in order; shapes without geometry
  // are passed over.
  std::vector<int32_t> want;
  for (source->MoveFirst(GisWholeWorld()); !source->Eof(); source->MoveNext())
    if (source->Shape()->GetNumPoints() > 0) want.push_back(source->Shape()->GetNumPoints());
  ASSERT_FALSE(want.empty());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string kvzls = Kvzls("REN" + std::to_string(n++));
    std::ofstream(kvzls, std::ios::app) << c.lines;
    TGIS_LayerSqlAbstract target;
    target.Path = kvzls;
    if (!c.stored) {
      try {
        target.ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
        ADD_FAILURE() << "imported";
      } catch (const EGIS_Exception& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("geometry parameter")) << e.what();
      }
      continue;
    }
    target.ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
    auto layer = OpenKvzls(kvzls);
    ASSERT_TRUE(layer);
    std::vector<int32_t> seen;
    for (layer->MoveFirst(GisWholeWorld()); !layer->Eof(); layer->MoveNext())
      seen.push_back(layer->Shape()->GetNumPoints());
    EXPECT_EQ(want, seen);
  }
}

// A walk stopped part way holds a read of the SQLite database; once the
// layer is dormant another program writes it at once, and the layer reads
// again afterwards (a new walk, a shape by uid, its values).
TEST_P(LayerSql, DormantLetsOtherProgramsWrite) {
  const std::string kvzls = Kvzls("DOR");
  Import(kvzls, "polygons");
  auto layer = OpenKvzls(kvzls);
  ASSERT_TRUE(layer);
  const std::string nameField = layer->getFields().at(1).Name;
  layer->MoveFirst(GisWholeWorld());
  ASSERT_FALSE(layer->Eof());
  EXPECT_FALSE(layer->GetField(layer->Shape(), nameField).AsString().empty());
  layer->Dormant();

  // A read of the server keeps no writer out; there only the reading
  // again after Dormant is checked.
  if (!Pg()) {
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((dir_ / "layers.sqlite").string().c_str(), &other));
    sqlite3_busy_timeout(other, 300);
    char* error = nullptr;
    const int rc = sqlite3_exec(other, "UPDATE DOR_GEO SET XMIN = XMIN WHERE UID = 1", nullptr, nullptr, &error);
    EXPECT_EQ(SQLITE_OK, rc) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(other);
  }

  std::vector<int32_t> uids;
  for (layer->MoveFirst(GisWholeWorld()); !layer->Eof(); layer->MoveNext()) uids.push_back(layer->Shape()->getUid());
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4}), uids);
  layer->Dormant();
  TGIS_Shape* s3 = layer->GetShape(3);
  ASSERT_NE(nullptr, s3);
  EXPECT_EQ("inner  spaces kept", layer->GetField(s3, nameField).AsString());
}

// Uids are 32-bit: the last one of the range is still given, and past it a
// new uid fails with an error naming the top instead of wrapping round
// onto another shape's uid. A uid beyond the range written by another
// program counts as the top.
TEST_P(LayerSql, NewUidStopsAtTheTopOfTheRange) {
  struct Case {
    int64_t stored;  // the highest uid in the geometry table
    int32_t last;    // GetLastUid
    int32_t next;    // GetNewUid; 0: fails
  };
  std::vector<Case> cases = {{2147483646, 2147483646, 2147483647}, {2147483647, 2147483647, 0}};
  // A server's uid column holds no more than 32 bits.
  if (!Pg()) cases.push_back({int64_t(1) << 40, 2147483647, 0});
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string layerName = "TOP" + std::to_string(n++);
    const std::string kvzls = Kvzls(layerName);
    Import(kvzls, "polygons");
    auto layer = OpenKvzls(kvzls);
    ASSERT_TRUE(layer);
    {
      // A placeholder row, as a reservation leaves, in the engine's names.
      const TGIS_SqlCommandList& cmds = dynamic_cast<TGIS_LayerSqlAbstract&>(*layer).Commands();
      cc::dbx::TSQLConnection other;
      Other(other);
      other.ExecuteDirect("INSERT INTO " + cmds.getTableGeometry() + " (" + cmds.getCmd(54) + "," +
                          cmds.getCmd(49) + "," + cmds.getCmd(50) + "," + cmds.getCmd(51) + "," +
                          cmds.getCmd(52) + "," + cmds.getCmd(53) + ") VALUES (" + std::to_string(c.stored) +
                          ", 1, -1, 1, -1, 0)");
    }
    EXPECT_EQ(c.last, layer->GetLastUid());
    if (c.next) {
      EXPECT_EQ(c.next, layer->GetNewUid());
      continue;
    }
    try {
      const int32_t uid = layer->GetNewUid();
      ADD_FAILURE() << "new uid " << uid;
    } catch (const EGIS_Exception& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find("2147483647")) << e.what();
    }
    // Nothing was written: the shapes stay as they were.
    std::vector<int32_t> uids;
    for (layer->MoveFirst(GisWholeWorld()); !layer->Eof(); layer->MoveNext())
      uids.push_back(layer->Shape()->getUid());
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4}), uids);
  }
}

// The events around the command list: before it is built a handler may
// change the parameters its templates are expanded against (here the
// geometry column's name), after it the handler reads the expanded
// commands. The import then stores the geometry under the new name.
TEST_P(LayerSql, CommandListEventsChangeAndSeeTheCommands) {
  const std::string kvzls = Kvzls("EVT");
  std::vector<std::string> seen;
  {
    auto source = exchange_dump::OpenLayer(std::string(CC_TEST_DATA) + "/exchange/polygons.shp");
    TGIS_LayerSqlAbstract target;
    target.Path = kvzls;
    target.OnBeforeCommandList = [&](TObject* sender) {
      auto* l = dynamic_cast<TGIS_LayerSqlAbstract*>(sender);
      ASSERT_EQ(&target, l);
      seen.push_back("before");
      l->setSQLParameter("GEOMETRY", "SHP");
    };
    target.OnAfterCommandList = [&](TObject* sender) {
      auto* l = dynamic_cast<TGIS_LayerSqlAbstract*>(sender);
      ASSERT_EQ(&target, l);
      seen.push_back("after " + l->Commands().getCmdGEOMETRY() + " " + l->Commands().getCmd(30));
    };
    target.ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ("before", seen[0]);
  // The column list of the geometry INSERT, expanded, ends with the new name.
  const std::string after = seen[1];
  EXPECT_EQ(0u, after.find("after SHP ")) << after;
  EXPECT_EQ(std::string::npos, after.find("<#")) << after;
  EXPECT_EQ(after.size() - 4, after.rfind(",SHP")) << after;
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(i % 2 == 0, seen[i] == "before") << i;
  std::ofstream(kvzls, std::ios::app) << "GEOMETRY=SHP\n";
  auto layer = OpenKvzls(kvzls);
  ASSERT_TRUE(layer);
  int32_t points = 0, shapes = 0;
  for (layer->MoveFirst(GisWholeWorld()); !layer->Eof(); layer->MoveNext(), ++shapes)
    points += layer->Shape()->GetNumPoints();
  EXPECT_EQ(4, shapes);
  EXPECT_GT(points, 4 * 3);
}

}  // namespace

namespace {

// A walk over a layer larger than a page may read the rest of both tables
// beside its connection, each in the order its rows lie (PostgreSQL), and
// join them itself. Whatever order the rows lie in (moved by updates, uids
// left out by deletes, a uid in one table only) and whatever the layer's
// connection does meanwhile, it meets what a walk in pages meets; a walk
// stopped midway keeps no import from replacing the tables.
TEST_P(LayerSql, WalkBesideTheConnectionMeetsWhatThePagesMeet) {
  constexpr int32_t kCount = 600, kPage = 50;
  TGIS_LayerVector source;
  source.Name = "beside";
  source.AddField("N", gisFieldTypeNumber, 10, 0);
  source.AddField("LABEL", gisFieldTypeString, 20, 0);
  source.AddField("WHEN", gisFieldTypeDate, 0, 0);
  for (int32_t i = 0; i < kCount; ++i) {
    TGIS_Shape* s = source.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({double(i) + 0.25, double(-i)});
    source.SetField(s, "N", TGIS_Variant(i * 3));
    if (i % 5) source.SetField(s, "LABEL", TGIS_Variant("p'" + std::to_string(i)));
    source.SetField(s, "WHEN", TGIS_Variant::Date(40000.0 + i));
  }
  const std::string kvzls = Kvzls("BESIDE");
  auto layer = ImportAndOpen(source, kvzls);
  auto* sql = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get());
  ASSERT_NE(nullptr, sql);
  sql->CursorPageSize = kPage;
  // PostgreSQL and SQLite read beside the layer's connection (SQLite in
  // uid order); the set-ups over ODBC read in pages only.
  const bool beside = GetParam() == Engine::Postgres || GetParam() == Engine::Sqlite;
  const bool uidOrder = GetParam() == Engine::Sqlite;
  auto row = [&](TGIS_Shape* s) {
    std::string r = std::to_string(s->getUid()) + " " + std::to_string(s->GetPoint(0, 0).X) + " " +
                    std::to_string(s->GetPoint(0, 0).Y);
    for (const char* f : {"N", "LABEL", "WHEN"}) {
      const TGIS_Variant v = layer->GetField(s, f);
      r += v.IsEmptyOrNull() ? std::string(" -") : " " + v.AsString();
    }
    return r;
  };
  auto walk = [&](bool streams) {
    sql->CursorStreams = streams;
    std::vector<std::string> rows;
    for (layer->MoveFirst(GisWholeWorld()); !layer->Eof(); layer->MoveNext()) rows.push_back(row(layer->Shape()));
    return rows;
  };
  cc::dbx::TSQLConnection other;
  Other(other);
  const struct {
    const char* what;
    std::vector<std::string> change;
    int32_t rows;      // rows of the walk
    int32_t streamed;  // rows read beside the connection (PostgreSQL)
    int32_t streamedInUidOrder;  // the same on SQLite
  } cases[] = {
      {"as imported", {}, kCount, kCount - kPage, kCount - kPage},
      // Uids left out of both tables, and of one only: the join drops them.
      {"uids left out",
       {"DELETE FROM BESIDE_GEO WHERE UID IN (70, 71, 250)", "DELETE FROM BESIDE_FEA WHERE UID IN (250, 500, 599)"},
       kCount - 5, kCount - kPage - 5, kCount - kPage - 5},
      // Rows moved by updates: the geometry table's 120 lies after 121
      // now, so the streams stop at 119 and the pages go on from there
      // (in uid order nothing moves).
      {"rows moved",
       {"UPDATE BESIDE_GEO SET SHAPETYPE = SHAPETYPE WHERE UID IN (120, 400)"},
       kCount - 5, 119 - kPage - 2, kCount - kPage - 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& s : c.change) other.ExecuteDirect(s);
    const std::vector<std::string> pages = walk(false);
    EXPECT_EQ(0, sql->CursorStreamedRows());
    ASSERT_EQ(size_t(c.rows), pages.size());
    EXPECT_EQ(pages, walk(true));
    EXPECT_EQ(beside ? (uidOrder ? c.streamedInUidOrder : c.streamed) : 0, sql->CursorStreamedRows());
  }

  // The layer's connection writes midway through a streamed walk (an edit
  // saved by another layer over the same pooled connection): the walk
  // reads on in pages and sees the change, as a walk in pages does.
  sql->CursorStreams = true;
  auto editor = OpenKvzls(kvzls);
  ASSERT_TRUE(editor);
  std::vector<std::string> rows;
  for (layer->MoveFirst(GisWholeWorld()); !layer->Eof(); layer->MoveNext()) {
    rows.push_back(row(layer->Shape()));
    if (rows.size() == 100) {
      TGIS_Shape* s = editor->GetShape(450)->MakeEditable();
      editor->SetField(s, "N", TGIS_Variant(-7));
      editor->SaveData();
    }
  }
  EXPECT_EQ(walk(false), rows);
  EXPECT_NE(rows.end(), std::find_if(rows.begin(), rows.end(), [](const std::string& r) {
              return r.rfind("450 ", 0) == 0 && r.find(" -7 ") != std::string::npos;
            }));

  // A walk stopped in its streamed part: an import over the same pooled
  // connection replaces the tables; once it is done, a walk over the new
  // tables reads beside the connection again.
  sql->CursorStreams = true;
  int32_t n = 0;
  for (layer->MoveFirst(GisWholeWorld()); !layer->Eof() && n < 100; layer->MoveNext()) ++n;
  EXPECT_EQ(100, n);
  for (int32_t i = 0; i < kCount; ++i) source.SetField(source.GetShape(i + 1), "N", TGIS_Variant(-i));
  {
    TGIS_LayerSqlAbstract target;
    target.Path = kvzls;
    EXPECT_NO_THROW(target.ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false));
  }
  auto reopened = OpenKvzls(kvzls);
  ASSERT_TRUE(reopened);
  auto* again = dynamic_cast<TGIS_LayerSqlAbstract*>(reopened.get());
  ASSERT_NE(nullptr, again);
  again->CursorPageSize = kPage;
  n = 0;
  for (reopened->MoveFirst(GisWholeWorld()); !reopened->Eof(); reopened->MoveNext(), ++n)
    ASSERT_EQ(-n, reopened->GetField(reopened->Shape(), "N").AsInteger());
  EXPECT_EQ(kCount, n);
  EXPECT_EQ(beside ? kCount - kPage : 0, again->CursorStreamedRows());

  if (uidOrder) {
    // With a write-ahead log each connection reads the database as of
    // its own moment, so the two tables could be read as of two: pages
    // only.
    other.ExecuteDirect("PRAGMA journal_mode = WAL");
    n = 0;
    for (reopened->MoveFirst(GisWholeWorld()); !reopened->Eof(); reopened->MoveNext(), ++n)
      ASSERT_EQ(-n, reopened->GetField(reopened->Shape(), "N").AsInteger());
    EXPECT_EQ(kCount, n);
    EXPECT_EQ(0, again->CursorStreamedRows());
  }
}

}  // namespace

namespace {

// A walk whose rows the database filters (LIKE and '=' on texts of many
// scripts, wildcards, escapes, case, Nulls; ranges, lists, NOT) meets the
// rows the layer's own evaluation accepts, whether it reads in pages only
// or, past its first full page, by its own statement on a connection
// beside (SQLite; PostgreSQL, its values written as literals), and when the layer's connection writes midway.
TEST_P(LayerSql, FilteredWalkBesideTheConnectionMeetsWhatThePagesMeet) {
  TGIS_LayerVector source;
  const size_t count = text_query_cases::Fill(source);
  const std::string kvzls = Kvzls("FILTERED");
  auto layer = ImportAndOpen(source, kvzls);
  ASSERT_TRUE(layer);
  auto* sql = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get());
  ASSERT_NE(nullptr, sql);
  constexpr int32_t kPage = 3;
  sql->CursorPageSize = kPage;
  const bool beside = GetParam() == Engine::Sqlite || GetParam() == Engine::Postgres;
  auto walk = [&](const std::string& q, bool streams) {
    sql->CursorStreams = streams;
    return WalkUids(*layer, GisWholeWorld(), q);
  };
  for (const std::string& q : text_query_cases::Queries()) {
    SCOPED_TRACE(q);
    sql->CursorStreams = false;  // (an unfiltered walk beside opens connections)
    const std::vector<int32_t> accepted =
        text_query_cases::Accepted(*layer, q, [](TGIS_Shape* s) { return s->getUid(); });
    EXPECT_EQ(accepted, walk(q, false));
    EXPECT_EQ(0, sql->CursorStreamedRows());
    EXPECT_EQ(accepted, walk(q, true));
  }
  // A filter every engine is given (a number compared): every row that
  // passes but those of the first page comes from beside.
  const std::string all = "N > 0";
  const std::vector<int32_t> passing = walk(all, true);
  EXPECT_EQ(count - 1, passing.size());  // one Null
  EXPECT_EQ(beside ? int64_t(passing.size()) - kPage : 0, sql->CursorStreamedRows());

  // The layer's connection writes midway (an edit saved by another layer
  // over the same pooled connection): the walk reads on in pages and sees
  // the change, as a walk in pages does.
  auto editor = OpenKvzls(kvzls);
  ASSERT_TRUE(editor);
  sql->CursorStreams = true;
  std::vector<std::string> rows;
  const auto row = [&](TGIS_Shape* s) {
    const TGIS_Variant v = layer->GetField(s, "S");
    return std::to_string(s->getUid()) + " " + (v.IsEmptyOrNull() ? std::string("-") : v.AsString());
  };
  for (layer->MoveFirst(GisWholeWorld(), all); !layer->Eof(); layer->MoveNext()) {
    rows.push_back(row(layer->Shape()));
    if (rows.size() == 2 * kPage) {
      TGIS_Shape* s = editor->GetShape(int32_t(count) - 1)->MakeEditable();
      editor->SetField(s, "S", TGIS_Variant("edited"));
      editor->SaveData();
    }
  }
  sql->CursorStreams = false;
  std::vector<std::string> pages;
  for (layer->MoveFirst(GisWholeWorld(), all); !layer->Eof(); layer->MoveNext()) pages.push_back(row(layer->Shape()));
  EXPECT_EQ(pages, rows);
  EXPECT_NE(rows.end(), std::find(rows.begin(), rows.end(), std::to_string(count - 1) + " edited"));
}

}  // namespace
