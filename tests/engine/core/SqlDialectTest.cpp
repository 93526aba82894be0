// SQL dialect tables, template expansion, the SQL lexers, safe names,
// connection parameters and database field values.
#include "engine/core/GisSqlDialect.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <set>

#include "engine/core/GisDefs.h"
#include "support/TestFiles.h"

namespace {

using core_test::freshDir;
using core_test::writeFile;

// The built-in dialect tables; each table's ENGINE value equals its name here.
const char* kEngines[] = {"MSJET", "MSSQL", "INTERBASE", "MYSQL", "DB2", "ORACLE",
                          "ADVANTAGE", "SAPDB", "POSTGRESQL", "SQLITE"};

// Splits dialect text on CR LF. Text ending in CR LF gives a final empty line ("a\r\n" gives "a"
// and ""), and empty text gives one empty line.
TGIS_Strings lines(const std::string& text) {
  TGIS_Strings r;
  size_t a = 0;
  while (a <= text.size()) {
    size_t e = text.find("\r\n", a);
    if (e == std::string::npos) e = text.size();
    r.push_back(text.substr(a, e - a));
    a = e + 2;
  }
  return r;
}

TEST(SqlDialect, BuiltInTables) {
  // Dialect names are matched regardless of case.
  EXPECT_EQ(GetSQLDialect("mssql"), GetSQLDialect("MSSQL"));
  TGIS_Strings pg = lines(GetSQLDialect("PostgreSQL"));
  EXPECT_EQ(pg.front(), "ENGINE=POSTGRESQL");
  // Keys are also found regardless of case ("xmin" finds XMIN), and PostgreSQL maps XMIN to _XMIN.
  EXPECT_EQ(GisLinesValue(pg, "xmin"), "_XMIN");
  EXPECT_EQ(GisLinesValue(pg, "MAX_NAMELENGTH"), "63");
  TGIS_Strings my = lines(GetSQLDialect("MYSQL"));
  // MYSQL maps AS to a single space, so templates using <#AS#> drop the keyword.
  EXPECT_EQ(GisLinesValue(my, "AS"), " ");
  EXPECT_EQ(lines(GetSQLDialect("DB2")).size(), 12u);
  EXPECT_EQ(GisLinesValue(lines(GetSQLDialect("ORACLE")), ":CELL"), "empty_blob()");
  for (const char* e : kEngines)
    EXPECT_EQ(GisLinesValue(lines(GetSQLDialect(e)), "ENGINE"), e);
  // An unknown name throws EGIS_Exception whose message starts with the code 0146 and ends with
  // the name that was asked for.
  try {
    GetSQLDialect("NoSuchEngine");
    FAIL();
  } catch (const EGIS_Exception& ex) {
    EXPECT_EQ(ex.Message(), "0146 Unsupported dialect NoSuchEngine");
  }
}

// An override file replaces a built-in table; a name that is not plain is
// never used as a file name.
TEST(SqlDialect, OverrideFilesAndUnsafeNames) {
  // Override files are read from RodadUVO/SQLDialect/NAME under CC_COMMON_FILES_DIR and returned
  // as whole text.
  auto dir = freshDir("sqldialect");
  std::filesystem::create_directories(dir / "RodadUVO" / "SQLDialect");
  writeFile(dir / "RodadUVO" / "SQLDialect" / "MYSQL", "ENGINE=MYSQL\r\nAS=AS\r\n");
  writeFile(dir / "RodadUVO" / "SQLDialect" / "CUSTOM_1", "ENGINE=CUSTOM_1\r\n");
  writeFile(dir / "secret", "ENGINE=LEAKED\r\n");
  // The previous value is saved and put back at the end, so other tests see the environment they
  // started with.
  const char* old = getenv("CC_COMMON_FILES_DIR");
  std::string saved = old ? old : "";
  setenv("CC_COMMON_FILES_DIR", dir.c_str(), 1);
  // The MYSQL file replaces the built-in table; CUSTOM_1 has no built-in table and comes from its
  // file alone.
  EXPECT_EQ(GetSQLDialect("MYSQL"), "ENGINE=MYSQL\r\nAS=AS\r\n");
  EXPECT_EQ(GetSQLDialect("CUSTOM_1"), "ENGINE=CUSTOM_1\r\n");
  // Names with separators, dot segments, spaces, or no characters at all throw, so the file
  // "secret" one folder up is never read.
  for (const char* bad : {"../secret", "../../secret", "/etc/passwd", "..", "a b", ""})
    EXPECT_THROW(GetSQLDialect(bad), EGIS_Exception) << bad;
  if (old) setenv("CC_COMMON_FILES_DIR", saved.c_str(), 1);
  else unsetenv("CC_COMMON_FILES_DIR");
}

TEST(SqlDialect, TemplateProducer) {
  const TGIS_Strings pg = lines(GetSQLDialect("POSTGRESQL"));
  const TGIS_Strings my = lines(GetSQLDialect("MYSQL"));
  // Each <#NAME#> is replaced by its value from the list. MYSQL turns <#AS#> into a space, which
  // leaves three spaces before X, while PostgreSQL turns XMIN into _XMIN.
  const std::string t = "SELECT <#MIN#>(<#XMIN#>) <#AS#> X";
  EXPECT_EQ(TemplateProducer(t, &pg, nullptr), "SELECT MIN(_XMIN) AS X");
  EXPECT_EQ(TemplateProducer(t, &my, nullptr), "SELECT MIN(XMIN)   X");
  const TGIS_Strings empty;
  struct Case { const char* in; const char* withList; const char* noList; };
  // With an empty list an unknown tag gives its own name; with no list and no callback it gives
  // nothing. An unclosed tag or a trailing "<" at the end is dropped, and the first "#>" closes a
  // tag, so "<#A##>" names "A#".
  const Case cases[] = {
      {"a <b> c", "a <b> c", "a <b> c"},
      {"<#X#>", "X", ""},
      {"<<#X#>", "<<#X#>", "<<#X#>"},
      {"x<", "x", "x"},
      {"x<#NAME", "x", "x"},
      {"<#A#B#>", "A#B", ""},
      {"<#A##>", "A#", ""},
      {"<##>", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TemplateProducer(c.in, &empty, nullptr), c.withList) << c.in;
    EXPECT_EQ(TemplateProducer(c.in, nullptr, nullptr), c.noList) << c.in;
  }
  // The callback, plain and with its data object.
  EXPECT_EQ(TemplateProducer("<#a#>-<#b#>", nullptr, [](const std::string& n) { return n + n; }), "aa-bb");
  TObject data;
  std::string out;
  // This overload writes into out and passes the data object to the callback as its first
  // argument.
  TemplateProducer("[<#k#>]", nullptr, out,
                   [&](TObject* s, const std::string& n) { return s == &data ? n + "!" : "?"; }, &data);
  EXPECT_EQ(out, "[k!]");
}

// Templates of the database layers expand with every dialect, and the
// statements of the embedded dialect run in SQLite with the affinities
// that keep texts as texts.
TEST(SqlDialect, TemplatesExpandAndRunInSqlite) {
  // Statements of the database layers, in an order SQLite can run: tables before their indexes and
  // rows, and tiles dropped last.
  const std::vector<std::string> templates = {
      "CREATE TABLE <#kvzGISLayerSQL#> ( <#NAME#> <#VARCHAR#>(64),<#XMIN#> <#DOUBLE#>, <#XMAX#> <#DOUBLE#>,"
      "<#YMIN#> <#DOUBLE#>, <#YMAX#> <#DOUBLE#>,<#SHAPETYPE#> <#SMALLINT#>)",
      "CREATE TABLE roads_GEO (<#UID#> <#INTEGER#> <#NOT NULL PRIMARY KEY#>,<#XMIN#> <#DOUBLE#>, "
      "<#XMAX#> <#DOUBLE#>,<#YMIN#> <#DOUBLE#>, <#YMAX#> <#DOUBLE#>,<#SHAPETYPE#> <#SMALLINT#>,"
      "<#GEOMETRY#> <#BLOB#>)",
      "CREATE TABLE roads_FEA (<#UID#> <#INTEGER#> <#NOT NULL PRIMARY KEY#>, NAME <#VARCHAR#>(20), "
      "NOTE <#VARCHAR(2048)#>, FLAG <#LOGICAL#>, BIG <#BIGINT#>, DAY <#DATE#>, B <#BYTE#>)",
      "CREATE UNIQUE INDEX <#kvzGISLayerSQL#><#_IDX_#><#NAME#> ON <#kvzGISLayerSQL#> (<#NAME#>)",
      "CREATE UNIQUE <#DESC_IB#> INDEX roads_GEO<#_IDX_#><#UID#> ON roads_GEO (<#UID#> <#DESC#>)",
      "CREATE INDEX roads_GEO<#_IDX_#><#XMIN#> ON roads_GEO (<#XMIN#>)",
      "INSERT INTO <#kvzGISLayerSQL#> VALUES('roads',0,10,0,10,3)",
      "UPDATE <#kvzGISLayerSQL#> SET <#XMIN#>=1,<#XMAX#>=9,<#YMIN#>=1,      <#YMAX#>=9,<#SHAPETYPE#>=3 "
      "WHERE <#NAME#>='roads'",
      "INSERT INTO roads_GEO ( <#UID#>,<#XMIN#>,<#XMAX#>,<#YMIN#>,<#YMAX#>,<#SHAPETYPE#>,<#GEOMETRY#> ) "
      "VALUES ( 1, 0, 1, 0, 1, 3, x'00' )",
      "INSERT INTO roads_FEA ( <#UID#>, NAME, NOTE, FLAG, BIG, DAY, B ) VALUES ( 1, '00123', '0042', '1', "
      "7, '2020-01-02', 3 )",
      "SELECT * FROM <#kvzGISLayerSQL#> WHERE <#NAME#>='roads'",
      "SELECT * FROM roads_FEA <#FEA#>, roads_GEO <#GEO#> WHERE (<#GEO#>.<#UID#>=1) AND "
      "(<#GEO#>.<#UID#>=<#FEA#>.<#UID#>)",
      "SELECT * FROM roads_FEA <#FEA#>, roads_GEO <#GEO#> WHERE <#GEO#>.<#UID#>>0 AND  <#XMAX#>>0 AND "
      "<#XMIN#><5 AND  <#YMAX#>>0 AND <#YMIN#><5 AND (<#GEO#>.<#UID#>=<#FEA#>.<#UID#>) ORDER BY 1",
      "SELECT <#MAX#>(<#UID#>) <#AS#> <#MAX_UID#> FROM roads_GEO",
      "CREATE TABLE <#kvzGISPixelStore2#> ( <#NAME#> <#VARCHAR#>(64),<#XMIN#> <#DOUBLE#>, <#XMAX#> "
      "<#DOUBLE#>,<#YMIN#> <#DOUBLE#>, <#YMAX#> <#DOUBLE#>,<#PIXELSIZE#> <#DOUBLE#>, <#IMAGETYPE#> "
      "<#SMALLINT#>,<#NCOMPRESS#> <#SMALLINT#>, <#NLEVEL#> <#SMALLINT#>,<#SRTEXT#> <#VARCHAR(2048)#>)",
      "CREATE TABLE tiles (<#NLEVEL#> <#INTEGER#>, <#NROW#> <#INTEGER#>, <#NCOL#> <#INTEGER#>,<#CELL#> "
      "<#BLOB#> )",
      "CREATE TABLE lookup ([IndexID] <#COUNTER#> NOT NULL, [<#Table#>] <#VARCHAR#>(255) NOT NULL, "
      "CONSTRAINT PK_FieldLookup PRIMARY KEY ([IndexID]) )",
      "DELETE FROM <#kvzGISLayerSQL#> WHERE <#NAME#>='gone'",
      "DROP TABLE tiles",
  };
  // Every dialect must consume each tag. An unknown tag would come out as its bare name, so this
  // shows all tags are closed, not that each table lists them.
  for (const char* engine : kEngines) {
    const TGIS_Strings table = lines(GetSQLDialect(engine));
    for (const auto& t : templates) {
      const std::string sql = TemplateProducer(t, &table, nullptr);
      EXPECT_EQ(sql.find("<#"), std::string::npos) << engine << ": " << sql;
      EXPECT_EQ(sql.find("#>"), std::string::npos) << engine << ": " << sql;
    }
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  const TGIS_Strings table = lines(GetSQLDialect("SQLITE"));
  for (const auto& t : templates) {
    const std::string sql = TemplateProducer(t, &table, nullptr);
    char* err = nullptr;
    // On failure sqlite3_exec sets err to a message that must be released with sqlite3_free, which
    // also accepts null.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << sql << "\n" << (err ? err : "");
    sqlite3_free(err);
  }
  // Texts stay texts: leading zeros survive in every text type.
  sqlite3_stmt* st = nullptr;
  // typeof reports the storage class SQLite chose. A column with numeric affinity would store
  // '00123' as 123, so "text" shows the SQLITE table maps VARCHAR, VARCHAR(2048) and LOGICAL to
  // text types.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT typeof(NAME), NAME, typeof(NOTE), NOTE, typeof(FLAG) FROM roads_FEA",
                               -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "text");
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "00123");
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)), "text");
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)), "0042");
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 4)), "text");
  sqlite3_finalize(st);
  sqlite3_close(db);

  // The Access table's MEMO would turn '0042' into 42 under SQLite: the
  // reason the embedded engine has its own table.
  const TGIS_Strings jet = lines(GetSQLDialect("MSJET"));
  EXPECT_EQ(TemplateProducer("<#VARCHAR(2048)#>", &jet, nullptr), "MEMO");
}

