// The filter window end to end, headless: an image opened in the main window
// through the scripted dialog, the filter window opened from the toolbar or
// built directly, and the preview, the committed image and the recorded
// steps compared with direct calls of the image engine.
#include <QApplication>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QProgressBar>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/effects/KernelPath.h"
#include "app/ui/BusyState.h"
#include "app/ui/Languages.h"
#include "app/ui/Unit2.h"
#include "platform/NumText.h"
#include "support/UiFixture.h"

using namespace ui_test;

namespace {

// Colours of every hue and brightness, no two neighbours alike.
Bitmap24 Pattern(int w, int h) {
  Bitmap24 b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y, Bitmap24::RGB(uint8_t(x * 7 + y * 3), uint8_t(x * 2 + y * 11),
                                     uint8_t((x * 5) ^ (y * 9))));
  return b;
}

using Filter = std::function<void(Bitmap24&, int)>;

Filter GrayBlendOf(uint8_t mode) {
  return [mode](Bitmap24& b, int) {
    Bitmap24 gray = b;
    TEffects::ConvertToGray(gray);
    TEffects::BlendBitmaps(b, gray, gray, mode);
  };
}

// The filter list as the user sees it: caption, the step name recorded and
// what the engine is asked to do, written out here independently.
struct Expected {
  const char* caption;
  const char* step;
  bool hasValue;
  Filter run;
};

const std::vector<Expected>& ExpectedFilters() {
  static const std::vector<Expected> table = {
      {"Nenhum Filtro", "", false, [](Bitmap24&, int) {}},
      {"Ressaltar contraste", "Contrast: ", true, [](Bitmap24& b, int v) { TEffects::AdjustContrast(b, v); }},
      {"Escala Cinza", "GrayScale", false, [](Bitmap24& b, int) { TEffects::ConvertToGray(b); }},
      {"Desaturação", "HSL-Saturation: ", true, [](Bitmap24& b, int v) { TEffects::ShiftHSL(b, v, 2); }},
      {"Inversor", "Invert", false, [](Bitmap24& b, int) { TEffects::InvertColors(b); }},
      {"Filtro Médio", "Mean", false, [](Bitmap24& b, int) { TEffects::ApplyMedian(b); }},
      {"Brilho", "Lightness: ", true, [](Bitmap24& b, int v) { TEffects::AdjustLightness(b, v); }},
      {"Escuridão", "Darkness: ", true, [](Bitmap24& b, int v) { TEffects::AdjustDarkness(b, v); }},
      {"Saturação", "Saturation: ", true, [](Bitmap24& b, int v) { TEffects::AdjustSaturation(b, v); }},
      {"Entalhe", "Emboss", false, [](Bitmap24& b, int) { TEffects::ApplyEmboss(b); }},
      {"Solorização", "Solorize: ", true, [](Bitmap24& b, int v) { TEffects::ApplySolarize(b, v); }},
      {"Posterização", "Posterize: ", true, [](Bitmap24& b, int v) { TEffects::ApplyPosterize(b, v); }},
      {"Remover Canal Vermelho", "RemoveChannel-Red", false, [](Bitmap24& b, int) { TEffects::FilterChannels(b, 4); }},
      {"Remover Canal Azul", "RemoveChannel-Blue", false, [](Bitmap24& b, int) { TEffects::FilterChannels(b, 5); }},
      {"Remover Canal Verde", "RemoveChannel-Green", false, [](Bitmap24& b, int) { TEffects::FilterChannels(b, 6); }},
      {"Canal Vermelho", "Channel-Red", false, [](Bitmap24& b, int) { TEffects::FilterChannels(b, 3); }},
      {"Canal Verde", "Channel-Green", false, [](Bitmap24& b, int) { TEffects::FilterChannels(b, 2); }},
      {"Canal Azul", "Channel-Blue", false, [](Bitmap24& b, int) { TEffects::FilterChannels(b, 1); }},
      {"Canal de Iluminação", "HSL-Lightness: ", true, [](Bitmap24& b, int v) { TEffects::ShiftHSL(b, v, 3); }},
      {"Canal de Cor", "HSL-Hue: ", true, [](Bitmap24& b, int v) { TEffects::ShiftHSL(b, v, 1); }},
      {"Remoção de Background", "BackgroundRestrain: ", true, [](Bitmap24& b, int v) { TEffects::RestrainBackground(b, uint8_t(v)); }},
      {"Equalizar imagem", "Equalize", false, [](Bitmap24& b, int) { TEffects::EqualizeHistogram(b); }},
      {"Filtro de Sobel", "Sobel", false, [](Bitmap24& b, int) { TEffects::ApplySobel(b); }},
      {"Diferença de imagens", "BlendingColor", false, GrayBlendOf(18)},
      {"Ofuscador Gaussiano", "GaussianBlur: ", true, [](Bitmap24& b, int v) { TEffects::ApplyGaussianBlur(b, v, 2); }},
      {"Máscara Gaussiana", "Smooth", false, [](Bitmap24& b, int) { TEffects::ApplyGaussianMask(b); }},
      {"Anti Serrilhado", "AntiAlias", false, [](Bitmap24& b, int) { TEffects::ApplyAntiAlias(b); }},
      {"Superexposição de cores", "BlendingSubtract", false, GrayBlendOf(7)},
      {"Operador de Prewitt", "Prewitt", false, [](Bitmap24& b, int) { TEffects::ApplyPrewitt(b); }},
      {"Operador Customizado", "Custom", false, [](Bitmap24& b, int) { TEffects::ApplyCustomEdge(b, 0, 0); }},
      {"Threshold", "Threshold", true, [](Bitmap24& b, int v) { TEffects::ApplyThreshold(b, v); }},
  };
  return table;
}

