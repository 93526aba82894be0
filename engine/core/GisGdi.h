// The drawing surface of the map engine: one pen, one brush and one font
// with cached device objects, over a drawing backend (platform/Gdi.h). The
// layers, labels, charts and the viewer's rubber band all draw through it.
#pragma once

#include "engine/core/GisGraphics.h"
#include "engine/core/GisTypes.h"
#include "platform/Gdi.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

enum TPenMode : uint8_t {
  pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmMergePenNot, pmMaskPenNot,
  pmMergeNotPen, pmMaskNotPen, pmMerge, pmNotMerge, pmMask, pmNotMask, pmXor, pmNotXor
};
enum TFontPitch : uint8_t { fpDefault, fpVariable, fpFixed };

// a * b / c in 64 bits, rounded half away from zero; -1 when c is 0.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);
// A colour that may name a system colour (0x800000nn) as plain 0x00BBGGRR.
TColor ColorToRGB(TColor color);
// The binary raster operation of a pen mode.
gdi::Rop2 GisPenModeToRop2(TPenMode mode);

// Cached device objects: one created per change of attributes.
using HPEN = std::shared_ptr<const gdi::PenDesc>;
using HBRUSH = std::shared_ptr<const gdi::BrushDesc>;
using HFONT = std::shared_ptr<const gdi::FontDesc>;
using HBITMAP = std::shared_ptr<const gdi::Image>;
using HRGN = std::shared_ptr<gdi::Region>;

struct TGIS_LogBrush {
  uint32_t Style = gdi::BS_SOLID;
  TColor Color = 0;
  uint32_t Hatch = 0;
  HBITMAP Pattern;  // the picture of a pattern brush
};

// ------------------------------------------------------------ pen

class TGIS_Pen {
public:
  TGIS_Pen();
  TColor getColor() const { return color_; }
  void setColor(TColor c);
  int32_t getWidth() const { return width_; }
  void setWidth(int32_t w);
  TPenStyle getStyle() const { return TPenStyle(style_); }
  void setStyle(TPenStyle s);
  TPenMode getMode() const { return mode_; }
  void setMode(TPenMode m);
  uint32_t getEndCap() const { return endCap_; }
  void setEndCap(uint32_t cap);
  const TGIS_LogBrush& getLogBrush() const { return logBrush_; }
  void setLogBrush(const TGIS_LogBrush& lb);
  void Reset();
  void Assign(const TGIS_Pen& source);

  // Selects a cosmetic or a geometric pen, creating it only when needed.
  const HPEN& SelectPen(gdi::Backend& dc);
  const HPEN& SelectPenEx(gdi::Backend& dc);

  bool getChanged() const { return changed_; }
  HPEN getHandle() const { return handle_; }
  // Device pens created so far by this object (for tests of the cache).
  int32_t getCreated() const { return created_; }

private:
  gdi::PenDesc describe(bool geometric) const;
  HPEN make(bool geometric) const;
  HPEN remake(bool geometric) const;
  // The current or a recent pen of the kind that describes this pen, else
  // a new one.
  HPEN reuse(bool geometric) const;
  void put(const HPEN& h, gdi::Backend& dc, bool geometric);
  const HPEN& select(gdi::Backend& dc, bool geometric);
  // A change of the pen's attributes: a new pen at the next selection.
  void touched() {
    changed_ = true;
    ++version_;
  }

  TColor color_ = 0;
  int32_t width_ = 1;
  uint32_t style_ = gdi::PS_SOLID;
  TPenMode mode_ = pmCopy;
  uint32_t endCap_ = 0;
  uint32_t join_ = 0;
  TGIS_LogBrush logBrush_;
  HPEN handle_;
  // The last pens made, with their kind (geometric or not), taken again
  // when the pen comes back to one of them: drawings that mix lines and
  // filled figures of a few pens (a symbol drawn at every anchor) switch
  // at every figure.
  static constexpr size_t kRecentPens = 8;
  mutable std::array<std::pair<HPEN, bool>, kRecentPens> recent_;
  mutable size_t nextRecent_ = 0;
  // The pen last selected of each kind (cosmetic, geometric) with the count
  // of changes it was selected at: taken again, without describing the pen
  // anew, while nothing changed (lines and filled figures in turn).
  uint64_t version_ = 0;
  std::array<HPEN, 2> lastOfKind_;
  std::array<uint64_t, 2> lastVersion_{};
  bool changed_ = false;
  bool geometric_ = false;
  int32_t created_ = 0;
};

