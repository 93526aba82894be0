// A walk over an SQL layer of any family reads its rows in pages of uids
// on the engines that know LIMIT: with small pages it gives what one page
// gives (shapes, fields, order) for the whole world, a window and a
// filter; a shape stored over several rows comes whole however small the
// page; the walk holds one page, not the layer; and what is written or
// deleted past the walk's position between two pages shows in the pages
// that follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/database/GisLayerSql.h"
#include "engine/database/GisLayerSqlFamily.h"
#include "engine/database/GisLayerSqlOgis.h"
#include "support/SqlLayerFixture.h"

namespace {

using test_support::SqlEngine;
using test_support::SqlFamily;
using test_support::SqlFamilyTest;

using SqlWalkPages = SqlFamilyTest;

constexpr int32_t kShapes = 23;

// Shape i: a ring of points around (i mod 5 * 10, i / 5 * 10); the first
// has 150 points (ten rows of sixteen pairs in normalized storage), every
// fourth has a hole, the others 12 points (one row, or two with a hole).
TGIS_Shape* AddShape(TGIS_LayerVector& l, int32_t i) {
  TGIS_Shape* s = l.CreateShape(gisShapeTypePolygon);
  if (!s) return nullptr;
  const double cx = (i % 5) * 10.0, cy = (i / 5) * 10.0;
  s->Lock(gisLockInternal);
  auto ring = [&](double r, int32_t n) {
    s->AddPart();
    for (int32_t k = 0; k < n; ++k) {
      const double a = 2 * M_PI * k / n;
      s->AddPoint({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    s->AddPoint({cx + r, cy});
  };
  ring(4, i == 0 ? 150 : 12);
  if (i % 4 == 3) ring(1, 20);
  s->Unlock();
  l.SetField(s, "NAME", TGIS_Variant("shape " + std::to_string(i)));
  l.SetField(s, "N", TGIS_Variant(i));
  return s;
}

class WalkPagesSource {
public:
  WalkPagesSource() {
    layer.Name = "pages";
    layer.SupportedShapes = {gisShapeTypePolygon};  // a class of polygons
    layer.AddField("NAME", gisFieldTypeString, 20, 0);
    layer.AddField("N", gisFieldTypeNumber, 9, 0);
    for (int32_t i = 0; i < kShapes; ++i) AddShape(layer, i);
  }
  TGIS_LayerVector layer;
};

// The layer's family, reading in pages only (the own schema may read the
// rest of a walk on connections of its own: tested with it).
TGIS_LayerSqlFamily& Family(TGIS_LayerVector& l) {
  auto* f = dynamic_cast<TGIS_LayerSqlFamily*>(&l);
  if (!f) throw std::runtime_error("not an SQL layer");
  f->CursorStreams = false;
  return *f;
}

// Each shape of a walk as uid, geometry (to a millionth) and fields.
std::vector<std::string> Walk(TGIS_LayerVector& l, const TGIS_Extent& window, const std::string& query) {
  std::vector<std::string> out;
  for (l.MoveFirst(window, query, true); !l.Eof(); l.MoveNext()) {
    TGIS_Shape* s = l.Shape();
    std::ostringstream o;
    o.precision(6);
    o << std::fixed << s->getUid() << " " << s->GetNumParts() << ":";
    for (int32_t p = 0; p < s->GetNumParts(); ++p) {
      o << " [";
      for (int32_t k = 0; k < s->GetPartSize(p); ++k) o << s->GetPoint(p, k).X << "," << s->GetPoint(p, k).Y << " ";
      o << "]";
    }
    o << " " << l.GetField(s, "NAME").AsString() << " " << l.GetField(s, "N").AsString();
    out.push_back(o.str());
  }
  return out;
}

class WalkPagesCase : public SqlWalkPages {
protected:
  // The connection files of the cases: the family's own; for the
  // simple-features family its normalized storage too, for the warehouse
  // the dialect without box columns (which ADO takes on SQLite only).
  std::vector<std::string> Layers(const std::string& stem) {
    std::vector<std::string> out{Kvzls(Table(stem))};
    const auto variant = [&](const std::string& from, const std::string& to) {
      const std::string path = Kvzls(Table(stem + "V"));
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      in.close();
      std::string s = text.str();
      s.replace(s.find(from), from.size(), to);
      std::ofstream(path) << s;
      out.push_back(path);
    };
    if (GetParam().family == SqlFamily::Ogis) variant("OpenGisBlob", "OpenGisNormalized");
    if (GetParam().family == SqlFamily::Warehouse && (GetParam().dbx || GetParam().engine == SqlEngine::Sqlite))
      variant("Dialect=MSSQL", "Dialect=MSJET");
    return out;
  }
  bool Normalized(const std::string& path) const {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find("OpenGisNormalized") != std::string::npos;
  }
  // The source imported into a new layer of the connection file, and that
  // layer opened (none when the import failed).
  auto ImportedLayer(const std::string& path, TGIS_LayerVector& source) -> decltype(Open(path)) {
    auto target = Make(path);
    if (!target) return nullptr;
    target->ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
    target.reset();
    return Open(path);
  }
  // Midway through a walk: another layer over the same connection adds a
  // shape (its uid to `added`) and deletes `gone`, then the walking layer
  // itself saves N = 99 in `edited`.
  void WriteBesideTheWalk(const std::string& path, TGIS_LayerVector& layer, int32_t gone, int32_t edited,
                          int32_t& added) {
    auto editor = Open(path);
    ASSERT_TRUE(editor);
    TGIS_Shape* a = AddShape(*editor, 40);
    ASSERT_TRUE(a);
    added = a->getUid();
    editor->Delete(gone);
    editor->SaveData();
    TGIS_Shape* e = layer.GetShape(edited);
    ASSERT_TRUE(e);
    layer.SetField(e->MakeEditable(), "N", TGIS_Variant(99));
    layer.SaveData();
  }
  // The most rows the walk may hold with pages of `page` rows: a page;
  // a shape of more rows than a page comes in a page twice as large as
  // the last one until it holds the shape (the first shape: ten rows).
  int64_t MostRowsHeld(const std::string& path, int32_t page) const {
    return Normalized(path) ? std::max<int64_t>(page, 20) : page;
  }
};

// The walks the page tests compare: the whole world, a window, a filter
// for the database, and both.
struct WalkCase {
  const char* what;
  TGIS_Extent window;
  const char* query;
};
std::vector<WalkCase> WalkCases() {
  return {
      {"whole world", GisWholeWorld(), ""},
      {"window", GisExtent(5, 5, 27, 33), ""},
      {"filter", GisWholeWorld(), "N >= 4 AND N <= 17"},
      {"window and filter", GisExtent(-10, -10, 25, 100), "N <> 7"},
  };
}

// Pages of 1 and 3 give what one page gives, for the whole world, a
// window and a filter; they hold one page at a time and read more than
// one statement.
TEST_P(WalkPagesCase, SmallPagesGiveWhatOnePageGives) {
  WalkPagesSource source;
  for (const std::string& path : Layers("P")) {
    SCOPED_TRACE(path);
    auto layer = ImportedLayer(path, source.layer);
    ASSERT_TRUE(layer);
    TGIS_LayerSqlFamily& f = Family(*layer);
    const std::vector<WalkCase> cases = WalkCases();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      f.CursorPageSize = 10000;
      const std::vector<std::string> whole = Walk(*layer, c.window, c.query);
      ASSERT_GE(whole.size(), 5u);
      for (int32_t page : {1, 3}) {
        SCOPED_TRACE(page);
        f.CursorPageSize = page;
        EXPECT_EQ(whole, Walk(*layer, c.window, c.query));
        EXPECT_LE(f.CursorRowsHeld(), MostRowsHeld(path, page));
        EXPECT_GT(f.CursorPagesRead(), int64_t(whole.size()) / page / 2);
      }
    }
    // The whole world in one page holds every row.
    f.CursorPageSize = 10000;
    Walk(*layer, GisWholeWorld(), "");
    EXPECT_EQ(1, f.CursorPagesRead());
  }
}

// In normalized storage a shape stands in as many rows as it needs; pages
// of any size give it whole, with its rings in their order, and the walk
// ends.
TEST_P(WalkPagesCase, AShapeOfMoreRowsThanAPageComesWhole) {
  if (GetParam().family != SqlFamily::Ogis) GTEST_SKIP() << "a shape in several rows: normalized storage only";
  WalkPagesSource source;
  // One shape of 400 points and two rings after the others: 26 rows.
  TGIS_Shape* big = source.layer.CreateShape(gisShapeTypePolygon);
  big->Lock(gisLockInternal);
  for (int32_t ring = 0; ring < 2; ++ring) {
    big->AddPart();
    for (int32_t k = 0; k <= 200; ++k) big->AddPoint({100.0 + ring + k * 0.01, ring == 0 ? k * 0.02 : -k * 0.02});
  }
  big->Unlock();
  source.layer.SetField(big, "NAME", TGIS_Variant(std::string("big")));
  const std::string path = Layers("B").back();
  ASSERT_TRUE(Normalized(path));
  auto layer = ImportedLayer(path, source.layer);
  ASSERT_TRUE(layer);
  TGIS_LayerSqlFamily& f = Family(*layer);
  f.CursorPageSize = 10000;
  const std::vector<std::string> whole = Walk(*layer, GisWholeWorld(), "");
  ASSERT_EQ(size_t(kShapes + 1), whole.size());
  EXPECT_NE(std::string::npos, whole.back().find("big"));
  for (int32_t page : {1, 2, 3, 7, 16}) {
    SCOPED_TRACE(page);
    f.CursorPageSize = page;
    EXPECT_EQ(whole, Walk(*layer, GisWholeWorld(), ""));
    EXPECT_LE(f.CursorRowsHeld(), std::max(page, 52));
  }
}

// Between two pages another layer of the process saves a new shape and
// deletes one, both past the walk's position: the pages that follow give
// the new one and not the deleted one. On PostgreSQL a plain connection
// of another program then does the same.
TEST_P(WalkPagesCase, WritesPastTheWalksPositionShowInLaterPages) {
  WalkPagesSource source;
  for (const std::string& path : Layers("W")) {
    SCOPED_TRACE(path);
    auto layer = ImportedLayer(path, source.layer);
    ASSERT_TRUE(layer);
    Family(*layer).CursorPageSize = 3;
    std::vector<int32_t> uids;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext())
      uids.push_back(layer->Shape()->getUid());
    ASSERT_EQ(size_t(kShapes), uids.size());
    const int32_t gone = uids[15];

    // The layer itself then saves an edit of a later shape: the walk reads
    // on past its save, and gives what was saved.
    const int32_t edited = uids[20];
    std::vector<int32_t> seen;
    int32_t added = -1;
    std::string editedN;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
      seen.push_back(layer->Shape()->getUid());
      if (seen.back() == edited) editedN = layer->GetField(layer->Shape(), "N").AsString();
      if (seen.size() != 2) continue;
      ASSERT_NO_FATAL_FAILURE(WriteBesideTheWalk(path, *layer, gone, edited, added));
    }
    ASSERT_GT(added, uids.back());
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), added));
    EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), gone));
    EXPECT_EQ(size_t(kShapes), seen.size());
    EXPECT_EQ("99", editedN);

    // A walk stopped part way and let go by Dormant keeps no other
    // program from writing (a page left open on SQLite holds a read).
    int32_t n = 0;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof() && n < 4; layer->MoveNext()) ++n;
    layer->Dormant();
    {
      auto other = Other();
      const std::string k = "\"" + Folded(KeyColumn(*layer)) + "\"";
      EXPECT_NO_THROW(other->Execute("UPDATE \"" + Folded(AttributeTable(*layer)) + "\" SET " + k + " = " + k +
                                     " WHERE " + k + " = " + std::to_string(uids[0])));
    }

    if (GetParam().engine != SqlEngine::Postgres) continue;
    // Another program copies the added shape's rows under a uid past the
    // last and deletes the rows of the next-to-last shape.
    const std::string key = KeyColumn(*layer), attributes = AttributeTable(*layer);
    std::vector<std::string> tables{attributes};
    if (auto* o = dynamic_cast<TGIS_LayerSqlOgisAbstract*>(layer.get())) tables.push_back(o->Commands().getTableGeometry());
    if (auto* n = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get())) tables.push_back(n->Commands().getTableGeometry());
    const int32_t copy = added + 100, dropped = uids[uids.size() - 2];
    auto other = Other();
    seen.clear();
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
      seen.push_back(layer->Shape()->getUid());
      if (seen.size() != 2) continue;
      for (const std::string& t : tables) {
        const std::string k = "\"" + Folded(key) + "\"", tt = "\"" + Folded(t) + "\"";
        other->Execute("CREATE TEMP TABLE copied AS SELECT * FROM " + tt + " WHERE " + k + " = " + std::to_string(added));
        other->Execute("UPDATE copied SET " + k + " = " + std::to_string(copy));
        other->Execute("INSERT INTO " + tt + " SELECT * FROM copied");
        other->Execute("DROP TABLE copied");
        other->Execute("DELETE FROM " + tt + " WHERE " + k + " = " + std::to_string(dropped));
      }
    }
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), copy));
    EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), dropped));
    EXPECT_EQ(size_t(kShapes), seen.size());
  }
}

