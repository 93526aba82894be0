// The vector layer: store and uids, searches through the scan and the
// R-tree, field values and their coercion, export names, the join to an
// SQLite table, save (complete or not at all), revert, extent and locate.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <set>

#include "engine/core/GisDefs.h"
#include "engine/vector/GisLayerVector.h"

namespace {

// Runs f and returns the number at the head of an EGIS_Exception message: std::stoi reads the
// first four characters up to the first non-digit, so a message starting "70 ..." gives 70. A
// return of 0 means f threw nothing, and any other exception type passes through to the caller.
// The tests compare the result with codes such as 50, 51 and 70 to 72.
int catalogueNumber(const std::function<void()>& f) {
  try {
    f();
  } catch (const EGIS_Exception& e) {
    return std::stoi(e.Message().substr(0, 4));
  }
  return 0;
}

// Builds a one-part, one-vertex point shape and returns it still attached to the layer. The shape
// is used without a null check, so the layer must accept points.
TGIS_Shape* addPoint(TGIS_LayerVector& l, double x, double y) {
  TGIS_Shape* s = l.CreateShape(gisShapeTypePoint);
  s->AddPart();
  s->AddPoint({x, y});
  return s;
}

// Collects uids in cursor order over the whole world with an empty query. The layer's Scope and
// ScopeExtent still filter the cursor, so the save tests can use this both to see what the scopes
// hide and, once the scopes are cleared, to list every shape.
std::vector<int32_t> uids(TGIS_LayerVector& l) {
  std::vector<int32_t> r;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) r.push_back(l.Shape()->getUid());
  return r;
}

}  // namespace

// On a fresh layer GetLastUid reads 0 and uids are handed out from 1 in creation order. A new
// shape is flagged as added and editable, and an unknown uid such as 7 gives nullptr.
TEST(LayerVector, StoreAndUids) {
  TGIS_LayerVector l;
  l.Open();
  EXPECT_EQ(l.GetLastUid(), 0);
  TGIS_Shape* a = addPoint(l, 1, 2);
  EXPECT_EQ(a->getUid(), 1);
  EXPECT_TRUE(a->getAdded());
  EXPECT_TRUE(a->IsEditable());
  EXPECT_EQ(addPoint(l, 3, 4)->getUid(), 2);
  EXPECT_EQ(l.GetShape(2)->GetPoint(0, 0).X, 3);
  EXPECT_EQ(l.GetShape(7), nullptr);
  EXPECT_EQ(l.getDefaultShapeType(), gisShapeTypePoint);

  // Candidates: the store in uid order, less the removed ones.
  addPoint(l, 5, 6);
  // prepareCandidates lists the store in uid order. removeCandidate drops uid 2, so nextCandidate
  // yields 1, then 3, then nullptr once the list is exhausted.
  l.prepareCandidates();
  l.removeCandidate(l.GetShape(2));
  EXPECT_EQ(l.nextCandidate()->getUid(), 1);
  EXPECT_EQ(l.nextCandidate()->getUid(), 3);
  EXPECT_EQ(l.nextCandidate(), nullptr);

  // Once SupportedShapes is narrowed to points, CreateShape returns nullptr for any other type and
  // setDefaultShapeType leaves the default unchanged.
  l.SupportedShapes = {gisShapeTypePoint};
  EXPECT_EQ(l.CreateShape(gisShapeTypePolygon), nullptr);
  l.setDefaultShapeType(gisShapeTypeArc);  // not supported: ignored
  EXPECT_EQ(l.getDefaultShapeType(), gisShapeTypePoint);
}

// Shapes k = 0..3 get A = k and B = 2 for odd k. The scope keeps A in {2, 3}, and B = 2 keeps k in
// {1, 3}, so only k = 3 (uid 4) passes both.
TEST(LayerVector, ScopeAndPadding) {
  TGIS_LayerVector l;
  l.Open();
  l.AddField("A", gisFieldTypeNumber, 10, 0);
  l.AddField("B", gisFieldTypeNumber, 10, 0);
  for (int k = 0; k < 4; ++k) {
    TGIS_Shape* s = addPoint(l, k, k);
    l.SetField(s, "A", int32_t(k));
    l.SetField(s, "B", int32_t(k % 2 ? 2 : 0));
  }
  l.Scope = "A > 1";
  l.MoveFirst(GisWholeWorld(), "B = 2", true);
  // The cursor query wraps the scope and the search query each in parentheses and joins them with
  // AND.
  EXPECT_EQ(l.getCursorQuery(), "(A > 1) AND (B = 2)");
  ASSERT_FALSE(l.Eof());
  EXPECT_EQ(l.Shape()->getUid(), 4);
  l.MoveNext();
  EXPECT_TRUE(l.Eof());
  l.Scope.clear();
  // A window of no size around a point is padded and finds it.
  TGIS_Shape* s = l.FindFirst({2, 2, 2, 2}, "", true);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getUid(), 3);
  // The zero-size window at (2, 2) is widened by 1e-10 on each side, which lets it contain the
  // point of k = 2 (uid 3).
  EXPECT_DOUBLE_EQ(l.getCursorExtent().XMax, 2 + 1e-10);
}

