// The results export end to end, headless: the toolbar command, the export
// window, the workbook read back with xlrd (and LibreOffice where it is
// installed), and saves that fail.
#include <algorithm>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/NumText.h"
#include "app/ui/support/TiffEngineAccess.h"
#include "support/LangFixture.h"

using namespace lang_test;

namespace {

// Sheet names and every cell of the first sheet: type, value (numbers as
// Python's shortest repr), bold and font colour.
const char* const kReadXls = R"PY(
import json, sys, xlrd
b = xlrd.open_workbook(sys.argv[1], formatting_info=True)
s = b.sheet_by_index(0)
rows = []
for r in range(s.nrows):
    row = []
    for c in range(s.ncols):
        cell = s.cell(r, c)
        font = b.font_list[b.xf_list[cell.xf_index].font_index]
        value = repr(cell.value) if cell.ctype == xlrd.XL_CELL_NUMBER else cell.value
        row.append({"type": cell.ctype, "value": value, "bold": font.bold,
                    "rgb": list(b.colour_map.get(font.colour_index) or [])})
    rows.append(row)
print(json.dumps({"sheets": b.sheet_names(), "rows": rows}))
)PY";

QJsonObject ReadXls(const std::string& path) {
  QProcess py;
  py.start("/usr/bin/python3", {"-c", kReadXls, QString::fromStdString(path)});
  if (!py.waitForFinished(30000)) return {};
  const QByteArray out = py.readAllStandardOutput();
  if (py.exitCode() != 0) ADD_FAILURE() << py.readAllStandardError().toStdString();
  return QJsonDocument::fromJson(out).object();
}

// A plate of n white disks of radius 5 on black, side by side.
Bitmap24 Disks(int n) {
  Bitmap24 b(80, 40);
  for (int k = 0; k < n; ++k)
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 80; ++x) {
        const int cx = 10 + 18 * k, cy = 20;
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 25) b.SetPixel(x, y, 0xFFFFFF);
      }
  return b;
}

QJsonObject Cell(const QJsonObject& book, int r, int c) {
  return book["rows"].toArray()[r].toArray()[c].toObject();
}

}  // namespace

class ExportTest : public ProgramFolderTest {
protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    CopyLanguageFiles();
  }

  // Two images listed, the second selected and counted.
  TForm1& MainWithCount(const std::string& count) {
    TForm1& m = MakeMain();
    SaveBitmapFile(Bitmap24(8, 8), Tmp("placa1.bmp"));
    SaveBitmapFile(Bitmap24(9, 9), Tmp("placa2.bmp"));
    dialogs->QueueOpenFiles({Tmp("placa1.bmp"), Tmp("placa2.bmp")});
    m.Label10Click(nullptr);
    m.ListBox1->SetItemIndex(1);
    m.ListBox1Click(nullptr);
    m.RecordCount(count);
    return m;
  }

  // "Exportar Resultados" on the toolbar; drive runs inside the window.
  void Export(TForm1& m, const std::function<void(TForm5&)>& drive) {
    bool ran = false;
    TForm::RunInsideNextModal([&](TForm& f) {
      ran = true;
      // Beside the window kept hidden from the start, every export window
      // is the second of its class.
      EXPECT_EQ(f.objectName().toStdString(), "Form5_1");
      drive(dynamic_cast<TForm5&>(f));
    });
    m.Label14->Click();
    EXPECT_TRUE(ran);
  }

  void ExportWith(TForm1& m, int dilution, const std::string& saveAs) {
    dialogs->QueueSaveFile(saveAs);
    Export(m, [&](TForm5& w) {
      w.ComboBox1->SetItemIndex(dilution);
      w.Button1->click();
    });
  }
};

