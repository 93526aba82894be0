// Language files: the writer, the reader, the flags and the program's own
// Portuguese and English files, headless.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <random>

#include "app/ui/UiParts.h"
#include "platform/CodePage.h"
#include "app/ui/support/TiffEngineAccess.h"
#include "support/LangFixture.h"

using namespace lang_test;

namespace {

// Every line of every block of a language file (UTF-8, line ends dropped).
struct Block {
  std::string header;
  std::vector<std::string> entries;  // "Name: text"
  std::map<std::string, int> items;  // entry name -> item lines
};

std::vector<Block> ParseBlocks(const std::string& text) {
  std::vector<Block> blocks;
  std::string last;
  bool open = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    if (line == "ENDFORM") {
      open = false;
    } else if (!open) {
      blocks.push_back({line.substr(0, line.find(':')), {}, {}});
      open = true;
    } else if (line.rfind("\t\t", 0) == 0) {
      blocks.back().items[last]++;
    } else {
      last = line.substr(1, line.find(':') - 1);
      blocks.back().entries.push_back(line.substr(1));
    }
  }
  return blocks;
}

std::vector<std::string> Names(const Block& b) {
  std::vector<std::string> names;
  for (const std::string& e : b.entries) names.push_back(e.substr(0, e.find(':')));
  return names;
}

// A small window with one control of every kind the files know, and one
// they do not.
struct TestWindow {
  TForm form{nullptr, "Form9"};
  TLabel* label = new TLabel(&form, "Label1");
  TButton* button = new TButton(&form, "Button1", "two");
  TCheckBox* check = new TCheckBox(&form, "CheckBox1", "three");
  TRadioButton* radio = new TRadioButton(&form, "RadioButton1", "four");
  TPageControl* pages = new TPageControl(&form, "PageControl1");
  TTabSheet* page = new TTabSheet(pages, "TabSheet1", "five");
  TComboBox* combo = new TComboBox(&form, "ComboBox1");
  TListBox* list = new TListBox(&form, "ListBox1");
  TTreeView* tree = new TTreeView(&form, "TreeView1");
  TEdit* edit = new TEdit(&form, "Edit1", "six");

  TestWindow() {
    form.SetCaption("Window");
    label->SetCaption("one");
    combo->SetItems({"a", "b"});
    combo->SetText("pick");
    list->SetItems({"x"});
  }

  // What the files can change, in one line.
  std::string State() const {
    std::string s = form.Caption() + "|" + label->Caption() + "|" + button->Caption() + "|" +
                    check->Caption() + "|" + radio->Caption() + "|" + page->Caption() + "|" +
                    combo->Text() + "[";
    for (const auto& i : combo->Items()) s += i + ",";
    s += "]|[";
    for (const auto& i : list->Items()) s += i + ",";
    s += "]|" + tree->SaveToText() + "|" + edit->Text();
    return s;
  }
};

const std::string kUnchanged = "Window|one|two|three|four|five|pick[a,b,]|[x,]||six";

}  // namespace

class LanguageTest : public ProgramFolderTest {};

// The writer: every window as designed, even when the main window shows
// another language and images are open; Windows-1252 with CR LF; no work
// files left behind.
TEST_F(LanguageTest, WriterWritesTheDesignTextsInWindows1252) {
  CopyLanguageFiles();
  TForm1& m = MakeMain();
  m.Image16Click(nullptr);
  ASSERT_EQ(m.CurrentLanguage, "en");
  const std::string englishTitle = m.Label10->Caption();
  ASSERT_NE(englishTitle, "Abrir\r\nArquivo");
  SaveBitmapFile(Bitmap24(8, 8), Tmp("plate.bmp"));
  dialogs->QueueOpenFiles({Tmp("plate.bmp")});
  m.Label10Click(nullptr);
  ASSERT_EQ(m.ListBox1->Count(), 1);
  m.TotalCount->SetCaption("31");

  m.Button1->click();  // the hidden "Atualizar"
  EXPECT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions[0];
  ASSERT_EQ(dialogs->Messages, std::vector<std::string>{"Arquivo gerado com sucesso!"});

  const std::string bytes = ReadBytes(Tmp("pt-br.txt"));
  EXPECT_EQ(bytes.rfind("Form1: Contador de Col\xF4nias\r\n", 0), 0u);
  for (const std::string& expected : {
           std::string("\r\n\tLabel10: Abrir<br>Arquivo\r\n"),
           std::string("\r\n\tTabSheet2: Analisador de  Imagens\r\n"),
           std::string("'Exportar Resultados';<br><br>Observa\xE7\xF5""es:<br>Em 'Salvar Imagem'"),
           std::string("\r\nForm5_1: Exporta\xE7\xE3o de resultados\r\n"),
           std::string("\r\n\tComboBox1: Selecione uma op\xE7\xE3o\r\n\t\t0\r\n\t\t-1\r\n\t\t-2\r\n"
                       "\t\t-3\r\n\t\t-4\r\n\t\t-5\r\n\t\t-6\r\n\t\t-7\r\n\t\t-8\r\n\t\t-9\r\n"),
           std::string("\r\n\tComponentTree: Algorithm<br><tab>Processing<br><tab>Segmentation<br>"
                       "<tab>Identification<br><tab>Results\r\n"),
       })
    EXPECT_NE(bytes.find(expected), std::string::npos) << expected;
  // The count, the open images and the texts shown now stay out.
  const std::string mainBlock = bytes.substr(0, bytes.find("ENDFORM"));
  EXPECT_EQ(mainBlock.find("TotalCount"), std::string::npos);
  EXPECT_EQ(mainBlock.find("ListBox1"), std::string::npos);
  EXPECT_EQ(bytes.find("plate.bmp"), std::string::npos);
  // One block per window, in the writer's order.
  std::vector<std::string> headers;
  for (const Block& b : ParseBlocks(Cp1252ToUtf8(bytes))) headers.push_back(b.header);
  EXPECT_EQ(headers, (std::vector<std::string>{"Form1", "Form2", "Form3", "Form4", "Form5_1"}));
  EXPECT_EQ(bytes.find(englishTitle.substr(0, 4)), std::string::npos);
  // CR LF only, closing with the last block's end.
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') { ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i; }
  }
  EXPECT_EQ(bytes.substr(bytes.size() - 9), "ENDFORM\r\n");
  EXPECT_FALSE(fs::exists(Tmp("temp.dat")));
  EXPECT_FALSE(fs::exists(Tmp("pt-br.txt~tmp")));
  // The program's windows are untouched by the writer.
  EXPECT_EQ(Form1, &m);
  EXPECT_EQ(m.Label10->Caption(), englishTitle);
  EXPECT_EQ(m.ListBox1->Count(), 1);
}

