#include "app/ui/Unit2.h"

#include <QCursor>
#include <QSignalBlocker>
#include <QTimer>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/ui/BusyState.h"
#include "app/ui/Languages.h"
#include "app/ui/UiParts.h"
#include "app/ui/Unit1.h"
#include "platform/NumText.h"
#include "platform/Picture.h"

std::string FilterStepName;
std::string FilterStepValue;

namespace {

// A range marker: a small dark triangle pointing up, on the window's colour.
Bitmap24 MarkerPicture(int w, int h) {
  Bitmap24 b(w, h);
  b.Fill(0xF0F0F0);
  const int mid = w / 2;
  for (int y = 0; y < h; ++y) {
    const int half = y * mid / std::max(1, h - 1);
    b.FillRect(mid - half, y, mid + half + 1, y + 1, 0x404040);
  }
  return b;
}

// The gray blend of the two "Blending" entries: a gray copy blended with
// itself into the bitmap.
void GrayBlend(Bitmap24& bmp, uint8_t mode) {
  Bitmap24 gray = bmp;
  TEffects::ConvertToGray(gray);
  TEffects::BlendBitmaps(bmp, gray, gray, mode);
}

bool EntryHasValue(int index) {
  return index >= 0 && index < FilterCount && FilterEntries()[size_t(index)].HasValue;
}

// The entries whose value may go down to -255: the HSL shifts.
bool SignedEntry(int index) { return index == 3 || index == 18 || index == 19; }

}  // namespace

const std::array<TFilterEntry, FilterCount>& FilterEntries() {
  static const std::array<TFilterEntry, FilterCount> entries = {{
      {"Nenhum Filtro", "Remove os filtros recém adicionados", "", false},
      {"Ressaltar contraste", "Torna a imagem mais visível", "Contrast: ", true},
      {"Escala Cinza", "Representa a imagem em tons de cinza", "GrayScale", false},
      {"Desaturação", "Modifica o canal de saturação da imagem", "HSL-Saturation: ", true},
      {"Inversor", "Inverte os valores das cores", "Invert", false},
      {"Filtro Médio", "Remove ruídos da imagem", "Mean", false},
      {"Brilho", "Aumenta o brilho da imagem", "Lightness: ", true},
      {"Escuridão", "Diminui o brilho da imagem", "Darkness: ", true},
      {"Saturação", "Ajusta os níveis de contraste da imagem", "Saturation: ", true},
      {"Entalhe", "Ressalta bordas de imagens", "Emboss", false},
      {"Solorização", "Aplica negativos às imagens", "Solorize: ", true},
      {"Posterização", "Ajusta os níveis de tons", "Posterize: ", true},
      {"Remover Canal Vermelho", "Exibe os canal azul e verde", "RemoveChannel-Red", false},
      {"Remover Canal Azul", "Exibe os canal vermelho e verde", "RemoveChannel-Blue", false},
      {"Remover Canal Verde", "Exibe os canal azul e vermelho", "RemoveChannel-Green", false},
      {"Canal Vermelho", "Exibe somente o canal vermelho", "Channel-Red", false},
      {"Canal Verde", "Exibe somente o canal verde", "Channel-Green", false},
      {"Canal Azul", "Exibe somente o canal azul", "Channel-Blue", false},
      {"Canal de Iluminação", "Modifica o canal de iluminação", "HSL-Lightness: ", true},
      {"Canal de Cor", "Modifica o a tonalidade das cores", "HSL-Hue: ", true},
      {"Remoção de Background", "Remove background Virtual da imagem", "BackgroundRestrain: ",
       true},
      {"Equalizar imagem", "Equilibra os tons de cinza da imagem", "Equalize", false},
      {"Filtro de Sobel", "Detecta bordas da imagem", "Sobel", false},
      {"Diferença de imagens", "Diferença da imagem original e escala cinza", "BlendingColor",
       false},
      {"Ofuscador Gaussiano", "Borra a imagem, diminuindo o serrilhado", "GaussianBlur: ", true},
      {"Máscara Gaussiana", "Diminui o ruído da imagem (Canal Cinza)", "Smooth", false},
      {"Anti Serrilhado", "Remove aspecto pixelado de imagens", "AntiAlias", false},
      {"Superexposição de cores", "Mistura da imagem original e escala cinza",
       "BlendingSubtract", false},
      {"Operador de Prewitt", "Detecta bordas da imagem", "Prewitt", false},
      {"Operador Customizado", "Detecta bordas da imagem", "Custom", false},
      {"Threshold", "Elimina Pixels antes da faixa estipulada", "Threshold", true},
  }};
  return entries;
}

