#include "engine/raster/grd/GisLayerGRD.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "engine/core/GisDefs.h"
#include "engine/core/GisFormat.h"
#include "engine/core/GisResource.h"
#include "engine/core/GisStreams.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"

namespace {

// Bytes of the text grid read at once.
constexpr size_t TokenChunkBytes = size_t(1) << 20;
// Bytes read past the file's size as seen at the open.
constexpr size_t TokenProbeBytes = 4096;
// Longest token kept whole across chunks; a longer run is no number.
constexpr size_t MaxTokenBytes = 256;

bool number(std::string_view t, double& v) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  const char* b = t.data();
  const char* e = b + t.size();
  auto r = std::from_chars(b, e, v);
  if (r.ec == std::errc() && r.ptr == e) return true;
  // Decimal commas and the like: the engine's lenient reader.
  return DotTryStrToFloat(t, v);
}

bool isBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ','; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "nan" (any case) is how other programs write a void cell and a void
// no-data value: a value, not a word of the header.
bool isNan(std::string_view t) {
  return t.size() == 3 && (t[0] | 0x20) == 'n' && (t[1] | 0x20) == 'a' && (t[2] | 0x20) == 'n';
}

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

T_GridTokens::T_GridTokens(const cc::files::InputFile& f, std::function<void(bool)> fail)
    : f_(f), fail_(std::move(fail)) {}

std::string_view T_GridTokens::Next() {
  for (;;) {
    while (pos_ < buf_.size() && isBlank(buf_[pos_])) ++pos_;
    size_t end = pos_;
    while (end < buf_.size() && !isBlank(buf_[end])) ++end;
    if (end < buf_.size() || (eof_ && end > pos_)) {
      Token = std::string_view(buf_.data() + pos_, end - pos_);
      pos_ = end;
      return Token;
    }
    if (eof_) {
      Token = {};
      return Token;
    }
    // The token may go on in the next chunk: keep its start.
    buf_.erase(0, pos_);
    pos_ = 0;
    if (buf_.size() > MaxTokenBytes) fail_(false);
    // No more room than the rest of the file needs (a small file is not
    // given a whole chunk of zeroes); past the size seen at the open, a
    // small probe finds the end (or what was written since).
    const uint64_t size = f_.Size();
    const size_t want =
        size > offset_ ? size_t(std::min<uint64_t>(size - offset_, TokenChunkBytes)) : TokenProbeBytes;
    const size_t had = buf_.size();
    buf_.resize(had + want);
    const int64_t got = f_.ReadAt(offset_, buf_.data() + had, want);
    if (got < 0) fail_(true);
    buf_.resize(had + size_t(got));
    offset_ += uint64_t(got);
    if (got == 0) eof_ = true;
  }
}

uint64_t T_GridTokens::Position() const { return offset_ - (buf_.size() - pos_); }

TGIS_LayerGRD::TGIS_LayerGRD() = default;
TGIS_LayerGRD::~TGIS_LayerGRD() { Dormant(); }

void TGIS_LayerGRD::readRow(int32_t row, float* out) {
  std::copy_n(Grid.begin() + int64_t(row) * BitWidth, BitWidth, out);
}

void TGIS_LayerGRD::setHdrInfo(T_GridTokens& tokens) {
  // The header: a keyword takes the next token; a word that is no keyword
  // is skipped; anything else is the first value.
  std::string_view& tok = tokens.Token;
  auto num = [&](std::string_view t) {
    double v = 0;
    if (!number(t, v)) GisRaiseBadFormat(Path);
    return v;
  };
  double ncols = 0, nrows = 0;
  bool centreX = false, centreY = false;
  for (tokens.Next(); !tok.empty(); tokens.Next()) {
    if (!isLetter(tok[0]) || isNan(tok)) break;
    const std::string k = GisUpperCase(tok);
    if (k == "DSAA") {
      IsDSAA = true;
      double h[8];
      for (double& v : h) v = num(tokens.Next());
      ncols = h[0], nrows = h[1];
      hdr_.xlo = h[2], hdr_.xhi = h[3], hdr_.ylo = h[4], hdr_.yhi = h[5];
      hdr_.zlo = h[6], hdr_.zhi = h[7];
      tokens.Next();
      break;
    }
    if (k == "NCOLS") ncols = num(tokens.Next());
    else if (k == "NROWS") nrows = num(tokens.Next());
    else if (k == "XLLCORNER") hdr_.xll = num(tokens.Next()), centreX = false;
    else if (k == "YLLCORNER") hdr_.yll = num(tokens.Next()), centreY = false;
    else if (k == "XLLCENTER") hdr_.xll = num(tokens.Next()), centreX = true;
    else if (k == "YLLCENTER") hdr_.yll = num(tokens.Next()), centreY = true;
    else if (k == "CELLSIZE" || k == "XDIM" || k == "DX") hdr_.cell = num(tokens.Next());
    else if (k == "YDIM" || k == "DY") hdr_.cellY = num(tokens.Next());
    else if (k == "NODATA_VALUE") {
      // A void no-data value (NaN) keeps the layer's own: the cells holding
      // NaN are void whatever it is.
      const double v = num(tokens.Next());
      if (!std::isnan(v)) hdr_.noData = v;
    }
    else if (k == "BYTEORDER") tokens.Next();
  }
  if (!(ncols >= 1 && nrows >= 1 && ncols <= double(GisGridMaxSide) && nrows <= double(GisGridMaxSide)))
    GisRaiseBadFormat(Path);
  // Every cell takes at least one character and one separator.
  checkGridSize(int64_t(ncols), int64_t(nrows), 1.0, tokens.Size());
  BitWidth = int32_t(ncols);
  BitHeight = int32_t(nrows);
  if (hdr_.cellY == 0) hdr_.cellY = hdr_.cell;
  if (centreX) hdr_.xll -= hdr_.cell / 2;
  if (centreY) hdr_.yll -= hdr_.cellY / 2;
}