// Values the windows show as they open stay: the program's files carry
// no captions without words, so the tools window keeps the chosen image's
// size.
TEST_F(LanguageTest, ValuesShownByAWindowAreNotWiped) {
  CopyLanguageFiles();
  TForm1& m = MakeMain();
  SaveBitmapFile(Bitmap24(40, 30), Tmp("p.bmp"));
  dialogs->QueueOpenFiles({Tmp("p.bmp")});
  m.Label10Click(nullptr);
  for (const std::string code : {"pt-br", "en"}) {
    m.CurrentLanguage = code;
    TForm4 tools(m);
    EXPECT_EQ(tools.findChild<QLabel*>("IMGW")->text().toStdString(), "40") << code;
    EXPECT_EQ(tools.findChild<QLabel*>("IMGH")->text().toStdString(), "30") << code;
  }
  EXPECT_TRUE(dialogs->Messages.empty());
}

// A file that cannot be written: the program's message, and the earlier
// file stays as it was.
TEST_F(LanguageTest, WriterFailureKeepsTheEarlierFile) {
  TForm1& m = MakeMain(false);
  WriteBytes(Tmp("pt-br.txt"), "earlier");
  // Permissions do not hold the superuser back; a folder standing at the
  // temporary file's name holds everyone.
  fs::create_directory(Tmp("pt-br.txt~tmp"));
  m.Button1->click();
  ASSERT_EQ(dialogs->Exceptions.size(), 1u);
  EXPECT_EQ(dialogs->Exceptions[0].rfind("Não foi possível gravar o arquivo " + Tmp("pt-br.txt"), 0), 0u)
      << dialogs->Exceptions[0];
  EXPECT_TRUE(dialogs->Messages.empty());
  EXPECT_EQ(ReadBytes(Tmp("pt-br.txt")), "earlier");
  EXPECT_EQ(Form1, &m);
}

// What the writer writes reads back to the same texts, line breaks and
// blank lines included.
TEST_F(LanguageTest, WrittenFileReadsBackToTheSameTexts) {
  TForm1& m = MakeMain();
  WriteLanguageFileFor(m, "pt-br", "TotalCount|");
  const std::vector<std::string> before = LanguageSection(&m, "");

  // Every text changed, then read back from the file.
  m.SetCaption("x");
  for (TLabel* l : m.findChildren<TLabel*>()) l->SetCaption("x");
  m.TabSheet2->SetCaption("x");
  m.Button1->SetCaption("x");
  m.TotalCount->SetCaption("17");
  ASSERT_TRUE(ApplyLanguageFile(exeDir, "pt-br", &m, ""));
  m.TotalCount->SetCaption("0");
  EXPECT_EQ(LanguageSection(&m, ""), before);
  EXPECT_EQ(m.Label10->Caption(), "Abrir\r\nArquivo");
  EXPECT_NE(m.Label9->Caption().find("'Exportar Resultados';\r\n\r\nObservações:\r\nEm"),
            std::string::npos);

  // The export window's block: the ten dilutions come back in order.
  TForm5 w;
  w.ComboBox1->SetItems({"z"});
  w.Button1->SetCaption("x");
  ApplyLanguageFile(exeDir, "pt-br", &w, "");
  EXPECT_EQ(w.objectName().toStdString(), "Form5_1");
  EXPECT_EQ(w.ComboBox1->Items(), (std::vector<std::string>{"0", "-1", "-2", "-3", "-4", "-5", "-6",
                                                            "-7", "-8", "-9"}));
  EXPECT_EQ(w.ComboBox1->Text(), "Selecione uma opção");
  EXPECT_EQ(w.ComboBox1->ItemIndex(), -1);
  EXPECT_EQ(w.Button1->Caption(), "Exportar Resultados");
}

