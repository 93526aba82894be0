// Drawing: opaque images are copied, images with one transparent colour are
// copied except where that colour shows, images with alpha (and palettes
// with partial tRNS values) are blended over what the canvas holds. Every
// stretch maps destination pixel x to source pixel trunc(x x width / W), so
// results are exact and repeatable.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine/raster/GisPngImage/Internal.h"

using namespace png_internal;
using namespace GisPngLang;

struct TPNGObject::Canvas {
  uint8_t* top;    // the first byte of the top row
  ptrdiff_t step;  // from one row to the next below it
  int bytes;       // 3 or 4 per pixel
  int width;
  int height;
  uint8_t* Row(int y) const { return top + ptrdiff_t(y) * step; }
};

namespace {

inline uint8_t Blend(uint8_t src, uint8_t dst, uint32_t a) {
  return uint8_t((src * a + (255 - a) * dst + 255) >> 8);
}

}  // namespace

void TPNGObject::DrawOn(Canvas& canvas, const TRect& rectIn) const {
  if (GetEmpty() || !HeaderPresent()) return;
  TRect rect = rectIn;
  if (rect.Right == rect.Left || rect.Bottom == rect.Top) return;
  if (rect.Right < rect.Left) std::swap(rect.Left, rect.Right);
  if (rect.Bottom < rect.Top) std::swap(rect.Top, rect.Bottom);
  const TChunkIHDR& h = *GetHeader();
  const TDibBitmap& dib = h.ImageData;
  const int64_t W = int64_t(rect.Right) - rect.Left, H = int64_t(rect.Bottom) - rect.Top;
  const int x1 = int(std::max<int64_t>(rect.Left, 0));
  const int x2 = int(std::min<int64_t>(rect.Right, canvas.width));
  const int y1 = int(std::max<int64_t>(rect.Top, 0));
  const int y2 = int(std::min<int64_t>(rect.Bottom, canvas.height));
  if (x1 >= x2 || y1 >= y2) return;

  const TPNGTransparencyMode mode = GetTransparencyMode();
  const TChunktRNS* trns = Chunks.FindChunk<TChunktRNS>();
  const TChunkPLTE* plte = Chunks.FindChunk<TChunkPLTE>();
  const int bpp = dib.BitsPerPixel();
  // Indexed pixels: the colour of each index and whether it is drawn at
  // all (an index past the palette is transparent).
  struct Entry {
    uint8_t b, g, r, a;
    bool shown;
  };
  std::vector<Entry> entries;
  if (bpp <= 8) {
    entries.resize(256);
    const bool palette = h.ColorType == COLOR_PALETTE;
    const uint32_t count = palette ? (plte ? plte->Count : 0) : uint32_t(dib.ColorsUsed());
    for (uint32_t i = 0; i < 256; ++i) {
      const TRGBQuad q = dib.ColorTable()[i];
      const uint8_t a = palette && trns ? trns->PaletteValues[i] : 255;
      entries[i] = Entry{q.Blue, q.Green, q.Red, a, i < count};
    }
  }
  const uint32_t key = mode == ptmBit ? GetTransparentColor() : 0;
  const bool indexed = bpp <= 8 && h.ColorType == COLOR_PALETTE;
  const uint8_t keyB = uint8_t(key >> 16), keyG = uint8_t(key >> 8), keyR = uint8_t(key);

  std::vector<int> sxOf(size_t(x2 - x1));
  for (int x = x1; x < x2; ++x)
    sxOf[size_t(x - x1)] = int((int64_t(x) - rect.Left) * h.Width / W);

  for (int y = y1; y < y2; ++y) {
    const int sy = int((int64_t(y) - rect.Top) * h.Height / H);
    const uint8_t* src = dib.ScanLine(sy);
    const uint8_t* alpha =
        h.ImageAlpha.empty() ? nullptr : h.ImageAlpha.data() + size_t(sy) * size_t(h.Width);
    uint8_t* d = canvas.Row(y) + ptrdiff_t(x1) * canvas.bytes;
    for (int x = x1; x < x2; ++x, d += canvas.bytes) {
      const int sx = sxOf[size_t(x - x1)];
      uint8_t b, g, r, a = 255;
      if (bpp > 8) {
        const uint8_t* p = src + size_t(sx) * 3;
        b = p[0], g = p[1], r = p[2];
        if (alpha) a = alpha[sx];
      } else {
        uint32_t index;
        if (bpp == 8) index = src[sx];
        else if (bpp == 4) index = (sx & 1) ? src[sx >> 1] & 15 : src[sx >> 1] >> 4;
        else index = (src[sx >> 3] >> (7 - (sx & 7))) & 1;
        const Entry& e = entries[index];
        if (h.ColorType == COLOR_GRAYSCALEALPHA) {
          // Blended with the raw grey value.
          b = g = r = uint8_t(index);
          a = alpha[sx];
        } else {
          if (!e.shown) continue;
          b = e.b, g = e.g, r = e.r, a = e.a;
        }
      }
      switch (mode) {
        case ptmNone: d[0] = b, d[1] = g, d[2] = r; break;
        case ptmBit:
          // A palette names its transparent entry by index, so that an
          // opaque entry of the same colour stays; other pictures name a
          // colour.
          if (indexed ? a != 0 : (b != keyB || g != keyG || r != keyR)) d[0] = b, d[1] = g, d[2] = r;
          break;
        case ptmPartial:
          if (h.ColorType == COLOR_RGBALPHA) {
            if (a == 0) break;
            if (a == 255) {
              d[0] = b, d[1] = g, d[2] = r;
              break;
            }
          }
          d[0] = Blend(b, d[0], a), d[1] = Blend(g, d[1], a), d[2] = Blend(r, d[2], a);
          break;
      }
    }
  }
}

