// MIF/MID: ogr2ogr-made pairs read like OGR reads them; pairs we write read
// back through OGR; one .mid row per object whatever its kind; bad dates;
// style clauses; structure errors.
#include <gtest/gtest.h>

#include "../ExchangeDump.h"
#include "../ExchangeTestSupport.h"
#include "engine/core/GisStreams.h"
#include "engine/formats/exchange/GisExchangeFormats.h"

using namespace exchange_test;

namespace {

std::string Save(const std::string& name, const std::string& text) {
  const std::string path = TempDir() + "/" + name;
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  return path;
}

}  // namespace

TEST(MifFile, OgrPairsReadLikeOgr) {
  if (!HaveOgr()) std::printf("[  SKIPPED ] OGR re-check of the MIF fixtures: no python3-gdal\n");
  // ogr2ogr writes a multipoint as one Point object per point, each with
  // its own row, as the engine's writer does.
  for (const char* name : {"points", "multipoints", "lines", "polygons"}) {
    SCOPED_TRACE(name);
    const std::string base = DataDir() + "/mif_" + name;
    TGIS_FileMIF f;
    f.Read(base + ".mif", base + ".mid");
    // OGR reads an empty numeric token as 0, the engine as no value.
    const std::string ours = exchange_dump::Mif(f, true);
    EXPECT_EQ(ours, ReadText(base + ".ogr.json"));
    EXPECT_NE(exchange_dump::Mif(f).find("[null, null, null, null"), std::string::npos);
    if (HaveOgr()) {
      EXPECT_EQ(ours, OgrDump(base + ".mif"));
    }
  }
}

TEST(MifFile, WrittenPairsReadBackThroughOgr) {
  if (!HaveOgr()) std::printf("[  SKIPPED ] OGR reading of written MIF: no python3-gdal\n");
  for (const char* name : {"points", "lines", "polygons"}) {
    SCOPED_TRACE(name);
    const std::string base = DataDir() + "/mif_" + name;
    TGIS_FileMIF f;
    f.Read(base + ".mif", base + ".mid");
    const std::string out = TempDir() + "/written_" + name;
    f.Write(out + ".mif", out + ".mid", {-1e7, -1e7, 1e7, 1e7});
    TGIS_FileMIF back;
    back.Read(out + ".mif", out + ".mid");
    EXPECT_EQ(exchange_dump::Mif(back), exchange_dump::Mif(f));
    if (HaveOgr()) {
      EXPECT_EQ(OgrDump(out + ".mif"), exchange_dump::Mif(f, true));
    }
  }
}

// The writer's stream form (what the fuzz target writes to memory) puts the
// same bytes as its file form, for a new pair and for a pair written over
// the one it was read from (kept header, moved and kept objects).
TEST(MifFile, StreamFormWritesTheFileFormsBytes) {
  for (const char* name : {"points", "multipoints", "lines", "polygons"}) {
    for (const bool overBase : {false, true}) {
      SCOPED_TRACE(std::string(name) + (overBase ? " over its base" : " new"));
      const std::string base = DataDir() + "/mif_" + name;
      TGIS_FileMIF read;
      read.Read(base + ".mif", base + ".mid");
      TGIS_FileMIF f = read;
      if (overBase) {
        for (size_t i = 0; i < f.Objects.size(); ++i) {
          f.Objects[i].From = int32_t(i);
          f.Objects[i].KeepGeometry = i % 2 == 0;
          f.Objects[i].KeepRow = i % 3 != 0;
        }
      }
      const std::string out = TempDir() + "/stream_form_" + name;
      f.Write(out + ".mif", out + ".mid", {-1e7, -1e7, 1e7, 1e7}, 65001, overBase ? &read : nullptr);
      TMemoryStream mif, mid;
      f.Write(mif, mid, {-1e7, -1e7, 1e7, 1e7}, 65001, overBase ? &read : nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(mif.Memory()), size_t(mif.getSize())),
                ReadText(out + ".mif"));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(mid.Memory()), size_t(mid.getSize())),
                ReadText(out + ".mid"));
    }
  }
}