// ------------------------------------------------------------ brush

class TGIS_Brush {
public:
  TGIS_Brush();
  TColor getColor() const { return color_; }
  void setColor(TColor c);
  // bsSolid, bsClear, the hatches; a pattern brush reads back as 3.
  TBrushStyle getStyle() const;
  void setStyle(TBrushStyle s);
  void setBitmap(const TGIS_Bitmap& bmp);
  void SetHbitmap(HBITMAP bmp);
  HBITMAP GetHbitmap() const { return pattern_; }
  uint32_t getWindowsStyle() const { return style_; }
  uint32_t getHatch() const { return hatch_; }
  void Reset();
  void Assign(const TGIS_Brush& source);

  HBRUSH SelectBrush(gdi::Backend& dc);
  // The description the next selection uses (FillRect passes it directly).
  HBRUSH Current();
  bool getChanged() const { return changed_; }
  int32_t getCreated() const { return created_; }

private:
  TColor color_ = 0xFFFFFF;
  uint32_t style_ = gdi::BS_SOLID;
  uint32_t hatch_ = 0;
  HBITMAP pattern_;
  HBRUSH handle_;
  // The last brushes made, taken again when the brush comes back to one of
  // them: a symbol of a few fills drawn at every anchor switches at every
  // figure.
  static constexpr size_t kRecentBrushes = 8;
  // The largest pattern picture a kept brush may hold (pixels: 64 KB).
  static constexpr size_t kRecentPatternPixels = 16 * 1024;
  std::array<HBRUSH, kRecentBrushes> recent_;
  size_t nextRecent_ = 0;
  bool changed_ = false;
  // Brushes made so far (a brush taken again is not counted).
  int32_t created_ = 0;
};

// ------------------------------------------------------------ font

class TGIS_Font {
public:
  explicit TGIS_Font(int32_t pixelsPerInch = 96);
  const std::string& getName() const { return name_; }
  void setName(const std::string& n);
  uint8_t getCharset() const { return charset_; }
  void setCharset(uint8_t c);
  TColor getColor() const { return color_; }
  void setColor(TColor c);
  int32_t getHeight() const { return height_; }
  int32_t getSize() const;
  void setSize(int32_t points);
  int32_t getOrientation() const { return orientation_; }
  void setOrientation(int32_t tenths);
  TFontStyles getStyle() const { return style_; }
  void setStyle(TFontStyles s);
  TFontPitch getPitch() const { return pitch_; }
  void setPitch(TFontPitch p);
  int32_t getPixelsPerInch() const { return ppi_; }
  void setPixelsPerInch(int32_t ppi);
  void Reset();
  void Assign(const TGIS_Font& source);

  // Creates the font when needed; with a surface, selects it and sets the
  // text colour.
  const HFONT& SelectFont(gdi::Backend* dc);
  bool getChanged() const { return changed_; }
  int32_t getCreated() const { return created_; }

private:
  std::string name_ = "MS Sans Serif";
  uint8_t charset_ = 1;
  TColor color_ = 0x80000008;
  int32_t height_ = -11;
  int32_t orientation_ = 0;
  TFontStyles style_ = GisFontStyleBit(fsBold);
  TFontPitch pitch_ = fpDefault;
  int32_t ppi_ = 96;
  HFONT handle_;
  bool changed_ = false;
  // A change of the logical font itself (anything but the colour, which
  // is set apart at every selection): only then is the font compared
  // and made again. Halo texts change the colour for every character.
  bool fontChanged_ = false;
  int32_t created_ = 0;
};

// ------------------------------------------------------------ surface

// Index of the first point and number of points or parts: distinct types,
// so that swapped arguments do not compile.
struct TGIS_PointStart {
  explicit TGIS_PointStart(int32_t v) : Value(v) {}
  int32_t Value;
};
struct TGIS_PointCount {
  explicit TGIS_PointCount(int32_t v) : Value(v) {}
  int32_t Value;
};
struct TGIS_PartCount {
  explicit TGIS_PartCount(int32_t v) : Value(v) {}
  int32_t Value;
};

// Raster operations of bitmap transfers.
inline constexpr uint32_t SRCCOPY = 0x00CC0020, SRCAND = 0x008800C6, SRCPAINT = 0x00EE0086;
inline constexpr uint32_t DIB_RGB_COLORS = 0;