bool ApplyFilterEntry(Bitmap24& bmp, int index, int value, const TEffects::TProgress& progress) {
  switch (index) {
    case 1: TEffects::AdjustContrast(bmp, value); break;
    case 2: TEffects::ConvertToGray(bmp); break;
    case 3: TEffects::ShiftHSL(bmp, value, 2); break;
    case 4: TEffects::InvertColors(bmp); break;
    case 5: TEffects::ApplyMedian(bmp); break;
    case 6: TEffects::AdjustLightness(bmp, value); break;
    case 7: TEffects::AdjustDarkness(bmp, value); break;
    case 8: TEffects::AdjustSaturation(bmp, value); break;
    case 9: TEffects::ApplyEmboss(bmp); break;
    case 10: TEffects::ApplySolarize(bmp, value); break;
    case 11: TEffects::ApplyPosterize(bmp, value); break;
    case 12: TEffects::FilterChannels(bmp, 4); break;
    case 13: TEffects::FilterChannels(bmp, 5); break;
    case 14: TEffects::FilterChannels(bmp, 6); break;
    case 15: TEffects::FilterChannels(bmp, 3); break;
    case 16: TEffects::FilterChannels(bmp, 2); break;
    case 17: TEffects::FilterChannels(bmp, 1); break;
    case 18: TEffects::ShiftHSL(bmp, value, 3); break;
    case 19: TEffects::ShiftHSL(bmp, value, 1); break;
    case 20: TEffects::RestrainBackground(bmp, uint8_t(value)); break;
    case 21: TEffects::EqualizeHistogram(bmp); break;
    case 22: TEffects::ApplySobel(bmp); break;
    case 23: GrayBlend(bmp, 18); break;
    case 24: return TEffects::ApplyGaussianBlur(bmp, value, 2, progress);
    case 25: TEffects::ApplyGaussianMask(bmp); break;
    case 26: TEffects::ApplyAntiAlias(bmp); break;
    case 27: GrayBlend(bmp, 7); break;
    case 28: TEffects::ApplyPrewitt(bmp); break;
    case 29: TEffects::ApplyCustomEdge(bmp, 0, 0); break;
    case 30: TEffects::ApplyThreshold(bmp, value); break;
    default: break;
  }
  return true;
}

// ---- Construction -------------------------------------------------------------------------

