// Version 8 design files: compound files laid out by `gsf createole` from
// element runs written here decode to the shapes and values the format
// gives them; the compound-file reader lists and reads what gsf lists and
// reads; damaged and oversized input gives the bad-format error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "../../exchange/ExchangeDump.h"
#include "../../exchange/ExchangeTestSupport.h"
#include "../../exchange/FormatTestHelpers.h"
#include "DgnCompoundFile.h"
#include "DgnTestWriter.h"
#include "engine/formats/cadxml/dgn/GisFileDGN.h"
#include "engine/formats/cadxml/dgn/GisLayerDGN.h"
#include "platform/CompoundFile.h"

using namespace exchange_test;
using namespace dgn_test;
namespace fs = std::filesystem;

namespace {

// Calls format_test::RegisterFormats once during static initialisation, before any test opens a
// layer; the comma expression only makes the constant true.
const bool kRegistered = (format_test::RegisterFormats(), true);

// Writes each (x, y) pair as F64(x) then F64(y), in the given order and with no count in front.
Bytes points(std::initializer_list<std::pair<double, double>> pts) {
  Bytes b;
  for (auto [x, y] : pts) {
    F64(b, x);
    F64(b, y);
  }
  return b;
}
// Puts a Le32 count and a Le32 zero in front of the body, the header the multi-vertex elements in
// these tests take; the count is written as given and never checked against the body.
Bytes counted(int32_t count, const Bytes& rest) {
  Bytes b;
  Le32(b, count);
  Le32(b, 0);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}
// Joins the parts in the order listed, with nothing between them.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A text body: justification, n bytes of text, rotation, origin.
Bytes text(const Bytes& chars, double rotation, double x, double y) {
  // Four zero bytes lead and the justification is fixed at 2, which the symbology test reads back
  // as a down-left label position.
  Bytes b(4, 0);
  b.reserve(64 + chars.size());
  Le16(b, 2);
  // The length is the byte count of chars, so the first test's six bytes include the two FF FE and
  // two zero bytes before "OK".
  Le16(b, uint16_t(chars.size()));
  b.insert(b.end(), 32, 0);
  F64(b, rotation);
  Bytes o = points({{x, y}});
  b.insert(b.end(), o.begin(), o.end());
  b.insert(b.end(), 2, 0);
  b.insert(b.end(), chars.begin(), chars.end());
  return b;
}
// Writes the id, 28 zero bytes, then style, weight and colour, as a type 95 element; elements on
// level 5 with -1 symbology in the tests expect values derived from the definition's own.
Bytes levelDefinition(int32_t id, int32_t style, int32_t weight, int32_t color) {
  Bytes b;
  Le32(b, id);
  b.insert(b.end(), 28, 0);
  Le32(b, style);
  Le32(b, weight);
  Le32(b, color);
  return V8Element(95, 1, b, false);
}
// Makes a 16-byte linkage with the fill colour index at offset 8; fillLinkage(9) yields a fill of
// colour table entry 10 in the symbology test.
Bytes fillLinkage(uint8_t color) {
  Bytes b;
  Le16(b, 0x1007);
  Le16(b, 0x0041);
  b.insert(b.end(), 4, 0);
  b.push_back(color);
  b.insert(b.end(), 7, 0);
  return b;
}
// Makes a 16-byte linkage whose entity and mslink come back as DGN_ENT_00 and DGN_LNK_00: (7,
// 70000) gives "7" and "70000".
Bytes dbLinkage(uint16_t entity, int32_t mslink) {
  Bytes b;
  Le16(b, 0x1007);
  Le16(b, 0x5E62);
  b.insert(b.end(), 2, 0);
  Le16(b, entity);
  Le32(b, mslink);
  b.insert(b.end(), 4, 0);
  return b;
}

// Model origin (100, 200), 10 UORs per master unit: stored (110, 220) is
// (1, 2).
std::map<std::string, Bytes> model(const std::vector<Bytes>& graphicRuns, const Bytes& nameRun) {
  std::map<std::string, Bytes> s;
  s["Dgn^Nm/0"] = V8Stream(nameRun);
  // Origin (100, 200), Z origin 0 and 10 units per master unit: stored x 150 decodes to (150 -
  // 100) / 10 = 5.
  s["Dgn-Md/#000000/Dgn~Mh"] = V8ModelHeader(100, 200, 0, 10);
  // Each graphic run gets its own numbered stream under Dgn^G, and the features of run 0 come
  // before those of run 1.
  for (size_t i = 0; i < graphicRuns.size(); ++i) s["Dgn-Md/#000000/Dgn^G/" + std::to_string(i)] = V8Stream(graphicRuns[i]);
  return s;
}

// Field names come quoted, so the first and last characters are cut: "\"DGN_LEVEL\"" becomes
// DGN_LEVEL; extra names or values beyond the shorter list are ignored.
std::map<std::string, std::string> valuesOf(const std::vector<std::string>& fields, const format_test::Feature& f) {
  std::map<std::string, std::string> m;
  for (size_t i = 0; i < fields.size() && i < f.values.size(); ++i)
    m[fields[i].substr(1, fields[i].size() - 2)] = f.values[i];
  return m;
}

}  // namespace

