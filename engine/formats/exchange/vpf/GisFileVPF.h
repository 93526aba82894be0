// Vector product format tables: a header (its length, the byte order "L"
// or "M", a description, a narrative table name and the column
// definitions), then rows of fixed or variable length. Variable-length
// tables carry an index file beside them (the table's name with its last
// letter replaced by "x": edg/edx, fac/fax, lft/lfx) giving each row's
// offset and size. Rows are found by their id through that index (or,
// for fixed-length rows, by position); every count, offset and length read
// from a file is checked against the file before use, and a damaged table
// raises the bad-format error naming it.
//
// A table reads its rows from the file when they are asked for, through a
// small window of the file: only the header, the row offsets (from the
// index; none for rows of a fixed size) and the window stay in memory,
// whatever the table's size.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/GisTypes.h"
#include "platform/FileRead.h"

// One column definition.
struct T_VPFColumn {
  std::string Name;
  // T text, F float, R double, S short, I integer, C/B 2-D coordinates
  // (float/double), Z/Y 3-D coordinates, D date, K triplet id, X null.
  char Type = 'X';
  // Fixed element count; -1 for "*" (a 32-bit count precedes the value).
  int32_t Count = 1;
};

// A triplet id: the row id, the tile id and the external id (-1: absent).
struct T_VPFTriplet {
  int32_t Id = -1;
  int32_t TileId = -1;
  int32_t ExtId = -1;
};

// One value of a row.
struct T_VPFValue {
  bool Null = true;
  bool IsText = false;
  double Number = 0;
  std::string Text;
  std::vector<TGIS_Point3D> Points;
  T_VPFTriplet Triplet;

  // The number as a 32-bit integer (truncated); 0 when it is no number of
  // that range (a float column's value may be anything).
  int32_t Int() const {
    return Number >= -2147483648.0 && Number < 2147483648.0 ? int32_t(Number) : 0;
  }
};

class T_Table {
public:
  // Parses the header of the table's bytes; index: the bytes of its index
  // file (empty: none). A damaged header or index raises bad format
  // naming path.
  T_Table(std::string path, std::vector<uint8_t> bytes, std::vector<uint8_t> index = {});
  // The same over an open file, read row by row.
  T_Table(std::string path, cc::files::InputFile file, std::vector<uint8_t> index = {});

  const std::string& Path() const { return path_; }
  char ByteOrder() const { return byteOrder_; }
  const std::string& Description() const { return description_; }
  const std::string& Narrative() const { return narrative_; }
  const std::vector<T_VPFColumn>& Columns() const { return columns_; }
  int32_t FindColumn(std::string_view name) const;
  // Rows the table holds.
  int32_t RowCount() const { return fixed_ ? fixedRows_ : int32_t(offsets_.size()); }

  // The values of the row of that id (1-based); false when the table has
  // no such row.
  bool ReadRow(int32_t id, std::vector<T_VPFValue>& values) const;
  // The values of the row at position i (0-based) in file order.
  bool ReadRowAt(int32_t i, std::vector<T_VPFValue>& values) const;

  // Reads a triplet id at p (at most `left` bytes); the bytes taken, or 0
  // when the bytes end first.
  static size_t readTriplet(const uint8_t* p, size_t left, bool bigEndian, T_VPFTriplet& t);

  // The header length field as written.
  int32_t HeaderLength() const { return headerLength_; }

private:
  [[noreturn]] void bad() const;
  void init(std::vector<uint8_t> index);
  // n bytes of the file at offset at, through the window (valid until the
  // next call); a range past the end of the file is a damaged table.
  const uint8_t* need(uint64_t at, uint64_t n) const;
  // The file offset of the row at position i.
  uint64_t rowOffset(size_t i) const { return fixed_ ? dataStart_ + i * fixed_ : offsets_[i]; }
  // The positions of the rows by id, once, when a row is first asked for
  // by id.
  void indexIds() const;
  // The column definitions "name=type,count,...:" of the header.
  void parseColDef(std::string_view defs);
  size_t readRow(size_t at, std::vector<T_VPFValue>& values) const;

  std::string path_;
  cc::files::InputFile file_;
  uint64_t size_ = 0;
  mutable std::vector<uint8_t> window_;
  mutable uint64_t windowAt_ = 0;
  uint64_t dataStart_ = 0;
  // Rows of a fixed size: their size and number (no offsets kept).
  uint64_t fixed_ = 0;
  int32_t fixedRows_ = 0;
  int32_t headerLength_ = 0;
  char byteOrder_ = 'L';
  std::string description_, narrative_;
  std::vector<T_VPFColumn> columns_;
  // Start of every row, in file order; and the position of a row of id
  // i (1-based) when ids differ from positions.
  std::vector<uint32_t> offsets_;  // a table of the format is below 4 GB
  mutable std::map<int32_t, size_t> byId_;
  mutable bool idIsPosition_ = true;
  mutable bool idsIndexed_ = false;
};
