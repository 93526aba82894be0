// The tools window's TIFF page: one elevation grid in the map viewer,
// coloured by altitude zones taken from a colour scale, with its hill
// shading switched on and off and the view exported as a bitmap.
#include "app/ui/Unit4.h"

#include <QWheelEvent>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>
#include <memory>

#include "app/ui/UiParts.h"
#include "app/ui/Unit1.h"
#include "platform/NumText.h"
#include "platform/widgets/Dialogs.h"

namespace {

// Zones written at most for one grid: a grid of whole numbers spanning more
// values than this is coloured by zones of equal width, as values between
// whole numbers are.
constexpr int64_t kMaxZones = 65536;

std::string TrimSpaces(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hexadecimal digits of `text` at `at`; 0 when either is missing or
// not a digit.
uint32_t HexPair(const std::string& text, size_t at) {
  if (at + 1 >= text.size()) return 0;
  const int hi = HexDigit(text[at]), lo = HexDigit(text[at + 1]);
  if (hi < 0 || lo < 0) return 0;
  return uint32_t(hi * 16 + lo);
}

TButton* TiffButton(QWidget* parent, const char* name, const char* caption, int x, int y, int w) {
  auto* b = new TButton(parent, name, caption);
  b->SetBounds(x, y, w, 25);
  return b;
}

}  // namespace

const std::array<std::pair<const char*, const char*>, 12>& TForm4::ColorScales() {
  static const std::array<std::pair<const char*, const char*>, 12> scales = {{
      {"Riqueza", "#ABDDA4|#FFFFBF|#FDAE61|#D7191C"},
      {"Bioma", "#579D6B|#E6B386|#FFE766|#FCF7DA|#C06303|#F78B5C|#D1EBE8|#11AA5A|#76ABCB"},
      {"Solo",
       "#B59B7F|#F58E33|#F0BA69|#C46F45|#F7DAC6|#F2A880|#B37A30|#BD8E55|#EBAA42|#DB6C30|#FA915C|"
       "#DEBE8C|#BD8364|#DB833B|#F7A654|#CF9A4C|#D1B5A3"},
      {"Básico", "#709959|#D8DE92|#F2DC91|#DEAF83|#D19B97|#FFF2FF"},
      {"Importância", "#F3776D|#F9C960|#FAEC7D|#C0CAE1|#DDDEDE"},
      {"Terra",
       "#F7D557|#BDB195|#F2DF94|#B5943A|#B3A864|#BAA929|#F5EDC4|#F0EA43|#F7ED7E|#C4C38D|#B8B04B|"
       "#E0BD69|#E0B03F|#E8C435|#F0E960|#DBD35E|#D1C982"},
      {"Floresta",
       "#CFF757|#B0B58B|#92B85A|#EAFAAA|#E3F77E|#808D2A|#B6C447|#A2EB36|#E9F0C0|#B8CF84|#C2D62D|"
       "#A7DB53|#CFFA34|#BDD16B|#A2C230|#CAD99C|#C4E667"},
      {"Creme",
       "#E0B287|#9C614E|#A1954A|#E3CC71|#9E7F54|#DB896B|#C2B074|#B89254|#D6B167|#CF9569|#CC8F7A|"
       "#A17960|#B87654|#E3A96F|#DECD81|#A39660|#A1714D"},
      {"Elevação", "#00BFBF|#00FF00|#FFFF00|#FF7F00|#BF7F3F|#141414"},
      {"Haxby",
       "#2539AF|#287FFB|#32BEFF|#6AEBFF|#8AECAE|#CDFFA2|#F0EC79|#FFBD57|#FFA144|#FFBA85|#FFFFFF"},
      {"Altura",
       "#0000FF|#00D4FF|#66FFFF|#66FF99|#33FF00|#DFF602|#FFFF00|#FFCC00|#FF7F00|#FF3300|#FF0000"},
      {"Oceano", "#DEEFFF|#CEE7F7|#C6DEF7|#B5D6EF|#A5CAE7"},
  }};
  return scales;
}

// ---- Construction -------------------------------------------------------------------------

void TForm4::BuildTiffPage() {
  QWidget* p = TabSheet3;
  TiffView = std::make_unique<TTiffView>(p);
  GIS = TiffView->Window();
  TiffView->Widget()->setGeometry(8, 8, 640, 480);

  const int x = 660;
  Button2 = TiffButton(p, "Button2", "Abrir", x, 8, 200);
  Button4 = TiffButton(p, "Button4", "Remover sombra", x, 40, 200);
  Button6 = TiffButton(p, "Button6", "Colorir", x, 72, 200);
  Button5 = TiffButton(p, "Button5", "Categorizar", x, 104, 200);
  Label12 = MakeLabel(p, "Label12", "Escala de cores", x, 140);
  ComboBox3 = new TComboBox(p, "ComboBox3");
  ComboBox3->SetBounds(x, 158, 200, 24);
  for (const auto& [name, colours] : ColorScales()) ComboBox3->AddItem(name);
  Image3 = new TImage(p, "Image3");
  Image3->SetBounds(x, 188, 200, 20);
  Button7 = TiffButton(p, "Button7", "Exportar", x, 220, 200);
  auto hidden = [p](const char* name, const char* text) { return MakeTextHolder(p, name, text); };
  Label34 = hidden("Label34", "Remover sombra");
  Label35 = hidden("Label35", "Ativar sombra");
  Label36 = hidden("Label36", "Nenhuma grade aberta: abra um arquivo TIF primeiro.");
  Label37 = hidden("Label37", "Categorização");
  Label38 = hidden("Label38", "Informe a quantidade de categorias");
  Label39 = hidden("Label39", "A quantidade de categorias deve ser 1 ou mais.");
  Label40 = hidden("Label40", "O arquivo não está em um formato que o visualizador lê: %s");
  Label41 = hidden("Label41", "A grade não tem valores válidos para colorir.");
  Label42 = hidden("Label42", "%s já existe. Deseja substituí-lo?");
  Label48 = hidden("Label48", "File can't be opened");
  Label49 = hidden("Label49", "Formato TIFF não suportado");
  Label50 = hidden("Label50", "Arquivos Tif (*.tif;*.tiff)|*.tif;*.tiff;*.TIF;*.TIFF");
  Label51 = hidden("Label51", "Arquivos Bitmap (.bmp)|*.bmp");
  Label53 = hidden("Label53", "A imagem aberta é uma foto: não tem valores para colorir.");

  Button2->OnClick = [this](QWidget* s) { Button2Click(s); };
  Button4->OnClick = [this](QWidget* s) { Button4Click(s); };
  Button6->OnClick = [this](QWidget* s) { Button6Click(s); };
  Button5->OnClick = [this](QWidget* s) { Button5Click(s); };
  ComboBox3->OnChange = [this](QWidget* s) { ComboBox3Change(s); };
  Button7->OnClick = [this](QWidget* s) { Button7Click(s); };
  TiffView->OnWheelDown = [this] { WheelDown(TiffView->Widget()); };
  TiffView->OnWheelUp = [this] { WheelUp(TiffView->Widget()); };
  TiffView->OnShown = [this] {
    if (!FitWhenShown) return;
    FitWhenShown = false;
    TiffView->FitToLayer();
  };
  // Errors of the viewer during painting or gestures are shown, not lost.
  TiffView->OnError = [this](const std::string& message) {
    TDialogs::Current().ShowException(this, message);
  };

  // The grid left open when the window was last closed comes back, coloured
  // and shaded as it was, once the window is shown (the view is fitted to
  // the grid at its shown size).
  const TTiffPageState kept = main_.TiffPage;
  ComboBox3->SetItemIndex(kept.Path.empty() ? 8 : kept.ScaleIndex);
  ComboBox3Change(ComboBox3);
  if (!kept.Path.empty()) {
    ShadowWanted = kept.Shadow;
    ShowShadowState();
    auto previous = OnShow;
    OnShow = [this, kept, previous, restored = false](QWidget* sender) mutable {
      if (previous) previous(sender);
      if (restored) return;
      restored = true;
      // The language files re-label the chooser after the page is built:
      // the kept scale is chosen again here, so the name shown is the
      // scale in use.
      ComboBox3->SetItemIndex(kept.ScaleIndex);
      ComboBox3Change(ComboBox3);
      std::error_code ec;
      if (!std::filesystem::is_regular_file(std::filesystem::u8path(kept.Path), ec)) {
        // The file went away while the window was closed: nothing to show.
        main_.TiffPage.Path.clear();
        return;
      }
      try {
        if (TiffView->Open(kept.Path)) {
          ShowOpenedGrid(kept.Path, kept.Colored, kept.Categories);
          // The window opens on another page: the view takes its size only
          // when its page is shown, and is fitted again then.
          FitWhenShown = !TiffView->Widget()->isVisible();
        }
      } catch (const std::exception& e) {
        TiffView->Close();
        main_.TiffPage.Path.clear();
        TDialogs::Current().ShowMessage(this, Label48->Caption() + "\n\r" + e.what());
      }
    };
  }
}

std::string TForm4::DialogFolder() const { return main_.TiffPage.Folder; }

void TForm4::KeepFolder(const std::string& file) {
  const std::filesystem::path p(file);
  if (p.has_parent_path()) main_.TiffPage.Folder = p.parent_path().string();
}

// ---- Wheel ------------------------------------------------------------------------------

void TForm4::wheelEvent(QWheelEvent* e) {
  const int d = e->angleDelta().y();
  if (d < 0) VclInvoke(this, [&] { WheelDown(this); });
  else if (d > 0) VclInvoke(this, [&] { WheelUp(this); });
  e->accept();
}

void TForm4::WheelDown(QWidget*) {
  if (TiffView->IsEmpty()) return;
  TiffView->SetZoom(TiffView->Zoom() * 0.8);
}

void TForm4::WheelUp(QWidget*) {
  if (TiffView->IsEmpty()) return;
  TiffView->SetZoom(TiffView->Zoom() * 1.25);
}

// ---- Opening ----------------------------------------------------------------------------

void TForm4::Button2Click(QWidget*) {
  // The dialog starts in the folder of the last file chosen here.
  std::vector<std::string> files;
  if (!DialogFolder().empty()) files.push_back(DialogFolder());
  if (!TDialogs::Current().OpenFiles(this, "", Label50->Caption(), false, files) || files.empty())
    return;
  KeepFolder(files.front());
  OpenTiff(files.front());
}

void TForm4::OpenTiff(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::u8path(path), ec)) {
    TDialogs::Current().ShowMessage(this, "Error: File not found: " + path);
    return;
  }
  // A file that cannot be opened leaves the grid that was open, and the
  // tab with it, as they were: the view keeps its layer when the file's
  // header is refused, and the grid that was open is opened again when the
  // new one fails later (its values cannot be read).
  const TTiffPageState before = main_.TiffPage;
  const bool hadGrid = TiffView->LayerCount() > 0;
  bool replaced = false;
  std::string failure;
  try {
    if (TiffView->Open(path)) {
      replaced = true;
      ShowOpenedGrid(path, false, 0);
    } else {
      // No format reads this file: said as for a broken one.
      failure = ReplaceAll(Label40->Caption(), "%s", path);
    }
  } catch (const TTiffUnsupported& e) {
    // Said in the interface's language, with the reason the engine gives.
    failure = Label49->Caption();
    if (!e.reason.empty()) failure += ": " + e.reason;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    TDialogs::Current().ShowMessage(this, Label48->Caption() + "\n\r" + failure);
    if (replaced || TiffView->Swapped()) {
      main_.TiffPage = before;
      try {
        TiffView->Close();
        if (hadGrid && !before.Path.empty() && TiffView->Open(before.Path))
          ShowOpenedGrid(before.Path, before.Colored, before.Categories);
      } catch (const std::exception&) {
        TiffView->Close();
        main_.TiffPage.Path.clear();
      }
    }
  }
  TiffView->Widget()->update();
}

