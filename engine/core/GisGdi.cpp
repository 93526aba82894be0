/*
 * Wraps pens, brushes and fonts as property holders that turn their values into shared descriptor
 * handles for a gdi::Backend, and implements TGIS_GDI, a drawing surface over a caller's backend,
 * an owned image, a bitmap's image or a metafile. Property setters only store values and mark the
 * object changed; the Select methods then describe the object, reuse the held handle or a recently
 * made one when the description matches, and make a new one otherwise. Each TGIS_GDI primitive
 * selects the pen, brush or font it needs just before drawing. Background mode and colour, pen
 * mode and graphics mode are saved around the calls that change them and put back afterwards.
 */
#include "engine/core/GisGdi.h"

#include "engine/core/GisDefs.h"
#include "platform/qt/GdiSurface.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace {

// Every new pen, brush and font descriptor gets its serial from here.
uint64_t newSerial() { return gdi::NewSerial(); }

// The property setters' protocol: a different value is stored and marks the
// object changed, so that the next select makes a new handle.
template <class T>
void store(T& field, const std::type_identity_t<T>& value, bool& changed) {
  // Equal values return early, so setting a value the field already holds leaves the flag as it
  // was; the flag is only ever set here, never cleared.
  if (field == value) return;
  field = value;
  changed = true;
}

// Style ordinals 0 to 6 pass through as the device style number, and anything larger becomes a
// solid pen.
uint32_t translatePenStyle(TPenStyle s) { return uint32_t(s) <= 6 ? uint32_t(s) : gdi::PS_SOLID; }

// Windows brush style and hatch of a brush style.
void translateBrushStyle(TBrushStyle s, uint32_t& style, uint32_t& hatch) {
  // Solid and clear styles keep hatch 0.
  hatch = 0;
  if (s == bsSolid) {
    style = gdi::BS_SOLID;
  } else if (s == bsClear) {
    style = gdi::BS_NULL;
  } else {
    style = gdi::BS_HATCHED;
    // Hatched styles start at ordinal 2, so ordinal 2 gives hatch 0; TGIS_Brush::getStyle adds the
    // 2 back.
    hatch = uint32_t(s) - 2;
  }
}

// An absent or empty bitmap gives no pattern. Otherwise each call builds a new shared image, so
// the same bitmap yields a different pointer every time.
HBITMAP patternOf(const TGIS_Bitmap* bmp) {
  if (!bmp || bmp->Empty()) return nullptr;
  return std::make_shared<const gdi::Image>(bmp->getImage());
}

}  // namespace

// Computes a*b/c in 64 bits and rounds half away from zero. The magnitude is (|p| + |c|/2) / |c|
// and the sign comes from the operands. Example: MulDiv(8, 96, 72) gives p = 768 and (768 + 36) /
// 72 = 11. A zero divisor, or a result outside int32, gives -1.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  int64_t p = int64_t(a) * b;
  int64_t q = (std::llabs(p) + std::llabs(int64_t(c)) / 2) / std::llabs(int64_t(c));
  if ((p < 0) != (c < 0)) q = -q;
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return int32_t(q);
}

TColor ColorToRGB(TColor color) {
  // Colours whose top byte is 0x80 index the table by their low byte, and an index past the table
  // gives 0. All other colours just drop their top byte, so 0x12345678 becomes 0x345678.
  if ((color & 0xFF000000u) != 0x80000000u) return color & 0xFFFFFF;
  // The classic default system colours, as 0x00BBGGRR.
  static const TColor system[] = {
      0xC8D0D4, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000,
      0x000000, 0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4,
      0x808080, 0x808080, 0x000000, 0xC8D0D4, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000,
      0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xD77800, 0xF0F0F0};
  uint32_t i = color & 0xFF;
  return i < std::size(system) ? system[i] : 0;
}

gdi::Rop2 GisPenModeToRop2(TPenMode mode) {
  using R = gdi::Rop2;
  static const R table[] = {R::Black,       R::White,       R::Nop,         R::Not,
                            R::CopyPen,     R::NotCopyPen,  R::MergePenNot, R::MaskPenNot,
                            R::MergeNotPen, R::MaskNotPen,  R::MergePen,    R::NotMergePen,
                            R::MaskPen,     R::NotMaskPen,  R::XorPen,      R::NotXorPen};
  // Pen modes 0 to 15 index the table in order; any other value falls back to CopyPen.
  return uint8_t(mode) < 16 ? table[mode] : R::CopyPen;
}

// ------------------------------------------------------------ pen

TGIS_Pen::TGIS_Pen() {
  // Reset marks the pen changed, and the constructor clears that mark. With no handle yet, the
  // first select makes a pen whatever changed_ says.
  Reset();
  changed_ = false;
}

void TGIS_Pen::Reset() {
  color_ = 0;
  width_ = 1;
  style_ = gdi::PS_SOLID;
  mode_ = pmCopy;
  endCap_ = 0;
  join_ = 0;
  // The default brush for geometric pens is solid, with the sanitised colour 0.
  logBrush_ = TGIS_LogBrush{gdi::BS_SOLID, GisSafeColor(0), 0, nullptr};
  touched();
}

void TGIS_Pen::setColor(TColor c) {
  // The brush colour is kept as the resolved RGB of the sanitised colour. The early return needs
  // both the raw colour and that resolved value to be unchanged.
  TColor lb = ColorToRGB(GisSafeColor(c));
  if (c == color_ && lb == logBrush_.Color) return;
  color_ = c;
  logBrush_.Color = lb;
  touched();
}

void TGIS_Pen::setWidth(int32_t w) {
  if (width_ != w) width_ = w, touched();
}

void TGIS_Pen::setStyle(TPenStyle s) {
  uint32_t v = translatePenStyle(s);
  if (style_ != v) style_ = v, touched();
}

void TGIS_Pen::setMode(TPenMode m) {
  if (mode_ != m) mode_ = m, touched();
}

void TGIS_Pen::setEndCap(uint32_t cap) {
  if (endCap_ != cap) endCap_ = cap, touched();
}

