// The Arc/Info export layer: the compressed form decodes to the plain
// lines; coverages of our own making (tests/data/exchange/e00/make_e00.py)
// and the public sample coverage read as OGR reads them, with the
// differences named beside each comparison; damaged files raise the file
// structure error.
#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "../ExchangeDump.h"
#include "../ExchangeTestSupport.h"
#include "../FormatTestHelpers.h"
#include "engine/core/GisDefs.h"
#include "engine/core/GisStreams.h"
#include "engine/formats/exchange/e00/GisLayerE00.h"

using namespace exchange_test;
namespace fs = std::filesystem;

namespace {

// The layers of these files, with the layer factory for every test here.
const bool kRegistered = (format_test::RegisterFormats(), true);

std::string E00Dir() { return DataDir() + "/e00"; }
std::string GeoData() { return std::string(CC_SOURCE_DIR) + "/../shared/geodata/e00"; }

// Polygon rings compared as OGR builds them: repeated points where arcs
// join are one point, a ring retraced to close it is the open ring, and a
// ring has no start and no direction.
std::string canonicalGeometry(const std::string& g) {
  if (g.rfind("\"POLYGON ((", 0) != 0) return g;
  const std::string body = g.substr(11, g.size() - 11 - 3);
  std::vector<std::string> rings;
  size_t from = 0;
  while (from <= body.size()) {
    size_t to = body.find("), (", from);
    if (to == std::string::npos) to = body.size();
    std::vector<std::string> pts;
    std::string ring = body.substr(from, to - from);
    size_t p = 0;
    while (p <= ring.size()) {
      size_t q = ring.find(", ", p);
      if (q == std::string::npos) q = ring.size();
      const std::string pt = ring.substr(p, q - p);
      if (pts.empty() || pts.back() != pt) pts.push_back(pt);
      p = q + 2;
    }
    const size_t n = pts.size();
    bool retraced = n >= 3 && n % 2 == 1;
    for (size_t k = 0; retraced && k < n / 2; ++k) retraced = pts[k] == pts[n - 1 - k];
    if (retraced) pts.resize(n / 2 + 1);
    if (pts.size() > 1 && pts.front() == pts.back()) pts.pop_back();
    std::vector<std::string> best;
    for (int dir = 0; dir < 2; ++dir) {
      std::vector<std::string> s = pts;
      if (dir) std::reverse(s.begin(), s.end());
      std::rotate(s.begin(), std::min_element(s.begin(), s.end()), s.end());
      if (best.empty() || s < best) best = s;
    }
    std::string r;
    for (const std::string& x : best) r += (r.empty() ? "" : ",") + x;
    rings.push_back(r);
    from = to + 4;
  }
  std::sort(rings.begin(), rings.end());
  std::string out;
  for (const std::string& r : rings) out += "(" + r + ")";
  return out;
}

bool sameValue(const std::string& ours, const std::string& ogr) {
  if (ours == ogr) return true;
  // Dates: the layer stores INFO dates as dates, OGR keeps their text.
  if (ours.size() == 12 && ours[5] == '-' && ogr.size() == 10 &&
      ours.substr(1, 4) + ours.substr(6, 2) + ours.substr(9, 2) == ogr.substr(1, 8))
    return true;
  // Binary float items are formatted with the item's decimals (three in
  // these tables); OGR keeps the full value.
  char* e1 = nullptr;
  char* e2 = nullptr;
  const double a = std::strtod(ours.c_str(), &e1), b = std::strtod(ogr.c_str(), &e2);
  return e1 && !*e1 && e2 && !*e2 && !ours.empty() && std::fabs(a - b) <= 5.0001e-4;
}

// Compares our dump with OGR's: OGR's first `extra` fields are its own
// (the user id of arcs, the arc list of polygons, the value and polygon id
// of labels); fields named in `skip` are left out of the comparison.
void expectLikeOgr(const std::string& ours, const std::string& ogr, size_t extra,
                   const std::vector<std::string>& skip = {}) {
  const auto [of, ofeat] = format_test::Parse(ours);
  const auto [gf, gfeat] = format_test::Parse(ogr);
  ASSERT_EQ(of.size() + extra, gf.size());
  ASSERT_EQ(ofeat.size(), gfeat.size());
  for (size_t i = 0; i < of.size(); ++i) {
    // OGR renames the node and polygon items ("FNODE#" to "FNODE_").
    std::string name = of[i];
    for (const char* item : {"FNODE#", "TNODE#", "LPOLY#", "RPOLY#"})
      if (name == "\"" + std::string(item) + "\"") name[name.size() - 2] = '_';
    EXPECT_EQ(name, gf[i + extra]);
  }
  for (size_t k = 0; k < ofeat.size(); ++k) {
    SCOPED_TRACE("feature " + std::to_string(k));
    EXPECT_EQ(canonicalGeometry(ofeat[k].geometry), canonicalGeometry(gfeat[k].geometry));
    ASSERT_EQ(ofeat[k].values.size() + extra, gfeat[k].values.size());
    for (size_t i = 0; i < ofeat[k].values.size(); ++i) {
      if (std::find(skip.begin(), skip.end(), of[i].substr(1, of[i].size() - 2)) != skip.end()) continue;
      EXPECT_TRUE(sameValue(ofeat[k].values[i], gfeat[k].values[i + extra]))
          << of[i] << ": " << ofeat[k].values[i] << " vs " << gfeat[k].values[i + extra];
    }
  }
}

std::string dumpOf(const std::string& pathWithSub) { return exchange_dump::Layer(pathWithSub); }

std::string writeTemp(const std::string& name, const std::string& text) {
  const std::string path = TempDir() + "/" + name;
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  return path;
}

}  // namespace