TEST(MifFile, EveryObjectTakesOneRow) {
  const std::string mif = Save("kinds.mif",
                               "Version 300\nDelimiter \";\"\nColumns 2\n  ID Integer\n  DAY Date\nData\n\n"
                               "Point 1 2\n"
                               "Arc 0 0 10 10\n  0 90\n"
                               "Rect 0 0 1 1\n"
                               "Multipoint 2\n1 1\n2 2\n"
                               "Collection 2\nRegion 1\n 3\n0 0\n1 0\n0 0\nPline 2\n0 0\n1 1\n"
                               "None\n"
                               "Region 1\n  4\n0 0\n0 1\n1 1\nPen (1,2,0)\n"
                               "PLine\n3\n0 0\n1 1\n2 2\n"
                               "    Pen (30,2,255)\n"
                               "Point 5 5\n    Symbol (35,16711680,12)\n"
                               "Region 1\n 4\n0 0\n0 1\n1 1\n0 0\n Brush (2,65280)\n  Pen (1,2,0)\n"
                               "Text \"A\\nB\"\n0 0 10 5\n");
  const std::string mid = Save("kinds.mid", "1;20041231\n2;abc\n3;\n4;20240230\n5;\n6;\n7;\n8;\n9;\n10;\n11;\n");
  TGIS_FileMIF f;
  f.Read(mif, mid);
  ASSERT_EQ(f.Objects.size(), 11u);
  for (size_t i = 0; i < f.Objects.size(); ++i) EXPECT_EQ(f.Objects[i].Values[0].AsInteger(), int(i + 1)) << i;
  double day;
  ASSERT_TRUE(GisDbfEncodeDate(2004, 12, 31, day));
  EXPECT_EQ(f.Objects[0].Values[1].AsDouble(), day);
  EXPECT_TRUE(f.Objects[1].Values[1].IsNull());  // three letters: no date
  EXPECT_TRUE(f.Objects[3].Values[1].IsNull());  // 30 February: no date
  // The region that ended early keeps its row and the vertices read before
  // the end; the clause after it belongs to it, not to a shifted object.
  EXPECT_EQ(f.Objects[6].Kind, gisShapeTypePolygon);
  ASSERT_EQ(f.Objects[6].Parts.size(), 1u);
  EXPECT_EQ(f.Objects[6].Parts[0].size(), 3u);
  EXPECT_TRUE(f.Objects[6].HasPen);
  const TGIS_MifObject& pline = f.Objects[7];
  EXPECT_EQ(pline.Kind, gisShapeTypeArc);
  ASSERT_EQ(pline.Parts.size(), 1u);
  EXPECT_EQ(pline.Parts[0].size(), 3u);
  EXPECT_EQ(pline.PenWidth, 30);
  EXPECT_EQ(pline.PenColor, 255u);
  EXPECT_EQ(f.Objects[8].SymbolShape, 35);
  EXPECT_EQ(f.Objects[8].SymbolSize, 12);
  EXPECT_EQ(f.Objects[8].SymbolColor, 16711680u);
  const TGIS_MifObject& region = f.Objects[9];
  EXPECT_EQ(region.Parts[0].size(), 4u);
  EXPECT_EQ(region.BrushPattern, 2);
  EXPECT_EQ(region.BrushForeColor, 65280u);
  EXPECT_TRUE(region.HasPen);
  const TGIS_MifObject& text = f.Objects[10];
  EXPECT_TRUE(text.IsText);
  EXPECT_EQ(text.Label, "A\rB");
  ASSERT_EQ(text.Parts.size(), 1u);
  EXPECT_EQ(text.Parts[0][0].X, 0);
  EXPECT_EQ(text.Parts[0][0].Y, 5);
}

