// OpenCV side of bench/replay_plates.sh, in C++: for each plate photograph,
// read it, convert it to gray, threshold it and find circles with
// HoughCircles on the thresholded image, single-threaded, as our replay does
// with its recipe. HoughCircles finds its edges with Canny (thresholds
// param1 / 2 and param1); param1 is chosen for each photograph, before the
// timing, so that Canny marks as many edge pixels on the thresholded image
// as our outline has (as near as the thresholds allow: on a two-valued
// image the edge count moves in a few steps only).
//
// Usage: replay_plates_opencv THRESHOLD MIN_RADIUS MAX_RADIUS FILE EDGES...
// Prints one line per file: "image <name> <ms> <circles> <edges> <param1>",
// then "total <ms>".
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kMinDist = 8, kAccumulator = 20;

cv::Mat Binary(const cv::Mat& img, int threshold) {
  cv::Mat gray, binary;
  cv::cvtColor(img, gray, cv::COLOR_BGR2GRAY);
  cv::threshold(gray, binary, threshold, 255, cv::THRESH_BINARY);
  return binary;
}

long EdgesOf(const cv::Mat& binary, double param1) {
  cv::Mat edges;
  cv::Canny(binary, edges, std::max(1.0, param1 / 2), param1);
  return cv::countNonZero(edges);
}

// The param1 (1 .. 2000) whose edge count is nearest to target; edge counts
// fall as param1 rises.
double MatchedParam1(const cv::Mat& binary, long target) {
  double lo = 1, hi = 2000;
  while (hi - lo > 1) {
    const double mid = std::floor((lo + hi) / 2);
    if (EdgesOf(binary, mid) >= target)
      lo = mid;
    else
      hi = mid;
  }
  return std::labs(EdgesOf(binary, lo) - target) <= std::labs(EdgesOf(binary, hi) - target) ? lo : hi;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || (argc - 4) % 2 != 0) {
    std::fprintf(stderr, "usage: %s THRESHOLD MIN_RADIUS MAX_RADIUS FILE EDGES...\n", argv[0]);
    return 2;
  }
  cv::setNumThreads(1);
  const int threshold = std::atoi(argv[1]), rmin = std::atoi(argv[2]), rmax = std::atoi(argv[3]);
  double total = 0;
  for (int i = 4; i + 1 < argc; i += 2) {
    const std::string path = argv[i];
    const long target = std::atol(argv[i + 1]);
    const cv::Mat probe = cv::imread(path, cv::IMREAD_COLOR);
    if (probe.empty()) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    const cv::Mat probeBinary = Binary(probe, threshold);
    const double param1 = MatchedParam1(probeBinary, target);
    const long edges = EdgesOf(probeBinary, param1);

    const auto t0 = std::chrono::steady_clock::now();
    const cv::Mat img = cv::imread(path, cv::IMREAD_COLOR);
    const cv::Mat binary = Binary(img, threshold);
    std::vector<cv::Vec3f> circles;
    cv::HoughCircles(binary, circles, cv::HOUGH_GRADIENT, 1, kMinDist, param1, kAccumulator, rmin, rmax);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    total += ms;
    const size_t slash = path.rfind('/');
    std::printf("image %s %.1f %zu %ld %.0f\n", path.substr(slash == std::string::npos ? 0 : slash + 1).c_str(), ms,
                circles.size(), edges, param1);
  }
  std::printf("total %.1f\n", total);
  return 0;
}
