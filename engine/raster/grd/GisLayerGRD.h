// Elevation grids in text and in a raw float file:
//  - TGIS_LayerGRD reads a whole text grid into memory: the Arc/Info ASCII
//    grid (a keyword header, then the values row by row from the top) and
//    the Surfer text grid (first token "DSAA", rows from the bottom);
//  - TGIS_LayerFLT reads 32-bit float samples row by row from the file,
//    described by the keyword header of the same name with the extension
//    .hdr.
// Both read only; each check of a header's counts against the file's size
// comes before anything is allocated.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/raster/gridrows/GisGridRows.h"

// The Surfer text grid's blanking value: cells at or above it are void.
inline constexpr float GisSurferBlank = 1.70141e38f;

// Values of a text grid read between two progress reports.
inline constexpr size_t GisGridBusyValues = 1000;

// Whitespace-separated tokens of a text file, read in chunks. A read error
// or a run of text too long for any number calls fail (which throws), with
// true for the read error.
class T_GridTokens {
public:
  T_GridTokens(const cc::files::InputFile& f, std::function<void(bool readError)> fail);
  // The next token (also kept as Token), empty at the end of the file.
  std::string_view Next();
  // Bytes of the file taken so far, and its size.
  uint64_t Position() const;
  uint64_t Size() const { return f_.Size(); }
  std::string_view Token;

private:
  const cc::files::InputFile& f_;
  std::function<void(bool)> fail_;
  std::string buf_;
  size_t pos_ = 0;
  uint64_t offset_ = 0;
  bool eof_ = false;
};

class TGIS_LayerGRD : public T_GridRowsLayer {
public:
  TGIS_LayerGRD();
  ~TGIS_LayerGRD() override;
  // Reads the header and every value (with a viewer, reporting progress
  // and stopping at its abort request: the rest stays 0). A file with
  // fewer values than its header declares is refused.
  void setUp() override;

  // Cells as read, row 0 on top.
  std::vector<float> Grid;
  bool IsDSAA = false;

protected:
  void readRow(int32_t row, float* out) override;

private:
  // The header (keywords, or the Surfer bounds) up to the first value,
  // which stays the current token.
  void setHdrInfo(T_GridTokens& tokens);
  // The values, in file order, into Grid.
  void prepareImage(T_GridTokens& tokens, TGIS_LayerBusy& busy);
  struct Header {
    double xlo = 0, xhi = 0, ylo = 0, yhi = 0, zlo = 0, zhi = 0;  // Surfer
    double xll = 0, yll = 0, cell = 0, cellY = 0, noData = 0;     // keywords
  } hdr_;
};

class TGIS_LayerFLT : public T_GridRowsLayer {
public:
  TGIS_LayerFLT();
  void setUp() override;
  bool BigEndian = false;

protected:
  void readRow(int32_t row, float* out) override;

private:
  cc::files::InputFile data_;
  std::vector<uint8_t> raw_;
};

// Register the layers for ".grd" (text grids, also found by content under
// any name) and ".flt".
void GisRegisterLayerGRD();
void GisRegisterLayerFLT();