TEST(MifFile, StructureErrors) {
  struct Case {
    const char* what;
    const char* mif;
    const char* mid;
    const char* file;
    const char* code = "0090";  // structure error at a line
  };
  const Case cases[] = {
      {"more row tokens than fields", "Columns 1\n A Integer\nData\nPoint 1 1\n", "1,2,3\n", "bad.mid"},
      {"text box of two tokens", "Columns 1\n A Integer\nData\nText \"x\"\n1 2\n", "1\n", "bad.mif"},
      {"number that is no number", "Columns 1\n A Integer\nData\nPoint 1 1\n", "x\n", "bad.mid"},
      {"line with bad numbers", "Columns 1\n A Integer\nData\nLine a b c d\n", "1\n", "bad.mif"},
      // Text that does not start with a MIF statement is another file.
      {"another format's text", "!table\n!version 300\nDefinition Table\n", "", "bad.mif", "0034"},
      // Decimals no field can hold (a fuzzed header: writing its numbers
      // back took gigabytes).
      {"decimals past any field", "Columns 1\n A Decimal (20,633333333)\nData\nPoint 1 1\n", "1\n", "bad.mif",
       "0034"},
      {"decimals below none", "Columns 1\n A Decimal (20,-3)\nData\nPoint 1 1\n", "1\n", "bad.mif", "0034"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string mif = Save("bad.mif", c.mif), mid = Save("bad.mid", c.mid);
    TGIS_FileMIF f;
    const std::string err = ErrorOf([&] { f.Read(mif, mid); });
    EXPECT_EQ(err.substr(0, 4), c.code) << err;
    EXPECT_NE(err.find(c.file), std::string::npos) << err;
  }
  // A region claiming a huge count in a short file is a file cut short:
  // refused naming it (never read as the points that are there).
  const std::string mif = Save("huge.mif", "Columns 1\n A Integer\nData\nRegion 1\n 2000000000\n0 0\n1 1\n");
  const std::string mid = Save("huge.mid", "7\n");
  TGIS_FileMIF f;
  const std::string err = ErrorOf([&] { f.Read(mif, mid); });
  EXPECT_EQ(err.substr(0, 4), "0034") << err;
  EXPECT_NE(err.find(mif), std::string::npos) << err;
}

TEST(ExchangeFormats, IdentifyByContent) {
  const struct {
    std::string file;
    cc::FormatMatch shp, mif, tab;
  } cases[] = {
      {"points.shp", cc::FormatMatch::Yes, cc::FormatMatch::No, cc::FormatMatch::No},
      {"points.shx", cc::FormatMatch::Yes, cc::FormatMatch::No, cc::FormatMatch::No},
      {"mif_lines.mif", cc::FormatMatch::No, cc::FormatMatch::Yes, cc::FormatMatch::No},
      {"tab_points.tab", cc::FormatMatch::No, cc::FormatMatch::No, cc::FormatMatch::Yes},
      {"points.dbf", cc::FormatMatch::No, cc::FormatMatch::No, cc::FormatMatch::No},
      {"tab_points.map", cc::FormatMatch::No, cc::FormatMatch::No, cc::FormatMatch::No},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> b = ReadBytes(DataDir() + "/" + c.file);
    const cc::ByteView head(b.data(), std::min<size_t>(b.size(), cc::kIdentifyBytes));
    EXPECT_EQ(GisIdentifySHP(head), c.shp) << c.file;
    EXPECT_EQ(GisIdentifyMIF(head), c.mif) << c.file;
    EXPECT_EQ(GisIdentifyTAB(head), c.tab) << c.file;
  }
}

TEST(MifFile, DataEndsAColumnCountLargerThanItsDefinitions) {
  // "Data" is never a column definition: a count larger than the lines
  // that follow must not take the objects' lines as columns (and lose
  // them). The count promises columns the file does not define, so the
  // pair is refused naming the .mif (OGR refuses it too); the count met
  // reads both objects.
  for (const char* count : {"2", "3", "4", "2000000000"}) {
    SCOPED_TRACE(count);
    const std::string mif = Save("count.mif", std::string("Version 300\nColumns ") + count +
                                                  "\n  A Char(10)\n  B Integer\nData\n"
                                                  "Point 1 2\nPoint 3 4\n");
    const std::string mid = Save("count.mid", "\"x\",1\n\"y\",2\n");
    TGIS_FileMIF f;
    const std::string err = ErrorOf([&] { f.Read(mif, mid); });
    if (std::string(count) != "2") {
      EXPECT_EQ(err.substr(0, 4), "0034") << err;
      EXPECT_NE(err.find(mif), std::string::npos) << err;
      continue;
    }
    EXPECT_EQ(err, "");
    ASSERT_EQ(f.Columns.size(), 2u);
    ASSERT_EQ(f.Objects.size(), 2u);
    EXPECT_EQ(f.Objects[0].Parts[0][0].X, 1);
    EXPECT_EQ(f.Objects[1].Values[0].AsString(), "y");
    EXPECT_EQ(f.Objects[1].Values[1].AsInteger(), 2);
  }
}

TEST(MifFile, RowsOfWholeLineBufferLengthsStayTheirObjects) {
  // A .mid row read in pieces of the stream's line buffer: a row whose
  // length is a whole number of pieces ends there, it does not take the
  // next row with it. Lengths round a multiple of 1,024 bytes, each row
  // followed by a short one.
  for (const size_t length : {size_t(1023), size_t(1024), size_t(1025), size_t(2048), size_t(3072)}) {
    SCOPED_TRACE(length);
    const std::string mif = Save("rows.mif",
                                 "Version 300\nCharset \"Neutral\"\nDelimiter \",\"\nColumns 2\n  ID Integer\n"
                                 "  T Char(254)\nData\n\nPoint 1 1\nPoint 2 2\nPoint 3 3\n");
    // "1," then a quoted text filling the row to its length.
    const std::string first = "1,\"" + std::string(length - 4, 'a') + "\"";
    ASSERT_EQ(first.size(), length);
    for (const char* end : {"\n", "\r\n"}) {
      const std::string mid = Save("rows.mid", first + end + "2,\"b\"" + end + "3,\"c\"" + end);
      TGIS_FileMIF f;
      f.Read(mif, mid);
      ASSERT_EQ(f.Objects.size(), 3u);
      EXPECT_EQ(f.Objects[0].Values[1].AsString(), std::string(length - 4, 'a'));
      for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(f.Objects[size_t(i)].Values[0].AsInteger(), i + 1) << i;
        EXPECT_EQ(f.Objects[size_t(i)].Values[1].AsString(), std::string(1, char('a' + i))) << i;
      }
    }
  }
}

