// The simple-features SQL layer: statements and the normalized rows on
// their own, then end to end on SQLite and on a PostgreSQL server the test
// starts, over both back-ends and both geometry storages: shapefiles
// imported, reopened through the layer factory, searched by extent and by
// expression, edited, saved and reopened; the tables read by OGR and WKB
// written by GDAL read by the layer; two processes adding shapes at once.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "engine/database/GisLayerSql.h"
#include "engine/database/GisLayerSqlOgis.h"
#include "engine/core/GisSqlQuery.h"
#include "engine/core/GisDateText.h"
#include "engine/core/GisResource.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/vector/GisGeometryFactory.h"
#include "engine/formats/exchange/ExchangeDump.h"
#include "platform/Limits.h"
#include "support/BoundedChild.h"
#include "support/PgServer.h"
#include "TextQueryCases.h"
#include "support/SqlLayerFixture.h"

namespace {

namespace fs = std::filesystem;

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

bool Have(const std::string& program) { return Shell("command -v " + program + " 2>/dev/null").size() > 0; }

std::unique_ptr<TGIS_Shape> Shape(TGIS_ShapeType type, const std::vector<std::vector<TGIS_Point>>& parts) {
  auto s = GisCreateShape(type, nullptr, {}, false, -1, nullptr);
  s->Lock(gisLockInternal);
  for (const auto& part : parts) {
    s->AddPart();
    for (const auto& p : part) s->AddPoint(p);
  }
  s->Unlock();
  return s;
}

std::vector<TGIS_Point> Line(int32_t n, double y = 0) {
  std::vector<TGIS_Point> pts;
  for (int32_t i = 0; i < n; ++i) pts.push_back({double(i), y + i * 0.5});
  return pts;
}

// ------------------------------------------------------------ statements

TEST(OgisCommands, ExpandWithTheDialectAndTheConnectionFile) {
  TGIS_OgisCommandList c;
  c.prepareCommandList({}, GetSQLDialect("POSTGRESQL"));
  // PostgreSQL's xmin is a system column: the box columns take the
  // dialect's names everywhere.
  EXPECT_EQ("CREATE TABLE %s ( GID INTEGER NOT NULL PRIMARY KEY,_XMIN DOUBLE PRECISION, _YMIN DOUBLE "
            "PRECISION,_XMAX DOUBLE PRECISION, _YMAX DOUBLE PRECISION,WKB_GEOMETRY BYTEA )",
            c.getCmd(2));
  EXPECT_EQ("SELECT * FROM %s FEA, %s GEO WHERE  _XMAX>%s AND _XMIN<%s AND  _YMAX>%s AND _YMIN<%s AND "
            "(GEO.%s=FEA.%s) ORDER BY %s",
            c.getCmd(23));
  EXPECT_EQ("CREATE INDEX %s_IDX__XMIN ON %s (_XMIN)", c.getCmd(74));
  // A line of the connection file renames a token.
  c.prepareCommandList({"GEOMETRY_COLUMNS=MY_GC"}, GetSQLDialect("SQLITE"));
  EXPECT_EQ("MY_GC", c.getTableMaster());
  EXPECT_EQ("DELETE FROM MY_GC WHERE %s", c.getCmd(30));
  // Sixteen pairs in the normalized statements.
  const std::string cols = c.getCmd(38);
  EXPECT_EQ(0u, cols.find("GID,ESEQ,ETYPE,SEQ,X1,Y1,X2,Y2,"));
  EXPECT_NE(std::string::npos, cols.find(",X16,Y16"));
  EXPECT_EQ(std::string::npos, cols.find("X17"));
  EXPECT_NE(std::string::npos, c.getCmd(3).find("X16 DOUBLE, Y16 DOUBLE )"));
}

TEST(OgisCommands, MasterConditionQuotesItsTexts) {
  TGIS_OgisCommandList c;
  c.prepareCommandList({}, GetSQLDialect("SQLITE"));
  EXPECT_EQ("((GC.G_TABLE_CATALOG='') OR (GC.G_TABLE_CATALOG IS NULL))  AND ((GC.G_TABLE_SCHEMA='') OR "
            "(GC.G_TABLE_SCHEMA IS NULL))  AND (GC.G_TABLE_NAME='ROADS')",
            c.prepareMasterQuery("", "", "ROADS", true));
  // A quote in a schema or catalog is doubled, not ending the literal.
  EXPECT_EQ("(G_TABLE_CATALOG='c') AND (G_TABLE_SCHEMA='o''brien') AND (G_TABLE_NAME='T')",
            c.prepareMasterQuery("c", "o'brien", "T", false));
}

// ------------------------------------------------------------ normalized rows

TEST(OgisNormalized, RowsOfSixteenPairsPerElement) {
  struct Case {
    const char* what;
    std::unique_ptr<TGIS_Shape> shape;
    std::vector<std::array<int32_t, 4>> rows;  // ESEQ, ETYPE, SEQ, pairs
  };
  std::vector<Case> cases;
  cases.push_back({"16 points", Shape(gisShapeTypeArc, {Line(16)}), {{1, 2, 1, 16}}});
  cases.push_back({"17 points", Shape(gisShapeTypeArc, {Line(17)}), {{1, 2, 1, 16}, {1, 2, 2, 1}}});
  cases.push_back({"40 points", Shape(gisShapeTypeArc, {Line(40)}), {{1, 2, 1, 16}, {1, 2, 2, 16}, {1, 2, 3, 8}}});
  cases.push_back({"two rings",
                   Shape(gisShapeTypePolygon, {{{0, 0}, {0, 9}, {9, 9}, {9, 0}, {0, 0}}, {{1, 1}, {2, 2}, {1, 1}}}),
                   {{1, 3, 1, 5}, {2, 3, 1, 3}}});
  cases.push_back({"point", Shape(gisShapeTypePoint, {{{3, 4}}}), {{1, 1, 1, 1}}});
  cases.push_back({"multipoint", Shape(gisShapeTypeMultiPoint, {{{3, 4}, {5, 6}}}), {{1, 1, 1, 2}}});
  // No points: one row of the kind without pairs keeps the shape.
  cases.push_back({"empty polygon", Shape(gisShapeTypePolygon, {}), {{1, 3, 1, 0}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto rows = GisOgisEncodeNormalized(*c.shape);
    ASSERT_EQ(c.rows.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(c.rows[i][0], rows[i].Eseq);
      EXPECT_EQ(c.rows[i][1], rows[i].Etype);
      EXPECT_EQ(c.rows[i][2], rows[i].Seq);
      EXPECT_EQ(size_t(c.rows[i][3]), rows[i].Points.size());
    }
    // Read back: the same kind and points. A multipoint is stored with the
    // point's element kind and must not come back as a point.
    auto back = GisOgisDecodeNormalized(rows);
    ASSERT_TRUE(back);
    EXPECT_EQ(c.shape->getShapeType(), back->getShapeType());
    EXPECT_EQ(GisExportToWKT(*c.shape), GisExportToWKT(*back));
  }
  // A placeholder row of a reserved uid (kind 0, no pair) is no shape.
  TGIS_OgisNormalizedRow placeholder;
  EXPECT_FALSE(GisOgisDecodeNormalized({placeholder}));
}

// ------------------------------------------------------------ parameters

TEST(OgisParameters, LayerAndStorage) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> params;
    bool ok, blob, shortSrs;
    const char *table, *schema, *catalog;
  };
  const Case cases[] = {
      {{{"Storage", "OpenGisBlob"}, {"Layer", "ROADS"}}, true, true, false, "ROADS", "", ""},
      {{{"Storage", "opengisnormalized2"}, {"Layer", "R;S;C"}}, true, false, true, "R", "S", "C"},
      {{{"Storage", "OpenGisBlob2"}, {"Layer", "R; S"}}, true, true, true, "R", "S", ""},
      {{{"OpenGIS", "2"}, {"Layer", "R"}}, true, false, false, "R", "", ""},
      {{{"OpenGIS", "1"}, {"Layer", "R"}}, true, true, false, "R", "", ""},
      {{{"Storage", "Other"}, {"Layer", "R"}}, true, true, false, "R", "", ""},
      {{{"Storage", "OpenGisBlob"}, {"Layer", ";R"}}, false, true, false, "", "", ""},
      {{{"Storage", "OpenGisBlob"}}, false, true, false, "", "", ""},
      // Four parts leave the names of a fresh layer empty.
      {{{"Storage", "OpenGisBlob"}, {"Layer", "A;B;C;D"}}, true, true, false, "", "", ""},
  };
  for (const Case& c : cases) {
    TGIS_LayerSqlOgisAbstract l;
    std::string trace;
    for (auto [k, v] : c.params) {
      l.setSQLParameter(k, v);
      trace += std::string(k) + "=" + v + " ";
    }
    SCOPED_TRACE(trace);
    if (!c.ok) {
      try {
        l.parseConfigLayerName();
        ADD_FAILURE() << "no error";
      } catch (const EGIS_Exception& e) {
        EXPECT_EQ("0110 ", std::string(e.what()).substr(0, 5)) << e.what();
        EXPECT_EQ("Layer", e.ErrorDetail);
      }
      continue;
    }
    l.parseConfigLayerName();
    EXPECT_EQ(c.blob, l.BlobStorage());
    EXPECT_EQ(c.shortSrs, l.ShortReferenceTable());
    EXPECT_EQ(c.table, l.TableName());
    EXPECT_EQ(c.schema, l.SchemaName());
    EXPECT_EQ(c.catalog, l.CatalogName());
  }
}

// ------------------------------------------------------------ end to end

enum class Engine { Sqlite, Postgres };
struct Setup {
  Engine engine;
  bool dbx;
  bool blob;
};

std::string SetupName(const testing::TestParamInfo<Setup>& i) {
  return std::string(i.param.engine == Engine::Sqlite ? "Sqlite" : "Postgres") + (i.param.dbx ? "Dbx" : "Ado") +
         (i.param.blob ? "Blob" : "Normalized");
}

class LayerSqlOgis : public testing::TestWithParam<Setup> {
protected:
  void SetUp() override {
    if (GetParam().engine == Engine::Postgres) {
      CC_PG_SERVER_OR_SKIP(pg_);
    }
    dir_ = test_support::TestTempRoot() / ("cc-ogis-" + std::to_string(::getpid()) + "-" + SetupName({GetParam(), 0}) +
                                        "-" + test_support::SafeTestName());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    GisRegisterLayerFormats();
    if (!GisLayerFormats().Find("KVZLS")) GisRegisterLayerSql();
    GisRegisterLayerSqlOgis();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Table names unique across the tests sharing one PostgreSQL database.
  std::string Table(const std::string& stem) const {
    return test_support::UniqueTableName(stem, SetupName({GetParam(), 0}), 50);
  }

  std::string Kvzls(const std::string& table, const std::string& extra = "") const {
    const std::string path = (dir_ / (table + ".kvzls")).string();
    std::ofstream f(path);
    f << "[RodadUVO Layer]\nStorage=" << (GetParam().blob ? "OpenGisBlob" : "OpenGisNormalized")
      << "\nLayer=" << table << "\n" << extra;
    f << (GetParam().engine == Engine::Sqlite ? "Dialect=SQLITE\n" : "Dialect=POSTGRESQL\n")
      << test_support::ConnectionLines(pg(), GetParam().dbx, db(), "ogis.sqlite");
    return path;
  }
  std::string db() const { return (dir_ / "ogis.sqlite").string(); }

  // A plain connection to the same database, as another program has.
  std::unique_ptr<cc::db::DbSession> Other() const { return test_support::OtherSession(pg(), db()); }
  // The server of a PostgreSQL run; null on SQLite.
  const test_support::PgServer* pg() const { return GetParam().engine == Engine::Postgres ? pg_ : nullptr; }

  std::unique_ptr<TGIS_LayerSqlOgisAbstract> Open(const std::string& kvzls) const {
    return test_support::OpenLayerAs<TGIS_LayerSqlOgisAbstract>(kvzls);
  }

  void Import(const std::string& kvzls, const std::string& stem) const {
    test_support::ImportShapefile<TGIS_LayerSqlOgisAbstract>(kvzls, stem);
  }

  test_support::PgServer* pg_ = nullptr;
  fs::path dir_;
};

// The dump of a source as the layer gives it back: booleans are stored as
// Y or N; PostgreSQL folds the column names to lower case; a search passes
// over shapes without points, so with normalized storage their lines are
// left out (none of these sources has one).
std::string Expected(TGIS_LayerVector& source, bool blob) {
  std::string want = exchange_dump::Layer(source);
  for (auto [from, to] : {std::pair<std::string, std::string>{", true,", ", \"Y\","},
                          std::pair<std::string, std::string>{", false,", ", \"N\","}})
    for (size_t at = 0; (at = want.find(from, at)) != std::string::npos; at += to.size())
      want.replace(at, from.size(), to);
  // Both storages keep a shape without geometry (a shapefile null record)
  // as a row with an empty geometry: it reads back as the source gives it.
  (void)blob;
  return want;
}

std::string FoldFieldNames(std::string got) {
  const size_t end = got.find("\"features\"");
  for (size_t k = got.find("\"fields\": [") + 11; k < end; ++k)
    if (got[k] >= 'a' && got[k] <= 'z') got[k] = char(got[k] - 'a' + 'A');
  return got;
}

TEST_P(LayerSqlOgis, ImportReopenSearchEditSaveReopen) {
  for (const char* stem : {"polygons", "lines", "points", "multipoints"}) {
    SCOPED_TRACE(stem);
    auto source = exchange_dump::OpenLayer(std::string(CC_TEST_DATA) + "/exchange/" + stem + ".shp");
    const std::string want = Expected(*source, GetParam().blob);
    const std::string table = Table(stem);
    const std::string kvzls = Kvzls(table);
    Import(kvzls, stem);

    auto layer = Open(kvzls);
    ASSERT_TRUE(layer);
    // The class of the back-end the connection file names.
    if (GetParam().dbx) EXPECT_NE(nullptr, dynamic_cast<TGIS_LayerSqlOgisDbx*>(layer.get()));
    else EXPECT_NE(nullptr, dynamic_cast<TGIS_LayerSqlOgisAdo*>(layer.get()));
    std::string got = exchange_dump::Layer(*layer);
    if (GetParam().engine == Engine::Postgres) got = FoldFieldNames(got);
    EXPECT_EQ(want, got);
    EXPECT_NE(std::string::npos, layer->FileInfo.find(GetParam().blob ? "Binary Geometry" : "Normalized Geometry"));

    // By extent: the shapes the source finds in the lower-left quarter.
    const TGIS_Extent e = source->Extent;
    const TGIS_Extent quarter = GisExtent(e.XMin - 1e-9, e.YMin - 1e-9, (e.XMin + e.XMax) / 2, (e.YMin + e.YMax) / 2);
    // (Compared by geometry: the import numbers the shapes it writes
    // afresh, the shapefile counts its null records too.)
    auto uids = [](TGIS_LayerVector& l, const TGIS_Extent& box, const std::string& query) {
      std::vector<std::string> out;
      for (TGIS_Shape* s = l.FindFirst(box, query); s; s = l.FindNext())
        if (!s->getIsEmpty()) out.push_back(GisExportToWKT(*s));
      return out;
    };
    EXPECT_EQ(uids(*source, quarter, ""), uids(*layer, quarter, ""));
    // By expression on an attribute.
    const std::string field = layer->getFields().size() > 1 ? layer->getFields()[1].Name : "";
    if (!field.empty() && std::string(stem) == "polygons") {
      const auto found = uids(*layer, GisWholeWorld(), "COUNT > 0");
      EXPECT_FALSE(found.empty());
      EXPECT_EQ(uids(*source, GisWholeWorld(), "COUNT > 0"), found);
      EXPECT_EQ(uids(*source, quarter, "NAME LIKE 'caf%'"), uids(*layer, quarter, "NAME LIKE 'caf%'"));
    }

    // Edit: move the first shape, change a value, add a shape, delete one.
    layer->MoveFirst(GisWholeWorld(), "", true);
    ASSERT_FALSE(layer->Eof());
    const int32_t first = layer->Shape()->getUid();
    TGIS_Shape* edited = layer->GetShape(first)->MakeEditable();
    edited->Lock(gisLockInternal);
    const TGIS_Point p0 = edited->GetPoint(0, 0);
    edited->Reset();
    edited->AddPart();
    edited->AddPoint({p0.X + 100, p0.Y + 100});
    if (edited->getShapeType() == gisShapeTypeArc) edited->AddPoint({p0.X + 101, p0.Y + 102});
    if (edited->getShapeType() == gisShapeTypePolygon) {
      edited->AddPoint({p0.X + 101, p0.Y + 100});
      edited->AddPoint({p0.X + 101, p0.Y + 101});
      edited->AddPoint({p0.X + 100, p0.Y + 100});
    }
    edited->Unlock();
    const std::string editedWkt = GisExportToWKT(*edited);
    std::vector<TGIS_Point> many = Line(40, 1000);
    TGIS_Shape* added = layer->CreateShape(layer->getDefaultShapeType());
    added->Lock(gisLockInternal);
    added->AddPart();
    if (added->getShapeType() == gisShapeTypePoint) many.resize(1);
    for (auto& p : many) added->AddPoint(p);
    added->Unlock();
    const int32_t addedUid = added->getUid();
    const std::string addedWkt = GisExportToWKT(*added);
    const int32_t deleted = test_support::UidOtherThan(*layer, first, addedUid);
    ASSERT_GT(deleted, 0);
    layer->GetShape(deleted)->MakeEditable()->Delete();
    layer->SaveData();
    EXPECT_FALSE(layer->IsModified);
    layer.reset();

    layer = Open(kvzls);
    ASSERT_TRUE(layer);
    test_support::ExpectEditsKept(*layer, first, editedWkt, addedUid, addedWkt, deleted);
    // The stored extent follows the edits (the moved shape lies far out).
    EXPECT_GE(layer->Extent.XMax, p0.X + 100);
  }
}

// A reserved uid whose shape is never saved leaves a placeholder row;
// later shapes stay visible to every search, whole world or an extent
// holding the placeholder's box [-1, 1]².
TEST_P(LayerSqlOgis, PlaceholderRowsHideNothing) {
  const std::string table = Table("P");
  const std::string kvzls = Kvzls(table);
  Import(kvzls, "points");
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  const int32_t last = layer->GetLastUid();
  const int32_t reserved = layer->GetNewUid();
  EXPECT_EQ(last + 1, reserved);
  TGIS_Shape* s = layer->CreateShape(gisShapeTypePoint);
  s->AddPart();
  s->AddPoint({0.5, 0.5});
  const int32_t later = s->getUid();
  EXPECT_GT(later, reserved);
  layer->SaveData();
  layer.reset();
  layer = Open(kvzls);
  for (const TGIS_Extent& box : {GisWholeWorld(), GisExtent(-2, -2, 2, 2)}) {
    std::set<int32_t> uids;
    for (TGIS_Shape* x = layer->FindFirst(box); x; x = layer->FindNext()) uids.insert(x->getUid());
    EXPECT_TRUE(uids.count(later));
    EXPECT_FALSE(uids.count(reserved));
  }
}

// A save that fails keeps the edits and the modified mark, and leaves the
// database as it was.
TEST_P(LayerSqlOgis, FailedSaveKeepsTheEdits) {
  const std::string table = Table("F");
  const std::string kvzls = Kvzls(table);
  Import(kvzls, "lines");
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  TGIS_Shape* s = layer->CreateShape(gisShapeTypeArc);
  s->AddPart();
  s->AddPoint({1, 1});
  s->AddPoint({2, 2});
  // Another program drops the feature table under the layer.
  Other()->Execute("DROP TABLE " + table + "_FEA");
  EXPECT_ANY_THROW(layer->SaveData());
  EXPECT_TRUE(layer->IsModified);
  EXPECT_EQ(1, layer->getStoreCount());
}

// A geometry rewritten shorter leaves none of its old rows or pairs; a
// shape whose rows another program removed is written again, not dropped.
TEST_P(LayerSqlOgis, RewritesReplaceTheStoredRows) {
  const std::string table = Table("R");
  const std::string kvzls = Kvzls(table);
  Import(kvzls, "lines");
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  TGIS_Shape* s = layer->CreateShape(gisShapeTypeArc);
  s->AddPart();
  for (const auto& p : Line(40, 50)) s->AddPoint(p);
  const int32_t uid = s->getUid();
  layer->SaveData();
  auto edit = [&](int32_t points) {
    TGIS_Shape* e = layer->GetShape(uid)->MakeEditable();
    e->Reset();
    e->AddPart();
    for (const auto& p : Line(points, 60)) e->AddPoint(p);
    return GisExportToWKT(*e);
  };
  const std::string shorter = edit(3);
  layer->SaveData();
  auto rows = [&] {
    return Other()->Query("SELECT COUNT(*) FROM " + table + " WHERE GID=" + std::to_string(uid)).Rows[0][0].Int;
  };
  EXPECT_EQ(1, rows());  // three rows of 40 points before
  EXPECT_EQ(shorter, GisExportToWKT(*Open(kvzls)->GetShape(uid)));
  // Edited while another program removes the shape's rows: the save
  // writes them again.
  const std::string want = edit(4);
  auto other = Other();
  other->Execute("DELETE FROM " + table + " WHERE GID=" + std::to_string(uid));
  other->Execute("DELETE FROM " + table + "_FEA WHERE GID=" + std::to_string(uid));
  layer->SaveData();
  layer.reset();
  layer = Open(kvzls);
  TGIS_Shape* back = layer->GetShape(uid);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(want, GisExportToWKT(*back));
  EXPECT_EQ(1, rows());
}

// The two command-list events fire around the building of the commands
// on connecting, the first before the list is there, the second after.
TEST_P(LayerSqlOgis, CommandListEvents) {
  const std::string table = Table("V");
  const std::string kvzls = Kvzls(table);
  Import(kvzls, "points");
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", kvzls);
  auto* layer = dynamic_cast<TGIS_LayerSqlOgisAbstract*>(l.get());
  ASSERT_TRUE(layer);
  std::vector<std::string> seen;
  layer->OnBeforeCommandList = [&](TObject* sender) {
    EXPECT_EQ(static_cast<TObject*>(layer), sender);
    std::string cmd;
    try {
      cmd = layer->Commands().getCmd(69);
    } catch (const std::exception&) {
    }
    seen.push_back("before:" + cmd);
  };
  layer->OnAfterCommandList = [&](TObject* sender) {
    EXPECT_EQ(static_cast<TObject*>(layer), sender);
    seen.push_back("after:" + layer->Commands().getCmd(69));
  };
  layer->Open();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ("before:", seen[0]);
  EXPECT_EQ("after:WKB_GEOMETRY", seen[1]);
}

// A shape without points keeps its uid and attributes on both storages
// (normalized storage writes a row with no pairs for it) and reads back
// as an empty shape of its kind.
TEST_P(LayerSqlOgis, ShapesWithoutPointsStay) {
  const std::string table = Table("E");
  const std::string kvzls = Kvzls(table);
  Import(kvzls, "lines");
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  const TGIS_Extent before = layer->Extent;
  layer->AddField("NOTE", gisFieldTypeString, 10, 0);
  TGIS_Shape* s = layer->CreateShape(gisShapeTypeArc);
  layer->SetField(s, "NOTE", TGIS_Variant(std::string("empty")));
  const int32_t uid = s->getUid();
  layer->SaveData();
  layer = Open(kvzls);
  // It adds nothing to the layer's extent: with blob storage its row has
  // an empty box (XMIN above XMAX), which the extent aggregates skip.
  EXPECT_TRUE(GisIsSameExtent(before, layer->Extent));
  if (GetParam().blob) {
    // (PostgreSQL has a system column xmin: the dialect names the box's _XMIN.)
    const std::string x = GetParam().engine == Engine::Postgres ? "_XMIN, _XMAX" : "XMIN, XMAX";
    const auto box = Other()->Query("SELECT " + x + " FROM " + table + " WHERE GID=" + std::to_string(uid));
    ASSERT_EQ(1u, box.Rows.size());
    EXPECT_GT(box.Rows[0][0].Float, box.Rows[0][1].Float);
  }
  TGIS_Shape* back = layer->GetShape(uid);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(gisShapeTypeArc, back->getShapeType());
  EXPECT_EQ(0, back->GetNumPoints());
  EXPECT_EQ("empty", layer->GetField(back, "NOTE").AsString());
  // (A search passes over shapes without points, on every layer.)
  // Saved again unchanged in a second save, it is still there.
  layer->SetField(back->MakeEditable(), "NOTE", TGIS_Variant(std::string("again")));
  layer->SaveData();
  layer = Open(kvzls);
  back = layer->GetShape(uid);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ("again", layer->GetField(back, "NOTE").AsString());
}

// Texts longer than their column are cut to its width, counted in
// characters: PostgreSQL refuses the longer text (the whole save would
// fail), SQLite would keep it past the width the layer declares.
TEST_P(LayerSqlOgis, TextsAreCutToTheColumnWidth) {
  const std::string table = Table("W");
  const std::string kvzls = Kvzls(table);
  Import(kvzls, "lines");
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  layer->AddField("NOTE", gisFieldTypeString, 5, 0);
  const struct {
    std::string in, out;
  } cases[] = {{"abcdefgh", "abcde"}, {"abc", "abc"}, {"\xC4\x85\xC4\x99\xC3\xB3\xC5\x82\xC5\xBA\xC5\xBC", "\xC4\x85\xC4\x99\xC3\xB3\xC5\x82\xC5\xBA"}};
  std::vector<int32_t> uids;
  for (const auto& c : cases) {
    TGIS_Shape* s = layer->CreateShape(gisShapeTypeArc);
    s->AddPart();
    s->AddPoint({1, 1});
    s->AddPoint({2, 2});
    layer->SetField(s, "NOTE", TGIS_Variant(c.in));
    uids.push_back(s->getUid());
  }
  ASSERT_NO_THROW(layer->SaveData());
  layer = Open(kvzls);
  for (size_t i = 0; i < uids.size(); ++i) {
    TGIS_Shape* s = layer->GetShape(uids[i]);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(cases[i].out, layer->GetField(s, "NOTE").AsString()) << cases[i].in;
  }
}

// The points a walk meets, by their x (the import numbers the shapes
// afresh).
std::vector<int32_t> WalkXs(TGIS_LayerVector& l, const std::string& query) {
  std::vector<int32_t> out;
  for (l.MoveFirst(GisWholeWorld(), query); !l.Eof(); l.MoveNext())
    out.push_back(int32_t(l.Shape()->GetPoint(0, 0).X));
  return out;
}

// Texts, LIKE, IN, BETWEEN and NOT in a walk's query: the walk whose query
// goes partly to the database meets exactly the shapes the layer's own
// evaluation of the query accepts over a plain walk, and those the same
// shapes held in memory meet, with values of many scripts, quotes,
// wildcards and escapes in them, texts that look like numbers, blanks at
// the end and Nulls.
TEST_P(LayerSqlOgis, TextListRangeAndNegatedQueriesKeepEveryAcceptedRow) {
  TGIS_LayerVector source;
  const size_t rows = text_query_cases::Fill(source);
  const std::string kvzls = Kvzls(Table("TX"));
  {
    TGIS_LayerSqlOgisAbstract target;
    target.Path = kvzls;
    target.ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  {
    // A fixed-width text column of another program's, holding the shorter
    // texts (PostgreSQL pads them with blanks).
    auto layer = Open(kvzls);
    ASSERT_TRUE(layer);
    const std::string table = layer->Commands().getTableFeatures();
    layer.reset();
    auto other = Other();
    other->Execute("ALTER TABLE " + table + " ADD C CHAR(6)");
    other->Execute("UPDATE " + table + " SET C = S WHERE length(S) <= 6");
  }
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  ASSERT_EQ(rows, WalkXs(*layer, "").size());
  std::vector<std::string> queries = text_query_cases::Queries();
  for (const char* q : {"GIS_UID IN (2, 5) OR S = 'zeta'", "C = 'abc'", "C = 'aBc '", "C < 'abc'", "C > 'abc'",
                        "C <= 'abc '", "C LIKE 'abc'", "C LIKE 'a%c'", "C IN ('abc', 'zeta')", "NOT C = 'abc'"})
    queries.push_back(q);
  for (const std::string& text : queries) {
    const char* q = text.c_str();
    SCOPED_TRACE(q);
    const std::vector<int32_t> accepted = text_query_cases::Accepted(
        *layer, q, [](TGIS_Shape* s) { return int32_t(s->GetPoint(0, 0).X); });
    EXPECT_EQ(accepted, WalkXs(*layer, q));
    // (The source has no column C and numbers its shapes otherwise.)
    if (text.rfind("C ", 0) != 0 && text.rfind("NOT C ", 0) != 0 && text.find("GIS_UID") == std::string::npos) {
      EXPECT_EQ(WalkXs(source, q), WalkXs(*layer, q));
    }
  }
  // Texts, LIKE, IN lists, ranges and negations reach the database, their
  // values as parameters.
  for (const auto& [q, column] : std::vector<std::pair<const char*, const char*>>{
           {"S = 'it''s'", ".S"}, {"S LIKE 'a%'", ".S"}, {"S IN ('abc', '50%')", ".S"}, {"S > 'Z'", ".S"},
           {"N BETWEEN 2 AND 5", ".N"}, {"NOT (S = NULL)", ".S"}}) {
    SCOPED_TRACE(q);
    WalkXs(*layer, q);
    EXPECT_NE(std::string::npos, GisUpperCase(layer->CursorFilter()).find(column)) << layer->CursorFilter();
    for (const char* pasted : {"'", "%", "abc", "Z"}) EXPECT_EQ(std::string::npos, layer->CursorFilter().find(pasted));
  }
}

// A column of a real boolean type (added by another program) takes the
// engine's own true and false, not the Y and N of a one-character column,
// and reads back as a boolean.
TEST_P(LayerSqlOgis, BooleanColumnsTakeBooleans) {
  const std::string table = Table("B");
  const std::string kvzls = Kvzls(table);
  Import(kvzls, "lines");
  Other()->Execute("ALTER TABLE " + table + "_FEA ADD ISSET BOOLEAN");
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  std::vector<int32_t> uids;
  for (bool b : {true, false}) {
    TGIS_Shape* s = layer->CreateShape(gisShapeTypeArc);
    s->AddPart();
    s->AddPoint({1, 1});
    s->AddPoint({2, 2});
    layer->SetField(s, "ISSET", TGIS_Variant(b));
    uids.push_back(s->getUid());
  }
  ASSERT_NO_THROW(layer->SaveData());
  auto other = Other();
  for (size_t i = 0; i < uids.size(); ++i) {
    const auto r = other->Query("SELECT ISSET FROM " + table + "_FEA WHERE GID=" + std::to_string(uids[i]));
    ASSERT_EQ(1u, r.Rows.size());
    EXPECT_EQ(cc::db::DbType::Integer, r.Rows[0][0].Type);
    EXPECT_EQ(i == 0 ? 1 : 0, r.Rows[0][0].Int);
  }
  layer = Open(kvzls);
  TGIS_Shape* s = layer->GetShape(uids[0]);
  ASSERT_NE(nullptr, s);
  const TGIS_Variant v = layer->GetField(s, "ISSET");
  EXPECT_TRUE(v.AsBoolean());
}

// Metadata rows written by another program: coordinate dimension, geometry
// type codes, a MAX_PPR beyond the pairs a row has, a missing reference row.
TEST_P(LayerSqlOgis, MetadataRowsOfOtherWriters) {
  const std::string table = Table("M");
  const std::string kvzls = Kvzls(table);
  Import(kvzls, "lines");
  auto other = Other();
  const std::string cond = "G_TABLE_NAME='" + table + "'";
  struct Case {
    const char* set;
    bool opens;
    TGIS_ShapeType type;
  };
  const Case cases[] = {
      {"COORD_DIMENSION=3", false, gisShapeTypeUnknown},
      {"COORD_DIMENSION=2, GEOMETRY_TYPE=6", true, gisShapeTypePoint},
      {"GEOMETRY_TYPE=3", true, gisShapeTypeArc},
      {"GEOMETRY_TYPE=5, MAX_PPR=40", true, gisShapeTypePolygon},
      {"GEOMETRY_TYPE=9, MAX_PPR=16, SRID=77", false, gisShapeTypeUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    other->Execute(std::string("UPDATE GEOMETRY_COLUMNS SET ") + c.set + " WHERE " + cond);
    std::unique_ptr<TGIS_LayerSqlOgisAbstract> layer;
    if (!c.opens) {
      EXPECT_ANY_THROW(Open(kvzls));
      continue;
    }
    layer = Open(kvzls);
    ASSERT_TRUE(layer);
    EXPECT_EQ(c.type, layer->getDefaultShapeType());
    // Every shape still reads (pairs beyond X16/Y16 are not looked for).
    size_t n = 0;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) ++n;
    EXPECT_GT(n, 0u);
  }
}

// An import that is cancelled half way leaves the layer as it was: the
// drop of the old tables, the new tables and the rows are one transaction.
TEST_P(LayerSqlOgis, CancelledImportKeepsTheOldLayer) {
  const std::string kvzls = Kvzls(Table("C"));
  Import(kvzls, "polygons");
  const std::string want = exchange_dump::Layer(*Open(kvzls));
  auto lines = exchange_dump::OpenLayer(std::string(CC_TEST_DATA) + "/exchange/lines.shp");
  TGIS_LayerSqlOgisAbstract target;
  target.Path = kvzls;
  target.OnImportProgress = [](int32_t, int32_t) { return true; };  // interrupt
  EXPECT_THROW(target.ImportLayer(lines.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false), EGIS_Exception);
  EXPECT_EQ(want, exchange_dump::Layer(*Open(kvzls)));
}

// Normalized storage: the extent an open gives is the one a walk of
// every shape gathers, for rows another program wrote. The database
// computes it where the rows are plain (no walk while opening); rows the
// reader takes otherwise than an aggregate would (a gap in the pairs, half
// a pair, a kind that is no shape, a uid that is none, a value that is no
// number, a coordinate no extent may hold) leave it to the walk. Rows are
// GID, ESEQ, ETYPE, SEQ, X1, Y1, X2, Y2, X3, Y3. Each case also with its
// uids far apart (a uid u above 0 made u * 100000), as a large layer has
// them.
TEST_P(LayerSqlOgis, OpenedExtentIsTheWalkedOne) {
  if (GetParam().blob) GTEST_SKIP() << "blob storage reads its extent from the box columns";
  const bool sqlite = GetParam().engine == Engine::Sqlite;
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::vector<int32_t> features;  // the feature rows (the uids of the rows when empty)
    bool computed;                  // the open computes it (no walk)
    TGIS_Extent want;
    bool sqliteOnly = false;
  };
  const TGIS_Extent none = GisNoWorld();
  const std::vector<Case> cases = {
      {"empty", {}, {}, false, none},
      {"no pairs", {"1,1,2,1,NULL,NULL,NULL,NULL,NULL,NULL", "2,1,3,1,NULL,NULL,NULL,NULL,NULL,NULL"}, {}, false, none},
      {"one point", {"1,1,1,1,5,-7,NULL,NULL,NULL,NULL"}, {}, true, GisExtent(5, -7, 5, -7)},
      {"mixed",
       {"1,1,1,1,-3,4,NULL,NULL,NULL,NULL", "2,1,2,1,0,0,10,1,20,2", "2,1,2,2,30,-5,NULL,NULL,NULL,NULL",
        "3,1,3,1,1,1,2,1,2,2", "3,2,3,1,1.5,1.5,1.6,1.5,1.6,1.6", "4,1,1,1,100,100,-100,50,NULL,NULL"},
       {},
       true,
       GisExtent(-100, -5, 100, 100)},
      {"a row no feature joins", {"1,1,2,1,0,0,1,1,NULL,NULL", "9,1,2,1,500,500,NULL,NULL,NULL,NULL"}, {1}, true,
       GisExtent(0, 0, 1, 1)},
      // The reader stops at a row's first Null pair: what follows a Null
      // second pair counts for nothing, in the aggregate as in the walk.
      {"a gap in the pairs", {"1,1,2,1,0,0,NULL,NULL,50,50", "2,1,2,1,1,1,2,2,NULL,NULL"}, {}, true,
       GisExtent(0, 0, 2, 2)},
      {"pairs after a Null second one",
       {"1,1,1,1,0,0,NULL,NULL,50,50", "2,1,1,1,1,1,NULL,60,NULL,NULL", "3,1,1,1,2,-2,NULL,NULL,-70,NULL"},
       {},
       true,
       GisExtent(0, -2, 2, 1)},
      {"half a pair", {"1,1,2,1,0,0,9,NULL,NULL,NULL", "2,1,2,1,1,1,NULL,NULL,NULL,NULL"}, {}, false,
       GisExtent(0, 0, 1, 1)},
      {"kinds that are no shape",
       {"1,1,2,1,0,0,1,1,NULL,NULL", "5,0,0,0,NULL,NULL,NULL,NULL,NULL,NULL", "6,1,7,1,1000,1000,NULL,NULL,NULL,NULL",
        "7,0,0,0,NULL,NULL,NULL,NULL,NULL,NULL", "7,1,2,1,-1000,-1000,NULL,NULL,NULL,NULL"},
       {},
       false,
       GisExtent(0, 0, 1, 1)},
      {"uids that are none", {"1,1,2,1,0,0,1,1,NULL,NULL", "0,1,2,1,-500,-500,NULL,NULL,NULL,NULL",
                              "-2,1,2,1,500,500,NULL,NULL,NULL,NULL"},
       {}, false, GisExtent(0, 0, 1, 1)},
      {"far away", {"1,1,2,1,0,0,1e200,5,NULL,NULL"}, {}, false, GisExtent(0, 0, 1e200, 5)},
      {"a text among the numbers", {"1,1,2,1,0,0,'abc',3,NULL,NULL", "2,1,2,1,1,1,NULL,NULL,NULL,NULL"}, {}, false,
       GisExtent(0, 0, 1, 1), true},
      // Rows of one pair alone (as a layer of points has them).
      {"rows of one pair, one no feature joins",
       {"1,1,1,1,2,3,NULL,NULL,NULL,NULL", "2,1,1,1,-4,8,NULL,NULL,NULL,NULL", "3,1,1,1,100,-100,NULL,NULL,NULL,NULL"},
       {1, 2},
       true,
       GisExtent(-4, 3, 2, 8)},
      {"half of a row's only pair", {"1,1,1,1,5,NULL,NULL,NULL,NULL,NULL", "2,1,1,1,1,1,NULL,NULL,NULL,NULL"}, {},
       false, GisExtent(1, 1, 1, 1)},
      {"a text in a row's only pair", {"1,1,1,1,'abc',3,NULL,NULL,NULL,NULL", "2,1,1,1,1,1,NULL,NULL,NULL,NULL"}, {},
       false, GisExtent(1, 1, 1, 1), true},
      // The reader takes the kind's whole part; an aggregate would take no
      // such kind.
      {"a kind of a fraction in a row of one pair",
       {"1,1,1.5,1,9,9,NULL,NULL,NULL,NULL", "2,1,1,1,1,1,NULL,NULL,NULL,NULL"},
       {},
       false,
       GisExtent(1, 1, 9, 9),
       true},
      {"a uid that is none in a row of one pair",
       {"0,1,1,1,-9,-9,NULL,NULL,NULL,NULL", "2,1,1,1,1,1,NULL,NULL,NULL,NULL"},
       {},
       false,
       GisExtent(1, 1, 1, 1)},
  };
  for (size_t n = 0; n < cases.size() * 2; ++n) {
    const Case& c = cases[n / 2];
    const bool spread = n % 2 == 1;
    const auto uidOf = [&](int32_t u) { return spread && u > 0 ? u * 100000 : u; };
    if (c.sqliteOnly && !sqlite) continue;  // PostgreSQL's columns take numbers only
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(spread ? "uids far apart" : "uids close");
    const std::string table = Table("X" + std::to_string(n));
    const std::string kvzls = Kvzls(table);
    {
      TGIS_LayerSqlOgisAbstract b;
      b.Build(kvzls, GisWholeWorld(), gisShapeTypeArc);
    }
    auto other = Other();
    std::set<int32_t> uids;
    for (int32_t f : c.features) uids.insert(uidOf(f));
    for (const std::string& r : c.rows) {
      const int32_t uid = uidOf(std::stoi(r));
      other->Execute("INSERT INTO " + table + " (GID,ESEQ,ETYPE,SEQ,X1,Y1,X2,Y2,X3,Y3) VALUES (" + std::to_string(uid) +
                     r.substr(r.find(',')) + ")");
      if (c.features.empty()) uids.insert(uid);
    }
    for (int32_t uid : uids) other->Execute("INSERT INTO " + table + "_FEA (GID) VALUES (" + std::to_string(uid) + ")");
    other.reset();
    auto layer = Open(kvzls);
    ASSERT_TRUE(layer);
    const TGIS_Extent opened = layer->Extent;
    EXPECT_EQ(c.computed, layer->CursorPagesRead() == 0);
    // The extent the walk gathers, shape by shape.
    TGIS_Extent walked = GisNoWorld();
    bool any = false;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
      const TGIS_Shape* s = layer->Shape();
      if (!s || s->getIsEmpty()) continue;
      walked = any ? GisMaxExtent(walked, s->getExtent()) : s->getExtent();
      any = true;
    }
    for (const auto& [got, want] : {std::pair{opened, walked}, std::pair{opened, c.want}}) {
      EXPECT_EQ(want.XMin, got.XMin);
      EXPECT_EQ(want.YMin, got.YMin);
      EXPECT_EQ(want.XMax, got.XMax);
      EXPECT_EQ(want.YMax, got.YMax);
    }
  }
}

// Normalized storage on SQLite: a feature table another program made keyed
// otherwise than by its rows' own number (a key of another type, a key of
// no index, rows kept by their key, the key's rows numbered in another
// order than the key) is joined by its key as the walk joins it: the extent
// computed at open is the walked one, with a geometry row no feature joins
// and rows of one and of more pairs.
TEST_P(LayerSqlOgis, OpenedExtentOfFeaturesKeyedOtherwiseIsTheWalkedOne) {
  if (GetParam().blob) GTEST_SKIP() << "blob storage reads its extent from the box columns";
  if (GetParam().engine != Engine::Sqlite) GTEST_SKIP() << "the features are joined by their key alone";
  const std::vector<std::pair<const char*, std::string>> features = {
      {"by its rows' number", "(GID INTEGER NOT NULL PRIMARY KEY, NAME TEXT)"},
      {"a key of another type", "(GID BIGINT NOT NULL PRIMARY KEY, NAME TEXT)"},
      {"a key of no index", "(GID INTEGER NOT NULL, NAME TEXT)"},
      {"a key in descending order", "(GID INTEGER PRIMARY KEY DESC, NAME TEXT)"},
      {"rows kept by their key", "(GID INTEGER NOT NULL PRIMARY KEY, NAME TEXT) WITHOUT ROWID"},
  };
  // GID, ESEQ, ETYPE, SEQ, X1, Y1, X2, Y2: uid 7 has no feature.
  const std::vector<std::string> rows = {"2,1,1,1,5,6,NULL,NULL", "3,1,2,1,-1,0,4,20", "5,1,1,1,-8,2,NULL,NULL",
                                         "7,1,1,1,900,-900,NULL,NULL", "9,1,1,1,3,-3,NULL,NULL"};
  const TGIS_Extent want = GisExtent(-8, -3, 5, 20);
  for (size_t n = 0; n < features.size(); ++n) {
    SCOPED_TRACE(features[n].first);
    const std::string table = Table("K" + std::to_string(n));
    const std::string kvzls = Kvzls(table);
    {
      TGIS_LayerSqlOgisAbstract b;
      b.Build(kvzls, GisWholeWorld(), gisShapeTypeArc);
    }
    auto other = Other();
    other->Execute("DROP TABLE " + table + "_FEA");
    other->Execute("CREATE TABLE " + table + "_FEA " + features[n].second);
    for (const std::string& r : rows)
      other->Execute("INSERT INTO " + table + " (GID,ESEQ,ETYPE,SEQ,X1,Y1,X2,Y2) VALUES (" + r + ")");
    // The features' rows numbered in another order than their keys.
    for (int32_t uid : {9, 5, 3, 2}) {
      other->Execute("INSERT INTO " + table + "_FEA (GID, NAME) VALUES (" + std::to_string(uid) + ", 'f" +
                     std::to_string(uid) + "')");
    }
    other.reset();
    auto layer = Open(kvzls);
    ASSERT_TRUE(layer);
    const TGIS_Extent opened = layer->Extent;
    EXPECT_EQ(0, layer->CursorPagesRead()) << "the extent was walked, not computed";
    TGIS_Extent walked = GisNoWorld();
    bool any = false;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
      const TGIS_Shape* s = layer->Shape();
      if (!s || s->getIsEmpty()) continue;
      walked = any ? GisMaxExtent(walked, s->getExtent()) : s->getExtent();
      any = true;
    }
    for (const TGIS_Extent& e : {walked, want}) {
      EXPECT_EQ(e.XMin, opened.XMin);
      EXPECT_EQ(e.YMin, opened.YMin);
      EXPECT_EQ(e.XMax, opened.XMax);
      EXPECT_EQ(e.YMax, opened.YMax);
    }
  }
}

