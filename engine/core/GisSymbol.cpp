// Symbols: the shared list, the common preparation and placement, and the
// font and picture kinds. Line patterns are in GisSymbolLine.cpp, CGM
// drawings in GisSymbolCgm.cpp.
#include "engine/core/GisSymbol.h"

#include "engine/core/GisDefs.h"
#include "engine/core/GisIni.h"
#include "engine/core/GisIniFiles.h"
#include "engine/core/GisParamsSyntax.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisStreams.h"
#include "engine/core/GisSymbolRound.h"
#include "engine/core/GisTokenizer.h"
#include "platform/Bitmap24.h"
#include "platform/Limits.h"
#include "platform/Picture.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

// The extension of a file name: from the last '.' after the last folder
// separator or drive colon, upper-cased; empty when there is none.
std::string upperExt(const std::string& name) {
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return {};
  size_t sep = name.find_last_of("\\/:");
  if (sep != std::string::npos && sep > dot) return {};
  return GisUpperCase(name.substr(dot));
}

// One byte as UTF-8 text (codes above 127 as the Latin-1 characters).
std::string byteText(uint8_t c) {
  std::string s;
  if (c < 0x80) {
    s.push_back(char(c));
  } else {
    s.push_back(char(0xC0 | (c >> 6)));
    s.push_back(char(0x80 | (c & 0x3F)));
  }
  return s;
}

// The picture as 32-bit pixels with alpha. The graphic is drawn over white
// and over black: the difference gives its alpha, whatever its format. A
// transparent picture without alpha of its own is clear where it has the
// colour of its bottom-left pixel; an opaque one keeps no alpha.
gdi::Image pictureImage(const TGraphic& graphic, bool transparent) {
  const int w = graphic.Width(), h = graphic.Height();
  Bitmap24 white(w, h), black(w, h);
  white.Fill(0xFFFFFF);
  black.Fill(0);
  graphic.Draw(white, 0, 0);
  graphic.Draw(black, 0, 0);
  gdi::Image img(w, h);
  bool alpha = false;
  for (int y = 0; y < h; ++y) {
    uint32_t* row = img.Row(y);
    for (int x = 0; x < w; ++x) {
      const uint32_t b = black.Pixel(x, y), wh = white.Pixel(x, y);
      int a = 0;
      for (int sh = 0; sh < 24; sh += 8)
        a = std::max(a, 255 - (int((wh >> sh) & 0xFF) - int((b >> sh) & 0xFF)));
      a = std::clamp(a, 0, 255);
      uint32_t rgb = 0;
      for (int sh = 0; sh < 24; sh += 8) {
        const int c = a ? std::min(255, int((b >> sh) & 0xFF) * 255 / a) : 0;
        rgb |= uint32_t(c) << sh;
      }
      // 0x00BBGGRR to 0xAARRGGBB.
      const uint32_t argb = (uint32_t(a) << 24) | ((rgb & 0xFF) << 16) | (rgb & 0xFF00) |
                            ((rgb >> 16) & 0xFF);
      row[x] = argb;
      if (a != 255) alpha = true;
    }
  }
  if (!transparent) {
    for (uint32_t& p : img.Pixels) p |= 0xFF000000u;
    img.HasAlpha = false;
  } else if (alpha) {
    img.HasAlpha = true;
  } else {
    const uint32_t key = img.Row(h - 1)[0] & 0x00FFFFFFu;
    for (uint32_t& p : img.Pixels)
      if ((p & 0x00FFFFFFu) == key) p &= 0x00FFFFFFu;
    img.HasAlpha = true;
  }
  return img;
}

std::unique_ptr<TGIS_SymbolList> g_list;

}  // namespace

// ============================================================ viewer

int32_t IGIS_SymbolViewer::getPixelsPerInch() const {
  TGIS_GDI* gdi = getCanvas();
  int32_t ppi = gdi ? gdi->Font.getPixelsPerInch() : 96;
  return ppi > 0 ? ppi : 96;
}

int32_t IGIS_SymbolViewer::TwipsToPixels(int32_t twips) const {
  if (twips < 0) return twips == INT32_MIN ? INT32_MAX : -twips;
  if (twips == 0) return 0;
  const int64_t product = int64_t(twips) * getPixelsPerInch();
  if (product > 1440) return GisRoundSat(double(product) / 1440.0);
  return 1;
}

int32_t IGIS_SymbolViewer::PixelsToTwips(int32_t pixels) const {
  return GisRoundSat(double(pixels) * 1440.0 / getPixelsPerInch());
}

// ============================================================ abstract

