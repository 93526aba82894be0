// Graphic wrappers of the core: the platform's drawing enumerations, the
// pixel capabilities of raster writers, a bitmap and a recorded picture that
// remember where they came from, a stream over an outside stream interface,
// and word-wrapped, rotated, optionally outlined text drawing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisStreams.h"
#include "engine/core/GisTypes.h"
#include "platform/Gdi.h"

// A colour 0x00BBGGRR (red in the low byte).
using TColor = uint32_t;

enum TPenStyle : uint8_t {
  psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame
};

enum TBrushStyle : uint8_t {
  bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross
};

enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
// A set of font styles: bit 0 bold, 1 italic, 2 underline, 3 strike-out.
using TFontStyles = uint8_t;
constexpr TFontStyles GisFontStyleBit(TFontStyle s) { return TFontStyles(1u << unsigned(s)); }

enum TPixelFormat : uint8_t {
  pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom
};

// ------------------------------------------------------------ capabilities

// One pixel format a raster writer can write.
class TGIS_PixelCapabilities : public TObject {
public:
  TGIS_PixelCapabilities(TPixelFormat pixelFormat, bool flag, int32_t subFormat,
                         TGIS_CompressionType compression)
      : pixelFormat_(pixelFormat), flag_(flag), subFormat_(subFormat), compression_(compression) {}
  std::unique_ptr<TGIS_PixelCapabilities> CreateCopy() const {
    return std::make_unique<TGIS_PixelCapabilities>(*this);
  }
  TPixelFormat getPixelFormat() const { return pixelFormat_; }
  bool getFlag() const { return flag_; }
  int32_t getSubFormat() const { return subFormat_; }
  TGIS_CompressionType getCompression() const { return compression_; }

private:
  TPixelFormat pixelFormat_;
  bool flag_;
  int32_t subFormat_;
  TGIS_CompressionType compression_;
};

// ------------------------------------------------------------ bitmap

// A picture with the absolute path it was loaded from (empty otherwise).
// Files are read through the platform's picture readers (BMP, PNG, JPEG,
// GIF and the other installed formats) under the bytes of their names; only
// regular files are read, and pictures above a gigabyte of pixels are
// refused.
class TGIS_Bitmap : public TObject {
public:
  TGIS_Bitmap() = default;
  TGIS_Bitmap(const TGIS_Bitmap& other) = default;
  TGIS_Bitmap& operator=(const TGIS_Bitmap& other) = default;

  // Loads the file; the path is made absolute and kept. Raises
  // EGIS_Exception (bad format) or EFOpenError when it cannot be loaded.
  void LoadFromFile(const std::string& path);
  void LoadFromStream(TStream& stream);
  void LoadFromClipboardFormat();
  void LoadFromResourceName(const std::string& name);
  void LoadFromResourceID(int32_t id);
  void SaveToFile(const std::string& path) const;
  // Copies the picture; the path comes along (both are bitmaps).
  void Assign(const TGIS_Bitmap& source);

  const std::string& getPath() const { return path_; }
  bool Empty() const { return image_.Empty(); }
  int32_t getWidth() const { return image_.Width; }
  int32_t getHeight() const { return image_.Height; }
  gdi::Image& getImage() { return image_; }
  const gdi::Image& getImage() const { return image_; }
  void setImage(const gdi::Image& image) {
    image_ = image;
    path_.clear();
  }

private:
  gdi::Image image_;
  std::string path_;
};

// ------------------------------------------------------------ metafile

// A recorded picture with its source path, a stored size and a canvas made
// on first use. Recordings are kept in the drawing backend's own picture
// format; files named .svg or .pdf are written as such for other programs.
// Windows metafiles (WMF, EMF) cannot be read here and raise the bad-format
// error.
class TGIS_Metafile : public TObject {
public:
  TGIS_Metafile();
  ~TGIS_Metafile() override;
  TGIS_Metafile(const TGIS_Metafile&) = delete;
  TGIS_Metafile& operator=(const TGIS_Metafile&) = delete;

  // The canvas, made on first use over a picture of the stored size.
  gdi::Backend* getCanvas();
  // Ends the canvas (completing the recording) and keeps the size for the
  // next canvas.
  void SetWidth(int32_t width);
  void SetHeight(int32_t height);
  int32_t getWidth() const { return width_; }
  int32_t getHeight() const { return height_; }
  // Ends the canvas, which completes the recorded drawing.
  void PostCanvas();

