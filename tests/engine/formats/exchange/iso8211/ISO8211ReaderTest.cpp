// The ISO 8211 reader: format controls, binary conversions, records that
// repeat the first record's directory, short records, and damaged files
// (every number of a leader or a directory checked against its record).
// Files come from the tests' own writer (tools/iso8211.py, run here).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../ExchangeTestSupport.h"
#include "engine/core/GisDefs.h"
#include "engine/formats/exchange/iso8211/GisFileISO8211.h"

using namespace exchange_test;
namespace fs = std::filesystem;

namespace {

std::string toolsDir() { return std::string(CC_TEST_DATA) + "/../engine/formats/exchange/tools"; }

// Runs a Python snippet with the writer imported as `iso`; its standard
// output (the module's bytes) is written to name and read back.
std::vector<uint8_t> pyModule(const std::string& name, const std::string& code) {
  const std::string script = TempDir() + "/" + name + ".py";
  const std::string out = TempDir() + "/" + name;
  {
    std::ofstream f(script);
    f << "import sys\nsys.path.insert(0, '" << toolsDir() << "')\nimport iso8211 as iso\n"
      << code << "\nsys.stdout.buffer.write(data)\n";
  }
  const std::string cmd = "/usr/bin/python3 '" + script + "' > '" + out + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << code;
  return ReadBytes(out);
}

// A module of two fields: a fixed text and integer, and a repeating
// delimited group.
const char* kTwoFields = R"py(
desc = [("ABCD", "1600;&", "FIXED", "NAME!CODE", "(A(4),I(6))"),
        ("LIST", "2600;&", "LIST", "*KEY!VAL", "(2A)")]
)py";

std::vector<TGIS_FileSDTS_DirEntry> readAll(TGIS_FileSDTS_ISO8211& r,
                                            std::vector<std::vector<TGIS_FileSDTS_DirEntry>>& records) {
  std::vector<TGIS_FileSDTS_DirEntry> e;
  while (r.ReadNextRecord(e)) records.push_back(e);
  return e;
}

void expectBadFormat(const std::string& path, std::vector<uint8_t> bytes, const std::string& what) {
  SCOPED_TRACE(what);
  try {
    TGIS_FileSDTS_ISO8211 r(path, std::move(bytes));
    std::vector<TGIS_FileSDTS_DirEntry> e;
    int guard = 0;
    while (r.ReadNextRecord(e) && ++guard < 1000) {
      for (const auto& f : e)
        if (const auto* d = r.FindDDA(f.Tag)) TGIS_FileSDTS_ISO8211::parseMultiple(*d, f.Data);
    }
    ADD_FAILURE() << "no error";
  } catch (const EGIS_Exception& ex) {
    EXPECT_NE(ex.Message().find("wrong format"), std::string::npos) << ex.Message();
    EXPECT_NE(ex.Message().find(path), std::string::npos) << ex.Message();
  }
}

}  // namespace