// The flags re-label the main window at once and every window opened
// afterwards; the other flag brings the Portuguese back.
TEST_F(LanguageTest, FlagsSwitchEveryWindow) {
  CopyLanguageFiles();
  TForm1& m = MakeMain();
  const std::vector<std::string> portuguese = LanguageSection(&m, "");
  m.Image16->Click();
  EXPECT_EQ(m.CurrentLanguage, "en");
  EXPECT_EQ(m.Label10->Caption(), "Open\r\nFile");
  EXPECT_EQ(m.Label14->Caption(), "Export\r\nResults");
  EXPECT_EQ(m.TabSheet2->Caption(), "Image Analyser");
  EXPECT_EQ(m.Label4->Caption(), "What does this program do?");
  EXPECT_EQ(m.ComponentTree->topLevelItem(0)->text(0).toStdString(), "Algorithm");
  EXPECT_EQ(m.Button1->Caption(), "Update");
  // Windows owned by the main window are not re-labelled with it.
  auto* hidden = m.findChild<TForm5*>();
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->Button1->Caption(), "Exportar Resultados");

  bool ran = false;
  TForm::RunInsideNextModal([&](TForm& f) {
    auto& w = dynamic_cast<TForm5&>(f);
    ran = true;
    EXPECT_EQ(w.objectName().toStdString(), "Form5_1");
    EXPECT_EQ(w.Caption(), "Results export");
    EXPECT_EQ(w.Button1->Caption(), "Export Results");
    EXPECT_EQ(w.ComboBox1->Text(), "Select an option");
    EXPECT_EQ(w.ComboBox1->Items().size(), 10u);
  });
  m.RecordCount("0");
  m.Label14->Click();
  EXPECT_TRUE(ran);

  // The identification and tools windows re-label themselves when made;
  // the tools window keeps its image choosers.
  struct Opened { TLabel* command; std::string caption, button, buttonText; } windows[] = {
      {m.Label13, "Pattern Identification", "Button1", "Segment image"},
      {m.Label16, "Image Settings", "Button1", "Resize"},
  };
  for (const Opened& o : windows) {
    std::string caption, button;
    TForm::RunInsideNextModal([&](TForm& f) {
      caption = f.Caption();
      if (auto* b = f.findChild<QAbstractButton*>(QString::fromStdString(o.button)))
        button = StdText(b->text());
      if (auto* combo = f.findChild<TComboBox*>("ComboBox1"); combo && o.command == m.Label16) {
        EXPECT_EQ(combo->Text(), "Selecione uma imagem");
      }
    });
    o.command->Click();
    EXPECT_EQ(caption, o.caption);
    EXPECT_EQ(button, o.buttonText);
  }

  m.Image15->Click();
  EXPECT_EQ(m.CurrentLanguage, "pt-br");
  EXPECT_EQ(LanguageSection(&m, ""), portuguese);
  EXPECT_TRUE(dialogs->Messages.empty());
  EXPECT_TRUE(dialogs->Exceptions.empty());
}

// The desktop shows a window's title with the program's name joined to it,
// as the name is when the title is set (unless the title already ends with
// it). After each switch the main window's title reads in one language.
class DesktopTitle : public QObject {
public:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::WindowTitleChange) {
      const QString name = QApplication::applicationDisplayName();
      const QString title = static_cast<QWidget*>(watched)->windowTitle();
      shown = (title.endsWith(name) ? title : title + QString::fromUtf8(" \u2014 ") + name).toStdString();
    }
    return false;
  }
  QObject* watched = nullptr;
  std::string shown;
};

TEST_F(LanguageTest, TheMainWindowsTitleIsInOneLanguageAfterASwitch) {
  CopyLanguageFiles();
  const QString before = QApplication::applicationDisplayName();
  QApplication::setApplicationDisplayName(QString::fromUtf8("Contador de Colônias"));
  TForm1& m = MakeMain();
  DesktopTitle desktop;
  desktop.watched = &m;
  m.installEventFilter(&desktop);
  for (int round = 0; round < 2; ++round) {
    m.Image16->Click();
    EXPECT_EQ(desktop.shown, "Colony Counter");
    m.Image15->Click();
    EXPECT_EQ(desktop.shown, "Contador de Colônias");
  }
  m.removeEventFilter(&desktop);
  QApplication::setApplicationDisplayName(before);
}

// Without its language files the program starts, keeps its design texts
// and says so once per missing file.
TEST_F(LanguageTest, MissingFileKeepsTheTextsAndIsReportedOnce) {
  TForm1& m = MakeMain();  // the hidden export window reads pt-br.txt
  EXPECT_EQ(TForm5::InstanceCount(), 1);
  ASSERT_EQ(dialogs->Messages.size(), 1u);
  EXPECT_NE(dialogs->Messages[0].find(exeDir + "pt-br.txt"), std::string::npos);
  const std::vector<std::string> design = LanguageSection(&m, "");

  m.Image16->Click();
  m.Image16->Click();
  // The language is not taken without its file.
  EXPECT_EQ(m.CurrentLanguage, "pt-br");
  ASSERT_EQ(dialogs->Messages.size(), 2u);
  EXPECT_NE(dialogs->Messages[1].find(exeDir + "en.txt"), std::string::npos);
  EXPECT_EQ(LanguageSection(&m, ""), design);

  bool ran = false;
  TForm::RunInsideNextModal([&](TForm& f) {
    ran = true;
    EXPECT_EQ(f.Caption(), "Exportação de resultados");
  });
  m.RecordCount("0");
  m.Label14->Click();
  EXPECT_TRUE(ran);
  EXPECT_EQ(dialogs->Messages.size(), 2u);
  EXPECT_TRUE(dialogs->Exceptions.empty());

  // A folder standing where the file should be is reported the same way.
  fs::create_directory(tmp / "pt-br.txt");
  ResetLanguageReports();
  EXPECT_FALSE(ApplyLanguageFile(exeDir, "pt-br", &m, ""));
  ASSERT_EQ(dialogs->Messages.size(), 3u);
  EXPECT_NE(dialogs->Messages[2].find("Não foi possível ler"), std::string::npos);
  // So is a file too large to be a language file.
  WriteBytes(Tmp("big.txt"), std::string(kLanguageMaxFile + 1, 'x'));
  EXPECT_FALSE(ApplyLanguageFile(exeDir, "big", &m, ""));
  ASSERT_EQ(dialogs->Messages.size(), 4u);
  EXPECT_NE(dialogs->Messages[3].find("grande demais"), std::string::npos);
  // So is a pipe, without waiting for a writer.
  ASSERT_EQ(::mkfifo(Tmp("en.txt").c_str(), 0600), 0);
  ResetLanguageReports();
  EXPECT_FALSE(ApplyLanguageFile(exeDir, "en", &m, ""));
  ASSERT_EQ(dialogs->Messages.size(), 5u);
  EXPECT_NE(dialogs->Messages[4].find("Não foi possível ler"), std::string::npos);
}

