/* The decoding library the ECW and JPEG 2000 layer loads at run time
 * ("NCSEcw.dll", the file libNCSEcw.so here): its six functions and two
 * records, as this system binds them. The layer (GisLayerECW) and our own
 * library over OpenJPEG (decoder/) both include this header, so the two
 * cannot drift apart. */
#ifndef CC_NCSECW_API_H
#define CC_NCSECW_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the library knows of the open file. */
typedef struct NCSFileViewFileInfo {
  uint32_t nSizeX, nSizeY; /* pixels */
  uint16_t nBands;
  uint8_t eCellSizeUnits; /* 0 invalid, 1 metres, 2 degrees, 3 feet, 4 unknown; our
                             library also 5, US survey feet */
  double fCellIncrementX, fCellIncrementY;
  double fOriginX, fOriginY; /* the top-left corner */
} NCSFileViewFileInfo;

/* The state of the current view; the first field is the client's. */
typedef struct NCSFileViewSetInfo {
  void* pClientData;
  uint32_t nBlocksInView;
  uint32_t nBlocksAvailable;
} NCSFileViewSetInfo;

typedef struct NCSFileView NCSFileView;

/* Read status: 0 ok, 1 failed, 2 cancelled. */
typedef int (*NCSRefreshCallback)(NCSFileView* view);

/* 0 on success; a library error code otherwise (the file is not one the
 * library reads, it cannot be opened, ...). */
int NCScbmOpenFileView(const char* path, NCSFileView** view, NCSRefreshCallback callback);
/* The same over the bytes of a whole file (kept by the caller while the
 * view is open); a function of our library that the layer uses, when the
 * library has it, for files that are not on the disk. */
int NCScbmOpenFileViewMemory(const uint8_t* data, uint64_t size, NCSFileView** view);
int NCScbmCloseFileViewEx(NCSFileView* view, int freeCache);
int NCScbmGetViewFileInfo(NCSFileView* view, NCSFileViewFileInfo** info);
int NCScbmGetViewInfo(NCSFileView* view, NCSFileViewSetInfo** info);
/* Asks for the rectangle (file pixels, corners included) resampled to
 * width x height; the rows are then read in order. */
int NCScbmSetFileView(NCSFileView* view, uint32_t bands, uint32_t* bandList, uint32_t topLeftX,
                      uint32_t topLeftY, uint32_t bottomRightX, uint32_t bottomRightY, uint32_t width,
                      uint32_t height);
/* The next row of the view as blue, green, red bytes; 0 when it was
 * delivered. */
int NCScbmReadViewLineBGR(NCSFileView* view, uint8_t* line);

#ifdef __cplusplus
}
#endif

#endif
