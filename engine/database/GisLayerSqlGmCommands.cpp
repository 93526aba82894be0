// The warehouse statements, fixed rows and type codes.
#include "engine/database/GisLayerSqlGmCommands.h"

#include <charconv>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisSqlDialect.h"
#include "engine/database/GisSqlCommands.h"

namespace {

// A column of the coordinate-system table as ColumnList renders it: a bracketed name followed by
// its type token, which the dialect list later turns into the engine's own type word.
struct Column {
  const char* name;
  const char* type;  // token, with "(n)" for texts
};

// The coordinate-system table: created with the first 62 columns, the
// other 56 added by one ALTER TABLE.
const Column kCoordCreate[] = {
    {"CSGUID", "<#VARCHAR#>(39)"}, {"CSGUIDTYPE", "<#INTEGER#>"}, {"Name", "<#VARCHAR#>(255)"},
    {"Description", "<#VARCHAR#>(255)"}, {"BaseStorageType", "<#BYTE#>"},
    {"Stor2CompMatrix1", "<#DOUBLE#>"}, {"Stor2CompMatrix2", "<#DOUBLE#>"}, {"Stor2CompMatrix3", "<#DOUBLE#>"},
    {"Stor2CompMatrix4", "<#DOUBLE#>"}, {"Stor2CompMatrix5", "<#DOUBLE#>"}, {"Stor2CompMatrix6", "<#DOUBLE#>"},
    {"Stor2CompMatrix7", "<#DOUBLE#>"}, {"Stor2CompMatrix8", "<#DOUBLE#>"}, {"Stor2CompMatrix9", "<#DOUBLE#>"},
    {"Stor2CompMatrix10", "<#DOUBLE#>"}, {"Stor2CompMatrix11", "<#DOUBLE#>"}, {"Stor2CompMatrix12", "<#DOUBLE#>"},
    {"Stor2CompMatrix13", "<#DOUBLE#>"}, {"Stor2CompMatrix14", "<#DOUBLE#>"}, {"Stor2CompMatrix15", "<#DOUBLE#>"},
    {"Stor2CompMatrix16", "<#DOUBLE#>"}, {"HeightStorageType", "<#BYTE#>"}, {"LonNormStorageOpt", "<#BYTE#>"},
    {"GeodeticDatum", "<#SMALLINT#>"}, {"Ellipsoid", "<#SMALLINT#>"}, {"EquatorialRadius", "<#DOUBLE#>"},
    {"InverseFlattening", "<#DOUBLE#>"}, {"ProjAlgorithm", "<#SMALLINT#>"}, {"AzimuthAngle", "<#DOUBLE#>"},
    {"FalseX", "<#DOUBLE#>"}, {"FalseY", "<#DOUBLE#>"}, {"Hemisphere", "<#BYTE#>"}, {"LatOfOrigin", "<#DOUBLE#>"},
    {"LatOfTrueScale", "<#DOUBLE#>"}, {"LonOfOrigin", "<#DOUBLE#>"}, {"RadOfStandCircle", "<#DOUBLE#>"},
    {"ScaleReductFact", "<#DOUBLE#>"}, {"StandPar1", "<#DOUBLE#>"}, {"StandPar2", "<#DOUBLE#>"},
    {"Zone", "<#SMALLINT#>"}, {"PathNumber", "<#SMALLINT#>"}, {"RowNumber", "<#SMALLINT#>"},
    {"Satellite", "<#SMALLINT#>"}, {"XAzDefOpt", "<#BYTE#>"}, {"GeomHeightOfOrig", "<#DOUBLE#>"},
    {"GeomHeightOfPoint1", "<#DOUBLE#>"}, {"GeomHeightOfPoint2", "<#DOUBLE#>"}, {"LatOfPoint1", "<#DOUBLE#>"},
    {"LatOfPoint2", "<#DOUBLE#>"}, {"LonOfPoint1", "<#DOUBLE#>"}, {"LonOfPoint2", "<#DOUBLE#>"},
    {"ArgumentOfPerigee", "<#DOUBLE#>"}, {"EarthRotPeriod", "<#DOUBLE#>"}, {"FourierExpansionDegree", "<#BYTE#>"},
    {"NodesInSimpsonIntegration", "<#BYTE#>"}, {"OrbEarthRotPeriodRatio", "<#DOUBLE#>"}, {"OrbEcc", "<#DOUBLE#>"},
    {"OrbInclination", "<#DOUBLE#>"}, {"OrbOff", "<#DOUBLE#>"}, {"OrbPeriod", "<#DOUBLE#>"},
    {"OrbSemimajAxis", "<#DOUBLE#>"}, {"OblMercDefMode", "<#BYTE#>"},
};
// The columns that template 5 appends with ALTER TABLE after template 4 has created the table.
// Their order continues kCoordCreate's order, and DefaultCoordRow's positional VALUES list depends
// on that combined order, because it names no columns.
const Column kCoordAdd[] = {
    {"LatOfMapCenter", "<#DOUBLE#>"}, {"OblLamConfConDefMode", "<#BYTE#>"}, {"RotNorthPoleLat", "<#DOUBLE#>"},
    {"RotNorthPoleLon", "<#DOUBLE#>"}, {"GaussianLat", "<#DOUBLE#>"}, {"SpherModel", "<#BYTE#>"},
    {"SpherRadius", "<#DOUBLE#>"}, {"LatOfBasisPointA", "<#DOUBLE#>"}, {"LatOfBasisPointB", "<#DOUBLE#>"},
    {"LatOfBasisPointC", "<#DOUBLE#>"}, {"LonOfBasisPointA", "<#DOUBLE#>"}, {"LonOfBasisPointB", "<#DOUBLE#>"},
    {"LonOfBasisPointC", "<#DOUBLE#>"}, {"ChamTriOriginDefMode", "<#BYTE#>"},
    {"AngOrientationProjPlaneDefMode", "<#BYTE#>"}, {"AzOfUpwardTilt", "<#DOUBLE#>"}, {"FocalLength", "<#DOUBLE#>"},
    {"HeightAboveEllipAtNadir", "<#DOUBLE#>"}, {"HeightOrigOfLocalHorizSys", "<#DOUBLE#>"},
    {"LatOrigOfLocalHorizSys", "<#DOUBLE#>"}, {"LocationOfProjPlaneDefMode", "<#BYTE#>"},
    {"LonOrigOfLocalHorizSys", "<#DOUBLE#>"}, {"PerspCenterGeocX", "<#DOUBLE#>"}, {"PerspCenterGeocY", "<#DOUBLE#>"},
    {"PerspCenterGeocZ", "<#DOUBLE#>"}, {"PerspCenterHeight", "<#DOUBLE#>"}, {"PerspCenterLat", "<#DOUBLE#>"},
    {"PerspCenterLon", "<#DOUBLE#>"}, {"PerspCenterXEast", "<#DOUBLE#>"}, {"PerspCenterYNorth", "<#DOUBLE#>"},
    {"PerspCenterZUp", "<#DOUBLE#>"}, {"RefCoordSysDefMode", "<#BYTE#>"}, {"RotAboutXAxis", "<#DOUBLE#>"},
    {"RotAboutYAxis", "<#DOUBLE#>"}, {"RotAboutZAxis", "<#DOUBLE#>"}, {"SwingAng", "<#DOUBLE#>"},
    {"TiltAng", "<#DOUBLE#>"}, {"ExtendProjMatrix1", "<#DOUBLE#>"}, {"ExtendProjMatrix2", "<#DOUBLE#>"},
    {"ExtendProjMatrix3", "<#DOUBLE#>"}, {"ExtendProjMatrix4", "<#DOUBLE#>"}, {"ExtendProjMatrix5", "<#DOUBLE#>"},
    {"ExtendProjMatrix6", "<#DOUBLE#>"}, {"ExtendProjMatrix7", "<#DOUBLE#>"}, {"ExtendProjMatrix8", "<#DOUBLE#>"},
    {"ExtendProjMatrix9", "<#DOUBLE#>"}, {"ExtendProjMatrix10", "<#DOUBLE#>"}, {"ExtendProjMatrix11", "<#DOUBLE#>"},
    {"ExtendProjMatrix12", "<#DOUBLE#>"}, {"ExtendProjMatrix13", "<#DOUBLE#>"}, {"ExtendProjMatrix14", "<#DOUBLE#>"},
    {"ExtendProjMatrix15", "<#DOUBLE#>"}, {"ExtendProjMatrix16", "<#DOUBLE#>"}, {"VerticalDatum", "<#SMALLINT#>"},
    {"UndulationModel", "<#SMALLINT#>"}, {"AverageUndulation", "<#DOUBLE#>"},
};

// Joins the columns into "[name] type NULL" pairs separated by ", ". Only the element whose
// address is kCoordCreate itself is marked NOT NULL, and that is the CSGUID primary key. So the
// list from template 4 starts "[CSGUID] <#VARCHAR#>(39) NOT NULL, [CSGUIDTYPE] <#INTEGER#> NULL".
// Every kCoordAdd column gets NULL, because no pointer into that array equals kCoordCreate.
std::string ColumnList(const Column* first, const Column* last) {
  std::string out;
  for (const Column* c = first; c != last; ++c) {
    if (c != first) out += ", ";
    out += std::string("[") + c->name + "] " + c->type + (c == kCoordCreate ? " NOT NULL" : " NULL");
  }
  return out;
}

// The default coordinate-system row: 118 values, '%s' the GUID.
std::string DefaultCoordRow() {
  // The first five values fill CSGUID, CSGUIDTYPE, Name, Description and BaseStorageType. The '%s'
  // is filled in later with the GUID.
  std::string v = "'%s', 2, NULL, 'Default', 0";
  // Gives the sixteen Stor2CompMatrix values. The value is 1 where i%5 is 0, which is i = 0, 5, 10
  // and 15, the diagonal of a 4×4 matrix stored row by row, and 0 everywhere else.
  for (int32_t i = 0; i < 16; ++i) v += (i % 5 == 0) ? ", 1" : ", 0";
  // These seven values fill HeightStorageType through ProjAlgorithm. That brings the count to 28
  // columns, all in kCoordCreate's order.
  v += ", 0, NULL, 0, 21, 6378137, 298.257223563011, 0";
  // Leaves the 90 remaining columns NULL, from AzimuthAngle to the last kCoordAdd column (28 + 90
  // = 118). The INSERT therefore only matches the table after both template 4 and template 5 have
  // run.
  for (int32_t i = 0; i < 90; ++i) v += ", NULL";
  return "INSERT INTO [GCoordSystem] VALUES(" + v + ")";
}

// Builds the statement templates, indexed by command number. The <#name#> tokens are replaced when
// the list is expanded against the connection and dialect lines. The printf-style %s and %d slots
// stay in place for fill. The vector is sized COMMAND_COUNT while slots up to 103 are written, so
// that constant must be above 103.
std::vector<std::string> MakeTemplates() {
  std::vector<std::string> t(TGIS_GmCommandList::COMMAND_COUNT);
  // Templates 0 to 13 create the metadata tables. Metadata column names that differ between the
  // old and current naming are tokens, so GisGmNamingLines can rename them.
  t[0] = "CREATE TABLE [GFeatures] ([<#FeatureName#>] <#VARCHAR#>(255) NOT NULL, [GeometryType] <#INTEGER#> NULL, "
         "[PrimaryGeometryFieldName] <#VARCHAR#>(255) NULL, [<#FeatureDescription#>] <#VARCHAR#>(255) NULL, "
         "CONSTRAINT PK_GFeatures PRIMARY KEY ([<#FeatureName#>]) )";
  t[1] = "CREATE TABLE [GeometryProperties] ([IndexID] <#INTEGER#> NOT NULL, [PrimaryGeometryFlag] <#BIT#> NULL, "
         "[GeometryType] <#INTEGER#> NULL, [GCoordSystemGUID] <#VARCHAR#>(39) NULL, [<#FieldDescription#>] "
         "<#VARCHAR#>(255) NULL, CONSTRAINT PK_GeometryProperties PRIMARY KEY ([IndexID]) )";
  t[2] = "CREATE TABLE [AttributeProperties] ([IndexID] <#INTEGER#> NOT NULL, [<#IsKeyField#>] <#BIT#> NULL, "
         "[<#FieldDescription#>] <#VARCHAR#>(255) NULL, [<#FieldFormat#>] <#VARCHAR#>(255) NULL, [<#FieldType#>] "
         "<#SMALLINT#> NULL, [<#IsFieldDisplayable#>] <#BIT#> NULL, [<#FieldPrecision#>] <#SMALLINT#> NULL,  "
         "CONSTRAINT PK_AttributeProperties PRIMARY KEY ([IndexID]) )";
  // IndexID is a counter. Templates 54 and 55 read the counter value that template 56's insert
  // produced, which links each GeometryProperties or AttributeProperties row to its FieldLookup
  // row.
  t[3] = "CREATE TABLE [FieldLookup] ([IndexID] <#COUNTER#> NOT NULL, [<#Table#>] <#VARCHAR#>(255) NOT NULL, "
         "[<#FieldName#>] <#VARCHAR#>(255) NOT NULL, CONSTRAINT PK_FieldLookup PRIMARY KEY ([IndexID]) )";
  t[4] = "CREATE TABLE [GCoordSystem] (" + ColumnList(std::begin(kCoordCreate), std::end(kCoordCreate)) +
         ", CONSTRAINT PK_GCoordSystem PRIMARY KEY ([CSGUID]) )";
  t[5] = "ALTER TABLE [GCoordSystem] ADD " + ColumnList(std::begin(kCoordAdd), std::end(kCoordAdd));
  t[6] = "CREATE TABLE [GAliasTable] ([TableType] <#VARCHAR#>(255) NOT NULL, [TableName] <#VARCHAR#>(255) NOT NULL, "
         "CONSTRAINT PK_GAliasTable PRIMARY KEY ([TableType]) )";
  t[7] = "CREATE TABLE [GParameters] ([GPARAMETER] <#VARCHAR#>(255) NOT NULL, [GVALUE] <#VARCHAR#>(255) NOT NULL, "
         "CONSTRAINT PK_GParameters PRIMARY KEY ([GPARAMETER]) )";
  t[8] = "CREATE TABLE [GFieldMapping] ([TABLE_NAME] <#VARCHAR#>(255) NOT NULL, [COLUMN_NAME] <#VARCHAR#>(255) NOT "
         "NULL, [DATA_TYPE] <#INTEGER#> NULL, [DATA_SUBTYPE] <#INTEGER#> NULL, [CSGUID] <#VARCHAR#>(39) NULL, "
         "[AUTOINCREMENT] <#BIT#> NULL, CONSTRAINT PK_GFieldMapping PRIMARY KEY ([TABLE_NAME], [COLUMN_NAME]) )";
  {
    std::string s = "CREATE TABLE [ModificationLog] ([ModificationNumber] <#COUNTER#> NOT NULL, [Type] <#BYTE#> "
                    "NULL, [ModifiedTableID] <#INTEGER#> NULL, ";
    // Ten KeyValue columns, numbered 1 to 10, each followed by ", ".
    for (int32_t i = 1; i <= 10; ++i) s += "[KeyValue" + std::to_string(i) + "] <#VARCHAR#>(255) NULL, ";
    t[9] = s + "[SESSIONID] <#INTEGER#> NULL, CONSTRAINT PK_ModificationLog PRIMARY KEY ([ModificationNumber]) )";
    s = "CREATE TABLE [ModifiedTables] ([ModifiedTableID] <#COUNTER#> NOT NULL, [TableName] <#VARCHAR#>(255) NULL, ";
    // The tenth KeyField column ends in a bare comma, so the CONSTRAINT clause follows straight on
    // without a doubled separator.
    for (int32_t i = 1; i <= 10; ++i)
      s += "[KeyField" + std::to_string(i) + "] <#VARCHAR#>(255) NULL" + (i < 10 ? ", " : ",");
    t[10] = s + "CONSTRAINT PK_ModifiedTables PRIMARY KEY ([ModifiedTableID]) )";
  }
  t[11] = "CREATE TABLE [GSQLOperatorTable] ([Operator] <#VARCHAR#>(32) NULL, [OperatorClass] <#VARCHAR#>(100) NULL, "
          "[Description] <#TEXT#> NULL )";
  t[12] = "CREATE TABLE [GADOIndexColumns]([OBJECT_NAME] <#VARCHAR#> (255) NOT NULL, [INDEX_NAME] <#VARCHAR#> (255) "
          "NOT NULL, [INDEX_TYPE] <#VARCHAR#> (2) NULL, [COLUMN_NAME] <#VARCHAR#> (255) NOT NULL, [COLUMN_POSITION] "
          "<#INTEGER#> NULL)";
  // Uses the SQL Server forms WITH NOCHECK and CLUSTERED, unlike the other metadata statements.
  t[13] = "ALTER TABLE [GADOIndexColumns] WITH NOCHECK ADD CONSTRAINT PK_GADOIndexColumns PRIMARY KEY "
          "CLUSTERED([OBJECT_NAME],[INDEX_NAME],[COLUMN_NAME])";
  // The feature table laid out with box columns: key, the four box bounds, then the blob. The
  // first %s is the table and the second names its primary-key constraint, so the table name is
  // passed twice.
  t[14] = "CREATE TABLE %s ( [<#GDO_ID#>] <#COUNTER#> NOT NULL, [<#GEOMETRY#>_XLO] <#DOUBLE#> NULL, "
          "[<#GEOMETRY#>_YLO] <#DOUBLE#> NULL, [<#GEOMETRY#>_XHI] <#DOUBLE#> NULL, [<#GEOMETRY#>_YHI] <#DOUBLE#> "
          "NULL, [<#GEOMETRY#>] <#BLOB#> NULL, CONSTRAINT PK_%s PRIMARY KEY ([<#GDO_ID#>]) )";
  // Each box-column index takes the table name twice: once as the prefix of the index name and
  // once as the table it is built on.
  t[15] = "CREATE INDEX %s<#_IDX_#><#XLO#> ON %s ([<#GEOMETRY#>_XLO])";
  t[16] = "CREATE INDEX %s<#_IDX_#><#YLO#> ON %s ([<#GEOMETRY#>_YLO])";
  t[17] = "CREATE INDEX %s<#_IDX_#><#XHI#> ON %s ([<#GEOMETRY#>_XHI])";
  t[18] = "CREATE INDEX %s<#_IDX_#><#YHI#> ON %s ([<#GEOMETRY#>_YHI])";
  // The feature table laid out with a spatial key: the key, the blob, and a 15-character _SK text
  // column in place of the four bounds.
  t[19] = "CREATE TABLE %s ( [<#GDO_ID#>] <#COUNTER#> NOT NULL, [<#GEOMETRY#>] <#BLOB#> NULL, [<#GEOMETRY#>_SK] "
          "<#VARCHAR#>(15) NULL, CONSTRAINT PK_%s PRIMARY KEY ([<#GDO_ID#>]) )";
  t[20] = "CREATE TABLE %s ( [<#GDO_ID#>] <#INTEGER#> )";
  t[21] = "DROP TABLE [%s]";
  // Finds the feature class only when its GeometryType is not -1, so a row carrying -1 reads as if
  // there were no class.
  t[22] = "SELECT * FROM [<#GFeatures#>] WHERE [<#FeatureName#>]='%s' AND [<#GeometryType#>]<>-1";
  // Both property queries join on IndexID to the FieldLookup rows of one table. A column with no
  // FieldLookup row therefore never appears.
  t[23] = "SELECT * FROM [<#GeometryProperties#>] <#GP#>, [<#FieldLookup#>] <#FL#> WHERE <#FL#>.[<#Table#>]='%s' "
          "AND <#FL#>.[<#IndexID#>]=<#GP#>.[<#IndexID#>]";
  t[24] = "SELECT * FROM [<#AttributeProperties#>] <#AP#>, [<#FieldLookup#>] <#FL#> WHERE <#FL#>.[<#Table#>]='%s' "
          "AND <#FL#>.[<#IndexID#>]=<#AP#>.[<#IndexID#>]";
  // On an empty table MAX yields NULL, so a caller reading LASTUID sees a null value rather than a
  // number.
  t[25] = "SELECT <#MAX#>([<#GDO_ID#>]) <#AS#> <#LASTUID#> FROM %s";
  // The %d is the metadata's true value for booleans: 1 on MSSQL and -1 otherwise, which is what
  // metaTrue returns. A column also counts as the key when its description reads 'Primary Key',
  // whatever its flag holds.
  t[26] = "SELECT [<#FieldName#>] FROM [<#AttributeProperties#>] <#AP#>, [<#FieldLookup#>] <#FL#> WHERE "
          "<#FL#>.[<#Table#>]='%s' AND (<#AP#>.[<#IsKeyField#>]=%d OR <#AP#>.[<#FieldDescription#>] LIKE 'Primary "
          "Key') AND <#FL#>.[<#IndexID#>]=<#AP#>.[<#IndexID#>]";
  t[27] = "SELECT [<#FieldName#>], [<#GeometryType#>], [GCoordSystemGUID] FROM [<#GeometryProperties#>] <#GP#>, "
          "[<#FieldLookup#>] <#FL#> WHERE <#FL#>.[<#Table#>]='%s' AND <#FL#>.[<#IndexID#>]=<#GP#>.[<#IndexID#>]";
  // Works only on the layout of template 14, since it aggregates the four box columns that
  // template 19 does not have.
  t[28] = "SELECT <#MIN#>([<#GEOMETRY#>_XLO]) <#AS#> [<#GEOMETRY#>_XLO], <#MIN#>([<#GEOMETRY#>_YLO]) <#AS#> "
          "[<#GEOMETRY#>_YLO], <#MAX#>([<#GEOMETRY#>_XHI]) <#AS#> [<#GEOMETRY#>_XHI], <#MAX#>([<#GEOMETRY#>_YHI]) "
          "<#AS#> [<#GEOMETRY#>_YHI] FROM %s";
  t[29] = "SELECT * FROM %s";
  t[30] = "SELECT * FROM %s WHERE %s";
  t[31] = "SELECT * FROM %s <#GEO#> WHERE (<#GEO#>.%s=%d)";
  // The arguments are table, xmin, xmax, ymin, ymax and the ORDER BY column. The comparisons are
  // strict. With xmin = 10, a row whose XHI is exactly 10 is left out, so boxes that only touch
  // the window's edge are not returned.
  t[32] = "SELECT * FROM %s <#GEO#> WHERE <#GEO#>.[<#GEOMETRY#>_XHI]>%s AND <#GEO#>.[<#GEOMETRY#>_XLO]<%s AND "
          "<#GEO#>.[<#GEOMETRY#>_YHI]>%s AND <#GEO#>.[<#GEOMETRY#>_YLO]<%s ORDER BY %s";
  // Same as template 32, with an extra condition placed first in parentheses, so an OR inside it
  // cannot escape the box test.
  t[33] = "SELECT * FROM %s <#GEO#> WHERE (%s) AND  <#GEO#>.[<#GEOMETRY#>_XHI]>%s AND <#GEO#>.[<#GEOMETRY#>_XLO]<%s "
          "AND <#GEO#>.[<#GEOMETRY#>_YHI]>%s AND <#GEO#>.[<#GEOMETRY#>_YLO]<%s ORDER BY %s";
  t[34] = "SELECT * FROM %s <#GEO#> ORDER BY %s";
  t[35] = "SELECT * FROM %s <#GEO#> WHERE (%s) ORDER BY %s";
  t[36] = "SELECT CSGUID FROM GCoordSystem WHERE CSGUID ='%s'";
  t[37] = "DELETE FROM %s WHERE %s=%d";
  // Templates 38 and 39 find their rows through a subselect on FieldLookup. They must run before
  // template 40 deletes those FieldLookup rows. Otherwise the subselect matches nothing and the
  // property rows stay behind.
  t[38] = "DELETE FROM [GeometryProperties] WHERE [IndexID] in (  SELECT [IndexID] FROM [FieldLookup]  WHERE "
          "[<#Table#>]='%s')";
  t[39] = "DELETE FROM [AttributeProperties] WHERE [IndexID] in (  SELECT [IndexID] FROM [FieldLookup]  WHERE "
          "[<#Table#>]='%s')";
  t[40] = "DELETE FROM [FieldLookup] WHERE [<#Table#>]='%s'";
  t[41] = "DELETE FROM [GFeatures] WHERE [<#FeatureName#>]='%s'";
  // Templates 42 to 44 do the same cleanup for a single field of the table, in the same order.
  t[42] = "DELETE FROM [GeometryProperties] WHERE [IndexID] in (  SELECT [IndexID] FROM [FieldLookup]  WHERE "
          "([<#Table#>]     ='%s')  AND ([<#FieldName#>] ='%s') )";
  t[43] = "DELETE FROM [AttributeProperties] WHERE [IndexID] in (  SELECT [IndexID] FROM [FieldLookup]  WHERE "
          "([<#Table#>]     ='%s')  AND ([<#FieldName#>] ='%s') )";
  t[44] = "DELETE FROM [FieldLookup] WHERE ([<#Table#>] ='%s') AND ([<#FieldName#>]   ='%s')";
  t[45] = "DELETE FROM [GFieldMapping] WHERE ([TABLE_NAME]  ='%s')";
  t[46] = "UPDATE [GFeatures] SET [GeometryType]=%d WHERE [<#FeatureName#>]='%s'";
  t[47] = "UPDATE [GEOMETRY_COLUMNS] SET [GEOMETRY_TYPE]=%d WHERE <#G_TABLE_CATALOG#>='%s' AND "
          "<#G_TABLE_SCHEMA#>='%s' AND <#G_TABLE_NAME#>='%s'";
  t[48] = "UPDATE GEOMETRY_COLUMNS SET LASTUID=%d WHERE <#G_TABLE_CATALOG#>='%s' AND <#G_TABLE_SCHEMA#>='%s' AND "
          "<#G_TABLE_NAME#>='%s'";
  t[49] = "UPDATE STATISTICS [%s]";
  // SET lists with named parameters for the two layouts: template 50 for the box columns and
  // template 51 for the spatial key. They go into template 52's second slot.
  t[50] = "<#GEOMETRY#>_XLO=:<#GEOMETRY#>_XLO,<#GEOMETRY#>_YLO=:<#GEOMETRY#>_YLO,<#GEOMETRY#>_XHI=:<#GEOMETRY#>_XHI,"
          "<#GEOMETRY#>_YHI=:<#GEOMETRY#>_YHI,<#GEOMETRY#>=:<#GEOMETRY#>";
  t[51] = "<#GEOMETRY#>=:<#GEOMETRY#>,<#GEOMETRY#>_SK=:<#GEOMETRY#>_SK";
  // The slots are table, SET list, key column, the key's parameter name (the same column name
  // after the colon), and a trailing clause.
  t[52] = "UPDATE %s SET %s WHERE %s=:%s %s";
  t[53] = "returning WKB_GEOMETRY into :WKB_GEOMETRY";
  // Templates 54 and 55 insert nothing unless template 56 has already added the matching
  // FieldLookup row. They copy its IndexID through the SELECT.
  t[54] = "INSERT INTO [GeometryProperties] ([IndexID], [PrimaryGeometryFlag], [GeometryType], [GCoordSystemGUID], "
          "[<#FieldDescription#>]) SELECT [IndexID],%d,%d,'%s',''  FROM [FieldLookup]   WHERE "
          "([FieldLookup].[<#Table#>]     ='%s')  AND ([FieldLookup].[<#FieldName#>] ='%s')";
  t[55] = "INSERT INTO [AttributeProperties] ([IndexID],[<#IsKeyField#>],[<#FieldDescription#>],[<#FieldFormat#>], "
          "[<#FieldType#>],[<#IsFieldDisplayable#>],[<#FieldPrecision#>]) SELECT [IndexID],%d,'','%s',%d,%d,%d  "
          "FROM [FieldLookup]   WHERE ([FieldLookup].[<#Table#>]     ='%s')  AND ([FieldLookup].[<#FieldName#>] "
          "='%s')";
  t[56] = "INSERT INTO [FieldLookup] ([<#Table#>],[<#FieldName#>]) VALUES('%s','%s')";
  t[57] = "INSERT INTO [GFeatures] ([<#FeatureName#>],[GeometryType],  [PrimaryGeometryFieldName],"
          "[<#FeatureDescription#>]) VALUES('%s',%d,'%s','')";
  // Still holds the '%s' GUID slot from DefaultCoordRow, filled in when the statement is used.
  t[58] = DefaultCoordRow();
  t[59] = "INSERT INTO [GFieldMapping] ([TABLE_NAME],[COLUMN_NAME],[DATA_TYPE],  [DATA_SUBTYPE],[CSGUID],"
          "[AUTOINCREMENT]) VALUES('%s','%s',%s,%s,%s,%s)";
  // A single batch of three statements. It allows an explicit value in the identity key, writes a
  // row that carries only that key, then switches the setting back off, so the table otherwise
  // keeps numbering its own keys.
  t[60] = "SET IDENTITY_INSERT %s ON INSERT INTO %s ( <#GDO_ID#> ) VALUES ( %d ) SET IDENTITY_INSERT %s OFF";
  t[61] = "INSERT INTO %s ( %s ) VALUES ( %s ) %s";
  t[62] = "INSERT INTO %s VALUES ( %s )";
  t[63] = "ALTER TABLE %s <#DROP COLUMN#> [%s]";
  t[64] = "ALTER TABLE %s ADD [%s] <#VARCHAR#>(%d)";
  t[65] = "ALTER TABLE %s <#ALTER#> [%s] <#VARCHAR_LEN#> <#VARCHAR#>(%d)";
  t[66] = "ALTER TABLE %s ADD [%s] <#DATE#>";
  t[67] = "ALTER TABLE %s ADD [%s] <#BIT#>";
  t[68] = "ALTER TABLE %s ADD [%s] <#INTEGER#>";
  t[69] = "ALTER TABLE %s ADD %s <#BIGINT#>";
  t[70] = "ALTER TABLE %s ADD [%s] <#DOUBLE#>";
  // Fragments rather than whole statements: a key equality and an inclusive uid range. With 5 and
  // 9, template 72 reads (col>=5) and (col<=9).
  t[71] = "%s=%d";
  t[72] = "(%s>=%d) and (%s<=%d)";
  t[73] = "      <#G_TABLE_CATALOG#>='%s'  AND <#G_TABLE_SCHEMA#>='%s'  AND <#G_TABLE_NAME#>='%s'";
  // Entries 74 to 88 are a single token each, so after expansion each one holds the name or value
  // the token resolves to. key() and geometry() fall back to entries 84 and 85, and MaxNameLength
  // parses entry 74.
  t[74] = "<#MAX_NAMELENGTH#>";
  t[75] = "<#GEOMETRY#>_XLO";
  t[76] = "<#GEOMETRY#>_XHI";
  t[77] = "<#GEOMETRY#>_YLO";
  t[78] = "<#GEOMETRY#>_YHI";
  t[79] = "<#SHAPETYPE#>";
  t[80] = "<#GEOMETRYTYPE#>";
  t[81] = "<#FieldName#>";
  t[82] = "<#Table#>";
  t[83] = "<#LASTUID#>";
  t[84] = "<#GDO_ID#>";
  t[85] = "<#GEOMETRY#>";
  t[86] = "<#GEOMETRY#>_SK";
  t[87] = "<#GCOORDSYSTEMGUID#>";
  t[88] = "<#GEO#>";
  // The unique uid indexes take the table name twice, in the index name and in the ON clause.
  t[89] = "CREATE UNIQUE INDEX [<#IDX_#><#UID_#>%s] ON %s ([<#GEO_GID#>])";
  t[90] = "CREATE UNIQUE INDEX [<#IDX_#><#UIDEXT_#>%s] ON %s ([<#GEO_GID#>],[<#GEOMETRY#>_XHI],[<#GEOMETRY#>_XLO],"
          "[<#GEOMETRY#>_YHI],[<#GEOMETRY#>_YLO])";
  t[91] = "CREATE INDEX [<#IDX_#><#GEOMETRY#>_SK_%s] ON %s ([<#GEOMETRY#>_SK])";
  t[92] = "CREATE UNIQUE INDEX [<#IDX_#>GFeatures] ON [GFeatures] ([<#FeatureName#>])";
  t[93] = "CREATE UNIQUE INDEX [<#IDX_#>AttributeProperties] ON [AttributeProperties] ([IndexID])";
  t[94] = "CREATE UNIQUE INDEX [<#IDX_#>GeometryProperties] ON [GeometryProperties] ([IndexID])";
  t[95] = "CREATE UNIQUE INDEX [<#IDX_#>FieldLookup] ON [FieldLookup] ([IndexID])";
  t[96] = "CREATE UNIQUE INDEX [<#IDX_#>GCoordSystem] ON [GCoordSystem] ([CSGUID])";
  t[97] = "CREATE UNIQUE INDEX [<#IDX_#>GAliasTable] ON [GAliasTable] ([TableType])";
  t[98] = "CREATE UNIQUE INDEX [<#IDX_#>GParameters] ON [GParameters] ([GPARAMETER])";
  // 99 stays empty.
  t[100] = "CREATE UNIQUE INDEX [<#IDX_#>ModificationLog] ON [ModificationLog] ([ModificationNumber])";
  t[101] = "CREATE UNIQUE INDEX [<#IDX_#>ModifiedTables] ON [ModifiedTables] ([ModifiedTableID])";
  // The column names of template 14's table in their created order, separated by CR LF. Template
  // 103 gives the same for template 19's table.
  t[102] = "<#GDO_ID#>\r\n<#GEOMETRY#>_XLO\r\n<#GEOMETRY#>_YLO\r\n<#GEOMETRY#>_XHI\r\n<#GEOMETRY#>_YHI\r\n<#GEOMETRY#>";
  t[103] = "<#GDO_ID#>\r\n<#GEOMETRY#>\r\n<#GEOMETRY#>_SK";
  return t;
}

// Built on the first call and shared by every later one. Template and prepareCommandList both read
// from this single copy.
const std::vector<std::string>& Templates() {
  static const std::vector<std::string> t = MakeTemplates();
  return t;
}

}  // namespace