// Damaged and hand-edited files: each case is a file's text and the window
// it leaves.
TEST_F(LanguageTest, DamagedFilesChangeOnlyWhatTheyNameProperly) {
  const std::string longLine = "\tLabel1: " + std::string(kLanguageMaxLine + 10, 'L') + "\r\n";
  struct Case {
    const char* what;
    std::string text;
    std::string skip;
    std::string expected;
  } cases[] = {
      {"full block",
       "Form9: W2\r\n\tLabel1: L<br>2\r\n\tButton1: B\r\n\tCheckBox1: C\r\n\tRadioButton1: R\r\n"
       "\tTabSheet1: P\r\n\tComboBox1: q\r\n\t\tc\r\n\t\td\r\n\tListBox1: \r\n\t\t\ty\r\n"
       "\tTreeView1: T<br><tab>U\r\n\tEdit1: E\r\nENDFORM\r\n",
       "", "W2|L\r\n2|B|C|R|P|q[c,d,]|[\ty,]|T\r\n\tU\r\n|six"},
      {"no ENDFORM at all", "Form9: W2\r\n\tLabel1: L\r\n", "", kUnchanged},
      {"block without ENDFORM before the next window's",
       "Form9: W2\r\n\tLabel1: L\r\nForm8: X\r\n\tButton1: B\r\nENDFORM\r\n", "", kUnchanged},
      {"other windows only", "Form8: X\r\n\tLabel1: L\r\nENDFORM\r\n", "", kUnchanged},
      {"unknown, nameless and colonless lines; items of an unknown name",
       "Form9: W2\r\n\tNoSuch1: N\r\n\t\tButton1: wrong\r\n\t: nothing\r\n\tno colon\r\n"
       "\tLabel1: L\r\nENDFORM\r\n",
       "", "W2|L|two|three|four|five|pick[a,b,]|[x,]||six"},
      {"overlong line skipped, the rest read",
       "Form9: W2\r\n" + longLine + "\tButton1: B\r\nENDFORM\r\n", "",
       "W2|one|B|three|four|five|pick[a,b,]|[x,]||six"},
      {"line feeds only, blank lines, spaces before ENDFORM",
       "\n\nForm9: W2\n\n\tLabel1: L\n  ENDFORM  \n", "", "W2|L|two|three|four|five|pick[a,b,]|[x,]||six"},
      {"header only", "Form9: W2\r\nENDFORM", "", "W2|one|two|three|four|five|pick[a,b,]|[x,]||six"},
      {"skip list keeps a control's text and items",
       "Form9: W2\r\n\tComboBox1: q\r\n\t\tc\r\n\tLabel1: L\r\nENDFORM\r\n", "ComboBox1|",
       "W2|L|two|three|four|five|pick[a,b,]|[x,]||six"},
      {"skip list names whole names only",
       "Form9: W2\r\n\tComboBox1: q\r\n\t\tc\r\nENDFORM\r\n", "Box1|",
       "W2|one|two|three|four|five|q[c,]|[x,]||six"},
  };
  for (const Case& c : cases) {
    TestWindow w;
    ApplyLanguageText(c.text, &w.form, c.skip);
    EXPECT_EQ(w.State(), c.expected) << c.what;
  }

  // Through the file: a UTF-8 file with its mark is read as UTF-8.
  TestWindow w;
  WriteBytes(Tmp("xx.txt"), "\xEF\xBB\xBF" "Form9: Janela\r\n\tLabel1: Opção\r\nENDFORM\r\n");
  EXPECT_TRUE(ApplyLanguageFile(exeDir, "xx", &w.form, ""));
  EXPECT_EQ(w.label->Caption(), "Opção");
  WriteBytes(Tmp("xx.txt"), "Form9: Janela\r\n\tLabel1: Op\xE7\xE3o\r\nENDFORM\r\n");
  EXPECT_TRUE(ApplyLanguageFile(exeDir, "xx", &w.form, ""));
  EXPECT_EQ(w.label->Caption(), "Opção");
}