// Normalized storage on PostgreSQL: where every geometry row has a
// feature the extent is read from the geometry table alone; a row the join
// leaves out (no feature of its uid, a uid of Null) sends it back to the
// join, as do features of no key index. Features of one uid twice join
// each row twice and change nothing. Each extent is computed at open and is
// the walked one.
TEST_P(LayerSqlOgis, OpenedExtentOfRowsTheJoinLeavesOutIsTheWalkedOne) {
  if (GetParam().blob || GetParam().engine != Engine::Postgres)
    GTEST_SKIP() << "the geometry table is read alone on PostgreSQL, for normalized storage";
  struct Case {
    const char* name;
    std::vector<std::string> setup;  // statements; <T> is the geometry table
    std::vector<std::string> rows;   // GID, ESEQ, ETYPE, SEQ, X1, Y1, X2, Y2
    std::vector<std::string> features;
    TGIS_Extent want;
  };
  const std::string points = "1,1,1,1,2,3,NULL,NULL";
  // The features' primary key dropped (its name cut to the server's length).
  const std::string dropKey =
      "DO $$ DECLARE c text; BEGIN SELECT conname INTO c FROM pg_constraint WHERE conrelid = '<T>_FEA'::regclass "
      "AND contype = 'p'; EXECUTE 'ALTER TABLE <T>_FEA DROP CONSTRAINT ' || quote_ident(c); END $$";
  const std::vector<Case> cases = {
      {"every row has a feature", {}, {points, "4,1,2,1,-1,0,4,20", "9,1,1,1,3,-3,NULL,NULL"}, {"1", "4", "9"},
       GisExtent(-1, -3, 4, 20)},
      {"a row of no feature", {}, {points, "4,1,2,1,-1,0,4,20", "7,1,1,1,900,-900,NULL,NULL"}, {"1", "4"},
       GisExtent(-1, 0, 4, 20)},
      {"a row of no feature among rows of one pair", {}, {points, "5,1,1,1,-8,2,NULL,NULL", "7,1,1,1,900,-900,NULL,NULL"},
       {"1", "5"}, GisExtent(-8, 2, 2, 3)},
      {"a row of a Null uid", {}, {points, "NULL,1,1,1,900,-900,NULL,NULL", "5,1,1,1,-8,2,NULL,NULL"}, {"1", "5"},
       GisExtent(-8, 2, 2, 3)},
      {"a row of no feature, the features of no key index",
       {dropKey, "DROP INDEX <T>_FEA_IDX_UID"},
       {points, "5,1,1,1,-8,2,NULL,NULL", "7,1,1,1,900,-900,NULL,NULL"},
       {"1", "5"},
       GisExtent(-8, 2, 2, 3)},
      {"a uid of two features",
       {dropKey, "DROP INDEX <T>_FEA_IDX_UID", "CREATE INDEX <T>_FEA_IDX_TWICE ON <T>_FEA (GID)"},
       {points, "5,1,1,1,-8,2,NULL,NULL"},
       {"1", "5", "5"},
       GisExtent(-8, 2, 2, 3)},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    const std::string table = Table("J" + std::to_string(n));
    const std::string kvzls = Kvzls(table);
    {
      TGIS_LayerSqlOgisAbstract b;
      b.Build(kvzls, GisWholeWorld(), gisShapeTypeArc);
    }
    auto other = Other();
    for (std::string sql : c.setup) {
      for (size_t at; (at = sql.find("<T>")) != std::string::npos;) sql.replace(at, 3, table);
      other->Execute(sql);
    }
    for (const std::string& r : c.rows)
      other->Execute("INSERT INTO " + table + " (GID,ESEQ,ETYPE,SEQ,X1,Y1,X2,Y2) VALUES (" + r + ")");
    for (const std::string& f : c.features) other->Execute("INSERT INTO " + table + "_FEA (GID) VALUES (" + f + ")");
    other->Execute("ANALYZE " + table);
    other->Execute("ANALYZE " + table + "_FEA");
    other.reset();
    auto layer = Open(kvzls);
    ASSERT_TRUE(layer);
    const TGIS_Extent opened = layer->Extent;
    EXPECT_EQ(0, layer->CursorPagesRead()) << "the extent was walked, not computed";
    TGIS_Extent walked = GisNoWorld();
    bool any = false;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
      const TGIS_Shape* s = layer->Shape();
      if (!s || s->getIsEmpty()) continue;
      walked = any ? GisMaxExtent(walked, s->getExtent()) : s->getExtent();
      any = true;
    }
    for (const TGIS_Extent& e : {walked, c.want}) {
      EXPECT_EQ(e.XMin, opened.XMin);
      EXPECT_EQ(e.YMin, opened.YMin);
      EXPECT_EQ(e.XMax, opened.XMax);
      EXPECT_EQ(e.YMax, opened.YMax);
    }
  }
}