Bitmap24 Filtered(Bitmap24 b, int index, int value) {
  ExpectedFilters()[size_t(index)].run(b, value);
  return b;
}

// A filter step split as the replay splits it: with a ':', the name runs to
// the character after it and the value is the integer in the (at most ten)
// characters after the ':'; without one, the whole text is the name.
bool SplitAsReplay(const std::string& text, std::string& name, int32_t& value) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    name = text;
    value = 0;
    return true;
  }
  name = text.substr(0, colon + 2);
  std::string rest = text.substr(colon + 1, 10);
  const size_t a = rest.find_first_not_of(' '), b = rest.find_last_not_of(' ');
  rest = a == std::string::npos ? "" : rest.substr(a, b - a + 1);
  return TryStrToInt(rest, value);
}

class FilterWindowTest : public MainWindowTestBase {
protected:
  FilterWindowTest() : MainWindowTestBase("cc_filt") {}

  // Opens a bitmap in the main window through its open dialog.
  void OpenImage(const Bitmap24& b, const std::string& name = "image.bmp") {
    const std::string path = Tmp(name);
    SaveBitmapFile(b, path);
    OpenFiles({path});
    ASSERT_TRUE(dialogs->Exceptions.empty()) << dialogs->Exceptions.front();
    ASSERT_TRUE(form->WorkingBitmap == b);
  }

  std::unique_ptr<TForm2> MakeWindow() {
    auto w = std::make_unique<TForm2>(*form);
    w->show();
    QApplication::processEvents();
    return w;
  }

  // Chooses a filter as the user does: a click on its item.
  static void Choose(TForm2& w, int index) {
    TListBox* l = w.ListBox1;
    l->scrollToItem(l->item(index));
    ClickItem(l, index);
    ASSERT_EQ(l->ItemIndex(), index);
  }

  static std::string Pending() { return FilterStepName + FilterStepValue; }

  // Drags a range marker so that its left edge ends at `left` (window
  // coordinates), holding the left button.
  static void DragMarker(TImage* bar, int left) {
    const QPoint grip(8, 6);
    QTest::mousePress(bar, Qt::LeftButton, {}, grip);
    const QPoint local(left - bar->x() + 8, 6);
    MoveMouse(bar, local, Qt::LeftButton);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, local);
  }
};

}  // namespace

// "Processar Imagem" opens the window modally at the main window's place; a
// filter chosen there and applied becomes the working image and its step
// is recorded in the tree. A plate photograph, downscaled, is the image.
TEST_F(FilterWindowTest, OpenedFromTheToolbarAppliesContrastToAPlate) {
  OpenImage(ScaledPlate("plate2", 306), "plate2.bmp");
  const Bitmap24 original = form->WorkingBitmap;

  RegisterUnit2();
  form->move(40, 30);
  bool ran = false;
  TForm::RunInsideNextModal([&](TForm& f) {
    auto* w = dynamic_cast<TForm2*>(&f);
    ASSERT_NE(w, nullptr);
    ran = true;
    EXPECT_TRUE(w->isModal());
    EXPECT_EQ(w->pos(), form->pos());
    EXPECT_EQ(w->Caption(), "Processamento da Imagem");
    EXPECT_EQ(w->size(), QSize(990, 365));
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(w->ListBox1->Count(), 31);
    EXPECT_EQ(w->ListBox1->Item(0), "Nenhum Filtro|Remove os filtros recém adicionados");
    EXPECT_EQ(w->ListBox1->Item(30), "Threshold|Elimina Pixels antes da faixa estipulada");
    EXPECT_EQ(w->ListBox1->ItemHeight(), 40);
    EXPECT_FALSE(w->TrackBar1->isEnabled());
    EXPECT_EQ(w->TrackBar1->Min(), 0);
    EXPECT_EQ(w->TrackBar1->Max(), 255);
    EXPECT_EQ(w->TrackBar1->Position(), 100);
    EXPECT_EQ(w->Label2->Caption(), "Valor: --");
    EXPECT_EQ(w->Label7->Caption(), "1-256");
    EXPECT_FALSE(w->LeftBar->isVisible());
    EXPECT_FALSE(w->RightBar->isVisible());
    // The preview starts as the working image, filling the scroll box.
    EXPECT_TRUE(w->FilterPreviewBitmap == original);
    EXPECT_TRUE(w->Image1->Picture().ToBitmap() == original);
    EXPECT_EQ(w->Image1->size(), w->ScrollBox1->size() - QSize(2, 2));

    Choose(*w, 1);
    EXPECT_TRUE(w->TrackBar1->isEnabled());
    EXPECT_TRUE(w->Label2->isEnabled());
    w->TrackBar1->setValue(50);
    EXPECT_EQ(w->Label2->Caption(), "Valor: 50");
    EXPECT_TRUE(w->FilterPreviewBitmap == Filtered(original, 1, 50));
    EXPECT_TRUE(w->Image1->Picture().ToBitmap() == w->FilterPreviewBitmap);
    w->Escalacinza1->trigger();
    Snapshot(w, "filter-window-contrast");
    // The main window's image is untouched until the filter is applied.
    EXPECT_TRUE(form->WorkingBitmap == original);
    Click(w->Button1);
    EXPECT_TRUE(form->WorkingBitmap == Filtered(original, 1, 50));
  });
  Click(form->Label12);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(dialogs->Exceptions.empty());
  EXPECT_TRUE(form->WorkingBitmap == Filtered(original, 1, 50));
  EXPECT_TRUE(form->TargetImage->Picture().ToBitmap() == form->WorkingBitmap);
  EXPECT_EQ(form->ProcessingSteps, std::vector<std::string>{"Contrast: 50"});
  EXPECT_EQ(form->ComponentTree->SaveToText(),
            "Algorithm\r\n\tProcessing\r\n\t\tContrast: 50\r\n\tSegmentation\r\n"
            "\tIdentification\r\n\tResults\r\n\t\tplate2.bmp: \r\n");
}

