// The drawing backend the engine draws through, free of any window-library
// type. A backend keeps a device context's state of its own (text
// alignment, current position, fill mode, raster operation, background mode
// and colour, graphics mode, world transform, clip region, the open path)
// and draws primitives with the conventions of that device context: right
// and bottom edges of rectangles and the last pixel of a line are left out,
// clipping is in device space. The painter backend lives in platform/qt;
// a recording backend (GdiRecorder.h) logs each primitive for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace gdi {

// A colour 0x00BBGGRR (red in the low byte).
using Color = uint32_t;

struct Point {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  bool Empty() const { return Right <= Left || Bottom <= Top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Binary raster operations of a pen (the values of the device context).
enum class Rop2 : uint8_t {
  Black = 1, NotMergePen, MaskNotPen, NotCopyPen, MaskPenNot, Not, XorPen, NotMaskPen,
  MaskPen, NotXorPen, Nop, MergeNotPen, CopyPen, MergePenNot, MergePen, White
};

// The three raster operations of bitmap transfers.
enum class BlitOp : uint32_t { Copy = 0x00CC0020, And = 0x008800C6, Or = 0x00EE0086 };

// Pen styles, brush styles, hatches, caps.
inline constexpr uint32_t PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3,
                          PS_DASHDOTDOT = 4, PS_NULL = 5, PS_INSIDEFRAME = 6,
                          PS_ENDCAP_ROUND = 0, PS_ENDCAP_FLAT = 512, PS_JOIN_ROUND = 0,
                          PS_GEOMETRIC = 65536;
inline constexpr uint32_t BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2, BS_PATTERN = 3;
inline constexpr uint32_t HS_HORIZONTAL = 0, HS_VERTICAL = 1, HS_FDIAGONAL = 2,
                          HS_BDIAGONAL = 3, HS_CROSS = 4, HS_DIAGCROSS = 5;
inline constexpr int32_t TRANSPARENT = 1, OPAQUE = 2;
inline constexpr int32_t ALTERNATE = 1, WINDING = 2;
inline constexpr int32_t GM_COMPATIBLE = 1, GM_ADVANCED = 2;
inline constexpr uint32_t TA_LEFT = 0, TA_TOP = 0, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8,
                          TA_BASELINE = 24, TA_RTLREADING = 256;
inline constexpr int32_t MWT_IDENTITY = 1, MWT_LEFTMULTIPLY = 2, MWT_RIGHTMULTIPLY = 3;
inline constexpr int32_t RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5;
inline constexpr int32_t RGN_ERROR = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3;

// A pattern picture: 32-bit pixels 0xAARRGGBB, rows top first. Alpha is
// meaningful only when HasAlpha is set; surfaces are opaque.
struct Image {
  int32_t Width = 0;
  int32_t Height = 0;
  bool HasAlpha = false;
  std::vector<uint32_t> Pixels;

