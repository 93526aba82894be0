/*
 * Reads BIL rasters: a headerless file of samples, row after row, each row holding every band in
 * turn, described by a sibling .hdr of keywords. setUp parses and checks the header, proves the
 * file is long enough for every row it declares, places the grid, and chooses between a
 * single-value grid of one or two bands and an 8-bit colour image of three or more. readRow
 * decodes the first band's samples of a row into floats for grids. getLine builds colour pixels
 * from the first three bands, passing them through per-channel lookup tables.
 */
#include "engine/raster/bil/GisLayerBIL.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/GisDefs.h"
#include "engine/core/GisPaths.h"
#include "engine/core/GisStreams.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"

namespace {
constexpr float BilDefaultNoData = -9999.0f;
}

TGIS_LayerBIL::TGIS_LayerBIL() {
  // Identity tables, so colour bytes pass through unchanged unless prepareCBTables replaces them.
  for (int i = 0; i < 256; ++i) BlueTable[size_t(i)] = GreenTable[size_t(i)] = RedTable[size_t(i)] = uint8_t(i);
}

void TGIS_LayerBIL::prepareCBTables() {
  for (int i = 0; i < 256; ++i) {
    // Each channel is scaled by its own factor and saturated at 255: an input of 10 gives blue 52,
    // green 61 and red 23.
    BlueTable[size_t(i)] = uint8_t(std::min(255, 110 * i / 21));
    GreenTable[size_t(i)] = uint8_t(std::min(255, 110 * i / 18));
    RedTable[size_t(i)] = uint8_t(std::min(255, 110 * i / 46));
  }
}

bool TGIS_LayerBIL::readHdr(std::optional<T_HdrKeywords>& hdr) {
  std::string hdrPath, text;
  if (!GisReadSibling(*FilesInfo, ".hdr", cc::limits::MaxLayerHeaderBytes, hdrPath, text))
    return false;
  hdr.emplace(text);
  if (hdr->Bad()) GisRaiseBadFormat(hdrPath);
  // No .hdr means false; a .hdr that parses but declares a layout other than BIL also gives false
  // and the caller refuses the file.
  return !hdr->Has("LAYOUT") || hdr->Text("LAYOUT") == "BIL";
}

void TGIS_LayerBIL::makeFullColor(uint8_t* buffer, const uint8_t* band1, const uint8_t* band2,
                                  const uint8_t* band3, int32_t n) const {
  for (int32_t i = 0; i < n; ++i) {
    // Output pixels are blue, green, red, so band 1 lands in the third byte.
    buffer[i * 3] = BlueTable[band3[i]];
    buffer[i * 3 + 1] = GreenTable[band2[i]];
    buffer[i * 3 + 2] = RedTable[band1[i]];
  }
}

void TGIS_LayerBIL::setUp() {
  FilesInfo = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  struct Release {
    TGIS_LayerBIL* self;
    ~Release() { self->FilesInfo.reset(); }
  } release{this};
  data_ = GisTakeMainFile(*FilesInfo);
  refuseClaimedContent(data_);
  std::optional<T_HdrKeywords> header;
  if (!readHdr(header)) GisRaiseBadFormat(Path);
  const T_HdrKeywords& hdr = *header;
  double ncols = 0, nrows = 0, v = 0;
  if (!hdr.Number("NCOLS", ncols) || !hdr.Number("NROWS", nrows)) GisRaiseBadFormat(Path);
  if (!(ncols >= 1 && nrows >= 1 && ncols <= double(GisGridMaxSide) && nrows <= double(GisGridMaxSide)))
    GisRaiseBadFormat(Path);
  // The bands the header declares, checked against the file below.
  const double bandsDeclared = hdr.Number("NBANDS", v) ? v : 1;
  // Clamping before the cast keeps absurd or negative band counts from overflowing the conversion;
  // zero is then refused below.
  NBands = int32_t(std::clamp(bandsDeclared, 0.0, 65535.0));
  NBits = hdr.Number("NBITS", v) ? int32_t(std::clamp(v, 0.0, 64.0)) : 8;
  const std::string type = hdr.Text("PIXELTYPE");
  Float = type == "FLOAT";
  // 16-bit samples are signed unless the header says otherwise (elevations);
  // 8- and 32-bit ones unsigned.
  Signed = type == "SIGNEDINT" || (type.empty() && NBits == 16);
  BigEndian = hdr.Text("BYTEORDER") == "M" || hdr.Text("BYTEORDER") == "MSBFIRST";
  const bool grid = NBands == 1 || NBands == 2;
  // Grids of one or two bands may use 8-, 16- or 32-bit samples, while colour images must be
  // 8-bit, and float is only allowed at 32 bits.
  if (NBands < 1 || !(NBits == 8 || NBits == 16 || NBits == 32) || (Float && NBits != 32) ||
      (!grid && NBits != 8))
    GisRaiseBadFormat(Path);
  const int64_t w = int64_t(ncols), h = int64_t(nrows);
  const int64_t sampleBytes = NBits / 8;
  // A byte count of the header, or def when missing or not positive. Counts
  // no file of ours can hold are refused before they become integers.
  auto byteCount = [&](const char* key, int64_t def) {
    if (!hdr.Number(key, v) || !(v > 0)) return def;
    // The negated test also refuses NaN and infinite counts before they are cast.
    if (!(v <= double(cc::limits::MaxLayerFileBytes))) GisRaiseBadFormat(Path);
    return int64_t(v);
  };
  BandRowBytes = byteCount("BANDROWBYTES", w * sampleBytes);
  TotalRowBytes = byteCount("TOTALROWBYTES", BandRowBytes * NBands);
  SkipBytes = byteCount("SKIPBYTES", 0);
  // A grid reads only band 1 and a colour image only bands 1 to 3, yet the length check uses every
  // declared band of the last row.
  const int64_t bandsRead = grid ? 1 : 3;
  // Every band the header declares of the last row must lie inside the
  // file (a file shorter than its header is cut short, whichever bands are
  // shown), and the rows must hold the samples read.
  if (BandRowBytes < w * sampleBytes || TotalRowBytes < BandRowBytes * bandsRead ||
      double(SkipBytes) + double(h - 1) * double(TotalRowBytes) + double(BandRowBytes) * bandsDeclared >
          double(data_.Size()))
    GisRaiseBadFormat(Path);
  checkGridSize(w, h, double(sampleBytes) * double(bandsRead), data_.Size());
  BitWidth = int32_t(w);
  BitHeight = int32_t(h);

  // Placement: a world file beside wins; else the header's upper-left
  // cell centre and cell sizes.
  const bool dem = cc::SameName(std::string_view(Path).substr(GetPathNoExt(Path).size()), ".dem");
  const char* worldExt = dem ? ".dmw" : ".blw";
  double ulx = 0, uly = 0, xdim = 1, ydim = 1;
  hdr.Number("ULXMAP", ulx);
  hdr.Number("ULYMAP", uly);
  // Missing or non-positive cell sizes fall back to 1.
  if (!hdr.Number("XDIM", xdim) || xdim <= 0) xdim = 1;
  if (!hdr.Number("YDIM", ydim) || ydim <= 0) ydim = 1;
  if (FilesInfo->Sibling(worldExt)) {
    setWorldFile(worldExt);
  } else if (!hdr.Has("ULXMAP") && !hdr.Has("ULYMAP")) {
    // Without a position the grid's cell centres are its column and row
    // numbers counted from the bottom.
    placeByCentre(0, double(h - 1) * ydim, xdim, ydim);
  } else {
    placeByCentre(ulx, uly, xdim, ydim);
  }

  const std::string info = "Band Interleaved by Line Format - (BIL/SPOT)";
  if (grid) {
    double nd = BilDefaultNoData;
    hdr.Number("NODATA", nd);
    MinZ = 1, MaxZ = 0;
    finishGrid(float(nd), info);
    FileInfo += "; " + std::to_string(NBits) + " bit; " + std::to_string(NBands) + " band(s)";
    return;
  }
  // A colour image.
  if (NBands > 3) prepareCBTables();
  finishImage(NBands, info);
  FileInfo += "; " + std::to_string(NBits) + " bit; " + std::to_string(NBands) + " band(s)";
}

