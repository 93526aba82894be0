// MapInfo ".tab" headers and ".id" indexes.
#include "engine/raster/GisFileTAB.h"

#include <climits>
#include <cmath>

#include "engine/core/GisDefs.h"
#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/core/GisTokenizer.h"
#include "engine/raster/GisLayerPixel.h"
#include "platform/Limits.h"

namespace {

// A table header is a short text; anything larger is refused as a file.
// The system's code page: texts are UTF-8.
constexpr int32_t SystemCodePage = 65001;

// Compares the line's first key.size() characters with key through GisSameText; a line shorter
// than the key never matches.
bool startsWith(const std::string& line, std::string_view key) {
  return line.size() >= key.size() && GisSameText(std::string_view(line).substr(0, key.size()), key);
}

// Splits at any of the separators; with quotes, text in double quotes is
// one token and the quotes go.
std::vector<std::string> split(const std::string& s, std::string_view seps, bool quotes) {
  // Example: split("File \"a b.dat\"", " \t", true) gives "File" and "a b.dat", because the blank
  // inside the quotes stays in the token.
  std::vector<std::string> out;
  std::string cur;
  bool inQuote = false, have = false;
  for (char c : s) {
    // A quote marks a token as present even with nothing inside it, so "" yields one empty token.
    if (quotes && c == '"') {
      inQuote = !inQuote;
      have = true;
      continue;
    }
    // A separator outside quotes ends the current token, and a run of separators yields no empty
    // tokens because have is then false.
    if (!inQuote && seps.find(c) != std::string_view::npos) {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
      continue;
    }
    cur += c;
    have = true;
  }
  if (have) out.push_back(cur);
  return out;
}

}  // namespace

// Nothing is read here; Prerecognize reads the file later, and the code page stays UTF-8 until a
// Type line names a Windows Latin set.
TGIS_FileTAB::TGIS_FileTAB(const std::string& path, int32_t) : path_(path) {
  codePage_ = SystemCodePage;
}

// With the text stored, Prerecognize parses it instead of reading path.
TGIS_FileTAB::TGIS_FileTAB(const std::string& path, std::string text)
    : path_(path), text_(std::move(text)) {
  codePage_ = SystemCodePage;
}

int32_t TGIS_FileTAB::Prerecognize() {
  std::string text;
  // Otherwise the whole file is read, up to the layer-header byte limit.
  if (text_) text = *text_;
  else GisReadWholeFile(path_, cc::limits::MaxLayerHeaderBytes, text);
  std::vector<std::string> lines;
  {
    // The condition pos <= size makes a text ending in '\n' yield a trailing empty line, which the
    // pop below drops. For example, "a\nb\n" gives "a", "b", "" and then "a", "b".
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t lf = text.find('\n', pos);
      if (lf == std::string::npos) lf = text.size();
      lines.push_back(GisTrimBlanks(text.substr(pos, lf - pos)));
      pos = lf + 1;
    }
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
  }
  // readFields uses this flag to tell a cut last definition from a complete one.
  lastUnterminated_ = !text.empty() && text.back() != '\n';
  // Resets the parse state so a repeated call starts fresh; a table with no Type line counts as
  // native (1).
  tableType_ = 1;
  lineCount_ = 0;
  fieldsCounted_ = false;
  definition_.clear();
  // With no "Definition Table" line, at stays 0 and the main loop scans from the first line.
  size_t at = 0;
  // Up to and including "Definition Table"; a "FIELDS:" line stops early.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (startsWith(lines[i], "FIELDS:")) break;
    if (startsWith(lines[i], "Definition Table")) {
      at = i + 1;
      // lineCount_ counts the lines consumed. For example, "Definition Table" at index 3 gives at
      // 4 and lineCount_ 4.
      lineCount_ = int32_t(at);
      break;
    }
  }
  try {
    while (at < lines.size()) {
      const std::string line = lines[at++];
      ++lineCount_;
      // The data file is the second token with its quotes removed, or empty when the line has
      // none.
      if (startsWith(line, "File")) {
        auto t = split(line, " \t", true);
        dataFile_ = t.size() > 1 ? t[1] : std::string();
      } else if (startsWith(line, "Type")) {
        // A Type line whose kind is missing or unknown leaves the type 0 (other).
        tableType_ = 0;
        auto t = split(line, " \t", true);
        if (t.size() > 1) {
          const std::string kind = GisUpperCase(t[1]);
          if (kind == "NATIVE") tableType_ = 1;
          else if (kind == "DBF") tableType_ = 2;
          else if (kind == "RASTER") tableType_ = 3;
        }
        // The charset is the fourth token, as in Type NATIVE Charset "WindowsLatin1", which gives
        // code page 1252. Other names keep the code page but are still stored in charset_.
        if (t.size() > 3) {
          charset_ = t[3];
          const std::string cs = GisUpperCase(t[3]);
          if (cs == "WINDOWSLATIN1") codePage_ = 1252;
          else if (cs == "WINDOWSLATIN2") codePage_ = 1250;
        }
        // Field or control-point lines follow the Type line directly; both helpers advance at and
        // lineCount_ past the lines they take.
        if (tableType_ == 1 || tableType_ == 2) readFields(lines, at);
        else if (tableType_ == 3) readControlPoints(lines, at);
      } else if (startsWith(line, "FIELDS:")) {
        // Undoes the step and the count so that readFields reads this line as its count line.
        --at;
        --lineCount_;
        readFields(lines, at);
      } else if (startsWith(line, "CoordSys")) {
        coordSys_ = line;
      }
    }
  } catch (const EGIS_Exception&) {
    throw;
  } catch (const std::exception&) {
    GisRaiseFileStructure(path_, lineCount_);
  }
  return tableType_;
}

