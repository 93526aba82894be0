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
#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>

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

// ============================================================ preparations

// Every thread's preparation of one symbol, in the order the threads first
// prepared it (few threads draw one symbol).
struct TGIS_SymbolStates {
  std::mutex Lock;  // guards ByThread
  std::vector<std::pair<uint64_t, std::unique_ptr<TGIS_SymbolState>>> ByThread;
};

namespace {

std::atomic<uint64_t> g_symbolSerial{0};
std::atomic<uint64_t> g_threadSerial{0};

using gis_symbol_detail::StateSlot;

StateSlot& slotOf(uint64_t serial) {
  return gis_symbol_detail::t_stateSlots[serial % gis_symbol_detail::kStateSlots];
}

// Every symbol that holds a preparation of the thread, so that the thread
// gives them back when it ends (a symbol freed before is passed over).
struct ThreadStates;
// The calling thread's list once made and until it goes (a symbol freed
// at the process's end, after the thread's objects, finds none).
thread_local ThreadStates* t_threadStates = nullptr;

struct ThreadStates {
  uint64_t Thread = ++g_threadSerial;
  std::vector<std::weak_ptr<TGIS_SymbolStates>> Held;
  size_t PruneAt = 16;

  ThreadStates() { t_threadStates = this; }
  ThreadStates(const ThreadStates&) = delete;
  ThreadStates& operator=(const ThreadStates&) = delete;
  ~ThreadStates() {
    t_threadStates = nullptr;
    for (StateSlot& slot : gis_symbol_detail::t_stateSlots) slot = StateSlot{0, nullptr};
    for (const std::weak_ptr<TGIS_SymbolStates>& w : Held) {
      const std::shared_ptr<TGIS_SymbolStates> states = w.lock();
      if (!states) continue;
      std::unique_ptr<TGIS_SymbolState> mine;  // freed outside the lock
      {
        std::lock_guard<std::mutex> hold(states->Lock);
        auto& all = states->ByThread;
        for (auto it = all.begin(); it != all.end(); ++it) {
          if (it->first != Thread) continue;
          mine = std::move(it->second);
          all.erase(it);
          break;
        }
      }
    }
  }

  // A symbol freed on this thread takes back the thread's hold: a weak
  // hold kept until the next prune kept the symbol's shared block, so a
  // symbol made, drawn and freed (the common case) left memory behind.
  void release(const std::shared_ptr<TGIS_SymbolStates>& states) {
    for (size_t i = Held.size(); i-- > 0;) {
      if (Held[i].owner_before(states) || states.owner_before(Held[i])) continue;
      Held.erase(Held.begin() + std::ptrdiff_t(i));
      return;
    }
  }

  void hold(const std::shared_ptr<TGIS_SymbolStates>& states) {
    if (Held.size() >= PruneAt) {
      std::erase_if(Held, [](const std::weak_ptr<TGIS_SymbolStates>& w) { return w.expired(); });
      PruneAt = std::max<size_t>(16, 2 * Held.size());
    }
    Held.push_back(states);
  }
};

ThreadStates& threadStates() {
  thread_local ThreadStates states;
  return states;
}

}  // namespace

int32_t TGIS_SymbolState::toPixel(double value) const { return GisRoundSat(value * Scale); }

int32_t TGIS_SymbolState::fromPixel(double value) const {
  if (Scale == 0) return 0;
  return GisRoundSat(value / Scale);
}

TPoint TGIS_SymbolState::scaleAndRotate(TPoint pt) const {
  const double x = pt.X, y = pt.Y;
  return TPoint{toPixel(x * Cos - y * Sin), toPixel(x * Sin + y * Cos)};
}

TColor TGIS_SymbolState::realizeColor1(TColor color) const {
  return Color1 == GIS_RENDER_COLOR ? color : Color1;
}

TColor TGIS_SymbolState::realizeColor2(TColor color) const {
  return Color2 == GIS_RENDER_COLOR ? color : Color2;
}

