// The identification window end to end, headless, on downscaled plate
// photographs and small drawn images: segmentation previews and commits,
// the circle and contour counts, large-area removal, outline and save, and
// bad numbers typed into the radius boxes.
#include <QKeyEvent>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/ui/BusyState.h"
#include "app/ui/Contours.h"
#include "app/ui/Unit3.h"
#include "app/ui/Unit5.h"
#include "platform/NumText.h"
#include "support/IdentFixture.h"

using namespace ident_test;

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

// White square outlines on black: a segmented image with closed contours.
Bitmap24 Squares(int w, int h, int count) {
  Bitmap24 b(w, h);
  for (int k = 0; k < count; ++k) {
    const int x = 4 + k * 14, y = 4;
    for (int i = 0; i < 10; ++i) {
      b.SetPixel(x + i, y, kWhite);
      b.SetPixel(x + i, y + 9, kWhite);
      b.SetPixel(x, y + i, kWhite);
      b.SetPixel(x + 9, y + i, kWhite);
    }
  }
  return b;
}

Bitmap24 Binarized(Bitmap24 b, int threshold) {
  TEffects::ApplyThreshold(b, threshold);
  TEffects::OutlineRegions(b);
  return b;
}

class IdentifyWindowTest : public MainWindowFixture {
protected:
  Bitmap24 Shown(const TImage* image) const { return image->Picture().ToBitmap(); }

  void OpenPlates() {
    Open({Plate("plate2"), Plate("plate3"), Plate("plate4")});
    ApplyFilterStep("Contrast: 50", [](Bitmap24& b) { TEffects::AdjustContrast(b, 50); });
  }

  std::string OpenDrawn(const Bitmap24& b) {
    const std::string path = Tmp("drawn.bmp");
    SaveBitmapFile(b, path);
    Open({path});
    return path;
  }
};

}  // namespace

TEST_F(IdentifyWindowTest, OpensOnTheWorkingImageWithItsDesignValues) {
  OpenPlates();
  TForm3 w(*form);
  EXPECT_EQ(w.objectName().toStdString(), "Form3");
  EXPECT_EQ(w.Caption(), "Identificação de Padrões");
  EXPECT_EQ(w.TrackBar4->Position(), 100);
  EXPECT_EQ(w.TrackBar1->Position(), 93);
  EXPECT_EQ(w.TrackBar2->Position(), 20);
  EXPECT_TRUE(w.CheckBox1->Checked());
  EXPECT_EQ(w.Edit1->Text(), "2");
  EXPECT_EQ(w.Edit2->Text(), "20");
  // The value label shows the bar's position, not a design placeholder.
  EXPECT_EQ(w.Label4->Caption(), "100");
  EXPECT_EQ(w.Label5->Caption(), "--");
  EXPECT_EQ(w.Label5->Left(), w.Label12->Left() + w.Label12->Width() + 10);
  EXPECT_EQ(FontColor(w.Label5), 0x0000FFu);
  EXPECT_TRUE(w.IdentifyWorkBitmap == form->WorkingBitmap);
  EXPECT_TRUE(Shown(w.Image1) == form->WorkingBitmap);
  EXPECT_EQ(w.IdentifyEdgeBitmap.Width(), 306);
  EXPECT_EQ(w.IdentifyEdgeBitmap.Height(), 306);
  // Filling the preview (the opening fit), natural size, proportional.
  EXPECT_EQ(w.Image1->size(), QSize(w.ScrollBox1->Width() - 2, w.ScrollBox1->Height() - 2));
  w.Button3->Click();
  EXPECT_EQ(w.Image1->size(), QSize(306, 306));
  w.Button2->Click();
  EXPECT_EQ(w.Image1->size(), QSize(w.ScrollBox1->Width() - 2, w.ScrollBox1->Width() - 2));
  w.Button5->Click();
  EXPECT_EQ(w.Image1->size(), QSize(w.ScrollBox1->Width() - 2, w.ScrollBox1->Height() - 2));
}

// Pressing "Segmentar imagem" at once commits the image binarized at the
// bar's position, the one the recorded step names.
TEST_F(IdentifyWindowTest, SegmentingAtOnceCommitsTheImageTheStepNames) {
  OpenPlates();
  const Bitmap24 expected = Binarized(form->WorkingBitmap, 100);
  TForm3 w(*form);
  w.Button1->Click();
  EXPECT_EQ(form->SegmentationStep, "Binarization: 100");
  EXPECT_TRUE(form->WorkingBitmap == expected);
  EXPECT_TRUE(form->TargetImage->Picture().ToBitmap() == expected);
  EXPECT_TRUE(dialogs->Exceptions.empty());
}

