#pragma once
// Rows and queries shared by the SQL layers' tests of queries that go partly
// to the database: texts of many scripts, quotes, wildcards and escapes,
// texts that look like numbers, blanks at the end and Nulls; and the
// layer's own evaluation of a query, which such a walk must equal.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/GisSqlQuery.h"
#include "engine/vector/GisLayerVector.h"

namespace text_query_cases {

// Fills source (fields S and N) with one point a row, at x = 0, 1, ...;
// answers the number of rows.
inline size_t Fill(TGIS_LayerVector& source) {
  const struct {
    std::optional<std::string> s;
    std::optional<double> n;
  } rows[] = {{"abc", 1},          {"ABC", 2},           {"aBc ", 3},       {"it's", 4},
              {"50%", 5},          {"50x", 6},           {"a_b", 7},        {"axb", 8},
              {"back\\slash", 9},  {"\xC3\x84rger", 10}, {"\xC3\xA4rger", 11}, {"\xCE\xA9mega", 12},
              {"\xCF\x89mega", 13}, {"\xD0\x96\xD1\x83\xD0\xBA", 14}, {"\xD0\xB6\xD1\x83\xD0\xBA", 15},
              {"\xE6\x97\xA5\xE6\x9C\xAC", 16}, {"10", 17}, {"9", 18},    {"1e3", 19},
              {"zeta", std::nullopt}, {"Zeta", 21},      {"", 22},          {std::nullopt, 23},
              {"_", 24},           {"a%b", 25},          {"\xE2\x84\xAA", 26}, {"a\\%", 27}};
  source.Name = "texts";
  source.AddField("S", gisFieldTypeString, 20, 0);
  source.AddField("N", gisFieldTypeFloat, 20, 6);
  int32_t x = 0;
  for (const auto& r : rows) {
    TGIS_Shape* s = source.CreateShape(gisShapeTypePoint);
    s->AddPart();
    s->AddPoint({double(x++), 0});
    source.SetField(s, "S", r.s ? TGIS_Variant(*r.s) : TGIS_Variant::Null());
    source.SetField(s, "N", r.n ? TGIS_Variant(*r.n) : TGIS_Variant::Null());
  }
  return std::size(rows);
}

// Queries over S and N.
inline const std::vector<std::string>& Queries() {
  static const std::vector<std::string> queries = {
      "S = 'abc'", "S = 'ABC '", "S = '\xC3\x84RGER'", "S = 'it''s'", "S = '50%'", "S = 'a_b'",
      "S = '\xD0\xB6\xD1\x83\xD0\xBA'", "S = '\xE6\x97\xA5\xE6\x9C\xAC'", "S = 'K'", "S = 10", "S = ''",
      "S LIKE 'a%'", "S LIKE '%\\%'", "S LIKE 'back\\%'", "S LIKE '_rger'", "S LIKE '%'", "S LIKE '50%'",
      "S LIKE 'A_B'", "S LIKE '\xCE\xA9%'", "S LIKE '_'", "S LIKE 'a\\%'", "S LIKE 'k'",
      "S < 'b'", "S <= 'abc'", "S > 'Z'", "S >= 'zeta'", "S > '10'", "S < '9'", "S > 'a_'", "S < ''",
      "S IN ('abc', 'it''s', NULL)", "S IN ('ABC', '50%')", "S IN (10)", "N IN (1, 3, NULL)", "N IN (-1, 2.0)",
      "N BETWEEN 2 AND 5", "(N BETWEEN 2 AND 5) AND S LIKE '%a%'", "N BETWEEN -1 AND 1",
      "NOT S LIKE 'a%'", "NOT (S = NULL)", "NOT (S <> NULL) OR N > 20", "NOT N = NULL AND S <> 'abc'",
      "NOT (N = NULL OR S = NULL)", "NOT NOT S = NULL", "NOT N > 3", "S = 'abc' OR N IN (16, 17)",
      "S LIKE 'a%' AND NOT (S = NULL)", "(S > 'a') AND (N < 10)", "NOT S = 'abc'", "NOT S = ''",
      "NOT S LIKE '%B%'", "NOT S = 'K' AND N < 25"};
  return queries;
}

// The keys of the shapes the layer's own evaluation of q accepts over a
// plain walk, fields read through its binding as a walk reads them.
inline std::vector<int32_t> Accepted(TGIS_LayerVector& layer, const std::string& q,
                                     const std::function<int32_t(TGIS_Shape*)>& key) {
  TGIS_SqlQuery query;
  query.Prepare(q);
  std::vector<int32_t> accepted;
  for (layer.MoveFirst(GisWholeWorld(), ""); !layer.Eof(); layer.MoveNext()) {
    TGIS_Shape* s = layer.Shape();
    const bool ok = query.ParseAsBoolean(
        s, [&](TObject*, int32_t id) { return layer.getBindedField(s, id); },
        [&](const std::string& n) { return layer.bindField(n); });
    if (ok) accepted.push_back(key(s));
  }
  return accepted;
}

}  // namespace text_query_cases
