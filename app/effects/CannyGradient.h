// One row of the Sobel gradient of edge detection, as the plane steps
// (TEffects::CannyGradient) and the pipeline (DetectCannyEdges and
// DetectCannyEdgesGray) make it, on the kernel path in force
// (KernelPath.h). Tests reach the row kernels through it.
#pragma once

#include <cstdint>

// Magnitudes and direction sectors (0 .. 3) of columns 1 .. W - 2 from the
// rows above, at and below, into mag and dir; the magnitudes are also taken
// into the running maximum mx and minimum mn. `pipelineRows` takes the
// pipeline's kernels, which hold only for its own rows: values 0 or
// between 2^-18 and 1 (the red plane, or the blurred gray plane).
void CannyGradientRow(const float* up, const float* mid, const float* dn, float* mag, uint8_t* dir, int w, float& mx,
                      float& mn, bool pipelineRows);