TGIS_SymbolAbstract::TGIS_SymbolAbstract(const std::string& name) : Name(name) {
  TGIS_IniFile ini(name + ".ini");
  CenterX = DotStrToFloat(ini.ReadString(GIS_SYMBOL_INI_SECTION, "Center.X", "0"));
  CenterY = DotStrToFloat(ini.ReadString(GIS_SYMBOL_INI_SECTION, "Center.Y", "0"));
  if (!std::isfinite(CenterX) || !std::isfinite(CenterY))
    throw EConvertError("Hot spot of symbol \"" + name + "\" is no number");
}

int32_t TGIS_SymbolAbstract::getSize() { return std::max(Width, Height); }
int32_t TGIS_SymbolAbstract::getWidth() { return getRealWidth(); }
int32_t TGIS_SymbolAbstract::getHeight() { return getRealHeight(); }

int32_t TGIS_SymbolAbstract::toPixel(double value) const { return GisRoundSat(value * Scale); }

int32_t TGIS_SymbolAbstract::fromPixel(double value) const {
  if (Scale == 0) return 0;
  return GisRoundSat(value / Scale);
}

TPoint TGIS_SymbolAbstract::scaleAndRotate(TPoint pt) const {
  const double x = pt.X, y = pt.Y;
  return TPoint{toPixel(x * Cos - y * Sin), toPixel(x * Sin + y * Cos)};
}

TColor TGIS_SymbolAbstract::realizeColor1(TColor color) const {
  return Color1 == GIS_RENDER_COLOR ? color : Color1;
}

TColor TGIS_SymbolAbstract::realizeColor2(TColor color) const {
  return Color2 == GIS_RENDER_COLOR ? color : Color2;
}

void TGIS_SymbolAbstract::setPosition(TGIS_LabelPosition position) {
  const int32_t w = Width, h = Height;
  switch (position) {
    case gisLabelPositionUpLeft: OffsetX = -w / 2; OffsetY = -h / 2; break;
    case gisLabelPositionUpCenter: OffsetX = 0; OffsetY = -h / 2; break;
    case gisLabelPositionUpRight: OffsetX = w / 2; OffsetY = -h / 2; break;
    case gisLabelPositionMiddleLeft: OffsetX = -w / 2; OffsetY = 0; break;
    case gisLabelPositionMiddleCenter: OffsetX = 0; OffsetY = 0; break;
    case gisLabelPositionMiddleRight: OffsetX = w / 2; OffsetY = 0; break;
    case gisLabelPositionDownLeft: OffsetX = -w / 2; OffsetY = h / 2; break;
    case gisLabelPositionDownCenter: OffsetX = 0; OffsetY = h / 2; break;
    case gisLabelPositionDownRight: OffsetX = w / 2; OffsetY = h / 2; break;
    default: break;
  }
  if (w != 0) OffsetX = GisAddSat(OffsetX, GisRoundSat(double(Size) * CenterX / 100.0));
  if (h != 0) OffsetY = GisAddSat(OffsetY, GisRoundSat(double(Size) * CenterY / 100.0));
}

void TGIS_SymbolAbstract::prepareRotate(double angle) {
  ViewerRotation = Viewer ? Viewer->getRotationAngle() : 0.0;
  Sin = std::sin(angle + ViewerRotation);
  Cos = std::cos(angle + ViewerRotation);
  if (!std::isfinite(Sin) || !std::isfinite(Cos)) {
    Sin = 0;
    Cos = 1;
  }
  setPosition(Position);
  const double ox = OffsetX, oy = OffsetY;
  OffsetX = GisRoundSat(ox * Cos - oy * Sin);
  OffsetY = GisRoundSat(ox * Sin + oy * Cos);
}

void TGIS_SymbolAbstract::Prepare(IGIS_SymbolViewer* viewer, int32_t size, TColor color1,
                                  TColor color2, double angle, int32_t gap,
                                  TGIS_LabelPosition position, TGIS_GDI* gdi) {
  Viewer = viewer;
  GDI = gdi ? gdi : (viewer ? viewer->getCanvas() : nullptr);
  PixelSize = viewer ? viewer->TwipsToPixels(size) : (size < 0 ? -double(size) : size);
  Color1 = GisSafeColor(color1);
  Color2 = GisSafeColor(color2);
  Angle = std::isfinite(angle) ? angle : 0.0;
  Gap = viewer ? viewer->TwipsToPixels(gap) : gap;
  Position = position;
  if (size != 0 && NaturalSize != 0) {
    Scale = PixelSize / NaturalSize;
  } else if (size == 0) {
    PixelSize = 0;
    Scale = 0;
  } else {
    PixelSize = 280;
    Scale = 1;
  }
  Width = getWidth();
  Height = getHeight();
  Size = getSize();
  prepareRotate(Angle);
}

void TGIS_SymbolAbstract::Unprepare() {
  Viewer = nullptr;
  GDI = nullptr;
}

// ============================================================ font