void TGIS_Pen::setLogBrush(const TGIS_LogBrush& lb) {
  TColor c = GisSafeColor(lb.Color);
  // The comparison uses the sanitised colour, so a brush that differs only before sanitising
  // counts as unchanged and keeps the current handle.
  if (lb.Style == logBrush_.Style && c == logBrush_.Color && lb.Hatch == logBrush_.Hatch &&
      lb.Pattern == logBrush_.Pattern)
    return;
  logBrush_ = lb;
  logBrush_.Color = c;
  touched();
}

// Goes through the setters, so only real differences mark the pen changed. style_ holds a
// translated number that is cast back here; it round-trips because translatePenStyle passes 0 to 6
// through. The join is written directly as 0 without marking a change.
void TGIS_Pen::Assign(const TGIS_Pen& s) {
  setColor(s.color_);
  setWidth(s.width_);
  setStyle(TPenStyle(s.style_));
  setMode(s.mode_);
  setEndCap(s.endCap_);
  join_ = 0;
  setLogBrush(s.logBrush_);
}

gdi::PenDesc TGIS_Pen::describe(bool geometric) const {
  gdi::PenDesc d;
  // A cosmetic pen carries only style, width and the resolved raw colour. End cap, join and brush
  // do not matter to it.
  if (!geometric) {
    d.Style = style_;
    d.Width = width_;
    d.Colour = ColorToRGB(GisSafeColor(color_));
    return d;
  }
  // A clear brush or zero width becomes a null pen of width 1 with colour 0.
  if (logBrush_.Style == gdi::BS_NULL || width_ == 0) {
    d.Style = gdi::PS_NULL;
    d.Width = 1;
    d.Colour = 0;
  } else if (logBrush_.Style == gdi::BS_SOLID && style_ == gdi::PS_SOLID && width_ == 1) {
    d.Style = gdi::PS_SOLID;
    d.Width = 1;
    d.Colour = logBrush_.Color;
  } else {
    d.Geometric = true;
    d.Style = style_;
    d.Width = width_;
    d.Colour = logBrush_.Color;
    d.EndCap = endCap_;
    d.Join = join_;
    d.BrushStyle = logBrush_.Style;
    d.BrushHatch = logBrush_.Hatch;
    d.BrushPattern = logBrush_.Pattern;
  }
  return d;
}

HPEN TGIS_Pen::make(bool geometric) const {
  // The new handle goes into a ring of kRecentPens slots, overwriting the oldest. It only becomes
  // handle_ when put selects it.
  auto d = std::make_shared<gdi::PenDesc>(describe(geometric));
  d->Serial = newSerial();
  HPEN h = d;
  recent_[nextRecent_] = {h, geometric};
  nextRecent_ = (nextRecent_ + 1) % kRecentPens;
  return h;
}

namespace {

bool samePen(const gdi::PenDesc& d, const gdi::PenDesc& h) {
  // Compares every field except Serial, so two pens made at different times with equal settings
  // match.
  return d.Geometric == h.Geometric && d.Style == h.Style && d.Width == h.Width &&
         d.Colour == h.Colour && d.EndCap == h.EndCap && d.Join == h.Join &&
         d.BrushStyle == h.BrushStyle && d.BrushHatch == h.BrushHatch &&
         d.BrushPattern == h.BrushPattern;
}

}  // namespace

// Searches in order: the held handle if it is of the same kind, then the ring, then a new pen.
// Example: width 2, then 1, then 2 again finds the width-2 pen still in the ring and makes nothing
// new.
HPEN TGIS_Pen::reuse(bool geometric) const {
  const gdi::PenDesc d = describe(geometric);
  if (handle_ && geometric_ == geometric && samePen(d, *handle_)) return handle_;
  for (const auto& [h, kind] : recent_)
    if (h && kind == geometric && samePen(d, *h)) return h;
  return make(geometric);
}

HPEN TGIS_Pen::remake(bool geometric) const {
  // A change that ends in the same device pen (the end cap of a one-pixel
  // pen, a value set and set back) keeps the pen the device has; one that
  // ends in a pen made a little before takes that one again.
  return reuse(geometric);
}

void TGIS_Pen::put(const HPEN& h, gdi::Backend& dc, bool geometric) {
  // created_ counts only handles that differ from the one already held.
  if (h != handle_) {
    handle_ = h;
    ++created_;
  }
  dc.SelectPen(*handle_);
  // The pen mode is not part of the description, so it is applied on every put. A change of mode
  // alone never needs a new pen.
  dc.SetRop2(GisPenModeToRop2(mode_));
  changed_ = false;
  geometric_ = geometric;
  // Keeps, for each kind (cosmetic 0, geometric 1), the handle last selected and the version_ it
  // was selected at.
  lastOfKind_[geometric] = handle_;
  lastVersion_[geometric] = version_;
}

const HPEN& TGIS_Pen::select(gdi::Backend& dc, bool geometric) {
  // With no handle, a pen is made. If nothing changed and the kind is the same, the held pen is
  // selected again. If the last pen of the requested kind was selected at the current version, it
  // is taken without describing, so alternating SelectPen and SelectPenEx is cheap. Otherwise the
  // pen is described and searched for.
  if (!handle_)
    put(make(geometric), dc, geometric);
  else if (!changed_ && geometric_ == geometric)
    put(handle_, dc, geometric);
  else if (lastOfKind_[geometric] && lastVersion_[geometric] == version_)
    put(lastOfKind_[geometric], dc, geometric);
  else
    put(reuse(geometric), dc, geometric);
  return handle_;
}

const HPEN& TGIS_Pen::SelectPen(gdi::Backend& dc) { return select(dc, false); }

const HPEN& TGIS_Pen::SelectPenEx(gdi::Backend& dc) { return select(dc, true); }

// ------------------------------------------------------------ brush

TGIS_Brush::TGIS_Brush() {
  Reset();
  changed_ = false;
}

void TGIS_Brush::Reset() {
  // Defaults to a solid 0xFFFFFF brush with no pattern, marked changed.
  color_ = 0xFFFFFF;
  style_ = gdi::BS_SOLID;
  hatch_ = 0;
  pattern_.reset();
  changed_ = true;
}

void TGIS_Brush::setColor(TColor c) {
  store(color_, c, changed_);
}

