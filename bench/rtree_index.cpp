// R-tree index: builds an index of random boxes, then answers windows of
// 0.1 % of the area, and prints the times, the hits, the index file's size
// and the peak memory. "file" and "memory" build the way a layer builds its
// index in one go (the inserts between BeginBulk and EndBulk: packed);
// "file-inserts" and "memory-inserts" one insert at a time, as edits do.
// rtree_index.sh runs it beside libspatialindex's disk R*-tree
// (python3-rtree) and GEOS's STRtree on the same boxes, which this program
// writes for them ("dump" only writes them).
//
//   bench_rtree_index [file|memory|file-inserts|memory-inserts|dump] [boxes] [windows] [folder]
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/vector/GisRTree.h"

namespace {

// The same stream on every run and machine.
struct Lcg {
  uint64_t s;
  double next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return double(s >> 11) / double(1ull << 53);
  }
};

constexpr double WORLD = 1000;  // boxes lie in [0, 1000]^2
constexpr double MAX_SIDE = 5;  // each box side in [0, 5]

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void dump(const std::string& path, const std::vector<TGIS_Extent>& v) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(v.data(), sizeof(TGIS_Extent), v.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "file";
  const int n = argc > 2 ? std::atoi(argv[2]) : 1000000;
  const int w = argc > 3 ? std::atoi(argv[3]) : 10000;
  const std::string folder = argc > 4 ? argv[4] : "";

  Lcg rng{42};
  std::vector<TGIS_Extent> boxes(static_cast<size_t>(n)), windows(static_cast<size_t>(w));
  for (auto& b : boxes) {
    const double x = rng.next() * WORLD, y = rng.next() * WORLD;
    b = {x, y, x + rng.next() * MAX_SIDE, y + rng.next() * MAX_SIDE};
  }
  const double side = std::sqrt(0.001) * WORLD;
  for (auto& b : windows) {
    const double x = rng.next() * (WORLD - side), y = rng.next() * (WORLD - side);
    b = {x, y, x + side, y + side};
  }
  if (!folder.empty()) {
    dump(folder + "/boxes.bin", boxes);
    dump(folder + "/windows.bin", windows);
    if (mode == "dump") return 0;
  }

  const bool onFile = mode == "file" || mode == "file-inserts";
  const bool bulk = mode == "file" || mode == "memory";
  const std::string path = onFile ? (folder.empty() ? "/tmp" : folder) + "/bench.rtree" : "";
  if (!path.empty()) std::remove(path.c_str());
  long hits = 0;
  double build = 0, query = 0;
  int64_t pages = 0;
  {
    TGIS_RTree t(path);
    const auto t0 = std::chrono::steady_clock::now();
    if (bulk) t.BeginBulk();
    for (int i = 0; i < n; ++i) t.Insert(boxes[size_t(i)], i + 1);
    if (bulk) t.EndBulk();
    t.Commit(true);
    const auto t1 = std::chrono::steady_clock::now();
    const int64_t reads = t.getPageReads();
    for (const auto& win : windows)
      for (int32_t u = t.FindFirst(win); u >= 0; u = t.FindNext()) ++hits;
    const auto t2 = std::chrono::steady_clock::now();
    pages = t.getPageReads() - reads;
    build = seconds(t0, t1);
    query = seconds(t1, t2);
  }
  struct stat st {};
  const long size = !path.empty() && ::stat(path.c_str(), &st) == 0 ? long(st.st_size) : 0;
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("build_s=%.3f query_s=%.3f hits=%ld file_bytes=%ld peak_kb=%ld pages_per_window=%.1f\n",
              build, query, hits, size, ru.ru_maxrss, double(pages) / std::max(w, 1));
  if (!path.empty()) std::remove(path.c_str());
  return 0;
}