TEST(SqlDialect, Lexers) {
  EXPECT_EQ(ReplaceSQLToken("GIS_UID = 5 AND NAME = 'GIS_UID'", "gis_uid", "FID"),
            "FID = 5 AND NAME = 'GIS_UID'");
  EXPECT_EQ(ReplaceSQLToken("\"GIS_UID\" = [GIS_UID] + gis_uid", "GIS_UID", "FID"),
            "\"GIS_UID\" = [GIS_UID] + FID");
  // The doubled quote in 'it''s ...' does not end the string, so the GIS_UID inside it stays.
  EXPECT_EQ(ReplaceSQLToken("'it''s GIS_UID' <> GIS_UID2 OR x.GIS_UID>=GIS_UID", "GIS_UID", "F"),
            "'it''s GIS_UID' <> GIS_UID2 OR x.GIS_UID>=F");
  // "1E5" is read as one number, so the name after "<" is still found.
  EXPECT_EQ(ReplaceSQLToken("1E5<GIS_UID", "GIS_UID", "F"), "1E5<F");
  // An unclosed quote or bracket protects the rest of the text.
  EXPECT_EQ(ReplaceSQLToken("'open GIS_UID", "GIS_UID", "F"), "'open GIS_UID");
  EXPECT_EQ(ReplaceSQLToken("[open GIS_UID", "GIS_UID", "F"), "[open GIS_UID");
  // TestSQLTokens reports whether the filter uses any name from the CR LF list bare or in
  // brackets, regardless of case. Quoted strings and double-quoted names do not count, and empty
  // text uses none.
  const std::string pseudo = "GIS_UID\r\nGIS_SELECTED\r\nGIS_AREA\r\nGIS_LENGTH";
  EXPECT_TRUE(TestSQLTokens("NAME = 'x' AND GIS_AREA > 10", pseudo));
  EXPECT_FALSE(TestSQLTokens("NAME = 'GIS_AREA'", pseudo));
  EXPECT_TRUE(TestSQLTokens("[gis_length] > 1", pseudo));
  EXPECT_FALSE(TestSQLTokens("\"GIS_UID\" > 1", pseudo));
  EXPECT_FALSE(TestSQLTokens("", pseudo));
}

