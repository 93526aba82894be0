// Symbols: small drawings placed at points, repeated along lines or used as
// line patterns. A process-wide list turns each symbol name into one shared
// object. Kinds: a character of a font ("Wingdings:74"), a picture file
// ("pin.bmp?no"), a CGM metafile ("sign.cgm") and a dash pattern
// ("<[8T 4W]>").
//
// Drawing is in two steps: Prepare for one viewer and one set of attributes
// (size, colours, angle, gap, position, surface), then Draw at device
// points, then Unprepare.
//
// One symbol object of the list serves every viewer, and viewers may draw
// on several threads: what Prepare sets up belongs to the calling thread
// (each thread has its own for each symbol), so threads prepare and draw
// the same symbol at once, each at its own size and angle onto its own
// surface. What a symbol reads from its file is made once and then only
// read. A symbol is prepared and drawn on one thread; the list must not be
// cleared while a thread draws.
#pragma once

#include "engine/core/GisGdi.h"
#include "engine/core/GisGraphics.h"
#include "engine/core/GisTypes.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cc::files {
class FileSource;
}

// ------------------------------------------------------------ viewer

// What symbols need of the map viewer: its rotation, background colour,
// drawing device, draw buffer, twips conversion and current surface. The
// viewer implements it (or a small adapter over the viewer forwards to its
// fields and its own twips conversion); TGIS_SymbolViewer below is a plain
// holder of the values for drawing without a viewer (previews, tests).
class IGIS_SymbolViewer {
public:
  virtual ~IGIS_SymbolViewer() = default;
  // The map's rotation in radians.
  virtual double getRotationAngle() const = 0;
  // The background colour, in which pattern lines paint odd entries.
  virtual TColor getColor() const = 0;
  virtual TGIS_Device getDevice() const = 0;
  // Device points of the line being drawn (read by DrawLine).
  virtual const std::vector<TPoint>& getDrawBuffer() const = 0;
  // The surface of the current drawing device; null when unknown.
  virtual TGIS_GDI* getCanvas() const = 0;

  // Twips to pixels at the pixels per inch of the current surface's font:
  // a negative value is a number of pixels (returned positive), 0 gives 0,
  // anything else at least one pixel.
  virtual int32_t TwipsToPixels(int32_t twips) const;
  virtual int32_t PixelsToTwips(int32_t pixels) const;
  int32_t getPixelsPerInch() const;
};

class TGIS_SymbolViewer : public IGIS_SymbolViewer {
public:
  double RotationAngle = 0;
  TColor Color = 0xFFFFFF;
  TGIS_Device Device = gisDeviceWindow;
  std::vector<TPoint> DrawBuffer;
  TGIS_GDI* Canvas = nullptr;

  double getRotationAngle() const override { return RotationAngle; }
  TColor getColor() const override { return Color; }
  TGIS_Device getDevice() const override { return Device; }
  const std::vector<TPoint>& getDrawBuffer() const override { return DrawBuffer; }
  TGIS_GDI* getCanvas() const override { return Canvas; }
};

// ------------------------------------------------------------ symbols

// Section of a symbol's hot-spot file (the symbol name followed by ".ini").
inline constexpr const char* GIS_SYMBOL_INI_SECTION = "RodadUVO Symbol";

// What one preparation of a symbol sets up and its drawing reads: the
// calling thread's own for one symbol object (see TGIS_SymbolAbstract).
struct TGIS_SymbolState {
  virtual ~TGIS_SymbolState() = default;

  int32_t toPixel(double value) const;
  int32_t fromPixel(double value) const;
  TPoint scaleAndRotate(TPoint pt) const;
  TColor realizeColor1(TColor color) const;
  TColor realizeColor2(TColor color) const;

  int32_t Size = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  double ViewerRotation = 0;
  double Sin = 0;
  double Cos = 1;
  IGIS_SymbolViewer* Viewer = nullptr;
  TGIS_GDI* GDI = nullptr;
  double PixelSize = 0;
  double Scale = 1.0;
  TColor Color1 = 0;
  TColor Color2 = 0;
  double Angle = 0;
  int32_t Gap = 0;
  TGIS_LabelPosition Position = gisLabelPositionMiddleCenter;
  int32_t OffsetX = 0;
  int32_t OffsetY = 0;
};