TGIS_SymbolFont::TGIS_SymbolFont(const std::string& name) : TGIS_SymbolAbstract(name) {
  Font.setSize(8);
  const std::string text = name.empty() ? std::string("Arial:?") : name;
  TGIS_Tokenizer tkn;
  tkn.Execute(text, ":", true);
  const auto& t = tkn.Result;
  if (!t.empty()) Font.setName(t[0]);
  if (t.size() > 1) {
    const std::string& c = t[1];
    if (c.size() == 1) {
      Char = uint8_t(c[0]);
    } else {
      // A character code, kept as one byte; anything else leaves code 0.
      int64_t v = 0;
      const char* b = c.data();
      const char* e = b + c.size();
      if (b != e && *b == '+') ++b;
      auto r = std::from_chars(b, e, v);
      if (b != e && r.ec == std::errc() && r.ptr == e) Char = uint8_t(uint64_t(v) & 0xFF);
    }
  }
  if (t.size() > 2) {
    std::string styles;
    for (size_t i = 2; i < t.size(); ++i) {
      if (i > 2) styles += ':';
      styles += t[i];
    }
    Font.setStyle(ParamFontStyle(styles, 0));
  } else {
    Font.setStyle(0);
  }
  text_ = byteText(Char);
}


int32_t TGIS_SymbolFont::pointSize() {
  if (PixelSize == 0) return 0;
  const int32_t twips = Viewer ? Viewer->PixelsToTwips(GisTruncSat(PixelSize))
                               : GisRoundSat(std::trunc(PixelSize) * 15.0);
  const int32_t points = std::max<int32_t>(2, int32_t(int64_t(twips) * 72 / 1440));
  if (GDI) {
    Font.setPixelsPerInch(GDI->Font.getPixelsPerInch());
    Font.setSize(points);
    GDI->Font.Assign(Font);
  }
  return points;
}

int32_t TGIS_SymbolFont::getRealWidth() {
  if (pointSize() == 0) return 0;
  if (!GDI) return 1;
  return GDI->TextWidth(text());
}

int32_t TGIS_SymbolFont::getRealHeight() {
  if (pointSize() == 0) return 0;
  if (!GDI) return 1;
  return GDI->TextHeight(text());
}

void TGIS_SymbolFont::prepareRotate(double angle) {
  TGIS_SymbolAbstract::prepareRotate(angle);
  double a = -(angle + ViewerRotation);
  if (a < 0) a += 2 * M_PI;
  const int32_t points = pointSize();
  if (GDI && points != 0) GDI->Font.setOrientation(GisRoundSat(a * 180.0 / M_PI * 10.0));
}

void TGIS_SymbolFont::Draw(int32_t x, int32_t y) {
  if (PixelSize < 1 || !GDI) return;
  TGIS_GDI& g = *GDI;
  g.Brush.setStyle(bsClear);
  const uint32_t oldAlign = g.SetTextAlign(gdi::TA_BOTTOM);
  const int32_t w = Width, h = Height;
  const int32_t px = GisAddSat(
      GisAddSat(x, GisRoundSat(double(-w / 2) * Cos - double(h / 2) * Sin)), OffsetX);
  const int32_t py = GisAddSat(
      GisAddSat(y, GisRoundSat(double(-w / 2) * Sin + double(h / 2) * Cos)), OffsetY);
  const std::string& ch = text_;
  if (Color1 != Color2) {
    g.Font.setColor(Color2);
    g.Pen.setColor(Color2);
    const bool printing = Viewer && Viewer->getDevice() == gisDeviceDC;
    int32_t t = printing ? g.Font.getPixelsPerInch() / 96 : 1;
    t = std::clamp<int32_t>(t, 1, 64);
    for (int32_t d = 1; d <= t; ++d) {
      const gdi::Point at[] = {{px - d, py},     {px + d, py},     {px, py - d},     {px, py + d},
                               {px - d, py - d}, {px + d, py + d}, {px - d, py + d}, {px + d, py - d}};
      g.TextOutEach(std::span<const gdi::Point>(at, printing ? 8 : 4), ch);
    }
  }
  g.Font.setColor(Color1);
  g.TextOut(px, py, ch);
  g.SetTextAlign(oldAlign);
}

// ============================================================ picture