TEST_F(IdentifyWindowTest, SegmentCountAndRecordOnAPlate) {
  OpenPlates();
  const Bitmap24 filtered = form->WorkingBitmap;
  TForm3 w(*form);

  // The bar's preview starts from the working image every time.
  w.TrackBar4->SetPosition(140);
  w.TrackBar4->SetPosition(120);
  const Bitmap24 segmented = Binarized(filtered, 120);
  EXPECT_EQ(w.Label4->Caption(), "120");
  EXPECT_TRUE(Shown(w.Image1) == segmented);
  EXPECT_TRUE(form->WorkingBitmap == filtered);  // nothing committed yet
  w.Button1->Click();
  w.Button1->Click();  // a second commit replaces the first step
  EXPECT_EQ(form->SegmentationStep, "Binarization: 120");
  EXPECT_TRUE(form->WorkingBitmap == Binarized(segmented, 120));

  // Count on the committed image.
  const Bitmap24 committed = form->WorkingBitmap;
  Bitmap24 stamped = committed;
  const int32_t expected = DirectCircles(stamped, 2, 20);
  ASSERT_GT(expected, 0);
  w.Button7->Click();
  ASSERT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions.front();
  EXPECT_EQ(w.Label5->Caption(), IntToStr(expected));
  EXPECT_EQ(form->TotalCount->Caption(), IntToStr(expected));
  EXPECT_EQ(form->IdentificationStep, "Hought Circle: 2 - 20");
  EXPECT_EQ(form->ImageResults, (std::vector<std::string>{IntToStr(expected), "", ""}));
  EXPECT_TRUE(Shown(w.Image1) == stamped);
  EXPECT_TRUE(form->WorkingBitmap == committed);  // counting commits nothing
  EXPECT_EQ(form->ComponentTree->SaveToText(),
            "Algorithm\r\n\tProcessing\r\n\t\tContrast: 50\r\n"
            "\tSegmentation\r\n\t\tBinarization: 120\r\n"
            "\tIdentification\r\n\t\tHought Circle: 2 - 20\r\n"
            "\tResults\r\n\t\tplate2-306.bmp: " + IntToStr(expected) +
                "\r\n\t\tplate3-306.bmp: \r\n\t\tplate4-306.bmp: \r\n");

  // Radii typed with a leading blank are read and recorded as numbers; with
  // no image selected only the identification step is recorded.
  form->ListBox1->SetItemIndex(-1);
  w.Edit1->SetText(" 3");
  w.Edit2->SetText("15");
  Bitmap24 again = committed;
  const int32_t second = DirectCircles(again, 3, 15);
  w.Button7->Click();
  EXPECT_EQ(form->IdentificationStep, "Hought Circle: 3 - 15");
  EXPECT_EQ(form->TotalCount->Caption(), IntToStr(second));
  EXPECT_EQ(form->ImageResults[0], IntToStr(expected));
}

// The edge detection variant used is the one recorded: with "Converter para
// cinza" the replay's default text, without it a text of its own.
TEST_F(IdentifyWindowTest, EdgeDetectionRecordsTheVariantItUsed) {
  OpenPlates();
  const Bitmap24 filtered = form->WorkingBitmap;
  struct Case { bool gray; const char* step; };
  for (const Case& c : {Case{false, "Canny Edge Detection No Gray: 80 - 30"},
                        Case{true, "Canny Edge Detection: 80 - 30"}}) {
    Bitmap24 restored = filtered;
    form->ExchangeImage(restored, 3);
    TForm3 w(*form);
    w.CheckBox1->SetChecked(c.gray);
    w.TrackBar1->SetPosition(80);
    w.TrackBar2->SetPosition(30);
    TEffects fx;
    Bitmap24 edges(306, 306);
    if (c.gray)
      fx.DetectCannyEdgesGray(filtered, edges, 0.8f, 0.3f);
    else
      fx.DetectCannyEdges(filtered, edges, 0.8f, 0.3f);
    EXPECT_TRUE(Shown(w.Image1) == edges) << c.step;
    EXPECT_TRUE(form->WorkingBitmap == filtered) << c.step;
    w.Button4->Click();
    EXPECT_EQ(form->SegmentationStep, c.step);
    EXPECT_TRUE(form->WorkingBitmap == edges) << c.step;
  }
}

