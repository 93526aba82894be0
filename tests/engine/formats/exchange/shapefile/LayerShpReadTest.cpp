// The shapefile layer on files written by ogr2ogr (tests/data/exchange/
// shapefile, made by make_fixtures.py there): every vertex the file holds is
// read (a pinched ring, a doubled first vertex, rings on a coarse grid); the
// table's texts are decoded in the code page its .cpg names, or its language
// driver mark names, as OGR decodes them; a shapefile without its table
// opens with its shapes and no fields; records of a kind the layer does not
// read are reported.
#include <gtest/gtest.h>

#include <filesystem>

#include "../ExchangeDump.h"
#include "../ExchangeTestSupport.h"
#include "engine/formats/exchange/shapefile/GisFileDBF.h"
#include "engine/formats/exchange/shapefile/GisLayerSHP.h"

using namespace exchange_test;
namespace fs = std::filesystem;

namespace {

std::string ShpDir() { return DataDir() + "/shapefile"; }

// A copy of a fixture's files in the temporary folder under another name.
std::string CopyShp(const std::string& name, const std::string& as,
                    std::initializer_list<const char*> exts = {".shp", ".shx", ".dbf", ".cpg"}) {
  const std::string dst = TempDir() + "/" + as;
  for (const char* ext : exts)
    if (fs::exists(ShpDir() + "/" + name + ext))
      fs::copy_file(ShpDir() + "/" + name + ext, dst + ext, fs::copy_options::overwrite_existing);
  return dst;
}

bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = uint8_t(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

TEST(LayerSHPRead, EveryVertexOfTheFileIsKeptLikeOgr) {
  // A ring through its first vertex again, a first vertex written twice (a
  // polygon and a line), a vertex repeated inside a ring, and circles
  // rounded to whole units whose neighbouring vertices repeat: shapes are
  // read as the file holds them, not through the editing rules.
  for (const char* name : {"pinched", "doubled", "doubled_lines", "coarse"}) {
    SCOPED_TRACE(name);
    const std::string expected = ReadText(ShpDir() + "/" + name + ".ogr.json");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(exchange_dump::Layer(ShpDir() + "/" + name + ".shp"), expected);
  }
}

TEST(LayerSHPRead, TableTextsDecodeAsTheCpgOrLanguageDriverSays) {
  struct Case {
    const char* name;
    // OGR's dump of this file, or of another file whose texts ours equals
    // where OGR does not decode this one.
    const char* sameAs;
  };
  const Case cases[] = {
      // Latin-1 texts under each name of ISO 8859-1.
      {"cp_iso_8859_1", "cp_iso_8859_1"},
      {"cp_iso88591", "cp_iso88591"},
      {"cp_latin1", "cp_latin1"},
      {"cp_88591", "cp_88591"},
      {"cp_8859_dash_1", "cp_8859_dash_1"},
      // Windows 1252 texts (with the characters where it differs from
      // Latin-1: euro, oe, quotes, dash).
      {"cp_1252", "cp_1252"},
      {"cp_cp1252", "cp_cp1252"},
      {"cp_windows_1252", "cp_windows_1252"},
      // "ANSI 1252" is the name some writers give Windows 1252; OGR does not
      // know it and hands the bytes over undecoded (not UTF-8): ours reads
      // them as 1252, the texts of the same table under "CP1252".
      {"cp_ansi_1252", "cp_cp1252"},
      {"cp_utf_8", "cp_utf_8"},
      {"cp_utf8", "cp_utf8"},
      // Latin-1 bytes under a DOS code page: decoded as that code page.
      {"cp_437_latin1", "cp_437_latin1"},
      // No .cpg: the language driver mark names the code page.
      {"cp_ldid_03", "cp_ldid_03"},
      {"cp_ldid_57", "cp_ldid_57"},
      {"cp_ldid_01", "cp_ldid_01"},
      {"cp_ldid_c8", "cp_ldid_c8"},
      // A .cpg wins over the mark.
      {"cp_ldid_57_cpg_1252", "cp_ldid_57_cpg_1252"},
      // Neither .cpg nor mark: the layer's code page (UTF-8) holds; OGR
      // likewise hands the bytes over as they are, which here are no UTF-8.
      // Ours never passes malformed UTF-8 on: such a text is read in the
      // legacy default code page, Windows 1252.
      {"cp_none", "cp_cp1252"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto layer = exchange_dump::OpenLayer(ShpDir() + "/" + std::string(c.name) + ".shp");
    const std::string ours = exchange_dump::Layer(*layer);
    EXPECT_EQ(ours, ReadText(ShpDir() + "/" + c.sameAs + ".ogr.json"));
    EXPECT_TRUE(ValidUtf8(ours));
  }
}

TEST(LayerSHPRead, CodePageNamesAndLanguageDriverMarks) {
  const std::pair<const char*, int32_t> names[] = {
      {"ISO-8859-1", 28591}, {"ISO88591", 28591}, {"LATIN1", 28591}, {"88591", 28591},
      {"8859-1", 28591},     {"iso-8859-1", 28591}, {"latin1", 28591}, {"ISO_8859-1", 28591},
      {"ISO-8859-15", 28605}, {"8859-2", 28592},  {"UTF-8", 65001},  {"utf8", 65001},
      {"65001", 65001},      {"1252", 1252},      {"CP1252", 1252},  {"cp1252", 1252},
      {"ANSI 1252", 1252},   {"WINDOWS-1252", 1252}, {"Windows-1251", 1251}, {"437", 437},
      {"CP850", 850},        {"28591", 28591},    {"BIG5", 950},     {" UTF-8 \r\n", 65001},
      {"1252\nsecond line", 1252},
      // Names of nothing: the mark or the layer's code page decides.
      {"", 0}, {"garbage", 0}, {"CP", 0}, {"99999", 0}, {"3", 0}, {"ISO-8859-12", 0},
      {"ISO-8859-99", 0}, {"123456789", 0}, {"-1252", 0},
  };
  for (const auto& [text, cp] : names) EXPECT_EQ(GisDbfCodePageNamed(text), cp) << "'" << text << "'";

  const std::pair<uint8_t, int32_t> marks[] = {
      {0x00, 0},    {0x01, 437},  {0x02, 850},  {0x03, 1252}, {0x57, 28591}, {0x58, 1252},
      {0x26, 866},  {0x64, 852},  {0x4D, 936},  {0x13, 932},  {0xC8, 1250},  {0xC9, 1251},
      {0xCB, 1253}, {0x04, 0},    {0xFF, 0},
  };
  for (const auto& [mark, cp] : marks) EXPECT_EQ(GisDbfCodePageOfLanguageDriver(mark), cp) << int(mark);
  // The mark written for a code page reads back as that code page; UTF-8
  // has none (its tables carry a .cpg).
  for (int32_t cp : {1252, 28591, 437, 850, 1250, 1251, 866, 932})
    EXPECT_EQ(GisDbfCodePageOfLanguageDriver(GisDbfLanguageDriverOfCodePage(cp)), cp) << cp;
  EXPECT_EQ(GisDbfLanguageDriverOfCodePage(65001), 0);
}

TEST(LayerSHPRead, ExportWithoutCpgWritesTextsOtherProgramsRead) {
  // Texts where 1252 and Latin-1 differ, exported to a new shapefile with no
  // .cpg beside it. In the layer's own code page, UTF-8 (which OGR reads
  // from a table that names none), or in a code page set on the layer,
  // which the table's language driver mark then names.
  struct Case {
    int32_t codePage;
    uint8_t mark;
  };
  for (const Case c : {Case{0, 0x00}, Case{1252, 0x03}, Case{28591, 0x57}}) {
    SCOPED_TRACE(c.codePage);
    const bool latin1 = c.codePage == 28591;
    auto src = exchange_dump::OpenLayer(ShpDir() + (latin1 ? "/cp_latin1.shp" : "/cp_cp1252.shp"));
    const std::string dst = TempDir() + "/export_cp" + std::to_string(c.codePage);
    for (const char* ext : {".shp", ".shx", ".dbf", ".cpg"}) fs::remove(dst + ext);
    TGIS_LayerSHP target;
    target.CodePage = c.codePage;
    target.Path = dst + ".shp";
    target.ImportLayer(src.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
    EXPECT_FALSE(fs::exists(dst + ".cpg"));
    const std::vector<uint8_t> dbf = ReadBytes(dst + ".dbf");
    ASSERT_GT(dbf.size(), 32u);
    EXPECT_EQ(dbf[29], c.mark);
    const std::string expected = ReadText(ShpDir() + (latin1 ? "/cp_latin1.ogr.json" : "/cp_cp1252.ogr.json"));
    EXPECT_EQ(exchange_dump::Layer(dst + ".shp"), expected);
    if (!HaveOgr()) {
      std::printf("[  SKIPPED ] OGR reading of the exported table: no python3-gdal\n");
      continue;
    }
    EXPECT_EQ(OgrDump(dst + ".shp"), expected);
  }
}

TEST(LayerSHPRead, ShapefileWithoutTableOpensWithShapesAndNoFields) {
  for (const bool withIndex : {true, false}) {
    SCOPED_TRACE(withIndex ? "with index" : "without index");
    const std::string base =
        withIndex ? CopyShp("pinched", "notable", {".shp", ".shx"})
                  : CopyShp("pinched", "notable_noindex", {".shp"});
    fs::remove(base + ".dbf");
    auto layer = exchange_dump::OpenLayer(base + ".shp");
    auto* shp = dynamic_cast<TGIS_LayerSHP*>(layer.get());
    ASSERT_NE(shp, nullptr);
    EXPECT_FALSE(shp->hasTable());
    EXPECT_EQ(shp->hasIndexFile(), withIndex);
    EXPECT_TRUE(layer->getFields().empty());
    // The shapes as OGR reads them, without the table's field.
    std::string expected = ReadText(ShpDir() + "/pinched.ogr.json");
    for (const char* cut : {"\"ID\"", ", \"attributes\": [1]", ", \"attributes\": [2]"})
      expected.replace(expected.find(cut), std::string(cut).size(),
                       std::string(cut) == "\"ID\"" ? "" : ", \"attributes\": []");
    EXPECT_EQ(exchange_dump::Layer(*layer), expected);
    // OGR reads shapes without a table, but not without the index.
    if (HaveOgr() && withIndex) {
      EXPECT_EQ(OgrDump(base + ".shp"), expected);
    }
    EXPECT_EQ(layer->GetFieldEx(layer->GetShape(1), "ID").IsEmpty(), true);

    // An edit saves a table beside the shapes; the layer reads it again.
    layer->Delete(2);
    layer->SaveData();
    EXPECT_TRUE(fs::exists(base + ".dbf"));
    EXPECT_TRUE(shp->hasTable());
    auto again = exchange_dump::OpenLayer(base + ".shp");
    int32_t n = 0;
    for (again->MoveFirst(GisWholeWorld(), "", true); !again->Eof(); again->MoveNext()) ++n;
    EXPECT_EQ(n, 1);
    for (const TGIS_FieldInfo& f : again->getFields()) EXPECT_TRUE(f.Deleted) << f.Name;
  }
}

TEST(LayerSHPRead, TableThatIsThereButCannotBeReadFailsTheOpen) {
  // Only a table that is not there is left out: one in its place that is
  // no file fails the open, naming it.
  const std::string base = CopyShp("pinched", "table_is_folder", {".shp", ".shx"});
  fs::remove_all(base + ".dbf");
  fs::create_directory(base + ".dbf");
  try {
    exchange_dump::OpenLayer(base + ".shp");
    ADD_FAILURE() << "opened";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("table_is_folder.dbf"), std::string::npos) << e.what();
  }
}

TEST(LayerSHPRead, RecordsOfUnreadKindsAreReported) {
  // A MultiPatch file (type 31 in the header and every record): no shape,
  // the fields of its table, and the layer says what it passed over.
  {
    auto layer = exchange_dump::OpenLayer(ShpDir() + "/multipatch.shp");
    auto* shp = dynamic_cast<TGIS_LayerSHP*>(layer.get());
    ASSERT_NE(shp, nullptr);
    const std::string note = "Records of shape type 31 (MultiPatch) are not read";
    EXPECT_EQ(shp->getSkippedRecords(), note);
    EXPECT_NE(layer->FileInfo.find(note), std::string::npos) << layer->FileInfo;
    EXPECT_EQ(layer->FindField("ID"), 0);
    int32_t n = 0;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) ++n;
    EXPECT_EQ(n, 0);
  }
  // A polygon file whose second record claims type 31 and whose first is a
  // null record: the null record is a shape without geometry, the third
  // shape reads, and the foreign record is reported once the cursor has
  // met it.
  {
    const std::string base = CopyShp("coarse", "mixed_kinds");
    std::vector<uint8_t> shp = ReadBytes(base + ".shp");
    const std::vector<uint8_t> shx = ReadBytes(base + ".shx");
    auto offsetOf = [&](int32_t entry) {
      const size_t at = 100 + size_t(entry - 1) * 8;
      return 2 * size_t((shx[at] << 24) | (shx[at + 1] << 16) | (shx[at + 2] << 8) | shx[at + 3]);
    };
    PutLE(shp, offsetOf(2) + 8, 31);
    PutLE(shp, offsetOf(1) + 8, 0);
    WriteBytes(base + ".shp", shp);
    auto layer = exchange_dump::OpenLayer(base + ".shp");
    auto* s = dynamic_cast<TGIS_LayerSHP*>(layer.get());
    EXPECT_EQ(s->getSkippedRecords(), "");
    std::vector<int32_t> uids;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext())
      uids.push_back(layer->Shape()->getUid());
    EXPECT_EQ(uids, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(s->getSkippedRecords(), "Records of shape type 31 (MultiPatch) are not read");
  }
}

TEST(LayerSHPRead, FieldsFoundOnceStillFollowRenamesAndDeletions) {
  // The layer finds a field's column of the table once; values read after
  // a rename or a deletion of another field still come from the right
  // column, by name and through the expression binding.
  const std::string base = CopyShp("cp_cp1252", "renamed");
  auto layer = exchange_dump::OpenLayer(base + ".shp");
  TGIS_Shape* s = layer->GetShape(2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(layer->GetFieldEx(s, "NAME").AsString(), "café “quoted” – dash");
  EXPECT_EQ(layer->GetFieldEx(s, "ID").AsInt64(), 2);
  layer->RenameField("NAME", "TITLE", 40, 0);
  layer->DeleteField("ID");
  s = layer->GetShape(3);
  EXPECT_EQ(layer->GetFieldEx(s, "TITLE").AsString(), "plain");
  const int32_t id = layer->bindField("TITLE");
  ASSERT_GE(id, 0);
  s = layer->GetShape(1);
  EXPECT_EQ(layer->getBindedField(s, id).AsString(), "€5 œuvre");
}

// Rows another program marked deleted in the table (flag '*'), as a
// shapefile of four points from ogr2ogr with its second row so marked: the
// layer hides them as OGR does (three features), with or without the .shx;
// the other records keep their uids (the record numbers), and a save after
// an edit writes no deleted row back as a live one.
TEST(LayerSHPRead, RowsMarkedDeletedAreHiddenAndNeverSavedLive) {
  if (std::system("command -v ogr2ogr >/dev/null 2>&1") != 0) {
    std::printf("[  SKIPPED ] a shapefile of another program: no ogr2ogr\n");
    return;
  }
  for (const bool withIndex : {true, false}) {
    SCOPED_TRACE(withIndex ? "with .shx" : "without .shx");
    const std::string dir = TempDir() + "/deleted_rows";
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
      std::ofstream csv(dir + "/src.csv");
      csv << "WKT,name\n\"POINT (0 0)\",a\n\"POINT (10 0)\",b\n\"POINT (20 0)\",c\n\"POINT (30 0)\",d\n";
    }
    const std::string base = dir + "/pts";
    ASSERT_EQ(std::system(("ogr2ogr -f 'ESRI Shapefile' '" + base + ".shp' '" + dir +
                           "/src.csv' -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO >/dev/null 2>&1")
                              .c_str()),
              0);
    // The deletion flag of the second row, set by hand.
    std::vector<uint8_t> dbf = ReadBytes(base + ".dbf");
    const size_t headerLength = size_t(dbf[8] | dbf[9] << 8), recordLength = size_t(dbf[10] | dbf[11] << 8);
    ASSERT_EQ(dbf[headerLength + recordLength], ' ');
    dbf[headerLength + recordLength] = '*';
    WriteBytes(base + ".dbf", dbf);

    const std::string three =
        "{\"count\": 3, \"fields\": [\"name\"], \"features\": [\n"
        "{\"geometry\": \"POINT (0 0)\", \"attributes\": [\"a\"]},\n"
        "{\"geometry\": \"POINT (20 0)\", \"attributes\": [\"c\"]},\n"
        "{\"geometry\": \"POINT (30 0)\", \"attributes\": [\"d\"]}\n]}\n";
    // OGR's feature count is the table's record count, deleted rows among
    // them; its features are what is compared.
    const auto features = [](const std::string& dump) {
      return std::regex_replace(dump, std::regex("\"count\": [0-9]+"), "\"count\": #");
    };
    if (HaveOgr()) {
      EXPECT_EQ(features(OgrDump(base + ".shp")), features(three));
    }
    if (!withIndex) fs::remove(base + ".shx");
    {
      auto layer = exchange_dump::OpenLayer(base + ".shp");
      EXPECT_EQ(exchange_dump::Layer(*layer), three);
      std::vector<int32_t> uids;
      for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext())
        uids.push_back(layer->Shape()->getUid());
      EXPECT_EQ(uids, (std::vector<int32_t>{1, 3, 4}));
      EXPECT_EQ(layer->GetShape(2), nullptr);
      ASSERT_NE(layer->GetShape(3), nullptr);
      EXPECT_EQ(layer->GetField(3, "name").AsString(), "c");
      EXPECT_EQ(layer->GetLastUid(), 4);
      // One edit, then a save: the file is written again.
      layer->SetField(layer->GetShape(3)->MakeEditable(), "name", TGIS_Variant(std::string("c2")));
      layer->SaveData();
    }
    const std::string saved =
        "{\"count\": 3, \"fields\": [\"name\"], \"features\": [\n"
        "{\"geometry\": \"POINT (0 0)\", \"attributes\": [\"a\"]},\n"
        "{\"geometry\": \"POINT (20 0)\", \"attributes\": [\"c2\"]},\n"
        "{\"geometry\": \"POINT (30 0)\", \"attributes\": [\"d\"]}\n]}\n";
    if (HaveOgr()) {
      EXPECT_EQ(OgrDump(base + ".shp"), saved);  // no deleted row left
    }
    auto back = exchange_dump::OpenLayer(base + ".shp");
    EXPECT_EQ(exchange_dump::Layer(*back), saved);
  }
}