TEST(MifFile, RegionOrPlineWithFewerPartsThanCountedKeepsTheNextLine) {
  // A Region or Pline Multiple that ends before its count of parts: the
  // line after the last part (a style clause or the next object) is not
  // taken for a part's vertex count; a blank line between parts is passed.
  for (const char* object : {"Region 3", "Pline Multiple 3"}) {
    SCOPED_TRACE(object);
    const std::string mif = Save("short.mif", std::string("Version 300\nColumns 1\n  ID Integer\nData\n\n") + object +
                                                  "\n  4\n0 0\n1 0\n1 1\n0 0\n\n  4\n5 5\n6 5\n6 6\n5 5\n"
                                                  "    Pen (30,2,255)\nPoint 7 7\n");
    const std::string mid = Save("short.mid", "1\n2\n");
    TGIS_FileMIF f;
    f.Read(mif, mid);
    ASSERT_EQ(f.Objects.size(), 2u);
    EXPECT_EQ(f.Objects[0].Parts.size(), 2u);
    EXPECT_TRUE(f.Objects[0].HasPen);
    EXPECT_EQ(f.Objects[0].PenColor, 255u);
    EXPECT_EQ(f.Objects[1].Kind, gisShapeTypePoint);
    EXPECT_EQ(f.Objects[1].Values[0].AsInteger(), 2);
  }
}

