// The main window end to end, headless: scripted dialogs answer, QtTest
// clicks, and the assertions read the window's state and the files written.
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include "support/UiFixture.h"

using namespace ui_test;

namespace {

const std::string kData = CC_TEST_DATA "/ui/";

// A picture whose every pixel differs from its neighbours, so copies,
// crops and reloads are told apart.
Bitmap24 Pattern(int w, int h, int salt = 0) {
  Bitmap24 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y, Bitmap24::RGB(uint8_t(x + salt), uint8_t(y), uint8_t(x + y)));
  return b;
}

Bitmap24 Inverted(Bitmap24 b) {
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int i = 0; i < b.Width() * 3; ++i) row[i] = uint8_t(255 - row[i]);
  }
  return b;
}

QRect Geometry(const QWidget* w) { return w->geometry(); }

class MainWindowTest : public MainWindowTestBase {
protected:
  MainWindowTest() : MainWindowTestBase("cc_ui") {}

  std::string WriteBmp(const std::string& name, const Bitmap24& b) {
    SaveBitmapFile(b, Tmp(name));
    return Tmp(name);
  }

  void ClickItem(int i) { ui_test::ClickItem(form->ListBox1, i); }

  void Snapshot(const std::string& name) { ui_test::Snapshot(form.get(), name); }

  Bitmap24 Shown() const { return form->TargetImage->Picture().ToBitmap(); }
};

}  // namespace

// A window that opens modally where the test answers nothing fails that
// test and is closed, instead of holding the whole run.
TEST_F(MainWindowTest, WindowLeftOpenModallyFailsTheTestInsteadOfHanging) {
  watchdog->SetLimit(300);
  static TForm* unanswered = nullptr;
  TForm window(form.get(), "Unanswered");
  unanswered = &window;
  EXPECT_NONFATAL_FAILURE(unanswered->ShowModal(), "was left open modally");
  EXPECT_FALSE(window.isVisible());
  // A window the test closes in time is no failure, and each showing has
  // its own deadline: the first one's, passing while the window is shown
  // again, leaves the second showing alone.
  auto showFor = [&window](int ms) {
    QTimer::singleShot(ms, &window, [&window] { window.close(); });
    window.ShowModal();
  };
  watchdog->SetLimit(600);
  showFor(50);
  watchdog->SetLimit(10000);
  showFor(1200);
  EXPECT_FALSE(window.isVisible());
}

// "Salvar Imagem" adds ".bmp" to the name the dialog asked about, so the
// file really written is asked about when it exists: No keeps it, Yes
// replaces it; a new name is written without a question.
TEST_F(MainWindowTest, SavingOverAFileTheDialogDidNotNameIsAsked) {
  OpenFiles({kData + "plate-a.jpg"});
  const std::string existing = Tmp("placa.bmp");
  std::ofstream(existing) << "kept";
  dialogs->ClearRecords();
  dialogs->QueueSaveFile(Tmp("placa"));
  dialogs->QueueMessageBoxAnswer(TDialogs::IDNO);
  Click(form->Label3);
  ASSERT_EQ(dialogs->Boxes.size(), 1u);
  EXPECT_EQ(dialogs->Boxes[0].text, existing + " já existe. Deseja substituí-lo?");
  EXPECT_TRUE(dialogs->Messages.empty());
  EXPECT_EQ(fs::file_size(existing), 4u);

  dialogs->ClearRecords();
  dialogs->QueueSaveFile(Tmp("placa"));
  dialogs->QueueMessageBoxAnswer(TDialogs::IDYES);
  Click(form->Label3);
  EXPECT_EQ(dialogs->Boxes.size(), 1u);
  EXPECT_TRUE(LoadFile(existing) == Shown());
  EXPECT_EQ(dialogs->Messages, std::vector<std::string>{"Imagem salva com sucesso!"});

  dialogs->ClearRecords();
  dialogs->QueueSaveFile(Tmp("nova"));
  Click(form->Label3);
  EXPECT_TRUE(dialogs->Boxes.empty());
  EXPECT_TRUE(fs::exists(Tmp("nova.bmp")));
  EXPECT_TRUE(dialogs->AllAnswered() && dialogs->Unexpected.empty());
}