TEST(SqlDialect, Names) {
  // Letters are upper-cased, and a space or a leading digit becomes "_": "9livesXYZ" gives
  // "_LIVESXYZ".
  EXPECT_EQ(CanonicalSQLName("My Table", "T"), "MY_TABLE");
  EXPECT_EQ(CanonicalSQLName("9livesXYZ", "T"), "_LIVESXYZ");
  // The share of replaced characters compares as a real quarter of the
  // length, not an integer one: one in five, six or seven keeps the name.
  struct Case {
    const char* name;
    const char* expected;  // nullptr: a tick name
  };
  // "ab-cd" replaces one character of five, and 1 is below 5/4 = 1.25, so the name is kept as
  // "AB_CD". "a-b" replaces one of three, above 0.75, and gets a tick name.
  const Case cases[] = {
      {"ROADS_1", "ROADS_1"}, {"ABC D", "ABC_D"}, {"9lives", "_LIVES"},
      {"ab-cd", "AB_CD"},     {"a-b", nullptr},   {"a_bc", nullptr},
      {"x", "X"},             {"_", nullptr},
      // A letter outside A to Z is one character however many bytes it
      // takes: one replacement in six keeps the name.
      {"Z\xC3\xBCrich", "Z_RICH"}, {"Stra\xC3\x9F" "e", "STRA_E"},
      {"\xE2\x82\xAC" "1234", "_1234"}, {"\xC3\x86r\xC3\xB8", nullptr},
  };
  for (const Case& c : cases) {
    const std::string got = CanonicalSQLName(c.name, "T");
    if (c.expected)
      EXPECT_EQ(got, c.expected) << c.name;
    else
      EXPECT_EQ(got.substr(0, 2), "T_") << c.name;
  }
  // A tick name is the prefix from the second argument plus "_" and then lower-case hexadecimal
  // digits.
  const std::string a = CanonicalSQLName("a b c", "T");
  EXPECT_EQ(a.substr(0, 2), "T_");
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 2), std::string::npos) << a;
  // Many names within one millisecond: all different.
  std::set<std::string> seen;
  // An empty name always gets a tick name, and 1000 calls must give 1000 different names.
  for (int i = 0; i < 1000; ++i) seen.insert(CanonicalSQLName("", "T"));
  EXPECT_EQ(seen.size(), 1000u);

  // NormalizedSQLName trims spaces. It brackets a name containing a space or starting with a
  // digit, leaves bracketed or double-quoted names alone, and keeps empty text empty.
  EXPECT_EQ(NormalizedSQLName("  abc  "), "abc");
  EXPECT_EQ(NormalizedSQLName("a b"), "[a b]");
  EXPECT_EQ(NormalizedSQLName("[a b]"), "[a b]");
  EXPECT_EQ(NormalizedSQLName("\"a b\""), "\"a b\"");
  EXPECT_EQ(NormalizedSQLName("1abc"), "[1abc]");
  EXPECT_EQ(NormalizedSQLName(""), "");

  // The text is trimmed and then a matching pair of quotes is removed. A lone quote gives empty
  // text, and an unmatched opening quote leaves the text as it was.
  EXPECT_EQ(GetDequotedStr(" 'x' ", '\''), "x");
  EXPECT_EQ(GetDequotedStr("'", '\''), "");
  EXPECT_EQ(GetDequotedStr("'x", '\''), "'x");

  // A leading "db." prefix is removed regardless of case; "dbName" has no dot and stays. The
  // result is capped at 1024 characters.
  EXPECT_EQ(FromJoinFieldName("DB.Name"), "Name");
  EXPECT_EQ(FromJoinFieldName("dbName"), "dbName");
  EXPECT_EQ(FromJoinFieldName("db." + std::string(2000, 'x')).size(), 1024u);
  EXPECT_EQ(ToJoinFieldName("Name"), "db.Name");
}