// The contour count replaces an earlier circle count as the image's
// result: the step tree and the export show the count just made.
TEST_F(IdentifyWindowTest, ContourCountIsTheResultTheTreeAndTheExportShow) {
  const Bitmap24 drawn = Squares(60, 20, 3);
  OpenDrawn(drawn);
  TForm3 w(*form);
  w.Button7->Click();  // a circle count first
  ASSERT_EQ(form->ImageResults.size(), 1u);
  EXPECT_EQ(form->ImageResults[0], w.Label5->Caption());
  w.Button6->Click();
  EXPECT_EQ(w.Label5->Caption(), "3");
  EXPECT_EQ(form->TotalCount->Caption(), "3");
  EXPECT_EQ(form->IdentificationStep, "Template Matching: 2 - 20");
  EXPECT_EQ(form->ImageResults, std::vector<std::string>{"3"});
  const QTreeWidgetItem* results = form->ComponentTree->topLevelItem(0)->child(3);
  ASSERT_EQ(results->childCount(), 1);
  EXPECT_EQ(results->child(0)->text(0).toStdString(), form->MainEffects->GetImageName(0) + ": 3");
  const std::vector<TExportRow> rows = ExportRows(*form);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].image, form->MainEffects->GetImageName(0));
  EXPECT_EQ(rows[0].count, "3");
  Bitmap24 red = drawn;
  CountContours(red);
  EXPECT_TRUE(Shown(w.Image1) == red);
  EXPECT_TRUE(w.IdentifyWorkBitmap == red);
  EXPECT_TRUE(form->WorkingBitmap == drawn);
}

TEST_F(IdentifyWindowTest, LargeAreaRemovalShowsHowManyWindowsWereBlanked) {
  Bitmap24 drawn(80, 80);
  drawn.FillRect(10, 10, 14, 60, kWhite);  // a narrow column: bounded in every window row
  drawn.FillRect(30, 10, 70, 60, kWhite);  // wider than the windows: kept
  for (int x = 2; x < 78; x += 3) drawn.SetPixel(x, 70, kWhite);
  OpenDrawn(drawn);
  TForm3 w(*form);
  form->TotalCount->SetCaption("7");
  w.Edit1->SetText("2");  // threshold
  w.Edit2->SetText("5");  // half-size
  Bitmap24 expected = drawn;
  const int64_t removed = RemoveLargeAreas(expected, 5, 2);
  ASSERT_GT(removed, 0);
  w.Button8->Click();
  EXPECT_EQ(w.Label5->Caption(), IntToStr(removed));
  EXPECT_TRUE(Shown(w.Image1) == expected);
  EXPECT_EQ(form->TotalCount->Caption(), "7");
  EXPECT_TRUE(form->WorkingBitmap == drawn);
  EXPECT_TRUE(form->IdentificationStep.empty());
}

// "Dilatação" outlines the work copy and asks where to save it; nothing is
// written when the dialog is cancelled.
TEST_F(IdentifyWindowTest, OutlineAsksWhereToSave) {
  Bitmap24 drawn(40, 30);
  drawn.FillRect(10, 10, 20, 20, kWhite);
  OpenDrawn(drawn);
  TForm3 w(*form);
  Bitmap24 outlined = drawn;
  TEffects::OutlineRegions(outlined);

  dialogs->QueueSaveFile(Tmp("counted"));
  w.Button9->Click();
  ASSERT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions.front();
  EXPECT_EQ(dialogs->Calls.back().kind, "SaveFile");
  EXPECT_TRUE(LoadFile(Tmp("counted.bmp")) == outlined);
  EXPECT_TRUE(Shown(w.Image1) == outlined);
  EXPECT_FALSE(fs::exists("C:/Counted.bmp"));

  dialogs->QueueSaveFile(Tmp("again.BMP"));  // an extension given is kept
  w.Button9->Click();
  EXPECT_TRUE(fs::exists(Tmp("again.BMP")));

  const auto before = std::distance(fs::directory_iterator(tmp), fs::directory_iterator());
  dialogs->QueueSaveCancel();
  w.Button9->Click();
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()), before);

  // A folder that does not exist: the writer's error is shown.
  dialogs->QueueSaveFile(Tmp("missing/counted"));
  w.Button9->Click();
  EXPECT_EQ(dialogs->Exceptions.size(), 1u);
  EXPECT_TRUE(dialogs->AllAnswered());
}