// Closing the window without applying changes nothing in the main window.
TEST_F(FilterWindowTest, ClosedFromTheToolbarWithoutApplyingChangesNothing) {
  const Bitmap24 original = Pattern(50, 40);
  OpenImage(original);
  form->ProcessingSteps = {"Invert"};
  RegisterUnit2();
  bool ran = false;
  TForm::RunInsideNextModal([&](TForm& f) {
    auto& w = dynamic_cast<TForm2&>(f);
    Choose(w, 6);
    w.TrackBar1->setValue(120);
    w.Escalacinza1->trigger();
    DragMarker(w.RightBar, w.Image2->Left() + 50);
    EXPECT_FALSE(w.FilterSelectionBitmap.Empty());
    ran = true;
    w.close();
  });
  Click(form->Label12);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(form->WorkingBitmap == original);
  EXPECT_TRUE(form->TargetImage->Picture().ToBitmap() == original);
  EXPECT_EQ(form->ProcessingSteps, std::vector<std::string>{"Invert"});
  EXPECT_TRUE(dialogs->Exceptions.empty());
}

// Every entry: the preview is the engine's routine on a copy of the working
// image, the pending step is the entry's name and value, the value controls
// are enabled exactly for the entries with a value, and the working image
// does not change.
TEST_F(FilterWindowTest, EveryFilterPreviewsAsTheEngineOnACopy) {
  const Bitmap24 original = Pattern(80, 60);
  OpenImage(original);
  auto w = MakeWindow();
  const auto& table = ExpectedFilters();
  ASSERT_EQ(int(table.size()), FilterCount);
  for (int i = 0; i < FilterCount; ++i) {
    const Expected& e = table[size_t(i)];
    EXPECT_EQ(w->ListBox1->Item(i).substr(0, w->ListBox1->Item(i).find('|')), e.caption);
    // Values chosen so that each routine visibly does something; the HSL
    // shifts are tried below zero as well.
    std::vector<int> values = {e.hasValue ? 60 : 100};
    if (i == 3 || i == 18 || i == 19) values.push_back(-40);
    for (int v : values) {
      Choose(*w, i);
      w->TrackBar1->setValue(v);
      const int at = w->TrackBar1->Position();
      ASSERT_EQ(at, e.hasValue ? v : 100) << e.caption;
      EXPECT_TRUE(w->FilterPreviewBitmap == Filtered(original, i, at)) << e.caption << " " << v;
      EXPECT_TRUE(w->Image1->Picture().ToBitmap() == w->FilterPreviewBitmap) << e.caption;
      EXPECT_EQ(Pending(), std::string(e.step) + (e.hasValue ? IntToStr(at) : "")) << e.caption;
      EXPECT_EQ(w->TrackBar1->isEnabled(), e.hasValue) << e.caption;
      EXPECT_EQ(w->Label6->isEnabled(), e.hasValue) << e.caption;
      EXPECT_EQ(w->Label2->Caption(), "Valor: " + IntToStr(at)) << e.caption;
    }
  }
  EXPECT_TRUE(form->WorkingBitmap == original);
  EXPECT_TRUE(form->ProcessingSteps.empty());
  EXPECT_TRUE(dialogs->Exceptions.empty());
}

// Applied one after another, the filters build on each other, and every
// recorded text splits, as the replay reads it, back into the entry's step
// name and the value the filter ran with. Threshold keeps its form without
// ':' ("Threshold100"), which the replay must read as name and digits.
TEST_F(FilterWindowTest, AppliedStepsAccumulateAndParseBackAsTheReplayReadsThem) {
  const Bitmap24 original = Pattern(64, 48);
  OpenImage(original);
  auto w = MakeWindow();
  Bitmap24 expected = original;
  std::vector<std::string> steps;
  const struct { int index; int value; } chain[] = {
      {1, 50}, {4, 0}, {19, -40}, {24, 3}, {20, 90}, {11, 64}, {30, 100}};
  for (const auto& c : chain) {
    Choose(*w, c.index);
    if (ExpectedFilters()[size_t(c.index)].hasValue) w->TrackBar1->setValue(c.value);
    Click(w->Button1);
    ExpectedFilters()[size_t(c.index)].run(expected, c.value);
    EXPECT_TRUE(form->WorkingBitmap == expected) << c.index;
    // After a commit the preview is the new working image.
    EXPECT_TRUE(w->FilterPreviewBitmap == expected) << c.index;
  }
  EXPECT_EQ(form->ProcessingSteps,
            (std::vector<std::string>{"Contrast: 50", "Invert", "HSL-Hue: -40", "GaussianBlur: 3",
                                      "BackgroundRestrain: 90", "Posterize: 64", "Threshold100"}));
  for (size_t k = 0; k + 1 < form->ProcessingSteps.size(); ++k) {
    std::string name;
    int32_t value = 0;
    ASSERT_TRUE(SplitAsReplay(form->ProcessingSteps[k], name, value)) << form->ProcessingSteps[k];
    EXPECT_EQ(name, ExpectedFilters()[size_t(chain[k].index)].step);
    if (ExpectedFilters()[size_t(chain[k].index)].hasValue) {
      EXPECT_EQ(value, chain[k].value);
    }
  }
  // Every valued entry at both ends of its range splits back the same way.
  for (int i = 0; i < FilterCount; ++i) {
    const Expected& e = ExpectedFilters()[size_t(i)];
    if (!e.hasValue || i == 30) continue;
    for (int v : {i == 3 || i == 18 || i == 19 ? -255 : 0, 255}) {
      std::string name;
      int32_t value = 0;
      const std::string text = std::string(e.step) + IntToStr(v);
      ASSERT_TRUE(SplitAsReplay(text, name, value)) << text;
      EXPECT_EQ(name, e.step);
      EXPECT_EQ(value, v);
    }
  }
}

