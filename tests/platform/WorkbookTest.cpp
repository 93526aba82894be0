// The .xls writer and the compound-file reader. Workbooks are read back by
// Debian's xlrd (through /usr/bin/python3) and, where installed, converted
// by LibreOffice.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include "platform/CompoundFile.h"
#include "platform/Workbook.h"

namespace {

// Colours are packed with red in the low byte, so 255 is pure red; xlrd reports colours the other
// way round, as 0xRRGGBB, so this colour reads back as 0xFF0000.
constexpr uint32_t kRed = 255;  // 0x00BBGGRR

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, not an
// error.
std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

bool exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

// Runs a Python script under Debian's interpreter; returns its output.
std::string python(const char* script, const QStringList& args) {
  // A Python failure or timeout is only a non-fatal failure here. The empty string returned then
  // fails JSON parsing in readWithXlrd, which yields no sheets, so the callers' sheet-count
  // assertions stop the test.
  QProcess p;
  QStringList all{"-c", script};
  all += args;
  p.start("/usr/bin/python3", all);
  // The 120 s limit covers the largest workbooks, such as the 3000-row sheet with texts of up to
  // 20000 characters.
  if (!p.waitForFinished(120000)) {
    ADD_FAILURE() << "python did not finish";
    return {};
  }
  if (p.exitCode() != 0) {
    ADD_FAILURE() << "python failed: " << p.readAllStandardError().toStdString();
    return {};
  }
  return p.readAllStandardOutput().toStdString();
}

// Dumps a workbook through xlrd: sheets, cells (type, value, font) and
// column widths. Numbers come as repr() so they compare exactly.
constexpr const char* kXlrdDump = R"PY(
import sys, json
try:
    import xlrd
except ImportError:
    sys.exit("python3-xlrd is missing: run scripts/install-deps.sh")
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
out = []
for sh in b.sheets():
    cells = []
    for r in range(sh.nrows):
        for c in range(sh.ncols):
            cell = sh.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_EMPTY:
                continue
            f = b.font_list[b.xf_list[cell.xf_index].font_index]
            v = repr(cell.value) if cell.ctype == xlrd.XL_CELL_NUMBER else cell.value
            cells.append([r, c, cell.ctype, v, f.bold, f.weight, b.colour_map.get(f.colour_index)])
    widths = {str(k): v.width for k, v in sh.colinfo_map.items()}
    out.append({"name": sh.name, "cells": cells, "widths": widths})
print(json.dumps(out))
)PY";

// One cell as the xlrd script reports it. The type values are xlrd's cell types, and weight is the
// font weight (700 for bold).
struct XlrdCell {
  int type = 0;  // 1 text, 2 number, 6 blank
  std::string text;
  double number = 0;
  bool bold = false;
  int weight = 0;
  std::optional<uint32_t> rgb;  // 0xRRGGBB; none for automatic
};
struct XlrdSheet {
  std::string name;
  // Keyed by (row, column). Only cells that xlrd does not report as empty are present, so count()
  // tells whether a cell was written.
  std::map<std::pair<int, int>, XlrdCell> cells;
  // Column index to width in the units that xlrd's colinfo_map reports.
  std::map<int, int> widths;
};

// Parses the script's JSON. Each cell is [row, col, type, value, bold, weight, colour]. A number
// arrives as its repr() text, so from_chars must consume every character; that gives the exact
// double back, with no rounding through JSON.
std::vector<XlrdSheet> readWithXlrd(const std::string& path) {
  std::string json = python(kXlrdDump, {QString::fromStdString(path)});
  QJsonParseError err;
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &err);
  EXPECT_EQ(err.error, QJsonParseError::NoError) << json.substr(0, 200);
  std::vector<XlrdSheet> sheets;
  for (const QJsonValue& sv : doc.array()) {
    XlrdSheet s;
    QJsonObject o = sv.toObject();
    s.name = o["name"].toString().toStdString();
    for (const QJsonValue& cv : o["cells"].toArray()) {
      QJsonArray a = cv.toArray();
      XlrdCell c;
      c.type = a[2].toInt();
      if (c.type == 2) {
        std::string t = a[3].toString().toStdString();
        auto r = std::from_chars(t.data(), t.data() + t.size(), c.number);
        EXPECT_TRUE(r.ec == std::errc() && r.ptr == t.data() + t.size()) << t;
      } else {
        c.text = a[3].toString().toStdString();
      }
      c.bold = a[4].toInt() != 0;
      c.weight = a[5].toInt();
      // xlrd's colour_map gives an (r, g, b) tuple or None. Automatic colours come back as JSON
      // null and leave rgb empty.
      if (a[6].isArray()) {
        QJsonArray rgb = a[6].toArray();
        c.rgb = uint32_t(rgb[0].toInt()) << 16 | uint32_t(rgb[1].toInt()) << 8 | uint32_t(rgb[2].toInt());
      }
      s.cells[{a[0].toInt(), a[1].toInt()}] = c;
    }
    QJsonObject w = o["widths"].toObject();
    for (auto it = w.begin(); it != w.end(); ++it) s.widths[it.key().toInt()] = it.value().toInt();
    sheets.push_back(std::move(s));
  }
  return sheets;
}

// The workbook the results export writes: the 5 x 5 result grid on sheet
// "backup", header row bold red, empty cells written as empty texts.
Workbook exportLikeWorkbook() {
  // Row 1 mixes a text with numeric texts. SetValue turns "25", "-2" and the logarithm into
  // numbers, and leaves "placa1.jpg" as text.
  const char* grid[5][5] = {
      {"Imagem", "Total", "Diluição", "Log(UFC/g)", ""},
      {"placa1.jpg", "25", "-2", "3.39794000867204", ""},
      {"", "", "", "", ""},
      {"", "", "", "", ""},
      {"", "", "", "", ""},
  };
  Workbook wb;
  Worksheet& sheet = wb.AddSheet("backup");
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 5; ++c) {
      sheet.SetValue(r, c, grid[r][c]);
      // Every header cell is styled, including the empty fifth one, so that cell is still written
      // and reads back as a blank.
      if (r == 0) sheet.SetStyle(r, c, CellStyle{true, kRed});
    }
  }
  // Widths are computed from the written texts and their fonts, so the bold header row counts
  // toward its column's width.
  sheet.AutoFitColumns();
  return wb;
}

