// The tools window end to end, headless: images opened in the main window
// through the scripted dialogs, the tools window opened from the toolbar or
// built directly, and what it commits, writes and shows compared with direct
// calls of the image engine.
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/ui/Languages.h"
#include "app/ui/Unit4.h"
#include "platform/NumText.h"
#include "support/UiFixture.h"

using namespace ui_test;

namespace {

// Every pixel differs from its neighbours.
Bitmap24 Pattern(int w, int h, int salt = 0) {
  Bitmap24 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y, Bitmap24::RGB(uint8_t(x * 7 + y * 3 + salt), uint8_t(x * 2 + y * 11),
                                     uint8_t((x * 5) ^ (y * 9 + salt))));
  return b;
}

class ToolsWindowTest : public MainWindowTestBase {
protected:
  ToolsWindowTest() : MainWindowTestBase("cc_tools") {}

  void SetUp() override {
    MainWindowTestBase::SetUp();
    fs::create_directories(tmp / "in");
  }

  void TearDown() override {
    form.reset();
    UnregisterLanguageWindow(4);
    MainWindowTestBase::TearDown();
  }

  // Opens bitmaps in the main window through its open dialog.
  void OpenImages(const std::vector<std::pair<std::string, Bitmap24>>& images) {
    std::vector<std::string> paths;
    for (const auto& [name, bmp] : images) {
      paths.push_back((tmp / "in" / name).string());
      SaveBitmapFile(bmp, paths.back());
    }
    OpenFiles(paths);
    ASSERT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions.front();
    ASSERT_TRUE(form->WorkingBitmap == images.front().second);
  }

  std::unique_ptr<TForm4> MakeWindow() {
    auto w = std::make_unique<TForm4>(*form);
    w->show();
    QApplication::processEvents();
    dialogs->ClearRecords();
    return w;
  }

  static void Move(QWidget* w, int x, int y) { MoveMouse(w, QPoint(x, y)); }
  static void ClickAt(QWidget* w, int x, int y) {
    Move(w, x, y);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(x, y));
  }
  static void Type(TEdit* e, const std::string& text) {
    e->clear();
    QTest::keyClicks(e, QString::fromStdString(text));
  }
  static void Choose(TComboBox* c, int index) {
    c->setCurrentIndex(index);
    emit c->activated(index);
  }
};

}  // namespace