TBrushStyle TGIS_Brush::getStyle() const {
  // Hatched styles map back by adding 2; any other device style is cast directly.
  if (style_ == gdi::BS_HATCHED) return TBrushStyle(hatch_ + 2);
  return TBrushStyle(style_);
}

void TGIS_Brush::setStyle(TBrushStyle s) {
  uint32_t st, h;
  translateBrushStyle(s, st, h);
  // The early return happens only when no pattern is held, so any call while a pattern is set
  // drops the pattern.
  if (st == style_ && h == hatch_ && !pattern_) return;
  style_ = st;
  hatch_ = h;
  pattern_.reset();
  changed_ = true;
}

void TGIS_Brush::setBitmap(const TGIS_Bitmap& bmp) { SetHbitmap(patternOf(&bmp)); }

void TGIS_Brush::SetHbitmap(HBITMAP bmp) {
  // Patterns compare by pointer, so only the very same image handle counts as unchanged.
  if (style_ == gdi::BS_PATTERN && bmp == pattern_) return;
  style_ = gdi::BS_PATTERN;
  hatch_ = 0;
  pattern_ = std::move(bmp);
  changed_ = true;
}

void TGIS_Brush::Assign(const TGIS_Brush& s) {
  // Reset marks the brush changed even when the source is identical. Current then finds that
  // handle_ still describes it and keeps it without making a new one.
  Reset();
  setColor(s.color_);
  if (s.style_ == gdi::BS_PATTERN) {
    SetHbitmap(s.pattern_);
  } else {
    setStyle(s.getStyle());
  }
}

HBRUSH TGIS_Brush::Current() {
  // When the brush is unchanged and already has a handle, the colour is not resolved again.
  if (handle_ && !changed_) return handle_;
  // The comparison and the descriptor both use the resolved RGB, so two colours that resolve alike
  // share a brush.
  const TColor colour = ColorToRGB(color_);
  auto describes = [&](const HBRUSH& h) {
    return h && h->Style == style_ && h->Colour == colour && h->Hatch == hatch_ &&
           h->Pattern == pattern_;
  };
  // A change that ends in the same brush (a colour set and set back, as
  // symbols do for every figure) keeps the brush the device has; one that
  // ends in a brush made a little before takes that one again.
  changed_ = false;
  if (describes(handle_)) return handle_;
  for (const HBRUSH& h : recent_)
    if (describes(h)) return handle_ = h;
  auto d = std::make_shared<gdi::BrushDesc>();
  d->Serial = newSerial();
  d->Style = style_;
  d->Colour = colour;
  d->Hatch = hatch_;
  d->Pattern = pattern_;
  // A new brush always becomes handle_, even when it is too large to go into the ring.
  handle_ = d;
  // A brush holding a large pattern picture is not kept: kept brushes keep
  // their pictures alive as long as the brush lives.
  if (!pattern_ || pattern_->Pixels.size() <= kRecentPatternPixels) {
    recent_[nextRecent_] = handle_;
    nextRecent_ = (nextRecent_ + 1) % kRecentBrushes;
  }
  ++created_;
  return handle_;
}

HBRUSH TGIS_Brush::SelectBrush(gdi::Backend& dc) {
  HBRUSH h = Current();
  dc.SelectBrush(*h);
  return h;
}

// ------------------------------------------------------------ font

TGIS_Font::TGIS_Font(int32_t pixelsPerInch) : ppi_(pixelsPerInch > 0 ? pixelsPerInch : 96) {
  Reset();
  height_ = -MulDiv(8, ppi_, 72);
  changed_ = false;
}

void TGIS_Font::Reset() {
  // Reset marks both flags. fontChanged_ means the logical font must be described again, while
  // changed_ alone (the colour) needs only the text colour.
  name_ = "MS Sans Serif";
  charset_ = 1;
  color_ = 0x80000008;
  orientation_ = 0;
  style_ = GisFontStyleBit(fsBold);
  pitch_ = fpDefault;
  changed_ = true;
  fontChanged_ = true;
}

void TGIS_Font::setName(const std::string& n) {
  // An empty name is ignored. store sets only fontChanged_, so changed_ is raised to match.
  if (n.empty()) return;
  store(name_, n, fontChanged_);
  changed_ = changed_ || fontChanged_;
}

void TGIS_Font::setCharset(uint8_t c) {
  store(charset_, c, fontChanged_);
  changed_ = changed_ || fontChanged_;
}

void TGIS_Font::setColor(TColor c) {
  // The colour marks only changed_, so it never rebuilds the font.
  store(color_, c, changed_);
}

// Height to points, rounded: -MulDiv(-11, 72, 96) = -(-(792 + 48) / 96) = 8.
int32_t TGIS_Font::getSize() const { return -MulDiv(height_, 72, ppi_); }

void TGIS_Font::setSize(int32_t points) {
  // Points to a negative height: 10 points at 96 ppi is (960 + 36) / 72 = 13, stored as -13.
  int32_t h = MulDiv(points, ppi_, 72);
  store(height_, -h, fontChanged_);
  changed_ = changed_ || fontChanged_;
}

void TGIS_Font::setOrientation(int32_t tenths) {
  store(orientation_, tenths, fontChanged_);
  changed_ = changed_ || fontChanged_;
}

void TGIS_Font::setStyle(TFontStyles s) {
  store(style_, s, fontChanged_);
  changed_ = changed_ || fontChanged_;
}

void TGIS_Font::setPitch(TFontPitch p) {
  store(pitch_, p, fontChanged_);
  changed_ = changed_ || fontChanged_;
}

void TGIS_Font::setPixelsPerInch(int32_t ppi) {
  // The same or a non-positive value is ignored. Otherwise the point size is kept and the height
  // is scaled: 8 points moving to 144 ppi gives -MulDiv(8, 144, 72) = -16.
  if (ppi == ppi_ || ppi <= 0) return;
  int32_t size = getSize();
  ppi_ = ppi;
  height_ = -MulDiv(size, ppi, 72);
  changed_ = true;
  fontChanged_ = true;
}