// Normalized storage on SQLite, the features keyed by their rows' number:
// where those numbers run without a gap the extent is read from the
// geometry table alone, each of its rows joining one feature; a row whose
// uid lies outside them (before the first, past the last, in a gap, a uid
// that is no integer or Null) joins none, and the join decides. Each
// extent is computed at open and is the walked one.
TEST_P(LayerSqlOgis, OpenedExtentOfRowsOutsideTheFeaturesNumbersIsTheWalkedOne) {
  if (GetParam().blob || GetParam().engine != Engine::Sqlite)
    GTEST_SKIP() << "the features' numbers are SQLite's, for normalized storage";
  struct Case {
    const char* name;
    std::vector<std::string> rows;  // GID, ESEQ, ETYPE, SEQ, X1, Y1, X2, Y2
    std::vector<int32_t> features;
    TGIS_Extent want;
  };
  const std::string a = "1,1,1,1,2,3,NULL,NULL", line = "2,1,2,1,-1,0,4,20", b = "3,1,1,1,3,-3,NULL,NULL";
  const std::vector<Case> cases = {
      {"every row has a feature", {a, line, b}, {1, 2, 3}, GisExtent(-1, -3, 4, 20)},
      {"a feature without rows", {a, b}, {1, 2, 3}, GisExtent(2, -3, 3, 3)},
      {"a row past the last feature", {a, line, b, "4,1,1,1,900,-900,NULL,NULL"}, {1, 2, 3},
       GisExtent(-1, -3, 4, 20)},
      {"a row before the first feature", {"1,1,1,1,-900,900,NULL,NULL", line, b}, {2, 3}, GisExtent(-1, -3, 4, 20)},
      {"a row in a gap of the features", {a, "2,1,1,1,900,-900,NULL,NULL", b}, {1, 3}, GisExtent(2, -3, 3, 3)},
      {"rows of uids that are no integers",
       {a, "'x',1,1,1,900,-900,NULL,NULL", "2.5,1,1,1,-900,900,NULL,NULL", "NULL,1,1,1,-900,-900,NULL,NULL", b},
       {1, 2, 3},
       GisExtent(2, -3, 3, 3)},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    const std::string table = Table("N" + std::to_string(n));
    const std::string kvzls = Kvzls(table);
    {
      TGIS_LayerSqlOgisAbstract b;
      b.Build(kvzls, GisWholeWorld(), gisShapeTypeArc);
    }
    auto other = Other();
    for (const std::string& r : c.rows)
      other->Execute("INSERT INTO " + table + " (GID,ESEQ,ETYPE,SEQ,X1,Y1,X2,Y2) VALUES (" + r + ")");
    for (int32_t f : c.features)
      other->Execute("INSERT INTO " + table + "_FEA (GID) VALUES (" + std::to_string(f) + ")");
    other.reset();
    auto layer = Open(kvzls);
    ASSERT_TRUE(layer);
    const TGIS_Extent opened = layer->Extent;
    EXPECT_EQ(0, layer->CursorPagesRead()) << "the extent was walked, not computed";
    TGIS_Extent walked = GisNoWorld();
    bool any = false;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
      const TGIS_Shape* s = layer->Shape();
      if (!s || s->getIsEmpty()) continue;
      walked = any ? GisMaxExtent(walked, s->getExtent()) : s->getExtent();
      any = true;
    }
    for (const TGIS_Extent& e : {walked, c.want}) {
      EXPECT_EQ(e.XMin, opened.XMin);
      EXPECT_EQ(e.YMin, opened.YMin);
      EXPECT_EQ(e.XMax, opened.XMax);
      EXPECT_EQ(e.YMax, opened.YMax);
    }
  }
}

