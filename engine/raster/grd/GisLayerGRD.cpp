#include "engine/raster/grd/GisLayerGRD.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/core/GisDefs.h"
#include "engine/core/GisStreams.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"

namespace {

// Bytes of the text grid read at once.
constexpr size_t TokenChunkBytes = size_t(1) << 20;
// Longest token kept whole across chunks; a longer run is no number.
constexpr size_t MaxTokenBytes = 256;

// Whitespace-separated tokens of a file, read in chunks.
class TokenReader {
public:
  explicit TokenReader(const cc::files::InputFile& f) : f_(f) {}
  // The next token, or empty at the end of the file; false on a read
  // error (ReadError) or a run of text too long for any number.
  bool Next(std::string_view& tok) {
    for (;;) {
      while (pos_ < buf_.size() && isBlank(buf_[pos_])) ++pos_;
      size_t end = pos_;
      while (end < buf_.size() && !isBlank(buf_[end])) ++end;
      if (end < buf_.size() || (eof_ && end > pos_)) {
        tok = std::string_view(buf_.data() + pos_, end - pos_);
        pos_ = end;
        return true;
      }
      if (eof_) {
        tok = {};
        return true;
      }
      // The token may go on in the next chunk: keep its start.
      buf_.erase(0, pos_);
      pos_ = 0;
      if (buf_.size() > MaxTokenBytes) return false;
      const size_t had = buf_.size();
      buf_.resize(had + TokenChunkBytes);
      const int64_t got = f_.ReadAt(offset_, buf_.data() + had, TokenChunkBytes);
      if (got < 0) {
        readError_ = true;
        return false;
      }
      buf_.resize(had + size_t(got));
      offset_ += uint64_t(got);
      if (got == 0) eof_ = true;
    }
  }

private:
  static bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ','; }
public:
  bool ReadError() const { return readError_; }

private:
  const cc::files::InputFile& f_;
  bool readError_ = false;
  std::string buf_;
  size_t pos_ = 0;
  uint64_t offset_ = 0;
  bool eof_ = false;
};

bool number(std::string_view t, double& v) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  const char* b = t.data();
  const char* e = b + t.size();
  auto r = std::from_chars(b, e, v);
  if (r.ec == std::errc() && r.ptr == e) return true;
  // Decimal commas and the like: the engine's lenient reader.
  return DotTryStrToFloat(t, v);
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

cc::FormatMatch identifyText(cc::ByteView head) {
  size_t i = 0;
  while (i < head.size() && (head[i] == ' ' || head[i] == '\r' || head[i] == '\n' || head[i] == '\t')) ++i;
  std::string first;
  while (i < head.size() && first.size() < 16 && head[i] > ' ') first += char(head[i++]);
  first = GisUpperCase(first);
  for (const char* k : {"NCOLS", "NROWS", "XLLCORNER", "YLLCORNER", "XLLCENTER", "YLLCENTER",
                        "CELLSIZE", "DSAA"})
    if (first == k) return cc::FormatMatch::Yes;
  return cc::FormatMatch::No;
}

}  // namespace

// ------------------------------------------------------------ text grid

TGIS_LayerGRD::TGIS_LayerGRD() = default;
TGIS_LayerGRD::~TGIS_LayerGRD() { Dormant(); }

void TGIS_LayerGRD::readRow(int32_t row, float* out) {
  std::copy_n(Grid.begin() + int64_t(row) * BitWidth, BitWidth, out);
}

