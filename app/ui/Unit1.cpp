#include "app/ui/Unit1.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QFont>
#include <QPainter>

#include <cmath>
#include <filesystem>
#include <typeinfo>

#include "app/ui/UiParts.h"
#include "platform/widgets/Dialogs.h"
#include "platform/Picture.h"

TForm1* Form1 = nullptr;

TWindowOpeners& WindowOpeners() {
  static TWindowOpeners openers;
  return openers;
}

const std::array<const char*, 10> TForm1::FramePieceNames = {
    "TopLeft",      "TopRight",   "TopCenter",   "BottomLeft", "BottomRight",
    "BottomCenter", "CenterLeft", "CenterRight", "CenterAll",  "Frame"};

namespace {

constexpr uint32_t kHoverColor = 0x000080;     // toolbar label under the pointer
constexpr uint32_t kLinkColor = 0xC69A00;      // sample link
constexpr uint32_t kLinkHoverColor = 0x009EFF; // sample link under the pointer
constexpr uint32_t kBodyGray = 0x555555;

}  // namespace

// ---- Construction ---------------------------------------------------------------------

TForm1::TForm1(QWidget* owner, const std::string& exeDir) : TForm(owner, "Form1") {
  Form1 = this;
  ExeDir = exeDir;
  if (ExeDir.empty()) ExeDir = QCoreApplication::applicationDirPath().toStdString();
  if (!ExeDir.empty() && ExeDir.back() != '/') ExeDir += '/';

  SetCaption("Contador de Colônias");
  SetBackgroundColor(this, 0xFFFFFF);
  setWindowFlags(Qt::Window);
  SetClientSize(1002, 682);

  MainEffects = std::make_unique<TEffects>(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildToolbar();
  layout->addWidget(Panel2);
  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  layout->addLayout(body, 1);
  BuildLeftPanel();
  body->addWidget(Panel1);
  PageControl1 = new TPageControl(this, "PageControl1");
  body->addWidget(PageControl1, 1);
  BuildPresentationPage();
  BuildAnalyserPage();

  ComponentTree->FullExpand();
  ListBox1->SetItemHeight(40);
  ListBox1->OnDrawItem = [this](TListBox* l, QPainter& c, int i, const QRect& r, int s) {
    DrawImageItem(l, c, i, r, s);
  };
  PageControl1->SetActivePageIndex(0);
  LoadFramePictures();
  SetFontColor(Label17, kLinkColor);
  BuildStepTree();

  OnResize = [this](QWidget* s) { FormResize(s); };
  OnClose = [this](QWidget* s) { FormClose(s); };

  // At design size the image area is 761 x 561, the size the fit rules
  // were drawn for; the tab bars' height is known only once laid out, so
  // the window takes that size when first shown.
  OnShow = [this](QWidget*) {
    if (designSized_) return;
    designSized_ = true;
    QWidget::layout()->activate();
    const QSize page = PageArea();
    resize(width() + 761 - page.width(), height() + 561 - page.height());
    SyncAnalyserPage();
  };
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
  // The error texts' translation reads this window's labels.
  VclErrorText() = nullptr;
}

void TForm1::BuildToolbar() {
  Panel2 = new TPanel(this, "Panel2");
  Panel2->setFixedHeight(100);
  SetBackgroundColor(Panel2, 0xFFFFFF);
  struct Tool {
    TLabel** label;
    const char* name;
    const char* caption;
    const char* icon;
    void (TForm1::*click)(QWidget*);
  };
  const Tool tools[] = {
      {&Label10, "Label10", "Abrir\r\nArquivo", "open", &TForm1::Label10Click},
      {&Label12, "Label12", "Processar\r\nImagem", "process", &TForm1::Label12Click},
      {&Label13, "Label13", "Identificar\r\nPadrões", "identify", &TForm1::Label13Click},
      {&Label16, "Label16", "Opções e\r\nFerramentas", "tools", &TForm1::Label16Click},
      {&Label1, "Label1", "Replicar\r\nAlgoritmo", "replay", &TForm1::Label1Click},
      {&Label14, "Label14", "Exportar\r\nResultados", "export", &TForm1::Label14Click},
      {&Label11, "Label11", "Restaurar\r\nImagem", "restore", &TForm1::Label11Click},
      {&Label3, "Label3", "Salvar\r\nImagem", "save", &TForm1::Label3Click},
      {&Label2, "Label2", "Como\r\nUtilizar?", "help", &TForm1::Label2Click},
      {&Label6, "Label6", "Fechar\r\nPrograma", "close", &TForm1::Label6Click},
  };
  int x = 6;
  for (const Tool& t : tools) {
    constexpr int cell = 86;
    auto* icon = new TImage(Panel2, std::string("Icon_") + t.name);
    icon->SetBounds(x + (cell - 48) / 2, 10, 48, 48);
    icon->SetStretch(true);
    icon->SetProportional(true);
    icon->SetCenter(true);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    LoadArtwork(icon, ResourcePath(std::string("images/Toolbar/") + t.icon + ".png"));
    ToolbarIcons.push_back(icon);

    auto* label = new TLabel(Panel2, t.name);
    label->SetCaption(t.caption);
    label->setFont(MakeFont("Tahoma", 11, true));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    label->setContentsMargins(0, 0, 0, 8);
    label->SetBounds(x, 0, cell, 100);
    SetCursor(label, crHandPoint);
    auto click = t.click;
    label->OnClick = [this, click](QWidget* s) { (this->*click)(s); };
    label->OnMouseEnter = [this](QWidget* s) { Label6MouseEnter(s); };
    label->OnMouseLeave = [this](QWidget* s) { Label6MouseLeave(s); };
    *t.label = label;
    ToolbarLabels.push_back(label);
    x += cell + 4;
  }
}

void TForm1::BuildLeftPanel() {
  Panel1 = new TPanel(this, "Panel1");
  Panel1->setFixedWidth(241);
  auto* l = new QVBoxLayout(Panel1);
  l->setContentsMargins(2, 2, 2, 2);
  l->setSpacing(4);

  PageControl2 = new TPageControl(Panel1, "PageControl2");
  TabSheet3 = new TTabSheet(PageControl2, "TabSheet3", "Imagens");
  ListBox1 = new TListBox(TabSheet3, "ListBox1");
  auto* l3 = new QVBoxLayout(TabSheet3);
  l3->setContentsMargins(0, 0, 0, 0);
  l3->addWidget(ListBox1);
  ListBox1->OnClick = [this](QWidget* s) { ListBox1Click(s); };
  l->addWidget(PageControl2, 3);

  PageControl3 = new TPageControl(Panel1, "PageControl3");
  TabSheet4 = new TTabSheet(PageControl3, "TabSheet4", "Passos para Replicação");
  ComponentTree = new TTreeView(TabSheet4, "ComponentTree");
  // The tree is always fully expanded and the panel is narrow: no expand
  // marks, a small indent and the window library's usual 8-point face leave
  // the steps their room; a text still too long (a long file name) loses
  // its middle, so a result keeps its count in sight.
  ComponentTree->setFont(QFont("Tahoma", 8));
  ComponentTree->setIndentation(8);
  ComponentTree->setIconSize(QSize(14, 14));
  ComponentTree->setRootIsDecorated(false);
  ComponentTree->setTextElideMode(Qt::ElideMiddle);
  auto* l4 = new QVBoxLayout(TabSheet4);
  l4->setContentsMargins(0, 0, 0, 0);
  l4->addWidget(ComponentTree);
  l->addWidget(PageControl3, 2);

  // Icons of the step tree: 0 a step, 1 the root, 2 a group.
  for (const char* name : {"step", "algorithm", "group"}) {
    TPicture pic;
    const std::string path = ResourcePath(std::string("images/Tree/") + name + ".png");
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      try {
        pic.LoadFromFile(path);
      } catch (const EPictureError&) {
      }
    }
    const QImage img = PictureToQImage(pic);
    ComponentTree->Images.push_back(img.isNull() ? QIcon() : QIcon(QPixmap::fromImage(img)));
  }
}