// Returns a reference to an empty string for any index outside 0 to COMMAND_COUNT-1. Slot 99 is
// empty too, because MakeTemplates leaves it unset.
const std::string& TGIS_GmCommandList::Template(int32_t _index) {
  static const std::string none;
  if (_index < 0 || _index >= COMMAND_COUNT) return none;
  return Templates()[size_t(_index)];
}

// Hands the expansion the connection-file lines first and the dialect lines after them. The
// expanded statements land in cmd_, and getCmd and fill read them from there.
void TGIS_GmCommandList::prepareCommandList(const TGIS_Strings& _params, const TGIS_Strings& _dialect) {
  TGIS_Strings list = _params;
  list.insert(list.end(), _dialect.begin(), _dialect.end());
  GisSqlExpandCommands(list, COMMAND_COUNT, [](int32_t i) { return Templates()[size_t(i)].c_str(); }, cmd_);
}

const std::string& TGIS_GmCommandList::getCmd(int32_t _index) const { return GisSqlCommandAt(cmd_, _index); }

// Takes the statement from the expanded list, not the raw template, so its tokens are already
// resolved. The printf-style slots are filled from _args in order.
std::string TGIS_GmCommandList::fill(int32_t _index, std::initializer_list<TGIS_FormatArg> _args) const {
  return GisSqlCommandFill(getCmd(_index), _index, _args);
}