TForm2::TForm2(TForm1& owner) : TForm(&owner, "Form2"), main_(owner) {
  SetCaption("Processamento da Imagem");
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setWindowFlag(Qt::WindowMinMaxButtonsHint, false);
  setFixedSize(960, 365);

  FilterEffects = std::make_unique<TEffects>(this);
  // Nothing is pending in a new window: a filter is recorded only once it
  // has been chosen here and its result is what gets committed.
  FilterStepName.clear();
  FilterStepValue.clear();

  auto label = [this](const char* name, const char* caption, int x, int y, bool bold) {
    auto* l = new TLabel(this, name);
    l->SetCaption(caption);
    if (bold) l->setFont(MakeFont("Tahoma", 13, true));
    l->move(x, y);
    l->adjustSize();
    return l;
  };
  auto button = [this](const char* name, const char* caption, int x, int y, int w) {
    auto* b = new TButton(this, name, caption);
    b->SetBounds(x, y, w, 25);
    return b;
  };

  // Filters, their value and its track bar.
  Label1 = label("Label1", "Filtros", 8, 4, true);
  ListBox1 = new TListBox(this, "ListBox1");
  ListBox1->SetBounds(8, 24, 250, 244);
  Label6 = label("Label6", "Intensidade", 8, 274, false);
  Label2 = label("Label2", "Valor: --", 150, 274, false);
  Label2->resize(100, Label2->height());
  TrackBar1 = new TTrackBar(this, "TrackBar1");
  TrackBar1->SetBounds(8, 292, 250, 32);
  TrackBar1->SetRange(0, 255);
  TrackBar1->SetPosition(100);
  TrackBar1->setTickInterval(5);
  TrackBar1->setPageStep(5);
  TrackBar1->setEnabled(false);
  Label2->setEnabled(false);
  Label6->setEnabled(false);

  // Preview.
  Label4 = label("Label4", "Preview", 268, 4, true);
  ScrollBox1 = new TScrollBox(this, "ScrollBox1");
  ScrollBox1->SetBounds(268, 24, 408, 300);
  SetBackgroundColor(ScrollBox1->viewport(), 0xFFFFFF);
  Image1 = new TImage(ScrollBox1->Content(), "Image1");
  Image1->SetBounds(0, 0, 406, 298);
  Button1 = button("Button1", "Aplicar Filtro", 268, 332, 92);
  Button4 = button("Button4", "Restaurar image", 364, 332, 110);
  Button3 = button("Button3", "Original", 476, 332, 58);
  Button2 = button("Button2", "Proporcional", 537, 332, 84);
  Button5 = button("Button5", "Encaixar", 624, 332, 60);

  // Histogram panel.
  Label5 = label("Label5", "Histograma", 686, 4, true);
  Bevel3 = new TBevel(this, "Bevel3");
  Bevel3->SetBounds(686, 24, 258, 333);
  Shape1 = new TShape(this, "Shape1");
  Shape1->SetBounds(686, 24, 258, HistogramHeight + 2);
  Shape1->PenColor = 0x808080;
  Shape1->BrushClear = true;
  Image2 = new TImage(this, "Image2");
  Image2->SetBounds(687, 25, GrayHistogramWidth, HistogramHeight);
  Label3 = label("Label3", "Mostrando: ", 694, 310, false);
  Label7 = label("Label7", "1-256", Label3->x() + Label3->width() + 4, 310, false);
  Label7->resize(100, Label7->height());
  Button6 = button("Button6", "Histograma", 694, 328, 90);
  Button7 = button("Button7", "Remover seleção", 0, 328, 114);
  Button7->SetLeft(Bevel3->Left() + Bevel3->Width() - Button7->Width() - 8);
  LeftBar = new TImage(this, "LeftBar");
  RightBar = new TImage(this, "RightBar");
  for (TImage* bar : {LeftBar, RightBar}) {
    bar->SetBounds(0, 0, 17, 12);
    bar->AssignBitmap(MarkerPicture(17, 12));
    SetCursor(bar, crSizeWE);
    bar->hide();
    bar->OnMouseMove = [this](QWidget* s, int shift, int x, int y) { LeftBarMouseMove(s, shift, x, y); };
  }

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  SetVclClass(PopupMenu1, "TPopupMenu");
  Escalacinza1 = PopupMenu1->addAction("Escala Cinza");
  Escalacinza1->setObjectName("Escalacinza1");
  EscaladecorHSL1 = PopupMenu1->addAction("Escala de cor HSL");
  EscaladecorHSL1->setObjectName("EscaladecorHSL1");
  for (QAction* item : {Escalacinza1, EscaladecorHSL1}) SetVclClass(item, "TMenuItem");
  connect(Escalacinza1, &QAction::triggered, this,
          [this] { VclInvoke(this, [this] { Escalacinza1Click(this); }); });
  connect(EscaladecorHSL1, &QAction::triggered, this,
          [this] { VclInvoke(this, [this] { EscaladecorHSL1Click(this); }); });

  ProjIcon = new TImage(this, "ProjIcon");
  ProjIcon->SetAutoSize(true);
  LoadArtwork(ProjIcon, main_.ResourcePath("images/Icons/ProjIcon.png"));
  ProjIcon->hide();

  // The owner-drawn filter list.
  ListBox1->SetItemHeight(40);
  ListBox1->OnDrawItem = [this](TListBox* l, QPainter& c, int i, const QRect& r, int s) {
    DrawFilterItem(l, c, i, r, s);
  };
  for (const TFilterEntry& e : FilterEntries())
    ListBox1->AddItem(std::string(e.Caption) + "|" + e.Hint);

  // The filter list is wide enough for the longest description; what
  // stands right of it moves along.
  constexpr int kListGrowth = 30;
  for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w != ListBox1 && w->x() >= 262) w->move(w->x() + kListGrowth, w->y());
  ListBox1->resize(ListBox1->width() + kListGrowth, ListBox1->height());
  setFixedSize(width() + kListGrowth, height());
  grayWidth_ = width();

  // The pop-up menu's entries are hidden labels, so that the language files
  // carry them.
  Label8 = MakeTextHolder(this, "Label8", Escalacinza1->text().toStdString());
  Label9 = MakeTextHolder(this, "Label9", EscaladecorHSL1->text().toStdString());
  Label10 = MakeTextHolder(this, "Label10", "Aplicando o filtro (Esc interrompe)");
  main_.ApplyLanguage(main_.GetLanguage(), this, "");
  Escalacinza1->setText(QString::fromStdString(Label8->Caption()));
  EscaladecorHSL1->setText(QString::fromStdString(Label9->Caption()));
  // The value label's words, before the value it shows ("Valor: --").
  const std::string value = Label2->Caption();
  if (const size_t colon = value.find(": "); colon != std::string::npos)
    valuePrefix_ = value.substr(0, colon + 2);

  // The preview starts as the working image.
  main_.ExchangeImage(FilterPreviewBitmap, 1);
  FitPreview(2);

  ListBox1->OnClick = [this](QWidget* s) { ListBox1Click(s); };
  TrackBar1->OnChange = [this](QWidget* s) {
    // While the bar is dragged, the moves that came in the meantime make one
    // preview, at the position the bar has by then, instead of one each.
    if (TrackBar1->isSliderDown()) {
      DeferDragPreview();
      return;
    }
    ListBox1Click(s);
  };
  Button1->OnClick = [this](QWidget* s) { Button1Click(s); };
  Button4->OnClick = [this](QWidget* s) { Button4Click(s); };
  Button2->OnClick = [this](QWidget* s) { Button2Click(s); };
  Button3->OnClick = [this](QWidget* s) { Button3Click(s); };
  Button5->OnClick = [this](QWidget* s) { Button5Click(s); };
  Button6->OnClick = [this](QWidget* s) { Button6Click(s); };
  Button7->OnClick = [this](QWidget* s) { Button7Click(s); };
  OnClose = [this](QWidget* s) { FormClose(s); };
}