// Texts pieced together at random from the file's tokens: read without
// harm, and the window's name only changes when given.
TEST_F(LanguageTest, RandomTextsAreReadWithoutHarm) {
  const char* tokens[] = {"Form9:", "Form9: W", "Form8:", "\t", "\t\t", ":", ": ", "<br>", "<tab>",
                          "ENDFORM", "\r\n", "\n", "\r", "Label1", "ComboBox1", "ListBox1",
                          "TreeView1", "TabSheet1", "Edit1", "x", " ", "\xE7", "\x01"};
  std::mt19937 random(7);
  TestWindow w;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int n = int(random() % 60);
    for (int i = 0; i < n; ++i) text += tokens[random() % std::size(tokens)];
    if (random() % 4 == 0) text += std::string("\0tail", 5);
    ApplyLanguageText(Cp1252ToUtf8(text), &w.form, random() % 2 ? "ComboBox1|" : "");
    ASSERT_EQ(w.form.objectName(), "Form9");
  }
}

// The writer's form of every kind, and its reading: line breaks, blank
// lines, trees, items; list boxes without items are left out.
TEST_F(LanguageTest, SectionOfEveryKindAndBack) {
  TestWindow w;
  w.label->SetCaption("Abrir\r\nArquivo");
  w.button->SetCaption("a\r\n\r\nb");
  w.tree->LoadFromText("Top\r\n\tMid\r\n\t\tLow\r\n");
  (new TLabel(&w.form, "Value1"))->SetCaption("1-256 --");  // a value: left out
  const std::vector<std::string> lines = LanguageSection(&w.form, "CheckBox1|");
  const std::vector<std::string> expected = {
      "Form9: Window",        "\tLabel1: Abrir<br>Arquivo", "\tButton1: a<br><br>b",
      "\tRadioButton1: four", "\tTabSheet1: five",          "\tComboBox1: pick",
      "\t\ta",                "\t\tb",                      "\tListBox1: ",
      "\t\tx",                "\tTreeView1: Top<br><tab>Mid<br><tab><tab>Low",
      "ENDFORM"};
  EXPECT_EQ(lines, expected);
  w.list->ClearItems();
  EXPECT_EQ(LanguageSection(&w.form, "CheckBox1|").size(), expected.size() - 2);

  TestWindow back;
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  ApplyLanguageText(text, &back.form, "");
  EXPECT_EQ(back.label->Caption(), "Abrir\r\nArquivo");
  EXPECT_EQ(back.button->Caption(), "a\r\n\r\nb");
  EXPECT_EQ(back.tree->SaveToText(), "Top\r\n\tMid\r\n\t\tLow\r\n");
  const auto nodes = back.tree->AllItems();
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(TTreeView::ImageIndex(nodes[0]), 1);
  EXPECT_EQ(TTreeView::ImageIndex(nodes[1]), 2);
  EXPECT_EQ(TTreeView::ImageIndex(nodes[2]), 0);
  EXPECT_TRUE(nodes[1]->isExpanded());
}

// Switching the language renames the step tree's nodes in place: the steps
// and results recorded under them stay.
TEST_F(LanguageTest, StepTreeKeepsItsStepsWhenRelabelled) {
  TForm1& m = MakeMain(false);
  m.RecordStep("Contrast: 50", 1);
  m.RecordStep("Binarization: 120", 2);
  ApplyLanguageText("Form1: Contador\r\n\tComponentTree: Algoritmo<br><tab>Processamento<br>"
                    "<tab>Segmentação\r\nENDFORM\r\n",
                    &m, "");
  EXPECT_EQ(m.ComponentTree->SaveToText(),
            "Algoritmo\r\n\tProcessamento\r\n\t\tContrast: 50\r\n\tSegmentação\r\n"
            "\t\tBinarization: 120\r\n\tIdentification\r\n\tResults\r\n");
  EXPECT_EQ(m.Caption(), "Contador");
}

// The program's own files: both cover the same controls with the same
// number of items, are Windows-1252 with CR LF, and name only controls the
// windows have, of a kind the files know.
TEST_F(LanguageTest, ProgramFilesCoverTheSameControls) {
  const std::string pt = ReadBytes(kResources + "pt-br.txt");
  const std::string en = ReadBytes(kResources + "en.txt");
  ASSERT_FALSE(pt.empty());
  ASSERT_FALSE(en.empty());
  for (const std::string* bytes : {&pt, &en}) {
    for (size_t i = 0; i < bytes->size(); ++i) {
      if ((*bytes)[i] == '\n') { ASSERT_TRUE(i > 0 && (*bytes)[i - 1] == '\r'); }
    }
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(*bytes)), *bytes);
  }
  const std::vector<Block> ptBlocks = ParseBlocks(Cp1252ToUtf8(pt));
  const std::vector<Block> enBlocks = ParseBlocks(Cp1252ToUtf8(en));
  ASSERT_EQ(ptBlocks.size(), enBlocks.size());
  for (size_t b = 0; b < ptBlocks.size(); ++b) {
    EXPECT_EQ(ptBlocks[b].header, enBlocks[b].header);
    EXPECT_EQ(Names(ptBlocks[b]), Names(enBlocks[b])) << ptBlocks[b].header;
    EXPECT_EQ(ptBlocks[b].items, enBlocks[b].items) << ptBlocks[b].header;
  }

  TForm1& m = MakeMain(false);
  TForm2 filter(m);
  TForm3 identify(m);
  TForm4 tools(m);
  TForm5 w;
  std::map<std::string, QWidget*> windows = {
      {"Form1", &m}, {"Form2", &filter}, {"Form3", &identify}, {"Form4", &tools}, {"Form5_1", &w}};
  for (const Block& b : ptBlocks) {
    ASSERT_TRUE(windows.count(b.header)) << b.header;
    for (const std::string& name : Names(b)) {
      QWidget* c = windows[b.header]->findChild<QWidget*>(QString::fromStdString(name));
      ASSERT_TRUE(c) << b.header << " has no " << name;
      const std::string kind = VclClassOf(c);
      EXPECT_TRUE(kind == "TLabel" || kind == "TTabSheet" || kind == "TButton" ||
                  kind == "TRadioButton" || kind == "TCheckBox" || kind == "TComboBox" ||
                  kind == "TListBox" || kind == "TTreeView")
          << name << " is " << kind;
    }
  }
  EXPECT_EQ(ptBlocks.size(), windows.size());
}