void TGIS_FileTAB::readFields(std::vector<std::string>& lines, size_t& at) {
  definition_.clear();
  if (at >= lines.size()) return;
  // Both "Fields 3" and "FIELDS:3" put the count in t[1], since ':' is a separator here.
  auto t = split(lines[at++], " \t:", false);
  int32_t n = 0;
  // A missing, malformed or negative count returns with no definitions and leaves fieldsCounted_
  // false, without raising.
  if (t.size() < 2 || !GisTryStrToInt(t[1], n) || n < 0) return;
  // The base from which ReadFieldsStructure numbers each definition's line in its errors.
  recorded_ = lineCount_;
  fieldsCounted_ = true;
  // The count promises its definition lines: a file that ends before them
  // was cut, and its table's columns would be read without their names.
  if (size_t(n) > lines.size() - at) GisRaiseBadFormat(path_);
  for (int32_t i = 0; i < n; ++i) {
    // The file's last line, without its line end: the file was cut inside
    // that definition (a cut type would read the column's bytes as text),
    // unless the line is closed by its own ";".
    if (at + 1 == lines.size() && lastUnterminated_ &&
        (lines[at].empty() || lines[at].back() != ';'))
      GisRaiseBadFormat(path_);
    definition_.push_back(lines[at++]);
    ++lineCount_;
  }
}

void TGIS_FileTAB::readControlPoints(std::vector<std::string>& lines, size_t& at) {
  definition_.clear();
  recorded_ = lineCount_;
  // Takes consecutive lines that begin with '(' and stops at the first empty or other line. With
  // no points, definition_ stays empty, and ReadRaster refuses that.
  while (at < lines.size() && !lines[at].empty() && lines[at][0] == '(') {
    definition_.push_back(lines[at++]);
    ++lineCount_;
  }
}

void TGIS_FileTAB::ReadFieldsStructure(IGIS_TabFieldSink& layer) {
  layer.ClearFields();
  int32_t line = recorded_;
  for (const std::string& l : definition_) {
    ++line;
    try {
      // Example: "Price Decimal (8, 2) ;" splits into Price, Decimal, 8, 2.
      auto t = split(l, " \t(),;", true);
      // Padding to four tokens turns a missing name, type, width or decimals into an empty string
      // instead of an out-of-range index.
      t.resize(std::max<size_t>(t.size(), 4));
      const std::string type = GisUpperCase(t[1]);
      int32_t width = 0, decimals = 0;
      // A width or decimals value that is absent or negative fails these checks, and the type's
      // default is used instead.
      const bool hasWidth = GisTryStrToInt(t[2], width) && width >= 0;
      const bool hasDecimals = GisTryStrToInt(t[3], decimals) && decimals >= 0;
      // The last argument is the binary width: 0 for types stored as text (DECIMAL, CHAR,
      // LOGICAL).
      if (type == "DECIMAL")
        layer.AddFieldInternal(t[0], gisFieldTypeNumber, hasWidth ? width : 10,
                               hasDecimals ? decimals : 2, 0);
      else if (type == "LOGICAL")
        layer.AddFieldInternal(t[0], gisFieldTypeBoolean, 1, 0, 0);
      else if (type == "SMALLINT")
        layer.AddFieldInternal(t[0], gisFieldTypeNumber, 4, 0, 2);
      else if (type == "INTEGER")
        layer.AddFieldInternal(t[0], gisFieldTypeNumber, 10, 0, 4);
      else if (type == "FLOAT")
        layer.AddFieldInternal(t[0], gisFieldTypeFloat, 20, 5, 8);
      else if (type == "CHAR")
        layer.AddFieldInternal(t[0], gisFieldTypeString, hasWidth ? width : 10, 0, 0);
      else if (type == "DATE")
        layer.AddFieldInternal(t[0], gisFieldTypeDate, 10, 0, 4);
      // A date-time (date, then milliseconds of the day) and a time of day
      // (milliseconds) keep their places and values.
      else if (type == "DATETIME")
        layer.AddFieldInternal(t[0], gisFieldTypeDate, 10, 0, 8);
      else if (type == "TIME")
        layer.AddFieldInternal(t[0], gisFieldTypeString, 12, 0, 4);
      else if (type == "LARGEINT")
        layer.AddFieldInternal(t[0], gisFieldTypeNumber, 20, 0, 8);
      else
        layer.AddUnknownField(t[0], t[1]);
    } catch (const std::exception&) {
      // Any std::exception from parsing or from the sink becomes the text-structure error with
      // this definition's line.
      GisRaiseFileStructure(path_, line);
    }
  }
}