TForm2::~TForm2() = default;

// ---- Preview -----------------------------------------------------------------------------

void TForm2::ListBox1Click(QWidget*) {
  // Setting the track bar's range below may move its position, which fires
  // this handler again; the preview is built once, after the range is set,
  // from the position the bar ends at, so it is exactly the filter with the
  // value recorded.
  if (previewing_) return;
  previewing_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{previewing_};

  // What is shown now: a preview stopped with Esc leaves it all as it was.
  struct Shown {
    Bitmap24 preview, selection;
    std::string name, value, label;
    int index, position, min, max;
    bool enabled;
  } shown{FilterPreviewBitmap, FilterSelectionBitmap, FilterStepName, FilterStepValue,
          Label2->Caption(), lastIndex_, lastPosition_, lastMin_, lastMax_,
          TrackBar1->isEnabled()};

  const int index = ListBox1->ItemIndex();
  if (index == 1) {
    TrackBar1->SetRange(1, 255);
  } else if (SignedEntry(index)) {
    TrackBar1->SetMin(-255);
  } else {
    TrackBar1->SetMin(0);
  }
  const int position = TrackBar1->Position();

  main_.ExchangeImage(FilterPreviewBitmap, 1);
  FilterSelectionBitmap = Bitmap24();
  Label2->SetCaption(valuePrefix_ + IntToStr(position));
  ClearHistogram();

  if (index >= 0 && index < FilterCount) {
    FilterStepName = FilterEntries()[size_t(index)].StepName;
    // The long filters show their progress and stop on Esc.
    bool stopped = false;
    {
      TBusyScope busy(this, Label10->Caption());
      stopped = !ApplyFilterEntry(FilterPreviewBitmap, index, position, busy.Progress());
    }
    if (stopped) {
      FilterPreviewBitmap = std::move(shown.preview);
      FilterSelectionBitmap = std::move(shown.selection);
      FilterStepName = shown.name;
      FilterStepValue = shown.value;
      Label2->SetCaption(shown.label);
      {
        const QSignalBlocker quiet(ListBox1), quietBar(TrackBar1);
        ListBox1->SetItemIndex(shown.index);
        TrackBar1->SetRange(shown.min, shown.max);
        TrackBar1->SetPosition(shown.position);
      }
      Label2->setEnabled(shown.enabled);
      Label6->setEnabled(shown.enabled);
      TrackBar1->setEnabled(shown.enabled);
      FitPreview(3);
      return;
    }
  } else {
    // Nothing chosen: the preview is the plain working image, so there is
    // nothing to record.
    FilterStepName.clear();
  }
  FilterStepValue = EntryHasValue(index) ? IntToStr(position) : std::string();

  // Contrast needs at least 1 only while it runs; the bar goes back to 0.
  if (index == 1) TrackBar1->SetMin(0);

  const bool hasValue = EntryHasValue(index);
  Label2->setEnabled(hasValue);
  Label6->setEnabled(hasValue);
  TrackBar1->setEnabled(hasValue);
  lastIndex_ = index;
  lastPosition_ = TrackBar1->Position();
  lastMin_ = TrackBar1->minimum();
  lastMax_ = TrackBar1->maximum();
  FitPreview(3);
}

