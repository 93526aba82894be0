// The pixel layer: the base of every raster layer (images and elevation
// grids).
//
// A format reads its header in its own setUp, fills the pixel geometry
// (BitWidth, BitHeight, BitsPerPixel, RowBytes, bands, palette), places the
// image (setWorldFile or its own header) and calls the base setUp; after
// that it only delivers rows through the row operations (getLine and the
// others). Everything else is done here from those rows: the visible part
// is read in horizontal strips sized against a memory bound, each row is
// zoomed nearest-neighbour, passed through the colour tables or, for grids,
// coloured by the altitude zones with hill shading, and each strip is handed
// to the viewer's drawing surface (copied, masked for transparency, or
// blended by alpha).
//
// Rows are sequences of three-byte pixels in the order blue, green, red. A
// pixel-order colour is the int 0x00RRGGBB; a TColor (0x00BBGGRR) is turned
// into one by exchanging its lowest and third bytes.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/GisMappedFiles.h"
#include "engine/core/GisParams.h"
#include "engine/viewer/GisViewer.h"
#include "platform/Bitmap24.h"

// The exported-picture set recovery (engine/raster/writers/GisFilePixel.h).
bool GisRecoverExportedPicture(const std::string& path);

// One "Pixel.AltitudeMapZone" line: values from MinValue to MaxValue take
// Color (a TColor).
struct TGIS_AltitudeZone {
  double MinValue = -3.4e38;
  double MaxValue = 3.4e38;
  TColor Color = 0;
};

// Per-level tables of three channels, indexed [level][channel] with the
// channels in row order (0 blue, 1 green, 2 red).
using TGIS_ChannelTable = std::array<std::array<uint8_t, 3>, 256>;

// Starting values of a table held by TGIS_PixelTable: all zero, or each
// level mapped to itself in all three channels.
struct TGIS_PixelTableZero {
  template <class T> static void Fill(T&) {}
};
struct TGIS_PixelTableIdentity {
  static void Fill(TGIS_ChannelTable& t) {
    for (size_t i = 0; i < t.size(); ++i) t[i] = {uint8_t(i), uint8_t(i), uint8_t(i)};
  }
};

// A colour table or histogram of the drawing state, made on its first
// change. A layer that is only read (its values and rows) never changes
// these, and carries a pointer instead of some 9 KB of tables that each
// open would fill. Until it is made, the table reads as its starting value
// (Start::Fill); a copy copies the table as it reads.
template <class T, class Start = TGIS_PixelTableZero> class TGIS_PixelTable {
public:
  using value_type = typename T::value_type;

  TGIS_PixelTable() = default;
  TGIS_PixelTable(const TGIS_PixelTable& o) : table_(o.table_ ? std::make_unique<T>(*o.table_) : nullptr) {}
  TGIS_PixelTable& operator=(const TGIS_PixelTable& o) {
    if (this == &o) return *this;
    if (o.table_) get() = *o.table_;
    else table_.reset();
    return *this;
  }

  // The table to change (made now, from the starting value).
  T& get() {
    if (!table_) table_ = std::make_unique<T>(start());
    return *table_;
  }
  // The table to read; the starting value while it is not made.
  const T& view() const { return table_ ? *table_ : start(); }
  // Back to the starting value.
  void reset() { table_.reset(); }
  // Whether the table has been made (else it reads as its starting value).
  bool made() const { return table_ != nullptr; }

  value_type& operator[](size_t i) { return get()[i]; }
  const value_type& operator[](size_t i) const { return view()[i]; }
  auto begin() { return get().begin(); }
  auto end() { return get().end(); }
  auto begin() const { return view().begin(); }
  auto end() const { return view().end(); }
  void fill(const value_type& v) { get().fill(v); }

private:
  static const T& start() {
    static const T t = [] {
      T v{};
      Start::Fill(v);
      return v;
    }();
    return t;
  }
  std::unique_ptr<T> table_;
};

// The tokens of a zone line split at commas (double quotes quote), their
// count without a trailing "RGB" or "BGR", and whether the numbers are in
// pixel order (true unless the line ends with "BGR").
class T_ParseZones {
public:
  explicit T_ParseZones(const std::string& line);
  std::vector<std::string> Tokens;
  int32_t Count = 0;
  bool RGBOrder = true;
};

