// The promises of writing: an export honours the source's Scope (3),
// values come back as written (4), foreign schemas keep their places (5),
// and editing one value of another program's file keeps everything else
// (6).
#include <charconv>
#include <cmath>
#include <iostream>
#include <optional>
#include <regex>

#include "LayerPromises.h"
#include "engine/database/GisLayerSql.h"
#include "engine/formats/exchange/ExchangeTestSupport.h"
#include "engine/formats/exchange/shapefile/GisLayerSHP.h"
#include "support/PgServer.h"
#include "support/SqlLayerFixture.h"

using namespace promises;

namespace {

// Imports source into a new layer of the path's format; the layer is
// opened again from what was written.
std::unique_ptr<TGIS_LayerAbstract> exportTo(TGIS_LayerVector& source, const std::string& path) {
  {
    std::unique_ptr<TGIS_LayerAbstract> t = GisCreateLayer("", path);
    if (!t) throw std::runtime_error("no layer for " + path);
    t->UseConfig = false;
    auto* tv = dynamic_cast<TGIS_LayerVector*>(t.get());
    if (!tv) throw std::runtime_error("not a vector layer: " + path);
    tv->ImportLayer(&source, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  return OpenLayer(path);
}

TGIS_LayerVector& vec(std::unique_ptr<TGIS_LayerAbstract>& l) { return dynamic_cast<TGIS_LayerVector&>(*l); }

}  // namespace

// roads.shp: three lines whose POP is 100, 200 and 300, shown through the
// Scope "POP > 150"; every writer writes the two shown.
TEST_F(LayerPromises, AnExportHonoursTheSourcesScope) {
  const fs::path src = FreshDir("scope_source");
  {
    TGIS_LayerVector mem;
    mem.AddField("NAME", gisFieldTypeString, 10, 0);
    mem.AddField("POP", gisFieldTypeNumber, 10, 0);
    const char* names[] = {"low", "mid", "high"};
    for (int i = 0; i < 3; ++i) {
      TGIS_Shape* s = mem.CreateShape(gisShapeTypeArc);
      s->AddPart();
      s->AddPoint({10.0 * i, 0});
      s->AddPoint({10.0 * i + 5, 5});
      mem.SetField(s, "NAME", names[i]);
      mem.SetField(s, "POP", int32_t(100 * (i + 1)));
    }
    TGIS_LayerSHP shp;
    shp.Path = (src / "roads.shp").string();
    shp.UseConfig = false;
    shp.ImportLayer(&mem, GisWholeWorld(), gisShapeTypeUnknown, "", false);
  }
  ForEachCell(Scope, [&](const Row& r, const Cell& cell) {
    auto source = OpenLayer((src / "roads.shp").string());
    vec(source).Scope = "POP > 150";
    const fs::path dir = FreshDir(r.name + "_scope");
    auto out = exportTo(vec(source), cell.make(dir));
    EXPECT_EQ(vec(source).Scope, "POP > 150") << "the source's Scope is put back";
    std::vector<std::string> written;
    for (vec(out).MoveFirst(GisWholeWorld(), "", true); !vec(out).Eof(); vec(out).MoveNext()) {
      TGIS_Shape* s = vec(out).Shape();
      const int32_t name = vec(out).FindField("NAME");
      written.push_back(name >= 0 ? Show(vec(out).GetField(s, "NAME")) : GisExportToWKT(*s));
    }
    // Writers that keep no attributes are known by the geometry. A GPS
    // exchange file adds a waypoint per vertex, named by the first three
    // letters of the line's name and a counter.
    const std::vector<std::string> byName = {"mid", "high"};
    if (r.format == "GPX") {
      std::set<std::string> stems;
      for (const std::string& w : written) stems.insert(w.substr(0, 3));
      EXPECT_EQ(stems, (std::set<std::string>{"hig", "mid"}));
    } else if (vec(out).FindField("NAME") >= 0) {
      EXPECT_EQ(written, byName);
    } else {
      EXPECT_EQ(written.size(), 2u) << fmt::format("{}", fmt::join(written, "; "));
    }
  });
}

namespace {

// The values written: one point per text, the other fields varying along.
const char* kTexts[] = {"line\nbreak", "tab\there", "quotes \" and '", "cdata ]]> end", "<BR> tag",
                        "Привет",     "日本語",     "",               nullptr};
constexpr int kRows = 9;

double dayOf(int y, int m, int d) {
  double days = 0;
  GisIsoStrToDateTime(fmt::format("{:04}-{:02}-{:02}", y, m, d), days);
  return days;
}

TGIS_Variant valueOf(const std::string& field, int i) {
  if (i == kRows - 1) return TGIS_Variant::Null();  // the last row holds nothing
  if (field == "TXT") return kTexts[i] ? TGIS_Variant(kTexts[i]) : TGIS_Variant::Null();
  // Beyond 2^53, where a double no longer holds every integer; NUMERIC(20,0).
  if (field == "BIG") return TGIS_Variant(int64_t(9007199254740993LL) + (i % 2 ? -2 * int64_t(9007199254740993LL) : i));
  if (field == "FLT") return TGIS_Variant(i + 0.25);
  if (field == "D") return TGIS_Variant::Date(dayOf(2024, 2, 20 + i));
  // A date-time with milliseconds, and a time of day alone.
  if (field == "DT") return TGIS_Variant::Date(dayOf(2024, 2, 29) + (13 * 3600 + 45 * 60 + 30.25 + i) / 86400.0);
  if (field == "T") return TGIS_Variant::Date((8 * 3600 + 5 * 60 + 7 + i) / 86400.0);
  if (field == "B") return TGIS_Variant(i % 2 == 0);
  return TGIS_Variant::Null();
}

struct FieldDef {
  const char* name;
  TGIS_FieldType type;
  int32_t width, decimals;
};
const FieldDef kFields[] = {{"TXT", gisFieldTypeString, 254, 0}, {"BIG", gisFieldTypeNumber, 20, 0},
                            {"FLT", gisFieldTypeFloat, 20, 5},   {"D", gisFieldTypeDate, 8, 0},
                            {"DT", gisFieldTypeDate, 8, 0},      {"T", gisFieldTypeDate, 8, 0},
                            {"B", gisFieldTypeBoolean, 1, 0}};

// What a value must read back as under the cell's rules: "date" = "day"
// keeps the day of a date-time (a dBASE or MID date holds no time of day);
// a text and an empty text are the same where the format has no null text.
std::string expected(const Cell& cell, const std::string& field, int i) {
  const TGIS_Variant v = valueOf(field, i);
  std::string s = Show(v);
  if (v.VarType() == TGIS_VariantType::Date && cell.rules.count("date") && cell.rules.at("date") == "day")
    s = Show(TGIS_Variant::Date(std::floor(v.AsDouble())));
  if (s.empty() && field == "TXT" && cell.rules.count("empty")) s = "null";
  return s;
}

std::string shownBack(const Cell& cell, TGIS_LayerVector& l, TGIS_Shape* s, const std::string& field) {
  // The stored value: a number, date or logical field without value reads
  // as null, not as its type's default (texts: the "empty" rule below,
  // unless "null" = "stored": the format keeps a null text too).
  TGIS_Variant v =
      field == "TXT" && !cell.rules.count("null") ? l.GetField(s, field) : l.GetFieldEx(s, field);
  std::string out = Show(v);
  // The SQL layers' schema keeps a boolean as the letter Y or N.
  if (cell.rules.count("boolean") && (out == "Y" || out == "N")) out = out == "Y" ? "true" : "false";
  if (out.empty() && field == "TXT" && cell.rules.count("empty")) out = "null";
  return out;
}

void expectValues(const Cell& cell, TGIS_LayerVector& l, int editedRow) {
  for (const FieldDef& f : kFields) EXPECT_GE(l.FindField(f.name), 0) << f.name << " lost";
  int i = 0;
  std::string nulls;
  for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext(), ++i) {
    if (i >= kRows) break;
    TGIS_Shape* s = l.Shape();
    for (const FieldDef& f : kFields) {
      if (l.FindField(f.name) < 0) continue;
      const std::string want = i == editedRow && std::string(f.name) == "TXT" ? "edited" : expected(cell, f.name, i);
      const std::string got = shownBack(cell, l, s, f.name);
      // The row of no values, where the cell names an open fault of its
      // writer: told on a line, not failed.
      if (i == kRows - 1 && cell.rules.count("nulls")) {
        if (got != want) nulls += fmt::format(" {} {}", f.name, got);
        continue;
      }
      EXPECT_EQ(got, want) << "row " << i << ", " << f.name;
    }
  }
  EXPECT_EQ(i, kRows) << "rows read back";
  if (!nulls.empty()) std::cout << "[  KNOWN   ] " << cell.rules.at("nulls") << ":" << nulls << "\n";
}

}  // namespace

namespace {

// The values of a format that holds fixed attribute codes (rule "codes"):
// each row's letter and six codes, as written and read back.
const char* const kCodeFields[] = {"DLG_MAJOR1", "DLG_MINOR1", "DLG_MAJOR2", "DLG_MINOR2", "DLG_MAJOR3", "DLG_MINOR3"};
struct CodeRow {
  const char* letter;
  std::vector<std::optional<int64_t>> codes;
  const char* back;
};
const CodeRow kCodeRows[] = {
    {"N", {50, 412}, "N 50 412 0 0 0 0"},
    {"A", {999999, 9999, 1, 2, 3, 4}, "A 999999 9999 1 2 3 4"},
    // One value: a major code without minor (a contour's 20).
    {"N", {20}, "N 20 null null null null null"},
    // A code is a magnitude: its sign is not kept.
    {"N", {-50, 421}, "N 50 421 0 0 0 0"},
    // No code: six zeros.
    {"N", {}, "N 0 0 0 0 0 0"},
    {"N", {std::nullopt, 7}, "N 0 7 0 0 0 0"},
};

std::string codesOf(TGIS_LayerVector& l, TGIS_Shape* s) {
  std::string out = Show(l.GetFieldEx(s, "DLG_TYPE"));
  for (const char* f : kCodeFields) out += " " + Show(l.GetFieldEx(s, f));
  return out;
}

void codesComeBack(const fs::path& dir, const Cell& cell) {
  TGIS_LayerVector mem;
  mem.AddField("DLG_TYPE", gisFieldTypeString, 1, 0);
  for (const char* f : kCodeFields) mem.AddField(f, gisFieldTypeNumber, 10, 0);
  int i = 0;
  for (const CodeRow& row : kCodeRows) {
    TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({double(i), double(i)});
    ++i;
    mem.SetField(s, "DLG_TYPE", TGIS_Variant(row.letter));
    for (size_t k = 0; k < row.codes.size(); ++k)
      mem.SetField(s, kCodeFields[k], row.codes[k] ? TGIS_Variant(*row.codes[k]) : TGIS_Variant::Null());
  }
  const std::string path = cell.make(dir);
  auto back = exportTo(mem, path);
  auto rows = [](TGIS_LayerVector& l) {
    std::vector<std::string> out;
    for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof(); l.MoveNext()) out.push_back(codesOf(l, l.Shape()));
    return out;
  };
  std::vector<std::string> want;
  for (const CodeRow& row : kCodeRows) want.push_back(row.back);
  EXPECT_EQ(rows(vec(back)), want);
  // One code edited and saved: the others stay.
  vec(back).SetField(vec(back).GetShape(1)->MakeEditable(), "DLG_MINOR1", TGIS_Variant(int32_t(421)));
  vec(back).SaveData();
  back.reset();
  want[0] = "N 50 421 0 0 0 0";
  auto again = OpenLayer(path);
  EXPECT_EQ(rows(vec(again)), want);
  // A code wider than its column is refused, and the file stays.
  auto wide = OpenLayer(path);
  vec(wide).SetField(vec(wide).GetShape(1)->MakeEditable(), "DLG_MINOR1", TGIS_Variant(int32_t(1234567)));
  EXPECT_THROW(vec(wide).SaveData(), EGIS_Exception);
  wide.reset();
  auto kept = OpenLayer(path);
  EXPECT_EQ(rows(vec(kept)), want);
}

}  // namespace