// Past its first full page a walk of the own schema reads its rest on a
// connection beside the layer's (SQLite and PostgreSQL); the other
// families read in pages, holding no read lock between them. Either way a
// walk gives what the pages give for the whole world, a window and a
// filter, also where the first page cuts a shape of several rows
// (normalized storage); and when the layer's connection writes midway, it
// reads on in pages from the last uid it gave and gives what was saved
// (the rows of a shape it stood in read again from the first).
TEST_P(WalkPagesCase, AWalkReadBesideGivesWhatThePagesGive) {
  WalkPagesSource source;
  for (const std::string& path : Layers("S")) {
    SCOPED_TRACE(path);
    auto layer = ImportedLayer(path, source.layer);
    ASSERT_TRUE(layer);
    TGIS_LayerSqlFamily& f = Family(*layer);
    const bool beside = dynamic_cast<TGIS_LayerSqlAbstract*>(&f) != nullptr;
    const std::vector<WalkCase> cases = WalkCases();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      f.CursorStreams = false;
      f.CursorPageSize = 10000;
      const std::vector<std::string> pages = Walk(*layer, c.window, c.query);
      ASSERT_GE(pages.size(), 5u);
      EXPECT_EQ(0, f.CursorStreamedRows());
      for (int32_t page : {1, 3, 7}) {
        SCOPED_TRACE(page);
        f.CursorStreams = true;
        f.CursorPageSize = page;
        EXPECT_EQ(pages, Walk(*layer, c.window, c.query));
        EXPECT_EQ(beside, f.CursorStreamedRows() > 0);
      }
    }

    // Midway, once the walk reads beside, another layer over the same
    // connection adds a shape and deletes one past the walk's position,
    // and the layer itself saves an edit of a later shape.
    f.CursorStreams = true;
    f.CursorPageSize = 3;
    std::vector<int32_t> uids;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext())
      uids.push_back(layer->Shape()->getUid());
    ASSERT_EQ(size_t(kShapes), uids.size());
    const int32_t gone = uids[15], edited = uids[20];
    std::vector<int32_t> seen;
    std::vector<std::string> rows;
    int32_t added = -1;
    int64_t streamedBefore = -1;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
      TGIS_Shape* s = layer->Shape();
      seen.push_back(s->getUid());
      rows.push_back(std::to_string(s->getUid()) + " " + std::to_string(s->GetNumPoints()) + " " +
                     layer->GetField(s, "N").AsString());
      // (the walk has read the first row of the next shape, which in
      // normalized storage stands in two rows: ring and hole)
      if (seen.size() != 7) continue;
      streamedBefore = f.CursorStreamedRows();
      ASSERT_NO_FATAL_FAILURE(WriteBesideTheWalk(path, *layer, gone, edited, added));
    }
    EXPECT_EQ(beside, streamedBefore > 0);
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), added));
    EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), gone));
    EXPECT_EQ(size_t(kShapes), seen.size());
    // Each shape whole, once, with what was saved.
    f.CursorStreams = false;
    std::vector<std::string> after;
    for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
      TGIS_Shape* s = layer->Shape();
      after.push_back(std::to_string(s->getUid()) + " " + std::to_string(s->GetNumPoints()) + " " +
                      layer->GetField(s, "N").AsString());
    }
    EXPECT_EQ(after, rows);
    EXPECT_NE(rows.end(), std::find(rows.begin(), rows.end(), std::to_string(edited) + " 13 99"));
  }
}

