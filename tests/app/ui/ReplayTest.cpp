// The replay end to end, headless: a recipe recorded on one plate (through
// the main window's step recording and the identification window) runs on
// every opened plate, and each image's result equals the same steps run
// directly through TEffects on that image.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/Contours.h"
#include "app/ui/Unit3.h"
#include "platform/NumText.h"
#include "support/IdentFixture.h"

using namespace ident_test;

namespace {

using Routine = std::function<void(Bitmap24&)>;

Bitmap24 Binarized(Bitmap24 b, int threshold) {
  TEffects::ApplyThreshold(b, threshold);
  TEffects::OutlineRegions(b);
  return b;
}

Bitmap24 GrayBlended(Bitmap24 b, uint8_t mode) {
  Bitmap24 gray = b;
  TEffects::ConvertToGray(gray);
  TEffects::BlendBitmaps(b, gray, gray, mode);
  return b;
}

class ReplayTest : public MainWindowFixture {
protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    TForm1::RegisterReplay();
    plates = {Plate("plate2"), Plate("plate3"), Plate("plate21")};
  }

  void Replay() { form->Label1->Click(); }

  // The count the recipe gives on a plate, run directly.
  std::string Direct(const std::string& path, const Routine& filters, const Routine& segment,
                     int minR, int maxR) {
    Bitmap24 b = LoadFile(path);
    filters(b);
    segment(b);
    return IntToStr(DirectCircles(b, minR, maxR));
  }

  std::vector<std::string> plates;
};

}  // namespace

// The road of the program: filter, segment and count on the first plate in
// the windows, then the replay on all three.
TEST_F(ReplayTest, RecipeMadeInTheWindowsGivesEachImageItsOwnCount) {
  Open(plates);
  ApplyFilterStep("Contrast: 50", [](Bitmap24& b) { TEffects::AdjustContrast(b, 50); });
  ApplyFilterStep("Invert", [](Bitmap24& b) { TEffects::InvertColors(b); });
  std::string counted;
  {
    TForm3 w(*form);
    w.TrackBar4->SetPosition(120);
    w.Button1->Click();
    w.Button7->Click();
    counted = w.Label5->Caption();
  }
  ASSERT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions.front();
  EXPECT_EQ(form->ImageResults, (std::vector<std::string>{counted, "", ""}));
  const Bitmap24 working = form->WorkingBitmap;
  const std::string total = form->TotalCount->Caption();

  Replay();
  ASSERT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions.front();
  EXPECT_TRUE(dialogs->Messages.empty());
  const Routine filters = [](Bitmap24& b) {
    TEffects::AdjustContrast(b, 50);
    TEffects::InvertColors(b);
  };
  const Routine segment = [](Bitmap24& b) { b = Binarized(b, 120); };
  std::vector<std::string> expected;
  for (const std::string& p : plates) expected.push_back(Direct(p, filters, segment, 2, 20));
  EXPECT_EQ(form->ImageResults, expected);
  EXPECT_EQ(expected[0], counted);  // the same recipe on the same image
  EXPECT_NE(expected[0], expected[1]);
  EXPECT_EQ(form->ComponentTree->SaveToText(),
            "Algorithm\r\n\tProcessing\r\n\t\tContrast: 50\r\n\t\tInvert\r\n"
            "\tSegmentation\r\n\t\tBinarization: 120\r\n"
            "\tIdentification\r\n\t\tHought Circle: 2 - 20\r\n"
            "\tResults\r\n\t\tplate2-306.bmp: " + expected[0] + "\r\n\t\tplate3-306.bmp: " +
                expected[1] + "\r\n\t\tplate21-306.bmp: " + expected[2] + "\r\n");
  // The replay leaves the main window's images and latest count alone.
  EXPECT_TRUE(form->WorkingBitmap == working);
  EXPECT_EQ(form->TotalCount->Caption(), total);
}

