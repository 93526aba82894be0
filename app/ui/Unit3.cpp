#include "app/ui/Unit3.h"

#include <QFont>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/effects/TImageMatrix.h"
#include "app/ui/BusyState.h"
#include "app/ui/UiParts.h"
#include "app/ui/Unit1.h"
#include "platform/widgets/Dialogs.h"
#include "platform/NumText.h"

namespace {

TButton* MakeButton(QWidget* parent, const char* name, const char* caption, int x, int y, int w) {
  auto* button = new TButton(parent, name, caption);
  button->SetBounds(x, y, w, 27);
  return button;
}

TTrackBar* MakeTrackBar(QWidget* parent, const char* name, int max, int position, int x, int y) {
  auto* bar = new TTrackBar(parent, name);
  bar->setOrientation(Qt::Horizontal);
  bar->SetRange(0, max);
  bar->SetPosition(position);
  bar->SetBounds(x, y, 230, 30);
  return bar;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, const char* caption, int x, int y, int w,
                     int h) {
  auto* box = new QGroupBox(QString::fromUtf8(caption), parent);
  box->setObjectName(name);
  SetVclClass(box, "TGroupBox");
  box->setGeometry(x, y, w, h);
  return box;
}

// The fraction a bar position stands for.
float Percent(int position) { return float(double(position) * 0.01); }


}  // namespace

// ---- Construction ---------------------------------------------------------------------