// In English every text of every window's block is applied: the filter
// window, the TIFF page and the export window with its messages included,
// and the window library's own dialogs follow the program's language.
TEST_F(LanguageTest, EnglishAppliesEveryTextOfEachWindowsBlock) {
  CopyLanguageFiles();
  TForm1& m = MakeMain();
  m.Image16->Click();
  ASSERT_EQ(m.CurrentLanguage, "en");
  TForm2 filter(m);
  TForm3 identify(m);
  TForm4 tools(m);
  TForm5 exporter(&m);
  std::map<std::string, QWidget*> windows = {{"Form1", &m},
                                             {"Form2", &filter},
                                             {"Form3", &identify},
                                             {"Form4", &tools},
                                             {exporter.objectName().toStdString(), &exporter}};
  const std::string text = Cp1252ToUtf8(ReadBytes(kResources + "en.txt"));
  std::string header;
  QWidget* window = nullptr;
  TComboBox* combo = nullptr;
  TListBox* list = nullptr;
  std::vector<std::string> items;
  auto checkItems = [&] {
    if (combo) {
      EXPECT_EQ(combo->Items(), items) << header << " " << combo->objectName().toStdString();
    }
    if (list) {
      EXPECT_EQ(list->Items(), items) << header;
    }
    combo = nullptr;
    list = nullptr;
    items.clear();
  };
  auto plain = [](std::string t) { return ReplaceAll(t, "\r\n", "\n"); };
  size_t checked = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    if (line.rfind("\t\t", 0) == 0) {
      items.push_back(line.substr(2));
      continue;
    }
    checkItems();
    if (line == "ENDFORM") {
      window = nullptr;
      continue;
    }
    const size_t colon = line.find(':');
    const std::string name = line.substr(line[0] == '\t' ? 1 : 0, colon - (line[0] == '\t' ? 1 : 0));
    const std::string value = plain(ReplaceAll(line.substr(colon + 2), "<br>", "\n"));
    if (!window) {
      header = name;
      ASSERT_TRUE(windows.count(name)) << name;
      window = windows[name];
      EXPECT_EQ(window->windowTitle().toStdString(), value);
      continue;
    }
    // The tools window's image choosers keep the names of the images open.
    if (header == "Form4" && (name == "ComboBox1" || name == "ComboBox5")) continue;
    QWidget* c = window->findChild<QWidget*>(QString::fromStdString(name));
    ASSERT_TRUE(c) << header << " has no " << name;
    ++checked;
    if (auto* l = qobject_cast<QLabel*>(c)) {
      EXPECT_EQ(plain(StdText(l->text())), value) << header << "/" << name;
    } else if (auto* b = qobject_cast<QAbstractButton*>(c)) {
      EXPECT_EQ(plain(StdText(b->text())), value) << header << "/" << name;
    } else if (auto* page = dynamic_cast<TTabSheet*>(c)) {
      EXPECT_EQ(page->Caption(), value) << header << "/" << name;
    } else if ((combo = dynamic_cast<TComboBox*>(c))) {
      EXPECT_EQ(combo->Text(), value) << header << "/" << name;
    } else if ((list = dynamic_cast<TListBox*>(c))) {
    } else if (auto* tree = dynamic_cast<TTreeView*>(c)) {
      EXPECT_EQ(ReplaceAll(plain(tree->SaveToText()), "\t", "<tab>"),
                ReplaceAll(value, "\t", "<tab>") + "\n") << header << "/" << name;
    }
  }
  EXPECT_GT(checked, 100u);  // the file was walked, every block

  // Texts the windows build from their language: the filter's value, the
  // histogram menu, the shading button's other state, the messages.
  filter.ListBox1->SetItemIndex(1);
  filter.ListBox1Click(nullptr);
  EXPECT_EQ(filter.Label2->Caption(), "Value: 100");
  EXPECT_EQ(filter.Escalacinza1->text().toStdString(), "Gray Scale");
  EXPECT_EQ(filter.EscaladecorHSL1->text().toStdString(), "HSL colour scale");
  EXPECT_EQ(identify.GroupBox3->title().toStdString(), "Counting - Second Step");
  EXPECT_EQ(tools.ComboBox3->ItemIndex(), 8);
  EXPECT_EQ(tools.ComboBox3->Text(), "Elevation");
  tools.Button6->Click();
  EXPECT_EQ(dialogs->Messages.back(), "No grid is open: open a TIF file first.");
  exporter.Button1->click();
  EXPECT_EQ(dialogs->Messages.back(), "Select a dilution.");
  EXPECT_TRUE(dialogs->Exceptions.empty());

  // The window library's dialogs: its own English texts, its Portuguese
  // translation once the program is in Portuguese.
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Cancel");
  m.Image15->Click();
  ASSERT_EQ(m.CurrentLanguage, "pt-br");
  const QString qm = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_pt_BR.qm";
  if (QFile::exists(qm)) {
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Cancelar");
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes").toStdString(), "&Sim");
  } else {
    std::printf("window library translations not installed (%s): Portuguese dialog texts not checked\n",
                qm.toStdString().c_str());
  }
  SetLibraryLanguage("en");
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), "Cancel");
}