void TForm2::DeferDragPreview() {
  if (dragPreviewPending_) return;
  dragPreviewPending_ = true;
  QTimer::singleShot(0, this, [this] {
    // A preview still running (its progress lets the loop turn) is left to
    // end first.
    dragPreviewPending_ = false;
    if (previewing_) {
      DeferDragPreview();
      return;
    }
    ListBox1Click(TrackBar1);
  });
}

void TForm2::FitPreview(int mode) {
  const int pw = FilterPreviewBitmap.Width(), ph = FilterPreviewBitmap.Height();
  if (pw <= 0 || ph <= 0) return;
  switch (mode) {
    case 0:
      Image1->SetStretch(false);
      Image1->SetAutoSize(true);
      break;
    case 1: {
      Image1->SetAutoSize(false);
      Image1->SetStretch(true);
      Image1->SetProportional(false);
      int w, h;
      if (pw < ph) {
        h = ScrollBox1->Height() - 2;
        w = int(int64_t(pw) * h / ph);
      } else {
        w = ScrollBox1->Width() - 2;
        h = int(int64_t(ph) * w / pw);
      }
      Image1->SetBounds(0, 0, std::max(w, 0), std::max(h, 0));
      break;
    }
    case 2:
      Image1->SetAutoSize(false);
      Image1->SetStretch(true);
      Image1->SetProportional(false);
      Image1->SetBounds(0, 0, ScrollBox1->Width() - 2, ScrollBox1->Height() - 2);
      break;
    default:
      break;
  }
  Image1->AssignBitmap(FilterPreviewBitmap);
}

// ---- Commands ---------------------------------------------------------------------------

void TForm2::Commit(const Bitmap24& bmp) {
  Bitmap24 committed = bmp;
  main_.ExchangeImage(committed, 3);
  const std::string step = FilterStepName + FilterStepValue;
  // The step is consumed: pressing again, or committing the selection
  // afterwards, must not record the filter a second time.
  FilterStepName.clear();
  FilterStepValue.clear();
  if (!step.empty()) main_.RecordStep(step, 1);
}

void TForm2::Button1Click(QWidget*) {
  // With nothing pending the preview is the working image itself: there is
  // nothing to commit and nothing to record ("Nenhum Filtro", no choice
  // yet, a restored preview, a second press).
  if (FilterPreviewBitmap.Empty() || FilterStepName.empty()) return;
  Commit(FilterPreviewBitmap);
}