// "Restaurar Imagem" starts the recipe over: after filtering, restoring,
// segmenting and counting, the replay on the same image gives the count
// made by hand, and the tree shows only the steps the image went through.
TEST_F(ReplayTest, RestoringStartsTheRecipeOver) {
  Open(plates);
  ApplyFilterStep("Gray Scale", [](Bitmap24& b) { TEffects::ConvertToGray(b); });
  form->Label11->Click();
  EXPECT_TRUE(form->ProcessingSteps.empty());
  EXPECT_EQ(form->ComponentTree->SaveToText(),
            "Algorithm\r\n\tProcessing\r\n\tSegmentation\r\n\tIdentification\r\n"
            "\tResults\r\n\t\tplate2-306.bmp: \r\n\t\tplate3-306.bmp: \r\n"
            "\t\tplate21-306.bmp: \r\n");
  std::string counted;
  {
    TForm3 w(*form);
    w.TrackBar4->SetPosition(100);
    w.Button1->Click();
    w.Button7->Click();
    counted = w.Label5->Caption();
  }
  // A second restore and the same again: still one recipe.
  form->Label11->Click();
  ApplyFilterStep("Invert", [](Bitmap24& b) { TEffects::InvertColors(b); });
  form->Label11->Click();
  {
    TForm3 w(*form);
    w.TrackBar4->SetPosition(100);
    w.Button1->Click();
    w.Button7->Click();
    ASSERT_EQ(w.Label5->Caption(), counted);
  }
  ASSERT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions.front();
  Replay();
  ASSERT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions.front();
  EXPECT_EQ(form->ImageResults[0], counted);
  EXPECT_EQ(counted, Direct(plates[0], [](Bitmap24&) {},
                            [](Bitmap24& b) { b = Binarized(b, 100); }, 2, 20));
  EXPECT_TRUE(form->ProcessingSteps.empty());
}

// Every filter step the filter window records replays as the routine it
// names, with its value.
TEST_F(ReplayTest, EveryRecordedFilterStepReplaysItsRoutine) {
  struct Case { const char* step; Routine direct; };
  const std::vector<Case> cases = {
      {"Contrast: 40", [](Bitmap24& b) { TEffects::AdjustContrast(b, 40); }},
      {"GrayScale", [](Bitmap24& b) { TEffects::ConvertToGray(b); }},
      {"HSL-Saturation: -30", [](Bitmap24& b) { TEffects::ShiftHSL(b, -30, 2); }},
      {"Invert", [](Bitmap24& b) { TEffects::InvertColors(b); }},
      {"Mean", [](Bitmap24& b) { TEffects::ApplyMedian(b); }},
      {"Lightness: 30", [](Bitmap24& b) { TEffects::AdjustLightness(b, 30); }},
      {"Darkness: 30", [](Bitmap24& b) { TEffects::AdjustDarkness(b, 30); }},
      {"Saturation: 70", [](Bitmap24& b) { TEffects::AdjustSaturation(b, 70); }},
      {"Emboss", [](Bitmap24& b) { TEffects::ApplyEmboss(b); }},
      {"Solorize: 90", [](Bitmap24& b) { TEffects::ApplySolarize(b, 90); }},
      {"Posterize: 60", [](Bitmap24& b) { TEffects::ApplyPosterize(b, 60); }},
      {"RemoveChannel-Red", [](Bitmap24& b) { TEffects::FilterChannels(b, 4); }},
      {"RemoveChannel-Blue", [](Bitmap24& b) { TEffects::FilterChannels(b, 5); }},
      {"RemoveChannel-Green", [](Bitmap24& b) { TEffects::FilterChannels(b, 6); }},
      {"Channel-Red", [](Bitmap24& b) { TEffects::FilterChannels(b, 3); }},
      {"Channel-Green", [](Bitmap24& b) { TEffects::FilterChannels(b, 2); }},
      {"Channel-Blue", [](Bitmap24& b) { TEffects::FilterChannels(b, 1); }},
      {"HSL-Lightness: 20", [](Bitmap24& b) { TEffects::ShiftHSL(b, 20, 3); }},
      {"HSL-Hue: -100", [](Bitmap24& b) { TEffects::ShiftHSL(b, -100, 1); }},
      {"BackgroundRestrain: 300", [](Bitmap24& b) { TEffects::RestrainBackground(b, 44); }},
      {"Equalize", [](Bitmap24& b) { TEffects::EqualizeHistogram(b); }},
      {"Sobel", [](Bitmap24& b) { TEffects::ApplySobel(b); }},
      {"GaussianBlur: 3", [](Bitmap24& b) { TEffects::ApplyGaussianBlur(b, 3, 2); }},
      {"Smooth", [](Bitmap24& b) { TEffects::ApplyGaussianMask(b); }},
      {"AntiAlias", [](Bitmap24& b) { TEffects::ApplyAntiAlias(b); }},
      {"BlendingColor", [](Bitmap24& b) { b = GrayBlended(b, 18); }},
      {"BlendingSubtract", [](Bitmap24& b) { b = GrayBlended(b, 7); }},
      {"Prewitt", [](Bitmap24& b) { TEffects::ApplyPrewitt(b); }},
      {"Custom", [](Bitmap24& b) { TEffects::ApplyCustomEdge(b, 0, 0); }},
      // The threshold as the filter window records it, without ": ".
      {"Threshold100", [](Bitmap24& b) { TEffects::ApplyThreshold(b, 100); }},
      {"Threshold: 90", [](Bitmap24& b) { TEffects::ApplyThreshold(b, 90); }},
  };
  const Bitmap24 plate = LoadFile(Plate("plate4", 64));
  for (const Case& c : cases) {
    form->ProcessingSteps = {c.step};
    Bitmap24 replayed = plate;
    EXPECT_EQ(form->ReplayRecipe(replayed), "") << c.step;  // no count without a step
    Bitmap24 direct = plate;
    c.direct(direct);
    EXPECT_TRUE(replayed == direct) << c.step;
  }
  EXPECT_TRUE(dialogs->Messages.empty()) << dialogs->Messages.front();
}