// The messages of the main and tools windows, the folder browser's caption
// and the TIFF page's own texts come from the language file in use, both
// ways (back to Portuguese too).
TEST_F(LanguageTest, MessagesOfTheMainAndToolsWindowsFollowTheLanguage) {
  CopyLanguageFiles();
  TForm1& m = MakeMain();
  SaveBitmapFile(Bitmap24(8, 8), Tmp("plate.bmp"));
  dialogs->QueueOpenFiles({Tmp("plate.bmp")});
  m.Label10Click(nullptr);
  ASSERT_EQ(m.ListBox1->Count(), 1);
  std::ofstream(Tmp("notes.txt")) << "no grid here";
  TForm1::RegisterReplay();
  m.RecordStep("Contrast: 50", 1);
  tiff_test::RegisterLayerFormats();
  // A grid TIFF of a compression the engine does not read.
  const std::string deflate = Tmp("deflate.tif");
  const bool haveDeflate =
      std::system(("tiffcp -c zip '" + std::string(CC_TEST_DATA) + "/tiffgrids/grid10.tif' '" +
                   deflate + "' 2>/dev/null").c_str()) == 0;
  if (!haveDeflate) std::puts("tiffcp (libtiff-tools) is not installed: the unread compression is not tried");
  struct Case {
    bool english;
    const char *saved, *folder, *noImage, *badSize, *unreadable, *noRange, *replay;
    const char *unsupported, *notInteger, *program;
    std::vector<std::string> filters;  // main open, main save, export, identify save, TIFF open, TIFF export
  };
  const Case cases[] = {
      {true, "Image saved successfully!", "Choose a folder", "No image selected.",
       "Enter a width and a height greater than zero.",
       "The file is not in a format the viewer reads: ",
       "The grid has no valid range of values to colour.", "Could not load the image plate.bmp: ",
       "File can't be opened\n\rUnsupported TIFF format: compression 8 (Deflate)",
       "'abc' is not a valid integer value", "Colony Counter",
       {"Image files|*.bmp;*.jpg;*.jpeg;*.png;*.tif", "Bitmap images|*.bmp;",
        "Excel files|*.xls;*xlsx", "Bitmap images|*.bmp;",
        "TIF files (*.tif;*.tiff)|*.tif;*.tiff;*.TIF;*.TIFF", "Bitmap files (.bmp)|*.bmp"}},
      {false, "Imagem salva com sucesso!", "Escolha uma pasta", "Nenhuma imagem selecionada.",
       "Informe uma largura e uma altura maiores que zero.",
       "O arquivo não está em um formato que o visualizador lê: ",
       "A grade não tem valores válidos para colorir.",
       "Não foi possível carregar a imagem plate.bmp: ",
       "File can't be opened\n\rFormato TIFF não suportado: compression 8 (Deflate)",
       "'abc' não é um valor inteiro válido", "Contador de Colônias",
       {"Arquivos de imagens|*.bmp;*.jpg;*.jpeg;*.png;*.tif", "Imagens Bitmap|*.bmp;",
        "Arquivos Excel|*.xls;*xlsx", "Imagens Bitmap|*.bmp;",
        "Arquivos Tif (*.tif;*.tiff)|*.tif;*.tiff;*.TIF;*.TIFF", "Arquivos Bitmap (.bmp)|*.bmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    (c.english ? m.Image16 : m.Image15)->Click();
    dialogs->ClearRecords();
    dialogs->QueueSaveFile(Tmp(c.english ? "shown_en" : "shown_pt"));
    m.Label3Click(nullptr);
    ASSERT_EQ(dialogs->Messages.size(), 1u);
    EXPECT_EQ(dialogs->Messages[0], c.saved);

    TForm4 tools(m);
    tools.ComboBox1->SetItemIndex(-1);
    tools.Button1Click(nullptr);
    tools.ComboBox1->SetItemIndex(0);
    tools.Edit1->SetText("0");
    tools.Edit2->SetText("0");
    tools.Button1Click(nullptr);
    tools.CheckBox1->SetChecked(true);
    tools.Edit1->SetText("4");
    tools.Edit2->SetText("4");
    dialogs->QueueFolderCancel();
    tools.Button1Click(nullptr);
    tools.OpenTiff(Tmp("notes.txt"));
    ASSERT_EQ(dialogs->Messages.size(), 4u);
    EXPECT_EQ(dialogs->Messages[1], c.noImage);
    EXPECT_EQ(dialogs->Messages[2], c.badSize);
    EXPECT_EQ(dialogs->Calls[4].kind, "ChooseFolder");
    EXPECT_EQ(dialogs->Calls[4].title, c.folder);
    EXPECT_EQ(dialogs->Messages[3], "File can't be opened\n\r" + std::string(c.unreadable) +
                                        Tmp("notes.txt"));
    EXPECT_EQ(tools.Label41->Caption(), c.noRange);
    EXPECT_TRUE(dialogs->Exceptions.empty());
    if (haveDeflate) {
      dialogs->ClearRecords();
      tools.OpenTiff(deflate);
      ASSERT_EQ(dialogs->Messages.size(), 1u);
      EXPECT_EQ(dialogs->Messages[0], c.unsupported);
    }

    // The program's name, which the desktop adds to window titles.
    EXPECT_EQ(QApplication::applicationDisplayName().toStdString(), c.program);
    // Every file dialog's filter.
    dialogs->ClearRecords();
    dialogs->QueueOpenCancel();
    m.Label10Click(nullptr);
    dialogs->QueueSaveCancel();
    m.Label3Click(nullptr);
    m.RecordCount("5");
    dialogs->QueueSaveCancel();
    m.ExportToSpreadsheet(m.StringGrid1, TExportTexts());
    {
      TForm3 identify(m);
      dialogs->QueueSaveCancel();
      identify.Button9Click(nullptr);
      // A radius box that is not an integer: the reader's message.
      identify.Edit2->SetText("abc");
      identify.Button7->Click();
      ASSERT_EQ(dialogs->Exceptions.size(), 1u) << dialogs->Calls.back().kind;
      EXPECT_EQ(dialogs->Exceptions[0], c.notInteger);
    }
    tools.OpenTiff(std::string(CC_TEST_DATA) + "/tiffgrids/grid10.tif");
    dialogs->QueueOpenCancel();
    tools.Button2Click(nullptr);
    dialogs->QueueSaveCancel();
    tools.Button7Click(nullptr);
    std::vector<std::string> filters;
    for (const auto& call : dialogs->Calls)
      if (call.kind == "OpenFiles" || call.kind == "SaveFile") filters.push_back(call.text);
    EXPECT_EQ(filters, c.filters);
    dialogs->ClearRecords();

    // The replay on an image whose file is gone.
    fs::rename(Tmp("plate.bmp"), Tmp("gone.bmp"));
    dialogs->ClearRecords();
    m.Label1Click(nullptr);
    fs::rename(Tmp("gone.bmp"), Tmp("plate.bmp"));
    ASSERT_EQ(dialogs->Messages.size(), 1u);
    EXPECT_EQ(dialogs->Messages[0].rfind(c.replay, 0), 0u) << dialogs->Messages[0];
    EXPECT_GT(dialogs->Messages[0].size(), std::string(c.replay).size()) << "the reason follows";
  }
}

// The tools window opened again shows the grid left open under the scale it
// is coloured with: the language files, which re-label the chooser, do not
// put the design's scale back; a grid whose file went away meanwhile is
// forgotten without a word.
TEST_F(LanguageTest, AToolsWindowOpenedAgainNamesTheScaleInUse) {
  CopyLanguageFiles();
  tiff_test::RegisterLayerFormats();
  TForm1& m = MakeMain();
  const std::string grid = Tmp("kept.tif");
  fs::copy_file(std::string(CC_TEST_DATA) + "/tiffgrids/grid10.tif", grid);
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english);
    (english ? m.Image16 : m.Image15)->Click();
    std::vector<std::string> zones;
    {
      TForm4 tools(m);
      tools.show();
      tools.ComboBox3->SetItemIndex(2);
      tools.ComboBox3Change(tools.ComboBox3);
      tools.OpenTiff(grid);
      zones = tiff_test::Zones(tools.GIS);
      ASSERT_EQ(zones.size(), 10u);
    }
    TForm4 again(m);
    again.show();
    EXPECT_EQ(again.ComboBox3->ItemIndex(), 2);
    EXPECT_EQ(again.ComboBox3->Text(), english ? "Soil" : "Solo");
    EXPECT_EQ(tiff_test::Zones(again.GIS), zones);
  }
  fs::remove(grid);
  dialogs->ClearRecords();
  TForm4 gone(m);
  gone.show();
  EXPECT_EQ(gone.TiffView->LayerCount(), 0);
  EXPECT_TRUE(dialogs->Messages.empty());
  EXPECT_TRUE(m.TiffPage.Path.empty());
}

