// dBASE table: structure with duplicate names, lazy values of every type,
// the writing rules of numbers, floats, texts and dates, and bad headers.
#include <gtest/gtest.h>

#include <cstring>
#include <fmt/format.h>
#include <functional>

#include "../ExchangeTestSupport.h"
#include "engine/formats/exchange/shapefile/GisFileDBF.h"

using namespace exchange_test;

namespace {

// One field descriptor for MakeTable: the name is cut to 11 bytes, and width and decimals each go
// into a single byte, so a value above 255 wraps.
struct Column {
  std::string name;
  char letter;
  int width;
  int decimals;
};

// A table made byte by byte: descriptors, then rows of raw texts.
std::string MakeTable(const std::string& file, const std::vector<Column>& cols,
                      const std::vector<std::vector<std::string>>& rows) {
  // A zero-filled 32-byte table header, with first byte 3; the record count and both lengths are
  // patched in only after the rows are laid out.
  std::vector<uint8_t> b(32, 0);
  b[0] = 3;
  // Starts at 1 for the flag byte that opens each row (the ' ' pushed below). Two columns of width
  // 4 give 1+4+4 = 9.
  int recordLength = 1;
  for (const Column& c : cols) {
    std::vector<uint8_t> d(32, 0);
    // A name shorter than 11 bytes stays zero-padded, because the descriptor starts zero-filled.
    std::memcpy(d.data(), c.name.data(), std::min<size_t>(c.name.size(), 11));
    d[11] = uint8_t(c.letter);
    d[16] = uint8_t(c.width);
    d[17] = uint8_t(c.decimals);
    b.insert(b.end(), d.begin(), d.end());
    recordLength += c.width;
  }
  // 0x0D ends the descriptor array, and the header length counts it. Two columns give 32+2*32+1 =
  // 97.
  b.push_back(0x0D);
  const int headerLength = int(b.size());
  for (const auto& row : rows) {
    b.push_back(' ');
    for (size_t i = 0; i < cols.size(); ++i) {
      // Missing cells become blanks, and resize cuts longer texts and space-pads shorter ones, so
      // every row is exactly recordLength bytes.
      std::string t = i < row.size() ? row[i] : "";
      t.resize(size_t(cols[i].width), ' ');
      b.insert(b.end(), t.begin(), t.end());
    }
  }
  // End-of-file marker after the last row, which the written files are also checked to end with.
  b.push_back(0x1A);
  // The record count is stored little-endian at offset 4; the header and record lengths follow as
  // 16-bit little-endian values at 8 and 10.
  PutLE(b, 4, int32_t(rows.size()));
  b[8] = uint8_t(headerLength & 0xFF);
  b[9] = uint8_t(headerLength >> 8);
  b[10] = uint8_t(recordLength & 0xFF);
  b[11] = uint8_t(recordLength >> 8);
  // Tests that reuse a file name overwrite the earlier file.
  const std::string path = TempDir() + "/" + file;
  WriteBytes(path, b);
  return path;
}

// Renders a Date as unpadded "y-m-d", e.g. "2024-2-29". A Null date and a value of another type
// give different texts, so a bad date that was misread as something else cannot pass as "null".
std::string DateText(const TGIS_Variant& v) {
  if (v.VarType() != TGIS_VariantType::Date) return v.IsNull() ? "null" : "not a date";
  int32_t y, m, d;
  GisDbfDecodeDate(v.AsDouble(), y, m, d);
  return std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d);
}

}  // namespace