// The name-length limit is whatever text entry 74, the <#MAX_NAMELENGTH#> token, expanded to.
int32_t TGIS_GmCommandList::MaxNameLength() const { return GisSqlCommandNameLength(getCmd(74)); }

TGIS_Strings GisGmDialectLines(const std::string& _table) { return GisSqlTextLines(_table); }

// Under the current naming only <#Table#> is renamed, to FeatureName. Under the old naming each
// metadata column token gets its short name: a statement using [<#FieldName#>] then names the
// column Field.
TGIS_Strings GisGmNamingLines(bool _current) {
  if (_current) return {"Table=FeatureName"};
  return {"FeatureName=Name",       "FieldName=Field",         "IsKeyField=Key",
          "FeatureDescription=Description", "FieldDescription=Description", "FieldFormat=Format",
          "FieldType=Type",         "IsFieldDisplayable=Displayable", "FieldPrecision=Precision"};
}

// A line matches only when the text before its first '=' is exactly _name. "GEO" does not match
// "GEOMETRY=X", because the '=' position differs from the name's length. Lines without '=' are
// skipped. Only the first matching line is changed.
void GisGmUpdateDialectList(TGIS_Strings& _list, const std::string& _name, const std::string& _value) {
  for (size_t i = 0; i < _list.size(); ++i) {
    const size_t eq = _list[i].find('=');
    if (eq == std::string::npos || _list[i].compare(0, eq, _name) != 0 || eq != _name.size()) continue;
    // A value equal to the name deletes the line. When no line matches, such a value adds nothing
    // either.
    if (_value == _name) _list.erase(_list.begin() + std::ptrdiff_t(i));
    else _list[i] = _name + "=" + _value;
    return;
  }
  if (_value != _name) _list.push_back(_name + "=" + _value);
}

