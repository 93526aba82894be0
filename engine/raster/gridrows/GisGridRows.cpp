/*
 * Keeps one decoded row of a value grid in held_ so that drawing (getGridLine), value look-ups
 * (getNativeLine, getNativeValue) and the range scan (prepareMinMaxZ) reuse it instead of calling
 * readRow again. finishGrid and finishImage both set the 24-bit display geometry and then run the
 * pixel layer's setUp. finishGrid also settles the no-data value, drops the held row and scans for
 * the value range when MinZ > MaxZ. readColumnRow serves column-stored formats by transposing a
 * block of rows at once. T_HdrKeywords parses keyword/value header lines, upper-casing both, and
 * flags headers that look cut short or that hold a number that does not parse.
 */
#include "engine/raster/gridrows/GisGridRows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/GisDefs.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/viewer/GisRegistredLayers.h"

// Starts in grid mode; finishImage switches a layer to image mode.
T_GridRowsLayer::T_GridRowsLayer() {
  SubType.insert(gisLayerSubTypePersistent);
  IsGridImage = true;
  NoDataColor = 0;
  ZonesActive = false;
}

void T_GridRowsLayer::raiseRead() const { throw EGIS_Exception(GIS_RS_ERR_FILEREAD, Path, 0); }

void T_GridRowsLayer::readExactly(const cc::files::InputFile& file, uint64_t offset, void* buffer,
                                  size_t count) const {
  // A zero count succeeds without touching the file, even when the file is not open.
  if (count == 0) return;
  // A short read is treated like a closed file: both raise the read error naming Path.
  if (!file.IsOpen() || file.ReadAt(offset, buffer, count) != int64_t(count)) raiseRead();
}

void T_GridRowsLayer::checkGridSize(int64_t w, int64_t h, double cellBytes,
                                    uint64_t available) const {
  if (w <= 0 || h <= 0 || w > GisGridMaxSide || h > GisGridMaxSide) GisRaiseBadFormat(Path);
  // The product is taken in double so it cannot overflow. For example, 20000 x 20000 cells of 4
  // bytes need 1.6e9 bytes and are refused when the file offers fewer.
  if (double(w) * double(h) * cellBytes > double(available)) GisRaiseBadFormat(Path);
}

void T_GridRowsLayer::refuseClaimedContent(const cc::files::InputFile& file) const {
  // Only the first cc::kIdentifyBytes bytes, or the whole file if it is shorter, are offered to
  // each registered format; an empty file skips the read.
  std::vector<uint8_t> head(size_t(std::min<uint64_t>(file.Size(), cc::kIdentifyBytes)));
  if (!head.empty() && file.ReadAt(0, head.data(), head.size()) != int64_t(head.size())) raiseRead();
  // Only a definite Yes from some format refuses the file; any other answer lets it through.
  for (const TGIS_LayerFormat& f : GisLayerFormats().Entries())
    if (f.identify && f.Identify(cc::ByteView(head.data(), head.size())) == cc::FormatMatch::Yes)
      GisRaiseBadFormat(Path);
}

const float* T_GridRowsLayer::heldRow(int32_t row) {
  // Rows outside 0..BitHeight-1, or an empty width, yield nullptr, which each caller here turns
  // into 0 or false.
  if (row < 0 || row >= BitHeight || BitWidth <= 0) return nullptr;
  if (heldIndex_ != row) {
    held_.resize(size_t(BitWidth));
    // The index is cleared before readRow, so if readRow throws, the half-filled buffer is not
    // taken for the held row on the next call.
    heldIndex_ = -1;
    readRow(row, held_.data());
    // NaN cells become NoDataValue here, so later code only has to compare against NoDataValue.
    for (float& v : held_)
      if (std::isnan(v)) v = NoDataValue;
    heldIndex_ = row;
  }
  return held_.data();
}