TEST(ExportLog, LogOfTheColonyFormingUnits) {
  struct Case { const char* count; int k; const char* log; } cases[] = {
      {"25", 2, "3.39794000867204"}, {"25", 0, "1.39794000867204"}, {"1", 9, "9"},
      {"3", 1, "1.47712125471966"},  {"0", 3, ""},                   {"-4", 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExportLogText(c.count, c.k), c.log) << c.count << " " << c.k;
  EXPECT_THROW(ExportLogText("abc", 1), EConvertError);
}

// The count of the selected image with dilution "-2", read back by xlrd:
// one sheet "backup", the header red and bold, numbers as numbers.
TEST_F(ExportTest, WorkbookReadBackWithXlrd) {
  TForm1& m = MainWithCount("25");
  dialogs->QueueSaveFile(Tmp("placa"));
  Export(m, [&](TForm5& w) {
    EXPECT_EQ(w.Caption(), "Exportação de resultados");
    EXPECT_EQ(w.ValueListEditor1->rowCount(), 1);
    EXPECT_EQ(w.ValueKey(0), "placa2.bmp");
    EXPECT_EQ(w.ValueText(0), "25");
    EXPECT_EQ(w.ComboBox1->Text(), "Selecione uma opção");
    w.ComboBox1->SetItemIndex(2);
    w.Button1->click();
  });
  EXPECT_TRUE(dialogs->Exceptions.empty());
  EXPECT_TRUE(dialogs->Messages.empty()) << dialogs->Messages[0];
  ASSERT_EQ(opened, std::vector<std::string>{Tmp("placa.xls")});
  ASSERT_EQ(dialogs->Calls.back().kind, "SaveFile");
  EXPECT_EQ(dialogs->Calls.back().text, "Arquivos Excel|*.xls;*xlsx");

  const QJsonObject book = ReadXls(Tmp("placa.xls"));
  ASSERT_FALSE(book.isEmpty());
  EXPECT_EQ(book["sheets"].toArray(), QJsonArray({"backup"}));
  const char* headers[] = {"Imagem", "Total", "Diluição", "Log(UFC/g)"};
  for (int c = 0; c < 4; ++c) {
    const QJsonObject h = Cell(book, 0, c);
    EXPECT_EQ(h["value"].toString().toStdString(), headers[c]);
    EXPECT_EQ(h["bold"].toInt(), 1);
    EXPECT_EQ(h["rgb"].toArray(), QJsonArray({255, 0, 0}));
  }
  EXPECT_EQ(Cell(book, 1, 0)["value"].toString().toStdString(), "placa2.bmp");
  EXPECT_EQ(Cell(book, 1, 1)["value"].toString().toStdString(), "25.0");
  EXPECT_EQ(Cell(book, 1, 2)["value"].toString().toStdString(), "-2.0");
  EXPECT_EQ(Cell(book, 1, 3)["value"].toString().toStdString(), "3.39794000867204");
  EXPECT_EQ(Cell(book, 1, 0)["bold"].toInt(), 0);
  EXPECT_EQ(book["rows"].toArray().size(), 2);

  // The grid keeps the row for the next export.
  EXPECT_EQ(m.StringGrid1->Cells(3, 1), "3.39794000867204");
  EXPECT_EQ(m.StringGrid1->Cells(2, 1), "-2");
}

// A count of 0 has no logarithm: the cell stays empty.
TEST_F(ExportTest, CountOfZeroHasNoLogarithm) {
  TForm1& m = MainWithCount("0");
  ExportWith(m, 3, Tmp("placa"));
  const QJsonObject book = ReadXls(Tmp("placa.xls"));
  ASSERT_FALSE(book.isEmpty());
  EXPECT_EQ(Cell(book, 1, 1)["value"].toString().toStdString(), "0.0");
  EXPECT_EQ(Cell(book, 1, 2)["value"].toString().toStdString(), "-3.0");
  const QJsonObject log = Cell(book, 1, 3);
  EXPECT_TRUE(log.isEmpty() || log["value"].toString().isEmpty()) << log["value"].toString().toStdString();
}

// ".xls" is added only to a name that lacks it, and replaces another
// spreadsheet extension typed; a file the dialog did not
// ask about (it answered with the name before ".xls" was added) is
// replaced only after the program asks, and "No" leaves it as it was.
TEST_F(ExportTest, NamesGetXlsOnceAndReplacingIsAsked) {
  TForm1& m = MainWithCount("25");
  struct Case {
    const char* typed;
    const char* written;
    int answer;  // 0: no question expected
    bool replaced;
  };
  const Case cases[] = {
      {"results2.xls", "results2.xls", 0, true},
      {"results3", "results3.xls", 0, true},
      {"results.xls", "results.xls", 0, true},  // the dialog asked itself
      {"RESULTS.XLS", "RESULTS.XLS", 0, true},
      {"results", "results.xls", TDialogs::IDNO, false},
      {"results", "results.xls", TDialogs::IDYES, true},
      // Another spreadsheet extension is replaced, not followed, by ".xls".
      {"results.xlsx", "results.xls", TDialogs::IDNO, false},
      {"results.ODS", "results.xls", TDialogs::IDYES, true},
      {"res3.xlsx", "res3.xls", 0, true},
  };
  for (const Case& c : cases) {
    const std::string target = Tmp(c.written);
    WriteBytes(Tmp("results.xls"), "earlier");
    WriteBytes(Tmp("RESULTS.XLS"), "earlier");
    dialogs->ClearRecords();
    if (c.answer) dialogs->QueueMessageBoxAnswer(c.answer);
    ExportWith(m, 2, Tmp(c.typed));
    SCOPED_TRACE(c.typed);
    // The dialog is told to add the extension to a bare name.
    const auto save = std::find_if(dialogs->Calls.begin(), dialogs->Calls.end(),
                                   [](const auto& call) { return call.kind == "SaveFile"; });
    ASSERT_NE(save, dialogs->Calls.end());
    EXPECT_EQ(save->defaultExt, "xls");
    ASSERT_EQ(dialogs->Boxes.size(), c.answer ? 1u : 0u);
    if (c.answer) {
      EXPECT_EQ(dialogs->Boxes[0].text, target + " já existe. Deseja substituí-lo?");
    }
    EXPECT_FALSE(fs::exists(target + ".xls"));
    if (std::string(c.typed) + ".xls" != c.written) {
      EXPECT_FALSE(fs::exists(Tmp(c.typed) + ".xls"));
    }
    EXPECT_EQ(ReadBytes(target) != "earlier", c.replaced);
    if (c.replaced) {
      EXPECT_FALSE(ReadXls(target).isEmpty());
    }
    EXPECT_TRUE(dialogs->AllAnswered());
  }
}

// A count belongs to the set of images it was made on: once another set
// is opened, the export has no count until one is made; a replay on the
// new set makes one for each image.
TEST_F(ExportTest, NewImageSetHasNoCountUntilOneIsMade) {
  TForm1& m = MainWithCount("57");
  SaveBitmapFile(Bitmap24(10, 10), Tmp("placa3.bmp"));
  SaveBitmapFile(Bitmap24(11, 11), Tmp("placa4.bmp"));
  dialogs->QueueOpenFiles({Tmp("placa3.bmp"), Tmp("placa4.bmp")});
  m.Label10->Click();
  ASSERT_EQ(m.ListBox1->Count(), 2);
  dialogs->ClearRecords();
  // No window opens (one that did is closed at once): the message says why.
  bool windowOpened = false;
  TForm::RunInsideNextModal([&](TForm&) { windowOpened = true; });
  m.Label14->Click();
  EXPECT_FALSE(windowOpened);
  ASSERT_EQ(dialogs->Messages.size(), 1u);
  EXPECT_EQ(dialogs->Messages[0], m.Label19->Caption());
  EXPECT_EQ(m.TotalCount->Caption(), "0");

  // A cancelled open keeps the set and its count.
  m.ListBox1->SetItemIndex(1);
  m.ListBox1Click(nullptr);
  m.RecordCount("9");
  dialogs->QueueOpenCancel();
  m.Label10->Click();
  dialogs->QueueSaveFile(Tmp("new"));
  Export(m, [&](TForm5& w) {
    EXPECT_EQ(w.ValueKey(0), "placa4.bmp");
    EXPECT_EQ(w.ValueText(0), "9");
    w.ComboBox1->SetItemIndex(0);
    w.Button1->click();
  });
  EXPECT_TRUE(fs::exists(Tmp("new.xls")));
}

// What the step tree shows is what goes out: after a replay over four
// images, each image with its own count, one row each in the window and
// in the sheet, in the list's order; a count made by hand before the
// replay is replaced by the replay's, as in the tree. A later export of
// fewer rows leaves none of the earlier rows behind.
TEST_F(ExportTest, ReplayedBatchExportsEveryImageWithItsOwnCount) {
  TForm1& m = MakeMain();
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    paths.push_back(Tmp("plate" + std::to_string(i + 1) + ".bmp"));
    SaveBitmapFile(Disks(i + 1), paths.back());
  }
  dialogs->QueueOpenFiles(paths);
  m.Label10->Click();
  ASSERT_EQ(m.ListBox1->Count(), 4);
  // A count by hand on the first image, then the replay.
  m.ListBox1->SetItemIndex(0);
  m.ListBox1Click(nullptr);
  m.RecordCount("99999");
  m.RecordStep("99999", 4);
  m.RecordStep("Hought Circle: 3 - 8", 3);
  TForm1::RegisterReplay();
  m.Label1->Click();
  ASSERT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions.front();
  ASSERT_EQ(m.ImageResults.size(), 4u);
  for (const std::string& r : m.ImageResults) EXPECT_FALSE(r.empty());
  EXPECT_NE(m.ImageResults[0], "99999");

  dialogs->QueueSaveFile(Tmp("batch"));
  Export(m, [&](TForm5& w) {
    ASSERT_EQ(w.ValueListEditor1->rowCount(), 4);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(w.ValueKey(i), "plate" + std::to_string(i + 1) + ".bmp");
      EXPECT_EQ(w.ValueText(i), m.ImageResults[size_t(i)]);
    }
    w.ComboBox1->SetItemIndex(1);
    w.Button1->click();
  });
  EXPECT_TRUE(dialogs->Messages.empty()) << dialogs->Messages[0];
  QJsonObject book = ReadXls(Tmp("batch.xls"));
  ASSERT_FALSE(book.isEmpty());
  ASSERT_EQ(book["rows"].toArray().size(), 5);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Cell(book, i + 1, 0)["value"].toString().toStdString(),
              "plate" + std::to_string(i + 1) + ".bmp");
    EXPECT_EQ(StrToFloat(Cell(book, i + 1, 1)["value"].toString().toStdString()),
              StrToFloat(m.ImageResults[size_t(i)]));
    EXPECT_EQ(Cell(book, i + 1, 2)["value"].toString().toStdString(), "-1.0");
    EXPECT_EQ(Cell(book, i + 1, 3)["value"].toString().toStdString(),
              ExportLogText(m.ImageResults[size_t(i)], 1));
  }

  // Two images listed now, one counted: one row, none of the four left.
  SaveBitmapFile(Bitmap24(8, 8), Tmp("other1.bmp"));
  SaveBitmapFile(Bitmap24(8, 8), Tmp("other2.bmp"));
  dialogs->QueueOpenFiles({Tmp("other1.bmp"), Tmp("other2.bmp")});
  m.Label10->Click();
  m.ListBox1->SetItemIndex(1);
  m.ListBox1Click(nullptr);
  m.RecordCount("25");
  m.RecordStep("25", 4);
  ExportWith(m, 2, Tmp("one"));
  book = ReadXls(Tmp("one.xls"));
  ASSERT_FALSE(book.isEmpty());
  EXPECT_EQ(Cell(book, 1, 0)["value"].toString().toStdString(), "other2.bmp");
  EXPECT_EQ(Cell(book, 1, 3)["value"].toString().toStdString(), "3.39794000867204");
  for (int r = 2; r < book["rows"].toArray().size(); ++r)
    for (int c = 0; c < 4; ++c) {
      const QJsonObject cell = Cell(book, r, c);
      EXPECT_TRUE(cell.isEmpty() || cell["value"].toString().isEmpty()) << r << "," << c;
    }
}