// Builds 100000 shapes: every tenth is a square polygon with side up to 1000/200 = 5, and the rest
// are points in a 1000 by 1000 square. It then checks that twelve window-plus-query searches
// return the same uid sets by scan and through the R-tree. It also checks which path is chosen at
// the size boundary and that everything finishes within 20 seconds.
TEST(LayerVector, WindowAndExpressionSearchesAgreeWithAndWithoutTheIndex) {
  const auto t0 = std::chrono::steady_clock::now();
  TGIS_LayerVector l;
  l.Open();
  l.AddField("VAL", gisFieldTypeNumber, 10, 0);
  l.AddField("KIND", gisFieldTypeString, 4, 0);
  // A fixed seed makes the shapes, the field values and the windows the same on every run, so the
  // per-window comparison is repeatable.
  std::mt19937_64 rng(100000);
  std::uniform_real_distribution<double> u(0, 1000);
  for (int k = 0; k < 100000; ++k) {
    TGIS_Shape* s;
    if (k % 10 == 0) {
      s = l.CreateShape(gisShapeTypePolygon);
      const double x = u(rng), y = u(rng), d = u(rng) / 200;
      s->AddPart();
      for (auto p : {TGIS_Point{x, y}, {x, y + d}, {x + d, y + d}, {x + d, y}}) s->AddPoint(p);
    } else {
      s = addPoint(l, u(rng), u(rng));
    }
    // VAL cycles 0..99 and KIND is "b" when k is a multiple of 3, otherwise "a". The query
    // therefore keeps roughly 60% of the shapes that lie in a window.
    l.SetField(s, "VAL", int32_t(k % 100));
    l.SetField(s, "KIND", k % 3 ? "a" : "b");
  }
  // Extent must cover every shape before it is read below to build the whole-layer and
  // sixteenth-size windows.
  l.RecalcExtent();
  const char* query = "VAL >= 40 AND KIND = 'a'";
  std::vector<TGIS_Extent> windows;
  for (int w = 0; w < 12; ++w) {
    // Window sides cycle through 15, 30 and 45, so the searches see windows of several sizes.
    const double x = u(rng), y = u(rng), d = (w % 3 + 1) * 15.0;
    windows.push_back({x, y, x + d, y + d});
  }
  std::vector<std::set<int32_t>> scan;
  for (const auto& w : windows) {
    std::set<int32_t> found;
    for (TGIS_Shape* s = l.FindFirst(w, query, true); s; s = l.FindNext()) found.insert(s->getUid());
    // Before setUseRTree is called, every search reports that it did not use the index.
    EXPECT_FALSE(l.getIndexSearch());
    scan.push_back(found);
  }
  l.setUseRTree(true);
  ASSERT_TRUE(l.getUseRTree());
  size_t total = 0;
  for (size_t i = 0; i < windows.size(); ++i) {
    std::set<int32_t> found;
    for (TGIS_Shape* s = l.FindFirst(windows[i], query, true); s; s = l.FindNext()) found.insert(s->getUid());
    EXPECT_TRUE(l.getIndexSearch());
    EXPECT_EQ(found, scan[i]) << "window " << i;
    total += found.size();
  }
  // Guards against the comparison passing on empty results: across all windows, more than 100
  // matches must have been compared.
  EXPECT_GT(total, 100u);
  // The whole layer, and exactly a sixteenth of it, go through the scan.
  const TGIS_Extent e = l.Extent;
  l.FindFirst(e, "", true);
  EXPECT_FALSE(l.getIndexSearch());
  // A quarter of the width by a quarter of the height is one sixteenth of the extent's area. At
  // exactly that size the scan is still chosen; shrinking the width to 0.99 of it switches the
  // search to the index.
  const double w4 = (e.XMax - e.XMin) / 4, h4 = (e.YMax - e.YMin) / 4;
  l.FindFirst({e.XMin, e.YMin, e.XMin + w4, e.YMin + h4}, "", true);
  EXPECT_FALSE(l.getIndexSearch());
  l.FindFirst({e.XMin, e.YMin, e.XMin + w4 * 0.99, e.YMin + h4}, "", true);
  EXPECT_TRUE(l.getIndexSearch());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

// Checks the type and text each field kind stores for a range of inputs. Both write paths, by name
// and by index, must store identically. The test also checks error codes for rejected values,
// read-only fields and the GIS_HIDDEN and gis_uid pseudo-fields.
TEST(LayerVector, SetFieldCoercion) {
  TGIS_LayerVector l;
  l.Open();
  l.AddField("N", gisFieldTypeNumber, 10, 0);
  l.AddField("D", gisFieldTypeNumber, 10, 2);
  l.AddField("F", gisFieldTypeFloat, 10, 3);
  l.AddField("B", gisFieldTypeBoolean, 1, 0);
  l.AddField("S", gisFieldTypeString, 3, 0);
  l.AddField("T", gisFieldTypeDate, 10, 0);
  TGIS_Shape* s = addPoint(l, 0, 0);

  // An empty string on a number field stores null. GetFieldEx reports the null, while GetField
  // reads it back as 0.
  l.SetField(s, "N", "");
  EXPECT_TRUE(l.GetFieldEx(s, "N").IsNull());
  EXPECT_EQ(l.GetField(s, "N").AsInteger(), 0);

  struct Case {
    const char* field;
    TGIS_Variant in;
    TGIS_VariantType type;
    std::string text;
  };
  // On N (no decimals) a whole number is stored as Integer only from -2147483647 to 2147483647;
  // -2147483648 and anything larger in magnitude become Int64. Text such as "12.6" is rounded to
  // 13. On D and F, values become Double, except integers beyond 2^53 in magnitude, which stay
  // Int64 so no digit is lost.
  const std::vector<Case> cases = {
      {"N", TGIS_Variant(int64_t(2147483647)), TGIS_VariantType::Integer, "2147483647"},
      {"N", TGIS_Variant(int64_t(2147483648LL)), TGIS_VariantType::Int64, "2147483648"},
      {"N", TGIS_Variant(int32_t(-2147483647 - 1)), TGIS_VariantType::Int64, "-2147483648"},
      // the ends of int64, which as doubles round beyond it
      {"N", TGIS_Variant(std::numeric_limits<int64_t>::max()), TGIS_VariantType::Int64, "9223372036854775807"},
      {"N", TGIS_Variant(std::numeric_limits<int64_t>::min()), TGIS_VariantType::Int64, "-9223372036854775808"},
      // as doubles: -2^63 is the smallest int64; 2^63 is past the greatest
      {"N", TGIS_Variant(-9.2233720368547758e18), TGIS_VariantType::Int64, "-9223372036854775808"},
      {"N", TGIS_Variant(-9.2233720368547748e18), TGIS_VariantType::Int64, "-9223372036854774784"},
      {"N", TGIS_Variant("12.6"), TGIS_VariantType::Integer, "13"},
      {"D", TGIS_Variant("12.5"), TGIS_VariantType::Double, "12.5"},
      // an integer on a field with decimals: as it is past 2^53, which a
      // double would round; nearer, the same double as before
      {"D", TGIS_Variant(int64_t(9007199254740993LL)), TGIS_VariantType::Int64, "9007199254740993"},
      {"D", TGIS_Variant(std::numeric_limits<int64_t>::max()), TGIS_VariantType::Int64, "9223372036854775807"},
      {"D", TGIS_Variant(int64_t(-9007199254740993LL)), TGIS_VariantType::Int64, "-9007199254740993"},
      {"D", TGIS_Variant(int64_t(9007199254740992LL)), TGIS_VariantType::Double, "9.00719925474099E15"},
      {"D", TGIS_Variant(int32_t(7)), TGIS_VariantType::Double, "7"},
      {"F", TGIS_Variant(int32_t(3)), TGIS_VariantType::Double, "3"},
      {"B", TGIS_Variant("yes"), TGIS_VariantType::Boolean, "True"},
      {"B", TGIS_Variant("F"), TGIS_VariantType::Boolean, "False"},
      {"S", TGIS_Variant("longer text"), TGIS_VariantType::String, "longer text"},
      // Date text as the engine writes dates, a time of day, the number.
      {"T", TGIS_Variant("2020-01-02"), TGIS_VariantType::Date, "2020-01-02"},
      {"T", TGIS_Variant(" 2020-01-02 12:30"), TGIS_VariantType::Date, "2020-01-02 12:30:00"},
      {"T", TGIS_Variant("2024-02-29T06:00:05"), TGIS_VariantType::Date, "2024-02-29 06:00:05"},
      {"T", TGIS_Variant("12:00"), TGIS_VariantType::Date, "1899-12-30 12:00:00"},
      {"T", TGIS_Variant("45000"), TGIS_VariantType::Date, "2023-03-15"},
  };
  // Every value written by name and by the field's index (as readers
  // write) is stored the same way.
  const std::function<void(TGIS_Shape*, const char*, const TGIS_Variant&)> writers[] = {
      [&](TGIS_Shape* t, const char* f, const TGIS_Variant& v) { l.SetField(t, f, v); },
      [&](TGIS_Shape* t, const char* f, const TGIS_Variant& v) { l.SetFieldAt(t, l.FindField(f), v); },
  };
  // Pass 0 writes by name into s. Pass 1 writes by index into a fresh shape (uid 2), so the second
  // path does not start from values the first one left.
  for (size_t w = 0; w < 2; ++w) {
    TGIS_Shape* target = w == 0 ? s : addPoint(l, 1, 1);
    for (const auto& c : cases) {
      // Labels any failure with the expected text and the write path, since every case runs twice.
      SCOPED_TRACE(c.text + (w ? " by index" : " by name"));
      writers[w](target, c.field, c.in);
      const TGIS_Variant v = l.GetFieldEx(target, c.field);
      EXPECT_EQ(v.VarType(), c.type);
      EXPECT_EQ(v.AsString(), c.text);
    }
    // Writing an empty string to the string field stores null. "longer text" is then written back
    // so the width checks below see its length.
    writers[w](target, "S", TGIS_Variant(std::string()));
    EXPECT_TRUE(l.GetFieldEx(target, "S").IsNull());
    writers[w](target, "S", TGIS_Variant("longer text"));
  }
  // "longer text" has 11 characters. Width grows from 3 to 11 to hold it, while NewWidth keeps the
  // 3 the field was declared with.
  EXPECT_EQ(l.FieldInfo(4)->Width, 11);     // the field widened
  EXPECT_EQ(l.FieldInfo(4)->NewWidth, 3);   // its stored width did not
  EXPECT_TRUE(l.IsFieldTouched(s, "S"));

  // Expected codes: 71 for an unreadable boolean and 70 for a number that is not numeric, NaN, or
  // at or beyond 2^63 in magnitude. 51 marks an unknown field; on the index path FindField gives
  // -1 for it. 72 marks a date with month 13, 29 February in a non-leap year, plain words, or hour
  // 25.
  const std::vector<std::pair<std::pair<const char*, TGIS_Variant>, int>> bad = {
      {{"B", TGIS_Variant("maybe")}, 71},
      {{"N", TGIS_Variant("abc")}, 70},
      {{"N", TGIS_Variant(1e30)}, 70},
      {{"N", TGIS_Variant(9.2233720368547758e18)}, 70},   // 2^63
      {{"N", TGIS_Variant(std::nan(""))}, 70},
      {{"NOPE", TGIS_Variant(1)}, 51},
      {{"T", TGIS_Variant("2020-13-01")}, 72},
      {{"T", TGIS_Variant("2023-02-29")}, 72},
      {{"T", TGIS_Variant("yesterday")}, 72},
      {{"T", TGIS_Variant("2020-01-02 25:00")}, 72},
  };
  for (const auto& [in, want] : bad) {
    EXPECT_EQ(catalogueNumber([&] { l.SetField(s, in.first, in.second); }), want) << in.first;
    EXPECT_EQ(catalogueNumber([&] { l.SetFieldAt(s, l.FindField(in.first), in.second); }), want)
        << in.first << " by index";
  }
  // Index 6 is one past the six fields, and a null shape is rejected with the same code as an
  // unknown field.
  EXPECT_EQ(catalogueNumber([&] { l.SetFieldAt(s, 6, TGIS_Variant(1)); }), 51);
  EXPECT_EQ(catalogueNumber([&] { l.SetFieldAt(nullptr, 0, TGIS_Variant(1)); }), 51);
  // Only requires that a read-only field is refused with the same nonzero code on both paths. The
  // flag is cleared again so that later writes to N succeed.
  l.FieldInfo(0)->ReadOnly = true;
  const int readOnly = catalogueNumber([&] { l.SetField(s, "N", TGIS_Variant(1)); });
  EXPECT_NE(readOnly, 0);
  EXPECT_EQ(catalogueNumber([&] { l.SetFieldAt(s, 0, TGIS_Variant(1)); }), readOnly);
  l.FieldInfo(0)->ReadOnly = false;

  // Writing GIS_HIDDEN sets the shape's hidden flag, and a query on that pseudo-field finds the
  // shape. gis_uid reads the uid, here 1, and its lower-case spelling is accepted.
  l.SetField(s, "GIS_HIDDEN", true);
  EXPECT_TRUE(s->getHidden());
  l.MoveFirst(GisWholeWorld(), "GIS_HIDDEN = TRUE", true);
  ASSERT_FALSE(l.Eof());
  EXPECT_EQ(l.Shape(), s);
  EXPECT_EQ(l.GetField(s, "gis_uid").AsInteger(), 1);
}

// The layer is never opened here; fields are managed on their own. With a limit of 10,
// "population_total" is cut to "population". "population_male" would collide with it, so it gets
// "populati01". In "1st name" the leading digit gives way to "F" and the space to "_".
TEST(LayerVector, FieldListOperations) {
  TGIS_LayerVector l;
  l.AddField("population_total", gisFieldTypeNumber, 10, 0);
  l.AddField("population_male", gisFieldTypeNumber, 10, 0);
  l.AddField("1st name", gisFieldTypeString, 10, 0);
  l.PrepareExportFieldNames(10, true);
  EXPECT_EQ(l.FieldInfo(0)->ExportName, "population");
  EXPECT_EQ(l.FieldInfo(1)->ExportName, "populati01");
  EXPECT_EQ(l.FieldInfo(2)->ExportName, "Fst_name");

  // Names compare without regard to ASCII case, so "POPULATION_MALE" is a duplicate (code 50). A
  // deleted field's name stays taken, which is why re-adding "population_male" after deleting it
  // is refused as well.
  EXPECT_EQ(catalogueNumber([&] { l.AddField("POPULATION_MALE", gisFieldTypeString, 1, 0); }), 50);
  l.DeleteField("population_male");
  EXPECT_EQ(catalogueNumber([&] { l.AddField("population_male", gisFieldTypeString, 1, 0); }), 50);
  // A rename may change only the case. Renaming a field that does not exist gives code 51.
  l.RenameField("population_total", "POPULATION_TOTAL", 10, 0);
  EXPECT_EQ(l.FieldInfo(0)->Name, "POPULATION_TOTAL");
  EXPECT_EQ(l.FindField("Population_Total"), 0);
  EXPECT_EQ(catalogueNumber([&] { l.RenameField("x", "y", 1, 0); }), 51);
  l.RevertAll();
  // RevertAll drops every field, because none was ever marked saved.
  EXPECT_EQ(l.getFields().size(), 0u);  // none was saved
}

// FindField answers the first field whose name equals the one asked for
// once the ASCII letters of both are in upper case (other bytes, those of
// UTF-8 letters included, compare as they are), deleted fields included,
// whatever the number of fields (small layers compare in place, wide ones
// through an index) and after fields are added, renamed and deleted.
TEST(LayerVector, FindFieldFoldsAsciiLettersOnly) {
  // Upper-cases only the bytes 'a' to 'z', the same folding that FindField is expected to apply.
  auto upper = [](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
  };
  // The rule, over the layer's names as they stand.
  auto expected = [&](const TGIS_LayerVector& l, const std::string& name) {
    for (size_t i = 0; i < l.getFields().size(); ++i)
      if (upper(l.getFields()[i].Name) == upper(name)) return int32_t(i);
    return int32_t(-1);
  };
  // Names of several lengths and cases; some with bytes of code 128 and
  // above (\xC3\xA9 and \xC3\x89 are two cases of one letter, which
  // the rule keeps apart).
  auto nameOf = [](int i) {
    // From the seventh field on, the index is appended to the stem, so names stay unique while the
    // stems repeat.
    static const char* const stems[] = {"Name", "x", "CAF\xC3\xA9_", "caf\xC3\x89_", "Long_Field_Name_", "dxf_label"};
    return std::string(stems[i % 6]) + (i < 6 ? "" : std::to_string(i));
  };
  // Each width builds a fresh layer; widths 3 and 9 stop before all six stems are used.
  for (const int width : {3, 9, 16, 17, 40}) {
    SCOPED_TRACE(width);
    TGIS_LayerVector l;
    for (int i = 0; i < width; ++i) l.AddField(nameOf(i), gisFieldTypeString, 5, 0);
    auto check = [&](const std::string& name) { EXPECT_EQ(l.FindField(name), expected(l, name)) << name; };
    auto checkAll = [&] {
      for (size_t i = 0; i < l.getFields().size(); ++i) {
        const std::string n = l.getFields()[i].Name;
        std::string lower = n, mixed = n;
        for (char& c : lower)
          if (c >= 'A' && c <= 'Z') c = char(c + 32);
        // Upper-cases every other byte, starting with the first, to get a mixed-case spelling.
        // Bytes of 128 and above pass through unchanged.
        for (size_t k = 0; k < mixed.size(); k += 2) mixed[k] = upper(std::string(1, mixed[k]))[0];
        // Besides case variants, the queries add a trailing "_", drop the last byte and try the
        // empty string; none of these may match a different field by mistake.
        for (const std::string& q : {n, lower, upper(n), mixed, n + "_", n.substr(0, n.size() - 1), std::string()})
          check(q);
      }
      check("caf\xC3\xA9_");  // the first field's case of the letter, in the other: no match
      check("CAF\xC3\x89_");
      check("absent");
    };
    checkAll();
    // A walk over the fields by their own names, twice (the next shape's).
    for (int pass = 0; pass < 2; ++pass)
      for (size_t i = 0; i < l.getFields().size(); ++i) EXPECT_EQ(l.FindField(l.getFields()[i].Name), int32_t(i));
    // A field added after the first lookups must be found at once, and its other-case spelling
    // refused as a duplicate.
    l.AddField("Added_After", gisFieldTypeNumber, 5, 0);
    check("ADDED_AFTER");
    EXPECT_THROW(l.AddField("added_after", gisFieldTypeString, 5, 0), EGIS_Exception);
    // Deletes "Name" through an upper-case spelling. The deleted field keeps index 0 for lookups
    // and still blocks the name.
    l.DeleteField("NAME");
    EXPECT_EQ(l.FindField("name"), 0);  // deleted fields are still found
    EXPECT_THROW(l.AddField("Name", gisFieldTypeString, 5, 0), EGIS_Exception);
    // After the rename, "X" matches only where another field still carries that name, and the old
    // index answers to "RENAMED".
    l.RenameField("x", "Renamed", 5, 0);
    check("X");
    check("RENAMED");
    l.RenameField("Renamed", "RENAMED", 5, 0);  // a change of case only
    check("renamed");
    checkAll();
  }
}

TEST(LayerVector, JoinToAnSqliteTable) {
  // The process id keeps concurrent runs from sharing one file. Any leftover file is removed
  // before the table is created.
  const auto path = std::filesystem::temp_directory_path() / ("join_" + std::to_string(getpid()) + ".db");
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE towns(CODE INTEGER, POP INTEGER, NAME TEXT);"
                         "INSERT INTO towns VALUES (1, 100, 'one'), (2, 250, 'two'), (4, 4000, 'four');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The connection is closed before the layer opens its own cursor on the file.
  sqlite3_close(db);

  TGIS_LayerVector l;
  l.Open();
  l.AddField("KEY", gisFieldTypeNumber, 5, 0);
  for (int k = 1; k <= 4; ++k) l.SetField(addPoint(l, k, k), "KEY", int32_t(k));
  // Each shape's KEY is matched against the table's CODE column. Rows are delivered in CODE order.
  l.setJoin(cc::db::OpenSqliteCursor(path.string(), "SELECT * FROM towns ORDER BY CODE"));
  l.setJoinPrimary("KEY");
  l.setJoinForeign("CODE");

  std::vector<std::string> pops;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext())
    pops.push_back(l.GetField(l.Shape(), "db.POP").AsString() + "/" +
                   l.GetField(l.Shape(), "NAME").AsString());
  // KEY 3 has no row, so both joined values read as empty. "NAME" needs no "db." prefix because
  // the layer has no field of that name.
  EXPECT_EQ(pops, (std::vector<std::string>{"100/one", "250/two", "/", "4000/four"}));
  // Going back rewinds the table.
  EXPECT_EQ(l.GetField(l.GetShape(2), "db.POP").AsInteger(), 250);
  // The "db." column name is matched without regard to case, as "db.pop" shows.
  EXPECT_EQ(l.GetField(l.GetShape(1), "db.pop").AsInteger(), 100);
  // Joined columns in a search.
  std::vector<int32_t> found;
  for (l.MoveFirst(GisWholeWorld(), "db.POP > 200", true); !l.Eof(); l.MoveNext())
    found.push_back(l.Shape()->getUid());
  // A query on a joined column keeps KEY 2 (POP 250) and KEY 4 (POP 4000).
  EXPECT_EQ(found, (std::vector<int32_t>{2, 4}));
  std::filesystem::remove(path);

  // Opening a cursor on a path that does not exist is expected to throw DbError.
  EXPECT_THROW(cc::db::OpenSqliteCursor(path.string() + ".missing", "SELECT 1"), cc::db::DbError);
}