TGIS_SymbolState& TGIS_SymbolAbstract::stateOfThread() const {
  ThreadStates& ts = threadStates();
  TGIS_SymbolState* found = nullptr;
  bool made = false;
  {
    std::lock_guard<std::mutex> hold(states_->Lock);
    for (const auto& [thread, st] : states_->ByThread)
      if (thread == ts.Thread) {
        found = st.get();
        break;
      }
    if (!found) {
      std::unique_ptr<TGIS_SymbolState> fresh = newState();
      found = fresh.get();
      states_->ByThread.emplace_back(ts.Thread, std::move(fresh));
      made = true;
    }
  }
  // A thread's preparation leaves the symbol only when the thread ends:
  // one made now is one the thread did not hold.
  if (made) ts.hold(states_);
  slotOf(serial_) = StateSlot{serial_, found};
  return *found;
}

TGIS_SymbolState* TGIS_SymbolAbstract::stateIfAny() const {
  const StateSlot& slot = slotOf(serial_);
  if (slot.Serial == serial_) return slot.State;
  const uint64_t thread = threadStates().Thread;
  std::lock_guard<std::mutex> hold(states_->Lock);
  for (const auto& [t, st] : states_->ByThread)
    if (t == thread) return st.get();
  return nullptr;
}

std::unique_ptr<TGIS_SymbolState> TGIS_SymbolAbstract::newState() const {
  return std::make_unique<TGIS_SymbolState>();
}

// ============================================================ abstract

TGIS_SymbolAbstract::TGIS_SymbolAbstract(const std::string& name)
    : Name(name), states_(std::make_shared<TGIS_SymbolStates>()), serial_(++g_symbolSerial) {
  TGIS_IniFile ini(name + ".ini");
  CenterX = DotStrToFloat(ini.ReadString(GIS_SYMBOL_INI_SECTION, "Center.X", "0"));
  CenterY = DotStrToFloat(ini.ReadString(GIS_SYMBOL_INI_SECTION, "Center.Y", "0"));
  if (!std::isfinite(CenterX) || !std::isfinite(CenterY))
    throw EConvertError("Hot spot of symbol \"" + name + "\" is no number");
}

TGIS_SymbolAbstract::~TGIS_SymbolAbstract() {
  if (ThreadStates* ts = t_threadStates) ts->release(states_);
}

int32_t TGIS_SymbolAbstract::getSize() {
  const TGIS_SymbolState& st = state();
  return std::max(st.Width, st.Height);
}
int32_t TGIS_SymbolAbstract::getWidth() { return getRealWidth(); }
int32_t TGIS_SymbolAbstract::getHeight() { return getRealHeight(); }

void TGIS_SymbolAbstract::setPosition(TGIS_SymbolState& st, TGIS_LabelPosition position) {
  const int32_t w = st.Width, h = st.Height;
  int32_t& ox = st.OffsetX;
  int32_t& oy = st.OffsetY;
  switch (position) {
    case gisLabelPositionUpLeft: ox = -w / 2; oy = -h / 2; break;
    case gisLabelPositionUpCenter: ox = 0; oy = -h / 2; break;
    case gisLabelPositionUpRight: ox = w / 2; oy = -h / 2; break;
    case gisLabelPositionMiddleLeft: ox = -w / 2; oy = 0; break;
    case gisLabelPositionMiddleCenter: ox = 0; oy = 0; break;
    case gisLabelPositionMiddleRight: ox = w / 2; oy = 0; break;
    case gisLabelPositionDownLeft: ox = -w / 2; oy = h / 2; break;
    case gisLabelPositionDownCenter: ox = 0; oy = h / 2; break;
    case gisLabelPositionDownRight: ox = w / 2; oy = h / 2; break;
    default: break;
  }
  if (w != 0) ox = GisAddSat(ox, GisRoundSat(double(st.Size) * CenterX / 100.0));
  if (h != 0) oy = GisAddSat(oy, GisRoundSat(double(st.Size) * CenterY / 100.0));
}

