// The TAB layer: OGR-made native tables opened through the layer factory
// read to OGR's dump (coordinates within half a stored unit, as OGR rounds
// what it reads); deleted rows are passed; edits are refused instead of
// being kept in memory and lost on save.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>

#include "../ExchangeDump.h"
#include "../ExchangeTestSupport.h"
#include "engine/formats/exchange/mapinfo/GisLayerTAB.h"
#include "support/BoundedChild.h"

using namespace exchange_test;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kStyleFields = {"TAB_LABEL", "TAB_LINE", "TAB_SYMBOL"};

}  // namespace

TEST(LayerTAB, OgrTablesReadThroughTheFactoryLikeOgr) {
  for (const char* name : {"points", "multipoints", "lines", "polygons"}) {
    SCOPED_TRACE(name);
    const std::string base = DataDir() + "/tab_" + name;
    auto layer = exchange_dump::OpenLayer(base + ".tab");
    ASSERT_NE(dynamic_cast<TGIS_LayerTAB*>(layer.get()), nullptr);
    TGIS_FileTAB_MAP map(base + ".map");
    map.ReadHeader();
    // A row without an object is a feature without geometry, as OGR reads it.
    ExpectSameDump(exchange_dump::Layer(*layer, kStyleFields), ReadText(base + ".ogr.json"),
                   0.5 / map.XScale + 1e-9);
  }
}

TEST(LayerTAB, RowsWithoutObjectsKeepTheirValuesDeletedRowsArePassed) {
  // tab_lines: row 3 has no object (.id entry 0): a shape without geometry
  // that carries the row's values, as OGR shows it. The same table with
  // row 3 marked deleted in the .dat ('*') has no row 3.
  const std::string dir = TempDir() + "/tab_deleted";
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* ext : {".tab", ".dat", ".id", ".map"})
    fs::copy_file(DataDir() + "/tab_lines" + ext, dir + "/t" + ext);
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted);
    if (deleted) {
      std::vector<uint8_t> dat = ReadBytes(dir + "/t.dat");
      const size_t header = dat[8] | size_t(dat[9]) << 8, record = dat[10] | size_t(dat[11]) << 8;
      dat[header + 2 * record] = '*';
      WriteBytes(dir + "/t.dat", dat);
    }
    auto layer = exchange_dump::OpenLayer(dir + "/t.tab");
    std::vector<int32_t> uids;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext())
      uids.push_back(layer->Shape()->getUid());
    EXPECT_EQ(uids, deleted ? (std::vector<int32_t>{1, 2, 4, 5}) : (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(layer->GetLastUid(), 5);
    if (deleted) {
      EXPECT_EQ(layer->GetShape(3), nullptr);
    } else {
      ASSERT_NE(layer->GetShape(3), nullptr);
      EXPECT_TRUE(layer->GetShape(3)->getIsEmpty());
      EXPECT_EQ(layer->GetField(3, "FLAG").AsString(), "?");
      EXPECT_EQ(layer->GetField(3, "COUNT").AsInteger(), 0);
    }
    // A window finds no row without geometry; the rows after it keep theirs.
    uids.clear();
    for (layer->MoveFirst(layer->Extent, "", true); !layer->Eof(); layer->MoveNext())
      uids.push_back(layer->Shape()->getUid());
    EXPECT_EQ(uids, (std::vector<int32_t>{1, 2, 4, 5}));
    ASSERT_NE(layer->GetShape(4), nullptr);
    EXPECT_EQ(layer->GetShape(4)->getShapeType(), gisShapeTypeArc);
    EXPECT_EQ(layer->GetField(4, "NAME").AsString(), "inner  spaces kept");
  }
}

TEST(LayerTAB, EditsAreRefusedInsteadOfLost) {
  auto layer = exchange_dump::OpenLayer(DataDir() + "/tab_polygons.tab");
  // Nothing to save: no error, no file touched.
  EXPECT_NO_THROW(layer->SaveData());
  TGIS_Shape* s = layer->GetShape(1);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(ErrorOf([&] { s->MakeEditable(); }).find("0060"), std::string::npos);
  // A changed value cannot reach the files: the save says so.
  layer->SetField(layer->GetShape(2), "NAME", TGIS_Variant(std::string("x")));
  EXPECT_NE(ErrorOf([&] { layer->SaveData(); }).find("0060"), std::string::npos);
  layer->RevertAll();
  EXPECT_NO_THROW(layer->SaveData());
  layer->AddField("EXTRA", gisFieldTypeString, 5, 0);
  EXPECT_NE(ErrorOf([&] { layer->SaveData(); }).find("0060"), std::string::npos);
}

