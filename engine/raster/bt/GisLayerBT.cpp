/*
 * Reads Binary Terrain elevation grids. setUp checks the 256-byte header, takes its size, sample
 * type, bounds and vertical scale, and checks that the grid fits in the file; readRow then fetches
 * one row through the base class's column reader, converting each sample to float and multiplying
 * it by the vertical scale. Void and NaN samples are left unscaled. The file stays held in data_,
 * and the destructor calls Dormant.
 */
#include "engine/raster/bt/GisLayerBT.h"

#include <cmath>
#include <cstring>

#include "engine/core/GisDefs.h"
#include "engine/core/GisStreams.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"

namespace {

template <class T>
T le(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);  // the engine runs on little-endian machines
  return v;
}

float int16Sample(const uint8_t* p) { return float(le<int16_t>(p)); }
float int32Sample(const uint8_t* p) { return float(le<int32_t>(p)); }
float floatSample(const uint8_t* p) { return le<float>(p); }

}  // namespace

TGIS_LayerBT::TGIS_LayerBT() = default;
TGIS_LayerBT::~TGIS_LayerBT() { Dormant(); }

void TGIS_LayerBT::setUp() {
  FilesInfo = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  // Release resets FilesInfo however setUp leaves, normally or by an exception, once the main file
  // has been taken into data_.
  struct Release {
    TGIS_LayerBT* self;
    ~Release() { self->FilesInfo.reset(); }
  } release{this};
  data_ = GisTakeMainFile(*FilesInfo);
  uint8_t h[GisBTHeaderBytes];
  if (data_.Size() < uint64_t(GisBTHeaderBytes)) GisRaiseBadFormat(Path);
  readExactly(data_, 0, h, sizeof h);
  if (std::memcmp(h, "binterr", 7) != 0) GisRaiseBadFormat(Path);
  const int32_t cols = le<int32_t>(h + 10), rows = le<int32_t>(h + 14);
  SampleSize = le<int16_t>(h + 18);
  const int16_t isFloat = le<int16_t>(h + 20);
  Left = le<double>(h + 28);
  Right = le<double>(h + 36);
  Bottom = le<double>(h + 44);
  Top = le<double>(h + 52);
  const float vscale = le<float>(h + 62);
  // A scale that is non-finite, zero or negative is taken as 1.
  VerticalScale = std::isfinite(vscale) && vscale > 0 ? vscale : 1.0f;
  // 2-byte integers, 4-byte integers or 4-byte floats.
  if (!((SampleSize == 2 && isFloat == 0) || SampleSize == 4) || (isFloat != 0 && isFloat != 1))
    GisRaiseBadFormat(Path);
  // The check above allows 2-byte samples only as integers, and 4-byte samples with the flag 0
  // (integers) or 1 (floats); any other flag is a bad format.
  FloatSamples = SampleSize == 4 && isFloat == 1;
  // The grid must fit in the bytes after the 256-byte header.
  checkGridSize(cols, rows, SampleSize, data_.Size() - GisBTHeaderBytes);
  BitWidth = cols;
  BitHeight = rows;
  // The header's bounds are the outer edges of the grid.
  if (std::isfinite(Left) && std::isfinite(Right) && std::isfinite(Bottom) && std::isfinite(Top) &&
      Right > Left && Top > Bottom) {
    // Bounds that are not finite or not strictly increasing leave an empty extent and zero pixel
    // sizes.
    setExtent(GisExtent(Left, Bottom, Right, Top));
  } else {
    Extent = GisExtent(0, 0, 0, 0);
    PixelSizeX = PixelSizeY = 0;
  }
  MinZ = 1, MaxZ = 0;
  finishGrid(GisBTVoid, "Binary Terrian Grid Format(BT)");
  FileInfo += FloatSamples ? "; floats" : "; integers";
}

void TGIS_LayerBT::readRow(int32_t row, float* out) {
  // Each column holds BitHeight samples, so a column's stride is BitHeight x SampleSize bytes past
  // the header; the converter is picked from sample size and type.
  readColumnRow(data_, row, out, uint64_t(GisBTHeaderBytes), uint64_t(BitHeight) * uint64_t(SampleSize),
                SampleSize, SampleSize == 2 ? int16Sample : FloatSamples ? floatSample : int32Sample);
  // With a scale of 1 the loop is skipped.
  if (VerticalScale == 1.0f) return;
  for (int32_t i = 0; i < BitWidth; ++i)
    if (out[i] != GisBTVoid && !std::isnan(out[i])) out[i] *= VerticalScale;
}

void GisRegisterLayerBT() {
  TGIS_LayerFormat f;
  f.name = "BT";
  f.description = "Binary Terrian Grid";
  f.extensions = {"BT"};
  // A file is claimed only by its 7-byte "binterr" tag.
  f.identify = [](cc::ByteView head) {
    return head.size() >= 7 && std::memcmp(head.data(), "binterr", 7) == 0 ? cc::FormatMatch::Yes
                                                                            : cc::FormatMatch::No;
  };
  f.capabilities = cc::kFormatReads | cc::kFormatRaster;
  f.kind = gisFileTypeGrid;
  f.commonMask = "";
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerBT>();
  };
  GisLayerFormats().Register(std::move(f));
}