void TGIS_SymbolAbstract::prepareRotate(double angle) {
  TGIS_SymbolState& st = state();
  st.ViewerRotation = st.Viewer ? st.Viewer->getRotationAngle() : 0.0;
  st.Sin = std::sin(angle + st.ViewerRotation);
  st.Cos = std::cos(angle + st.ViewerRotation);
  if (!std::isfinite(st.Sin) || !std::isfinite(st.Cos)) {
    st.Sin = 0;
    st.Cos = 1;
  }
  setPosition(st, st.Position);
  const double ox = st.OffsetX, oy = st.OffsetY;
  st.OffsetX = GisRoundSat(ox * st.Cos - oy * st.Sin);
  st.OffsetY = GisRoundSat(ox * st.Sin + oy * st.Cos);
}

void TGIS_SymbolAbstract::Prepare(IGIS_SymbolViewer* viewer, int32_t size, TColor color1,
                                  TColor color2, double angle, int32_t gap,
                                  TGIS_LabelPosition position, TGIS_GDI* gdi) {
  TGIS_SymbolState& st = state();
  st.Viewer = viewer;
  st.GDI = gdi ? gdi : (viewer ? viewer->getCanvas() : nullptr);
  st.PixelSize = viewer ? viewer->TwipsToPixels(size) : (size < 0 ? -double(size) : size);
  st.Color1 = GisSafeColor(color1);
  st.Color2 = GisSafeColor(color2);
  st.Angle = std::isfinite(angle) ? angle : 0.0;
  st.Gap = viewer ? viewer->TwipsToPixels(gap) : gap;
  st.Position = position;
  const double natural = getNaturalSize();
  if (size != 0 && natural != 0) {
    st.Scale = st.PixelSize / natural;
  } else if (size == 0) {
    st.PixelSize = 0;
    st.Scale = 0;
  } else {
    st.PixelSize = 280;
    st.Scale = 1;
  }
  st.Width = getWidth();
  st.Height = getHeight();
  st.Size = getSize();
  prepareRotate(st.Angle);
}