void T_GridRowsLayer::setLineFuncAddr(T_GetLineFunc& reader) {
  // The reader is chosen by the mode at the time of the call.
  if (IsGridImage) reader = static_cast<T_GetLineFunc>(&T_GridRowsLayer::getGridLine);
  else reader = static_cast<T_GetLineFunc>(&T_GridRowsLayer::getLine);
}

int32_t T_GridRowsLayer::getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) {
  // In image mode this base version delivers 0 bytes; formats with images override getLine.
  return IsGridImage ? getGridLine(buffer, row, offset, bytes) : 0;
}

int32_t T_GridRowsLayer::getGridLine(uint8_t* buffer, int32_t row, int32_t offset,
                                     int32_t bytes) {
  resetShadow();
  if (offset < 0 || bytes <= 0) return 0;
  const float* r = heldRow(row);
  if (!r) return 0;
  // offset and bytes count display bytes, 3 per pixel. For example, offset 30 and bytes 60 give
  // cells 10..29, clipped to BitWidth.
  const int32_t first = offset / 3;
  const int32_t last = std::min<int64_t>(int64_t(first) + bytes / 3, BitWidth);
  if (first >= last) return 0;
  return putGridRow(buffer, r + first, last - first);
}

int32_t T_GridRowsLayer::getNativeLine(std::vector<float>& values, int32_t row, int32_t first,
                                       int32_t count) {
  // Plain colour images defer to the pixel layer; grids, and images whose bands carry values,
  // answer from the held row.
  if (!IsGridImage && !imageHasValues()) return TGIS_LayerPixel::getNativeLine(values, row, first, count);
  if (first < 0 || count <= 0 || first >= BitWidth) return 0;
  // count is limited by the rest of the row and by the caller's vector. For example, first 90 in a
  // 100-wide row, with count 50 and a vector of 64, gives 10.
  count = std::min<int32_t>({count, BitWidth - first, int32_t(values.size())});
  if (count <= 0) return 0;
  const float* r = heldRow(row);
  if (!r) return 0;
  std::copy_n(r + first, count, values.begin());
  return count;
}

bool T_GridRowsLayer::getNativeValue(const TPoint& pt, std::vector<double>& values) {
  if (!IsGridImage && !imageHasValues()) return false;
  if (pt.X < 0 || pt.X >= BitWidth) return false;
  const float* r = heldRow(pt.Y);
  if (!r) return false;
  const float v = r[pt.X];
  values.assign(1, v);
  // values still receives the no-data value; only the return value tells that the cell is void.
  return v != NoDataValue;
}

void T_GridRowsLayer::prepareMinMaxZ(double fraction) {
  if (BitHeight <= 0) return;
  // A fraction in (0, 1] takes that share of the rows, rounded and at least 1 (0.1 of 4500 rows is
  // 450); any other fraction takes up to GisGridRangeRows rows.
  int32_t n = (fraction > 0 && fraction <= 1)
                  ? std::max<int32_t>(1, int32_t(std::lround(fraction * BitHeight)))
                  : std::min(BitHeight, GisGridRangeRows);
  n = std::min(n, BitHeight);
  // Rows are spread evenly by accumulation: acc grows by n/BitHeight per row, and a row is scanned
  // each time acc reaches 1. With n 900 and 4500 rows the step is 0.2, and rows 4, 9, 14 and so on
  // are read, 900 in all. When n equals BitHeight, every row is read.
  const double step = double(n) / BitHeight;
  double acc = step / 2;
  for (int32_t r = 0; r < BitHeight; ++r) {
    acc += step;
    if (acc < 1) continue;
    acc -= 1;
    // With BitWidth 0 this is nullptr, but then the column loop does not run.
    const float* v = heldRow(r);
    // In locals, without branches: the row cannot alias them, so the loop
    // runs at the speed of the compares.
    const float nd = NoDataValue;
    // The scan starts from the current MinZ/MaxZ and only widens them, so callers seed the
    // inverted pair 3.4e38 / -3.4e38 first.
    float lo = MinZ, hi = MaxZ;
    for (int32_t c = 0; c < BitWidth; ++c) {
      const float x = v[c];
      const bool ok = x != nd && x == x;  // neither void nor not-a-number
      lo = ok && x < lo ? x : lo;
      hi = ok && hi < x ? x : hi;
    }
    MinZ = lo;
    MaxZ = hi;
  }
}