TEST(SqlDialect, ConnectionParameters) {
  auto dir = freshDir("sqlparams");
  TGIS_Strings list;
  // ReadSQLParamsFromPath fills the list and returns the connection kind; a .kvzls path that does
  // not exist still gives GIS_SQL_ADO.
  EXPECT_EQ(ReadSQLParamsFromPath((dir / "new.kvzls").string(), &list), GIS_SQL_ADO);
  // Parameters separated by real newlines give three entries, and DriverName makes the kind
  // GIS_SQL_DBX.
  EXPECT_EQ(ReadSQLParamsFromPath("Storage=Native\nDriverName=SQLite\nDialect=SQLITE", &list), GIS_SQL_DBX);
  EXPECT_EQ(list.size(), 3u);
  // The two characters "\n" also separate parameters, and the ADO value keeps its own "=".
  EXPECT_EQ(ReadSQLParamsFromPath("Storage=Native\\nADO=Provider=x\\nLayer=roads", &list), GIS_SQL_ADO);
  EXPECT_EQ(GisLinesValue(list, "ado"), "Provider=x");
  EXPECT_EQ(ReadSQLParamsFromPath("/data/roads.shp", &list), GIS_SQL_NONE);
  // A Storage key holding only spaces means the text is not parameters, so the kind is
  // GIS_SQL_NONE, as for a plain file path.
  EXPECT_EQ(ReadSQLParamsFromPath("Storage=  \nADO=x", &list), GIS_SQL_NONE);
  EXPECT_EQ(ReadSQLParamsFromPath((dir / "new.kvzps").string(), &list, true), GIS_SQL_NONE);

  const std::string file = writeFile(dir / "roads.KVZLS",
                                     "[RodadUVO Layer]\r\nStorage=Native\r\nDriverName=PG\r\nDialect=POSTGRESQL\r\n");
  // Keys are read from the file's lines under its section header, and parameter names are matched
  // regardless of case.
  EXPECT_EQ(ReadSQLParamsFromPath(file, &list), GIS_SQL_DBX);
  std::string v;
  EXPECT_EQ(GetSQLParamFromPath(file, "dialect", v), GIS_SQL_DBX);
  EXPECT_EQ(v, "POSTGRESQL");
  EXPECT_EQ(GetSQLParamFromPath(file, "Storage"), "Native");

  // An embedded path needs a Storage value that is not blank. A server path is a URL or any text
  // containing a carriage return.
  EXPECT_TRUE(IsEmbeddedSQLPath("Storage=Native\\nLayer=x"));
  EXPECT_FALSE(IsEmbeddedSQLPath("Storage= \\nLayer=x"));
  EXPECT_TRUE(IsServerPath("http://host/wms"));
  EXPECT_TRUE(IsServerPath("a\rb"));
  EXPECT_FALSE(IsServerPath(file));
  EXPECT_TRUE(IsFileOrServerPath(file));
  // A file path counts only when the file exists.
  EXPECT_FALSE(IsFileOrServerPath((dir / "none.shp").string()));
  // Storage, Dialect when present, and Layer are joined with colons after "SQL:"; a file path is
  // returned unchanged.
  EXPECT_EQ(GetSafeSQLPath("Storage=Native\\nDialect=SQLITE\\nLayer=roads"), "SQL:Native:SQLITE:roads");
  EXPECT_EQ(GetSafeSQLPath("Storage=Native\\nLayer=roads"), "SQL:Native:roads");
  EXPECT_EQ(GetSafeSQLPath(file), file);

  const std::string mdb = (dir / "data.mdb").string();
  // The file is created on disk, and the returned quoted connection text names only the file, not
  // its folder.
  EXPECT_EQ(CreateMSJET(mdb), "\"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=data.mdb\"");
  EXPECT_TRUE(std::filesystem::exists(mdb));
}