std::string tempPath(const QTemporaryDir& dir, const char* name) {
  return dir.filePath(name).toStdString();
}

}  // namespace

TEST(Workbook, ExportWorkbookReadsBackInXlrd) {
  QTemporaryDir dir;
  Workbook wb = exportLikeWorkbook();
  // A second sheet with texts outside Latin-1, a colour outside the
  // default palette and numbers at the edges of what a double holds.
  Worksheet& other = wb.AddSheet("Ωmega ção");
  // Mixes characters from the basic plane with one outside it (the emoji), which needs a surrogate
  // pair in UTF-16.
  other.SetText(0, 0, "Ω → ✓ 😀 日本");
  // 0x123456 in the 0x00BBGGRR layout is R=0x56, G=0x34, B=0x12, so xlrd must report 0x563412.
  other.SetStyle(0, 0, CellStyle{false, 0x123456});
  other.SetText(1, 0, "ação");
  other.SetStyle(1, 0, CellStyle{true, std::nullopt});
  // -0.0 is checked with signbit below because EXPECT_EQ treats it as equal to 0.0. 5e-324 is the
  // smallest subnormal double and 1e308 is near the largest finite one.
  const double numbers[] = {0.1, -0.0, 1e308, 5e-324, 123456789012345.0, -2.5e-10};
  for (int i = 0; i < 6; ++i) other.SetNumber(i, 1, numbers[i]);
  other.SetText(7, 3, "ação");  // a string used twice is stored once
  other.SetColumnWidth(5, 4000);
  const std::string path = tempPath(dir, "placa.xls");
  wb.SaveXls(path);

  std::vector<XlrdSheet> sheets = readWithXlrd(path);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].name, "backup");
  EXPECT_EQ(sheets[1].name, "Ωmega ção");

  const auto& cells = sheets[0].cells;
  const char* header[] = {"Imagem", "Total", "Diluição", "Log(UFC/g)"};
  for (int c = 0; c < 4; ++c) {
    const XlrdCell& h = cells.at({0, c});
    EXPECT_EQ(h.type, 1);
    EXPECT_EQ(h.text, header[c]);
    EXPECT_TRUE(h.bold);
    EXPECT_EQ(h.weight, 700);
    EXPECT_EQ(h.rgb, 0xFF0000u) << c;
  }
  // The empty header cell still carries its style.
  EXPECT_EQ(cells.at({0, 4}).type, 6);
  EXPECT_TRUE(cells.at({0, 4}).bold);
  EXPECT_EQ(cells.at({1, 0}).text, "placa1.jpg");
  EXPECT_FALSE(cells.at({1, 0}).bold);
  EXPECT_FALSE(cells.at({1, 0}).rgb.has_value());
  EXPECT_EQ(cells.at({1, 1}).number, 25.0);
  EXPECT_EQ(cells.at({1, 2}).number, -2.0);
  EXPECT_EQ(cells.at({1, 3}).number, 3.39794000867204);
  // Unstyled empty texts must not appear at all. (1,4) and (4,4) are absent even though
  // exportLikeWorkbook set them.
  EXPECT_EQ(cells.count({1, 4}), 0u);
  EXPECT_EQ(cells.count({4, 4}), 0u);
  // xlrd must see exactly the widths that AutoFitColumns stored in the model.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(sheets[0].widths.at(c), *wb.Sheet(0).ColumnWidth(c)) << c;
  // "Log(UFC/g)" in bold is wider than "placa1.jpg" plain.
  EXPECT_GT(sheets[0].widths.at(3), sheets[0].widths.at(0));

  const auto& more = sheets[1].cells;
  EXPECT_EQ(more.at({0, 0}).text, "Ω → ✓ 😀 日本");
  EXPECT_EQ(more.at({0, 0}).rgb, 0x563412u);
  EXPECT_FALSE(more.at({0, 0}).bold);
  EXPECT_EQ(more.at({1, 0}).text, "ação");
  EXPECT_TRUE(more.at({1, 0}).bold);
  EXPECT_EQ(more.at({7, 3}).text, "ação");
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(more.at({i, 1}).number, numbers[i]) << i;
    EXPECT_EQ(std::signbit(more.at({i, 1}).number), std::signbit(numbers[i])) << i;
  }
  EXPECT_EQ(sheets[1].widths.at(5), 4000);
}

