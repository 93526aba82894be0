/*
 * Implements the drawing backend's shared helpers: a pixel image whose colors are read back with
 * red and blue swapped, a global serial counter, composition of 2D affine transforms and a
 * forgiving UTF-8 decoder. Regions are lists of rectangles kept as horizontal bands of sorted,
 * disjoint spans; every set operation and every construction from rectangles rebuilds them through
 * build(). The Backend setters store drawing state, ignore values outside their accepted set and
 * always hand back the previous value. Clipping changes go through SelectClipRgn so that ApplyClip
 * sees each new region.
 */
#include "platform/Gdi.h"

#include <algorithm>
#include <atomic>
#include <climits>

namespace gdi {

Image::Image(int32_t w, int32_t h, uint32_t fill)
    : Width(std::max(0, w)), Height(std::max(0, h)),
      Pixels(size_t(std::max(0, w)) * size_t(std::max(0, h)), fill) {}

Color Image::ColorAt(int32_t x, int32_t y) const {
  // Points outside the image read as 0 rather than failing.
  if (x < 0 || y < 0 || x >= Width || y >= Height) return 0;
  uint32_t p = Row(y)[x];
  // Swaps the bytes at bits 0-7 and 16-23 and drops the top byte: 0x00112233 gives 0x332211.
  return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
}

uint64_t NewSerial() {
  static std::atomic<uint64_t> next{1};
  // Only uniqueness matters, so relaxed ordering is enough; counting starts at 1, so the first
  // serial is never 0.
  return next.fetch_add(1, std::memory_order_relaxed);
}

// The result applies a first and then b: a's translation passes through b's linear part before b's
// own translation is added.
XForm Multiply(const XForm& a, const XForm& b) {
  XForm r;
  r.M11 = a.M11 * b.M11 + a.M12 * b.M21;
  r.M12 = a.M11 * b.M12 + a.M12 * b.M22;
  r.M21 = a.M21 * b.M11 + a.M22 * b.M21;
  r.M22 = a.M21 * b.M12 + a.M22 * b.M22;
  r.Dx = a.Dx * b.M11 + a.Dy * b.M21 + b.Dx;
  r.Dy = a.Dx * b.M12 + a.Dy * b.M22 + b.Dy;
  return r;
}

char32_t NextCodePoint(const std::string& s, size_t& i) {
  unsigned char c = uint8_t(s[i]);
  // The lead byte sets the length; a stray continuation byte or a byte of 0xF8 and above counts as
  // a one-byte character.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the string yields its lead byte alone and moves on by one.
  if (len == 1 || i + size_t(len) > s.size()) {
    ++i;
    return c;
  }
  // Keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four; C3 A9
  // gives (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char d = uint8_t(s[i + size_t(k)]);
    // On a bad continuation byte only the lead byte is consumed, so the next call starts again at
    // the offending byte.
    if ((d & 0xC0) != 0x80) {
      ++i;
      return c;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  i += size_t(len);
  return cp;
}

// ------------------------------------------------------------ regions

namespace {

using Spans = std::vector<std::pair<int32_t, int32_t>>;  // [x0, x1), sorted, disjoint

// Spans of the rectangles crossing the band starting at y (bands never
// straddle an edge of either operand).
Spans spansAt(const std::vector<Rect>& rects, int32_t y) {
  Spans s;
  for (const Rect& r : rects)
    if (r.Top <= y && y < r.Bottom) s.push_back({r.Left, r.Right});
  std::sort(s.begin(), s.end());
  Spans merged;
  for (auto& p : s) {
    // Touching spans join as well as overlapping ones: {0,5} and {5,8} become {0,8}.
    if (!merged.empty() && p.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, p.second);
    else
      merged.push_back(p);
  }
  return merged;
}

bool inside(int32_t mode, bool a, bool b) {
  switch (mode) {
    case RGN_AND: return a && b;
    case RGN_OR: return a || b;
    case RGN_XOR: return a != b;
    case RGN_DIFF: return a && !b;
    default: return a;
  }
}

Spans combineSpans(const Spans& a, const Spans& b, int32_t mode) {
  std::vector<int32_t> xs;
  for (auto& p : a) xs.insert(xs.end(), {p.first, p.second});
  for (auto& p : b) xs.insert(xs.end(), {p.first, p.second});
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  Spans out;
  size_t ia = 0, ib = 0;
  // Each piece between neighbouring breakpoints is tested once; a = {0,10}, b = {5,15} under
  // RGN_DIFF keeps [0,5) and drops [5,10) and [10,15).
  for (size_t k = 0; k + 1 < xs.size(); ++k) {
    int32_t x = xs[k];
    while (ia < a.size() && a[ia].second <= x) ++ia;
    while (ib < b.size() && b[ib].second <= x) ++ib;
    bool inA = ia < a.size() && a[ia].first <= x;
    bool inB = ib < b.size() && b[ib].first <= x;
    if (!inside(mode, inA, inB)) continue;
    // A kept piece that starts where the last one ended extends it, so the output spans stay
    // disjoint and merged.
    if (!out.empty() && out.back().second == x)
      out.back().second = xs[k + 1];
    else
      out.push_back({x, xs[k + 1]});
  }
  return out;
}

std::vector<Rect> build(const std::vector<Rect>& a, const std::vector<Rect>& b, int32_t mode) {
  std::vector<int32_t> ys;
  for (auto* v : {&a, &b})
    for (const Rect& r : *v) ys.insert(ys.end(), {r.Top, r.Bottom});
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::vector<Rect> out;
  Spans prev;
  size_t prevStart = 0;
  int32_t prevBottom = INT32_MIN;
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    int32_t y0 = ys[k], y1 = ys[k + 1];
    // A band lies between two neighbouring distinct edges, so the spans found at its top hold for
    // the whole band.
    Spans s = combineSpans(spansAt(a, y0), spansAt(b, y0), mode);
    if (s.empty()) {
      // Clearing prev makes the band after an empty gap start fresh rectangles instead of
      // stretching ones above the gap.
      prev.clear();
      continue;
    }
    // A band with the same spans as the band just above grows those rectangles down instead of
    // adding another row.
    if (s == prev && prevBottom == y0) {
      // Same spans as the band above: extend it.
      for (size_t i = prevStart; i < out.size(); ++i) out[i].Bottom = y1;
    } else {
      prevStart = out.size();
      for (auto& p : s) out.push_back({p.first, y0, p.second, y1});
      prev = std::move(s);
    }
    prevBottom = y1;
  }
  return out;
}

}  // namespace

Region::Region(const Rect& r) {
  if (!r.Empty()) rects_.push_back(r);
}

Rect Region::Box() const {
  if (rects_.empty()) return {};
  Rect b = rects_.front();
  for (const Rect& r : rects_) {
    b.Left = std::min(b.Left, r.Left);
    b.Top = std::min(b.Top, r.Top);
    b.Right = std::max(b.Right, r.Right);
    b.Bottom = std::max(b.Bottom, r.Bottom);
  }
  return b;
}

bool Region::Contains(int32_t x, int32_t y) const {
  for (const Rect& r : rects_)
    if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) return true;
  return false;
}