// Regenerates the program's Portuguese file from the windows' design texts:
//   CC_REGENERATE_LANGUAGE=1 test_ui --gtest_filter='*RegeneratePortuguese*'
TEST_F(LanguageTest, RegeneratePortuguese) {
  if (!std::getenv("CC_REGENERATE_LANGUAGE")) GTEST_SKIP() << "set CC_REGENERATE_LANGUAGE to write it";
  TForm1& m = MakeMain();
  WriteLanguageFileFor(m, "pt-br", "TotalCount|");
  fs::copy_file(Tmp("pt-br.txt"), kResources + "pt-br.txt", fs::copy_options::overwrite_existing);
}

// The real program, copied to a folder without its language files, starts
// and keeps running (it only says that the file is missing).
TEST(LanguageProgram, StartsWithoutItsLanguageFiles) {
  const std::string exe = CC_BINARY_DIR "/app/ui/colony-counter";
  if (!fs::exists(exe)) GTEST_SKIP() << "program not built";
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string copy = folder.path().toStdString() + "/colony-counter";
  fs::copy_file(exe, copy);
  ASSERT_FALSE(fs::exists(folder.path().toStdString() + "/pt-br.txt"));
  ExpectProgramKeepsRunning(QString::fromStdString(copy), folder.path());
}