// Gives the warehouse geometry code for a shape type. Point, multipoint and arc have their own
// codes. Every other type, polygons included, gets 2.
int32_t GisGmGeometryType(TGIS_ShapeType _type) {
  switch (_type) {
    case gisShapeTypePoint: return 10;
    case gisShapeTypeMultiPoint: return 3;
    case gisShapeTypeArc: return 1;
    default: return 2;
  }
}

// Returns the field's metadata type code, display format and precision. A number with decimals is
// described like a float, precision 6 whatever its decimal count: 2 decimals gives {7, "General
// Number", 6}. A type not listed gets a value-initialized result.
TGIS_GmFieldMeta GisGmFieldMeta(TGIS_FieldType _type, int32_t _decimal) {
  switch (_type) {
    case gisFieldTypeString: return {10, "", 0};
    case gisFieldTypeNumber:
      if (_decimal == 0) return {4, "General Number", 0};
      return {7, "General Number", 6};
    case gisFieldTypeFloat: return {7, "General Number", 6};
    case gisFieldTypeBoolean: return {1, "", 0};
    case gisFieldTypeDate: return {8, "Date", 0};
  }
  return {};
}

// Seven alias rows are common to both dialects. MSSQL adds GParameters and GADOFieldMapping, the
// other dialect adds the operator table, and both end with the dictionary row. That makes ten rows
// on MSSQL and nine otherwise.
std::vector<TGIS_GmFixedRow> GisGmAliasRows(bool _mssql) {
  const char* cols = "TableType, TableName";
  std::vector<std::pair<const char*, const char*>> rows = {
      {"INGRFeatures", "GFeatures"},           {"INGRFieldLookup", "FieldLookup"},
      {"INGRAttributeProperties", "AttributeProperties"}, {"INGRGeometryProperties", "GeometryProperties"},
      {"GCoordSystemTable", "GCoordSystem"},   {"GModifications", "ModificationLog"},
      {"GModifiedTables", "ModifiedTables"}};
  if (_mssql) {
    rows.push_back({"GParameters", "GParameters"});
    rows.push_back({"GADOFieldMapping", "GFieldMapping"});
  } else {
    rows.push_back({"INGRSQLOperatorsTable", "GSQLOperatorTable"});
  }
  rows.push_back({"INGRDictionaryProperties", "GDictionaryProperties"});
  std::vector<TGIS_GmFixedRow> out;
  // Each row's values are a ready-quoted pair, such as 'INGRFeatures', 'GFeatures', inserted into
  // TableType and TableName.
  for (auto [a, b] : rows) out.push_back({"GAliasTable", cols, std::string("'") + a + "', '" + b + "'"});
  return out;
}