void T_GridRowsLayer::placeByCorner(double xll, double yll, double cellX, double cellY) {
  // For example, xll 100 with cellX 10 and 50 columns gives x from 100 to 600.
  setExtent(GisExtent(xll, yll, xll + BitWidth * cellX, yll + BitHeight * cellY));
}

void T_GridRowsLayer::placeByCentre(double ulx, double uly, double cellX, double cellY) {
  // The given point is the centre of the upper-left cell, so the extent's edges lie half a cell
  // outward: ulx 105 with cellX 10 gives xmin 100, and ymax lies half a cell above uly.
  const double xmin = ulx - cellX / 2, ymax = uly + cellY / 2;
  setExtent(GisExtent(xmin, ymax - BitHeight * cellY, xmin + BitWidth * cellX, ymax));
}

void T_GridRowsLayer::setDisplayGeometry() {
  FileWidth = BitWidth;
  FileHeight = BitHeight;
  BitsPerPixel = 24;
  PaletteCount = 0;
  BitmapHeader = gdi::DibInfo{};
  BitmapHeader.Width = BitWidth;
  BitmapHeader.Height = BitHeight;
  BitmapHeader.BitCount = 24;
  // The bit count is rounded up to whole bytes, in 64 bits; at 24 bits per pixel this equals
  // BitWidth * 3.
  RowBytes = int32_t((int64_t(BitWidth) * 24 + 7) / 8);
  DisplayBits = 24;
  DisplayRowBytes = BitWidth * 3;
}

void T_GridRowsLayer::finishImage(int32_t bands, const std::string& info) {
  IsGridImage = false;
  BandsCount = bands;
  setDisplayGeometry();
  TGIS_LayerPixel::setUp();
  stampOpenTime();
  // The caption is the format's text plus a line with the grid size, such as "... 640 x 480".
  FileInfo = info + "\r\n" + std::to_string(BitWidth) + " x " + std::to_string(BitHeight);
}

void T_GridRowsLayer::finishGrid(float noData, const std::string& info, double scanFraction) {
  IsGridImage = true;
  BandsCount = 1;
  setDisplayGeometry();
  // A NaN void value matches no cell: NaN cells are voids whatever the void
  // value (heldRow), so the layer keeps its own.
  if (std::isnan(noData)) noData = NoDataValue;
  // The parameter overrides the file's value only when it differs from the layer's current
  // NoDataValue. The value chosen is written back, so the parameter and the layer agree.
  if (TGIS_ParamsSectionPixel* sp = getPixelParams()) {
    TGIS_ParamsPixel& px = *sp->getPixel();
    // A value the user set wins over the file's.
    if (float(px.getGridNoValue()) != NoDataValue) noData = float(px.getGridNoValue());
    px.setGridNoValue(noData);
  }
  NoDataValue = noData;
  // The held row had its NaN cells replaced with the old no-data value, so it is discarded.
  dropHeldRow();
  MaskRed[0] = MaskGreen[0] = MaskBlue[0] = true;
  // Formats that know the range set MinZ <= MaxZ before the call. Otherwise the inverted seed is
  // filled by the scan, and a grid holding only voids, which leaves it inverted, ends as 0..0.
  if (MinZ > MaxZ) {
    MinZ = 3.4e38f;
    MaxZ = -3.4e38f;
    prepareMinMaxZ(scanFraction);
    if (MinZ > MaxZ) MinZ = MaxZ = 0;
  }
  TGIS_LayerPixel::setUp();
  stampOpenTime();
  FileInfo = info + "\r\n" + std::to_string(BitWidth) + " x " + std::to_string(BitHeight);
}