// "Opções e Ferramentas" opens the window modally at the main window's
// place, on the manual count page, with the working image on every page,
// the image names in both choosers and the chosen image's size; a plate
// photograph, downscaled, is the image.
TEST_F(ToolsWindowTest, OpensFromTheToolbarWithTheWorkingImage) {
  const Bitmap24 small = ScaledPlate("plate3", 240);
  OpenImages({{"plate3.bmp", small}, {"b.c.bmp", Pattern(12, 8)}});

  RegisterUnit4();
  form->move(40, 30);
  bool ran = false;
  TForm::RunInsideNextModal([&](TForm& f) {
    auto* w = dynamic_cast<TForm4*>(&f);
    ASSERT_NE(w, nullptr);
    ran = true;
    EXPECT_TRUE(w->isModal());
    EXPECT_EQ(w->pos(), form->pos());
    EXPECT_EQ(w->Caption(), "Configuração de imagens");
    ASSERT_EQ(w->PageControl1->PageCount(), 5);
    const char* pages[] = {"Contagem manual", "Cortar área", "Arquivos TIF",
                           "Seleção de por semelhança", "Misturas"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(w->PageControl1->Page(i)->Caption(), pages[i]);
    EXPECT_EQ(w->PageControl1->ActivePageIndex(), 0);

    EXPECT_TRUE(w->ToolsBitmap == small);
    for (TImage* image : {w->Image1, w->Image4, w->Image5, w->Image6}) {
      EXPECT_TRUE(image->Picture().ToBitmap() == small) << image->Name();
      EXPECT_EQ(image->pos(), QPoint(6, 6));
    }
    EXPECT_EQ(w->Shape1->geometry(), QRect(0, 0, 252, 252));
    EXPECT_EQ(w->Shape2->geometry(), QRect(5, 5, 242, 242));

    const std::vector<std::string> names = {"plate3", "b.c"};
    EXPECT_EQ(w->ComboBox1->Items(), names);
    EXPECT_EQ(w->ComboBox5->Items(), names);
    EXPECT_EQ(w->ComboBox1->ItemIndex(), 0);
    EXPECT_EQ(w->IMGW->Caption(), "240");
    EXPECT_EQ(w->IMGH->Caption(), "240");
    EXPECT_EQ(w->Edit1->Text(), "240");
    EXPECT_EQ(w->TrackBar1->Position(), 10);
    EXPECT_EQ(w->Label29->Caption(), "0");
    EXPECT_EQ(w->ComboBox2->Items().size(), size_t(BlendEntryCount));
    w->close();
  });
  Click(form->Label16);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(dialogs->Exceptions.empty());
  // Closing without accepting anything leaves the working image alone.
  EXPECT_TRUE(form->WorkingBitmap == small);
}

// With the lock on, typing 200 as the width of a 400 x 300 image makes the
// height 150 without echoing back; "Redimensionar" writes a 200 x 150
// bitmap and, reopening, makes the resized image the working image.
TEST_F(ToolsWindowTest, ResizesWithTheProportionLock) {
  const Bitmap24 image = Pattern(400, 300);
  OpenImages({{"plate.bmp", image}});
  auto w = MakeWindow();
  w->PageControl1->SetActivePageIndex(1);
  QApplication::processEvents();
  EXPECT_EQ(w->IMGW->Caption(), "400");
  EXPECT_EQ(w->IMGH->Caption(), "300");

  Type(w->Edit1, "200");
  EXPECT_EQ(w->Edit2->Text(), "150");
  EXPECT_EQ(w->Edit1->Text(), "200");
  Snapshot(w.get(), "tools-resize");
  EXPECT_FALSE(w->SyncingSizes);

  const std::string out = (tmp / "small").string();
  dialogs->QueueSaveFile(out);
  Click(w->Button1);
  ASSERT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions.front();
  ASSERT_EQ(dialogs->Calls.front().kind, "SaveFile");
  EXPECT_EQ(dialogs->Calls.front().text, "Arquivos .bmp|*.bmp;");
  const Bitmap24 written = LoadFile(out + ".bmp");
  EXPECT_EQ(written.Width(), 200);
  EXPECT_EQ(written.Height(), 150);
  Bitmap24 expected = image;
  TEffects::ResizeGraphic(expected, 200, 150, true);
  EXPECT_TRUE(written == expected);
  EXPECT_TRUE(form->WorkingBitmap == expected);
  EXPECT_TRUE(w->Image1->Picture().ToBitmap() == expected);
  EXPECT_EQ(dialogs->Messages, std::vector<std::string>{"Imagem redimensionada com sucesso."});
  EXPECT_EQ(w->IMGW->Caption(), "200");
  EXPECT_EQ(w->IMGH->Caption(), "150");

  // Saved again under the same name: the file written (the name with
  // ".bmp") exists, so replacing it is asked, and No keeps it.
  dialogs->ClearRecords();
  const auto before = fs::last_write_time(out + ".bmp");
  dialogs->QueueSaveFile(out);
  dialogs->QueueMessageBoxAnswer(TDialogs::IDNO);
  Click(w->Button1);
  ASSERT_EQ(dialogs->Boxes.size(), 1u);
  EXPECT_EQ(dialogs->Boxes[0].text, out + ".bmp já existe. Deseja substituí-lo?");
  EXPECT_TRUE(dialogs->Messages.empty());
  EXPECT_EQ(fs::last_write_time(out + ".bmp"), before);

  // A name typed with its extension (any case) is written as typed.
  dialogs->ClearRecords();
  dialogs->QueueSaveFile(out + "2.BMP");
  Click(w->Button1);
  EXPECT_TRUE(fs::exists(out + "2.BMP"));
  EXPECT_FALSE(fs::exists(out + "2.BMP.bmp"));

  // The lock off: the sizes no longer follow each other.
  Click(w->Image2);
  EXPECT_FALSE(w->KeepProportions);
  Type(w->Edit1, "50");
  EXPECT_EQ(w->Edit2->Text(), "150");
}

// The size link never divides by an unknown size, a typed text that is
// not a number is reported, and with no image chosen nothing is resized.
TEST_F(ToolsWindowTest, SizeBoxesAndMissingChoice) {
  OpenImages({{"a.bmp", Pattern(40, 30)}});
  auto w = MakeWindow();
  w->PageControl1->SetActivePageIndex(1);
  QApplication::processEvents();
  for (const char* unknown : {"0", "", "abc"}) {
    w->IMGW->SetCaption(unknown);
    Type(w->Edit2, "60");
    EXPECT_EQ(w->Edit1->Text(), "40") << unknown;
  }
  EXPECT_TRUE(dialogs->Exceptions.empty());
  Type(w->Edit1, "2x");
  EXPECT_EQ(dialogs->Exceptions.size(), 1u);

  // Sizes that would give an empty image are refused before any dialog.
  dialogs->ClearRecords();
  w->Edit1->SetText("0");
  w->Edit2->SetText("0");
  Click(w->Button1);
  EXPECT_EQ(dialogs->Messages,
            std::vector<std::string>{"Informe uma largura e uma altura maiores que zero."});
  EXPECT_EQ(dialogs->Calls.size(), 1u);

  dialogs->ClearRecords();
  w->ComboBox1->SetItemIndex(-1);
  Click(w->Button1);
  EXPECT_EQ(dialogs->Messages, std::vector<std::string>{"Nenhuma imagem selecionada."});
  EXPECT_TRUE(dialogs->Calls.size() == 1);
}

// Resizing every image into a folder writes folder/name.bmp for each
// entry; the width and height rules keep each image's proportion even
// with the lock off; a file that cannot be written is reported and the
// others are still written.
TEST_F(ToolsWindowTest, ResizesAllImagesAndReportsAnUnwritableFile) {
  OpenImages({{"a.bmp", Pattern(400, 300)}, {"b.bmp", Pattern(100, 200, 9)},
              {"c.bmp", Pattern(60, 60, 5)}});
  auto w = MakeWindow();
  w->PageControl1->SetActivePageIndex(1);
  QApplication::processEvents();
  Click(w->Image2);  // lock off
  w->CheckBox1->SetChecked(true);
  EXPECT_TRUE(w->RadioButton1->isEnabled());

  struct Case {
    TRadioButton* rule;
    const char* width;
    const char* height;
    QSize a, b, c;
  };
  const Case cases[] = {
      {w->RadioButton1, "200", "7", {200, 150}, {200, 400}, {200, 200}},
      {w->RadioButton2, "7", "30", {40, 30}, {15, 30}, {30, 30}},
      {w->RadioButton5, "50", "20", {50, 20}, {50, 20}, {50, 20}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path folder = tmp / ("out" + std::to_string(n++));
    fs::create_directories(folder);
    // b's target is a folder: it cannot be written.
    fs::create_directories(folder / "b.bmp");
    c.rule->SetChecked(true);
    w->Edit1->SetText(c.width);
    w->Edit2->SetText(c.height);
    dialogs->ClearRecords();
    dialogs->QueueFolder(folder.string());
    Click(w->Button1);
    ASSERT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions.front();
    EXPECT_EQ(dialogs->Calls.front().title, "Escolha uma pasta");
    for (auto [name, size] : {std::pair{"a.bmp", c.a}, {"c.bmp", c.c}}) {
      const Bitmap24 b = LoadFile((folder / name).string());
      EXPECT_EQ(QSize(b.Width(), b.Height()), size) << name << " " << c.width;
    }
    ASSERT_EQ(dialogs->Messages.size(), 1u);
    EXPECT_NE(dialogs->Messages[0].find("1 de 3"), std::string::npos) << dialogs->Messages[0];
    EXPECT_NE(dialogs->Messages[0].find((folder / "b.bmp").string()), std::string::npos);

    // Writable, every file is made and the success is told.
    fs::remove(folder / "b.bmp");
    dialogs->ClearRecords();
    dialogs->QueueFolder(folder.string());
    Click(w->Button1);
    EXPECT_EQ(dialogs->Messages, std::vector<std::string>{"Imagens redimensionadas com sucesso."});
    const Bitmap24 b = LoadFile((folder / "b.bmp").string());
    EXPECT_EQ(QSize(b.Width(), b.Height()), c.b);
  }

  // A cancelled folder choice writes nothing and says nothing.
  dialogs->ClearRecords();
  dialogs->QueueFolderCancel();
  Click(w->Button1);
  EXPECT_TRUE(dialogs->Messages.empty());
  // A rule that would make empty images is refused before asking.
  dialogs->ClearRecords();
  w->Edit1->SetText("0");
  Click(w->Button1);
  EXPECT_EQ(dialogs->Calls.size(), 1u);
  EXPECT_EQ(dialogs->Calls[0].kind, "ShowMessage");
}

// A circular crop on the crop page, accepted, becomes the working image
// with black corners; a single click then "Aceitar Corte" commits the
// picture without the tool's lines.
TEST_F(ToolsWindowTest, CircularCropIsAcceptedWithBlackCorners) {
  const Bitmap24 image = Pattern(200, 160);
  OpenImages({{"plate.bmp", image}});
  auto w = MakeWindow();
  w->PageControl1->SetActivePageIndex(1);
  QApplication::processEvents();
  EXPECT_TRUE(w->RadioButton3->Checked());
  EXPECT_EQ(w->ToolsEffects->CropMode, 0);

  dialogs->QueueMessageBoxAnswer(TDialogs::IDYES);
  ClickAt(w->Image1, 40, 30);
  ClickAt(w->Image1, 140, 130);
  ASSERT_EQ(dialogs->Boxes.size(), 1u);
  const Bitmap24 expected = TEffects::CropBitmap(image, 40, 30, 140, 130, 0);
  EXPECT_TRUE(w->Image1->Picture().ToBitmap() == expected);
  // The frame follows the cut picture.
  EXPECT_EQ(w->Shape1->size(), QSize(112, 112));
  Snapshot(w.get(), "tools-crop");
  Click(w->Button3);
  EXPECT_TRUE(form->WorkingBitmap == expected);
  for (auto [x, y] : {std::pair{0, 0}, {99, 0}, {0, 99}, {99, 99}})
    EXPECT_EQ(form->WorkingBitmap.Pixel(x, y), 0u);
  EXPECT_EQ(form->WorkingBitmap.Pixel(50, 50), image.Pixel(90, 80));

  // Rectangle mode; one corner chosen, the crosshair elsewhere: what is
  // accepted carries no line of the tool.
  Click(w->RadioButton4);
  EXPECT_EQ(w->ToolsEffects->CropMode, 1);
  ClickAt(w->Image1, 20, 20);
  Move(w->Image1, 60, 70);
  EXPECT_FALSE(w->Image1->Picture().ToBitmap() == expected);
  Click(w->Button3);
  EXPECT_TRUE(form->WorkingBitmap == expected);
  EXPECT_FALSE(w->ToolsEffects->CropPoint1.IsSet());
}

// "Selecionar" keeps the pixels whose HSV lies inside the three ranges and
// blackens the others; decimal commas are accepted and written back;
// "Aplicar" makes the selection the working image. Picking a colour shows
// its bytes and its HSV.
TEST_F(ToolsWindowTest, SelectionByHSVRanges) {
  Bitmap24 image(4, 2);
  const uint32_t colours[8] = {
      Bitmap24::RGB(255, 0, 0),   Bitmap24::RGB(0, 200, 0),  Bitmap24::RGB(0, 0, 255),
      Bitmap24::RGB(128, 128, 128), Bitmap24::RGB(40, 120, 40), Bitmap24::RGB(255, 255, 0),
      Bitmap24::RGB(0, 100, 90), Bitmap24::RGB(10, 10, 10)};
  for (int i = 0; i < 8; ++i) image.SetPixel(i % 4, i / 4, colours[i]);
  OpenImages({{"colours.bmp", image}});
  auto w = MakeWindow();
  w->PageControl1->SetActivePageIndex(3);
  QApplication::processEvents();

  // Everything inside the full ranges.
  Click(w->Button8);
  EXPECT_TRUE(w->Image4->Picture().ToBitmap() == image);
  Snapshot(w.get(), "tools-selection");

  // Greens (hue 100 .. 140), saturated more than half, any brightness.
  w->Edit6->SetText("100");
  w->Edit8->SetText("140");
  w->Edit7->SetText("0,5");
  Click(w->Button8);
  ASSERT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions.front();
  EXPECT_EQ(w->Edit7->Text(), "0.5");
  Bitmap24 expected = image;
  for (int i = 0; i < 8; ++i) {
    TColorHSV hsv;
    TEffects::RGBToHSV(colours[i], hsv);
    if (!(hsv.H >= 100 && hsv.H <= 140 && hsv.S >= 0.5)) expected.SetPixel(i % 4, i / 4, 0);
  }
  const Bitmap24 selected = w->Image4->Picture().ToBitmap();
  EXPECT_TRUE(selected == expected);
  EXPECT_EQ(selected.Pixel(1, 0), colours[1]);
  EXPECT_EQ(selected.Pixel(0, 1), colours[4]);
  EXPECT_EQ(selected.Pixel(0, 0), 0u);
  EXPECT_EQ(selected.Pixel(2, 1), 0u);  // hue 174: outside
  EXPECT_TRUE(form->WorkingBitmap == image);
  Click(w->Button11);
  EXPECT_TRUE(form->WorkingBitmap == expected);

  // Colour picking, from the selection picture also for the blend picture.
  QTest::mousePress(w->Image4, Qt::LeftButton, {}, QPoint(1, 0));
  EXPECT_EQ(w->Cor->BrushColor, colours[1]);
  EXPECT_EQ(w->Label16->Caption(), "0");
  EXPECT_EQ(w->Label18->Caption(), "200");
  EXPECT_EQ(w->Label19->Caption(), "0");
  EXPECT_EQ(w->Label22->Caption(), "120");
  EXPECT_EQ(w->Label24->Caption(), "1");
  EXPECT_EQ(w->Label25->Caption(), FloatToStr(200 / 255.0));
  w->Image4MouseDown(w->Image5, mbLeft, 0, 0, 1);
  EXPECT_EQ(w->Cor->BrushColor, colours[4]);

  // A box that does not hold a number is reported and selects nothing new.
  w->Edit10->SetText("nan");
  Click(w->Button8);
  EXPECT_EQ(dialogs->Exceptions.size(), 1u);

  // The tolerance only shows its value.
  w->TrackBar1->SetPosition(77);
  EXPECT_EQ(w->Edit3->Text(), "77");
  EXPECT_EQ(w->Label14->Caption(), "77");
  w->Edit3->SetText("300");
  EXPECT_EQ(w->TrackBar1->Position(), 77);
  w->Edit3->SetText("12");
  EXPECT_EQ(w->TrackBar1->Position(), 12);
}

// Blends equal the engine's blend on the same inputs: with the swatch
// colour over the whole work bitmap (also after a crop made it smaller
// than the blend picture), with another image of another size over the
// overlap; separators blend nothing; "Aceitar mistura" commits.
TEST_F(ToolsWindowTest, BlendsEqualTheEnginesBlend) {
  const Bitmap24 image = Pattern(120, 90);
  const Bitmap24 other = Pattern(80, 100, 77);
  OpenImages({{"a.bmp", image}, {"b.bmp", other}});
  auto w = MakeWindow();
  w->PageControl1->SetActivePageIndex(4);
  QApplication::processEvents();

  dialogs->QueueColor(Bitmap24::RGB(200, 100, 50));
  QTest::mousePress(w->Shape8, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(w->Shape8->BrushColor, Bitmap24::RGB(200, 100, 50));

  auto engine = [](const Bitmap24& a, const Bitmap24& b, int mode) {
    Bitmap24 out = a;
    TEffects::BlendBitmaps(out, out, b, uint8_t(mode));
    return out;
  };
  Bitmap24 flat(120, 90);
  flat.Fill(Bitmap24::RGB(200, 100, 50));
  struct Case { int entry; int mode; };
  for (const Case c : {Case{4, 3}, Case{1, 33}, Case{28, 29}, Case{37, 26}, Case{33, 8}}) {
    Choose(w->ComboBox2, c.entry);
    EXPECT_EQ(BlendModeOfEntry(c.entry), c.mode);
    Click(w->Button9);
    EXPECT_TRUE(w->Image5->Picture().ToBitmap() == engine(image, flat, c.mode)) << c.entry;
  }
  for (int separator : {2, 8, 14, 22, 27, 32}) {
    Choose(w->ComboBox2, separator);
    Click(w->Button9);
    EXPECT_TRUE(w->Image5->Picture().ToBitmap() == image) << separator;
  }

  // Another image, narrower and taller: blended where both have pixels.
  Choose(w->ComboBox2, 23);  // Difference
  Choose(w->ComboBox5, 1);
  Click(w->Button10);
  const Bitmap24 mixed = w->Image5->Picture().ToBitmap();
  EXPECT_TRUE(mixed == engine(image, other, 6));
  EXPECT_EQ(mixed.Pixel(100, 10), image.Pixel(100, 10));
  EXPECT_EQ(mixed.Pixel(10, 10), Bitmap24::RGB(uint8_t(std::abs(int(image.Pixel(10, 10) & 0xFF) -
                                                                  int(other.Pixel(10, 10) & 0xFF))),
                                                 uint8_t(std::abs(int(image.Pixel(10, 10) >> 8 & 0xFF) -
                                                                  int(other.Pixel(10, 10) >> 8 & 0xFF))),
                                                 uint8_t(std::abs(int(image.Pixel(10, 10) >> 16) -
                                                                  int(other.Pixel(10, 10) >> 16)))));
  Snapshot(w.get(), "tools-blend");
  Click(w->Button12);
  EXPECT_TRUE(form->WorkingBitmap == mixed);
  EXPECT_TRUE(w->ToolsBitmap == mixed);

  // After an accepted crop the work bitmap is smaller than the blend
  // picture: the colour still covers all of it.
  dialogs->QueueMessageBoxAnswer(TDialogs::IDYES);
  w->PageControl1->SetActivePageIndex(1);
  QApplication::processEvents();
  Click(w->RadioButton4);
  ClickAt(w->Image1, 10, 10);
  ClickAt(w->Image1, 60, 40);
  Click(w->Button3);
  ASSERT_EQ(w->ToolsBitmap.Width(), 50);
  w->PageControl1->SetActivePageIndex(4);
  QApplication::processEvents();
  Choose(w->ComboBox2, 4);
  Click(w->Button9);
  Bitmap24 flatSmall(50, 30);
  flatSmall.Fill(Bitmap24::RGB(200, 100, 50));
  EXPECT_TRUE(w->Image5->Picture().ToBitmap() == engine(w->ToolsBitmap, flatSmall, 3));
  EXPECT_TRUE(dialogs->Exceptions.empty());
}

// The window re-labels itself from the language file but both image
// choosers keep the names of the images opened now; the blend list keeps
// its modes by position under other labels.
TEST_F(ToolsWindowTest, LanguageFileKeepsTheImageChoosers) {
  const fs::path exeDir = tmp / "exe";
  fs::create_directories(exeDir);
  {
    std::ofstream out(exeDir / "pt-br.txt", std::ios::binary);
    out << "Form4: Ferramentas\r\n"
           "\tComboBox1: x\r\n\t\told1\r\n"
           "\tComboBox5: y\r\n\t\told5\r\n"
           "\tComboBox2: Mistura\r\n\t\tN\r\n\t\tQ\r\n\t\t-\r\n\t\tE\r\n\t\tM\r\n"
           "\tButton9: Misturar com a cor\r\n"
           "ENDFORM\r\n";
  }
  form.reset();
  RegisterLanguages();
  ResetLanguageReports();
  form = std::make_unique<TForm1>(nullptr, exeDir.string() + "/");
  form->show();
  OpenImages({{"one.bmp", Pattern(20, 10)}, {"two.bmp", Pattern(30, 20, 3)}});
  auto w = MakeWindow();
  EXPECT_EQ(w->Caption(), "Ferramentas");
  EXPECT_EQ(w->Button9->Caption(), "Misturar com a cor");
  EXPECT_EQ(w->ComboBox1->Items(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(w->ComboBox5->Items(), (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(w->ComboBox2->Items().front(), "N");
  Choose(w->ComboBox2, 4);  // "M": still Multiply
  Click(w->Button9);
  Bitmap24 expected = w->ToolsBitmap;
  Bitmap24 white(expected.Width(), expected.Height());
  white.Fill(0xFFFFFF);
  TEffects::BlendBitmaps(expected, expected, white, 3);
  EXPECT_TRUE(w->Image5->Picture().ToBitmap() == expected);
}

// With no image opened every command is harmless: nothing to resize, crop,
// select or blend, and nothing is committed.
TEST_F(ToolsWindowTest, EveryCommandWithoutAnImage) {
  auto w = MakeWindow();
  EXPECT_TRUE(w->ToolsBitmap.Empty());
  EXPECT_EQ(w->ComboBox1->count(), 0);
  Click(w->Button1);
  EXPECT_EQ(dialogs->Messages, std::vector<std::string>{"Nenhuma imagem selecionada."});
  w->PageControl1->SetActivePageIndex(1);
  ClickAt(w->Image1, 5, 5);
  ClickAt(w->Image1, 50, 50);
  Click(w->Button3);
  w->PageControl1->SetActivePageIndex(3);
  Click(w->Button8);
  Click(w->Button11);
  w->PageControl1->SetActivePageIndex(4);
  Choose(w->ComboBox2, 4);
  Click(w->Button9);
  Click(w->Button10);
  Click(w->Button12);
  w->PageControl1->SetActivePageIndex(0);
  QTest::mouseClick(w->Image6, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(w->Label29->Caption(), "1");
  EXPECT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions.front();
  EXPECT_TRUE(dialogs->Boxes.empty());
  EXPECT_TRUE(form->WorkingBitmap.Empty());
}

// The language file writer includes the tools window's block, as designed.
TEST_F(ToolsWindowTest, LanguageWriterWritesTheToolsWindow) {
  const fs::path exeDir = tmp / "exe";
  fs::create_directories(exeDir);
  form.reset();
  RegisterUnit4();
  RegisterLanguages();
  form = std::make_unique<TForm1>(nullptr, exeDir.string() + "/");
  WriteLanguageFileFor(*form, "pt-br", "");
  std::ifstream in(exeDir / "pt-br.txt", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\r\nForm4: Configura\xE7\xE3o de imagens\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\tButton1: Redimensionar\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\tTabSheet3: Arquivos TIF\r\n"), std::string::npos);
}
