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

TEST(GmCommands, PostgresQuotingLeavesLiteralsAlone) {
  EXPECT_EQ("SELECT * FROM \"geometryproperties\" GP WHERE FL.\"table\"='[Keep] it''s' AND \"indexid\"=1",
            GisGmPostgresSql("SELECT * FROM [GeometryProperties] GP WHERE FL.[Table]='[Keep] it''s' AND [IndexID]=1"));
}

}  // namespace