// The size is carried in points, so between fonts of different ppi the height is recomputed with
// rounding. The source colour is sanitised before it is set.
void TGIS_Font::Assign(const TGIS_Font& s) {
  setName(s.name_);
  setSize(s.getSize());
  setCharset(s.charset_);
  setColor(GisSafeColor(s.color_));
  setPitch(s.pitch_);
  setStyle(s.style_);
  setOrientation(s.orientation_);
}

const HFONT& TGIS_Font::SelectFont(gdi::Backend* dc) {
  // The description is rebuilt only with no handle or after a font change. A new descriptor is
  // made only when some field differs from the held handle; unlike pens, there is no ring of
  // earlier fonts.
  if (!handle_ || fontChanged_) {
    // A change that ends in the same logical font (the colour alone, which
    // text drawing sets apart, or a value set and set back) keeps the font
    // the device has, as pens do: symbols drawn with a halo change the
    // colour for every character.
    // The face field holds 31 characters.
    const std::string_view face = GisSameText(name_, "Default")
                                      ? std::string_view("Default")
                                      : std::string_view(name_).substr(0, 31);
    // Bold gives weight 700, anything else 400. The pitch maps variable to 2, fixed to 1 and the
    // rest to 0.
    const int32_t weight = (style_ & GisFontStyleBit(fsBold)) ? 700 : 400;
    const bool italic = style_ & GisFontStyleBit(fsItalic);
    const bool underline = style_ & GisFontStyleBit(fsUnderline);
    const bool strikeOut = style_ & GisFontStyleBit(fsStrikeOut);
    const uint8_t pitch = pitch_ == fpVariable ? 2 : pitch_ == fpFixed ? 1 : 0;
    const gdi::FontDesc* h = handle_.get();
    if (!h || face != h->Face || height_ != h->Height || orientation_ != h->Orientation ||
        weight != h->Weight || italic != h->Italic || underline != h->Underline ||
        strikeOut != h->StrikeOut || charset_ != h->Charset || pitch != h->PitchAndFamily) {
      auto d = std::make_shared<gdi::FontDesc>();
      d->Serial = newSerial();
      d->Face = face;
      d->Height = height_;
      d->Orientation = orientation_;
      d->Weight = weight;
      d->Italic = italic;
      d->Underline = underline;
      d->StrikeOut = strikeOut;
      d->Charset = charset_;
      d->PitchAndFamily = pitch;
      handle_ = d;
      ++created_;
    }
  }
  // With a device, the font and text colour are selected on every call whatever the flags say. A
  // null device only builds the handle, yet still clears both flags.
  if (dc) {
    dc->SelectFont(*handle_);
    dc->SetTextColor(ColorToRGB(color_));
  }
  changed_ = false;
  fontChanged_ = false;
  return handle_;
}

// ------------------------------------------------------------ surface

TGIS_GDI::TGIS_GDI(gdi::Backend& canvas) : Font(canvas.LogPixelsY()), canvas_(&canvas) {}

// The image is filled with 0xFFFFFFFF. image_ must be set before the backend is created on it, and
// the surface owns both the bitmap and the backend.
TGIS_GDI::TGIS_GDI(int32_t width, int32_t height)
    : ownedBitmap_(std::make_unique<TGIS_Bitmap>()) {
  // Made in place: a surface the size of a screen is not copied.
  ownedBitmap_->getImage() = gdi::Image(width, height, 0xFFFFFFFFu);
  image_ = &ownedBitmap_->getImage();
  owned_ = gdi::CreateImageBackend(*image_);
  canvas_ = owned_.get();
}

// Draws straight into the caller's bitmap image, which this surface only points to.
TGIS_GDI::TGIS_GDI(TGIS_Bitmap& bitmap) : image_(&bitmap.getImage()) {
  owned_ = gdi::CreateImageBackend(*image_);
  canvas_ = owned_.get();
}

TGIS_GDI::TGIS_GDI(TGIS_Metafile& metafile)
    : Font(metafile.getCanvas()->LogPixelsY()), metafile_(&metafile) {}

// Releases both selection regions.
TGIS_GDI::~TGIS_GDI() { ResetSelectionRegion(); }

TRect TGIS_GDI::getClipRect() {
  TRect r;
  if (dc()->IsMetafile()) {
    // A metafile with no clip reports the whole 0..32767 range. With a clip, the box goes through
    // GetRgnBox and is rescaled there.
    if (!dc()->HasClip()) return TRect{0, 0, 32767, 32767};
    HRGN tmp = std::make_shared<gdi::Region>(dc()->ClipRegion());
    GetRgnBox(tmp, r);
    return r;
  }
  gdi::Rect b;
  // If the clip box fails, the result is an empty rectangle.
  if (dc()->GetClipBox(b) == gdi::RGN_ERROR) return TRect{};
  return TRect{b.Left, b.Top, b.Right, b.Bottom};
}

int32_t TGIS_GDI::SelectClipRgn(const HRGN& rgn) {
  dc()->SelectClipRgn(rgn.get());
  // A null region removes the clip and is reported as SIMPLEREGION.
  return rgn ? rgn->Kind() : gdi::SIMPLEREGION;
}

int32_t TGIS_GDI::IntersectClipRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  dc()->IntersectClipRect({x1, y1, x2, y2});
  return dc()->ClipRegion().Kind();
}

int32_t TGIS_GDI::GetClipBox(TRect& r) {
  gdi::Rect b;
  int32_t k = dc()->GetClipBox(b);
  r = {b.Left, b.Top, b.Right, b.Bottom};
  return k;
}

HRGN TGIS_GDI::CreateRectRgn(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The corners are normalised: (10, 5, 2, 8) becomes (2, 5, 10, 8).
  return std::make_shared<gdi::Region>(
      gdi::Rect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)});
}

int32_t TGIS_GDI::CombineRgn(const HRGN& dst, const HRGN& src1, const HRGN& src2,
                             int32_t mode) {
  // src2 may be null only for RGN_COPY. The result replaces dst's region in place, so every holder
  // of dst sees it.
  if (!dst || !src1 || (!src2 && mode != gdi::RGN_COPY)) return gdi::RGN_ERROR;
  *dst = gdi::Region::Combine(*src1, src2 ? *src2 : gdi::Region(), mode);
  return dst->Kind();
}

