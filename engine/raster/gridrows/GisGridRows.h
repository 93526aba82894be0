// The common ground of the elevation-grid layers (ASCII and float grids,
// band-interleaved files, DTED, BT, USGS DEM, Arc/Info binary grids): a
// pixel layer whose rows are values, read one row at a time through
// readRow and coloured by the pixel layer's ramp, zones and hill shading.
//
// A format that also holds colour images (band-interleaved, IMAGINE) calls
// finishImage instead and delivers its colour rows from getLine; the value
// readers then answer as the pixel layer's, unless the format's images
// carry values of their own (imageHasValues).
//
// A format reads its header in setUp, checks every size against the file
// (checkGridSize) before allocating anything, places the grid
// (placeByCorner or placeByCentre) and calls finishGrid, which sets the
// pixel geometry, the no-data parameter and the value range, and then the
// pixel layer's setUp. Afterwards only readRow touches the file; the row
// last read is held, so the drawing, the value look-ups and the range scan
// read each row once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/raster/GisLayerPixel.h"
#include "platform/FileRead.h"

// Rows sampled for the value range when the file gives none.
inline constexpr int32_t GisGridRangeRows = 900;
// Values a transposed block of a column-stored grid holds at most (64 MB).
inline constexpr int64_t GisGridBlockValues = int64_t(16) << 20;
// Largest grid side a header may claim.
inline constexpr int64_t GisGridMaxSide = 1 << 24;

class T_GridRowsLayer : public TGIS_LayerPixel {
public:
  T_GridRowsLayer();

  void setLineFuncAddr(T_GetLineFunc& reader) override;
  int32_t getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) override;
  int32_t getGridLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) override;
  bool getNativeValue(const TPoint& pt, std::vector<double>& values) override;
  int32_t getNativeLine(std::vector<float>& values, int32_t row, int32_t first,
                        int32_t count) override;

  // The value range from rows sampled evenly (fraction of the height, or
  // GisGridRangeRows rows when the fraction is not in (0, 1]); no-data and
  // not-a-number are left out.
  void prepareMinMaxZ(double fraction);

  // True for formats whose images are drawn from one band of values (a
  // colour table or a stretch over it): their values (getNativeLine,
  // getNativeValue, and so extraction) are that band's, read by readRow,
  // not the bytes drawn. Other images answer as the pixel layer's.
  virtual bool imageHasValues() const { return false; }

protected:
  // Row `row` (0 on top) into out (BitWidth values), void cells as
  // NoDataValue. Raises the read error on a short file.
  virtual void readRow(int32_t row, float* out) = 0;

  // The held row (read when another is held); nullptr outside the grid.
  const float* heldRow(int32_t row);
  void dropHeldRow() { heldIndex_ = -1; }

  // Refuses (bad format, naming the file) a grid of w x h cells of
  // cellBytes bytes each that would not fit in `available` bytes, or whose
  // sides are not positive or too large. Nothing is allocated before.
  void checkGridSize(int64_t w, int64_t h, double cellBytes, uint64_t available) const;
  // Reads count bytes at offset of file, raising the read error (naming
  // the layer's file) when fewer come.
  void readExactly(const cc::files::InputFile& file, uint64_t offset, void* buffer,
                   size_t count) const;
  [[noreturn]] void raiseRead() const;
  // Raw samples carry no signature: a file whose first bytes another
  // registered format recognises as its own is no raw grid (bad format).
  void refuseClaimedContent(const cc::files::InputFile& file) const;

  // The extent from the lower-left corner of the cells and the cell sizes,
  // or from the centre of the upper-left cell.
  void placeByCorner(double xll, double yll, double cellX, double cellY);
  void placeByCentre(double ulx, double uly, double cellX, double cellY);

  // Grid set-up after the header: geometry, the no-data value (the
  // "Pixel.GridNoValue" parameter when the user changed it, else the
  // file's), black masked, the range (scanned when minZ > maxZ), then the
  // pixel layer's setUp and the file's time and caption. The range is
  // scanned (rows sampled by scanFraction, see prepareMinMaxZ) when MinZ >
  // MaxZ on entry.
  void finishGrid(float noData, const std::string& info, double scanFraction = -1);
  // Image set-up after the header, for formats that also hold colour
  // images: 24-bit rows from getLine (which the format overrides for its
  // images), then the pixel layer's setUp and the file's time and caption.
  void finishImage(int32_t bands, const std::string& info);

  // Float from the 4 bytes at p in the given order.
  static float floatAt(const uint8_t* p, bool bigEndian);

  // Grids stored by columns (each column's samples from south to north,
  // column c's first sample at firstSample + c x columnStride): row `row`
  // (0 on top) into out. A block of rows is transposed at once, with one
  // read per column and block, and kept; reading goes on in the direction
  // it goes (down for the drawing).
  using T_SampleDecoder = float (*)(const uint8_t* p);
  void readColumnRow(const cc::files::InputFile& file, int32_t row, float* out, uint64_t firstSample,
                     uint64_t columnStride, int32_t sampleBytes, T_SampleDecoder decode);

private:
  // 24-bit display rows of BitWidth pixels.
  void setDisplayGeometry();
  std::vector<float> held_;
  int32_t heldIndex_ = -1;
  // The transposed block of a column-stored grid.
  std::vector<float> block_;
  std::vector<uint8_t> column_;
  int32_t blockFirst_ = 0, blockCount_ = 0;
};

// The keyword lines of a text header (.hdr beside a float grid or a
// band-interleaved file): each line gives an upper-cased keyword and its
// value (spaces, tabs and carriage returns separate them). Later lines win.
class T_HdrKeywords {
public:
  explicit T_HdrKeywords(std::string_view text);
  // Whether the header is unusable, cut short inside a keyword line or
  // holding a value its keyword cannot take: a keyword the readers know
  // without its value, a last line without its line end that is only the
  // start of such a keyword ("NODATA_", "ULYM") or of a word such a keyword
  // takes ("BYTEORDER MSBF"), or a numeric keyword whose value does not
  // read whole as a number ("NODATA -", "ULYMAP ."; "NAN" and "INF" are
  // numbers). Its readers refuse such a header (its byte order, placement
  // or no-data value would silently take their defaults). A number cut to
  // fewer digits cannot be told.
  bool Bad() const { return cut_; }
  bool Has(std::string_view key) const { return values_.count(std::string(key)) != 0; }
  // The value as text (upper-cased), or "".
  std::string Text(std::string_view key) const;
  // The value as a number; false when missing or not a number.
  bool Number(std::string_view key, double& v) const;

private:
  std::map<std::string, std::string> values_;
  bool cut_ = false;
};
