/*
 * Configures the main window's working image in a five-page tool window: manual colony marking,
 * resizing and cropping, TIFF files, colour selection by HSV range, and blends by colour or by a
 * second image. Every page starts from ToolsBitmap, which is filled with ExchangeImage mode 1.
 * Each page previews on its own TImage inside a framed scroll box, and its accept button hands the
 * shown picture back with mode 3. The resize edits share KeepProportions and SyncingSizes.
 * ToolsEffects drives the crop marks on Image1, and MarkerHandler drives the count markers on
 * Image6. The constructor builds all pages before it fills pictures, frames, choosers and language
 * texts, because each of those steps uses the controls the builders create.
 */
#include "app/ui/Unit4.h"

#include <QButtonGroup>

#include <algorithm>
#include <cstdint>
#include <exception>

#include "app/ui/Languages.h"
#include "app/ui/UiParts.h"
#include "app/ui/Unit1.h"
#include "platform/widgets/Dialogs.h"
#include "platform/NumText.h"
#include "platform/Picture.h"

// Colour stops joined by '|'. The constructor compares this whole string with each ColorScales()
// entry's second member to choose the ComboBox3 item when the language file left none chosen.
std::string ColorScale = "#ABDDA4|#FFFFBF|#FDAE61|#D7191C";

// Optional hook, empty unless something assigns it. The constructor calls it once, after the pages
// are built and ComboBox1 is emptied, and skips it when unset.
std::function<void(TForm4&)> TForm4::SetUpTiffPage;