// Seven columns, one per type and width, with one row of good values, one of empty or placeholder
// values, and two of malformed texts.
TEST(DbfFile, ReadsEveryTypeLazily) {
  const std::string path = MakeTable(
      "values.dbf",
      {{"TXT", 'C', 10, 0}, {"INT", 'N', 5, 0}, {"BIG", 'N', 12, 0}, {"REAL", 'N', 10, 3},
       {"FLT", 'F', 20, 5}, {"OK", 'L', 1, 0}, {"DAY", 'D', 8, 0}},
      {{"caf\xE9", "   42", "123456789012", "  -3.250", "1.2500000000000E+150", "T", "20240229"},
       {"", "*****", "", "", "", "?", "        "},
       {"x", "  abc", "1", "1e2", "-2.500000000000E-120", "n", "20241345"},
       {"y", "", "", "", "not a num", "Y", "2023022x"}});
  TGIS_DbfFieldList fields;
  // false opens the table for reading; the constructor fills fields from the descriptors.
  TGIS_FileDBF dbf(path, &fields, false);
  ASSERT_EQ(fields.FieldCount(), 7);
  EXPECT_EQ(dbf.getRecordCount(), 4);

  // Row 1: every type.
  EXPECT_EQ(dbf.GetField(1, "TXT", 0).AsString(), "caf\xC3\xA9");  // CP1252 to UTF-8
  // The lowercase "int" finds INT. The width-5 column reads as Integer, while the width-12 column
  // below reads as Int64, because 123456789012 does not fit 32 bits.
  EXPECT_EQ(dbf.GetField(1, "int", 0).VarType(), TGIS_VariantType::Integer);
  EXPECT_EQ(dbf.GetField(1, "INT", 0).AsInteger(), 42);
  EXPECT_EQ(dbf.GetField(1, "BIG", 0).VarType(), TGIS_VariantType::Int64);
  EXPECT_EQ(dbf.GetField(1, "BIG", 0).AsInt64(), 123456789012);
  EXPECT_DOUBLE_EQ(dbf.GetField(1, "REAL", 0).AsDouble(), -3.25);
  EXPECT_DOUBLE_EQ(dbf.GetField(1, "FLT", 0).AsDouble(), 1.25e150);
  EXPECT_EQ(dbf.GetField(1, "OK", 0).AsBoolean(), true);
  EXPECT_EQ(DateText(dbf.GetField(1, "DAY", 0)), "2024-2-29");

  // Row 2: empty values are Null; "*****" is Null; "?" is Null.
  for (const char* f : {"INT", "BIG", "REAL", "FLT", "OK", "DAY"})
    EXPECT_TRUE(dbf.GetField(2, f, 0).IsNull()) << f;
  // An empty text stays an empty string rather than Null, unlike every other type in the row.
  EXPECT_EQ(dbf.GetField(2, "TXT", 0).AsString(), "");

  // Row 3: an integer text that is no number is 0; a bad date is Null, not
  // some other date; a three-digit exponent keeps its value.
  EXPECT_EQ(dbf.GetField(3, "INT", 0).AsInteger(), 0);
  // The N column parses an exponent, so "1e2" gives 100.
  EXPECT_DOUBLE_EQ(dbf.GetField(3, "REAL", 0).AsDouble(), 100.0);
  EXPECT_DOUBLE_EQ(dbf.GetField(3, "FLT", 0).AsDouble(), -2.5e-120);
  // "n" reads as false, where row 1's "T" read as true.
  EXPECT_EQ(dbf.GetField(3, "OK", 0).AsBoolean(), false);
  // "20241345" has month 13. Row 4's "2023022x" has a non-digit; both give Null.
  EXPECT_EQ(DateText(dbf.GetField(3, "DAY", 0)), "null");
  EXPECT_EQ(DateText(dbf.GetField(4, "DAY", 0)), "null");

  // A float text that is no number fails the read, naming the field; the
  // table stays usable.
  const std::string err = ErrorOf([&] { dbf.GetField(4, "FLT", 0); });
  EXPECT_NE(err.find("0051"), std::string::npos) << err;
  EXPECT_NE(err.find("FLT"), std::string::npos) << err;
  // An empty name with index 0 selects by position and reads TXT of row 4, the same row whose FLT
  // read just failed.
  EXPECT_EQ(dbf.GetField(4, "", 0).AsString(), "y");

  // Records outside the table and unknown fields are Unassigned.
  EXPECT_TRUE(dbf.GetField(0, "TXT", 0).IsEmpty());
  EXPECT_TRUE(dbf.GetField(5, "TXT", 0).IsEmpty());
  EXPECT_TRUE(dbf.GetField(1, "NOPE", 0).IsEmpty());
  // Index 99 is past the seven fields.
  EXPECT_TRUE(dbf.GetField(1, "", 99).IsEmpty());
}