TEST(DgnV8, ElementsDecodeToShapes) {
  // CompoundFile builds the fixtures with gsf, so without it none of the version 8 files can be
  // made and the test is skipped rather than failed.
  if (!HaveGsf()) GTEST_SKIP() << "version 8 fixtures: no gsf (libgsf-bin)";
  // Names: a level definition, a colour table that ends its stream, and a
  // line after it that is never read.
  const Bytes names = cat({levelDefinition(5, 2, 3, 7), V8Element(5, 1, Bytes(770, 9), false),
                           V8Element(3, 1, points({{110, 220}, {120, 230}}))});
  // A line whose two ends coincide decodes to a POINT; the type 11 element of seven points keeps
  // only its middle three, x 120..140, that is (2 0, 3 0, 4 0).
  const Bytes run1 = cat({
      V8Element(3, 1, points({{110, 220}, {130, 240}}), true, 0, 1, 2, 3),                 // line
      V8Element(3, 1, points({{110, 220}, {110, 220}})),                                   // a point
      V8Element(6, 2, cat({counted(4, points({{100, 200}, {110, 200}, {110, 210}, {100, 200}})), fillLinkage(4)})),
      V8Element(11, 2, counted(7, points({{100, 200}, {110, 200}, {120, 200}, {130, 200}, {140, 200}, {150, 200}, {160, 200}}))),
      V8Element(17, 3, text({0xFF, 0xFE, 0, 0, 'O', 'K'}, 0.5, 150, 250)),
      V8Element(3, 5, points({{100, 200}, {110, 200}}), true, 0, 0, -1, -1),  // symbology by level 5
      V8Element(3, 9, cat({points({{100, 200}, {120, 200}}), dbLinkage(7, 70000)}), true, 0, 0, -1, -1),
  });
  // The second 32-bit word is the curve order, 2 here; the bad-file test sets it to 1000000.
  Bytes spline = Bytes(4, 0);
  Le32(spline, 0x20000);
  Le32(spline, 2);
  spline.insert(spline.end(), 4, 0);
  // The type 27 header and its two type 21 pole elements give one B-spline feature; the type 14
  // element counting 3 and the three type 4 lines after it give the three lines, then one merged
  // feature with a null level.
  const Bytes run2 = cat({
      V8Element(27, 4, spline),
      V8Element(21, 4, counted(5, points({{100, 200}, {110, 210}, {120, 200}, {130, 210}, {140, 200}}))),
      V8Element(21, 4, counted(5, points({{100, 200}, {110, 210}, {120, 200}, {130, 210}, {140, 200}}))),
      V8Element(14, 6, counted(3, {})),
      V8Element(4, 6, counted(2, points({{100, 200}, {110, 200}}))),
      V8Element(4, 6, counted(2, points({{110, 200}, {110, 210}}))),
      V8Element(4, 6, counted(2, points({{110, 210}, {100, 200}}))),
  });
  const std::string path = CompoundFile("elements.dgn", model({run1, run2}, names));
  auto layer = exchange_dump::OpenLayer(path);
  const auto [fields, features] = format_test::Parse(exchange_dump::Layer(*layer));
  struct Expect {
    const char* geometry;
    std::map<std::string, std::string> values;
  };
  // Listed in feature order; "B-spline: 21 vertices" and "merged" are markers checked by the
  // branches below, not literal geometries.
  const std::vector<Expect> expect = {
      {"\"MULTILINESTRING ((1 2, 3 4))\"", {{"DGN_LEVEL", "1"}, {"DGN_COLOR", "4"}, {"DGN_WEIGHT", "3"}, {"DGN_STYLE", "1"}}},
      {"\"POINT (1 2)\"", {{"DGN_LEVEL", "1"}}},
      {"\"POLYGON ((0 0, 1 0, 1 1, 0 0))\"", {{"DGN_LEVEL", "2"}}},
      {"\"MULTILINESTRING ((2 0, 3 0, 4 0))\"", {}},
      // The angle in degrees, as version 7 texts give it (stored: radians).
      {"\"POINT (5 5)\"", {{"DGN_LABEL", "\"OK\""}, {"DGN_LABEL_ANGLE", "-28.6478897565"}}},
      {"\"MULTILINESTRING ((0 0, 1 0))\"", {{"DGN_WEIGHT", "4"}, {"DGN_COLOR", "8"}, {"DGN_STYLE", "2"}}},
      {"\"MULTILINESTRING ((0 0, 2 0))\"",
       {{"DGN_WEIGHT", "1"}, {"DGN_COLOR", "1"}, {"DGN_ENT_00", "7"}, {"DGN_LNK_00", "70000"}}},
      {"B-spline: 21 vertices", {{"DGN_LEVEL", "4"}}},
      {"\"MULTILINESTRING ((0 0, 1 0))\"", {{"DGN_LEVEL", "6"}}},
      {"\"MULTILINESTRING ((1 0, 1 1))\"", {}},
      {"\"MULTILINESTRING ((1 1, 0 0))\"", {}},
      {"merged", {{"DGN_LEVEL", "null"}}},
  };
  ASSERT_EQ(features.size(), expect.size()) << exchange_dump::Layer(*layer);
  for (size_t i = 0; i < expect.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string g = features[i].geometry;
    if (std::string(expect[i].geometry) == "B-spline: 21 vertices") {
      // A WKT of 21 vertices has exactly 20 commas between them.
      EXPECT_EQ(std::count(g.begin(), g.end(), ','), 20) << g;
    } else if (std::string(expect[i].geometry) == "merged") {
      EXPECT_NE(g, "null");
    } else {
      EXPECT_EQ(g, expect[i].geometry);
    }
    auto v = valuesOf(fields, features[i]);
    // operator[] inserts an empty value for a field the layer lacks, so a missing field fails
    // unless its expected value is empty.
    for (const auto& [k, val] : expect[i].values) EXPECT_EQ(v[k], val) << k;
  }
  // The colour table came from the names stream.
  auto* dgn = dynamic_cast<TGIS_LayerDGN*>(layer.get());
  ASSERT_NE(dgn, nullptr);
  // The type 5 element filled with 770 bytes of 9 is the table, so its first entry's first byte is
  // 9; the line after it in the names stream does not reach the layer.
  EXPECT_EQ(dgn->ColorTable()[0][0], 9);
}