// On SQLite a walk that stands still in its middle holds no statement
// open: another program can write meanwhile (with a statement open it
// would wait for the walk, and give up with "database is locked").
TEST_P(WalkPagesCase, AWalkStandingStillLetsOtherProgramsWrite) {
  if (GetParam().engine != SqlEngine::Sqlite) GTEST_SKIP() << "SQLite's file lock";
  WalkPagesSource source;
  for (const std::string& path : Layers("L")) {
    SCOPED_TRACE(path);
    auto layer = ImportedLayer(path, source.layer);
    ASSERT_TRUE(layer);
    TGIS_LayerSqlFamily& f = Family(*layer);
    f.CursorPageSize = 10000;
    const std::string table = AttributeTable(*layer);
    layer->MoveFirst(GisWholeWorld(), "", true);
    for (int32_t i = 0; i < 3 && !layer->Eof(); ++i) layer->MoveNext();
    ASSERT_FALSE(layer->Eof());
    auto other = Other();
    other->Execute("PRAGMA busy_timeout = 300");
    EXPECT_NO_THROW(other->Execute("UPDATE " + table + " SET N = N"));
    other.reset();
    int32_t rest = 0;
    for (; !layer->Eof(); layer->MoveNext()) ++rest;
    EXPECT_GT(rest, 0);
  }
}