struct TGIS_SymbolStates;

namespace gis_symbol_detail {
// The preparations a thread used last, by symbol serial (most drawings
// switch between a few symbols): found here without a lock. Plain values,
// zero for every new thread, reached without a check of their making.
struct StateSlot {
  uint64_t Serial;  // 0: none (serials start at 1)
  TGIS_SymbolState* State;
};
inline constexpr size_t kStateSlots = 8;
inline thread_local StateSlot t_stateSlots[kStateSlots];
}  // namespace gis_symbol_detail

class TGIS_SymbolAbstract {
public:
  // Stores the name and reads the hot-spot file; raises on a value that is
  // not a number.
  explicit TGIS_SymbolAbstract(const std::string& name);
  virtual ~TGIS_SymbolAbstract();
  TGIS_SymbolAbstract(const TGIS_SymbolAbstract&) = delete;
  TGIS_SymbolAbstract& operator=(const TGIS_SymbolAbstract&) = delete;

  virtual int32_t getSize();
  virtual int32_t getWidth();
  virtual int32_t getHeight();
  virtual int32_t getRealWidth() = 0;
  virtual int32_t getRealHeight() = 0;

  // Computes the pixel size, scale, rotation and anchor offset. Size and
  // gap are in twips (negative: pixels); without a surface the viewer's
  // current one is used.
  void Prepare(IGIS_SymbolViewer* viewer, int32_t size, TColor color1, TColor color2,
               double angle, int32_t gap, TGIS_LabelPosition position, TGIS_GDI* gdi);
  void Unprepare();
  virtual void ClearCache() {}
  virtual void Draw(int32_t /*x*/, int32_t /*y*/) {}
  // Turns the symbol (radians, plus the viewer's rotation).
  virtual void prepareRotate(double angle);

  const std::string& getName() const { return Name; }
  double getCenterX() const { return CenterX; }
  double getCenterY() const { return CenterY; }
  // The size in drawing units that the prepared pixel size stands for.
  virtual double getNaturalSize() const { return NaturalSize; }

  // The calling thread's preparation.
  IGIS_SymbolViewer* getViewer() const { return state().Viewer; }
  TGIS_GDI* getGDI() const { return state().GDI; }
  double getPixelSize() const { return state().PixelSize; }
  double getScale() const { return state().Scale; }
  double getAngle() const { return state().Angle; }
  int32_t getGap() const { return state().Gap; }
  int32_t getOffsetX() const { return state().OffsetX; }
  int32_t getOffsetY() const { return state().OffsetY; }
  int32_t getPreparedSize() const { return state().Size; }
  int32_t getPreparedWidth() const { return state().Width; }
  int32_t getPreparedHeight() const { return state().Height; }
  TColor getColor1() const { return state().Color1; }
  TColor getColor2() const { return state().Color2; }
  double getSin() const { return state().Sin; }
  double getCos() const { return state().Cos; }

  int32_t toPixel(double value) const { return state().toPixel(value); }
  int32_t fromPixel(double value) const { return state().fromPixel(value); }
  TPoint scaleAndRotate(TPoint pt) const { return state().scaleAndRotate(pt); }
  TColor realizeColor1(TColor color) const { return state().realizeColor1(color); }
  TColor realizeColor2(TColor color) const { return state().realizeColor2(color); }

protected:
  // The calling thread's preparation of this symbol, made at its first
  // use on the thread (by newState) and kept until the thread ends or the
  // symbol goes.
  TGIS_SymbolState& state() const;
  // The calling thread's preparation when it has one; none is made.
  TGIS_SymbolState* stateIfAny() const;
  // A preparation of the symbol's kind, with nothing prepared yet.
  virtual std::unique_ptr<TGIS_SymbolState> newState() const;
  virtual void setPosition(TGIS_SymbolState& st, TGIS_LabelPosition position);