// Nothing chosen, cancelled, no spreadsheet program, no images.
TEST_F(ExportTest, UnchosenCancelledAndNothingToOpenItWith) {
  TForm1& m = MainWithCount("12");
  Export(m, [&](TForm5& w) { w.Button1->click(); });
  EXPECT_EQ(dialogs->Messages, std::vector<std::string>{"Selecione uma diluição."});
  EXPECT_EQ(dialogs->Calls.back().kind, "ShowMessage");

  dialogs->QueueSaveCancel();
  Export(m, [&](TForm5& w) {
    w.ComboBox1->SetItemIndex(1);
    w.Button1->click();
  });
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(dialogs->Messages.size(), 1u);

  openerAnswer = false;
  ExportWith(m, 1, Tmp("out"));
  ASSERT_EQ(dialogs->Messages.size(), 2u);
  EXPECT_EQ(dialogs->Messages[1], "Resultados exportados para " + Tmp("out.xls"));
  EXPECT_TRUE(fs::exists(Tmp("out.xls")));
  EXPECT_TRUE(dialogs->Exceptions.empty());
  EXPECT_TRUE(dialogs->AllAnswered());
}

// With no image listed the row has no name; the count is still exported.
TEST_F(ExportTest, NoImagesListed) {
  TForm1& m = MakeMain();
  m.RecordCount("7");
  ExportWith(m, 0, Tmp("none"));
  const QJsonObject book = ReadXls(Tmp("none.xls"));
  ASSERT_FALSE(book.isEmpty());
  const QJsonObject name = Cell(book, 1, 0);
  EXPECT_TRUE(name.isEmpty() || name["value"].toString().isEmpty());
  EXPECT_EQ(Cell(book, 1, 3)["value"].toString().toStdString(), "0.845098040014257");
}

