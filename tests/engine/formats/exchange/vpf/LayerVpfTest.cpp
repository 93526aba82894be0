// Vector product format tables and layers on coverages of our own making
// (tools/make_vpf.py): headers and column definitions, values of every
// column type, triplet ids, rows found by their id (through the index, or
// by id when rows are stored out of order), byte order "M", tiles, join
// tables, value descriptions and text rotation; damaged tables raise the
// bad-format error naming the file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "../ExchangeDump.h"
#include "../ExchangeTestSupport.h"
#include "../FormatTestHelpers.h"
#include "engine/core/GisDefs.h"
#include "engine/formats/exchange/vpf/GisFileVPF.h"
#include "engine/formats/exchange/shapefile/GisFileDBF.h"
#include "engine/formats/exchange/vpf/GisLayerVPF.h"

using namespace exchange_test;
namespace fs = std::filesystem;

namespace {

const std::string& coverages() {
  static const std::string dir = [] {
    const std::string d = TempDir() + "/vpf";
    const std::string cmd = "/usr/bin/python3 '" + std::string(CC_TEST_DATA) +
                            "/../engine/formats/exchange/tools/make_vpf.py' '" + d + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return d;
  }();
  return dir;
}

T_Table table(const std::string& rel, const std::string& index = "") {
  const std::string p = coverages() + "/" + rel;
  return T_Table(p, ReadBytes(p), index.empty() ? std::vector<uint8_t>() : ReadBytes(coverages() + "/" + index));
}

std::unique_ptr<TGIS_LayerVector> openLayer(const std::string& rel) {
  GisRegisterLayerFormats();
  std::unique_ptr<TGIS_LayerAbstract> l = GisCreateLayer("", coverages() + "/" + rel);
  if (!l) return nullptr;
  l->UseConfig = false;
  l->Open();
  auto* v = dynamic_cast<TGIS_LayerVector*>(l.release());
  return std::unique_ptr<TGIS_LayerVector>(v);
}

std::string points(TGIS_Shape* s) {
  std::string out;
  for (int32_t i = 0; s && i < s->GetPartSize(0); ++i) {
    const TGIS_Point p = s->GetPoint(0, i);
    out += fmt::format("{}{} {}", out.empty() ? "" : ", ", p.X, p.Y);
  }
  return out;
}

}  // namespace

TEST(VpfTables, HeaderColumnsAndTriplets) {
  const T_Table edg = table("cov/edg", "cov/edx");
  EXPECT_EQ(edg.ByteOrder(), 'L');
  EXPECT_EQ(edg.Description(), "test table");
  EXPECT_EQ(edg.Narrative(), "-");
  ASSERT_EQ(edg.Columns().size(), 8u);
  // "coordinates=C,*,N,..." followed by further items.
  EXPECT_EQ(edg.Columns()[7].Name, "coordinates");
  EXPECT_EQ(edg.Columns()[7].Type, 'C');
  EXPECT_EQ(edg.Columns()[7].Count, -1);
  EXPECT_EQ(edg.RowCount(), 3);
  std::vector<T_VPFValue> v;
  ASSERT_TRUE(edg.ReadRow(2, v));
  EXPECT_EQ(v[0].Number, 2);
  // Triplets: key 0x50 (one-byte id and tile), a two-byte id, a four-byte
  // tile id.
  EXPECT_EQ(v[3].Triplet.Id, 1);
  EXPECT_EQ(v[3].Triplet.TileId, 1);
  EXPECT_EQ(v[3].Triplet.ExtId, -1);
  EXPECT_EQ(v[5].Triplet.Id, 300);
  EXPECT_EQ(v[6].Triplet.TileId, 70000);
  ASSERT_EQ(v[7].Points.size(), 2u);
  EXPECT_EQ(v[7].Points[1].X, 14.0);
  EXPECT_FALSE(edg.ReadRow(4, v));
  EXPECT_FALSE(edg.ReadRow(0, v));

  const struct {
    uint8_t key;
    std::vector<uint8_t> rest;
    size_t used;
    int32_t id, tile, ext;
  } triplets[] = {
      {0x50, {7, 9}, 3, 7, 9, -1},
      {0x00, {}, 1, -1, -1, -1},
      {0x80, {0x34, 0x12}, 3, 0x1234, -1, -1},
      {0xC0, {1, 0, 0, 0}, 5, 1, -1, -1},
      {0xFC, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, 13, 1, 2, 3},
      // Cut short: nothing read.
      {0xFF, {1, 0, 0}, 0, -1, -1, -1},
  };
  for (const auto& t : triplets) {
    SCOPED_TRACE(int(t.key));
    std::vector<uint8_t> b{t.key};
    b.insert(b.end(), t.rest.begin(), t.rest.end());
    T_VPFTriplet got;
    EXPECT_EQ(T_Table::readTriplet(b.data(), b.size(), false, got), t.used);
    if (t.used) {
      EXPECT_EQ(got.Id, t.id);
      EXPECT_EQ(got.TileId, t.tile);
      EXPECT_EQ(got.ExtId, t.ext);
    }
  }
}