// A configured join walks the layer in its primary field's order (the
// join table is read along), for the whole world and a window, on every
// engine; normalized storage keeps its reader's order, and a join field
// the layer does not store (or SQL cannot name as it stands) leaves the
// uid order.
TEST_P(WalkPagesCase, AJoinWalksInItsPrimaryFieldsOrder) {
  WalkPagesSource source;
  for (const std::string& path : Layers("J")) {
    SCOPED_TRACE(path);
    auto layer = ImportedLayer(path, source.layer);
    ASSERT_TRUE(layer);
    Family(*layer).CursorPageSize = 4;
    for (const TGIS_Extent& window : {GisWholeWorld(), GisExtent(5, 5, 27, 33)}) {
      std::vector<std::pair<std::string, int32_t>> byUid;
      layer->setJoinPrimary("");
      for (layer->MoveFirst(window, "", true); !layer->Eof(); layer->MoveNext())
        byUid.emplace_back(layer->GetField(layer->Shape(), "NAME").AsString(), layer->Shape()->getUid());
      ASSERT_GE(byUid.size(), 5u);
      std::vector<std::pair<std::string, int32_t>> byName = byUid;
      std::sort(byName.begin(), byName.end());
      ASSERT_NE(byUid, byName);
      for (const char* primary : {"NAME", "NOPE"}) {
        SCOPED_TRACE(primary);
        layer->setJoinPrimary(primary);
        std::vector<std::pair<std::string, int32_t>> walked;
        for (layer->MoveFirst(window, "", true); !layer->Eof(); layer->MoveNext())
          walked.emplace_back(layer->GetField(layer->Shape(), "NAME").AsString(), layer->Shape()->getUid());
        // The warehouse on PostgreSQL keeps the uid order: its names reach
        // the server folded, so a field named in capitals is not ordered by.
        const bool ordered = std::string(primary) == "NAME" && !Normalized(path) &&
                             !(GetParam().family == SqlFamily::Warehouse && GetParam().engine == SqlEngine::Postgres);
        EXPECT_EQ(ordered ? byName : byUid, walked);
      }
    }
    // A join on a column another program named so that SQL cannot name it
    // as it stands walks every shape, in uid order.
    const std::string table = AttributeTable(*layer);
    layer.reset();
    for (const std::string name : {"limit", "1abc"}) {
      SCOPED_TRACE(name);
      Other()->Execute("ALTER TABLE " + table + " ADD COLUMN \"" + name + "\" VARCHAR(20)", {});
      auto joined = Open(path);
      ASSERT_TRUE(joined);
      Family(*joined).CursorPageSize = 4;
      joined->setJoinPrimary(name);
      int32_t count = 0;
      for (joined->MoveFirst(GisWholeWorld(), "", true); !joined->Eof(); joined->MoveNext()) ++count;
      EXPECT_EQ(kShapes, count);
    }
  }
}