Region Region::Combine(const Region& a, const Region& b, int32_t mode) {
  Region r;
  // RGN_COPY gives a back unchanged and ignores b.
  if (mode == RGN_COPY) return a;
  r.rects_ = build(a.rects_, b.rects_, mode);
  return r;
}

Region Region::FromRects(const std::vector<Rect>& rects) {
  std::vector<Rect> ok;
  for (const Rect& r : rects)
    if (!r.Empty()) ok.push_back(r);
  Region out;
  // An OR with nothing turns overlapping input rectangles into the disjoint banded form the other
  // methods expect.
  out.rects_ = build(ok, {}, RGN_OR);
  return out;
}

// ------------------------------------------------------------ backend state

double Backend::GetCharAdvance(char32_t c) {
  // The code point is encoded as UTF-8 so it can be measured through GetTextExtents; the last
  // extent is the answer, 0 when none comes back.
  std::string u;
  if (c < 0x80) {
    u += char(c);
  } else if (c < 0x800) {
    u += char(0xC0 | (c >> 6));
    u += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    u += char(0xE0 | (c >> 12));
    u += char(0x80 | ((c >> 6) & 0x3F));
    u += char(0x80 | (c & 0x3F));
  } else {
    u += char(0xF0 | (c >> 18));
    u += char(0x80 | ((c >> 12) & 0x3F));
    u += char(0x80 | ((c >> 6) & 0x3F));
    u += char(0x80 | (c & 0x3F));
  }
  auto w = GetTextExtents(u);
  return w.empty() ? 0 : w.back();
}

