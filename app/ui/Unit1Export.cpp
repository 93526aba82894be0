// The main window's spreadsheet export: any string grid to a new workbook.
#include <QString>

#include <algorithm>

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

}  // namespace

void TForm1::ExportToSpreadsheet(TStringGrid* grid) {
  if (!grid) return;
  std::string name;
  if (!TDialogs::Current().SaveFile(this, "", "Arquivos Excel|*.xls;*xlsx", "", name)) return;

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

  const std::string path = name + ".xls";
  try {
    book.SaveXls(path);
  } catch (const WorkbookError& e) {
    TDialogs::Current().ShowMessage(this, "Não foi possível salvar a planilha " + path + ".\r\n" +
                                              e.what());
    return;
  }
  const TSpreadsheetOpener& open = SpreadsheetOpener();
  if (!open || !open(path))
    TDialogs::Current().ShowMessage(this, "Resultados exportados para " + path);
}
