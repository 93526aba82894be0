#include "app/ui/Unit5.h"

#include <QHeaderView>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "app/ui/Languages.h"
#include "app/ui/UiParts.h"
#include "app/ui/Unit1.h"
#include "platform/widgets/Dialogs.h"
#include "platform/NumText.h"

namespace {

std::vector<TForm5*>& Live() {
  static std::vector<TForm5*> windows;
  return windows;
}

bool NameTaken(const std::string& name) {
  const QString n = QString::fromStdString(name);
  return std::any_of(Live().begin(), Live().end(),
                     [&](const TForm5* f) { return f->objectName() == n; });
}

// The window library's naming: the class's name, or with "_" and the
// first free number while that name is taken.
std::string UniqueName() {
  if (!NameTaken("Form5")) return "Form5";
  for (int i = 1;; ++i) {
    const std::string name = "Form5_" + std::to_string(i);
    if (!NameTaken(name)) return name;
  }
}

const char* const kDilutions[] = {"0", "-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8", "-9"};

}  // namespace

TForm5::TForm5(QWidget* owner) : TForm(owner, UniqueName()) {
  Live().push_back(this);
  SetCaption("Exportação de resultados");
  // Single border: the window keeps its size.
  setFixedSize(342, 444);

  ValueListEditor1 = new QTableWidget(0, 2, this);
  ValueListEditor1->setObjectName("ValueListEditor1");
  SetVclClass(ValueListEditor1, "TValueListEditor");
  ValueListEditor1->setHorizontalHeaderLabels({"Image", "CFU"});
  ValueListEditor1->verticalHeader()->hide();
  ValueListEditor1->setColumnWidth(0, 150);
  ValueListEditor1->setColumnWidth(1, 186);
  ValueListEditor1->horizontalHeader()->setStretchLastSection(true);
  ValueListEditor1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A long file name keeps its end and extension, as in the image list.
  ValueListEditor1->setTextElideMode(Qt::ElideMiddle);
  ValueListEditor1->setGeometry(8, 8, 326, 300);

  // The frame's title is a label, so that the language files carry it.
  GroupBox1 = new QGroupBox(this);
  GroupBox1->setObjectName("GroupBox1");
  SetVclClass(GroupBox1, "TGroupBox");
  GroupBox1->setGeometry(8, 316, 326, 64);
  Label5 = new TLabel(GroupBox1, "Label5");
  Label5->SetCaption("Diluição (base 10)");
  Label5->setGeometry(12, 6, 302, 18);
  ComboBox1 = new TComboBox(GroupBox1, "ComboBox1");
  ComboBox1->SetItems(std::vector<std::string>(std::begin(kDilutions), std::end(kDilutions)));
  ComboBox1->SetText("Selecione uma opção");
  ComboBox1->setGeometry(12, 28, 302, 24);

  Button1 = new TButton(this, "Button1", "Exportar Resultados");
  Button1->setGeometry(8, 390, 326, 44);
  Button1->OnClick = [this](QWidget* s) { Button1Click(s); };

  // The window's messages, held where the language files reach them.
  const TExportTexts texts;
  Label1 = MakeTextHolder(this, "Label1", "Selecione uma diluição.");
  Label2 = MakeTextHolder(this, "Label2", texts.Replace);
  Label3 = MakeTextHolder(this, "Label3", texts.Failed);
  Label4 = MakeTextHolder(this, "Label4", texts.Done);

  if (Form1) Form1->ApplyLanguage(Form1->GetLanguage(), this, "");
}

TForm5::~TForm5() { Live().erase(std::remove(Live().begin(), Live().end(), this), Live().end()); }

int TForm5::InstanceCount() { return int(Live().size()); }

void TForm5::InsertValueRow(const std::string& key, const std::string& value) {
  ValueListEditor1->insertRow(0);
  ValueListEditor1->setItem(0, 0, new QTableWidgetItem(QString::fromStdString(key)));
  ValueListEditor1->setItem(0, 1, new QTableWidgetItem(QString::fromStdString(value)));
}

std::string TForm5::ValueKey(int row) const {
  const QTableWidgetItem* it = ValueListEditor1->item(row, 0);
  return it ? it->text().toStdString() : std::string();
}

std::string TForm5::ValueText(int row) const {
  const QTableWidgetItem* it = ValueListEditor1->item(row, 1);
  return it ? it->text().toStdString() : std::string();
}

std::string ExportLogText(const std::string& countText, int dilutionIndex) {
  const double count = StrToFloat(countText);
  if (!(count > 0)) return "";
  const double v = count * std::pow(10.0, dilutionIndex);
  // A count too large for the product still has its logarithm.
  const double lg = std::isfinite(v) ? std::log10(v) : std::log10(count) + dilutionIndex;
  return FloatToStr(lg);
}