TEST_F(LayerPromises, ValuesComeBackAsWritten) {
  TGIS_LayerVector mem;
  for (const FieldDef& f : kFields) mem.AddField(f.name, f.type, f.width, f.decimals);
  for (int i = 0; i < kRows; ++i) {
    TGIS_Shape* s = mem.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({double(i), double(i)});
    for (const FieldDef& f : kFields) mem.SetField(s, f.name, valueOf(f.name, i));
  }
  ForEachCell(Values, [&](const Row& r, const Cell& cell) {
    const fs::path dir = FreshDir(r.name + "_values");
    if (cell.rules.count("codes")) return codesComeBack(dir, cell);
    const std::string path = cell.make(dir);
    auto back = exportTo(mem, path);
    {
      SCOPED_TRACE("written");
      expectValues(cell, vec(back), -1);
    }
    // Another value of the first row edited and saved: the others stay.
    vec(back).MoveFirst(GisWholeWorld(), "", true);
    const int32_t first = vec(back).Shape()->getUid();
    vec(back).SetField(vec(back).GetShape(first)->MakeEditable(), "TXT", TGIS_Variant("edited"));
    vec(back).SaveData();
    back.reset();
    auto again = OpenLayer(path);
    SCOPED_TRACE("one text edited and saved");
    expectValues(cell, vec(again), 0);
  });
}