  void LoadFromFile(const std::string& path);
  void LoadFromStream(TStream& stream);
  void SaveToFile(const std::string& path);
  void SaveToStream(TStream& stream);
  void Assign(TGIS_Metafile& source);

  const std::string& getPath() const { return path_; }
  const gdi::Picture& getPicture() const { return *picture_; }
  bool hasCanvas() const { return picture_->Recording(); }

private:
  std::unique_ptr<gdi::Picture> picture_;
  gdi::Backend* canvas_ = nullptr;  // owned by the picture while it records
  std::string path_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// ------------------------------------------------------------ outside stream

// The stream interface of an outside component (a compound file, for one):
// result codes below 0 are failures.
class IGIS_Stream {
public:
  virtual ~IGIS_Stream() = default;
  virtual int32_t Read(void* buffer, uint32_t count, uint32_t* done) = 0;
  virtual int32_t Write(const void* buffer, uint32_t count, uint32_t* done) = 0;
  virtual int32_t Seek(int64_t offset, int32_t origin, uint64_t* newPosition) = 0;
};

// A failing result of an outside component.
class EOleError : public std::runtime_error {
public:
  EOleError(const std::string& what, int32_t code) : std::runtime_error(what), Code(code) {}
  int32_t Code;
};

// A stream that forwards to an outside stream interface (kept, not owned).
class TGIS_OleStream : public TStream {
public:
  explicit TGIS_OleStream(std::shared_ptr<IGIS_Stream> stream) : stream_(std::move(stream)) {}
  std::shared_ptr<IGIS_Stream> GetIStream() const { return stream_; }
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
  std::shared_ptr<IGIS_Stream> stream_;
};

// ------------------------------------------------------------ text

// Widths and height of text in one font, for laying out lines. The drawing
// surface's font metrics serve by default; tests give fixed ones.
class TGIS_TextMeasure {
public:
  virtual ~TGIS_TextMeasure() = default;
  // Advance of one character (a Unicode code point), in pixels.
  virtual double CharWidth(char32_t c) const = 0;
  // Height of a line, in pixels.
  virtual int32_t LineHeight() const = 0;
};

// One laid-out line: bytes [Start, Start + Length) of the text, its
// position relative to the rectangle's left and top, and its width.
struct TGIS_TextLine {
  size_t Start = 0;
  size_t Length = 0;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
};

// Lays the UTF-8 text out in a box `width` pixels wide (negative: no
// limit), with the alignment of DrawText (0 first line only, 1 left,
// 2 centred, 3 right, 4 one line without wrapping). Every line holds at
// least one character, so a character wider than the box stands alone.
// With growLimit, a line wider than the box widens it for the lines after.
std::vector<TGIS_TextLine> GisLayoutText(const std::string& text, const TGIS_TextMeasure& measure,
                                         int32_t width, int32_t alignment,
                                         bool growLimit = false);

// What DrawText draws on: a drawing surface, the font and its colour, the
// pen colour of the outline, and the device resolution.
struct TGIS_TextCanvas {
  gdi::Backend* Surface = nullptr;
  gdi::FontDesc Font;
  TColor FontColor = 0x000000;
  TColor PenColor = 0xFFFFFF;
  int32_t PixelsPerInch = 96;
  // Forces the outline drawn by offsets instead of a stroked path (fonts
  // that have no outlines).
  bool BitmapFont = false;
  // Measures in place of the font's metrics (tests); not owned.
  const TGIS_TextMeasure* Measure = nullptr;
  // The drawing surface's rules: a line wider than the box widens it when
  // measuring, and the offset halo covers the whole square around the text.
  bool SurfaceRules = false;
};

// Draws (draw true) or measures (draw false) the text in the rectangle.
// Angles are radians, clockwise on the screen: the second angle turns each
// line about its starting point, the first turns each character about its
// own place. With outline and draw set, a halo in the pen colour goes under
// the text. Bidirectional text is ordered by the surface; no right-to-left reading
// is forced. In measuring mode the rectangle becomes the
// space used: its left and top, the widest line and the lines' total height.
void DrawText(TGIS_TextCanvas& canvas, const std::string& text, TRect& rect, int32_t alignment,
              double angle, double angle2, bool outline, bool draw);