bool TGIS_GDI::InvalidateRect(gdi::Window* window, const TRect* area, bool /*erase*/) {
  // erase is ignored. A null area invalidates the whole window.
  if (!window) return false;
  if (area) {
    gdi::Rect r{area->Left, area->Top, area->Right, area->Bottom};
    window->Invalidate(&r);
  } else {
    window->Invalidate(nullptr);
  }
  return true;
}

bool TGIS_GDI::DeleteObject(HRGN& h) {
  if (!h) return true;
  // Only this reference is dropped; the region lives on while other shared handles hold it. Always
  // returns true.
  h.reset();
  return true;
}

int32_t TGIS_GDI::StretchDIBits(gdi::DestArea dst, gdi::SourceArea src, const void* bits,
                                const gdi::DibInfo& info, uint32_t usage, uint32_t rop) {
  // Only DIB_RGB_COLORS and the three raster operations below are supported. Anything else returns
  // 0 without drawing.
  if (usage != DIB_RGB_COLORS) return 0;
  gdi::BlitOp op;
  switch (rop) {
    case SRCCOPY: op = gdi::BlitOp::Copy; break;
    case SRCAND: op = gdi::BlitOp::And; break;
    case SRCPAINT: op = gdi::BlitOp::Or; break;
    default: return 0;
  }
  return dc()->StretchDIBits(dst, src, bits, info, op);
}

// ---- primitives

const gdi::Point* TGIS_GDI::points(std::span<const TPoint> pts, size_t from, size_t count) {
  // Copies into scratch_, which stays valid until the next call. The caller must already have
  // checked that from + count fits in pts.
  scratch_.resize(count);
  for (size_t i = 0; i < count; ++i) scratch_[i] = {pts[from + i].X, pts[from + i].Y};
  return scratch_.data();
}

size_t TGIS_GDI::parts(std::span<const TPoint> pts, std::span<const int32_t> sizes,
                       int32_t count, size_t& total) {
  partScratch_.clear();
  // Part sizes are clamped to what is left. Example: 10 points with sizes {4, -1, 8} give parts
  // {4, 0, 6}, total 10, and 3 parts; a negative size becomes an empty part.
  size_t n = std::min(sizes.size(), size_t(std::max(0, count)));
  size_t left = pts.size();
  for (size_t i = 0; i < n && left > 0; ++i) {
    size_t s = size_t(std::max(0, sizes[i]));
    s = std::min(s, left);
    partScratch_.push_back(int32_t(s));
    left -= s;
  }
  total = pts.size() - left;
  return partScratch_.size();
}

namespace {

// Count points from start, cut to the array.
bool range(std::span<const TPoint> pts, int32_t start, int32_t count, size_t& n) {
  // A start outside the array or a count of 0 or less draws nothing. The count is cut to the end:
  // with 5 points, start 3 and count 10, n = 2.
  if (start < 0 || count <= 0 || size_t(start) >= pts.size()) return false;
  n = std::min(size_t(count), pts.size() - size_t(start));
  return true;
}

}  // namespace

void TGIS_GDI::Polyline(std::span<const TPoint> pts, TGIS_PointCount count) {
  // Polyline draws with the geometric pen.
  PolylineEx(pts, TGIS_PointStart(0), count);
}

void TGIS_GDI::PolylineEx(std::span<const TPoint> pts, TGIS_PointStart start,
                          TGIS_PointCount count) {
  size_t n;
  if (!range(pts, start.Value, count.Value, n)) return;
  Pen.SelectPenEx(*dc());
  dc()->Polyline(points(pts, size_t(start.Value), n), n);
}

void TGIS_GDI::PolyPolylineEx(std::span<const TPoint> pts, std::span<const int32_t> sizes,
                              TGIS_PartCount partCount) {
  size_t total;
  size_t np = parts(pts, sizes, partCount.Value, total);
  if (!np) return;
  Pen.SelectPenEx(*dc());
  dc()->PolyPolyline(points(pts, 0, total), partScratch_.data(), np);
}

void TGIS_GDI::PolyPolyline(std::span<const TPoint> pts, std::span<const int32_t> sizes,
                            TGIS_PartCount partCount) {
  size_t total;
  size_t np = parts(pts, sizes, partCount.Value, total);
  if (!np) return;
  // This one uses the cosmetic pen, with an opaque background so the dashes' gaps are painted.
  Pen.SelectPen(*dc());
  Brush.SelectBrush(*dc());
  // The gaps of a dashed pen take the brush colour.
  gdi::Color oldColor = dc()->SetBkColor(ColorToRGB(Brush.getColor()));
  int32_t oldMode = dc()->SetBkMode(gdi::OPAQUE);
  dc()->PolyPolyline(points(pts, 0, total), partScratch_.data(), np);
  // Both background settings are put back afterwards.
  dc()->SetBkColor(oldColor);
  dc()->SetBkMode(oldMode);
}

void TGIS_GDI::LineTo(int32_t x, int32_t y) {
  Pen.SelectPen(*dc());
  dc()->LineTo(x, y);
}

void TGIS_GDI::LineToEx(int32_t x, int32_t y) {
  Pen.SelectPenEx(*dc());
  dc()->LineTo(x, y);
}

void TGIS_GDI::Polygon(std::span<const TPoint> pts) {
  // The point count is capped at INT32_MAX.
  Polygon(pts, TGIS_PointCount(int32_t(std::min<size_t>(pts.size(), INT32_MAX))));
}

void TGIS_GDI::Polygon(std::span<const TPoint> pts, TGIS_PointCount count) {
  size_t n;
  if (!range(pts, 0, count.Value, n)) return;
  // The round end cap stays set on the pen after the call. A cosmetic pen ignores it, so no new
  // pen is made.
  Pen.setEndCap(gdi::PS_ENDCAP_ROUND);
  Pen.SelectPen(*dc());
  Brush.SelectBrush(*dc());
  dc()->Polygon(points(pts, 0, n), n);
}