void TForm1::BuildPresentationPage() {
  TabSheet1 = new TTabSheet(PageControl1, "TabSheet1", "Apresentação");
  SetBackgroundColor(TabSheet1, 0xFFFFFF);

  // Decorative background and illustrations, behind the texts.
  struct Art { const char* name; const char* file; int x, y, w, h; };
  const Art arts[] = {
      {"Image13", "images/Presentation/background-top.png", 0, 0, 761, 120},
      {"Image14", "images/Presentation/background-bottom.png", 0, 481, 761, 80},
      {"Image17", "images/Presentation/plate.png", 600, 150, 140, 140},
      {"Image18", "images/Presentation/steps.png", 600, 310, 140, 140},
  };
  for (const Art& a : arts) {
    auto* img = new TImage(TabSheet1, a.name);
    img->SetBounds(a.x, a.y, a.w, a.h);
    img->SetStretch(true);
    img->SetProportional(a.w == a.h);
    img->SetCenter(true);
    LoadArtwork(img, ResourcePath(a.file));
    PresentationImages.push_back(img);
  }

  struct Text { TLabel** label; const char* name; const char* text; bool title; int y; };
  const Text texts[] = {
      {&Label4, "Label4", "Qual a função desse software?", true, 14},
      {&Label5, "Label5",
       "Esse programa analisa fotografias, aplica filtros para transformação de cores e \r\n"
       "tenta reconhecer padrões geométricos nas imagens resultantes, fornecendo\r\n"
       "um valor númerico do resultado final.",
       false, 46},
      {&Label7, "Label7", "Por que aplicar filtros é importante?", true, 110},
      {&Label8, "Label8",
       "As fotografias possuem, em geral, um grande espectro de cores visíveis, cujas\r\n"
       "informações são pouco relevantes para o computador, aumentando de forma\r\n"
       "considerável a complexidade e o tempo de análise, quando não invalidam todo\r\n"
       "o processo de identificação. Os filtros simplificam as imagens e auxiliaram o\r\n"
       "processo de identificação das formas.\r\n",
       false, 142},
      {&Label15, "Label15", "Como utilizar esse programa?", true, 246},
      {&Label9, "Label9",
       "1 - Carrega uma ou mais imagens em 'Abrir Arquivo';\r\n"
       "2 - Aplique filtros na imagem selecionada em 'Processar imagem';\r\n"
       "3 - Retire as cores da imagem e execute contagens em 'Identificar Padrões';\r\n"
       "4 - Reaplique os passos executados em diversas imagens - 'Replicar Algoritmo';\r\n"
       "5 - Salve os valores encontrados através do ícone 'Exportar Resultados';\r\n"
       "\r\n"
       "Observações:\r\n"
       "Em 'Salvar Imagem' é possível exportar a imagem em qualquer etapa do \r\n"
       "processamento, para utilização em outros softwares;",
       false, 278},
  };
  for (const Text& t : texts) {
    auto* label = new TLabel(TabSheet1, t.name);
    label->SetCaption(t.text);
    label->setFont(MakeFont("Tahoma", t.title ? 21 : 13, true));
    SetFontColor(label, t.title ? 0x000000 : kBodyGray);
    label->move(20, t.y);
    label->adjustSize();
    *t.label = label;
  }

  Label17 = new TLabel(TabSheet1, "Label17");
  Label17->SetCaption("Carregar Imagem de exemplo...");
  Label17->setFont(MakeFont("Tahoma", 13, true));
  Label17->move(20, 470);
  Label17->adjustSize();
  Label17->OnMouseDown = [this](QWidget* s, TMouseButton b, int sh, int x, int y) {
    Label17MouseDown(s, b, sh, x, y);
  };
  Label17->OnMouseEnter = [this](QWidget* s) { Label17MouseEnter(s); };
  Label17->OnMouseLeave = [this](QWidget* s) { Label17MouseLeave(s); };

  Image15 = new TImage(TabSheet1, "Image15");
  Image15->SetBounds(660, 12, 36, 24);
  Image15->SetStretch(true);
  SetCursor(Image15, crHandPoint);
  Image15->setToolTip("Português");
  LoadArtwork(Image15, ResourcePath("images/Flags/pt-br.png"));
  Image15->OnClick = [this](QWidget* s) { Image15Click(s); };
  Image16 = new TImage(TabSheet1, "Image16");
  Image16->SetBounds(704, 12, 36, 24);
  Image16->SetStretch(true);
  SetCursor(Image16, crHandPoint);
  Image16->setToolTip("English");
  LoadArtwork(Image16, ResourcePath("images/Flags/en.png"));
  Image16->OnClick = [this](QWidget* s) { Image16Click(s); };

  Button1 = new TButton(TabSheet1, "Button1", "Atualizar");
  Button1->SetBounds(660, 44, 80, 25);
  Button1->hide();
  Button1->OnClick = [this](QWidget* s) { Button1Click(s); };

  TotalCount = new TLabel(TabSheet1, "TotalCount");
  TotalCount->SetCaption("0");
  TotalCount->hide();

  StringGrid1 = new TStringGrid(TabSheet1, "StringGrid1");
  StringGrid1->hide();

  // Messages of the main window: hidden labels, so that the language files
  // carry them with the window's other texts.
  Label18 = MakeTextHolder(TabSheet1, "Label18", "Não foi possível abrir estes arquivos:");
  Label19 = MakeTextHolder(TabSheet1, "Label19",
                    "Nenhuma contagem foi feita ainda nas imagens abertas: identifique as "
                    "colônias antes de exportar.");
  Label20 = MakeTextHolder(TabSheet1, "Label20", "Imagem salva com sucesso!");
  Label21 = MakeTextHolder(TabSheet1, "Label21", "Escolha uma pasta");
  Label22 = MakeTextHolder(TabSheet1, "Label22", "Não foi possível carregar a imagem %1: %2");
  Label23 = MakeTextHolder(TabSheet1, "Label23", "%s já existe. Deseja substituí-lo?");
  // The file dialogs' filters, held where the language files reach them.
  Label24 = MakeTextHolder(TabSheet1, "Label24", "Arquivos de imagens|*.bmp;*.jpg;*.jpeg;*.png;*.tif");
  Label25 = MakeTextHolder(TabSheet1, "Label25", "Imagens Bitmap|*.bmp;");
  Label26 = MakeTextHolder(TabSheet1, "Label26", "Arquivos Excel|*.xls;*xlsx");
  Label27 = MakeTextHolder(TabSheet1, "Label27", "'%s' não é um valor inteiro válido");
  // The integer reader's message, which every window's boxes may raise, is
  // said in the interface's language.
  VclErrorText() = [this](const std::string& message) {
    static const std::string tail = "' is not a valid integer value";
    if (message.size() < tail.size() + 1 || message.front() != '\'' ||
        message.compare(message.size() - tail.size(), tail.size(), tail) != 0)
      return message;
    const std::string value = message.substr(1, message.size() - tail.size() - 1);
    return ReplaceAll(Label27->Caption(), "%s", value);
  };
}

