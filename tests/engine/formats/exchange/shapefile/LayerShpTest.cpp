// The shapefile layer: the fixtures opened through the layer factory read
// to OGR's dump with and without the index file; the cursor's uids, edits
// and added shapes; saving (only when modified, whole set or nothing) and
// export read back through OGR; a duplicate field name keeps its field.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "../ExchangeDump.h"
#include "../ExchangeTestSupport.h"
#include "engine/core/GisPaths.h"
#include "engine/formats/exchange/mapinfo/GisLayerMIF.h"
#include "engine/formats/exchange/shapefile/GisLayerSHP.h"

using namespace exchange_test;
namespace fs = std::filesystem;

namespace {

const char* const kFixtures[] = {"points", "multipoints", "lines", "polygons"};

// A copy of a fixture in the temporary folder (with or without the index).
std::string CopyFixture(const std::string& name, const std::string& as, bool withIndex = true) {
  const std::string dst = TempDir() + "/" + as;
  for (const char* ext : {".shp", ".shx", ".dbf", ".cpg"}) {
    if (!withIndex && std::string(ext) == ".shx") continue;
    fs::copy_file(DataDir() + "/" + name + ext, dst + ext, fs::copy_options::overwrite_existing);
  }
  fs::remove(dst + ".shx~tmp");
  return dst;
}

std::vector<int32_t> Uids(TGIS_LayerVector& layer) {
  std::vector<int32_t> uids;
  for (layer.MoveFirst(GisWholeWorld(), "", true); !layer.Eof(); layer.MoveNext())
    uids.push_back(layer.Shape()->getUid());
  return uids;
}

std::string OgrOrExpected(const std::string& path, const std::string& expected) {
  return HaveOgr() ? OgrDump(path) : expected;
}

}  // namespace

TEST(LayerSHP, FixturesReadThroughTheFactoryLikeOgr) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    // A null record is a shape without geometry, as OGR's feature without one.
    const std::string expected = ReadText(DataDir() + "/" + name + ".ogr.json");
    auto layer = exchange_dump::OpenLayer(DataDir() + "/" + name + ".shp");
    ASSERT_NE(dynamic_cast<TGIS_LayerSHP*>(layer.get()), nullptr);
    EXPECT_TRUE(static_cast<TGIS_LayerSHP*>(layer.get())->hasIndexFile());
    EXPECT_EQ(exchange_dump::Layer(*layer), expected);
    // Without the index the records are read in file order, to the same.
    const std::string bare = CopyFixture(name, std::string("noindex_") + name, false);
    auto plain = exchange_dump::OpenLayer(bare + ".shp");
    EXPECT_FALSE(static_cast<TGIS_LayerSHP*>(plain.get())->hasIndexFile());
    EXPECT_EQ(exchange_dump::Layer(*plain), expected);
  }
}

TEST(LayerSHP, UidsAreRecordPositionsWithAndWithoutIndex) {
  // The third record of every fixture is a null shape: a shape without
  // geometry that keeps its values.
  const std::string bare = CopyFixture("points", "uids_bare", false);
  for (const std::string& path : {DataDir() + "/points.shp", bare + ".shp"}) {
    SCOPED_TRACE(path);
    auto layer = exchange_dump::OpenLayer(path);
    EXPECT_EQ(Uids(*layer), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(layer->GetLastUid(), 5);
    TGIS_Shape* s = layer->GetShape(4);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getUid(), 4);
    EXPECT_EQ(layer->GetField(4, "NAME").AsString(), "inner  spaces kept");
    TGIS_Shape* null = layer->GetShape(3);
    ASSERT_NE(null, nullptr);
    EXPECT_TRUE(null->getIsEmpty());
    EXPECT_EQ(null->getUid(), 3);
    // A window meets no shape without geometry.
    int32_t inWindow = 0;
    for (layer->MoveFirst(layer->Extent); !layer->Eof(); layer->MoveNext()) ++inWindow;
    EXPECT_EQ(inWindow, 4);
    EXPECT_EQ(layer->GetShape(6), nullptr);
    EXPECT_EQ(layer->GetShape(0), nullptr);
    // Only the file's type can be created.
    EXPECT_EQ(layer->SupportedShapes, TGIS_ShapeSet{gisShapeTypePoint});
  }
}