TEST_F(MainWindowTest, StartsOnThePresentationPageWithTheEmptyTree) {
  EXPECT_EQ(form->PageControl1->ActivePageIndex(), 0);
  EXPECT_EQ(form->Container->ClientWidth(), 761);
  EXPECT_EQ(form->Container->ClientHeight(), 561);
  EXPECT_EQ(form->ComponentTree->SaveToText(),
            "Algorithm\r\n\tProcessing\r\n\tSegmentation\r\n\tIdentification\r\n\tResults\r\n");
  EXPECT_EQ(form->TotalCount->Caption(), "0");
  EXPECT_FALSE(form->TotalCount->isVisible());
  EXPECT_EQ(form->CurrentLanguage, "pt-br");
  EXPECT_EQ(form->ExeDir, kResources);
  EXPECT_EQ(form->Label10->Caption(), "Abrir\r\nArquivo");
  EXPECT_EQ(form->PageControl1->Page(1)->Caption(), "Analisador de  Imagens");
  EXPECT_EQ(FontColor(form->Label17), 0xC69A00u);
  // Artwork loaded through the picture registry, from beside the program.
  for (TImage* piece : form->FrameImages) EXPECT_FALSE(piece->Picture().Empty());
  EXPECT_FALSE(form->ToolbarIcons[0]->Picture().Empty());
  EXPECT_FALSE(form->Image15->Picture().Empty());
  EXPECT_EQ(form->ProjIcon->size(), QSize(27, 27));
}

// Open three images, select, restore, save, and read the file back.
// Frame pieces that cannot be made: the message, and a window that still
// opens and shows pictures, unframed.
TEST_F(MainWindowTest, FramePiecesThatCannotBeMadeAreReported) {
  const auto keep = TForm1::MakeFramePiece;
  int made = 0;
  TForm1::MakeFramePiece = [&](QWidget* parent, const std::string& name) -> TImage* {
    if (++made == 4) throw std::bad_alloc();
    return keep(parent, name);
  };
  dialogs->ClearRecords();
  auto local = std::make_unique<TForm1>(nullptr, kResources);
  TForm1::MakeFramePiece = keep;
  EXPECT_EQ(dialogs->Messages,
            std::vector<std::string>{"TFormEx Error - Couldn't allocate memory for Form's images"});
  for (TImage* piece : local->FrameImages) EXPECT_EQ(piece, nullptr);
  EXPECT_EQ(local->ExeDir, kResources);
  local->show();
  dialogs->QueueOpenFiles({kData + "plate-b.png"});
  Click(local->Label10);
  EXPECT_TRUE(dialogs->Exceptions.empty());
  EXPECT_TRUE(local->TargetImage->isVisible());
}

// A click with nothing selected loads image 0 into the picture and the
// working copies, without selecting or fitting it.
TEST_F(MainWindowTest, ListClickWithNothingSelectedLoadsTheFirstImage) {
  const Bitmap24 first = Pattern(40, 30), second = Pattern(64, 20, 5);
  SaveBitmapFile(first, Tmp("a.bmp"));
  SaveBitmapFile(second, Tmp("b.bmp"));
  OpenFiles({Tmp("a.bmp"), Tmp("b.bmp")});
  form->ListBox1->SetItemIndex(1);
  form->ListBox1Click(nullptr);
  ASSERT_TRUE(form->WorkingBitmap == second);
  const QRect placed = form->TargetImage->geometry();
  form->ListBox1->SetItemIndex(-1);
  form->ListBox1Click(nullptr);
  EXPECT_TRUE(form->WorkingBitmap == first);
  EXPECT_TRUE(form->OriginalBitmap == first);
  EXPECT_EQ(form->ListBox1->ItemIndex(), -1);
  EXPECT_EQ(form->TargetImage->geometry(), placed);
  EXPECT_TRUE(dialogs->Exceptions.empty());
}