TForm3::TForm3(TForm1& main, QWidget* owner)
    : TForm(owner ? owner : &main, "Form3"), Main(main) {
  SetCaption("Identificação de Padrões");
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  SetClientSize(773, 536);
  IdentifyEffects = std::make_unique<TEffects>(this);

  GroupBox1 = MakeGroup(this, "GroupBox1", "Binarização - Primeiro Passo", 8, 8, 250, 120);
  Label1 = MakeLabel(GroupBox1, "Label1", "Sensibilidade da binarização:", 10, 24);
  Label4 = MakeLabel(GroupBox1, "Label4", "0", 200, 24);
  TrackBar4 = MakeTrackBar(GroupBox1, "TrackBar4", 255, 100, 10, 46);
  // The value label shows where the bar stands from the start.
  Label4->SetCaption(IntToStr(TrackBar4->Position()));
  Label4->resize(40, Label4->height());  // room for "255"
  Button1 = MakeButton(GroupBox1, "Button1", "Segmentar imagem", 10, 84, 150);

  GroupBox2 = MakeGroup(this, "GroupBox2", "Canny Edge Detection - Primeiro Passo", 8, 136, 250,
                        200);
  Label2 = MakeLabel(GroupBox2, "Label2", "Treshhold superior", 10, 24);
  TrackBar1 = MakeTrackBar(GroupBox2, "TrackBar1", 100, 93, 10, 42);
  Label3 = MakeLabel(GroupBox2, "Label3", "Treshhold inferior", 10, 78);
  TrackBar2 = MakeTrackBar(GroupBox2, "TrackBar2", 100, 20, 10, 96);
  CheckBox1 = new TCheckBox(GroupBox2, "CheckBox1", "Converter para cinza");
  CheckBox1->SetChecked(true);
  CheckBox1->SetBounds(10, 132, 200, 20);
  Button4 = MakeButton(GroupBox2, "Button4", "Aplicar detector de bordas", 10, 162, 180);

  GroupBox3 = MakeGroup(this, "GroupBox3", "Contagem - Segundo Passo", 8, 344, 250, 130);
  Label6 = MakeLabel(GroupBox3, "Label6", "Raio mínimo (px)", 10, 26);
  Edit1 = new TEdit(GroupBox3, "Edit1", "2");
  Edit1->SetBounds(140, 22, 60, 21);
  Label7 = MakeLabel(GroupBox3, "Label7", "Raio Máximo (px)", 10, 54);
  Edit2 = new TEdit(GroupBox3, "Edit2", "20");
  Edit2->SetBounds(140, 50, 60, 21);
  Button7 = MakeButton(GroupBox3, "Button7", "Hought Circle", 8, 86, 104);
  Button6 = MakeButton(GroupBox3, "Button6", "Template Matching", 116, 86, 126);

  Label8 = MakeLabel(this, "Label8", "Preview", 270, 8);
  ScrollBox1 = new TScrollBox(this, "ScrollBox1");
  ScrollBox1->SetBounds(270, 26, 495, 440);
  SetBackgroundColor(ScrollBox1->viewport(), 0xFFFFFF);
  Image1 = new TImage(ScrollBox1->Content(), "Image1");
  Label9 = MakeLabel(this, "Label9", "Enquadramento da imagem", 270, 474);
  Button2 = MakeButton(this, "Button2", "Proporcional", 270, 494, 90);
  Button5 = MakeButton(this, "Button5", "Encaixar", 366, 494, 90);
  Button3 = MakeButton(this, "Button3", "Original", 462, 494, 90);

  Label12 = MakeLabel(this, "Label12", "UFC identificadas:", 16, 490);
  Label12->setFont(MakeFont("Tahoma", 13, true));
  Label12->adjustSize();
  Label5 = MakeLabel(this, "Label5", "--", 0, 486);
  Label5->setFont(MakeFont("Tahoma", 19, true));
  SetFontColor(Label5, 0x0000FF);
  Label5->adjustSize();

  // The original kept these two commands under the window's bottom edge;
  // they are reached by enlarging the window.
  Panel1 = new TPanel(this, "Panel1");
  Panel1->SetBounds(0, 536, 773, 48);
  Button8 = MakeButton(Panel1, "Button8", "Remover áreas grandes", 8, 10, 160);
  Button9 = MakeButton(Panel1, "Button9", "Dilatação", 176, 10, 100);

  // The frames' titles are held by hidden labels, so that the language
  // files carry them.
  Label10 = MakeTextHolder(this, "Label10", GroupBox1->title().toStdString());
  Label11 = MakeTextHolder(this, "Label11", GroupBox2->title().toStdString());
  Label13 = MakeTextHolder(this, "Label13", GroupBox3->title().toStdString());
  Label14 = MakeTextHolder(this, "Label14", "Imagens Bitmap|*.bmp;");
  Label15 = MakeTextHolder(this, "Label15", "Contando círculos (Esc interrompe)");

  // The work copy, shown filling the preview; the edge image has its size.
  Main.ExchangeImage(IdentifyWorkBitmap, 1);
  FitPreview(2);
  IdentifyEdgeBitmap.SetSize(IdentifyWorkBitmap.Width(), IdentifyWorkBitmap.Height());
  Main.ApplyLanguage(Main.CurrentLanguage, this, "");
  GroupBox1->setTitle(QString::fromStdString(Label10->Caption()));
  GroupBox2->setTitle(QString::fromStdString(Label11->Caption()));
  GroupBox3->setTitle(QString::fromStdString(Label13->Caption()));
  Label5->move(Label12->Left() + Label12->Width() + 10, Label5->Top());
  // The radius boxes stand right of the longer of their labels, in any
  // language.
  const int labels = std::max(Label6->x() + Label6->sizeHint().width(),
                              Label7->x() + Label7->sizeHint().width());
  for (TEdit* edit : {Edit1, Edit2}) edit->move(std::max(edit->x(), labels + 8), edit->y());

  TrackBar4->OnChange = [this](QWidget* s) { TrackBar4Change(s); };
  Button1->OnClick = [this](QWidget* s) { Button1Click(s); };
  TrackBar1->OnChange = [this](QWidget* s) { TrackBar1Change(s); };
  TrackBar2->OnChange = [this](QWidget* s) { TrackBar1Change(s); };
  Button4->OnClick = [this](QWidget* s) { Button4Click(s); };
  Button7->OnClick = [this](QWidget* s) { Button7Click(s); };
  Button6->OnClick = [this](QWidget* s) { Button6Click(s); };
  Button8->OnClick = [this](QWidget* s) { Button8Click(s); };
  Button9->OnClick = [this](QWidget* s) { Button9Click(s); };
  Button3->OnClick = [this](QWidget* s) { Button3Click(s); };
  Button2->OnClick = [this](QWidget* s) { Button2Click(s); };
  Button5->OnClick = [this](QWidget* s) { Button5Click(s); };
  OnClose = [this](QWidget* s) { FormClose(s); };
}