  // Set when the symbol is made, then only read.
  std::string Name;
  double CenterX = 0;
  double CenterY = 0;
  double NaturalSize = 1.0;

private:
  // The calling thread's preparation when it is not among its last used.
  TGIS_SymbolState& stateOfThread() const;

  // Every thread's preparation; shared with the threads that hold one, so
  // that a thread ending after the symbol finds it gone.
  std::shared_ptr<TGIS_SymbolStates> states_;
  // Never the same for two symbols of the process (a symbol made where
  // another was freed does not take its preparations).
  uint64_t serial_ = 0;
};

inline TGIS_SymbolState& TGIS_SymbolAbstract::state() const {
  const gis_symbol_detail::StateSlot& slot =
      gis_symbol_detail::t_stateSlots[serial_ % gis_symbol_detail::kStateSlots];
  if (slot.Serial == serial_) [[likely]]
    return *slot.State;
  return stateOfThread();
}

// A character of a font: "Face:char[:styles]", the character given as
// itself or as its code ("Wingdings:J" and "Wingdings:74" are the same).
class TGIS_SymbolFont : public TGIS_SymbolAbstract {
public:
  explicit TGIS_SymbolFont(const std::string& name);
  int32_t getRealWidth() override;
  int32_t getRealHeight() override;
  void prepareRotate(double angle) override;
  void Draw(int32_t x, int32_t y) override;

  // The font as the calling thread's last preparation sized it (the font
  // as named before the thread prepared the symbol).
  const TGIS_Font& getFont() const;
  uint8_t getChar() const { return Char; }

protected:
  std::unique_ptr<TGIS_SymbolState> newState() const override;

private:
  // Point size for the prepared pixel size; gives it to the surface's font.
  int32_t pointSize(TGIS_SymbolState& st);
  const std::string& text() const { return text_; }

  TGIS_Font Font;
  uint8_t Char = 0;
  std::string text_;  // the character as UTF-8, made once
};

// A picture file: "path[?transparent]", never rotated.
class TGIS_SymbolPicture : public TGIS_SymbolAbstract {
public:
  // Raises when the picture cannot be read.
  explicit TGIS_SymbolPicture(const std::string& name);
  int32_t getRealWidth() override;
  int32_t getRealHeight() override;
  void prepareRotate(double angle) override;
  void Draw(int32_t x, int32_t y) override;

  const TGIS_Bitmap& getPicture() const { return Picture; }
  bool getTransparent() const { return Transparent; }

private:
  TGIS_Bitmap Picture;
  bool Transparent = true;
};

// A dash pattern "<[8T 4W]>": runs in twips (T) and gaps as multiples of
// the line width (W), drawn only through DrawLine.
class TGIS_SymbolLine : public TGIS_SymbolAbstract {
public:
  explicit TGIS_SymbolLine(const std::string& name);
  int32_t getSize() override;
  int32_t getRealWidth() override { return 1; }
  int32_t getRealHeight() override { return 1; }
  void Draw(int32_t, int32_t) override {}

  // Positive entries: runs in twips; negative: gaps in line widths.
  std::vector<int32_t> Pattern;
};

// One primitive of a CGM drawing.
struct TGIS_CgmPrimitive {
  int32_t Kind = 1;  // 1 line, 2 surface
  TColor FillColour = 0;
  uint8_t BrushStyle = bsClear;
  TColor PenColour = 0;
  int32_t PenWidth = 1;
  uint8_t PenStyle = psSolid;
  std::vector<TPoint> Points;  // x and -y, scaled
};

struct TGIS_CgmDrawing;

// A vector drawing from a CGM file, binary or clear-text encoding.
class TGIS_SymbolCGM : public TGIS_SymbolAbstract {
public:
  // Reads the file (from the disk, or from source when one is given, as
  // again after ClearCache); raises when it cannot be read or is no CGM.
  explicit TGIS_SymbolCGM(const std::string& name,
                          std::shared_ptr<const cc::files::FileSource> source = nullptr);
  ~TGIS_SymbolCGM() override;
  int32_t getWidth() override;
  int32_t getHeight() override;
  int32_t getRealWidth() override;
  int32_t getRealHeight() override;
  double getNaturalSize() const override;
  // Drops the parsed drawing (read again at the next Draw) and the calling
  // thread's turned figures; other threads drop theirs at their next use.
  void ClearCache() override;
  void Draw(int32_t x, int32_t y) override;