void TPNGObject::Draw(TDibBitmap& canvas, const TRect& rect) const {
  if (canvas.Empty()) return;
  if (canvas.BitsPerPixel() != 24 && canvas.BitsPerPixel() != 32)
    throw std::invalid_argument("PNG images are drawn on 24 or 32-bit bitmaps only");
  Canvas c{canvas.ScanLine(0), -ptrdiff_t(canvas.Stride()), canvas.BitsPerPixel() / 8,
           canvas.Width(), canvas.Height()};
  DrawOn(c, rect);
}

void TPNGObject::Draw(Bitmap24& canvas, const TRect& rect) const {
  if (canvas.Empty()) return;
  Canvas c{canvas.ScanLine(0), ptrdiff_t(canvas.Stride()), 3, canvas.Width(), canvas.Height()};
  DrawOn(c, rect);
}

void TPNGObject::Draw(Bitmap24& canvas, int x, int y) const {
  Draw(canvas, TRect{x, y, int32_t(std::min<int64_t>(int64_t(x) + GetWidth(), INT32_MAX)),
                     int32_t(std::min<int64_t>(int64_t(y) + GetHeight(), INT32_MAX))});
}

void TPNGObject::StretchDraw(Bitmap24& canvas, int x1, int y1, int x2, int y2) const {
  Draw(canvas, TRect{x1, y1, x2, y2});
}

Bitmap24 TPNGObject::ToBitmap() const { return TGraphic::ToBitmap(); }

bool TPNGObject::HasPixelInformation() const { return Chunks.FindChunk<TChunkpHYs>() != nullptr; }

TChunkpHYs* TPNGObject::GetPixelInformation() {
  TChunkpHYs* p = Chunks.FindChunk<TChunkpHYs>();
  if (!p) {
    p = Chunks.Add<TChunkpHYs>();
    p->UnitType = utMeter;
  }
  return p;
}

void TPNGObject::DrawUsingPixelInformation(Bitmap24& canvas, const TPoint& at, double screenDpiX,
                                           double screenDpiY) const {
  int64_t w = GetWidth(), h = GetHeight();
  const TChunkpHYs* p = Chunks.FindChunk<TChunkpHYs>();
  // Zero pixels per unit (or no screen resolution) says nothing of the
  // size: the image is drawn at its own.
  if (p && p->PPUnitX > 0 && p->PPUnitY > 0 && screenDpiX > 0 && screenDpiY > 0) {
    const double ppmX = screenDpiX / 0.0254, ppmY = screenDpiY / 0.0254;
    w = int64_t(std::trunc(double(w) / (double(p->PPUnitX) / ppmX)));
    h = int64_t(std::trunc(double(h) / (double(p->PPUnitY) / ppmY)));
    w = std::min<int64_t>(w, INT32_MAX / 2);
    h = std::min<int64_t>(h, INT32_MAX / 2);
  }
  Draw(canvas, TRect{at.X, at.Y, int32_t(std::min<int64_t>(at.X + w, INT32_MAX)),
                     int32_t(std::min<int64_t>(at.Y + h, INT32_MAX))});
}

void TPNGObject::AssignTo(TDibBitmap& destination) const {
  if (!HeaderPresent()) return;
  const TChunkIHDR& h = *GetHeader();
  const TPNGTransparencyMode mode = GetTransparencyMode();
  int bits;
  if (mode == ptmPartial) bits = 24;
  else if (h.BitDepth == 1) bits = 1;
  else if (h.BitDepth == 2 || h.BitDepth == 4) bits = 4;
  else if (h.BitDepth == 8 || h.BitDepth == 16) bits = h.ColorType == COLOR_PALETTE ? 8 : 24;
  else throw std::runtime_error("");
  TDibBitmap out;
  out.Create(h.Width, h.Height, bits);
  if (bits <= 8 && h.ImageData.BitsPerPixel() == bits) {
    std::memcpy(out.Bits(), h.ImageData.Bits(), h.ImageData.ImageSize());
    out.ColorTable() = h.ImageData.ColorTable();
    out.SetColorsUsed(h.ImageData.ColorsUsed());
  } else {
    // Opaque copy: with one transparent colour the pixels keep that colour,
    // which the bitmap then names as its transparent colour.
    Canvas c{out.ScanLine(0), -ptrdiff_t(out.Stride()), 3, out.Width(), out.Height()};
    if (mode == ptmBit) {
      TPNGObject opaque(*this);
      opaque.RemoveTransparency();
      if (TChunktRNS* t = opaque.Chunks.FindChunk<TChunktRNS>()) opaque.Chunks.RemoveChunk(t);
      opaque.DrawOn(c, TRect{0, 0, h.Width, h.Height});
    } else {
      DrawOn(c, TRect{0, 0, h.Width, h.Height});
    }
  }
  if (mode == ptmBit) {
    out.Transparent = true;
    out.TransparentColor = GetTransparentColor();
  }
  destination = std::move(out);
}
