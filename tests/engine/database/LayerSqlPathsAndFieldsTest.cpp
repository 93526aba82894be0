// The own-schema SQL layer on SQLite and on a PostgreSQL server of the
// test's own, over both back-ends: a connection file whose relative name
// reads like a parameter line, the configuration of a layer opened from a
// parameter text, stored values read by uid without GetShape, the busy
// text of an import, and layer names of too many parts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/GisDefs.h"
#include "engine/core/GisFormat.h"
#include "engine/core/GisResource.h"
#include "engine/database/GisLayerSql.h"
#include "engine/formats/exchange/ExchangeDump.h"
#include "engine/viewer/GisViewer.h"
#include "engine/viewer/GisViewerHost.h"
#include "SqlWindowFixture.h"
#include "support/SqlLayerFixture.h"

namespace {

namespace fs = std::filesystem;

using sql_window::Setup;
using sql_window::SetupName;
using sql_window::Shown;

class LayerSqlPathsAndFields : public sql_window::Fixture {
protected:
  LayerSqlPathsAndFields() : Fixture("cc-sqlpaths") {}
  // The process's current folder for the time of a scope.
  struct InFolder {
    fs::path before = fs::current_path();
    explicit InFolder(const fs::path& p) { fs::current_path(p); }
    ~InFolder() { fs::current_path(before); }
  };
  std::set<std::string> Entries() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
};

// ---- the factory: a file's relative name that reads as a parameter line

TEST_P(LayerSqlPathsAndFields, ARelativeFileNameThatReadsAsAParameterLineIsTheFile) {
  const std::string table = Table("RL");
  const std::string real = Layer(table, 2);
  const std::string name = "Storage=" + table + ".kvzls";
  fs::copy_file(real, dir_ / name);
  const InFolder here(dir_);

  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", name);
  ASSERT_TRUE(l);
  EXPECT_EQ((dir_ / name).lexically_normal().string(), l->Path);
  ASSERT_NO_THROW(l->Open());
  EXPECT_EQ(Shown(*Open(real)), Shown(dynamic_cast<TGIS_LayerVector&>(*l)));

  // Texts stay texts: a line with no such file, and the lines of a working
  // connection even beside a file of the first line's name.
  const std::string lines = Lines("Native", table);
  const struct {
    std::string text;
    bool opens;
  } texts[] = {{"Storage=" + table + "-none.kvzls", false}, {name + "\n" + lines, false}, {lines, true}};
  for (const auto& t : texts) {
    SCOPED_TRACE(t.text);
    std::unique_ptr<TGIS_LayerAbstract> x = GisCreateLayer("", t.text);
    ASSERT_TRUE(x);
    EXPECT_EQ(t.text, x->Path);
    if (t.opens) {
      x->Open();
      EXPECT_EQ(Shown(*Open(real)), Shown(dynamic_cast<TGIS_LayerVector&>(*x)));
    }
  }
}

// A link to such a file is the file too; a folder of such a name, and the
// name with a line break after it, stay texts (and open nothing).
TEST_P(LayerSqlPathsAndFields, ALinkToSuchAFileIsTheFileAndAFolderIsNot) {
  const std::string table = Table("RK");
  const std::string real = Layer(table, 1);
  const std::string link = "Storage=" + table + "-link.kvzls";
  const std::string folder = "Storage=" + table + "-dir.kvzls";
  fs::create_symlink(real, dir_ / link);
  fs::create_directory(dir_ / folder);
  const InFolder here(dir_);
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", link);
  ASSERT_TRUE(l);
  EXPECT_EQ((dir_ / link).string(), l->Path);
  ASSERT_NO_THROW(l->Open());
  EXPECT_EQ(Shown(*Open(real)), Shown(dynamic_cast<TGIS_LayerVector&>(*l)));
  for (const std::string& text : {folder, "Storage=" + table + ".kvzls\n"}) {
    SCOPED_TRACE(text);
    std::unique_ptr<TGIS_LayerAbstract> x = GisCreateLayer("", text);
    ASSERT_TRUE(x);
    EXPECT_EQ(text, x->Path);
    EXPECT_ANY_THROW(x->Open());
    EXPECT_TRUE(fs::is_directory(dir_ / folder));
  }
}

// ---- the configuration of a layer opened from a parameter text

// The text is no file name: saving the layer's configuration writes no
// file named after it (the text may hold a password), in the current
// folder or anywhere.
TEST_P(LayerSqlPathsAndFields, AParameterTextWritesNoConfigurationNamedAfterIt) {
  const std::string table = Table("CF");
  Layer(table, 0);
  // A relative database: the text holds no folder, so that a file named
  // after it could be made in the current folder.
  std::string lines = Lines("Native", table);
  if (!GetParam().pg) {
    lines = "Storage=Native\nLayer=" + table + "\nDialect=SQLITE\nPassword=secret\n" +
            (GetParam().dbx ? "DriverName=Sqlite\nDatabase=layers.sqlite\n"
                            : "ADO=Provider=SQLite;Data Source=layers.sqlite\n");
  }
  const InFolder here(dir_);
  const std::set<std::string> before = Entries();
  {
    std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", lines);
    ASSERT_TRUE(l);
    l->ConfigInProject = false;  // the layer's own configuration
    l->Open();
    l->Caption = "Roads of " + table;
    l->WriteConfig();
    EXPECT_NO_THROW(l->SaveAll());
    EXPECT_EQ("Roads of " + table, l->Caption);
  }
  EXPECT_EQ(before, Entries());
  // A configuration named on purpose is kept and written.
  {
    std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", lines);
    l->ConfigName = (dir_ / "roads").string();
    l->ConfigInProject = false;
    l->Open();
    l->Caption = "Named";
    l->WriteConfig();
    l->SaveAll();
  }
  EXPECT_TRUE(fs::exists(dir_ / "roads.ini"));
}

// ---- stored values by uid without GetShape: GetShape's window

TEST_P(LayerSqlPathsAndFields, ValuesByUidComeFromOneWindowAndShowWritesAfterThem) {
  const std::string table = Table("FW");
  const std::string path = Layer(table, 260);  // uids 1 .. 264
  auto fresh = Open(path);
  const std::string geo = fresh->Commands().getTableGeometry();
  const std::string fea = fresh->Commands().getTableFeatures();
  const std::string uidColumn = fresh->Commands().getCmdGEOUID(0);
  fresh.reset();
  auto other = Other();
  // Gaps: every 9th uid, and a run longer than a window.
  for (const std::string& t : {geo, fea})
    other->Execute("DELETE FROM " + t + " WHERE " + uidColumn + " % 9 = 0 OR (" + uidColumn +
                   " BETWEEN 120 AND 240)");

  // What a walk reads, field by field, from the row it stands on.
  auto walked = Open(path);
  std::vector<std::string> names;
  for (const TGIS_FieldInfo& f : walked->getFields())
    if (!f.Deleted && !f.Hidden) names.push_back(f.Name);
  ASSERT_FALSE(names.empty());
  std::map<int32_t, std::vector<std::string>> expected;
  for (walked->MoveFirst(GisWholeWorld(), "", true); !walked->Eof(); walked->MoveNext())
    for (const std::string& n : names)
      expected[walked->Shape()->getUid()].push_back(
          exchange_dump::Value(walked->getFieldInternal(walked->Shape()->getUid(), n)));
  walked.reset();

  const struct {
    const char* what;
    std::vector<int32_t> uids;
  } runs[] = {{"upwards", {}}, {"downwards", {}}, {"by steps of 97, back and forth", {}}};
  std::vector<std::vector<int32_t>> orders(3);
  for (int32_t u = 1; u <= 270; ++u) orders[0].push_back(u);
  for (int32_t u = 270; u >= 1; --u) orders[1].push_back(u);
  for (int32_t u = 1; u <= 270; u += 97) orders[2].insert(orders[2].end(), {u, 271 - u, u + 1});
  for (size_t r = 0; r < std::size(runs); ++r) {
    SCOPED_TRACE(runs[r].what);
    auto l = Open(path);
    for (int32_t uid : orders[r]) {
      const auto it = expected.find(uid);
      for (size_t i = 0; i < names.size(); ++i) {
        const std::string got = exchange_dump::Value(l->getFieldInternal(uid, names[i]));
        EXPECT_EQ(it == expected.end() ? exchange_dump::Value(TGIS_Variant()) : it->second[i], got)
            << "uid " << uid << " field " << names[i];
      }
    }
  }

  // Uids 1 .. 101 come from one statement: a change another program makes
  // to uid 3 after uid 1 was read shows only once the layer (or another SQL
  // layer of the process) wrote something.
  const std::string null = exchange_dump::Value(TGIS_Variant());
  size_t field = 0;
  while (field < names.size() && expected.at(3)[field] == null) ++field;
  ASSERT_LT(field, names.size());
  const std::string n = names[field];
  auto l = Open(path);
  const std::string at1 = exchange_dump::Value(l->getFieldInternal(1, n));
  other->Execute("UPDATE " + fea + " SET " + n + " = NULL WHERE " + uidColumn + " = 3");
  EXPECT_EQ(expected.at(3)[field], exchange_dump::Value(l->getFieldInternal(3, n)));
  EXPECT_EQ(at1, exchange_dump::Value(l->getFieldInternal(1, n)));
  l->GetNewUid();  // a write: the placeholder row of a new uid
  EXPECT_EQ(null, exchange_dump::Value(l->getFieldInternal(3, n)));
  EXPECT_EQ(at1, exchange_dump::Value(l->getFieldInternal(1, n)));
}

// The row read last for a uid holds only until the next write of the
// process: the same uid asked again after a write is read again.
TEST_P(LayerSqlPathsAndFields, TheSameUidAskedAgainAfterAWriteIsReadAgain) {
  const std::string table = Table("FA");
  const std::string path = Layer(table, 2);
  auto l = Open(path);
  const std::string fea = l->Commands().getTableFeatures();
  const std::string uidColumn = l->Commands().getCmdGEOUID(0);
  std::string n;
  for (const TGIS_FieldInfo& f : l->getFields())
    if (!f.Deleted && !f.Hidden && n.empty() && !l->getFieldInternal(3, f.Name).IsNull() &&
        !l->getFieldInternal(4, f.Name).IsNull())
      n = f.Name;
  ASSERT_FALSE(n.empty());
  const std::string null = exchange_dump::Value(TGIS_Variant());
  auto other = Other();
  // Another layer of the process writes: the row read before is old.
  ASSERT_NE(null, exchange_dump::Value(l->getFieldInternal(3, n)));
  other->Execute("UPDATE " + fea + " SET " + n + " = NULL WHERE " + uidColumn + " = 3");
  auto writer = Open(path);
  writer->GetNewUid();
  EXPECT_EQ(null, exchange_dump::Value(l->getFieldInternal(3, n)));
  // After Dormant the row comes from the database again too.
  ASSERT_NE(null, exchange_dump::Value(l->getFieldInternal(4, n)));
  other->Execute("UPDATE " + fea + " SET " + n + " = NULL WHERE " + uidColumn + " = 4");
  l->Dormant();
  EXPECT_EQ(null, exchange_dump::Value(l->getFieldInternal(4, n)));
}

// ---- the busy text of an import

TEST_P(LayerSqlPathsAndFields, AnImportShowsTheCataloguesSavingText) {
  const std::string table = Table("BT");
  const std::string source = Layer(table, 3);
  const std::string target = File(Lines("Native", Table("BTTO")), "to.kvzls");

  TGIS_Bitmap bmp;
  bmp.setImage(gdi::Image(50, 50));
  TGIS_ViewerHostNull host;
  TGIS_Viewer viewer(bmp);
  viewer.setHost(&host);
  TGIS_LayerSqlAbstract* from = nullptr;
  {
    auto l = Open(source);
    from = l.get();
    viewer.Add(l.release());
  }
  std::vector<std::string> texts;
  viewer.OnBusy = [&](TObject*, int32_t pos, int32_t, bool&) {
    if (pos == 0) texts.push_back(viewer.getBusyText());
  };
  // The catalogue may be translated: the text is the catalogue's.
  const std::string saved = GIS_RS_BUSY_SAVE;
  GIS_RS_BUSY_SAVE = "Schreiben von <%s>";
  std::unique_ptr<TGIS_LayerAbstract> to = GisCreateLayer("target", target);
  auto& sql = dynamic_cast<TGIS_LayerSqlAbstract&>(*to);
  try {
    sql.ImportLayer(from, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  } catch (...) {
    GIS_RS_BUSY_SAVE = saved;
    throw;
  }
  GIS_RS_BUSY_SAVE = saved;
  EXPECT_EQ(std::vector<std::string>{"Schreiben von <target>"}, texts);
  EXPECT_TRUE(viewer.BusyTexts.empty());
  EXPECT_EQ(Shown(*from).size(), Shown(sql).size());
  viewer.OnBusy = nullptr;
}

// ---- layer names: a name, after its schema and catalog at most; the
// indexes of a schema's tables are named as each engine takes them

TEST_P(LayerSqlPathsAndFields, LayerNamesOfMoreThanThreePartsAreRefusedAndSchemaQualifiedOnesWork) {
  const std::string table = Table("NM");
  Layer(table, 0);
  auto other = Other();
  auto tables = [&] {
    const std::string q = GetParam().pg ? "SELECT count(*) FROM information_schema.tables"
                                        : "SELECT count(*) FROM sqlite_master";
    return other->Query(q, {}).Rows.at(0).at(0).Int;
  };
  const int64_t before = tables();
  std::vector<std::string> refused = {"a.b.c.d", "w.x.y.z.v", "a..b", ".a", "a.", "."};
  if (!GetParam().pg) refused.push_back("main.a.b");  // SQLite has no catalogs
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    std::string lines = Lines("Native", table);
    lines.replace(lines.find("Layer=" + table), 6 + table.size(), "Layer=" + name);
    const std::string path = File(lines, "named.kvzls");
    for (int32_t step = 0; step < 2; ++step) {
      std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
      ASSERT_TRUE(l);
      auto& v = dynamic_cast<TGIS_LayerSqlAbstract&>(*l);
      try {
        if (step == 0) v.Build(path, GisExtent(0, 0, 10, 10), gisShapeTypePolygon);
        else v.ImportLayer(Open(File(Lines("Native", table), "src.kvzls")).get(), GisWholeWorld(),
                           gisShapeTypeUnknown, "", false);
        ADD_FAILURE() << "not refused";
      } catch (const EGIS_Exception& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("Layer")) << e.what();
      }
    }
  }
  EXPECT_EQ(before, tables());
  // A name of one part, and one after the schema it lies in, build, take
  // shapes and read them back.
  for (const std::string& name : {Table("NMB"), std::string(GetParam().pg ? "public." : "main.") + Table("NMC")}) {
    SCOPED_TRACE(name);
    std::string lines = Lines("Native", table);
    lines.replace(lines.find("Layer=" + table), 6 + table.size(), "Layer=" + name);
    const std::string path = File(lines, "plain.kvzls");
    {
      std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", path);
      ASSERT_NO_THROW(
          dynamic_cast<TGIS_LayerSqlAbstract&>(*l).Build(path, GisExtent(0, 0, 10, 10), gisShapeTypePolygon));
    }
    auto l = Open(path);
    ASSERT_TRUE(l);
    AddSquare(*l, 1, 2);
    AddSquare(*l, 5, 6);
    ASSERT_NO_THROW(l->SaveData());
    EXPECT_EQ(2u, Shown(*Open(path)).size());
    // An import replaces the tables, indexes built after the rows.
    auto source = Open(File(Lines("Native", table), "src.kvzls"));
    ASSERT_NO_THROW(l->ImportLayer(source.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false));
    EXPECT_EQ(Shown(*source), Shown(*Open(path)));
  }
  EXPECT_GT(tables(), before);
}