TEST(LayerE00, CompressedTextDecodesToItsLogicalLines) {
  const std::string packed = std::string("~") + char(33 + 15 + 1) + char(33 + 12) + char(33 + 34) + char(33 + 56);
  struct Case {
    const char* what;
    std::string compressed;
    std::vector<std::string> lines;
  } cases[] = {
      {"a packed number with decimal point and exponent", packed + " x~}", {"1.234E+56 x"}},
      {"a run of blanks", "a~ %b~}", {"a     b"}},
      {"a line end split over physical lines", "ab~\n}cd~\r\n}", {"ab", "cd"}},
      {"an escaped tilde and minus", "~~~-x~}", {"~-x"}},
      {"an odd digit count drops the pad digit", std::string("~") + char(33 + 45) + char(33 + 30) + char(33 + 20) + "~}",
       {"302"}},
      {"a digit pair above 91", std::string("~") + char(33) + "}" + char(33 + 5) + " ~}", {"97 "}},
      {"a tilde after a number, then a blank run", std::string("~") + char(33) + char(33 + 12) + "~ #z~}",
       {"12   z"}},
      {"the stream ends inside a line", "abc", {"abc"}},
      {"the point after the first digit of a later pair", std::string("~") + char(33 + 3) + char(33 + 12) + char(33 + 34) +
       char(33 + 56) + " ~}", {"123.456 "}},
      {"the point after the first digit", std::string("~") + char(33 + 1) + char(33 + 98) + "~}", {"9.8"}},
      {"control bytes inside a number and a plain run", std::string("a\r\nb~") + char(33 + 1) + "\n" + char(33 + 12) +
       "\t" + char(33 + 34) + " c~}", {"ab1.234 c"}},
      {"a negative exponent of an odd digit count", std::string("~") + char(33 + 75) + char(33 + 10) + char(33 + 20) + "~}",
       {"1E-02"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TGIS_E00Lines::DecodeAll(c.compressed), c.lines);
  }
}

// A logical line may decode to at most 64 times the longest line kept: the
// bound holds after every byte, also where the line would shrink again (an
// odd digit count drops a digit at the number's end) and after runs of
// blanks that reach it.
TEST(LayerE00, CompressedLinesStopAtTheirBound) {
  const size_t bound = 64 * 256;
  const std::string odd = std::string("~") + char(33 + 45) + char(33 + 12) + "~}";  // "12" less a digit: "1"
  std::string blanks;
  for (size_t n = 0; n + 223 <= bound; n += 223) blanks += std::string("~ ") + char(255);
  const size_t blankCount = bound / 223 * 223;
  struct Case {
    const char* what;
    std::string compressed;
    bool fits;
  } cases[] = {
      {"plain characters up to the bound", std::string(bound, 'a') + "~}", true},
      {"plain characters past it", std::string(bound + 1, 'a') + "~}", false},
      {"a number whose last digit the bound leaves no room for", std::string(bound - 1, 'a') + odd, false},
      {"a number within it", std::string(bound - 2, 'a') + odd, true},
      {"runs of blanks then characters up to it", blanks + std::string(bound - blankCount, 'a') + "~}", true},
      {"runs of blanks then characters past it", blanks + std::string(bound - blankCount + 1, 'a') + "~}", false},
      {"a line past it the stream ends in", std::string(bound + 1, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fits) {
      const std::vector<std::string> lines = TGIS_E00Lines::DecodeAll(c.compressed);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].size(), 256u);  // cut to the longest kept
    } else {
      EXPECT_THROW(TGIS_E00Lines::DecodeAll(c.compressed), EGIS_Exception);
    }
  }
}

