// The MrSID layer: ".sid" images through a wrapper library around the MrSID
// decoder ("kvzMrSID4.dll", libkvzMrSID4.so here) loaded at run time and
// freed with its last layer. The layer picks the wrapper's zoom level (a
// power of two) from the drawing scale, loads horizontal strips of at most
// 1,024,000 bytes into one buffer and turns them into blue, green, red rows
// (image) or values (a grid band chosen by "Pixel.GridBand"). Where the
// wrapper is absent, opening raises the read error naming it; the decoder
// is not free software and is not shipped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/raster/GisLayerPixel.h"

// Bytes of one strip at most.
inline constexpr int32_t GisMrSIDStripBytes = 1024000;

class TGIS_LayerMrSID : public TGIS_LayerPixel {
public:
  TGIS_LayerMrSID();
  ~TGIS_LayerMrSID() override;

  void setUp() override;
  void setupParams() override;
  double setFileScale(double screenSize, double fileSize) override;
  void setLineFuncAddr(T_GetLineFunc& reader) override;
  int32_t getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) override;
  int32_t getGridLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) override;
  int32_t getNativeLine(std::vector<float>& values, int32_t row, int32_t first, int32_t count) override;
  bool getNativeValue(const TPoint& pt, std::vector<double>& values) override;
  void Alive() override;
  void Dormant() override;

  // Binds the wrapper (raises the read error naming "kvzMrSID4.dll").
  static void bindLibrary();
  // Binds the wrapper and opens the image (asking for its password when
  // it needs one).
  void reloadLibrary();

  int32_t Handle = -1;
  bool Opened = false;
  int32_t ColorSpace = 0, DataType = 0, NumBands = 0, MaxZoomLevel = 0;
  int32_t StripRowBytes = 0;  // width x 3, x 4 or x 8 by the data type
  std::vector<uint8_t> StripBuffer;
  int32_t StripRows = 0;
  int32_t ZoomFactor = 1;
  struct {
    int32_t row = -1, rows = 0, column = 0, columns = 0, zoom = 0;
    bool grid = false;
  } Strip;
  std::array<int32_t, 3> StripByteMap{0, 1, 2};  // blue, green, red; -1 none
  bool GridMode = false;
  int32_t GridBandInUse = 0;
  double GridNoData = 32768, GridMin = 0, GridMax = 0;

  // Bytes of one value of a data type (0 for an unknown type).
  static int32_t valueSize(int32_t dataType);

private:
  // Makes the strip hold row `row` (at the current zoom) and the columns
  // [column, column + columns); false when the wrapper fails.
  bool loadStrip(int32_t row, int32_t column, int32_t columns, bool grid);
  double valueAt(const uint8_t* p) const;
  // The grid band, no-data value and band choice of "Pixel.*".
  void applyBandParams();
  void allocateStrip();
  bool counted_ = false;
};

// Registers the layer for ".sid".
void GisRegisterLayerMrSID();