TEST(LayerSHP, CursorMergesEditsAndAddedShapes) {
  const std::string base = CopyFixture("points", "cursor_edits");
  auto layer = exchange_dump::OpenLayer(base + ".shp");
  TGIS_Shape* added1 = layer->CreateShape(gisShapeTypePoint);
  added1->AddPart();
  added1->AddPoint({7, 8});
  TGIS_Shape* added2 = layer->CreateShape(gisShapeTypePoint);
  added2->AddPart();
  added2->AddPoint({9, 10});
  EXPECT_EQ(added1->getUid(), 6);
  EXPECT_EQ(added2->getUid(), 7);
  TGIS_Shape* edited = layer->GetShape(2)->MakeEditable();
  edited->Reset();
  edited->AddPart();
  edited->AddPoint({3, 4});
  EXPECT_EQ(Uids(*layer), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
  layer->MoveFirst(GisWholeWorld(), "", true);
  layer->MoveNext();
  EXPECT_EQ(layer->Shape(), edited);
  EXPECT_EQ(layer->Shape()->GetPoint(0, 0).X, 3);
  layer->Delete(4);
  EXPECT_EQ(Uids(*layer), (std::vector<int32_t>{1, 2, 3, 5, 6, 7}));
}

TEST(LayerSHP, UnmodifiedLayerKeepsItsFilesOnSave) {
  const std::string base = CopyFixture("polygons", "unmodified");
  const std::vector<uint8_t> shp = ReadBytes(base + ".shp"), dbf = ReadBytes(base + ".dbf");
  const auto time = fs::last_write_time(base + ".shp");
  auto layer = exchange_dump::OpenLayer(base + ".shp");
  exchange_dump::Layer(*layer);
  layer->SaveData();
  EXPECT_EQ(ReadBytes(base + ".shp"), shp);
  EXPECT_EQ(ReadBytes(base + ".dbf"), dbf);
  EXPECT_EQ(fs::last_write_time(base + ".shp"), time);
  EXPECT_FALSE(fs::exists(GetBackupName(base + ".shp")));
}

TEST(LayerSHP, EditedLayerIsRewrittenAndReadsBackThroughOgr) {
  const std::string base = CopyFixture("points", "edited");
  {
    auto layer = exchange_dump::OpenLayer(base + ".shp");
    layer->Delete(1);
    TGIS_Shape* s = layer->CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({5.5, -6.25});
    layer->SetField(s, "NAME", TGIS_Variant(std::string("new é")));
    layer->SetField(s, "COUNT", TGIS_Variant(int32_t(77)));
    layer->SetField(layer->GetShape(2), "COUNT", TGIS_Variant(int32_t(12)));
    ASSERT_TRUE(layer->IsModified);
    layer->SaveData();
    EXPECT_FALSE(layer->IsModified);
    // Reopened over the new files: the records renumbered, the null one
    // kept with its values.
    EXPECT_EQ(Uids(*layer), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  }
  const std::string ours = exchange_dump::Layer(base + ".shp");
  EXPECT_NE(ours.find("\"POINT (5.5 -6.25)\", \"attributes\": [\"new é\", 77"), std::string::npos);
  EXPECT_NE(ours.find("\"POINT (-179.5 -89.25)\", \"attributes\": [\"café crème €5\", 12"),
            std::string::npos);
  EXPECT_EQ(ours.find("POINT (1 2)"), std::string::npos);
  if (!HaveOgr()) std::printf("[  SKIPPED ] OGR reading of a saved shapefile: no python3-gdal\n");
  EXPECT_EQ(OgrOrExpected(base + ".shp", ours), ours);
  for (const char* ext : {".shp", ".shx", ".dbf"}) EXPECT_FALSE(fs::exists(base + ext + "~tmp"));
}

TEST(LayerSHP, ExportReadsBackThroughOgr) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    auto src = exchange_dump::OpenLayer(DataDir() + "/" + name + ".shp");
    const std::string dst = TempDir() + "/export_" + name;
    fs::copy_file(DataDir() + "/" + name + ".cpg", dst + ".cpg", fs::copy_options::overwrite_existing);
    TGIS_LayerSHP target;
    target.Path = dst + ".shp";
    target.ImportLayer(src.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
    EXPECT_TRUE(target.IsOpened);
    // The null record is exported as a null record with its values.
    const std::string ours = exchange_dump::Layer(target);
    EXPECT_EQ(ours, ReadText(DataDir() + "/" + name + ".ogr.json"));
    EXPECT_EQ(exchange_dump::Layer(dst + ".shp"), ours);
    if (!HaveOgr()) std::printf("[  SKIPPED ] OGR reading of an exported shapefile: no python3-gdal\n");
    EXPECT_EQ(OgrOrExpected(dst + ".shp", ours), ours);
    EXPECT_EQ(Uids(*src).size(), Uids(target).size());
  }
}

TEST(LayerSHP, FailedSaveLeavesTheOldSet) {
  const std::string base = CopyFixture("lines", "failed");
  const std::vector<uint8_t> shp = ReadBytes(base + ".shp"), dbf = ReadBytes(base + ".dbf"),
                             shx = ReadBytes(base + ".shx");
  // The table's temporary name is taken by a folder: the save cannot write.
  fs::create_directory(GetTemporaryName(base + ".dbf"));
  auto layer = exchange_dump::OpenLayer(base + ".shp");
  layer->Delete(1);
  EXPECT_ANY_THROW(layer->SaveData());
  EXPECT_EQ(ReadBytes(base + ".shp"), shp);
  EXPECT_EQ(ReadBytes(base + ".shx"), shx);
  EXPECT_EQ(ReadBytes(base + ".dbf"), dbf);
  EXPECT_FALSE(fs::exists(base + ".shp~tmp"));
  // The edit is still there and the layer still reads.
  EXPECT_TRUE(layer->IsModified);
  EXPECT_EQ(Uids(*layer), (std::vector<int32_t>{2, 3, 4, 5}));
  fs::remove(GetTemporaryName(base + ".dbf"));
  layer->SaveData();
  EXPECT_EQ(Uids(*layer), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(LayerSHP, DuplicateFieldNameKeepsItsField) {
  // A point shapefile of one record, its table rewritten by hand: 257
  // one-character fields all named "A", then "B". 255 renamings (A01..AFF)
  // leave the last "A" a duplicate: it stays in the record, hidden, so "B"
  // still reads its own byte.
  const std::string base = TempDir() + "/dupfields";
  {
    TGIS_LayerVector mem;
    TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({1, 1});
    TGIS_LayerSHP target;
    target.Path = base + ".shp";
    target.ImportLayer(&mem, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  const int32_t n = 258;
  std::vector<uint8_t> b(32 + 32 * n + 1 + 1 + n + 1, 0);
  b[0] = 3;
  PutLE(b, 4, 1);
  b[8] = uint8_t((32 + 32 * n + 1) & 0xFF);
  b[9] = uint8_t((32 + 32 * n + 1) >> 8);
  b[10] = uint8_t((1 + n) & 0xFF);
  b[11] = uint8_t((1 + n) >> 8);
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* d = &b[size_t(32 + 32 * i)];
    d[0] = i + 1 == n ? 'B' : 'A';
    d[11] = 'C';
    d[16] = 1;
  }
  size_t at = size_t(32 + 32 * n);
  b[at++] = 0x0D;
  b[at++] = ' ';
  for (int32_t i = 0; i < n; ++i) b[at++] = i + 1 == n ? 'Z' : 'x';
  b[at] = 0x1A;
  WriteBytes(base + ".dbf", b);

  auto layer = exchange_dump::OpenLayer(base + ".shp");
  int32_t visible = 0;
  for (const TGIS_FieldInfo& f : layer->getFields()) visible += f.Deleted ? 0 : 1;
  EXPECT_EQ(visible, 257);
  EXPECT_GE(layer->FindField("AFF"), 0);
  EXPECT_EQ(layer->GetField(1, "B").AsString(), "Z");
  EXPECT_EQ(layer->GetField(1, "AFF").AsString(), "x");
}

TEST(LayerSHP, BuildRefusesExistingFiles) {
  const std::string base = CopyFixture("points", "build_exists");
  TGIS_LayerSHP layer;
  const std::string e = ErrorOf([&] { layer.Build(base + ".shp", GisNoWorld(), gisShapeTypePoint); });
  EXPECT_NE(e.find("0033"), std::string::npos) << e;
  // An empty new shapefile: a 100-byte main file, a table without records.
  TGIS_LayerSHP fresh;
  fresh.AddField("NAME", gisFieldTypeString, 10, 0);
  fresh.Build(TempDir() + "/built.shp", {0, 0, 10, 10}, gisShapeTypeArc);
  EXPECT_EQ(fs::file_size(TempDir() + "/built.shp"), 100u);
  auto opened = exchange_dump::OpenLayer(TempDir() + "/built.shp");
  EXPECT_EQ(opened->SupportedShapes, TGIS_ShapeSet{gisShapeTypeArc});
  EXPECT_GE(opened->FindField("NAME"), 0);
  EXPECT_TRUE(Uids(*opened).empty());
}

TEST(LayerSHP, ExportKeepsOneShapeTypeAndWritesEmptyLayers) {
  // Points first, then a polygon: with no type asked, the first written
  // shape's type is the file's, and the polygon is left out.
  TGIS_LayerVector mixed;
  mixed.AddField("N", gisFieldTypeNumber, 5, 0);
  for (int i = 0; i < 2; ++i) {
    TGIS_Shape* p = mixed.CreateShape(gisShapeTypePoint);
    p->AddPart();
    p->AddPoint({double(i), double(i)});
    mixed.SetField(p, "N", TGIS_Variant(int32_t(i + 1)));
  }
  TGIS_Shape* poly = mixed.CreateShape(gisShapeTypePolygon);
  poly->AddPart();
  for (const TGIS_Point& pt : {TGIS_Point{0, 0}, TGIS_Point{1, 0}, TGIS_Point{1, 1}, TGIS_Point{0, 0}})
    poly->AddPoint(pt);
  TGIS_LayerSHP target;
  target.Path = TempDir() + "/mixed.shp";
  target.ImportLayer(&mixed, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  EXPECT_EQ(Uids(target), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(target.SupportedShapes, TGIS_ShapeSet{gisShapeTypePoint});
  EXPECT_EQ(target.GetField(2, "N").AsInteger(), 2);

  // An empty layer: a header-only main file and index, a table without
  // records; OGR reads it as an empty layer.
  TGIS_LayerVector empty;
  empty.AddField("NAME", gisFieldTypeString, 8, 0);
  TGIS_LayerSHP none;
  none.Path = TempDir() + "/empty.shp";
  none.ImportLayer(&empty, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  EXPECT_EQ(fs::file_size(TempDir() + "/empty.shp"), 100u);
  EXPECT_EQ(fs::file_size(TempDir() + "/empty.shx"), 100u);
  EXPECT_TRUE(Uids(none).empty());
  const std::string ours = exchange_dump::Layer(none);
  EXPECT_EQ(ours, "{\"count\": 0, \"fields\": [\"NAME\"], \"features\": [\n]}\n");
  if (HaveOgr()) {
    // ogr_dump.py ends an empty feature list with a blank line.
    std::string ogr = OgrDump(TempDir() + "/empty.shp");
    if (const size_t at = ogr.find("[\n\n]"); at != std::string::npos) ogr.erase(at + 1, 1);
    EXPECT_EQ(ogr, ours);
  }
}

// An export copies what the source shows: a layer whose own scope hides
// every shape exports none, to a shapefile and to a MIF pair alike, and
// keeps its scope afterwards (a save of the layer itself keeps them all:
// below). The query an export is given applies as well.
TEST(LayerSHP, ExportsHonourTheSourcesScope) {
  auto src = exchange_dump::OpenLayer(DataDir() + "/points.shp");
  const size_t all = Uids(*src).size();
  src->Scope = "NAME = 'nobody'";
  ASSERT_TRUE(Uids(*src).empty());
  auto shp = exchange_dump::OpenLayer(DataDir() + "/points.shp");
  for (const char* ext : {".shp", ".mif"}) {
    SCOPED_TRACE(ext);
    const std::string path = TempDir() + "/scoped_export" + ext;
    for (const char* old : {".shp", ".shx", ".dbf", ".mif", ".mid"})
      fs::remove(TempDir() + "/scoped_export" + old);
    std::unique_ptr<TGIS_LayerVector> target;
    if (std::string(ext) == ".shp") target = std::make_unique<TGIS_LayerSHP>();
    else target = std::make_unique<TGIS_LayerMIF>();
    TGIS_LayerVector* vector = target.get();
    vector->Path = path;
    src->ExportLayer(vector, GisWholeWorld(), gisShapeTypeUnknown, "", false);
    EXPECT_EQ(src->Scope, "NAME = 'nobody'");
    EXPECT_TRUE(Uids(*exchange_dump::OpenLayer(path)).empty()) << exchange_dump::Layer(path);
    // Without the scope every record is written, the null one too; the MIF
    // layer reads its "None" object as a shape without geometry.
    src->Scope.clear();
    src->ExportLayer(vector, GisWholeWorld(), gisShapeTypeUnknown, "", false);
    EXPECT_EQ(Uids(*exchange_dump::OpenLayer(path)).size(), all);
    src->Scope = "NAME = 'nobody'";
    vector->ImportLayer(shp.get(), GisWholeWorld(), gisShapeTypeUnknown, "NAME = 'nobody'", false);
    EXPECT_TRUE(Uids(*exchange_dump::OpenLayer(path)).empty()) << exchange_dump::Layer(path);
  }
}

TEST(LayerSHP, SaveKeepsShapesTheLayersScopesHide) {
  // A save rewrites the whole file: what the layer's scope or scope extent
  // hides from searches is written too.
  for (const char* ext : {".shp", ".mif"}) {
    SCOPED_TRACE(ext);
    const std::string path = TempDir() + "/scoped_save" + ext;
    for (const char* old : {".shp", ".shx", ".dbf", ".mif", ".mid"})
      fs::remove(TempDir() + "/scoped_save" + old);
    {
      TGIS_LayerVector mem;
      mem.Open();
      mem.AddField("NAME", gisFieldTypeString, 10, 0);
      for (int k = 1; k <= 5; ++k) {
        TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
        s->AddPart();
        s->AddPoint({double(k), 0});
        mem.SetField(s, "NAME", TGIS_Variant("p" + std::to_string(k)));
      }
      std::unique_ptr<TGIS_LayerVector> target;
      if (std::string(ext) == ".shp") target = std::make_unique<TGIS_LayerSHP>();
      else target = std::make_unique<TGIS_LayerMIF>();
      target->Path = path;
      mem.ExportLayer(target.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
    }
    {
      auto layer = exchange_dump::OpenLayer(path);
      ASSERT_EQ(Uids(*layer).size(), 5u);
      TGIS_Shape* s = layer->CreateShape(gisShapeTypePoint);
      s->AddPart();
      s->AddPoint({6, 0});
      layer->SetField(s, "NAME", TGIS_Variant(std::string("p6")));
      layer->ScopeExtent = {0.5, -1, 3.5, 1};
      layer->Scope = "NAME <> 'p2'";
      ASSERT_EQ(Uids(*layer).size(), 2u);
      layer->SaveData();
      EXPECT_EQ(layer->Scope, "NAME <> 'p2'");
      EXPECT_TRUE(GisIsSameExtent(layer->ScopeExtent, {0.5, -1, 3.5, 1}));
    }
    auto back = exchange_dump::OpenLayer(path);
    std::set<std::string> names;
    for (back->MoveFirst(GisWholeWorld(), "", true); !back->Eof(); back->MoveNext())
      names.insert(back->GetField(back->Shape(), "NAME").AsString());
    EXPECT_EQ(names, (std::set<std::string>{"p1", "p2", "p3", "p4", "p5", "p6"}))
        << exchange_dump::Layer(path);
  }
}

TEST(LayerSHP, AddToLayerCopiesARecordAsANewFeature) {
  const std::string base = CopyFixture("points", "add_to_layer");
  auto layer = exchange_dump::OpenLayer(base + ".shp");
  // The cursor's shape of record 2, read from the files.
  TGIS_Shape* record = layer->GetShape(2);
  ASSERT_NE(record, nullptr);
  TGIS_Shape* added = record->AddToLayer();
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->getUid(), 6);
  EXPECT_TRUE(added->getAdded());
  EXPECT_TRUE(layer->IsModified);
  EXPECT_EQ(Uids(*layer), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(layer->GetField(6, "NAME").AsString(), "café crème €5");
  EXPECT_EQ(layer->GetField(6, "COUNT").AsInteger(), -42);
  EXPECT_EQ(layer->GetShape(6)->GetPoint(0, 0).X, -179.5);
  layer->SaveData();
  EXPECT_EQ(Uids(*layer), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(layer->GetField(6, "NAME").AsString(), "café crème €5");
}

// No value of any type is written as a column of blanks, which this layer
// and OGR both read as no value; a number longer than its column widens the
// column rather than losing digits.
TEST(LayerSHP, NullsAndWideNumbersReadBackForUsAndOgr) {
  TGIS_LayerVector mem;
  mem.AddField("TXT", gisFieldTypeString, 4, 0);
  mem.AddField("N", gisFieldTypeNumber, 3, 0);
  mem.AddField("R", gisFieldTypeNumber, 4, 2);
  mem.AddField("F", gisFieldTypeFloat, 20, 5);
  mem.AddField("B", gisFieldTypeBoolean, 1, 0);
  mem.AddField("D", gisFieldTypeDate, 8, 0);
  double day = 0;
  ASSERT_TRUE(GisDbfEncodeDate(2024, 2, 29, day));
  const std::vector<std::vector<TGIS_Variant>> rows = {
      {TGIS_Variant("a"), TGIS_Variant(int32_t(7)), TGIS_Variant(1.5), TGIS_Variant(0.25), TGIS_Variant(true),
       TGIS_Variant::Date(day)},
      {TGIS_Variant::Null(), TGIS_Variant::Null(), TGIS_Variant::Null(), TGIS_Variant::Null(), TGIS_Variant::Null(),
       TGIS_Variant::Null()},
      {TGIS_Variant("a longer text"), TGIS_Variant(int64_t(9007199254740993LL)), TGIS_Variant(-100291.43213),
       TGIS_Variant(-2.5), TGIS_Variant(false), TGIS_Variant::Date(day + 1)}};
  for (size_t r = 0; r < rows.size(); ++r) {
    TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({double(r), 1.0});
    for (int32_t i = 0; i < 6; ++i) mem.SetFieldAt(s, i, rows[r][size_t(i)]);
  }
  TGIS_LayerSHP out;
  out.Path = TempDir() + "/nulls.shp";
  out.ImportLayer(&mem, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  const std::string ours = exchange_dump::Layer(TempDir() + "/nulls.shp");
  EXPECT_EQ(ours,
            "{\"count\": 3, \"fields\": [\"TXT\", \"N\", \"R\", \"F\", \"B\", \"D\"], \"features\": [\n"
            "{\"geometry\": \"POINT (0 1)\", \"attributes\": [\"a\", 7, 1.5, 0.25, true, \"2024-02-29\"]},\n"
            "{\"geometry\": \"POINT (1 1)\", \"attributes\": [null, null, null, null, null, null]},\n"
            "{\"geometry\": \"POINT (2 1)\", \"attributes\": [\"a longer text\", 9007199254740993, -100291.43, -2.5, "
            "false, \"2024-03-01\"]}\n]}\n");
  if (!HaveOgr()) std::printf("[  SKIPPED ] OGR reading of nulls and widened columns: no python3-gdal\n");
  EXPECT_EQ(OgrOrExpected(TempDir() + "/nulls.shp", ours), ours);
}

// An integer past 2^53 set on a number field with decimals keeps every
// digit in the files written: the dbf's N column and the MIF's Decimal
// column hold it whole (a double would have rounded it to an even
// neighbour), beside the same field's decimals of other rows.
TEST(LayerSHP, AnIntegerPastADoublesDigitsOnAFieldWithDecimalsIsWrittenWhole) {
  TGIS_LayerVector mem;
  mem.AddField("R", gisFieldTypeNumber, 22, 2);
  const TGIS_Variant values[] = {TGIS_Variant(int64_t(9007199254740993LL)), TGIS_Variant(int64_t(-9007199254740995LL)),
                                 TGIS_Variant(1.25), TGIS_Variant(int32_t(7))};
  for (size_t r = 0; r < std::size(values); ++r) {
    TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({double(r), 1.0});
    mem.SetField(s, "R", values[r]);
  }
  TGIS_LayerSHP shp;
  shp.Path = TempDir() + "/wholedecimals.shp";
  shp.ImportLayer(&mem, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  const std::string dbf = ReadText(TempDir() + "/wholedecimals.dbf");
  for (const char* kept : {"9007199254740993", "-9007199254740995", "1.25", "7"})
    EXPECT_NE(std::string::npos, dbf.find(kept)) << kept;
  EXPECT_EQ(std::string::npos, dbf.find("9007199254740992"));
  TGIS_LayerMIF mif;
  mif.Path = TempDir() + "/wholedecimals.mif";
  mif.ImportLayer(&mem, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  const std::string mid = ReadText(TempDir() + "/wholedecimals.mid");
  EXPECT_EQ("9007199254740993.00\r\n-9007199254740995.00\r\n1.25\r\n7.00\r\n", mid);
}

// A shapefile of another program whose number columns are too narrow for
// an edited value: the save widens them (the schema grows, no digit is
// lost), and every other value reads as before, for us and for OGR.
TEST(LayerSHP, EditedValueWiderThanAForeignColumnWidensIt) {
  if (std::system("command -v ogr2ogr >/dev/null 2>&1") != 0) {
    std::printf("[  SKIPPED ] a shapefile of another program: no ogr2ogr\n");
    return;
  }
  const std::string dir = TempDir() + "/narrow";
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    std::ofstream csv(dir + "/narrow.csv");
    csv << "WKT,n,r,name\n\"POINT (1 2)\",7,1.25,first\n\"POINT (3 4)\",12,-3.5,second\n";
    std::ofstream csvt(dir + "/narrow.csvt");
    csvt << "String,Integer(4),Real(6.2),String(8)\n";
  }
  ASSERT_EQ(std::system(("ogr2ogr -f 'ESRI Shapefile' '" + dir + "/narrow.shp' '" + dir +
                         "/narrow.csv' -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO >/dev/null 2>&1")
                            .c_str()),
            0);
  {
    auto layer = exchange_dump::OpenLayer(dir + "/narrow.shp");
    ASSERT_EQ(layer->FieldInfo(layer->FindField("n"))->Width, 4);
    TGIS_Shape* s = layer->GetShape(1)->MakeEditable();
    layer->SetField(s, "n", TGIS_Variant(int64_t(1234567)));
    layer->SetField(s, "r", TGIS_Variant(-100291.43213));
    layer->SaveData();
  }
  auto back = exchange_dump::OpenLayer(dir + "/narrow.shp");
  EXPECT_EQ(back->FieldInfo(back->FindField("n"))->Width, 7);
  EXPECT_EQ(back->FieldInfo(back->FindField("r"))->Width, 10);
  EXPECT_EQ(back->FieldInfo(back->FindField("r"))->Decimal, 2);
  const std::string ours = exchange_dump::Layer(*back);
  EXPECT_EQ(ours,
            "{\"count\": 2, \"fields\": [\"n\", \"r\", \"name\"], \"features\": [\n"
            "{\"geometry\": \"POINT (1 2)\", \"attributes\": [1234567, -100291.43, \"first\"]},\n"
            "{\"geometry\": \"POINT (3 4)\", \"attributes\": [12, -3.5, \"second\"]}\n]}\n");
  EXPECT_EQ(OgrOrExpected(dir + "/narrow.shp", ours), ours);
}

namespace {

// A two-point shapefile written by ogr2ogr with the layer creation options
// given (a table in a code page of its own); false without ogr2ogr.
bool OgrShapefile(const std::string& dir, const std::string& options) {
  if (std::system("command -v ogr2ogr >/dev/null 2>&1") != 0) return false;
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    std::ofstream csv(dir + "/src.csv");
    csv << "WKT,name,note\n\"POINT (1 2)\",café,one\n\"POINT (3 4)\",second,two\n";
  }
  return std::system(("ogr2ogr -f 'ESRI Shapefile' '" + dir + "/foreign.shp' '" + dir +
                      "/src.csv' -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO " + options +
                      " >/dev/null 2>&1")
                         .c_str()) == 0;
}

}  // namespace

// Letters the table's code page cannot hold, saved into another program's
// Windows 1252 or Latin-1 table: the table is written in UTF-8 and says so
// (a .cpg naming UTF-8, no language driver mark, as OGR writes such a
// table), so that every letter reads back, for us and for OGR. Letters
// the code page holds keep the table in it.
TEST(LayerSHP, LettersOutsideTheTablesCodePageTurnItToUtf8) {
  struct Case {
    const char* options;
    const char* value;
    const char* cpgBefore;  // "" for none
    const char* cpgAfter;
    const char* stored;  // the value's bytes in the table
  };
  const Case cases[] = {
      {"-lco ENCODING=CP1252", "Привет 日本", "CP1252", "UTF-8", "Привет 日本"},
      {"", "Привет 日本", "", "UTF-8", "Привет 日本"},
      {"-lco ENCODING=CP1252", "crème €5", "CP1252", "CP1252", "cr\xE8me \x80" "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.value);
    const std::string dir = TempDir() + "/cp_foreign";
    if (!OgrShapefile(dir, c.options)) {
      std::printf("[  SKIPPED ] a shapefile of another program: no ogr2ogr\n");
      return;
    }
    const std::string base = dir + "/foreign";
    ASSERT_EQ(ReadText(base + ".cpg"), c.cpgBefore);
    {
      auto layer = exchange_dump::OpenLayer(base + ".shp");
      layer->SetField(layer->GetShape(2)->MakeEditable(), "note", TGIS_Variant(std::string(c.value)));
      layer->SaveData();
      EXPECT_EQ(layer->GetField(2, "note").AsString(), c.value);
    }
    EXPECT_EQ(ReadText(base + ".cpg"), c.cpgAfter);
    const std::vector<uint8_t> dbf = ReadBytes(base + ".dbf");
    if (std::string(c.cpgAfter) == "UTF-8") {
      EXPECT_EQ(dbf.at(29), 0);
    }
    EXPECT_NE(std::string(dbf.begin(), dbf.end()).find(c.stored), std::string::npos);
    const std::string ours = exchange_dump::Layer(base + ".shp");
    EXPECT_NE(ours.find("[\"café\", \"one\"]"), std::string::npos) << ours;
    EXPECT_NE(ours.find("[\"second\", " + exchange_dump::JsonString(c.value) + "]"), std::string::npos) << ours;
    if (!HaveOgr()) std::printf("[  SKIPPED ] OGR reading of the table: no python3-gdal\n");
    EXPECT_EQ(OgrOrExpected(base + ".shp", ours), ours);
  }
}

// Saving another program's table keeps its field names as they stand
// (whatever refers to them keeps working); a new table is made with the
// names in capitals, the dBASE custom.
TEST(LayerSHP, FieldNamesOfAReadTableStayAsTheyAre) {
  const std::string dir = TempDir() + "/names_kept";
  if (!OgrShapefile(dir, "")) {
    std::printf("[  SKIPPED ] a shapefile of another program: no ogr2ogr\n");
    return;
  }
  const std::string base = dir + "/foreign";
  {
    auto layer = exchange_dump::OpenLayer(base + ".shp");
    layer->SetField(layer->GetShape(1)->MakeEditable(), "note", TGIS_Variant(std::string("edited")));
    layer->SaveData();
    TGIS_LayerSHP copy;
    copy.Path = dir + "/copy.shp";
    copy.ImportLayer(layer.get(), GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  const std::string ours = exchange_dump::Layer(base + ".shp");
  EXPECT_EQ(ours,
            "{\"count\": 2, \"fields\": [\"name\", \"note\"], \"features\": [\n"
            "{\"geometry\": \"POINT (1 2)\", \"attributes\": [\"café\", \"edited\"]},\n"
            "{\"geometry\": \"POINT (3 4)\", \"attributes\": [\"second\", \"two\"]}\n]}\n");
  if (!HaveOgr()) std::printf("[  SKIPPED ] OGR reading of the saved table: no python3-gdal\n");
  EXPECT_EQ(OgrOrExpected(base + ".shp", ours), ours);
  EXPECT_NE(exchange_dump::Layer(dir + "/copy.shp").find("\"fields\": [\"NAME\", \"NOTE\"]"), std::string::npos);
}

// A spatial index another program keeps beside the set (.qix) describes
// the old records: after a save that moved a shape it would hide it from
// readers that trust it. The save leaves no stale index behind.
TEST(LayerSHP, SaveLeavesNoStaleSpatialIndex) {
  const std::string dir = TempDir() + "/stale_qix";
  if (!OgrShapefile(dir, "-lco SPATIAL_INDEX=YES")) {
    std::printf("[  SKIPPED ] a shapefile of another program: no ogr2ogr\n");
    return;
  }
  const std::string base = dir + "/foreign";
  ASSERT_TRUE(fs::exists(base + ".qix"));
  {
    auto layer = exchange_dump::OpenLayer(base + ".shp");
    TGIS_Shape* s = layer->GetShape(1)->MakeEditable();
    s->Reset();
    s->AddPart();
    s->AddPoint({50, 50});
    layer->SaveData();
  }
  EXPECT_FALSE(fs::exists(base + ".qix"));
  if (std::system("command -v ogrinfo >/dev/null 2>&1") != 0) {
    std::printf("[  SKIPPED ] OGR's spatial filter over the saved set: no ogrinfo\n");
    return;
  }
  const std::string out = dir + "/spat.txt";
  ASSERT_EQ(std::system(("ogrinfo -q -spat 49 49 51 51 '" + base + ".shp' foreign > '" + out + "' 2>&1").c_str()), 0);
  EXPECT_NE(ReadText(out).find("POINT (50 50)"), std::string::npos) << ReadText(out);
}

namespace {

// Three points p1 (0,0), p2 (10,0), p3 (20,0) with their names, written by
// the layer's own export; with or without the index file.
std::string ThreePoints(const std::string& as, bool withIndex) {
  const std::string path = TempDir() + "/" + as + ".shp";
  for (const char* ext : {".shp", ".shx", ".dbf", ".cpg"}) fs::remove(TempDir() + "/" + as + ext);
  TGIS_LayerVector mem;
  mem.Open();
  mem.AddField("NAME", gisFieldTypeString, 10, 0);
  for (int k = 1; k <= 3; ++k) {
    TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({10.0 * (k - 1), 0});
    mem.SetField(s, "NAME", TGIS_Variant("p" + std::to_string(k)));
  }
  TGIS_LayerSHP target;
  target.Path = path;
  mem.ExportLayer(&target, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  if (!withIndex) fs::remove(TempDir() + "/" + as + ".shx");
  return path;
}

std::vector<std::string> Names(TGIS_LayerVector& layer) {
  std::vector<std::string> names;
  for (layer.MoveFirst(GisWholeWorld(), "", true); !layer.Eof(); layer.MoveNext())
    names.push_back(layer.GetField(layer.Shape(), "NAME").AsString());
  return names;
}

}  // namespace

TEST(LayerSHP, LastUidIsTheFilesWhateverScopeOrSearch) {
  // A new shape takes the uid after the file's last record, whatever the
  // layer hides or the search under way: else it takes a hidden record's
  // uid, that record is lost on save and the new shape written twice.
  struct Case {
    const char* what;
    TGIS_Extent scopeExtent;
    std::string scope;
    bool searching;  // a search over p1 alone is under way
  };
  const Case cases[] = {
      {"scope extent around p1", {-1, -1, 1, 1}, "", false},
      {"scope hiding p2 and p3", GisNoWorld(), "NAME = 'p1'", false},
      {"a search under way", GisNoWorld(), "", true},
  };
  for (const bool withIndex : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (withIndex ? ", with index" : ", without index"));
      const std::string path = ThreePoints("last_uid", withIndex);
      {
        auto layer = exchange_dump::OpenLayer(path);
        layer->ScopeExtent = c.scopeExtent;
        layer->Scope = c.scope;
        if (c.searching) {
          layer->MoveFirst({-1, -1, 1, 1}, "", true);
          ASSERT_FALSE(layer->Eof());
        }
        EXPECT_EQ(layer->GetLastUid(), 3);
        TGIS_Shape* s = layer->CreateShape(gisShapeTypePoint);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->getUid(), 4);
        s->AddPart();
        s->AddPoint({30, 0});
        layer->SetField(s, "NAME", TGIS_Variant(std::string("new")));
        if (c.searching) {
          // The search goes on where it stood: p1, then nothing else in its
          // window.
          ASSERT_FALSE(layer->Eof());
          EXPECT_EQ(layer->Shape()->getUid(), 1);
          EXPECT_EQ(layer->GetField(layer->Shape(), "NAME").AsString(), "p1");
          layer->MoveNext();
          EXPECT_TRUE(layer->Eof());
        }
        layer->SaveData();
      }
      auto back = exchange_dump::OpenLayer(path);
      EXPECT_EQ(Names(*back), (std::vector<std::string>{"p1", "p2", "p3", "new"}));
      if (HaveOgr()) {
        EXPECT_EQ(exchange_dump::Layer(*back), OgrDump(path));
      }
    }
  }
}

TEST(LayerSHP, GetShapeWithoutIndexFindsHiddenRecordsBesideASearch) {
  // Without the .shx a record is found by a walk: it finds the records the
  // layer's Scope or ScopeExtent hides (GetShape asks for a uid, not a
  // search), and the search under way goes on where it stood.
  struct Case {
    const char* what;
    TGIS_Extent scopeExtent;
    std::string scope;
  };
  const Case cases[] = {
      {"no scope", GisNoWorld(), ""},
      {"scope hiding p2", GisNoWorld(), "NAME <> 'p2'"},
      {"scope extent without p2", {-1, -1, 1, 1}, ""},
  };
  const std::string path = ThreePoints("get_shape_bare", false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto layer = exchange_dump::OpenLayer(path);
    EXPECT_FALSE(static_cast<TGIS_LayerSHP*>(layer.get())->hasIndexFile());
    layer->ScopeExtent = c.scopeExtent;
    layer->Scope = c.scope;
    // What the search finds without a GetShape in its way.
    std::vector<int32_t> seen;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext())
      seen.push_back(layer->Shape()->getUid());
    layer->MoveFirst(GisWholeWorld(), "", true);
    ASSERT_FALSE(layer->Eof());
    std::vector<int32_t> walked{layer->Shape()->getUid()};
    TGIS_Shape* p2 = layer->GetShape(2);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(p2->getUid(), 2);
    EXPECT_EQ(p2->GetPoint(0, 0).X, 10);
    EXPECT_EQ(layer->GetField(p2, "NAME").AsString(), "p2");
    for (layer->MoveNext(); !layer->Eof(); layer->MoveNext()) walked.push_back(layer->Shape()->getUid());
    EXPECT_EQ(walked, seen);
    EXPECT_EQ(layer->GetShape(4), nullptr);
  }
}