// Another program adds, drops or renames a column between two pages of a
// walk: the pages after it are read by the columns they have, so the walk
// gives every shape with its geometry (a field gone reads empty), or it
// fails with the engine's error naming the layer; it never ends early.
TEST_P(WalkPagesCase, AColumnChangedBetweenPagesLosesNoShape) {
  struct Change {
    const char* what;
    bool geometryTable;  // the change is made to the geometry table (where the family has one)
    const char* sql;     // after "ALTER TABLE <table> "
  };
  const std::vector<Change> changes = {
      {"column added", false, "ADD COLUMN EXTRA INTEGER"},
      {"column dropped", false, "DROP COLUMN N"},
      {"column renamed", false, "RENAME COLUMN NAME TO NAME2"},
      {"column added to the geometry", true, "ADD COLUMN EXTRA INTEGER"},
  };
  WalkPagesSource source;
  for (size_t c = 0; c < changes.size(); ++c) {
    SCOPED_TRACE(changes[c].what);
    for (const std::string& path : Layers("C" + std::to_string(c))) {
      SCOPED_TRACE(path);
      auto layer = ImportedLayer(path, source.layer);
      ASSERT_TRUE(layer);
      Family(*layer).CursorPageSize = 3;
      std::string table = AttributeTable(*layer);
      if (changes[c].geometryTable) {
        if (auto* o = dynamic_cast<TGIS_LayerSqlOgisAbstract*>(layer.get())) table = o->Commands().getTableGeometry();
        else if (auto* n = dynamic_cast<TGIS_LayerSqlAbstract*>(layer.get())) table = n->Commands().getTableGeometry();
        else continue;  // the warehouse keeps its geometry in the attribute table
      }
      const auto shapeText = [&] {
        TGIS_Shape* s = layer->Shape();
        std::ostringstream o;
        o << s->getUid() << " " << s->GetNumParts() << " " << s->GetNumPoints() << " " << s->GetPoint(0, 0).X << ","
          << s->GetPoint(0, 0).Y;
        return o.str();
      };
      std::vector<std::string> before;
      for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) before.push_back(shapeText());
      ASSERT_EQ(size_t(kShapes), before.size());

      std::vector<std::string> walked;
      std::string failure;
      try {
        for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
          walked.push_back(shapeText());
          if (walked.size() != 5) continue;
          auto other = Other();
          if (GetParam().engine == SqlEngine::Postgres) other->Execute("SET statement_timeout = 20000");
          other->Execute("ALTER TABLE \"" + Folded(table) + "\" " + changes[c].sql);
        }
      } catch (const EGIS_Exception& ex) {
        failure = ex.what();
      }
      if (failure.empty()) {
        EXPECT_EQ(before, walked);
      } else {
        // The layer is named by its connection file's path.
        EXPECT_TRUE(failure.find(layer->Path) != std::string::npos ||
                    failure.find(layer->Name) != std::string::npos)
            << failure;
        EXPECT_LT(walked.size(), before.size());
      }
    }
  }
}