TEST(VpfTables, RowsAreFoundByTheirId) {
  // Edges stored in the order 2, 3, 1: through the index, sequentially
  // (an index of no rows), and nodes of fixed size stored 3, 1, 2.
  std::vector<uint8_t> noRows(8, 0);
  const std::string p = coverages() + "/cov/edg";
  const T_Table indexed = table("cov/edg", "cov/edx");
  const T_Table sequential(p, ReadBytes(p), noRows);
  const T_Table nodes = table("cov/end");
  std::vector<T_VPFValue> v;
  for (const T_Table* t : {&indexed, &sequential}) {
    for (int32_t id : {1, 2, 3}) {
      ASSERT_TRUE(t->ReadRow(id, v));
      EXPECT_EQ(v[0].Number, id);
    }
    ASSERT_TRUE(t->ReadRow(1, v));
    EXPECT_EQ(v[7].Points.size(), 3u);
  }
  const double x[] = {1.0, 3.5, 100.0};
  for (int32_t id : {1, 2, 3}) {
    ASSERT_TRUE(nodes.ReadRow(id, v));
    EXPECT_EQ(v[0].Number, id);
    ASSERT_EQ(v[3].Points.size(), 1u);
    EXPECT_EQ(v[3].Points[0].X, x[id - 1]);
  }
}

TEST(VpfTables, MostSignificantByteFirst) {
  const T_Table m = table("tiled/rivers/B/C/EDG", "tiled/rivers/B/C/EDx");
  EXPECT_EQ(m.ByteOrder(), 'M');
  std::vector<T_VPFValue> v;
  ASSERT_TRUE(m.ReadRow(2, v));
  EXPECT_EQ(v[0].Number, 2);
  EXPECT_EQ(v[3].Triplet.TileId, 2);
  ASSERT_EQ(v[7].Points.size(), 3u);
  EXPECT_EQ(v[7].Points[2].X, 63.0);
  EXPECT_EQ(v[7].Points[2].Y, 61.0);
}

TEST(LayerVpf, FeatureClassesWithTheirPrimitivesAndValues) {
  auto roads = openLayer("cov/roadl.lft");
  ASSERT_TRUE(roads);
  EXPECT_EQ(roads->GetLastUid(), 3);
  // Each road takes the edge its edg_id names; f_code is translated by the
  // value descriptions of this table (the row for another table is not).
  EXPECT_EQ(points(roads->GetShape(1)), "13 20, 14 19");
  EXPECT_EQ(points(roads->GetShape(3)), "10 20, 11.5 21.25, 13 20");
  const struct {
    int32_t uid;
    const char* field;
    const char* value;
  } values[] = {
      {1, "f_code", "Road"}, {2, "f_code", "Cart Track"}, {3, "f_code", "Road"},
      {1, "name", "Main Street"}, {2, "name", "Trail"}, {3, "name", ""},
      {1, "lanes", "2"}, {2, "width", "2.25"}, {3, "edg_id", "1"},
  };
  for (const auto& c : values) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.uid));
    EXPECT_EQ(format_test::FieldText(*roads, c.uid, c.field), c.value);
  }

  // Bridges: the node rows found by id; a node that does not exist gives
  // no shape.
  auto bridges = openLayer("cov/bridgep.pft");
  ASSERT_TRUE(bridges);
  EXPECT_EQ(bridges->GetLastUid(), 2);
  EXPECT_EQ(points(bridges->GetShape(1)), "100 50");
  EXPECT_EQ(points(bridges->GetShape(2)), "1 2");
  EXPECT_EQ(format_test::FieldText(*bridges, 1, "f_code"), "Bridge");

  // Lakes have no primitive column: the join table gives their nodes.
  auto lakes = openLayer("cov/lakep.pft");
  ASSERT_TRUE(lakes);
  EXPECT_EQ(points(lakes->GetShape(1)), "3.5 -4.25");
  EXPECT_EQ(points(lakes->GetShape(2)), "1 2");
  EXPECT_EQ(format_test::FieldText(*lakes, 2, "depth"), "12");

  // Text: the string and the rotation of the first two points.
  auto names = openLayer("cov/names.tft");
  ASSERT_TRUE(names);
  EXPECT_EQ(format_test::FieldText(*names, 1, "String"), "EAST TOWN");
  EXPECT_EQ(format_test::FieldText(*names, 2, "String"), "WEST TOWN");
  EXPECT_NEAR(names->GetShape(1)->getParams()->getLabels()->Rotate, 0.0, 1e-12);
  EXPECT_NEAR(names->GetShape(2)->getParams()->getLabels()->Rotate, M_PI, 1e-12);
}