TEST(ISO8211Reader, FormatControlsGiveFormatsAndWidths) {
  const struct {
    const char* controls;
    size_t labels;
    bool ok;
    std::string expected;  // letter and width per descriptor
  } cases[] = {
      {"(A(4),I(6),3A)", 5, true, "A4 I6 A0 A0 A0"},
      {"(2B(32))", 2, true, "B32 B32"},
      // A nested repeat lays its group out again; the field keeps only as
      // many descriptors as it has labels.
      {"2(2B(32))", 2, true, "B32 B32"},
      {"(3(A,I(2)))", 6, true, "A0 I2 A0 I2 A0 I2"},
      {"((A(1),R))", 2, true, "A1 R0"},
      {"(z(3),X(2),C)", 3, true, "A3 X2 C0"},
      // More labels than format items: the rest are delimited texts.
      {"(I(5))", 3, true, "I5 A0 A0"},
      // A huge repeat over few labels stops at the labels.
      {"(999999999(9(9(A))))", 2, true, "A0 A0"},
      {"(A(4)", 1, false, ""},
      {"((((", 1, false, ""},
      {"(((((((((((A)))))))))))", 1, false, ""},
      {"A,I", 2, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.controls);
    std::vector<TGIS_FileSDTS_DDAField> f(c.labels);
    const bool ok = TGIS_FileSDTS_ISO8211::parseFormat(c.controls, f);
    EXPECT_EQ(ok, c.ok);
    if (!ok) continue;
    std::string got;
    for (const auto& d : f) got += (got.empty() ? "" : " ") + std::string(1, d.Format) + std::to_string(d.Width);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ISO8211Reader, ConversionsReadMostSignificantFirst) {
  const struct {
    std::string raw;
    const char* form;
    bool ok;
    double value;
  } cases[] = {
      {std::string("\xFF\xFE", 2), "BI16", true, -2},
      {std::string("\xFF\xFE", 2), "BUI16", true, 65534},
      // A 32-bit value whose first two bytes are zero is read whole.
      {std::string("\x00\x00\x01\x02", 4), "BI32", true, 258},
      {std::string("\x00\x00\x01\x02", 4), "B", true, 258},
      {std::string("\xFF\xFF\xFF\xFF", 4), "BUI32", true, 4294967295.0},
      {std::string("\xFF\xFF\xFF\xFF", 4), "BI32", true, -1},
      {std::string("\xFF\xFF\xFE", 3), "BI24", true, -2},
      {std::string("\x80", 1), "BI8", true, -128},
      {std::string("\x80", 1), "BUI8", true, 128},
      {std::string("\x3F\xC0\x00\x00", 4), "BFP32", true, 1.5},
      {std::string("\x40\x09\x21\xFB\x54\x44\x2D\x18", 8), "BFP64", true, 3.141592653589793},
      {" 12.5 ", "R", true, 12.5},
      {"-7", "I", true, -7},
      {"", "R", false, 0},
      {"abc", "I", false, 0},
      // A value of the wrong size, and a form nobody writes.
      {std::string("\x01\x02\x03", 3), "BI32", false, 0},
      {std::string("\x01\x02", 2), "BX16", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " " + std::to_string(c.raw.size()));
    double v = -999;
    EXPECT_EQ(TGIS_FileSDTS_ISO8211::convertFMT(c.raw, c.form, v), c.ok);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value);
    }
  }
  EXPECT_EQ(TGIS_FileSDTS_ISO8211::bitLength("BI24"), 24);
  EXPECT_EQ(TGIS_FileSDTS_ISO8211::bitLength("BFP64"), 64);
  EXPECT_EQ(TGIS_FileSDTS_ISO8211::bitLength("R"), 0);
}

TEST(ISO8211Reader, RecordsFieldsAndOccurrences) {
  const std::vector<uint8_t> bytes = pyModule("plain.ddf", std::string(kTwoFields) + R"py(
data = iso.module(desc, [
    [("ABCD", ["NAME", 12]), ("LIST", b"k1\x1fv1\x1fk2\x1fv2\x1e")],
    # fewer fields than the previous record
    [("ABCD", ["SECO", -3])],
    # a last subfield ended by the field terminator alone
    [("LIST", b"only\x1flast\x1e")],
]))py");
  TGIS_FileSDTS_ISO8211 r("plain.ddf", bytes);
  EXPECT_EQ(r.getDDREntries(), 4);
  EXPECT_EQ(r.getDREntries(), 3);
  TGIS_FileSDTS_DirEntry e;
  EXPECT_TRUE(r.getDirEntry2("LIST", e));
  EXPECT_FALSE(r.getDirEntry2("LIS", e));
  EXPECT_TRUE(e.Data.empty());
  EXPECT_FALSE(r.getDirEntry(9, e));
  const TGIS_FileSDTS_DDAEntry* list = r.FindDDA("LIST");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Name, "LIST");
  EXPECT_EQ(list->FieldControls, "2600");
  ASSERT_EQ(list->Fields.size(), 2u);
  EXPECT_EQ(list->Fields[0].Label, "KEY");

  std::vector<std::vector<TGIS_FileSDTS_DirEntry>> recs;
  readAll(r, recs);
  ASSERT_EQ(recs.size(), 3u);
  ASSERT_EQ(recs[0].size(), 3u);
  const TGIS_FileSDTS_Occurrence fixed = TGIS_FileSDTS_ISO8211::parseSingle(*r.FindDDA("ABCD"), recs[0][1].Data);
  EXPECT_EQ(fixed.Text("NAME"), "NAME");
  int32_t code = 0;
  EXPECT_TRUE(fixed.Integer("CODE", code));
  EXPECT_EQ(code, 12);
  const auto occ = TGIS_FileSDTS_ISO8211::parseMultiple(*list, recs[0][2].Data);
  ASSERT_EQ(occ.size(), 2u);
  EXPECT_EQ(occ[1].Text("KEY"), "k2");
  EXPECT_EQ(occ[1].Text("VAL"), "v2");
  EXPECT_EQ(TGIS_FileSDTS_ISO8211::numMultiple(*list, recs[0][2].Data), 2);

  ASSERT_EQ(recs[1].size(), 2u);
  const TGIS_FileSDTS_Occurrence second = TGIS_FileSDTS_ISO8211::parseSingle(*r.FindDDA("ABCD"), recs[1][1].Data);
  EXPECT_TRUE(second.Integer("CODE", code));
  EXPECT_EQ(code, -3);
  const auto last = TGIS_FileSDTS_ISO8211::parseMultiple(*list, recs[2][1].Data);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].Text("VAL"), "last");
}

