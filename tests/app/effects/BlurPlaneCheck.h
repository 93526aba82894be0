// The gray pipeline's blurred plane against the matrix steps (gray, then
// the Gaussian), bit for bit, on every kernel path.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/effects/CannyGray.h"
#include "app/effects/TImageMatrix.h"
#include "app/effects/Teffects.h"
#include "platform/Bitmap24.h"
#include "tests/app/effects/KernelPathScope.h"

namespace effects_test {

// Each row of the pipeline's plane is read `lag` rows after it was made
// (see CannyGrayBlurPlane); what names the case in a failure.
inline void ExpectBlurredPlaneAsMatrixSteps(const Bitmap24& bmp, int lag, const std::string& what) {
  TImageMatrix m;
  TEffects::BitmapToMatrix(bmp, m);
  TEffects::MatrixToGray(m);
  TEffects::MatrixGaussian(m);
  const int w = bmp.Width();
  for (Path path : {Path::kTuned, Path::kTuned256, Path::kPlain}) {
    PathScope scope(path);
    const std::vector<float> plane = CannyGrayBlurPlane(bmp, lag);
    ASSERT_EQ(plane.size(), m.R.size()) << what;
    for (size_t i = 0; i < plane.size(); ++i)
      ASSERT_EQ(std::memcmp(&plane[i], &m.R[i], sizeof(float)), 0)
          << what << ", path " << int(path) << ", column " << i % size_t(w) << ", row " << i / size_t(w) << ": "
          << plane[i] << " against " << m.R[i];
  }
}

}  // namespace effects_test