void TGIS_FileTAB::ReadRaster(TGIS_LayerPixel& layer) {
  int32_t line = recorded_;
  int32_t minCol = INT_MAX, minRow = INT_MAX, maxCol = -2147483647, maxRow = -2147483647;
  double xAtMinCol = 0, xAtMaxCol = 0, yAtMinRow = 0, yAtMaxRow = 0;
  double x = 0, y = 0;
  int32_t col = 0, row = 0;
  for (const std::string& l : definition_) {
    ++line;
    // Drops the leading '(' of a line such as "(1000, 500) (0, 0) Label ...", leaving x, y, column
    // and row as the first four tokens.
    auto t = split(l.substr(1), " \t(),", true);
    double v = 0;
    // A missing token keeps the previous value: x and y carry over from the previous point, and
    // column and row default to the previous ones. A present token that is not a finite number
    // raises.
    auto number = [&](size_t i, double& out) {
      if (i >= t.size()) return;
      if (!DotTryStrToFloat(t[i], v) || !std::isfinite(v)) GisRaiseFileStructure(path_, line);
      out = v;
    };
    double c = col, r = row;
    number(0, x);
    number(1, y);
    number(2, c);
    number(3, r);
    // Bounding the magnitude first keeps the rounded values within int32_t.
    if (std::fabs(c) > 2e9 || std::fabs(r) > 2e9) GisRaiseFileStructure(path_, line);
    col = int32_t(std::lround(c));
    row = int32_t(std::lround(r));
    // Records the x at the smallest and largest columns and the y at the smallest and largest
    // rows. The comparisons are strict, so on a tie the first point wins.
    if (col < minCol) {
      minCol = col;
      xAtMinCol = x;
    }
    if (col > maxCol) {
      maxCol = col;
      xAtMaxCol = x;
    }
    if (row < minRow) {
      minRow = row;
      yAtMinRow = y;
    }
    if (row > maxRow) {
      maxRow = row;
      yAtMaxRow = y;
    }
  }
  const double w = layer.BitWidth, h = layer.BitHeight;
  // The registration needs at least two distinct columns, two distinct rows and known image
  // dimensions.
  if (definition_.empty() || maxCol <= minCol || maxRow <= minRow || w <= 0 || h <= 0)
    GisRaiseFileStructure(path_, line);
  // Example: columns 0 and 100 at x 1000 and 1100 with BitWidth 200 give dx = 200/100 × 100 = 200,
  // the full image width in map units.
  const double dx = w / double(int64_t(maxCol) - minCol) * (xAtMaxCol - xAtMinCol);
  const double dy = h / double(int64_t(maxRow) - minRow) * (yAtMaxRow - yAtMinRow);
  // This steps back minCol pixels of size dx/w from the x at minCol; with minCol 0 that gives xmin
  // 1000 and xmax 1200.
  const double xmin = xAtMinCol - minCol / w * dx;
  const double xmax = xmin + dx;
  // Example: rows 0 and 50 at y 500 and 450 with BitHeight 100 give dy = -100, ymax 500 and ymin
  // 400.
  const double ymax = yAtMinRow - minRow / h * dy;
  const double ymin = ymax + dy;
  if (!std::isfinite(xmin) || !std::isfinite(xmax) || !std::isfinite(ymin) || !std::isfinite(ymax))
    GisRaiseFileStructure(path_, line);
  // setExtent also derives both pixel sizes from the new extent.
  layer.setExtent(GisExtent(xmin, ymin, xmax, ymax));
}

// ------------------------------------------------------------ .id

TGIS_FileTAB_ID::TGIS_FileTAB_ID(const std::string& path, bool) : TGIS_BufferedFileStream(path, false) {
  // Only whole 4-byte entries are counted, capped at INT32_MAX; ReadHeader refuses trailing
  // partial bytes.
  count_ = int32_t(std::min<int64_t>(getSize() / 4, INT32_MAX));
}

TGIS_FileTAB_ID::TGIS_FileTAB_ID(const std::string& path, cc::files::InputFile file)
    : TGIS_BufferedFileStream(path, std::move(file)) {
  count_ = int32_t(std::min<int64_t>(getSize() / 4, INT32_MAX));
}

void TGIS_FileTAB_ID::ReadHeader() {
  if (getSize() % 4 != 0) GisRaiseBadFormat(getPath());
}

uint32_t TGIS_FileTAB_ID::ReadRecord(int32_t record) {
  // A record outside 1..count_ returns 0 without reading.
  if (record < 1 || record > count_) return 0;
  Seek(int64_t(record - 1) * 4, soBeginning);
  uint8_t b[4];
  if (Read(b, 4) < 4) GisRaiseBadFormat(getPath());
  // Assembles the entry little-endian; for example, bytes 10 00 00 00 give 16.
  last_ = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return last_;
}
