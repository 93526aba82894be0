// The 5 x 5 Gaussian the smoothing filters share (weights 159 in all) and
// its sum near the border, where only the cells inside the image count.
#pragma once

inline constexpr int kGaussian5[5][5] = {{2, 4, 5, 4, 2},
                                         {4, 9, 12, 9, 4},
                                         {5, 12, 15, 12, 5},
                                         {4, 9, 12, 9, 4},
                                         {2, 4, 5, 4, 2}};

// The weighted sum of sample(xx, yy) over the kernel cells around (x, y)
// that lie inside w x h, summed row by row in type Sum; `weights` gets the
// weights that counted.
template <class Sum, class Sample>
Sum GaussianSumInside(int x, int y, int w, int h, Sample&& sample, int& weights) {
  Sum sum = 0;
  weights = 0;
  for (int dy = -2; dy <= 2; ++dy) {
    const int yy = y + dy;
    if (yy < 0 || yy >= h) continue;
    for (int dx = -2; dx <= 2; ++dx) {
      const int xx = x + dx;
      if (xx < 0 || xx >= w) continue;
      const int k = kGaussian5[dy + 2][dx + 2];
      weights += k;
      sum += k * sample(xx, yy);
    }
  }
  return sum;
}
