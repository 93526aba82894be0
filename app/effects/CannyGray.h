// The rows edge detection starts from, as the pipelines make them row by
// row: the red values (DetectCannyEdges), or (DetectCannyEdgesGray) gray
// 0.2989 r + 0.587 g + 0.114 b with r, g and b the bytes / 255 as floats,
// summed in double from the left and rounded to float, and then the 5 x 5
// Gaussian of the gray plane.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Bitmap24.h"

// The red values (bytes / 255 as floats) of w pixels (blue, green, red
// bytes) as the pipeline without gray conversion reads them, on the kernel
// path in force.
void CannyRedRow(const uint8_t* bgr, float* out, int w);

// The gray values of w pixels (blue, green, red bytes) on the kernel path
// in force (KernelPath.h).
void CannyGrayRow(const uint8_t* bgr, float* out, int w);

// The blurred gray plane of a bitmap, Width x Height values row by row, on
// the kernel path in force. Each row is copied `lag` (0 .. 2) rows after it
// was made, from where it was made: a row stays valid while the next two
// are made.
std::vector<float> CannyGrayBlurPlane(const Bitmap24& bmp, int lag = 0);