// Normalized storage on PostgreSQL: the extent computed at open (uids far
// apart, as a large layer has them) is one statement on the layer's
// connection, planned under settings of its own (no hash join, no workers
// of the server's): an open over a connection the layer shares opens no
// session of the server's (connections beside it, each planning a part of
// the uids anew, cost the server more than they saved); the connection
// keeps its own values of the settings (the server's defaults, or ones a
// layer sharing the connection gave it), and the extent is the walked one.
TEST_P(LayerSqlOgis, OpenedExtentKeepsTheConnectionsSettings) {
  if (GetParam().blob || GetParam().engine != Engine::Postgres)
    GTEST_SKIP() << "the parts' setting is PostgreSQL's, for normalized storage";
  struct Exposed : TGIS_LayerSqlOgisAbstract {
    using TGIS_LayerSqlFamily::session;
  };
  const std::string table = Table("PS");
  const std::string kvzls = Kvzls(table);
  {
    TGIS_LayerSqlOgisAbstract b;
    b.Build(kvzls, GisWholeWorld(), gisShapeTypeArc);
  }
  {
    auto other = Other();
    for (int32_t u = 1; u <= 5; ++u) {
      const std::string uid = std::to_string(u * 100000);
      other->Execute("INSERT INTO " + table + " (GID,ESEQ,ETYPE,SEQ,X1,Y1,X2,Y2) VALUES (" + uid + ",1,2,1," +
                     std::to_string(u) + ",0," + std::to_string(u) + ",-" + std::to_string(u) + ")");
      other->Execute("INSERT INTO " + table + "_FEA (GID) VALUES (" + uid + ")");
    }
  }
  auto setting = [](cc::db::DbSession& s) {
    const cc::db::DbResult r =
        s.Query("SELECT current_setting('enable_hashjoin') || ' ' || current_setting('max_parallel_workers_per_gather')");
    return r.Rows.size() == 1 && r.Rows[0].size() == 1 ? r.Rows[0][0].Text : std::string("?");
  };
  const std::string defaults = setting(*Other());  // the server's own values
  ASSERT_EQ("on ", defaults.substr(0, 3));
  ASSERT_NE("0", defaults.substr(3));
  Exposed first;
  first.Path = kvzls;
  first.Open();
  ASSERT_NE(nullptr, first.session());
  EXPECT_EQ(defaults, setting(*first.session()));
  EXPECT_EQ(1, first.Extent.XMin);
  EXPECT_EQ(-5, first.Extent.YMin);
  EXPECT_EQ(5, first.Extent.XMax);
  EXPECT_EQ(0, first.Extent.YMax);
  EXPECT_EQ(0, first.CursorPagesRead());  // computed by the database, not walked
  // A value of the connection's own (given by a layer that shares it)
  // stays through another layer's open.
  first.session()->Query(
      "SELECT set_config('enable_hashjoin', 'off', false), set_config('max_parallel_workers_per_gather', '3', false)");
  // The sessions the server has counted: each session's own count is sent
  // on its next statement (the layer's) or as it ends (any beside it).
  auto watch = Other();
  watch->Query("SELECT set_config('stats_fetch_consistency', 'none', false)");
  watch->Query("SELECT pg_stat_force_next_flush()");
  first.session()->Query("SELECT pg_stat_force_next_flush()");
  first.session()->Query("SELECT 1");
  auto sessions = [&] {
    const cc::db::DbResult r =
        watch->Query("SELECT sessions FROM pg_stat_database WHERE datname = current_database()");
    return r.Rows.size() == 1 && r.Rows[0].size() == 1 ? r.Rows[0][0].Int : int64_t(-1);
  };
  const int64_t before = sessions();
  ASSERT_GE(before, 1);
  Exposed second;
  second.Path = kvzls;
  second.Open();
  ASSERT_EQ(first.session(), second.session());
  // (a session beside ends with the open: its count is sent then)
  int64_t during = before;
  for (int32_t i = 0; i < 15 && during == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    during = sessions();
  }
  EXPECT_EQ(before, during);
  EXPECT_EQ("off 3", setting(*second.session()));
  EXPECT_EQ(5, second.Extent.XMax);
  EXPECT_EQ(-5, second.Extent.YMin);
  EXPECT_EQ(0, second.CursorPagesRead());
  first.session()->Query(
      "SELECT set_config('enable_hashjoin', 'on', false), set_config('max_parallel_workers_per_gather', ?, false)",
      {cc::db::DbText(defaults.substr(3))});
}

// Normalized storage in columns of other types than ours, as another
// program may make them: values an aggregate reads otherwise than the walk
// (a uid held as a text on SQLite, compared as a text; a PostgreSQL real,
// which the walk reads by its shortest text; a numeric of more digits than
// a double keeps, which the walk takes as no number) leave the extent to
// the walk, so the layer's own extent finds every shape.
TEST_P(LayerSqlOgis, OpenedExtentOfColumnsOfOtherTypesIsTheWalkedOne) {
  if (GetParam().blob) GTEST_SKIP() << "blob storage reads its extent from the box columns";
  const bool sqlite = GetParam().engine == Engine::Sqlite;
  struct Case {
    const char* name;
    std::vector<std::string> retype;  // statements; <T> is the geometry table
    std::vector<std::string> rows;    // GID, ESEQ, ETYPE, SEQ, X1, Y1, X2, Y2
    std::vector<std::string> features;
  };
  std::vector<Case> cases;
  if (sqlite) {
    cases.push_back({"a uid held as a text",
                     {"<TEXTGID>"},
                     {"'1',1,2,1,0,0,1,1", "'10000000000',1,2,1,500,500,600,600"},
                     {"1", "10000000000"}});
  } else {
    cases.push_back({"real coordinates",
                     {"ALTER TABLE <T> ALTER COLUMN X1 TYPE real", "ALTER TABLE <T> ALTER COLUMN Y1 TYPE real"},
                     {"1,1,1,1,0.1,0.3,NULL,NULL", "2,1,1,1,0.7,1.1,NULL,NULL", "3,1,1,1,0.2,0.5,NULL,NULL"},
                     {"1", "2", "3"}});
    cases.push_back({"numeric coordinates of more digits than a double keeps",
                     {"ALTER TABLE <T> ALTER COLUMN X1 TYPE numeric", "ALTER TABLE <T> ALTER COLUMN Y1 TYPE numeric"},
                     {"1,1,2,1,0,0,1,1", "2,1,2,1,1000,0.5000000000000000000001,NULL,NULL"},
                     {"1", "2"}});
  }
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    const std::string table = Table("Y" + std::to_string(n));
    const std::string kvzls = Kvzls(table);
    {
      TGIS_LayerSqlOgisAbstract b;
      b.Build(kvzls, GisWholeWorld(), gisShapeTypeArc);
    }
    auto other = Other();
    for (std::string r : c.retype) {
      if (r == "<TEXTGID>") {
        // The geometry table made again with its uid column of TEXT type.
        const auto made = other->Query("SELECT sql FROM sqlite_master WHERE type='table' AND name='" + table + "'");
        ASSERT_EQ(1u, made.Rows.size());
        std::string sql = made.Rows[0][0].Text;
        const size_t at = GisUpperCase(sql).find("GID INTEGER");
        ASSERT_NE(std::string::npos, at) << sql;
        sql.replace(at, 11, "GID TEXT");
        other->Execute("DROP TABLE " + table);
        other->Execute(sql);
        continue;
      }
      r.replace(r.find("<T>"), 3, table);
      other->Execute(r);
    }
    for (const std::string& r : c.rows)
      other->Execute("INSERT INTO " + table + " (GID,ESEQ,ETYPE,SEQ,X1,Y1,X2,Y2) VALUES (" + r + ")");
    for (const std::string& f : c.features) other->Execute("INSERT INTO " + table + "_FEA (GID) VALUES (" + f + ")");
    other.reset();
    auto layer = Open(kvzls);
    ASSERT_TRUE(layer);
    const TGIS_Extent opened = layer->Extent;
    TGIS_Extent walked = GisNoWorld();
    size_t shapes = 0;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
      const TGIS_Shape* s = layer->Shape();
      if (!s || s->getIsEmpty()) continue;
      walked = shapes ? GisMaxExtent(walked, s->getExtent()) : s->getExtent();
      ++shapes;
    }
    EXPECT_EQ(walked.XMin, opened.XMin);
    EXPECT_EQ(walked.YMin, opened.YMin);
    EXPECT_EQ(walked.XMax, opened.XMax);
    EXPECT_EQ(walked.YMax, opened.YMax);
    size_t inside = 0;
    for (layer->MoveFirst(opened, "", true); !layer->Eof(); layer->MoveNext())
      if (layer->Shape() && !layer->Shape()->getIsEmpty()) ++inside;
    EXPECT_EQ(shapes, inside) << "a shape outside the layer's own extent";
  }
}

// Normalized rows whose pairs another program made exact decimals
// (PostgreSQL NUMERIC) of more digits than a double keeps: each coordinate
// reads as its nearest double, in a walk (lean pages or not), by uid and
// in the layer's extent; a field of such a decimal keeps its digits and
// reads as its nearest double too, never as 0.
TEST_P(LayerSqlOgis, ExactDecimalCoordinatesReadAsTheirNearestDoubles) {
  if (GetParam().blob || GetParam().engine != Engine::Postgres)
    GTEST_SKIP() << "normalized rows on PostgreSQL only: SQLite keeps no decimal past a double";
  const std::string table = Table("XD");
  const std::string kvzls = Kvzls(table);
  {
    TGIS_LayerSqlOgisAbstract b;
    b.Build(kvzls, GisWholeWorld(), gisShapeTypeArc);
  }
  auto other = Other();
  for (const char* c : {"X1", "Y1", "X2", "Y2"})
    other->Execute("ALTER TABLE " + table + " ALTER COLUMN " + c + " TYPE numeric");
  other->Execute("ALTER TABLE " + table + "_FEA ADD COLUMN BIG NUMERIC(40,20)");
  const char* const x = "12.3456789012345678901234";
  const char* const y = "-0.50000000000000000000001";
  const char* const far = "1000.000000000000000000001";
  other->Execute("INSERT INTO " + table + " (GID,ESEQ,ETYPE,SEQ,X1,Y1,X2,Y2) VALUES (1,1,2,1," + x + "," + y + "," +
                 far + ",2)");
  other->Execute("INSERT INTO " + table + " (GID,ESEQ,ETYPE,SEQ,X1,Y1,X2,Y2) VALUES (2,1,2,1,0,0,1,1)");
  other->Execute("INSERT INTO " + table + "_FEA (GID, BIG) VALUES (1, 123456789012345678.12345678901234567890)");
  other->Execute("INSERT INTO " + table + "_FEA (GID, BIG) VALUES (2, 1)");
  other.reset();
  const auto text = [](const TGIS_Shape* s) {
    std::string out;
    for (int32_t k = 0; s && k < s->GetNumPoints(); ++k) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%s%.17g,%.17g", k ? " " : "", s->GetPoint(0, k).X, s->GetPoint(0, k).Y);
      out += buf;
    }
    return out;
  };
  const double wantX = std::stod(x), wantY = std::stod(y), wantFar = std::stod(far);
  ASSERT_EQ(12.345678901234568, wantX);
  for (const bool lean : {true, false}) {
    SCOPED_TRACE(lean ? "lean pages" : "pages by their statement");
    auto layer = Open(kvzls);
    ASSERT_TRUE(layer);
    layer->CursorLeanPages = lean;
    layer->CursorPageSize = 1;
    std::vector<std::string> walked;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext())
      walked.push_back(std::to_string(layer->Shape()->getUid()) + ": " + text(layer->Shape()));
    char first[128];
    std::snprintf(first, sizeof first, "1: %.17g,%.17g %.17g,%.17g", wantX, wantY, wantFar, 2.0);
    EXPECT_EQ((std::vector<std::string>{first, "2: 0,0 1,1"}), walked);
    TGIS_Shape* one = layer->GetShape(1);
    ASSERT_TRUE(one);
    EXPECT_EQ(std::string(first).substr(3), text(one));
    EXPECT_EQ(wantY, layer->Extent.YMin);
    EXPECT_EQ(wantFar, layer->Extent.XMax);
    const TGIS_Variant big = layer->GetField(layer->GetShape(1), "BIG");
    EXPECT_EQ("123456789012345678.1234567890123456789", big.AsString());
    EXPECT_EQ(123456789012345678.12345678901234567890, big.AsDouble());
  }
}