TEST(DbfFile, DuplicateNamesKeepTheirFields) {
  // AREA, AREA01 ... AREAFF and one more AREA: the last one finds no free
  // name but keeps its place, so the field after it still reads its own bytes.
  std::vector<Column> cols;
  std::vector<std::string> row;
  // Each AREA column holds its own index as up to three digits, so a renamed column such as AREA0A
  // can only read 10 if it kept its own bytes.
  for (int i = 0; i < 257; ++i) {
    cols.push_back({"AREA", 'N', 3, 0});
    row.push_back(std::to_string(i % 1000));
  }
  cols.push_back({"POPULATION1", 'C', 4, 0});
  row.push_back("last");
  cols.push_back({"POPULATION1", 'C', 4, 0});
  row.push_back("dup");
  const std::string path = MakeTable("dups.dbf", cols, {row});
  TGIS_DbfFieldList fields;
  TGIS_FileDBF dbf(path, &fields, false);
  // All 259 descriptors are kept; none are dropped.
  ASSERT_EQ(fields.FieldCount(), 259);
  EXPECT_EQ(fields.FieldInfo(0).Name, "AREA");
  EXPECT_EQ(fields.FieldInfo(1).Name, "AREA01");
  EXPECT_EQ(fields.FieldInfo(2).Name, "AREA02");
  // The suffix is two hex digits, so the tenth duplicate gets 0A.
  EXPECT_EQ(fields.FieldInfo(10).Name, "AREA0A");
  EXPECT_EQ(fields.FieldInfo(255).Name, "AREAFF");
  // After FF no suffix is left, so index 256 is marked Deleted but still counted and still
  // occupies its bytes.
  EXPECT_TRUE(fields.FieldInfo(256).Deleted);
  // The 11-character duplicate is cut to 9 before its suffix, which keeps it within 11; the first
  // POPULATION1 keeps its name unchanged.
  EXPECT_EQ(fields.FieldInfo(258).Name, "POPULATIO01");
  EXPECT_EQ(dbf.GetField(1, "AREA0A", 0).AsInteger(), 10);
  EXPECT_EQ(dbf.GetField(1, "POPULATION1", 0).AsString(), "last");
  EXPECT_EQ(dbf.GetField(1, "POPULATIO01", 0).AsString(), "dup");
}

TEST(DbfFile, NumberAndFloatTexts) {
  struct Case {
    TGIS_Variant value;
    int width, decimals;
    const char* text;
  };
  // Each case gives a value, width and decimals, and the exact text FormatNumber must produce.
  // 123456.789 does not fit width 5 and becomes the widest value that fits, 99.99; -123456 becomes
  // -9.99; 3.14159 rounds to 3.142; Null gives blanks; text that is not a number gives 0.
  const Case numbers[] = {
      {TGIS_Variant(123456.789), 5, 2, "99.99"},
      {TGIS_Variant(int32_t(-123456)), 5, 2, "-9.99"},
      {TGIS_Variant(int32_t(42)), 10, 0, "        42"},
      {TGIS_Variant(int64_t(-1234567890123)), 15, 0, " -1234567890123"},
      {TGIS_Variant(3.14159), 8, 3, "   3.142"},
      {TGIS_Variant::Null(), 4, 0, "    "},
      {TGIS_Variant("not a number"), 4, 0, "   0"},
  };
  for (const Case& c : numbers)
    EXPECT_EQ(TGIS_FileDBF::FormatNumber(c.value, c.width, c.decimals), c.text) << c.text;

  // A float text is always 20 characters. A minus sign costs one mantissa digit (1.5 has 14
  // decimals, -1.5 has 13), and so does a three-digit exponent.
  const std::pair<double, const char*> floats[] = {
      {1.5, "1.50000000000000E+00"},
      {-1.5, "-1.5000000000000E+00"},
      {0.0, "0.00000000000000E+00"},
      // Three exponent digits keep their value; the mantissa gives up a digit.
      {-2.5e-120, "-2.500000000000E-120"},
      {1e150, "1.0000000000000E+150"},
      {1.25e-300, "1.2500000000000E-300"},
  };
  for (const auto& [v, text] : floats) {
    const std::string t = TGIS_FileDBF::FormatFloat(TGIS_Variant(v));
    EXPECT_EQ(t, text);
    EXPECT_EQ(t.size(), 20u);
  }
  EXPECT_EQ(TGIS_FileDBF::FormatFloat(TGIS_Variant::Null()), std::string(20, ' '));
}