TEST(LayerVpf, TilesLeadToTheirFolders) {
  // Tile 2 is the folder "B\C", whose edge table is written most
  // significant byte first.
  auto rivers = openLayer("tiled/rivers/riverl.lft");
  ASSERT_TRUE(rivers);
  EXPECT_EQ(rivers->GetLastUid(), 3);
  EXPECT_EQ(points(rivers->GetShape(1)), "60 60, 61 62, 63 61");
  EXPECT_EQ(points(rivers->GetShape(2)), "0 0, 1 1");
  EXPECT_EQ(points(rivers->GetShape(3)), "50 50, 51 52");
  EXPECT_EQ(format_test::FieldText(*rivers, 2, "name"), "Small");
}

TEST(LayerVpf, FeaturesWithoutPrimitivesKeepTheirPlace) {
  // A feature's uid is its row's place in the feature table: one whose
  // primitive is missing gives no shape, and the features after it keep
  // their own uids and values.
  auto gaps = openLayer("cov/gapp.pft");
  ASSERT_TRUE(gaps);
  EXPECT_EQ(points(gaps->GetShape(1)), "3.5 -4.25");
  EXPECT_EQ(gaps->GetShape(2), nullptr);
  EXPECT_EQ(points(gaps->GetShape(3)), "1 2");
  EXPECT_EQ(format_test::FieldText(*gaps, 3, "f_code"), "AQ045");
  EXPECT_EQ(gaps->GetLastUid(), 3);
  EXPECT_EQ(gaps->GetNewUid(), 4);

  // The same for a feature in a tile the tile reference does not name.
  auto rivers = openLayer("tiled/rivers/gapl.lft");
  ASSERT_TRUE(rivers);
  EXPECT_EQ(rivers->GetShape(1), nullptr);
  EXPECT_EQ(points(rivers->GetShape(2)), "0 0, 1 1");
  EXPECT_EQ(format_test::FieldText(*rivers, 2, "name"), "Small");
}

TEST(LayerVpf, DateColumnsAreDateFields) {
  // Without value descriptions a date column (type D, twenty characters
  // YYYYMMDDhhmmss...) is a date field; a text that is no date is no value.
  // The feature table has fixed rows and no index: each date takes its
  // twenty characters.
  auto rivers = openLayer("tiled/rivers/gapl.lft");
  ASSERT_TRUE(rivers);
  const int32_t f = rivers->FindField("revised");
  EXPECT_EQ(points(rivers->GetShape(3)), "50 50, 51 52");
  ASSERT_GE(f, 0);
  EXPECT_EQ(rivers->FieldInfo(f)->FieldType, gisFieldTypeDate);
  EXPECT_EQ(rivers->FieldInfo(f)->Width, 15);
  double days;
  ASSERT_TRUE(GisDbfEncodeDate(1999, 12, 31, days));
  TGIS_Variant v = rivers->GetField(2, "revised");
  EXPECT_EQ(v.VarType(), TGIS_Variant::Date(days).VarType());
  EXPECT_DOUBLE_EQ(v.AsDouble(), days + 6.5 / 24);
  EXPECT_EQ(format_test::FieldText(*rivers, 3, "revised"), "");
}

TEST(LayerVpf, DamagedTablesRaiseBadFormat) {
  for (const char* name : {"header_beyond.lft", "text_huge.lft", "no_columns.lft", "unknown_type.lft",
                           "triplet_short.lft", "index_count.lft", "index_past.lft"}) {
    SCOPED_TRACE(name);
    try {
      openLayer(std::string("bad/") + name);
      ADD_FAILURE() << "no error";
    } catch (const EGIS_Exception& e) {
      EXPECT_NE(e.Message().find("wrong format"), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(name), std::string::npos) << e.Message();
    }
  }
}

TEST(LayerVpf, FeaturesWithoutTheirPrimitiveTableRaiseTheMissingTable) {
  // Line features whose edge table exists nowhere: the open names it.
  for (const char* rel : {"noedg/roadl.lft", "noedgtiled/rivers/riverl.lft"}) {
    SCOPED_TRACE(rel);
    try {
      openLayer(rel);
      ADD_FAILURE() << "no error";
    } catch (const EGIS_Exception& e) {
      EXPECT_EQ(e.Message().substr(0, 4), "0030") << e.Message();
      EXPECT_NE(e.Message().find("edg\""), std::string::npos) << e.Message();
    }
  }
}