TEST(LayerTAB, FieldsThatDoNotFitTheRecordAreABadFormat) {
  // The .tab's definitions lay the fields out over each record of the data
  // file; definitions that run past the record would read the next record's
  // bytes as this one's values. The open says the table is damaged instead.
  struct Case {
    const char* what;
    std::string from, to;
  };
  const Case cases[] = {
      {"a text wider than the record holds", "NAME Char (24) ;", "NAME Char (254) ;"},
      {"a field the record does not hold", "Fields 6", "Fields 7\n    EXTRA Char (10) ;"},
      {"a number stored wider than its place", "FLAG Char (1) ;", "FLAG Float ;"},
      // every value read would allocate the declared width
      {"a hostile text width", "NAME Char (24) ;", "NAME Char (1500000000) ;"},
  };
  const std::string dir = TempDir() + "/tab_misfit";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* ext : {".map", ".id", ".dat"})
      fs::copy_file(DataDir() + "/tab_points" + ext, dir + "/t" + ext);
    std::string tab = ReadText(DataDir() + "/tab_points.tab");
    const size_t at = tab.find(c.from);
    ASSERT_NE(at, std::string::npos);
    tab.replace(at, c.from.size(), c.to);
    WriteBytes(dir + "/t.tab", std::vector<uint8_t>(tab.begin(), tab.end()));
    std::string err;
    try {
      auto layer = exchange_dump::OpenLayer(dir + "/t.tab");
      layer->GetField(1, "NAME");
    } catch (const EGIS_Exception& e) {
      err = e.what();
    }
    EXPECT_EQ(err.substr(0, 5), "0034 ") << err;
    EXPECT_NE(err.find(dir + "/t.dat"), std::string::npos) << err;
  }
  // The table as written still opens.
  fs::copy_file(DataDir() + "/tab_points.tab", dir + "/t.tab", fs::copy_options::overwrite_existing);
  EXPECT_EQ(ErrorOf([&] { exchange_dump::OpenLayer(dir + "/t.tab"); }), "");
}

TEST(LayerTAB, HostileCoordinateCountsAndOffsetsAreABadFormatWithoutLargeAllocations) {
  // tab_lines holds a polyline (row 1, object at 1044) and a multiple
  // polyline (row 2, object at 1078). Their objects give where the
  // coordinates lie and how many bytes they take; an offset before the start
  // of the file once let a count of hundreds of millions of points pass the
  // check and be reserved before anything was read.
  struct Patch {
    int64_t at;
    uint32_t value;
  };
  struct Case {
    const char* what;
    std::vector<Patch> patches;
  };
  const Case cases[] = {
      {"polyline before the start, largest size", {{1044 + 5, 0x80000280u}, {1044 + 9, 0x7FFFFFFFu}}},
      {"polyline past the end, largest size", {{1044 + 5, 0x7FFFFF00u}, {1044 + 9, 0x7FFFFFFFu}}},
      {"polyline in the file, largest size", {{1044 + 9, 0x7FFFFFFFu}}},
      {"polyline before the start, compressed flag in the size", {{1044 + 5, 0x80000001u}, {1044 + 9, 0xFFFFFFFFu}}},
      {"multiple polyline before the start", {{1078 + 5, 0x80000280u}}},
      {"multiple polyline past the end", {{1078 + 5, 0x7FFFFF00u}}},
  };
  const std::string dir = TempDir() + "/tab_hostile_counts";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* ext : {".tab", ".id", ".dat"})
      fs::copy_file(DataDir() + "/tab_lines" + ext, dir + "/t" + ext);
    std::vector<uint8_t> map = ReadBytes(DataDir() + "/tab_lines.map");
    for (const Patch& p : c.patches)
      for (int i = 0; i < 4; ++i) map[size_t(p.at + i)] = uint8_t(p.value >> (8 * i));
    WriteBytes(dir + "/t.map", map);
    const auto r = test_support::RunBoundedChild(uint64_t(256) << 20, 20, [&](std::string& msg) {
      try {
        auto layer = exchange_dump::OpenLayer(dir + "/t.tab");
        for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
        }
        msg = "read without an error";
        return 1;
      } catch (const EGIS_Exception& e) {
        msg = e.what();
        return msg.rfind("0034 ", 0) == 0 && msg.find(dir + "/t.map") != std::string::npos ? 0 : 2;
      } catch (const std::exception& e) {
        msg = e.what();
        return 3;
      }
    });
    EXPECT_EQ(r.Signal, 0);
    EXPECT_EQ(r.Code, 0) << r.Message;
  }
}