TEST(DgnV8, BadFilesGiveTheBadFormatError) {
  if (!HaveGsf()) GTEST_SKIP() << "version 8 fixtures: no gsf (libgsf-bin)";
  Bytes bigOrder = Bytes(4, 0);
  Le32(bigOrder, 0);
  Le32(bigOrder, 1000000);
  bigOrder.insert(bigOrder.end(), 4, 0);
  const Bytes line = V8Element(3, 1, points({{110, 220}, {120, 230}}));
  Bytes cut = line;
  // Overwrites the size word with 0x7FFFFFFF; the expected error is empty, so this file must still
  // open.
  cut[8] = 0xFF, cut[9] = 0xFF, cut[10] = 0xFF, cut[11] = 0x7F;  // size past the run
  struct Case {
    const char* what;
    std::map<std::string, Bytes> streams;
    const char* error;  // "" when the file opens
  } cases[] = {
      {"names without a model", {{"Dgn^Nm/0", V8Stream(line)}}, "0034"},
      {"no names storage", {{"Dgn-Md/#000000/Dgn~Mh", V8ModelHeader(0, 0, 0, 1)}}, "0034"},
      {"B-spline order beyond any curve",
       model({cat({V8Element(27, 1, bigOrder), V8Element(21, 1, counted(2, points({{1, 1}, {2, 2}})))})}, line),
       "0034"},
      {"damaged zlib data", [&] {
         auto s = model({line}, line);
         // Flips byte 20 of the compressed graphic stream so that inflating it fails.
         s["Dgn-Md/#000000/Dgn^G/0"][20] ^= 0xFF;
         return s;
       }(), "0034"},
      {"element size past its run", model({cut}, line), ""},
  };
  // Each case gets its own file name, so no case reads a file another case left behind.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = CompoundFile("bad" + std::to_string(n++) + ".dgn", c.streams);
    TGIS_LayerDGN layer;
    layer.Path = path;
    const std::string err = ErrorOf([&] { layer.Open(); });
    // Only the four-digit error number is compared; for the case that opens, both sides are empty.
    EXPECT_EQ(err.substr(0, 4), c.error) << err;
    // Neither a failed nor a successful open may leave the layer marked as modified.
    EXPECT_FALSE(layer.IsModified);
  }
  // Not a compound file at all.
  const std::string junk = TempDir() + "/junk.dgn";
  // 1024 bytes of 'A' carry no compound-file header at all.
  WriteBytes(junk, Bytes(1024, 0x41));
  TGIS_LayerDGN layer;
  layer.Path = junk;
  EXPECT_EQ(ErrorOf([&] { layer.Open(); }).substr(0, 4), "0034");
}