TEST_F(MainWindowTest, OpenSelectRestoreAndSave) {
  const std::string bmp = WriteBmp("c.bmp", Pattern(1000, 800));
  OpenFiles({kData + "plate-a.jpg", kData + "plate-b.png", bmp});
  EXPECT_TRUE(dialogs->Calls.front().multiSelect);
  EXPECT_EQ(dialogs->Calls.front().text, "Arquivos de imagens|*.bmp;*.jpg;*.jpeg;*.png;*.tif");
  ASSERT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions.front();
  EXPECT_EQ(form->ListBox1->Items(), (std::vector<std::string>{
                                         "plate-a.jpg|JPG, 320 x 240 px, 7 KB",
                                         "plate-b.png|PNG, 226 x 100 px, 5 KB",
                                         "c.bmp|BMP, 1000 x 800 px, 2 MB",
                                     }));
  EXPECT_EQ(form->ImageResults, (std::vector<std::string>{"", "", ""}));
  Snapshot("main-window-open");
  EXPECT_EQ(form->ListBox1->ItemIndex(), 0);
  EXPECT_EQ(form->PageControl1->ActivePageIndex(), 1);
  // 320 x 240: taller than 227, so brought to a height of 400.
  EXPECT_EQ(Geometry(form->TargetImage), QRect(114, 80, 533, 400));
  const Bitmap24 plateA = LoadFile(kData + "plate-a.jpg");
  EXPECT_TRUE(form->OriginalBitmap == plateA);
  EXPECT_TRUE(form->WorkingBitmap == plateA);
  EXPECT_EQ(form->ComponentTree->SaveToText(),
            "Algorithm\r\n\tProcessing\r\n\tSegmentation\r\n\tIdentification\r\n\tResults\r\n"
            "\t\tplate-a.jpg: \r\n\t\tplate-b.png: \r\n\t\tc.bmp: \r\n");

  ClickItem(2);
  EXPECT_EQ(form->ListBox1->ItemIndex(), 2);
  EXPECT_EQ(Geometry(form->TargetImage), QRect(130, 80, 500, 400));
  EXPECT_TRUE(form->WorkingBitmap == Pattern(1000, 800));
  Snapshot("main-window-selected");
  // The frame sits around the picture; "Frame" itself stays hidden.
  EXPECT_EQ(form->FrameImages[0]->pos(), QPoint(130 - 31, 80 - 38));
  EXPECT_EQ(form->FrameImages[4]->geometry().bottomRight(), QPoint(130 + 500 + 34, 80 + 400 + 43));
  EXPECT_TRUE(form->FrameImages[8]->isVisible());
  EXPECT_FALSE(form->FrameImages[9]->isVisible());

  // A committed change, then "Restaurar Imagem" reloads the file.
  Bitmap24 changed = Inverted(form->WorkingBitmap);
  form->ExchangeImage(changed, 3);
  EXPECT_TRUE(Shown() == changed);
  Click(form->Label11);
  EXPECT_TRUE(form->WorkingBitmap == Pattern(1000, 800));
  EXPECT_TRUE(Shown() == Pattern(1000, 800));

  // Save what is shown (a committed change) as a bitmap and read it back.
  form->ExchangeImage(changed, 3);
  dialogs->QueueSaveFile(Tmp("placa"));
  Click(form->Label3);
  EXPECT_EQ(dialogs->Calls.back().kind, "ShowMessage");
  EXPECT_EQ(dialogs->Messages, std::vector<std::string>{"Imagem salva com sucesso!"});
  EXPECT_TRUE(LoadFile(Tmp("placa.bmp")) == changed);
  // A name typed with its extension, in any case, is written as typed.
  for (const char* typed : {"placa.bmp", "outra.BMP", "mais.Bmp"}) {
    dialogs->QueueSaveFile(Tmp(typed));
    Click(form->Label3);
    EXPECT_TRUE(LoadFile(Tmp(typed)) == changed) << typed;
    EXPECT_FALSE(fs::exists(Tmp(std::string(typed) + ".bmp"))) << typed;
  }
  // Cancel writes nothing and says nothing.
  dialogs->QueueSaveCancel();
  Click(form->Label3);
  EXPECT_EQ(dialogs->Messages.size(), 4u);
  EXPECT_TRUE(dialogs->AllAnswered());
  EXPECT_TRUE(dialogs->Unexpected.empty());
}

