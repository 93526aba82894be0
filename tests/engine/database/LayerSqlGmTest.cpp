// The warehouse layer: its statements for both dialects and both namings
// of the metadata columns (golden texts written out by hand from the
// warehouse layout, not produced by the code under test), then end to end
// on SQLite and on a PostgreSQL server the test starts, over both
// back-ends: warehouses built, shapefiles imported, reopened through the
// layer factory, searched, edited, saved and reopened; geometry blobs
// compared with the GDO encoding of the same shapes; two processes adding
// shapes at once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "engine/core/GisResource.h"
#include "engine/database/GisLayerSql.h"
#include "engine/database/GisLayerSqlGm.h"
#include "engine/formats/exchange/ExchangeDump.h"
#include "engine/layers/GisLayerFormats.h"
#include "engine/vector/GisGeometryFactory.h"
#include "support/PgServer.h"
#include "support/SqlLayerFixture.h"

namespace {

namespace fs = std::filesystem;

TGIS_GmCommandList Commands(const char* dialect, bool current, const TGIS_Strings& extra = {}) {
  TGIS_Strings list = extra;
  const TGIS_Strings d = GisGmDialectLines(GetSQLDialect(dialect));
  list.insert(list.end(), d.begin(), d.end());
  const TGIS_Strings n = GisGmNamingLines(current);
  list.insert(list.end(), n.begin(), n.end());
  TGIS_GmCommandList c;
  c.prepareCommandList({}, list);
  return c;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// ------------------------------------------------------------ statements

TEST(GmCommands, GoldenTextsForEachDialectAndNaming) {
  struct Case {
    const char* dialect;
    bool current;
    int32_t index;
    const char* text;
  };
  const Case cases[] = {
      {"MSSQL", true, 0,
       "CREATE TABLE [GFeatures] ([FeatureName] NVARCHAR(255) NOT NULL, [GeometryType] INTEGER NULL, "
       "[PrimaryGeometryFieldName] NVARCHAR(255) NULL, [FeatureDescription] NVARCHAR(255) NULL, CONSTRAINT "
       "PK_GFeatures PRIMARY KEY ([FeatureName]) )"},
      {"MSJET", false, 0,
       "CREATE TABLE [GFeatures] ([Name] VARCHAR(255) NOT NULL, [GeometryType] INTEGER NULL, "
       "[PrimaryGeometryFieldName] VARCHAR(255) NULL, [Description] VARCHAR(255) NULL, CONSTRAINT PK_GFeatures "
       "PRIMARY KEY ([Name]) )"},
      {"MSSQL", true, 3,
       "CREATE TABLE [FieldLookup] ([IndexID] INTEGER IDENTITY(1,1) NOT NULL, [FeatureName] NVARCHAR(255) NOT NULL, "
       "[FieldName] NVARCHAR(255) NOT NULL, CONSTRAINT PK_FieldLookup PRIMARY KEY ([IndexID]) )"},
      {"MSJET", true, 3,
       "CREATE TABLE [FieldLookup] ([IndexID] COUNTER NOT NULL, [FeatureName] VARCHAR(255) NOT NULL, [FieldName] "
       "VARCHAR(255) NOT NULL, CONSTRAINT PK_FieldLookup PRIMARY KEY ([IndexID]) )"},
      {"MSJET", false, 3,
       "CREATE TABLE [FieldLookup] ([IndexID] COUNTER NOT NULL, [Table] VARCHAR(255) NOT NULL, [Field] "
       "VARCHAR(255) NOT NULL, CONSTRAINT PK_FieldLookup PRIMARY KEY ([IndexID]) )"},
      {"MSJET", false, 2,
       "CREATE TABLE [AttributeProperties] ([IndexID] INTEGER NOT NULL, [Key] BIT NULL, [Description] VARCHAR(255) "
       "NULL, [Format] VARCHAR(255) NULL, [Type] SMALLINT NULL, [Displayable] BIT NULL, [Precision] SMALLINT NULL,  "
       "CONSTRAINT PK_AttributeProperties PRIMARY KEY ([IndexID]) )"},
      {"MSSQL", true, 14,
       "CREATE TABLE %s ( [GDO_ID] INTEGER IDENTITY(1,1) NOT NULL, [GEOMETRY_XLO] DOUBLE PRECISION NULL, "
       "[GEOMETRY_YLO] DOUBLE PRECISION NULL, [GEOMETRY_XHI] DOUBLE PRECISION NULL, [GEOMETRY_YHI] DOUBLE PRECISION "
       "NULL, [GEOMETRY] IMAGE NULL, CONSTRAINT PK_%s PRIMARY KEY ([GDO_ID]) )"},
      {"MSSQL", true, 15, "CREATE INDEX %s_IDX_XLO ON %s ([GEOMETRY_XLO])"},
      {"MSSQL", true, 18, "CREATE INDEX %s_IDX_YHI ON %s ([GEOMETRY_YHI])"},
      {"MSJET", true, 19,
       "CREATE TABLE %s ( [GDO_ID] COUNTER NOT NULL, [GEOMETRY] LONGBINARY NULL, [GEOMETRY_SK] VARCHAR(15) NULL, "
       "CONSTRAINT PK_%s PRIMARY KEY ([GDO_ID]) )"},
      {"MSJET", true, 91, "CREATE INDEX [IDX_GEOMETRY_SK_%s] ON %s ([GEOMETRY_SK])"},
      {"MSJET", true, 23,
       "SELECT * FROM [GeometryProperties] GP, [FieldLookup] FL WHERE FL.[FeatureName]='%s' AND "
       "FL.[IndexID]=GP.[IndexID]"},
      {"MSJET", false, 23,
       "SELECT * FROM [GeometryProperties] GP, [FieldLookup] FL WHERE FL.[Table]='%s' AND FL.[IndexID]=GP.[IndexID]"},
      {"MSSQL", true, 25, "SELECT MAX([GDO_ID]) AS LASTUID FROM %s"},
      {"MSSQL", true, 32,
       "SELECT * FROM %s GEO WHERE GEO.[GEOMETRY_XHI]>%s AND GEO.[GEOMETRY_XLO]<%s AND GEO.[GEOMETRY_YHI]>%s AND "
       "GEO.[GEOMETRY_YLO]<%s ORDER BY %s"},
      {"MSJET", false, 39,
       "DELETE FROM [AttributeProperties] WHERE [IndexID] in (  SELECT [IndexID] FROM [FieldLookup]  WHERE "
       "[Table]='%s')"},
      {"MSJET", false, 44, "DELETE FROM [FieldLookup] WHERE ([Table] ='%s') AND ([Field]   ='%s')"},
      {"MSSQL", true, 54,
       "INSERT INTO [GeometryProperties] ([IndexID], [PrimaryGeometryFlag], [GeometryType], [GCoordSystemGUID], "
       "[FieldDescription]) SELECT [IndexID],%d,%d,'%s',''  FROM [FieldLookup]   WHERE ([FieldLookup].[FeatureName]  "
       "   ='%s')  AND ([FieldLookup].[FieldName] ='%s')"},
      {"MSJET", false, 55,
       "INSERT INTO [AttributeProperties] ([IndexID],[Key],[Description],[Format], [Type],[Displayable],[Precision]) "
       "SELECT [IndexID],%d,'','%s',%d,%d,%d  FROM [FieldLookup]   WHERE ([FieldLookup].[Table]     ='%s')  AND "
       "([FieldLookup].[Field] ='%s')"},
      {"MSSQL", true, 56, "INSERT INTO [FieldLookup] ([FeatureName],[FieldName]) VALUES('%s','%s')"},
      {"MSJET", false, 56, "INSERT INTO [FieldLookup] ([Table],[Field]) VALUES('%s','%s')"},
      {"MSJET", false, 57,
       "INSERT INTO [GFeatures] ([Name],[GeometryType],  [PrimaryGeometryFieldName],[Description]) "
       "VALUES('%s',%d,'%s','')"},
      {"MSSQL", true, 59,
       "INSERT INTO [GFieldMapping] ([TABLE_NAME],[COLUMN_NAME],[DATA_TYPE],  [DATA_SUBTYPE],[CSGUID],"
       "[AUTOINCREMENT]) VALUES('%s','%s',%s,%s,%s,%s)"},
      {"MSSQL", true, 60, "SET IDENTITY_INSERT %s ON INSERT INTO %s ( GDO_ID ) VALUES ( %d ) SET IDENTITY_INSERT %s OFF"},
      {"MSSQL", true, 63, "ALTER TABLE %s DROP COLUMN [%s]"},
      {"MSSQL", true, 65, "ALTER TABLE %s ALTER COLUMN [%s]  NVARCHAR(%d)"},
      {"MSJET", true, 66, "ALTER TABLE %s ADD [%s] DATE"},
      {"MSSQL", true, 66, "ALTER TABLE %s ADD [%s] DATETIME"},
      {"MSSQL", true, 69, "ALTER TABLE %s ADD %s BIGINT"},
      {"MSJET", true, 69, "ALTER TABLE %s ADD %s DOUBLE"},
      {"MSSQL", true, 70, "ALTER TABLE %s ADD [%s] DOUBLE PRECISION"},
      {"MSJET", true, 74, "32"},
      {"MSSQL", true, 102, "GDO_ID\r\nGEOMETRY_XLO\r\nGEOMETRY_YLO\r\nGEOMETRY_XHI\r\nGEOMETRY_YHI\r\nGEOMETRY"},
      {"MSJET", true, 103, "GDO_ID\r\nGEOMETRY\r\nGEOMETRY_SK"},
      {"MSJET", true, 99, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dialect) + (c.current ? " current " : " old ") + std::to_string(c.index));
    EXPECT_EQ(c.text, Commands(c.dialect, c.current).getCmd(c.index));
  }
  // The type words of the two dialects in one statement.
  EXPECT_NE(std::string::npos, Commands("MSSQL", true).getCmd(9).find("[Type] SMALLINT NULL"));
  EXPECT_NE(std::string::npos, Commands("MSJET", true).getCmd(9).find("[Type] BYTE NULL"));
  EXPECT_NE(std::string::npos, Commands("MSJET", true).getCmd(11).find("[Description] TEXT NULL )"));
}

TEST(GmCommands, RealColumnsAndConnectionFileLines) {
  // The key and geometry columns found in the metadata rename every use.
  TGIS_Strings d = GisGmDialectLines(GetSQLDialect("MSSQL"));
  GisGmUpdateDialectList(d, "GDO_ID", "ID");
  GisGmUpdateDialectList(d, "GEOMETRY", "Geometry");
  TGIS_GmCommandList c;
  c.prepareCommandList({}, d);
  EXPECT_EQ("ID\r\nGeometry_XLO\r\nGeometry_YLO\r\nGeometry_XHI\r\nGeometry_YHI\r\nGeometry", c.getCmd(102));
  EXPECT_EQ("Geometry_XLO=:Geometry_XLO,Geometry_YLO=:Geometry_YLO,Geometry_XHI=:Geometry_XHI,"
            "Geometry_YHI=:Geometry_YHI,Geometry=:Geometry",
            c.getCmd(50));
  // Setting a name to itself removes its line; a missing one is added.
  GisGmUpdateDialectList(d, "GDO_ID", "GDO_ID");
  EXPECT_EQ(0, std::count(d.begin(), d.end(), "GDO_ID=ID"));
  EXPECT_EQ(1, std::count(d.begin(), d.end(), "GEOMETRY=Geometry"));
  // A connection-file line comes before the dialect's.
  c.prepareCommandList({"VARCHAR=TEXTISH"}, GisGmDialectLines(GetSQLDialect("MSSQL")));
  EXPECT_NE(std::string::npos, c.getCmd(6).find("[TableType] TEXTISH(255) NOT NULL"));
  // Without a numeric name length the longest name is 16.
  c.prepareCommandList({"MAX_NAMELENGTH=long"}, {});
  EXPECT_EQ(16, c.MaxNameLength());
}

TEST(GmCommands, CoordinateSystemTableAndDefaultRow) {
  const TGIS_GmCommandList c = Commands("MSJET", true);
  const std::string create = c.getCmd(4), add = c.getCmd(5);
  EXPECT_EQ(0u, create.find("CREATE TABLE [GCoordSystem] ([CSGUID] VARCHAR(39) NOT NULL, [CSGUIDTYPE] INTEGER NULL, "
                            "[Name] VARCHAR(255) NULL, [Description] VARCHAR(255) NULL, [BaseStorageType] BYTE NULL, "
                            "[Stor2CompMatrix1] DOUBLE NULL, "));
  const std::string end = ", [OblMercDefMode] BYTE NULL, CONSTRAINT PK_GCoordSystem PRIMARY KEY ([CSGUID]) )";
  EXPECT_EQ(create.size() - end.size(), create.rfind(end));
  EXPECT_EQ(62u, Count(create, " NULL"));
  EXPECT_EQ(0u, add.find("ALTER TABLE [GCoordSystem] ADD [LatOfMapCenter] DOUBLE NULL, [OblLamConfConDefMode] BYTE NULL"));
  const std::string tail = "[UndulationModel] SMALLINT NULL, [AverageUndulation] DOUBLE NULL";
  EXPECT_EQ(add.size() - tail.size(), add.rfind(tail));
  EXPECT_EQ(56u, Count(add, " NULL"));
  // 118 values: the GUID, type 2, no name, 'Default', the identity matrix,
  // WGS 84's ellipsoid (21) and radius, NULL in the last 90.
  const std::string row = c.fill(58, {TGIS_GmCommandList::CSGUID});
  EXPECT_EQ(0u, row.find("INSERT INTO [GCoordSystem] VALUES('{090EBEC3-B278-4920-ACEE-1DAC2A55DCAF}', 2, NULL, "
                         "'Default', 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, NULL, 0, 21, 6378137, "
                         "298.257223563011, 0, NULL"));
  EXPECT_EQ(117u, Count(row, ", "));
  EXPECT_EQ(92u, Count(row, "NULL"));  // 90 at the end, Name and LonNormStorageOpt
}

TEST(GmCommands, FixedRowsAndTypeCodes) {
  const auto jet = GisGmAliasRows(false), sql = GisGmAliasRows(true);
  ASSERT_EQ(9u, jet.size());
  ASSERT_EQ(10u, sql.size());
  EXPECT_EQ("'INGRFeatures', 'GFeatures'", jet[0].Values);
  EXPECT_EQ("'INGRSQLOperatorsTable', 'GSQLOperatorTable'", jet[7].Values);
  EXPECT_EQ("'GADOFieldMapping', 'GFieldMapping'", sql[8].Values);
  EXPECT_EQ("'INGRDictionaryProperties', 'GDictionaryProperties'", sql[9].Values);
  const auto ops = GisGmOperatorRows();
  ASSERT_EQ(20u, ops.size());
  EXPECT_EQ("'MAX', 'gdbStatistics','Finds the maximum value within a column.'", ops[14].Values);
  EXPECT_EQ("[Operator], [OperatorClass], [Description]", ops[0].Columns);
  EXPECT_EQ("'ADOTypeForDateStorage', '135'", GisGmParameterRows()[2].Values);
  struct TypeCase {
    TGIS_ShapeType type;
    int32_t code;
  };
  for (auto [type, code] : {TypeCase{gisShapeTypePoint, 10}, TypeCase{gisShapeTypeMultiPoint, 3},
                            TypeCase{gisShapeTypeArc, 1}, TypeCase{gisShapeTypePolygon, 2},
                            TypeCase{gisShapeTypeUnknown, 2}})
    EXPECT_EQ(code, GisGmGeometryType(type));
  struct FieldCase {
    TGIS_FieldType type;
    int32_t decimal, code;
    const char* format;
    int32_t precision;
  };
  for (const FieldCase& f : {FieldCase{gisFieldTypeString, 0, 10, "", 0},
                             FieldCase{gisFieldTypeNumber, 0, 4, "General Number", 0},
                             FieldCase{gisFieldTypeNumber, 2, 7, "General Number", 6},
                             FieldCase{gisFieldTypeFloat, 0, 7, "General Number", 6},
                             FieldCase{gisFieldTypeBoolean, 0, 1, "", 0}, FieldCase{gisFieldTypeDate, 0, 8, "Date", 0}}) {
    const TGIS_GmFieldMeta m = GisGmFieldMeta(f.type, f.decimal);
    EXPECT_EQ(f.code, m.Type);
    EXPECT_EQ(f.format, m.Format);
    EXPECT_EQ(f.precision, m.Precision);
  }
}

TEST(GmCommands, FieldPropertyRowsQuoteTheirTexts) {
  const auto rows = GmFieldPropertyRows("GEOMETRY", "GEOMETRY_SK", 10);
  ASSERT_EQ(5u, rows.size());
  EXPECT_EQ("10", rows[3].Value);
  EXPECT_EQ("INSERT INTO [GFieldProperties] ([FeatureName], [FieldName], [PropertyName], [PropertyType], "
            "[PropertyValue]) VALUES('O''Neil', 'GEOMETRY', 'CoordSystemIndex', 10, "
            "'{090EBEC3-B278-4920-ACEE-1DAC2A55DCAF}')",
            GmFieldPropertyInsert("O'Neil", rows[0]));
}

TEST(GmCommands, PostgresQuotingLeavesLiteralsAlone) {
  EXPECT_EQ("SELECT * FROM \"geometryproperties\" GP WHERE FL.\"table\"='[Keep] it''s' AND \"indexid\"=1",
            GisGmPostgresSql("SELECT * FROM [GeometryProperties] GP WHERE FL.[Table]='[Keep] it''s' AND [IndexID]=1"));
}


// ------------------------------------------------------------ end to end

enum class Engine { Sqlite, Postgres };
struct Setup {
  Engine engine;
  bool dbx;
  const char* dialect;
  bool oldNaming;
};

std::string SetupName(const testing::TestParamInfo<Setup>& i) {
  return std::string(i.param.engine == Engine::Sqlite ? "Sqlite" : "Postgres") + (i.param.dbx ? "Dbx" : "Ado") +
         i.param.dialect + (i.param.oldNaming ? "Old" : "");
}

class LayerSqlGm : public testing::TestWithParam<Setup> {
protected:
  void SetUp() override {
    if (GetParam().engine == Engine::Postgres) {
      CC_PG_SERVER_OR_SKIP(pg_);
    }
    dir_ = test_support::TestTempRoot() / ("cc-gm-" + std::to_string(::getpid()) + "-" + SetupName({GetParam(), 0}) +
                                        "-" + test_support::SafeTestName());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    GisRegisterLayerFormats();
    if (!GisLayerFormats().Find("KVZLS")) GisRegisterLayerSql();
    GisRegisterLayerSqlGm();
  }
  void TearDown() override { fs::remove_all(dir_); }