void TForm1::BuildAnalyserPage() {
  TabSheet2 = new TTabSheet(PageControl1, "TabSheet2", "Analisador de  Imagens");
  auto* l = new QVBoxLayout(TabSheet2);
  l->setContentsMargins(0, 0, 0, 0);
  Container = new TScrollBox(TabSheet2, "Container");
  SetBackgroundColor(Container->viewport(), 0xFFFFFF);
  l->addWidget(Container);
  QWidget* surface = Container->Content();

  TargetImage = new TImage(surface, "TargetImage");
  ImageCover = new TShape(surface, "ImageCover");
  ImageCover->PenColor = 0x808080;
  ImageCover->BrushClear = true;
  ImageCover->hide();
  ProjIcon = new TImage(surface, "ProjIcon");
  ProjIcon->SetAutoSize(true);
  ProjIcon->SetBounds(0, 0, 27, 27);
  LoadArtwork(ProjIcon, ResourcePath("images/Icons/ProjIcon.png"));
  ProjIcon->hide();
  TempImage = new TImage(surface, "TempImage");
  TempImage->hide();
}

std::function<TImage*(QWidget*, const std::string&)> TForm1::MakeFramePiece =
    [](QWidget* parent, const std::string& name) { return new TImage(parent, name); };

void TForm1::LoadFramePictures() {
  try {
    for (size_t k = 0; k < FrameImages.size(); ++k) {
      TImage* piece =
          MakeFramePiece(Container->Content(), std::string("Frame") + FramePieceNames[k]);
      FrameImages[k] = piece;
      piece->SetAutoSize(true);
      piece->hide();
      // The frame is looked up from the current folder first, as the
      // original did; ResourcePath falls back to the program's folder so the
      // program starts from any folder.
      LoadArtwork(piece, ResourcePath(std::string("images/Components/") + FramePieceNames[k] +
                                      ".png"));
    }
  } catch (const std::bad_alloc&) {
    // Without its frame the window still works: the pictures go unframed.
    for (TImage*& piece : FrameImages) {
      delete piece;
      piece = nullptr;
    }
    TDialogs::Current().ShowMessage(this,
                                    "TFormEx Error - Couldn't allocate memory for Form's images");
  }
}