TEST(MifFile, ObjectsCutShortAreRefused) {
  // Every kind of object whose declared parts, points or coordinate lines
  // the text ends before (or ends inside the last line of) is a file cut
  // short: the pair is refused naming the .mif. Objects whole at the end
  // of the text, with or without the last line end, are read.
  const std::string head = "Version 300\nColumns 1\n  A Integer\nData\n\nPoint 9 9\n";
  struct Case {
    const char* what;
    std::string objects;
    size_t points;  // of the last object, when it is read
  };
  const Case cases[] = {
      {"PLine counting 3 points, 2 there", "PLine 3\n0 0\n1 1\n", 0},
      {"PLine with its count on the next line, cut in a point", "PLine\n3\n0 0\n1 1\n2", 0},
      {"PLine without its count line", "PLine\n", 0},
      {"PLine Multiple counting 2 sections, 1 there", "PLine Multiple 2\n2\n0 0\n1 1\n", 0},
      {"Region counting 2 rings, 1 there", "Region 2\n 4\n0 0\n0 1\n1 1\n0 0\n", 0},
      {"Point with its coordinates due on the next line", "Point\n", 0},
      {"Point cut in its coordinate line", "Point\n1", 0},
      {"Text without its box", "Text \"a\"\n", 0},
      {"Text without its text line", "Text\n", 0},
      {"Text cut in its box line", "Text \"a\"\n0", 0},
      {"PLine whole", "PLine 3\n0 0\n1 1\n2 2\n", 3},
      {"PLine whole without its last line end", "PLine 3\n0 0\n1 1\n2 2", 3},
      {"Region whole with its clauses", "Region 1\n 4\n0 0\n0 1\n1 1\n0 0\n    Pen (1,2,0)\n", 4},
      {"Point whole", "Point\n1 2", 1},
      {"Text whole", "Text \"a\"\n0 0 1 1\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string mif = Save("objcut.mif", head + c.objects), mid = Save("objcut.mid", "1\n2\n");
    TGIS_FileMIF f;
    const std::string err = ErrorOf([&] { f.Read(mif, mid); });
    if (c.points == 0) {
      EXPECT_EQ(err.substr(0, 4), "0034") << err;
      EXPECT_NE(err.find(mif), std::string::npos) << err;
      continue;
    }
    ASSERT_EQ(err, "");
    ASSERT_EQ(f.Objects.size(), 2u);
    size_t n = 0;
    for (const auto& part : f.Objects[1].Parts) n += part.size();
    EXPECT_EQ(n, c.points);
    EXPECT_EQ(f.Objects[1].Values[0].AsInteger(), 2);
  }
}

// A .mif larger than the reader's window reads the same a window at a time
// as whole: lines cut by the window's edge at every place near it (LF or
// CR LF ends, a NUL ending a line), a line longer than the window, and a
// Ctrl-Z ending the text with bytes after it.
TEST(MifFile, ReadAWindowAtATimeAsWhole) {
  struct Case {
    const char* what;
    const char* end;  // the line end of the objects
    bool nulEnds, ctrlZ;
  };
  const Case cases[] = {
      {"LF", "\n", false, false},
      {"CR LF", "\r\n", false, false},
      {"NUL ending lines", "\r\n", true, false},
      {"Ctrl-Z ending the text", "\n", false, true},
  };
  for (const Case& c : cases)
    for (int shift = 0; shift < 4; ++shift) {
      SCOPED_TRACE(std::string(c.what) + ", shifted by " + std::to_string(shift));
      const std::string e = c.end;
      std::string mif = "Version 300" + e + "Charset \"Neutral\"" + e + "Columns 1" + e + "  a Integer" + e + "Data" + e;
      mif += std::string(size_t(shift), ' ') + e;
      std::string mid;
      int32_t n = 0;
      // Lines of every length from 9 to 15 bytes across the 1 MB edge.
      while (mif.size() < (1u << 20) + 4096) {
        mif += "Point " + std::to_string(n % 1000) + " " + std::to_string(n % 7) + (c.nulEnds && n % 5 == 0 ? std::string(1, '\0') : e);
        mid += std::to_string(n) + e;
        ++n;
      }
      // One line longer than the window.
      mif += "Text \"" + std::string((1u << 20) + 77, 'x') + "\"" + e + "    1 2 3 4" + e;
      mid += std::to_string(n++) + e;
      mif += "Point 5 6" + e;
      mid += std::to_string(n++) + e;
      if (c.ctrlZ) mif += "\x1aPoint 7 8" + e;
      const std::string mifPath = Save("window.mif", mif), midPath = Save("window.mid", mid);
      TGIS_FileMIF whole, windowed;
      windowed.KeepTexts = false;
      whole.Read(mifPath, midPath);
      windowed.Read(mifPath, midPath);
      EXPECT_EQ(whole.Objects.size(), size_t(n));
      EXPECT_EQ(exchange_dump::Mif(windowed), exchange_dump::Mif(whole));
    }
}