// The track bar's range follows the entry: contrast needs at least 1, the
// HSL shifts allow down to -255, the others start at 0. A moved position
// previews the filter once, with the value that is recorded.
TEST_F(FilterWindowTest, TrackBarRangeFollowsTheFilter) {
  const Bitmap24 original = Pattern(48, 40);
  OpenImage(original);
  auto w = MakeWindow();

  w->TrackBar1->setEnabled(true);
  w->TrackBar1->setValue(0);
  Choose(*w, 1);  // "Ressaltar contraste" with the bar at 0
  EXPECT_EQ(w->TrackBar1->Position(), 1);
  EXPECT_EQ(w->TrackBar1->Min(), 0);
  EXPECT_EQ(Pending(), "Contrast: 1");
  EXPECT_TRUE(w->FilterPreviewBitmap == Filtered(original, 1, 1));
  // Back to 0 by the user: contrast brings it to 1 again.
  w->TrackBar1->setValue(0);
  EXPECT_EQ(w->TrackBar1->Position(), 1);
  EXPECT_TRUE(w->FilterPreviewBitmap == Filtered(original, 1, 1));

  Choose(*w, 19);  // "Canal de Cor"
  EXPECT_EQ(w->TrackBar1->Min(), -255);
  w->TrackBar1->setValue(-40);
  EXPECT_EQ(Pending(), "HSL-Hue: -40");
  EXPECT_TRUE(w->FilterPreviewBitmap == Filtered(original, 19, -40));
  Choose(*w, 6);  // "Brilho" brings the bar to 0
  EXPECT_EQ(w->TrackBar1->Min(), 0);
  EXPECT_EQ(w->TrackBar1->Position(), 0);
  EXPECT_EQ(Pending(), "Lightness: 0");
  EXPECT_TRUE(w->FilterPreviewBitmap == Filtered(original, 6, 0));

  // Values out of range, from the program or the keyboard, stay in range.
  struct Case { int index; int set; int at; };
  const Case cases[] = {{6, 1000, 255}, {6, -1000, 0}, {18, -1000, -255}, {18, 100000, 255},
                        {30, -1, 0}};
  for (const Case& c : cases) {
    Choose(*w, c.index);
    w->TrackBar1->setValue(c.set);
    EXPECT_EQ(w->TrackBar1->Position(), c.at);
    EXPECT_EQ(Pending(), ExpectedFilters()[size_t(c.index)].step + IntToStr(c.at));
    EXPECT_TRUE(w->FilterPreviewBitmap == Filtered(original, c.index, c.at)) << c.index;
  }
  Choose(*w, 7);
  w->TrackBar1->setFocus();
  QTest::keyClick(w->TrackBar1, Qt::Key_End);
  EXPECT_EQ(Pending(), "Darkness: 255");
  QTest::keyClick(w->TrackBar1, Qt::Key_Home);
  EXPECT_EQ(Pending(), "Darkness: 0");
  EXPECT_TRUE(w->FilterPreviewBitmap == Filtered(original, 7, 0));
  EXPECT_TRUE(dialogs->Exceptions.empty());
}