// Normalized rows on SQLite and PostgreSQL whose pages hold one pair a row
// are read by a lean statement (the later pairs left out): the walk gives
// what the page's statement gives (each shape's kind, points to the last
// bit, field and order), with pages of 1, 2, 3 and 10,000 rows, for rows of
// one pair, rows of more among them (their pages read by the statement),
// Nulls and half pairs, texts among the numbers (on PostgreSQL in columns
// made texts), uids that are none (on SQLite also numbers that are not
// integers, texts, blobs, Null), a geometry row no feature joins, feature
// rows no geometry row joins (pages that end short of their feature rows),
// a shape of several rows; and when another connection writes between two
// pages (on PostgreSQL it also makes a pair's columns texts).
//
// Blob rows (the view's columns, the key and the WKB read, not the box
// nor the geometry table's other columns) likewise, for 2-D points in
// either byte order, 3-D points, lines, polygons with holes, multi-part
// shapes, points of NaN, Null, empty and bad WKB, a placeholder row, uids
// that are none (on SQLite texts and fractions in columns of no type), a
// geometry row no feature joins and feature rows no geometry row joins;
// a text and a date field read twice a shape; and when another connection
// writes between two pages (a point moved, one deleted, one added, a point
// made a line, then a column added to the features: the pages after it
// are read by the statement).
TEST_P(LayerSqlOgis, LeanPagesGiveWhatThePageStatementGives) {
  const bool postgres = GetParam().engine == Engine::Postgres;
  if (GetParam().blob) {
    // WKB as hex: little-endian unless big.
    auto bytes = [](const void* p, size_t n, bool big) {
      std::string o;
      char b[3];
      for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", static_cast<const uint8_t*>(p)[big ? n - 1 - i : i]);
        o += b;
      }
      return o;
    };
    auto u32 = [&](uint32_t v, bool big = false) { return bytes(&v, 4, big); };
    auto f64 = [&](double v, bool big = false) { return bytes(&v, 8, big); };
    auto head = [&](uint32_t type, bool big = false) { return std::string(big ? "00" : "01") + u32(type, big); };
    auto point = [&](double x, double y, bool big = false) { return head(1, big) + f64(x, big) + f64(y, big); };
    auto coords = [&](const std::vector<std::pair<double, double>>& ps) {
      std::string o = u32(uint32_t(ps.size()));
      for (const auto& [x, y] : ps) o += f64(x) + f64(y);
      return o;
    };
    auto line = [&](const std::vector<std::pair<double, double>>& ps) { return head(2) + coords(ps); };
    const std::string ring1 = coords({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    const std::string ring2 = coords({{2, 2}, {4, 2}, {4, 4}, {2, 2}});
    const std::string polygon = head(3) + u32(2) + ring1 + ring2;
    const std::string multiLine = head(5) + u32(2) + line({{0, 0}, {1, 1}}) + line({{5, 5}, {6, 7}, {8, 8.5}});
    const std::string multiPoint = head(4) + u32(3) + point(1, 2) + point(3, 4) + point(-5, 0.125);
    const std::string point3d = head(1001) + f64(1.5) + f64(2.5) + f64(3.5);
    const std::string line3d = head(1002) + u32(2) + f64(0) + f64(0) + f64(1) + f64(2) + f64(2) + f64(3);
    auto hex = [&](const std::string& h) { return postgres ? "decode('" + h + "','hex')" : "X'" + h + "'"; };
    // A row: GID and the WKB's SQL (the box takes in every shape; a
    // placeholder's is empty).
    using Row = std::pair<std::string, std::string>;
    auto points = [&](int32_t from, int32_t to) {
      std::vector<Row> rows;
      for (int32_t i = from; i <= to; ++i) rows.push_back({std::to_string(i), hex(point(i / 3.0 + 1e-9, -i / 7.0))});
      return rows;
    };
    auto plus = [](std::vector<Row> a, const std::vector<Row>& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    struct Case {
      const char* name;
      std::vector<Row> rows;
      std::vector<int32_t> features;  // the feature rows (the uids of the rows when empty)
      bool untyped = false;           // SQLite: the tables' uid columns of no type
    };
    std::vector<Case> cases = {
        {"points", points(1, 40), {}},
        {"kinds, byte orders and dimensions",
         plus(points(1, 3), {{"4", hex(point(-1.25, 7e10, true))}, {"5", hex(point3d)}, {"6", hex(line3d)},
                             {"7", hex(line({{0, 0}, {1, 1}, {2, 0}}))}, {"8", hex(polygon)}, {"9", hex(multiLine)},
                             {"10", hex(multiPoint)}, {"11", hex(point(NAN, NAN))}, {"12", hex(point(3, 4))},
                             {"13", hex(point(0.0, NAN))}, {"14", hex(head(0x20000001) + u32(4326) + f64(6) + f64(7))},
                             {"15", hex(point(-0.0, 1e-300) + "FFFF")}, {"16", hex("02" + point(1, 2).substr(2))},
                             {"17", hex(point(INFINITY, 5))}, {"18", hex(point(4, 3))}}),
         {}},
        {"Null, empty and bad WKB",
         plus(points(1, 4), {{"5", "NULL"}, {"6", hex("")}, {"7", hex("0102")}, {"8", hex(point(1, 2).substr(0, 30))},
                             {"9", hex(head(77) + f64(1) + f64(2))}, {"10", "<placeholder>"}, {"11", hex(point(8, 9))}}),
         {}},
        {"a geometry row no feature joins", points(1, 12), {1, 2, 4, 7, 8, 12}},
        {"feature rows no geometry row joins", plus(points(2, 3), plus(points(9, 10), points(30, 31))),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 30, 31, 40, 41}},
        {"uids that are none", plus(points(1, 5), {{"0", hex(point(5, 5))}, {"-2", hex(point(6, 6))}}), {-2, 0, 1, 2, 3, 4, 5}},
    };
    if (!postgres)
      cases.push_back({"uids that are texts, fractions or blobs",
                       plus(points(1, 5), {{"'x'", hex(point(7, 7))}, {"2.5", hex(point(8, 8))},
                                           {"X'01'", hex(point(9, 9))}, {"'7'", hex(point(1, 2))}}),
                       {0, 1, 2, 3, 4, 5, 7},
                       true});
    // PostgreSQL's xmin is a system column: the box columns have the
    // dialect's names.
    const std::string box = postgres ? " (GID,_XMIN,_YMIN,_XMAX,_YMAX,WKB_GEOMETRY)" : " (GID,XMIN,YMIN,XMAX,YMAX,WKB_GEOMETRY)";
    auto make = [&](const std::string& table, const Case& c) {
      {
        TGIS_LayerSqlOgisAbstract b;
        b.Build(Kvzls(table), GisWholeWorld(), gisShapeTypePoint);
      }
      auto other = Other();
      if (c.untyped) {
        other->Execute("DROP TABLE " + table);
        other->Execute("CREATE TABLE " + table + " (GID, XMIN DOUBLE, YMIN DOUBLE, XMAX DOUBLE, YMAX DOUBLE, WKB_GEOMETRY BLOB)");
        other->Execute("DROP TABLE " + table + "_FEA");
        other->Execute("CREATE TABLE " + table + "_FEA (GID)");
      }
      other->Execute("ALTER TABLE " + table + "_FEA ADD COLUMN NAME TEXT");
      other->Execute("ALTER TABLE " + table + "_FEA ADD COLUMN DAY DATE");
      std::set<std::string> uids;
      for (int32_t f : c.features) uids.insert(std::to_string(f));
      for (const auto& [gid, wkb] : c.rows) {
        if (wkb == "<placeholder>")
          other->Execute("INSERT INTO " + table + box + " VALUES (" + gid + ",1,1,-1,-1,NULL)");
        else
          other->Execute("INSERT INTO " + table + box + " VALUES (" + gid + ",-1e12,-1e12,1e12,1e12," + wkb + ")");
        if (c.features.empty()) uids.insert(gid);
      }
      for (const std::string& u : uids)
        other->Execute("INSERT INTO " + table + "_FEA (GID, NAME, DAY) VALUES (" + u + ", 'n' || " + u + ", '20" +
                       std::to_string(10 + (u.size() % 9)) + "-0" + std::to_string(1 + u.size() % 9) + "-1" +
                       std::to_string(u.size() % 10) + "')");
    };
    auto walk = [&](TGIS_LayerSqlOgisAbstract& l, int32_t at, const std::function<void()>& write) {
      std::vector<std::string> out;
      char b[96];
      for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) {
        if (int32_t(out.size()) == at && write) write();
        TGIS_Shape* s = l.Shape();
        std::string o = std::to_string(s->getUid()) + " " + std::to_string(int32_t(s->getShapeType())) + ":";
        for (int32_t p = 0; p < s->GetNumParts(); ++p) {
          o += " [";
          for (int32_t k = 0; k < s->GetPartSize(p); ++k) {
            const TGIS_Point3D q = s->GetPoint3D(p, k);
            std::snprintf(b, sizeof b, "%a,%a,%a ", q.X, q.Y, q.Z);
            o += b;
          }
          o += "]";
        }
        std::snprintf(b, sizeof b, " box %a %a %a %a", s->getExtent().XMin, s->getExtent().YMin, s->getExtent().XMax,
                      s->getExtent().YMax);
        o += b + std::string(s->getIsEmpty() ? " empty" : "") + " words " + std::to_string(s->AbstractWords[0]) + "," +
             std::to_string(s->AbstractWords[1]);
        // Each field twice (the second read from what the first left); the
        // date the one its row was given (from the uid its NAME holds).
        for (int32_t twice = 0; twice < 2; ++twice)
          for (const char* f : {"NAME", "DAY"}) {
            const TGIS_Variant v = l.GetField(s, f);
            o += " " + std::to_string(int32_t(v.VarType())) + "=" + v.AsString();
            const std::string name = l.GetField(s, "NAME").AsString();
            if (std::string(f) == "DAY" && name.size() > 1 && name[0] == 'n') {
              const size_t u = name.size() - 1;
              double want = 0;
              EXPECT_TRUE(GisIsoStrToDateTime("20" + std::to_string(10 + u % 9) + "-0" + std::to_string(1 + u % 9) +
                                                  "-1" + std::to_string(u % 10),
                                              want));
              EXPECT_EQ(want, v.AsDate()) << name;
            }
          }
        out.push_back(o);
        // Words a caller set on the walk's shape are not the next shape's.
        s->AbstractWords[0] = s->AbstractWords[1] = 77;
      }
      return out;
    };
    for (size_t n = 0; n < cases.size(); ++n) {
      const Case& c = cases[n];
      SCOPED_TRACE(c.name);
      const std::string table = Table("B" + std::to_string(n));
      make(table, c);
      for (int32_t page : {1, 2, 3, 10000}) {
        SCOPED_TRACE("pages of " + std::to_string(page));
        // The page's statement; lean; lean with every WKB through the reader.
        std::vector<std::string> got[3];
        for (int32_t lean = 0; lean < 3; ++lean) {
          auto layer = Open(Kvzls(table));
          ASSERT_TRUE(layer);
          layer->CursorPageSize = page;
          layer->CursorLeanPages = lean >= 1;
          layer->CursorWkbPoints = lean != 2;
          got[lean] = walk(*layer, -1, nullptr);
          if (lean == 0) {
            EXPECT_EQ(0, layer->CursorLeanPagesRead());
          }
          if (lean == 1 && page == 10000) {
            EXPECT_EQ(1, layer->CursorLeanPagesRead());
          }
          if (lean == 1 && page == 1) {
            EXPECT_GT(layer->CursorLeanPagesRead(), 0);
          }
        }
        EXPECT_FALSE(got[0].empty());
        EXPECT_EQ(got[0], got[1]);
        EXPECT_EQ(got[2], got[1]);
      }
    }
    // Another connection writes between two pages of 4 rows (after 6 shapes).
    std::vector<std::string> got[2];
    int64_t leanPages = 0;
    for (int32_t lean = 0; lean < 2; ++lean) {
      const std::string table = Table("BW" + std::to_string(lean));
      make(table, {"written", points(1, 30), {}});
      auto layer = Open(Kvzls(table));
      ASSERT_TRUE(layer);
      layer->CursorPageSize = 4;
      layer->CursorLeanPages = lean == 1;
      got[lean] = walk(*layer, 6, [&] {
        auto other = Other();
        other->Execute("UPDATE " + table + " SET WKB_GEOMETRY = " + hex(point(1234.5, 1)) + " WHERE GID = 17");
        other->Execute("DELETE FROM " + table + " WHERE GID = 18");
        other->Execute("UPDATE " + table + " SET WKB_GEOMETRY = " + hex(line({{9, 9}, {10, 10}})) + " WHERE GID = 19");
        other->Execute("INSERT INTO " + table + box + " VALUES (31,0,0,1,1," + hex(point(0.5, 0.25)) + ")");
        other->Execute("INSERT INTO " + table + "_FEA (GID, NAME) VALUES (31, 'added')");
      });
      if (lean == 1) leanPages = layer->CursorLeanPagesRead();
    }
    EXPECT_EQ(got[0], got[1]);
    ASSERT_EQ(30u, got[1].size());
    EXPECT_GT(leanPages, 3);
    EXPECT_NE(std::string::npos, got[1][16].find("17 2: [0x1.34ap+10,")) << got[1][16];  // uid 17 moved to 1234.5
    // A column added to the features between pages: the later pages go to
    // their statement (the lean rows no longer match the columns read).
    for (int32_t lean = 0; lean < 2; ++lean) {
      const std::string table = Table("BC" + std::to_string(lean));
      make(table, {"a column added", points(1, 20), {}});
      auto layer = Open(Kvzls(table));
      ASSERT_TRUE(layer);
      layer->CursorPageSize = 4;
      layer->CursorLeanPages = lean == 1;
      got[lean] = walk(*layer, 6, [&] {
        auto other = Other();
        other->Execute("ALTER TABLE " + table + "_FEA ADD COLUMN EXTRA INTEGER");
      });
      if (lean == 1) {
        EXPECT_EQ(postgres ? 3 : 2, layer->CursorLeanPagesRead());
      }
    }
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(20u, got[1].size());
    return;
  }
  // Rows are GID, ESEQ, ETYPE, SEQ, X1, Y1, X2, Y2, X3, Y3 (missing ones Null).
  auto points = [](int32_t from, int32_t to) {
    std::vector<std::string> rows;
    char b[160];
    for (int32_t i = from; i <= to; ++i) {
      std::snprintf(b, sizeof b, "%d,1,1,1,%.17g,%.17g", i, i / 3.0 + 1e-9, -i / 7.0);
      rows.push_back(b);
    }
    return rows;
  };
  auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::vector<int32_t> features;  // the feature rows (the uids of the rows when empty)
    bool lean;                      // a page of 10,000 rows is read lean
    // PostgreSQL: the pair columns made texts first; lean there where not
    // the same as on SQLite (a PostgreSQL row is marked by its values being
    // there, whatever they hold).
    bool texts = false;
    int32_t pgLean = -1;
    TGIS_ShapeType kind = gisShapeTypeArc;  // the layer's kind of shape
    bool unindexed = false;                 // the geometry table's key index dropped (the engine sorts a page)
  };
  // Uids no integer column holds (a text, a fraction) are SQLite's alone.
  const std::vector<std::string> notIntegers =
      postgres ? std::vector<std::string>{} : std::vector<std::string>{"'x',1,1,1,7,7", "2.5,1,1,1,8,8"};
  std::vector<Case> cases = {
      {"points", points(1, 40), {}, true},
      {"a line among the points", plus(points(1, 20), plus({"21,1,2,1,0,0,1,1,2,2"}, points(22, 40))), {}, false},
      {"Nulls and half pairs",
       plus(points(1, 5), {"6,1,1,1,NULL,NULL", "7,1,1,1,5,NULL", "8,1,2,1,1,1,9,NULL", "9,1,2,1,1,1,NULL,NULL,50,50",
                           "10,1,2,1,NULL,4,5,6"}),
       {},
       true},
      {"texts among the numbers",
       plus(points(1, 5), postgres ? std::vector<std::string>{"6,1,2,1,'a',3,4,5", "7,1,2,1,1,1,'abc',3", "8,1,1,1,'7',8",
                                                              "9,1,1,1,'1e3',' 2'"}
                                   : std::vector<std::string>{"6,1,2,1,'a',3,4,5", "7,1,2,1,1,1,'abc',3",
                                                              "8,1,1,1,'7',8", "9,1,1,1,X'00',1"}),
       {},
       true,
       true,
       0},
      {"uids that are none",
       plus(plus(points(1, 5), {"0,1,1,1,5,5", "-2,1,1,1,6,6", "NULL,1,1,1,9,9"}), notIntegers),
       {0, 1, 2, 3, 4, 5},
       true},
      {"feature rows no geometry row joins",
       plus(points(2, 3), plus(points(9, 10), points(30, 31))),
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 30, 31, 40, 41},
       true},
      {"a geometry row no feature joins", points(1, 12), {1, 2, 4, 7, 8, 12}, true},
      {"a shape of several rows",
       plus(points(1, 3), {"4,1,1,1,1,1", "4,2,1,1,2,2", "4,3,1,1,3,3", "5,1,2,1,0,0", "5,1,2,2,1,1"}),
       {},
       true},
      {"kinds that are no shape", plus(points(1, 4), {"5,0,0,0,NULL,NULL", "6,1,7,1,1,1", "7,1,2,1,4,4"}), {}, true},
      {"kinds and pairs a point row may hold",
       plus(points(1, 3), postgres ? std::vector<std::string>{"4,3,1,2,2,3", "5,7,1,9,1,2,3,NULL", "6,1,1,1,1e300,-0.0",
                                                              "7,1,1,1,'NaN',1", "8,1,1.0,1,5,5", "9,1,1,1,NULL,NULL,3,4",
                                                              "10,1,1,1,1,NULL,3,4", "11,2,1,1,6,6"}
                                   : std::vector<std::string>{"4,1,4294967297,1,2,3", "5,7,1,9,1,2,3,NULL", "6,1,1,1,1e300,-0.0",
                                                              "7,1,'1',1,1,1", "8,1,1.0,1,5,5", "9,1,1,1,NULL,NULL,3,4",
                                                              "10,1,1,1,1,NULL,3,4", "11,2,1,1,6,6", "12,1,' 1',1,7,8",
                                                              "13,1,1,1,9e999,1"}),
       {},
       true},
      {"points in a layer of multipoints", plus(points(1, 5), {"6,1,1,1,1,1", "6,2,1,1,2,2"}), {}, true, false, -1,
       gisShapeTypeMultiPoint},
  };
  // Uids of other kinds after the integers (SQLite's columns hold them).
  if (!postgres)
    cases.push_back({"uids that are texts, blobs or Null (after every number, or none)",
                     plus(points(1, 5), {"'x',1,1,1,7,7", "'3x',1,1,1,6,6", "X'01',1,1,1,8,8", "NULL,1,1,1,9,9",
                                         "7,1,1,1,1,2"}),
                     {0, 1, 2, 3, 4, 5, 7},
                     true});
  // Another program dropped the geometry table's key index: each page's
  // rows are sorted by the engine (stored in another order than their
  // uids'), points, Nulls, texts and a line among them.
  if (!postgres)
    cases.push_back({"the geometry table's key index dropped",
                     plus(points(16, 30),
                          plus(points(1, 12), {"13,1,1,1,NULL,NULL", "14,1,1,1,'a',3", "15,1,2,1,0,0,1,1"})),
                     {},
                     false,
                     false,
                     -1,
                     gisShapeTypeArc,
                     true});
  auto make = [&](const std::string& table, const Case& c) {
    TGIS_LayerSqlOgisAbstract b;
    b.Build(Kvzls(table), GisWholeWorld(), c.kind);
    auto other = Other();
    if (c.unindexed) other->Execute("DROP INDEX " + table + "_IDX_NRM");
    other->Execute("ALTER TABLE " + table + "_FEA ADD COLUMN NAME TEXT");
    if (postgres && c.texts)
      for (const char* column : {"X1", "Y1", "X2", "Y2", "X3", "Y3"})
        other->Execute("ALTER TABLE " + table + " ALTER COLUMN " + column + " TYPE TEXT");
    std::set<std::string> uids;
    for (int32_t f : c.features) uids.insert(std::to_string(f));
    for (std::string r : c.rows) {
      for (size_t n = size_t(std::count(r.begin(), r.end(), ',')); n < 9; ++n) r += ",NULL";
      other->Execute("INSERT INTO " + table + " (GID,ESEQ,ETYPE,SEQ,X1,Y1,X2,Y2,X3,Y3) VALUES (" + r + ")");
      if (c.features.empty()) uids.insert(r.substr(0, r.find(',')));
    }
    for (const std::string& u : uids)
      other->Execute("INSERT INTO " + table + "_FEA (GID, NAME) VALUES (" + u + ", 'n' || " + u + ")");
  };
  // Each shape of a walk; after `at` shapes, write() runs (when given).
  auto walk = [&](TGIS_LayerSqlOgisAbstract& l, int32_t at, const std::function<void()>& write) {
    std::vector<std::string> out;
    char b[64];
    for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) {
      if (int32_t(out.size()) == at && write) write();
      TGIS_Shape* s = l.Shape();
      std::string o = std::to_string(s->getUid()) + " " + std::to_string(int32_t(s->getShapeType())) + ":";
      for (int32_t p = 0; p < s->GetNumParts(); ++p) {
        o += " [";
        for (int32_t k = 0; k < s->GetPartSize(p); ++k) {
          const TGIS_Point3D q = s->GetPoint3D(p, k);
          std::snprintf(b, sizeof b, "%a,%a,%a ", q.X, q.Y, q.Z);
          o += b;
        }
        o += "]";
      }
      std::snprintf(b, sizeof b, " box %a %a %a %a", s->getExtent().XMin, s->getExtent().YMin, s->getExtent().XMax,
                    s->getExtent().YMax);
      o += b + std::string(s->getIsEmpty() ? " empty" : "") + " words " + std::to_string(s->AbstractWords[0]) + "," +
           std::to_string(s->AbstractWords[1]);
      out.push_back(o + " " + l.GetField(s, "NAME").AsString());
      // Words a caller set on the walk's shape are not the next shape's.
      s->AbstractWords[0] = s->AbstractWords[1] = 77;
    }
    return out;
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    const std::string table = Table("L" + std::to_string(n));
    make(table, c);
    for (int32_t page : {1, 2, 3, 10000}) {
      SCOPED_TRACE("pages of " + std::to_string(page));
      // The page's statement; lean; lean with every shape through the
      // rows' decoder; the statement's with it too.
      std::vector<std::string> got[4];
      for (int32_t lean = 0; lean < 4; ++lean) {
        auto layer = Open(Kvzls(table));
        ASSERT_TRUE(layer);
        layer->CursorPageSize = page;
        layer->CursorLeanPages = lean == 1 || lean == 2;
        layer->CursorRowPoints = lean < 2;
        got[lean] = walk(*layer, -1, nullptr);
        if (lean == 0) {
          EXPECT_EQ(0, layer->CursorLeanPagesRead());
        }
        if (lean == 1 && page == 10000) {
          EXPECT_EQ(postgres && c.pgLean >= 0 ? c.pgLean : c.lean ? 1 : 0, layer->CursorLeanPagesRead());
        }
        if (lean == 1 && page == 1) {
          EXPECT_GT(layer->CursorLeanPagesRead(), 0);
        }
      }
      EXPECT_FALSE(got[0].empty());
      EXPECT_EQ(got[0], got[1]);
      EXPECT_EQ(got[2], got[1]);
      EXPECT_EQ(got[3], got[0]);
    }
  }
  // Another connection writes between two pages of 4 rows (after 6 shapes):
  // a point past the walk's position moved, one deleted, one added, and a
  // point made a line (its page is then read by the statement).
  std::vector<std::string> got[2];
  for (int32_t lean = 0; lean < 2; ++lean) {
    const std::string table = Table("LW" + std::to_string(lean));
    make(table, {"written", points(1, 30), {}, true});
    auto layer = Open(Kvzls(table));
    ASSERT_TRUE(layer);
    layer->CursorPageSize = 4;
    layer->CursorLeanPages = lean == 1;
    got[lean] = walk(*layer, 6, [&] {
      auto other = Other();
      other->Execute("UPDATE " + table + " SET X1 = 1234.5 WHERE GID = 12");
      other->Execute("DELETE FROM " + table + " WHERE GID = 15");
      other->Execute("UPDATE " + table + " SET ETYPE = 2, X2 = 9, Y2 = 9 WHERE GID = 20");
      other->Execute("INSERT INTO " + table + " (GID,ESEQ,ETYPE,SEQ,X1,Y1) VALUES (31,1,1,1,0.5,0.25)");
      other->Execute("INSERT INTO " + table + "_FEA (GID, NAME) VALUES (31, 'added')");
      // A pair's columns change their kind under the walk. (There the page
      // after the one read, 9 to 12, was asked for early, before the writes:
      // a later uid shows the move.)
      if (postgres) {
        other->Execute("UPDATE " + table + " SET X1 = 1234.5 WHERE GID = 17");
        other->Execute("UPDATE " + table + " SET ETYPE = 2, X2 = 7, Y2 = 8 WHERE GID = 25");
        other->Execute("ALTER TABLE " + table + " ALTER COLUMN X2 TYPE TEXT, ALTER COLUMN Y2 TYPE TEXT");
      }
    });
    if (lean == 1) {
      EXPECT_GT(layer->CursorLeanPagesRead(), 1);
    }
  }
  EXPECT_EQ(got[0], got[1]);
  ASSERT_EQ(30u, got[1].size());
  if (postgres)
    EXPECT_EQ(0u, got[1][15].find("17 2: [0x1.34ap+10,")) << got[1][15];  // uid 17 moved to 1234.5
  else
    EXPECT_EQ(0u, got[1][11].find("12 2: [0x1.34ap+10,"));  // uid 12 moved to 1234.5
}

