// Arc/Info export files (".e00"), plain or compressed, read from a stream
// into their sections: the arcs, the label points, the polygon-arc lists
// and the INFO tables (item definitions and record texts). The layer builds
// its shapes from what is read here.
//
// Logical lines are padded with blanks to 80 characters; fields are taken
// by fixed widths, continuing on the next logical line when a line runs
// out (INFO records wrap at 80 characters). Every count is checked against
// what the file holds: running out of lines, a field that is no number, a
// bad precision or an unsupported item raise GIS_RS_ERR_TXTFILESTRUCT with
// the path and the logical line count. An export ends with its EOS line
// (lines after it are not read): a file without it was cut short and raises
// GIS_RS_ERR_FILEBADFORMAT with the path, whatever sections it still holds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/GisStreams.h"
#include "engine/formats/exchange/GisExchangeLines.h"
#include "engine/core/GisTypes.h"

// Logical lines of an export file: the first line is read as plain text;
// when it says "EXP 1" the rest is decoded from the compressed form.
class TGIS_E00Lines {
public:
  TGIS_E00Lines(TStream& stream, std::string path);

  // The next logical line, padded to 80 characters; false at the end.
  bool ReadLine(std::string& line);
  void setCompressed(bool compressed) { compressed_ = compressed; }
  bool getCompressed() const { return compressed_; }
  int32_t getLineCount() const { return lineCount_; }
  // Bytes of the file not read yet.
  int64_t BytesLeft() { return raw_.BytesLeft(); }
  // Called with the stream's position and size on the 1st, 101st, 201st
  // ... logical line.
  std::function<void(int64_t position, int64_t size)> OnProgress;
  [[noreturn]] void Fail() const;

  // Decodes compressed text (from the second physical line on) into
  // logical lines, each without padding: for tests of the decoder.
  static std::vector<std::string> DecodeAll(const std::string& compressed);

private:
  bool readCompressed(std::string& line);

  TGIS_ExchangeLines raw_;
  // Room for a compressed line being decoded (made on the first).
  std::unique_ptr<char[]> decoded_;
  TStream& stream_;
  std::string path_;
  bool compressed_ = false;
  int32_t lineCount_ = 0;
};

// An INFO item: a field of a table.
struct TGIS_E00Item {
  std::string Name;
  int32_t InfoType = 0;   // 10 date, 20 text, 30 integer text, 40 float text, 50/60 binary
  int32_t Width = 0;      // the item's width in INFO
  int32_t Decimals = 0;
  int32_t Characters = 0; // characters the item takes in an export record
  bool Used = false;
};

struct TGIS_E00Table {
  std::string Name;      // as in the header, e.g. "COVER.PAT"
  std::string Suffix;    // ".AAT", ".PAT" or "" for other tables
  std::vector<TGIS_E00Item> Items;
  // The records: the used items' texts of each, one record after the
  // other in one run of bytes, each text as wide as its item's Characters
  // (a table of many records holds no string a value). Offsets: where
  // each used item's text starts within a record, in the order of the
  // used items.
  std::string Texts;
  std::vector<size_t> Offsets;
  size_t RecordWidth = 0;
  size_t RecordCount = 0;
  // The text of the k-th used item of a record.
  std::string_view Text(size_t record, size_t k) const {
    const size_t end = k + 1 < Offsets.size() ? Offsets[k + 1] : RecordWidth;
    return std::string_view(Texts).substr(record * RecordWidth + Offsets[k], end - Offsets[k]);
  }
  // Which sections had been read before the table: a table is joined only
  // to shapes read before it.
  bool AfterArcs = false;
  bool AfterLabels = false;
  bool AfterPolygons = false;
  // The table bears the coverage's name (the EXP line's).
  bool Named = false;
};

struct TGIS_E00Arc {
  int32_t CoverageId = 0;
  std::vector<TGIS_Point> Points;
};

struct TGIS_E00Label {
  int32_t CoverageId = 0;
  int32_t PolygonId = 0;
  TGIS_Point Point{};
};

struct TGIS_E00ArcRef {
  int32_t Arc = 0;  // 1-based position in the ARC section, negative: reversed, 0: ring break
};

struct TGIS_E00Coverage {
  std::string Name;  // the coverage name (file name of the EXP line without extension)
  bool Compressed = false;
  bool HasArcs = false, HasLabels = false, HasPolygons = false;
  bool PolygonsBeforeArcs = false;  // a PAL section came before any ARC section
  std::vector<TGIS_E00Arc> Arcs;
  std::vector<TGIS_E00Label> Labels;
  std::vector<std::vector<int32_t>> Polygons;  // arc numbers of each PAL record
  std::vector<TGIS_E00Table> Tables;
  int32_t LineCount = 0;
};

// Reads a whole export file from the stream (path: for messages and for
// nothing else); progress, when given, as TGIS_E00Lines::OnProgress.
TGIS_E00Coverage GisReadE00(TStream& stream, const std::string& path,
                            const std::function<void(int64_t position, int64_t size)>& progress = {});