// 3000 rows of distinct texts overflow one SST record. The test walks the raw Workbook stream to
// check the record split and the EXTSST index, then checks every text through xlrd.
TEST(Workbook, LongSheetSplitsSharedStringsIntoContinueRecords) {
  Workbook wb;
  Worksheet& s = wb.AddSheet("contagens");
  std::vector<std::string> expected;
  const int rows = 3000;
  for (int r = 0; r < rows; ++r) {
    s.SetText(r, 0, "amostra-" + std::to_string(r) + "-diluição");
    // r*7 differs for every row, so each column-1 text is unique. Together with the unique
    // column-0 texts this gives the 2*rows distinct strings counted below.
    s.SetText(r, 1, "Ω" + std::to_string(r * 7) + std::string(size_t(r % 40), 'x'));
    s.SetNumber(r, 2, r * 0.1);
  }
  // Long texts that must be split inside their characters, one byte and two
  // bytes a character, and runs of surrogate pairs at every parity.
  std::string latin(20000, 'a'), wide, pairs;
  for (int i = 0; i < 20000; ++i) latin[size_t(i)] = char('a' + i % 26);
  // The euro sign is outside Latin-1, so this text is stored two bytes a character: 18000 bytes
  // that must be split across records.
  for (int i = 0; i < 9000; ++i) wide += "€";
  for (int i = 0; i < 6000; ++i) pairs += "😀";
  s.SetText(rows, 0, latin);
  s.SetText(rows, 1, wide);
  s.SetText(rows + 1, 0, pairs);
  // The leading "a" (and "ab" next) shifts the surrogate pairs by one UTF-16 unit, so a record
  // boundary may fall between the two halves of a pair.
  s.SetText(rows + 1, 1, "a" + pairs);
  // Each emoji takes 4 UTF-8 bytes, so substr(0, 4*5000) keeps exactly 5000 whole emoji.
  s.SetText(rows + 1, 2, "ab" + pairs.substr(0, 4 * 5000));

  QTemporaryDir dir;
  const std::string path = tempPath(dir, "long.xls");
  wb.SaveXls(path);

  // Our own reader finds the stream; its records show SST then CONTINUE,
  // and EXTSST points at the first string of each bucket.
  CompoundFileReader cf = CompoundFileReader::FromFile(path);
  std::vector<uint8_t> biff = cf.ReadStream("Workbook");
  // Reads a little-endian 16-bit value. at() throws on a read past the stream rather than reading
  // outside it.
  auto u16 = [&](size_t at) { return uint16_t(biff.at(at) | biff.at(at + 1) << 8); };
  int continues = 0;
  std::set<size_t> stringRecords;
  size_t extsst = 0;
  for (size_t pos = 0; pos + 4 <= biff.size();) {
    uint16_t type = u16(pos), len = u16(pos + 2);
    // BIFF8 limits a record's data to 8224 bytes, so every SST or CONTINUE piece must stay within
    // it.
    ASSERT_LE(len, 8224);
    // Collects the SST record and each CONTINUE that follows it. The first other record after them
    // must be EXTSST; a CONTINUE before any SST does not count.
    if (type == 0x00FC || (type == 0x003C && !stringRecords.empty())) {
      continues += type == 0x003C;
      stringRecords.insert(pos);
    } else if (!stringRecords.empty()) {
      ASSERT_EQ(type, 0x00FF);
      extsst = pos;
      break;
    }
    pos += 4 + len;
  }
  EXPECT_GT(continues, 10);
  ASSERT_NE(extsst, 0u);
  // EXTSST holds a 2-byte strings-per-bucket count, then one 8-byte entry per bucket. The bucket
  // count is therefore (record length - 2) / 8.
  const size_t dsst = u16(extsst + 4), buckets = (u16(extsst + 2) - 2u) / 8;
  // 2*3000 row texts plus the 5 long ones gives 6005. Buckets must be ceil(6005 / dsst); for
  // example dsst 8 gives 751.
  const size_t uniqueStrings = 2 * rows + 5;
  EXPECT_EQ(buckets, (uniqueStrings + dsst - 1) / dsst);
  for (size_t k = 0; k < buckets; ++k) {
    const size_t entry = extsst + 6 + 8 * k;
    // Each entry is a 4-byte stream offset of the bucket's first string and a 2-byte offset of it
    // within its record. Subtracting the second from the first must land on the start of an SST or
    // CONTINUE record.
    const size_t ib = u16(entry) | size_t(u16(entry + 2)) << 16, cb = u16(entry + 4);
    EXPECT_TRUE(stringRecords.count(ib - cb)) << k;
    const size_t i = k * dsst;  // strings are numbered in order of first use
    const std::pair<int, int> tail[] = {{rows, 0}, {rows, 1}, {rows + 1, 0}, {rows + 1, 1}, {rows + 1, 2}};
    // String i comes from row i/2, column i%2 for the row texts; for example i=7 is row 3, column
    // 1. Past 6000 it indexes the five long texts in the order they were set.
    auto [row, col] = i < 2 * rows ? std::pair<int, int>(int(i / 2), int(i % 2)) : tail[i - 2 * rows];
    std::u16string units;
    ASSERT_TRUE(Utf8ToUtf16(s.Find(row, col)->text, units));
    // A BIFF8 string starts with its length in UTF-16 units. Comparing it against the converted
    // text shows the index points at a string start, not into one.
    EXPECT_EQ(u16(ib), units.size()) << k;
  }

  std::vector<XlrdSheet> sheets = readWithXlrd(path);
  ASSERT_EQ(sheets.size(), 1u);
  const auto& cells = sheets[0].cells;
  for (int r = 0; r < rows; ++r) {
    ASSERT_EQ(cells.at({r, 0}).text, s.Find(r, 0)->text) << r;
    ASSERT_EQ(cells.at({r, 1}).text, s.Find(r, 1)->text) << r;
    ASSERT_EQ(cells.at({r, 2}).number, r * 0.1) << r;
  }
  EXPECT_EQ(cells.at({rows, 0}).text, latin);
  EXPECT_EQ(cells.at({rows, 1}).text, wide);
  EXPECT_EQ(cells.at({rows + 1, 0}).text, pairs);
  EXPECT_EQ(cells.at({rows + 1, 1}).text, "a" + pairs);
  EXPECT_EQ(cells.at({rows + 1, 2}).text, "ab" + pairs.substr(0, 4 * 5000));
}