void TForm1::HideFrame() {
  for (TImage* piece : FrameImages)
    if (piece) piece->hide();
}

QSize TForm1::PageArea() const {
  // The pages of PageControl1 all share the area of its page stack.
  return TabSheet1->parentWidget() ? TabSheet1->parentWidget()->size() : TabSheet1->size();
}

void TForm1::SyncAnalyserPage() {
  // A page that is not the current one keeps its old size until it is
  // shown; the image area's size must be right at all times.
  TabSheet2->setGeometry(QRect(QPoint(0, 0), PageArea()));
  TabSheet2->layout()->setGeometry(TabSheet2->rect());
}

std::string TForm1::ResourcePath(const std::string& relative) const {
  std::error_code ec;
  if (std::filesystem::exists(relative, ec)) return relative;
  return ExeDir + relative;
}

// ---- Services -------------------------------------------------------------------------

void TForm1::ExchangeImage(Bitmap24& bmp, int kind) {
  switch (kind) {
    case 0:
      bmp = OriginalBitmap;
      break;
    case 1:
      bmp = WorkingBitmap;
      break;
    case 3:
      WorkingBitmap = bmp;
      TargetImage->AssignBitmap(WorkingBitmap);
      ShowImage(-2);
      break;
    default:
      break;
  }
}

