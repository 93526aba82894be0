// MapInfo files cut short: a native table's .tab counts its field lines,
// its .dat counts its records, its .map header places its index and tool
// blocks, and every row has an .id entry; a MIF pair's Columns line counts
// its columns, its objects count their parts and points, and each .mid row
// holds a value per column. A file shorter than that is refused when the
// layer opens, naming it, instead of opening with fewer shapes or fields,
// with nulls or with default styles.
#include <gtest/gtest.h>

#include "../FileCuts.h"

using namespace exchange_test;

namespace {

// The text up to the nth occurrence of a text, followed by more (a line
// cut inside it).
std::function<std::string(const std::string&)> CutInside(const std::string& text, const std::string& more,
                                                         int nth = 1) {
  return [=](const std::string& s) { return CutAtText(text, nth)(s) + more; };
}

// The text with every LF preceded by a CR.
std::string WithCrLf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

TEST(MapInfoCut, NativeTablesShorterThanTheirDeclarationsAreRefused) {
  // The fixture tab_polygons (ogr2ogr wrote it): five rows, the third
  // without an object; the .dat has a header of 225 bytes and records of
  // 69; the .map places its index block at 2048 and its tool block at 2560.
  // OGR says of the same cuts: a cut .id opens with fewer features ("Invalid
  // object ID 5 (valid range is [1..4])"); a cut .dat opens and its missing
  // records fail to read ("Attempt to read past end of data block") and
  // read as nulls; a .map without its tool block opens with default styles
  // ("failed reading 512 bytes at offset 2560"); a .tab with fewer field
  // lines than it counts is not opened ("Failed to parse field definition").
  // We refuse each at the open.
  const std::vector<FileCut> cuts = {
      {".tab with 4 of the 6 field lines its Fields line counts", ".tab", CutAtText("    FLAG"), "0034"},
      {".tab cut after its Fields line", ".tab", CutAtText("    NAME"), "0034"},
      {".tab cut inside its last field line", ".tab", CutInside("    DAY", "    DA"), "0034"},
      // Cut inside the type of the last field line: its .dat bytes would be
      // read as text.
      {".tab cut inside the type of its last field line", ".tab", CutInside("    DAY", "    DAY Da"), "0034"},
      {".tab cut after the name of its last field line", ".tab", CutInside("    DAY", "    DAY "), "0034"},
      {".tab cut after its last field line's type, before its ;", ".tab", CutInside("    DAY", "    DAY Date"),
       "0034"},
      // Cut before its Fields line, or inside it: every column would be gone.
      {".tab with its first line alone", ".tab", CutAt(6), "0034"},
      {".tab cut before its Definition Table line", ".tab", CutAtText("Definition"), "0034"},
      {".tab cut inside its Type line", ".tab", CutInside("  Type", "  Type NATIVE Charset \"Wind"), "0034"},
      {".tab cut after its Type line", ".tab", CutAtText("  Fields"), "0034"},
      {".tab cut inside its Fields line", ".tab", CutInside("  Fields", "  Fie"), "0034"},
      {".tab cut after the word Fields", ".tab", CutInside("  Fields", "  Fields"), "0034"},
      {".tab without its last line end", ".tab", [](const std::string& s) { return s.substr(0, s.size() - 1); },
       ""},
      {".id cut after its 4th entry", ".id", CutAt(16), "0034"},
      {".id cut inside its 5th entry", ".id", CutAt(18), "0034"},
      {".id empty", ".id", CutAt(0), "0034"},
      {".dat cut at 50 %", ".dat", CutAt(571 / 2), "0034"},
      {".dat cut after its 4th record", ".dat", CutAt(225 + 4 * 69), "0034"},
      {".dat cut inside its last record", ".dat", CutAt(225 + 5 * 69 - 3), "0034"},
      {".dat without its end mark", ".dat", CutAt(225 + 5 * 69), ""},
      {".map cut inside its tool block", ".map", CutAt(2600), "0034"},
      {".map cut before its tool block", ".map", CutAt(2560), "0034"},
      {".map cut before its index block", ".map", CutAt(2048), "0034"},
      {".map cut inside its coordinate block", ".map", CutAt(1700), "0034"},
      {".map with its header alone", ".map", CutAt(1024), "0034"},
  };
  CheckCuts(DataDir(), "tab_polygons", ".tab", {".tab", ".map", ".id", ".dat"}, cuts);
}

TEST(MapInfoCut, MifPairsShorterThanTheirDeclarationsAreRefused) {
  // The fixture mif_polygons (ogr2ogr wrote it): six columns; four regions
  // of rings of five points and a NONE object, a row each; the last region
  // has three rings. OGR says of the same cuts: a region cut short, or a
  // Columns count larger than the columns listed, is not read ("Error during
  // reading Geometry", "invalid number of columns read"); a .mid row cut
  // short is not read ("Error during reading Record"). We refuse the pair.
  const std::vector<FileCut> cuts = {
      {".mif cut inside a point of its last ring", ".mif", CutInside("160 160", "16"), "0034"},
      {".mif cut at a line end inside its last ring", ".mif", CutAtText("160 160"), "0034"},
      {".mif cut after its last ring's count", ".mif", CutAtText("150 150"), "0034"},
      {".mif cut before its last ring's count", ".mif", CutAtText("  5\n150 150"), "0034"},
      {".mif cut after its last Region line", ".mif", CutAtText("  5\n100 100"), "0034"},
      {".mif cut inside its Columns", ".mif", CutAtText("  VALUE"), "0034"},
      {".mif with 2 of the 6 columns its Columns line counts", ".mif",
       [](const std::string& s) {
         const size_t from = s.find("  BIG"), to = s.find("Data");
         return s.substr(0, from) + s.substr(to);
       },
       "0034"},
      // Cut inside a keyword or a style clause, or at a line end between
      // objects: the objects after the cut would be gone, and the .mid's
      // rows left over.
      {".mif cut inside the Pen clause of its first region", ".mif", CutInside("    Pen", "    Pe"), "0034"},
      {".mif cut inside the Brush clause of its first region", ".mif", CutInside("    Brush", "    Brush (1,0,16"),
       "0034"},
      {".mif cut inside the keyword of its second region", ".mif", CutInside("Region 2", "Reg"), "0034"},
      {".mif cut inside its last clause, touching its parenthesis", ".mif",
       [](const std::string& s) { return s.substr(0, s.rfind("    Brush")) + "Brush(1,0,1677"; }, "0034"},
      {".mif cut after the word Region of its second region", ".mif", CutInside("Region 2", "Region"), "0034"},
      {".mif cut inside its NONE", ".mif", CutInside("NONE", "NO"), "0034"},
      {".mif cut after its first region's clauses", ".mif", CutAtText("Region 2"), "0034"},
      {".mif cut after its Data line", ".mif", CutAtText("\nRegion 1"), "0034"},
      {".mif cut inside its first keyword after Data", ".mif", CutInside("Region 1", "Reg"), "0034"},
      // Cut in its header, before its Data line: it would open empty.
      {".mif cut before its Data line", ".mif", CutAtText("Data"), "0034"},
      {".mif cut inside its Data line", ".mif", CutInside("Data", "Da"), "0034"},
      {".mif cut inside its Charset line", ".mif", CutInside("Charset", "Charset \"Wind"), "0034"},
      {".mif with its first line alone", ".mif", CutAtText("Charset"), "0034"},
      {".mif empty", ".mif", CutAt(0), "0034"},
      {".mif without its last line end", ".mif", [](const std::string& s) { return s.substr(0, s.size() - 1); },
       ""},
      // Whole files of other writers still open.
      {".mif with CR LF line ends", ".mif", [](const std::string& s) { return WithCrLf(s); }, ""},
      {".mif ending in Ctrl-Z", ".mif", [](const std::string& s) { return s + "\x1A"; }, ""},
      {".mif ending in Ctrl-Z without its last line end", ".mif",
       [](const std::string& s) { return s.substr(0, s.size() - 1) + "\x1A"; }, ""},
      {".mif whose last clause touches its parenthesis, without its line end", ".mif",
       [](const std::string& s) { return s.substr(0, s.rfind("    Brush")) + "Brush(1,0,16777215)"; }, ""},
      {".mif ending in blank lines", ".mif", [](const std::string& s) { return s + "\n  \n"; }, ""},
      {".mid with CR LF line ends and Ctrl-Z", ".mid", [](const std::string& s) { return WithCrLf(s) + "\x1A"; },
       ""},
      {".mid ending in blank lines", ".mid", [](const std::string& s) { return s + "\r\n\n"; }, ""},
      {".mid cut inside its 4th row", ".mid", CutAtText(",999999999"), "0034"},
      {".mid cut inside a quoted value of its last row", ".mid", CutInside("\"quote", "\"quo"), "0034"},
      {".mid cut inside its last row", ".mid", CutAtText(",123456.789012"), "0034"},
      // Already refused as a structure error at the missing row's line.
      {".mid cut after its 4th row", ".mid", CutAtText("\"quote"), "0090"},
      {".mid without its last line end", ".mid", [](const std::string& s) { return s.substr(0, s.size() - 1); },
       ""},
  };
  CheckCuts(DataDir(), "mif_polygons", ".mif", {".mif", ".mid"}, cuts);
}