// Pixel order from a TColor and back (the same exchange of bytes 0 and 2).
inline uint32_t GisColorToPixel(uint32_t c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// The file pixel (column or row) holding a position given in file pixels:
// a screen pixel centre that lies on a pixel's edge belongs to the pixel
// after it, as in a nearest-neighbour warp; the allowance keeps the rounding
// of the screen-to-map conversion from moving it to the one before.
inline double GisPixelUnder(double f) { return std::floor(f + 1e-7); }

class TGIS_LayerPixel : public TGIS_LayerAbstract {
public:
  // A row operation: (output buffer, row, byte offset, byte count) -> bytes
  // delivered.
  using T_GetLineFunc = int32_t (TGIS_LayerPixel::*)(uint8_t* buffer, int32_t row,
                                                     int32_t offset, int32_t bytes);

  TGIS_LayerPixel();
  ~TGIS_LayerPixel() override;

  // ---- colour state
  bool CorrectionActive = false;
  bool GrayMapActive = false;
  bool ColorMapActive = false;
  bool FullRGBMapActive = false;
  bool RedMapActive = false, GreenMapActive = false, BlueMapActive = false;
  bool HistogramEqualized = false;
  bool HistogramReady = false;
  bool HistogramInverted = false;
  // The drawing's tables, made when first changed (a layer that is only
  // read holds none). CorrectionTable starts as each level to itself.
  TGIS_PixelTable<std::array<std::array<uint8_t, 4>, 256>> GrayTable;
  TGIS_PixelTable<std::array<int32_t, 256>> HistogramBlue, HistogramGreen, HistogramRed, HistogramGray;
  TGIS_PixelTable<TGIS_ChannelTable, TGIS_PixelTableIdentity> CorrectionTable;
  TGIS_PixelTable<TGIS_ChannelTable> ColorMapTable;
  TGIS_PixelTable<TGIS_ChannelTable> FullRGBMapTable;
  TGIS_PixelTable<TGIS_ChannelTable> FullRGBMapMarks;
  TGIS_PixelTable<TGIS_ChannelTable> GrayMapTable;

  // ---- drawing state
  int32_t StripCount = 0;
  bool IsRemote = false;
  bool IsAsync = false;
  bool WidenZRange = false;
  TRect ScreenRect;
  TRect ImageRect;
  TRect StripImageRect;
  bool HistogramUnsupported = false;
  bool KeepsFileView = false;
  bool HasAlpha = false;
  std::vector<uint8_t> AlphaBuffer;
  TGIS_Extent ScreenExtent{};
  TGIS_Extent ImageExtent{};

  // ---- in-memory forms
  // The in-memory bitmap: a 24-bit image held as rows of BitWidth x 3
  // bytes (row 0 on top).
  using TBitmap = std::vector<std::vector<uint8_t>>;
  TBitmap InMemoryBitmap;
  bool HasInMemoryBitmap = false;
  TGIS_GridArray InMemoryGrid;

  // ---- hill shading
  double ShadowLastValue = 0;
  double ShadowLastSlope = 0;
  bool ShadowActive = false;

  std::array<uint8_t, 8> BitMasks{};
  bool ZonesActive = false;
  std::vector<TGIS_AltitudeZone> AltitudeZones;
  uint32_t NoDataColor = 0;
  std::array<uint8_t, 4> TransparentColor{};
  TGIS_PixelTable<TGIS_ChannelTable, TGIS_PixelTableIdentity> BandLookup;
  int32_t LastRedBand = 0, LastGreenBand = 0, LastBlueBand = 0;
  int32_t LastGridBand = 0;
  std::string TabPath;

  // ---- pixel geometry
  int32_t BitWidth = 0, BitHeight = 0;
  int32_t FileWidth = 0, FileHeight = 0;
  int32_t BandsCount = 0;
  int32_t PageCount = 0, CurrentPage = 0;
  bool IsGridImage = false;
  bool IsNativeGrid = false;
  float MinZ = 0, MaxZ = 0;
  // Units of a grid's values (MinZ, MaxZ, cells), apart from the
  // coordinates' Units: a format that knows them sets them; undefined
  // counts as metres.
  TGIS_Units ZUnits;
  int32_t GridBand = 0;
  float NoDataValue = 32768.0f;
  double FileScale = 1.0;
  bool IsGrayscale = false;
  bool HasNativeValues = false;
  int32_t PaletteCount = 0;
  std::unique_ptr<TGIS_BufferedFileStream> FileStream;
  // The open-info record of the file being opened (set-up only): the world
  // file and the registration file are read through it.
  std::shared_ptr<cc::files::OpenInfo> FilesInfo;
  gdi::DibInfo BitmapHeader;
  // The header handed to the drawing calls: BitmapHeader, sized to each
  // strip as it is drawn.
  gdi::DibInfo* const BitmapInfo = &BitmapHeader;
  std::array<std::array<uint8_t, 4>, 256> Palette{};
  int32_t DataOffset = 0;
  double PixelSizeX = 0, PixelSizeY = 0;
  double ShadowFactor = 0;
  int32_t ImageSize = 0;
  int32_t BitsPerPixel = 24;
  int32_t RowBytes = 0;
  int32_t DisplayBits = 24;
  int32_t DisplayRowBytes = 0;
  bool TransparencyActive = false;
  std::array<bool, 256> MaskRed{}, MaskGreen{}, MaskBlue{};
  std::array<int32_t, 3> BandMap{0, 1, 2};
  T_GetLineFunc LineReader = nullptr;

  // ---- virtual operations of the pixel layer
  virtual TGIS_ParamsSectionPixel* getPixelParams();
  virtual void setGridImage(bool on);
  virtual void setPage(int32_t) {}
  virtual void initRgbCB();
  virtual void resetBandRgbCB(int32_t k);
  virtual void setBandRgbCB(int32_t k);
  virtual void prepAltitudeMapTbl();
  virtual TRect getImgViewRect(int32_t strip);
  virtual void setupParams();
  virtual double setFileScale(double screenSize, double fileSize);
  virtual void setFileView(const TRect&) {}
  virtual void getAsyncState(bool& interrupted, bool& complete, bool& pending);
  virtual void setLineFuncAddr(T_GetLineFunc& reader);
  virtual int32_t getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes);
  virtual int32_t getAlphaLine(uint8_t*, int32_t, int32_t, int32_t) { return 0; }
  virtual int32_t getGridLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes);
  virtual bool getNativeValue(const TPoint&, std::vector<double>&) { return false; }
  virtual int32_t getNativeLine(std::vector<float>& values, int32_t row, int32_t first,
                                int32_t count);
  bool GetGrid(const TGIS_Extent& extent, TGIS_GridArray& grid) override;

  // ---- extraction, import and location
  // The pixel under a map point: rgb its three bytes (blue, green, red)
  // as drawn (colour tables applied), values its values (a grid's one
  // value; an image's blue, green and red bytes as stored), transparent
  // whether drawing hides it. False outside the layer or where a grid
  // has no value. Layers made of other layers (CADRG) ask their parts.
  virtual bool Locate(const TGIS_Point& point, std::array<uint8_t, 3>& rgb,
                      TGIS_DoubleArray& values, bool& transparent);
  // Renders the extent into the bitmap at its size (nearest pixel, no
  // colour tables, no transparency); pixels off the layer keep what they
  // held. False when the extent misses the layer or the bitmap is empty.
  virtual bool GetBitmapInternal(const TGIS_Extent& extent, Bitmap24& bitmap);
  bool GetBitmap(const TGIS_Extent& extent, Bitmap24& bitmap) {
    return GetBitmapInternal(extent, bitmap);
  }
  // Makes this layer an in-memory copy of the extent of source at width x
  // height pixels (0: from the other side's ratio or the source's pixel
  // size). Nothing for an extent of no width or height.
  void ImportLayer(TGIS_LayerPixel& source, const TGIS_Extent& extent, int32_t width,
                   int32_t height);
  void ExportLayer(TGIS_LayerPixel& target, const TGIS_Extent& extent, int32_t width,
                   int32_t height) {
    target.ImportLayer(*this, extent, width, height);
  }
  // Pixels of the part of the layer inside the extent whose values lie in
  // [low, high] (a grid: its value against low[0], high[0]; an image: its
  // blue, green, red bytes), every 1/fraction-th row and column.
  int32_t CountPixels(const std::array<double, 3>& low, const std::array<double, 3>& high,
                      const TGIS_Extent& extent, double fraction);

  // ---- overrides of the layer base
  void setExtent(const TGIS_Extent& extent) override;
  void setUp() override;
  void attachViewer() override;
  void applyConfigOptions(TGIS_Ini& ini) override;
  void storeConfigOptions(TGIS_Ini& ini) override;
  void Paint() override;
  void Draw() override { DrawResult = drawOrNot(); }
  void DrawEditingPoints() override {}
  void PaintLabel() override {}
  void PaintChart() override {}
  void DrawLabel() override {}
  void DrawChart() override {}
  void RevertAll() override {}
  bool MustSave() override { return false; }
  void RecalcExtent() override {}
  // Unturned in the layer's own coordinates: the extent; else the extent's
  // edges converted to the viewer's coordinates.
  void RecalcProjectedExtent() override;
  void Alive() override;
  void Dormant() override;
  bool isPixelLayer() const override { return true; }

  // ---- public services
  // Forces the plain row path: every pixel of a grid row is coloured, not
  // only those a zoomed-out drawing shows (for tests of both paths).
  bool PlainRowPath = false;
  // Whether the last Draw drew anything.
  bool DrawResult = false;
  bool drawOrNot() { return Viewer ? drawInternal(drawExtent()) : false; }
  uint32_t getColorRamp(double value);
  uint32_t MapGridValue(TGIS_ParamsSectionPixel& section, double value);
  uint32_t MapColorValue(TGIS_ParamsSectionPixel& section, uint32_t color);
  void setWorldFile(const std::string& extension);
  // In-memory rasters: sizes the bitmap (images) or the grid (grids,
  // every cell 32768.0); negative values are ignored.
  void setBitWidth(int32_t w);
  void setBitHeight(int32_t h);

  // ---- services for formats
  // The main file: through the open-info record while set-up holds one
  // (the factory's open file taken over), else opened afresh through
  // FileSource, so that a layer fed from memory reopens from memory. A file
  // that cannot be opened raises EFOpenError naming it.
  std::unique_ptr<TGIS_BufferedFileStream> openMainStream();
  // The same, read whole (at most maxBytes); a failed read raises the
  // read error with Path.
  void readMainFile(std::vector<uint8_t>& out, uint64_t maxBytes);
  // Holds the layer's open-info record (FilesInfo) for a format's set-up
  // and lets it go at the end, however the set-up ends.
  class FilesInfoScope {
  public:
    FilesInfoScope(TGIS_LayerPixel& layer, uint64_t maxBytes) : layer_(layer) {
      // An export killed half way: the old picture and placement come back
      // first, and what was opened before that is opened afresh.
      // (Files held in memory have no journal: the disk is not asked.)
      if (!layer_.filesInMemory() && GisRecoverExportedPicture(layer_.Path)) layer_.OpenInfo.reset();
      layer_.FilesInfo = layer_.takeOpenInfo(maxBytes);
    }
    ~FilesInfoScope() { layer_.FilesInfo.reset(); }
    FilesInfoScope(const FilesInfoScope&) = delete;
    FilesInfoScope& operator=(const FilesInfoScope&) = delete;

  private:
    TGIS_LayerPixel& layer_;
  };
  // OpenTime := the date of the file at Path (left alone when there is none).
  void stampOpenTime();
  // An 8-byte double from FileStream, little- or big-endian; raises the
  // stream's read error at the end of the file.
  double readDoubleLE();
  double readDoubleBE();
  // The four bytes reversed.
  static uint32_t SwapLongInt(uint32_t v);
  // The two bytes of each 16-bit half reversed, the halves kept in place.
  static uint32_t SwapShort2LongInt(uint32_t v);

  // ---- rendering
  bool drawInternal(const TGIS_Extent& extent);
  bool drawInternalPS(const TGIS_Extent& extent, bool frame);
  // True when the viewer turns the layer or converts its coordinates
  // (another projection, other units): drawn by drawWarped then.
  bool drawsWarped() const;
  // Draws the part of the visible extent (viewer coordinates) the layer
  // covers by mapping each screen pixel back to a file pixel.
  bool drawWarped(const TGIS_Extent& extent);
  // An extent of the viewer's coordinates (a visible extent) in the layer's,
  // and with zoom the viewer's zoom there (screen pixels per layer unit).
  TGIS_Extent extentInLayer(const TGIS_Extent& viewerExtent, double* zoom = nullptr) const;
  void setUpInternal();
  void calcRowsNr();
  // With the strip's screen rectangle, a magnified output pixel shows the
  // file pixel under its centre as the viewer places the layer.
  void cutBitmapExt(uint8_t* buffer, size_t stride, const TGIS_Extent& fileExtent, int32_t width,
                    int32_t rows, const TRect* screen = nullptr);
  void prepTransparent();
  void resetShadow();
  // Fills the histograms from rows taken at even steps (200 rows when the
  // fraction is negative, else that fraction of the height).
  void makeHistogram(double fraction);
  // The correction table from the gray histogram.
  void histEqPav();

  // ---- row readers of palette images
  int32_t get1BLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes);
  int32_t get4BLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes);
  int32_t get8BLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes);

  // ---- palette services for formats
  void setBitmapPalette();
  void makeBitmapPaletteSafe();
  void inversePalette();

  // Strip s of a rectangle, found by halving (neighbours may share a row).
  TRect stripRect(const TRect& r, int32_t s) const;
  TGIS_Extent stripExtent(const TGIS_Extent& r, int32_t s) const;