  bool mssql() const { return std::string(GetParam().dialect) == "MSSQL"; }

  // Table names unique across the tests sharing one PostgreSQL database.
  // Index names hold the table name; PostgreSQL cuts names at 63 bytes.
  std::string Table(const std::string& stem) const {
    return test_support::UniqueTableName(stem, SetupName({GetParam(), 0}), 40);
  }

  std::string Kvzls(const std::string& table, const std::string& extra = "") const {
    const std::string path = (dir_ / (table + ".kvzls")).string();
    std::ofstream f(path);
    f << "[RodadUVO Layer]\nStorage=Geomedia\nLayer=" << table << "\nDialect=" << GetParam().dialect << "\n"
      << (GetParam().oldNaming ? "Version=Old\n" : "") << extra;
    f << test_support::ConnectionLines(pg(), GetParam().dbx, db(), "warehouse.mdb");
    return path;
  }
  std::string db() const { return (dir_ / "warehouse.mdb").string(); }

  // A plain connection to the same database, as another program has.
  std::unique_ptr<cc::db::DbSession> Other() const { return test_support::OtherSession(pg(), db()); }
  // The server of a PostgreSQL run; null on SQLite.
  const test_support::PgServer* pg() const { return GetParam().engine == Engine::Postgres ? pg_ : nullptr; }
  // Names as the engine keeps them: PostgreSQL folds them to lower case.
  std::string N(const std::string& name) const {
    if (GetParam().engine == Engine::Sqlite) return "[" + name + "]";
    std::string out = name;
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return "\"" + out + "\"";
  }