TEST_F(ReplayTest, SegmentationAndIdentificationVariants) {
  const Bitmap24 plate = LoadFile(Plate("plate2", 128));
  TEffects fx;
  struct Case {
    const char* segmentation;
    const char* identification;
    std::function<std::string(Bitmap24&)> direct;
  };
  const std::vector<Case> cases = {
      {"Canny Edge Detection: 93 - 20", "Hought Circle: 2 - 20",
       [&](Bitmap24& b) {
         fx.DetectCannyEdgesGray(b, b, 0.93f, 0.2f);
         return IntToStr(DirectCircles(b, 2, 20));
       }},
      {"Canny Edge Detection No Gray: 80 - 30", "Hought Circle: 3 - 12",
       [&](Bitmap24& b) {
         fx.DetectCannyEdges(b, b, 0.8f, 0.3f);
         return IntToStr(DirectCircles(b, 3, 12));
       }},
      // The contour count replays as the contour count.
      {"Binarization: 120", "Template Matching: 2 - 20",
       [&](Bitmap24& b) {
         b = Binarized(b, 120);
         return IntToStr(CountContours(b));
       }},
      // Negative radii, as the window records them, read back.
      {"Binarization: 110", "Hought Circle: -4 - -1",
       [&](Bitmap24& b) {
         b = Binarized(b, 110);
         return IntToStr(DirectCircles(b, -4, -1));
       }},
      // No segmentation: the count runs on the filtered image.
      {"", "Hought Circle: 2 - 9", [&](Bitmap24& b) { return IntToStr(DirectCircles(b, 2, 9)); }},
      // No identification step: nothing is counted.
      {"Binarization: 120", "",
       [&](Bitmap24& b) {
         b = Binarized(b, 120);
         return std::string();
       }},
      // An identification step of an unknown kind counts nothing.
      {"Binarization: 120", "Unknown: 2 - 20",
       [&](Bitmap24& b) {
         b = Binarized(b, 120);
         return std::string();
       }},
  };
  for (const Case& c : cases) {
    form->ProcessingSteps = {"GrayScale"};
    form->SegmentationStep = c.segmentation;
    form->IdentificationStep = c.identification;
    Bitmap24 replayed = plate, direct = plate;
    TEffects::ConvertToGray(direct);
    const std::string expected = c.direct(direct);
    EXPECT_EQ(form->ReplayRecipe(replayed), expected) << c.segmentation << " | " << c.identification;
    EXPECT_TRUE(replayed == direct) << c.segmentation << " | " << c.identification;
  }
  EXPECT_TRUE(dialogs->Exceptions.empty());
}

