// A drawn picture against the one kept under tests/data/vectordraw. The
// drawn picture is saved under the build's test-tmp/vectordraw to look at;
// with CC_UPDATE_GOLDEN=1 it replaces the kept one instead (look at it
// before committing).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/core/GisGraphics.h"

namespace golden_test {

// Fewer than `fewerThan` pixels (0xRRGGBB) may differ from <name>.png.
inline void expectLikeGolden(const gdi::Image& drawn, const std::string& name, int fewerThan) {
  namespace fs = std::filesystem;
  const fs::path golden = fs::path(CC_TEST_DATA) / "vectordraw" / (name + ".png");
  const fs::path out = fs::path(CC_BINARY_DIR) / "test-tmp" / "vectordraw";
  fs::create_directories(out);
  TGIS_Bitmap picture;
  picture.setImage(drawn);
  picture.SaveToFile((out / (name + ".png")).string());
  if (const char* u = std::getenv("CC_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    picture.SaveToFile(golden.string());
    return;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; drawn picture in " << out;
  TGIS_Bitmap expected;
  expected.LoadFromFile(golden.string());
  ASSERT_EQ(expected.getWidth(), drawn.Width) << name;
  ASSERT_EQ(expected.getHeight(), drawn.Height) << name;
  int differing = 0;
  const auto& a = expected.getImage().Pixels;
  const auto& b = drawn.Pixels;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF)) ++differing;
  EXPECT_LT(differing, fewerThan) << name << ": drawn picture in " << out;
}

}  // namespace golden_test