TEST(DbfFile, WritesAndReadsBack) {
  const std::string path = TempDir() + "/written.dbf";
  TGIS_DbfFieldList out;
  // Sets the name, the sizes and their New counterparts alike, then appends the field as written.
  auto add = [&](const char* name, TGIS_FieldType t, int w, int d) {
    TGIS_DbfFieldInfo f;
    f.Name = f.NewName = f.ExportName = name;
    f.FieldType = t;
    f.Width = f.NewWidth = w;
    f.Decimal = f.NewDecimal = d;
    out.AddFieldInternal(f);
  };
  // 300 is over the 254 that the field is clamped to below.
  add("name", gisFieldTypeString, 300, 0);
  add("n", gisFieldTypeNumber, 30, 25);
  add("f", gisFieldTypeFloat, 3, 0);
  add("b", gisFieldTypeBoolean, 9, 0);
  add("d", gisFieldTypeDate, 3, 0);
  double day;
  // Returns whether the date is valid and stores its day number in day.
  ASSERT_TRUE(GisDbfEncodeDate(2024, 2, 29, day));
  const std::vector<std::vector<TGIS_Variant>> rows = {
      {TGIS_Variant("Zürich €"), TGIS_Variant(1.5), TGIS_Variant(-2.5e-120), TGIS_Variant(true),
       TGIS_Variant::Date(day)},
      {TGIS_Variant::Null(), TGIS_Variant::Null(), TGIS_Variant::Null(), TGIS_Variant::Null(),
       TGIS_Variant::Null()}};
  {
    // true creates the file. The braces end dbf's life before the file is read back. WriteHeader
    // runs before the structure and again after the rows, to store the final count.
    TGIS_FileDBF dbf(path, &out, true);
    dbf.WriteHeader();
    dbf.WriteStructure();
    // AddRecord pulls the value for each field index from the callback.
    for (const auto& r : rows) dbf.AddRecord([&](int32_t i) { return r[size_t(i)]; });
    dbf.WriteHeader();
  }
  // Clamped widths are stored back into the field list; a number keeps its
  // declared width and decimals.
  EXPECT_EQ(out.FieldInfo(0).NewWidth, 254);
  EXPECT_EQ(out.FieldInfo(1).NewWidth, 30);
  EXPECT_EQ(out.FieldInfo(1).NewDecimal, 25);
  // A float column of width 3 is set to 20, the fixed float text length.
  EXPECT_EQ(out.FieldInfo(2).NewWidth, 20);
  const std::vector<uint8_t> bytes = ReadBytes(path);
  EXPECT_EQ(bytes.back(), 0x1A);
  // The first descriptor starts at 32 and its type letter is at offset 11 within it.
  EXPECT_EQ(bytes[32 + 11], 'C');

  TGIS_DbfFieldList in;
  TGIS_FileDBF back(path, &in, false);
  ASSERT_EQ(in.FieldCount(), 5);
  // Field names come back uppercase.
  EXPECT_EQ(in.FieldInfo(0).Name, "NAME");
  EXPECT_EQ(back.getRecordCount(), 2);
  EXPECT_EQ(back.GetField(1, "NAME", 0).AsString(), "Zürich €");
  EXPECT_DOUBLE_EQ(back.GetField(1, "N", 0).AsDouble(), 1.5);
  EXPECT_DOUBLE_EQ(back.GetField(1, "F", 0).AsDouble(), -2.5e-120);
  EXPECT_TRUE(back.GetField(1, "B", 0).AsBoolean());
  EXPECT_EQ(DateText(back.GetField(1, "D", 0)), "2024-2-29");
  for (const char* f : {"N", "F", "B", "D"}) EXPECT_TRUE(back.GetField(2, f, 0).IsNull()) << f;
}