void TForm2::Button4Click(QWidget*) {
  main_.ExchangeImage(FilterPreviewBitmap, 1);
  // The preview no longer shows the filter, so the filter is no longer
  // pending, and a selection made on the filtered preview is gone.
  FilterStepName.clear();
  FilterStepValue.clear();
  FilterSelectionBitmap = Bitmap24();
  FitPreview(3);
}

void TForm2::Button3Click(QWidget*) { FitPreview(0); }
void TForm2::Button2Click(QWidget*) { FitPreview(1); }
void TForm2::Button5Click(QWidget*) { FitPreview(2); }

void TForm2::Button6Click(QWidget*) { PopupMenu1->popup(QCursor::pos()); }

void TForm2::Button7Click(QWidget*) {
  // No range chosen on the current preview: nothing to remove.
  if (FilterSelectionBitmap.Empty()) return;
  FilterPreviewBitmap = FilterSelectionBitmap;
  // The committed image carries the pending filter too, so that filter is
  // recorded with it; the blackened range has no step of its own.
  Commit(FilterPreviewBitmap);
  FitPreview(3);
}

void TForm2::FormClose(QWidget*) {
  FilterPreviewBitmap = Bitmap24();
  FilterSelectionBitmap = Bitmap24();
  FilterEffects.reset();
}

// ---- Histograms ---------------------------------------------------------------------------

void TForm2::ClearHistogram() {
  Image2->ClearPicture();
  LeftBar->hide();
  RightBar->hide();
}

void TForm2::SetHistogramWidth(int imageWidth) {
  Image2->SetWidth(imageWidth);
  Shape1->SetWidth(imageWidth + 2);
  Bevel3->SetWidth(imageWidth + 2);
  // The window grows by what the histogram grows: the gray one keeps the
  // window's own width, the hue one adds its 104 extra columns.
  setFixedSize(grayWidth_ + imageWidth - GrayHistogramWidth, height());
  Button7->SetLeft(Bevel3->Left() + Bevel3->Width() - Button7->Width() - 8);
}

void TForm2::PlaceMarkers() {
  LeftBar->SetLeft(Trunc(Image2->Left() - LeftBar->Width() * 0.5));
  RightBar->SetLeft(Trunc(Image2->Left() + Image2->Width() - RightBar->Width() * 0.5));
  LeftBar->show();
  RightBar->show();
  LeftBar->SetTop(Image2->Top() + Image2->Height() - RightBar->Height() - 20);
  RightBar->SetTop(LeftBar->Top());
  LeftBar->raise();
  RightBar->raise();
}

void TForm2::Escalacinza1Click(QWidget*) {
  SetHistogramWidth(GrayHistogramWidth);
  // The histogram is drawn from a gray copy: the preview keeps its colours,
  // so what "Aplicar Filtro" commits is still the filter's result.
  Bitmap24 gray = FilterPreviewBitmap;
  Image2->Picture().Assign(Bitmap24(GrayHistogramWidth, Image2->Height()));
  TEffects::DrawHistogram(gray, Image2->Picture(), 20, 5000);
  Image2->PictureChanged();
  FilterSelectionBitmap = Bitmap24();
  PlaceMarkers();
  FitPreview(3);
  Label7->SetCaption("1-256");
}

void TForm2::EscaladecorHSL1Click(QWidget*) {
  SetHistogramWidth(HueHistogramWidth);
  DrawHueHistogram();
  FilterSelectionBitmap = Bitmap24();
  PlaceMarkers();
  FitPreview(3);
  Label7->SetCaption("1-360");
}

