// The replay: the recorded recipe (filter steps, then the segmentation, then
// the count) runs on every opened image, freshly loaded from its file, and
// each count becomes that image's result.
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/effects/TImageMatrix.h"
#include "app/ui/Contours.h"
#include "app/ui/UiParts.h"
#include "app/ui/Unit1.h"
#include "app/ui/Unit3.h"
#include "platform/widgets/Dialogs.h"
#include "platform/NumText.h"
#include "platform/Text.h"

namespace {

// At most `count` characters of s from `pos` (nothing past its end).
std::string_view Part(std::string_view s, size_t pos, size_t count = std::string_view::npos) {
  if (pos >= s.size()) return {};
  return s.substr(pos, count);
}

// Splits "a - b" into its two integers. The separator is " - " when there
// is one, so that negative numbers read back; otherwise the first '-' after
// the first character.
void ReadRange(std::string_view s, int32_t& a, int32_t& b) {
  size_t dash = s.find(" - ");
  size_t after = dash + 3;
  if (dash == std::string_view::npos) {
    dash = s.size() > 1 ? s.find('-', 1) : std::string_view::npos;
    after = dash + 1;
  }
  if (dash == std::string_view::npos) {
    // No second number: the reader reports the missing one.
    a = StrToInt(Trim(s));
    b = StrToInt("");
    return;
  }
  a = StrToInt(Trim(s.substr(0, dash)));
  b = StrToInt(Trim(Part(s, after, 50)));
}

// A gray copy of the bitmap blended with itself into the bitmap.
void GrayBlend(Bitmap24& bmp, uint8_t mode) {
  Bitmap24 gray = bmp;
  TEffects::ConvertToGray(gray);
  TEffects::BlendBitmaps(bmp, gray, gray, mode);
}

using TFilterRoutine = std::function<void(Bitmap24&, int32_t)>;

// The filter steps the replay knows, by step name.
const std::map<std::string, TFilterRoutine, std::less<>>& FilterRoutines() {
  static const std::map<std::string, TFilterRoutine, std::less<>> routines = {
      {"Contrast: ", [](Bitmap24& b, int32_t v) { TEffects::AdjustContrast(b, v); }},
      {"GrayScale", [](Bitmap24& b, int32_t) { TEffects::ConvertToGray(b); }},
      {"HSL-Saturation: ", [](Bitmap24& b, int32_t v) { TEffects::ShiftHSL(b, v, 2); }},
      {"Invert", [](Bitmap24& b, int32_t) { TEffects::InvertColors(b); }},
      {"Mean", [](Bitmap24& b, int32_t) { TEffects::ApplyMedian(b); }},
      {"Lightness: ", [](Bitmap24& b, int32_t v) { TEffects::AdjustLightness(b, v); }},
      {"Darkness: ", [](Bitmap24& b, int32_t v) { TEffects::AdjustDarkness(b, v); }},
      {"Saturation: ", [](Bitmap24& b, int32_t v) { TEffects::AdjustSaturation(b, v); }},
      {"Emboss", [](Bitmap24& b, int32_t) { TEffects::ApplyEmboss(b); }},
      {"Solorize: ", [](Bitmap24& b, int32_t v) { TEffects::ApplySolarize(b, v); }},
      {"Posterize: ", [](Bitmap24& b, int32_t v) { TEffects::ApplyPosterize(b, v); }},
      {"RemoveChannel-Red", [](Bitmap24& b, int32_t) { TEffects::FilterChannels(b, 4); }},
      {"RemoveChannel-Blue", [](Bitmap24& b, int32_t) { TEffects::FilterChannels(b, 5); }},
      {"RemoveChannel-Green", [](Bitmap24& b, int32_t) { TEffects::FilterChannels(b, 6); }},
      {"Channel-Red", [](Bitmap24& b, int32_t) { TEffects::FilterChannels(b, 3); }},
      {"Channel-Green", [](Bitmap24& b, int32_t) { TEffects::FilterChannels(b, 2); }},
      {"Channel-Blue", [](Bitmap24& b, int32_t) { TEffects::FilterChannels(b, 1); }},
      {"HSL-Lightness: ", [](Bitmap24& b, int32_t v) { TEffects::ShiftHSL(b, v, 3); }},
      {"HSL-Hue: ", [](Bitmap24& b, int32_t v) { TEffects::ShiftHSL(b, v, 1); }},
      {"BackgroundRestrain: ",
       [](Bitmap24& b, int32_t v) { TEffects::RestrainBackground(b, uint8_t(v)); }},
      {"Equalize", [](Bitmap24& b, int32_t) { TEffects::EqualizeHistogram(b); }},
      {"Sobel", [](Bitmap24& b, int32_t) { TEffects::ApplySobel(b); }},
      {"GaussianBlur: ", [](Bitmap24& b, int32_t v) { TEffects::ApplyGaussianBlur(b, v, 2); }},
      {"Smooth", [](Bitmap24& b, int32_t) { TEffects::ApplyGaussianMask(b); }},
      {"AntiAlias", [](Bitmap24& b, int32_t) { TEffects::ApplyAntiAlias(b); }},
      {"BlendingColor", [](Bitmap24& b, int32_t) { GrayBlend(b, 18); }},
      {"BlendingSubtract", [](Bitmap24& b, int32_t) { GrayBlend(b, 7); }},
      {"Prewitt", [](Bitmap24& b, int32_t) { TEffects::ApplyPrewitt(b); }},
      {"Custom", [](Bitmap24& b, int32_t) { TEffects::ApplyCustomEdge(b, 0, 0); }},
      // The filter window records the threshold as "Threshold" followed
      // directly by its value; the form with ": " reads as well.
      {"Threshold: ", [](Bitmap24& b, int32_t v) { TEffects::ApplyThreshold(b, v); }},
  };
  return routines;
}

constexpr std::string_view kThreshold = "Threshold";

// Runs one filter step; false when its name is unknown.
bool ReplayFilter(Bitmap24& bmp, const std::string& step) {
  std::string name;
  int32_t value = 0;
  const size_t colon = step.find(':');
  if (colon != std::string::npos) {
    name = step.substr(0, colon + 2);
    value = StrToInt(Trim(Part(step, colon + 1, 10)));
  } else if (step.size() > kThreshold.size() && step.compare(0, kThreshold.size(), kThreshold) == 0) {
    // "Threshold100".
    name = "Threshold: ";
    value = StrToInt(step.substr(kThreshold.size()));
  } else {
    name = step;
  }
  const auto& routines = FilterRoutines();
  const auto it = routines.find(name);
  if (it == routines.end()) {
    TDialogs::Current().ShowMessage(nullptr, "Error - Filter not found: " + name);
    return false;
  }
  it->second(bmp, value);
  return true;
}

void ReplaySegmentation(TEffects& effects, Bitmap24& bmp, const std::string& step) {
  const size_t colon = step.find(':');
  const std::string name = Trim(std::string_view(step).substr(0, colon));
  if (colon == std::string::npos) return;
  if (name == IdentifySteps::Binarization) {
    const int32_t threshold = StrToInt(Trim(Part(step, colon + 1, 10)));
    TEffects::ApplyThreshold(bmp, threshold);
    TEffects::OutlineRegions(bmp);
  } else if (name == IdentifySteps::Canny || name == IdentifySteps::CannyNoGray) {
    int32_t upper = 0, lower = 0;
    ReadRange(Trim(Part(step, colon + 1, 10)), upper, lower);
    const float high = float(double(upper) * 0.01), ratio = float(double(lower) * 0.01);
    if (name == IdentifySteps::Canny)
      effects.DetectCannyEdgesGray(bmp, bmp, high, ratio);
    else
      effects.DetectCannyEdges(bmp, bmp, high, ratio);
  }
}

// The count of the identification step, or "" when the step counts nothing.
std::string ReplayIdentification(Bitmap24& bmp, const std::string& step) {
  const size_t colon = step.find(':');
  if (colon == std::string::npos) return "";
  const std::string name = step.substr(0, colon);
  if (name != IdentifySteps::HoughCircle && name != IdentifySteps::TemplateMatching) return "";
  // The contour count reads no radii (they are recorded as typed).
  if (name == IdentifySteps::TemplateMatching) return IntToStr(CountContours(bmp));
  int32_t minimum = 0, maximum = 0;
  ReadRange(Trim(Part(step, colon + 1, 100)), minimum, maximum);
  // Counted straight in the bitmap: the same count and the same stamped
  // bitmap as a matrix filled from it, counted and written back.
  return IntToStr(TEffects::CountCirclesInBitmap(bmp, minimum, maximum));
}

}  // namespace