void TForm1::LoadImageBitmap(Bitmap24& bmp, int index) {
  TPicture picture;
  MainEffects->LoadImageFile(picture, index);
  // A decoded bitmap is taken over rather than copied: the picture is
  // dropped here anyway.
  if (auto* g = dynamic_cast<TBitmapGraphic*>(picture.Graphic()); g && typeid(*g) == typeid(TBitmapGraphic)) {
    bmp = std::move(g->Bitmap());
    return;
  }
  TEffects::CopyImageToBitmap(picture, bmp);
}

void TForm1::ShowImage(int index) {
  if (index == -1 || index < -2 || index >= ListBox1->Count()) return;
  PageControl1->SetActivePageIndex(1);
  SyncAnalyserPage();
  if (index != -2) {
    TPicture picture;
    MainEffects->LoadImageFile(picture, index);
    ListBox1->SetItemIndex(index);
    TargetImage->AssignPicture(picture);
    shownIndex_ = index;
  }

  // The image area as it is before the picture moves (a picture shown at
  // natural size for a moment could bring up scroll bars).
  const int cw = Container->ClientWidth();
  const int ch = Container->ClientHeight();
  // Natural size first; the control then stretches the picture.
  const int w0 = TargetImage->Picture().Width();
  const int h0 = TargetImage->Picture().Height();
  TargetImage->SetAutoSize(false);
  TargetImage->SetStretch(true);
  TargetImage->SetProportional(false);
  if (w0 <= 0 || h0 <= 0) {
    HideFrame();
    TargetImage->hide();
    return;
  }
  TargetImage->show();

  int w = w0, h = h0;
  if (w < FitLimit) {
    w = FitSize;
    h = Trunc(double(w) / w0 * h0);
  }
  if (h > FitLimit) {
    h = FitSize;
    w = Trunc(double(h) / h0 * w0);
  }
  const int m = FitMargin;
  if (w + 2 * m > cw) {
    w = std::max(0, cw - 2 * m);
    h = Trunc(double(w) / w0 * h0);
  }
  if (h + 2 * m > ch) {
    h = std::max(0, ch - 2 * m);
    w = Trunc(double(h) / h0 * w0);
  }
  const int left = Trunc((cw - w) * 0.5);
  const int top = Trunc((ch - h) * 0.5);
  TargetImage->SetBounds(left, top, w, h);
  ImageCover->SetBounds(left - 2, top - 2, w + 4, h + 4);
  PlaceFrame();
  TargetImage->raise();
}

