// The main window's spreadsheet export: any string grid to a new workbook.
#include <QString>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/ui/UiParts.h"
#include "app/ui/Unit1.h"
#include "app/ui/Unit5.h"
#include "platform/widgets/Dialogs.h"
#include "platform/Workbook.h"

namespace {

// Cell texts as a spreadsheet holds them: valid UTF-8 (file names need not
// be) and no longer than a cell takes.
std::string CellText(const std::string& text) {
  QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
  if (size_t(s.size()) > Worksheet::MaxTextLength) s.truncate(qsizetype(Worksheet::MaxTextLength));
  return s.toStdString();
}

// The name the workbook is saved under. The file is an Excel 97-2003
// workbook: a name ending in ".xls" (in any case) is kept, another
// spreadsheet extension the user typed (".xlsx", ".ods" ...) is replaced by
// ".xls", and any other name gets ".xls" added.
std::string WorkbookPath(const std::string& name) {
  static const char* const kSpreadsheet[] = {".xlsx", ".xlsm", ".xlsb", ".xltx", ".xltm", ".xlt", ".ods", ".fods"};
  const std::filesystem::path p(name);
  std::string ext = p.extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".xls") return name;
  for (const char* other : kSpreadsheet)
    if (ext == other && p.stem().string().size() > 0) return name.substr(0, name.size() - ext.size()) + ".xls";
  return name + ".xls";
}

}  // namespace

void TForm1::ExportToSpreadsheet(TStringGrid* grid, const TExportTexts& texts) {
  if (!grid) return;
  std::string name;
  // The dialog adds ".xls" to a name typed without an extension and asks
  // before replacing the file it answers with.
  if (!TDialogs::Current().SaveFile(this, "", Label26->Caption(), "xls", name)) return;
  const std::string path = WorkbookPath(name);
  // The dialog may have asked about another name than the one written.
  if (!MayReplace(this, name, path, texts.Replace, Caption())) return;

  Workbook book;
  Worksheet& sheet = book.AddSheet("backup");
  const int rows = std::min(grid->RowCount(), Worksheet::MaxRows);
  const int cols = std::min(grid->ColCount(), Worksheet::MaxColumns);
  CellStyle header;
  header.bold = true;
  header.fontColor = 255;  // red
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // Typed as a spreadsheet takes a value: number-like texts become numbers.
      sheet.SetValue(r, c, CellText(grid->Cells(c, r)));
      if (r == 0) sheet.SetStyle(r, c, header);
    }
  sheet.AutoFitColumns();

  try {
    book.SaveXls(path);
  } catch (const WorkbookError& e) {
    TDialogs::Current().ShowMessage(
        this, ReplaceAll(texts.Failed, "%s", path) + "\r\n" + e.what());
    return;
  }
  const TSpreadsheetOpener& open = SpreadsheetOpener();
  if (!open || !open(path))
    TDialogs::Current().ShowMessage(this, ReplaceAll(texts.Done, "%s", path));
}