// Normalized rows of one pair on SQLite, read lean in pages of 4 rows over
// the application's own connection, which the layer shares: a walk inside
// the application's transaction gives on every page the rows it wrote and
// has not committed (a point moved, one deleted, one added at the end);
// once it is rolled back, the walk gives the rows as they were, and
// another connection's committed writes between two pages show on the
// later pages. Each walk is the same with its pages read by their
// statement.
TEST_P(LayerSqlOgis, LeanPagesGiveTheApplicationsTransaction) {
  if (GetParam().blob || GetParam().engine != Engine::Sqlite || !GetParam().dbx)
    GTEST_SKIP() << "normalized rows on SQLite over the application's connection";
  const std::string table = Table("LT");
  const std::string kvzls = Kvzls(table);
  {
    TGIS_LayerSqlOgisAbstract b;
    b.Build(kvzls, GisWholeWorld(), gisShapeTypePoint);
  }
  {
    auto other = Other();
    other->Execute("INSERT INTO " + table +
                   " (GID,ESEQ,ETYPE,SEQ,X1,Y1) WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r "
                   "WHERE n < 30) SELECT n,1,1,1,n,-n FROM r");
    other->Execute("INSERT INTO " + table + "_FEA (GID) SELECT GID FROM " + table);
  }
  cc::dbx::TSQLConnection own;
  TGIS_Strings lines;
  ReadSQLParamsFromPath(kvzls, &lines);
  for (const std::string& p : lines) {
    const size_t eq = p.find('=');
    if (p.substr(0, eq) == "DriverName") own.DriverName = p.substr(eq + 1);
    else own.Params.push_back(p);
  }
  own.Open();
  auto layer = std::make_unique<TGIS_LayerSqlOgisDbx>();
  layer->Path = kvzls;
  layer->ExternalConnection = &own;
  layer->Open();
  layer->CursorPageSize = 4;
  // Every shape of a walk (uid and point), and the lean pages it read.
  auto walk = [&](bool lean, const std::function<void()>& between = {}) {
    layer->CursorLeanPages = lean;
    std::string out;
    int32_t n = 0;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
      const TGIS_Shape* s = layer->Shape();
      char b[96];
      std::snprintf(b, sizeof b, "%d %a %a;", s->getUid(), s->GetPoint(0, 0).X, s->GetPoint(0, 0).Y);
      out += b;
      if (++n == 6 && between) between();
    }
    EXPECT_GT(layer->CursorLeanPagesRead(), lean ? 4 : -1);
    return out;
  };
  const std::string before = walk(false);
  EXPECT_EQ(before, walk(true));
  cc::dbx::TTransactionDesc d;
  own.StartTransaction(d);
  own.ExecuteDirect("UPDATE " + table + " SET X1 = 1234.5 WHERE GID = 22");
  own.ExecuteDirect("DELETE FROM " + table + " WHERE GID = 25");
  own.ExecuteDirect("INSERT INTO " + table + " (GID,ESEQ,ETYPE,SEQ,X1,Y1) VALUES (31,1,1,1,0.5,0.25)");
  own.ExecuteDirect("INSERT INTO " + table + "_FEA (GID) VALUES (31)");
  const std::string inside = walk(true);
  EXPECT_EQ(walk(false), inside);
  EXPECT_NE(std::string::npos, inside.find("22 0x1.34ap+10 ")) << inside;
  EXPECT_EQ(std::string::npos, inside.find(";25 ")) << inside;
  EXPECT_NE(std::string::npos, inside.find("31 0x1p-1 0x1p-2;")) << inside;
  own.Rollback(d);
  EXPECT_EQ(before, walk(true));
  // Another connection commits between two pages (after 6 shapes).
  auto commit = [&] {
    auto other = Other();
    other->Execute("UPDATE " + table + " SET X1 = 99.5 WHERE GID = 20");
    other->Execute("DELETE FROM " + table + " WHERE GID = 27");
  };
  const std::string lean = walk(true, commit);
  EXPECT_NE(std::string::npos, lean.find("20 0x1.8ep+6 ")) << lean;
  EXPECT_EQ(std::string::npos, lean.find(";27 ")) << lean;
  EXPECT_EQ(walk(false), lean);
  layer.reset();
  own.Close();
}

