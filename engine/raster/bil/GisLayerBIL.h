// Band-interleaved-by-line files described by a keyword header of the same
// name with the extension .hdr: one band is an elevation grid (8-, 16- or
// 32-bit integers, or 32-bit floats), three or more 8-bit bands a colour
// image (bands 1, 2, 3 as red, green, blue; with more than three bands
// through fixed colour-balance tables). Rows are read one at a time, one
// read per row and band.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engine/raster/gridrows/GisGridRows.h"

class TGIS_LayerBIL : public T_GridRowsLayer {
public:
  TGIS_LayerBIL();
  void setUp() override;
  int32_t getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) override;

  int32_t NBands = 1;
  int32_t NBits = 8;
  bool BigEndian = false;
  bool Signed = false;
  bool Float = false;
  int64_t SkipBytes = 0;
  int64_t BandRowBytes = 0;
  int64_t TotalRowBytes = 0;
  std::array<uint8_t, 256> BlueTable{}, GreenTable{}, RedTable{};

  // The colour-balance tables of files of more than three bands.
  void prepareCBTables();
  // The header beside the file (.hdr) and its keywords: false when there
  // is none or its LAYOUT is not "BIL"; a header cut inside a keyword line
  // raises the bad-format error naming it.
  bool readHdr(std::optional<T_HdrKeywords>& hdr);
  // n pixels of a colour row from the bytes of bands 1, 2 and 3, each
  // through its balance table: blue from band 3, green from band 2, red
  // from band 1.
  void makeFullColor(uint8_t* buffer, const uint8_t* band1, const uint8_t* band2,
                     const uint8_t* band3, int32_t n) const;

protected:
  void readRow(int32_t row, float* out) override;

private:
  cc::files::InputFile data_;
  std::vector<uint8_t> raw_;
};

// Registers the layer for ".bil" (and ".dem" beside a .hdr).
void GisRegisterLayerBIL();