void TForm4::ShowOpenedGrid(const std::string& path, bool colored, int categories) {
  main_.TiffPage.Path = path;
  main_.TiffPage.Colored = false;
  // Drawn as the shading button says, coloured along the chosen scale (in
  // the categories kept, when it was coloured so before): without zones the
  // engine draws every value in one grey, and the grid would show as a
  // flat square.
  double lo = 0, hi = 0;
  if (TiffView->IsGrid(0) && TiffView->ValueRange(0, lo, hi) && std::isfinite(lo) &&
      std::isfinite(hi) && lo <= hi)
    ColorZones(0, ColorScale, colored ? categories : 0);
  SetShadow(ShadowWanted);
}

// ---- Hill shading -----------------------------------------------------------------------

void TForm4::Button4Click(QWidget*) {
  // The state is kept apart from the caption, which the language files
  // change; with no grid open nothing changes.
  if (!GridOpen()) return;
  ShadowWanted = !ShadowWanted;
  main_.TiffPage.Shadow = ShadowWanted;
  SetShadow(ShadowWanted);
  ShowShadowState();
}

void TForm4::ShowShadowState() {
  Button4->SetCaption((ShadowWanted ? Label34 : Label35)->Caption());
}

bool TForm4::GridOpen() {
  if (TiffView->LayerCount() > 0) return true;
  TDialogs::Current().ShowMessage(this, Label36->Caption());
  return false;
}

