// The warehouse statements as the warehouse layout writes them, for each
// dialect and each naming of the metadata columns; and what the layer does
// with them when fields change and when a feature class is dropped,
// looked at with a plain SQLite connection as another program has.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/core/GisSqlDialect.h"
#include "engine/database/GisLayerSqlGm.h"
#include "engine/database/GisLayerSqlGmCommands.h"
#include "platform/dataaccess/DbSession.h"
#include "support/PgServer.h"
#include "support/SqlLayerFixture.h"

namespace {

namespace fs = std::filesystem;

// The statements that create, fill, look up and clean the metadata, as
// written (tokens unexpanded).
struct Written {
  // The number under which TGIS_GmCommandList holds the statement; Template and getCmd are both
  // looked up by it, and the gaps are statements this table does not check.
  int32_t index;
  // The statement with its <#NAME#> tokens and its %s and %d placeholders left in, exactly as
  // Template returns it.
  const char* text;
};
// Each entry is checked twice: raw against Template(index), and token-expanded against
// getCmd(index). For index 40, the old naming has no Table value, so it expands to "DELETE FROM
// [FieldLookup] WHERE [Table]='%s'". The current naming gives "... WHERE [FeatureName]='%s'". The
// printf placeholders stay as written in both.
const Written kWritten[] = {
      {0,
       "CREATE TABLE [GFeatures] ([<#FeatureName#>] <#VARCHAR#>(255) NOT NULL, [GeometryType] <#INTEGER#> "
       "NULL, [PrimaryGeometryFieldName] <#VARCHAR#>(255) NULL, [<#FeatureDescription#>] <#VARCHAR#>(255) "
       "NULL, CONSTRAINT PK_GFeatures PRIMARY KEY ([<#FeatureName#>]) )"},
      {1,
       "CREATE TABLE [GeometryProperties] ([IndexID] <#INTEGER#> NOT NULL, [PrimaryGeometryFlag] <#BIT#> "
       "NULL, [GeometryType] <#INTEGER#> NULL, [GCoordSystemGUID] <#VARCHAR#>(39) NULL, "
       "[<#FieldDescription#>] <#VARCHAR#>(255) NULL, CONSTRAINT PK_GeometryProperties PRIMARY KEY "
       "([IndexID]) )"},
      {2,
       "CREATE TABLE [AttributeProperties] ([IndexID] <#INTEGER#> NOT NULL, [<#IsKeyField#>] <#BIT#> NULL, "
       "[<#FieldDescription#>] <#VARCHAR#>(255) NULL, [<#FieldFormat#>] <#VARCHAR#>(255) NULL, "
       "[<#FieldType#>] <#SMALLINT#> NULL, [<#IsFieldDisplayable#>] <#BIT#> NULL, [<#FieldPrecision#>] "
       "<#SMALLINT#> NULL,  CONSTRAINT PK_AttributeProperties PRIMARY KEY ([IndexID]) )"},
      {3,
       "CREATE TABLE [FieldLookup] ([IndexID] <#COUNTER#> NOT NULL, [<#Table#>] <#VARCHAR#>(255) NOT NULL, "
       "[<#FieldName#>] <#VARCHAR#>(255) NOT NULL, CONSTRAINT PK_FieldLookup PRIMARY KEY ([IndexID]) )"},
      {6,
       "CREATE TABLE [GAliasTable] ([TableType] <#VARCHAR#>(255) NOT NULL, [TableName] <#VARCHAR#>(255) NOT "
       "NULL, CONSTRAINT PK_GAliasTable PRIMARY KEY ([TableType]) )"},
      {7,
       "CREATE TABLE [GParameters] ([GPARAMETER] <#VARCHAR#>(255) NOT NULL, [GVALUE] <#VARCHAR#>(255) NOT "
       "NULL, CONSTRAINT PK_GParameters PRIMARY KEY ([GPARAMETER]) )"},
      {8,
       "CREATE TABLE [GFieldMapping] ([TABLE_NAME] <#VARCHAR#>(255) NOT NULL, [COLUMN_NAME] "
       "<#VARCHAR#>(255) NOT NULL, [DATA_TYPE] <#INTEGER#> NULL, [DATA_SUBTYPE] <#INTEGER#> NULL, [CSGUID] "
       "<#VARCHAR#>(39) NULL, [AUTOINCREMENT] <#BIT#> NULL, CONSTRAINT PK_GFieldMapping PRIMARY KEY "
       "([TABLE_NAME], [COLUMN_NAME]) )"},
      {9,
       "CREATE TABLE [ModificationLog] ([ModificationNumber] <#COUNTER#> NOT NULL, [Type] <#BYTE#> NULL, "
       "[ModifiedTableID] <#INTEGER#> NULL, [KeyValue1] <#VARCHAR#>(255) NULL, [KeyValue2] <#VARCHAR#>(255) "
       "NULL, [KeyValue3] <#VARCHAR#>(255) NULL, [KeyValue4] <#VARCHAR#>(255) NULL, [KeyValue5] "
       "<#VARCHAR#>(255) NULL, [KeyValue6] <#VARCHAR#>(255) NULL, [KeyValue7] <#VARCHAR#>(255) NULL, "
       "[KeyValue8] <#VARCHAR#>(255) NULL, [KeyValue9] <#VARCHAR#>(255) NULL, [KeyValue10] <#VARCHAR#>(255) "
       "NULL, [SESSIONID] <#INTEGER#> NULL, CONSTRAINT PK_ModificationLog PRIMARY KEY "
       "([ModificationNumber]) )"},
      {10,
       "CREATE TABLE [ModifiedTables] ([ModifiedTableID] <#COUNTER#> NOT NULL, [TableName] <#VARCHAR#>(255) "
       "NULL, [KeyField1] <#VARCHAR#>(255) NULL, [KeyField2] <#VARCHAR#>(255) NULL, [KeyField3] "
       "<#VARCHAR#>(255) NULL, [KeyField4] <#VARCHAR#>(255) NULL, [KeyField5] <#VARCHAR#>(255) NULL, "
       "[KeyField6] <#VARCHAR#>(255) NULL, [KeyField7] <#VARCHAR#>(255) NULL, [KeyField8] <#VARCHAR#>(255) "
       "NULL, [KeyField9] <#VARCHAR#>(255) NULL, [KeyField10] <#VARCHAR#>(255) NULL,CONSTRAINT "
       "PK_ModifiedTables PRIMARY KEY ([ModifiedTableID]) )"},
      {11,
       "CREATE TABLE [GSQLOperatorTable] ([Operator] <#VARCHAR#>(32) NULL, [OperatorClass] <#VARCHAR#>(100) "
       "NULL, [Description] <#TEXT#> NULL )"},
      {12,
       "CREATE TABLE [GADOIndexColumns]([OBJECT_NAME] <#VARCHAR#> (255) NOT NULL, [INDEX_NAME] <#VARCHAR#> "
       "(255) NOT NULL, [INDEX_TYPE] <#VARCHAR#> (2) NULL, [COLUMN_NAME] <#VARCHAR#> (255) NOT NULL, "
       "[COLUMN_POSITION] <#INTEGER#> NULL)"},
      {13,
       "ALTER TABLE [GADOIndexColumns] WITH NOCHECK ADD CONSTRAINT PK_GADOIndexColumns PRIMARY KEY "
       "CLUSTERED([OBJECT_NAME],[INDEX_NAME],[COLUMN_NAME])"},
      {22,
       "SELECT * FROM [<#GFeatures#>] WHERE [<#FeatureName#>]='%s' AND [<#GeometryType#>]<>-1"},
      {23,
       "SELECT * FROM [<#GeometryProperties#>] <#GP#>, [<#FieldLookup#>] <#FL#> WHERE "
       "<#FL#>.[<#Table#>]='%s' AND <#FL#>.[<#IndexID#>]=<#GP#>.[<#IndexID#>]"},
      {24,
       "SELECT * FROM [<#AttributeProperties#>] <#AP#>, [<#FieldLookup#>] <#FL#> WHERE "
       "<#FL#>.[<#Table#>]='%s' AND <#FL#>.[<#IndexID#>]=<#AP#>.[<#IndexID#>]"},
      {26,
       "SELECT [<#FieldName#>] FROM [<#AttributeProperties#>] <#AP#>, [<#FieldLookup#>] <#FL#> WHERE "
       "<#FL#>.[<#Table#>]='%s' AND (<#AP#>.[<#IsKeyField#>]=%d OR <#AP#>.[<#FieldDescription#>] LIKE "
       "'Primary Key') AND <#FL#>.[<#IndexID#>]=<#AP#>.[<#IndexID#>]"},
      {27,
       "SELECT [<#FieldName#>], [<#GeometryType#>], [GCoordSystemGUID] FROM [<#GeometryProperties#>] "
       "<#GP#>, [<#FieldLookup#>] <#FL#> WHERE <#FL#>.[<#Table#>]='%s' AND "
       "<#FL#>.[<#IndexID#>]=<#GP#>.[<#IndexID#>]"},
      {36,
       "SELECT CSGUID FROM GCoordSystem WHERE CSGUID ='%s'"},
      {38,
       "DELETE FROM [GeometryProperties] WHERE [IndexID] in (  SELECT [IndexID] FROM [FieldLookup]  WHERE "
       "[<#Table#>]='%s')"},
      {39,
       "DELETE FROM [AttributeProperties] WHERE [IndexID] in (  SELECT [IndexID] FROM [FieldLookup]  WHERE "
       "[<#Table#>]='%s')"},
      {40,
       "DELETE FROM [FieldLookup] WHERE [<#Table#>]='%s'"},
      {41,
       "DELETE FROM [GFeatures] WHERE [<#FeatureName#>]='%s'"},
      {42,
       "DELETE FROM [GeometryProperties] WHERE [IndexID] in (  SELECT [IndexID] FROM [FieldLookup]  WHERE "
       "([<#Table#>]     ='%s')  AND ([<#FieldName#>] ='%s') )"},
      {43,
       "DELETE FROM [AttributeProperties] WHERE [IndexID] in (  SELECT [IndexID] FROM [FieldLookup]  WHERE "
       "([<#Table#>]     ='%s')  AND ([<#FieldName#>] ='%s') )"},
      {44,
       "DELETE FROM [FieldLookup] WHERE ([<#Table#>] ='%s') AND ([<#FieldName#>]   ='%s')"},
      {45,
       "DELETE FROM [GFieldMapping] WHERE ([TABLE_NAME]  ='%s')"},
      {46,
       "UPDATE [GFeatures] SET [GeometryType]=%d WHERE [<#FeatureName#>]='%s'"},
      {54,
       "INSERT INTO [GeometryProperties] ([IndexID], [PrimaryGeometryFlag], [GeometryType], "
       "[GCoordSystemGUID], [<#FieldDescription#>]) SELECT [IndexID],%d,%d,'%s',''  FROM [FieldLookup]   "
       "WHERE ([FieldLookup].[<#Table#>]     ='%s')  AND ([FieldLookup].[<#FieldName#>] ='%s')"},
      {55,
       "INSERT INTO [AttributeProperties] "
       "([IndexID],[<#IsKeyField#>],[<#FieldDescription#>],[<#FieldFormat#>], "
       "[<#FieldType#>],[<#IsFieldDisplayable#>],[<#FieldPrecision#>]) SELECT [IndexID],%d,'','%s',%d,%d,%d "
       " FROM [FieldLookup]   WHERE ([FieldLookup].[<#Table#>]     ='%s')  AND "
       "([FieldLookup].[<#FieldName#>] ='%s')"},
      {56,
       "INSERT INTO [FieldLookup] ([<#Table#>],[<#FieldName#>]) VALUES('%s','%s')"},
      {57,
       "INSERT INTO [GFeatures] ([<#FeatureName#>],[GeometryType],  "
       "[PrimaryGeometryFieldName],[<#FeatureDescription#>]) VALUES('%s',%d,'%s','')"},
      {59,
       "INSERT INTO [GFieldMapping] ([TABLE_NAME],[COLUMN_NAME],[DATA_TYPE],  "
       "[DATA_SUBTYPE],[CSGUID],[AUTOINCREMENT]) VALUES('%s','%s',%s,%s,%s,%s)"},
      {63,
       "ALTER TABLE %s <#DROP COLUMN#> [%s]"},
      {64,
       "ALTER TABLE %s ADD [%s] <#VARCHAR#>(%d)"},
      {65,
       "ALTER TABLE %s <#ALTER#> [%s] <#VARCHAR_LEN#> <#VARCHAR#>(%d)"},
      {66,
       "ALTER TABLE %s ADD [%s] <#DATE#>"},
      {67,
       "ALTER TABLE %s ADD [%s] <#BIT#>"},
      {68,
       "ALTER TABLE %s ADD [%s] <#INTEGER#>"},
      {69,
       "ALTER TABLE %s ADD %s <#BIGINT#>"},
      {70,
       "ALTER TABLE %s ADD [%s] <#DOUBLE#>"},
      {81,
       "<#FieldName#>"},
      {82,
       "<#Table#>"},
};

// The token values of each dialect and naming, written out independently
// of the dialect tables and naming lines of the engine.
std::map<std::string, std::string> TokenValues(bool mssql, bool current) {
  // Keys are bare token names without the <# and #> marks, since Expand strips those before the
  // lookup.
  std::map<std::string, std::string> v;
  // MSSQL and Access differ in type names and in BIGINT, which Access writes as DOUBLE; index 69
  // therefore adds a DOUBLE column on Access.
  if (mssql)
    v = {{"VARCHAR", "NVARCHAR"}, {"COUNTER", "INTEGER IDENTITY(1,1)"}, {"BLOB", "IMAGE"},
         {"BYTE", "SMALLINT"},    {"DOUBLE", "DOUBLE PRECISION"},       {"DATE", "DATETIME"},
         {"BIGINT", "BIGINT"}};
  else
    v = {{"VARCHAR", "VARCHAR"}, {"COUNTER", "COUNTER"}, {"BLOB", "LONGBINARY"}, {"BYTE", "BYTE"},
         {"DOUBLE", "DOUBLE"},   {"DATE", "DATE"},       {"BIGINT", "DOUBLE"}};
  // These entries are shared by every dialect and naming.
  v["ALTER"] = "ALTER COLUMN";
  // Empty, so index 65 on Access expands to "ALTER TABLE %s ALTER COLUMN [%s]  VARCHAR(%d)", with
  // two spaces where the token stood.
  v["VARCHAR_LEN"] = "";
  v["AS"] = "AS";
  v["MAX_NAMELENGTH"] = "32";
  // The current naming changes only Table; FieldName, FeatureName and the rest have no entry, so
  // Expand writes the token's own name in their place.
  if (current) {
    v["Table"] = "FeatureName";
  } else {
    // The old naming gives FeatureDescription and FieldDescription the same value, "Description".
    v["FeatureName"] = "Name";
    v["FieldName"] = "Field";
    v["IsKeyField"] = "Key";
    v["FeatureDescription"] = "Description";
    v["FieldDescription"] = "Description";
    v["FieldFormat"] = "Format";
    v["FieldType"] = "Type";
    v["IsFieldDisplayable"] = "Displayable";
    v["FieldPrecision"] = "Precision";
  }
  return v;
}

// Copies the text, replacing each <#name#> with its value, or with the bare name when the map has
// none. For MSSQL, "[<#FieldName#>] <#VARCHAR#>(255)" becomes "[FieldName] NVARCHAR(255)".
std::string Expand(const std::string& text, const std::map<std::string, std::string>& values) {
  std::string out;
  // The index only moves past a whole token, so the loop ends on the break or when a token closes
  // at the very end of the text.
  for (size_t i = 0; i < text.size();) {
    const size_t open = text.find("<#", i);
    if (open == std::string::npos) {
      out += text.substr(i);
      break;
    }
    // The search for the closing mark starts after the opening one, so the "#" of "<#" is never
    // taken as part of "#>".
    const size_t close = text.find("#>", open + 2);
    out += text.substr(i, open - i);
    const std::string name = text.substr(open + 2, close - open - 2);
    const auto it = values.find(name);
    // This fallback is what keeps column names such as FieldName unchanged under the current
    // naming.
    out += it == values.end() ? name : it->second;
    i = close + 2;
  }
  return out;
}

// Builds the engine's command list from its dialect lines plus its naming lines, and compares
// every listed statement with an expansion from the independent token table.
TEST(GmMetadataStatements, EqualTheWrittenTextForEachDialectAndNaming) {
  struct Case {
    const char* dialect;
    bool current;
  };
  // The old naming only comes with the Access dialect (an MSSQL warehouse
  // of the old naming is read through the Access dialect's table).
  for (const Case c : {Case{"MSSQL", true}, Case{"MSJET", true}, Case{"MSJET", false}}) {
    // The naming lines are appended after the dialect lines, so a single list carries both token
    // sets into prepareCommandList.
    TGIS_Strings list = GisGmDialectLines(GetSQLDialect(c.dialect));
    const TGIS_Strings naming = GisGmNamingLines(c.current);
    list.insert(list.end(), naming.begin(), naming.end());
    TGIS_GmCommandList cmds;
    cmds.prepareCommandList({}, list);
    // The expected values come from TokenValues, not from the engine, so a wrong dialect or naming
    // line in the engine shows up as a difference.
    const auto values = TokenValues(std::string(c.dialect) == "MSSQL", c.current);
    for (const Written& w : kWritten) {
      // Names the dialect, naming and index, so a failure points at one statement of one case.
      SCOPED_TRACE(std::string(c.dialect) + (c.current ? " current " : " old ") + std::to_string(w.index));
      // The raw template does not depend on the case and must match in all three.
      EXPECT_EQ(w.text, TGIS_GmCommandList::Template(w.index));
      EXPECT_EQ(Expand(w.text, values), cmds.getCmd(w.index));
    }
  }
}

// ------------------------------------------------------------ on SQLite

struct Setup {
  // The dialect name, written into the Dialect line of the layer file.
  const char* dialect;
  // When true, the layer file carries "Version=Old", and the metadata columns use the old names
  // such as [Table] and [Field].
  bool oldNaming;
};

// Joins the dialect and an "Old" suffix; for example, {"MSJET", true} gives "MSJETOld". The result
// names both the test instance and its temporary folder.
std::string SetupName(const testing::TestParamInfo<Setup>& i) {
  return std::string(i.param.dialect) + (i.param.oldNaming ? "Old" : "");
}

// Each test gets its own folder holding a SQLite warehouse, changes it through the layer, and then
// reads it back through a separate SQLite session.
class GmWarehouseChanges : public testing::TestWithParam<Setup> {
protected:
  void SetUp() override {
    // The process id, setup name and test name keep parallel runs and the three setups from
    // sharing a warehouse file.
    dir_ = test_support::TestTempRoot() /
           ("cc-gmc-" + std::to_string(::getpid()) + "-" + SetupName({GetParam(), 0}) + "-" +
            test_support::SafeTestName());
    // Clears anything left from an earlier run before the folder is created again.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  bool mssql() const { return std::string(GetParam().dialect) == "MSSQL"; }
  bool old() const { return GetParam().oldNaming; }
  // Metadata column names depend on the naming, so every query the fixture builds goes through
  // these helpers.
  std::string tableCol() const { return old() ? "[Table]" : "[FeatureName]"; }
  std::string fieldCol() const { return old() ? "[Field]" : "[FieldName]"; }

  // Writes the layer file for one class and returns its path; the tests read the warehouse it
  // names as warehouse.mdb inside dir_.
  std::string Kvzls(const std::string& table) const {
    const std::string path = (dir_ / (table + ".kvzls")).string();
    std::ofstream f(path);
    f << "[RodadUVO Layer]\nStorage=Geomedia\nLayer=" << table << "\nDialect=" << GetParam().dialect << "\n"
      << (old() ? "Version=Old\n" : "") << "ADO=Provider=SQLite;Data Source=warehouse.mdb\n";
    return path;
  }
  // Creates the class in the warehouse through the builder, then returns the layer file path for
  // Open.
  std::string Build(const std::string& table, TGIS_ShapeType type = gisShapeTypePolygon) const {
    const std::string kvzls = Kvzls(table);
    TGIS_LayerSqlGmAdo b;
    b.Build(kvzls, GisWholeWorld(), type);
    return kvzls;
  }
  // The caller owns the opened layer; resetting the pointer closes it before the tests reopen it
  // or count rows.
  std::unique_ptr<TGIS_LayerSqlGmAbstract> Open(const std::string& kvzls) const {
    auto layer = std::make_unique<TGIS_LayerSqlGmAdo>();
    layer->Path = kvzls;
    layer->Open();
    return layer;
  }
  // A new session on the warehouse file for each call, separate from the layer's own connection.
  std::unique_ptr<cc::db::DbSession> Other() const {
    return cc::db::OpenSqliteSession((dir_ / "warehouse.mdb").string(), false);
  }
  // The FieldLookup names of a class, in the order they were added.
  std::vector<std::string> Fields(const std::string& table) const {
    std::vector<std::string> out;
    // Ordering by IndexID gives the order in which the FieldLookup rows were inserted.
    for (const auto& r : Other()
                             ->Query("SELECT " + fieldCol() + " FROM [FieldLookup] WHERE " + tableCol() + "='" +
                                     table + "' ORDER BY [IndexID]")
                             .Rows)
      out.push_back(r[0].Text);
    return out;
  }
  // The columns of a table and their declared types, "NAME TYPE".
  std::vector<std::string> Columns(const std::string& table) const {
    std::vector<std::string> out;
    for (const auto& r : Other()->Query("PRAGMA table_info(" + table + ")").Rows)
      out.push_back(r[1].Text + " " + r[2].Text);
    return out;
  }

  fs::path dir_;
};

// MSSQL with current naming, Access with current naming, and Access with old naming; the same
// three cases as the statement test.
const Setup kSetups[] = {{"MSSQL", false}, {"MSJET", false}, {"MSJET", true}};

// New fields: a column by field type and its metadata (FieldType,
// FieldFormat, FieldPrecision); a name another column already holds is
// tried with 00, 01 ... after it, cut by two characters first when it is
// already as long as a name may be.
TEST_P(GmWarehouseChanges, FieldColumnsNamesAndMetadata) {
  const std::string table = "CHANGES";
  const std::string kvzls = Build(table);
  auto layer = Open(kvzls);
  // Thirty-two characters, matching MAX_NAMELENGTH, so no suffix fits without first cutting the
  // name.
  const std::string long32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_ABCDE";
  ASSERT_EQ(32u, long32.size());
  // Columns the layer does not know of, added by another program.
  {
    // The outside session closes at the end of this block, before the layer makes its own changes.
    auto other = Other();
    // TAKEN and TAKEN00 are both occupied, so the layer's TAKEN must go to TAKEN01; long32 is
    // occupied too, so its copy must be renamed.
    for (const std::string& c : {std::string("TAKEN"), std::string("TAKEN00"), long32})
      other->Execute("ALTER TABLE " + table + " ADD [" + c + "] VARCHAR(5)");
  }
  // Width 8 maps to BIGINT on MSSQL and DOUBLE on Access, while width 6 maps to INTEGER; a field
  // with decimals, and a float, map to the double type.
  layer->AddField("BIG", gisFieldTypeNumber, 8, 0);
  layer->AddField("SMALL", gisFieldTypeNumber, 6, 0);
  layer->AddField("DEC", gisFieldTypeNumber, 10, 2);
  layer->AddField("FLT", gisFieldTypeFloat, 0, 0);
  layer->AddField("NOTE", gisFieldTypeString, 10, 0);
  layer->AddField("TAKEN", gisFieldTypeString, 10, 0);
  layer->AddField(long32, gisFieldTypeString, 10, 0);
  // The new columns and metadata rows are written only at this save.
  layer->SaveData();

  // Two characters are cut from 32 before "00" is appended: "ABCDEFGHIJKLMNOPQRSTUVWXYZ_ABC00",
  // still 32 long.
  const std::string cut = long32.substr(0, 30) + "00";
  // The builder's own fields come first: GDO_ID and GEOMETRY, plus GEOMETRY_SK on Access.
  std::vector<std::string> want = {"GDO_ID", "GEOMETRY"};
  if (!mssql()) want.push_back("GEOMETRY_SK");
  for (const std::string& n : {std::string("BIG"), std::string("SMALL"), std::string("DEC"), std::string("FLT"),
                               std::string("NOTE"), std::string("TAKEN01"), cut})
    want.push_back(n);
  // FieldLookup holds the names actually stored, not the names passed to AddField.
  EXPECT_EQ(want, Fields(table));

  const std::vector<std::string> columns = Columns(table);
  const std::string dbl = mssql() ? "DOUBLE PRECISION" : "DOUBLE";
  // Each expected column must appear exactly once, so a duplicate column fails the test as surely
  // as a missing one.
  for (const std::string& c : {"BIG " + std::string(mssql() ? "BIGINT" : "DOUBLE"), std::string("SMALL INTEGER"),
                               "DEC " + dbl, "FLT " + dbl, "NOTE " + std::string(mssql() ? "NVARCHAR(10)" : "VARCHAR(10)"),
                               "TAKEN01 " + std::string(mssql() ? "NVARCHAR(10)" : "VARCHAR(10)")})
    EXPECT_EQ(1, std::count(columns.begin(), columns.end(), c)) << c;

  // The selected columns, in order: key flag, field type, format, precision and displayable flag.
  const std::string ap = old() ? "AP.[Key], AP.[Type], AP.[Format], AP.[Precision], AP.[Displayable]"
                               : "AP.[IsKeyField], AP.[FieldType], AP.[FieldFormat], AP.[FieldPrecision], "
                                 "AP.[IsFieldDisplayable]";
  const auto meta = Other()->Query("SELECT FL." + fieldCol() + ", " + ap +
                                   " FROM [AttributeProperties] AP, [FieldLookup] FL WHERE FL.[IndexID]=AP.[IndexID] "
                                   "AND FL." + tableCol() + "='" + table + "' ORDER BY FL.[IndexID]");
  std::vector<std::string> got;
  for (const auto& r : meta.Rows)
    got.push_back(r[0].Text + " " + std::to_string(r[1].Int) + " " + std::to_string(r[2].Int) + " " + r[3].Text +
                  " " + std::to_string(r[4].Int) + " " + std::to_string(r[5].Int));
  // A true flag reads back as 1 on MSSQL and as -1 on Access.
  const std::string yes = mssql() ? "1" : "-1";
  // GDO_ID is the only field marked as key; it is a number of type 4 with the General Number
  // format.
  std::vector<std::string> wantMeta = {"GDO_ID " + yes + " 4 General Number 0 " + yes};
  // GEOMETRY_SK is text (type 10), with no format and not displayable.
  if (!mssql()) wantMeta.push_back("GEOMETRY_SK 0 10  0 0");
  // Whole numbers get type 4 with precision 0, decimals and floats get type 7 with precision 6,
  // and text gets type 10 with no format. Renamed fields carry their stored names.
  for (const std::string& m : {"BIG 0 4 General Number 0 " + yes, "SMALL 0 4 General Number 0 " + yes,
                               "DEC 0 7 General Number 6 " + yes, "FLT 0 7 General Number 6 " + yes,
                               "NOTE 0 10  0 " + yes, "TAKEN01 0 10  0 " + yes, cut + " 0 10  0 " + yes})
    wantMeta.push_back(m);
  EXPECT_EQ(wantMeta, got);
}

// A stored field given a new name keeps its column and its metadata under
// the stored name, and its values go on being written to that column.
TEST_P(GmWarehouseChanges, RenamedStoredFieldKeepsItsColumn) {
  const std::string table = "RENAMED";
  const std::string kvzls = Build(table);
  auto layer = Open(kvzls);
  layer->AddField("NOTE", gisFieldTypeString, 10, 0);
  layer->SaveData();
  // Snapshot of the metadata and columns before the rename, to compare against after the save.
  const std::vector<std::string> fields = Fields(table), columns = Columns(table);
  layer.reset();
  // Reopening makes NOTE a field already stored in the warehouse, not one still waiting to be
  // added.
  layer = Open(kvzls);
  ASSERT_GE(layer->FindField("NOTE"), 0);
  TGIS_Shape* s = layer->CreateShape(gisShapeTypePolygon);
  // The geometry is edited between Lock and Unlock.
  s->Lock(gisLockInternal);
  s->AddPart();
  // The ring closes by repeating its first point.
  for (TGIS_Point p : {TGIS_Point{0, 0}, TGIS_Point{0, 1}, TGIS_Point{1, 1}, TGIS_Point{0, 0}}) s->AddPoint(p);
  s->Unlock();
  // The shape's uid is the GDO_ID value the outside query filters on.
  const int32_t uid = s->getUid();
  // The width stays at 10, so only the name changes.
  layer->RenameField("NOTE", "REMARK", 10, 0);
  // The value is set through the new name, but it must land in the old column.
  layer->SetField(s, "REMARK", TGIS_Variant(std::string("kept")));
  layer->SaveData();
  // Neither FieldLookup nor the table columns may change after the rename.
  EXPECT_EQ(fields, Fields(table));
  EXPECT_EQ(columns, Columns(table));
  const auto v = Other()->Query("SELECT [NOTE] FROM " + table + " WHERE [GDO_ID]=" + std::to_string(uid));
  ASSERT_EQ(1u, v.Rows.size());
  EXPECT_EQ("kept", v.Rows[0][0].Text);
  layer.reset();
  // After reopening, the field appears under the stored name again; the new name was never
  // written.
  layer = Open(kvzls);
  EXPECT_GE(layer->FindField("NOTE"), 0);
  EXPECT_LT(layer->FindField("REMARK"), 0);
}

// A new field the warehouse adds under another name (its own is taken)
// keeps the values set on it before the save.
TEST_P(GmWarehouseChanges, FieldAddedUnderAnotherNameKeepsItsValues) {
  const std::string table = "KEPTVALUES";
  const std::string kvzls = Build(table);
  auto layer = Open(kvzls);
  // The column exists before AddField, so the layer's TAKEN is stored as TAKEN00.
  Other()->Execute("ALTER TABLE " + table + " ADD [TAKEN] VARCHAR(5)");
  layer->AddField("TAKEN", gisFieldTypeString, 10, 0);
  TGIS_Shape* s = layer->CreateShape(gisShapeTypePolygon);
  s->Lock(gisLockInternal);
  s->AddPart();
  for (TGIS_Point p : {TGIS_Point{0, 0}, TGIS_Point{0, 1}, TGIS_Point{1, 1}, TGIS_Point{0, 0}}) s->AddPoint(p);
  s->Unlock();
  const int32_t uid = s->getUid();
  // The value is set under the requested name before the save that gives the field its real
  // column.
  layer->SetField(s, "TAKEN", TGIS_Variant(std::string("value")));
  layer->SaveData();
  // The value must be in TAKEN00, and the outside column TAKEN must be left without it.
  const auto v = Other()->Query("SELECT [TAKEN00], [TAKEN] FROM " + table + " WHERE [GDO_ID]=" + std::to_string(uid));
  ASSERT_EQ(1u, v.Rows.size());
  EXPECT_EQ("value", v.Rows[0][0].Text);
  EXPECT_TRUE(v.Rows[0][1].Text.empty());
}

// Dropping a class removes its table and every metadata row of it (the
// field properties kept for Access classes included) and leaves the other
// class of the warehouse as it was.
TEST_P(GmWarehouseChanges, DropRemovesTheClassAndItsMetadataOnly) {
  // KEEP is a line class, while GONE is built as polygons, so the two classes differ in kind.
  Build("KEEP", gisShapeTypeArc);
  auto other = Other();
  // Reads the first column of the first row; every query passed to it here is a COUNT(*).
  auto count = [&](const std::string& sql) { return other->Query(sql).Rows[0][0].Int; };
  // The field properties sit in GFieldMapping on MSSQL and in GFieldProperties, keyed by
  // FeatureName, on Access.
  const std::string props = mssql() ? "[GFieldMapping] WHERE [TABLE_NAME]" : "[GFieldProperties] WHERE [FeatureName]";
  // The class name column of GFeatures follows the naming.
  const std::string feature = old() ? "[Name]" : "[FeatureName]";
  struct Counts {
    int64_t lookup, attributes, geometries, features, properties;
    bool operator==(const Counts&) const = default;
  };
  // Counts a class's rows in FieldLookup, AttributeProperties, GeometryProperties, GFeatures and
  // the property table; the two property tables are joined through FieldLookup's IndexID.
  auto counts = [&](const std::string& t) {
    const std::string of = " WHERE [IndexID] IN (SELECT [IndexID] FROM [FieldLookup] WHERE " + tableCol() + "='" + t + "')";
    return Counts{count("SELECT COUNT(*) FROM [FieldLookup] WHERE " + tableCol() + "='" + t + "'"),
                  count("SELECT COUNT(*) FROM [AttributeProperties]" + of),
                  count("SELECT COUNT(*) FROM [GeometryProperties]" + of),
                  count("SELECT COUNT(*) FROM [GFeatures] WHERE " + feature + "='" + t + "'"),
                  count("SELECT COUNT(*) FROM " + props + "='" + t + "'")};
  };
  // The baseline for KEEP, compared again after GONE is dropped.
  const Counts kept = counts("KEEP");
  EXPECT_EQ(1, kept.features);
  EXPECT_LT(0, kept.properties);
  // Totals across all classes; once GONE is dropped, they must be back at their values from before
  // GONE was built.
  const int64_t attributesAll = count("SELECT COUNT(*) FROM [AttributeProperties]");
  const int64_t geometriesAll = count("SELECT COUNT(*) FROM [GeometryProperties]");

  const std::string kvzls = Build("GONE");
  EXPECT_EQ(kept, counts("GONE"));  // the same rows for a class of another kind
  auto layer = Open(kvzls);
  // Drops the open class's table and its metadata.
  layer->macroTableDrop();
  // The layer is closed before the outside session counts what is left.
  layer.reset();
  // No row of GONE may remain in any of the five places.
  EXPECT_EQ((Counts{0, 0, 0, 0, 0}), counts("GONE"));
  // The table itself must be gone from sqlite_master.
  EXPECT_EQ(0, count("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='GONE'"));
  EXPECT_EQ(kept, counts("KEEP"));
  EXPECT_EQ(attributesAll, count("SELECT COUNT(*) FROM [AttributeProperties]"));
  EXPECT_EQ(geometriesAll, count("SELECT COUNT(*) FROM [GeometryProperties]"));
  // KEEP must still open as a line class, so its GFeatures row survived untouched.
  EXPECT_EQ(gisShapeTypeArc, Open(Kvzls("KEEP"))->getDefaultShapeType());
}

// A stored text field given a greater width widens its column (on an
// engine that can); a text of width 1999 is never widened.
TEST(GmWarehouseWidening, StoredTextColumnWidensToTheNewWidth) {
  test_support::PgServer* pg = nullptr;
  // Skips the test when no PostgreSQL server is available.
  CC_PG_SERVER_OR_SKIP(pg);
  // The folder is named by process id only, so it is shared by this test's runs within one
  // process.
  const fs::path dir = test_support::TestTempRoot() / ("cc-gmw-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string table = "GMC_WIDEN";
  const std::string kvzls = (dir / "widen.kvzls").string();
  {
    std::ofstream f(kvzls);
    // The file names a PostgreSQL connection but the Access dialect, so the statements take Access
    // token values.
    f << "[RodadUVO Layer]\nStorage=Geomedia\nLayer=" << table << "\nDialect=MSJET\nDriverName=PostgreSQL\nHostName="
      << pg->Host() << "\nPort=" << pg->Port() << "\nDatabase=" << pg->Database() << "\nUser_Name=" << pg->User()
      << "\n";
  }
  // Returns the declared width of a column in gmc_widen, or -1 when no such column exists; table
  // and column names are looked up in lower case.
  auto width = [&](const std::string& column) {
    auto other = cc::db::OpenPostgresSession(
        {{"host", pg->Host()}, {"port", std::to_string(pg->Port())}, {"dbname", pg->Database()}, {"user", pg->User()}});
    const auto r = other->Query("SELECT character_maximum_length FROM information_schema.columns WHERE "
                                "table_name='gmc_widen' AND column_name='" + column + "'");
    return r.Rows.empty() ? int64_t(-1) : r.Rows[0][0].Int;
  };
  {
    // The builder lives only in this block, so the layer opened next starts from the built
    // warehouse.
    TGIS_LayerSqlGmDbx b;
    b.Build(kvzls, GisWholeWorld(), gisShapeTypePoint);
  }
  {
    TGIS_LayerSqlGmDbx layer;
    layer.Path = kvzls;
    layer.Open();
    layer.AddField("NOTE", gisFieldTypeString, 10, 0);
    // A width of 1999 is the one that must never widen.
    layer.AddField("MEMO", gisFieldTypeString, 1999, 0);
    layer.SaveData();
  }
  ASSERT_EQ(10, width("note"));
  ASSERT_EQ(1999, width("memo"));
  {
    TGIS_LayerSqlGmDbx layer;
    layer.Path = kvzls;
    layer.Open();
    // Keeping the name and raising the width to 20 should alter the stored column.
    layer.RenameField("NOTE", "NOTE", 20, 0);
    // The requested 3000 must leave the column at 1999.
    layer.RenameField("MEMO", "MEMO", 3000, 0);
    layer.SaveData();
  }
  EXPECT_EQ(20, width("note"));
  EXPECT_EQ(1999, width("memo"));
  fs::remove_all(dir);
}

// Runs the fixture once per setup, with names such as
// Sqlite/GmWarehouseChanges.FieldColumnsNamesAndMetadata/MSJETOld.
INSTANTIATE_TEST_SUITE_P(Sqlite, GmWarehouseChanges, testing::ValuesIn(kSetups), SetupName);

}  // namespace