TEST(LayerE00, OwnCoveragesReadInEveryFormLikeOgr) {
  // Plain and compressed, single and double precision: the same layers.
  const std::string dir = E00Dir();
  for (const char* sub : {"arc", "pal", "lab"}) {
    SCOPED_TRACE(sub);
    const std::string plain = dumpOf(dir + "/cover.e00?" + sub);
    for (const char* other : {"cover3", "coverz", "coverz3"})
      EXPECT_EQ(dumpOf(dir + "/" + other + ".e00?" + sub), plain) << other;
  }
  // RATIO (a float text item written as "%14.6E") reads as its text; OGR
  // reads that item as 0 and 1250.
  for (const char* cover : {"cover", "cover3"}) {
    SCOPED_TRACE(cover);
    const std::string base = dir + "/" + cover;
    expectLikeOgr(dumpOf(base + ".e00?arc"), ReadText(base + ".ARC.ogr.json"), 1);
    expectLikeOgr(dumpOf(base + ".e00?pal"), ReadText(base + ".PAL.ogr.json"), 1, {"RATIO"});
    expectLikeOgr(dumpOf(base + ".e00?lab"), ReadText(base + ".LAB.ogr.json"), 2, {"RATIO"});
  }
}

TEST(LayerE00, PolygonsAreBuiltFromTheirArcLists) {
  auto layer = exchange_dump::OpenLayer(E00Dir() + "/coverz.e00");  // no sub-name: polygons
  ASSERT_NE(dynamic_cast<TGIS_LayerE00*>(layer.get()), nullptr);
  const std::string dump = exchange_dump::Layer(*layer);
  // The outside polygon makes no shape; where two arcs of a ring meet the
  // joining vertex is kept once; the square's hole is its arc reversed (a
  // hole is told by lying inside the outer ring, so its direction is the
  // arc list's); the arc that does not close is closed by retracing it. The
  // outside polygon's record is not given to a shape; the date 00000000 of
  // that record would read as 1800-01-01. The polygon layer takes the .PAT
  // values, not the .AAT ones.
  EXPECT_EQ(dump,
            "{\"count\": 2, \"fields\": [\"AREA\", \"ID\", \"WHEN\", \"RATIO\", \"LABEL\"], \"features\": [\n"
            "{\"geometry\": \"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0), (2 2, 2 4, 4 4, 4 2, 2 2))\", "
            "\"attributes\": [96, 2, \"2023-07-15\", 0.5, \"square with a hole\"]},\n"
            "{\"geometry\": \"POLYGON ((20 0, 30 0, 30 10, 30 0, 20 0))\", "
            "\"attributes\": [0, 3, \"1999-12-31\", 0.00125, \"open arc\"]}\n"
            "]}\n");
  EXPECT_EQ(layer->FileInfo, "Arcinfo Export Format (E00) .PAT");
  EXPECT_EQ(fs::path(layer->Path).filename(), "coverz.e00");
}