namespace {

// Each list entry equal to this text is a divider. BlendModeOfEntry gives -1 at every divider's
// index, so choosing one blends nothing.
constexpr const char* kSeparator = "--------------------";

// Only spaces and tabs are stripped, and only at the two ends. An all-blank string gives "", and "
// 640 " gives "640".
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// The name shown for image `index` of the main list: the file name without
// its extension. A name without a '.' is kept whole, so that no two images
// end up written to the same nameless file.
std::string ImageEntry(const std::string& item) {
  // The name is the part before the first '|', or the whole item when it has none. Only the last
  // '.' is cut, so "plate.a.bmp|..." gives "plate.a".
  const std::string name = item.substr(0, item.find('|'));
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The proportion lock's two pictures, drawn here: a padlock closed or open.
Bitmap24 LockPicture(bool locked) {
  // The picture is 20 by 22, the same size as the Image2 bounds it is shown in.
  Bitmap24 b(20, 22);
  b.Fill(0xF0F0F0);
  const uint32_t ink = 0x404040;
  // Shackle: an arch over the body; open, its right leg is lifted free.
  b.FillRect(5, 1, 15, 3, ink);
  b.FillRect(5, 1, 7, 11, ink);
  // Only the shackle's right leg differs between the two states: locked, it runs down into the
  // body; open, it ends above the body.
  if (locked) b.FillRect(13, 1, 15, 11, ink);
  else b.FillRect(13, 1, 15, 6, ink);
  // Body.
  b.FillRect(3, 10, 17, 21, 0x2080C0);
  b.FillRect(9, 13, 11, 18, 0xF0F0F0);
  return b;
}

// The colour under a point of a picture; 0 outside it.
uint32_t PictureColorAt(const TPicture& picture, int x, int y) {
  // A bitmap graphic is read directly. Any other graphic is converted to a bitmap on every call.
  if (const auto* g = dynamic_cast<const TBitmapGraphic*>(picture.Graphic()))
    return g->Bitmap().Pixel(x, y);
  return picture.ToBitmap().Pixel(x, y);
}

}  // namespace

// The list is built once, on first use. Its order must stay index for index with the table in
// BlendModeOfEntry, because ComboBox2's item index is looked up there.
const std::array<const char*, BlendEntryCount>& BlendEntryNames() {
  static const std::array<const char*, BlendEntryCount> names = {
      "Normal",      "Heat",          kSeparator,    "Darken",       "Multiply",
      "Color Burn",  "Linear Burn",   "Darker Color", kSeparator,    "Lighten",
      "Screen",      "Color Dodge",   "Linear Dodge", "Lighter Color", kSeparator,
      "Overlay",     "Soft Light",    "Hard Light",  "Vivid Light",  "Linear Light",
      "Pin Light",   "Hard Mix",      kSeparator,    "Difference",   "Exclusion",
      "Subtract",    "Divide",        kSeparator,    "Hue",          "Saturation",
      "Color",       "Luminosity",    kSeparator,    "Negation",     "Average",
      "Reflect",     "Glow",          "Phoenix"};
  return names;
}

int BlendModeOfEntry(int index) {
  // Each of the six -1 entries sits at the index of a kSeparator in BlendEntryNames, at indexes 2,
  // 8, 14, 22, 27 and 32.
  static const int modes[BlendEntryCount] = {0,  33, -1, 2,  3,  18, 20, 5,  -1, 1,
                                             9,  16, 17, 13, -1, 11, 12, 15, 22, 21,
                                             23, 24, -1, 6,  10, 7,  14, -1, 29, 30,
                                             31, 32, -1, 8,  4,  27, 25, 26};
  // An index out of range, including the -1 of an empty ComboBox2, gives -1. Both blend buttons
  // then skip the blend and show the copy unchanged.
  if (index < 0 || index >= BlendEntryCount) return -1;
  return modes[index];
}

// ---- Construction -------------------------------------------------------------------------

TForm4::TForm4(TForm1& owner) : TForm(&owner, "Form4"), main_(owner) {
  SetCaption("Configuração de imagens");
  setFixedSize(880, 560);

  // Numbers in this window are read and written with '.', whatever the
  // system's settings (the number helpers never use the process locale).
  ToolsEffects = std::make_unique<TEffects>(this);
  // In this window, mode 1 is used wherever the working image is fetched and mode 3 wherever a
  // result is handed back.
  main_.ExchangeImage(ToolsBitmap, 1);

  PageControl1 = new TPageControl(this, "PageControl1");
  PageControl1->SetBounds(0, 0, 880, 560);
  TabSheet1 = new TTabSheet(PageControl1, "TabSheet1", "Contagem manual");
  TabSheet2 = new TTabSheet(PageControl1, "TabSheet2", "Cortar área");
  TabSheet3 = new TTabSheet(PageControl1, "TabSheet3", "Arquivos TIF");
  TabSheet4 = new TTabSheet(PageControl1, "TabSheet4", "Seleção de por semelhança");
  TabSheet5 = new TTabSheet(PageControl1, "TabSheet5", "Misturas");

  // The builders must run before the text holders below and before the picture loop, which uses
  // Image1, Image4, Image5 and Image6.
  BuildCountPage();
  BuildCropPage();
  BuildSelectionPage();
  BuildBlendPage();
  BuildTiffPage();
  // The resize commands' messages, held where the language files reach them.
  Label43 = MakeTextHolder(TabSheet2, "Label43", "Nenhuma imagem selecionada.");
  Label44 = MakeTextHolder(TabSheet2, "Label44", "Informe uma largura e uma altura maiores que zero.");
  Label45 = MakeTextHolder(TabSheet2, "Label45", "Imagem redimensionada com sucesso.");
  Label46 = MakeTextHolder(TabSheet2, "Label46", "Imagens redimensionadas com sucesso.");
  Label47 = MakeTextHolder(TabSheet2, "Label47", "Não foi possível redimensionar %1 de %2 imagens:");
  Label52 = MakeTextHolder(TabSheet2, "Label52", "Arquivos .bmp|*.bmp;");

  // All four pictures start from the same working image at its natural size. The frames can only
  // be fitted after this, because FitFrame reads each image's size.
  for (TImage* image : {Image1, Image4, Image5, Image6}) {
    image->SetAutoSize(true);
    image->AssignBitmap(ToolsBitmap);
  }
  // The circular crop is attached at first, matching RadioButton3, which is checked next.
  ToolsEffects->AttachCrop(*Image1, 0);
  RadioButton3->SetChecked(true);
  FitFrame(Image1, Shape1, Shape2);
  FitFrame(Image4, Shape4, Shape5);
  FitFrame(Image5, Shape7, Shape6);
  FitFrame(Image6, Shape10, Shape9);

  // ComboBox1 is emptied before the hook runs and before the image names are added, so its items
  // are exactly the main list's entries in order. ResizeAll relies on that order.
  ComboBox1->ClearItems();
  if (SetUpTiffPage) SetUpTiffPage(*this);

  const std::vector<std::string> items = main_.ListBox1->Items();
  for (const std::string& item : items) {
    ComboBox1->AddItem(ImageEntry(item));
    ComboBox5->AddItem(ImageEntry(item));
  }
  // Both choosers take the main list's selection. With none (-1), ShowChosenSize rejects the index
  // and the size labels keep "0".
  const int selected = main_.ListBox1->ItemIndex();
  ComboBox1->SetItemIndex(selected);
  ComboBox5->SetItemIndex(selected);
  ShowChosenSize(ComboBox1->ItemIndex());

  // The handler is built only after ScrollBox4, Image6 and Label29 exist. The destructor resets it
  // first.
  MarkerHandler = std::make_unique<TCompHandle>(ScrollBox4, Image6, Label29);

  // Both image choosers keep the names just added.
  main_.ApplyLanguage(main_.GetLanguage(), this, "ComboBox1|ComboBox5|");
  // The shading button names the state in the window's language; a scale
  // list given anew by the file keeps the scale in use chosen.
  ShowShadowState();
  // This runs only when the language file left no scale chosen. If several scales equal
  // ColorScale, the last match stays chosen.
  if (ComboBox3->ItemIndex() < 0)
    for (size_t i = 0; i < ColorScales().size(); ++i)
      if (ColorScale == ColorScales()[i].second) ComboBox3->SetItemIndex(int(i));
  PageControl1->SetActivePageIndex(0);
  OnClose = [this](QWidget* s) { FormClose(s); };
}

TForm4::~TForm4() {
  // The markers and handles are children of the scroll box: they go first,
  // while it still exists.
  MarkerHandler.reset();
}

namespace {

// Mouse tracking on both the viewport and the content delivers move events with no button held, so
// moving over the box erases the crosshair.
TScrollBox* MakeScrollBox(QWidget* parent, const char* name) {
  auto* box = new TScrollBox(parent, name);
  box->SetBounds(8, 8, 500, 516);
  SetBackgroundColor(box->viewport(), 0xFFFFFF);
  box->viewport()->setMouseTracking(true);
  box->Content()->setMouseTracking(true);
  return box;
}

// The 12 by 12 size holds only until FitFrame sizes the shape around its image.
TShape* MakeFrameShape(TScrollBox* box, const char* name, uint32_t pen) {
  auto* s = new TShape(box->Content(), name);
  s->SetBounds(0, 0, 12, 12);
  s->PenColor = pen;
  s->BrushColor = 0xFFFFFF;
  return s;
}

TEdit* MakeEdit(QWidget* parent, const char* name, const char* text, int x, int y, int w) {
  auto* e = new TEdit(parent, name, text);
  e->SetBounds(x, y, w, 22);
  return e;
}

TButton* MakeButton(QWidget* parent, const char* name, const char* caption, int x, int y, int w) {
  auto* b = new TButton(parent, name, caption);
  b->SetBounds(x, y, w, 25);
  return b;
}

// The hand cursor marks the swatches that open a colour dialog. Cor is reset to an arrow because
// nothing handles a press on it.
TShape* MakeSwatch(QWidget* parent, const char* name, uint32_t color, int x, int y) {
  auto* s = new TShape(parent, name);
  s->SetBounds(x, y, 40, 22);
  s->PenColor = 0x000000;
  s->BrushColor = color;
  SetCursor(s, crHandPoint);
  return s;
}

}  // namespace

void TForm4::BuildCountPage() {
  QWidget* p = TabSheet1;
  ScrollBox4 = MakeScrollBox(p, "ScrollBox4");
  Shape10 = MakeFrameShape(ScrollBox4, "Shape10", 0xB4B4B4);
  Shape9 = MakeFrameShape(ScrollBox4, "Shape9", 0x808080);
  Image6 = new TImage(ScrollBox4->Content(), "Image6");

  // Every page's controls start at x = 524, just right of the 500-wide scroll box placed at x = 8.
  const int x = 524;
  Label26 = MakeLabel(p, "Label26", "- Clique sobre a colônia para marcá-la", x, 12);
  Label27 = MakeLabel(p, "Label27", "- Clique com o 'botão direito' do mouse para remover", x, 32);
  Label28 = MakeLabel(p, "Label28", "Colônias marcadas:", x, 64);
  Label29 = MakeLabel(p, "Label29", "0", x + 130, 64);
  Label29->resize(80, Label29->height());
  Label30 = MakeLabel(p, "Label30", "Raio Padrão", x, 104);
  Edit4 = MakeEdit(p, "Edit4", "16", x + 130, 100, 60);
  Label31 = MakeLabel(p, "Label31", "Cor Padrão", x, 136);
  // The swatch starts at the marker handler's default colour, so it shows the colour markers get
  // before any choice.
  Shape11 = MakeSwatch(p, "Shape11", TCompHandle::DefaultColor, x + 130, 132);
  Label32 = MakeLabel(p, "Label32", "Transparência (%)", x, 168);
  Edit5 = MakeEdit(p, "Edit5", "80", x + 130, 164, 60);

  Edit4->OnChange = [this](QWidget* s) { Edit4Change(s); };
  Edit5->OnChange = [this](QWidget* s) { Edit5Change(s); };
  Shape11->OnMouseDown = [this](QWidget* s, TMouseButton b, int sh, int x, int y) {
    Shape11MouseDown(s, b, sh, x, y);
  };
  // Both frame shapes of this page share one handler, and that handler refits the crop page's
  // frame.
  Shape10->OnMouseMove = [this](QWidget* s, int sh, int x, int y) { Shape1MouseMove(s, sh, x, y); };
  Shape9->OnMouseMove = Shape10->OnMouseMove;
  ScrollBox4->OnMouseMove = [this](QWidget* s, int sh, int x, int y) {
    ScrollBox1MouseMove(s, sh, x, y);
  };
}

void TForm4::BuildCropPage() {
  QWidget* p = TabSheet2;
  ScrollBox1 = MakeScrollBox(p, "ScrollBox1");
  Shape1 = MakeFrameShape(ScrollBox1, "Shape1", 0xB4B4B4);
  Shape2 = MakeFrameShape(ScrollBox1, "Shape2", 0x808080);
  Image1 = new TImage(ScrollBox1->Content(), "Image1");
  SetCursor(Image1, crCross);

  Painel = new TPanel(p, "Painel");
  Painel->SetBounds(516, 8, 352, 516);
  Label1 = MakeLabel(Painel, "Label1", "Selecione uma imagem", 8, 8);
  ComboBox1 = new TComboBox(Painel, "ComboBox1");
  ComboBox1->SetBounds(8, 26, 276, 24);
  ComboBox1->setPlaceholderText("Selecione uma imagem");
  Label2 = MakeLabel(Painel, "Label2", "Largura:", 8, 60);
  // IMGW and IMGH hold the chosen image's size as text. The proportional edits divide by them.
  IMGW = MakeLabel(Painel, "IMGW", "0", 70, 60);
  IMGW->resize(70, IMGW->height());
  Label3 = MakeLabel(Painel, "Label3", "Altura:", 150, 60);
  IMGH = MakeLabel(Painel, "IMGH", "0", 200, 60);
  IMGH->resize(70, IMGH->height());
  Label4 = MakeLabel(Painel, "Label4", "Nova largura", 8, 88);
  Edit1 = MakeEdit(Painel, "Edit1", "", 8, 106, 100);
  Label5 = MakeLabel(Painel, "Label5", "Nova altura", 150, 88);
  Edit2 = MakeEdit(Painel, "Edit2", "", 150, 106, 100);
  Image2 = new TImage(Painel, "Image2");
  Image2->SetBounds(118, 106, 20, 22);
  Image2->setToolTip("Redimencionar mantendo as proporções?");
  SetCursor(Image2, crHandPoint);
  // The lock picture is drawn for KeepProportions' current value.
  ShowLock();

  CheckBox1 = new TCheckBox(Painel, "CheckBox1", "Redimencionar todas as imagens abertas");
  CheckBox1->SetBounds(8, 140, 336, 20);
  RadioButton1 = new TRadioButton(Painel, "RadioButton1", "Manter a mesma largura para todas");
  RadioButton1->SetBounds(24, 162, 260, 20);
  RadioButton2 = new TRadioButton(Painel, "RadioButton2", "Manter a mesma altura para todas");
  RadioButton2->SetBounds(24, 182, 260, 20);
  RadioButton5 = new TRadioButton(Painel, "RadioButton5", "Manter o mesmo tamanho para todas");
  RadioButton5->SetBounds(24, 202, 260, 20);
  // The three rules stay disabled until CheckBox1 is checked, because they only matter when every
  // image is resized.
  for (TRadioButton* r : {RadioButton1, RadioButton2, RadioButton5}) r->setEnabled(false);
  CheckBox2 = new TCheckBox(Painel, "CheckBox2", "Reabrir imagem atual após a redimensionar");
  CheckBox2->SetBounds(8, 226, 336, 20);
  // When checked, a single-image resize also resizes and hands back the window's own copy.
  CheckBox2->SetChecked(true);
  Button1 = MakeButton(Painel, "Button1", "Redimensionar", 8, 252, 120);

  RadioButton3 = new TRadioButton(Painel, "RadioButton3", "Corte Circular");
  RadioButton3->SetBounds(8, 310, 200, 20);
  RadioButton4 = new TRadioButton(Painel, "RadioButton4", "Corte Retangular");
  RadioButton4->SetBounds(8, 330, 200, 20);
  Button3 = MakeButton(Painel, "Button3", "Aceitar Corte", 8, 358, 120);

  Image2->OnClick = [this](QWidget* s) { Image2Click(s); };
  ComboBox1->OnChange = [this](QWidget* s) { ComboBox1Change(s); };
  Edit1->OnChange = [this](QWidget* s) { Edit1Change(s); };
  Edit2->OnChange = [this](QWidget* s) { Edit2Change(s); };
  CheckBox1->OnClick = [this](QWidget* s) { CheckBox1Click(s); };
  Button1->OnClick = [this](QWidget* s) { Button1Click(s); };
  RadioButton3->OnClick = [this](QWidget* s) { RadioButton3Click(s); };
  RadioButton4->OnClick = [this](QWidget* s) { RadioButton4Click(s); };
  Button3->OnClick = [this](QWidget* s) { Button3Click(s); };
  // Moving over the side panel means the pointer has left the picture, so the crosshair is erased.
  Painel->OnMouseMove = [this](QWidget* s, int sh, int x, int y) { PainelMouseMove(s, sh, x, y); };
  ScrollBox1->OnMouseMove = [this](QWidget* s, int sh, int x, int y) {
    ScrollBox1MouseMove(s, sh, x, y);
  };
  Shape1->OnMouseMove = [this](QWidget* s, int sh, int x, int y) { Shape1MouseMove(s, sh, x, y); };
  Shape2->OnMouseMove = Shape1->OnMouseMove;
  Image1->OnClick = [this](QWidget* s) { Image1Click(s); };
}

void TForm4::BuildSelectionPage() {
  QWidget* p = TabSheet4;
  ScrollBox2 = MakeScrollBox(p, "ScrollBox2");
  Shape4 = MakeFrameShape(ScrollBox2, "Shape4", 0xB4B4B4);
  Shape5 = MakeFrameShape(ScrollBox2, "Shape5", 0x808080);
  Image4 = new TImage(ScrollBox2->Content(), "Image4");
  SetCursor(Image4, crCross);

  const int x = 524;
  Cor = MakeSwatch(p, "Cor", 0xFFFFFF, x, 12);
  Cor->setCursor(Qt::ArrowCursor);
  // Each row names a caption label and a value label through pointers to the members, so the loop
  // below creates both and stores them in their fields. The B row pairs Label20 with Label19, and
  // Image4MouseDown writes blue into Label19.
  struct Pair { TLabel** caption; const char* cname; const char* ctext; TLabel** value; const char* vname; int y; };
  const Pair pairs[] = {
      {&Label15, "Label15", "R:", &Label16, "Label16", 44},
      {&Label17, "Label17", "G:", &Label18, "Label18", 62},
      {&Label20, "Label20", "B:", &Label19, "Label19", 80},
      {&Label21, "Label21", "H:", &Label22, "Label22", 104},
      {&Label23, "Label23", "S:", &Label24, "Label24", 122},
      {&Label33, "Label33", "V:", &Label25, "Label25", 140},
  };
  for (const Pair& pr : pairs) {
    *pr.caption = MakeLabel(p, pr.cname, pr.ctext, x, pr.y);
    *pr.value = MakeLabel(p, pr.vname, "0", x + 24, pr.y);
    (*pr.value)->resize(200, (*pr.value)->height());
  }

  Label13 = MakeLabel(p, "Label13", "Tolerância", x, 170);
  TrackBar1 = new TTrackBar(p, "TrackBar1");
  TrackBar1->SetBounds(x, 188, 180, 28);
  TrackBar1->SetRange(0, 255);
  TrackBar1->SetPosition(10);
  // Edit3 and the bar mirror each other: TrackBar1Change writes the edit, and Edit3Change moves
  // the bar.
  Edit3 = MakeEdit(p, "Edit3", "10", x + 186, 190, 44);
  Label14 = MakeLabel(p, "Label14", "10", x + 236, 194);
  Label14->resize(40, Label14->height());

  Label6 = MakeLabel(p, "Label6", "Hue", x, 230);
  Edit6 = MakeEdit(p, "Edit6", "0", x + 80, 226, 60);
  Edit8 = MakeEdit(p, "Edit8", "359", x + 150, 226, 60);
  Label7 = MakeLabel(p, "Label7", "Saturation", x, 260);
  Edit7 = MakeEdit(p, "Edit7", "0.00", x + 80, 256, 60);
  Edit9 = MakeEdit(p, "Edit9", "1.00", x + 150, 256, 60);
  Label8 = MakeLabel(p, "Label8", "Lightness", x, 290);
  Edit10 = MakeEdit(p, "Edit10", "0.00", x + 80, 286, 60);
  Edit11 = MakeEdit(p, "Edit11", "1.00", x + 150, 286, 60);
  Button8 = MakeButton(p, "Button8", "Selecionar", x, 324, 100);
  Button11 = MakeButton(p, "Button11", "Aplicar", x + 110, 324, 100);

  Image4->OnMouseDown = [this](QWidget* s, TMouseButton b, int sh, int x, int y) {
    Image4MouseDown(s, b, sh, x, y);
  };
  TrackBar1->OnChange = [this](QWidget* s) { TrackBar1Change(s); };
  // All seven edits share one handler, but it reads only Edit3. A change in any of the other edits
  // only re-checks Edit3.
  for (TEdit* e : {Edit3, Edit6, Edit7, Edit8, Edit9, Edit10, Edit11})
    e->OnChange = [this](QWidget* s) { Edit3Change(s); };
  Button8->OnClick = [this](QWidget* s) { Button8Click(s); };
  Button11->OnClick = [this](QWidget* s) { Button11Click(s); };
  ScrollBox2->OnMouseMove = [this](QWidget* s, int sh, int x, int y) {
    ScrollBox1MouseMove(s, sh, x, y);
  };
  Shape4->OnMouseMove = [this](QWidget* s, int sh, int x, int y) { Shape1MouseMove(s, sh, x, y); };
  Shape5->OnMouseMove = Shape4->OnMouseMove;
}

void TForm4::BuildBlendPage() {
  QWidget* p = TabSheet5;
  ScrollBox3 = MakeScrollBox(p, "ScrollBox3");
  Shape7 = MakeFrameShape(ScrollBox3, "Shape7", 0xB4B4B4);
  Shape6 = MakeFrameShape(ScrollBox3, "Shape6", 0x808080);
  Image5 = new TImage(ScrollBox3->Content(), "Image5");

  const int x = 524;
  Label9 = MakeLabel(p, "Label9", "Mistura", x, 12);
  ComboBox2 = new TComboBox(p, "ComboBox2");
  ComboBox2->SetBounds(x, 30, 270, 24);
  ComboBox2->setPlaceholderText("Selecione uma opção");
  // The names are added in table order, so an item's index is the index BlendModeOfEntry expects.
  for (const char* name : BlendEntryNames()) ComboBox2->AddItem(name);
  // Nothing is chosen at first, so a blend button shows the copy unblended until a mode is picked.
  ComboBox2->SetItemIndex(-1);
  Label10 = MakeLabel(p, "Label10", "Cor", x, 66);
  Shape8 = MakeSwatch(p, "Shape8", 0xFFFFFF, x + 40, 62);
  Button9 = MakeButton(p, "Button9", "Aplicar mistura por cor", x, 94, 200);
  Label11 = MakeLabel(p, "Label11", "Imagem", x, 136);
  ComboBox5 = new TComboBox(p, "ComboBox5");
  ComboBox5->SetBounds(x, 154, 270, 24);
  ComboBox5->setPlaceholderText("Selecione uma imagem");
  Button10 = MakeButton(p, "Button10", "Aplicar mistura por imagem", x, 184, 200);
  Button12 = MakeButton(p, "Button12", "Aceitar mistura", x, 230, 200);

  // A press on the blend picture runs the selection page's handler, which reads Image4.
  Image5->OnMouseDown = [this](QWidget* s, TMouseButton b, int sh, int x, int y) {
    Image4MouseDown(s, b, sh, x, y);
  };
  Shape8->OnMouseDown = [this](QWidget* s, TMouseButton b, int sh, int x, int y) {
    Shape8MouseDown(s, b, sh, x, y);
  };
  Button9->OnClick = [this](QWidget* s) { Button9Click(s); };
  Button10->OnClick = [this](QWidget* s) { Button10Click(s); };
  Button12->OnClick = [this](QWidget* s) { Button12Click(s); };
  ScrollBox3->OnMouseMove = [this](QWidget* s, int sh, int x, int y) {
    ScrollBox1MouseMove(s, sh, x, y);
  };
  Shape7->OnMouseMove = [this](QWidget* s, int sh, int x, int y) { Shape1MouseMove(s, sh, x, y); };
  Shape6->OnMouseMove = Shape7->OnMouseMove;
}

// ---- Frames and pictures -------------------------------------------------------------------

void TForm4::FitFrame(TImage* image, TShape* outer, TShape* inner) {
  const int w = image->Width(), h = image->Height();
  outer->SetBounds(outer->Left(), outer->Top(), w + 12, h + 12);
  inner->SetBounds(outer->Left() + 5, outer->Top() + 5, w + 2, h + 2);
  image->move(inner->Left() + 1, inner->Top() + 1);
  // The outer frame goes behind and the image in front, so the shapes never cover the picture.
  outer->lower();
  image->raise();
}

void TForm4::ShowLock() { Image2->AssignBitmap(LockPicture(KeepProportions)); }

void TForm4::SetCropPicture(const Bitmap24& bmp) {
  // The crop state is reset before the picture changes, so no mark from the old picture is drawn
  // on the new one.
  if (ToolsEffects) ToolsEffects->ResetCrop();
  Image1->AssignBitmap(bmp);
  FitFrame(Image1, Shape1, Shape2);
}

// ---- Resize page ------------------------------------------------------------------------------

void TForm4::Image2Click(QWidget*) {
  // Only the flag and its picture change. The edits pick the flag up on their next change.
  KeepProportions = !KeepProportions;
  ShowLock();
}

void TForm4::ComboBox1Change(QWidget*) { ShowChosenSize(ComboBox1->ItemIndex()); }

void TForm4::ShowChosenSize(int index) {
  // The index must also be valid for the main list, because the size is read from the main list's
  // text and not from the chooser.
  if (index < 0 || index >= main_.ListBox1->Count()) return;
  std::string text = main_.ListBox1->Item(index);
  size_t at = text.find('|');
  // The size text is taken after the first '|' and then after the first ','. For example,
  // "a.bmp|24 bit, 640x480px" becomes " 640x480px", which gives w " 640" and h "480", shown
  // trimmed as 640 and 480.
  if (at != std::string::npos) text.erase(0, at + 1);
  at = text.find(',');
  if (at != std::string::npos) text.erase(0, at + 1);
  const size_t x = text.find('x');
  const std::string w = x == std::string::npos ? "" : text.substr(0, x);
  std::string h;
  if (x != std::string::npos) {
    const size_t px = text.find("px");
    // The height is read only when "px" follows the 'x'. Otherwise h stays empty, as w does when
    // there is no 'x'.
    if (px != std::string::npos && px > x) h = text.substr(x + 1, px - x - 1);
  }
  IMGW->SetCaption(Trim(w));
  IMGH->SetCaption(Trim(h));
  // The new-size edits start at the current size.
  Edit1->SetText(IMGW->Caption());
  Edit2->SetText(IMGH->Caption());
}

namespace {

// The other side of a proportional size; false when the image's size is
// not known (no image chosen, a file not found), so nothing is divided.
bool ProportionalSide(int32_t side, const std::string& num, const std::string& den, int64_t& out) {
  // A failed or non-positive parse leaves out unchanged. For example, side 320 with num "480" and
  // den "640" gives 320 * 480 / 640 = 240, truncated in 64 bits.
  int32_t n = 0, d = 0;
  if (!TryStrToInt(num, n) || !TryStrToInt(den, d) || n <= 0 || d <= 0) return false;
  out = int64_t(side) * n / d;
  return true;
}

// The flag is true only while a handler writes the other edit. That edit's handler then returns at
// once, which stops the two edits from rewriting each other. The destructor clears the flag on
// every exit.
struct SyncGuard {
  bool& flag;
  explicit SyncGuard(bool& f) : flag(f) { flag = true; }
  ~SyncGuard() { flag = false; }
};

}  // namespace

void TForm4::Edit1Change(QWidget*) {
  // With no lock or an empty box, the other side is left as typed.
  if (Edit1->Text().empty() || !KeepProportions || SyncingSizes) return;
  const int32_t w = StrToInt(Edit1->Text());
  int64_t h = 0;
  // The height is the width times IMGH over IMGW.
  if (!ProportionalSide(w, IMGH->Caption(), IMGW->Caption(), h)) return;
  SyncGuard guard(SyncingSizes);
  Edit2->SetText(IntToStr(h));
}

void TForm4::Edit2Change(QWidget*) {
  if (Edit2->Text().empty() || !KeepProportions || SyncingSizes) return;
  const int32_t h = StrToInt(Edit2->Text());
  int64_t w = 0;
  // The width is the height times IMGW over IMGH.
  if (!ProportionalSide(h, IMGW->Caption(), IMGH->Caption(), w)) return;
  SyncGuard guard(SyncingSizes);
  Edit1->SetText(IntToStr(w));
}

void TForm4::CheckBox1Click(QWidget*) {
  const bool on = CheckBox1->Checked();
  for (TRadioButton* r : {RadioButton1, RadioButton2, RadioButton5}) r->setEnabled(on);
}

void TForm4::Button1Click(QWidget*) {
  TDialogs& dialogs = TDialogs::Current();
  const int index = ComboBox1->ItemIndex();
  // A resize needs a chosen image, even when every image is resized.
  if (index < 0) {
    dialogs.ShowMessage(this, Label43->Caption());
    return;
  }
  const int32_t w = StrToInt(Edit1->Text());
  const int32_t h = StrToInt(Edit2->Text());
  if (CheckBox1->Checked()) {
    ResizeAll(w, h);
    return;
  }

  // With the lock the larger given side counts; without it both do.
  const bool usable = KeepProportions ? std::max(w, h) > 0 : (w > 0 && h > 0);
  if (!usable) {
    dialogs.ShowMessage(this, Label44->Caption());
    return;
  }
  // An empty name means the save dialog was cancelled.
  const std::string name = main_.ChooseSaveFile(Label52->Caption());
  if (name.empty()) return;
  const std::string file = WithBmpExtension(name);
  // When the user declines to replace an existing file, nothing is resized.
  if (!MayReplace(this, name, file, Label42->Caption(), Caption())) return;
  main_.ResizeImageFile(index, w, h, KeepProportions, file);
  // The size is read from the main window's scratch bitmap right after the resize, before anything
  // else can change it.
  const int madeW = main_.ScratchBitmap.Width(), madeH = main_.ScratchBitmap.Height();
  if (CheckBox2->Checked()) {
    // The window's copy is resized with the same arguments as the file, then handed back and shown
    // for cropping.
    TEffects::ResizeGraphic(ToolsBitmap, w, h, KeepProportions);
    main_.ExchangeImage(ToolsBitmap, 3);
    SetCropPicture(ToolsBitmap);
  }
  // The size labels show the size just made.
  IMGW->SetCaption(IntToStr(madeW));
  // The size labels now hold the new size, so later proportional edits use it as their base.
  IMGH->SetCaption(IntToStr(madeH));
  dialogs.ShowMessage(this, Label45->Caption());
}

void TForm4::ResizeAll(int w, int h) {
  TDialogs& dialogs = TDialogs::Current();
  // The width and height rules give the other side from each image's own
  // proportion whatever the lock says: without it they would make images
  // with a side of 0.
  int rule = 0;  // 0 the same size for all, 1 the same width, 2 the same height
  // When neither width nor height is chosen, every image gets the same size, without proportion.
  if (RadioButton1->Checked()) rule = 1;
  else if (RadioButton2->Checked()) rule = 2;
  // Each rule checks only the sides it uses. For example, "same width" with w = 800 and h = 0
  // passes.
  const bool usable = rule == 1 ? w > 0 : rule == 2 ? h > 0 : (w > 0 && h > 0);
  if (!usable) {
    dialogs.ShowMessage(this, Label44->Caption());
    return;
  }
  const std::string folder = main_.ChooseFolder("");
  // An empty folder means the folder dialog was cancelled.
  if (folder.empty()) return;

  std::vector<std::string> failures;
  // The chooser's names are the main list's entries without extensions. Entry i is file i in the
  // main list, so each image is saved as <folder>/<name>.bmp.
  const std::vector<std::string> entries = ComboBox1->Items();
  // The busy cursor lasts until the function returns, after the loop.
  TBusyCursor busy;
  for (int i = 0; i < int(entries.size()); ++i) {
    const std::string path = folder + "/" + entries[size_t(i)] + ".bmp";
    // A failed image is recorded with its message, and the loop goes on with the next one.
    try {
      switch (rule) {
        case 1: main_.ResizeImageFile(i, w, 0, true, path); break;
        case 2: main_.ResizeImageFile(i, 0, h, true, path); break;
        default: main_.ResizeImageFile(i, w, h, false, path); break;
      }
    } catch (const std::exception& e) {
      failures.push_back(path + ": " + e.what());
    }
  }
  if (failures.empty()) {
    dialogs.ShowMessage(this, Label46->Caption());
    return;
  }
  // %1 is the number of failures and %2 the number of images. For example, 2 failures out of 5
  // give "...2 de 5...".
  std::string text = ReplaceAll(
      ReplaceAll(Label47->Caption(), "%1", IntToStr(int64_t(failures.size()))), "%2",
      IntToStr(int64_t(entries.size())));
  // Each failed path and its message goes on its own line after the heading.
  for (const std::string& f : failures) text += "\r\n" + f;
  dialogs.ShowMessage(this, text);
}

// ---- Crop page --------------------------------------------------------------------------------

void TForm4::RadioButton3Click(QWidget*) {
  // Crop kind 0 goes with the "Corte Circular" button.
  if (ToolsEffects) ToolsEffects->AttachCrop(*Image1, 0);
}
void TForm4::RadioButton4Click(QWidget*) {
  // Crop kind 1 goes with the "Corte Retangular" button.
  if (ToolsEffects) ToolsEffects->AttachCrop(*Image1, 1);
}

void TForm4::Button3Click(QWidget*) {
  // The picture is taken without the crosshair or a chosen corner's mark.
  if (ToolsEffects) ToolsEffects->ResetCrop();
  // The accepted image is whatever Image1 shows now, crop included.
  ToolsBitmap = Image1->Picture().ToBitmap();
  main_.ExchangeImage(ToolsBitmap, 3);
}

void TForm4::PainelMouseMove(QWidget*, int, int, int) {
  // A move outside the picture erases the crosshair, so no stale mark stays drawn.
  if (ToolsEffects) ToolsEffects->EraseCrosshair();
}
void TForm4::ScrollBox1MouseMove(QWidget*, int, int, int) {
  if (ToolsEffects) ToolsEffects->EraseCrosshair();
}
// Refitting on a move keeps the frame matching Image1's current size.
void TForm4::Shape1MouseMove(QWidget*, int, int, int) { FitFrame(Image1, Shape1, Shape2); }
// A click may change the picture's size, so the frame is refitted.
void TForm4::Image1Click(QWidget*) { FitFrame(Image1, Shape1, Shape2); }

// ---- Selection page ---------------------------------------------------------------------------

void TForm4::Image4MouseDown(QWidget*, TMouseButton, int, int x, int y) {
  // The colour comes from the selection picture, also for a press on the
  // blend picture.
  const uint32_t color = PictureColorAt(Image4->Picture(), x, y);
  Cor->BrushColor = color;
  Cor->update();
  // The colour holds red in the low byte, then green, then blue. For example, 0x3366CC shows R
  // 204, G 102, B 51.
  Label16->SetCaption(IntToStr(color & 0xFF));
  Label18->SetCaption(IntToStr(color >> 8 & 0xFF));
  Label19->SetCaption(IntToStr(color >> 16 & 0xFF));
  TColorHSV hsv;
  TEffects::RGBToHSV(color, hsv);
  Label22->SetCaption(FloatToStr(hsv.H));
  Label24->SetCaption(FloatToStr(hsv.S));
  Label25->SetCaption(FloatToStr(hsv.V));
}

void TForm4::TrackBar1Change(QWidget*) {
  // The bar writes both the edit and the value label, so they always show its position.
  const std::string text = IntToStr(TrackBar1->Position());
  Edit3->SetText(text);
  Label14->SetCaption(text);
}

void TForm4::Edit3Change(QWidget*) {
  int32_t v = 0;
  // Empty, non-integer or out-of-range text is ignored, so partial typing never moves the bar. The
  // 0..255 range is the bar's range.
  if (Edit3->Text().empty() || !TryStrToInt(Edit3->Text(), v) || v < 0 || v > 255) return;
  TrackBar1->SetPosition(v);
}

// Every range is inclusive, and pixels outside any range turn black.
void TForm4::SelectByHSV(Bitmap24& bmp, double h1, double h2, double s1, double s2, double v1,
                         double v2) {
  for (int y = 0; y < bmp.Height(); ++y) {
    uint8_t* px = bmp.ScanLine(y);
    for (int x = 0; x < bmp.Width(); ++x, px += 3) {
      TColorHSV hsv;
      // Each row's bytes run blue, green, red, so they are reordered before being converted to
      // HSV.
      TEffects::RGBToHSV(Bitmap24::RGB(px[2], px[1], px[0]), hsv);
      const bool inside = hsv.H >= h1 && hsv.H <= h2 && hsv.S >= s1 && hsv.S <= s2 &&
                          hsv.V >= v1 && hsv.V <= v2;
      if (!inside) px[0] = px[1] = px[2] = 0;
    }
  }
}

void TForm4::Button8Click(QWidget*) {
  // Each selection starts from a fresh working image, so selections never build on each other.
  main_.ExchangeImage(ToolsBitmap, 1);
  for (TEdit* e : {Edit7, Edit9, Edit10, Edit11}) {
    std::string t = e->Text();
    // Decimal commas become dots, because the number readers here expect '.'. The edit is
    // rewritten only when its text changed.
    std::replace(t.begin(), t.end(), ',', '.');
    if (t != e->Text()) e->SetText(t);
  }
  // Hue bounds are read as integers, the other bounds as decimals.
  const double h1 = StrToInt(Edit6->Text()), h2 = StrToInt(Edit8->Text());
  const double s1 = StrToFloat(Edit7->Text()), s2 = StrToFloat(Edit9->Text());
  const double v1 = StrToFloat(Edit10->Text()), v2 = StrToFloat(Edit11->Text());
  SelectByHSV(ToolsBitmap, h1, h2, s1, s2, v1, v2);
  // ToolsBitmap itself now holds the selection, and Button11 later hands back what Image4 shows.
  Image4->AssignBitmap(ToolsBitmap);
  FitFrame(Image4, Shape4, Shape5);
}

void TForm4::Button11Click(QWidget*) {
  if (ToolsEffects) ToolsEffects->EraseCrosshair();
  // The committed picture is Image4's, read after the crosshair is erased.
  ToolsBitmap = Image4->Picture().ToBitmap();
  main_.ExchangeImage(ToolsBitmap, 3);
}

// ---- Blend page -------------------------------------------------------------------------------

void TForm4::Shape8MouseDown(QWidget*, TMouseButton, int, int, int) {
  uint32_t color = Shape8->BrushColor;
  // A cancelled dialog keeps the old colour.
  if (!TDialogs::Current().ChooseColor(this, color)) return;
  Shape8->BrushColor = color & 0xFFFFFF;
  Shape8->update();
}

void TForm4::Button9Click(QWidget*) {
  // The blend works on a copy, so ToolsBitmap changes only when Button12 accepts the result.
  Bitmap24 work = ToolsBitmap;
  // The colour covers the whole work bitmap, whatever size the blend
  // picture had before.
  Bitmap24 colour(work.Width(), work.Height());
  colour.Fill(Shape8->BrushColor);
  const int mode = BlendModeOfEntry(ComboBox2->ItemIndex());
  // The colour bitmap is blended into the copy in place, with the chosen mode.
  if (mode >= 0) TEffects::BlendBitmaps(work, work, colour, uint8_t(mode));
  Image5->AssignBitmap(work);
  FitFrame(Image5, Shape7, Shape6);
}

void TForm4::Button10Click(QWidget*) {
  const int other = ComboBox5->ItemIndex();
  // With no second image chosen, nothing is done.
  if (other < 0) return;
  Bitmap24 work = ToolsBitmap;
  Bitmap24 second;
  // The second picture is image number `other` of the main list.
  main_.LoadImageBitmap(second, other);
  // An image of another size blends where the two overlap; the rest of
  // the work bitmap stays as it is.
  const int mode = BlendModeOfEntry(ComboBox2->ItemIndex());
  if (mode >= 0) TEffects::BlendBitmaps(work, work, second, uint8_t(mode));
  Image5->AssignBitmap(work);
  FitFrame(Image5, Shape7, Shape6);
}

void TForm4::Button12Click(QWidget*) {
  // Whatever Image5 shows is accepted, including an unblended copy.
  ToolsBitmap = Image5->Picture().ToBitmap();
  main_.ExchangeImage(ToolsBitmap, 3);
}

// ---- Manual count settings ----------------------------------------------------------------

void TForm4::Edit4Change(QWidget*) {
  int32_t r = 0;
  // Empty or non-integer text leaves the marker radius unchanged.
  if (!Edit4->Text().empty() && TryStrToInt(Edit4->Text(), r)) MarkerHandler->SetRadius(r);
}

void TForm4::Shape11MouseDown(QWidget*, TMouseButton, int, int, int) {
  uint32_t color = Shape11->BrushColor;
  if (!TDialogs::Current().ChooseColor(this, color)) return;
  Shape11->BrushColor = color & 0xFFFFFF;
  Shape11->update();
  // The marker colour uses the same 24 bits shown on the swatch.
  MarkerHandler->MarkerColor = color & 0xFFFFFF;
}

void TForm4::Edit5Change(QWidget*) {
  int32_t p = 0;
  // Transparency is given in percent, 80 at first. Text that does not parse is ignored.
  if (!Edit5->Text().empty() && TryStrToInt(Edit5->Text(), p)) MarkerHandler->SetTransparency(p);
}

// ---- Closing ------------------------------------------------------------------------------

void TForm4::FormClose(QWidget*) {
  // The crop picture's handlers call into the tool: they go with it.
  Image1->OnMouseDown = nullptr;
  Image1->OnMouseMove = nullptr;
  ToolsEffects.reset();
  // The working copy's memory is released at close, not when the window is destroyed.
  ToolsBitmap = Bitmap24();
}

// ---- Registration ---------------------------------------------------------------------------

void RegisterUnit4() {
  // The window is created on the stack, and ShowModal returns only after it closes.
  WindowOpeners().Tools = [](TForm1& main) {
    // The window lives for one modal run and is freed when it closes.
    TForm4 window(main);
    window.ShowModal();
  };
  // Registered under 4, the factory builds a fresh TForm4 on request. It returns nullptr when
  // there is no main window to attach it to.
  RegisterLanguageWindow(4, []() -> std::unique_ptr<TForm> {
    if (!Form1) return nullptr;
    return std::make_unique<TForm4>(*Form1);
  });
}