// Bad numbers typed into the radius boxes stop every command that reads
// them with the integer reader's message, before anything changes;
// "Template Matching" reads no radius and records the boxes as typed.
TEST_F(IdentifyWindowTest, BadRadiusTextsStopTheCommandsWithTheReadersMessage) {
  const Bitmap24 drawn = Squares(60, 20, 2);
  OpenDrawn(drawn);
  TForm3 w(*form);
  form->RecordStep("Template Matching: 1 - 9", 3);
  form->RecordStep("5", 4);
  struct Case { const char* min; const char* max; };
  const std::vector<Case> bad = {{"", "20"},       {"2", ""},     {"abc", "20"},
                                 {"2", "20 "},     {"2", "1e3"},  {"2", "2147483648"},
                                 {"2,5", "20"},    {"-", "20"},   {"2", "0x"}};
  for (const Case& c : bad)
    for (TButton* b : {w.Button7, w.Button8}) {
      w.Edit1->SetText(c.min);
      w.Edit2->SetText(c.max);
      dialogs->ClearRecords();
      w.Label5->SetCaption("--");
      b->Click();
      ASSERT_EQ(dialogs->Exceptions.size(), 1u) << c.min << "|" << c.max;
      // The reader's message, in the interface's language.
      EXPECT_NE(dialogs->Exceptions[0].find("' não é um valor inteiro válido"), std::string::npos)
          << dialogs->Exceptions[0];
      EXPECT_EQ(w.Label5->Caption(), "--");
      EXPECT_EQ(form->IdentificationStep, "Template Matching: 1 - 9");
      EXPECT_EQ(form->ImageResults, std::vector<std::string>{"5"});
    }

  for (const Case& c : bad) {
    w.Edit1->SetText(c.min);
    w.Edit2->SetText(c.max);
    dialogs->ClearRecords();
    w.Button6->Click();
    EXPECT_TRUE(dialogs->Exceptions.empty()) << c.min << "|" << c.max;
    EXPECT_EQ(form->IdentificationStep,
              std::string("Template Matching: ") + c.min + " - " + c.max);
  }
  // The replay counts the contours whatever the boxes held.
  {
    Bitmap24 again = drawn;
    EXPECT_NO_THROW(form->ReplayRecipe(again));
  }

  // Numbers the counter corrects itself: negative, zero and huge radii
  // count (the huge ones are bounded by the image's diagonal) and record.
  const std::vector<Case> odd = {{"-5", "-1"}, {"0", "0"}, {"2", "2000000000"}, {"30", "2"}};
  for (const Case& c : odd) {
    w.Edit1->SetText(c.min);
    w.Edit2->SetText(c.max);
    dialogs->ClearRecords();
    Bitmap24 expected = drawn;
    const int32_t n = DirectCircles(expected, StrToInt(c.min), StrToInt(c.max));
    w.Button7->Click();
    EXPECT_TRUE(dialogs->Exceptions.empty()) << c.min << "|" << c.max;
    EXPECT_EQ(w.Label5->Caption(), IntToStr(n));
    EXPECT_EQ(form->IdentificationStep,
              std::string("Hought Circle: ") + IntToStr(StrToInt(c.min)) + " - " + c.max);
  }
  // The large-area removal with a negative or huge half-size.
  for (const Case& c : std::vector<Case>{{"2", "-7"}, {"-1", "2000000000"}, {"2000000000", "3"}}) {
    w.Edit1->SetText(c.min);
    w.Edit2->SetText(c.max);
    dialogs->ClearRecords();
    Bitmap24 expected = drawn;
    const int64_t n = RemoveLargeAreas(expected, StrToInt(c.max), StrToInt(c.min));
    w.Button8->Click();
    EXPECT_TRUE(dialogs->Exceptions.empty());
    EXPECT_EQ(w.Label5->Caption(), IntToStr(n));
    EXPECT_TRUE(w.IdentifyWorkBitmap == expected);
  }
}