// Nothing is committed or recorded unless the preview shows a filter the
// user chose in this window: no choice yet (also after an earlier window
// left a filter pending), "Nenhum Filtro", a restored preview, a second
// press, or a window closed without applying.
TEST_F(FilterWindowTest, NoEmptyStaleOrRepeatedSteps) {
  const Bitmap24 original = Pattern(40, 30);
  OpenImage(original);
  {
    auto w = MakeWindow();
    Choose(*w, 4);
    EXPECT_EQ(Pending(), "Invert");
    w->close();  // cancelled: nothing changes
  }
  EXPECT_TRUE(form->WorkingBitmap == original);
  EXPECT_TRUE(form->ProcessingSteps.empty());

  auto w = MakeWindow();
  EXPECT_EQ(Pending(), "");
  Click(w->Button1);  // before any choice
  EXPECT_TRUE(form->ProcessingSteps.empty());
  EXPECT_TRUE(form->WorkingBitmap == original);

  Choose(*w, 0);  // "Nenhum Filtro"
  Click(w->Button1);
  EXPECT_TRUE(form->ProcessingSteps.empty());

  Choose(*w, 7);
  w->TrackBar1->setValue(30);
  Click(w->Button4);  // "Restaurar image"
  EXPECT_TRUE(w->FilterPreviewBitmap == original);
  EXPECT_TRUE(w->Image1->Picture().ToBitmap() == original);
  Click(w->Button1);
  EXPECT_TRUE(form->ProcessingSteps.empty());
  EXPECT_TRUE(form->WorkingBitmap == original);

  Choose(*w, 4);
  Click(w->Button1);
  Click(w->Button1);  // the step was consumed by the first press
  EXPECT_EQ(form->ProcessingSteps, std::vector<std::string>{"Invert"});
  EXPECT_TRUE(form->WorkingBitmap == Filtered(original, 4, 0));

  // Moving the bar after a commit previews on the committed image.
  Choose(*w, 7);
  w->TrackBar1->setValue(10);
  Click(w->Button1);
  EXPECT_EQ(form->ProcessingSteps, (std::vector<std::string>{"Invert", "Darkness: 10"}));
  EXPECT_TRUE(form->WorkingBitmap == Filtered(Filtered(original, 4, 0), 7, 10));
  EXPECT_TRUE(dialogs->Exceptions.empty());
}

// With no image opened the preview is empty: every command runs without
// error, the preview control is left alone, and nothing is recorded.
TEST_F(FilterWindowTest, EmptyWorkingImageChangesNothing) {
  auto w = MakeWindow();
  const QRect at = w->Image1->geometry();
  for (int i = 0; i < FilterCount; ++i) {
    Choose(*w, i);
    if (ExpectedFilters()[size_t(i)].hasValue) w->TrackBar1->setValue(200);
    EXPECT_TRUE(w->FilterPreviewBitmap.Empty());
  }
  for (TButton* b : {w->Button1, w->Button2, w->Button3, w->Button4, w->Button5, w->Button7})
    Click(b);
  w->Escalacinza1->trigger();
  DragMarker(w->RightBar, 700);
  w->EscaladecorHSL1->trigger();
  DragMarker(w->LeftBar, 800);
  Click(w->Button7);
  EXPECT_EQ(w->Image1->geometry(), at);
  EXPECT_TRUE(form->WorkingBitmap.Empty());
  EXPECT_TRUE(form->ProcessingSteps.empty());
  EXPECT_TRUE(dialogs->Exceptions.empty());
}

// "Original", "Proporcional" and "Encaixar" size the preview control.
TEST_F(FilterWindowTest, FitModes) {
  struct Case { int w, h; QSize natural, proportional; };
  const Case cases[] = {
      {200, 100, {200, 100}, {406, 203}},
      {100, 200, {100, 200}, {149, 298}},
      {500, 500, {500, 500}, {406, 406}},
  };
  for (const Case& c : cases) {
    OpenImage(Pattern(c.w, c.h), "fit" + IntToStr(c.w) + ".bmp");
    auto w = MakeWindow();
    ASSERT_EQ(w->ScrollBox1->size(), QSize(408, 300));
    EXPECT_EQ(w->Image1->size(), QSize(406, 298));
    Click(w->Button3);
    EXPECT_EQ(w->Image1->size(), c.natural);
    Click(w->Button2);
    EXPECT_EQ(w->Image1->size(), c.proportional);
    Click(w->Button5);
    EXPECT_EQ(w->Image1->size(), QSize(406, 298));
    EXPECT_TRUE(w->Image1->Picture().ToBitmap() == Pattern(c.w, c.h));
  }
}