void TForm1::PlaceFrame() {
  HideFrame();
  if (!FrameImages[0]) return;
  const int L = TargetImage->Left(), T = TargetImage->Top();
  const int W = TargetImage->Width(), H = TargetImage->Height();
  auto& P = FrameImages;
  auto stretchTo = [](TImage* p, int w, int h) {
    p->SetAutoSize(false);
    p->SetStretch(true);
    p->resize(std::max(0, w), std::max(0, h));
  };
  // Corners keep their natural size; edges and centre stretch between them.
  P[0]->move(L - 31, T - 38);
  P[1]->move(L + W - P[1]->Width() + 35, T - 38);
  P[2]->move(L + P[0]->Width() - 31, T - 38);
  stretchTo(P[2], P[1]->Left() - P[0]->Width() - L + 31, P[2]->Height());
  P[3]->move(L - 31, T + H - P[3]->Height() + 44);
  P[4]->move(L + W - P[4]->Width() + 35, T + H - P[4]->Height() + 44);
  P[5]->move(L + P[3]->Width() - 31, T + H - P[5]->Height() + 44);
  stretchTo(P[5], P[4]->Left() - P[3]->Width() - L + 31, P[5]->Height());
  P[6]->move(L - 31, T + P[0]->Height() - 38);
  stretchTo(P[6], P[6]->Width(), P[3]->Top() - P[0]->Height() - T + 38);
  P[7]->move(L + W - P[7]->Width() + 35, T + P[1]->Height() - 38);
  stretchTo(P[7], P[7]->Width(), P[4]->Top() - P[1]->Height() - T + 38);
  P[8]->move(L + P[6]->Width() - 35, T + P[0]->Height() - 38);
  stretchTo(P[8], P[7]->Left() - P[6]->Width() - L + 35, P[4]->Top() - P[1]->Height() - T + 38);
  for (int k = 0; k <= 8; ++k) P[size_t(k)]->show();
}

void TForm1::RecordStep(const std::string& text, int kind) {
  switch (kind) {
    case 1:
      ProcessingSteps.push_back(text);
      break;
    case 2:
      SegmentationStep = text;
      break;
    case 3:
      IdentificationStep = text;
      break;
    case 4: {
      const int i = ListBox1->ItemIndex();
      if (i >= 0 && size_t(i) < ImageResults.size()) ImageResults[size_t(i)] = text;
      break;
    }
    default:
      break;
  }
  BuildStepTree();
}

void TForm1::BuildStepTree() {
  TTreeView* t = ComponentTree;
  t->ClearItems();
  QTreeWidgetItem* root = t->AddChild(nullptr, "Algorithm", 1);
  QTreeWidgetItem* processing = t->AddChild(root, "Processing", 2);
  QTreeWidgetItem* segmentation = t->AddChild(root, "Segmentation", 2);
  QTreeWidgetItem* identification = t->AddChild(root, "Identification", 2);
  QTreeWidgetItem* results = t->AddChild(root, "Results", 2);
  // A step too long for the tree reads in full in its tooltip.
  auto add = [t](QTreeWidgetItem* group, const std::string& text) {
    t->AddChild(group, text, 0)->setToolTip(0, QString::fromStdString(text));
  };
  for (const std::string& s : ProcessingSteps) add(processing, s);
  if (!SegmentationStep.empty()) add(segmentation, SegmentationStep);
  if (!IdentificationStep.empty()) add(identification, IdentificationStep);
  for (int i = 0; i < MainEffects->GetImageCount(); ++i) {
    const std::string result = size_t(i) < ImageResults.size() ? ImageResults[size_t(i)] : "";
    add(results, MainEffects->GetImageName(i) + ": " + result);
  }
  t->FullExpand();
}

void TForm1::ResizeImageFile(int index, int width, int height, bool keepRatio,
                             const std::string& path) {
  MainEffects->LoadImageFile(TempImage->Picture(), index);
  TempImage->PictureChanged();
  TEffects::CopyImageToBitmap(TempImage->Picture(), ScratchBitmap);
  TEffects::ResizeGraphic(ScratchBitmap, width, height, keepRatio);
  TEffects::SaveBitmap(ScratchBitmap, path);
}

std::string TForm1::ChooseFolder(const std::string& root) {
  std::string folder = root;
  if (!TDialogs::Current().ChooseFolder(this, Label21->Caption(), folder)) return "";
  return folder;
}

std::string TForm1::ChooseSaveFile(const std::string& filter) {
  std::string f = filter;
  const size_t a = f.find_first_not_of(' ');
  if (a == std::string::npos) f = "Todos os Arquivos (*.*)|*.*";
  std::string name;
  if (!TDialogs::Current().SaveFile(nullptr, "", f, "", name)) return "";
  return name;
}

bool TForm1::ApplyLanguage(const std::string& code, TForm* window, const std::string& skipList) {
  if (const auto& fn = WindowOpeners().ApplyLanguage) {
    const bool applied = fn(*this, code, window, skipList);
    // The program's name, which the desktop adds to every window's title and
    // message boxes show, is the main window's caption in the language.
    if (applied && window == this && !Caption().empty() &&
        QApplication::applicationDisplayName() != windowTitle()) {
      QApplication::setApplicationDisplayName(windowTitle());
      // The desktop joins the program's name to a title when the title is
      // set, so the caption the file gave (set under the old name) is set
      // again under the new one: the title is then in one language.
      const QString title = windowTitle();
      setWindowTitle(QString());
      setWindowTitle(title);
    }
    return applied;
  }
  return true;
}