void TGIS_LayerGRD::setUp() {
  FilesInfo = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  struct Release {
    TGIS_LayerGRD* self;
    ~Release() { self->FilesInfo.reset(); }
  } release{this};
  const cc::files::InputFile file = GisTakeMainFile(*FilesInfo);
  TokenReader tokens(file);
  std::string_view tok;
  auto next = [&] {
    if (!tokens.Next(tok)) {
      if (tokens.ReadError()) raiseRead();
      GisRaiseBadFormat(Path);
    }
    return tok;
  };
  auto num = [&](std::string_view t) {
    double v = 0;
    if (!number(t, v)) GisRaiseBadFormat(Path);
    return v;
  };

  // The header: a keyword takes the next token; a word that is no keyword
  // is skipped; anything else is the first value.
  double ncols = 0, nrows = 0, xll = 0, yll = 0, cell = 0, cellY = 0;
  bool centreX = false, centreY = false, haveNoData = false;
  double noData = NoDataValue;
  double xlo = 0, xhi = 0, ylo = 0, yhi = 0, zlo = 0, zhi = 0;
  for (next(); !tok.empty(); next()) {
    if (!isLetter(tok[0])) break;
    const std::string k = GisUpperCase(tok);
    if (k == "DSAA") {
      IsDSAA = true;
      double h[8];
      for (double& v : h) v = num(next());
      ncols = h[0], nrows = h[1], xlo = h[2], xhi = h[3], ylo = h[4], yhi = h[5];
      zlo = h[6], zhi = h[7];
      next();
      break;
    }
    if (k == "NCOLS") ncols = num(next());
    else if (k == "NROWS") nrows = num(next());
    else if (k == "XLLCORNER") xll = num(next()), centreX = false;
    else if (k == "YLLCORNER") yll = num(next()), centreY = false;
    else if (k == "XLLCENTER") xll = num(next()), centreX = true;
    else if (k == "YLLCENTER") yll = num(next()), centreY = true;
    else if (k == "CELLSIZE" || k == "XDIM" || k == "DX") cell = num(next());
    else if (k == "YDIM" || k == "DY") cellY = num(next());
    else if (k == "NODATA_VALUE") noData = num(next()), haveNoData = true;
    else if (k == "BYTEORDER") next();
  }
  if (!(ncols >= 1 && nrows >= 1 && ncols <= double(GisGridMaxSide) && nrows <= double(GisGridMaxSide)))
    GisRaiseBadFormat(Path);
  // Every cell takes at least one character and one separator.
  checkGridSize(int64_t(ncols), int64_t(nrows), 1.0, file.Size());
  BitWidth = int32_t(ncols);
  BitHeight = int32_t(nrows);

  Grid.assign(size_t(BitWidth) * size_t(BitHeight), 0.0f);
  const size_t cells = Grid.size();
  float nd = float(noData);
  if (IsDSAA) nd = GisSurferBlank;
  for (size_t i = 0; i < cells && !tok.empty(); ++i) {
    double v = 0;
    if (!number(tok, v)) raiseRead();
    float f = float(v);
    if (IsDSAA && f >= GisSurferBlank) f = GisSurferBlank;
    const size_t r = i / size_t(BitWidth), c = i % size_t(BitWidth);
    const size_t row = IsDSAA ? size_t(BitHeight) - 1 - r : r;
    Grid[row * size_t(BitWidth) + c] = f;
    next();
  }

  if (IsDSAA) {
    // The bounds are the centres of the outer cells.
    const double px = BitWidth > 1 ? (xhi - xlo) / (BitWidth - 1) : 1;
    const double py = BitHeight > 1 ? (yhi - ylo) / (BitHeight - 1) : 1;
    placeByCentre(xlo, yhi, px, py);
    MinZ = float(zlo);
    MaxZ = float(zhi);
    if (MinZ == MaxZ) MinZ = 1, MaxZ = 0;  // scanned
  } else {
    if (cellY == 0) cellY = cell;
    if (cell <= 0 || cellY <= 0) {
      // No usable cell size: the pixel layer's default placement.
      Extent = GisExtent(0, 0, 0, 0);
      PixelSizeX = PixelSizeY = 0;
    } else {
      if (centreX) xll -= cell / 2;
      if (centreY) yll -= cellY / 2;
      placeByCorner(xll, yll, cell, cellY);
    }
    MinZ = 1, MaxZ = 0;  // scanned over every cell below
  }
  (void)haveNoData;
  finishGrid(nd, IsDSAA ? "Surfer ASCII Grid (DSAA)" : "Arc/Info ASCII Grid Format (GRD)", 1.0);
}

// ------------------------------------------------------------ float grid

TGIS_LayerFLT::TGIS_LayerFLT() = default;