TForm3::~TForm3() = default;

void TForm3::FormClose(QWidget*) {
  // The window's bitmaps and image-processing object go with it.
}

// ---- Preview --------------------------------------------------------------------------

void TForm3::FitPreview(int mode) {
  const int pw = IdentifyWorkBitmap.Width(), ph = IdentifyWorkBitmap.Height();
  if (mode >= 0 && mode <= 2) {
    if (pw <= 0 || ph <= 0) return;
    if (mode == 0) {
      Image1->SetStretch(false);
      Image1->SetAutoSize(true);
    } else if (mode == 1) {
      Image1->SetAutoSize(false);
      Image1->SetStretch(true);
      Image1->SetProportional(true);
      if (pw < ph) {
        Image1->SetHeight(ScrollBox1->Height() - 2);
        Image1->SetWidth(int(std::trunc(double(pw) * Image1->Height() / ph)));
      } else {
        Image1->SetWidth(ScrollBox1->Width() - 2);
        Image1->SetHeight(int(std::trunc(double(ph) * Image1->Width() / pw)));
      }
    } else {
      Image1->SetAutoSize(false);
      Image1->SetStretch(true);
      Image1->SetProportional(false);
      Image1->resize(ScrollBox1->Width() - 2, ScrollBox1->Height() - 2);
    }
  }
  Image1->AssignBitmap(IdentifyWorkBitmap);
  ScrollBox1->UpdateRange();
}

void TForm3::Button3Click(QWidget*) { FitPreview(0); }
void TForm3::Button2Click(QWidget*) { FitPreview(1); }
void TForm3::Button5Click(QWidget*) { FitPreview(2); }

void TForm3::ShowCount(const std::string& text) {
  Label5->SetCaption(text);
  Label5->adjustSize();
  Main.RecordCount(Label5->Caption());
}

// ---- Segmentation ---------------------------------------------------------------------

void TForm3::Binarize() {
  Main.ExchangeImage(IdentifyWorkBitmap, 1);
  TEffects::ApplyThreshold(IdentifyWorkBitmap, TrackBar4->Position());
  TEffects::OutlineRegions(IdentifyWorkBitmap);
}

void TForm3::TrackBar4Change(QWidget*) {
  Label4->SetCaption(IntToStr(TrackBar4->Position()));
  Label4->resize(40, Label4->height());  // room for "255"
  Label4->adjustSize();
  Binarize();
  FitPreview(-1);
}

void TForm3::Button1Click(QWidget*) {
  // The committed image is always the one the recorded threshold gives,
  // whether or not the bar was moved since the window opened.
  Binarize();
  FitPreview(-1);
  Main.ExchangeImage(IdentifyWorkBitmap, 3);
  Main.RecordStep(std::string(IdentifySteps::Binarization) + ": " +
                      IntToStr(TrackBar4->Position()),
                  2);
}

void TForm3::DetectEdges() {
  Main.ExchangeImage(IdentifyWorkBitmap, 1);
  if (IdentifyEdgeBitmap.Width() != IdentifyWorkBitmap.Width() ||
      IdentifyEdgeBitmap.Height() != IdentifyWorkBitmap.Height())
    IdentifyEdgeBitmap.SetSize(IdentifyWorkBitmap.Width(), IdentifyWorkBitmap.Height());
  const float high = Percent(TrackBar1->Position());
  const float ratio = Percent(TrackBar2->Position());
  if (CheckBox1->Checked())
    IdentifyEffects->DetectCannyEdgesGray(IdentifyWorkBitmap, IdentifyEdgeBitmap, high, ratio);
  else
    IdentifyEffects->DetectCannyEdges(IdentifyWorkBitmap, IdentifyEdgeBitmap, high, ratio);
  Image1->AssignBitmap(IdentifyEdgeBitmap);
}

void TForm3::TrackBar1Change(QWidget*) { DetectEdges(); }