  Image() = default;
  Image(int32_t w, int32_t h, uint32_t fill = 0xFF000000u);
  bool Empty() const { return Width <= 0 || Height <= 0; }
  uint32_t* Row(int32_t y) { return Pixels.data() + size_t(y) * size_t(Width); }
  const uint32_t* Row(int32_t y) const { return Pixels.data() + size_t(y) * size_t(Width); }
  // 0x00BBGGRR of a pixel; 0 outside.
  Color ColorAt(int32_t x, int32_t y) const;
  friend bool operator==(const Image&, const Image&) = default;
};

// A new serial number for a pen, brush or font description (never 0).
uint64_t NewSerial();

// What a selected pen draws with. Serial is unique per created pen, so a
// backend rebuilds its own pen object only when it changes.
struct PenDesc {
  uint64_t Serial = 0;
  bool Geometric = false;
  uint32_t Style = PS_SOLID;  // without the cap, join and geometric bits
  int32_t Width = 1;
  Color Colour = 0;
  uint32_t EndCap = PS_ENDCAP_ROUND;
  uint32_t Join = PS_JOIN_ROUND;
  // The brush of a geometric pen.
  uint32_t BrushStyle = BS_SOLID;
  uint32_t BrushHatch = 0;
  std::shared_ptr<const Image> BrushPattern;
};

struct BrushDesc {
  uint64_t Serial = 0;
  uint32_t Style = BS_SOLID;
  Color Colour = 0xFFFFFF;
  uint32_t Hatch = 0;
  std::shared_ptr<const Image> Pattern;
};

struct FontDesc {
  uint64_t Serial = 0;
  std::string Face = "Sans Serif";
  int32_t Height = -11;       // negative: character height in pixels
  int32_t Orientation = 0;    // tenths of a degree, counter-clockwise
  int32_t Weight = 400;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  uint8_t Charset = 1;
  uint8_t PitchAndFamily = 0;
  bool Antialiased = false;
};

struct TextMetrics {
  int32_t Height = 0;
  int32_t Ascent = 0;
  int32_t Descent = 0;
  uint8_t PitchAndFamily = 0;  // bit 4: outline (scalable) font
  uint8_t Charset = 0;
};

// Row-vector affine transform: x' = x*M11 + y*M21 + Dx, y' = x*M12 + y*M22 + Dy.
struct XForm {
  float M11 = 1, M12 = 0, M21 = 0, M22 = 1, Dx = 0, Dy = 0;
  friend bool operator==(const XForm&, const XForm&) = default;
};
XForm Multiply(const XForm& a, const XForm& b);  // a then b

// A set of pixels as horizontal bands of disjoint rectangles. Values are
// plain data, free of any drawing library.
class Region {
public:
  Region() = default;
  explicit Region(const Rect& r);
  bool Empty() const { return rects_.empty(); }
  Rect Box() const;
  const std::vector<Rect>& Rects() const { return rects_; }
  bool Contains(int32_t x, int32_t y) const;
  static Region Combine(const Region& a, const Region& b, int32_t mode);
  // From rectangles that may overlap (their union).
  static Region FromRects(const std::vector<Rect>& rects);
  // Type of the region as a device context reports it.
  int32_t Kind() const {
    return rects_.empty() ? NULLREGION : rects_.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
  }
  friend bool operator==(const Region&, const Region&) = default;

private:
  std::vector<Rect> rects_;  // sorted by top, then left; bands do not overlap
};

// The header of a device-independent bitmap handed to StretchDIBits.
struct DibInfo {
  int32_t Width = 0;
  int32_t Height = 0;    // positive: rows bottom-up
  uint16_t BitCount = 24;
  size_t SizeImage = 0;  // bytes available at the bits pointer
  static size_t Stride(int32_t width, uint16_t bitCount) {
    return ((size_t(width) * bitCount + 31) / 32) * 4;
  }
};

// Areas of a bitmap transfer, as distinct types so that source and
// destination cannot be swapped.
struct DestArea {
  int32_t X, Y, Width, Height;
};
struct SourceArea {
  int32_t X, Y, Width, Height;
};

class Picture;

// A window whose areas can be marked for painting again.
class Window {
public:
  virtual ~Window() = default;
  // The area, or the whole window when none is given.
  virtual void Invalidate(const Rect* area) = 0;
};

// The drawing backend.
class Backend {
public:
  virtual ~Backend() = default;

  // ---- device-context state
  virtual int32_t SetBkMode(int32_t mode);
  virtual Color SetBkColor(Color c);
  virtual uint32_t SetTextAlign(uint32_t flags);
  virtual Color SetTextColor(Color c);
  virtual int32_t SetPolyFillMode(int32_t mode);
  virtual int32_t SetGraphicsMode(int32_t mode);
  virtual Rop2 SetRop2(Rop2 rop);
  virtual void SetBrushOrg(int32_t x, int32_t y);
  int32_t GetBkMode() const { return bkMode_; }
  Color GetBkColor() const { return bkColor_; }
  uint32_t GetTextAlign() const { return textAlign_; }
  int32_t GetPolyFillMode() const { return fillMode_; }
  int32_t GetGraphicsMode() const { return graphicsMode_; }
  Rop2 GetRop2() const { return rop_; }
  Point GetCurrentPosition() const { return position_; }

  // A description of the serial the device has is not copied again (a
  // serial names one description, never changed once made).
  virtual void SelectPen(const PenDesc& pen) {
    if (pen.Serial == 0 || pen.Serial != pen_.Serial) pen_ = pen;
  }
  virtual void SelectBrush(const BrushDesc& brush) {
    if (brush.Serial == 0 || brush.Serial != brush_.Serial) brush_ = brush;
  }
  virtual void SelectFont(const FontDesc& font) {
    if (font.Serial == 0 || font.Serial != font_.Serial) font_ = font;
  }
  const PenDesc& CurrentPen() const { return pen_; }
  const BrushDesc& CurrentBrush() const { return brush_; }
  const FontDesc& CurrentFont() const { return font_; }

  // ---- world transform
  virtual bool SetWorldTransform(const XForm& x);
  bool GetWorldTransform(XForm& x) const {
    x = xform_;
    return true;
  }
  bool ModifyWorldTransform(const XForm& x, int32_t mode);