protected:
  // The zone colour table of the current drawing: value boundaries and the
  // colour of each point and of each open interval between them, so that a
  // value finds its zone by a binary search instead of a scan of the zones.
  // A colour's hue and saturation prepared for rebuilding it at any
  // lightness with the same arithmetic as HSLToColor, without its branches
  // on the hue.
  struct HslRamp {
    double s = 0;
    uint8_t kind[3] = {0, 0, 0};  // red, green, blue: 0 p, 1 q, 2 rising, 3 falling
    double t[3] = {0, 0, 0};
    void prepare(double h, double sat);
    // Pixel order, made safe (never pure black).
    uint32_t at(double l) const;
  };
  struct ZoneTable {
    std::vector<double> points;          // sorted, distinct
    std::vector<uint32_t> atPoint;       // pixel order, per point
    std::vector<uint32_t> between;       // pixel order, points.size() + 1 intervals
    std::vector<double> hue, sat, light;  // HSL of atPoint then between
    std::vector<HslRamp> ramp;            // likewise
    uint32_t nanColor = 0;
    double nanH = 0, nanS = 0, nanL = 0;
    // The interval the last value fell in (neighbouring cells mostly share
    // it, so the search is skipped); none at first.
    mutable size_t lastBetween = SIZE_MAX;
    HslRamp nanRamp;
  };
  void buildZoneTable();
  // The zone colour of a value with its lightness and prepared ramp.
  uint32_t zoneColor(double value, double* l, const HslRamp** ramp) const;
  uint32_t shade(double value, uint32_t color, double l, const HslRamp& ramp);
  // The hill-shading state moved past a value; answers the slope.
  double shadowStep(double value);
  // Writes a grid cell's colour as three bytes at `px`: the no-data colour
  // (the drawing then has transparency and the shading restarts) or the ramp's.
  void putGridColor(uint8_t* px, float v);
  // Colours a row of count grid values into buffer (three bytes each) as
  // putGridColor does cell by cell, and answers the bytes written. While a
  // strip is cut only the cells some output pixel shows (sampleMask_) are
  // coloured; the others only move the shading state on, so the shown
  // cells come out as in the plain walk.
  int32_t putGridRow(uint8_t* buffer, const float* values, int32_t count);
  // Reads a row span through LineReader with `shown` as sampleMask_ (nullptr:
  // every cell), which is dropped however the read ends: a row read after a
  // failed one never sees a mask of a strip that is gone.
  void readShownCells(uint8_t* line, int32_t row, int32_t offset, int32_t bytes, const uint8_t* shown);
  // Sizes the in-memory grid or bitmap to BitWidth x BitHeight.
  void resizeInMemory();
  void applyCorrection(uint8_t* px, int32_t count);
  // Gray scale of count pixels: each channel through CorrectionTable, then
  // the weighted sum of GrayTable (never 0); with GrayMapActive the colour
  // GrayMapTable gives that gray level, else the level in all three bytes.
  void full2Gray(uint8_t* px, int32_t count);
  void bandToGrid(uint8_t* row, int32_t pixels);
  void markLevels(uint32_t c1, uint32_t c2);
  uint32_t correctPixel(uint32_t c) const;
  void buildCorrection(TGIS_ParamsPixel& p);
  void buildMapZones(TGIS_ParamsPixel& p);
  void buildGrayMap(TGIS_ParamsPixel& p);
  void buildFullRGBMap(TGIS_ParamsPixel& p);
  void applyFullRGB(uint8_t* px, int32_t count);
  // Puts a strip of 24-bit rows on the canvas: as it is, or through the
  // mask (white where the screen stays as it was, the strip black there).
  void putStrip(const uint8_t* buffer, const uint8_t* mask, size_t stride, const TRect& screen,
                int32_t width, int32_t rows);
  void drawStrip(uint8_t* buffer, size_t stride, const TRect& screen, int32_t width,
                 int32_t rows);
  void blendStrip(uint8_t* buffer, size_t stride, const TRect& screen, int32_t width,
                  int32_t rows);

  ZoneTable zones_;
  // While a strip is cut: 1 for each source pixel of the row span that some
  // output pixel shows (in-memory grid rows colour only those).
  const uint8_t* sampleMask_ = nullptr;
  bool masksReady_ = false;
  TGIS_Point placement_{0, 0};
};