  std::unique_ptr<TGIS_LayerSqlGmAbstract> Open(const std::string& kvzls) const {
    return test_support::OpenLayerAs<TGIS_LayerSqlGmAbstract>(kvzls);
  }

  void Import(const std::string& kvzls, const std::string& stem) const {
    test_support::ImportShapefile<TGIS_LayerSqlGmAbstract>(kvzls, stem);
  }

  test_support::PgServer* pg_ = nullptr;
  fs::path dir_;
};

std::string FoldFieldNames(std::string got) {
  const size_t end = got.find("\"features\"");
  for (size_t k = got.find("\"fields\": [") + 11; k < end; ++k)
    if (got[k] >= 'a' && got[k] <= 'z') got[k] = char(got[k] - 'a' + 'A');
  return got;
}

std::vector<std::string> Wkts(TGIS_LayerVector& l, const TGIS_Extent& box, const std::string& query) {
  std::vector<std::string> out;
  for (TGIS_Shape* s = l.FindFirst(box, query); s; s = l.FindNext())
    if (!s->getIsEmpty()) out.push_back(GisExportToWKT(*s));
  return out;
}

TEST_P(LayerSqlGm, ImportReopenSearchEditSaveReopen) {
  for (const char* stem : {"polygons", "lines", "points", "multipoints"}) {
    SCOPED_TRACE(stem);
    // The shapefiles were written by ogr2ogr (tests/data/exchange/make_fixtures.py).
    auto source = exchange_dump::OpenLayer(std::string(CC_TEST_DATA) + "/exchange/" + stem + ".shp");
    const std::string table = Table(stem);
    const std::string kvzls = Kvzls(table);
    Import(kvzls, stem);

    auto layer = Open(kvzls);
    ASSERT_TRUE(layer);
    if (GetParam().dbx) EXPECT_NE(nullptr, dynamic_cast<TGIS_LayerSqlGmDbx*>(layer.get()));
    else EXPECT_NE(nullptr, dynamic_cast<TGIS_LayerSqlGmAdo*>(layer.get()));
    EXPECT_EQ(mssql() ? "GeoMedia MS SQL Server Warehouse (KVZLS)" : "GeoMedia Access Warehouse (KVZLS)",
              layer->FileInfo);
    EXPECT_EQ(!GetParam().oldNaming, layer->CurrentNaming());

    // The geometry blobs are the GDO encoding (the engine's own encoder,
    // GisExportToGDO) of the source shapes, in the order of the import;
    // null records of the shapefile are not written.
    {
      std::vector<std::vector<uint8_t>> want;
      for (TGIS_Shape* s = source->FindFirst(GisWholeWorld()); s; s = source->FindNext())
        if (!s->getIsEmpty()) want.push_back(GisExportToGDO(*s));
      auto other = Other();
      const auto rows = other->Query("SELECT " + N("GDO_ID") + ", " + N("GEOMETRY") + " FROM " + table +
                                     " WHERE " + N("GEOMETRY") + " IS NOT NULL ORDER BY " + N("GDO_ID"));
      ASSERT_EQ(want.size(), rows.Rows.size());
      for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(std::string(want[i].begin(), want[i].end()), rows.Rows[i][1].Text) << "row " << i;
    }

    // The whole layer as the source gives it (shapes without geometry
    // are left out of both).
    EXPECT_EQ(Wkts(*source, GisWholeWorld(), ""), Wkts(*layer, GisWholeWorld(), ""));
    const TGIS_Extent e = source->Extent;
    const TGIS_Extent quarter = GisExtent(e.XMin - 1e-9, e.YMin - 1e-9, (e.XMin + e.XMax) / 2, (e.YMin + e.YMax) / 2);
    EXPECT_EQ(Wkts(*source, quarter, ""), Wkts(*layer, quarter, ""));
    if (std::string(stem) == "polygons") {
      const auto found = Wkts(*layer, GisWholeWorld(), "COUNT > 0");
      EXPECT_FALSE(found.empty());
      EXPECT_EQ(Wkts(*source, GisWholeWorld(), "COUNT > 0"), found);
      EXPECT_EQ(Wkts(*source, quarter, "NAME LIKE 'caf%'"), Wkts(*layer, quarter, "NAME LIKE 'caf%'"));
    }
    // Attributes of every shape as the source has them. A shape without
    // geometry (a null record of the shapefile) has no GDO blob: the
    // warehouse passes it over, as the own schema does.
    {
      std::string want = exchange_dump::Layer(*source), got = exchange_dump::Layer(*layer);
      for (size_t at; (at = want.find("{\"geometry\": null")) != std::string::npos;)
        want.erase(at, want.find('\n', at) + 1 - at);
      if (GetParam().engine == Engine::Postgres) got = FoldFieldNames(got);
      EXPECT_EQ(want.substr(want.find("\"features\"")), got.substr(got.find("\"features\"")));
    }

    // Edit: move the first shape, add a shape, delete one.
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
    // What a GDO blob gives back: the encoding turns rings to its own
    // orientation.
    auto viaGdo = [](const TGIS_Shape& s) {
      if (s.getShapeType() != gisShapeTypePolygon) return GisExportToWKT(s);
      const std::vector<uint8_t> gdo = GisExportToGDO(s);
      auto back = GisCreateShapeFromGDO(std::span<const uint8_t>(gdo.data(), gdo.size()));
      return back ? GisExportToWKT(*back) : std::string();
    };
    const std::string editedWkt = viaGdo(*edited);
    TGIS_Shape* added = layer->CreateShape(edited->getShapeType());
    added->Lock(gisLockInternal);
    added->AddPart();
    added->AddPoint({p0.X + 200, p0.Y + 200});
    if (added->getShapeType() != gisShapeTypePoint) added->AddPoint({p0.X + 201, p0.Y + 203});
    added->Unlock();
    const int32_t addedUid = added->getUid();
    ASSERT_GT(addedUid, 0);
    const std::string addedWkt = viaGdo(*added);
    const int32_t deleted = test_support::UidOtherThan(*layer, first, addedUid);
    ASSERT_GT(deleted, 0);
    layer->GetShape(deleted)->MakeEditable()->Delete();
    layer->SaveData();
    EXPECT_FALSE(layer->IsModified);
    layer.reset();

    layer = Open(kvzls);
    ASSERT_TRUE(layer);
    test_support::ExpectEditsKept(*layer, first, editedWkt, addedUid, addedWkt, deleted);
    // A search by extent finds the moved shape where it went.
    const auto moved = Wkts(*layer, GisExtent(p0.X + 99, p0.Y + 99, p0.X + 102, p0.Y + 103), "");
    EXPECT_EQ(std::vector<std::string>{editedWkt}, moved);
    if (mssql()) {
      // The box columns follow the shape.
      auto other = Other();
      const auto r = other->Query("SELECT " + N("GEOMETRY_XLO") + " FROM " + table + " WHERE " + N("GDO_ID") + "=" +
                                  std::to_string(first));
      ASSERT_EQ(1u, r.Rows.size());
      EXPECT_DOUBLE_EQ(p0.X + 100, r.Rows[0][0].Float);
    }
  }
}


// The metadata a new warehouse and a new feature class get, in the
// naming the connection file chooses; field changes keep it in step.
TEST_P(LayerSqlGm, MetadataOfWarehouseAndClass) {
  const bool old = GetParam().oldNaming;
  const std::string table = Table("M");
  const std::string kvzls = Kvzls(table);
  {
    TGIS_LayerSqlGmAbstract b;
    b.Build(kvzls, GisWholeWorld(), gisShapeTypePolygon);
    // A second class in the same warehouse adds no second fixed rows.
    TGIS_LayerSqlGmAbstract c;
    c.Build(Kvzls(table + "B"), GisWholeWorld(), gisShapeTypeArc);
  }
  auto other = Other();
  auto count = [&](const std::string& sql) { return other->Query(sql).Rows[0][0].Int; };
  const std::string tableCol = N(old ? "Table" : "FeatureName"), fieldCol = N(old ? "Field" : "FieldName");
  // (The PostgreSQL runs share one database, whose tables the first
  // warehouse made: its fixed rows are those of that warehouse's dialect.)
  if (GetParam().engine == Engine::Sqlite) {
    EXPECT_EQ(mssql() ? 10 : 9, count("SELECT COUNT(*) FROM " + N("GAliasTable")));
  }
  EXPECT_EQ(1, count("SELECT COUNT(*) FROM " + N("GCoordSystem")));
  // All 118 columns, the ones the second statement adds included.
  EXPECT_EQ(118u, other->Query("SELECT * FROM " + N("GCoordSystem")).Columns.size());
  const auto cs = other->Query("SELECT " + N("Description") + ", " + N("Ellipsoid") + ", " + N("Stor2CompMatrix6") +
                               " FROM " + N("GCoordSystem") + " WHERE " + N("CSGUID") +
                               "='{090EBEC3-B278-4920-ACEE-1DAC2A55DCAF}'");
  ASSERT_EQ(1u, cs.Rows.size());
  EXPECT_EQ("Default", cs.Rows[0][0].Text);
  EXPECT_EQ(21, cs.Rows[0][1].Int);
  if (mssql()) {
    EXPECT_EQ(3, count("SELECT COUNT(*) FROM " + N("GParameters")));
    const auto m = other->Query("SELECT " + N("COLUMN_NAME") + ", " + N("DATA_TYPE") + ", " + N("DATA_SUBTYPE") +
                                ", " + N("CSGUID") + ", " + N("AUTOINCREMENT") + " FROM " + N("GFieldMapping") +
                                " WHERE " + N("TABLE_NAME") + "='" + table + "' ORDER BY " + N("COLUMN_NAME"));
    ASSERT_EQ(2u, m.Rows.size());
    EXPECT_EQ("GDO_ID", m.Rows[0][0].Text);
    EXPECT_EQ(1, m.Rows[0][4].Int);
    EXPECT_EQ("GEOMETRY", m.Rows[1][0].Text);
    EXPECT_EQ(32, m.Rows[1][1].Int);
    EXPECT_EQ(2, m.Rows[1][2].Int);
    EXPECT_EQ("{090EBEC3-B278-4920-ACEE-1DAC2A55DCAF}", m.Rows[1][3].Text);
  } else {
    EXPECT_EQ(20, count("SELECT COUNT(*) FROM " + N("GSQLOperatorTable")));
    const auto avg = other->Query("SELECT " + N("Description") + " FROM " + N("GSQLOperatorTable") + " WHERE " +
                                  N("Operator") + "='AVG'");
    ASSERT_EQ(1u, avg.Rows.size());
    EXPECT_EQ("Finds the average of a column's values.", avg.Rows[0][0].Text);
    // The field properties Access keeps on its fields, in the warehouse's
    // own table.
    const auto p = other->Query("SELECT " + N("FieldName") + ", " + N("PropertyName") + ", " + N("PropertyType") +
                                ", " + N("PropertyValue") + " FROM " + N("GFieldProperties") + " WHERE " +
                                N("FeatureName") + "='" + table + "' ORDER BY " + N("FieldName") + ", " +
                                N("PropertyName"));
    std::vector<std::string> got;
    for (const auto& r : p.Rows) got.push_back(r[0].Text + " " + r[1].Text + " " + std::to_string(r[2].Int) + " " + r[3].Text);
    EXPECT_EQ((std::vector<std::string>{"GEOMETRY CoordSystemIndex 10 {090EBEC3-B278-4920-ACEE-1DAC2A55DCAF}",
                                        "GEOMETRY ExtendedType 3 32", "GEOMETRY SpatialKeyFieldName 10 GEOMETRY_SK",
                                        "GEOMETRY SubType 3 2", "GEOMETRY_SK SpatialKeyVersion 10 4.0"}),
              got);
  }
  // The class: its fields in FieldLookup, the key's and the geometry's
  // properties, its GFeatures row.
  auto fields = [&] {
    std::vector<std::string> out;
    for (const auto& r : other->Query("SELECT " + fieldCol + " FROM " + N("FieldLookup") + " WHERE " + tableCol + "='" +
                                      table + "' ORDER BY " + N("IndexID"))
                             .Rows)
      out.push_back(r[0].Text);
    return out;
  };
  if (mssql()) EXPECT_EQ((std::vector<std::string>{"GDO_ID", "GEOMETRY"}), fields());
  else EXPECT_EQ((std::vector<std::string>{"GDO_ID", "GEOMETRY", "GEOMETRY_SK"}), fields());
  const int64_t yes = mssql() ? 1 : -1;
  const auto key = other->Query("SELECT " + N(old ? "Key" : "IsKeyField") + ", " + N(old ? "Format" : "FieldFormat") +
                                ", " + N(old ? "Type" : "FieldType") + ", " +
                                N(old ? "Displayable" : "IsFieldDisplayable") + " FROM " + N("AttributeProperties") +
                                " AP, " + N("FieldLookup") + " FL WHERE FL." + N("IndexID") + "=AP." + N("IndexID") +
                                " AND FL." + fieldCol + "='GDO_ID' AND FL." + tableCol + "='" + table + "'");
  ASSERT_EQ(1u, key.Rows.size());
  EXPECT_EQ(yes, key.Rows[0][0].Int);
  EXPECT_EQ("General Number", key.Rows[0][1].Text);
  EXPECT_EQ(4, key.Rows[0][2].Int);
  EXPECT_EQ(yes, key.Rows[0][3].Int);
  const auto geo = other->Query("SELECT " + N("PrimaryGeometryFlag") + ", " + N("GeometryType") + ", " +
                                N("GCoordSystemGUID") + " FROM " + N("GeometryProperties") + " GP, " + N("FieldLookup") +
                                " FL WHERE FL." + N("IndexID") + "=GP." + N("IndexID") + " AND FL." + tableCol + "='" +
                                table + "'");
  ASSERT_EQ(1u, geo.Rows.size());
  EXPECT_EQ(yes, geo.Rows[0][0].Int);
  EXPECT_EQ(2, geo.Rows[0][1].Int);
  const auto fea = other->Query("SELECT " + N("GeometryType") + ", " + N("PrimaryGeometryFieldName") + " FROM " +
                                N("GFeatures") + " WHERE " + N(old ? "Name" : "FeatureName") + "='" + table + "B'");
  ASSERT_EQ(1u, fea.Rows.size());
  EXPECT_EQ(1, fea.Rows[0][0].Int);
  EXPECT_EQ("GEOMETRY", fea.Rows[0][1].Text);

  // New fields get their metadata; a deleted one loses both rows.
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  EXPECT_EQ(gisShapeTypePolygon, layer->getDefaultShapeType());
  layer->AddField("NOTE", gisFieldTypeString, 20, 0);
  layer->AddField("FLAG", gisFieldTypeBoolean, 0, 0);
  layer->AddField("WHEN", gisFieldTypeDate, 0, 0);
  TGIS_Shape* s = layer->CreateShape(gisShapeTypePolygon);
  s->Lock(gisLockInternal);
  s->AddPart();
  for (TGIS_Point p : {TGIS_Point{0, 0}, TGIS_Point{0, 1}, TGIS_Point{1, 1}, TGIS_Point{0, 0}}) s->AddPoint(p);
  s->Unlock();
  layer->SetField(s, "NOTE", TGIS_Variant(std::string("it's")));
  layer->SetField(s, "FLAG", TGIS_Variant(true));
  const int32_t uid = s->getUid();
  EXPECT_EQ(1, uid);  // an empty class: the first uid is 1
  layer->SaveData();
  if (mssql()) EXPECT_EQ((std::vector<std::string>{"GDO_ID", "GEOMETRY", "NOTE", "FLAG", "WHEN"}), fields());
  else EXPECT_EQ((std::vector<std::string>{"GDO_ID", "GEOMETRY", "GEOMETRY_SK", "NOTE", "FLAG", "WHEN"}), fields());
  const auto types = other->Query("SELECT FL." + fieldCol + ", AP." + N(old ? "Type" : "FieldType") + ", AP." +
                                  N(old ? "Format" : "FieldFormat") + ", AP." +
                                  N(old ? "Displayable" : "IsFieldDisplayable") + " FROM " + N("AttributeProperties") +
                                  " AP, " + N("FieldLookup") + " FL WHERE FL." + N("IndexID") + "=AP." + N("IndexID") +
                                  " AND FL." + tableCol + "='" + table + "' ORDER BY FL." + N("IndexID"));
  std::vector<std::string> got;
  for (const auto& r : types.Rows)
    got.push_back(r[0].Text + " " + std::to_string(r[1].Int) + " " + r[2].Text + " " + std::to_string(r[3].Int));
  const std::string y = std::to_string(yes);
  std::vector<std::string> want = {"GDO_ID 4 General Number " + y};
  if (!mssql()) want.push_back("GEOMETRY_SK 10  0");
  for (const std::string& w : {"NOTE 10  " + y, "FLAG 1  " + y, "WHEN 8 Date " + y}) want.push_back(w);
  EXPECT_EQ(want, got);
  layer.reset();
  layer = Open(kvzls);
  EXPECT_EQ(gisFieldTypeBoolean, layer->FieldInfo(layer->FindField("FLAG"))->FieldType);
  EXPECT_EQ(gisFieldTypeDate, layer->FieldInfo(layer->FindField("WHEN"))->FieldType);
  EXPECT_EQ("it's", layer->GetField(uid, "NOTE").AsString());
  EXPECT_TRUE(layer->GetField(uid, "FLAG").AsBoolean());
  layer->DeleteField("NOTE");
  layer->SaveData();
  EXPECT_EQ(mssql() ? 4u : 5u, fields().size());
  EXPECT_EQ(want.size() - 1, size_t(count("SELECT COUNT(*) FROM " + N("AttributeProperties") + " AP, " +
                                          N("FieldLookup") + " FL WHERE FL." + N("IndexID") + "=AP." + N("IndexID") +
                                          " AND FL." + tableCol + "='" + table + "'")));
}

// A save the database refuses part-way leaves nothing of itself in the
// database and keeps the edits and the modified mark, so that they can be
// saved again; the refused value is reported, not passed over.
TEST_P(LayerSqlGm, FailedSaveRollsBackAndKeepsTheEdits) {
  const std::string table = Table("F");
  const std::string kvzls = Kvzls(table);
  Import(kvzls, "polygons");
  auto other = Other();
  const std::string blobSql = "SELECT " + N("GEOMETRY") + " FROM " + table + " WHERE " + N("GDO_ID") + "=1";
  const std::string before = other->Query(blobSql).Rows[0][0].Text;
  if (GetParam().engine == Engine::Sqlite)
    other->Execute("CREATE TRIGGER guard BEFORE UPDATE ON " + table +
                       " WHEN length(NEW.NAME) >= 5 BEGIN SELECT RAISE(ABORT, 'name refused'); END",
                   {});
  else
    other->Execute("ALTER TABLE " + table + " ADD CONSTRAINT guard CHECK (length(name) < 5) NOT VALID", {});
  auto layer = Open(kvzls);
  TGIS_Shape* one = layer->GetShape(1)->MakeEditable();
  one->Lock(gisLockInternal);
  one->Reset();
  one->AddPart();
  for (TGIS_Point p : {TGIS_Point{50, 50}, TGIS_Point{50, 51}, TGIS_Point{51, 51}, TGIS_Point{50, 50}}) one->AddPoint(p);
  one->Unlock();
  TGIS_Shape* two = layer->GetShape(2)->MakeEditable();
  layer->SetField(two, "NAME", TGIS_Variant(std::string("far too long")));
  EXPECT_THROW(layer->SaveData(), std::exception);
  EXPECT_TRUE(layer->IsModified);
  EXPECT_EQ(before, other->Query(blobSql).Rows[0][0].Text);  // the first shape's update was undone
  EXPECT_EQ("far too long", layer->GetField(2, "NAME").AsString());
  EXPECT_EQ(GisExportToWKT(*one), GisExportToWKT(*layer->GetShape(1)));
  // The same edits, saved once the database takes them.
  if (GetParam().engine == Engine::Sqlite) other->Execute("DROP TRIGGER guard", {});
  else other->Execute("ALTER TABLE " + table + " DROP CONSTRAINT guard", {});
  layer->SaveData();
  EXPECT_FALSE(layer->IsModified);
  EXPECT_NE(before, other->Query(blobSql).Rows[0][0].Text);
  layer.reset();
  layer = Open(kvzls);
  EXPECT_EQ("far too long", layer->GetField(2, "NAME").AsString());
  EXPECT_DOUBLE_EQ(51, layer->GetShape(1)->getExtent().XMax);
}

// Errors of the connection file and of the warehouse, each with its
// catalogue message.
TEST_P(LayerSqlGm, ConnectionAndClassErrors) {
  if (GetParam().engine != Engine::Sqlite || GetParam().dbx) GTEST_SKIP() << "the parameters are read alike";
  const std::string table = Table("E");
  {
    TGIS_LayerSqlGmAbstract b;
    b.Build(Kvzls(table), GisWholeWorld(), gisShapeTypePoint);
  }
  struct Case {
    const char* what;
    std::string text;
    const char* code;
    const char* detail;
  };
  const std::string mdb = "ADO=Provider=SQLite;Data Source=warehouse.mdb\n";
  const Case cases[] = {
      {"unknown dialect", "Storage=Geomedia\nLayer=" + table + "\nDialect=ORACLE\n" + mdb, "0146", nullptr},
      {"no connection", "Storage=Geomedia\nLayer=" + table + "\nDialect=MSJET\n", "0110", "Layer"},
      {"no database file", "Storage=Geomedia\nLayer=" + table + "\nDialect=MSJET\nADO=Provider=SQLite;Mode=1\n",
       "0110", "ADO"},
      {"quote in the name", "Storage=Geomedia\nLayer=A'B\nDialect=MSJET\n" + mdb, "0110", "Layer"},
      {"no such class", "Storage=Geomedia\nLayer=NOPE\nDialect=MSJET\n" + mdb, "0081", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir_ / "bad.kvzls").string();
    std::ofstream(path) << "[RodadUVO Layer]\n" << c.text;
    TGIS_LayerSqlGmAdo l;
    l.Path = path;
    try {
      l.Open();
      ADD_FAILURE() << "no error";
    } catch (const EGIS_Exception& e) {
      EXPECT_EQ(c.code, std::string(e.what()).substr(0, 4)) << e.what();
      if (c.detail) {
        EXPECT_EQ(c.detail, e.ErrorDetail);
      }
    }
  }
  // A read-only layer reserves no uid and writes nothing.
  auto ro = Open(Kvzls(table, "ReadOnly=1\n"));
  ASSERT_TRUE(ro);
  EXPECT_EQ(-1, ro->GetNewUid());
  EXPECT_EQ(0, Other()->Query("SELECT COUNT(*) FROM " + table).Rows[0][0].Int);
}

// A warehouse of the old Access naming opens without Version=Old: the
// first metadata query fails and the layer takes the other naming.
TEST_P(LayerSqlGm, OtherNamingFoundOnOpen) {
  if (!GetParam().oldNaming) GTEST_SKIP() << "for warehouses of the old naming";
  const std::string table = Table("N");
  Import(Kvzls(table), "points");
  const std::string plain = (dir_ / "plain.kvzls").string();
  std::ofstream(plain) << "[RodadUVO Layer]\nStorage=Geomedia\nLayer=" << table
                       << "\nDialect=MSJET\nADO=Provider=SQLite;Data Source=warehouse.mdb\n";
  auto layer = Open(plain);
  ASSERT_TRUE(layer);
  EXPECT_FALSE(layer->CurrentNaming());
  EXPECT_EQ(4u, Wkts(*layer, GisWholeWorld(), "").size());
}

// A password token with no event to answer it stands for itself and is
// not remembered: an event assigned later is asked.
TEST_P(LayerSqlGm, PasswordTokensWithoutAnEventAreNotStored) {
  if (GetParam().engine != Engine::Sqlite || GetParam().dbx) GTEST_SKIP() << "one connection is enough";
  const std::string table = Table("P");
  const std::string kvzls = Kvzls(table, "Note=<#GM_SECRET#>\n");
  {
    TGIS_LayerSqlGmAbstract b;
    b.Build(kvzls, GisWholeWorld(), gisShapeTypePoint);
  }
  GisPasswordList()->Clear();
  {
    auto first = Open(kvzls);
    ASSERT_TRUE(first);
    EXPECT_EQ("GM_SECRET", first->getSQLParameter("Note"));
    EXPECT_EQ("", GisPasswordList()->Get(first->Name, "GM_SECRET"));
  }
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", kvzls);
  auto* second = dynamic_cast<TGIS_LayerSqlGmAbstract*>(l.get());
  ASSERT_TRUE(second);
  int32_t asked = 0;
  second->OnPassword = [&](TObject*, const std::string&, std::string& value) {
    ++asked;
    value = "s3cret";
  };
  second->Open();
  EXPECT_EQ(1, asked);
  EXPECT_EQ("s3cret", second->getSQLParameter("Note"));
  EXPECT_EQ("s3cret", GisPasswordList()->Get(second->Name, "GM_SECRET"));
  GisPasswordList()->Clear();
}

// Build on a connection file that does not exist yet writes it: MSJET in a
// SQLite file "Layers.mdb" beside it; a later Build keeps the file.
TEST(LayerSqlGmBuild, WritesANewConnectionFile) {
  const fs::path dir = test_support::TestTempRoot() / ("cc-gm-build-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  GisRegisterLayerFormats();
  if (!GisLayerFormats().Find("KVZLS")) GisRegisterLayerSql();
  GisRegisterLayerSqlGm();
  const std::string path = (dir / "new roads.kvzls").string();
  {
    TGIS_LayerSqlGmAdo b;
    b.Build(path, GisWholeWorld(), gisShapeTypeArc);
  }
  EXPECT_TRUE(fs::exists(dir / "Layers.mdb"));
  TGIS_Strings params;
  EXPECT_EQ(GIS_SQL_ADO, ReadSQLParamsFromPath(path, &params));
  EXPECT_EQ("Geomedia", GisLinesValue(params, "Storage"));
  EXPECT_EQ("MSJET", GisLinesValue(params, "Dialect"));
  EXPECT_EQ("Provider=SQLite;Data Source=Layers.mdb", GisLinesValue(params, "ADO"));
  const std::string layerName = GisLinesValue(params, "Layer");
  EXPECT_FALSE(layerName.empty());
  const auto written = fs::last_write_time(path);
  {
    TGIS_LayerSqlGmAdo b;
    b.Build(path, GisWholeWorld(), gisShapeTypeArc);
  }
  EXPECT_EQ(written, fs::last_write_time(path));
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
  auto* layer = dynamic_cast<TGIS_LayerSqlGmAdo*>(l.get());
  ASSERT_TRUE(layer);
  layer->Open();
  EXPECT_EQ(gisShapeTypeArc, layer->getDefaultShapeType());
  EXPECT_EQ((dir / "Layers.mdb").string(), layer->DatabaseFile());
  l.reset();
  fs::remove_all(dir);
}


// Two processes add shapes to one feature class at once: every uid is
// reserved by an empty row the key guards, a clash tries the next uid, and
// no shape is lost or written twice.
TEST_P(LayerSqlGm, TwoWritersAtOnce) {
  // The ADO runs of each dialect, and MSJET on PostgreSQL (dbExpress).
  const bool pgJet = GetParam().engine == Engine::Postgres && !mssql();
  if ((GetParam().dbx && !pgJet) || GetParam().oldNaming) GTEST_SKIP() << "the reservation is covered by other runs";
  const std::string table = Table("W");
  const std::string kvzls = Kvzls(table);
  {
    TGIS_LayerSqlGmAbstract b;
    b.Build(kvzls, GisWholeWorld(), gisShapeTypePoint);
  }
  // 300 shapes each here; CC_GM_WRITER_SHAPES sets another number.
  const char* size = std::getenv("CC_GM_WRITER_SHAPES");
  const int32_t kEach = size ? std::max(1, std::atoi(size)) : 300;
  test_support::RunTwoPointWriters(kEach, [&] { return Open(kvzls); });
  auto other = Other();
  const auto r = other->Query("SELECT COUNT(*), COUNT(DISTINCT " + N("GDO_ID") + ") FROM " + table + " WHERE " +
                              N("GEOMETRY") + " IS NOT NULL");
  EXPECT_EQ(2 * kEach, r.Rows[0][0].Int);
  EXPECT_EQ(2 * kEach, r.Rows[0][1].Int);
  auto layer = Open(kvzls);
  int32_t n = 0;
  for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) ++n;
  EXPECT_EQ(2 * kEach, n);
}

const Setup kSetups[] = {
    {Engine::Sqlite, false, "MSJET", false}, {Engine::Sqlite, true, "MSJET", false},
    {Engine::Sqlite, false, "MSJET", true},  {Engine::Sqlite, false, "MSSQL", false},
    {Engine::Sqlite, true, "MSSQL", false},  {Engine::Postgres, false, "MSSQL", false},
    {Engine::Postgres, true, "MSSQL", false}, {Engine::Postgres, true, "MSJET", false},
};
INSTANTIATE_TEST_SUITE_P(Engines, LayerSqlGm, testing::ValuesIn(kSetups), SetupName);

}  // namespace