// The gray histogram is drawn from a gray copy: the preview keeps the
// filter's colours and is what "Aplicar Filtro" commits. The markers sit at
// the histogram's ends; dragging one blackens the chosen gray range in a
// copy shown in the preview control, and "Remover seleção" commits it along
// with the filter it was made on.
TEST_F(FilterWindowTest, GrayHistogramAndRangeSelection) {
  const Bitmap24 original = Pattern(60, 50);
  OpenImage(original);
  auto w = MakeWindow();
  const int openedWidth = w->width();
  Choose(*w, 4);  // "Inversor"
  const Bitmap24 inverted = Filtered(original, 4, 0);

  Click(w->Button6);  // the menu pops up
  EXPECT_TRUE(w->PopupMenu1->isVisible());
  w->PopupMenu1->hide();
  w->Escalacinza1->trigger();
  EXPECT_TRUE(w->FilterPreviewBitmap == inverted);
  EXPECT_TRUE(w->Image1->Picture().ToBitmap() == inverted);
  TPicture expected;
  expected.Assign(Bitmap24(256, 280));
  Bitmap24 gray = inverted;
  TEffects::DrawHistogram(gray, expected, 20, 5000);
  EXPECT_TRUE(w->Image2->Picture().ToBitmap() == expected.ToBitmap());
  EXPECT_EQ(w->Image2->size(), QSize(256, 280));
  EXPECT_EQ(w->Shape1->Width(), 258);
  EXPECT_EQ(w->Bevel3->Width(), 258);
  // The gray histogram keeps the window as it opened.
  EXPECT_EQ(w->width(), openedWidth);
  EXPECT_EQ(w->Button7->Left(), w->Bevel3->Left() + 258 - w->Button7->Width() - 8);
  EXPECT_EQ(w->Label7->Caption(), "1-256");
  const int left = w->Image2->Left();
  ASSERT_TRUE(w->LeftBar->isVisible());
  EXPECT_EQ(w->LeftBar->pos(), QPoint(int(left - 8.5), w->Image2->Top() + 280 - 12 - 20));
  EXPECT_EQ(w->RightBar->pos(), QPoint(int(left + 256 - 8.5), w->LeftBar->Top()));

  // "Remover seleção" before any drag does nothing.
  Click(w->Button7);
  EXPECT_TRUE(form->WorkingBitmap == original);

  // Past the left edge the marker stops half its width outside: a = 0.
  DragMarker(w->LeftBar, left - 100);
  EXPECT_EQ(w->LeftBar->Left(), int(left - 8.5));
  EXPECT_EQ(w->Label7->Caption(), "0-255");
  // The right marker to gray 100: its centre over column 100.
  DragMarker(w->RightBar, left + 100 - 8);
  EXPECT_EQ(w->Label7->Caption(), "0-100");
  // Moving without the button held does nothing.
  QMouseEvent hover(QEvent::MouseMove, QPointF(-300, 6), QPointF(w->RightBar->mapToGlobal(QPoint(-300, 6))),
                    Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w->RightBar, &hover);
  EXPECT_EQ(w->Label7->Caption(), "0-100");

  Bitmap24 selected = inverted;
  Bitmap24 grayOf = inverted;
  TEffects::ConvertToGray(grayOf);
  int blackened = 0;
  for (int y = 0; y < selected.Height(); ++y)
    for (int x = 0; x < selected.Width(); ++x)
      if ((grayOf.Pixel(x, y) & 0xFF) <= 100) {
        selected.SetPixel(x, y, 0);
        ++blackened;
      }
  ASSERT_GT(blackened, 100);
  ASSERT_LT(blackened, 60 * 50 - 100);
  EXPECT_TRUE(w->FilterSelectionBitmap == selected);
  EXPECT_TRUE(w->Image1->Picture().ToBitmap() == selected);
  EXPECT_TRUE(w->FilterPreviewBitmap == inverted);
  EXPECT_TRUE(form->WorkingBitmap == original);

  Click(w->Button7);
  EXPECT_TRUE(form->WorkingBitmap == selected);
  EXPECT_TRUE(w->FilterPreviewBitmap == selected);
  EXPECT_EQ(form->ProcessingSteps, std::vector<std::string>{"Invert"});
  // Nothing is left to record.
  Click(w->Button1);
  EXPECT_EQ(form->ProcessingSteps, std::vector<std::string>{"Invert"});

  // A new choice drops the histogram and the old selection.
  Choose(*w, 7);
  EXPECT_FALSE(w->LeftBar->isVisible());
  EXPECT_TRUE(w->Image2->Picture().Empty());
  Click(w->Button7);
  EXPECT_TRUE(form->WorkingBitmap == selected);
  // The histogram does not gray the preview that "Aplicar Filtro" commits.
  w->TrackBar1->setValue(20);
  w->Escalacinza1->trigger();
  Click(w->Button1);
  EXPECT_TRUE(form->WorkingBitmap == Filtered(selected, 7, 20));
  EXPECT_EQ(form->ProcessingSteps, (std::vector<std::string>{"Invert", "Darkness: 20"}));
  EXPECT_TRUE(dialogs->Exceptions.empty());
}