TEST_F(MainWindowTest, StepsRecordedAppearInTheTreeInOrder) {
  OpenFiles({kData + "plate-a.jpg", kData + "plate-b.png"});
  ClickItem(1);
  form->RecordStep("Contrast: 50", 1);
  form->RecordStep("Invert", 1);
  form->RecordStep("Binarization: 100", 2);
  form->RecordStep("Binarization: 120", 2);  // replaces
  form->RecordStep("Hought Circle: 2 - 20", 3);
  form->RecordStep("12", 4);  // the selected image's result
  form->RecordStep("ignored", 9);
  EXPECT_EQ(form->ProcessingSteps, (std::vector<std::string>{"Contrast: 50", "Invert"}));
  EXPECT_EQ(form->ImageResults, (std::vector<std::string>{"", "12"}));
  EXPECT_EQ(form->ComponentTree->SaveToText(),
            "Algorithm\r\n"
            "\tProcessing\r\n\t\tContrast: 50\r\n\t\tInvert\r\n"
            "\tSegmentation\r\n\t\tBinarization: 120\r\n"
            "\tIdentification\r\n\t\tHought Circle: 2 - 20\r\n"
            "\tResults\r\n\t\tplate-a.jpg: \r\n\t\tplate-b.png: 12\r\n");
  for (QTreeWidgetItem* it : form->ComponentTree->AllItems()) EXPECT_TRUE(it->isExpanded() || it->childCount() == 0);
  EXPECT_EQ(TTreeView::ImageIndex(form->ComponentTree->topLevelItem(0)), 1);

  // No image selected: no result stored, the tree rebuilt all the same.
  form->ListBox1->SetItemIndex(-1);
  form->ProcessingSteps.push_back("Mean");
  form->RecordStep("30", 4);
  EXPECT_EQ(form->ImageResults, (std::vector<std::string>{"", "12"}));
  EXPECT_NE(form->ComponentTree->SaveToText().find("\t\tMean\r\n"), std::string::npos);

  // Steps survive opening other images; results do not.
  OpenFiles({kData + "plate-b.png"});
  EXPECT_EQ(form->ProcessingSteps.size(), 3u);
  EXPECT_EQ(form->SegmentationStep, "Binarization: 120");
  EXPECT_EQ(form->ImageResults, std::vector<std::string>{""});

  // A step longer than the tree is wide reads in full in its tooltip.
  const std::string longStep = "Canny Edge Detection without gray scale: 100 - 200";
  form->RecordStep(longStep, 2);
  const QList<QTreeWidgetItem*> found = form->ComponentTree->findItems(
      QString::fromStdString(longStep), Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found[0]->toolTip(0).toStdString(), longStep);
}

// A batch of which no file loads leaves the list and the shown picture as
// they were, and one message names every file with its reason.
TEST_F(MainWindowTest, BadFilesLeaveListAndPictureAsTheyWere) {
  OpenFiles({kData + "plate-a.jpg", kData + "plate-b.png"});
  ClickItem(1);
  Bitmap24 committed = Inverted(form->WorkingBitmap);
  form->ExchangeImage(committed, 3);
  const auto items = form->ListBox1->Items();
  const QRect shownAt = Geometry(form->TargetImage);

  Bitmap24 small = Pattern(100, 100);
  const std::string cut = WriteBmp("cut.bmp", small);
  fs::resize_file(cut, fs::file_size(cut) / 2);
  const std::vector<std::vector<std::string>> bad = {
      {kData + "not-an-image.png"},
      {kData + "truncated.jpg"},
      {cut, kData + "not-an-image.png"},
  };
  for (const auto& files : bad) {
    dialogs->ClearRecords();
    OpenFiles(files);
    EXPECT_TRUE(dialogs->Exceptions.empty()) << files.back();
    ASSERT_EQ(dialogs->Messages.size(), 1u) << files.back();
    const std::string& text = dialogs->Messages[0];
    EXPECT_EQ(text.rfind("Não foi possível abrir estes arquivos:", 0), 0u) << text;
    for (const std::string& f : files) {
      const std::string name = fs::path(f).filename().string();
      EXPECT_NE(text.find("\r\n" + name + ": "), std::string::npos) << text;
    }
    EXPECT_EQ(form->ListBox1->Items(), items);
    EXPECT_EQ(form->MainEffects->GetImageCount(), 2);
    EXPECT_EQ(form->ListBox1->ItemIndex(), 1);
    EXPECT_EQ(form->ImageResults.size(), 2u);
    EXPECT_TRUE(form->WorkingBitmap == committed);
    EXPECT_TRUE(Shown() == committed);
    EXPECT_EQ(Geometry(form->TargetImage), shownAt);
  }
}