// Unknown filter names are reported and skipped; empty steps are skipped
// silently; a recipe without a count stores nothing.
TEST_F(ReplayTest, UnknownAndEmptyStepsDoNotStopTheReplay) {
  Open(plates);
  form->ImageResults = {"1", "2", "3"};
  form->ProcessingSteps = {"", "Sharpen: 5", "GrayScale"};
  form->SegmentationStep = "Binarization: 120";
  Replay();
  EXPECT_EQ(dialogs->Messages, std::vector<std::string>(3, "Error - Filter not found: Sharpen: "));
  EXPECT_EQ(form->ImageResults, (std::vector<std::string>{"1", "2", "3"}));

  dialogs->ClearRecords();
  form->IdentificationStep = "Hought Circle: 2 - 20";
  Replay();
  EXPECT_EQ(dialogs->Messages.size(), 3u);
  const Routine gray = [](Bitmap24& b) { TEffects::ConvertToGray(b); };
  const Routine segment = [](Bitmap24& b) { b = Binarized(b, 120); };
  for (size_t i = 0; i < plates.size(); ++i)
    EXPECT_EQ(form->ImageResults[i], Direct(plates[i], gray, segment, 2, 20)) << i;
}

// An image whose file is gone is reported and skipped; the others get
// their results. A step that cannot be read ends the replay with the
// reader's message, keeping the results already stored.
TEST_F(ReplayTest, FailuresAreReportedWithoutLosingOtherResults) {
  const std::string copy = Tmp("copy.bmp");
  fs::copy_file(plates[1], copy);
  Open({plates[0], copy, plates[2]});
  form->ImageResults = {"old", "old", "old"};
  fs::remove(copy);
  form->SegmentationStep = "Binarization: 120";
  form->IdentificationStep = "Hought Circle: 2 - 20";
  Replay();
  ASSERT_EQ(dialogs->Messages.size(), 1u);
  EXPECT_NE(dialogs->Messages[0].find("copy.bmp"), std::string::npos) << dialogs->Messages[0];
  const Routine none = [](Bitmap24&) {};
  const Routine segment = [](Bitmap24& b) { b = Binarized(b, 120); };
  EXPECT_EQ(form->ImageResults,
            (std::vector<std::string>{Direct(plates[0], none, segment, 2, 20), "",
                                      Direct(plates[2], none, segment, 2, 20)}));
  EXPECT_NE(form->ComponentTree->SaveToText().find("\t\tcopy.bmp: \r\n"), std::string::npos);

  // A value that is not a number: the reader's error, results kept.
  const auto results = form->ImageResults;
  dialogs->ClearRecords();
  form->ProcessingSteps = {"Contrast: abc"};
  Replay();
  ASSERT_EQ(dialogs->Exceptions.size(), 1u);
  EXPECT_EQ(dialogs->Exceptions[0], "'abc' não é um valor inteiro válido");
  EXPECT_EQ(form->ImageResults, results);

  // Malformed segmentation and identification texts likewise.
  for (const char* seg : {"Binarization: ", "Canny Edge Detection: 93", "Canny Edge Detection: x - 2"}) {
    dialogs->ClearRecords();
    form->ProcessingSteps.clear();
    form->SegmentationStep = seg;
    Replay();
    EXPECT_EQ(dialogs->Exceptions.size(), 1u) << seg;
  }
  form->SegmentationStep.clear();
  for (const char* id : {"Hought Circle: 2", "Hought Circle: - 20", "Hought Circle:"}) {
    dialogs->ClearRecords();
    form->IdentificationStep = id;
    Replay();
    EXPECT_EQ(dialogs->Exceptions.size(), 1u) << id;
  }
}

TEST_F(ReplayTest, NothingOpenedReplaysNothing) {
  form->IdentificationStep = "Hought Circle: 2 - 20";
  Replay();
  EXPECT_TRUE(dialogs->Calls.empty());
  EXPECT_TRUE(form->ImageResults.empty());
}