// The hue histogram: 360 bins scaled to the fullest, the hue strip below;
// a range of 0-30 blackens every pixel of fixed-point hue 0 to 341.
TEST_F(FilterWindowTest, HueHistogramAndRange) {
  // 30 red, 20 green, 10 blue, 40 of hue 341 and 4 of hue 342 (all fully
  // saturated), and 16 gray (hue 0).
  Bitmap24 image(20, 6);
  auto fill = [&](int from, int to, uint32_t c) {
    for (int k = from; k < to; ++k) image.SetPixel(k % 20, k / 20, c);
  };
  fill(0, 30, Bitmap24::RGB(255, 0, 0));
  fill(30, 50, Bitmap24::RGB(0, 255, 0));
  fill(50, 60, Bitmap24::RGB(0, 0, 255));
  // Hue of (255, 128, 0) is ((6*255 + 128) * 4096) / (6*255) - 4096 = 342;
  // (255, 127, 0) gives 340. Check both sides of 341 with the engine.
  TColorHSL h1, h2;
  TEffects::RGBToHSL(Bitmap24::RGB(255, 127, 0), h1);
  TEffects::RGBToHSL(Bitmap24::RGB(255, 128, 0), h2);
  ASSERT_LE(h1.H, 341);
  ASSERT_GT(h2.H, 341);
  fill(60, 100, Bitmap24::RGB(255, 127, 0));
  fill(100, 104, Bitmap24::RGB(255, 128, 0));
  fill(104, 120, Bitmap24::RGB(90, 90, 90));
  OpenImage(image);
  auto w = MakeWindow();
  const int openedWidth = w->width();

  // The hue histogram is 104 columns wider, and so is the window.
  w->EscaladecorHSL1->trigger();
  EXPECT_EQ(w->width(), openedWidth + 104);
  EXPECT_EQ(w->Image2->Width(), 360);
  EXPECT_EQ(w->Shape1->Width(), 362);
  EXPECT_EQ(w->Bevel3->Width(), 362);
  EXPECT_EQ(w->Label7->Caption(), "1-360");
  EXPECT_TRUE(w->FilterPreviewBitmap == image);
  const Bitmap24 hist = w->Image2->Picture().ToBitmap();
  ASSERT_EQ(hist.Width(), 360);
  ASSERT_EQ(hist.Height(), 280);
  // Column 0 holds red and gray (46, the fullest): black from row 1.
  auto blackFrom = [&](int x) {
    int y = 0;
    while (y < 256 && hist.Pixel(x, y) == 0xFFFFFF) ++y;
    for (int k = y; k < 256; ++k)
      if (hist.Pixel(x, k) != 0) return -1;
    return y;
  };
  const int binGreen = 360 * 1365 / 4095, binBlue = 360 * 2730 / 4095;
  const int bin340 = 360 * h1.H / 4095;
  EXPECT_EQ(blackFrom(0), 1);
  EXPECT_EQ(blackFrom(binGreen), 255 - 20 * 255 / 46 + 1);
  EXPECT_EQ(blackFrom(binBlue), 255 - 10 * 255 / 46 + 1);
  EXPECT_EQ(blackFrom(bin340), 255 - 40 * 255 / 46 + 1);
  EXPECT_EQ(blackFrom(200), 256);  // an empty bin stays white
  for (int x : {0, 120, 240, 359}) {
    TColorRGB c;
    TEffects::HSLToRGB(x * 4095 / 360, 4080, 4080, c);
    EXPECT_EQ(hist.Pixel(x, 256), Bitmap24::RGB(c.R, c.G, c.B));
    EXPECT_EQ(hist.Pixel(x, 279), Bitmap24::RGB(c.R, c.G, c.B));
  }
  EXPECT_EQ(hist.Pixel(0, 256), Bitmap24::RGB(255, 0, 0));

  // Markers at 0 and 30.
  DragMarker(w->RightBar, w->Image2->Left() + 30 - 8);
  EXPECT_EQ(w->Label7->Caption(), "0-30");
  Snapshot(w.get(), "filter-window-hue");
  Bitmap24 expected = image;
  for (int k = 0; k < 120; ++k) {
    const bool removed = k < 30 || (k >= 60 && k < 100) || k >= 104;
    if (removed) expected.SetPixel(k % 20, k / 20, 0);
  }
  EXPECT_TRUE(w->FilterSelectionBitmap == expected);
  EXPECT_TRUE(w->Image1->Picture().ToBitmap() == expected);

  // Back to the gray histogram: the window narrows again.
  w->Escalacinza1->trigger();
  EXPECT_EQ(w->width(), openedWidth);
  EXPECT_EQ(w->Image2->Width(), 256);
  EXPECT_TRUE(w->FilterSelectionBitmap.Empty());
}

// The filter list is drawn by its owner: fills, bold caption, hint below.
TEST_F(FilterWindowTest, OwnerDrawnFilterList) {
  auto w = MakeWindow();
  Choose(*w, 2);
  const QImage shot = w->ListBox1->viewport()->grab().toImage();
  const QRect r0 = w->ListBox1->visualItemRect(w->ListBox1->item(0));
  const QRect r2 = w->ListBox1->visualItemRect(w->ListBox1->item(2));
  EXPECT_EQ(r0.height(), 40);
  const qreal dpr = shot.devicePixelRatio();
  auto at = [&](int x, int y) { return shot.pixelColor(int(x * dpr), int(y * dpr)); };
  const int right = int(shot.width() / dpr) - 3;  // inside the visible part of every item
  EXPECT_EQ(at(right, r0.top() + 30), VclColor(0xECEAE9));
  EXPECT_EQ(at(right, r2.top() + 30), VclColor(0xF6F4F3));
  EXPECT_EQ(at(right, r0.bottom() - 1), VclColor(0xC0C0C0));
  EXPECT_EQ(at(right, r0.bottom()), VclColor(0xFFFFFF));
  // Some text and the icon were drawn into the item.
  int dark = 0;
  for (int y = r0.top(); y <= r0.bottom(); ++y)
    for (int x = r0.left() + 42; x < r0.left() + 120; ++x)
      if (at(x, y).lightness() < 100) ++dark;
  EXPECT_GT(dark, 20);
  EXPECT_FALSE(w->ProjIcon->Picture().Empty());
  EXPECT_FALSE(w->ProjIcon->isVisible());
}

// The language file writer lists the filter window second, as designed:
// its caption, its texts and the 31 entries of the filter list.
TEST_F(FilterWindowTest, RegisteredWithTheLanguageWriter) {
  RegisterUnit2();
  ASSERT_TRUE(WindowOpeners().Filter);
  auto w = std::make_unique<TForm2>(*form);
  const std::vector<std::string> section = LanguageSection(w.get(), "");
  ASSERT_FALSE(section.empty());
  EXPECT_EQ(section.front(), "Form2: Processamento da Imagem");
  EXPECT_EQ(section.back(), "ENDFORM");
  const auto list = std::find(section.begin(), section.end(), "\tListBox1: ");
  ASSERT_NE(list, section.end());
  EXPECT_EQ(*(list + 1), "\t\tNenhum Filtro|Remove os filtros recém adicionados");
  EXPECT_NE(std::find(section.begin(), section.end(), "\tButton1: Aplicar Filtro"), section.end());
  UnregisterLanguageWindow(2);
}