TEST(ISO8211Reader, RepeatedDirectoryServesLaterRecords) {
  // The first data record's leader says "R": the records after it hold
  // field data only, laid out by its tags and lengths.
  const std::vector<uint8_t> bytes = pyModule("repeat.ddf", std::string(kTwoFields) + R"py(
data = iso.ddr(desc)
data += iso.dr(1, [("ABCD", iso.field(["AAAA", 1], [4, 6]))], ident=b"R")
data += b"2\x1e" + iso.field(["BBBB", 2], [4, 6])
data += b"3\x1e" + iso.field(["CCCC", 3], [4, 6])
)py");
  TGIS_FileSDTS_ISO8211 r("repeat.ddf", bytes);
  std::vector<std::vector<TGIS_FileSDTS_DirEntry>> recs;
  readAll(r, recs);
  ASSERT_EQ(recs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto o = TGIS_FileSDTS_ISO8211::parseSingle(*r.FindDDA("ABCD"), recs[i][1].Data);
    EXPECT_EQ(o.Text("NAME"), std::string(4, char('A' + i)));
  }
}

TEST(ISO8211Reader, RecordLengthZeroEndsReading) {
  // Before the fix a record length of 0 read the same record for ever.
  std::vector<uint8_t> bytes = pyModule("zero.ddf", std::string(kTwoFields) + R"py(
data = iso.module(desc, [[("ABCD", ["AAAA", 1])], [("ABCD", ["BBBB", 2])]])
)py");
  TGIS_FileSDTS_ISO8211 probe("zero.ddf", bytes);
  std::vector<std::vector<TGIS_FileSDTS_DirEntry>> recs;
  readAll(probe, recs);
  ASSERT_EQ(recs.size(), 2u);
  // The second record's leader: its length becomes 00000.
  int64_t ddr = std::stoll(std::string(bytes.begin(), bytes.begin() + 5));
  int64_t first = std::stoll(std::string(bytes.begin() + ddr, bytes.begin() + ddr + 5));
  for (size_t k = 0; k < 5; ++k) bytes[size_t(ddr + first) + k] = '0';
  TGIS_FileSDTS_ISO8211 r("zero.ddf", bytes);
  recs.clear();
  readAll(r, recs);
  EXPECT_EQ(recs.size(), 1u);
}

TEST(ISO8211Reader, DamagedFilesRaiseBadFormat) {
  const std::vector<uint8_t> good = pyModule("good.ddf", std::string(kTwoFields) + R"py(
data = iso.module(desc, [[("ABCD", ["AAAA", 1]), ("LIST", b"k\x1fv\x1e")], [("ABCD", ["BBBB", 2])]])
)py");
  const int64_t ddr = std::stoll(std::string(good.begin(), good.begin() + 5));
  const size_t dr = size_t(ddr);
  auto with = [&](size_t at, const std::string& text) {
    std::vector<uint8_t> b = good;
    for (size_t k = 0; k < text.size(); ++k) b[at + k] = uint8_t(text[k]);
    return b;
  };
  const std::string path = TempDir() + "/damaged.ddf";
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"leader digits garbage", with(0, "00x12")},
      {"DDR longer than the file", with(0, "99999")},
      {"DDR base address beyond its record", with(12, "99999")},
      {"DDR entry map without widths", with(20, "0")},
      {"shorter than a leader", std::vector<uint8_t>(good.begin(), good.begin() + 10)},
      // First DDR directory entry (tag 0000): its position far past the DDR.
      {"DDR field past its record", with(24 + 4 + 5, "90000")},
      {"data record longer than the file", with(dr, "99999")},
      {"data record base address beyond it", with(dr + 12, "99999")},
      // First data record's first entry (0001): its length past the record.
      {"data field past its record", with(dr + 24 + 4, "90000")},
      {"data record cut short", std::vector<uint8_t>(good.begin(), good.end() - 5)},
      {"format controls unbalanced", [&] {
         std::vector<uint8_t> b = good;
         // The LIST description's "(2A)" becomes "((2A".
         const std::string s(b.begin(), b.end());
         const size_t at = s.find("(2A)");
         b[at + 1] = '(';
         b[at + 3] = '(';
         return b;
       }()},
      {"repeated directory, then short data", [&] {
         std::vector<uint8_t> b = good;
         b[dr + 6] = 'R';
         const size_t first = size_t(std::stoll(std::string(b.begin() + long(dr), b.begin() + long(dr) + 5)));
         b.resize(dr + first + 5);
         return b;
       }()},
  };
  for (const auto& c : cases) expectBadFormat(path, c.bytes, c.what);
}