namespace {

// A native table written by hand over tab_points' objects (5 rows): the
// .tab's definitions and a .dat whose descriptors give each column's
// bytes; rows hold each column's bytes in order.
struct Column {
  std::string name, type;  // as the .tab defines it
  uint8_t width;           // the .dat descriptor's
};
std::string handTable(const std::string& name, const std::vector<Column>& columns,
                      const std::vector<std::vector<std::string>>& rows) {
  const std::string dir = TempDir() + "/" + name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* ext : {".map", ".id"}) fs::copy_file(DataDir() + "/tab_points" + ext, dir + "/t" + ext);
  std::string tab = "!table\n!version 1200\n!charset Neutral\n\nDefinition Table\n  Type NATIVE Charset \"Neutral\"\n";
  tab += "  Fields " + std::to_string(columns.size()) + "\n";
  for (const Column& c : columns) tab += "    " + c.name + " " + c.type + " ;\n";
  WriteBytes(dir + "/t.tab", std::vector<uint8_t>(tab.begin(), tab.end()));
  std::vector<uint8_t> dat(32, 0);
  size_t record = 1;
  for (const Column& c : columns) record += c.width;
  const size_t header = 32 + 32 * columns.size() + 1;
  dat[0] = 3;
  dat[1] = 124, dat[2] = 1, dat[3] = 1;
  dat[4] = uint8_t(rows.size());
  dat[8] = uint8_t(header), dat[9] = uint8_t(header >> 8);
  dat[10] = uint8_t(record), dat[11] = uint8_t(record >> 8);
  for (const Column& c : columns) {
    std::vector<uint8_t> d(32, 0);
    std::copy(c.name.begin(), c.name.end(), d.begin());
    d[11] = 'C';
    d[16] = c.width;
    dat.insert(dat.end(), d.begin(), d.end());
  }
  dat.push_back(0x0d);
  for (const auto& row : rows) {
    dat.push_back(' ');
    for (const std::string& v : row) dat.insert(dat.end(), v.begin(), v.end());
  }
  WriteBytes(dir + "/t.dat", dat);
  return dir + "/t.tab";
}

template <class T>
std::string le(T v) {
  std::string out(sizeof(T), '\0');
  std::memcpy(out.data(), &v, sizeof(T));
  return out;
}

}  // namespace

TEST(LayerTAB, BinaryColumnsReadSignedAndEveryColumnInItsDescriptorsPlace) {
  const int16_t small[] = {-3, -32768, 5, 0, 32767};
  const int64_t large[] = {5000000000LL, -2, 0, -9007199254740993LL, 1};
  const char* const odd[] = {"abcdef", "zz    ", "q     ", "x y z ", "123456"};
  const char* const oddRead[] = {"abcdef", "zz", "q", "x y z", "123456"};
  const int32_t after[] = {7, -5, 0, 123456, -1};
  // Smallint and Integer: values as OGR reads them (it knows no LargeInt
  // and refuses a table with a type it does not know).
  {
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < 5; ++r) rows.push_back({le(small[r]), le(after[r])});
    const std::string path = handTable("tab_smallint", {{"SM", "Smallint", 2}, {"AFTER", "Integer", 4}}, rows);
    auto layer = exchange_dump::OpenLayer(path);
    for (int r = 0; r < 5; ++r) {
      EXPECT_EQ(layer->GetField(r + 1, "SM").AsInteger(), small[r]) << r;
      EXPECT_EQ(layer->GetField(r + 1, "AFTER").AsInteger(), after[r]) << r;
    }
    if (HaveOgr()) {
      TGIS_FileTAB_MAP map(fs::path(path).replace_extension(".map").string());
      map.ReadHeader();
      ExpectSameDump(exchange_dump::Layer(*layer, kStyleFields), OgrDump(path), 0.5 / map.XScale + 1e-9);
    }
  }
  // A 64-bit integer (LargeInt) and a type this reader does not know: each
  // takes the bytes its descriptor gives; the column after them reads its
  // own. The values are the .dat's bytes.
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < 5; ++r) rows.push_back({le(small[r]), le(large[r]), odd[r], le(after[r])});
  const std::string path = handTable(
      "tab_largeint", {{"SM", "Smallint", 2}, {"BIG", "LargeInt", 8}, {"ODD", "Binary (6)", 6}, {"AFTER", "Integer", 4}},
      rows);
  auto layer = exchange_dump::OpenLayer(path);
  ASSERT_GE(layer->FindField("BIG"), 0);
  ASSERT_GE(layer->FindField("ODD"), 0);
  EXPECT_EQ(layer->FieldInfo(layer->FindField("ODD"))->FieldType, gisFieldTypeString);
  for (int r = 0; r < 5; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(layer->GetField(r + 1, "SM").AsInteger(), small[r]);
    EXPECT_EQ(layer->GetField(r + 1, "BIG").AsInt64(), large[r]);
    EXPECT_EQ(layer->GetField(r + 1, "ODD").AsString(), oddRead[r]);
    EXPECT_EQ(layer->GetField(r + 1, "AFTER").AsInteger(), after[r]);
  }
}

TEST(LayerTAB, LastUidIsTheTablesWhateverScopeOrSearch) {
  // The last uid is the table's last row, whatever the layer's Scope or
  // ScopeExtent hides; asking for it leaves a search under way in place.
  auto layer = exchange_dump::OpenLayer(DataDir() + "/tab_lines.tab");
  std::vector<int32_t> all;
  for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext())
    all.push_back(layer->Shape()->getUid());
  ASSERT_EQ(all.size(), 5u);
  const TGIS_Extent first = layer->GetShape(1)->getExtent();
  layer->ScopeExtent = first;
  layer->MoveFirst(GisWholeWorld(), "", true);
  ASSERT_FALSE(layer->Eof());
  const int32_t at = layer->Shape()->getUid();
  EXPECT_EQ(layer->GetLastUid(), 5);
  ASSERT_FALSE(layer->Eof());
  EXPECT_EQ(layer->Shape()->getUid(), at);
}