TEST(LayerE00, ZeroDateAndPointTablesInOrder) {
  // A point coverage (no PAL): the .PAT records go to the labels in order,
  // and a date 00000000 is 1800-01-01.
  std::string text = ReadText(E00Dir() + "/cover.e00");
  const size_t pal = text.find("PAL  2"), ifo = text.find("IFO  2");
  text.erase(pal, ifo - pal);
  const std::string path = writeTemp("points.e00", text);
  const std::string dump = dumpOf(path + "?lab");
  EXPECT_NE(dump.find("{\"geometry\": \"POINT (5 5)\", \"attributes\": [-100, 1, \"1800-01-01\", 0, null]}"),
            std::string::npos)
      << dump;
}

TEST(LayerE00, DamagedFilesRaiseTheStructureError) {
  const std::string good = ReadText(E00Dir() + "/cover.e00");
  auto replaced = [&](const std::string& from, const std::string& to) { return format_test::Replaced(good, from, to); };
  struct Case {
    const char* what;
    std::string text;
    const char* sub;
    const char* error;
  } cases[] = {
      // A first word other than EXP: no export file at all.
      {"no EXP line", "XXX  0 /A/COVER.E00\n" + good.substr(good.find('\n') + 1), "arc", "0034"},
      {"EXP of an unknown kind", "EXP  7 /A/COVER.E00\n" + good.substr(good.find('\n') + 1), "arc", "0090"},
      {"EXP without a name", "EXP  0\nARC  2\n", "arc", "0090"},
      {"precision 4", replaced("ARC  2", "ARC  4"), "arc", "0090"},
      {"an arc number past the arc list", replaced("         4         0         0\n", "        77         0         0\n"),
       "pal", "0090"},
      {"a negative arc number past the list", replaced("        -2         0         0", "     -2000         0         0"),
       "pal", "0090"},
      {"an arc count that is no number", replaced("         5       104", "        x5       104"), "arc", "0090"},
      {"more points than the file holds", good.substr(0, good.find("         2       101")).replace(
           good.find("         3\n"), 11, "       900\n"), "arc", "0090"},
      {"a section without its end mark", good.substr(0, good.find("        -1         0         0")), "arc",
       "0090"},
      {"an INFO item of an unknown type", replaced(" 20-1  -1  -1-1                   6-", " 70-1  -1  -1-1                   6-"),
       "arc", "0090"},
      {"a binary integer of width 3", replaced("FNODE#            4-1", "FNODE#            3-1"), "arc", "0090"},
      {"polygons before their arcs", "EXP  0 /A/COVER.E00\nPAL  2\n         1 0.0000000E+00 0.0000000E+00 1.0000000E+00 1.0000000E+00\n         1         0         0\n        -1         0         0         0         0         0         0\nARC  2\n         1         1         1         1         1         1         2\n 0.0000000E+00 0.0000000E+00 1.0000000E+00 1.0000000E+00\n        -1         0         0         0         0         0         0\nEOS\n",
       "pal", "0090"},
      {"no section at all", "EXP  0 /A/COVER.E00\nEOS\n", "", "0091"},
      {"no shape of the class asked for", "EXP  0 /A/COVER.E00\nLAB  2\n        -1         0 0.0000000E+00 0.0000000E+00\nEOS\n",
       "lab", "0091"},
      {"a compressed file ending in a tilde", "EXP  1 /A/COVER.E00\nARC  ~", "arc", "0090"},
      {"an odd digit count on an empty line", std::string("EXP  1 /A/COVER.E00\n~") + char(33 + 45) + " ~}", "arc",
       "0090"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = writeTemp("bad" + std::to_string(n++) + ".e00", c.text);
    // Opened as this layer: the factory declines a file without an EXP line.
    const std::string err = ErrorOf([&] {
      TGIS_LayerE00 layer;
      layer.Path = path;
      if (std::string(c.sub) == "arc") layer.FeatureClass = gisShapeTypeArc;
      if (std::string(c.sub) == "pal") layer.FeatureClass = gisShapeTypePolygon;
      if (std::string(c.sub) == "lab") layer.FeatureClass = gisShapeTypePoint;
      layer.Open();
    });
    EXPECT_EQ(err.substr(0, 4), c.error) << err;
  }
}

// A field's text is read without the blanks and control characters at its
// ends, and an integer must then be digits up to its blanks: fields with
// such characters at either end, read from the line or joined.
TEST(LayerE00, FieldsKeepTheirTrimmingRules) {
  struct Case {
    const char* what;
    std::string count, x;  // 10 and 14 characters
    double want;           // NaN: the structure error
  } cases[] = {
      {"plain", "         1", " 5.0000000E-01", 0.5},
      {"a control character before a number", "         1", "\x0b" "05.000000E-01", 0.5},
      {"control characters after a number", "         1", "5.000000E-01\x01\x01", 0.5},
      {"a tab before a count", "\t        1", "-2.500000E+00 ", -2.5},
      {"a control character before a count", "\x01        1", " 5.0000000E-01", NAN},
      {"a count of control characters only", std::string(10, '\x02'), " 5.0000000E-01", NAN},
      {"a coordinate of blanks only", "         1", std::string(14, ' '), NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.count.size(), 10u);
    ASSERT_EQ(c.x.size(), 14u);
    const std::string text = "EXP  0 /A/COVER.E00\nARC  2\n         1         1         1         1         1         1" +
                             c.count + "\n" + c.x + " 1.0000000E+00\n" +
                             "        -1         0         0         0         0         0         0\nEOS\n";
    TMemoryStream m;
    m.WriteBuffer(text.data(), int64_t(text.size()));
    m.setPosition(0);
    if (std::isnan(c.want)) {
      EXPECT_EQ(ErrorOf([&] { GisReadE00(m, "fields.e00"); }).substr(0, 4), "0090");
      continue;
    }
    const TGIS_E00Coverage cov = GisReadE00(m, "fields.e00");
    ASSERT_EQ(cov.Arcs.size(), 1u);
    ASSERT_EQ(cov.Arcs[0].Points.size(), 1u);
    EXPECT_EQ(cov.Arcs[0].Points[0].X, c.want);
    EXPECT_EQ(cov.Arcs[0].Points[0].Y, 1.0);
  }
}

TEST(LayerE00, CutFilesAreRefused) {
  // An export ends with its EOS line: a file cut anywhere before it is
  // refused naming the file (bad format at a section boundary, the
  // structure error inside a section, which must close, or inside a table,
  // which declares its records), never opened with the sections it still
  // holds (cut after its ARC section, the polygon coverage opened as five
  // arcs without attributes). We differ from OGR (ogrinfo), which opens
  // every cut below with the layers it still finds (the ARC layer alone
  // when cut after it, the PAL layer without the .PAT attributes).
  const std::string plain = ReadText(E00Dir() + "/cover.e00");
  const std::string packed = ReadText(E00Dir() + "/coverz.e00");  // compressed
  auto before = [](const std::string& text, const std::string& mark) {
    const size_t at = text.find(mark);
    EXPECT_NE(at, std::string::npos) << mark;
    return text.substr(0, at);
  };
  struct Case {
    const char* what;
    std::string text;
    const char* error;  // "" opens whole
  } cases[] = {
      {"whole", plain, ""},
      {"whole, its EOS line without a line end", plain.substr(0, plain.size() - 1), ""},
      {"whole compressed", packed, ""},
      {"without its EOS line", before(plain, "EOS\n"), "0034"},
      {"after the ARC section", before(plain, "LAB  2"), "0034"},
      {"after the PAL section", before(plain, "IFO  2"), "0034"},
      {"after the tables, before EOI", before(plain, "EOI\n"), "0034"},
      {"inside the ARC section", before(plain, "         3       102"), "0090"},
      {"inside the PAL section", before(plain, "         1 0.0000000E+00 0.0000000E+00 3.0000000E+01"), "0090"},
      {"inside the arc table's records", before(plain, "          4          5"), "0090"},
      {"inside the PRJ section", before(plain, "EOP\n"), "0090"},
      {"compressed, without its EOS line", before(packed, "EOS~}"), "0034"},
      {"compressed, after the ARC section", before(packed, "LAB  "), "0034"},
      // Three logical lines into the PAL section.
      {"compressed, inside the PAL section",
       packed.substr(0, packed.find("~}", packed.find("~}", packed.find("~}", packed.find("PAL  ")) + 2) + 2) + 2),
       "0090"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = writeTemp("cut" + std::to_string(n++) + ".e00", c.text);
    const std::string err = ErrorOf([&] {
      auto layer = exchange_dump::OpenLayer(path);
      EXPECT_EQ(layer->GetLastUid(), 2);  // the two polygons
    });
    if (!*c.error) {
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_EQ(err.substr(0, 4), c.error) << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
  }
}

TEST(LayerE00, SampleCoverageReadsLikeOgr) {
  const std::string plain = GeoData() + "/co37_d90.e00";
  if (!fs::exists(plain)) GTEST_SKIP() << "sample coverage: " << plain << " absent";
  // The compressed copy (made by another program's compressor) decodes to
  // the same layers; OGR cannot read it.
  for (const char* sub : {"arc", "pal", "lab"})
    EXPECT_EQ(dumpOf(GeoData() + "/co37_d90_compressed.e00?" + sub), dumpOf(plain + "?" + sub)) << sub;
  if (!HaveOgr()) GTEST_SKIP() << "sample coverage against OGR: no python3-gdal";
  const std::string ogr = std::string(CC_SOURCE_DIR) + "/tests/engine/formats/exchange/ogr_dump.py";
  auto ogrLayer = [&](const char* name) {
    const std::string out = TempDir() + "/ogr_" + name + ".json";
    const std::string cmd = "/usr/bin/python3 '" + ogr + "' '" + plain + "' " + name + " > '" + out + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return ReadText(out);
  };
  expectLikeOgr(dumpOf(plain + "?arc"), ogrLayer("ARC"), 1);
  expectLikeOgr(dumpOf(plain + "?pal"), ogrLayer("PAL"), 1);
  // Labels of a polygon coverage take the record of the polygon they lie
  // in, as OGR joins them.
  expectLikeOgr(dumpOf(plain + "?lab"), ogrLayer("LAB"), 2);
}

TEST(LayerE00, CoverageNameInAnyCaseKeepsTheTables) {
  const std::string plain = GeoData() + "/co37_d90.e00";
  if (!fs::exists(plain)) GTEST_SKIP() << "sample coverage: " << plain << " absent";
  // The EXP line names the file in lower case; the tables are still
  // "CO37_D90.AAT" and "CO37_D90.PAT".
  std::string text = ReadText(plain);
  const size_t eol = text.find('\n');
  text.replace(0, eol, "EXP  0 /saturn/cob/co37_d90.e00");
  const std::string lower = TempDir() + "/co37_lower.e00";
  WriteBytes(lower, std::vector<uint8_t>(text.begin(), text.end()));
  for (const char* sub : {"arc", "pal"}) {
    SCOPED_TRACE(sub);
    const std::string dump = dumpOf(lower + "?" + sub);
    EXPECT_EQ(dump.find("\"fields\": []"), std::string::npos);
    EXPECT_EQ(dump, dumpOf(plain + "?" + sub));
  }
  if (!HaveOgr()) GTEST_SKIP() << "lower-case coverage against OGR: no python3-gdal";
  const std::string ogr = std::string(CC_SOURCE_DIR) + "/tests/engine/formats/exchange/ogr_dump.py";
  auto ogrLayer = [&](const char* name) {
    const std::string out = TempDir() + "/ogr_lower_" + name + ".json";
    const std::string cmd = "/usr/bin/python3 '" + ogr + "' '" + lower + "' " + name + " > '" + out + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return ReadText(out);
  };
  // The arcs equal the upper-case file's (above), which the sample's test
  // compares with OGR; the polygons are compared here.
  expectLikeOgr(dumpOf(lower + "?pal"), ogrLayer("PAL"), 1);
}

TEST(LayerE00, RingsKeepEachJoiningVertexOnce) {
  // Consecutive arcs of a ring share their end points; the ring built from
  // them holds each point once, for our coverages and the sample coverage.
  std::vector<std::string> files;
  for (const char* cover : {"cover", "cover3", "coverz", "coverz3"}) files.push_back(E00Dir() + "/" + cover + ".e00");
  if (fs::exists(GeoData() + "/co37_d90.e00")) files.push_back(GeoData() + "/co37_d90.e00");
  else std::printf("[  SKIPPED ] sample coverage: %s absent\n", GeoData().c_str());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const auto [fields, features] = format_test::Parse(dumpOf(file + "?pal"));
    ASSERT_FALSE(features.empty());
    for (const auto& f : features) {
      // Rings are "(x y, x y, ...)"; a repeated point is "a, a" inside one.
      const std::string& g = f.geometry;
      size_t p = 0;
      std::string last;
      while (p < g.size()) {
        const size_t q = g.find_first_of(",()", p);
        const std::string pt(GisTrimBlanks(g.substr(p, (q == std::string::npos ? g.size() : q) - p)));
        if (q != std::string::npos && g[q] == '(') last.clear();
        if (!pt.empty() && pt.find(' ') != std::string::npos) {
          EXPECT_NE(pt, last) << g;
          last = pt;
        }
        if (q == std::string::npos) break;
        if (g[q] == ')') last.clear();
        p = q + 1;
      }
    }
  }
}

TEST(LayerE00, FloatTextItemReadsItsTextWhateverItsStoredWidth) {
  // A float text item is written as 14 characters of text ("%14.6E"); its
  // value is that text, whether the stored item is 4 or 8 bytes wide. OGR
  // agrees for width 8 (0.5 and 0.00125) but reads the width-4 item of the
  // same text as 0 and 1250.
  const std::string base = ReadText(E00Dir() + "/cover.e00");
  const std::string item = "RATIO             4-1";
  ASSERT_NE(base.find(item), std::string::npos);
  for (const char* width : {"4", "8"}) {
    SCOPED_TRACE(width);
    std::string text = base;
    text.replace(text.find(item), item.size(), "RATIO             " + std::string(width) + "-1");
    const std::string dump = dumpOf(writeTemp(std::string("ratio") + width + ".e00", text) + "?pal");
    EXPECT_NE(dump.find("\"2023-07-15\", 0.5, "), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"1999-12-31\", 0.00125, "), std::string::npos) << dump;
  }
}

TEST(LayerE00, TextValuesComeInTheOutputCodePage) {
  // An arc's NAME in 8-bit text: converted from the layer's code page to
  // its output code page; text said to be UTF-8 that is not reads as 1252.
  std::string text = ReadText(E00Dir() + "/cover.e00");
  const size_t at = text.find("arc1    ");
  ASSERT_NE(at, std::string::npos);
  const struct {
    const char* name;
    int32_t codePage;
    const char* expected;
  } cases[] = {
      {"Z\xfcrich  ", 1252, "Z\xc3\xbcrich"},
      {"\xc0\xc1\xc2     ", 1251, "\xd0\x90\xd0\x91\xd0\x92"},
      {"Z\xfcrich  ", 65001, "Z\xc3\xbcrich"},
      {"Z\xc3\xbcrich ", 65001, "Z\xc3\xbcrich"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string t = text;
    t.replace(at, 8, c.name);
    const std::string path = writeTemp("cp" + std::to_string(n++) + ".e00", t);
    TGIS_LayerE00 l;
    l.Path = path;
    l.FeatureClass = gisShapeTypeArc;
    l.UseConfig = false;
    l.CodePage = c.codePage;
    l.setOutCodePage(65001);
    l.Open();
    EXPECT_EQ(format_test::FieldText(l, 1, "NAME"), c.expected);
    EXPECT_EQ(format_test::FieldText(l, 2, "NAME"), "arc2");
  }
}

TEST(LayerE00, ProgressEveryHundredLines) {
  for (const char* name : {"cover.e00", "coverz.e00"}) {
    SCOPED_TRACE(name);
    const std::string text = ReadText(E00Dir() + "/" + name);
    TMemoryStream stream;
    stream.Write(text.data(), int64_t(text.size()));
    stream.setPosition(0);
    std::vector<std::pair<int64_t, int64_t>> calls;
    const TGIS_E00Coverage cov =
        GisReadE00(stream, name, [&](int64_t pos, int64_t size) { calls.emplace_back(pos, size); });
    // The 1st, 101st, ... logical line, each with the stream's size.
    EXPECT_EQ(calls.size(), size_t((cov.LineCount + 99) / 100));
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].second, int64_t(text.size()));
      EXPECT_LE(calls[i].first, calls[i].second);
      if (i) {
        EXPECT_GE(calls[i].first, calls[i - 1].first);
      }
    }
  }
}