  // What the file held when the calling thread last looked.
  bool getIsBinary() const;
  double getVdcScale() const;
  const int32_t* getVdcExtent() const;
  // The parsed drawing; empty after ClearCache until the next Draw.
  const std::vector<TGIS_CgmPrimitive>& getPrimitives() const;
  bool getCached() const;

protected:
  std::unique_ptr<TGIS_SymbolState> newState() const override;
  void setPosition(TGIS_SymbolState& st, TGIS_LabelPosition position) override;

private:
  struct State;
  // Reads the file into Drawing; FileLock held.
  void readFile();
  // The calling thread's preparation, holding the drawing as it is now.
  State& current() const;
  // Makes the preparation hold the drawing as it is now.
  void refresh(State& st) const;
  void refreshLocked(State& st) const;

  std::shared_ptr<const cc::files::FileSource> Source;  // none: the disk
  // The file's drawing, made once by the first thread that needs it and
  // then only read: each thread takes it by its own reference. ClearCache
  // puts in its place one without figures (its sizes kept), so a reread
  // never changes a drawing a thread holds. Generation counts the
  // replacements, so a thread sees without the lock whether its own is
  // still the one.
  mutable std::mutex FileLock;
  std::shared_ptr<const TGIS_CgmDrawing> Drawing;
  std::atomic<uint64_t> Generation{0};
};

// False makes a CGM symbol scale and turn its figures again at every
// anchor and move each point with a saturating sum through a second list,
// as it once did (for tests that compare the two).
void GisCgmKeepTurnedFigures(bool on);

// Parses CGM bytes (for the symbol and the fuzz target). Raises
// EGIS_Exception on content that is no CGM or has non-finite numbers.
struct TGIS_CgmResult {
  bool IsBinary = false;
  double VdcScale = 1.0;
  int32_t VdcExtent[4] = {0, 0, 0, 0};
  double NaturalSize = 0;
  std::vector<TGIS_CgmPrimitive> Primitives;
};
void GisReadCgm(const std::vector<uint8_t>& data, TGIS_CgmResult& result,
                const std::string& path);
// False parses every time, keeping no drawing for bytes read again (for
// tests that compare the two); either way the calling thread's kept
// drawing is dropped (other threads drop theirs at their next parse of
// other bytes).
void GisCgmKeepParsed(bool on);

// ------------------------------------------------------------ the list

class TGIS_SymbolList {
public:
  TGIS_SymbolList() = default;
  ~TGIS_SymbolList() { Clear(); }
  TGIS_SymbolList(const TGIS_SymbolList&) = delete;
  TGIS_SymbolList& operator=(const TGIS_SymbolList&) = delete;

  // Frees every symbol: no thread may be drawing one.
  void Clear();
  void ClearCache();
  // The symbol for the name (made on first use), or null when it cannot
  // be made. Threads may ask at once: all get the one symbol kept.
  TGIS_SymbolAbstract* Prepare(const std::string& name);
  size_t Count() const;
  // The key the name is kept under.
  static std::string KeyOf(const std::string& name);

private:
  mutable std::mutex lock_;  // guards items_
  std::map<std::string, std::unique_ptr<TGIS_SymbolAbstract>> items_;
};

// The process-wide list; made by GisSymbolInit, freed by GisSymbolDone.
TGIS_SymbolList* SymbolList();
void GisSymbolInit();
void GisSymbolDone();

// Draws the first count points of the viewer's draw buffer with the
// prepared symbol: a dash pattern, or the symbol repeated along the line.
void DrawLine(IGIS_SymbolViewer* viewer, TGIS_SymbolAbstract* symbol, int32_t count);
// Symbols along a line are turned once per segment; on, the plain way
// (turned again before every anchor) is taken, so tests can hold the two
// to the same drawing.
void GisDrawLineTurnEveryAnchor(bool on);