namespace {

// Source fields the warehouse cannot take under their own names (a name of
// a reserved column, a name longer than the dialect allows) are renamed on
// import; their values still go with them.
TEST_P(LayerSqlGm, ImportedValuesFollowRenamedFields) {
  if (GetParam().oldNaming) GTEST_SKIP() << "the naming does not touch the attribute columns";
  const std::string table = Table("R");
  const std::string kvzls = Kvzls(table);
  TGIS_LayerVector source;
  source.Open();
  const std::string longName = "A_FIELD_NAME_LONGER_THAN_ANY_LIMIT_OF_THE_DIALECT";
  source.AddField("GDO_ID", gisFieldTypeNumber, 8, 0);
  source.AddField(longName, gisFieldTypeString, 20, 0);
  source.AddField("PLAIN", gisFieldTypeString, 20, 0);
  for (int32_t i = 0; i < 3; ++i) {
    TGIS_Shape* s = source.CreateShape(gisShapeTypePoint);
    s->Lock(gisLockInternal);
    s->AddPart();
    s->AddPoint({double(i), double(i)});
    s->Unlock();
    source.SetField(s, "GDO_ID", TGIS_Variant(int32_t(100 + i)));
    source.SetField(s, longName, TGIS_Variant("long " + std::to_string(i)));
    source.SetField(s, "PLAIN", TGIS_Variant("plain " + std::to_string(i)));
  }
  {
    TGIS_LayerSqlGmAbstract target;
    target.Path = kvzls;
    target.ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  std::vector<std::string> names;
  for (const auto& f : layer->getFields())
    if (!f.Excluded) names.push_back(f.Name);
  ASSERT_EQ(3u, names.size());
  int32_t n = 0;
  for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext(), ++n) {
    TGIS_Shape* s = layer->Shape();
    const int32_t i = int32_t(s->GetPoint(0, 0).X);
    EXPECT_EQ(100 + i, layer->GetField(s->getUid(), names[0]).AsInteger()) << names[0];
    EXPECT_EQ("long " + std::to_string(i), layer->GetField(s->getUid(), names[1]).AsString()) << names[1];
    EXPECT_EQ("plain " + std::to_string(i), layer->GetField(s->getUid(), names[2]).AsString()) << names[2];
  }
  EXPECT_EQ(3, n);
}

// A shape whose geometry alone was edited leaves its attribute columns as
// they stand in the database: a value another program stored meanwhile,
// and a text longer than the column's declared width (SQLite keeps it).
TEST_P(LayerSqlGm, GeometryEditKeepsUntouchedColumns) {
  const std::string table = Table("U");
  const std::string kvzls = Kvzls(table);
  Import(kvzls, "polygons");
  auto other = Other();
  const std::string longText(40, 'x');
  if (GetParam().engine == Engine::Sqlite)
    other->Execute("UPDATE " + table + " SET NAME='" + longText + "' WHERE " + N("GDO_ID") + "=2", {});
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  for (int32_t uid : {1, 2}) {
    // A user's edit (an internal lock would not mark the layer modified,
    // and the save would have nothing to write).
    TGIS_Shape* s = layer->GetShape(uid)->MakeEditable();
    s->Lock(gisLockExtent);
    s->Reset();
    s->AddPart();
    for (TGIS_Point p : {TGIS_Point{50, 50}, TGIS_Point{50, 51}, TGIS_Point{51, 51}, TGIS_Point{50, 50}})
      s->AddPoint(p);
    s->Unlock();
  }
  // Another program changes an attribute of the edited row after the edit.
  other->Execute("UPDATE " + table + " SET " + N("COUNT") + "=4242 WHERE " + N("GDO_ID") + "=1", {});
  layer->SaveData();
  const auto r = other->Query("SELECT " + N("COUNT") + ", " + N("NAME") + " FROM " + table + " WHERE " + N("GDO_ID") +
                                  " IN (1, 2) ORDER BY " + N("GDO_ID"),
                              {});
  ASSERT_EQ(2u, r.Rows.size());
  const auto& count = r.Rows[0][0];  // a real column on some engines
  EXPECT_DOUBLE_EQ(4242, count.Type == cc::db::DbType::Float ? count.Float : double(count.Int));
  if (GetParam().engine == Engine::Sqlite) {
    EXPECT_EQ(longText, r.Rows[1][1].Text);
  }
  layer.reset();
  layer = Open(kvzls);
  EXPECT_DOUBLE_EQ(51, layer->GetShape(1)->getExtent().XMax);
}

// A layer without a connection file builds its class from the parameters
// it was given, and an existing class of that name is not dropped for it.
TEST_P(LayerSqlGm, BuildWithoutPathUsesTheLayersParameters) {
  if (GetParam().engine != Engine::Sqlite || !GetParam().dbx) GTEST_SKIP() << "parameters naming the file itself";
  const std::string table = Table("P");
  TGIS_Strings lines;
  ReadSQLParamsFromPath(Kvzls(table), &lines);
  auto configure = [&](TGIS_LayerSqlGmAbstract& l) {
    for (const auto& line : lines) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) l.setSQLParameter(line.substr(0, eq), line.substr(eq + 1));
    }
  };
  {
    TGIS_LayerSqlGmAbstract b;
    configure(b);
    b.Build("", GisWholeWorld(), gisShapeTypePoint);
  }
  auto other = Other();
  other->Execute("INSERT INTO " + table + " (" + N("GDO_ID") + ") VALUES (7)", {});
  {
    TGIS_LayerSqlGmAbstract b;
    configure(b);
    EXPECT_THROW(b.Build("", GisWholeWorld(), gisShapeTypePoint), std::exception);  // the table is there
  }
  EXPECT_EQ(1u, other->Query("SELECT * FROM " + table, {}).Rows.size());
}