// A number or text longer than its column widens the column, the records
// written before it included, instead of losing digits: to the longest
// value, up to 254 bytes. Only a number that needs more than that is
// written in its shortest form.
TEST(DbfFile, ColumnsWidenRatherThanLoseDigits) {
  struct Case {
    const char* what;
    TGIS_FieldType type;
    int width, decimals;
    std::vector<TGIS_Variant> values;
    // Expected values as read back: text, integer digits, "%g"-style doubles, or "null".
    std::vector<std::string> back;  // as read back
    // Width the V column must have after all records are written.
    int widthAfter;
  };
  // -100291.43213 at 2 decimals needs 10 characters, and 9007199254740993 needs 16. -2.5e300 needs
  // more than 254, so that column stays at 10 and the value is written shortest. The texts widen
  // to the longest, 8.
  const Case cases[] = {
      {"reals", gisFieldTypeNumber, 4, 2,
       {TGIS_Variant(1.5), TGIS_Variant(-100291.43213), TGIS_Variant::Null(), TGIS_Variant(7.0)},
       {"1.5", "-100291.43", "null", "7"}, 10},
      {"integers", gisFieldTypeNumber, 2, 0,
       {TGIS_Variant(int32_t(12)), TGIS_Variant(int64_t(9007199254740993LL)), TGIS_Variant(int64_t(-5))},
       {"12", "9007199254740993", "-5"}, 16},
      {"declared wide", gisFieldTypeNumber, 24, 15, {TGIS_Variant(-100291.43213)}, {"-100291.43213"}, 24},
      {"beyond any column", gisFieldTypeNumber, 10, 2, {TGIS_Variant(1.5), TGIS_Variant(-2.5e300)},
       {"1.5", "-2.5e+300"}, 10},
      {"texts", gisFieldTypeString, 3, 0, {TGIS_Variant("ab"), TGIS_Variant("abcdefgh"), TGIS_Variant("x")},
       {"ab", "abcdefgh", "x"}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case reuses and overwrites the same file.
    const std::string path = TempDir() + "/widened.dbf";
    TGIS_DbfFieldList out;
    // V sits between two 6-wide text columns, so if widening V shifted bytes wrongly, BEFORE or
    // AFTER would read garbage.
    for (const char* name : {"BEFORE", "V", "AFTER"}) {
      TGIS_DbfFieldInfo f;
      f.Name = f.NewName = f.ExportName = name;
      const bool v = std::string(name) == "V";
      f.FieldType = v ? c.type : gisFieldTypeString;
      f.Width = f.NewWidth = v ? c.width : 6;
      f.Decimal = f.NewDecimal = v ? c.decimals : 0;
      out.AddFieldInternal(f);
    }
    {
      TGIS_FileDBF dbf(path, &out, true);
      dbf.WriteHeader();
      dbf.WriteStructure();
      for (size_t r = 0; r < c.values.size(); ++r)
        dbf.AddRecord([&](int32_t i) {
          // Neighbour cells read b0, a0, b1, a1 and so on, so each row's neighbours are distinct.
          return i == 1 ? c.values[r] : TGIS_Variant(fmt::format("{}{}", i == 0 ? "b" : "a", r));
        });
      dbf.WriteHeader();
    }
    EXPECT_EQ(out.FieldInfo(1).NewWidth, c.widthAfter);
    TGIS_DbfFieldList in;
    TGIS_FileDBF back(path, &in, false);
    EXPECT_EQ(in.FieldInfo(1).Width, c.widthAfter);
    // Widening changes only the width; the decimals stay as declared.
    EXPECT_EQ(in.FieldInfo(1).Decimal, c.decimals);
    ASSERT_EQ(back.getRecordCount(), int32_t(c.values.size()));
    for (size_t r = 0; r < c.values.size(); ++r) {
      const TGIS_Variant v = back.GetField(int32_t(r + 1), "V", 0);
      std::string got = v.IsNull() ? "null" : v.IsString() ? v.AsString() : fmt::format("{}", v.AsDouble());
      // Ordinals are compared through Int64, so 9007199254740993, which a double would round, is
      // checked exactly.
      if (v.IsOrdinal()) got = std::to_string(v.AsInt64());
      EXPECT_EQ(got, c.back[r]) << "record " << r + 1;
      // The columns beside it keep their places.
      EXPECT_EQ(back.GetField(int32_t(r + 1), "BEFORE", 0).AsString(), fmt::format("b{}", r));
      EXPECT_EQ(back.GetField(int32_t(r + 1), "AFTER", 0).AsString(), fmt::format("a{}", r));
    }
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // The file size must equal the header plus the record count times the widened record length,
    // plus the end marker.
    EXPECT_EQ(bytes.size(), size_t(back.getHeaderLength() + back.getRecordCount() * back.getRecordLength() + 1));
    EXPECT_EQ(bytes.back(), 0x1A);
  }
}

TEST(DbfFile, NoFieldsWritesDummy) {
  const std::string path = TempDir() + "/dummy.dbf";
  TGIS_DbfFieldList none;
  {
    // With no fields at all, the writer still has to emit a valid table.
    TGIS_FileDBF dbf(path, &none, true);
    dbf.WriteHeader();
    dbf.WriteStructure();
    // No callback is passed, since no field needs a value.
    dbf.AddRecord(nullptr);
    dbf.WriteHeader();
  }
  TGIS_DbfFieldList in;
  TGIS_FileDBF back(path, &in, false);
  ASSERT_EQ(in.FieldCount(), 1);
  // The table comes back with one Deleted field, _DUMMY. Its record length of 2 is the flag byte
  // plus one data byte.
  EXPECT_EQ(in.FieldInfo(0).Name, "_DUMMY");
  EXPECT_TRUE(in.FieldInfo(0).Deleted);
  EXPECT_EQ(back.getRecordLength(), 2);
}

TEST(DbfFile, BadHeadersRaiseErrors) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
    const char* code;
  };
  // Each case spoils one part of a valid header and names the error code that opening must raise.
  // 0xFF 0x7F claims a header of 32767 bytes; a width of 200 exceeds the 9-byte record; the
  // 40-byte cut leaves no 0x0D terminator.
  const Case cases[] = {
      {"header length 0", [](auto& b) { b[8] = 0; b[9] = 0; }, "0034"},
      {"header length past the file", [](auto& b) { b[8] = 0xFF; b[9] = 0x7F; }, "0034"},
      {"record length 0", [](auto& b) { b[10] = 0; b[11] = 0; }, "0034"},
      {"fields wider than the record", [](auto& b) { b[32 + 16] = 200; }, "0034"},
      {"negative record count", [](auto& b) { PutLE(b, 4, -5); }, "0034"},
      {"memo field", [](auto& b) { b[32 + 11] = 'M'; }, "0011"},
      {"file shorter than a header", [](auto& b) { b.resize(20); }, "0034"},
      {"no terminator, header cut", [](auto& b) { b.resize(40); b[8] = 40; }, "0034"},
  };
  // Header 32+64+1 = 97 bytes, record length 1+4+4 = 9, one row.
  const std::string good = MakeTable("good.dbf", {{"A", 'C', 4, 0}, {"B", 'N', 4, 0}}, {{"x", "1"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = ReadBytes(good);
    c.spoil(b);
    const std::string path = TempDir() + "/bad.dbf";
    WriteBytes(path, b);
    TGIS_DbfFieldList fields;
    // Opening alone must raise the error, before any field is read.
    const std::string err = ErrorOf([&] { TGIS_FileDBF dbf(path, &fields, false); });
    EXPECT_NE(err.find(c.code), std::string::npos) << err;
  }
  // A record count beyond the file: the table is refused when it opens,
  // with the bad-format error naming it, instead of its missing rows
  // reading as nulls or as other bytes.
  std::vector<uint8_t> b = ReadBytes(good);
  // Claims 1000 records in a file that holds one.
  PutLE(b, 4, 1000);
  const std::string path = TempDir() + "/long.dbf";
  WriteBytes(path, b);
  TGIS_DbfFieldList fields;
  const std::string err = ErrorOf([&] { TGIS_FileDBF dbf(path, &fields, false); });
  EXPECT_NE(err.find("0034"), std::string::npos) << err;
  EXPECT_NE(err.find("long.dbf"), std::string::npos) << err;
}