void TGIS_GDI::PolygonEx(std::span<const TPoint> pts, TGIS_PointStart start,
                         TGIS_PointCount count) {
  size_t n;
  if (!range(pts, start.Value, count.Value, n)) return;
  Pen.setEndCap(gdi::PS_ENDCAP_ROUND);
  Pen.SelectPenEx(*dc());
  Brush.SelectBrush(*dc());
  dc()->Polygon(points(pts, size_t(start.Value), n), n);
}

void TGIS_GDI::PolyPolygonEx(std::span<const TPoint> pts, std::span<const int32_t> sizes,
                             TGIS_PartCount partCount) {
  size_t total;
  size_t np = parts(pts, sizes, partCount.Value, total);
  if (!np) return;
  Pen.setEndCap(gdi::PS_ENDCAP_ROUND);
  Pen.SelectPenEx(*dc());
  Brush.SelectBrush(*dc());
  dc()->PolyPolygon(points(pts, 0, total), partScratch_.data(), np);
}

void TGIS_GDI::PolylinePoints(std::span<const gdi::Point> pts) {
  // The points are passed without a scratch copy.
  if (pts.empty() || pts.size() > size_t(INT32_MAX)) return;
  Pen.SelectPenEx(*dc());
  dc()->Polyline(pts.data(), pts.size());
}

void TGIS_GDI::PolygonPoints(std::span<const gdi::Point> pts) {
  if (pts.empty() || pts.size() > size_t(INT32_MAX)) return;
  Pen.setEndCap(gdi::PS_ENDCAP_ROUND);
  Pen.SelectPen(*dc());
  Brush.SelectBrush(*dc());
  dc()->Polygon(pts.data(), pts.size());
}

void TGIS_GDI::Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Pen.SelectPen(*dc());
  Brush.SelectBrush(*dc());
  dc()->Rectangle(x1, y1, x2, y2);
}

void TGIS_GDI::Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  Pen.SelectPen(*dc());
  Brush.SelectBrush(*dc());
  dc()->Ellipse(x1, y1, x2, y2);
}

void TGIS_GDI::Pie(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                   int32_t x4, int32_t y4) {
  Pen.SelectPen(*dc());
  Brush.SelectBrush(*dc());
  dc()->Pie(x1, y1, x2, y2, x3, y3, x4, y4);
}

void TGIS_GDI::FillRect(const TRect& r) {
  HBRUSH b = Brush.SelectBrush(*dc());
  gdi::Color rgb = ColorToRGB(Brush.getColor());
  gdi::Color oldColor;
  int32_t oldMode;
  // A solid brush gets an opaque background in its own colour. Any other brush gets the complement
  // colour with a transparent background.
  if (b->Style == gdi::BS_SOLID) {
    oldColor = dc()->SetBkColor(rgb);
    oldMode = dc()->SetBkMode(gdi::OPAQUE);
  } else {
    oldColor = dc()->SetBkColor(~rgb);
    oldMode = dc()->SetBkMode(gdi::TRANSPARENT);
  }
  dc()->FillRect({r.Left, r.Top, r.Right, r.Bottom}, *b);
  // Mode and colour are restored in the reverse order from how they were set.
  dc()->SetBkMode(oldMode);
  dc()->SetBkColor(oldColor);
}

void TGIS_GDI::FrameRect(const TRect& r) {
  HBRUSH b = Brush.SelectBrush(*dc());
  int32_t oldMode = dc()->SetBkMode(gdi::OPAQUE);
  dc()->FrameRect({r.Left, r.Top, r.Right, r.Bottom}, *b);
  dc()->SetBkMode(oldMode);
}

void TGIS_GDI::Draw(int32_t x, int32_t y, const TGIS_Bitmap& graphic) {
  // An empty bitmap draws nothing. Otherwise it is drawn at its own size through StretchDraw.
  if (graphic.Empty()) return;
  StretchDraw({x, y, x + graphic.getWidth(), y + graphic.getHeight()}, graphic);
}

void TGIS_GDI::Draw(int32_t x, int32_t y, TGIS_Metafile& graphic) {
  StretchDraw({x, y, x + graphic.getWidth(), y + graphic.getHeight()}, graphic);
}

void TGIS_GDI::StretchDraw(const TRect& r, const TGIS_Bitmap& graphic) {
  if (graphic.Empty()) return;
  const gdi::Image& img = graphic.getImage();
  dc()->DrawImage({r.Left, r.Top, r.Right, r.Bottom}, img, {0, 0, img.Width, img.Height},
                     gdi::BlitOp::Copy);
}

void TGIS_GDI::StretchDraw(const TRect& r, TGIS_Metafile& graphic) {
  // PostCanvas is called before the picture is read.
  graphic.PostCanvas();
  dc()->DrawPicture(graphic.getPicture(), {r.Left, r.Top, r.Right, r.Bottom});
}

void TGIS_GDI::FillClipRgn(const TRect& r, const TGIS_Bitmap& bitmap) {
  // A bitmap without pixels would step by nothing: nothing is drawn.
  const int32_t w = bitmap.getWidth(), h = bitmap.getHeight();
  if (w <= 0 || h <= 0) return;
  // Tiles are placed from the top-left corner, including tiles that start on the right and bottom
  // edges. Counters are 64-bit so that stepping past INT32_MAX cannot wrap. Example: a {0, 0, 100,
  // 50} area with a 40×30 bitmap draws at x 0, 40 and 80 and y 0 and 30, six tiles.
  for (int64_t y = r.Top; y <= r.Bottom; y += h)
    for (int64_t x = r.Left; x <= r.Right; x += w) Draw(int32_t(x), int32_t(y), bitmap);
}

void TGIS_GDI::CopyRect(const TRect& dst, TGIS_GDI& source, const TRect& src) {
  gdi::Image* img = source.getImage();
  // Only a source backed by an image can be copied. It is flushed first so pending drawing reaches
  // the pixels.
  if (!img) return;
  source.getCanvas().Flush();
  // The source is read from a copy when it is this very surface.
  gdi::Image copy;
  const gdi::Image* from = img;
  if (&source == this) {
    copy = *img;
    from = &copy;
  }
  // The source rectangle is clipped to the image and is then stretched onto the destination, which
  // is not clipped.
  gdi::Rect s{std::max(0, src.Left), std::max(0, src.Top), std::min(from->Width, src.Right),
              std::min(from->Height, src.Bottom)};
  if (s.Empty()) return;
  dc()->DrawImage({dst.Left, dst.Top, dst.Right, dst.Bottom}, *from, s, gdi::BlitOp::Copy);
}