void TForm3::Button4Click(QWidget*) {
  DetectEdges();
  Main.ExchangeImage(IdentifyEdgeBitmap, 3);
  // The step names the variant, so that the replay runs the one used here.
  const char* name = CheckBox1->Checked() ? IdentifySteps::Canny : IdentifySteps::CannyNoGray;
  Main.RecordStep(std::string(name) + ": " + IntToStr(TrackBar1->Position()) + " - " +
                      IntToStr(TrackBar2->Position()),
                  2);
}

// ---- Counting -------------------------------------------------------------------------

void TForm3::Button7Click(QWidget*) {
  Bitmap24 before = IdentifyWorkBitmap;
  Main.ExchangeImage(IdentifyWorkBitmap, 1);
  // A box that is not an integer stops the count here, with the reader's
  // message; the maximum is read first.
  const int32_t maximum = StrToInt(Edit2->Text());
  const int32_t minimum = StrToInt(Edit1->Text());
  TImageMatrix matrix;
  matrix.LoadFromBitmap(IdentifyWorkBitmap);
  // The count shows its progress; Esc stops it, and then nothing is
  // counted, shown or recorded.
  int32_t count = 0;
  {
    TBusyScope busy(this, Label15->Caption());
    count = TEffects::CountCircles(matrix, minimum, maximum, busy.Progress());
  }
  if (count < 0) {
    IdentifyWorkBitmap = std::move(before);
    return;
  }
  ShowCount(IntToStr(count));
  // The found disks show red on the image; the working image stays.
  Bitmap24 stamped;
  matrix.SaveToBitmap(stamped);
  Image1->AssignBitmap(stamped);
  // The radii are recorded as read, so the replay reads them back alike.
  Main.RecordStep(std::string(IdentifySteps::HoughCircle) + ": " + IntToStr(minimum) + " - " +
                      IntToStr(maximum),
                  3);
  Main.RecordStep(Label5->Caption(), 4);
}

void TForm3::Button6Click(QWidget*) {
  Main.ExchangeImage(IdentifyWorkBitmap, 1);
  const int32_t count = CountContours(IdentifyWorkBitmap);
  ShowCount(IntToStr(count));
  FitPreview(-1);
  // The contour count uses no radius; the boxes are recorded as typed,
  // since the replay reads them back.
  Main.RecordStep(std::string(IdentifySteps::TemplateMatching) + ": " + Edit1->Text() + " - " +
                      Edit2->Text(),
                  3);
  // The count is the image's result, as a circle count's is: the step tree
  // and the export then show the number this count made, not an earlier one.
  Main.RecordStep(Label5->Caption(), 4);
}

bool TForm3::TraceContour(TTraceGrid& grid, int x, int y) { return ::TraceContour(grid, x, y); }

bool TForm3::RemoveLargeArea(int x, int y, int n, int t) {
  return RemoveLargeAreaAt(IdentifyWorkBitmap, x, y, n, t);
}

void TForm3::Button8Click(QWidget*) {
  const int32_t t = StrToInt(Edit1->Text());
  const int32_t n = StrToInt(Edit2->Text());
  Main.ExchangeImage(IdentifyWorkBitmap, 1);
  const int64_t removed = RemoveLargeAreas(IdentifyWorkBitmap, n, t);
  Label5->SetCaption(IntToStr(removed));
  Label5->adjustSize();
  FitPreview(-1);
}

void TForm3::Button9Click(QWidget*) {
  TEffects::OutlineRegions(IdentifyWorkBitmap);
  FitPreview(-1);
  // Where to save is asked; a cancelled dialog saves nothing.
  std::string name;
  if (!TDialogs::Current().SaveFile(this, "", Label14->Caption(), "bmp", name)) return;
  if (name.empty()) return;
  TEffects::SaveBitmap(IdentifyWorkBitmap, WithBmpExtension(name));
}

// ---- Registration ---------------------------------------------------------------------

void RegisterUnit3() {
  WindowOpeners().Identify = [](TForm1& main) {
    // The window lives for one modal run and is freed when it closes.
    TForm3 window(main);
    window.ShowModal();
  };
}