// Points of long texts (1 MB each):
// a walk holds no more of them than a page read ahead holds (64 MB),
// whether its pages are read lean or not, and what a page held goes back
// once the walk has read it. Pages of 10,000 rows (200 MB of texts) and of
// 40 rows (40 MB, read lean) are walked, each in a child whose growth of
// peak and resident memory is measured.
// A walk in pages reads each row of the two tables about once, its last
// pages too: each page merges the two keys' indexes from where the last
// one ended and stops at its last row. (Where the server counts the rows
// after a page's first uid from the two bounds alone, near the end of the
// walk it expects fewer than a page and joins and sorts all the rest for
// every page: the last pages read the rest of both tables again.)
// PostgreSQL's own counts of the rows its scans read tell.
TEST_P(LayerSqlOgis, LastPagesReadEachRowOnce) {
  if (GetParam().engine != Engine::Postgres) GTEST_SKIP() << "the server's counts of rows read";
  struct Exposed : TGIS_LayerSqlOgisAbstract {
    using TGIS_LayerSqlFamily::session;
  };
  constexpr int32_t kCount = 3000;
  constexpr int32_t kPage = 100;  // 30 pages
  const std::string table = Table("LP");
  const std::string kvzls = Kvzls(table);
  {
    TGIS_LayerSqlOgisAbstract b;
    b.Build(kvzls, GisWholeWorld(), gisShapeTypePoint);
  }
  auto other = Other();
  const std::string series = " FROM generate_series(1," + std::to_string(kCount) + ") g";
  if (GetParam().blob)
    other->Execute("INSERT INTO " + table +
                   " (GID,_XMIN,_YMIN,_XMAX,_YMAX,WKB_GEOMETRY) SELECT g,g,-g,g,-g,'\\x0000000001'::bytea || "
                   "float8send(g::float8) || float8send(-g::float8)" + series);
  else
    other->Execute("INSERT INTO " + table + " (GID,ESEQ,ETYPE,SEQ,X1,Y1) SELECT g,1,1,1,g,-g" + series);
  other->Execute("INSERT INTO " + table + "_FEA (GID) SELECT g" + series);
  // The server's statistics of both tables, as its own analysis keeps them.
  other->Execute("ANALYZE " + table);
  other->Execute("ANALYZE " + table + "_FEA");
  Exposed layer;
  layer.Path = kvzls;
  layer.Open();
  ASSERT_NE(nullptr, layer.session());
  layer.CursorPageSize = kPage;
  // Rows the server's scans of both tables have read so far, the layer's
  // session's counts sent first.
  auto rowsRead = [&] {
    layer.session()->Query("SELECT pg_stat_force_next_flush()");
    layer.session()->Query("SELECT 1");
    const cc::db::DbResult r = other->Query(
        "SELECT SUM(COALESCE(seq_tup_read, 0) + COALESCE(idx_tup_fetch, 0))::bigint FROM pg_stat_user_tables WHERE "
        "relname "
        "IN (lower(?), lower(?))",
        {cc::db::DbText(table), cc::db::DbText(table + "_FEA")});
    return r.Rows.size() == 1 && r.Rows[0].size() == 1 && r.Rows[0][0].Type == cc::db::DbType::Integer
               ? r.Rows[0][0].Int
               : int64_t(-1);
  };
  const int64_t before = rowsRead();
  ASSERT_GE(before, 0);
  int32_t i = 0;
  for (layer.MoveFirst(GisWholeWorld(), "", true); !layer.Eof(); layer.MoveNext(), ++i) {
    TGIS_Shape* s = layer.Shape();
    ASSERT_EQ(i + 1, s->getUid());
    ASSERT_EQ(double(i + 1), s->GetPoint(0, 0).X);
  }
  EXPECT_EQ(kCount, i);
  EXPECT_GE(layer.CursorPagesRead(), kCount / kPage);
  // Each row of both tables once, and a few more around each page's end
  // (where the merge stops; about 6 % in all). Reading the rest again for
  // each of the last pages reads about 40 % more.
  const int64_t read = rowsRead() - before;
  EXPECT_GE(read, 2 * kCount);
  EXPECT_LE(read, 2 * kCount + kCount / 10);
}

TEST_P(LayerSqlOgis, LongValuesAreHeldNoMoreThanAPageReadAhead) {
  if (GetParam().blob || GetParam().engine != Engine::Sqlite || GetParam().dbx)
    GTEST_SKIP() << "normalized rows on SQLite";
  if (test_support::kSanitized) GTEST_SKIP() << "memory is not measured under the address sanitizer";
  const std::string table = Table("LV");
  const std::string kvzls = Kvzls(table);
  {
    TGIS_LayerSqlOgisAbstract b;
    b.Build(kvzls, GisWholeWorld(), gisShapeTypePoint);
  }
  {
    auto other = Other();
    other->Execute("INSERT INTO " + table +
                   " (GID,ESEQ,ETYPE,SEQ,X1,Y1) WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r "
                   "WHERE n < 200) SELECT n,1,1,1,n,1 FROM r");
    other->Execute("ALTER TABLE " + table + "_FEA ADD COLUMN NAME TEXT");
    other->Execute("INSERT INTO " + table + "_FEA (GID,NAME) SELECT GID, printf('%.*c', 1000000, 'x') FROM " + table);
  }
  auto memoryMb = [](const char* what) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string key = std::string(what) + ":";
    while (std::getline(f, line))
      if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size())) / 1024;
    return -1L;
  };
  const long aheadMb = long(cc::limits::MaxSqlPageAheadBytes >> 20);
  for (int32_t page : {10000, 40}) {
    SCOPED_TRACE("pages of " + std::to_string(page));
    const test_support::ChildResult r = test_support::RunBoundedChild(uint64_t(4) << 30, 120, [&](std::string& m) {
      const long before = memoryMb("VmRSS");
      int64_t shapes = 0, lean = 0, longest = 0;
      {
        auto layer = Open(kvzls);
        if (!layer) return 2;
        layer->CursorPageSize = page;
        for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
          ++shapes;
          longest = std::max<int64_t>(longest, int64_t(layer->GetField(layer->Shape(), "NAME").AsString().size()));
        }
        lean = layer->CursorLeanPagesRead();
        // The layer still open, its walk read to the end.
        m = std::to_string(shapes) + " " + std::to_string(lean) + " " +
            std::to_string(memoryMb("VmHWM") - before) + " " + std::to_string(memoryMb("VmRSS") - before) + " " +
            std::to_string(longest);
      }
      return 0;
    });
    ASSERT_EQ(0, r.Signal) << r.Message;
    ASSERT_EQ(0, r.Code) << r.Message;
    long shapes = -1, lean = -1, peak = -1, after = -1, longest = -1;
    ASSERT_EQ(5, std::sscanf(r.Message.c_str(), "%ld %ld %ld %ld %ld", &shapes, &lean, &peak, &after, &longest))
        << r.Message;
    EXPECT_EQ(200, shapes);
    EXPECT_EQ(1000000, longest);
    // Past the bound the page goes to its statement; pages within it
    // are read lean.
    if (page == 40) {
      EXPECT_GE(lean, 5);
    } else {
      EXPECT_EQ(0, lean);
    }
    EXPECT_LT(peak, 2 * aheadMb + 60) << "growth of the peak (MB), " << r.Message;
    EXPECT_LT(after, 40) << "growth of resident memory after the walk (MB), " << r.Message;
  }
}


// Blob rows of long WKB (a line of 1 MB at a page's first row, short lines
// otherwise), walked in lean pages of 60 rows: the rows kept between
// pages keep the room of the longest value each was given, and that room
// counts towards what they may keep (16 MB), so it does not add up page
// by page. Measured in a child, the layer still open after its walk.
TEST_P(LayerSqlOgis, LongBlobRowsKeptBetweenPagesStayWithinTheirBound) {
  if (!GetParam().blob || GetParam().engine != Engine::Sqlite || GetParam().dbx)
    GTEST_SKIP() << "blob rows on SQLite";
  if (test_support::kSanitized) GTEST_SKIP() << "memory is not measured under the address sanitizer";
  const int rowsPerPage = 60, pages = 48;
  const std::string table = Table("LB");
  {
    TGIS_LayerSqlOgisAbstract b;
    b.Build(Kvzls(table), GisWholeWorld(), gisShapeTypeArc);
  }
  auto lineWkb = [](uint32_t points) {
    std::string w(1, '\x01');
    const uint32_t kind = 2;
    w.append(reinterpret_cast<const char*>(&kind), 4);
    w.append(reinterpret_cast<const char*>(&points), 4);
    for (uint32_t k = 0; k < points; ++k) {
      const double x = k, y = k % 7;
      w.append(reinterpret_cast<const char*>(&x), 8);
      w.append(reinterpret_cast<const char*>(&y), 8);
    }
    static const char* digits = "0123456789ABCDEF";
    std::string hex = "X'";
    for (unsigned char c : w) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    return hex + "'";
  };
  {
    auto other = Other();
    const std::string big = lineWkb(65536), small = lineWkb(2);
    other->Execute("BEGIN");
    for (int i = 1; i <= rowsPerPage * pages; ++i) {
      other->Execute("INSERT INTO " + table + " (GID,XMIN,YMIN,XMAX,YMAX,WKB_GEOMETRY) VALUES (" +
                     std::to_string(i) + ",0,0,65535,6," + ((i - 1) % rowsPerPage == 0 ? big : small) + ")");
      other->Execute("INSERT INTO " + table + "_FEA (GID) VALUES (" + std::to_string(i) + ")");
    }
    other->Execute("COMMIT");
  }
  auto residentMb = [] {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return -1L;
  };
  const test_support::ChildResult r = test_support::RunBoundedChild(uint64_t(2) << 30, 120, [&](std::string& m) {
    auto layer = Open(Kvzls(table));
    if (!layer) return 2;
    layer->CursorPageSize = rowsPerPage;
    layer->CursorStreams = false;
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
    const long before = residentMb();
    int64_t shapes = 0;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) ++shapes;
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
    m = std::to_string(shapes) + " " + std::to_string(layer->CursorLeanPagesRead()) + " " +
        std::to_string(residentMb() - before);
    return 0;
  });
  ASSERT_EQ(0, r.Signal) << r.Message;
  ASSERT_EQ(0, r.Code) << r.Message;
  long shapes = -1, lean = -1, after = -1;
  ASSERT_EQ(3, std::sscanf(r.Message.c_str(), "%ld %ld %ld", &shapes, &lean, &after)) << r.Message;
  EXPECT_EQ(rowsPerPage * pages, shapes);
  EXPECT_GE(lean, pages / 2);
  EXPECT_LT(after, 26) << "growth of resident memory after the walk (MB), " << r.Message;
}

// A uid another writer has just taken is passed over after one pause; a
// table that refuses every placeholder gives up after 999 tries.
TEST_P(LayerSqlOgis, UidClashesRetry) {
  const std::string table = Table("U");
  const std::string kvzls = Kvzls(table);
  {
    TGIS_LayerSqlOgisAbstract b;
    b.Build(kvzls, GisWholeWorld(), gisShapeTypePoint);
  }
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  std::vector<int32_t> pauses;
  layer->OnUidRetrySleep = [&](int32_t ms) { pauses.push_back(ms); };
  // The geometry table replaced by one whose check refuses some uids, as
  // rows of other writers would. PostgreSQL's dialect names the box
  // columns _XMIN ... (xmin is a system column there).
  auto other = Other();
  const std::string pre = GetParam().engine == Engine::Postgres ? "_" : "";
  auto recreate = [&](const std::string& check) {
    other->Execute("DROP TABLE " + table);
    other->Execute("CREATE TABLE " + table + " (GID INTEGER CHECK (" + check + "), " + pre + "XMIN DOUBLE PRECISION, " +
                   pre + "YMIN DOUBLE PRECISION, " + pre + "XMAX DOUBLE PRECISION, " + pre +
                   "YMAX DOUBLE PRECISION, ESEQ INTEGER, ETYPE INTEGER, SEQ INTEGER)");
  };
  recreate("GID <> 1");
  EXPECT_EQ(2, layer->GetNewUid());
  ASSERT_EQ(1u, pauses.size());
  EXPECT_GE(pauses[0], 0);
  EXPECT_LE(pauses[0], 9);
  // Every placeholder refused: the error comes after 999 tries.
  pauses.clear();
  recreate("GID < 0");
  EXPECT_ANY_THROW(layer->GetNewUid());
  EXPECT_EQ(998u, pauses.size());
}

// Names that would break the statements are refused before any statement
// runs; a connection that fails names the layer.
TEST_P(LayerSqlOgis, HostileNamesAndFailedConnections) {
  const std::string kvzls = Kvzls(Table("H"));
  Import(kvzls, "points");  // the metadata tables
  for (const char* name : {"A'B", "A]B", "A B", "A\"B"}) {
    SCOPED_TRACE(name);
    TGIS_LayerSqlOgisAbstract l;
    l.Path = kvzls;
    l.setSQLParameter("Layer", name);
    try {
      l.Open();
      ADD_FAILURE() << "opened";
    } catch (const EGIS_Exception& e) {
      EXPECT_EQ("0110 ", std::string(e.what()).substr(0, 5)) << e.what();
    }
  }
  // A schema with a quote is a literal, quoted: no such layer.
  {
    TGIS_LayerSqlOgisAbstract l;
    l.Path = kvzls;
    l.setSQLParameter("Layer", "T;o'brien");
    try {
      l.Open();
      ADD_FAILURE() << "opened";
    } catch (const EGIS_Exception& e) {
      EXPECT_EQ("0081 ", std::string(e.what()).substr(0, 5)) << e.what();
    }
  }
}

// Schema and catalog are values of the metadata row: any text goes, as it
// is, and finds its own row again (quotes, a backslash, a comment mark, a
// '?', several scripts); a second import replaces the row, and the other
// layers' rows stay.
TEST_P(LayerSqlOgis, MetadataValuesOfAnyTextGoAsValues) {
  const std::string table = Table("V");
  const std::string kvzls = Kvzls(table);
  Import(kvzls, "points");  // a neighbour: the metadata tables and one row
  struct Case {
    const char* schema;
    const char* catalog;
  };
  const Case cases[] = {
      {"o'brien", "c\\' --"},
      {"\"quoted\" ?", "$$x$$ E'\\''"},
      {"Ελληνικά ру́сский", "中文 עברית العربية"},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    const std::string t = Table("V" + std::to_string(k++));
    const std::string layer = t + ";" + c.schema + ";" + c.catalog;
    for (int round = 0; round < 2; ++round) {
      auto source = exchange_dump::OpenLayer(std::string(CC_TEST_DATA) + "/exchange/points.shp");
      TGIS_LayerSqlOgisAbstract target;
      target.Path = kvzls;
      target.setSQLParameter("Layer", layer);
      target.ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
    }
    TGIS_LayerSqlOgisAbstract l;
    l.Path = kvzls;
    l.setSQLParameter("Layer", layer);
    ASSERT_NO_THROW(l.Open());
    long n = 0;
    for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) ++n;
    EXPECT_GT(n, 0);
    auto other = Other();
    const std::string gc = l.Commands().getTableMaster();
    cc::db::DbResult r = other->Query("SELECT G_TABLE_SCHEMA, G_TABLE_CATALOG FROM " + gc +
                                      " WHERE UPPER(G_TABLE_NAME) = UPPER(?)",
                                      {cc::db::DbText(t)});
    ASSERT_EQ(1u, r.Rows.size());
    EXPECT_EQ(c.schema, r.Rows[0][0].Text);
    EXPECT_EQ(c.catalog, r.Rows[0][1].Text);
  }
  // The neighbour's row is untouched.
  auto first = Open(kvzls);
  ASSERT_TRUE(first);
  EXPECT_GT(first->GetLastUid(), 0);
}

// Two processes each add shapes to one layer at once: every uid distinct,
// nothing lost.
TEST_P(LayerSqlOgis, TwoWritersAtOnce) {
  if (GetParam().dbx) GTEST_SKIP() << "the ADO runs cover the uid reservation; one back-end is enough";
  const std::string table = Table("W");
  const std::string kvzls = Kvzls(table);
  {
    TGIS_LayerSqlOgisAbstract b;
    b.Build(kvzls, GisWholeWorld(), gisShapeTypePoint);
  }
  // 300 shapes each here; CC_OGIS_WRITER_SHAPES sets another number (the
  // full run: 10000).
  const char* size = std::getenv("CC_OGIS_WRITER_SHAPES");
  const int32_t kEach = size ? std::max(1, std::atoi(size)) : 300;
  test_support::RunTwoPointWriters(kEach, [&] { return Open(kvzls); });
  auto other = Other();
  const auto r = other->Query("SELECT COUNT(*), COUNT(DISTINCT GID) FROM " + table + "_FEA");
  EXPECT_EQ(2 * kEach, r.Rows[0][0].Int);
  EXPECT_EQ(2 * kEach, r.Rows[0][1].Int);
  const auto g = other->Query(std::string("SELECT COUNT(DISTINCT GID) FROM ") + table +
                              (GetParam().blob ? " WHERE WKB_GEOMETRY IS NOT NULL" : " WHERE ETYPE=1"));
  EXPECT_EQ(2 * kEach, g.Rows[0][0].Int);
  auto layer = Open(kvzls);
  int32_t n = 0;
  for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) ++n;
  EXPECT_EQ(2 * kEach, n);
}

// ------------------------------------------------------------ other programs