// ---- pens and brushes for features

namespace {

// The brush a feature's line or outline pen is drawn with: its pattern
// picture, else its brush style; solid when forced.
TGIS_LogBrush featureBrush(TColor color, const TGIS_Bitmap* pattern, TBrushStyle brushStyle,
                           bool forceSolid) {
  TGIS_LogBrush lb;
  // A pattern picture takes precedence over the brush style. forceSolid then overrides the style
  // but leaves pattern and hatch in the brush.
  if (HBITMAP p = patternOf(pattern)) {
    lb.Style = gdi::BS_PATTERN;
    lb.Pattern = p;
  } else {
    translateBrushStyle(brushStyle, lb.Style, lb.Hatch);
  }
  lb.Color = ColorToRGB(color);
  if (forceSolid) lb.Style = gdi::BS_SOLID;
  return lb;
}

}  // namespace

void TGIS_GDI::SetLinePen(TColor color, TPenStyle penStyle, const TGIS_Bitmap* pattern,
                          TBrushStyle brushStyle, int32_t width, int32_t /*outlineWidth*/,
                          bool forceSolid) {
  // A zero width finally switches the style to clear, after the brush and width are set.
  // outlineWidth is ignored.
  Pen.setStyle(penStyle);
  Pen.setLogBrush(featureBrush(color, pattern, brushStyle, forceSolid));
  Pen.setWidth(width);
  Pen.setEndCap(gdi::PS_ENDCAP_ROUND);
  if (width == 0) Pen.setStyle(psClear);
}

void TGIS_GDI::SetOutlinePen(TColor color, TPenStyle penStyle, const TGIS_Bitmap* pattern,
                             TBrushStyle brushStyle, int32_t width, bool forceSolid) {
  Pen.setStyle(penStyle);
  Pen.setLogBrush(featureBrush(color, pattern, brushStyle, forceSolid));
  Pen.setWidth(width);
  // Unlike line pens, the pen colour is set too, which is what cosmetic pens use. The end caps are
  // flat.
  Pen.setColor(color);
  Pen.setEndCap(gdi::PS_ENDCAP_FLAT);
}

void TGIS_GDI::SetSymbolLinePen(TColor color, int32_t width, int32_t visible) {
  Pen.setColor(color);
  Pen.setLogBrush(TGIS_LogBrush{gdi::BS_SOLID, ColorToRGB(color), 0, nullptr});
  Pen.setWidth(width);
  Pen.setEndCap(gdi::PS_ENDCAP_FLAT);
  // Any non-zero visible value gives a solid pen; zero gives a clear one.
  Pen.setStyle(visible != 0 ? psSolid : psClear);
}

void TGIS_GDI::SetSelectionPen(int32_t width, TPenStyle penStyle) {
  Pen.setWidth(width);
  Pen.setStyle(penStyle);
  Pen.setEndCap(gdi::PS_ENDCAP_ROUND);
}

HPEN TGIS_GDI::CreateFontPen(TColor color, TPenStyle penStyle, int32_t width) {
  Pen.setStyle(penStyle);
  Pen.setWidth(width);
  Pen.setColor(color);
  // Selects the cosmetic pen and returns its handle. The overload with no arguments selects the
  // pen as it stands.
  return Pen.SelectPen(*dc());
}

HPEN TGIS_GDI::CreateFontPen() { return Pen.SelectPen(*dc()); }

void TGIS_GDI::SetFillBrush(TColor color, const TGIS_Bitmap* pattern, TBrushStyle brushStyle) {
  // A pattern bitmap takes precedence over the style. The colour is set in either case.
  if (HBITMAP p = patternOf(pattern))
    Brush.SetHbitmap(p);
  else
    Brush.setStyle(brushStyle);
  Brush.setColor(color);
}

void TGIS_GDI::StartZooming() {
  // Sets brush colour 0 and a dashed pen of width 2.
  Brush.setColor(0);
  Pen.setWidth(2);
  Pen.setStyle(psDash);
}

// ---- text

int32_t TGIS_GDI::TextHeight(const std::string&) {
  // The text is ignored; the result is the current font's metric height.
  Font.SelectFont(dc());
  return dc()->GetTextMetrics().Height;
}

int32_t TGIS_GDI::TextWidth(const std::string& text) {
  Font.SelectFont(dc());
  auto w = dc()->GetTextExtents(text);
  // Takes the last text extent as the width; empty text gives 0.
  return w.empty() ? 0 : w.back();
}

void TGIS_GDI::selectTextBackground() {
  // A clear brush draws text on a transparent background; otherwise the background is opaque in
  // the brush colour. Callers restore only the mode, not the colour.
  if (Brush.getStyle() == bsClear) {
    dc()->SetBkMode(gdi::TRANSPARENT);
  } else {
    dc()->SetBkMode(gdi::OPAQUE);
    dc()->SetBkColor(ColorToRGB(Brush.getColor()));
  }
}

void TGIS_GDI::TextOut(int32_t x, int32_t y, const std::string& text) {
  Font.SelectFont(dc());
  int32_t old = dc()->GetBkMode();
  selectTextBackground();
  dc()->TextOut(x, y, text);
  dc()->SetBkMode(old);
}

void TGIS_GDI::TextOutEach(std::span<const gdi::Point> at, const std::string& text) {
  if (at.empty()) return;
  // The font and background are selected once for all the points.
  Font.SelectFont(dc());
  int32_t old = dc()->GetBkMode();
  selectTextBackground();
  for (const gdi::Point& p : at) dc()->TextOut(p.X, p.Y, text);
  dc()->SetBkMode(old);
}

void TGIS_GDI::TextRect(const TRect&, int32_t x, int32_t y, const std::string& text) {
  // The rectangle neither clips nor fills.
  TextOut(x, y, text);
}