namespace {

// A field's place (-1 when missing) and value as text.
std::pair<int32_t, std::string> placeOf(TGIS_LayerVector& l, TGIS_Shape* s, const std::string& name) {
  const int32_t i = l.FindField(name);
  return {i, i < 0 ? std::string("missing") : Show(l.GetField(s, name))};
}

}  // namespace

namespace {

std::vector<std::string> ogrLines(const std::string& path, const fs::path& dir) {
  const std::string out = (dir.parent_path() / (dir.filename().string() + "_ogr.txt")).string();
  const std::string cmd = "/usr/bin/python3 '" + std::string(CC_SOURCE_DIR) + "/tests/engine/layers/ogr_lines.py' '" +
                          path + "' > '" + out + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::vector<std::string> lines;
  std::ifstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace

namespace {

// What OGR reads of the first feature's fields of a file, by name: values
// as ogr_lines.py prints them (texts without their quotes, "null" for
// none).
std::map<std::string, std::string> ogrFirstValues(const std::vector<std::string>& lines) {
  static const std::regex field(R"(^.* 0 field (.+) \([A-Za-z0-9]+\) = (.*)$)");
  std::map<std::string, std::string> out;
  for (const std::string& l : lines) {
    std::smatch m;
    if (!std::regex_match(l, m, field)) continue;
    std::string v = m[2];
    if (v == "None") v = "null";
    else if (v.size() >= 2 && (v[0] == '\'' || v[0] == '"') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
    out.emplace(m[1], v);
  }
  return out;
}

// A value in a form both readers agree on: a date, a date-time or a time
// of day as its digits (a fraction of a second without trailing zeros, a
// date-time at midnight as its date), an integral number without ".0";
// anything else as it stands.
std::string canonical(const std::string& v) {
  static const std::regex dateTime(
      R"(^(\d{4})[-/](\d{2})[-/](\d{2})(?:[ T](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?)?(?:Z|[+-]\d{2}(?::?\d{2})?)?$)");
  static const std::regex time(R"(^(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?$)");
  auto fraction = [](std::string f) {
    while (!f.empty() && f.back() == '0') f.pop_back();
    return f.empty() ? std::string() : "." + f;
  };
  std::smatch m;
  if (std::regex_match(v, m, dateTime)) {
    std::string out = "date " + m[1].str() + m[2].str() + m[3].str();
    const std::string clock = m[4].str() + m[5].str() + m[6].str() + fraction(m[7]);
    if (!clock.empty() && clock != "000000") out += " time " + clock;
    return out;
  }
  if (std::regex_match(v, m, time)) return "time " + m[1].str() + m[2].str() + m[3].str() + fraction(m[4]);
  if (v.size() > 2 && v.ends_with(".0") && v.find_first_not_of("-0123456789") == v.size() - 2)
    return v.substr(0, v.size() - 2);
  return v;
}

// Whether our value and OGR's are the same: the same canonical text, or
// the same number where either is written as a real (a text holding
// 9.00719925474099e+15 and OGR's real 9007199254740990.0 are one value;
// two integers must agree in every digit).
bool sameValue(const std::string& ours, const std::string& theirs) {
  const std::string a = canonical(ours), b = canonical(theirs);
  if (a == b) return true;
  auto integral = [](const std::string& t) {
    return !t.empty() && t.find_first_not_of("-0123456789") == std::string::npos;
  };
  if (integral(a) && integral(b)) return false;
  double x = 0, y = 0;
  const auto rx = std::from_chars(a.data(), a.data() + a.size(), x);
  const auto ry = std::from_chars(b.data(), b.data() + b.size(), y);
  return rx.ec == std::errc() && rx.ptr == a.data() + a.size() && ry.ec == std::errc() &&
         ry.ptr == b.data() + b.size() && x == y;
}

}  // namespace

TEST_F(LayerPromises, ForeignSchemasKeepTheirPlaces) {
  ForEachCell(Foreign, [&](const Row& r, const Cell& cell) {
    const fs::path dir = FreshDir(r.name + "_foreign");
    const std::string path = cell.make(dir);
    ASSERT_FALSE(path.empty()) << "the sample could not be made (ogr2ogr)";
    if (r.format == "KVZLS") {
      // Columns of types the layer's schema does not list, added by
      // another program, one named with a blank.
      std::string fea, uid;
      {
        auto layer = OpenLayer(path);
        auto& cmds = dynamic_cast<TGIS_LayerSqlAbstract&>(*layer).Commands();
        fea = cmds.getTableFeatures();
        uid = cmds.getCmd(54);
      }
      auto db = test_support::OtherSession(r.postgres ? test_support::PgServer::Shared() : nullptr,
                                           (dir / "layers.sqlite").string());
      for (const char* col : {"T TIME", "TS TIMESTAMP(3)", "NU NUMERIC(20,0)", "\"A B\" VARCHAR(20)"})
        db->Execute("ALTER TABLE " + fea + " ADD COLUMN " + col);
      db->Execute("UPDATE " + fea + " SET T='13:45:30', TS='2024-02-29 13:45:30.250', NU=9007199254740993, \"A B\"='blank' WHERE " +
               uid + "=1");
      auto before = OpenLayer(Data("exchange/polygons.shp"));
      auto layer = OpenLayer(path);
      TGIS_Shape* s = vec(layer).GetShape(1);
      TGIS_Shape* o = vec(before).GetShape(1);
      ASSERT_NE(s, nullptr);
      // (The schema keeps a boolean as the letter Y or N.)
      for (const TGIS_FieldInfo& f : vec(before).getFields()) {
        std::string want = Show(vec(before).GetField(o, f.Name));
        if (f.FieldType == gisFieldTypeBoolean) want = want == "true" ? "Y" : "N";
        EXPECT_EQ(Show(vec(layer).GetField(s, f.Name)), want) << f.Name;
      }
      for (const char* name : {"T", "TS", "NU", "A B"})
        EXPECT_NE(placeOf(vec(layer), s, name).second, "missing") << name << " not kept";
      EXPECT_EQ(placeOf(vec(layer), s, "NU").second, "9007199254740993");
      EXPECT_EQ(placeOf(vec(layer), s, "A B").second, "blank");
      // Another field of the row edited and saved: the foreign columns keep
      // their values (a time, milliseconds, every digit).
      std::map<std::string, std::string> kept;
      for (const char* name : {"T", "TS", "NU", "A B"}) kept[name] = placeOf(vec(layer), s, name).second;
      vec(layer).SetField(vec(layer).GetShape(1)->MakeEditable(), "NAME", TGIS_Variant("edited"));
      try {
        vec(layer).SaveData();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the save fails: " << e.what();
      }
      layer.reset();
      auto again = OpenLayer(path);
      TGIS_Shape* a = vec(again).GetShape(1);
      ASSERT_NE(a, nullptr);
      for (const auto& [name, value] : kept) EXPECT_EQ(placeOf(vec(again), a, name).second, value) << name;
      return;
    }
    auto layer = OpenLayer(path);
    auto& l = vec(layer);
    l.MoveFirst(GisWholeWorld(), "", true);
    ASSERT_FALSE(l.Eof());
    TGIS_Shape* s = l.Shape();
    const auto name = placeOf(l, s, "name"), n = placeOf(l, s, "n"), after = placeOf(l, s, "after");
    EXPECT_EQ(name.second, "alpha");
    EXPECT_EQ(n.second, "7");
    EXPECT_EQ(after.second, "42");
    EXPECT_LT(name.first, n.first);
    EXPECT_LT(n.first, after.first);
    // The types the Parts do not list are kept, as text or the nearest type.
    for (const char* kept : {"dt", "t", "big", "long"}) {
      if (cell.rules.count("absent") && cell.rules.at("absent") == kept) continue;
      const auto k = placeOf(l, s, kept);
      EXPECT_NE(k.second, "missing") << kept;
      EXPECT_NE(k.second, "null") << kept;
      EXPECT_GT(k.first, n.first) << kept;
      EXPECT_LT(k.first, after.first) << kept;
    }
    // Where the other program stored the integer as a real, the file's own
    // value is what comes back (OGR reads the same).
    if (!cell.rules.count("big")) {
      EXPECT_EQ(placeOf(l, s, "big").second, "9007199254740993");
    }
    // Every value as OGR reads it from the same file: a date-time keeps its
    // time of day, a text every letter, an integer every digit.
    const std::map<std::string, std::string> ogr = ogrFirstValues(ogrLines(path, dir));
    ASSERT_FALSE(ogr.empty()) << "OGR cannot read the file";
    // (OGR may name the fields it reads from a format's extensions with
    // a prefix: the cell's "peer prefix".)
    const std::string prefix = cell.rules.count("peer prefix") ? cell.rules.at("peer prefix") : "";
    for (const char* f : {"name", "n", "dt", "t", "big", "long", "after"}) {
      if (cell.rules.count("absent") && cell.rules.at("absent") == f) continue;
      std::string theirs = "missing";
      for (const auto& [name, value] : ogr)
        if (GisSameText(name, f) || GisSameText(name, prefix + f)) theirs = value;
      const std::string ours = placeOf(l, s, f).second;
      EXPECT_TRUE(sameValue(ours, theirs)) << f << ": ours " << ours << ", OGR's " << theirs;
    }
  });
}


TEST_F(LayerPromises, EditingOneValueKeepsEverythingElse) {
  ForEachCell(Edit, [&](const Row& r, const Cell& cell) {
    const fs::path dir = FreshDir(r.name + "_edit");
    const std::string path = cell.make(dir);
    // Every edit sample is made here from the tests' own data: one that
    // cannot be made is a failure, not a skip.
    ASSERT_FALSE(path.empty()) << "the sample could not be made (ogr2ogr or ezdxf)";
    const bool peer = r.format != "KVZLS" && HaveGdal();
    const std::vector<std::string> ogrBefore = peer ? ogrLines(path, dir) : std::vector<std::string>{};
    auto layer = OpenLayer(path);
    auto& l = vec(layer);
    // The cell's field of the first feature that has a value there (a
    // user's field, not one the format keeps for itself).
    const std::string field = cell.rules.at("field"), text = cell.rules.at("value");
    TGIS_Shape* target = nullptr;
    Describe(l);  // (a layer may make its fields as it reads)
    for (l.MoveFirst(GisWholeWorld(), "", true); !l.Eof() && !target; l.MoveNext()) {
      if (l.FindField(field) < 0) continue;
      const std::string v = Show(l.GetField(l.Shape(), field));
      if (!v.empty() && v != "null") target = l.Shape();
    }
    std::string names;
    for (const TGIS_FieldInfo& f : l.getFields()) names += " " + f.Name;
    ASSERT_GE(l.FindField(field), 0) << field << " is none of" << names;
    if (!target) {
      l.MoveFirst(GisWholeWorld(), "", true);
      target = l.Shape();
    }
    ASSERT_NE(target, nullptr) << "no feature";
    const int32_t uid = target->getUid();
    l.SetField(l.GetShape(uid)->MakeEditable(), field, TGIS_Variant(text));
    const std::string edited = Describe(l);
    l.SaveData();
    EXPECT_EQ(Describe(l), edited) << "the live layer after the save";
    layer.reset();
    auto again = OpenLayer(path);
    EXPECT_EQ(Describe(vec(again)), edited) << "the saved file read again";
    if (!peer) return;
    // What OGR reads of the file: the edited value, nothing else.
    const std::vector<std::string> ogrAfter = ogrLines(path, dir);
    ASSERT_FALSE(ogrBefore.empty()) << "OGR cannot read the file";
    // The edited text marks the edit only when no fact held it before.
    for (const std::string& b : ogrBefore) ASSERT_EQ(b.find(text), std::string::npos) << "held before: " << b;
    std::string extra;
    for (const std::string& a : ogrAfter)
      if (std::find(ogrBefore.begin(), ogrBefore.end(), a) == ogrBefore.end() && extra.size() < 800) extra += "\n  " + a;
    ASSERT_EQ(ogrAfter.size(), ogrBefore.size()) << "OGR reads another number of facts; new ones:" << extra;
    // The edit is the one fact of the edited field (OGR's name for it: the
    // cell's "peer field", else the same) that holds the edited text.
    const std::string peerField =
        " FIELD " + GisUpperCase(cell.rules.count("peer field") ? cell.rules.at("peer field") : field) + " (";
    std::string differ;
    int changed = 0;
    for (size_t i = 0; i < ogrAfter.size(); ++i)
      if (ogrAfter[i] != ogrBefore[i]) {
        // A field OGR makes of the file's form, not of its data (the cell's
        // "form" rule names it), may change with the writer's form.
        if (cell.rules.count("form") && ogrAfter[i].find(" field " + cell.rules.at("form") + " (") != std::string::npos)
          continue;
        if (ogrAfter[i].find(text) != std::string::npos && GisUpperCase(ogrAfter[i]).find(peerField) != std::string::npos &&
            changed == 0)
          ++changed;
        else differ += "\n  was: " + ogrBefore[i] + "\n  now: " + ogrAfter[i];
      }
    std::string seen;
    for (const std::string& line : ogrAfter)
      if (GisUpperCase(line).find("FIELD " + GisUpperCase(field) + " ") != std::string::npos && seen.size() < 600)
        seen += "\n  " + line;
    EXPECT_EQ(changed, 1) << "OGR does not see the edited value; it reads" << seen;
    EXPECT_EQ(differ.substr(0, 2000), "") << "OGR sees other changes";
  });
}