TEST(DgnV8, InflatingIsCapped) {
  // 64 MB of zeros deflate to some 64 KB: inflated only up to the cap.
  Bytes zeros(64u << 20, 0), z;
  ZCompress(zeros.data(), int64_t(zeros.size()), z);
  // The compressed input stays under 1 MiB, so the 1 MiB cap below can only be exceeded by the
  // inflated output.
  EXPECT_LT(z.size(), 1u << 20);
  // A cap of 128 MiB lies above the 64 MiB result, so the whole stream comes back.
  EXPECT_EQ(GisDgnInflate(z.data(), z.size(), "x", 128u << 20).size(), zeros.size());
  // A cap of 1 MiB lies below the 64 MiB output, so inflating stops with the bad-format error.
  const std::string err = ErrorOf([&] { GisDgnInflate(z.data(), z.size(), "x", 1u << 20); });
  EXPECT_EQ(err.substr(0, 4), "0034") << err;
}

TEST(DgnV8, CompoundReaderAgreesWithGsf) {
  if (!HaveGsf()) GTEST_SKIP() << "compound reader against gsf: no gsf (libgsf-bin)";
  // Streams of 5000 and 100 bytes lie on either side of the 4096-byte cutoff, and the names stream
  // holds 3 bytes.
  std::map<std::string, Bytes> streams = model({Bytes(5000, 1), Bytes(100, 2)}, Bytes(3, 3));
  // Streams under and over the 4096-byte cutoff, names of several lengths.
  streams["Dgn-Md/#000000/Dgn^G/10"] = Bytes(7000, 7);
  streams["Dgn-Md/#000000/Dgn^G/a"] = Bytes(10, 8);
  streams["Dgn-Md/#000000/Dgn^G/B"] = Bytes(0, 0);
  const std::string path = CompoundFile("agree.dgn", streams);
  const CompoundFileReader cfb = CompoundFileReader::FromFile(path);
  // gsf list: "d|f  [date time]  size  path" per entry.
  const std::string listed = TempDir() + "/gsf_list.txt";
  ASSERT_EQ(std::system(("gsf list '" + path + "' > '" + listed + "'").c_str()), 0);
  std::set<std::string> theirs, ours;
  std::istringstream in(ReadText(listed));
  std::string line;
  while (std::getline(in, line)) {
    // Skips header lines and the root entry, which the reader's list leaves out.
    if (line.size() < 3 || (line[0] != 'd' && line[0] != 'f') || line.find("*root*") != std::string::npos) continue;
    std::istringstream words(line);
    std::string kind, a, b, size, name;
    words >> kind;
    // Only file lines carry the two date and time words before the size.
    if (kind == "f") words >> a >> b;
    words >> size >> name;
    theirs.insert(kind + " " + size + " " + name);
  }
  for (const CompoundFileReader::Entry& e : cfb.Entries())
    ours.insert(std::string(e.storage ? "d " : "f ") + std::to_string(e.size) + " " + e.path);
  EXPECT_EQ(ours, theirs);
  for (const CompoundFileReader::Entry& e : cfb.Entries()) {
    if (e.storage) continue;
    SCOPED_TRACE(e.path);
    const std::string out = TempDir() + "/gsf_cat.bin";
    ASSERT_EQ(std::system(("gsf cat '" + path + "' '" + e.path + "' > '" + out + "'").c_str()), 0);
    EXPECT_EQ(cfb.ReadStream(e.path), ReadBytes(out));
  }
  // A storage lists its children in the directory's order: shorter names
  // first, then by upper-case text.
  EXPECT_EQ(cfb.ListStorage("Dgn-Md/#000000/Dgn^G"), (std::vector<std::string>{"0", "1", "a", "B", "10"}));
  EXPECT_EQ(cfb.ListStorage(""), (std::vector<std::string>{"Dgn-Md", "Dgn^Nm"}));
  // Asking for a storage that does not exist throws rather than returning an empty list.
  EXPECT_THROW(cfb.ListStorage("Dgn-Md/none"), CompoundFileError);
}