void TGIS_GDI::DrawText(const std::string& text, TRect& rect, int32_t alignment,
                        double /*charAngle*/, double angle, bool outline, bool draw) {
  // The angle is in radians and becomes negated tenths of a degree: π/2 gives 900, so the
  // orientation is -900. A non-finite or huge result gives 0.
  const int32_t oldGraphics = dc()->SetGraphicsMode(gdi::GM_ADVANCED);
  const double tenths = std::nearbyint(angle * 1800.0 / M_PI);
  Font.setOrientation(std::isfinite(tenths) && std::fabs(tenths) < 1e9 ? -int32_t(tenths) : 0);
  HFONT f = Font.SelectFont(dc());
  TGIS_TextCanvas tc;
  tc.Surface = dc();
  // The text canvas gets the selected font with its orientation zeroed, while the angle is passed
  // separately.
  tc.Font = *f;
  tc.Font.Orientation = 0;
  tc.FontColor = ColorToRGB(Font.getColor());
  tc.PenColor = ColorToRGB(GisSafeColor(Pen.getColor()));
  tc.PixelsPerInch = Font.getPixelsPerInch();
  // A font whose pitch-and-family value has bit 4 clear counts as a bitmap font, and bitmap fonts
  // get no halo pen.
  tc.BitmapFont = (dc()->GetTextMetrics().PitchAndFamily & 4) == 0;
  tc.SurfaceRules = true;
  if (outline && draw && !tc.BitmapFont) {
    // The halo's pen stays the surface's pen afterwards.
    Pen.setStyle(psSolid);
    // The halo width scales with resolution: 3 at 96 ppi and 6 at 192.
    Pen.setWidth(3 * std::max(1, Font.getPixelsPerInch() / 96));
  }
  ::DrawText(tc, text, rect, alignment, angle, angle, outline, draw);
  // The font is selected again after drawing, and the previous graphics mode is restored.
  Font.SelectFont(dc());
  dc()->SetGraphicsMode(oldGraphics);
}

// ---- regions

int32_t TGIS_GDI::GetRgnBox(const HRGN& rgn, TRect& r) {
  if (!rgn) return gdi::RGN_ERROR;
  gdi::Rect b = rgn->Box();
  r = {b.Left, b.Top, b.Right, b.Bottom};
  // On a metafile, the box is rescaled from device resolution to the font's ppi with truncation.
  // Example: 600 at a 600-ppi device with a 96-ppi font gives 96.
  if (dc()->IsMetafile()) {
    const int32_t ppi = Font.getPixelsPerInch(), dev = dc()->LogPixelsY();
    if (dev > 0 && ppi != dev) {
      auto scale = [&](int32_t v) { return int32_t(int64_t(v) * ppi / dev); };
      r = {scale(r.Left), scale(r.Top), scale(r.Right), scale(r.Bottom)};
    }
  }
  return rgn->Kind();
}

void TGIS_GDI::BuildSelectionRegion(bool xorPart, const HRGN& region, bool mainPart) {
  // mainPart takes precedence over xorPart; with neither set, nothing is built.
  HRGN* target = mainPart ? &SelectionRegion : xorPart ? &SelectionXorRegion : nullptr;
  if (!target) return;
  // A missing target starts as an empty rectangle region.
  if (!*target) *target = CreateRectRgn(-1, -1, -1, -1);
  if (region) {
    **target = gdi::Region::Combine(**target, *region, gdi::RGN_OR);
  } else {
    // With no region given, the device's current path is converted and added.
    gdi::Region path = dc()->PathToRegion();
    **target = gdi::Region::Combine(**target, path, gdi::RGN_OR);
  }
}

void TGIS_GDI::ResetSelectionRegion() {
  DeleteObject(SelectionRegion);
  DeleteObject(SelectionXorRegion);
}

// ---- zooming

void TGIS_GDI::frame(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // Draws the rectangle outline with four LineTo calls from (x1, y1), on a transparent background.
  Pen.SelectPenEx(*dc());
  Brush.SelectBrush(*dc());
  int32_t old = dc()->SetBkMode(gdi::TRANSPARENT);
  dc()->MoveTo(x1, y1);
  dc()->LineTo(x1, y2);
  dc()->LineTo(x2, y2);
  dc()->LineTo(x2, y1);
  dc()->LineTo(x1, y1);
  dc()->SetBkMode(old);
}

void TGIS_GDI::DrawZoomingFrame(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  TPenMode saved = Pen.getMode();
  try {
    Pen.setColor(ColorToRGB(ZoomingColor));
    // XOR mode means drawing the same frame twice restores the pixels. The pen mode is put back
    // both on success and when an exception passes through.
    Pen.setMode(pmXor);
    Brush.setColor(255);
    frame(x1, y1, x2, y2);
  } catch (...) {
    Pen.setMode(saved);
    throw;
  }
  Pen.setMode(saved);
}

void TGIS_GDI::HideZoomingFrame(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  TPenMode saved = Pen.getMode();
  try {
    // Not mode inverts the pixels under the frame. The previous mode is restored even when an
    // exception occurs.
    Pen.setMode(pmNot);
    frame(x1, y1, x2, y2);
  } catch (...) {
    Pen.setMode(saved);
    throw;
  }
  Pen.setMode(saved);
}

void TGIS_GDI::DrawZoomingLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  TPenMode saved = Pen.getMode();
  // Background mode and pen mode are restored on every exit. The brush colour, pen width, style
  // and colour stay changed afterwards.
  int32_t old = dc()->GetBkMode();
  try {
    Brush.setColor(0);
    Pen.setWidth(1);
    Pen.setStyle(psDot);
    Pen.setColor(ColorToRGB(ZoomingColor));
    Pen.setMode(pmXor);
    Pen.SelectPen(*dc());
    Brush.SelectBrush(*dc());
    dc()->SetBkMode(gdi::TRANSPARENT);
    dc()->MoveTo(x1, y1);
    dc()->LineTo(x2, y2);
  } catch (...) {
    dc()->SetBkMode(old);
    Pen.setMode(saved);
    throw;
  }
  dc()->SetBkMode(old);
  Pen.setMode(saved);
}