void TForm5::Button1Click(QWidget*) {
  const int k = ComboBox1->ItemIndex();
  if (k < 0) {
    TDialogs::Current().ShowMessage(this, Label1->Caption());
    return;
  }
  if (!Form1) return;
  TForm1& main = *Form1;
  // Every row the window lists gets the dilution and its own logarithm.
  const std::string dilution = ComboBox1->Items()[size_t(k)];
  for (int r = 1; r <= ValueListEditor1->rowCount(); ++r) {
    main.StringGrid1->SetCell(2, r, dilution);
    main.StringGrid1->SetCell(3, r, ExportLogText(main.StringGrid1->Cells(1, r), k));
  }
  TExportTexts texts;
  texts.Replace = Label2->Caption();
  texts.Failed = Label3->Caption();
  texts.Done = Label4->Caption();
  main.ExportToSpreadsheet(main.StringGrid1, texts);
}

std::vector<TExportRow> ExportRows(const TForm1& main) {
  // What the step tree shows beside the images: each image that has a
  // result, in the list's order, with its own count.
  std::vector<TExportRow> rows;
  for (int i = 0; i < main.MainEffects->GetImageCount(); ++i)
    if (size_t(i) < main.ImageResults.size() && !main.ImageResults[size_t(i)].empty())
      rows.push_back({main.MainEffects->GetImageName(i), main.ImageResults[size_t(i)]});
  // A count made where no image was selected belongs to no result: it goes
  // out alone, with the image it was made on (none when nothing is listed).
  if (rows.empty() && main.HasCount) rows.push_back({main.CountedImage, main.TotalCount->Caption()});
  return rows;
}

void OpenExportWindow(TForm1& main) {
  const std::vector<TExportRow> rows = ExportRows(main);
  if (rows.empty()) {
    TDialogs::Current().ShowMessage(&main, main.Label19->Caption());
    return;
  }

  auto* window = new TForm5(&main);
  window->setAttribute(Qt::WA_DeleteOnClose);
  // Inserted at the top, last first, so that the list reads in image order.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) window->InsertValueRow(it->image, it->count);
  TStringGrid* grid = main.StringGrid1;
  // One row a counted image below the header; at least the grid's own 5 x 5,
  // and no row of an earlier, longer export left behind.
  grid->SetRowCount(std::max(5, int(rows.size()) + 1));
  for (int r = 1; r < grid->RowCount(); ++r)
    for (int c = 0; c < grid->ColCount(); ++c) grid->SetCell(c, r, "");
  grid->SetCell(0, 0, "Imagem");
  grid->SetCell(1, 0, "Total");
  grid->SetCell(2, 0, "Diluição");
  grid->SetCell(3, 0, "Log(UFC/g)");
  for (size_t i = 0; i < rows.size(); ++i) {
    grid->SetCell(0, int(i) + 1, rows[i].image);
    grid->SetCell(1, int(i) + 1, rows[i].count);
  }
  window->ShowModal();
}

TSpreadsheetOpener& SpreadsheetOpener() {
  static TSpreadsheetOpener opener = OpenWithDesktop;
  return opener;
}

bool OpenWithDesktop(const std::string& path) {
  QProcess query;
  query.start("xdg-mime", {"query", "default", "application/vnd.ms-excel"});
  if (!query.waitForStarted(3000)) return false;
  if (!query.waitForFinished(5000)) {
    query.kill();
    query.waitForFinished(1000);
    return false;
  }
  if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) return false;
  if (query.readAllStandardOutput().trimmed().isEmpty()) return false;
  return QProcess::startDetached("xdg-open", {QString::fromStdString(path)});
}

void RegisterUnit5() {
  WindowOpeners().Export = [](TForm1& main) { OpenExportWindow(main); };
  // The program keeps one export window, hidden, from its start; the
  // windows the user opens are named after it ("Form5_1").
  auto previous = WindowOpeners().AtStart;
  WindowOpeners().AtStart = [previous](TForm1& main) {
    if (previous) previous(main);
    auto* hidden = new TForm5(&main);
    hidden->hide();
  };
  RegisterLanguageWindow(5, []() -> std::unique_ptr<TForm> {
    // Headed as the windows the user opens: beside a window named "Form5".
    std::unique_ptr<TForm5> holder;
    if (!NameTaken("Form5")) holder = std::make_unique<TForm5>();
    return std::make_unique<TForm5>();
  });
}
