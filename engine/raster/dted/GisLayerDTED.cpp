#include "engine/raster/dted/GisLayerDTED.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/core/GisDefs.h"
#include "engine/core/GisStreams.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"

namespace {

// Values held by the transposed block at most (64 MB of floats).
constexpr int64_t BlockValues = int64_t(16) << 20;
constexpr size_t UhlBytes = 80, DsiBytes = 648;

// The unsigned number of `n` digits at `at` of the label; false when they
// are not all digits (leading blanks are taken as zeros).
bool digits(const uint8_t* label, size_t at, size_t n, int32_t& v) {
  v = 0;
  for (size_t i = at; i < at + n; ++i) {
    const uint8_t c = label[i];
    if (c == ' ') continue;
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

}  // namespace

TGIS_LayerDTED::TGIS_LayerDTED() = default;

float TGIS_LayerDTED::decodeSample(uint8_t hi, uint8_t lo) {
  const int32_t magnitude = (hi & 0x7F) << 8 | lo;
  return float((hi & 0x80) ? -magnitude : magnitude);
}

void TGIS_LayerDTED::setUp() {
  FilesInfo = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  struct Release {
    TGIS_LayerDTED* self;
    ~Release() { self->FilesInfo.reset(); }
  } release{this};
  data_ = GisTakeMainFile(*FilesInfo);
  uint8_t uhl[UhlBytes], dsi[DsiBytes];
  if (data_.Size() < UhlBytes + DsiBytes) GisRaiseBadFormat(Path);
  readExactly(data_, 0, uhl, UhlBytes);
  readExactly(data_, UhlBytes, dsi, DsiBytes);
  if (std::memcmp(uhl, "UHL", 3) != 0 || std::memcmp(dsi, "DSI", 3) != 0) GisRaiseBadFormat(Path);

  int32_t lonD, lonM, lonS, latD, latM, latS, lonI, latI, cols, rows;
  if (!digits(uhl, 4, 3, lonD) || !digits(uhl, 7, 2, lonM) || !digits(uhl, 9, 2, lonS) ||
      !digits(uhl, 12, 3, latD) || !digits(uhl, 15, 2, latM) || !digits(uhl, 17, 2, latS) ||
      !digits(uhl, 20, 4, lonI) || !digits(uhl, 24, 4, latI) || !digits(uhl, 47, 4, cols) ||
      !digits(uhl, 51, 4, rows))
    GisRaiseBadFormat(Path);
  if (cols < 1 || rows < 1 || lonI <= 0 || latI <= 0) GisRaiseBadFormat(Path);
  RecordLength = 2 * int64_t(rows) + 12;
  // Every data record must lie inside the file.
  if (double(GisDTEDDataOffset) + double(cols) * double(RecordLength) > double(data_.Size()))
    GisRaiseBadFormat(Path);
  checkGridSize(cols, rows, 2.0, data_.Size());
  BitWidth = cols;
  BitHeight = rows;

  OriginX = (lonD + lonM / 60.0 + lonS / 3600.0) * (uhl[11] == 'W' ? -1 : 1);
  OriginY = (latD + latM / 60.0 + latS / 3600.0) * (uhl[19] == 'S' ? -1 : 1);
  IntervalX = lonI / 36000.0;
  IntervalY = latI / 36000.0;
  // Posts are points: each is the centre of its cell, the south-west post
  // at the origin.
  placeByCentre(OriginX, OriginY + (rows - 1) * IntervalY, IntervalX, IntervalY);
  blockCount_ = 0;
  MinZ = 1, MaxZ = 0;
  finishGrid(GisDTEDVoid, "DTED - Digital Terrain Elevation Data");
  FileInfo = "DTED - Digital Terrain Elevation Data " + std::to_string(BitWidth) + " x " +
             std::to_string(BitHeight) + ", 2 byte integers";
}

void TGIS_LayerDTED::loadBlock(int32_t first, int32_t count) {
  blockCount_ = 0;
  block_.resize(size_t(count) * size_t(BitWidth));
  raw_.resize(size_t(count) * 2);
  // Rows first..first+count-1 are latitude points h-first-count..h-first-1:
  // one stretch of each record.
  const int32_t south = BitHeight - first - count;
  for (int32_t c = 0; c < BitWidth; ++c) {
    readExactly(data_, uint64_t(GisDTEDDataOffset + 8 + c * RecordLength + 2 * int64_t(south)),
                raw_.data(), raw_.size());
    for (int32_t i = 0; i < count; ++i) {
      // Point south + i is row BitHeight - 1 - south - i.
      const int32_t r = count - 1 - i;
      block_[size_t(r) * size_t(BitWidth) + size_t(c)] = decodeSample(raw_[2 * size_t(i)], raw_[2 * size_t(i) + 1]);
    }
  }
  blockFirst_ = first;
  blockCount_ = count;
}

void TGIS_LayerDTED::readRow(int32_t row, float* out) {
  if (blockCount_ == 0 || row < blockFirst_ || row >= blockFirst_ + blockCount_) {
    const int32_t n = int32_t(std::clamp<int64_t>(BlockValues / std::max(BitWidth, 1), 1, BitHeight));
    // Reading downwards (the drawing) or upwards: the block runs on in
    // the same direction.
    int32_t first = (blockCount_ > 0 && row < blockFirst_) ? row - n + 1 : row;
    first = std::clamp(first, 0, BitHeight - n);
    loadBlock(first, n);
  }
  std::copy_n(block_.begin() + int64_t(row - blockFirst_) * BitWidth, BitWidth, out);
}

void GisRegisterLayerDTED() {
  TGIS_LayerFormat f;
  f.name = "DTED";
  f.description = "Digital Terrain Elevation Data";
  f.extensions = {"DT0", "DT1", "DT2"};
  f.identify = [](cc::ByteView head) {
    return head.size() >= 3 && head[0] == 'U' && head[1] == 'H' && head[2] == 'L' ? cc::FormatMatch::Yes
                                                                                 : cc::FormatMatch::No;
  };
  f.capabilities = cc::kFormatReads | cc::kFormatRaster;
  f.kind = gisFileTypeGrid;
  f.create = [](const cc::files::OpenInfo&, const std::string&) -> std::unique_ptr<TGIS_LayerAbstract> {
    return std::make_unique<TGIS_LayerDTED>();
  };
  GisLayerFormats().Register(std::move(f));
}
