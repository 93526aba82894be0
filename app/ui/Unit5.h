// The export window: the count of the latest identification with its image
// and the dilution the user picks, written to a spreadsheet workbook as
// colony-forming units per gram (log10 of count times ten to the dilution).
#pragma once

#include <QGroupBox>
#include <QTableWidget>

#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/Controls.h"

class TForm1;

class TForm5 : public TForm {
public:
  // Named "Form5", or "Form5_1", "Form5_2" ... while other export windows
  // exist (the program keeps one hidden from its start, so the windows the
  // user opens are "Form5_1", as their language block is headed). Re-labels
  // itself from the language file of the current language.
  explicit TForm5(QWidget* owner = nullptr);
  ~TForm5() override;

  QTableWidget* ValueListEditor1 = nullptr;  // "Image" / "CFU"
  QGroupBox* GroupBox1 = nullptr;            // "Diluição (base 10)"
  TComboBox* ComboBox1 = nullptr;            // dilutions "0" .. "-9"
  TButton* Button1 = nullptr;                // "Exportar Resultados"
  TLabel* Label5 = nullptr;                  // the frame's title "Diluição (base 10)"
  // Hidden: the window's messages, re-labelled with its other texts.
  TLabel* Label1 = nullptr;  // no dilution chosen
  TLabel* Label2 = nullptr;  // replace an existing workbook? ("%s": its path)
  TLabel* Label3 = nullptr;  // the workbook could not be saved
  TLabel* Label4 = nullptr;  // where the workbook was saved

  // Puts a key and value row at the top of the value list.
  void InsertValueRow(const std::string& key, const std::string& value);
  std::string ValueKey(int row) const;
  std::string ValueText(int row) const;

  // "Exportar Resultados": completes the main window's result grid with
  // the dilution and the log value and exports it.
  void Button1Click(QWidget* sender);

  // Number of export windows alive.
  static int InstanceCount();
};

// The hooks: the toolbar's export command, the hidden export window made at
// start and the export window's block for the language-file writer.
void RegisterUnit5();

// One exported row: an image's file name and its count.
struct TExportRow {
  std::string image;
  std::string count;
};

// The rows an export writes: every image of the list that has a result,
// in the list's order, as the step tree shows them; when none has, the
// latest count with the image it was made on; none before any count.
std::vector<TExportRow> ExportRows(const TForm1& main);

// "Exportar Resultados" of the main window: the result grid's header and
// one row a counted image (ExportRows), then a fresh export window listing
// the same rows, shown modally; it frees itself when closed. With no count
// the user is told so and nothing opens.
void OpenExportWindow(TForm1& main);

// The dilution's log value: log10(count * 10^k) as general 15-digit text;
// "" for a count of 0 or less, which has no logarithm. Throws
// EConvertError for a count text that is not a number.
std::string ExportLogText(const std::string& countText, int dilutionIndex);

// Hands a saved workbook to the desktop's spreadsheet program; false when
// none handles the file type (the program then says where the file is).
// Tests replace it: a test never opens anything.
using TSpreadsheetOpener = std::function<bool(const std::string& path)>;
TSpreadsheetOpener& SpreadsheetOpener();
// The desktop opener: xdg-open, only when a program is registered for
// spreadsheets of this kind.
bool OpenWithDesktop(const std::string& path);