void TGIS_SymbolAbstract::Unprepare() {
  TGIS_SymbolState& st = state();
  st.Viewer = nullptr;
  st.GDI = nullptr;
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


namespace {

// A font symbol's preparation sizes a font of its own.
struct FontState : TGIS_SymbolState {
  explicit FontState(const TGIS_Font& font) : Font(font) {}
  TGIS_Font Font;
};

}  // namespace

std::unique_ptr<TGIS_SymbolState> TGIS_SymbolFont::newState() const {
  return std::make_unique<FontState>(Font);
}

const TGIS_Font& TGIS_SymbolFont::getFont() const {
  if (const TGIS_SymbolState* st = stateIfAny()) return static_cast<const FontState*>(st)->Font;
  return Font;
}

int32_t TGIS_SymbolFont::pointSize(TGIS_SymbolState& st) {
  if (st.PixelSize == 0) return 0;
  const int32_t twips = st.Viewer ? st.Viewer->PixelsToTwips(GisTruncSat(st.PixelSize))
                                  : GisRoundSat(std::trunc(st.PixelSize) * 15.0);
  const int32_t points = std::max<int32_t>(2, int32_t(int64_t(twips) * 72 / 1440));
  if (st.GDI) {
    TGIS_Font& font = static_cast<FontState&>(st).Font;
    font.setPixelsPerInch(st.GDI->Font.getPixelsPerInch());
    font.setSize(points);
    st.GDI->Font.Assign(font);
  }
  return points;
}

int32_t TGIS_SymbolFont::getRealWidth() {
  TGIS_SymbolState& st = state();
  if (pointSize(st) == 0) return 0;
  if (!st.GDI) return 1;
  return st.GDI->TextWidth(text());
}

int32_t TGIS_SymbolFont::getRealHeight() {
  TGIS_SymbolState& st = state();
  if (pointSize(st) == 0) return 0;
  if (!st.GDI) return 1;
  return st.GDI->TextHeight(text());
}

void TGIS_SymbolFont::prepareRotate(double angle) {
  TGIS_SymbolAbstract::prepareRotate(angle);
  TGIS_SymbolState& st = state();
  double a = -(angle + st.ViewerRotation);
  if (a < 0) a += 2 * M_PI;
  const int32_t points = pointSize(st);
  if (st.GDI && points != 0) st.GDI->Font.setOrientation(GisRoundSat(a * 180.0 / M_PI * 10.0));
}

void TGIS_SymbolFont::Draw(int32_t x, int32_t y) {
  const TGIS_SymbolState& st = state();
  if (st.PixelSize < 1 || !st.GDI) return;
  TGIS_GDI& g = *st.GDI;
  g.Brush.setStyle(bsClear);
  const uint32_t oldAlign = g.SetTextAlign(gdi::TA_BOTTOM);
  const int32_t w = st.Width, h = st.Height;
  const double sn = st.Sin, cs = st.Cos;
  const int32_t px = GisAddSat(
      GisAddSat(x, GisRoundSat(double(-w / 2) * cs - double(h / 2) * sn)), st.OffsetX);
  const int32_t py = GisAddSat(
      GisAddSat(y, GisRoundSat(double(-w / 2) * sn + double(h / 2) * cs)), st.OffsetY);
  const std::string& ch = text_;
  if (st.Color1 != st.Color2) {
    g.Font.setColor(st.Color2);
    g.Pen.setColor(st.Color2);
    const bool printing = st.Viewer && st.Viewer->getDevice() == gisDeviceDC;
    int32_t t = printing ? g.Font.getPixelsPerInch() / 96 : 1;
    t = std::clamp<int32_t>(t, 1, 64);
    for (int32_t d = 1; d <= t; ++d) {
      const gdi::Point at[] = {{px - d, py},     {px + d, py},     {px, py - d},     {px, py + d},
                               {px - d, py - d}, {px + d, py + d}, {px - d, py + d}, {px + d, py - d}};
      g.TextOutEach(std::span<const gdi::Point>(at, printing ? 8 : 4), ch);
    }
  }
  g.Font.setColor(st.Color1);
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

int32_t TGIS_SymbolPicture::getRealWidth() {
  return GisRoundSat(Picture.getWidth() * state().Scale);
}
int32_t TGIS_SymbolPicture::getRealHeight() {
  return GisRoundSat(Picture.getHeight() * state().Scale);
}

void TGIS_SymbolPicture::prepareRotate(double) {
  // A picture is never turned.
  TGIS_SymbolState& st = state();
  setPosition(st, st.Position);
}

void TGIS_SymbolPicture::Draw(int32_t x, int32_t y) {
  const TGIS_SymbolState& st = state();
  if (st.PixelSize < 1 || !st.GDI) return;
  const int32_t cx = GisAddSat(x, st.OffsetX), cy = GisAddSat(y, st.OffsetY);
  const int32_t w = st.Width, h = st.Height;
  TRect r{GisAddSat(cx, -(w / 2)), GisAddSat(cy, -(h / 2)), GisAddSat(cx, w / 2),
          GisAddSat(cy, h / 2)};
  TGIS_GDI& g = *st.GDI;
  g.Lock();
  try {
    g.StretchDraw(r, Picture);
  } catch (...) {
    g.Unlock();
    throw;
  }
  g.Unlock();
}

// ============================================================ list

std::string TGIS_SymbolList::KeyOf(const std::string& name) {
  if (name.find('<') != std::string::npos || upperExt(name).empty()) return GisUpperCase(name);
  return GisUpperCase(GetPathAbsolute("", name));
}

void TGIS_SymbolList::Clear() {
  std::map<std::string, std::unique_ptr<TGIS_SymbolAbstract>> gone;
  {
    std::lock_guard<std::mutex> hold(lock_);
    gone.swap(items_);
  }
}

size_t TGIS_SymbolList::Count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return items_.size();
}

void TGIS_SymbolList::ClearCache() {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& [key, sym] : items_) sym->ClearCache();
}

TGIS_SymbolAbstract* TGIS_SymbolList::Prepare(const std::string& name) {
  if (name.empty()) return nullptr;
  // Keys compare without case; a path is made absolute for its key but the
  // symbol opens the file under its own case.
  const std::string key = KeyOf(name);
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = items_.find(key);
    if (it != items_.end()) return it->second.get();
  }
  // Made without the lock (a file is read): a thread asking for another
  // symbol meanwhile does not wait. Of two threads making the same one at
  // once, the first kept is the one both get.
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
  std::lock_guard<std::mutex> hold(lock_);
  auto [it, added] = items_.emplace(key, std::move(sym));
  return it->second.get();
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