TEST(Workbook, RandomUnicodeTextsSurviveXlrd) {
  // Texts of random length and script: ASCII, Latin-1, the rest of the
  // basic plane and surrogate pairs, in runs, so that record boundaries fall
  // on every kind of character.
  std::mt19937 rng(2024);
  auto randomText = [&] {
    std::string t;
    // One text in four runs to about 12000 units, long enough to cross record boundaries; the rest
    // are 1 to 40 units.
    size_t length = rng() % 4 == 0 ? rng() % 12000 : 1 + rng() % 40;
    std::u16string units;
    // A run may overshoot length by up to 60 units (30 surrogate pairs). Texts stay far below the
    // 32767 limit either way.
    while (units.size() < length) {
      int kind = int(rng() % 4), run = 1 + int(rng() % 30);
      for (int k = 0; k < run; ++k) {
        switch (kind) {
          case 0: units.push_back(char16_t(0x20 + rng() % 0x5F)); break;
          case 1: units.push_back(char16_t(0xA0 + rng() % 0x60)); break;
          // Stops below 0xD000, so no lone surrogate is ever produced. Surrogates come only as the
          // pairs built in the default case.
          case 2: units.push_back(char16_t(0x100 + rng() % (0xD000 - 0x100))); break;
          default: {
            // Code points 0x10000 to 0x10FFEF, split into high and low surrogates by the standard
            // UTF-16 arithmetic.
            uint32_t cp = 0x10000 + rng() % 0xFFFF0;
            units.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
          }
        }
      }
    }
    return Utf16ToUtf8(units);
  };
  Workbook wb;
  Worksheet& s = wb.AddSheet("aleatório");
  // Spreads the texts over columns 0 to 2 by row, so row r holds one text in column r % 3.
  for (int r = 0; r < 400; ++r) s.SetText(r, r % 3, randomText());
  QTemporaryDir dir;
  const std::string path = tempPath(dir, "random.xls");
  wb.SaveXls(path);
  std::vector<XlrdSheet> sheets = readWithXlrd(path);
  ASSERT_EQ(sheets.size(), 1u);
  for (int r = 0; r < 400; ++r) ASSERT_EQ(sheets[0].cells.at({r, r % 3}).text, s.Find(r, r % 3)->text) << r;
}

TEST(Workbook, FontColoursFillThePaletteThenTakeTheNearest) {
  // Red is in the default palette and keeps its entry; 60 other colours
  // take the 55 entries left, and the last 5 the nearest entry.
  Workbook wb;
  Worksheet& s = wb.AddSheet("cores");
  s.SetText(0, 0, "red");
  s.SetStyle(0, 0, CellStyle{false, kRed});
  std::vector<uint32_t> rgbs;
  for (uint32_t i = 0; i < 60; ++i) {
    // For i=0 this gives 0x010303, and the bgr form below is 0x030301. The colours all differ, so
    // each needs its own palette entry while entries last.
    uint32_t rgb = 0x010203 * (i + 1) + 0x000100;  // none in the default palette
    rgbs.push_back(rgb);
    const uint32_t bgr = (rgb & 0xFF) << 16 | (rgb & 0xFF00) | rgb >> 16;
    s.SetText(int(i) + 1, 0, "c");
    // The high byte is set. The test expects xlrd still to show the plain RGB, so that byte must
    // not change the chosen colour.
    s.SetStyle(int(i) + 1, 0, CellStyle{true, bgr | 0xFF000000u});
  }
  QTemporaryDir dir;
  const std::string path = tempPath(dir, "cores.xls");
  wb.SaveXls(path);
  std::vector<XlrdSheet> sheets = readWithXlrd(path);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].cells.at({0, 0}).rgb, 0xFF0000u);
  std::set<uint32_t> shown;
  for (int i = 0; i < 60; ++i) {
    const XlrdCell& c = sheets[0].cells.at({i + 1, 0});
    ASSERT_TRUE(c.rgb.has_value());
    EXPECT_TRUE(c.bold);
    // Only the first 55 colours get exact entries. Rows 56 to 60 land on a nearest colour, checked
    // only through the count below.
    if (i < 55) {
      EXPECT_EQ(*c.rgb, rgbs[size_t(i)]) << i;
    }
    shown.insert(*c.rgb);
  }
  // There are 55 distinct colours over 60 rows, so each of the last five repeats one of the first
  // 55 rather than red or a new value.
  EXPECT_EQ(shown.size(), 55u);  // the last five share entries with others
}

TEST(Workbook, LibreOfficeConvertsTheExportToCsv) {
  QString office = QStandardPaths::findExecutable("libreoffice");
  // Some installations provide only the soffice launcher.
  if (office.isEmpty()) office = QStandardPaths::findExecutable("soffice");
  if (office.isEmpty()) GTEST_SKIP() << "LibreOffice is not installed";
  QTemporaryDir dir;
  const std::string path = tempPath(dir, "placa.xls");
  exportLikeWorkbook().SaveXls(path);
  QProcess p;
  // The profile inside the temporary folder keeps the conversion apart from any user profile or
  // running LibreOffice instance.
  p.start(office, {"--headless", "-env:UserInstallation=file://" + dir.filePath("profile"), "--convert-to",
                   "csv", "--outdir", dir.path(), QString::fromStdString(path)});
  ASSERT_TRUE(p.waitForFinished(120000));
  QFile csv(dir.filePath("placa.csv"));
  // If the conversion failed, LibreOffice's error output is shown with the failure.
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << p.readAllStandardError().toStdString();
  QStringList lines = QString::fromUtf8(csv.readAll()).split('\n');
  ASSERT_GE(lines.size(), 2);
  // The empty fifth column leaves a trailing comma. trimmed() drops a carriage return if the CSV
  // uses CRLF line ends.
  EXPECT_EQ(lines[0].trimmed(), "Imagem,Total,Diluição,Log(UFC/g),");
  EXPECT_EQ(lines[1].trimmed(), "placa1.jpg,25,-2,3.39794000867204,");
}