// A batch with bad files among good ones: the good ones load in their
// order, and one message names each bad file and why it failed.
TEST_F(MainWindowTest, BatchLoadsTheGoodFilesAndNamesEveryBadOne) {
  Bitmap24 small = Pattern(100, 100);
  const std::string good = WriteBmp("good.bmp", small);
  const std::string cut = WriteBmp("cut.bmp", small);
  fs::resize_file(cut, fs::file_size(cut) / 2);
  const std::string fake = Tmp("fake.jpg");  // text named .jpg
  std::ofstream(fake) << "not a picture at all\n";
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> listed;  // names, in list order
    std::vector<std::string> failed;
  };
  const Case cases[] = {
      {{kData + "plate-a.jpg", fake, kData + "plate-b.png", kData + "truncated.jpg"},
       {"plate-a.jpg", "plate-b.png"},
       {"fake.jpg", "truncated.jpg"}},
      {{cut, good}, {"good.bmp"}, {"cut.bmp"}},
      {{good, kData + "not-an-image.png"}, {"good.bmp"}, {"not-an-image.png"}},
  };
  for (const Case& c : cases) {
    dialogs->ClearRecords();
    OpenFiles(c.files);
    EXPECT_TRUE(dialogs->Exceptions.empty());
    ASSERT_EQ(dialogs->Messages.size(), 1u) << c.files[0];
    const std::string& text = dialogs->Messages[0];
    for (const std::string& name : c.failed) {
      const size_t at = text.find("\r\n" + name + ": ");
      ASSERT_NE(at, std::string::npos) << text;
      // The reason follows the name.
      const size_t end = text.find("\r\n", at + 2);
      EXPECT_GT((end == std::string::npos ? text.size() : end) - at, name.size() + 4) << text;
    }
    for (const std::string& name : c.listed) EXPECT_EQ(text.find(name), std::string::npos);
    ASSERT_EQ(form->MainEffects->GetImageCount(), int(c.listed.size()));
    for (size_t i = 0; i < c.listed.size(); ++i) {
      EXPECT_EQ(form->MainEffects->GetImageName(int(i)), c.listed[i]);
      EXPECT_EQ(form->ListBox1->Items()[i].rfind(c.listed[i] + "|", 0), 0u);
    }
    EXPECT_EQ(form->ImageResults.size(), c.listed.size());
    EXPECT_EQ(form->ListBox1->ItemIndex(), 0);
    EXPECT_TRUE(form->WorkingBitmap == LoadFile(c.files[0] == cut ? good : c.files[0]));
  }
}

TEST_F(MainWindowTest, ListedFileThatBreaksLaterIsReportedWhenSelected) {
  Bitmap24 small = Pattern(100, 100);
  // A listed file that breaks later: selecting it reports, and the list
  // keeps pointing at the picture still shown.
  const std::string later = WriteBmp("later.bmp", small);
  OpenFiles({kData + "plate-a.jpg", later});
  ASSERT_EQ(form->ListBox1->Count(), 2);
  fs::resize_file(later, 200);
  dialogs->ClearRecords();
  ClickItem(1);
  EXPECT_EQ(dialogs->Exceptions.size(), 1u);
  EXPECT_EQ(form->ListBox1->ItemIndex(), 0);
  EXPECT_TRUE(form->WorkingBitmap == LoadFile(kData + "plate-a.jpg"));
}