TEST(LayerVpf, TileExtentsAndTilesOutsideThePass) {
  auto l = openLayer("tiled/rivers/riverl.lft");
  auto* vpf = dynamic_cast<TGIS_LayerVPF*>(l.get());
  ASSERT_TRUE(vpf);
  // Tiles 1 and 2 from their face rectangles; tile 0 their union, which is
  // the layer's extent.
  ASSERT_EQ(vpf->getTileCount(), 3);
  const struct {
    int32_t tile;
    TGIS_Extent extent;
  } tiles[] = {{1, {0, 0, 1, 1}}, {2, {50, 50, 63, 62}}, {0, {0, 0, 63, 62}}};
  for (const auto& t : tiles) {
    TGIS_Extent e;
    ASSERT_TRUE(vpf->getTileExtent(t.tile, e)) << t.tile;
    EXPECT_EQ(e.XMin, t.extent.XMin);
    EXPECT_EQ(e.YMin, t.extent.YMin);
    EXPECT_EQ(e.XMax, t.extent.XMax);
    EXPECT_EQ(e.YMax, t.extent.YMax);
  }
  EXPECT_EQ(vpf->Extent.XMax, 63);
  EXPECT_EQ(vpf->Extent.YMax, 62);
  // A pass over tile 1 alone reads the one primitive of that tile: the
  // rows of tile 2 are skipped unread, the uids stay the rows' places.
  const struct {
    TGIS_Extent window;
    const char* uids;
    int64_t read;
  } passes[] = {{{-1, -1, 2, 2}, "2", 1}, {{49, 49, 70, 70}, "1 3", 2}, {GisWholeWorld(), "1 2 3", 3}};
  for (const auto& p : passes) {
    const int64_t before = vpf->getPrimitivesRead();
    std::string uids;
    for (vpf->MoveFirst(p.window, "", true); !vpf->Eof(); vpf->MoveNext())
      uids += (uids.empty() ? "" : " ") + std::to_string(vpf->Shape()->getUid());
    EXPECT_EQ(uids, p.uids);
    EXPECT_EQ(vpf->getPrimitivesRead() - before, p.read) << p.uids;
  }
}

TEST(LayerVpf, CursorReadsRowsWhenAskedFor) {
  // Index mode: a shape and its values straight from their rows, in any
  // order, without a pass; the new uid follows the last feature.
  auto roads = openLayer("cov/roadl.lft");
  ASSERT_TRUE(roads);
  EXPECT_EQ(points(roads->GetShape(3)), "10 20, 11.5 21.25, 13 20");
  EXPECT_EQ(format_test::FieldText(*roads, 1, "name"), "Main Street");
  EXPECT_EQ(points(roads->GetShape(2)), "14 19, 10 20, 9.5 18, 9 17.5");
  EXPECT_EQ(format_test::FieldText(*roads, 3, "f_code"), "Road");
  EXPECT_EQ(roads->GetShape(4), nullptr);
  EXPECT_EQ(roads->GetNewUid(), 4);
  // Only the columns the value descriptions describe are text; the others
  // keep their types.
  const struct {
    const char* field;
    TGIS_FieldType type;
  } fields[] = {{"f_code", gisFieldTypeString}, {"name", gisFieldTypeString}, {"lanes", gisFieldTypeNumber},
                {"width", gisFieldTypeFloat},   {"edg_id", gisFieldTypeNumber}, {"id", gisFieldTypeNumber}};
  for (const auto& f : fields) {
    const int32_t i = roads->FindField(f.field);
    ASSERT_GE(i, 0) << f.field;
    EXPECT_EQ(roads->FieldInfo(i)->FieldType, f.type) << f.field;
  }
  EXPECT_EQ(roads->GetField(2, "lanes").AsInt64(), 1);
  EXPECT_DOUBLE_EQ(roads->GetField(2, "width").AsDouble(), 2.25);
}

TEST(VpfTables, IdsThatAreNoIntegersFindNoRow) {
  // A float "id" column holding 1e30 and not-a-number: such ids match no
  // row id (they are not converted out of range).
  const std::string header = "L;d;-;id=F,1,N,x,-,-,-,:;";
  std::vector<uint8_t> b(4);
  const uint32_t hl = uint32_t(header.size());
  std::memcpy(b.data(), &hl, 4);
  b.insert(b.end(), header.begin(), header.end());
  for (float f : {1e30f, std::nanf(""), 2.0f}) {
    uint8_t q[4];
    std::memcpy(q, &f, 4);
    b.insert(b.end(), q, q + 4);
  }
  const T_Table t("ids.lft", b);
  EXPECT_EQ(t.RowCount(), 3);
  std::vector<T_VPFValue> v;
  EXPECT_FALSE(t.ReadRow(1, v));
  ASSERT_TRUE(t.ReadRow(2, v));
  EXPECT_EQ(v[0].Number, 2.0);
  ASSERT_TRUE(t.ReadRowAt(0, v));
  EXPECT_EQ(v[0].Int(), 0);
}