void TForm1::WriteLanguageFile(const std::string& code, const std::string& skipList) {
  if (const auto& fn = WindowOpeners().WriteLanguageFile) fn(*this, code, skipList);
}

std::string TForm1::ImageItemText(int index) const {
  return MainEffects->GetImageName(index) + "|" + MainEffects->GetImageInfo(index);
}

// ---- Image list and file commands ----------------------------------------------------------

void TForm1::RefillImageList(std::vector<std::string> previousPaths) {
  // Each chosen file is read once here, so that the list never offers a
  // file that would fail later. Files that cannot be read are left out and
  // named together in one message; the others load.
  const std::vector<std::string> chosen = MainEffects->ImagePaths;
  std::vector<std::string> readable, failures;
  TPicture first;
  {
    TBusyCursor busy;
    for (int i = 0; i < int(chosen.size()); ++i) {
      try {
        TPicture picture;
        MainEffects->LoadImageFile(picture, i);
        if (readable.empty()) first = std::move(picture);
        readable.push_back(chosen[size_t(i)]);
      } catch (const std::exception& e) {
        // Loaders name the file themselves, or not.
        const std::string name = MainEffects->GetImageName(i);
        const std::string reason = e.what();
        failures.push_back(reason.rfind(name + ": ", 0) == 0 ? reason : name + ": " + reason);
      }
    }
  }
  if (!failures.empty()) {
    std::string text = Label18->Caption();
    for (const std::string& f : failures) text += "\r\n" + f;
    TDialogs::Current().ShowMessage(this, text);
  }
  if (readable.empty() && !chosen.empty()) {
    // Nothing could be read: the list, results and shown picture stay.
    MainEffects->ImagePaths = std::move(previousPaths);
    return;
  }
  MainEffects->ImagePaths = readable;
  std::vector<std::string> items;
  for (int i = 0; i < MainEffects->GetImageCount(); ++i) items.push_back(ImageItemText(i));

  TargetImage->AssignPicture(first);
  TEffects::CopyImageToBitmap(first, OriginalBitmap);
  TEffects::CopyImageToBitmap(first, WorkingBitmap);
  ListBox1->ClearItems();
  ImageResults.clear();
  for (const std::string& item : items) {
    ImageResults.emplace_back();
    ListBox1->AddItem(item);
  }
  // A count belongs to the images it was made on: a new set has none yet.
  TotalCount->SetCaption("0");
  CountedImage.clear();
  HasCount = false;
  shownIndex_ = -1;
  if (items.empty()) {
    HideFrame();
    TargetImage->hide();
  }
  ShowImage(0);
  BuildStepTree();
}

void TForm1::SelectAndShow(int index) {
  TPicture picture;
  MainEffects->LoadImageFile(picture, index);
  TargetImage->AssignPicture(picture);
  TEffects::CopyImageToBitmap(picture, OriginalBitmap);
  TEffects::CopyImageToBitmap(picture, WorkingBitmap);
  ListBox1->SetItemIndex(index);
  shownIndex_ = index;
  ShowImage(-2);
}

void TForm1::Label10Click(QWidget*) {
  std::vector<std::string> previous = MainEffects->ImagePaths;
  // A cancelled dialog changes nothing: list, results and the committed
  // image all stay.
  MainEffects->OpenFilter = Label24->Caption();
  if (!MainEffects->OpenImages()) return;
  RefillImageList(std::move(previous));
}

void TForm1::Label17MouseDown(QWidget*, TMouseButton, int, int, int) {
  std::vector<std::string> previous = MainEffects->ImagePaths;
  MainEffects->SetImageFiles(ExeDir + "sample.bmp");
  RefillImageList(std::move(previous));
}

void TForm1::Label17MouseEnter(QWidget*) {
  SetCursor(Label17, crHandPoint);
  SetFontColor(Label17, kLinkHoverColor);
}

void TForm1::Label17MouseLeave(QWidget*) { SetFontColor(Label17, kLinkColor); }