TEST(LayerE00, TablesOfAnotherNameThanTheExpLinesAreTheExports) {
  // An export renamed after it was written: its EXP line names another
  // file; its own .AAT and .PAT tables still give the arcs, polygons and
  // labels their fields, as OGR reads them.
  std::string text = ReadText(E00Dir() + "/cover.e00");
  text.replace(0, text.find('\n'), "EXP  0 /data/other.e00");
  const std::string renamed = writeTemp("renamed.e00", text);
  for (const char* sub : {"arc", "pal", "lab"}) {
    SCOPED_TRACE(sub);
    const std::string dump = dumpOf(renamed + "?" + sub);
    EXPECT_EQ(dump.find("\"fields\": []"), std::string::npos);
    EXPECT_EQ(dump, dumpOf(E00Dir() + "/cover.e00?" + sub));
  }
  // A table of the EXP line's name wins over another one: the other is
  // another coverage's.
  std::string both = ReadText(E00Dir() + "/cover.e00");
  const size_t aat = both.find("COVER.AAT");
  both.insert(aat, "ZZZ.AAT                         XX   1   1   4         1\n"
                   "ZZZ-ID            4-1   14-1   5-1 50-1  -1  -1-1                   1-\n"
                   "         99\n");
  EXPECT_EQ(dumpOf(writeTemp("both.e00", both) + "?arc"), dumpOf(E00Dir() + "/cover.e00?arc"));
  if (!HaveOgr()) GTEST_SKIP() << "renamed export against OGR: no python3-gdal";
  const std::string ogr = std::string(CC_SOURCE_DIR) + "/tests/engine/formats/exchange/ogr_dump.py";
  auto ogrLayer = [&](const char* name) {
    const std::string out = TempDir() + "/ogr_renamed_" + name + ".json";
    const std::string cmd = "/usr/bin/python3 '" + ogr + "' '" + renamed + "' " + name + " > '" + out + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return ReadText(out);
  };
  expectLikeOgr(dumpOf(renamed + "?arc"), ogrLayer("ARC"), 1);
  expectLikeOgr(dumpOf(renamed + "?pal"), ogrLayer("PAL"), 1, {"RATIO"});
  expectLikeOgr(dumpOf(renamed + "?lab"), ogrLayer("LAB"), 2, {"RATIO"});
}