void TGIS_LayerGRD::prepareImage(T_GridTokens& tokens, TGIS_LayerBusy& busy) {
  Grid.assign(size_t(BitWidth) * size_t(BitHeight), 0.0f);
  const size_t cells = Grid.size();
  std::string_view& tok = tokens.Token;
  size_t i = 0;
  for (; i < cells && !tok.empty(); ++i) {
    // Progress after every thousandth value; an abort keeps what was read
    // (the rest stays 0) and the layer opens.
    if (i % GisGridBusyValues == 0 && busy.Shake(int64_t(tokens.Position()), int64_t(tokens.Size()))) return;
    double v = 0;
    if (!number(tok, v)) raiseRead();
    float f = float(v);
    if (IsDSAA && f >= GisSurferBlank) f = GisSurferBlank;
    const size_t r = i / size_t(BitWidth), c = i % size_t(BitWidth);
    const size_t row = IsDSAA ? size_t(BitHeight) - 1 - r : r;
    Grid[row * size_t(BitWidth) + c] = f;
    tokens.Next();
  }
  // A file with fewer values than its header declares is damaged: its
  // missing cells would read as valid elevations.
  if (i < cells) GisRaiseBadFormat(Path);
}

void TGIS_LayerGRD::setUp() {
  FilesInfo = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  struct Release {
    TGIS_LayerGRD* self;
    ~Release() { self->FilesInfo.reset(); }
  } release{this};
  // With a viewer, its progress for the whole reading.
  TGIS_LayerBusy busy(*this, GisFormat(GIS_RS_BUSY_READ, {Name}));
  const cc::files::InputFile file = GisTakeMainFile(*FilesInfo);
  T_GridTokens tokens(file, [this](bool readError) {
    if (readError) raiseRead();
    GisRaiseBadFormat(Path);
  });
  hdr_ = {};
  hdr_.noData = NoDataValue;
  setHdrInfo(tokens);
  prepareImage(tokens, busy);

  float nd = float(hdr_.noData);
  if (IsDSAA) {
    nd = GisSurferBlank;
    // The bounds are the centres of the outer cells.
    const double px = BitWidth > 1 ? (hdr_.xhi - hdr_.xlo) / (BitWidth - 1) : 1;
    const double py = BitHeight > 1 ? (hdr_.yhi - hdr_.ylo) / (BitHeight - 1) : 1;
    placeByCentre(hdr_.xlo, hdr_.yhi, px, py);
    MinZ = float(hdr_.zlo);
    MaxZ = float(hdr_.zhi);
    // A range that is empty or reaches the blanking value (as some writers
    // give zhi) is scanned from the values.
    if (!(MinZ < MaxZ) || !(MaxZ < GisSurferBlank) || !(MinZ > -GisSurferBlank)) MinZ = 1, MaxZ = 0;
  } else {
    if (hdr_.cell <= 0 || hdr_.cellY <= 0) {
      // No usable cell size: the pixel layer's default placement.
      Extent = GisExtent(0, 0, 0, 0);
      PixelSizeX = PixelSizeY = 0;
    } else {
      placeByCorner(hdr_.xll, hdr_.yll, hdr_.cell, hdr_.cellY);
    }
    MinZ = 1, MaxZ = 0;  // scanned over every cell below
  }
  finishGrid(nd, "Arc/Info ASCII Grid Format (GRD)", 1.0);
}

// ------------------------------------------------------------ float grid

TGIS_LayerFLT::TGIS_LayerFLT() = default;

void TGIS_LayerFLT::readRow(int32_t row, float* out) {
  const size_t n = size_t(BitWidth) * 4;
  if (!BigEndian) {
    // The machine's order: straight into the row.
    readExactly(data_, uint64_t(row) * n, out, n);
    return;
  }
  raw_.resize(n);
  readExactly(data_, uint64_t(row) * n, raw_.data(), n);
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
  if (hdr.Bad()) GisRaiseBadFormat(hdrPath);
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
  f.extensions = {"GRD", "AGR"};
  // The dialogs list the grid as ".grd" only.
  f.mask = "*.GRD";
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