void T_GridRowsLayer::readColumnRow(const cc::files::InputFile& file, int32_t row, float* out,
                                    uint64_t firstSample, uint64_t columnStride, int32_t sampleBytes,
                                    T_SampleDecoder decode) {
  // A block is kept until a row outside it is asked for.
  if (blockCount_ == 0 || row < blockFirst_ || row >= blockFirst_ + blockCount_) {
    // A block holds as many whole rows as fit in GisGridBlockValues values, clamped to
    // 1..BitHeight; a 4096-wide grid gets 4096 rows per block.
    const int32_t n = int32_t(std::clamp<int64_t>(GisGridBlockValues / std::max(BitWidth, 1), 1, BitHeight));
    // When the reading moves upward past the block, the new block ends at row; otherwise it starts
    // there. The clamp keeps the block inside the grid.
    int32_t first = (blockCount_ > 0 && row < blockFirst_) ? row - n + 1 : row;
    first = std::clamp(first, 0, BitHeight - n);
    // blockCount_ is zeroed before reading, so a read error leaves no block marked as held.
    blockCount_ = 0;
    block_.resize(size_t(n) * size_t(BitWidth));
    column_.resize(size_t(n) * size_t(sampleBytes));
    // Rows first..first+n-1 are the points south..south+n-1 of each
    // column, counted from the south: one stretch of the column.
    const int64_t south = int64_t(BitHeight) - first - n;
    for (int32_t c = 0; c < BitWidth; ++c) {
      // Each column needs one contiguous read of n samples.
      readExactly(file, firstSample + uint64_t(c) * columnStride + uint64_t(south) * uint64_t(sampleBytes),
                  column_.data(), column_.size());
      const uint8_t* p = column_.data();
      for (int32_t i = 0; i < n; ++i, p += sampleBytes)
        block_[size_t(n - 1 - i) * size_t(BitWidth) + size_t(c)] = decode(p);
    }
    blockFirst_ = first;
    blockCount_ = n;
  }
  std::copy_n(block_.begin() + int64_t(row - blockFirst_) * BitWidth, BitWidth, out);
}

float T_GridRowsLayer::floatAt(const uint8_t* p, bool bigEndian) {
  uint8_t b[4] = {p[0], p[1], p[2], p[3]};
  // Bytes are reversed for big-endian data; otherwise they are copied as they are, which matches
  // only a machine that stores floats little-endian.
  if (bigEndian) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
  float f;
  std::memcpy(&f, b, 4);
  return f;
}

// ------------------------------------------------------------ headers

