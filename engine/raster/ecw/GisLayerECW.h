// The ECW and JPEG 2000 layer: asks a decoding library loaded at run time
// ("NCSEcw.dll", libNCSEcw.so here) for exactly the part of the image that
// is visible, at the resolution it is drawn at. Local files are read at
// once; an ECW address ("://") is streamed: the library calls back from its
// own thread as blocks arrive and the drawing is told that the picture is
// incomplete, so that it is drawn again.
//
// The library is bound once per process and shared by every layer; where
// it is absent, opening raises the read error naming it. Our own library
// (decoder/) reads JPEG 2000 through OpenJPEG; no ECW decoder is shipped.
//
// The view buffer holds the requested view as rows of stride bytes; the
// library's thread writes a row while holding the busy flag, which the
// drawing's reads wait for (an atomic, so that the two threads see each
// other's writes).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/raster/GisLayerPixel.h"
#include "engine/raster/ecw/NCSEcwApi.h"

enum TGIS_LayerECW_CellSizeUnits : uint8_t {
  ECW_CELL_UNITS_INVALID = 0,
  ECW_CELL_UNITS_METERS = 1,
  ECW_CELL_UNITS_DEGREES = 2,
  ECW_CELL_UNITS_FEET = 3,
  ECW_CELL_UNITS_UNKNOWN = 4,
  // Our library's own: a system in US survey feet (the vendor's give feet).
  ECW_CELL_UNITS_FEET_US = 5,
};

enum TGIS_LayerECW_NCSEcwReadStatus : int {
  NCSECW_READ_OK = 0,
  NCSECW_READ_FAILED = 1,
  NCSECW_READ_CANCELLED = 2,
};

class TGIS_LayerECW : public TGIS_LayerPixel {
public:
  TGIS_LayerECW();
  ~TGIS_LayerECW() override;

  void setUp() override;
  void Alive() override;
  void Dormant() override;
  double setFileScale(double screenSize, double fileSize) override;
  void setFileView(const TRect& rect) override;
  void getAsyncState(bool& interrupted, bool& complete, bool& pending) override;
  int32_t getLine(uint8_t* buffer, int32_t row, int32_t offset, int32_t bytes) override;

  // Binds the library (once per process); raises the read error naming
  // "NCSEcw.dll" when it or one of its functions is missing.
  static void bindLibrary();
  // Binds the library and opens a view of the file when none is open.
  void reloadLibrary();
  // The library's code of the last view request (0 when it succeeded).
  int32_t setFileViewCode(const TRect& rect);
  // The refresh step: reads the requested rows into the buffer.
  int32_t refresh();

  bool Streamed = false;
  NCSFileView* View = nullptr;
  NCSFileViewFileInfo* FileViewInfo = nullptr;
  uint32_t BandsToRead = 3;
  uint32_t BandList[3] = {0, 1, 2};
  double Scale = 1;
  TRect ViewRect{0, 0, 0, 0};
  int32_t TopRow = 0, LeftColumn = 0, ViewWidth = 0, ViewRows = 0;
  std::vector<uint8_t> LineBuffer;
  int32_t LinesRead = 0, LinesWanted = 0;
  size_t WritePosition = 0;
  std::atomic<bool> Incomplete{false};
  std::atomic<bool> RefreshNeeded{false};
  std::atomic<bool> Cancel{false};
  std::atomic<bool> ViewSet{false};
  std::atomic<bool> Busy{false};
  double LastRefreshTime = 0;  // days
  int32_t Retries = 0;
  // The clock (days), replaceable by tests.
  std::function<double()> Now;

private:
  static int refreshCallback(NCSFileView* view);
  int32_t stride() const;
  // The file's bytes for a library that reads from memory (files not on
  // the disk); kept while the view is open.
  std::vector<uint8_t> memoryFile_;
};

// Registers the layer for JPEG 2000 (".jp2", ".j2k", ".jpf", ".jpx",
// ".jpc", ".j2c", ".j2x") and ECW (".ecw").
void GisRegisterLayerECW();
