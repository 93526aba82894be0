// The gray step of edge detection on rows of pixels, as the gray pipeline
// (DetectCannyEdgesGray) makes it: 0.2989 r + 0.587 g + 0.114 b with r, g
// and b the bytes / 255 as floats, summed in double from the left and
// rounded to float.
#pragma once

#include <cstdint>

// The gray values of w pixels (blue, green, red bytes) on the kernel path
// in force (KernelPath.h).
void CannyGrayRow(const uint8_t* bgr, float* out, int w);
