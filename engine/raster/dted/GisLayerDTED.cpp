/*
 * Reads a DTED cell into the grid-rows layer. setUp checks the UHL and DSI text records, takes the
 * origin, post spacing and post counts from fixed digit fields of the UHL, checks that every
 * longitude record fits in the file, and places the grid by post centres. readRow then uses
 * readColumnRow to gather one output row across all column records, decoding each two-byte sample
 * with decodeSample. GisRegisterLayerDTED registers the format and recognises a file by the "UHL"
 * at its head.
 */
#include "engine/raster/dted/GisLayerDTED.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/core/GisDefs.h"
#include "engine/core/GisStreams.h"
#include "engine/viewer/GisRegistredLayers.h"
#include "platform/Limits.h"

namespace {

constexpr size_t UhlBytes = 80, DsiBytes = 648;

// The unsigned number of `n` digits at `at` of the label; false when they
// are not all digits (leading blanks are taken as zeros).
bool digits(const uint8_t* label, size_t at, size_t n, int32_t& v) {
  v = 0;
  // Blanks are skipped, so "  5" gives 5, and an all-blank field gives 0 and still succeeds.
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
  // Bit 15 is the sign and the low 15 bits are the size: hi 0x81, lo 0x02 gives 258, negated to
  // -258.
  const int32_t magnitude = (hi & 0x7F) << 8 | lo;
  return float((hi & 0x80) ? -magnitude : magnitude);
}

void TGIS_LayerDTED::setUp() {
  FilesInfo = takeOpenInfo(cc::limits::MaxLayerFileBytes);
  struct Release {
    TGIS_LayerDTED* self;
    // Resets FilesInfo on every exit from setUp, including when GisRaiseBadFormat throws; data_
    // stays open for readRow.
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
  // This is 2 bytes per post plus 12 bytes of record overhead; 1201 rows gives 2414 bytes.
  RecordLength = 2 * int64_t(rows) + 12;
  // Every data record must lie inside the file.
  if (double(GisDTEDDataOffset) + double(cols) * double(RecordLength) > double(data_.Size()))
    GisRaiseBadFormat(Path);
  checkGridSize(cols, rows, 2.0, data_.Size());
  BitWidth = cols;
  BitHeight = rows;

  // Byte 11 is the hemisphere letter: 012 30 00 W gives -12.5.
  OriginX = (lonD + lonM / 60.0 + lonS / 3600.0) * (uhl[11] == 'W' ? -1 : 1);
  OriginY = (latD + latM / 60.0 + latS / 3600.0) * (uhl[19] == 'S' ? -1 : 1);
  // Spacing is stored in tenths of arc seconds (36000 per degree), so 30 gives 1/1200 degree.
  IntervalX = lonI / 36000.0;
  IntervalY = latI / 36000.0;
  // Posts are points: each is the centre of its cell, the south-west post
  // at the origin.
  placeByCentre(OriginX, OriginY + (rows - 1) * IntervalY, IntervalX, IntervalY);
  MinZ = 1, MaxZ = 0;
  finishGrid(GisDTEDVoid, "DTED - Digital Terrain Elevation Data");
  FileInfo = "DTED - Digital Terrain Elevation Data " + std::to_string(BitWidth) + " x " +
             std::to_string(BitHeight) + ", 2 byte integers";
}

void TGIS_LayerDTED::readRow(int32_t row, float* out) {
  // Samples start 8 bytes into each record, one record per column, 2 bytes each.
  readColumnRow(data_, row, out, uint64_t(GisDTEDDataOffset + 8), uint64_t(RecordLength), 2,
                [](const uint8_t* p) { return decodeSample(p[0], p[1]); });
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