// Fit of a picture into the 761 x 561 image area.
TEST_F(MainWindowTest, ShowImageFitsAndCentres) {
  ASSERT_EQ(form->Container->ClientWidth(), 761);
  ASSERT_EQ(form->Container->ClientHeight(), 561);
  struct Case { int w, h; QRect at; };
  const Case cases[] = {
      {100, 100, QRect(180, 80, 400, 400)},
      {226, 100, QRect(180, 192, 400, 176)},
      {1000, 800, QRect(130, 80, 500, 400)},
      {1000, 200, QRect(50, 214, 661, 132)},
      {200, 1000, QRect(340, 80, 80, 400)},
      {300, 227, QRect(230, 167, 300, 227)},
  };
  for (const Case& c : cases) {
    form->TargetImage->AssignBitmap(Pattern(c.w, c.h));
    form->ShowImage(-2);
    EXPECT_EQ(Geometry(form->TargetImage), c.at) << c.w << " x " << c.h;
    EXPECT_EQ(Geometry(form->ImageCover), c.at.adjusted(-2, -2, 2, 2));
    EXPECT_FALSE(form->ImageCover->isVisible());
    // Every frame piece touches its neighbours.
    const auto& P = form->FrameImages;
    EXPECT_EQ(P[0]->pos(), c.at.topLeft() - QPoint(31, 38));
    EXPECT_EQ(P[2]->x(), P[0]->x() + P[0]->width());
    EXPECT_EQ(P[2]->x() + P[2]->width(), P[1]->x());
    EXPECT_EQ(P[6]->y(), P[0]->y() + P[0]->height());
    EXPECT_EQ(P[6]->y() + P[6]->height(), P[3]->y());
    EXPECT_EQ(P[4]->x() + P[4]->width(), c.at.x() + c.at.width() + 35);
    EXPECT_EQ(P[4]->y() + P[4]->height(), c.at.y() + c.at.height() + 44);
  }
  // -1, and an index past the list, change nothing.
  form->PageControl1->SetActivePageIndex(0);
  const QRect before = Geometry(form->TargetImage);
  form->ShowImage(-1);
  form->ShowImage(5);
  EXPECT_EQ(Geometry(form->TargetImage), before);
  EXPECT_EQ(form->PageControl1->ActivePageIndex(), 0);
  // Kind 2 exchanges nothing.
  Bitmap24 b = Pattern(3, 3);
  form->WorkingBitmap = Pattern(5, 5);
  form->ExchangeImage(b, 2);
  EXPECT_TRUE(b == Pattern(3, 3));
  EXPECT_TRUE(form->WorkingBitmap == Pattern(5, 5));
}

// Copies of a shown picture have its natural size, not the fitted one.
TEST_F(MainWindowTest, CopiesKeepTheNaturalSize) {
  const std::string big = WriteBmp("big.bmp", Pattern(1000, 800));
  OpenFiles({big});
  ASSERT_EQ(form->TargetImage->size(), QSize(500, 400));
  Bitmap24 b;
  form->ExchangeImage(b, 0);
  EXPECT_EQ(b.Width(), 1000);
  EXPECT_EQ(b.Height(), 800);
  Click(form->Label11);
  EXPECT_TRUE(form->WorkingBitmap == Pattern(1000, 800));
  form->LoadImageBitmap(b, 0);
  EXPECT_TRUE(b == Pattern(1000, 800));
}

// A resize fits the current picture again; it does not reload the file,
// so "Salvar Imagem" still saves the work done.
TEST_F(MainWindowTest, ResizeRefitsTheCurrentPicture) {
  const std::string big = WriteBmp("big.bmp", Pattern(1000, 800));
  OpenFiles({big});
  Bitmap24 work = Inverted(form->WorkingBitmap);
  form->ExchangeImage(work, 3);
  form->resize(form->width() + 200, form->height() + 100);
  QApplication::processEvents();
  ASSERT_EQ(form->Container->ClientWidth(), 961);
  EXPECT_TRUE(Shown() == work);
  EXPECT_EQ(Geometry(form->TargetImage), QRect(230, 130, 500, 400));
  dialogs->QueueSaveFile(Tmp("work"));
  Click(form->Label3);
  EXPECT_TRUE(LoadFile(Tmp("work.bmp")) == work);
}