// Another program drops a column between two pages of a walk: the field
// of that column reads Null in the pages after it (never a value it does
// not have, such as 0 or an empty text), whether the pages are read lean
// or by their statement; the fields of the pages read before it keep their
// values. A walk that fails instead names the layer.
TEST_P(WalkPagesCase, AColumnDroppedBetweenPagesReadsNull) {
  WalkPagesSource source;
  for (const bool lean : {true, false}) {
    // Pages by their statement alone: the simple-features family's switch.
    if (!lean && GetParam().family != SqlFamily::Ogis) continue;
    for (const std::string& path : Layers(lean ? "D" : "E")) {
      SCOPED_TRACE(path + (lean ? ", lean pages" : ", pages by their statement"));
      auto layer = ImportedLayer(path, source.layer);
      ASSERT_TRUE(layer);
      Family(*layer).CursorPageSize = 3;
      if (auto* o = dynamic_cast<TGIS_LayerSqlOgisAbstract*>(layer.get())) o->CursorLeanPages = lean;
      const std::string table = AttributeTable(*layer);
      std::vector<std::pair<std::string, std::string>> values;  // NAME, N
      std::string failure;
      try {
        for (layer->MoveFirst(GisWholeWorld(), "", true); !layer->Eof(); layer->MoveNext()) {
          const TGIS_Variant n = layer->GetFieldEx(layer->Shape(), "N");
          values.emplace_back(layer->GetField(layer->Shape(), "NAME").AsString(),
                              n.IsNull() ? std::string("Null") : n.AsString());
          if (values.size() != 5) continue;
          auto other = Other();
          if (GetParam().engine == SqlEngine::Postgres) other->Execute("SET statement_timeout = 20000");
          other->Execute("ALTER TABLE \"" + Folded(table) + "\" DROP COLUMN N");
        }
      } catch (const EGIS_Exception& ex) {
        failure = ex.what();
      }
      if (!failure.empty()) {
        EXPECT_TRUE(failure.find(layer->Path) != std::string::npos || failure.find(layer->Name) != std::string::npos)
            << failure;
        continue;
      }
      ASSERT_EQ(size_t(kShapes), values.size());
      // Shape i holds N = i: the five read before the drop keep it, the
      // rest of their page and the page asked for early with it may, the
      // pages after them read Null.
      for (size_t k = 0; k < values.size(); ++k) {
        SCOPED_TRACE(values[k].first);
        ASSERT_EQ("shape " + std::to_string(k), values[k].first);
        const std::string& n = values[k].second;
        if (k < 5) EXPECT_EQ(std::to_string(k), n);
        else if (k < 9) EXPECT_TRUE(n == "Null" || n == std::to_string(k)) << n;
        else EXPECT_EQ("Null", n);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Families, WalkPagesCase, testing::ValuesIn(test_support::AllSqlSetups()),
                         test_support::SqlSetupName);

}  // namespace