TEST(DgnV8, SymbologyBecomesShapeParameters) {
  if (!HaveGsf()) GTEST_SKIP() << "version 8 fixtures: no gsf (libgsf-bin)";
  // Colour table (in the names stream): entry i is (i, 2i mod 256, 255 - i).
  Bytes table(2, 0);
  // Two leading zero bytes, then 256 RGB triples; the lambda below rebuilds entry i for
  // comparison.
  for (int i = 0; i < 256; ++i) table.insert(table.end(), {uint8_t(i), uint8_t((2 * i) % 256), uint8_t(255 - i)});
  auto color = [](int i) { return RGBToColor(uint8_t(i), uint8_t((2 * i) % 256), uint8_t(255 - i)); };
  const Bytes names = cat({levelDefinition(5, 6, 4, 20), V8Element(5, 1, table, false)});
  // With Z origin 0 and 10 units per master unit, stored Z 150 and 170 decode to 15 and 17.
  Bytes z3;  // a 3-D line: Z stored 150 and 170 (origin 0, 10 UORs)
  for (double v : {110.0, 220.0, 150.0, 120.0, 230.0, 170.0}) F64(z3, v);
  const Bytes run = cat({
      V8Element(3, 1, points({{110, 220}, {130, 240}}), true, 0, 1, 2, 5),
      V8Element(3, 1, z3, true, 0x0800),
      V8Element(6, 2, cat({counted(4, points({{100, 200}, {110, 200}, {110, 210}, {100, 200}})), fillLinkage(9)}),
                true, 0, 4, 1, 3),
      V8Element(6, 2, counted(4, points({{100, 200}, {110, 200}, {110, 210}, {100, 200}}))),
      V8Element(17, 3, text({'O', 'K'}, 0.5, 150, 250), true, 0, 0, 0, 7),
      V8Element(3, 5, points({{100, 200}, {110, 200}}), true, 0, 0, -1, -1),  // by level 5
  });
  const std::string path = CompoundFile("symbology.dgn", model({run}, names));
  TGIS_LayerDGN layer;
  layer.Path = path;
  layer.Open();
  std::vector<TGIS_Shape*> s;
  for (layer.MoveFirst(GisWholeWorld(), "", true); !layer.Eof(); layer.MoveNext()) s.push_back(layer.Shape());
  ASSERT_EQ(s.size(), 6u);
  // Every decoded element gets parameters of its own rather than the layer's.
  for (TGIS_Shape* shape : s) EXPECT_TRUE(shape->getLocalParams());
  TGIS_ParamsLine* line = s[0]->getParamsEx()->getLine();
  EXPECT_EQ(line->getColor(), color(6));
  EXPECT_EQ(line->getWidth(), 45);
  EXPECT_EQ(line->getStyle(), psDot);
  // Shapes are flat: a 3-D element's last Z is its elevation.
  EXPECT_EQ(layer.GetFieldEx(s[1], "DGN_ELEVATION").AsDouble(), 17.0);
  EXPECT_EQ(layer.GetFieldEx(s[0], "DGN_ELEVATION").AsDouble(), 0.0);
  TGIS_ParamsArea* filled = s[2]->getParamsEx()->getArea();
  EXPECT_EQ(filled->getOutlineColor(), color(4));
  EXPECT_EQ(filled->getOutlineWidth(), 30);
  EXPECT_EQ(filled->getOutlineStyle(), psDashDot);
  EXPECT_EQ(filled->getPattern(), bsSolid);
  EXPECT_EQ(filled->getColor(), color(10));
  // The same shape without a fill linkage is left unfilled.
  EXPECT_EQ(s[3]->getParamsEx()->getArea()->getPattern(), bsClear);
  TGIS_ParamsLabel* label = s[4]->getParamsEx()->getLabels();
  EXPECT_EQ(label->getField(), "DGN_LABEL");
  EXPECT_EQ(label->getColor(), color(8));
  EXPECT_EQ(label->getFont().Color, color(8));
  EXPECT_EQ(label->getPosition(), GisLabelPositionBit(gisLabelPositionDownLeft));  // justification 2
  // The text's stored 0.5 radians comes back as a label rotation of -0.5.
  EXPECT_NEAR(label->Rotate, -0.5, 1e-12);
  // Symbology by level: style 6, weight 4, colour 20 of level 5.
  line = s[5]->getParamsEx()->getLine();
  // Level 5's colour 20 gives table entry 21, its weight 4 gives a width of 75, and its style 6
  // gives psDashDotDot.
  EXPECT_EQ(line->getColor(), color(21));
  EXPECT_EQ(line->getWidth(), 75);
  EXPECT_EQ(line->getStyle(), psDashDotDot);
}
