// Single rows of the gradient and of the non-maximum suppression of edge
// detection, as the plane steps (TEffects::CannyGradient, CannySuppress)
// and the pipeline (DetectCannyEdges and DetectCannyEdgesGray) make them,
// on the kernel path in force (KernelPath.h). Tests reach the row kernels
// through them.
#pragma once

#include <cstdint>

// Magnitudes and direction sectors (0 .. 3) of columns 1 .. W - 2 from the
// rows above, at and below, into mag and dir; the magnitudes are also taken
// into the running maximum mx and minimum mn. `pipelineRows` takes the
// pipeline's kernels, which hold only for its own rows: values 0 or
// between 2^-18 and 1 (the red plane, or the blurred gray plane).
void CannyGradientRow(const float* up, const float* mid, const float* dn, float* mag, uint8_t* dir, int w, float& mx,
                      float& mn, bool pipelineRows);

// Suppression of columns 1 .. W - 2 of row y (0 < y < H - 1) of the
// magnitude plane mag with the sectors dir (both W wide) into out[x]: the
// magnitude where it is above both neighbours its sector names, else 0.
// `withRange` takes the pipeline's form, which also takes the results into
// the running maximum mx and minimum mn (and is vector code on every path).
void CannySuppressRow(const float* mag, const uint8_t* dir, float* out, int w, int y, bool withRange, float& mx,
                      float& mn);