namespace {

// The keywords the float grid and band-interleaved readers take.
constexpr std::string_view kHdrKeywords[] = {
    "NCOLS", "NROWS", "XLLCORNER", "YLLCORNER", "XLLCENTER", "YLLCENTER", "CELLSIZE", "NODATA",
    "NODATA_VALUE", "BYTEORDER", "XDIM", "YDIM", "ULXMAP", "ULYMAP", "LAYOUT", "NBANDS", "NBITS",
    "PIXELTYPE", "BANDROWBYTES", "TOTALROWBYTES", "BANDGAPBYTES", "SKIPBYTES",
};

// The words the readers take as values, by keyword: a last line whose value
// is only the start of one of them ("MSBFI") was cut inside it.
struct T_HdrWords {
  std::string_view key;
  std::string_view words[4];
};
// Only these three keywords have word lists; empty entries pad the shorter lists to four.
constexpr T_HdrWords kHdrWords[] = {
    {"BYTEORDER", {"I", "M", "LSBFIRST", "MSBFIRST"}},
    {"LAYOUT", {"BIL", "BIP", "BSQ"}},
    {"PIXELTYPE", {"FLOAT", "SIGNEDINT", "UNSIGNEDINT"}},
};

// The keywords whose value is a number, and the words other programs write
// for a no-data value that is not a finite number.
constexpr std::string_view kHdrNumbers[] = {
    "NCOLS", "NROWS", "XLLCORNER", "YLLCORNER", "XLLCENTER", "YLLCENTER", "CELLSIZE", "NODATA", "NODATA_VALUE",
    "XDIM", "YDIM", "ULXMAP", "ULYMAP", "NBANDS", "NBITS", "BANDROWBYTES", "TOTALROWBYTES", "BANDGAPBYTES",
    "SKIPBYTES",
};
// These words count as numbers so that they do not mark the header bad; Number still refuses them,
// because it needs a finite value.
constexpr std::string_view kHdrNonFinite[] = {"NAN", "-NAN", "INF", "-INF", "+INF", "INFINITY", "-INFINITY"};

// Whether an upper-cased value reads whole as a number (either decimal
// separator, as the readers take it).
bool hdrNumber(std::string_view value) {
  double v = 0;
  // Both separators are tried, so "12.5" and "12,5" are both taken as numbers.
  if (GisTryStrToFloat(value, '.', v) || GisTryStrToFloat(value, ',', v)) return true;
  for (std::string_view w : kHdrNonFinite)
    if (w == value) return true;
  return false;
}

// True only when value is a strict prefix of a word listed for key. For BYTEORDER, "MSBF" is cut,
// while "M" (a whole word) and "X" (no word starts with it) are not; keys without a list never
// are.
bool cutWord(std::string_view key, std::string_view value) {
  for (const T_HdrWords& w : kHdrWords) {
    if (w.key != key) continue;
    bool prefix = false;
    for (std::string_view word : w.words) {
      if (word.empty()) continue;
      if (word == value) return false;
      // substr stops at the word's end, so a value longer than the word compares unequal.
      prefix |= word.substr(0, value.size()) == value;
    }
    return prefix;
  }
  return false;
}

}  // namespace

T_HdrKeywords::T_HdrKeywords(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;  // the last line, without its line end
    if (last) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    // On the last line pos moves past the end of the text, which ends the loop.
    pos = end + 1;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    size_t j = i;
    while (j < line.size() && !blank(line[j])) ++j;
    // Blank and whitespace-only lines are skipped.
    if (j == i) continue;
    std::string key(line.substr(i, j - i));
    while (j < line.size() && blank(line[j])) ++j;
    size_t k = j;
    while (k < line.size() && !blank(line[k])) ++k;
    // Only the first token after the keyword is kept; anything after it on the line is ignored.
    std::string value(line.substr(j, k - j));
    for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : value) c = char(std::toupper(static_cast<unsigned char>(c)));
    // A known keyword with no value marks the header bad. On the last, unterminated line, any
    // keyword that is the start of a known one also does: "NODATA_" is the start of
    // "NODATA_VALUE".
    if (value.empty()) {
      for (std::string_view known : kHdrKeywords)
        if (known == key || (last && known.substr(0, key.size()) == key)) cut_ = true;
    } else if (last && cutWord(key, value)) {
      cut_ = true;
    } else {
      // A number that is none ("-" or "." left of a cut value, or a word):
      // its reader would keep the keyword's default.
      for (std::string_view known : kHdrNumbers)
        if (known == key && !hdrNumber(value)) cut_ = true;
    }
    // The value is stored even when the header is marked bad, and a later line with the same key
    // replaces it.
    values_[key] = value;
  }
}

std::string T_HdrKeywords::Text(std::string_view key) const {
  auto it = values_.find(std::string(key));
  return it == values_.end() ? std::string() : it->second;
}

bool T_HdrKeywords::Number(std::string_view key, double& v) const {
  auto it = values_.find(std::string(key));
  if (it == values_.end()) return false;
  double d = 0;
  // The value must parse with DotTryStrToFloat and be finite, so a word such as NAN, which the
  // constructor accepted, reports false. On failure v is left unchanged.
  if (!DotTryStrToFloat(it->second, d) || !std::isfinite(d)) return false;
  v = d;
  return true;
}