class LayerSqlOgisPeers : public testing::Test {
protected:
  void SetUp() override {
    if (!Have("ogrinfo") || !Have("sqlite3") || Shell("/usr/bin/python3 -c 'import osgeo.ogr' 2>&1").size())
      GTEST_SKIP() << "ogrinfo, sqlite3 or python3-gdal missing";
    dir_ = test_support::TestTempRoot() / ("cc-ogis-peers-" + std::to_string(::getpid()) + "-" +
                                        test_support::SafeTestName());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    GisRegisterLayerFormats();
    if (!GisLayerFormats().Find("KVZLS")) GisRegisterLayerSql();
    GisRegisterLayerSqlOgis();
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Kvzls(const std::string& table) const {
    const std::string path = (dir_ / (table + ".kvzls")).string();
    std::ofstream f(path);
    f << "[RodadUVO Layer]\nStorage=OpenGisBlob\nLayer=" << table
      << "\nDialect=SQLITE\nADO=Provider=SQLite;Data Source=peers.sqlite\n";
    return path;
  }
  std::string db() const { return (dir_ / "peers.sqlite").string(); }
  fs::path dir_;
};

// The geometry lines ogrinfo prints for the features of a layer or a
// query result, in order.
std::vector<std::string> OgrGeometries(const std::string& out) {
  std::vector<std::string> g;
  size_t from = 0;
  while (from < out.size()) {
    size_t end = out.find('\n', from);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(from, end - from);
    from = end + 1;
    for (const char* kind : {"POINT", "MULTIPOINT", "LINESTRING", "MULTILINESTRING", "POLYGON", "MULTIPOLYGON"})
      if (line.rfind(std::string("  ") + kind + " ", 0) == 0) g.push_back(line.substr(2));
  }
  return g;
}

// Build on a connection file that does not exist yet writes it (blob
// storage in a new SQLite file beside it, the layer's name in its
// canonical form), then makes the tables; a later Build on the same file
// only remakes the tables.
TEST_F(LayerSqlOgisPeers, BuildWritesANewConnectionFile) {
  const std::string path = (dir_ / "new roads.kvzls").string();
  {
    TGIS_LayerSqlOgisAdo b;
    b.Build(path, GisWholeWorld(), gisShapeTypeArc);
  }
  TGIS_Strings params;
  EXPECT_EQ(GIS_SQL_ADO, ReadSQLParamsFromPath(path, &params));
  EXPECT_EQ("OpenGisBlob", GisLinesValue(params, "Storage"));
  EXPECT_EQ("NEW_ROADS", GisLinesValue(params, "Layer"));
  EXPECT_EQ("Provider=SQLite;Data Source=Layers.sqlite", GisLinesValue(params, "ADO"));
  ASSERT_TRUE(fs::exists(dir_ / "Layers.sqlite"));
  // Made beside the connection file, not in the current folder.
  EXPECT_FALSE(fs::exists("Layers.sqlite"));
  const std::string rows =
      Shell("sqlite3 '" + (dir_ / "Layers.sqlite").string() +
            "' \"SELECT F_TABLE_NAME, F_GEOMETRY_COLUMN, G_TABLE_NAME, STORAGE_TYPE, GEOMETRY_TYPE, "
            "COORD_DIMENSION, MAX_PPR, SRID FROM GEOMETRY_COLUMNS\" 2>&1");
  EXPECT_EQ("NEW_ROADS_FEA|GID|NEW_ROADS|1|9|2|0|1\n", rows);
  auto layer = GisCreateLayer("", path);
  ASSERT_NE(nullptr, dynamic_cast<TGIS_LayerSqlOgisAdo*>(layer.get()));
  layer->Open();
  EXPECT_EQ(gisShapeTypeArc, dynamic_cast<TGIS_LayerVector*>(layer.get())->getDefaultShapeType());
}

// OGR decodes the WKB blobs of the geometry table into the geometries it
// reads from the shapefile the layer was imported from.
TEST_F(LayerSqlOgisPeers, OgrReadsTheBlobsAsTheSourceShapes) {
  for (const char* stem : {"polygons", "lines", "points", "multipoints"}) {
    SCOPED_TRACE(stem);
    const std::string table = GisUpperCase(stem);
    const std::string kvzls = Kvzls(table);
    const std::string shp = std::string(CC_TEST_DATA) + "/exchange/" + stem + ".shp";
    auto source = exchange_dump::OpenLayer(shp);
    {
      TGIS_LayerSqlOgisAbstract target;
      target.Path = kvzls;
      target.ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
    }
    const auto want = OgrGeometries(Shell("ogrinfo -ro -q '" + shp + "' " + stem + " 2>&1"));
    const auto got = OgrGeometries(Shell("ogrinfo -ro -q -sql \"SELECT GID, WKB_GEOMETRY FROM " + table +
                                       " ORDER BY GID\" '" + db() + "' 2>&1"));
    ASSERT_FALSE(want.empty());
    // The null record of each shapefile is stored as an empty geometry of
    // the layer's kind, which OGR reads as "... EMPTY"; ogrinfo gives no
    // geometry line for the null record itself.
    std::vector<std::string> drawn;
    int32_t empties = 0;
    for (const std::string& g : got) {
      if (g.size() > 6 && g.compare(g.size() - 6, 6, " EMPTY") == 0) ++empties;
      else drawn.push_back(g);
    }
    EXPECT_EQ(1, empties);
    EXPECT_EQ(want, drawn);
  }
}

// WKB that GDAL writes (either byte order, 2-D and 3-D), put into the
// tables with the sqlite3 program, reads back through the layer as the
// same geometry (checked by OGR's own comparison).
TEST_F(LayerSqlOgisPeers, WkbWrittenByGdalReadsBack) {
  const std::string table = "GDAL";
  const std::string kvzls = Kvzls(table);
  {
    TGIS_LayerSqlOgisAbstract b;
    b.Build(kvzls, GisWholeWorld(), gisShapeTypePolygon);
  }
  const std::vector<std::string> wkts = {
      "POINT (1.5 -2.25)",
      "MULTIPOINT ((1 2),(3 4),(5 6))",
      "LINESTRING (0 0,1 1,2 0.5)",
      "MULTILINESTRING ((0 0,1 1),(5 5,6 7,8 8))",
      "POLYGON ((0 0,0 10,10 10,10 0,0 0),(2 2,4 2,4 4,2 4,2 2))",
      "MULTIPOLYGON (((0 0,0 1,1 1,0 0)),((5 5,5 9,9 9,9 5,5 5)))",
      "POLYGON Z ((0 0 1,0 3 1,3 3 1,0 0 1))",
      "LINESTRING (1e-300 123456789.123456,-0.1 0.2)",
  };
  {
    std::ofstream w((dir_ / "wkt.txt").string());
    for (const auto& t : wkts) w << t << "\n";
  }
  // python3-gdal writes the rows: WKB in both byte orders, the box from
  // OGR's envelope.
  const std::string script = (dir_ / "rows.py").string();
  {
    std::ofstream py(script);
    py << "import sys\nfrom osgeo import ogr\n"
          "for i, t in enumerate(open(sys.argv[1]).read().split('\\n')[:-1]):\n"
          "    g = ogr.CreateGeometryFromWkt(t)\n"
          "    b = g.ExportToIsoWkb(ogr.wkbXDR if i % 2 else ogr.wkbNDR)\n"
          "    x0, x1, y0, y1 = g.GetEnvelope()\n"
          "    print(\"INSERT INTO GDAL (GID, XMIN, YMIN, XMAX, YMAX, WKB_GEOMETRY) VALUES (%d, %r, %r, %r, %r, X'%s');\" "
          "% (i + 1, x0, y0, x1, y1, b.hex()))\n"
          "    print('INSERT INTO GDAL_FEA (GID) VALUES (%d);' % (i + 1))\n";
  }
  ASSERT_EQ("", Shell("/usr/bin/python3 '" + script + "' '" + (dir_ / "wkt.txt").string() + "' | sqlite3 '" + db() +
                    "' 2>&1"));
  auto layer = std::unique_ptr<TGIS_LayerAbstract>(GisCreateLayer("", kvzls));
  auto* v = dynamic_cast<TGIS_LayerSqlOgisAbstract*>(layer.get());
  ASSERT_NE(nullptr, v);
  v->Open();
  std::ofstream ours((dir_ / "ours.txt").string());
  int32_t n = 0;
  for (v->MoveFirst(GisWholeWorld(), "", true); !v->Eof(); v->MoveNext(), ++n)
    ours << GisExportToWKT(*v->Shape()) << "\n";
  ours.close();
  EXPECT_EQ(int32_t(wkts.size()), n);
  // Ours is 2-D: compared with the source flattened.
  const std::string cmp = (dir_ / "cmp.py").string();
  {
    std::ofstream py(cmp);
    py << "import sys\nfrom osgeo import ogr\n"
          "a = open(sys.argv[1]).read().split('\\n')[:-1]\n"
          "b = open(sys.argv[2]).read().split('\\n')[:-1]\n"
          "for x, y in zip(a, b):\n"
          "    g = ogr.CreateGeometryFromWkt(x); g.FlattenTo2D()\n"
          "    h = ogr.CreateGeometryFromWkt(y)\n"
          "    if not g.Equals(h): print('differs: %s / %s' % (x, y))\n";
  }
  EXPECT_EQ("", Shell("/usr/bin/python3 '" + cmp + "' '" + (dir_ / "wkt.txt").string() + "' '" +
                    (dir_ / "ours.txt").string() + "' 2>&1"));
}

// Normalized rows of one pair on SQLite, written by another program, walked
// in small pages in the geometry table's stored order where it is the
// key's (the later pages, read beside the layer's connection) and through
// the key's index otherwise: every walk gives what the walk by the key
// alone gives, shape for shape, also where rows were stored out of order,
// a shape's rows stored backwards, a row's uid changed, rows without
// features, the key's index dropped, or rows moved and added under the
// walk between two pages.
TEST_P(LayerSqlOgis, StoredOrderPagesGiveTheKeysOrder) {
  if (GetParam().blob || GetParam().engine != Engine::Sqlite)
    GTEST_SKIP() << "normalized rows on SQLite";
  auto points = [](int32_t from, int32_t to) {
    std::vector<std::string> rows;
    for (int32_t i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1)
      rows.push_back(std::to_string(i) + ",1,1,1," + std::to_string(i) + ".25," + std::to_string(-i) + ".5");
    return rows;
  };
  auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    std::vector<std::string> rows;     // GID,ESEQ,ETYPE,SEQ,X1,Y1 in the order stored
    std::vector<std::string> after;    // statements run once the rows are stored
    bool stored;                       // pages of 4 rows are read in stored order
    std::vector<std::string> between;  // statements run after the walk's 6th shape
  };
  const std::vector<Case> cases = {
      {"rows in the key's order", points(1, 30), {}, true, {}},
      {"rows stored out of order", plus(points(16, 30), points(1, 15)), {}, false, {}},
      {"rows stored backwards", points(30, 1), {}, false, {}},
      {"a shape's rows stored backwards",
       plus(points(1, 9), plus({"10,3,1,1,3,3", "10,2,1,1,2,2", "10,1,1,1,1,1"}, points(11, 30))),
       {},
       false,
       {}},
      {"a shape's rows in order", plus(points(1, 9), plus({"10,1,1,1,1,1", "10,2,1,1,2,2"}, points(11, 30))), {}, true,
       {}},
      {"a row deleted and stored again", points(1, 30),
       {"DELETE FROM %T WHERE GID = 12", "INSERT INTO %T (GID,ESEQ,ETYPE,SEQ,X1,Y1) VALUES (12,1,1,1,7,7)"}, false, {}},
      {"a row whose uid changed", points(1, 30), {"UPDATE %T SET GID = 31 WHERE GID = 3",
                                                  "UPDATE %T SET GID = 3 WHERE GID = 25",
                                                  "UPDATE %T SET GID = 25 WHERE GID = 31"},
       false, {}},
      {"a row stored at a number below the others, in the key's order", points(2, 30),
       {"INSERT INTO %T (rowid,GID,ESEQ,ETYPE,SEQ,X1,Y1) VALUES (-5,1,1,1,1,9,9)"}, true, {}},
      {"a row stored at a number below the others", points(1, 30),
       {"DELETE FROM %T WHERE GID = 15", "INSERT INTO %T (rowid,GID,ESEQ,ETYPE,SEQ,X1,Y1) VALUES (-5,15,1,1,1,9,9)"},
       false, {}},
      {"geometry rows without a feature", points(1, 30), {"DELETE FROM %T_FEA WHERE GID IN (9, 21)"}, false, {}},
      {"the key's index dropped", points(1, 30), {"DROP INDEX %T_IDX_NRM"}, false, {}},
      {"rows moved, deleted and added between two pages", points(1, 30), {}, true,
       {"UPDATE %T SET X1 = 99.5 WHERE GID = 20", "DELETE FROM %T WHERE GID = 27",
        "INSERT INTO %T (GID,ESEQ,ETYPE,SEQ,X1,Y1) VALUES (31,1,1,1,0.5,0.25)",
        "INSERT INTO %T_FEA (GID, NAME) VALUES (31, 'added')"}},
      {"rows stored out of order between two pages", points(1, 30), {}, false,
       {"DELETE FROM %T WHERE GID = 17", "INSERT INTO %T (GID,ESEQ,ETYPE,SEQ,X1,Y1) VALUES (17,1,1,1,8,8)",
        "UPDATE %T SET GID = 32 WHERE GID = 24", "UPDATE %T SET GID = 24 WHERE GID = 28",
        "UPDATE %T SET GID = 28 WHERE GID = 32"}},
  };
  auto fill = [](std::string sql, const std::string& table) {
    for (size_t at = sql.find("%T"); at != std::string::npos; at = sql.find("%T", at + table.size()))
      sql.replace(at, 2, table);
    return sql;
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    std::vector<std::string> got[2];
    int64_t stored = 0, lean = 0;
    for (int32_t order = 0; order < 2; ++order) {
      const std::string table = Table("SO" + std::to_string(n) + "_" + std::to_string(order));
      {
        TGIS_LayerSqlOgisAbstract b;
        b.Build(Kvzls(table), GisWholeWorld(), gisShapeTypePoint);
      }
      auto other = Other();
      other->Execute("ALTER TABLE " + table + "_FEA ADD COLUMN NAME TEXT");
      std::set<std::string> uids;
      for (const std::string& r : c.rows) {
        other->Execute("INSERT INTO " + table + " (GID,ESEQ,ETYPE,SEQ,X1,Y1) VALUES (" + r + ")");
        uids.insert(r.substr(0, r.find(',')));
      }
      for (const std::string& u : uids)
        other->Execute("INSERT INTO " + table + "_FEA (GID, NAME) VALUES (" + u + ", 'n' || " + u + ")");
      for (const std::string& sql : c.after) other->Execute(fill(sql, table));
      auto layer = Open(Kvzls(table));
      ASSERT_TRUE(layer);
      layer->CursorPageSize = 4;
      layer->CursorRowOrder = order == 1;
      char b[96];
      for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
        if (got[order].size() == 6)
          for (const std::string& sql : c.between) other->Execute(fill(sql, table));
        const TGIS_Shape* s = layer->Shape();
        std::string o = std::to_string(s->getUid()) + ":";
        for (int32_t k = 0; k < s->GetNumPoints(); ++k) {
          std::snprintf(b, sizeof b, " %a,%a", s->GetPoint(0, k).X, s->GetPoint(0, k).Y);
          o += b;
        }
        got[order].push_back(o + " " + layer->GetField(s, "NAME").AsString());
      }
      EXPECT_GT(layer->CursorLeanPagesRead(), 3);
      if (order == 0) {
        EXPECT_EQ(0, layer->CursorRowOrderPagesRead());
      } else {
        stored = layer->CursorRowOrderPagesRead();
        lean = layer->CursorLeanPagesRead();
      }
    }
    EXPECT_FALSE(got[0].empty());
    EXPECT_EQ(got[0], got[1]);
    // Every page but the first (read on the layer's connection) in stored
    // order, or the walk gone back to the key's order on the way.
    if (c.stored) EXPECT_EQ(lean - 1, stored);
    else EXPECT_LT(stored, lean - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, LayerSqlOgis,
                         testing::Values(Setup{Engine::Sqlite, false, true}, Setup{Engine::Sqlite, true, true},
                                         Setup{Engine::Sqlite, false, false}, Setup{Engine::Sqlite, true, false},
                                         Setup{Engine::Postgres, false, true}, Setup{Engine::Postgres, true, true},
                                         Setup{Engine::Postgres, false, false},
                                         Setup{Engine::Postgres, true, false}),
                         SetupName);

}  // namespace