// A cancelled open changes nothing.
TEST_F(MainWindowTest, CancelledOpenChangesNothing) {
  OpenFiles({kData + "plate-a.jpg", kData + "plate-b.png", WriteBmp("c.bmp", Pattern(50, 40))});
  ClickItem(1);
  form->RecordStep("12", 4);
  Bitmap24 work = Inverted(form->WorkingBitmap);
  form->ExchangeImage(work, 3);
  const auto items = form->ListBox1->Items();
  const std::string tree = form->ComponentTree->SaveToText();

  dialogs->QueueOpenCancel();
  Click(form->Label10);
  EXPECT_TRUE(dialogs->AllAnswered());
  EXPECT_EQ(form->ListBox1->Items(), items);
  EXPECT_EQ(form->ListBox1->ItemIndex(), 1);
  EXPECT_EQ(form->ImageResults, (std::vector<std::string>{"", "12", ""}));
  EXPECT_TRUE(form->WorkingBitmap == work);
  EXPECT_TRUE(Shown() == work);
  EXPECT_EQ(form->ComponentTree->SaveToText(), tree);
}

// Paths stay native; '\' is part of a Linux file name.
TEST_F(MainWindowTest, NativePathsAreKept) {
  const std::string odd = WriteBmp("pla\\ca 1.bmp", Pattern(60, 30));
  OpenFiles({odd});
  ASSERT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions.front();
  EXPECT_EQ(form->MainEffects->ImagePaths, std::vector<std::string>{odd});
  EXPECT_EQ(form->ListBox1->Item(0), "pla\\ca 1.bmp|BMP, 60 x 30 px, 5 KB");
  EXPECT_TRUE(form->WorkingBitmap == Pattern(60, 30));
}

TEST_F(MainWindowTest, SampleLink) {
  QTest::mousePress(form->Label17, Qt::RightButton);  // any button
  ASSERT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions.front();
  EXPECT_EQ(form->ListBox1->Items(),
            std::vector<std::string>{"sample.bmp|BMP, 400 x 400 px, 469 KB"});
  Snapshot("main-window-sample");
  EXPECT_EQ(form->WorkingBitmap.Width(), 400);
  EXPECT_TRUE(form->TargetImage->isVisible());

  // Without a sample beside the program the list empties and nothing shows.
  form.reset();
  form = ShownMainWindow(tmp.string() + "/");
  OpenFiles({kData + "plate-a.jpg"});
  ASSERT_EQ(form->ListBox1->Count(), 1);
  QTest::mousePress(form->Label17, Qt::LeftButton);
  EXPECT_EQ(form->ListBox1->Count(), 0);
  EXPECT_EQ(form->MainEffects->GetImageCount(), 0);
  EXPECT_TRUE(form->TargetImage->Picture().Empty());
  EXPECT_FALSE(form->TargetImage->isVisible());
  EXPECT_FALSE(form->FrameImages[0]->isVisible());
  EXPECT_TRUE(form->ImageResults.empty());
}

TEST_F(MainWindowTest, FramePicturesComeFromTheCurrentFolderFirst) {
  const fs::path cwd = fs::current_path();
  fs::create_directories(tmp / "images" / "Components");
  // The current folder's "TopLeft" is another of the program's pieces.
  fs::copy_file(kResources + "images/Components/TopRight.png",
                tmp / "images" / "Components" / "TopLeft.png");
  fs::current_path(tmp);
  auto local = std::make_unique<TForm1>(nullptr, kResources);
  fs::current_path(cwd);
  const TPicture& piece = local->FrameImages[0]->Picture();
  ASSERT_FALSE(piece.Empty());
  EXPECT_TRUE(piece.ToBitmap() == LoadFile(kResources + "images/Components/TopRight.png"));
  // The other pieces fall back to the program's folder.
  EXPECT_TRUE(local->FrameImages[1]->Picture().ToBitmap() ==
              LoadFile(kResources + "images/Components/TopRight.png"));
  EXPECT_TRUE(local->FrameImages[8]->Picture().ToBitmap() ==
              LoadFile(kResources + "images/Components/CenterAll.png"));
}