void TGIS_LayerBIL::readRow(int32_t row, float* out) {
  const size_t n = size_t(BitWidth) * size_t(NBits / 8);
  raw_.resize(n);
  // Only band 1's samples are read, from the start of the row after SkipBytes.
  readExactly(data_, uint64_t(SkipBytes + int64_t(row) * TotalRowBytes), raw_.data(), n);
  const uint8_t* p = raw_.data();
  switch (NBits) {
    case 8:
      // Signed stays false for 8-bit samples unless the header's pixel type says SIGNEDINT.
      for (int32_t i = 0; i < BitWidth; ++i) out[i] = Signed ? float(int8_t(p[i])) : float(p[i]);
      break;
    case 16:
      for (int32_t i = 0; i < BitWidth; ++i, p += 2) {
        const uint16_t u = BigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
        out[i] = Signed ? float(int16_t(u)) : float(u);
      }
      break;
    default:
      for (int32_t i = 0; i < BitWidth; ++i, p += 4) {
        if (Float) {
          out[i] = floatAt(p, BigEndian);
          continue;
        }
        const uint32_t u = BigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                                     : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        out[i] = Signed ? float(int32_t(u)) : float(u);
      }
  }
}

int32_t TGIS_LayerBIL::getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) {
  if (IsGridImage) return T_GridRowsLayer::getLine(buffer, row, offset, bytes);
  if (row < 0 || row >= BitHeight || offset < 0 || bytes <= 0) return 0;
  // Offset and length count bytes of 3-byte pixels, so they become a first pixel and a pixel count
  // clipped to the row.
  const int32_t first = offset / 3;
  const int32_t n = std::min<int32_t>(bytes / 3, BitWidth - first);
  if (n <= 0) return 0;
  // One read covers the three bands of the span.
  const uint64_t at = uint64_t(SkipBytes + int64_t(row) * TotalRowBytes + first);
  // The read runs from the first pixel in band 1 to the last in band 3: with BandRowBytes 1000, it
  // is 2050 bytes long for 50 pixels, with green at 1000 and blue at 2000.
  const size_t span = size_t(2 * BandRowBytes + n);
  raw_.resize(span);
  readExactly(data_, at, raw_.data(), span);
  const uint8_t* r = raw_.data();
  const uint8_t* g = r + BandRowBytes;
  const uint8_t* b = g + BandRowBytes;
  makeFullColor(buffer, r, g, b, n);
  return n * 3;
}

void GisRegisterLayerBIL() {
  TGIS_LayerFormat f;
  f.name = "BIL";
  f.description = "SPOT Binary In-line Format";
  f.extensions = {"BIL"};
  // BIL data has no signature, so every file is only a possible match and the .hdr decides in
  // setUp.
  f.identify = [](cc::ByteView) { return cc::FormatMatch::Maybe; };
  f.capabilities = cc::kFormatReads | cc::kFormatRaster;
  f.kind = gisFileTypePixel;
  f.commonMask = "";
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerBIL>();
  };
  GisLayerFormats().Register(std::move(f));
}