void TForm4::SetShadow(bool on) {
  if (TiffView->LayerCount() == 0 || !TiffView->IsPixel(0)) return;
  TiffView->SetShadow(0, on);
  TiffView->Update();
}

// ---- Colour scales ----------------------------------------------------------------------

uint32_t TForm4::ParseScaleColor(const std::string& text) {
  // Red follows the '#', then green, then blue.
  const uint32_t r = HexPair(text, 1), g = HexPair(text, 3), b = HexPair(text, 5);
  return r | (g << 8) | (b << 16);
}

std::vector<uint32_t> TForm4::ScaleColors(const std::string& scale, int d, int count) {
  std::vector<uint32_t> c;
  size_t start = 0;
  for (;;) {
    const size_t bar = scale.find('|', start);
    c.push_back(ParseScaleColor(TrimSpaces(scale.substr(start, bar - start))));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  const int n = int(c.size());
  if (d < 1) return {};
  if (d == 1) return {c.front(), c.back()};
  if (count < 0 || count > d) count = d;
  if (n == 1) return std::vector<uint32_t>(size_t(count), c[0]);

  // Knots: the positions where each colour of the scale sits exactly.
  std::vector<int64_t> k(static_cast<size_t>(n));
  const float step = float(double(d) / double(n - 1));
  k[0] = 1;
  for (int i = 1; i <= n - 2; ++i) k[size_t(i)] = int64_t(std::trunc(double(i) * double(step)));
  k[size_t(n - 1)] = d;

  std::vector<uint32_t> out;
  out.reserve(size_t(count));
  out.push_back(c.front());
  for (int64_t x = 2; x <= d - 1 && int64_t(out.size()) < count; ++x) {
    int j = 1;
    while (j < n - 1 && x >= k[size_t(j)]) ++j;
    const int64_t k0 = k[size_t(j - 1)], k1 = k[size_t(j)];
    uint32_t colour = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      const int64_t a = (c[size_t(j - 1)] >> shift) & 0xFF, b = (c[size_t(j)] >> shift) & 0xFF;
      int64_t value = 0;
      // Knots that coincide (fewer positions than colours) add nothing.
      if (k0 != k1) value = (a * (x - k1)) / (k0 - k1) + (b * (x - k0)) / (k1 - k0);
      colour |= uint32_t(std::clamp<int64_t>(value, 0, 255)) << shift;
    }
    out.push_back(colour);
  }
  if (int64_t(out.size()) < count) out.push_back(c.back());
  return out;
}

