// Pixel layers for the raster tests: an in-memory grid and an in-memory
// 24-bit image placed at a given extent, and a viewer on a bitmap.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "engine/raster/GisLayerPixel.h"

namespace raster_test {

// A grid of w x h cells filled by a function of (column, row).
class MemGrid : public TGIS_LayerPixel {
public:
  MemGrid(int32_t w, int32_t h, const TGIS_Extent& ext,
          std::function<float(int32_t, int32_t)> value)
      : w_(w), h_(h), ext_(ext), value_(std::move(value)) {
    Name = "grid";
    UseConfig = false;
  }
  void setUp() override {
    IsGridImage = true;
    BitWidth = w_;
    BitHeight = h_;
    setBitHeight(h_);
    MinZ = 3.4e38f;
    MaxZ = -3.4e38f;
    for (int32_t r = 0; r < h_; ++r)
      for (int32_t c = 0; c < w_; ++c) {
        const float v = value_(c, r);
        InMemoryGrid[size_t(r)][size_t(c)] = v;
        if (v == NoDataValue) continue;
        MinZ = std::min(MinZ, v);
        MaxZ = std::max(MaxZ, v);
      }
    setExtent(ext_);
    TGIS_LayerPixel::setUp();
  }
  void setFileView(const TRect& r) override {
    ++views;
    lastView = r;
  }
  TGIS_ParamsPixel& pixel() { return *getPixelParams()->getPixel(); }

  int views = 0;
  TRect lastView;

private:
  int32_t w_, h_;
  TGIS_Extent ext_;
  std::function<float(int32_t, int32_t)> value_;
};

// A 24-bit image of w x h pixels, each 0x00RRGGBB from a function.
class MemImage : public TGIS_LayerPixel {
public:
  MemImage(int32_t w, int32_t h, std::function<uint32_t(int32_t, int32_t)> value)
      : w_(w), h_(h), value_(std::move(value)) {
    Name = "image";
    UseConfig = false;
  }
  void setUp() override {
    BitWidth = w_;
    BitHeight = h_;
    setBitHeight(h_);
    setBitWidth(w_);
    for (int32_t r = 0; r < h_; ++r)
      for (int32_t c = 0; c < w_; ++c) {
        const uint32_t v = value_(c, r);
        uint8_t* p = &InMemoryBitmap[size_t(r)][size_t(c) * 3];
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
      }
    if (!worldExt.empty()) setWorldFile(worldExt);
    TGIS_LayerPixel::setUp();
  }
  std::string worldExt;

private:
  int32_t w_, h_;
  std::function<uint32_t(int32_t, int32_t)> value_;
};

// A viewer drawing on a bitmap of the given size.
struct BitmapViewer {
  TGIS_Bitmap bmp;
  std::unique_ptr<TGIS_Viewer> v;
  BitmapViewer(int32_t w, int32_t h, TColor background = 0xFFFFFF) {
    bmp.setImage(gdi::Image(w, h));
    v = std::make_unique<TGIS_Viewer>(bmp);
    v->Color = background;
    v->BigExtentMargin = 0;
  }
  // 0x00RRGGBB of a pixel.
  uint32_t at(int32_t x, int32_t y) { return bmp.getImage().Row(y)[x] & 0xFFFFFFu; }
};

// Runs this test program again, in a process of its own, for the tests the
// filter names, with the environment settings given ("NAME=value ..."),
// its output in outFile; answers what the child printed after "RESULT " on
// a line of its own ("" when nothing; "failed" when the child failed).
inline std::string RunSelfForResult(const std::string& filter, const std::string& env, const std::string& outFile) {
  const std::string cmd = env + " /proc/" + std::to_string(::getpid()) + "/exe --gtest_filter='" + filter + "' > '" +
                          outFile + "' 2>&1";
  if (std::system(cmd.c_str()) != 0) return "failed";
  std::ifstream in(outFile);
  std::string line, result;
  while (std::getline(in, line))
    if (line.rfind("RESULT ", 0) == 0) result = line.substr(7);
  return result;
}

}  // namespace raster_test