// Five points with V = 10..50. Uids 3 and 4 are deleted, leaving 1, 2 and 5 visible but all five
// in the store.
TEST(LayerVector, SaveDataRenumbersOrLeavesTheLayerAsItWas) {
  TGIS_LayerVector l;
  l.Open();
  l.AddField("V", gisFieldTypeNumber, 5, 0);
  for (int k = 1; k <= 5; ++k) l.SetField(addPoint(l, k, 0), "V", int32_t(k * 10));
  l.Delete(3);
  l.Delete(4);
  ASSERT_EQ(uids(l), (std::vector<int32_t>{1, 2, 5}));

  // An abort during the rebuild: the error reaches the caller and nothing changed.
  l.OnImportProgress = [](int32_t, int32_t) { return true; };
  // A progress callback returning true aborts the save with EAbort. The layer stays as before:
  // still dirty, five stored shapes, uid 3 present but flagged deleted, and uid 5 still holding
  // 50.
  EXPECT_THROW(l.SaveData(), EAbort);
  EXPECT_TRUE(l.MustSave());
  EXPECT_EQ(l.getStoreCount(), 5);
  EXPECT_EQ(uids(l), (std::vector<int32_t>{1, 2, 5}));
  EXPECT_TRUE(l.GetShape(3)->getDeleted());
  EXPECT_EQ(l.GetField(5, "V").AsInteger(), 50);
  // Any other error likewise.
  l.OnImportProgress = [](int32_t, int32_t) -> bool { throw std::runtime_error("disk"); };
  EXPECT_THROW(l.SaveData(), std::runtime_error);
  EXPECT_EQ(l.getStoreCount(), 5);

  l.OnImportProgress = nullptr;
  // A completed save compacts the store and renumbers the survivors. The shape formerly uid 5
  // becomes uid 3, keeps V = 50 and x = 5, and still points back to this layer.
  l.SaveData();
  EXPECT_FALSE(l.MustSave());
  EXPECT_EQ(uids(l), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(l.GetField(3, "V").AsInteger(), 50);
  EXPECT_EQ(l.GetShape(3)->GetPoint(0, 0).X, 5);
  EXPECT_EQ(l.GetShape(3)->getLayer(), &l);
  EXPECT_TRUE(l.FieldInfo(0)->Saved);
}

// Each case runs on a fresh layer. Points sit at x = 1..5 with V = 10x, and uid 2 is deleted
// before the scopes are set.
TEST(LayerVector, SaveDataKeepsShapesTheScopesHide) {
  // The layer's own scope and scope extent filter its searches, not its
  // save: every shape is still there afterwards, and both are put back.
  struct Case {
    const char* what;
    std::string scope;
    TGIS_Extent scopeExtent;
  };
  const Case cases[] = {
      {"scope extent", "", {0, -1, 2.5, 1}},
      {"scope", "V > 30", GisNoWorld()},
      {"both", "V < 20", {2.5, -1, 10, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TGIS_LayerVector l;
    l.Open();
    l.AddField("V", gisFieldTypeNumber, 5, 0);
    for (int k = 1; k <= 5; ++k) l.SetField(addPoint(l, k, 0), "V", int32_t(k * 10));
    l.Delete(2);
    l.Scope = c.scope;
    l.ScopeExtent = c.scopeExtent;
    // Confirms each case's scopes really hide shapes before saving. "scope extent" leaves only x =
    // 1, "scope" leaves x = 4 and 5, and "both" leaves none.
    ASSERT_LT(uids(l).size(), 4u);
    l.SaveData();
    EXPECT_EQ(l.Scope, c.scope);
    EXPECT_TRUE(GisIsSameExtent(l.ScopeExtent, c.scopeExtent));
    l.Scope.clear();
    l.ScopeExtent = GisNoWorld();
    ASSERT_EQ(uids(l), (std::vector<int32_t>{1, 2, 3, 4}));
    for (int32_t uid = 1; uid <= 4; ++uid) {
      // With old uid 2 deleted, new uid 1 is still x = 1, while new uids 2..4 are the old 3..5 (x
      // = uid + 1). For example, new uid 2 has x = 3 and V = 30.
      const int k = uid == 1 ? 1 : uid + 1;
      EXPECT_EQ(l.GetShape(uid)->GetPoint(0, 0).X, k);
      EXPECT_EQ(l.GetField(uid, "V").AsInteger(), k * 10);
    }
  }

  // An import from another layer still sees only what that layer's scope
  // extent lets through; its query scope is set aside.
  TGIS_LayerVector src, dst;
  src.Open();
  for (int k = 1; k <= 5; ++k) addPoint(src, k, 0);
  src.ScopeExtent = {0, -1, 2.5, 1};
  dst.Open();
  // The source's scope extent admits x = 1 and 2, so the destination gets two shapes numbered 1
  // and 2. The source's ScopeExtent is left as it was.
  dst.ImportLayer(&src, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  EXPECT_EQ(uids(dst), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(GisIsSameExtent(src.ScopeExtent, {0, -1, 2.5, 1}));
}

// A point at distance 10 and a horizontal line at distance 9.5 from the origin. The test checks
// the recalculated extent, how LocateEx ranks, excludes and limits its candidates, and that Revert
// discards an unsaved shape.
TEST(LayerVector, RevertRecalcExtentAndLocate) {
  TGIS_LayerVector l;
  l.Open();
  addPoint(l, 10, 0);  // 1: distance 10 from the origin
  TGIS_Shape* line = l.CreateShape(gisShapeTypeArc);  // 2: distance 9.5
  line->AddPart();
  line->AddPoint({-5, 9.5});
  line->AddPoint({5, 9.5});
  l.RecalcExtent();
  EXPECT_EQ(l.Extent.XMin, -5);
  EXPECT_EQ(l.Extent.XMax, 10);
  EXPECT_EQ(l.Extent.YMax, 9.5);

  double d;
  int32_t part;
  TGIS_Point at;
  // Points score 0.9 of their distance: 9 beats the line's 9.5.
  TGIS_Shape* s = l.LocateEx({0, 0}, 20, -1, d, part, at, false);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getUid(), 1);
  EXPECT_DOUBLE_EQ(d, 9);
  s = l.LocateEx({0, 0}, 20, 1, d, part, at, false);  // never the shape of the given uid
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getUid(), 2);
  EXPECT_DOUBLE_EQ(at.Y, 9.5);
  // With tolerance 5 both candidates, at 9 and 9.5, are out of reach, so nothing is returned.
  EXPECT_EQ(l.LocateEx({0, 0}, 5, -1, d, part, at, false), nullptr);

  // The line was never saved, so reverting it removes it entirely rather than restoring an earlier
  // state.
  l.Revert(2);
  EXPECT_EQ(l.GetShape(2), nullptr);
  EXPECT_EQ(uids(l), (std::vector<int32_t>{1}));
}

// The marker's size and color are set to the GIS_RENDER markers. lockRender fills them from the
// render zones for one shape, and unlockRender puts the markers back without changing Serial.
TEST(LayerVector, ThematicRenderingAndLegend) {
  TGIS_LayerVector l;
  l.Open();
  l.AddField("V", gisFieldTypeFloat, 10, 2);
  TGIS_ParamsSectionVector* sec = l.getParamsVector();
  ASSERT_NE(sec, nullptr);
  TGIS_ParamsRender* r = sec->getRender();
  r->setExpression("V");
  r->setMinVal(100);
  r->setMaxVal(200);
  r->setZones(5);
  r->setStartSize(10);
  r->setEndSize(60);
  r->setStartColor(0x000000);
  r->setEndColor(0x6040C8);
  r->setSizeDefault(7);
  r->setColorDefault(0x123456);
  sec->getMarker()->setSize(GIS_RENDER_SIZE);
  sec->getMarker()->setColor(GIS_RENDER_COLOR);
  const int32_t serial = sec->Serial;

  TGIS_Shape* s = addPoint(l, 0, 0);
  l.SetField(s, "V", 150.0);
  ASSERT_TRUE(l.lockRender(s));
  // 150 lies halfway from 100 to 200. Size is 10 + 0.5 × 50 = 35, and each color channel is
  // halved: 0x60 → 0x30, 0x40 → 0x20, 0xC8 → 0x64, giving 0x302064.
  EXPECT_EQ(sec->getMarker()->getSize(), 35);
  EXPECT_EQ(sec->getMarker()->getColor(), 0x302064u);
  l.unlockRender();
  EXPECT_EQ(sec->getMarker()->getSize(), GIS_RENDER_SIZE);
  EXPECT_EQ(sec->getMarker()->getColor(), GIS_RENDER_COLOR);
  EXPECT_EQ(sec->Serial, serial);

  // 250 is above MaxVal, so SizeDefault 7 and ColorDefault 0x123456 apply.
  l.SetField(s, "V", 250.0);  // outside: the defaults
  ASSERT_TRUE(l.lockRender(s));
  EXPECT_EQ(sec->getMarker()->getSize(), 7);
  EXPECT_EQ(sec->getMarker()->getColor(), 0x123456u);
  l.unlockRender();

  // Logarithmic zones: 10 lies a third of the way from 1 to 1000.
  r->setMinVal(1);
  r->setMaxVal(1000);
  r->setZones(-3);
  r->setStartSize(0);
  r->setEndSize(30);
  l.SetField(s, "V", 10.0);
  ASSERT_TRUE(l.lockRender(s));
  // log10(10) = 1 is a third of log10(1000) = 3, so size is 0 + 30 / 3 = 10.
  EXPECT_EQ(sec->getMarker()->getSize(), 10);
  l.unlockRender();

  struct Case {
    double mn, mx;
    int32_t zones;
    std::vector<std::string> captions;
  };
  // Legend entries 1..zones+1 are captioned with the zone bounds. A step of 20 prints as whole
  // numbers; a step of 0.5 prints with one decimal. Entry zones+2 does not exist, so LegendInfo
  // returns false for it.
  for (const Case& c : {Case{0, 100, 5, {"0", "20", "40", "60", "80", "100"}},
                        Case{0, 2.5, 5, {"0.0", "0.5", "1.0", "1.5", "2.0", "2.5"}}}) {
    r->setMinVal(c.mn);
    r->setMaxVal(c.mx);
    r->setZones(c.zones);
    for (int32_t i = 1; i <= c.zones + 1; ++i) {
      TGIS_ParamsSectionVector out;
      ASSERT_TRUE(l.LegendInfo(i, out));
      EXPECT_EQ(out.getLegend(), c.captions[size_t(i - 1)]) << i;
    }
    TGIS_ParamsSectionVector none;
    EXPECT_FALSE(l.LegendInfo(c.zones + 2, none));
  }
}

// Clipping the 10 by 10 square to the window from x = 0 to 5 leaves area 50. The area is taken as
// an absolute value because the ring's orientation decides its sign. The point at (50, 50) lies
// outside the window.
TEST(LayerVector, ImportLayerClipsAndCopiesValues) {
  TGIS_LayerVector src;
  src.Open();
  src.AddField("NAME", gisFieldTypeString, 10, 0);
  TGIS_Shape* p = src.CreateShape(gisShapeTypePolygon);
  p->AddPart();
  for (auto q : {TGIS_Point{0, 0}, {0, 10}, {10, 10}, {10, 0}}) p->AddPoint(q);
  src.SetField(p, "NAME", "field");
  TGIS_Shape* far = addPoint(src, 50, 50);
  src.SetField(far, "NAME", "far");
  src.Scope = "NAME = 'nothing'";  // the source's own scope filters the copy

  TGIS_LayerVector dst;
  dst.Open();
  // The source's scope matches nothing, so nothing is copied, and the export leaves Scope exactly
  // as it found it.
  src.ExportLayer(&dst, {0, 0, 5, 10}, gisShapeTypeUnknown, "", true);
  EXPECT_EQ(src.Scope, "NAME = 'nothing'");
  EXPECT_TRUE(uids(dst).empty());
  src.Scope = "NAME <> 'far'";
  src.ExportLayer(&dst, {0, 0, 5, 10}, gisShapeTypeUnknown, "", true);
  EXPECT_EQ(src.Scope, "NAME <> 'far'");
  src.Scope.clear();
  ASSERT_EQ(uids(dst), (std::vector<int32_t>{1}));
  TGIS_Shape* half = dst.GetShape(1);
  EXPECT_NEAR(std::fabs(half->Area()), 50, 1e-9);
  EXPECT_EQ(dst.GetField(half, "NAME").AsString(), "field");
  // After the export the destination reports nothing left to save.
  EXPECT_FALSE(dst.MustSave());

  // Without clipping, by type and with a query.
  dst.ImportLayer(&src, GisWholeWorld(), gisShapeTypePoint, "NAME = 'far'", false);
  ASSERT_EQ(uids(dst), (std::vector<int32_t>{1}));
  EXPECT_EQ(dst.GetShape(1)->getShapeType(), gisShapeTypePoint);
  EXPECT_EQ(dst.GetField(1, "NAME").AsString(), "far");
}

TEST(LayerVector, ShapesCopyFieldsBetweenLayers) {
  TGIS_LayerVector a, b;
  a.Open();
  b.Open();
  a.AddField("NAME", gisFieldTypeString, 10, 0);
  a.AddField("POP", gisFieldTypeNumber, 10, 0);
  b.AddField("pop", gisFieldTypeNumber, 10, 0);
  TGIS_Shape* s = addPoint(a, 1, 1);
  a.SetField(s, "NAME", "x");
  a.SetField(s, "POP", int32_t(12));
  TGIS_Shape* t = addPoint(b, 2, 2);
  // Values are copied into fields whose names match without regard to case, so "POP" fills "pop".
  // Fields the target lacks, such as NAME, are not created.
  t->CopyFields(s);
  EXPECT_EQ(b.GetField(t, "POP").AsInteger(), 12);
  EXPECT_EQ(b.FindField("NAME"), -1);
}