// The layer extent takes in a shape added far out once it is saved, and
// after reopening.
TEST_P(LayerSqlGm, ExtentGrowsWithSavedShapes) {
  if (GetParam().oldNaming || GetParam().engine != Engine::Sqlite) GTEST_SKIP() << "the extent does not depend on them";
  const std::string table = Table("X");
  const std::string kvzls = Kvzls(table);
  Import(kvzls, "polygons");
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  TGIS_Shape* s = layer->CreateShape(gisShapeTypePolygon);
  s->Lock(gisLockInternal);
  s->AddPart();
  for (TGIS_Point p : {TGIS_Point{900, 900}, TGIS_Point{900, 901}, TGIS_Point{901, 901}, TGIS_Point{900, 900}})
    s->AddPoint(p);
  s->Unlock();
  layer->SaveData();
  EXPECT_DOUBLE_EQ(901, layer->getExtent().XMax);
  layer.reset();
  layer = Open(kvzls);
  EXPECT_DOUBLE_EQ(901, layer->getExtent().XMax);
}

// On MSSQL the extent at open is the minima and maxima of the box columns
// (read by a look-up of each column's index): the same as the one pass
// of the command over every row gives, for boxes another program wrote
// with Nulls in them.
TEST_P(LayerSqlGm, OpenedExtentIsTheBoxColumnsMinimaAndMaxima) {
  if (!mssql() || GetParam().oldNaming) GTEST_SKIP() << "the box columns are MSSQL's";
  const std::string table = Table("B");
  const std::string kvzls = Kvzls(table);
  Import(kvzls, "polygons");
  const struct {
    const char* what;
    std::vector<std::string> change;
  } cases[] = {
      {"as imported", {}},
      {"boxes of another program, Nulls among them",
       {"UPDATE " + table + " SET " + N("GEOMETRY_XLO") + " = -500 WHERE " + N("GDO_ID") + " = 2",
        "UPDATE " + table + " SET " + N("GEOMETRY_YHI") + " = NULL WHERE " + N("GDO_ID") + " = 1",
        "UPDATE " + table + " SET " + N("GEOMETRY_XHI") + " = 777.25, " + N("GEOMETRY_YLO") + " = -3.5 WHERE " +
            N("GDO_ID") + " = 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto other = Other();
    for (const std::string& sql : c.change) other->Execute(sql, {});
    const auto r = other->Query("SELECT MIN(" + N("GEOMETRY_XLO") + "), MIN(" + N("GEOMETRY_YLO") + "), MAX(" +
                                    N("GEOMETRY_XHI") + "), MAX(" + N("GEOMETRY_YHI") + ") FROM " + table,
                                {});
    other.reset();
    ASSERT_EQ(1u, r.Rows.size());
    auto layer = Open(kvzls);
    ASSERT_TRUE(layer);
    const TGIS_Extent e = layer->Extent;
    EXPECT_EQ(r.Rows[0][0].Float, e.XMin);
    EXPECT_EQ(r.Rows[0][1].Float, e.YMin);
    EXPECT_EQ(r.Rows[0][2].Float, e.XMax);
    EXPECT_EQ(r.Rows[0][3].Float, e.YMax);
  }
}

// A dormant layer has let go of the rows it read and reads them again.
TEST_P(LayerSqlGm, DormantLayerReadsAgain) {
  if (GetParam().oldNaming || GetParam().engine != Engine::Sqlite) GTEST_SKIP() << "the same rows on every set-up";
  const std::string table = Table("D");
  const std::string kvzls = Kvzls(table);
  Import(kvzls, "polygons");
  auto layer = Open(kvzls);
  ASSERT_TRUE(layer);
  auto walk = [&] {
    std::vector<std::string> got;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext())
      got.push_back(std::to_string(layer->Shape()->getUid()) + " " +
                    layer->GetField(layer->Shape()->getUid(), "NAME").AsString());
    return got;
  };
  const auto before = walk();
  ASSERT_EQ(4u, before.size());  // five records, one without a geometry
  layer->Dormant();
  EXPECT_EQ(before, walk());
  layer->Dormant();
  const std::string first = before[0];
  const size_t blank = first.find(' ');
  EXPECT_EQ(first.substr(blank + 1), layer->GetField(std::stoi(first.substr(0, blank)), "NAME").AsString());
}

// Shapes and values looked up by uid off the cursor, in order, backwards
// and across the windows of uids read at once, a removed row and a uid past
// the last included.
TEST_P(LayerSqlGm, LookUpsByUid) {
  if (GetParam().oldNaming || GetParam().engine != Engine::Sqlite) GTEST_SKIP() << "the same rows on every set-up";
  const std::string table = Table("L");
  const std::string kvzls = Kvzls(table);
  constexpr int32_t kShapes = 250;
  {
    // Imported in order: the uids are 1, 2, ...
    TGIS_LayerVector source;
    source.Open();
    source.AddField("N", gisFieldTypeNumber, 6, 0);
    for (int32_t i = 1; i <= kShapes; ++i) {
      TGIS_Shape* s = source.CreateShape(gisShapeTypePoint);
      s->Lock(gisLockInternal);
      s->AddPart();
      s->AddPoint({double(i), 0});
      s->Unlock();
      source.SetField(s, "N", TGIS_Variant(i));
    }
    TGIS_LayerSqlGmAbstract target;
    target.Path = kvzls;
    target.ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  Other()->Execute("DELETE FROM " + table + " WHERE " + N("GDO_ID") + "=150", {});
  auto layer = Open(kvzls);
  auto check = [&](int32_t uid) {
    TGIS_Shape* s = layer->GetShape(uid);
    if (uid == 150 || uid > kShapes) {
      EXPECT_EQ(nullptr, s) << uid;
      EXPECT_TRUE(layer->GetField(uid, "N").IsEmptyOrNull()) << uid;
      return;
    }
    ASSERT_NE(nullptr, s) << uid;
    EXPECT_EQ(uid, s->getUid());
    EXPECT_DOUBLE_EQ(double(uid), s->GetPoint(0, 0).X) << uid;
    EXPECT_EQ(uid, layer->GetField(uid, "N").AsInteger()) << uid;
  };
  for (int32_t uid = 1; uid <= kShapes + 2; ++uid) check(uid);
  for (int32_t uid = kShapes + 2; uid >= 1; uid -= 7) check(uid);
  for (int32_t uid : {101, 100, 202, 1, 250, 99}) check(uid);
}

// Each blob another program may have stored reads in a walk as the
// geometry reader makes it of the blob: points and oriented points, which
// the walk reads straight into its point, exactly as with every blob
// through the reader, and so do the blobs it leaves to the reader (a text
// point, a point of NaN, one cut short, lines, polygons, a collection of
// points, a type the reader does not know, none); booleans and dates as
// the metadata describes them, in pages of every size and by uid.
TEST_P(LayerSqlGm, WalkReadsEachBlobAsTheGeometryReader) {
  if (GetParam().oldNaming || GetParam().dbx) GTEST_SKIP() << "the same rows on every set-up";
  const std::string table = Table("G");
  const std::string kvzls = Kvzls(table);
  {
    TGIS_LayerVector source;
    source.Open();
    source.AddField("N", gisFieldTypeNumber, 6, 0);
    source.AddField("B", gisFieldTypeBoolean, 1, 0);
    source.AddField("D", gisFieldTypeDate, 0, 0);
    source.AddField("T", gisFieldTypeString, 32, 0);
    for (int32_t i = 1; i <= 3; ++i) {
      TGIS_Shape* s = source.CreateShape(gisShapeTypePoint);
      s->Lock(gisLockInternal);
      s->AddPart();
      s->AddPoint({double(i) + 0.125, -double(i)});
      s->Unlock();
      source.SetField(s, "N", TGIS_Variant(i));
      source.SetField(s, "B", TGIS_Variant(i % 2 == 1));
      source.SetField(s, "D", TGIS_Variant::Date(40000.0 + i));
      source.SetField(s, "T", TGIS_Variant("t" + std::to_string(i)));
    }
    TGIS_LayerSqlGmAbstract target;
    target.Path = kvzls;
    target.ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  // Blobs made from the encoder's point: its 16 bytes of type, then X, Y
  // and what follows them.
  auto gdoOf = [](TGIS_ShapeType type, const std::vector<TGIS_Point>& points) {
    auto s = GisCreateShape(type, nullptr, {}, false, -1, nullptr);
    s->Lock(gisLockInternal);
    s->AddPart();
    for (const TGIS_Point& p : points) s->AddPoint(p);
    s->Unlock();
    const std::vector<uint8_t> g = GisExportToGDO(*s);
    return std::string(g.begin(), g.end());
  };
  const std::string point = gdoOf(gisShapeTypePoint, {{10.5, 20.25}});
  ASSERT_GE(point.size(), 32u);
  auto retyped = [&](uint8_t low, std::string tail = "", size_t keep = std::string::npos) {
    std::string b = point.substr(0, keep);
    b[0] = char(low);
    return b + tail;
  };
  auto nanPoint = [&] {
    std::string b = point;
    const double nan = std::nan("");
    std::memcpy(b.data() + 16, &nan, 8);
    return b;
  };
  std::string text;  // Z, rotation, 26 bytes, the format byte, the text and its alignment
  text.append(16, '\0');
  text.append(26, '\0');
  text += char(1);
  const uint32_t letters = 3;
  text.append(reinterpret_cast<const char*>(&letters), 4);
  text += "abc";
  text += char(0);
  const struct {
    const char* what;
    std::string blob;
  } cases[] = {
      {"point", point},
      {"point of X and Y alone", point.substr(0, 32)},
      {"point with bytes after it", point + std::string(9, '\7')},
      {"oriented point", retyped(0xC8, std::string(24, '\0'))},
      {"text point", retyped(0xC9, text)},
      {"point of NaN", nanPoint()},
      {"point cut short", point.substr(0, 28)},
      {"line", gdoOf(gisShapeTypeArc, {{1, 2}, {3, 4}, {5, 1}})},
      {"polygon", gdoOf(gisShapeTypePolygon, {{0, 0}, {4, 0}, {4, 4}, {0, 0}})},
      {"points", gdoOf(gisShapeTypeMultiPoint, {{7, 8}, {9, 10}})},
      {"unknown type", retyped(0x12)},
      {"no bytes", std::string()},
  };
  {
    auto other = Other();
    int32_t uid = 10;
    for (const auto& c : cases) {
      ++uid;
      other->Execute("INSERT INTO " + table + " (" + N("GDO_ID") + ", " + N("GEOMETRY") + ", " + N("N") + ", " +
                         N("T") + ") VALUES (?, ?, ?, ?)",
                     {cc::db::DbInt(uid), cc::db::DbBlob(c.blob), cc::db::DbInt(uid), cc::db::DbText(c.what)});
    }
  }
  auto shapeText = [](TGIS_LayerSqlGmAbstract& l, TGIS_Shape* s) {
    char b[160];
    std::snprintf(b, sizeof b, "%d kind %d parts %d%s words %d,%d |", s->getUid(), int32_t(s->getShapeType()),
                  s->GetNumParts(), s->getIsEmpty() ? " empty" : "", int32_t(s->AbstractWords[0]),
                  int32_t(s->AbstractWords[1]));
    std::string o = b;
    for (int32_t p = 0; p < s->GetNumParts(); ++p)
      for (int32_t i = 0; i < s->GetPartSize(p); ++i) {
        std::snprintf(b, sizeof b, " %a %a", s->GetPoint(p, i).X, s->GetPoint(p, i).Y);
        o += b;
      }
    const TGIS_Extent e = s->getExtent();
    std::snprintf(b, sizeof b, " box %a %a %a %a", e.XMin, e.YMin, e.XMax, e.YMax);
    o += b;
    for (const char* f : {"N", "B", "D", "T"}) {
      const TGIS_Variant v = l.GetField(s, f);
      o += std::string(" ") + f + "=" + std::to_string(int32_t(v.VarType())) + ":" + v.AsString();
    }
    return o;
  };
  std::vector<std::string> got[2];
  for (int32_t straight = 0; straight < 2; ++straight)
    for (int32_t page : {1, 3, 10000}) {
      SCOPED_TRACE(std::string(straight ? "points straight" : "every blob through the reader") + ", pages of " +
                   std::to_string(page));
      auto layer = Open(kvzls);
      ASSERT_TRUE(layer);
      layer->CursorGdoPoints = straight == 1;
      layer->CursorPageSize = page;
      std::vector<std::string> walked, byUid;
      for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
        walked.push_back(shapeText(*layer, layer->Shape()));
        // Words a caller set on the walk's shape are not the next shape's.
        layer->Shape()->AbstractWords[0] = layer->Shape()->AbstractWords[1] = 77;
      }
      for (int32_t uid = 1; uid <= 10 + int32_t(std::size(cases)); ++uid)
        if (TGIS_Shape* s = layer->GetShape(uid)) byUid.push_back(shapeText(*layer, s));
      if (got[straight].empty()) got[straight] = walked;
      EXPECT_EQ(got[straight], walked);
      EXPECT_EQ(walked, byUid);
    }
  EXPECT_EQ(got[0], got[1]);
  // What the reader makes of them, by the uid's place.
  const std::string& first = got[1].at(0);
  EXPECT_NE(std::string::npos, first.find("1 kind 2 parts 1 words 0,0 | 0x1.2p+0 -0x1p+0")) << first;
  EXPECT_NE(std::string::npos, first.find("N=3:1 B=2:True D=7:")) << first;
  EXPECT_NE(std::string::npos, got[1].at(1).find("B=2:False")) << got[1].at(1);
  std::map<std::string, std::string> byCase;
  for (const std::string& line : got[1]) {
    const size_t t = line.find(" T=8:");
    if (t != std::string::npos) byCase[line.substr(t + 5)] = line;
  }
  for (const char* what : {"point", "point of X and Y alone", "point with bytes after it", "oriented point", "text point"}) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(byCase.count(what));
    EXPECT_NE(std::string::npos, byCase[what].find(" kind 2 parts 1 words 0,0 | 0x1.5p+3 0x1.44p+4 box")) << byCase[what];
  }
  ASSERT_TRUE(byCase.count("points"));
  EXPECT_NE(std::string::npos, byCase["points"].find(" 0x1.cp+2 0x1p+3 0x1.2p+3 0x1.4p+3 box")) << byCase["points"];
  ASSERT_TRUE(byCase.count("line"));
  EXPECT_NE(std::string::npos, byCase["line"].find(" kind 4 parts 1 ")) << byCase["line"];
}

// Opening a connection file whose database file is not there fails and
// leaves no file behind.
TEST_P(LayerSqlGm, MissingDatabaseFileIsNotCreatedByOpening) {
  if (GetParam().engine != Engine::Sqlite || GetParam().oldNaming) GTEST_SKIP() << "a database file of its own";
  const std::string kvzls = Kvzls(Table("M"));
  TGIS_LayerSqlGmAbstract* made = nullptr;
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", kvzls);
  made = dynamic_cast<TGIS_LayerSqlGmAbstract*>(l.get());
  ASSERT_NE(nullptr, made);
  EXPECT_ANY_THROW(made->Open());
  EXPECT_FALSE(fs::exists(db()));
}

}  // namespace
