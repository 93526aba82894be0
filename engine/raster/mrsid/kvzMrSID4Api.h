/* The wrapper library around the MrSID decoder that the MrSID layer loads
 * at run time ("kvzMrSID4.dll", the file libkvzMrSID4.so here): its
 * functions as this system binds them. The decoder itself is not free
 * software and is not shipped; the tests bind a double of their own. */
#ifndef CC_KVZMRSID4_API_H
#define CC_KVZMRSID4_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An image handle, negative on failure (a wrong or missing password too). */
int32_t kvzMrSID_InitSID(const char* path, const char* password);
void kvzMrSID_FreeSID(int32_t handle);
int32_t kvzMrSID_ImageWidth(int32_t handle);
int32_t kvzMrSID_ImageHeight(int32_t handle);
int32_t kvzMrSID_NumBands(int32_t handle);
/* 1 unsigned 8-bit, 2 signed 8-bit, 3 unsigned 16-bit, 4 signed 16-bit,
 * 5 unsigned 32-bit, 6 signed 32-bit, 7 32-bit float, 8 64-bit float. */
int32_t kvzMrSID_DataType(int32_t handle);
int32_t kvzMrSID_ColorSpace(int32_t handle);
double kvzMrSID_ImageResX(int32_t handle);
double kvzMrSID_ImageResY(int32_t handle);
/* The centre of the top-left pixel. */
double kvzMrSID_ImageOriginX(int32_t handle);
double kvzMrSID_ImageOriginY(int32_t handle);
int32_t kvzMrSID_MaxZoomLevel(int32_t handle);
/* The level actually set. */
int32_t kvzMrSID_SetZoom(int32_t handle, int32_t level);
/* The buffer kvzMrSID_LoadStrip fills, and its size in bytes; 0 on
 * success. */
int32_t kvzMrSID_SetBuffer(int32_t handle, uint8_t* buffer, uint64_t size);
/* Fills the buffer with rows of the layer's row bytes (at the current
 * zoom): 3 bytes a pixel for an image (its bands), the grid band's value
 * for a grid; 0 on success. */
int32_t kvzMrSID_LoadStrip(int32_t handle, int32_t firstRow, int32_t rows, int32_t firstColumn, int32_t columns);
int32_t kvzMrSID_SetBands(int32_t handle, int32_t red, int32_t green, int32_t blue);
int32_t kvzMrSID_SetGridBand(int32_t handle, int32_t band);
double kvzMrSID_MinValue(int32_t handle);
double kvzMrSID_MaxValue(int32_t handle);
double kvzMrSID_NoDataValue(int32_t handle);
const char* kvzMrSID_GetMetadata(int32_t handle);

#ifdef __cplusplus
}
#endif

#endif