// The count goes out with the image it was made on, even after another
// image was selected; with no count yet the user is told and nothing opens.
TEST_F(ExportTest, CountStaysWithTheImageItWasMadeOn) {
  TForm1& m = MakeMain();
  SaveBitmapFile(Bitmap24(8, 8), Tmp("plate2.bmp"));
  SaveBitmapFile(Bitmap24(9, 9), Tmp("plate3.bmp"));
  dialogs->QueueOpenFiles({Tmp("plate2.bmp"), Tmp("plate3.bmp")});
  m.Label10Click(nullptr);
  m.Label14->Click();
  ASSERT_EQ(dialogs->Messages.size(), 1u);
  EXPECT_NE(dialogs->Messages[0].find("Nenhuma contagem"), std::string::npos);

  m.ListBox1->SetItemIndex(0);
  m.ListBox1Click(nullptr);
  m.RecordCount("604");
  m.ListBox1->SetItemIndex(1);
  m.ListBox1Click(nullptr);
  dialogs->QueueSaveFile(Tmp("pair"));
  Export(m, [&](TForm5& w) {
    EXPECT_EQ(w.ValueKey(0), "plate2.bmp");
    EXPECT_EQ(w.ValueText(0), "604");
    w.ComboBox1->SetItemIndex(0);
    w.Button1->click();
  });
  const QJsonObject book = ReadXls(Tmp("pair.xls"));
  ASSERT_FALSE(book.isEmpty());
  EXPECT_EQ(Cell(book, 1, 0)["value"].toString().toStdString(), "plate2.bmp");
  EXPECT_EQ(Cell(book, 1, 1)["value"].toString().toStdString(), "604.0");
}