std::vector<TGIS_GmFixedRow> GisGmParameterRows() {
  std::vector<TGIS_GmFixedRow> out;
  // Three fixed parameter rows, names and values written as quoted texts.
  for (auto [a, b] : {std::pair<const char*, const char*>{"ADOTypeForBinaryStorage", "205"},
                      {"ADOTypeForGeometryStorage", "205"},
                      {"ADOTypeForDateStorage", "135"}})
    out.push_back({"GParameters", "GPARAMETER, GVALUE", std::string("'") + a + "', '" + b + "'"});
  return out;
}

// Each entry is a complete values list of three quoted texts. Inside them a doubled quote, as in
// column''s, is SQL's escape for one apostrophe.
std::vector<TGIS_GmFixedRow> GisGmOperatorRows() {
  static const char* const rows[] = {
      "'%','gdbPattern','Zero or more characters may fill this position.'",
      "'*','gdbArithmetic','This is the multiplication sign.'",
      "'+','gdbArithmetic','This is the plus sign.'",
      "'-','gdbArithmetic','This is the minus sign.'",
      "'/','gdbArithmetic','This is the division sign.'",
      "'_','gdbPattern','Single character may fill this position.'",
      "'||','gdbArithmetic','This is the concatenation operator.'",
      "'AVG','gdbStatistics','Finds the average of a column''s values.'",
      "'BETWEEN','gdbSelection','Allows specification of a range of values associated with a column''s value.'",
      "'COUNT','gdbStatistics','Finds the number of rows in the query.'",
      "'FALSE','gdbConstants','Indicator for negative boolean values.'",
      "'IN','gdbSelection','Preceeds a list of values from which the column''s value shall be included.'",
      "'IS','gdbSelection','Preceeds a constant value for comparison to a column''s value.'",
      "'LIKE','gdbSelection','Used in conjunction with wildcard characters to look for patterns.'",
      "'MAX', 'gdbStatistics','Finds the maximum value within a column.'",
      "'MIN','gdbStatistics','Finds the minimum value within a column.'",
      "'NOT','gdbLogical','This is the logical negation operator.'",
      "'NULL','gdbConstants','Indicator for NULL (undefined) values.'",
      "'SUM','gdbStatistics','Finds the sum of a column''s testing common values.'",
      "'TRUE','gdbConstants','Indicator for positive boolean values.'",
  };
  std::vector<TGIS_GmFixedRow> out;
  for (const char* r : rows) out.push_back({"GSQLOperatorTable", "[Operator], [OperatorClass], [Description]", r});
  return out;
}