// Where each engine puts the index of a table named after its schema:
// SQLite takes the schema before the index's name and the table bare;
// PostgreSQL, SQL Server and MySQL make the index in its table's schema
// and refuse a qualified index name; Oracle and DB2 make an unqualified
// index in the user's own schema, where two layers of one name in two
// schemas would clash, so theirs is qualified.
TEST(LayerSqlIndexNames, ASchemaQualifiedTableGetsItsIndexWhereItsEngineWantsIt) {
  GisRegisterLayerFormats();
  const struct {
    const char* dialect;
    const char* index;  // the index's name as the statement gives it
    const char* table;
  } cases[] = {{"SQLITE", "s.T_GEO_IDX_", "T_GEO"},    {"POSTGRESQL", "T_GEO_IDX_", "s.T_GEO"},
               {"MSSQL", "T_GEO_IDX_", "s.T_GEO"},     {"MYSQL", "T_GEO_IDX_", "s.T_GEO"},
               {"ORACLE", "s.T_GEO_IDX_", "s.T_GEO"},  {"DB2", "s.T_GEO_", "s.T_GEO"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialect);
    std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer(
        "", std::string("Storage=Native\nLayer=s.T\nDialect=") + c.dialect + "\nADO=Provider=None;Data Source=none\n");
    auto* sql = dynamic_cast<TGIS_LayerSqlAbstract*>(l.get());
    ASSERT_TRUE(sql);
    EXPECT_ANY_THROW(sql->Open());  // no such provider: the statements are made all the same
    const std::string geo = sql->Commands().getTableGeometry();
    ASSERT_EQ("s.T_GEO", geo);
    for (int32_t cmd = 6; cmd <= 9; ++cmd) {
      const std::string st = sql->indexSql(cmd, geo);
      EXPECT_NE(std::string::npos, st.find(std::string(" INDEX ") + c.index)) << st;
      EXPECT_NE(std::string::npos, st.find(std::string(" ON ") + c.table + " ")) << st;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, LayerSqlPathsAndFields,
                         testing::Values(Setup{false, false}, Setup{false, true}, Setup{true, false},
                                         Setup{true, true}),
                         SetupName);

}  // namespace