class TGIS_GDI {
public:
  // On a surface kept by the caller (a window, a printer).
  explicit TGIS_GDI(gdi::Backend& canvas);
  // On a new bitmap of its own.
  TGIS_GDI(int32_t width = 0, int32_t height = 0);
  // On the caller's bitmap, which keeps its size while the surface lives.
  explicit TGIS_GDI(TGIS_Bitmap& bitmap);
  // On a recorded picture.
  explicit TGIS_GDI(TGIS_Metafile& metafile);
  ~TGIS_GDI();
  TGIS_GDI(const TGIS_GDI&) = delete;
  TGIS_GDI& operator=(const TGIS_GDI&) = delete;

  TGIS_Pen Pen;
  TGIS_Brush Brush;
  TGIS_Font Font;
  TColor ZoomingColor = 0;

  gdi::Backend& getCanvas() { return *dc(); }
  gdi::Backend* getHandle() { return dc(); }
  // The picture behind the surface when it was made on one (else null).
  gdi::Image* getImage() { return image_; }
  TRect getClipRect();

  // ---- pass-through
  int32_t SetBkMode(int32_t mode) { return dc()->SetBkMode(mode); }
  uint32_t SetTextAlign(uint32_t flags) { return dc()->SetTextAlign(flags); }
  int32_t SetPolyFillMode(int32_t mode) { return dc()->SetPolyFillMode(mode); }
  void SetBrushOrgEx(int32_t x, int32_t y) { dc()->SetBrushOrg(x, y); }
  int32_t SetGraphicsMode(int32_t mode) { return dc()->SetGraphicsMode(mode); }
  bool GetWorldTransform(gdi::XForm& x) { return dc()->GetWorldTransform(x); }
  bool SetWorldTransform(const gdi::XForm& x) { return dc()->SetWorldTransform(x); }
  bool ModifyWorldTransform(const gdi::XForm& x, int32_t mode) {
    return dc()->ModifyWorldTransform(x, mode);
  }
  void MoveTo(int32_t x, int32_t y) { dc()->MoveTo(x, y); }
  void BeginPath() { dc()->BeginPath(); }
  void EndPath() { dc()->EndPath(); }
  void WidenPath() { dc()->WidenPath(); }
  HRGN PathToRegion() { return std::make_shared<gdi::Region>(dc()->PathToRegion()); }
  int32_t SelectClipRgn(const HRGN& rgn);
  int32_t IntersectClipRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  int32_t GetClipBox(TRect& r);
  static HRGN CreateRectRgn(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  static int32_t CombineRgn(const HRGN& dst, const HRGN& src1, const HRGN& src2, int32_t mode);
  int32_t StretchDIBits(gdi::DestArea dst, gdi::SourceArea src, const void* bits,
                        const gdi::DibInfo& info, uint32_t usage, uint32_t rop);
  // Marks the area of the window (all of it without one) for painting;
  // false without a window.
  static bool InvalidateRect(gdi::Window* window, const TRect* area, bool erase);
  static bool InvalidateRect(gdi::Window* window, const TRect& area, bool erase) {
    return InvalidateRect(window, &area, erase);
  }
  void ResetBrushAndPen() {}
  // True when the handle was already empty; otherwise frees and empties it.
  static bool DeleteObject(HRGN& h);

  // ---- primitives
  void Polyline(std::span<const TPoint> pts, TGIS_PointCount count);
  void PolylineEx(std::span<const TPoint> pts, TGIS_PointStart start, TGIS_PointCount count);
  void PolyPolylineEx(std::span<const TPoint> pts, std::span<const int32_t> parts,
                      TGIS_PartCount partCount);
  void PolyPolyline(std::span<const TPoint> pts, std::span<const int32_t> parts,
                    TGIS_PartCount partCount);
  void LineTo(int32_t x, int32_t y);
  void LineToEx(int32_t x, int32_t y);
  void Polygon(std::span<const TPoint> pts);
  void Polygon(std::span<const TPoint> pts, TGIS_PointCount count);
  void PolygonEx(std::span<const TPoint> pts, TGIS_PointStart start, TGIS_PointCount count);
  void PolyPolygonEx(std::span<const TPoint> pts, std::span<const int32_t> parts,
                     TGIS_PartCount partCount);
  // As Polyline and Polygon over the whole span, with points already in the
  // backend's form: handed on as they are, not copied (a symbol drawn at
  // every anchor of a line writes its moved figure straight into them).
  void PolylinePoints(std::span<const gdi::Point> pts);
  void PolygonPoints(std::span<const gdi::Point> pts);
  void Rectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
  void Ellipse(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void Pie(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
           int32_t y4);
  void FillRect(const TRect& r);
  void FrameRect(const TRect& r);
  void Draw(int32_t x, int32_t y, const TGIS_Bitmap& graphic);
  void Draw(int32_t x, int32_t y, TGIS_Metafile& graphic);
  void StretchDraw(const TRect& r, const TGIS_Bitmap& graphic);
  void StretchDraw(const TRect& r, TGIS_Metafile& graphic);
  void FillClipRgn(const TRect& r, const TGIS_Bitmap& bitmap);
  void CopyRect(const TRect& dst, TGIS_GDI& source, const TRect& src);

  // ---- pens and brushes for features
  void SetLinePen(TColor color, TPenStyle penStyle, const TGIS_Bitmap* pattern,
                  TBrushStyle brushStyle, int32_t width, int32_t outlineWidth, bool forceSolid);
  void SetOutlinePen(TColor color, TPenStyle penStyle, const TGIS_Bitmap* pattern,
                     TBrushStyle brushStyle, int32_t width, bool forceSolid);
  void SetSymbolLinePen(TColor color, int32_t width, int32_t visible);
  void SetSelectionPen(int32_t width, TPenStyle penStyle);
  HPEN CreateFontPen(TColor color, TPenStyle penStyle, int32_t width);
  HPEN CreateFontPen();
  void SetFillBrush(TColor color, const TGIS_Bitmap* pattern, TBrushStyle brushStyle);
  void StartZooming();

  // ---- text
  int32_t TextHeight(const std::string& text);
  int32_t TextWidth(const std::string& text);
  void TextOut(int32_t x, int32_t y, const std::string& text);
  // The text at each point in turn, as TextOut at each gives it: the font
  // and background are set once for all (a halo draws one text four times).
  void TextOutEach(std::span<const gdi::Point> at, const std::string& text);
  void TextRect(const TRect& r, int32_t x, int32_t y, const std::string& text);
  // Lays out (and with draw, draws) the text in the rectangle; the angle
  // is in radians, clockwise on the screen; the character angle is unused.
  void DrawText(const std::string& text, TRect& rect, int32_t alignment, double charAngle,
                double angle, bool outline, bool draw);

  // ---- regions
  int32_t GetRgnBox(const HRGN& rgn, TRect& r);
  void BuildSelectionRegion(bool xorPart, const HRGN& region, bool mainPart);
  void ResetSelectionRegion();
  HRGN SelectionRegion;
  HRGN SelectionXorRegion;

  // ---- locking and the zoom frame
  // Lock the surface's canvas, shared by every surface drawing on it.
  void Lock() { dc()->Lock(); }
  void Unlock() { dc()->Unlock(); }
  void DrawZoomingFrame(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void HideZoomingFrame(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  void DrawZoomingLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

private:
  void selectTextBackground();
  void frame(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  const gdi::Point* points(std::span<const TPoint> pts, size_t from, size_t count);
  // Part sizes cut to the points there are; returns the number of parts,
  // and in total the number of points they take.
  size_t parts(std::span<const TPoint> pts, std::span<const int32_t> sizes, int32_t count,
               size_t& total);

  // The canvas drawn on now. A metafile's canvas is asked for on every
  // use: saving or resizing the metafile ends its canvas, and the next
  // primitive then records on a new one instead of a freed one.
  gdi::Backend* dc() { return metafile_ ? metafile_->getCanvas() : canvas_; }

  TGIS_Metafile* metafile_ = nullptr;
  std::unique_ptr<gdi::Backend> owned_;
  std::unique_ptr<TGIS_Bitmap> ownedBitmap_;
  gdi::Backend* canvas_ = nullptr;
  gdi::Image* image_ = nullptr;
  std::vector<gdi::Point> scratch_;
  std::vector<int32_t> partScratch_;
};

// Pie or bar chart of the values (entries 0 and 1 the range, then at most
// nine data values) centred at the point, size pixels wide and high.
void DrawChart(TGIS_GDI& gdi, TPoint centre, int32_t size, TGIS_ChartStyle style,
               std::span<const double> values);