// Four properties describe the geometry column and one describes the spatial-key column. The
// geometry type goes in as text under SubType, and the coordinate-system index is the command
// list's CSGUID constant.
std::vector<TGIS_GmFieldProperty> GmFieldPropertyRows(const std::string& _geometry, const std::string& _spatialKey,
                                                      int32_t _geometryType) {
  return {{_geometry, "CoordSystemIndex", 10, TGIS_GmCommandList::CSGUID},
          {_geometry, "ExtendedType", 3, "32"},
          {_geometry, "SpatialKeyFieldName", 10, _spatialKey},
          {_geometry, "SubType", 3, std::to_string(_geometryType)},
          {_spatialKey, "SpatialKeyVersion", 10, "4.0"}};
}

// The types are written out literally rather than as tokens, and this statement does not go
// through the command list, so the dialect lines do not change it.
std::string GmFieldPropertiesCreate() {
  return "CREATE TABLE [GFieldProperties] ([FeatureName] VARCHAR(255) NOT NULL, [FieldName] VARCHAR(255) NOT NULL, "
         "[PropertyName] VARCHAR(255) NOT NULL, [PropertyType] INTEGER NULL, [PropertyValue] VARCHAR(255) NULL, "
         "CONSTRAINT PK_GFieldProperties PRIMARY KEY ([FeatureName], [FieldName], [PropertyName]) )";
}

// Every text value passes through SqlText before it is put between quotes. Only the property type
// is written as a bare number.
std::string GmFieldPropertyInsert(const std::string& _table, const TGIS_GmFieldProperty& _p) {
  return "INSERT INTO [GFieldProperties] ([FeatureName], [FieldName], [PropertyName], [PropertyType], "
         "[PropertyValue]) VALUES('" +
         SqlText(_table) + "', '" + SqlText(_p.Field) + "', '" + SqlText(_p.Name) + "', " + std::to_string(_p.Type) +
         ", '" + SqlText(_p.Value) + "')";
}