TGIS_SymbolPicture::TGIS_SymbolPicture(const std::string& name)
    : TGIS_SymbolAbstract(GetPathAbsolute("", name)) {
  TGIS_Tokenizer tkn;
  tkn.Execute(Name, "?", true);
  if (tkn.Result.empty()) GisRaiseBadFormat(Name);
  const std::string path = tkn.Result[0];
  if (tkn.Result.size() > 1) Transparent = ParamBoolean(tkn.Result[1], true);
  // Only a regular file of a symbol's size is read, then decoded from memory
  // through the registry of picture formats (content first, then extension).
  std::vector<uint8_t> bytes;
  GisReadWholeFile(path, cc::limits::MaxSymbolFileBytes, bytes);
  const cc::ByteView data(bytes.data(), bytes.size());
  std::string ext = upperExt(path);
  if (!ext.empty()) ext.erase(0, 1);
  // A picture larger than a symbol's is refused from its header, before
  // its pixels are decoded.
  if (const PictureFormat* format = PictureFormats().Choose(data, ext)) {
    int w = 0, h = 0;
    if (format->readSize && format->readSize(data, w, h) &&
        int64_t(w) * int64_t(h) > cc::limits::MaxSymbolPicturePixels)
      GisRaiseBadFormat(path);
  }
  std::unique_ptr<TGraphic> graphic;
  try {
    graphic = OpenPicture(data, ext);
  } catch (const EPictureError&) {
    GisRaiseBadFormat(path);
  }
  if (!graphic || graphic->Empty() ||
      int64_t(graphic->Width()) * graphic->Height() > cc::limits::MaxSymbolPicturePixels)
    GisRaiseBadFormat(path);
  Picture.setImage(pictureImage(*graphic, Transparent));
  NaturalSize = Picture.getHeight();
}

int32_t TGIS_SymbolPicture::getRealWidth() { return GisRoundSat(Picture.getWidth() * Scale); }
int32_t TGIS_SymbolPicture::getRealHeight() { return GisRoundSat(Picture.getHeight() * Scale); }

void TGIS_SymbolPicture::prepareRotate(double) {
  // A picture is never turned.
  setPosition(Position);
}

void TGIS_SymbolPicture::Draw(int32_t x, int32_t y) {
  if (PixelSize < 1 || !GDI) return;
  const int32_t cx = GisAddSat(x, OffsetX), cy = GisAddSat(y, OffsetY);
  TRect r{GisAddSat(cx, -(Width / 2)), GisAddSat(cy, -(Height / 2)), GisAddSat(cx, Width / 2),
          GisAddSat(cy, Height / 2)};
  GDI->Lock();
  try {
    GDI->StretchDraw(r, Picture);
  } catch (...) {
    GDI->Unlock();
    throw;
  }
  GDI->Unlock();
}

// ============================================================ list

std::string TGIS_SymbolList::KeyOf(const std::string& name) {
  if (name.find('<') != std::string::npos || upperExt(name).empty()) return GisUpperCase(name);
  return GisUpperCase(GetPathAbsolute("", name));
}

void TGIS_SymbolList::Clear() { items_.clear(); }

void TGIS_SymbolList::ClearCache() {
  for (auto& [key, sym] : items_) sym->ClearCache();
}

TGIS_SymbolAbstract* TGIS_SymbolList::Prepare(const std::string& name) {
  if (name.empty()) return nullptr;
  // Keys compare without case; a path is made absolute for its key but the
  // symbol opens the file under its own case.
  const std::string key = KeyOf(name);
  auto it = items_.find(key);
  if (it != items_.end()) return it->second.get();
  const std::string ext = upperExt(name);
  std::unique_ptr<TGIS_SymbolAbstract> sym;
  try {
    if (name.find('<') != std::string::npos)
      sym = std::make_unique<TGIS_SymbolLine>(name);
    else if (ext.empty())
      sym = std::make_unique<TGIS_SymbolFont>(name);
    else if (ext == ".CGM")
      sym = std::make_unique<TGIS_SymbolCGM>(GetPathAbsolute("", name));
    else
      sym = std::make_unique<TGIS_SymbolPicture>(GetPathAbsolute("", name));
  } catch (const std::exception&) {
    // Nothing is kept: a later call tries again.
    return nullptr;
  }
  TGIS_SymbolAbstract* result = sym.get();
  items_.emplace(key, std::move(sym));
  return result;
}

TGIS_SymbolList* SymbolList() { return g_list.get(); }

void GisSymbolInit() {
  if (!g_list) g_list = std::make_unique<TGIS_SymbolList>();
  // Parameter texts name symbols; the value syntax and the configuration
  // writer reach the list through these two hooks, so that the core's
  // lower units need not know the symbol classes.
  GisSetSymbolResolver([](const std::string& name) -> TGIS_SymbolAbstract* {
    TGIS_SymbolList* list = SymbolList();
    return list ? list->Prepare(name) : nullptr;
  });
  GisSetSymbolNameHook([](TGIS_SymbolAbstract* symbol, bool& fromFile) {
    // Picture and CGM symbols carry their file's path as name: it is
    // written relative to the configuration file.
    fromFile = dynamic_cast<TGIS_SymbolPicture*>(symbol) || dynamic_cast<TGIS_SymbolCGM*>(symbol);
    return symbol ? symbol->getName() : std::string();
  });
}

void GisSymbolDone() {
  GisSetSymbolResolver(nullptr);
  GisSetSymbolNameHook(nullptr);
  g_list.reset();
}