TEST(Workbook, ModelRejectsBadNamesAddressesAndTexts) {
  Workbook wb;
  // A workbook with no sheets cannot be serialised.
  EXPECT_THROW(wb.ToBiff(), WorkbookError);
  for (const char* bad : {"", "a:b", "a/b", "a\\b", "a?b", "a*b", "[a]", "'a", "a'",
                          "1234567890123456789012345678901x", "\xC3\x28"}) {
    EXPECT_THROW(wb.AddSheet(bad), std::invalid_argument) << bad;
  }
  Worksheet& s = wb.AddSheet("Diluição");
  // Names are compared without case, including non-ASCII letters: "DILUIÇÃO" clashes with
  // "Diluição".
  EXPECT_THROW(wb.AddSheet("DILUIÇÃO"), std::invalid_argument);
  wb.AddSheet("1234567890123456789012345678901");  // 31 characters
  // Renaming sheet 1 to a case variant of sheet 0's name is refused. Renaming sheet 0 itself is
  // allowed on the next line.
  EXPECT_THROW(wb.RenameSheet(1, "diluição"), std::invalid_argument);
  wb.RenameSheet(0, "diluição");  // a sheet may change the case of its own name
  EXPECT_EQ(wb.Sheet(0).Name(), "diluição");

  // Valid cells are rows 0 to 65535 and columns 0 to 255. Each of these steps one past an edge.
  const std::pair<int, int> outside[] = {{-1, 0}, {0, -1}, {65536, 0}, {0, 256}};
  for (auto [r, c] : outside) {
    EXPECT_THROW(s.SetText(r, c, "x"), std::out_of_range) << r << "," << c;
    EXPECT_THROW(s.SetNumber(r, c, 1), std::out_of_range);
    EXPECT_THROW(s.SetStyle(r, c, CellStyle{true, {}}), std::out_of_range);
    EXPECT_EQ(s.Find(r, c), nullptr);
  }
  // Filling the last possible cell makes the counts one past the largest index: 65536 rows and 256
  // columns.
  s.SetText(65535, 255, "last");
  EXPECT_EQ(s.RowCount(), 65536);
  EXPECT_EQ(s.ColumnCount(), 256);

  // Malformed UTF-8: a bad continuation, an overlong '/', a surrogate, a
  // truncated sequence, a code point past U+10FFFF.
  for (const char* bad : {"\xC3\x28", "\xC0\xAF", "\xED\xA0\x80", "abc\xE2\x82", "\xF4\x90\x80\x80"})
    EXPECT_THROW(s.SetText(0, 0, bad), std::invalid_argument);
  // Checks that no failed SetText left a cell behind. (0,0) was never set before, so any cell
  // there would come from one of them.
  EXPECT_EQ(s.Find(0, 0), nullptr);  // a refused text leaves nothing behind
  // The ASCII 'a' makes bytes and characters equal: 32768 is refused and 32767 is accepted.
  EXPECT_THROW(s.SetText(0, 0, std::string(32768, 'a')), std::invalid_argument);
  s.SetText(0, 0, std::string(32767, 'a'));
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL})
    EXPECT_THROW(s.SetNumber(0, 1, bad), std::invalid_argument);
  // The workbook must still serialise after all the refused calls.
  EXPECT_NO_THROW(wb.ToXls());
}

// SetValue stores a number only when the whole text parses as a finite decimal. Surrounding
// spaces, a decimal comma, hex, infinities, NaN and overflow (1e999) all stay text, and an empty
// text gives an Empty cell.
TEST(Workbook, SetValueTakesWholeDecimalNumbersOnly) {
  struct Case {
    const char* text;
    Worksheet::CellKind kind;
    double number;
  };
  const Case cases[] = {
      {"25", Worksheet::CellKind::Number, 25},
      {"-2", Worksheet::CellKind::Number, -2},
      {"0", Worksheet::CellKind::Number, 0},
      {"3.39794000867204", Worksheet::CellKind::Number, 3.39794000867204},
      {"1e-3", Worksheet::CellKind::Number, 0.001},
      {"", Worksheet::CellKind::Empty, 0},
      {"placa1.jpg", Worksheet::CellKind::Text, 0},
      {"12 ", Worksheet::CellKind::Text, 0},
      {" 12", Worksheet::CellKind::Text, 0},
      {"3,5", Worksheet::CellKind::Text, 0},
      {"-INF", Worksheet::CellKind::Text, 0},
      {"nan", Worksheet::CellKind::Text, 0},
      {"1e999", Worksheet::CellKind::Text, 0},
      {"0x10", Worksheet::CellKind::Text, 0},
  };
  Workbook wb;
  Worksheet& s = wb.AddSheet("s");
  for (const Case& c : cases) {
    // Each case overwrites the same cell, so its kind must change to match the new value every
    // time.
    s.SetValue(0, 0, c.text);
    ASSERT_NE(s.Find(0, 0), nullptr);
    EXPECT_EQ(s.Find(0, 0)->kind, c.kind) << c.text;
    if (c.kind == Worksheet::CellKind::Number) {
      EXPECT_EQ(s.Find(0, 0)->number, c.number) << c.text;
    }
    if (c.kind == Worksheet::CellKind::Text) {
      EXPECT_EQ(s.Find(0, 0)->text, c.text);
    }
  }
}