// Every filter applied in the window is replayed to the same image: the
// recipe recorded here, run by the replay on the original picture, gives
// the committed working image, with no "filter not found".
TEST_F(FilterWindowTest, EveryAppliedFilterReplaysToTheSameImage) {
  const Bitmap24 original = Pattern(40, 32);
  OpenImage(original);
  auto w = MakeWindow();
  for (int i = 1; i < FilterCount; ++i) {
    const Expected& e = ExpectedFilters()[size_t(i)];
    for (int v : {e.hasValue ? 70 : 100, i == 3 || i == 18 || i == 19 ? -70 : 200}) {
      Bitmap24 start = original;
      form->ExchangeImage(start, 3);
      form->ProcessingSteps.clear();
      Choose(*w, i);
      w->TrackBar1->setValue(v);
      Click(w->Button1);
      ASSERT_EQ(form->ProcessingSteps.size(), 1u) << e.caption;
      Bitmap24 replayed = original;
      form->ReplayRecipe(replayed);
      EXPECT_TRUE(replayed == form->WorkingBitmap) << form->ProcessingSteps[0];
      if (!e.hasValue) break;
    }
  }
  EXPECT_TRUE(dialogs->Messages.empty()) << dialogs->Messages.front();
  EXPECT_TRUE(dialogs->Exceptions.empty());
}

// The Gaussian preview shows its progress through the busy state, and Esc
// stops a preview: the preview, the step waiting to be applied, the chosen
// filter and the track bar stay as they were.
TEST_F(FilterWindowTest, AGaussianPreviewShowsProgressAndEscStopsIt) {
  const Bitmap24 original = Pattern(300, 200);
  OpenImage(original);
  auto w = MakeWindow();
  Bitmap24 expected = original;
  SetPlainKernels(true);
  TEffects::ApplyGaussianBlur(expected, 100, 2);
  SetPlainKernels(false);

  std::vector<std::pair<int64_t, int64_t>> heard;
  bool barShown = false;
  AppBusy().OnBusy = [&](QWidget*, int64_t pos, int64_t end, bool&) {
    heard.push_back({pos, end});
    if (auto* bar = w->findChild<QProgressBar*>("BusyProgress"); bar && bar->isVisible()) barShown = true;
  };
  Choose(*w, 24);
  AppBusy().OnBusy = nullptr;
  EXPECT_TRUE(w->FilterPreviewBitmap == expected);
  EXPECT_EQ(Pending(), "GaussianBlur: 100");
  ASSERT_GE(heard.size(), 3u);
  EXPECT_EQ(heard.front(), (std::pair<int64_t, int64_t>{0, 100}));
  EXPECT_EQ(heard.back(), (std::pair<int64_t, int64_t>{-1, -1}));
  EXPECT_EQ(heard[1].second, 100 * 200);
  EXPECT_GT(heard[heard.size() - 2].first, heard[1].first);
  EXPECT_TRUE(barShown);
  EXPECT_FALSE(w->findChild<QProgressBar*>("BusyProgress")->isVisible());

  auto esc = [&] {
    QCoreApplication::postEvent(w.get(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  };
  // Esc while the slider moves on: the preview of 100 stays, and so does
  // the slider.
  esc();
  w->TrackBar1->setValue(140);
  EXPECT_TRUE(w->FilterPreviewBitmap == expected);
  EXPECT_TRUE(w->Image1->Picture().ToBitmap() == expected);
  EXPECT_EQ(Pending(), "GaussianBlur: 100");
  EXPECT_EQ(w->TrackBar1->Position(), 100);
  EXPECT_EQ(w->Label2->Caption(), "Valor: 100");

  // Esc while the Gaussian is chosen after the median: the median stays.
  Choose(*w, 5);
  const Bitmap24 median = w->FilterPreviewBitmap;
  esc();
  w->ListBox1->SetItemIndex(24);
  w->ListBox1Click(nullptr);
  EXPECT_TRUE(w->FilterPreviewBitmap == median);
  EXPECT_EQ(Pending(), "Mean");
  EXPECT_EQ(w->ListBox1->ItemIndex(), 5);
  EXPECT_FALSE(w->TrackBar1->isEnabled());
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(AppBusy().getIsBusy());
  // Applied, it is the median that is committed and recorded.
  w->Button1->Click();
  EXPECT_TRUE(form->WorkingBitmap == median);
  EXPECT_EQ(form->ProcessingSteps, std::vector<std::string>{"Mean"});
}

// Dragging the bar does not queue a preview per step: the moves made while
// one preview is due give one preview, at the position the bar ends at.
TEST_F(FilterWindowTest, DraggingTheBarPreviewsOnceForTheMovesMeanwhile) {
  const Bitmap24 original = Pattern(120, 90);
  OpenImage(original);
  auto w = MakeWindow();
  Choose(*w, 24);
  int previews = 0;
  AppBusy().OnBusy = [&](QWidget*, int64_t pos, int64_t end, bool&) {
    if (pos == 0 && end == 100) ++previews;
  };
  w->TrackBar1->setSliderDown(true);
  for (int v : {110, 120, 130, 140, 150}) w->TrackBar1->setValue(v);
  w->TrackBar1->setSliderDown(false);
  EXPECT_EQ(previews, 0);
  QApplication::processEvents();
  AppBusy().OnBusy = nullptr;
  EXPECT_EQ(previews, 1);
  Bitmap24 expected = original;
  TEffects::ApplyGaussianBlur(expected, 150, 2);
  EXPECT_TRUE(w->FilterPreviewBitmap == expected);
  EXPECT_EQ(Pending(), "GaussianBlur: 150");
  EXPECT_EQ(w->Label2->Caption(), "Valor: 150");
}