void TForm1::ListBox1Click(QWidget*) {
  int index = ListBox1->ItemIndex();
  if (index < 0 && ListBox1->Count() == 0) return;
  if (index < 0) {
    // Nothing selected: image 0 becomes the working image, but it is
    // neither selected nor fitted.
    TPicture picture;
    MainEffects->LoadImageFile(picture, 0);
    TargetImage->AssignPicture(picture);
    TEffects::CopyImageToBitmap(picture, OriginalBitmap);
    TEffects::CopyImageToBitmap(picture, WorkingBitmap);
    shownIndex_ = 0;
    return;
  }
  const int shown = shownIndex_;
  try {
    SelectAndShow(index);
  } catch (...) {
    // The image that failed to load is not selected: the list points at the
    // picture still shown.
    ListBox1->SetItemIndex(shown);
    throw;
  }
}

void TForm1::Label11Click(QWidget*) {
  int index = ListBox1->ItemIndex();
  if (index < 0 && ListBox1->Count() == 0) return;
  if (index < 0) index = 0;
  SelectAndShow(index);
  // The photograph is back as it was read: the steps recorded on the image
  // before no longer describe it, so the recipe starts over (the results
  // of the images stay).
  ProcessingSteps.clear();
  SegmentationStep.clear();
  IdentificationStep.clear();
  BuildStepTree();
}

void TForm1::Label3Click(QWidget*) {
  if (TargetImage->Picture().Empty()) return;
  std::string name;
  if (!TDialogs::Current().SaveFile(this, "", Label25->Caption(), "", name)) return;
  // ".bmp" is added to a name typed without it: replacing the file really
  // written is asked first.
  const std::string file = WithBmpExtension(name);
  if (!MayReplace(this, name, file, Label23->Caption(), Caption())) return;
  TEffects::SaveBitmap(TargetImage->Picture().ToBitmap(), file);
  TDialogs::Current().ShowMessage(this, Label20->Caption());
}

// ---- Toolbar: windows opened elsewhere ---------------------------------------------------

void TForm1::Label12Click(QWidget*) {
  if (const auto& open = WindowOpeners().Filter) open(*this);
}

void TForm1::Label13Click(QWidget*) {
  if (const auto& open = WindowOpeners().Identify) open(*this);
}

void TForm1::Label16Click(QWidget*) {
  if (const auto& open = WindowOpeners().Tools) open(*this);
}

void TForm1::Label1Click(QWidget*) {
  if (const auto& run = WindowOpeners().Replay) run(*this);
}

void TForm1::Label14Click(QWidget*) {
  if (const auto& open = WindowOpeners().Export) open(*this);
}

void TForm1::RecordCount(const std::string& text) {
  TotalCount->SetCaption(text);
  const int index = shownIndex_ >= 0 ? shownIndex_ : ListBox1->ItemIndex();
  CountedImage = index >= 0 && index < ListBox1->count() ? MainEffects->GetImageName(index) : "";
  HasCount = true;
}

void TForm1::Label2Click(QWidget*) { PageControl1->SetActivePageIndex(0); }

void TForm1::Label6Click(QWidget*) { close(); }

void TForm1::Label6MouseEnter(QWidget* sender) {
  SetCursor(sender, crHandPoint);
  SetFontColor(sender, kHoverColor);
}

void TForm1::Label6MouseLeave(QWidget* sender) { SetFontColor(sender, 0x000000); }

void TForm1::Image15Click(QWidget*) {
  // A language whose file is missing is not taken.
  if (ApplyLanguage("pt-br", this, "")) {
    CurrentLanguage = "pt-br";
    SetLibraryLanguage(CurrentLanguage);
  }
}

void TForm1::Image16Click(QWidget*) {
  if (ApplyLanguage("en", this, "")) {
    CurrentLanguage = "en";
    SetLibraryLanguage(CurrentLanguage);
  }
}

void TForm1::Button1Click(QWidget*) { WriteLanguageFile("pt-br", "TotalCount|"); }

void TForm1::FormResize(QWidget*) {
  SyncAnalyserPage();
  // The shown picture (with every committed change) is fitted again; the
  // file is not reloaded, so what is shown and saved stays the work done.
  if (ListBox1->ItemIndex() >= 0 && !TargetImage->Picture().Empty()) ShowImage(-2);
}

void TForm1::FormClose(QWidget*) {}

// ---- Owner-drawn image list -----------------------------------------------------------------

void TForm1::DrawImageItem(TListBox* list, QPainter& canvas, int index, const QRect& rect,
                           int state) {
  DrawIconListItem(list, canvas, index, rect, state, ProjIcon->Picture());
}