// "Identificar Padrões" on the toolbar opens the window modally once it is
// registered; closing it frees it.
TEST_F(IdentifyWindowTest, ToolbarOpensTheRegisteredWindow) {
  form->Label13->Click();  // not registered: nothing happens
  EXPECT_TRUE(form->SegmentationStep.empty());
  RegisterUnit3();
  OpenDrawn(Squares(60, 20, 1));
  bool ran = false;
  TForm::RunInsideNextModal([&](TForm& f) {
    auto* w = dynamic_cast<TForm3*>(&f);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isModal());
    // The user's own gestures: the bar dragged, the buttons pressed.
    w->TrackBar4->setValue(90);
    EXPECT_EQ(w->Label4->Caption(), "90");
    QTest::mouseClick(w->Button1, Qt::LeftButton, {}, w->Button1->rect().center());
    QTest::mouseClick(w->Button6, Qt::LeftButton, {}, w->Button6->rect().center());
    ran = true;
  });
  form->Label13->Click();
  EXPECT_TRUE(ran);
  EXPECT_EQ(form->SegmentationStep, "Binarization: 90");
  EXPECT_EQ(form->IdentificationStep, "Template Matching: 2 - 20");
  EXPECT_TRUE(dialogs->Exceptions.empty());
  EXPECT_TRUE(form->findChildren<TForm3*>().isEmpty());
}

// With no image opened the work copy is empty: every command runs on it
// without failing, and the counts are 0.
TEST_F(IdentifyWindowTest, EveryCommandCopesWithNoImage) {
  TForm3 w(*form);
  EXPECT_TRUE(w.IdentifyWorkBitmap.Empty());
  w.TrackBar4->SetPosition(50);
  w.Button1->Click();
  w.TrackBar1->SetPosition(50);
  w.CheckBox1->SetChecked(false);
  w.TrackBar2->SetPosition(10);
  w.Button4->Click();
  w.Button7->Click();
  EXPECT_EQ(w.Label5->Caption(), "0");
  w.Button6->Click();
  EXPECT_EQ(w.Label5->Caption(), "0");
  w.Button8->Click();
  EXPECT_EQ(w.Label5->Caption(), "0");
  for (TButton* b : {w.Button2, w.Button3, w.Button5}) b->Click();
  EXPECT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions.front();
  EXPECT_EQ(form->SegmentationStep, "Canny Edge Detection No Gray: 50 - 10");
  EXPECT_EQ(form->IdentificationStep, "Template Matching: 2 - 20");
  EXPECT_TRUE(form->ImageResults.empty());
}

// A circle count over a large range of radii shows its progress, and Esc
// stops it: nothing is counted, shown or recorded, and the window's image
// stays as it was.
TEST_F(IdentifyWindowTest, ALongCircleCountShowsProgressAndEscStopsIt) {
  OpenPlates();
  TForm3 w(*form);
  w.show();
  w.TrackBar4->SetPosition(120);
  w.Button1->Click();
  const std::string label = w.Label5->Caption();

  // Progress: the busy state hears the start, how far the count is, and
  // the end; the window shows it meanwhile.
  std::vector<std::pair<int64_t, int64_t>> heard;
  bool barShown = false;
  AppBusy().OnBusy = [&](QWidget*, int64_t pos, int64_t end, bool&) {
    heard.push_back({pos, end});
    if (auto* bar = w.findChild<QProgressBar*>("BusyProgress"); bar && bar->isVisible()) {
      if (!barShown) Snapshot(&w, "identify-busy");
      barShown = true;
    }
  };
  w.Edit1->SetText("2");
  w.Edit2->SetText("40");
  w.Button7->Click();
  AppBusy().OnBusy = nullptr;
  ASSERT_GE(heard.size(), 3u);
  EXPECT_EQ(heard.front(), (std::pair<int64_t, int64_t>{0, 100}));
  EXPECT_EQ(heard.back(), (std::pair<int64_t, int64_t>{-1, -1}));
  EXPECT_GT(heard[heard.size() - 2].first, 0);
  EXPECT_TRUE(barShown);
  EXPECT_FALSE(w.findChild<QProgressBar*>("BusyProgress")->isVisible());
  EXPECT_EQ(form->IdentificationStep, "Hought Circle: 2 - 40");
  const std::string counted = w.Label5->Caption();
  EXPECT_NE(counted, label);

  // Esc pressed while a count with radii up to 820 runs.
  const Bitmap24 shownAfter = Shown(w.Image1);
  const Bitmap24 workAfter = w.IdentifyWorkBitmap;
  w.Edit2->SetText("820");
  QCoreApplication::postEvent(&w, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  w.Button7Click(nullptr);
  EXPECT_EQ(w.Label5->Caption(), counted);
  EXPECT_EQ(form->IdentificationStep, "Hought Circle: 2 - 40");
  EXPECT_TRUE(Shown(w.Image1) == shownAfter);
  EXPECT_TRUE(w.IdentifyWorkBitmap == workAfter);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(AppBusy().getIsBusy());
}