void TGIS_LayerFLT::readRow(int32_t row, float* out) {
  const size_t n = size_t(BitWidth) * 4;
  raw_.resize(n);
  readExactly(data_, uint64_t(row) * n, raw_.data(), n);
  if (!BigEndian) {
    std::memcpy(out, raw_.data(), n);
    return;
  }
  for (int32_t i = 0; i < BitWidth; ++i) out[i] = floatAt(raw_.data() + size_t(i) * 4, true);
}

void TGIS_LayerFLT::setUp() {
  FilesInfo = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  struct Release {
    TGIS_LayerFLT* self;
    ~Release() { self->FilesInfo.reset(); }
  } release{this};
  data_ = GisTakeMainFile(*FilesInfo);
  refuseClaimedContent(data_);
  std::string hdrPath, text;
  // Without its header a float file is no grid at all.
  if (!GisReadSibling(*FilesInfo, ".hdr", cc::limits::MaxLayerHeaderBytes, hdrPath, text))
    GisRaiseBadFormat(Path);
  const T_HdrKeywords hdr(text);
  double ncols = 0, nrows = 0;
  if (!hdr.Number("NCOLS", ncols) || !hdr.Number("NROWS", nrows)) GisRaiseBadFormat(Path);
  if (!(ncols >= 1 && nrows >= 1 && ncols <= double(GisGridMaxSide) && nrows <= double(GisGridMaxSide)))
    GisRaiseBadFormat(Path);
  checkGridSize(int64_t(ncols), int64_t(nrows), 4.0, data_.Size());
  BitWidth = int32_t(ncols);
  BitHeight = int32_t(nrows);
  const std::string order = hdr.Text("BYTEORDER");
  BigEndian = order == "MSBFIRST" || order == "M";

  double cell = 0, x = 0, y = 0, cellY = 0;
  hdr.Number("CELLSIZE", cell);
  if (cell > 0) {
    if (hdr.Number("XLLCORNER", x)) {
    } else if (hdr.Number("XLLCENTER", x)) {
      x -= cell / 2;
    }
    if (hdr.Number("YLLCORNER", y)) {
    } else if (hdr.Number("YLLCENTER", y)) {
      y -= cell / 2;
    }
    placeByCorner(x, y, cell, cell);
  } else if (hdr.Number("XDIM", cell) && hdr.Number("YDIM", cellY) && cell > 0 && cellY > 0 &&
             hdr.Number("ULXMAP", x) && hdr.Number("ULYMAP", y)) {
    // The band-interleaved form of the header, as some programs write it.
    placeByCentre(x, y, cell, cellY);
  } else {
    Extent = GisExtent(0, 0, 0, 0);
    PixelSizeX = PixelSizeY = 0;
  }
  double nd = NoDataValue;
  if (!hdr.Number("NODATA_VALUE", nd)) hdr.Number("NODATA", nd);
  MinZ = 1, MaxZ = 0;
  finishGrid(float(nd), "Arc/Info Float(Binary) Grid Format (FLT)");
}

// ------------------------------------------------------------ registration

void GisRegisterLayerGRD() {
  TGIS_LayerFormat f;
  f.name = "GRD";
  f.description = "Arcinfo Ascii Grid";
  f.extensions = {"GRD"};
  f.identify = identifyText;
  f.capabilities = cc::kFormatReads | cc::kFormatRaster;
  f.kind = gisFileTypeGrid;
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerGRD>();
  };
  GisLayerFormats().Register(std::move(f));
}

void GisRegisterLayerFLT() {
  TGIS_LayerFormat f;
  f.name = "FLT";
  f.description = "Arcinfo Float Grid";
  f.extensions = {"FLT"};
  // Raw samples: nothing to recognise, the extension decides.
  f.identify = [](cc::ByteView) { return cc::FormatMatch::Maybe; };
  f.capabilities = cc::kFormatReads | cc::kFormatRaster;
  f.kind = gisFileTypeGrid;
  f.commonMask = "";
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerFLT>();
  };
  GisLayerFormats().Register(std::move(f));
}