namespace {

// The colour as blue, green, red, two upper-case digits each.
std::string ZoneColour(uint32_t c) {
  static const char* hex = "0123456789ABCDEF";
  std::string colour(6, '0');
  const uint32_t bgr = c & 0xFFFFFF;
  for (int i = 0; i < 6; ++i) colour[size_t(5 - i)] = hex[(bgr >> (4 * i)) & 0xF];
  return colour;
}

// The shortest decimal text that reads back as the same double.
std::string ZoneNumber(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

std::string TForm4::ZoneLine(int64_t v, uint32_t c) {
  const std::string value = IntToStr(v);
  return value + "," + value + ",$" + ZoneColour(c) + ",Ponto" + value;
}

std::string TForm4::ZoneLine(double lo, double hi, double from, uint32_t c) {
  return ZoneNumber(lo) + "," + ZoneNumber(hi) + ",$" + ZoneColour(c) + ",Ponto" +
         ZoneNumber(from);
}

void TForm4::ColorZones(int layerIndex, const std::string& scale, int categories) {
  double lo = 0, hi = 0;
  if (!TiffView->ValueRange(layerIndex, lo, hi)) return;
  // A picture (colours, not values) has no zones to take.
  if (!TiffView->IsGrid(layerIndex)) return;
  if (categories < 0) {
    TDialogs::Current().ShowMessage(this, Label39->Caption());
    return;
  }
  if (!std::isfinite(lo) || !std::isfinite(hi) || hi < lo) {
    TDialogs::Current().ShowMessage(this, Label41->Caption());
    return;
  }
  // Whole numbers get a zone each, as long as the zones stay few enough to
  // be made; a wider range is coloured as values between whole numbers.
  const bool wide = std::trunc(hi) - std::trunc(lo) + 1 > double(kMaxZones);
  if (TiffView->IsFloatGrid(layerIndex) || wide) {
    // Values between whole numbers: zones of equal width over the range.
    // The first and last zones are open-ended, so a value outside the range
    // taken from sampled rows still gets the end colour; no-data cells are
    // told apart by the layer before any zone.
    const int64_t d = std::min<int64_t>(categories != 0 ? categories : FloatZones, kMaxZones);
    const std::vector<uint32_t> colours = ScaleColors(scale, int(d), int(d));
    const double step = (hi - lo) / double(d);
    constexpr double kOpen = 3.4e38;
    std::vector<std::string> lines;
    lines.reserve(size_t(d));
    for (int64_t i = 0; i < d; ++i) {
      const double from = i == 0 ? lo : lo + step * double(i);
      const double to = i == d - 1 ? hi : lo + step * double(i + 1);
      const uint32_t colour = colours[std::min(size_t(i), colours.size() - 1)];
      lines.push_back(ZoneLine(i == 0 ? -kOpen : from, i == d - 1 ? kOpen : to, from, colour));
    }
    TiffView->SetZones(layerIndex, lines);
    TiffView->Update();
    KeepColouring(categories);
    return;
  }
  const int64_t mn = int64_t(std::trunc(lo));
  const int64_t mx = int64_t(std::trunc(hi));
  const int64_t values = mx - mn + 1;
  // More categories than values colour each value apart.
  const int64_t d = categories != 0 ? categories : values;
  const int64_t width =
      categories != 0 ? int64_t(std::ceil(double(values) / double(categories))) : 0;

  // Only the entries the values reach are made, however many categories.
  const std::vector<uint32_t> colours =
      ScaleColors(scale, int(d), int(std::min<int64_t>(d, values)));
  std::vector<std::string> lines;
  lines.reserve(size_t(values));
  for (int64_t val = mn; val <= mx; ++val) {
    size_t entry = width != 0 ? size_t(std::floor(double(val - mn) / double(width)))
                              : size_t(val - mn);
    entry = std::min(entry, colours.size() - 1);
    lines.push_back(ZoneLine(val, colours[entry]));
  }
  TiffView->SetZones(layerIndex, lines);
  TiffView->Update();
  KeepColouring(categories);
}

void TForm4::KeepColouring(int categories) {
  main_.TiffPage.Colored = true;
  main_.TiffPage.Categories = categories;
}

bool TForm4::HasValues() {
  if (!TiffView->IsPixel(0) || TiffView->IsGrid(0)) return true;
  TDialogs::Current().ShowMessage(this, Label53->Caption());
  return false;
}

void TForm4::Button6Click(QWidget*) {
  if (!GridOpen() || !HasValues()) return;
  ColorZones(0, ColorScale, 0);
}

void TForm4::Button5Click(QWidget*) {
  if (!GridOpen() || !HasValues()) return;
  std::string answer = "10";
  // A cancelled box changes nothing.
  if (!TDialogs::Current().InputQuery(this, Label37->Caption(), Label38->Caption(), answer))
    return;
  answer = TrimSpaces(answer);
  if (answer.empty()) return;
  const int32_t categories = StrToInt(answer);
  if (categories < 1) {
    TDialogs::Current().ShowMessage(this, Label39->Caption());
    return;
  }
  ColorZones(0, ColorScale, categories);
}

void TForm4::ComboBox3Change(QWidget*) {
  const int index = ComboBox3->ItemIndex();
  if (index >= 0 && index < int(ColorScales().size()))
    ColorScale = ColorScales()[size_t(index)].second;
  if (index >= 0) DrawScalePreview(Image3, ColorScale);
  if (index < 0) return;
  main_.TiffPage.ScaleIndex = index;
  // A grid already coloured takes the new scale at once, in the same zones.
  if (main_.TiffPage.Colored && TiffView->LayerCount() > 0)
    ColorZones(0, ColorScale, main_.TiffPage.Categories);
}

void TForm4::DrawScalePreview(TImage* image, const std::string& scale) {
  const int w = image->width(), h = image->height();
  if (w <= 0 || h <= 0) return;
  const std::vector<uint32_t> colours = ScaleColors(scale, w, w);
  Bitmap24 b(w, h);
  for (int k = 0; k < w; ++k) {
    const uint32_t c = colours[size_t(k)];
    for (int y = 0; y < h; ++y) b.SetPixel(k, y, c);
  }
  image->AssignBitmap(b);
}

// ---- Export -----------------------------------------------------------------------------

void TForm4::Button7Click(QWidget*) {
  if (!GridOpen()) return;
  std::string name = DialogFolder();
  if (!TDialogs::Current().SaveFile(this, "", Label51->Caption(), "", name)) return;
  KeepFolder(name);
  if (!name.empty() &&
      !MayReplace(this, name, WithBmpExtension(name), Label42->Caption(), Caption()))
    return;
  ExportView(name, 300);
}

void TForm4::ExportView(const std::string& name, int dpi) {
  if (TiffView->IsEmpty() || name.empty()) return;
  const int w = dpi * TiffView->Widget()->width() / 96;
  const int h = dpi * TiffView->Widget()->height() / 96;
  TiffView->ExportBitmap(WithBmpExtension(name), w, h);
}