// Any grid goes out as it is; texts that are not UTF-8 (file names need
// not be) are written with replacement characters.
TEST_F(ExportTest, AnyGridAndNamesThatAreNotUtf8) {
  TForm1& m = MakeMain();
  TStringGrid grid;
  grid.SetRowCount(3);
  grid.SetColCount(2);
  grid.SetCell(0, 0, "a");
  grid.SetCell(0, 1, "placa\xE7\xE3o.bmp");
  grid.SetCell(1, 2, "1e3");
  dialogs->QueueSaveFile(Tmp("grid"));
  m.ExportToSpreadsheet(&grid);
  const QJsonObject book = ReadXls(Tmp("grid.xls"));
  ASSERT_FALSE(book.isEmpty());
  EXPECT_EQ(Cell(book, 1, 0)["value"].toString(), QString::fromUtf8("placa\uFFFD\uFFFDo.bmp"));
  EXPECT_EQ(Cell(book, 2, 1)["value"].toString().toStdString(), "1000.0");
  EXPECT_EQ(Cell(book, 1, 0)["bold"].toInt(), 0);
  EXPECT_EQ(Cell(book, 0, 1)["bold"].toInt(), 1);
  EXPECT_EQ(book["rows"].toArray().size(), 3);
}

// A folder the workbook cannot be written to: the program's message, and
// the earlier file stays as it was.
TEST_F(ExportTest, FailedSaveKeepsTheEarlierFile) {
  TForm1& m = MainWithCount("25");
  const fs::path folder = tmp / "locked";
  fs::create_directory(folder);
  const std::string earlier = (folder / "placa.xls").string();
  WriteBytes(earlier, "earlier workbook");
  if (geteuid() == 0) {
    // Permissions do not hold the superuser back: a folder standing at the
    // temporary file's name does.
    fs::create_directory(earlier + "~tmp");
  } else {
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  // Typed without ".xls": the program asks before replacing the file.
  dialogs->QueueMessageBoxAnswer(TDialogs::IDYES);
  ExportWith(m, 2, (folder / "placa").string());
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
  ASSERT_EQ(dialogs->Messages.size(), 1u);
  EXPECT_EQ(dialogs->Messages[0].rfind("Não foi possível salvar a planilha " + earlier, 0), 0u)
      << dialogs->Messages[0];
  EXPECT_EQ(ReadBytes(earlier), "earlier workbook");
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(dialogs->Exceptions.empty());
}

// The desktop opener asks xdg-mime whether a program handles the file type
// and only then runs xdg-open. Stand-ins on PATH answer here, so nothing
// is opened.
TEST_F(ExportTest, DesktopOpenerOnlyWhenAProgramHandlesTheType) {
  const fs::path bin = tmp / "bin";
  fs::create_directory(bin);
  auto script = [&](const char* name, const std::string& body) {
    WriteBytes((bin / name).string(), "#!/bin/sh\n" + body);
    fs::permissions(bin / name, fs::perms::owner_all);
  };
  const std::string marker = Tmp("opened.txt");
  script("xdg-open", "printf '%s' \"$1\" > '" + marker + "'\n");
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString(bin.string()));

  // No xdg-mime at all, then one that knows no program.
  EXPECT_FALSE(OpenWithDesktop(Tmp("a.xls")));
  script("xdg-mime", "exit 0\n");
  EXPECT_FALSE(OpenWithDesktop(Tmp("a.xls")));
  EXPECT_FALSE(fs::exists(marker));
  // A program is registered: the file is handed to xdg-open.
  script("xdg-mime", "echo calc.desktop\n");
  EXPECT_TRUE(OpenWithDesktop(Tmp("a b.xls")));
  qputenv("PATH", path);
  for (int i = 0; i < 100 && ReadBytes(marker).empty(); ++i) QTest::qWait(50);
  EXPECT_EQ(ReadBytes(marker), Tmp("a b.xls"));
}