void TForm2::DrawHueHistogram() {
  const int wi = HueHistogramWidth;
  const int hi = Image2->Height();
  Bitmap24 canvas(wi, hi);
  canvas.Fill(0xFFFFFF);

  std::vector<int64_t> counts(size_t(wi), 0);
  const Bitmap24& p = FilterPreviewBitmap;
  for (int y = 0; y < p.Height(); ++y) {
    const uint8_t* row = p.ScanLine(y);
    for (int x = 0; x < p.Width(); ++x) {
      TColorHSL hsl;
      TEffects::RGBToHSL(Bitmap24::RGB(row[3 * x + 2], row[3 * x + 1], row[3 * x]), hsl);
      const int bin = std::clamp(int(int64_t(wi) * hsl.H / 4095), 0, wi - 1);
      ++counts[size_t(bin)];
    }
  }
  int64_t mx = *std::max_element(counts.begin(), counts.end());
  if (mx == 0) mx = 1;

  for (int x = 0; x < wi; ++x) {
    const int v = 255 - int(counts[size_t(x)] * 255 / mx);
    if (v < 255) canvas.FillRect(x, v + 1, x + 1, std::min(256, hi), 0x000000);
    TColorRGB c;
    TEffects::HSLToRGB(int(int64_t(x) * 4095 / 360), 4080, 4080, c);
    canvas.FillRect(x, 256, x + 1, hi, Bitmap24::RGB(c.R, c.G, c.B));
  }
  Image2->AssignBitmap(canvas);
}

void TForm2::RemoveHueRange(Bitmap24& bmp, int a, int b) {
  for (int y = 0; y < bmp.Height(); ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < bmp.Width(); ++x) {
      uint8_t* px = row + 3 * x;
      TColorHSL hsl;
      TEffects::RGBToHSL(Bitmap24::RGB(px[2], px[1], px[0]), hsl);
      if (a <= hsl.H && hsl.H <= b) px[0] = px[1] = px[2] = 0;
    }
  }
}

void TForm2::RemoveGrayValueRange(Bitmap24& bmp, int a, int b) {
  Bitmap24 gray = bmp;
  TEffects::ConvertToGray(gray);
  for (int y = 0; y < bmp.Height(); ++y) {
    uint8_t* row = bmp.ScanLine(y);
    const uint8_t* g = gray.ScanLine(y);
    for (int x = 0; x < bmp.Width(); ++x)
      if (a <= g[3 * x] && g[3 * x] <= b) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 0;
  }
}

void TForm2::LeftBarMouseMove(QWidget* sender, int shift, int x, int) {
  if (!(shift & ssLeft)) return;
  auto* bar = sender == RightBar ? RightBar : LeftBar;
  const double halfW = bar->Width() * 0.5;
  const QRect r = Image2->geometry();
  // The cursor in window coordinates, less half the marker: the marker's
  // left edge when it is centred on the cursor.
  const int at = bar->Left() + x - Trunc(halfW);
  const int lo = Trunc(r.left() - halfW);
  const int hi = Trunc(r.left() + r.width() - halfW);
  bar->SetLeft(at <= lo ? lo : at >= hi ? hi : at);

  const int a = Trunc(std::min(LeftBar->Left(), RightBar->Left()) + halfW - r.left());
  const int b = Trunc(std::max(LeftBar->Left(), RightBar->Left()) + halfW - r.left());
  FilterSelectionBitmap = FilterPreviewBitmap;
  Label7->SetCaption(IntToStr(a) + "-" + IntToStr(b));
  if (Image2->Width() == GrayHistogramWidth) {
    RemoveGrayValueRange(FilterSelectionBitmap, a, b);
  } else {
    RemoveHueRange(FilterSelectionBitmap, Trunc(a * 4095.0 / 360), Trunc(b * 4095.0 / 360));
  }
  Image1->AssignBitmap(FilterSelectionBitmap);
}

// ---- Owner-drawn filter list -----------------------------------------------------------

void TForm2::DrawFilterItem(TListBox* list, QPainter& canvas, int index, const QRect& rect,
                            int state) {
  DrawIconListItem(list, canvas, index, rect, state, ProjIcon->Picture());
}

// ---- Registration ---------------------------------------------------------------------------

void RegisterUnit2() {
  WindowOpeners().Filter = [](TForm1& main) {
    // The window lives for one modal run and is freed when it closes.
    TForm2 window(main);
    window.ShowModal();
  };
  // The language file writer lists this window's texts second, from a
  // window made for the occasion.
  RegisterLanguageWindow(2, []() -> std::unique_ptr<TForm> {
    if (!Form1) return nullptr;
    return std::make_unique<TForm2>(*Form1);
  });
}