// ------------------------------------------------------------ field values

struct DbField : TGIS_DbField {
  TFieldType type;
  int32_t size, scale;
  TGIS_Variant value;
  DbField(TFieldType t, int32_t sz, int32_t sc, TGIS_Variant v) : type(t), size(sz), scale(sc), value(std::move(v)) {}
  TFieldType getDataType() const override { return type; }
  int32_t getSize() const override { return size; }
  int32_t getScale() const override { return scale; }
  TGIS_Variant getValue() const override { return value; }
};

struct AdoField : TGIS_AdoField {
  int32_t type, size, scale;
  TGIS_Variant value;
  AdoField(int32_t t, int32_t sz, int32_t sc, TGIS_Variant v) : type(t), size(sz), scale(sc), value(std::move(v)) {}
  int32_t getType() const override { return type; }
  int32_t getDefinedSize() const override { return size; }
  int32_t getNumericScale() const override { return scale; }
  TGIS_Variant getValue() const override { return value; }
};

TEST(SqlDialect, FieldValuesAndJoinInfo) {
  using V = TGIS_Variant;
  // A padded fixed-width text column; decimals of scale 0 and 2.
  EXPECT_EQ(VarToStr(ConvertDBFieldCP(DbField(ftFixedChar, 10, 0, V("ab        ")), 65001, 65001)), "ab");
  // A decimal with scale 0 that fits becomes Integer. Scale 2 becomes Double, parsed from "12.50"
  // as 12.5, and 1e12 is too large for the integer form so it stays Double.
  V d0 = ConvertDBFieldCP(DbField(ftBCD, 0, 0, V(12.0)), 0, 0);
  EXPECT_EQ(d0.VarType(), TGIS_VariantType::Integer);
  EXPECT_EQ(d0.AsInteger(), 12);
  V d2 = ConvertDBFieldCP(DbField(ftFMTBcd, 0, 2, V("12.50")), 0, 0);
  EXPECT_EQ(d2.VarType(), TGIS_VariantType::Double);
  EXPECT_EQ(d2.AsDouble(), 12.5);
  EXPECT_EQ(ConvertDBFieldCP(DbField(ftBCD, 0, 0, V(1e12)), 0, 0).VarType(), TGIS_VariantType::Double);
  // Null stays Null whatever the code pages are.
  EXPECT_TRUE(ConvertDBFieldCP(DbField(ftString, 5, 0, V::Null()), 1250, 65001).IsNull());
  // 8-bit text of code page 1250 to UTF-8; wide text passes through.
  EXPECT_EQ(VarToStr(ConvertDBFieldCP(DbField(ftString, 5, 0, V("\xb9 ")), 1250, 65001)), "\xc4\x85");
  EXPECT_EQ(VarToStr(ConvertDBFieldCP(DbField(ftWideString, 5, 0, V("\xc4\x85 ")), 1250, 65001)), "\xc4\x85 ");

  // ADO fields follow the same rules by ADO codes: adChar is trimmed, adNumeric with scale 0 turns
  // the text "12" into Integer 12, and adDecimal with scale 2 gives Double.
  EXPECT_EQ(VarToStr(ConvertADOFieldCP(AdoField(adChar, 10, 0, V("ab        ")), 65001, 65001)), "ab");
  V a0 = ConvertADOFieldCP(AdoField(adNumeric, 0, 0, V("12")), 0, 0);
  EXPECT_EQ(a0.VarType(), TGIS_VariantType::Integer);
  EXPECT_EQ(a0.AsInteger(), 12);
  V a2 = ConvertADOFieldCP(AdoField(adDecimal, 0, 2, V(12.5)), 0, 0);
  EXPECT_EQ(a2.VarType(), TGIS_VariantType::Double);
  EXPECT_EQ(ConvertADOFieldCP(AdoField(adInteger, 0, 0, V(int32_t(7))), 0, 0).AsInteger(), 7);
  EXPECT_TRUE(ConvertADOFieldCP(AdoField(adVarWChar, 0, 0, V::Null()), 0, 0).IsNull());

  // JoinFieldInfo gives the type and size for a joined field. Text types keep their size (20
  // here), a variant becomes text of size 50, and other types get size 0. Memo and blob map to
  // ftUnknown, for which the bool overload returns false.
  struct J { TFieldType in; TFieldType out; int32_t size; };
  const J js[] = {{ftString, ftString, 20},   {ftWideString, ftString, 20}, {ftVariant, ftString, 50},
                  {ftWord, ftSmallint, 0},    {ftAutoInc, ftInteger, 0},    {ftLargeint, ftInteger, 0},
                  {ftBoolean, ftBoolean, 0},  {ftFMTBcd, ftFloat, 0},       {ftTimeStamp, ftDateTime, 0},
                  {ftMemo, ftUnknown, 0},     {ftBlob, ftUnknown, 0}};
  for (const auto& j : js) {
    TFieldType t;
    int32_t s;
    JoinFieldInfo(DbField(j.in, 20, 0, V()), t, s);
    EXPECT_EQ(t, j.out) << int(j.in);
    EXPECT_EQ(s, j.size) << int(j.in);
    EXPECT_EQ(JoinFieldInfo(DbField(j.in, 20, 0, V())), j.out != ftUnknown);
  }
  struct A { int32_t in; TFieldType out; int32_t size; };
  // ADO codes map the same way: adVarWChar keeps its size of 30, and adBSTR maps to ftUnknown.
  const A as[] = {{adTinyInt, ftSmallint, 0}, {adBigInt, ftInteger, 0},  {adNumeric, ftFloat, 0},
                  {adDBTimeStamp, ftDateTime, 0}, {adBoolean, ftBoolean, 0}, {adVarWChar, ftString, 30},
                  {adBSTR, ftUnknown, 0}};
  for (const auto& a : as) {
    TFieldType t;
    int32_t s;
    JoinFieldInfo(AdoField(a.in, 30, 0, V()), t, s);
    EXPECT_EQ(t, a.out) << a.in;
    EXPECT_EQ(s, a.size) << a.in;
  }
}

}  // namespace