// A second reader: LibreOffice turns the workbook into CSV. Only where it
// is installed.
TEST_F(ExportTest, LibreOfficeReadsTheWorkbook) {
  const QString office = QStandardPaths::findExecutable("libreoffice");
  if (office.isEmpty()) GTEST_SKIP() << "LibreOffice is not installed";
  TForm1& m = MainWithCount("25");
  ExportWith(m, 2, Tmp("placa"));
  ASSERT_TRUE(fs::exists(Tmp("placa.xls")));
  QTemporaryDir profile;
  QProcess lo;
  lo.start(office, {"-env:UserInstallation=file://" + profile.path(), "--headless", "--convert-to",
                    "csv", "--outdir", QString::fromStdString(tmp.string()),
                    QString::fromStdString(Tmp("placa.xls"))});
  ASSERT_TRUE(lo.waitForFinished(120000));
  const std::string csv = ReadBytes(Tmp("placa.csv"));
  EXPECT_NE(csv.find("Imagem,Total,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("placa2.bmp,25,-2,3.39794000867204"), std::string::npos) << csv;
}

// Pictures of the export window after a replay and of the TIFF page after a
// refused open, in both languages, for a person to look at:
//   CC_SCREENSHOT_DIR=/some/folder test_ui --gtest_filter='*WindowsAsShown*'
TEST_F(ExportTest, WindowsAsShown) {
  const char* dir = std::getenv("CC_SCREENSHOT_DIR");
  if (!dir) GTEST_SKIP() << "set CC_SCREENSHOT_DIR to write the pictures";
  TForm1& m = MakeMain();
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    paths.push_back(Tmp("placa_de_petri_diluicao_" + std::to_string(i + 1) + "_amostra_longa.bmp"));
    SaveBitmapFile(Disks(i + 1), paths.back());
  }
  dialogs->QueueOpenFiles(paths);
  m.Label10->Click();
  m.RecordStep("Hought Circle: 3 - 8", 3);
  TForm1::RegisterReplay();
  m.Label1->Click();
  const std::string deflate = Tmp("deflate.tif");
  const bool haveDeflate = std::system(("tiffcp -c zip '" + std::string(CC_TEST_DATA) +
                                        "/tiffgrids/grid10.tif' '" + deflate + "' 2>/dev/null")
                                           .c_str()) == 0;
  for (const char* lang : {"pt-br", "en"}) {
    (std::string(lang) == "en" ? m.Image16 : m.Image15)->Click();
    Export(m, [&](TForm5& w) {
      w.ComboBox1->SetItemIndex(2);
      QApplication::processEvents();
      w.grab().save(QString::fromStdString(std::string(dir) + "/export-" + lang + ".png"));
      w.close();
    });
    tiff_test::RegisterLayerFormats();
    TForm4 tools(m);
    tools.resize(900, 600);
    tools.show();
    tools.PageControl1->SetActivePageIndex(2);
    QApplication::processEvents();
    tools.OpenTiff(std::string(CC_TEST_DATA) + "/tiffgrids/grid10.tif");
    dialogs->ClearRecords();
    if (haveDeflate) tools.OpenTiff(deflate);
    QApplication::processEvents();
    tools.grab().save(QString::fromStdString(std::string(dir) + "/tiff-" + lang + ".png"));
    if (!dialogs->Messages.empty())
      std::printf("%s: %s\n", lang, dialogs->Messages.back().c_str());
    tools.hide();
  }
}