TEST_F(MainWindowTest, OwnerDrawnListItems) {
  OpenFiles({kData + "plate-a.jpg", kData + "plate-b.png"});
  form->ListBox1->clearFocus();
  const QImage img = form->ListBox1->viewport()->grab().toImage();
  const int x = img.width() - 6;
  EXPECT_EQ(img.pixelColor(x, 10), QColor(0xF3, 0xF4, 0xF6)) << "selected item";
  EXPECT_EQ(img.pixelColor(x, 40 + 10), QColor(0xE9, 0xEA, 0xEC)) << "other item";
  EXPECT_EQ(img.pixelColor(x, 38), QColor(0xC0, 0xC0, 0xC0));
  EXPECT_EQ(img.pixelColor(x, 39), QColor(0xFF, 0xFF, 0xFF));
  EXPECT_EQ(img.pixelColor(x, 40 + 38), QColor(0xC0, 0xC0, 0xC0));
  // The icon at (4, 5), natural size.
  const QImage icon = PictureToQImage(form->ProjIcon->Picture());
  EXPECT_EQ(img.pixelColor(4 + 13, 5 + 13), icon.pixelColor(13, 13));
  // Selected text in 0x781110: some pixel of that colour in the text area.
  bool found = false;
  for (int y = 2; y < 18 && !found; ++y)
    for (int xx = 42; xx < img.width() - 2 && !found; ++xx)
      found = img.pixelColor(xx, y) == QColor(0x10, 0x11, 0x78);
  EXPECT_TRUE(found);
}

TEST_F(MainWindowTest, FileServicesForTheToolsWindow) {
  OpenFiles({kData + "plate-a.jpg", WriteBmp("wide.bmp", Pattern(400, 300))});
  form->ResizeImageFile(1, 200, 0, true, Tmp("half.bmp"));
  const Bitmap24 half = LoadFile(Tmp("half.bmp"));
  EXPECT_EQ(half.Width(), 200);
  EXPECT_EQ(half.Height(), 150);

  dialogs->QueueSaveFile("/x/name");
  EXPECT_EQ(form->ChooseSaveFile("   "), "/x/name");
  EXPECT_EQ(dialogs->Calls.back().text, "Todos os Arquivos (*.*)|*.*");
  dialogs->QueueSaveCancel();
  EXPECT_EQ(form->ChooseSaveFile("Arquivos .bmp|*.bmp;"), "");
  EXPECT_EQ(dialogs->Calls.back().text, "Arquivos .bmp|*.bmp;");
  dialogs->QueueFolder("/x/folder");
  EXPECT_EQ(form->ChooseFolder(""), "/x/folder");
  EXPECT_EQ(dialogs->Calls.back().title, "Escolha uma pasta");
  dialogs->QueueFolderCancel();
  EXPECT_EQ(form->ChooseFolder(""), "");
}

TEST_F(MainWindowTest, ToolbarCommandsAndHooks) {
  int opened = 0;
  WindowOpeners().Filter = [&](TForm1& f) {
    EXPECT_EQ(&f, form.get());
    ++opened;
  };
  Click(form->Label12);
  EXPECT_EQ(opened, 1);
  // Windows not built yet: their commands do nothing.
  for (TLabel* l : {form->Label13, form->Label16, form->Label1, form->Label14}) Click(l);
  EXPECT_TRUE(dialogs->Calls.empty());

  // Hover colour on every toolbar label.
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(form->Label3, &enter);
  EXPECT_EQ(FontColor(form->Label3), 0x000080u);
  EXPECT_EQ(GetCursor(form->Label3), crHandPoint);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(form->Label3, &leave);
  EXPECT_EQ(FontColor(form->Label3), 0x000000u);

  QApplication::sendEvent(form->Label17, &enter);
  EXPECT_EQ(FontColor(form->Label17), 0x009EFFu);
  QApplication::sendEvent(form->Label17, &leave);
  EXPECT_EQ(FontColor(form->Label17), 0xC69A00u);

  // Language flags: a failing language load keeps the current language.
  WindowOpeners().ApplyLanguage = [](TForm1&, const std::string& code, TForm*, const std::string&) {
    if (code == "en") throw std::runtime_error("Cannot open file \"en.txt\"");
    return true;
  };
  Click(form->Image16);
  EXPECT_EQ(form->CurrentLanguage, "pt-br");
  EXPECT_EQ(dialogs->Exceptions, std::vector<std::string>{"Cannot open file \"en.txt\""});
  WindowOpeners().ApplyLanguage = nullptr;
  Click(form->Image16);
  EXPECT_EQ(form->CurrentLanguage, "en");

  OpenFiles({kData + "plate-b.png"});
  Click(form->Label2);
  EXPECT_EQ(form->PageControl1->ActivePageIndex(), 0);
  Click(form->Label6);
  EXPECT_FALSE(form->isVisible());
}
