// A spreadsheet workbook of our own, saved as an Excel 97-2003 file (BIFF8
// records in a compound file), which spreadsheet programs and libraries
// read. It holds what the program exports: sheets of cells with a text or a
// number, a bold flag and a font colour per cell, and column widths.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Raised when a workbook cannot be built or saved; the message names the
// file and the reason.
class WorkbookError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct CellStyle {
  bool bold = false;
  // 0x00BBGGRR, as the program passes colours (255 is red; the top byte is
  // ignored); none means the spreadsheet's automatic font colour. Colours
  // outside the spreadsheet's default palette replace unused palette
  // entries; past 56 distinct colours the nearest entry is used.
  std::optional<uint32_t> fontColor;

  bool operator==(const CellStyle&) const = default;
};

class Worksheet {
public:
  static constexpr int MaxRows = 65536;
  static constexpr int MaxColumns = 256;
  // Longest text a cell holds, in UTF-16 code units.
  static constexpr size_t MaxTextLength = 32767;
  // Widths are in 1/256 of the width of the digit zero; 255 characters at most.
  static constexpr int MaxColumnWidth = 255 * 256;

  enum class CellKind { Empty, Text, Number };
  struct Cell {
    CellKind kind = CellKind::Empty;
    std::string text;  // UTF-8, for Text
    double number = 0;  // for Number
    CellStyle style;
  };

  const std::string& Name() const { return name_; }

  // Cells are addressed from 0; an address outside the sheet throws
  // std::out_of_range. A text must be valid UTF-8 of at most MaxTextLength
  // units and a number finite, else std::invalid_argument. Writing an empty
  // text empties the cell's value, as typing nothing in a spreadsheet does;
  // the cell keeps its style.
  void SetText(int row, int col, std::string_view utf8);
  void SetNumber(int row, int col, double value);
  // A text as a spreadsheet takes what is typed: a whole decimal number
  // ("25", "-2", "3.39794000867204", "1e-3"; '.' as the separator, no
  // spaces) becomes a number, anything else stays text.
  void SetValue(int row, int col, std::string_view utf8);
  void SetStyle(int row, int col, const CellStyle& style);
  // Removes the cell, value and style.
  void Clear(int row, int col);
  // The cell, or nullptr when nothing was ever written there.
  const Cell* Find(int row, int col) const;
  // Number of rows and columns up to the last cell written (0 when none).
  int RowCount() const;
  int ColumnCount() const;

  // Column width in 1/256 characters, clamped to [0, MaxColumnWidth];
  // columns never set keep the spreadsheet's default.
  void SetColumnWidth(int col, int width);
  std::optional<int> ColumnWidth(int col) const;
  // Sets each used column's width to fit its longest value, as the
  // spreadsheet's AutoFit would; columns without values are left alone.
  void AutoFitColumns();

  // Every cell, in row order then column order.
  const std::map<uint32_t, Cell>& Cells() const { return cells_; }
  const std::map<int, int>& ColumnWidths() const { return widths_; }

private:
  friend class Workbook;
  explicit Worksheet(std::string name) : name_(std::move(name)) {}
  Cell& at(int row, int col);

  std::string name_;
  std::map<uint32_t, Cell> cells_;  // key: row << 8 | column
  std::map<int, int> widths_;
};

class Workbook {
public:
  // Adds a sheet at the end. Names have 1 to 31 characters, none of
  // ":\/?*[]", do not start or end with an apostrophe, and differ from the
  // other sheets' names ignoring case; else std::invalid_argument.
  Worksheet& AddSheet(std::string_view name);
  void RenameSheet(size_t index, std::string_view name);
  size_t SheetCount() const { return sheets_.size(); }
  Worksheet& Sheet(size_t index) { return *sheets_.at(index); }
  const Worksheet& Sheet(size_t index) const { return *sheets_.at(index); }

  // The BIFF8 "Workbook" stream; at least one sheet is needed.
  std::vector<uint8_t> ToBiff() const;
  // The whole .xls file.
  std::vector<uint8_t> ToXls() const;
  // Writes the .xls file to path through the one file replacement
  // (platform/FileReplace.h): first to path + "~tmp", synced, then renamed
  // over path, so a failure leaves any earlier file as it was and no
  // partial file behind. With keepBackup the earlier file is kept under the
  // backup name (its extension preceded by ".~": "placa.~xls") by a link,
  // so the name never stands without a file. Throws
  // WorkbookError naming the file and the reason.
  void SaveXls(const std::string& path, bool keepBackup = false) const;

  // The backup name of a path: its extension preceded by ".~".
  static std::string BackupName(const std::string& path);

private:
  std::vector<std::unique_ptr<Worksheet>> sheets_;
};