int32_t Backend::SetBkMode(int32_t mode) {
  int32_t old = bkMode_;
  // An unknown mode leaves the state as it was but still returns it.
  if (mode == TRANSPARENT || mode == OPAQUE) bkMode_ = mode;
  return old;
}

Color Backend::SetBkColor(Color c) {
  Color old = bkColor_;
  // Only the low 24 bits are kept, so any top byte is dropped.
  bkColor_ = c & 0xFFFFFF;
  return old;
}

uint32_t Backend::SetTextAlign(uint32_t flags) {
  uint32_t old = textAlign_;
  textAlign_ = flags;
  return old;
}

Color Backend::SetTextColor(Color c) {
  Color old = textColor_;
  textColor_ = c & 0xFFFFFF;
  return old;
}

int32_t Backend::SetPolyFillMode(int32_t mode) {
  int32_t old = fillMode_;
  if (mode == ALTERNATE || mode == WINDING) fillMode_ = mode;
  return old;
}

int32_t Backend::SetGraphicsMode(int32_t mode) {
  int32_t old = graphicsMode_;
  if (mode == GM_COMPATIBLE || mode == GM_ADVANCED) graphicsMode_ = mode;
  return old;
}

Rop2 Backend::SetRop2(Rop2 rop) {
  Rop2 old = rop_;
  // Only values 1 to 16 are accepted.
  if (uint8_t(rop) >= 1 && uint8_t(rop) <= 16) rop_ = rop;
  return old;
}

void Backend::SetBrushOrg(int32_t x, int32_t y) { brushOrg_ = {x, y}; }

bool Backend::SetWorldTransform(const XForm& x) {
  xform_ = x;
  return true;
}

bool Backend::ModifyWorldTransform(const XForm& x, int32_t mode) {
  switch (mode) {
    case MWT_IDENTITY: return SetWorldTransform(XForm{});
    // Left multiply applies x before the current transform; right multiply applies it after.
    case MWT_LEFTMULTIPLY: return SetWorldTransform(Multiply(x, xform_));
    case MWT_RIGHTMULTIPLY: return SetWorldTransform(Multiply(xform_, x));
    default: return false;
  }
}

void Backend::SelectClipRgn(const Region* r) {
  hasClip_ = r != nullptr;
  // The region is stored by value; null clears it and marks the surface as unclipped.
  clip_ = r ? *r : Region();
  ApplyClip();
}

void Backend::IntersectClipRect(const Rect& r) {
  Region box(r);
  // Without a clip, the starting region is the whole surface, so the new clip never extends beyond
  // it.
  Region next = hasClip_ ? Region::Combine(clip_, box, RGN_AND)
                         : Region::Combine(Region(Rect{0, 0, Width(), Height()}), box, RGN_AND);
  SelectClipRgn(&next);
}

int32_t Backend::GetClipBox(Rect& r) const {
  if (!hasClip_) {
    // With no clip, the whole surface is reported as one simple rectangle.
    r = {0, 0, Width(), Height()};
    return SIMPLEREGION;
  }
  r = clip_.Box();
  return clip_.Kind();
}

}  // namespace gdi