TEST(Workbook, FailedSavesLeaveTheEarlierFileIntact) {
  QTemporaryDir dir;
  Workbook wb = exportLikeWorkbook();

  // A folder that cannot exist: its parent is a regular file. (Tests may
  // run as root, so permissions cannot stop a write.)
  const std::string plain = tempPath(dir, "plain");
  writeFile(plain, "x");
  try {
    // The parent "plain" is a regular file, so no folder can be made there. The error must name
    // the full target path and mention the folder.
    wb.SaveXls(plain + "/placa.xls");
    ADD_FAILURE() << "no exception";
  } catch (const WorkbookError& e) {
    EXPECT_NE(std::string(e.what()).find(plain + "/placa.xls"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("folder"), std::string::npos) << e.what();
  }

  // The temporary file cannot be created: a folder stands in its way.
  const std::string path = tempPath(dir, "placa.xls");
  writeFile(path, "earlier");
  // The save writes first to path + "~tmp". A directory at that name makes creating it fail before
  // the real file is touched.
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(path + "~tmp")));
  EXPECT_THROW(wb.SaveXls(path), WorkbookError);
  EXPECT_EQ(readFile(path), std::vector<uint8_t>({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
  ASSERT_TRUE(QDir().rmdir(QString::fromStdString(path + "~tmp")));

  // Writing stops half way (a file size limit stands in for a full disk):
  // the earlier file stays and no partial file is left.
  {
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which would end the test process. With the signal
    // ignored, the write fails with an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // The file is at least 4608 bytes: a 512-byte header plus the Workbook stream padded to 4096.
    // A 1000-byte limit therefore stops it part way.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
      wb.SaveXls(path);
    } catch (const WorkbookError& e) {
      threw = true;
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    // The old limit and handler are restored before any check that could end the test, so later
    // tests can write freely.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(threw);
  }
  // "earlier" is 7 bytes, so the original file survived, and the partial temporary file was
  // removed.
  EXPECT_EQ(readFile(path).size(), 7u);
  EXPECT_FALSE(exists(path + "~tmp"));

  // A save that succeeds replaces the file; asked to, it keeps the
  // earlier one under the backup name.
  wb.SaveXls(path, true);
  EXPECT_EQ(readFile(path), wb.ToXls());
  EXPECT_EQ(readFile(tempPath(dir, "placa.~xls")).size(), 7u);
  EXPECT_FALSE(exists(path + "~tmp"));
  // A save without the backup flag leaves the existing backup untouched.
  wb.SaveXls(path);
  EXPECT_EQ(readFile(path), wb.ToXls());
  EXPECT_EQ(readFile(tempPath(dir, "placa.~xls")).size(), 7u);
}

TEST(Workbook, SaveReplacesStaleTemporaryFilesAndKeepsPermissions) {
  QTemporaryDir dir;
  Workbook wb = exportLikeWorkbook();
  const std::string path = tempPath(dir, "placa.xls"), other = tempPath(dir, "other.txt");
  writeFile(path, "earlier");
  // The replacement file must take over these permission bits, not the defaults for a new file.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // A link left at the temporary name is replaced, never written through.
  writeFile(other, "keep");
  // A symlink at the temporary name that points at "other". If the save wrote through it, "other"
  // would lose its 4 bytes.
  ASSERT_EQ(::symlink(other.c_str(), (path + "~tmp").c_str()), 0);
  wb.SaveXls(path);
  EXPECT_EQ(readFile(path), wb.ToXls());
  EXPECT_EQ(readFile(other).size(), 4u);
  EXPECT_FALSE(exists(path + "~tmp"));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // An empty path must fail with WorkbookError rather than write anywhere.
  EXPECT_THROW(wb.SaveXls(""), WorkbookError);
}

TEST(Workbook, BackupNamePutsTildeBeforeTheExtension) {
  // The tilde goes before the last extension of the file name only. Dots in folder names are
  // ignored, and a name without an extension gets ".~".
  const std::pair<const char*, const char*> cases[] = {
      {"placa.xls", "placa.~xls"},
      {"/a.b/placa.xls", "/a.b/placa.~xls"},
      {"/a.b/placa", "/a.b/placa.~"},
      {"placa.xls.xls", "placa.xls.~xls"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(Workbook::BackupName(in), out) << in;
}

TEST(CompoundFile, WorkbookStreamReadsBack) {
  Workbook wb = exportLikeWorkbook();
  std::vector<uint8_t> xls = wb.ToXls();
  std::vector<uint8_t> biff = wb.ToBiff();
  // The BIFF data stays under 4096 bytes, so the stream is padded up to that size, as checked
  // below.
  ASSERT_LT(biff.size(), 4096u);
  EXPECT_EQ(xls.size() % 512, 0u);

  CompoundFileReader cf(xls);
  ASSERT_EQ(cf.Entries().size(), 1u);
  EXPECT_EQ(cf.Entries()[0].path, "Workbook");
  // Streams under the 4096-byte cutoff would go to the mini stream. Padding to 4096 keeps this one
  // in regular sectors.
  EXPECT_EQ(cf.Entries()[0].size, 4096u);  // padded: no mini stream
  std::vector<uint8_t> stream = cf.ReadStream("Workbook");
  ASSERT_EQ(stream.size(), 4096u);
  EXPECT_TRUE(std::equal(biff.begin(), biff.end(), stream.begin()));
  EXPECT_TRUE(std::all_of(stream.begin() + long(biff.size()), stream.end(), [](uint8_t b) { return b == 0; }));
  // BIFF8 workbook globals begin the stream.
  EXPECT_EQ(std::vector<uint8_t>(stream.begin(), stream.begin() + 6),
            std::vector<uint8_t>({0x09, 0x08, 0x10, 0x00, 0x00, 0x06}));
  EXPECT_THROW(cf.ReadStream("Book"), CompoundFileError);
}

TEST(CompoundFile, ManyStreamsAndLargeStreamsUseTreeAndDifat) {
  // Nine streams form a balanced tree; one of 8 MB needs more FAT sectors
  // than the header lists, so DIFAT sectors follow.
  CompoundFileWriter w;
  std::mt19937 rng(7);
  std::map<std::string, std::vector<uint8_t>> streams;
  // Sizes sit around the 4096 cutoff and the 512-byte sector size. The 8 MiB one fills 16384
  // sectors, whose FAT needs 128 sectors of 128 entries, more than the 109 header slots.
  const size_t sizes[] = {0, 10, 4095, 4096, 4097, 70000, 8u << 20, 513, 100000};
  int i = 0;
  for (size_t size : sizes) {
    std::vector<uint8_t> data(size);
    for (auto& b : data) b = uint8_t(rng());
    // Names vary in length, for example i=4 gives "Streamx4", so the directory tree must order
    // names by length and by text.
    std::string name = "Stream" + std::string(size_t(i % 3), 'x') + std::to_string(i);
    ++i;
    streams[name] = data;
    w.AddStream(name, data);
  }
  // Duplicate names are found without case: "STREAM0" clashes with "Stream0".
  EXPECT_THROW(w.AddStream("STREAM0", {}), CompoundFileError);
  EXPECT_THROW(w.AddStream("a/b", {}), CompoundFileError);
  // 32 characters is one past the limit that a 64-byte name field with its terminator allows.
  EXPECT_THROW(w.AddStream(std::string(32, 'n'), {}), CompoundFileError);
  std::vector<uint8_t> file = w.Build();
  // Header offset 72 holds the number of DIFAT sectors, read as little-endian.
  uint32_t difatSectors = uint32_t(file[72] | file[73] << 8 | file[74] << 16 | uint32_t(file[75]) << 24);
  EXPECT_GE(difatSectors, 1u);

  CompoundFileReader cf(file);
  ASSERT_EQ(cf.Entries().size(), streams.size());
  for (const auto& [name, data] : streams) {
    std::vector<uint8_t> got = cf.ReadStream(name);
    ASSERT_GE(got.size(), data.size()) << name;
    // Every stream reads back padded to at least 4096 bytes, including the empty one.
    EXPECT_EQ(got.size(), std::max<size_t>(data.size(), 4096)) << name;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin())) << name;
  }

  // xlrd's own compound-file reader agrees on the large stream.
  QTemporaryDir dir;
  const std::string path = tempPath(dir, "big.cf");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  // Index 6 gets no x's (6 % 3 == 0) and is the 8 MiB stream.
  const std::string big = "Stream6";
  ASSERT_EQ(streams[big].size(), 8u << 20);
  std::string digest = python(R"PY(
import sys, hashlib
from xlrd import compdoc
doc = compdoc.CompDoc(open(sys.argv[1], 'rb').read(), logfile=sys.stderr)
print(hashlib.sha256(doc.get_named_stream(sys.argv[2])).hexdigest())
)PY",
                              {QString::fromStdString(path), QString::fromStdString(big)});
  QByteArray ours = QCryptographicHash::hash(
      QByteArrayView(reinterpret_cast<const char*>(streams[big].data()), qsizetype(streams[big].size())),
      QCryptographicHash::Sha256);
  // The Python output ends with a newline, so only the 64 hex digits are compared.
  EXPECT_EQ(digest.substr(0, 64), ours.toHex().toStdString());
}

namespace {

// Writes little-endian values, as compound files store them.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// A small file as other programs write them: a storage holding a short
// stream kept in the mini stream, beside a regular stream.
// Sectors: 0 directory, 1 mini FAT, 2 mini stream, 3 FAT, 4..11 "Big".
std::vector<uint8_t> fileWithMiniStream() {
  // A 512-byte header and 12 sectors (0 to 11).
  std::vector<uint8_t> f(13 * 512, 0);
  const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(f.data(), sig, 8);
  // Header fields in order: minor version, major version 3, byte-order mark, sector shift 9
  // (512-byte sectors) and mini sector shift 6 (64-byte mini sectors).
  put16(f, 24, 0x3E);
  put16(f, 26, 3);
  put16(f, 28, 0xFFFE);
  put16(f, 30, 9);
  put16(f, 32, 6);
  put32(f, 44, 1);   // one FAT sector
  put32(f, 48, 0);   // directory
  // Mini stream cutoff: streams under 4096 bytes live in the mini stream.
  put32(f, 56, 4096);
  put32(f, 60, 1);   // mini FAT
  put32(f, 64, 1);
  put32(f, 68, 0xFFFFFFFE);
  // Only the first of the 109 header DIFAT slots is used, naming sector 3 as the only FAT sector.
  for (int i = 0; i < 109; ++i) put32(f, 76 + 4 * size_t(i), i == 0 ? 3 : 0xFFFFFFFF);
  // The header takes the first 512 bytes, so sector s starts at (s + 1) * 512.
  auto sec = [](size_t s) { return (s + 1) * 512; };
  // FAT.
  for (size_t i = 0; i < 128; ++i) put32(f, sec(3) + 4 * i, 0xFFFFFFFF);
  // Sectors 0 to 2 are one-sector chains (end-of-chain marks), and sector 3 is marked as a FAT
  // sector.
  put32(f, sec(3) + 0, 0xFFFFFFFE);
  put32(f, sec(3) + 4, 0xFFFFFFFE);
  put32(f, sec(3) + 8, 0xFFFFFFFE);
  put32(f, sec(3) + 12, 0xFFFFFFFD);
  // Sectors 4 to 11 chain in order and end at 11: 8 sectors, 4096 bytes for "BigOne".
  for (uint32_t s = 4; s < 12; ++s) put32(f, sec(3) + 4 * s, s + 1 < 12 ? s + 1 : 0xFFFFFFFE);
  // Mini FAT: the short stream takes mini sectors 0 and 1.
  for (size_t i = 0; i < 128; ++i) put32(f, sec(1) + 4 * i, 0xFFFFFFFF);
  // Mini sector 0 leads to 1, which ends the chain. The two 64-byte mini sectors hold the 100-byte
  // stream.
  put32(f, sec(1) + 0, 1);
  put32(f, sec(1) + 4, 0xFFFFFFFE);
  for (size_t i = 0; i < 100; ++i) f[sec(2) + i] = uint8_t(i * 3);
  for (size_t i = 0; i < 4096; ++i) f[sec(4) + i] = uint8_t(i * 7);
  // Directory.
  auto entry = [&](size_t idx, const char16_t* name, uint8_t type, uint32_t l, uint32_t r, uint32_t child,
                   uint32_t start, uint32_t size) {
    size_t p = sec(0) + idx * 128;
    size_t n = 0;
    for (; name[n]; ++n) put16(f, p + 2 * n, name[n]);
    // The name length is in bytes, including the terminating zero.
    put16(f, p + 64, uint16_t((n + 1) * 2));
    f[p + 66] = type;
    // The node colour is black for every entry.
    f[p + 67] = 1;
    put32(f, p + 68, l);
    put32(f, p + 72, r);
    put32(f, p + 76, child);
    put32(f, p + 116, start);
    put32(f, p + 120, size);
  };
  const uint32_t none = 0xFFFFFFFF;
  // The root's start and size locate the mini stream: sector 2, 128 bytes. Its child is entry 1.
  entry(0, u"Root Entry", 5, none, none, 1, 2, 128);
  // Storage "Sub" has "Small" as its child and "BigOne" as its right sibling, so "BigOne" is at
  // the top level.
  entry(1, u"Sub", 1, none, 3, 2, 0, 0);
  entry(2, u"Small", 2, none, none, none, 0, 100);
  entry(3, u"BigOne", 2, none, none, none, 4, 4096);
  return f;
}

}  // namespace

TEST(CompoundFile, ReadsStoragesAndMiniStreams) {
  CompoundFileReader cf(fileWithMiniStream());
  // The root entry is not listed, so three entries remain, and the storage "Sub" comes first.
  ASSERT_EQ(cf.Entries().size(), 3u);
  EXPECT_EQ(cf.Entries()[0].path, "Sub");
  EXPECT_TRUE(cf.Entries()[0].storage);
  EXPECT_TRUE(cf.HasStream("Sub/Small"));
  EXPECT_TRUE(cf.HasStream("BigOne"));
  // A storage is not a stream, so HasStream is false for it.
  EXPECT_FALSE(cf.HasStream("Sub"));
  std::vector<uint8_t> small = cf.ReadStream("Sub/Small");
  ASSERT_EQ(small.size(), 100u);
  for (size_t i = 0; i < 100; ++i) ASSERT_EQ(small[i], uint8_t(i * 3));
  std::vector<uint8_t> big = cf.ReadStream("BigOne");
  ASSERT_EQ(big.size(), 4096u);
  for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(big[i], uint8_t(i * 7));
}

TEST(CompoundFile, MalformedFilesGiveClearErrors) {
  const std::vector<uint8_t> good = fileWithMiniStream();
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
    bool atOpen;  // fails on opening, else on reading the streams
  };
  // Offsets of sectors 0, 3 and 1 in the file: the directory, the FAT and the mini FAT.
  const size_t dir = 512, fat = 4 * 512, miniFat = 2 * 512;
  // Each case spoils one field of the good file. For example, "entry loops" gives entry 3 a left
  // link back to entry 1, whose right link already points to entry 3.
  const Case cases[] = {
      {"empty", [](auto& f) { f.clear(); }, true},
      {"short", [](auto& f) { f.resize(300); }, true},
      {"signature", [](auto& f) { f[0] = 0; }, true},
      {"byte order", [](auto& f) { f[28] = 0; }, true},
      {"sector size", [](auto& f) { f[30] = 20; }, true},
      {"FAT count past the file", [](auto& f) { put32(f, 44, 1000000); }, true},
      {"FAT sector past the file", [](auto& f) { put32(f, 76, 5000); }, true},
      {"DIFAT missing", [](auto& f) { put32(f, 44, 110); }, true},
      {"directory past the file", [](auto& f) { put32(f, 48, 99); }, true},
      {"directory loops", [&](auto& f) { put32(f, fat, 0); }, true},
      {"no root", [&](auto& f) { f[dir + 66] = 2; }, true},
      {"entry past the directory", [&](auto& f) { put32(f, dir + 128 + 72, 40); }, true},
      {"entry loops", [&](auto& f) { put32(f, dir + 3 * 128 + 68, 1); }, true},
      {"bad name length", [&](auto& f) { put16(f, dir + 128 + 64, 90); }, true},
      {"mini stream longer than its chain", [&](auto& f) { put32(f, dir + 120, 1u << 30); }, true},
      {"stream chain loops", [&](auto& f) { put32(f, fat + 4 * 7, 5); }, false},
      {"stream longer than its chain", [&](auto& f) { put32(f, dir + 3 * 128 + 120, 5000); }, false},
      {"mini chain past the mini stream", [&](auto& f) { put32(f, miniFat, 9); }, false},
      {"cut in the stream", [](auto& f) { f.resize(8 * 512); }, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> f = good;
    c.spoil(f);
    if (c.atOpen) {
      EXPECT_THROW(CompoundFileReader{f}, CompoundFileError) << c.what;
      continue;
    }
    CompoundFileReader cf(f);
    EXPECT_THROW(
        {
          for (const auto& e : cf.Entries())
            if (!e.storage) cf.ReadStream(e.path);
        },
        CompoundFileError)
        << c.what;
  }

  // Random damage anywhere: a clear error or a result, never a crash.
  std::mt19937 rng(11);
  const std::vector<uint8_t> xls = exportLikeWorkbook().ToXls();
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> f = round % 2 ? xls : good;
    // Four random bytes are overwritten each round, alternating between the handmade file and a
    // real export. Only CompoundFileError is caught, so any other exception fails the test.
    for (int k = 0; k < 4; ++k) f[rng() % f.size()] = uint8_t(rng());
    try {
      CompoundFileReader cf(f);
      for (const auto& e : cf.Entries())
        if (!e.storage) cf.ReadStream(e.path);
    } catch (const CompoundFileError&) {
    }
  }
}