  // ---- primitives (counts are already checked by the caller)
  virtual void MoveTo(int32_t x, int32_t y) { position_ = {x, y}; }
  virtual void LineTo(int32_t x, int32_t y) = 0;
  virtual void Polyline(const Point* pts, size_t count) = 0;
  virtual void PolyPolyline(const Point* pts, const int32_t* counts, size_t parts) = 0;
  virtual void Polygon(const Point* pts, size_t count) = 0;
  virtual void PolyPolygon(const Point* pts, const int32_t* counts, size_t parts) = 0;
  virtual void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2) = 0;
  virtual void Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2) = 0;
  virtual void Pie(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3,
                   int32_t x4, int32_t y4) = 0;
  // Fills with the given brush, ignoring the raster operation.
  virtual void FillRect(const Rect& r, const BrushDesc& brush) = 0;
  // A one-pixel frame inside the rectangle, in the brush.
  virtual void FrameRect(const Rect& r, const BrushDesc& brush) = 0;
  // Returns the number of lines transferred (0 on a bad argument).
  virtual int32_t StretchDIBits(DestArea dst, SourceArea src, const void* bits,
                                const DibInfo& info, BlitOp op) = 0;
  // Stretches part of a picture onto the surface (nearest neighbour).
  virtual void DrawImage(const Rect& dst, const Image& img, const Rect& src, BlitOp op) = 0;
  virtual void DrawPicture(const Picture& pic, const Rect& dst) = 0;
  virtual void TextOut(int32_t x, int32_t y, const std::string& utf8) = 0;

  // ---- text measuring in the selected font
  virtual TextMetrics GetTextMetrics() = 0;
  // Cumulative advance after each code point of the UTF-8 text.
  virtual std::vector<int32_t> GetTextExtents(const std::string& utf8) = 0;
  // Advance of one character, unrounded where the font gives fractions.
  virtual double GetCharAdvance(char32_t c);

  // ---- paths
  virtual void BeginPath() = 0;
  virtual void EndPath() = 0;
  virtual void WidenPath() = 0;
  virtual void StrokePath() = 0;
  virtual Region PathToRegion() = 0;

  // ---- clipping (device space)
  virtual void SelectClipRgn(const Region* r);
  void IntersectClipRect(const Rect& r);
  bool HasClip() const { return hasClip_; }
  const Region& ClipRegion() const { return clip_; }
  // Clip box, or the whole surface without clipping; the region type.
  int32_t GetClipBox(Rect& r) const;

  // ---- the device
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual bool IsMetafile() const { return false; }
  virtual int32_t LogPixelsY() const { return 96; }
  // Holds the surface for one thread (a layer drawing from a worker).
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }
  // Ends painting so that the pixels can be read or written directly;
  // painting resumes by itself with the next primitive.
  virtual void Flush() {}

protected:
  virtual void ApplyClip() {}

  int32_t bkMode_ = OPAQUE;
  Color bkColor_ = 0xFFFFFF;
  uint32_t textAlign_ = TA_TOP;
  Color textColor_ = 0;
  int32_t fillMode_ = ALTERNATE;
  int32_t graphicsMode_ = GM_COMPATIBLE;
  Rop2 rop_ = Rop2::CopyPen;
  Point brushOrg_;
  Point position_;
  XForm xform_;
  bool hasClip_ = false;
  Region clip_;
  PenDesc pen_;
  BrushDesc brush_;
  FontDesc font_;

private:
  std::recursive_mutex mutex_;
};

// A recorded drawing kept in memory, replayed onto another surface, saved
// as bytes of the backend's own format.
class Picture {
public:
  virtual ~Picture() = default;
  // Starts a new recording of the given size; the backend stays owned by
  // the picture until End.
  virtual Backend* Begin(int32_t width, int32_t height) = 0;
  virtual void End() = 0;
  virtual bool Recording() const = 0;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual size_t Size() const = 0;
  virtual bool Save(std::string& bytes) = 0;
  virtual bool Load(const std::string& bytes) = 0;
  // The drawing as a file for other programs: "svg" or "pdf".
  virtual bool Export(const std::string& format, std::string& bytes) = 0;
  virtual std::unique_ptr<Picture> Clone() const = 0;
};

// Nearest-neighbour source index for destination index i of a stretch of
// n source samples onto m destination samples.
inline int32_t StretchIndex(int64_t i, int64_t m, int64_t n) {
  return int32_t((2 * i + 1) * n / (2 * m));
}

// Decodes one UTF-8 code point at i (a bad byte stands for itself).
char32_t NextCodePoint(const std::string& s, size_t& i);

}  // namespace gdi