std::string TForm1::ReplayRecipe(Bitmap24& bmp) {
  for (const std::string& step : ProcessingSteps)
    if (!step.empty()) ReplayFilter(bmp, step);
  TEffects effects(this);
  ReplaySegmentation(effects, bmp, SegmentationStep);
  if (IdentificationStep.empty()) return "";
  return ReplayIdentification(bmp, IdentificationStep);
}

void TForm1::ReplaySteps() {
  TBusyCursor busy;
  Bitmap24 work;
  const bool counts = !IdentificationStep.empty();
  try {
    for (int i = 0; i < MainEffects->GetImageCount(); ++i) {
      if (ImageResults.size() < size_t(MainEffects->GetImageCount()))
        ImageResults.resize(size_t(MainEffects->GetImageCount()));
      try {
        LoadImageBitmap(work, i);
      } catch (const std::exception& e) {
        // This image is skipped; its result, if any, was not made by this
        // recipe and is cleared. The others go on.
        if (counts) ImageResults[size_t(i)].clear();
        TDialogs::Current().ShowMessage(
            this, ReplaceAll(ReplaceAll(Label22->Caption(), "%1", MainEffects->GetImageName(i)),
                             "%2", e.what()));
        continue;
      }
      const std::string result = ReplayRecipe(work);
      if (counts && !result.empty()) ImageResults[size_t(i)] = result;
    }
  } catch (...) {
    // A step that cannot be read ends the replay; results stored so far
    // are kept and shown.
    BuildStepTree();
    throw;
  }
  BuildStepTree();
}

void TForm1::RegisterReplay() {
  WindowOpeners().Replay = [](TForm1& main) { main.ReplaySteps(); };
}
